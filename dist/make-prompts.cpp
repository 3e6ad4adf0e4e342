// Writes the prompts that the package installs (see CPromptSound) into the
// folder given, at build time.
#include "remote/CPromptSound.h"
#include "remote/CVoiceFile.h"

#include <QDir>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-prompts FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    for (const QString& name : CPromptSound::Names()) {
        const std::vector<qint16> samples = CPromptSound::Render(name);
        QString why;
        if (!CVoiceFile::Save(folder + QLatin1Char('/') + name, samples.data(), int(samples.size()),
                              &why)) {
            std::fprintf(stderr, "make-prompts: %s\n", qPrintable(why));
            return 1;
        }
    }
    return 0;
}
