// Stored settings of any type and value, read by the main window as it is
// built and shown; the controls must absorb whatever the store holds.
//
// Input: a mode byte. With RawBit the rest of the input is the text of the
// "MainWindow" group of a hand-edited store. Otherwise, for each key in
// turn, a byte chooses the value's type (or no value) and the bytes after
// it give the value.

#include "app/MainWindow.h"
#include "protocol/KorvelProtocol.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QRect>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr quint8 RawBit = 0x80;
const char* const Keys[] = {"state",  "size", "pos",     "minstate", "sndin",
                            "sndout", "freq", "sqlevel", "remote"};

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_settings: %s\n", what);
    std::abort();
}

// Takes values off the input; past its end every value is zero or empty.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : Data(data), Size(size) {}

    template <typename T> T Take()
    {
        T value{};
        const size_t count = std::min(sizeof value, Size - At);
        std::memcpy(&value, Data + At, count);
        At += count;
        return value;
    }

    QByteArray Bytes()
    {
        const size_t count = std::min<size_t>(Take<quint8>(), Size - At);
        const QByteArray bytes(reinterpret_cast<const char*>(Data + At), int(count));
        At += count;
        return bytes;
    }

    // Byte arrays may be longer than a counted string: a window state is.
    QByteArray LongBytes()
    {
        const size_t count = std::min<size_t>(Take<quint16>(), Size - At);
        const QByteArray bytes(reinterpret_cast<const char*>(Data + At), int(count));
        At += count;
        return bytes;
    }

private:
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
};

QVariant Value(Reader& in)
{
    switch (in.Take<quint8>() % 14) {
    case 0:
        return QVariant();
    case 1:
        return QString::fromUtf8(in.Bytes());
    case 2:
        return in.Take<qint32>();
    case 3:
        return in.Take<qint64>();
    case 4:
        return in.Take<double>();
    case 5:
        return bool(in.Take<quint8>() & 1);
    case 6:
        return in.LongBytes();
    case 7: {
        const qint32 width = in.Take<qint32>();
        return QSize(width, in.Take<qint32>());
    }
    case 8: {
        const qint32 x = in.Take<qint32>();
        return QPoint(x, in.Take<qint32>());
    }
    case 9: {
        const qint32 x = in.Take<qint32>();
        const qint32 y = in.Take<qint32>();
        const qint32 right = in.Take<qint32>();
        return QRect(QPoint(x, y), QPoint(right, in.Take<qint32>()));
    }
    case 10: {
        const double width = in.Take<double>();
        return QSizeF(width, in.Take<double>());
    }
    case 11: {
        const QString first = QString::fromUtf8(in.Bytes());
        return QStringList{first, QString::fromUtf8(in.Bytes())};
    }
    case 12:
        return in.Take<quint32>();
    default: {
        const QVariant first = in.Take<qint32>();
        return QVariantList{first, QString::fromUtf8(in.Bytes())};
    }
    }
}

// Removed with its files when the run ends.
std::unique_ptr<QTemporaryDir> Folder;
int Runs = 0;

QSettings* NewStore()
{
    return new QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Halvorn"),
                         QStringLiteral("KorvelFM"));
}

// A hand-edited file goes to a folder of its own each time: the settings
// cache would take a file rewritten at once with the same size for the old.
QString RawFolder()
{
    return Folder->path() + QStringLiteral("/raw%1").arg(Runs);
}

void StoreRaw(const uint8_t* data, size_t size)
{
    const QString folder = RawFolder();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QDir().mkpath(folder + QStringLiteral("/Halvorn"));
    QFile file(folder + QStringLiteral("/Halvorn/KorvelFM.conf"));
    Require(file.open(QIODevice::WriteOnly), "cannot write the settings file");
    file.write("[MainWindow]\n");
    file.write(reinterpret_cast<const char*>(data), qint64(size));
}

void StoreTyped(const uint8_t* data, size_t size)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder->path());
    Reader in(data, size);
    QScopedPointer<QSettings> store(NewStore());
    store->clear();
    store->beginGroup(QStringLiteral("MainWindow"));
    for (const char* key : Keys) {
        const QVariant value = Value(in);
        if (value.isValid())
            store->setValue(QLatin1String(key), value);
    }
    store->endGroup();
}

// What the window must show for the stored values, read as the window reads
// them.
struct Expected
{
    double Megahertz;
    int Squelch;
    bool Remote;
    bool Minimised;
};

Expected Expect()
{
    QScopedPointer<QSettings> store(NewStore());
    store->beginGroup(QStringLiteral("MainWindow"));
    const double megahertz = store->value(QStringLiteral("freq"), 146000000).toInt() / 1e6;
    const int squelch = store->value(QStringLiteral("sqlevel"), -110).toInt();
    return Expected{qBound(144.0, megahertz, 450.0),
                    qBound(KorvelProtocol::MinSquelch, squelch, KorvelProtocol::MaxSquelch),
                    store->value(QStringLiteral("remote"), 0).toInt() != 0,
                    store->value(QStringLiteral("minstate"), false).toBool()};
}

void Check(const MainWindow& window, const Expected& expected)
{
    const double megahertz = window.findChild<QDoubleSpinBox*>()->value();
    Require(megahertz >= 144 && megahertz <= 450, "frequency outside the spin box range");
    Require(std::fabs(megahertz - expected.Megahertz) < 0.5e-6, "the stored frequency is lost");
    const int squelch = window.findChild<QSlider*>()->value();
    Require(squelch >= KorvelProtocol::MinSquelch && squelch <= KorvelProtocol::MaxSquelch,
            "squelch outside the slider range");
    Require(squelch == expected.Squelch, "the stored squelch is lost");
    Require(window.findChild<QCheckBox*>()->isChecked() == expected.Remote,
            "the stored Remote setting is lost");
    Require(window.isMinimized() == expected.Minimised, "the stored minimised state is lost");
}

// The offscreen platform's warnings on every window shown would bury the
// fuzzer's own output.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    qInstallMessageHandler(Quiet);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the program name: Qt would take away the arguments it knows
    // before libFuzzer reads its own.
    static int count = 1;
    static char* name[] = {(*argv)[0], nullptr};
    new QApplication(count, name);
    Folder = std::make_unique<QTemporaryDir>();
    Require(Folder->isValid(), "no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ++Runs;
    if (data[0] & RawBit)
        StoreRaw(data + 1, size - 1);
    else
        StoreTyped(data + 1, size - 1);
    const Expected expected = Expect();
    // Not closed: closing waits a second and writes the store back.
    MainWindow window;
    window.show();
    QCoreApplication::processEvents();
    Check(window, expected);
    QDir(RawFolder()).removeRecursively();
    return 0;
}
