/*
 * Checks CDongleId from the text to the choice of a device. Parse sorts the text into a kind and a
 * value; Matches then holds that value against one device's serial number, USB path and port
 * number, and Select filters a whole list the same way. Both the parsing and the matching are
 * driven by tables, and no row needs a real device. Text that fits no port or USB path form falls
 * back to a serial number, unless it is refused.
 */
#include "station/CDongleId.h"

#include <QTest>

// Lets a Kind be stored in a QVariant, which the kind column of parse_data() and its QFETCH in
// parse() rely on.
Q_DECLARE_METATYPE(CDongleId::Kind)

// How the operator's text names a dongle, and which dongles it names.
class TestDongleId : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void matches_data();
    void matches();
    void selectKeepsTheOrder();
};

void TestDongleId::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<CDongleId::Kind>("kind");
    QTest::addColumn<QString>("value");

    QTest::newRow("nothing") << "" << CDongleId::Any << "";
    QTest::newRow("spaces only") << "  " << CDongleId::Any << "";
    QTest::newRow("serial number") << "KRV00B2" << CDongleId::SerialNumber << "KRV00B2";
    QTest::newRow("serial number, spaces around")
        << " KRV00B2\t" << CDongleId::SerialNumber << "KRV00B2";
    QTest::newRow("FTDI serial number") << "A10KZ3B7" << CDongleId::SerialNumber << "A10KZ3B7";
    QTest::newRow("port") << "ttyUSB1" << CDongleId::Port << "ttyUSB1";
    // The folder is dropped from the value, so a path and the bare name mean the same port.
    QTest::newRow("port as a path") << "/dev/ttyUSB12" << CDongleId::Port << "ttyUSB12";
    // Not refused, only read differently: the text can still match a device whose serial number is
    // exactly this.
    QTest::newRow("port with a leading zero is no port")
        << "ttyUSB01" << CDongleId::SerialNumber << "ttyUSB01";
    QTest::newRow("USB path") << "1-2" << CDongleId::UsbPath << "1-2";
    QTest::newRow("USB path behind a hub") << "3-1.4.2" << CDongleId::UsbPath << "3-1.4.2";
    QTest::newRow("USB path in sysfs")
        << "/sys/bus/usb/devices/1-2.4" << CDongleId::UsbPath << "1-2.4";
    QTest::newRow("another port kind is a serial number")
        << "ttyACM0" << CDongleId::SerialNumber << "ttyACM0";
    // The colon and what follows it name an interface of a device, not the device itself.
    QTest::newRow("an interface is no USB path")
        << "1-2:1.0" << CDongleId::SerialNumber << "1-2:1.0";
    // From here on the text is refused and the value stays empty, so nothing of the bad input is
    // left in it.
    QTest::newRow("space inside") << "KRV 00B2" << CDongleId::Refused << "";
    QTest::newRow("another folder") << "/dev/serial/by-id/x" << CDongleId::Refused << "";
    QTest::newRow("control character") << "KRV\x01" << CDongleId::Refused << "";
    QTest::newRow("too long") << QString(65, 'K') << CDongleId::Refused << "";
}

void TestDongleId::parse()
{
    QFETCH(QString, text);
    QFETCH(CDongleId::Kind, kind);
    QFETCH(QString, value);

    const CDongleId id = CDongleId::Parse(text);
    QCOMPARE(id.Type(), kind);
    QCOMPARE(id.Value(), value);
    // Text() keeps what was entered apart from the outer spaces, even when refused or when Value()
    // is shorter: "/dev/ttyUSB12" stays whole here while the value is "ttyUSB12".
    QCOMPARE(id.Text(), text.trimmed());
    // Problem() gives a message for refused text and only for that; empty text is no problem, as
    // it means any dongle.
    QCOMPARE(CDongleId::Problem(text).isEmpty(), kind != CDongleId::Refused);
}

void TestDongleId::matches_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("usbPath");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("meant");

    QTest::newRow("any") << ""
                         << "KRV00B2"
                         << "1-1" << 0 << true;
    // A port of -1 marks a device with no serial port bound; a choice of any dongle still takes
    // it.
    QTest::newRow("any, without a port") << ""
                                         << ""
                                         << "1-1" << -1 << true;
    QTest::newRow("serial number") << "KRV00B2"
                                   << "KRV00B2"
                                   << "1-1" << 0 << true;
    QTest::newRow("serial number, other case") << "krv00b2"
                                               << "KRV00B2"
                                               << "1-1" << 0 << true;
    QTest::newRow("other serial number") << "KRV00B2"
                                         << "KRV00C7"
                                         << "1-1" << 0 << false;
    // The serial number must agree in full; a matching beginning is not enough.
    QTest::newRow("longer serial number") << "KRV00B"
                                          << "KRV00B2"
                                          << "1-1" << 0 << false;
    QTest::newRow("a device without one") << "KRV00B2"
                                          << ""
                                          << "1-1" << 0 << false;
    QTest::newRow("port") << "ttyUSB1"
                          << "KRV00B2"
                          << "1-2" << 1 << true;
    // Port numbers are compared whole: 11 begins with the digit 1 but is not ttyUSB1.
    QTest::newRow("other port") << "ttyUSB1"
                                << "KRV00B2"
                                << "1-2" << 11 << false;
    QTest::newRow("port, none bound") << "ttyUSB1"
                                      << "KRV00B2"
                                      << "1-2" << -1 << false;
    QTest::newRow("USB path") << "1-2"
                              << "KRV00B2"
                              << "1-2" << 0 << true;
    // 1-2.1 is a device plugged into a hub at 1-2, so it is another device.
    QTest::newRow("USB path, deeper") << "1-2"
                                      << "KRV00B2"
                                      << "1-2.1" << 0 << false;
    // The serial number equals the text, yet refused text matches nothing. It must not act like
    // empty text, which matches every device.
    QTest::newRow("refused text") << "a b"
                                  << "a b"
                                  << "1-1" << 0 << false;
}

void TestDongleId::matches()
{
    QFETCH(QString, text);
    QFETCH(QString, serial);
    QFETCH(QString, usbPath);
    QFETCH(int, port);
    QFETCH(bool, meant);

    QCOMPARE(CDongleId::Parse(text).Matches({serial, usbPath, port}), meant);
}

void TestDongleId::selectKeepsTheOrder()
{
    // The second entry has no port, so the count of 3 below also shows that Select does not drop
    // such devices when any dongle will do.
    const QList<CFtdiLibrary::DeviceInfo> dongles{
        {"KRV1", "1-1", 0}, {"KRV2", "1-2", -1}, {"KRV3", "1-3", 2}};
    QCOMPARE(CDongleId::Parse("").Select(dongles).size(), 3);
    const QList<CFtdiLibrary::DeviceInfo> meant = CDongleId::Parse("1-3").Select(dongles);
    QCOMPARE(meant.size(), 1);
    QCOMPARE(meant.first().SerialNumber, QString("KRV3"));
}

QTEST_GUILESS_MAIN(TestDongleId)
#include "tst_dongleid.moc"
