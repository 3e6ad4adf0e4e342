/*
 * Checks which window and radio settings survive from one run to the next, by writing raw values
 * to the store, opening a real MainWindow or CStation on them, and reading back what was shown and
 * saved. The store is pointed at a temporary folder once, then emptied before each test row, so
 * rows do not depend on each other. A typical test stores values, opens the window, inspects or
 * changes its controls, closes it and compares the stored keys. The order matters: a value has to
 * be in the store before the window opens, and the saved result is read only after the window is
 * closed and destroyed.
 */
#include "DebugCapture.h"
#include "ScratchNodes.h"
#include "app/MainWindow.h"
#include "device/CKorvelDevice.h"
#include "station/CStation.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <memory>

namespace {
// Builds a new QSettings on each call; its destructor writes pending changes out. The tests and
// the window share data only while the organisation and application names here match those the
// program uses. The member function Store hides this one inside the class, hence the calls written
// ::Store().
QSettings Store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
}
} // namespace

// What the window keeps between runs, in a settings store redirected to a
// temporary folder.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstRunDefaults();
    void roundTrip();
    void minimisedStartsMinimised();
    void maximisedWrittenNotRead();
    void remoteValues_data();
    void remoteValues();
    void badValues_data();
    void badValues();
    void stationBoundsStoredValues_data();
    void stationBoundsStoredValues();
    void sizeFitsDesktop_data();
    void sizeFitsDesktop();
    void placeOffEveryScreenNotKept_data();
    void placeOffEveryScreenNotKept();
    void damagedStateIgnored_data();
    void damagedStateIgnored();
    void storeThatIsNotAFile_data();
    void storeThatIsNotAFile();

private:
    std::unique_ptr<MainWindow> Open();
    void Close(std::unique_ptr<MainWindow>& window);
    QVariant Stored(const char* key);
    void Store(const char* key, const QVariant& value);

    // Holds the redirected store, and is deleted with its contents when the test object goes, so
    // it has to outlive every window opened here.
    QTemporaryDir Folder;
};

void TestSettings::initTestCase()
{
    // setPath affects only QSettings objects made afterwards, so it has to run before the first
    // store or window exists.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder.path());
}

void TestSettings::init()
{
    QSettings store = ::Store();
    store.clear();
}

// Whatever a test left as the store (a FIFO would block the next clear) goes.
void TestSettings::cleanup()
{
    // QtTest calls cleanup after a failed or skipped row too. Where the path is a link, remove
    // takes away the link and leaves its target.
    QFile::remove(CStation::SettingsFile());
}

// Returns a window that has already taken its values from the store. Events are not processed
// here, so a test that depends on them has to run the event loop itself.
std::unique_ptr<MainWindow> TestSettings::Open()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    return window;
}

// Takes the pointer by reference and leaves it null, so the caller can open a second window in the
// same variable with the first one wholly gone.
void TestSettings::Close(std::unique_ptr<MainWindow>& window)
{
    window->close();
    window.reset();
}

// A missing key gives an invalid QVariant, which toInt turns into 0 and toBool into false.
QVariant TestSettings::Stored(const char* key)
{
    QSettings store = ::Store();
    return store.value(QStringLiteral("MainWindow/") + key);
}

void TestSettings::Store(const char* key, const QVariant& value)
{
    // The local object is destroyed on return, which writes the value out before a window is
    // opened on it.
    QSettings store = ::Store();
    store.setValue(QStringLiteral("MainWindow/") + key, value);
}

void TestSettings::firstRunDefaults()
{
    auto window = Open();
    // The window is never smaller than its controls need in the font given.
    const QSize first = QSize(300, 300).expandedTo(window->minimumSize());
    QCOMPARE(window->size(), first);
    QCOMPARE(window->pos(), QPoint(200, 200));
    QVERIFY(!window->isMinimized());
    // findChild without a name takes the first child of that type, so these tests count on the
    // window's frequency box, squelch slider and remote check box being the ones found first.
    QCOMPARE(window->findChild<QDoubleSpinBox*>()->value(), 146.0);
    QCOMPARE(window->findChild<QSlider*>()->value(), -110);
    QVERIFY(!window->findChild<QCheckBox*>()->isChecked());
    Close(window);
    // The box shows MHz and the store holds whole Hz: 146.0 becomes 146000000.
    QCOMPARE(Stored("freq").toInt(), 146000000);
    QCOMPARE(Stored("sqlevel").toInt(), -110);
    QCOMPARE(Stored("remote").toInt(), 0);
    QCOMPARE(Stored("sndin").toInt(), 0);
    QCOMPARE(Stored("sndout").toInt(), 0);
    QCOMPARE(Stored("minstate").toBool(), false);
    QCOMPARE(Stored("maxstate").toBool(), false);
    QCOMPARE(Stored("size").toSize(), first);
    QCOMPARE(Stored("pos").toPoint(), QPoint(200, 200));
    QVERIFY(Stored("state").toByteArray().size() > 0);
}

void TestSettings::roundTrip()
{
    // The sound device numbers are set directly in the store and are expected back unchanged after
    // two runs of the window.
    Store("sndin", 3);
    Store("sndout", 1);
    auto window = Open();
    window->resize(520, 440);
    window->move(150, 120);
    window->findChild<QDoubleSpinBox*>()->setValue(433.5);
    window->findChild<QSlider*>()->setValue(-77);
    window->findChild<QCheckBox*>()->setChecked(true);
    Close(window);

    window = Open();
    QCOMPARE(window->size(), QSize(520, 440));
    QCOMPARE(window->pos(), QPoint(150, 120));
    QCOMPARE(window->findChild<QDoubleSpinBox*>()->value(), 433.5);
    QCOMPARE(window->findChild<QSlider*>()->value(), -77);
    QVERIFY(window->findChild<QCheckBox*>()->isChecked());
    Close(window);
    QCOMPARE(Stored("freq").toInt(), 433500000);
    QCOMPARE(Stored("sqlevel").toInt(), -77);
    // A ticked box is stored as Qt::Checked, which is 2, not as 1.
    QCOMPARE(Stored("remote").toInt(), 2);
    QCOMPARE(Stored("sndin").toInt(), 3);
    QCOMPARE(Stored("sndout").toInt(), 1);
}

void TestSettings::minimisedStartsMinimised()
{
    auto window = Open();
    window->showMinimized();
    // The window system may report the new state later, so the check runs the event loop until it
    // arrives; closing earlier could save the old state.
    QTRY_VERIFY(window->isMinimized());
    Close(window);
    QCOMPARE(Stored("minstate").toBool(), true);

    window = Open();
    QVERIFY(window->isMinimized());
}

void TestSettings::maximisedWrittenNotRead()
{
    auto window = Open();
    window->showMaximized();
    QTRY_VERIFY(window->isMaximized());
    Close(window);
    QCOMPARE(Stored("maxstate").toBool(), true);

    // The store still holds maxstate as true, so a window that opens unmaximised shows that the
    // flag is not acted on.
    Store("state", QByteArray());
    window = Open();
    QVERIFY(!window->isMaximized());
}

void TestSettings::remoteValues_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<int>("written");

    QTest::newRow("checked") << QVariant(2) << true << 2;
    QTest::newRow("unchecked") << QVariant(0) << false << 0;
    // The stored 1 ticks the box on opening, and closing then writes the box's own value, 2.
    QTest::newRow("any non-zero") << QVariant(1) << true << 2;
}

void TestSettings::remoteValues()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, checked);
    QFETCH(int, written);

    Store("remote", stored);
    auto window = Open();
    QCOMPARE(window->findChild<QCheckBox*>()->isChecked(), checked);
    Close(window);
    QCOMPARE(Stored("remote").toInt(), written);
}

// Values a hand-edited or damaged store may hold: the controls absorb them.
void TestSettings::badValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("written");

    // Text that is no number ends at the lower limit of 144 MHz, the same result as a frequency
    // that is too low.
    QTest::newRow("freq garbage") << "freq" << QVariant("abc") << 144000000;
    QTest::newRow("freq too high") << "freq" << QVariant(900000000) << 450000000;
    QTest::newRow("freq too low") << "freq" << QVariant(1) << 144000000;
    // This is 146.5125 MHz, so the box has to keep at least four decimals; with three, the value
    // written back would differ.
    QTest::newRow("freq six decimals") << "freq" << QVariant(146512500) << 146512500;
    QTest::newRow("sqlevel garbage") << "sqlevel" << QVariant("x") << -50;
    QTest::newRow("sqlevel too low") << "sqlevel" << QVariant(-300) << -128;
    // The squelch range runs from -128 to -50, so 0 lies above it and comes back as -50.
    QTest::newRow("sqlevel zero") << "sqlevel" << QVariant(0) << -50;
    QTest::newRow("remote garbage") << "remote" << QVariant("on") << 0;
    QTest::newRow("sndin garbage") << "sndin" << QVariant("?") << 0;
    // A device number past the end of the list is not limited: it is written back as it was.
    QTest::newRow("sndout beyond list") << "sndout" << QVariant(99) << 99;
}

void TestSettings::badValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(int, written);

    Store(qPrintable(key), stored);
    auto window = Open();
    // Nothing is edited between opening and closing, so any change in the stored value comes from
    // loading and saving alone.
    Close(window);
    QCOMPARE(Stored(qPrintable(key)).toInt(), written);
}

// Without a window (headless), the station itself keeps a damaged store's
// values from the device: the squelch within its range, said in the log, and
// any non-zero Remote as the one value its handler acts on.
void TestSettings::stationBoundsStoredValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("logged");

    QTest::newRow("sqlevel in range") << "sqlevel" << QVariant(-77) << -77 << QString();
    // The log line quotes the value as it was stored and ends in a space, which the exact
    // comparison needs.
    QTest::newRow("sqlevel zero") << "sqlevel" << QVariant(0) << -50
                                  << "stored squelch \"0\" out of range, using -50 ";
    QTest::newRow("sqlevel garbage")
        << "sqlevel" << QVariant("x") << -50 << "stored squelch \"x\" out of range, using -50 ";
    QTest::newRow("sqlevel too low") << "sqlevel" << QVariant(-300) << -128
                                     << "stored squelch \"-300\" out of range, using -128 ";
    QTest::newRow("remote 1") << "remote" << QVariant(1) << 2 << QString();
    // The low byte of 256 is zero, so this row would fail if the value were cut to a byte before
    // being tested for non-zero.
    QTest::newRow("remote 256") << "remote" << QVariant(256) << 2 << QString();
    QTest::newRow("remote -1") << "remote" << QVariant(-1) << 2 << QString();
    QTest::newRow("remote 0") << "remote" << QVariant(0) << 0 << QString();
}

void TestSettings::stationBoundsStoredValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(int, used);
    QFETCH(QString, logged);

    Store(qPrintable(key), stored);
    // Has to exist before ReadSettings runs, or the line about the squelch would be missed.
    DebugCapture debug;
    CStation station;
    station.ReadSettings();
    if (key == "sqlevel") {
        QCOMPARE(station.Squelch(), used);
    } else {
        // The setting has to reach the device as well as the station, so both are asked.
        QCOMPARE(station.Remote(), used != 0);
        QCOMPARE(station.Device()->RemoteOn(), used != 0);
    }
    // Compares the whole filtered list, so an empty expectation means no such line and any other
    // means exactly one.
    QCOMPARE(debug.Lines().filter("stored squelch"),
             logged.isEmpty() ? QStringList() : QStringList{logged});
    // Saving replaces the damaged value with the one in use: a stored -300 becomes -128.
    station.WriteSettings();
    QCOMPARE(Stored(qPrintable(key)).toInt(), used);
}

// A stored size beyond the desktop once made the window's backing store ask
// for 34 GB when it was shown.
void TestSettings::sizeFitsDesktop_data()
{
    QTest::addColumn<QSize>("stored");

    QTest::newRow("within the desktop") << QSize(520, 440);
    // At four bytes a pixel this size comes to about 34.5 GB.
    QTest::newRow("far beyond the desktop") << QSize(131067, 65792);
    QTest::newRow("too wide") << QSize(100000, 450);
    QTest::newRow("too tall") << QSize(450, 100000);
}

void TestSettings::sizeFitsDesktop()
{
    QFETCH(QSize, stored);

    Store("size", stored);
    auto window = Open();
    // Lets the show and resize events run, so the window is really laid out and painted at the
    // size being checked.
    QCoreApplication::processEvents();
    // Each dimension is limited on its own, and the minimum is applied last so that it wins over
    // the desktop. On an 800 by 600 desktop, 100000 by 450 becomes 800 by 450 if the minimum is no
    // larger.
    QCOMPARE(window->size(), stored.boundedTo(window->screen()->availableVirtualSize())
                                 .expandedTo(window->minimumSize()));
}

// A stored place that no screen shows, or a size that is no size, gives the
// first-run place and size, and the bad values are not stored back; a place
// that leaves part of the window off the screen is pulled on (the offscreen
// platform's screen is 800 by 600).
void TestSettings::placeOffEveryScreenNotKept_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("shownAt");
    QTest::addColumn<bool>("defaultSize");

    QTest::newRow("far right") << QPoint(50000, 200) << QSize(400, 400) << QPoint(200, 200)
                               << false;
    QTest::newRow("far up left") << QPoint(-30000, -30000) << QSize(400, 400) << QPoint(200, 200)
                                 << false;
    // Adding the width of 400 to this x passes the largest int by 390, so the right edge cannot be
    // worked out in plain int arithmetic.
    QTest::newRow("right edge past the int range")
        << QPoint(std::numeric_limits<int>::max() - 10, 200) << QSize(400, 400) << QPoint(200, 200)
        << false;
    QTest::newRow("past the left edge")
        << QPoint(-100, 50) << QSize(400, 400) << QPoint(0, 50) << false;
    // The right edge would be at 600 + 400 = 1000 on a screen 800 wide, so x is pulled back to 800
    // - 400 = 400; y and the size stay.
    QTest::newRow("past the right edge")
        << QPoint(600, 50) << QSize(400, 400) << QPoint(400, 50) << false;
    // The bottom edge would be at 400 + 400 = 800 on a screen 600 high, so y becomes 600 - 400 =
    // 200.
    QTest::newRow("past the bottom edge")
        << QPoint(100, 400) << QSize(400, 400) << QPoint(100, 200) << false;
    QTest::newRow("wholly on screen")
        << QPoint(100, 50) << QSize(400, 400) << QPoint(100, 50) << false;
    // One bad dimension discards the whole size, including the usable height of 300, while the
    // place is still honoured.
    QTest::newRow("negative size")
        << QPoint(150, 120) << QSize(-5, 300) << QPoint(150, 120) << true;
    QTest::newRow("no size") << QPoint(150, 120) << QSize(0, 0) << QPoint(150, 120) << true;
}

void TestSettings::placeOffEveryScreenNotKept()
{
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);
    QFETCH(QPoint, shownAt);
    QFETCH(bool, defaultSize);

    Store("pos", pos);
    Store("size", size);
    auto window = Open();
    // Rows that keep their size need the window's minimum to be no larger than 400 by 400, or the
    // window would open bigger than stored.
    const QSize expected = defaultSize ? QSize(300, 300).expandedTo(window->minimumSize()) : size;
    QCOMPARE(window->pos(), shownAt);
    QCOMPARE(window->size(), expected);
    Close(window);
    QCOMPARE(Stored("pos").toPoint(), shownAt);
    QCOMPARE(Stored("size").toSize(), expected);
}

// Qt writes where the indexes of a damaged window state point; such a state
// once crashed the window as it was built.
void TestSettings::damagedStateIgnored_data()
{
    QTest::addColumn<QByteArray>("state");

    const QByteArray own =
        QByteArray::fromHex("000000ff00000000fd00000000000000c80000004a0000000400"
                            "0000040000000800000008fc00000000");
    // An intact state goes through the same checks, as a baseline for the damaged ones.
    QTest::newRow("the window's own") << own;
    QTest::newRow("dock area count from a damaged store")
        << QByteArray::fromHex("000000ff00000000fd0000514d656e75426172000800000008fc00000000074001"
                               "0000f000004f626a65");
    QTest::newRow("a dock area this window lacks")
        << QByteArray::fromHex("000000ff00000000fd00000001000000070000006400000064");
    // Keeps the first 20 bytes of the intact state, so the data ends partway through.
    QTest::newRow("cut short") << own.left(20);
    QTest::newRow("another version") << QByteArray::fromHex("000000ff00000001fd00000000");
}

void TestSettings::damagedStateIgnored()
{
    QFETCH(QByteArray, state);

    Store("state", state);
    auto window = Open();
    QCoreApplication::processEvents();
    QVERIFY(window->isVisible());
    // Only the state was stored, so the slider at its first-run value shows that the rest of the
    // window was set up as usual.
    QCOMPARE(window->findChild<QSlider*>()->value(), -110);
}

// A settings file that is a FIFO would block the window from appearing; one
// that is (or leads to) a device node would be replaced by the save. Such a
// store is neither read nor written, and the window says so; a link to a
// regular file saves into its target.
void TestSettings::storeThatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("used");

    QTest::newRow("fifo") << "fifo" << false;
    QTest::newRow("device node") << "device" << false;
    QTest::newRow("link to a device node") << "link to device" << false;
    QTest::newRow("link to a folder") << "link to folder" << false;
    QTest::newRow("link to a file") << "link to file" << true;
}

void TestSettings::storeThatIsNotAFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, used);
    const QString path = ::Store().fileName();
    QFile::remove(path);
    // The node is made at this path and cleanup removes whatever SettingsFile names, so the two
    // have to agree.
    QCOMPARE(CStation::SettingsFile(), path);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    // Holds what the links point to, so it has to outlive the window and the reading of the target
    // below.
    QTemporaryDir scratch;
    if (!MakeNode(kind, path, scratch.path()))
        QSKIP("this machine does not let the test make the node");
    const QString before = NodeKind(path);

    auto window = Open();
    // Read straight after opening, before the edit below could lead to another message.
    const QString status = window->statusBar()->currentMessage();
    // Changes a value so that a save, if one happened, would have something new to write.
    window->findChild<QDoubleSpinBox*>()->setValue(145.5);
    Close(window);

    QCOMPARE(status.startsWith("Settings not read or saved in this run"), !used);
    if (!used) {
        QCOMPARE(NodeKind(path), before);
        return;
    }
    // The path must still be a link: the save went through it and did not put a regular file in
    // its place.
    QVERIFY(QFileInfo(path).isSymLink());
    QFile target(scratch.filePath("file"));
    QVERIFY(target.open(QIODevice::ReadOnly));
    // Reads the target's raw text, so a value held in memory by QSettings cannot satisfy the
    // check. 145.5 MHz is written as 145500000.
    QVERIFY(target.readAll().contains("freq=145500000"));
}

// The tests need QTEST_MAIN because it creates the QApplication that widgets require. The moc
// output is included after it because the Q_OBJECT class is defined in a source file, not a
// header.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
