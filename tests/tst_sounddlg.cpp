/*
 * Drives the sound device dialog through the main window's menu action and checks which devices it
 * lists, which entry it preselects and what a close leaves in the settings. The tests share one
 * settings store, moved to a temporary folder and emptied before each test. A test first writes
 * its settings, then builds the window, and lets a callback work on the dialog while it runs.
 * Stored values are read back only after the window has been closed and destroyed. Expected
 * devices come from a separately refreshed CSoundCard, from Qt's own list or from the known sink
 * names.
 */
#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "SoundServer.h"
#include "app/CSoundDlg.h"
#include "app/MainWindow.h"
#include "audio/CSoundCard.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace {
// Format and scope must match those given to setPath in initTestCase, or the redirection to the
// temporary folder would not apply. QSettings cannot be copied, so returning it by value relies on
// C++17 constructing it in the caller.
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
}

// Keeps the order of the box, so comparing the result with a list of descriptions checks positions
// as well as texts.
QStringList Entries(const QComboBox* box)
{
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries << box->itemText(i);
    return entries;
}

bool Pactl(const QStringList& arguments, QString* output = nullptr)
{
    QProcess pactl;
    pactl.start("pactl", arguments);
    // waitForFinished also returns false when pactl could not be started, so a missing program
    // counts as a failure just like a timeout or a non-zero exit code.
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromLocal8Bit(pactl.readAllStandardOutput()).trimmed();
    return true;
}
} // namespace

// The sound device dialog against a real PulseAudio server whose null sinks
// the test knows.
class TestSoundDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void listsTheCardsDevices();
    void preselectsStoredIndexes();
    void cancelKeepsIndexes();
    void okWithoutTouchingKeepsIndexes();
    void indexBeyondListShowsTheDefault();
    void preselectsWhatStartOpens_data();
    void preselectsWhatStartOpens();
    void newSinkAppearsOnNextOpening();

private:
    // Opens the dialog from the menu and lets act work on it while it runs.
    void RunDialog(MainWindow& window, const std::function<void(CSoundDlg*)>& act);
    int StoredIndex(const char* key);
    // Stores the positions with the names of the devices there.
    std::unique_ptr<MainWindow> OpenWindow(int in, int out);
    std::unique_ptr<MainWindow> ShowWindow();
    void CloseWindow(std::unique_ptr<MainWindow>& window);

    QTemporaryDir Folder;
};

void TestSoundDlg::initTestCase()
{
    // A skip in initTestCase skips every test of the class.
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        QSKIP("No sound server: run through scripts/test, which starts one");
    // Affects only QSettings objects created afterwards, so it has to come before the first
    // Store(); otherwise init() would clear the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder.path());
}

void TestSoundDlg::init()
{
    // Qt Test calls init() before each data row too, so a device name stored by one row cannot
    // reach the next, which may need the key to be absent.
    QSettings store = Store();
    store.clear();
}

std::unique_ptr<MainWindow> TestSoundDlg::OpenWindow(int in, int out)
{
    CSoundCard card(nullptr);
    card.RefreshDevices();
    {
        // The scope ends the store's life, and so writes its changes out, before the window is
        // built.
        QSettings store = Store();
        store.setValue("MainWindow/sndin", in);
        store.setValue("MainWindow/sndout", out);
        // value() yields a default-constructed device for a position outside the list, which lets
        // a test pass 500 here where at() would assert.
        store.setValue("MainWindow/sndinName", card.InputDevices.value(in).deviceName());
        store.setValue("MainWindow/sndoutName", card.OutputDevices.value(out).deviceName());
    }
    return ShowWindow();
}

std::unique_ptr<MainWindow> TestSoundDlg::ShowWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    return window;
}

// Takes the pointer by reference and leaves it null. Call it before reading the store back.
void TestSoundDlg::CloseWindow(std::unique_ptr<MainWindow>& window)
{
    window->close();
    window.reset();
}

int TestSoundDlg::StoredIndex(const char* key)
{
    QSettings store = Store();
    return store.value(QStringLiteral("MainWindow/") + key).toInt();
}

// The zero timer is set before trigger(), because trigger() does not return while the dialog runs
// its own event loop; the timer fires inside that loop. act must end the dialog with accept() or
// reject().
void TestSoundDlg::RunDialog(MainWindow& window, const std::function<void(CSoundDlg*)>& act)
{
    bool ran = false;
    QTimer::singleShot(0, this, [&] {
        auto* dialog = qobject_cast<CSoundDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            dialog = window.findChild<CSoundDlg*>();
        QVERIFY(dialog);
        ran = true;
        act(dialog);
    });
    window.findChild<QAction*>("actionSoundCard")->trigger();
    // A QVERIFY that fails inside the lambda returns from the lambda only, so this check also
    // catches a dialog that never appeared.
    QVERIFY(ran);
}

void TestSoundDlg::listsTheCardsDevices()
{
    auto window = OpenWindow(0, 0);
    CSoundCard card(nullptr);
    RunDialog(*window, [&](CSoundDlg* dialog) {
        card.RefreshDevices();
        QCOMPARE(Entries(dialog->ui.comboBoxSndIn), card.InputDescriptions);
        QCOMPARE(Entries(dialog->ui.comboBoxSndOut), card.OutputDescriptions);
        // The server's descriptions, told apart by name where they repeat.
        QVERIFY(Entries(dialog->ui.comboBoxSndIn)
                    .contains("Monitor of Null Output (korvel_in.monitor)"));
        QVERIFY(Entries(dialog->ui.comboBoxSndOut).contains("Null Output (korvel_out)"));
        // The server's default device heads each list.
        QCOMPARE(card.OutputDevices.at(0).deviceName(), QString("korvel_out"));
        QCOMPARE(card.InputDevices.at(0).deviceName(), QString("korvel_in.monitor"));
        // No ALSA plug-in pseudo-device ("default", "pulse", "jack" ...).
        for (const QList<QAudioDeviceInfo>* list : {&card.InputDevices, &card.OutputDevices}) {
            for (const QAudioDeviceInfo& device : *list) {
                // Devices of other realms pass at once; an ALSA name must point to a card, so
                // "hw:CARD=PCH" would pass and "pulse" would not.
                QVERIFY2(device.realm() != "alsa" || device.deviceName().contains("CARD="),
                         qPrintable(device.deviceName()));
            }
        }
        // Each entry carries its device as item data; data of another type would convert to an
        // empty device and fail the name comparison.
        const QVariant data = dialog->ui.comboBoxSndOut->itemData(0);
        QCOMPARE(data.value<QAudioDeviceInfo>().deviceName(),
                 card.OutputDevices.at(0).deviceName());
        QCOMPARE(dialog->objectName(), QString("DialogSndCard"));
        QCOMPARE(dialog->windowTitle(), QString("Sound devices"));
        // expandedTo takes the larger value per dimension: a minimum of 420 x 150 would give 420 x
        // 180.
        QCOMPARE(dialog->size(), QSize(400, 180).expandedTo(dialog->minimumSize()));
        for (const QLabel* label : {dialog->ui.label_1, dialog->ui.label_2}) {
            QVERIFY2(label->fontMetrics().boundingRect(label->text()).width() <=
                         label->contentsRect().width(),
                     qPrintable(label->text()));
            QVERIFY(label->buddy());
        }
        for (const QComboBox* box : {dialog->ui.comboBoxSndIn, dialog->ui.comboBoxSndOut})
            QVERIFY(!box->toolTip().isEmpty() && !box->accessibleName().isEmpty());
        dialog->reject();
    });
}

void TestSoundDlg::preselectsStoredIndexes()
{
    auto window = OpenWindow(0, 1);
    // Created after the window, so it captures only what opening the dialog prints; the comparison
    // below allows exactly one line.
    DebugCapture debug;
    RunDialog(*window, [&](CSoundDlg* dialog) {
        QCOMPARE(dialog->ui.comboBoxSndIn->currentIndex(), 0);
        QCOMPARE(dialog->ui.comboBoxSndOut->currentIndex(), 1);
        dialog->reject();
    });
    QCOMPARE(debug.Lines(), QStringList{"in  0 Out  1 "});
}

void TestSoundDlg::cancelKeepsIndexes()
{
    auto window = OpenWindow(0, 1);
    RunDialog(*window, [](CSoundDlg* dialog) {
        // Both boxes move away from their stored positions, 0 to 1 and 1 to 0, so a cancel that
        // saved anything would show.
        dialog->ui.comboBoxSndIn->setCurrentIndex(1);
        dialog->ui.comboBoxSndOut->setCurrentIndex(0);
        dialog->reject();
    });
    CloseWindow(window);
    QCOMPARE(StoredIndex("sndin"), 0);
    QCOMPARE(StoredIndex("sndout"), 1);
}

void TestSoundDlg::okWithoutTouchingKeepsIndexes()
{
    auto window = OpenWindow(1, 0);
    RunDialog(*window, [](CSoundDlg* dialog) { dialog->accept(); });
    CloseWindow(window);
    // A missing key reads as 0, so the stored 1 is what proves that the position was kept.
    QCOMPARE(StoredIndex("sndin"), 1);
    QCOMPARE(StoredIndex("sndout"), 0);
}

// Start opens the default device, at the head of the list, for a position
// past the list; the dialog shows that device.
void TestSoundDlg::indexBeyondListShowsTheDefault()
{
    auto window = OpenWindow(500, 0);
    RunDialog(*window, [](CSoundDlg* dialog) {
        QCOMPARE(dialog->ui.comboBoxSndIn->currentIndex(), 0);
        dialog->ui.comboBoxSndOut->setCurrentIndex(1);
        dialog->accept();
    });
    CloseWindow(window);
    // Accepting replaces the 500 with the position shown, 0, while the output changed by hand goes
    // from 0 to 1.
    QCOMPARE(StoredIndex("sndin"), 0);
    QCOMPARE(StoredIndex("sndout"), 1);
}

void TestSoundDlg::preselectsWhatStartOpens_data()
{
    QTest::addColumn<int>("index");
    // No value: settings from before the names were kept.
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");

    // Settings without a name count in Qt's full list, not in the card's list, so the old index is
    // looked up there.
    const int fullIndex = SoundServer::IndexOf(
        QAudioDeviceInfo::availableDevices(QAudio::AudioOutput), SoundServer::InSink);
    // Position 0 is the default output, yet the name must win and select the other sink.
    QTest::newRow("name of a device at another position")
        << 0 << QVariant(SoundServer::InSink) << SoundServer::InSink << QString();
    QTest::newRow("old index") << fullIndex << QVariant() << SoundServer::InSink << QString();
    QTest::newRow("old index past the list")
        << 500 << QVariant() << SoundServer::OutSink
        << "Sound output 500 of the old settings is gone: using the default";
}

// OK without a change keeps the device in use.
void TestSoundDlg::preselectsWhatStartOpens()
{
    QFETCH(int, index);
    QFETCH(QVariant, name);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    {
        QSettings store = Store();
        store.setValue("MainWindow/sndout", index);
        // An invalid variant leaves the key out altogether. Storing an empty name instead would
        // mark the position as one in the card's list.
        if (name.isValid())
            store.setValue("MainWindow/sndoutName", name);
    }
    auto window = ShowWindow();
    RunDialog(*window, [&](CSoundDlg* dialog) {
        const QComboBox* box = dialog->ui.comboBoxSndOut;
        QCOMPARE(box->itemData(box->currentIndex()).value<QAudioDeviceInfo>().deviceName(), shown);
        dialog->accept();
    });
    // Read while the window still exists; rows that expect no message compare with an empty
    // string.
    QCOMPARE(window->statusBar()->currentMessage(), status);
    CloseWindow(window);
    // Accepting writes the name of the device shown, even for rows that began without one: the row
    // with 500 ends with the default sink's name.
    QCOMPARE(Store().value("MainWindow/sndoutName").toString(), shown);
}

void TestSoundDlg::newSinkAppearsOnNextOpening()
{
    auto window = OpenWindow(0, 0);
    QStringList before;
    RunDialog(*window, [&](CSoundDlg* dialog) {
        before = Entries(dialog->ui.comboBoxSndOut);
        dialog->reject();
    });
    QString module;
    // pactl prints the number of the loaded module, which is needed to unload it again.
    QVERIFY(Pactl({"load-module", "module-null-sink", "sink_name=korvel_extra"}, &module));
    QStringList after;
    // The same window opens the dialog a second time, so the new sink shows only if the list is
    // built anew on each opening.
    RunDialog(*window, [&](CSoundDlg* dialog) {
        after = Entries(dialog->ui.comboBoxSndOut);
        dialog->reject();
    });
    // Unloading comes before the comparisons, since a failed one leaves the function and the extra
    // sink would stay on the server for later tests.
    QVERIFY(Pactl({"unload-module", module}));
    QVERIFY(before.filter("korvel_extra").isEmpty());
    QCOMPARE(after.filter("korvel_extra"), QStringList{"Null Output (korvel_extra)"});
}

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
KORVEL_AUDIO_TEST_MAIN(TestSoundDlg)
#include "tst_sounddlg.moc"
