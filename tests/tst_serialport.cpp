/*
 * Qt Test cases that drive CSerialPort against a pseudo-terminal, so the port code meets a real
 * tty without hardware. The test plays the device at the far end through the fixture's Pty, while
 * the port under test opens the near end. Cases that bypass the fixture create a PtyDevice and a
 * CSerialPort and call SetPort before open, since that call supplies the path and line settings.
 * Results are judged from outside the port where possible: bytes at the far end, termios flags
 * read through another descriptor, captured debug lines and the process's descriptor count.
 */
#include "DebugCapture.h"
#include "LinkFixture.h"
#include "link/CSerialPort.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <termios.h>
#include <thread>

// QTest::addColumn and QFETCH carry values through the meta-type system, so PortSettings has to be
// declared here, at global scope and ahead of its first use as a column type.
Q_DECLARE_METATYPE(PortSettings)

namespace {

// The baseline that other cases vary: 230400 baud, 8 data bits, then zero for parity, stop bits
// and flow control. The last field is the read time-out.
PortSettings LinkSettings(int readTimeout = 1)
{
    return PortSettings{230400, 8, 0, 0, 0, readTimeout};
}

// A text item and a string item, each followed by one space.
QString FailureLine(const char* text, const QString& path)
{
    // The text passed in already ends in a space and the format adds another, so two spaces stand
    // before the opening quote and one follows the closing quote. Comparisons are exact, so this
    // spacing matters.
    return QLatin1String(text) + QStringLiteral(" \"%1\" ").arg(path);
}

QString CannotOpen(const QString& path)
{
    return FailureLine("Cannot open com port ", path);
}

// The absolute number depends on the process, so callers compare two calls around the step under
// test. An unchanged count after a failed open shows that no descriptor leaked.
int OpenDescriptors()
{
    // Terminals are device files, which QDir lists only when the System filter is given.
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// Returns rounds times 256 bytes, 0 to 255 repeated in order, so a lost, added or altered byte
// shows up as a mismatch in content or length.
QByteArray AllByteValues(int rounds)
{
    QByteArray bytes;
    for (int round = 0; round < rounds; ++round) {
        for (int value = 0; value < 256; ++value)
            bytes.append(char(value));
    }
    return bytes;
}

} // namespace

// Qt Test runs the private slots in declaration order and feeds each test from the slot of the
// same name ending in _data, once per row. Renaming one of such a pair without the other breaks
// the link. Q_OBJECT in a .cpp file is also why the moc output is included at the end.
class TestSerialPort : public QObject
{
    Q_OBJECT

private slots:
    void openAndClose();
    void openAddsUnbuffered();
    void secondOpenerFails();
    void missingDeviceFails();
    void unknownFlowControlFails();
    void unsupportedLineFails_data();
    void unsupportedLineFails();
    void lineSettingsApplied_data();
    void lineSettingsApplied();
    void quietReadTimesOut();
    void readReturnsWhatArrived();
    void readsBringEverythingInOrder_data();
    void readsBringEverythingInOrder();
    void waitForReadyRead();
    void bytesWrittenArriveWhole();
    void bytesReadArriveWhole();
    void failedReadClosesPort();
    void failedWriteClosesPort();
    void setPort_data();
    void setPort();
    void openNotOpen();
    void closeOnClosedPort();
    void closeWaitsForReadInProgress();
    void destroyingOpenPortClosesIt();
};

void TestSerialPort::openAndClose()
{
    LinkFixture line;
    DebugCapture debug;
    QSignalSpy aboutToClose(&line.Port, &QIODevice::aboutToClose);
    QVERIFY(line.Open());
    QVERIFY(line.Port.isOpen());
    QVERIFY(line.Port.isReadable() && line.Port.isWritable());
    line.Port.close();
    QVERIFY(!line.Port.isOpen());
    // Checked before the port is reopened, so the count belongs to this one close.
    QCOMPARE(aboutToClose.count(), 1);
    QVERIFY(debug.Lines().isEmpty());
    // A closed port opens again.
    QVERIFY(line.Port.open(QIODevice::ReadWrite));
}

void TestSerialPort::openAddsUnbuffered()
{
    LinkFixture line;
    QVERIFY(line.Open());
    // The caller asks for ReadWrite alone and the port adds Unbuffered, which keeps QIODevice from
    // holding bytes in a read buffer of its own.
    QCOMPARE(line.Port.openMode(), QIODevice::ReadWrite | QIODevice::Unbuffered);
    QVERIFY(line.Port.isSequential());
}

// An open port holds its device exclusively. The refused opener keeps what SetPort gave it, so the
// same object opens once the first one lets go.
void TestSerialPort::secondOpenerFails()
{
    LinkFixture first;
    QVERIFY(first.Open());
    DebugCapture debug;
    CSerialPort second;
    PortSettings settings = LinkSettings();
    second.SetPort(first.Pty().Name(), &settings);
    QVERIFY(!second.open(QIODevice::ReadWrite));
    QVERIFY(!second.isOpen());
    QCOMPARE(debug.Lines(), QStringList{CannotOpen(first.Pty().Path())});
    // The first opener is untouched.
    QCOMPARE(first.Port.write("ok", 2), qint64(2));
    QCOMPARE(first.Pty().Read(2, 5000), QByteArray("ok"));
    first.Port.close();
    QVERIFY(second.open(QIODevice::ReadWrite));
}

void TestSerialPort::missingDeviceFails()
{
    PtyDevice pty; // puts the device root in place
    // Counted after the pty exists, so the descriptors it holds appear in both counts and cancel
    // out.
    const int before = OpenDescriptors();
    DebugCapture debug;
    CSerialPort port;
    PortSettings settings = LinkSettings();
    port.SetPort(QStringLiteral("ttyNOSUCH7"), &settings);
    QVERIFY(!port.open(QIODevice::ReadWrite));
    QVERIFY(!port.isOpen());
    // Built from the directory of the pty's path, because the port reports the full path under the
    // device root and not the bare name it was given.
    const QString path = QFileInfo(pty.Path()).path() + QStringLiteral("/ttyNOSUCH7");
    QCOMPARE(debug.Lines(), QStringList{CannotOpen(path)});
    QCOMPARE(OpenDescriptors(), before);
}

void TestSerialPort::unknownFlowControlFails()
{
    PtyDevice pty;
    const int before = OpenDescriptors();
    DebugCapture debug;
    CSerialPort port;
    PortSettings settings = LinkSettings();
    // Codes 0, 1 and 2 are the ones the applied-settings rows use; 3 lies just beyond them. Unlike
    // a bad speed or size, it makes open fail without a debug line.
    settings.FlowControl = 3;
    port.SetPort(pty.Name(), &settings);
    QVERIFY(!port.open(QIODevice::ReadWrite));
    QVERIFY(!port.isOpen());
    QVERIFY(debug.Lines().isEmpty());
    QCOMPARE(OpenDescriptors(), before);
}

// Each row spoils one field of an otherwise working record, so a failure points at that field.
// Stop bit codes 0 to 2 are accepted elsewhere, which makes 3 the first bad one.
void TestSerialPort::unsupportedLineFails_data()
{
    QTest::addColumn<PortSettings>("settings");
    QTest::newRow("speed 12345") << PortSettings{12345, 8, 0, 0, 0, 1};
    QTest::newRow("speed 0") << PortSettings{0, 8, 0, 0, 0, 1};
    QTest::newRow("9 data bits") << PortSettings{230400, 9, 0, 0, 0, 1};
    QTest::newRow("4 data bits") << PortSettings{230400, 4, 0, 0, 0, 1};
    QTest::newRow("stop bit code 3") << PortSettings{230400, 8, 0, 3, 0, 1};
}

// Settings the driver cannot take fail where it would refuse them.
void TestSerialPort::unsupportedLineFails()
{
    QFETCH(PortSettings, settings);
    PtyDevice pty;
    const int before = OpenDescriptors();
    DebugCapture debug;
    CSerialPort port;
    port.SetPort(pty.Name(), &settings);
    QVERIFY(!port.open(QIODevice::ReadWrite));
    QVERIFY(!port.isOpen());
    // The message differs from the one for a device that cannot be opened: here the path is fine
    // and the line settings are what fails.
    QCOMPARE(debug.Lines(),
             QStringList{FailureLine("Cannot Set dcb settings com port ", pty.Path())});
    QCOMPARE(OpenDescriptors(), before);
}

void TestSerialPort::lineSettingsApplied_data()
{
    // Each row pairs a settings record with the termios state it must produce. Speeds are expected
    // as B constants, which are termios codes and need not equal the baud number.
    QTest::addColumn<PortSettings>("settings");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<bool>("parityCheck");
    QTest::addColumn<int>("flow");     // CRTSCTS or 0
    QTest::addColumn<int>("softFlow"); // IXON | IXOFF or 0

    QTest::newRow("device link") << LinkSettings() << int(B230400) << int(CS8) << false << false
                                 << 0 << 0;
    // A pseudo-terminal always keeps 8 data bits, so other sizes cannot be
    // seen here.
    QTest::newRow("9600") << PortSettings{9600, 8, 0, 0, 0, 1} << int(B9600) << int(CS8) << false
                          << false << 0 << 0;
    // Only the lowest bit of the parity code decides whether INPCK is set: 1 and 3 have it and
    // turn the check on, while 2 is binary 10 and leaves it off.
    QTest::newRow("parity check") << PortSettings{230400, 8, 1, 0, 0, 1} << int(B230400) << int(CS8)
                                  << false << true << 0 << 0;
    QTest::newRow("parity lowest bit only") << PortSettings{230400, 8, 2, 0, 0, 1} << int(B230400)
                                            << int(CS8) << false << false << 0 << 0;
    QTest::newRow("parity 3") << PortSettings{230400, 8, 3, 0, 0, 1} << int(B230400) << int(CS8)
                              << false << true << 0 << 0;
    // termios has a single flag for more than one stop bit, so codes 1 and 2 both end up as
    // CSTOPB.
    QTest::newRow("one and a half stop bits") << PortSettings{230400, 8, 0, 1, 0, 1} << int(B230400)
                                              << int(CS8) << true << false << 0 << 0;
    QTest::newRow("two stop bits") << PortSettings{230400, 8, 0, 2, 0, 1} << int(B230400)
                                   << int(CS8) << true << false << 0 << 0;
    QTest::newRow("hardware flow") << PortSettings{115200, 8, 0, 0, 1, 1} << int(B115200)
                                   << int(CS8) << false << false << int(CRTSCTS) << 0;
    QTest::newRow("xon xoff") << PortSettings{230400, 8, 0, 0, 2, 1} << int(B230400) << int(CS8)
                              << false << false << 0 << int(IXON | IXOFF);
}

void TestSerialPort::lineSettingsApplied()
{
    QFETCH(PortSettings, settings);
    QFETCH(int, speed);
    QFETCH(int, size);
    QFETCH(bool, twoStopBits);
    QFETCH(bool, parityCheck);
    QFETCH(int, flow);
    QFETCH(int, softFlow);

    LinkFixture fixture;
    QVERIFY(fixture.Open(settings));
    termios line{};
    // Terminal attributes belong to the tty and not to a descriptor, so the pty's own slave
    // descriptor sees what the port has set.
    QCOMPARE(::tcgetattr(fixture.Pty().SlaveFd(), &line), 0);
    QCOMPARE(int(::cfgetospeed(&line)), speed);
    QCOMPARE(int(::cfgetispeed(&line)), speed);
    QCOMPARE(int(line.c_cflag & CSIZE), size);
    QCOMPARE(bool(line.c_cflag & CSTOPB), twoStopBits);
    QCOMPARE(bool(line.c_iflag & INPCK), parityCheck);
    QCOMPARE(int(line.c_cflag & CRTSCTS), flow);
    // IXANY is in the mask although no row expects it, so software flow control must not let
    // arbitrary bytes restart output.
    QCOMPARE(int(line.c_iflag & (IXON | IXOFF | IXANY)), softFlow);
    QVERIFY(!(line.c_cflag & PARENB)); // the pseudo-terminal's scheme, kept
    // CLOCAL ignores the modem control lines and CREAD enables the receiver; both must be on
    // whatever the row asks for.
    QCOMPARE(int(line.c_cflag & (CLOCAL | CREAD)), int(CLOCAL | CREAD));
    // With these off, input is not gathered into lines, echoed back or turned into signals, so a
    // byte such as 0x03 is plain data.
    QCOMPARE(int(line.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)), 0);
    // These would change or drop input bytes: ICRNL turns 0x0D into 0x0A, for example, and ISTRIP
    // clears the top bit.
    QCOMPARE(int(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK)), 0);
    QCOMPARE(int(line.c_oflag & OPOST), 0);
}

void TestSerialPort::quietReadTimesOut()
{
    LinkFixture line;
    DebugCapture debug;
    QVERIFY(line.Open(20));
    char buffer[32];
    // A time-out is reported as 0 and not as -1. Repeating it shows that silence neither wears the
    // port out nor closes it.
    for (int pass = 0; pass < 3; ++pass)
        QCOMPARE(line.Port.read(buffer, sizeof buffer), qint64(0));
    QVERIFY(line.Port.isOpen());
    QVERIFY(debug.Lines().isEmpty());
}

void TestSerialPort::readReturnsWhatArrived()
{
    LinkFixture line;
    QVERIFY(line.Open(200));
    QVERIFY(line.Pty().Write("hello"));
    char buffer[32];
    // 32 bytes are asked for and 5 are there: the read returns the 5 and does not hold out for a
    // full buffer.
    QCOMPARE(line.Port.read(buffer, sizeof buffer), qint64(5));
    QCOMPARE(QByteArray(buffer, 5), QByteArray("hello"));
}

// The read time-out is far longer than the test may take: a read returns as
// soon as bytes are there, with what is there, and reads in a row bring
// every byte in order however the line cut them (the pty hands a write on to
// the reader in its own time, more so on a busy machine).
void TestSerialPort::readsBringEverythingInOrder_data()
{
    QTest::addColumn<int>("chunk");
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("one write") << 0 << 0;
    // 32 bytes in chunks of 8 make four writes with a pause between them.
    QTest::newRow("in pieces") << 8 << 5;
}

void TestSerialPort::readsBringEverythingInOrder()
{
    QFETCH(int, chunk);
    QFETCH(int, pauseMs);
    LinkFixture line;
    QVERIFY(line.Open(600000));
    const QByteArray bytes = AllByteValues(1).left(32);
    QVERIFY(line.Pty().Write(bytes, chunk, pauseMs));
    QByteArray got;
    char buffer[32];
    while (got.size() < bytes.size()) {
        const qint64 count = line.Port.read(buffer, sizeof buffer);
        // A count of 0 would mean the time-out ran out and -1 a failure. Neither may happen here,
        // and rejecting both also keeps the loop from spinning.
        QVERIFY2(count > 0, qPrintable(QString::number(count)));
        got.append(buffer, int(count));
    }
    QCOMPARE(got, bytes);
}

// The link's wait for a quiet line: it ends as soon as there is something to
// read (bytes, or a hang-up that the next read reports), and never on a closed
// port. Waits far longer than the test may take show that.
void TestSerialPort::waitForReadyRead()
{
    LinkFixture line;
    // Called before the port is opened, so it has to return false at once instead of sitting out
    // ten minutes.
    QVERIFY(!line.Port.waitForReadyRead(600000));
    QVERIFY(line.Open(1));
    QVERIFY(!line.Port.waitForReadyRead(30));
    // The byte is sent from a second thread because this one is blocked in the wait. The delay
    // makes it likely that the wait has begun before the byte arrives.
    std::thread device([&] {
        QThread::msleep(50);
        line.Pty().Write("x");
    });
    QVERIFY(line.Port.waitForReadyRead(600000));
    device.join();
    char buffer[32];
    QCOMPARE(line.Port.read(buffer, sizeof buffer), qint64(1));
    line.Pty().CloseMaster();
    // A hang-up counts as readable, so the wait succeeds and the read after it returns -1. That
    // read makes the port unusable, which is why the last wait returns false without delay.
    QVERIFY(line.Port.waitForReadyRead(600000));
    QCOMPARE(line.Port.read(buffer, sizeof buffer), qint64(-1));
    QVERIFY(!line.Port.waitForReadyRead(600000));
}

// Raw mode both ways: no byte value is translated, echoed or swallowed.
void TestSerialPort::bytesWrittenArriveWhole()
{
    LinkFixture line;
    QVERIFY(line.Open());
    // 32 rounds of 256 values make 8192 bytes, and write must accept them all in one call.
    const QByteArray bytes = AllByteValues(32);
    QCOMPARE(line.Port.write(bytes), qint64(bytes.size()));
    QCOMPARE(line.Pty().Read(bytes.size(), 10000), bytes);
    // Catches extra bytes after the expected ones, such as a carriage return added by output
    // processing.
    QCOMPARE(line.Pty().Read(1, 50), QByteArray());
}

void TestSerialPort::bytesReadArriveWhole()
{
    LinkFixture line;
    QVERIFY(line.Open(50));
    const QByteArray bytes = AllByteValues(4);
    QVERIFY(line.Pty().Write(bytes));
    QByteArray got;
    char buffer[32];
    // 1024 bytes need at least 32 reads of 32. Empty reads are tolerated here, so the pass limit
    // stops the loop if a byte goes missing and the final comparison then reports it.
    for (int pass = 0; pass < 1000 && got.size() < bytes.size(); ++pass) {
        const qint64 count = line.Port.read(buffer, sizeof buffer);
        QVERIFY(count >= 0);
        got.append(buffer, int(count));
    }
    QCOMPARE(got, bytes);
    QCOMPARE(line.Pty().Read(1, 50), QByteArray()); // nothing echoed
}

void TestSerialPort::failedReadClosesPort()
{
    LinkFixture line;
    DebugCapture debug;
    QSignalSpy aboutToClose(&line.Port, &QIODevice::aboutToClose);
    QVERIFY(line.Open(50));
    // Closing the master end hangs up the line, the pty's counterpart of unplugging the device.
    line.Pty().CloseMaster();
    char buffer[32];
    QCOMPARE(line.Port.read(buffer, sizeof buffer), qint64(-1));
    // The device closes at once; the open flag follows on the port's thread.
    QVERIFY(!line.Port.IsUsable());
    // QTRY_VERIFY runs the event loop while it polls, which the port needs to clear its open flag.
    // A plain check could come too early.
    QTRY_VERIFY(!line.Port.isOpen());
    // A port that closes through a failure does not emit aboutToClose; an explicit close does.
    QCOMPARE(aboutToClose.count(), 0);
    for (int pass = 0; pass < 3; ++pass)
        QCOMPARE(line.Port.read(buffer, sizeof buffer), qint64(-1));
    QCOMPARE(line.Port.write("x", 1), qint64(-1));
    QVERIFY(debug.Lines().isEmpty());
}

// The write path must end in the same state as a failed read: -1 and no partial count, unusable at
// once, and the open flag cleared once events run.
void TestSerialPort::failedWriteClosesPort()
{
    LinkFixture line;
    DebugCapture debug;
    QVERIFY(line.Open());
    line.Pty().CloseMaster();
    QCOMPARE(line.Port.write("abc", 3), qint64(-1));
    QVERIFY(!line.Port.IsUsable());
    QTRY_VERIFY(!line.Port.isOpen());
    QCOMPARE(line.Port.write("abc", 3), qint64(-1));
    QVERIFY(debug.Lines().isEmpty());
}

void TestSerialPort::setPort_data()
{
    QTest::addColumn<QByteArray>("root");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("storedTimeout");

    // The expected path is the root, then /dev/, then the name: /tmp/sim with ttyUSB3 gives
    // /tmp/sim/dev/ttyUSB3, and a slash at the end of the root is not doubled.
    QTest::newRow("system root") << QByteArray() << "ttyUSB0" << 1 << "/dev/ttyUSB0" << 1;
    QTest::newRow("moved root") << QByteArray("/tmp/sim") << "ttyUSB3" << 1
                                << "/tmp/sim/dev/ttyUSB3" << 1;
    QTest::newRow("root with slash")
        << QByteArray("/tmp/sim/") << "ttyACM12" << 1 << "/tmp/sim/dev/ttyACM12" << 1;
    // Time-outs below 1 are stored as 1, so 0 and -5 both become 1, while 20 is kept.
    QTest::newRow("time-out 0") << QByteArray() << "ttyUSB0" << 0 << "/dev/ttyUSB0" << 1;
    QTest::newRow("time-out -5") << QByteArray() << "ttyUSB0" << -5 << "/dev/ttyUSB0" << 1;
    QTest::newRow("time-out 20") << QByteArray() << "ttyUSB0" << 20 << "/dev/ttyUSB0" << 20;
}

void TestSerialPort::setPort()
{
    QFETCH(QByteArray, root);
    QFETCH(QString, name);
    QFETCH(int, timeout);
    QFETCH(QString, path);
    QFETCH(int, storedTimeout);

    const QByteArray saved = qgetenv("KORVELFM_DEVICE_ROOT");
    qputenv("KORVELFM_DEVICE_ROOT", root);
    CSerialPort port;
    PortSettings settings = LinkSettings(timeout);
    port.SetPort(name, &settings);
    // Restored before the comparisons because a failing QCOMPARE returns from the function. It
    // also shows that the path is fixed when SetPort runs and does not follow later changes to the
    // variable.
    qputenv("KORVELFM_DEVICE_ROOT", saved);
    QCOMPARE(port.Name(), path);
    QCOMPARE(port.ReadTimeout(), storedTimeout);
    QCOMPARE(settings.ReadTimeout, timeout); // the caller's record is only copied
    QVERIFY(!port.isOpen());
}

// NotOpen asks for nothing: on a closed port open returns false, and on an open one it returns
// true and leaves the mode and the connection as they were.
void TestSerialPort::openNotOpen()
{
    PtyDevice pty;
    CSerialPort port;
    PortSettings settings = LinkSettings();
    port.SetPort(pty.Name(), &settings);
    QVERIFY(!port.open(QIODevice::NotOpen));
    QVERIFY(!port.isOpen());
    QVERIFY(port.open(QIODevice::ReadWrite));
    const QIODevice::OpenMode mode = port.openMode();
    QVERIFY(port.open(QIODevice::NotOpen));
    QCOMPARE(port.openMode(), mode);
    QCOMPARE(port.write("a", 1), qint64(1));
    QCOMPARE(pty.Read(1, 5000), QByteArray("a"));
}

void TestSerialPort::closeOnClosedPort()
{
    LinkFixture line;
    DebugCapture debug;
    QSignalSpy aboutToClose(&line.Port, &QIODevice::aboutToClose);
    line.Port.close();
    QVERIFY(line.Open());
    line.Port.close();
    line.Port.close();
    // Three calls to close, before opening and twice after, yield one signal, because only the
    // second finds an open port.
    QCOMPARE(aboutToClose.count(), 1);
    QVERIFY(!line.Port.isOpen());
    QVERIFY(debug.Lines().isEmpty());
}

// Had close released the device under the read, the read would fail.
void TestSerialPort::closeWaitsForReadInProgress()
{
    LinkFixture line;
    QVERIFY(line.Open(1000));
    std::atomic<bool> reading{false};
    // Neither a byte count nor the error value -1, so a result that was never stored cannot pass
    // for a real one.
    qint64 result = -2;
    std::thread reader([&] {
        char buffer[32];
        reading = true;
        result = line.Port.read(buffer, sizeof buffer);
    });
    QTRY_VERIFY(reading.load());
    // The flag is set just before the read call, so this pause gives the thread time to get inside
    // it. It must stay well below the read time-out of 1000, or the read would be over before
    // close is called.
    QTest::qWait(100);
    line.Port.close();
    reader.join();
    // 0 means the read ran to its normal time-out. The join before this line makes the plain
    // variable fit to read here.
    QCOMPARE(result, qint64(0));
    QVERIFY(!line.Port.isOpen());
}

void TestSerialPort::destroyingOpenPortClosesIt()
{
    PtyDevice pty;
    const PortSettings settings = LinkSettings();
    const int before = OpenDescriptors();
    {
        CSerialPort port;
        port.SetPort(pty.Name(), &settings);
        QVERIFY(port.open(QIODevice::ReadWrite));
        // An open port accounts for exactly one descriptor, so the later return to the starting
        // count shows that the destructor released it.
        QCOMPARE(OpenDescriptors(), before + 1);
    }
    QCOMPARE(OpenDescriptors(), before);
    // Nothing holds the device any more.
    CSerialPort next;
    next.SetPort(pty.Name(), &settings);
    QVERIFY(next.open(QIODevice::ReadWrite));
}

// Creates a QCoreApplication, which supplies the event loop that the QTRY checks rely on and needs
// no display.
QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
