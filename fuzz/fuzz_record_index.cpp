// The reception recorder's list of its own files, as read from a record
// folder: any bytes at all, then the leftovers of a killed run removed and
// the folder pruned to nothing.
//
// Input: the list's text. The harness's tokens "@R", "@T" and "@H" stand
// for the line that names, with its true device and inode, the recording
// "ours.wav", the temporary file ".ours.wav.XXXXXX" and the hard-linked
// "linked.wav", so that the fuzzer reaches the files without guessing
// inode numbers.
//
// Checks: a file with a second hard link, a link and its target, and a
// folder survive whatever the list says; the list written back reads back
// the same. (An operator's file is safe by its inode and time, which the
// fuzzer could learn from the comparisons: that one the tests show.)

#include "remote/CRecordIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::unique_ptr<QTemporaryDir> Scratch;

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_record_index: %s\n", what);
    std::abort();
}

QString Folder()
{
    return Scratch->path() + QLatin1String("/records");
}

QString In(const char* name)
{
    return Folder() + QLatin1Char('/') + QLatin1String(name);
}

void Put(const QString& path)
{
    QFile file(path);
    Require(file.open(QIODevice::WriteOnly) && file.write("RIFF....WAVE") == 12,
            "cannot write a file");
}

QByteArray Line(char kind, const char* name)
{
    struct stat st
    {
    };
    Require(::lstat(QFile::encodeName(In(name)).constData(), &st) == 0, "a file went missing");
    const qint64 ns = kind == 'T' ? 0 : qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return QByteArray(1, kind) + ' ' + QByteArray::number(quint64(st.st_dev)) + ' ' +
           QByteArray::number(quint64(st.st_ino)) + ' ' + QByteArray::number(ns) + ' ' + name;
}

// A fresh folder for every input: what one input deleted is back.
void Populate()
{
    QDir(Folder()).removeRecursively();
    QFile::remove(Scratch->path() + QLatin1String("/other.wav"));
    Require(QDir().mkpath(Folder() + QLatin1String("/sub.wav")), "cannot make the folder");
    for (const char* name : {"ours.wav", ".ours.wav.AbCdEf", "operator.wav", "linked.wav"})
        Put(In(name));
    Put(Scratch->path() + QLatin1String("/target.wav"));
    Require(::link(QFile::encodeName(In("linked.wav")).constData(),
                   QFile::encodeName(Scratch->path() + QLatin1String("/other.wav")).constData()) ==
                0,
            "cannot make a hard link");
    Require(QFile::link(Scratch->path() + QLatin1String("/target.wav"), In("link.wav")),
            "cannot make a link");
}

bool There(const QString& path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Scratch = std::make_unique<QTemporaryDir>();
    Require(Scratch->isValid(), "no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Populate();
    QByteArray text(reinterpret_cast<const char*>(data), int(size));
    text.replace("@R", Line('R', "ours.wav"));
    text.replace("@T", Line('T', ".ours.wav.AbCdEf"));
    text.replace("@H", Line('R', "linked.wav"));
    QFile list(Folder() + QLatin1Char('/') + QLatin1String(CRecordIndex::FileName));
    Require(list.open(QIODevice::WriteOnly) && list.write(text) == text.size(),
            "cannot write the list");
    list.close();

    CRecordIndex index(Folder());
    index.RemoveLeftovers();
    index.Prune(0);
    QString why;
    Require(index.Save(&why), "the list was not saved");
    CRecordIndex again(Folder());
    Require(again.Text() == index.Text(), "the list does not read back");

    for (const char* name : {"linked.wav", "link.wav", "sub.wav"})
        Require(There(In(name)), "a file that is not the recorder's went");
    Require(There(Scratch->path() + QLatin1String("/target.wav")), "a link's target went");
    Require(There(Scratch->path() + QLatin1String("/other.wav")), "a hard link went");
    return 0;
}
