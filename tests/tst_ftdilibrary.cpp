/*
 * Tests how the FTDI layer finds dongles and their serial ports in a USB device tree, without
 * hardware. Each test gets a fresh temporary root, named to the code under test through the
 * KORVELFM_DEVICE_ROOT environment variable, and fills it with device and interface folders. The
 * results are then read either as text lines through Listed() or directly from
 * CFtdiLibrary::ListDevices, where status and error text matter. Data functions supply the rows,
 * and expected lines show an absent serial as an empty first field and an absent port as -1.
 */
#include "RunAsNobody.h"
#include "SimProcess.h"
#include "platform/CFtdiLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Builds USB device folders the way the kernel lays them out, under a root
// that the platform layer is pointed at.
class TestFtdiLibrary : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void byDescription_data();
    void byDescription();
    void refusesNoDescription();
    void unreadableTree_data();
    void unreadableTree();
    void treeClosedToTheUser();
    void portNumber_data();
    void portNumber();
    void listDevices_data();
    void listDevices();
    void portName_data();
    void portName();

private:
    // Each dongle listed as "<serial> <usb path> <port number>".
    static QStringList Listed();
    // Returns the device's folder, which AddInterface takes as its first argument. A null product
    // leaves the product file out; an empty but non-null one would still create it.
    QString AddDevice(const QString& name, const QByteArray& product);
    void AddInterface(const QString& device, const QString& interface, const QString& child);
    QString Devices() const { return Root->filePath(QStringLiteral("sys/bus/usb/devices")); }

    // Owns the temporary tree of the current test row; resetting it deletes the folder from disk.
    QScopedPointer<QTemporaryDir> Root;
};

// Qt Test calls this before every test function and again for every data row, so no device folder
// carries over from one row to the next.
void TestFtdiLibrary::init()
{
    Root.reset(new QTemporaryDir);
    QVERIFY(Root->isValid());
    QVERIFY(QDir(Root->path()).mkpath(QStringLiteral("sys/bus/usb/devices")));
    qputenv("KORVELFM_DEVICE_ROOT", Root->path().toLocal8Bit());
}

void TestFtdiLibrary::cleanup()
{
    // The variable goes before the folder does, so it never names a root that is already deleted.
    qunsetenv("KORVELFM_DEVICE_ROOT");
    Root.reset();
}

QString TestFtdiLibrary::AddDevice(const QString& name, const QByteArray& product)
{
    const QString path = Root->filePath(QStringLiteral("sys/bus/usb/devices/") + name);
    QDir().mkpath(path);
    // isNull, not isEmpty: QByteArray() stands for a device without a product file.
    if (!product.isNull()) {
        QFile file(path + QStringLiteral("/product"));
        file.open(QIODevice::WriteOnly);
        file.write(product);
    }
    return path;
}

void TestFtdiLibrary::AddInterface(const QString& device, const QString& interface,
                                   const QString& child)
{
    // mkpath creates the interface folder and its child in one go, as nested directories.
    QDir().mkpath(device + QLatin1Char('/') + interface + QLatin1Char('/') + child);
}

QStringList TestFtdiLibrary::Listed()
{
    return SimProcess::ListedDongles();
}

void TestFtdiLibrary::byDescription_data()
{
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<bool>("expected");

    const bool found = true;
    const bool missing = false;
    QTest::newRow("kernel text with newline") << QByteArray("Korvel Dongle\n") << found;
    QTest::newRow("without newline") << QByteArray("Korvel Dongle") << found;
    // The remaining rows show that the match is exact: a different product, a longer name or
    // another letter case is passed over.
    QTest::newRow("other product") << QByteArray("FT232R USB UART\n") << missing;
    QTest::newRow("longer name") << QByteArray("Korvel Dongle 2\n") << missing;
    QTest::newRow("other case") << QByteArray("korvel dongle\n") << missing;
    // Just one trailing newline is tolerated, so a second one makes the text differ.
    QTest::newRow("two newlines") << QByteArray("Korvel Dongle\n\n") << missing;
    QTest::newRow("no product file") << QByteArray() << missing;
}

void TestFtdiLibrary::byDescription()
{
    QFETCH(QByteArray, product);
    QFETCH(bool, expected);

    // A host controller stands beside the device in every row and must never show up in the list.
    AddDevice(QStringLiteral("usb1"), QByteArray("xHCI Host Controller\n"));
    AddDevice(QStringLiteral("1-2"), product);
    // " 1-2 -1" begins with a blank because no serial file was written, and ends in -1 because no
    // interface was added.
    QCOMPARE(Listed(), expected ? QStringList{" 1-2 -1"} : QStringList());
}

void TestFtdiLibrary::refusesNoDescription()
{
    AddDevice(QStringLiteral("1-1"), QByteArray("Korvel Dongle\n"));
    QList<CFtdiLibrary::DeviceInfo> dongles;
    // The matching dongle is in the tree, so the empty list checked below comes from the refused
    // argument and not from a failed search.
    QCOMPARE(CFtdiLibrary::ListDevices(nullptr, &dongles), int(CFtdiLibrary::InvalidParameter));
    QCOMPARE(CFtdiLibrary::ListDevices("Korvel Dongle", nullptr),
             int(CFtdiLibrary::InvalidParameter));
    QVERIFY(dongles.isEmpty());
}

// A tree that cannot be read is told apart from one without the dongle, with
// the operating system's cause.
void TestFtdiLibrary::unreadableTree_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("why");

    // A missing devices folder counts as a machine with no dongle: Ok and an empty list, not an
    // error.
    QTest::newRow("no tree at all") << "remove" << int(CFtdiLibrary::Ok) << QString();
    QTest::newRow("tree is a file") << "file" << int(CFtdiLibrary::IoError) << "Not a directory";
    // The product is a directory here, so reading it fails even for root, whom permission bits
    // would not stop.
    QTest::newRow("a product that cannot be read")
        << "product" << int(CFtdiLibrary::IoError) << "directory";
    // A dongle that is found outweighs the unreadable neighbour: the call reports Ok and lists one
    // device.
    QTest::newRow("dongle beside an unreadable product")
        << "product+dongle" << int(CFtdiLibrary::Ok) << QString();
}

void TestFtdiLibrary::unreadableTree()
{
    QFETCH(QString, damage);
    QFETCH(int, expected);
    QFETCH(QString, why);

    if (damage == QLatin1String("remove") || damage == QLatin1String("file"))
        QVERIFY(QDir(Devices()).removeRecursively());
    // The folder was removed just above, since a file cannot be created under a name a directory
    // still holds.
    if (damage == QLatin1String("file")) {
        QFile file(Devices());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The null product keeps AddDevice from writing a file, which leaves the name free for a
    // directory. "product+dongle" passes this test and the next one, so it gets both devices.
    if (damage.startsWith(QLatin1String("product")))
        QVERIFY(QDir().mkpath(AddDevice(QStringLiteral("1-1"), QByteArray()) + "/product"));
    if (damage.endsWith(QLatin1String("dongle")))
        AddDevice(QStringLiteral("1-2"), QByteArray("Korvel Dongle\n"));

    QList<CFtdiLibrary::DeviceInfo> dongles;
    QCOMPARE(CFtdiLibrary::ListDevices("Korvel Dongle", &dongles), expected);
    QCOMPARE(dongles.size(), damage.endsWith(QLatin1String("dongle")) ? 1 : 0);
    if (!why.isEmpty())
        QVERIFY2(CFtdiLibrary::LastErrorText().contains(why),
                 qPrintable(CFtdiLibrary::LastErrorText()));
}

// The usual case on a locked-down machine.
void TestFtdiLibrary::treeClosedToTheUser()
{
    AddDevice(QStringLiteral("1-1"), QByteArray("Korvel Dongle\n"));
    // A temporary folder is open to its owner alone. Others need to pass through it, so that the
    // refusal comes from the devices folder and not from the root above it.
    QVERIFY(QFile::setPermissions(Root->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther));
    QVERIFY(::chmod(QFile::encodeName(Devices()).constData(), 0) == 0);
    // Status and error text are taken in the same call, so both belong to the user the lookup runs
    // as.
    const auto look = [](QByteArray* output) {
        QList<CFtdiLibrary::DeviceInfo> dongles;
        const int listed = CFtdiLibrary::ListDevices("Korvel Dongle", &dongles);
        *output = CFtdiLibrary::LastErrorText().toUtf8();
        return listed;
    };
    QByteArray text;
    // Root ignores permission bits and would read the closed folder, so under root the lookup runs
    // as another user.
    const int status = ::geteuid() == 0 ? RunAsNobody(look, &text) : look(&text);
    ::chmod(QFile::encodeName(Devices()).constData(), 0700);
    // The checks wait until the mode is restored, because a failing one returns at once and
    // cleanup could then not remove the tree.
    QCOMPARE(status, int(CFtdiLibrary::IoError));
    QVERIFY2(text.contains("Permission denied"), text.constData());
}

void TestFtdiLibrary::portNumber_data()
{
    QTest::addColumn<QStringList>("interfaceChildren");
    QTest::addColumn<int>("expected");

    QTest::newRow("ttyUSB0") << QStringList{QStringLiteral("1-1:1.0/ttyUSB0")} << 0;
    QTest::newRow("ttyUSB12") << QStringList{QStringLiteral("1-1:1.0/ttyUSB12")} << 12;
    QTest::newRow("driver not bound") << QStringList{QStringLiteral("1-1:1.0/power")} << -1;
    QTest::newRow("no interface") << QStringList() << -1;
    // The first interface has no tty, so the search has to go on to 1-1:1.1, which gives 3.
    QTest::newRow("second interface")
        << QStringList{QStringLiteral("1-1:1.0/power"), QStringLiteral("1-1:1.1/ttyUSB3")} << 3;
    QTest::newRow("not a tty name")
        << QStringList{QStringLiteral("1-1:1.0/ttyUSBx"), QStringLiteral("1-1:1.0/ttyACM0")} << -1;
    // The folder power is not an interface, so the ttyUSB4 inside it does not count and the result
    // stays -1.
    QTest::newRow("tty outside an interface") << QStringList{QStringLiteral("power/ttyUSB4")} << -1;
}

void TestFtdiLibrary::portNumber()
{
    QFETCH(QStringList, interfaceChildren);
    QFETCH(int, expected);

    const QString device = AddDevice(QStringLiteral("1-1"), QByteArray("Korvel Dongle\n"));
    // "1-1:1.0/ttyUSB0" splits into interface "1-1:1.0" and child "ttyUSB0". An empty list adds no
    // interface at all.
    for (const QString& child : interfaceChildren)
        AddInterface(device, child.section(QLatin1Char('/'), 0, 0),
                     child.section(QLatin1Char('/'), 1));
    QCOMPARE(Listed(), QStringList{QStringLiteral(" 1-1 %1").arg(expected)});
}

void TestFtdiLibrary::listDevices_data()
{
    // Per device: "<usb path> <product> <serial or -> <interface child or ->".
    QTest::addColumn<QStringList>("devices");
    // Per dongle listed: "<serial> <usb path> <port number>".
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("none") << QStringList{"usb1 hub - -"} << QStringList();
    QTest::newRow("one") << QStringList{"usb1 hub - -", "1-1 korvel KRV00B2 ttyUSB0"}
                         << QStringList{"KRV00B2 1-1 0"};
    // The devices are created in reverse order, so the expected order has to come from sorting by
    // path.
    QTest::newRow("two, by USB path")
        << QStringList{"1-2 korvel KRV00C7 ttyUSB1", "1-1 korvel KRV00B2 ttyUSB0"}
        << QStringList{"KRV00B2 1-1 0", "KRV00C7 1-2 1"};
    // The other converter holds ttyUSB0, so the dongle must report its own number, 1, and not its
    // position in the list.
    QTest::newRow("behind a hub, beside another FTDI converter")
        << QStringList{"1-3 other FT00001 ttyUSB0", "1-4.2 korvel KRV00B2 ttyUSB1"}
        << QStringList{"KRV00B2 1-4.2 1"};
    QTest::newRow("without a serial number or a driver")
        << QStringList{"1-1 korvel - -", "1-2 korvel KRV00C7 power"}
        << QStringList{" 1-1 -1", "KRV00C7 1-2 -1"};
}

void TestFtdiLibrary::listDevices()
{
    QFETCH(QStringList, devices);
    QFETCH(QStringList, listed);

    for (const QString& entry : devices) {
        // Every entry needs all four fields, separated by single blanks, as they are read by
        // index; "-" keeps the place of an absent one.
        const QStringList fields = entry.split(' ');
        const QByteArray product = fields[1] == "korvel" ? "Korvel Dongle\n" : "Other\n";
        const QString device = AddDevice(fields[0], product);
        if (fields[2] != "-") {
            QFile serial(device + "/serial");
            QVERIFY(serial.open(QIODevice::WriteOnly));
            // The newline is written as part of the file, while the expected lines hold the serial
            // without it.
            serial.write(fields[2].toLatin1() + '\n');
        }
        if (fields[3] != "-")
            AddInterface(device, fields[0] + ":1.0", fields[3]);
    }
    QCOMPARE(Listed(), listed);
}

void TestFtdiLibrary::portName_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("name");

    QTest::newRow("0") << 0 << QStringLiteral("ttyUSB0");
    QTest::newRow("5") << 5 << QStringLiteral("ttyUSB5");
    QTest::newRow("12") << 12 << QStringLiteral("ttyUSB12");
}

void TestFtdiLibrary::portName()
{
    QFETCH(int, number);
    QFETCH(QString, name);
    QCOMPARE(CFtdiLibrary::PortName(number), name);
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestFtdiLibrary)
#include "tst_ftdilibrary.moc"
