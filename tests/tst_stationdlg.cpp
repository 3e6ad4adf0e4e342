/*
 * Checks the station settings on their whole way: how CStationSettings reads, bounds, writes and
 * converts them, how CStationDlg edits them, and how command-line options override them for one
 * run. Tests of CStationSettings alone work on a station.ini in a temporary folder. Those that run
 * MainWindow or CStation use the native user-scope store, which initTestCase() moves into Folder.
 * That store is shared and outlives a single test, so a test starts from what earlier ones left
 * there unless it clears it first. Example() is the common set of values that the results are
 * compared with.
 */
#include "app/CCommandLine.h"
#include "app/CStationDlg.h"
#include "app/MainWindow.h"
#include "device/CKorvelDevice.h"
#include "station/CSettingTable.h"
#include "station/CStation.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {
// Two calls with the same folder reach the same file. QSettings cannot be copied, so the object
// has to be returned straight from the return statement, where C++17 builds it in the caller's
// variable.
QSettings Store(const QString& folder)
{
    return QSettings(folder + "/station.ini", QSettings::IniFormat);
}

// The values lie inside the limits, so Read() and Bound() must leave them as they are. Those that
// defaults() checks also differ from the defaults, so a field that is lost on the way shows up in
// a comparison.
CStationSettings Example()
{
    CStationSettings settings;
    settings.TxTimeout = 45;
    settings.Callsign = "G4XYZ/P";
    settings.IdentInterval = 2.5;
    settings.IdentWpm = 18;
    settings.IdentTone = 650;
    settings.ParrotMax = 30;
    settings.RepeatDelay = 1200;
    settings.DtmfPin = "4711";
    settings.BridgeEnabled = true;
    settings.BridgeVox = false;
    settings.BridgeVoxTail = 400;
    return settings;
}
} // namespace

// The settings group "Station" and the Setup > Station dialog that edits it.
class TestStationDlg : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() first and then the test slots in the order they are declared
    // here. A slot ending in _data fills the table for the test of the same name, which then runs
    // once for each row. The order matters for the tests that share the native store.
    void initTestCase();
    void defaults();
    void roundTrip();
    void storedValues_data();
    void storedValues();
    void remoteUnits();
    void dialogShowsAndReturns();
    void refusedPin_data();
    void refusedPin();
    void fieldsHoldLimits_data();
    void fieldsHoldLimits();
    void everyFieldExplained();
    void windowMenuAppliesAndKeeps();
    void cancelKeepsSettings();
    void options_data();
    void options();
    void badOptions_data();
    void badOptions();
    void remoteForOneRun_data();
    void remoteForOneRun();
    void controlServerForOneRun();

private:
    // Holds the native store for the whole run and is deleted with the test object. Tests that
    // only need an INI file mostly make a QTemporaryDir of their own, so that their values cannot
    // meet.
    QTemporaryDir Folder;
};

void TestStationDlg::initTestCase()
{
    QVERIFY(Folder.isValid());
    // This has to happen before a QSettings of the native format is created, because setPath()
    // does not affect objects that already exist. It applies to the MainWindow and CStation
    // objects as well, which are created later in the same process.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder.path());
}

void TestStationDlg::defaults()
{
    // Nothing is ever written to this folder, so the store has no keys and Read() has to end with
    // the defaults.
    QSettings store = Store(Folder.filePath("empty"));
    CStationSettings settings;
    settings.Read(store);
    QCOMPARE(settings.TxTimeout, 300);
    QCOMPARE(settings.Callsign, QString());
    QCOMPARE(settings.IdentInterval, 10.0);
    QCOMPARE(settings.IdentWpm, 20);
    QCOMPARE(settings.IdentTone, 800);
    QCOMPARE(settings.ParrotMax, 250);
    QCOMPARE(settings.RepeatDelay, 0);
    QCOMPARE(settings.DtmfPin, QString());
}

void TestStationDlg::roundTrip()
{
    QTemporaryDir dir;
    {
        // The inner block ends the life of the writing object. Its destructor flushes the values
        // to the file before the next one opens it.
        QSettings store = Store(dir.path());
        Example().Write(store);
    }
    QSettings store = Store(dir.path());
    // Looking at the raw keys pins down their names. If Read() and Write() both changed to another
    // name, the comparison below would still pass, but settings already stored by users would be
    // lost.
    QCOMPARE(store.value("Station/callsign").toString(), QString("G4XYZ/P"));
    QCOMPARE(store.value("Station/repeatDelay").toInt(), 1200);
    CStationSettings read;
    read.Read(store);
    QVERIFY(read == Example());
}

void TestStationDlg::storedValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    // The value expected after Read() has corrected the stored one and Write() has written it out
    // again. It is compared as text, so 10.0 is matched as "10" and a switch as "true" or "false".
    QTest::addColumn<QVariant>("read");

    QTest::newRow("time-out off") << "Station/txTimeout" << QVariant(0) << QVariant(0);
    QTest::newRow("time-out negative") << "Station/txTimeout" << QVariant(-5) << QVariant(0);
    // A number beyond the range of int still has to end at the upper limit, so it must be bounded
    // before it is converted to int.
    QTest::newRow("time-out huge") << "Station/txTimeout" << QVariant(1e30) << QVariant(3600);
    // Text that is no number gives the default of 300, not a limit: there is no nearest allowed
    // value to move to.
    QTest::newRow("time-out text") << "Station/txTimeout" << QVariant("long") << QVariant(300);
    QTest::newRow("callsign cleaned")
        << "Station/callsign" << QVariant(" dl1abc@ ") << QVariant("DL1ABC");
    QTest::newRow("interval fraction") << "Station/identInterval" << QVariant(0.5) << QVariant(0.5);
    // Unlike the time-out, where 0 is kept, an interval of 0 is raised to the smallest one
    // allowed.
    QTest::newRow("interval zero") << "Station/identInterval" << QVariant(0) << QVariant(0.1);
    // Qt converts the text "nan" to a double without an error, and comparing it with the limits
    // does not catch it, so it needs a check of its own to end at the default.
    QTest::newRow("interval not a number")
        << "Station/identInterval" << QVariant("nan") << QVariant(10.0);
    QTest::newRow("speed too fast") << "Station/identWpm" << QVariant(100) << QVariant(40);
    QTest::newRow("tone too low") << "Station/identTone" << QVariant(50) << QVariant(300);
    QTest::newRow("tone past half the rate")
        << "Station/identTone" << QVariant(5000) << QVariant(3000);
    QTest::newRow("parrot zero") << "Station/parrotMax" << QVariant(0) << QVariant(1);
    QTest::newRow("parrot past the buffer")
        << "Station/parrotMax" << QVariant(300) << QVariant(250);
    QTest::newRow("delay negative") << "Station/repeatDelay" << QVariant(-1) << QVariant(0);
    QTest::newRow("delay huge") << "Station/repeatDelay" << QVariant(99999) << QVariant(10000);
    QTest::newRow("pin with letters") << "Station/dtmfPin" << QVariant("12ab") << QVariant("12AB");
    // Refused, not cut: it stays as stored for the operator to put right.
    QTest::newRow("pin too long") << "Station/dtmfPin" << QVariant("1234567890")
                                  << QVariant("1234567890");
    QTest::newRow("bridge on") << "Bridge/enabled" << QVariant("true") << QVariant("true");
    QTest::newRow("bridge as a number") << "Bridge/enabled" << QVariant(1) << QVariant("true");
    QTest::newRow("VOX off") << "Bridge/vox" << QVariant("false") << QVariant("false");
    QTest::newRow("VOX tail too short") << "Bridge/voxTail" << QVariant(0) << QVariant(20);
}

// Whatever the store holds, the station runs on values inside the limits.
void TestStationDlg::storedValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, read);
    QTemporaryDir dir;
    QSettings store = Store(dir.path());
    store.setValue(key, stored);
    CStationSettings settings;
    settings.Read(store);
    // The output goes to a different file from the input. In the same file, the value set above
    // could be found again even if Write() had left the key out.
    QSettings written = Store(dir.path() + "/out");
    settings.Write(written);
    QCOMPARE(written.value(key).toString(), read.toString());
}

// Seconds, minutes and milliseconds become packets of 20 ms and samples.
void TestStationDlg::remoteUnits()
{
    const RemoteSettings remote = Example().Remote();
    // The parrot's length is counted in samples at 8000 a second, so 30 s become 240000.
    QCOMPARE(remote.ParrotMaxSamples, 30 * 8000);
    // 1200 ms divided by 20 ms a packet gives 60.
    QCOMPARE(remote.RepeatDelayPackets, 60);
    // 2.5 minutes are 150 s, and at 50 packets a second that is 7500 packets. The fraction of a
    // minute has to survive until after the multiplication.
    QCOMPARE(remote.IdentIntervalPackets, qint64(150 * 50));
    QCOMPARE(remote.Pin, QString("4711"));
    QVERIFY(!remote.Ident.empty());
    CStationSettings odd;
    // A delay that is not a whole number of packets is rounded up: 1001 / 20 is 50.05 and becomes
    // 51, so the pause is never shorter than the one set.
    odd.RepeatDelay = 1001;
    QCOMPARE(odd.Remote().RepeatDelayPackets, 51);
    // No callsign is set here, so there is no Morse to send and the identification stays empty.
    QVERIFY(odd.Remote().Ident.empty());
}

void TestStationDlg::dialogShowsAndReturns()
{
    CStationDlg dialog(nullptr, Example());
    QCOMPARE(dialog.ui.spinBoxTxTimeout->value(), 45);
    QCOMPARE(dialog.ui.lineEditCallsign->text(), QString("G4XYZ/P"));
    QCOMPARE(dialog.ui.doubleSpinBoxIdentInterval->value(), 2.5);
    QCOMPARE(dialog.ui.lineEditDtmfPin->text(), QString("4711"));
    // Opening the dialog and accepting it untouched must not change a setting.
    QVERIFY(dialog.Settings() == Example());

    dialog.ui.lineEditCallsign->clear();
    // The keys are sent one at a time, so the field handles them as it would an operator's typing.
    // Letters become capitals, and "-" and "!" are dropped, which leaves N0CALLX.
    QTest::keyClicks(dialog.ui.lineEditCallsign, "n0call-x!");
    dialog.ui.lineEditDtmfPin->clear();
    // "e", "*" and "#" are not PIN keys and do not get into the field, while "d" becomes "D". What
    // remains is 129D.
    QTest::keyClicks(dialog.ui.lineEditDtmfPin, "12e*#9d");
    dialog.ui.spinBoxTxTimeout->setValue(0);
    QCOMPARE(dialog.ui.spinBoxTxTimeout->text(), QString("none"));
    const CStationSettings edited = dialog.Settings();
    QCOMPARE(edited.Callsign, QString("N0CALLX"));
    QCOMPARE(edited.DtmfPin, QString("129D"));
    QCOMPARE(edited.TxTimeout, 0);
}

void TestStationDlg::refusedPin_data()
{
    QTest::addColumn<QString>("stored");
    // The exact text of PinProblem(), which the dialog repeats after its own "DTMF PIN refused: ".
    QTest::addColumn<QString>("problem");
    QTest::newRow("20 digits") << "12345678901234567890"
                               << "longer than 8 keys";
    QTest::newRow("a hash") << "42#1"
                            << "\"#\" is not one of the keys 0-9 and A-D";
    QTest::newRow("a star") << "4*21"
                            << "\"*\" is not one of the keys 0-9 and A-D";
}

// A stored PIN that cannot be used locks recording rather than opening it,
// and the dialog shows it whole and does not close on it until it is right.
void TestStationDlg::refusedPin()
{
    QFETCH(QString, stored);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    QSettings store = Store(dir.path());
    store.setValue("Station/dtmfPin", stored);
    CStationSettings settings;
    settings.Read(store);
    QCOMPARE(CStationSettings::PinProblem(settings.DtmfPin), problem);
    const RemoteSettings remote = settings.Remote();
    // An empty Pin alone would look the same as no PIN being set, since the default is an empty
    // string too. PinRefused is what tells the two cases apart, so both have to be checked.
    QVERIFY(remote.PinRefused);
    QVERIFY(remote.Pin.isEmpty());

    CStationDlg dialog(nullptr, settings);
    // The field must not cut a PIN that is too long. The operator would otherwise see, and could
    // accept, a different PIN from the one stored.
    QCOMPARE(dialog.ui.lineEditDtmfPin->text(), stored);
    // The dialog is shown without a modal loop, so the test keeps control and can tell from
    // isVisible() whether OK has closed it.
    dialog.show();
    dialog.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.ui.labelPinProblem->text(), "DTMF PIN refused: " + problem);
    // A valid PIN of four digits lifts the refusal, and the same button now closes the dialog as
    // accepted.
    dialog.ui.lineEditDtmfPin->setText("4271");
    dialog.ui.buttonBox->button(QDialogButtonBox::Ok)->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestStationDlg::fieldsHoldLimits_data()
{
    QTest::addColumn<QString>("field");
    // The limits are doubles so that one table serves both the whole-number boxes and the
    // interval, whose minimum is 0.1.
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    // The unit starts with a space because Qt puts a suffix directly behind the number.
    QTest::addColumn<QString>("unit");

    QTest::newRow("time-out") << "spinBoxTxTimeout" << 0.0 << 3600.0 << " s";
    QTest::newRow("interval") << "doubleSpinBoxIdentInterval" << 0.1 << 60.0 << " min";
    QTest::newRow("speed") << "spinBoxIdentWpm" << 5.0 << 40.0 << " wpm";
    QTest::newRow("tone") << "spinBoxIdentTone" << 300.0 << 3000.0 << " Hz";
    QTest::newRow("parrot") << "spinBoxParrotMax" << 1.0 << 250.0 << " s";
    QTest::newRow("delay") << "spinBoxRepeatDelay" << 0.0 << 10000.0 << " ms";
}

// The dialog's limits are those the settings are held to.
void TestStationDlg::fieldsHoldLimits()
{
    QFETCH(QString, field);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(QString, unit);
    CStationDlg dialog(nullptr, CStationSettings());
    // QAbstractSpinBox itself has no minimum, maximum or value. Reading them as Qt properties by
    // name lets the same code handle QSpinBox and QDoubleSpinBox.
    auto* box = dialog.findChild<QAbstractSpinBox*>(field);
    QVERIFY(box);
    QCOMPARE(box->property("minimum").toDouble(), minimum);
    QCOMPARE(box->property("maximum").toDouble(), maximum);
    QCOMPARE(box->property("suffix").toString(), unit);
    CStationSettings low;
    CStationSettings high;
    // Cuts the widget's name after "Box", so "spinBoxTxTimeout" gives "TxTimeout" and
    // "doubleSpinBoxIdentInterval" gives "IdentInterval". It only labels a failure.
    const QString key = field.mid(field.indexOf("Box") + 3);
    for (auto* settings : {&low, &high}) {
        // One million either way lies outside each range in the table, so the box moves the value
        // to its own minimum or maximum.
        box->setProperty("value", settings == &low ? -1e6 : 1e6);
        *settings = dialog.Settings();
        // Bound() changes the object it is called on, so it works on a copy. If it alters
        // anything, the dialog has let through a value that the settings would not accept.
        CStationSettings bounded = *settings;
        bounded.Bound();
        QVERIFY2(bounded == *settings, qPrintable(key));
    }
}

void TestStationDlg::everyFieldExplained()
{
    CStationDlg dialog(nullptr, CStationSettings());
    int explained = 0;
    for (QWidget* field : dialog.findChildren<QWidget*>()) {
        const bool input = qobject_cast<QAbstractSpinBox*>(field) ||
                           qobject_cast<QLineEdit*>(field) || qobject_cast<QCheckBox*>(field);
        // A spin box's own line edit is not a field of its own.
        if (!input || qobject_cast<QAbstractSpinBox*>(field->parent()))
            continue;
        QVERIFY2(!field->toolTip().isEmpty(), qPrintable(field->objectName()));
        ++explained;
    }
    // Adding up the table's rows marked InDialog ties the dialog to the table. A new row without a
    // field, or a field without a row, makes the two counts differ.
    int rows = 0;
    for (const CSettingRow& row : CSettingTable::Rows())
        rows += row.Has(CSettingRow::InDialog);
    QCOMPARE(explained, rows);
}

// Setup > Station: what the operator accepts takes effect at once and is
// written with the window's settings.
void TestStationDlg::windowMenuAppliesAndKeeps()
{
    auto window = std::make_unique<MainWindow>();
    auto* device = window->findChild<CKorvelDevice*>();
    // The default is expected, so no time-out may be stored yet. This test therefore has to run
    // before those that write Example() to the same store.
    QCOMPARE(device->TxTimeout(), 300);
    // trigger() does not return until the modal dialog is closed, so the steps that fill it in are
    // queued beforehand. The timer fires inside the dialog's own event loop, when it is the active
    // modal widget.
    QTimer::singleShot(0, this, [] {
        auto* dialog = qobject_cast<CStationDlg*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->ui.spinBoxTxTimeout->setValue(42);
        dialog->ui.lineEditCallsign->setText("DL1ABC");
        dialog->accept();
    });
    window->findChild<QAction*>("actionStation")->trigger();
    // The device has the new time-out while the window is still open, before anything is read back
    // from the store.
    QCOMPARE(device->TxTimeout(), 42);
    // The window is closed and destroyed before the store is opened, so that its settings have
    // been written by then.
    window->close();
    window.reset();
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
    QCOMPARE(store.value("Station/txTimeout").toInt(), 42);
    QCOMPARE(store.value("Station/callsign").toString(), QString("DL1ABC"));
    // A second window starts from the store alone, which shows that the value is also read back
    // and reaches the device.
    window = std::make_unique<MainWindow>();
    QCOMPARE(window->findChild<CKorvelDevice*>()->TxTimeout(), 42);
}

void TestStationDlg::cancelKeepsSettings()
{
    auto window = std::make_unique<MainWindow>();
    auto* device = window->findChild<CKorvelDevice*>();
    // The value depends on what the store holds from earlier tests, so the test changes it
    // relative to this one. With 42 stored, the dialog is set to 49 and the device must still say
    // 42.
    const int before = device->TxTimeout();
    QTimer::singleShot(0, this, [before] {
        auto* dialog = qobject_cast<CStationDlg*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->ui.spinBoxTxTimeout->setValue(before + 7);
        dialog->reject();
    });
    window->findChild<QAction*>("actionStation")->trigger();
    QCOMPARE(device->TxTimeout(), before);
}

void TestStationDlg::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("key");
    // The value that the settings of this run must show under the key, compared as text. A
    // callsign or PIN typed in small letters is expected in capitals, as in the dialog.
    QTest::addColumn<QVariant>("value");

    QTest::newRow("time-out") << QStringList{"--tx-timeout", "3"} << "Station/txTimeout"
                              << QVariant(3);
    QTest::newRow("no time-out") << QStringList{"--tx-timeout", "0"} << "Station/txTimeout"
                                 << QVariant(0);
    QTest::newRow("callsign") << QStringList{"--callsign", "dl1abc/p"} << "Station/callsign"
                              << QVariant("DL1ABC/P");
    // An empty callsign is a valid choice and not a missing option: it has to replace the stored
    // G4XYZ/P for this run.
    QTest::newRow("no callsign") << QStringList{"--callsign", ""} << "Station/callsign"
                                 << QVariant("");
    QTest::newRow("interval") << QStringList{"--ident-interval", "0.5"} << "Station/identInterval"
                              << QVariant(0.5);
    QTest::newRow("speed") << QStringList{"--ident-wpm", "25"} << "Station/identWpm"
                           << QVariant(25);
    QTest::newRow("tone") << QStringList{"--ident-tone", "600"} << "Station/identTone"
                          << QVariant(600);
    QTest::newRow("parrot") << QStringList{"--parrot-max", "4"} << "Station/parrotMax"
                            << QVariant(4);
    QTest::newRow("delay") << QStringList{"--repeat-delay", "1000"} << "Station/repeatDelay"
                           << QVariant(1000);
    QTest::newRow("PIN") << QStringList{"--dtmf-pin", "42a"} << "Station/dtmfPin"
                         << QVariant("42A");
    QTest::newRow("recordings") << QStringList{"--record-dir", "/srv/rec"} << "Station/recordDir"
                                << QVariant("/srv/rec");
    QTest::newRow("bridge") << QStringList{"--audio-bridge"} << "Bridge/enabled" << QVariant(true);
    QTest::newRow("no VOX") << QStringList{"--no-bridge-vox"} << "Bridge/vox" << QVariant(false);
    QTest::newRow("VOX tail") << QStringList{"--bridge-vox-tail", "600"} << "Bridge/voxTail"
                              << QVariant(600);
}

// An option wins for this run; the stored value stays as it was.
void TestStationDlg::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
    store.clear();
    Example().Write(store);
    // Writes the example to the file before CStation reads its settings from there.
    store.sync();
    CCommandLine line;
    QVERIFY2(line.Parse(QStringList{"korvelfm"} + arguments), qPrintable(line.ErrorText()));
    CStation station;
    station.ReadSettings();
    // The options come after ReadSettings(), so that they lie on top of the stored values.
    station.ApplyOptions(line.Options());
    QTemporaryDir dir;
    QSettings shown = Store(dir.path());
    // Writing the settings in force to a store of their own makes them readable by key, so one
    // comparison serves all rows.
    station.Limits().Write(shown);
    QCOMPARE(shown.value(key).toString(), value.toString());
    // Saving must keep the options out. With "--tx-timeout 3" the run shows 3, but the store has
    // to hold 45 afterwards.
    station.WriteSettings();
    store.sync();
    CStationSettings stored;
    stored.Read(store);
    QVERIFY(stored == Example());
}

// A value outside the limits is refused on the command line, whereas the same kind of value in the
// store is moved to the nearest limit. Several rows sit just past a limit, such as 251 s for the
// parrot and 10001 ms for the delay.
void TestStationDlg::badOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("time-out negative") << QStringList{"--tx-timeout", "-1"};
    QTest::newRow("time-out not a number") << QStringList{"--tx-timeout", "long"};
    QTest::newRow("callsign Morse cannot send") << QStringList{"--callsign", "DL1@BC"};
    QTest::newRow("callsign too long") << QStringList{"--callsign", "ABCDEFGHIJKLMNOPQ"};
    QTest::newRow("interval zero") << QStringList{"--ident-interval", "0"};
    QTest::newRow("interval not a number") << QStringList{"--ident-interval", "nan"};
    QTest::newRow("speed too slow") << QStringList{"--ident-wpm", "4"};
    QTest::newRow("tone too high") << QStringList{"--ident-tone", "4000"};
    QTest::newRow("parrot too long") << QStringList{"--parrot-max", "251"};
    QTest::newRow("delay too long") << QStringList{"--repeat-delay", "10001"};
    QTest::newRow("PIN with a star") << QStringList{"--dtmf-pin", "1*2"};
    QTest::newRow("PIN too long") << QStringList{"--dtmf-pin", "123456789"};
    // Port numbers have 16 bits, so 65535 is the highest.
    QTest::newRow("port past the range") << QStringList{"--rigctl-port", "65536"};
    // The address has to be given as a number; a host name is not looked up.
    QTest::newRow("address a name") << QStringList{"--rigctl-address", "localhost"};
    // Each option is valid alone, and only the two together are refused.
    QTest::newRow("Remote on and off") << QStringList{"--remote", "--no-remote"};
}

void TestStationDlg::badOptions()
{
    QFETCH(QStringList, arguments);
    CCommandLine line;
    QVERIFY(!line.Parse(QStringList{"korvelfm"} + arguments));
    // The message has to name the option, so the operator can tell which of several was wrong. For
    // the pair of Remote options, the first one is looked for.
    QVERIFY2(line.ErrorText().contains(arguments.first()), qPrintable(line.ErrorText()));
}

void TestStationDlg::remoteForOneRun_data()
{
    // The store holds a number and not a bool. The 2 has to come back as 2 after the run, so
    // writing a plain 1 or "true" would fail the test.
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("remote");

    QTest::newRow("off for a run") << 2 << "--no-remote" << false;
    QTest::newRow("on for a run") << 0 << "--remote" << true;
}

// The operator's stored choice of Remote survives a run that overrode it.
void TestStationDlg::remoteForOneRun()
{
    QFETCH(int, stored);
    QFETCH(QString, option);
    QFETCH(bool, remote);
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
    store.clear();
    store.setValue("MainWindow/remote", stored);
    store.sync();
    CCommandLine line;
    QVERIFY2(line.Parse({"korvelfm", option}), qPrintable(line.ErrorText()));
    CStation station;
    station.ReadSettings();
    // Before the options apply, the stored choice counts, and a number other than 0 means on.
    QCOMPARE(station.Remote(), stored != 0);
    station.ApplyOptions(line.Options());
    QCOMPARE(station.Remote(), remote);
    station.WriteSettings();
    store.sync();
    QCOMPARE(store.value("MainWindow/remote").toInt(), stored);
}

// The group "Network" is the operator's: options change the server for one
// run, Setup > Station leaves it alone, and nothing is written there.
void TestStationDlg::controlServerForOneRun()
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
    store.clear();
    store.sync();
    CCommandLine line;
    QVERIFY(line.Parse({"korvelfm", "--rigctl-port", "0", "--rigctl-address", "::1"}));
    CStation station;
    station.ReadSettings();
    station.ApplyOptions(line.Options());
    // Stands for the operator accepting new settings during the run. Example() does not set an
    // address, yet the one from the command line must stay in force while the other values are
    // taken over.
    station.SetLimits(Example());
    QCOMPARE(station.Limits().RigctlAddress, QString("::1"));
    QCOMPARE(station.Limits().TxTimeout, Example().TxTimeout);
    station.WriteSettings();
    store.sync();
    // The store was cleared at the start, so a key found here could only have been written by this
    // run.
    QVERIFY(!store.contains("Network/rigctlAddress"));
    QVERIFY(!store.contains("Network/rigctlPort"));
    // The settings given to SetLimits() are saved as usual, which shows that WriteSettings() did
    // write and left out only the server's values.
    QCOMPARE(store.value("Station/txTimeout").toInt(), Example().TxTimeout);
}

// Supplies main() with the application object that the windows and dialogs need. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestStationDlg)
#include "tst_stationdlg.moc"
