/*
 * Drives a real MainWindow through its slots, widgets and key events and checks what it shows and
 * what it sends. Feed hands device messages straight to the window's CKorvelDevice, and what the
 * device sends is read back from the CapturePort, so input and output are compared as exact bytes.
 * Each test, and each row of a data table, gets a new window, port and settings state from init,
 * and cleanup takes them down again. The tests for keying first feed a message that brings the
 * device from off to idle, because a press in the off state is refused.
 */
#include "CapturePort.h"
#include "DebugCapture.h"
#include "app/CFrequencyEntry.h"
#include "app/CPttKeys.h"
#include "app/MainWindow.h"
#include "device/CKorvelDevice.h"
#include "platform/CProfile.h"
#include "station/CStation.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <sys/stat.h>

namespace {
// Runs the message through ProcessFrame on the calling thread, so a test can compare the result on
// the next line. The hex is the whole message including its header, whose first byte holds the
// length: "0500180001" is five bytes and starts with 05. The bytes are copied without a length
// check, so they must fit CFrame::Buf.
void Feed(CKorvelDevice* korvel, const char* hex)
{
    CFrame msg;
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), msg.Buf);
    korvel->ProcessFrame(&msg);
}

// Contrast ratio of two colours as WCAG defines it; 4.5 is its floor for
// normal text.
double Contrast(const QColor& a, const QColor& b)
{
    // Relative luminance: each channel is turned from its gamma-encoded value into linear light,
    // then weighted by how strongly the eye responds to it. The weights add up to 1, so white
    // gives 1 and black gives 0.
    auto luminance = [](const QColor& c) {
        auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    // The 0.05 keeps the divisor above zero for black. Black against white gives 1.05 / 0.05 = 21,
    // the largest possible ratio.
    const double x = luminance(a) + 0.05;
    const double y = luminance(b) + 0.05;
    // Dividing the larger by the smaller makes the result independent of the argument order, and
    // at least 1.
    return qMax(x, y) / qMin(x, y);
}

// Builds the message expected on the port for a tuned frequency: a fixed four-byte header, whose
// 08 is the total length, then the hertz as four bytes with the lowest first. For 146512500, which
// is 0x08bb9a74, the tail is 74 9a bb 08.
QByteArray FrequencyMessage(int hertz)
{
    QByteArray message = QByteArray::fromHex("08002002");
    for (int shift = 0; shift < 32; shift += 8)
        message.append(char((hertz >> shift) & 0xff));
    return message;
}
} // namespace

// The main window on the offscreen platform, with its settings in a
// temporary folder and its device interface writing into a capture port.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before everything else, and init and cleanup around each
    // test function and each row of its table. A slot whose name ends in _data fills the table for
    // the slot of the same name without the suffix, so the two must be renamed together.
    void initTestCase();
    void init();
    void cleanup();
    void formObjects_data();
    void formObjects();
    void labelBuddies();
    void tabOrderFollowsLayout();
    void slotOrder();
    void startsColouredOff();
    void titleNamesTheProfile();
    void stateColours_data();
    void stateColours();
    void rssiBounds_data();
    void rssiBounds();
    void signalText_data();
    void signalText();
    void dtmfLabel();
    void dtmfControlByteEscaped();
    void infoLabel();
    void deviceNameIsPlainText();
    void frequencyInHz_data();
    void frequencyInHz();
    void typedFrequencySentOnCommit_data();
    void typedFrequencySentOnCommit();
    void typedFrequencySettles();
    void frequencyOutOfRangeRefused_data();
    void frequencyOutOfRangeRefused();
    void frequencyDigitsFollowTheStep_data();
    void frequencyDigitsFollowTheStep();
    void frequencyStepsTheRaster();
    void frequencyStepMenu();
    void squelchSent();
    void squelchValueShown();
    void remoteCheckSetsMode();
    void pushToTalk_data();
    void pushToTalk();
    void pressHeldThroughReception_data();
    void pressHeldThroughReception();
    void ctrlTapDoesNotKey();
    void shortcutNeverKeys_data();
    void shortcutNeverKeys();
    void keyJoiningReleases();
    void pttButton();
    void deactivationReleasesPushToTalk();
    void deactivationWithoutPushToTalk();
    void networkKeyOutlastsTheOperator();
    void languageChangeRestoresTexts();
    void aboutTellsVersionDeviceAndPermissions();
    void closingStopsAndSaves_data();
    void closingStopsAndSaves();

private:
    QLabel* Dtmf() const { return Window->findChild<QLabel*>("label_DTMF"); }
    // The DTMF label doubles as the state lamp: its window colour is what the tests read as the
    // colour of the current state.
    QColor Background() const { return Dtmf()->palette().color(QPalette::Window); }
    QDoubleSpinBox* Spin() const { return Window->findChild<QDoubleSpinBox*>("doubleSpinBoxFreq"); }
    QString Text(const char* label) const { return Window->findChild<QLabel*>(label)->text(); }
    // Tells whether Ctrl counts as held for push-to-talk. That is separate from
    // CKorvelDevice::PttGranted, which stays 0 when the press is refused.
    CPttKeys* Keys() const { return Window->findChild<CPttKeys*>(); }
    void HoldCtrl();
    void Invoke(const char* slot, QGenericArgument argument);

    // Deleted from disk together with the test object, so nothing is left behind and the user's
    // own settings are not touched.
    QTemporaryDir Settings;
    MainWindow* Window = nullptr;
    // Found among the window's children and destroyed with the window, so it must not be deleted
    // here or used after cleanup.
    CKorvelDevice* Korvel = nullptr;
    // Owned by the test, not by the window; cleanup deletes it.
    CapturePort* Port = nullptr;
};

void TestMainWindow::initTestCase()
{
    // The path must be set before the first window is made, because QSettings objects that already
    // exist are not affected by setPath.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings.path());
}

void TestMainWindow::init()
{
    Window = new MainWindow;
    Window->show();
    Korvel = Window->findChild<CKorvelDevice*>();
    Port = new CapturePort;
    // From here on everything the device sends lands in Port. Tests that expect an exact byte
    // string rely on starting with a port that has captured nothing.
    Korvel->StartLink(Port);
}

void TestMainWindow::cleanup()
{
    // The window goes first because its device still holds the port it was given in init. With the
    // order reversed, the device would be left with a dangling pointer during its own destruction.
    delete Window;
    delete Port;
    // A settings file saved by one test would otherwise be loaded by the next window, and
    // startsColouredOff could no longer count on the default frequency, squelch and step.
    QFile::remove(Settings.filePath("Halvorn/KorvelFM.conf"));
}

void TestMainWindow::Invoke(const char* slot, QGenericArgument argument)
{
    // Looks the slot up by name, so it also reaches slots that are not public. The direct
    // connection runs the slot before this call returns. A wrong name or argument type makes
    // invokeMethod return false; QVERIFY then marks the test as failed but returns from this
    // helper alone, and the calling test carries on.
    QVERIFY(QMetaObject::invokeMethod(Window, slot, Qt::DirectConnection, argument));
}

void TestMainWindow::formObjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");

    QTest::newRow("info") << "KorvelInfoTxt"
                          << "QLabel";
    QTest::newRow("frequency") << "doubleSpinBoxFreq"
                               << "CFrequencyBox";
    QTest::newRow("start") << "pushButtonStart"
                           << "QPushButton";
    QTest::newRow("stop") << "pushButtonStop"
                          << "QPushButton";
    QTest::newRow("ptt") << "pushButtonPtt"
                         << "QPushButton";
    QTest::newRow("rssi") << "progressBarRSSI"
                          << "QProgressBar";
    QTest::newRow("signal value") << "label_SignalValue"
                                  << "QLabel";
    QTest::newRow("dtmf") << "label_DTMF"
                          << "QLabel";
    QTest::newRow("state") << "label_State"
                           << "QLabel";
    QTest::newRow("squelch") << "horizontalSlider_Squelch"
                             << "QSlider";
    QTest::newRow("squelch value") << "label_SquelchValue"
                                   << "QLabel";
    QTest::newRow("remote") << "checkBox_Remote"
                            << "QCheckBox";
}

// Every control and every value shown explains itself to the pointer and to
// assistive technology.
void TestMainWindow::formObjects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);

    auto* widget = Window->findChild<QWidget*>(name);
    QVERIFY(widget);
    // Compares the exact class and not just a base class, so the frequency box has to be a
    // CFrequencyBox and a plain QDoubleSpinBox in its place would fail.
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    QCOMPARE(widget->parentWidget(), Window->centralWidget());
    QVERIFY(!widget->toolTip().isEmpty());
    QVERIFY(!widget->accessibleName().isEmpty());
}

void TestMainWindow::labelBuddies()
{
    // Maps each label to the control it belongs to. The buddy is the widget that receives the
    // focus when the label's shortcut key is pressed, and it links the two for assistive
    // technology.
    const QMap<QString, QString> buddies{{"label_Freq", "doubleSpinBoxFreq"},
                                         {"label_Squelch", "horizontalSlider_Squelch"},
                                         {"label_Signal", "progressBarRSSI"}};
    for (auto buddy = buddies.begin(); buddy != buddies.end(); ++buddy) {
        auto* label = Window->findChild<QLabel*>(buddy.key());
        QVERIFY(label);
        QCOMPARE(label->buddy(), Window->findChild<QWidget*>(buddy.value()));
    }
}

// Tab walks the controls row by row as they are laid out.
void TestMainWindow::tabOrderFollowsLayout()
{
    const QStringList expected{"pushButtonStart", "checkBox_Remote",   "pushButtonStop",
                               "pushButtonPtt",   "doubleSpinBoxFreq", "horizontalSlider_Squelch"};
    // The focus chain is a ring through all widgets of the window, so the walk starts at the first
    // expected control and stops when it comes round to it again.
    QStringList order;
    QWidget* widget = Window->findChild<QWidget*>(expected.first());
    do {
        // The chain also holds labels, menus and the inner parts of compound widgets, such as the
        // line edit in the spin box. Asking for Tab focus, visibility and the central widget as
        // direct parent leaves just the controls of the form.
        if (widget->focusPolicy() & Qt::TabFocus && widget->isVisibleTo(Window) &&
            widget->parentWidget() == Window->centralWidget())
            order << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget->objectName() != expected.first());
    QCOMPARE(order, expected);
}

void TestMainWindow::slotOrder()
{
    // The signatures in the order in which the class declares them. Adding, removing, renaming or
    // reordering a slot, signal or invokable method of MainWindow makes this fail, so such a
    // change has to be made here too.
    const QStringList expected{
        "InfoChanged()",    "GotRssi(int)",       "SoundCardDlg()", "Start()",
        "Stop()",           "OnFreqSpin(double)", "OnDTMF(char)",   "StateChanged(char)",
        "RemoteCheck(int)", "SqlChanged(int)"};
    const QMetaObject* meta = Window->metaObject();
    QStringList names;
    // Starting at methodOffset skips what is inherited from QMainWindow and its bases.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        names << QString::fromLatin1(meta->method(i).methodSignature());
    QCOMPARE(names, expected);
}

// Also after a change of language, which sets the form's own title.
void TestMainWindow::titleNamesTheProfile()
{
    // The profile is global to the process. Resetting it in a destructor also works when a failing
    // QCOMPARE returns early, so the tests that follow still see a plain title. Declared before
    // the window, it is destroyed after it.
    struct PlainAfter
    {
        ~PlainAfter() { CProfile::Set(QString()); }
    } plainAfter;
    // Set before the window is made, since the title is checked right after construction. The
    // fixture's own Window already exists and was made without a profile.
    CProfile::Set("70cm");
    MainWindow window;
    QCOMPARE(window.windowTitle(), QString("KORVEL FM Ver 1.02 - 70cm"));
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(&window, &change);
    // The language change puts back the form's title, which has no version in it, and the profile
    // must be appended to that one again.
    QCOMPARE(window.windowTitle(), QString("KORVEL FM - 70cm"));
}

void TestMainWindow::startsColouredOff()
{
    QCOMPARE(Window->windowTitle(), QString("KORVEL FM Ver 1.02"));
    QCOMPARE(Background(), QColor(192, 192, 192));
    QCOMPARE(Text("label_State"), QString("Off"));
    QVERIFY(Dtmf()->autoFillBackground());
    auto* spin = Spin();
    // The box holds its value to the hertz, six decimals of a megahertz, but its text shows just
    // the four digits that the 12.5 kHz step needs.
    QCOMPARE(spin->decimals(), 6);
    QCOMPARE(spin->value(), 146.0);
    QCOMPARE(spin->text(), QString("146.0000 MHz"));
    QCOMPARE(spin->singleStep(), 0.0125);
    QCOMPARE(Text("label_SquelchValue"), QString("-110 dBm"));
    QCOMPARE(Text("label_SignalValue"), QString());
    QCOMPARE(Window->findChild<QSlider*>("horizontalSlider_Squelch")->value(), -110);
    // The lowest value the bar accepts, standing for no signal; the text beside it stays empty.
    QCOMPARE(Window->findChild<QProgressBar*>("progressBarRSSI")->value(), -128);
    QCOMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(), QString("No KORVEL Information"));
    const QList<QAction*> setup = Window->findChild<QMenu*>("menuSetup")->actions();
    QCOMPARE(setup.size(), 2);
    QCOMPARE(setup.at(0)->text(), QString("SoundCard"));
    QCOMPARE(setup.at(1)->text(), QString("Station"));
    QCOMPARE(Text("label_RunState"), QString("Stopped"));
}

void TestMainWindow::stateColours_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("word");

    QTest::newRow("off") << 0 << QColor(192, 192, 192) << "Off";
    QTest::newRow("idle") << 1 << QColor(0, 128, 0) << "Idle";
    QTest::newRow("receiving") << 2 << QColor(255, 255, 64) << "Receiving";
    QTest::newRow("transmitting") << 3 << QColor(255, 0, 0) << "Transmitting";
    // The expected colour is that of state 2, which stateColours sets before it sends the state of
    // the row.
    QTest::newRow("out of range keeps the last") << 4 << QColor(255, 255, 64) << "Receiving";
}

// The state is written as well as coloured, and the DTMF character stands
// out from every state colour.
void TestMainWindow::stateColours()
{
    QFETCH(int, state);
    QFETCH(QColor, colour);
    QFETCH(QString, word);

    // Receiving with a known signal is the starting point for each row. It gives the out-of-range
    // state something to keep, and it gives Off a signal text to clear.
    Invoke("StateChanged", Q_ARG(char, 2));
    Invoke("GotRssi", Q_ARG(int, -93));
    Invoke("StateChanged", Q_ARG(char, char(state)));
    QCOMPARE(Background(), colour);
    QCOMPARE(Text("label_State"), word);
    // Off shows no signal.
    QCOMPARE(Text("label_SignalValue"), state == 0 ? QString() : QString("-93 dBm S9"));
    const double contrast = Contrast(Dtmf()->palette().color(QPalette::WindowText), colour);
    QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
}

void TestMainWindow::rssiBounds_data()
{
    QTest::addColumn<int>("rssi");
    QTest::addColumn<int>("shown");

    // Both limits belong to the range, and one step beyond either is ignored and not clamped: -129
    // leaves the -90 that rssiBounds sent first.
    QTest::newRow("lowest") << -128 << -128;
    QTest::newRow("highest") << -50 << -50;
    QTest::newRow("below") << -129 << -90;
    QTest::newRow("above") << -49 << -90;
}

void TestMainWindow::rssiBounds()
{
    QFETCH(int, rssi);
    QFETCH(int, shown);

    Invoke("GotRssi", Q_ARG(int, -90));
    Invoke("GotRssi", Q_ARG(int, rssi));
    QCOMPARE(Window->findChild<QProgressBar*>("progressBarRSSI")->value(), shown);
}

void TestMainWindow::signalText_data()
{
    QTest::addColumn<int>("rssi");
    QTest::addColumn<QString>("text");

    // S9 lies at -93 dBm. Above it the excess is written in dB, so -50 gives S9+43. Below it each
    // S unit is 6 dB and a part of a unit counts down, so -94 is already S8, and -128, which is 35
    // dB under S9 and so more than five units, is S3.
    QTest::newRow("S9") << -93 << "-93 dBm S9";
    QTest::newRow("10 dB over S9") << -83 << "-83 dBm S9+10";
    QTest::newRow("strongest") << -50 << "-50 dBm S9+43";
    QTest::newRow("S8") << -99 << "-99 dBm S8";
    QTest::newRow("just under S9") << -94 << "-94 dBm S8";
    QTest::newRow("weakest") << -128 << "-128 dBm S3";
    QTest::newRow("out of range keeps the last") << -129 << "-99 dBm S8";
}

void TestMainWindow::signalText()
{
    QFETCH(int, rssi);
    QFETCH(QString, text);

    // Sent first so that the out-of-range row has an earlier reading to keep.
    Invoke("GotRssi", Q_ARG(int, -99));
    Invoke("GotRssi", Q_ARG(int, rssi));
    QCOMPARE(Text("label_SignalValue"), text);
}

void TestMainWindow::dtmfLabel()
{
    Invoke("OnDTMF", Q_ARG(char, '7'));
    QCOMPARE(Dtmf()->text(), QString("7"));
    // A zero byte means that no digit is present, and the label then shows a space and not an
    // empty text.
    Invoke("OnDTMF", Q_ARG(char, 0));
    QCOMPARE(Dtmf()->text(), QString(" "));
}

// Replies arrive on the dispatch thread in real use; the label follows the
// queued signal.
void TestMainWindow::dtmfControlByteEscaped()
{
    // The last byte, 07, is an unprintable control character, so the label must show it as the
    // four characters \x07.
    Feed(Korvel, "0520060407");
    QCOMPARE(Dtmf()->text(), QString("\\x07"));
    QCOMPARE(Dtmf()->textFormat(), Qt::PlainText);
}

void TestMainWindow::infoLabel()
{
    // The name reply carries the text "Dongle 1" with a closing zero. The two version replies
    // differ in their fifth byte, 00 for the boot loader and 01 for the application, followed by
    // the version in hundredths with the low byte first: 64 00 is 100 and shown as 1.00, 66 00 is
    // 102 and shown as 1.02.
    Feed(Korvel, "0e000200446f6e676c6520310000");
    Feed(Korvel, "07000400006400");
    Feed(Korvel, "07000400016600");
    QCOMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(),
             QString("App 1.02 Boot 1.00 Dongle 1"));
}

// A hostile name reply: markup shown as the characters it is made of, an
// image that would be loaded never loaded, control bytes escaped and the
// length capped.
void TestMainWindow::deviceNameIsPlainText()
{
    QTemporaryDir folder;
    const QByteArray fifo = folder.filePath("fifo").toLocal8Bit();
    // Opening a fifo for reading blocks until something opens it for writing, and nothing here
    // does. A label that tried to load the image would therefore hang the test, which cannot be
    // missed.
    QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
    const QByteArray name = "<b>x</b><img src=" + fifo + ">\x1b[2J" + QByteArray(200, 'y');
    QByteArray reply = QByteArray::fromHex("0000020044");
    reply.append(name).append('\0');
    // The length covers header, name and closing zero. It can exceed 255 because the name alone
    // holds 200 filler characters, so the high byte has to be set as well.
    reply[0] = char(reply.size() & 0xff);
    reply[1] = char(reply.size() >> 8);
    Feed(Korvel, reply.toHex().constData());
    Feed(Korvel, "07000400006400");
    Feed(Korvel, "07000400016600");
    auto* info = Window->findChild<QLabel*>("KorvelInfoTxt");
    QCOMPARE(info->textFormat(), Qt::PlainText);
    QVERIFY(info->text().startsWith("App 1.02 Boot 1.00 D<b>x</b><img src="));
    QVERIFY(info->text().contains("\\x1b[2J"));
    // The filler alone is longer than this, so the limit holds only if the name has been cut.
    QVERIFY(info->text().size() < 120);
    // Paints the window, which is the moment when rich text would be laid out and its image
    // fetched.
    Window->grab();
}

void TestMainWindow::frequencyInHz_data()
{
    QTest::addColumn<double>("megahertz");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("146.5125") << 146.5125 << QByteArray::fromHex("08002002749abb08");
    // One hertz above a round value shows that the conversion from megahertz keeps the last digit:
    // the low byte is 41, where 433 MHz exactly would give 40.
    QTest::newRow("433.000001") << 433.000001 << QByteArray::fromHex("08002002410ecf19");
    // The box limits 500 to its maximum, and the message carries 450000000 Hz.
    QTest::newRow("clamped high") << 500.0 << QByteArray::fromHex("080020028074d21a");
}

void TestMainWindow::frequencyInHz()
{
    QFETCH(double, megahertz);
    QFETCH(QByteArray, bytes);

    // A value set by the program is sent at once. The delay until commit applies to typed text,
    // which the next tests cover.
    Window->findChild<QDoubleSpinBox*>("doubleSpinBoxFreq")->setValue(megahertz);
    QCOMPARE(Port->Written().toHex(), bytes.toHex());
}

void TestMainWindow::typedFrequencySentOnCommit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("commit");
    QTest::addColumn<int>("hertz");

    QTest::newRow("Enter") << "145.5125" << int(Qt::Key_Enter) << 145512500;
    QTest::newRow("Return") << "433" << int(Qt::Key_Return) << 433000000;
    QTest::newRow("Tab away") << "145.52" << int(Qt::Key_Tab) << 145520000;
    // A comma is accepted as the decimal separator as well as a point.
    QTest::newRow("comma") << "145,5" << int(Qt::Key_Return) << 145500000;
}

// Typing, backspacing and retyping send nothing; the commit sends the value
// once, and a second commit of the same value sends nothing more.
void TestMainWindow::typedFrequencySentOnCommit()
{
    QFETCH(QString, typed);
    QFETCH(int, commit);
    QFETCH(int, hertz);

    // Without an active window the box would not really have the focus, and leaving it with Tab or
    // clearFocus would not produce the focus change that commits the text.
    QApplication::setActiveWindow(Window);
    Spin()->setFocus();
    Spin()->selectAll();
    // 150 is a valid frequency in itself, so a box that sent on each keystroke would be caught
    // here before the wanted text is typed.
    QTest::keyClicks(Spin(), "150");
    QTest::keyClick(Spin(), Qt::Key_Backspace);
    QTest::keyClick(Spin(), Qt::Key_Backspace);
    QTest::keyClick(Spin(), Qt::Key_Backspace);
    QTest::keyClicks(Spin(), typed);
    QVERIFY(Port->Written().isEmpty());
    QTest::keyClick(Spin(), Qt::Key(commit));
    QCOMPARE(Port->Written().toHex(), FrequencyMessage(hertz).toHex());
    QTest::keyClick(Spin(), Qt::Key_Return);
    Spin()->clearFocus();
    // Reading the port does not empty it, so an unchanged content means that neither the second
    // Return nor the loss of focus sent the value again.
    QCOMPARE(Port->Written().toHex(), FrequencyMessage(hertz).toHex());
}

void TestMainWindow::typedFrequencySettles()
{
    Spin()->setFocus();
    Spin()->selectAll();
    QTest::keyClicks(Spin(), "147.3");
    QVERIFY(Port->Written().isEmpty());
    // No key commits the text here. The macro keeps the event loop running and retries, which
    // gives the box time to send the value by itself once typing has paused. The Return that
    // follows finds it already sent.
    QTRY_COMPARE(Port->Written().toHex(), FrequencyMessage(147300000).toHex());
    QTest::keyClick(Spin(), Qt::Key_Return);
    QCOMPARE(Port->Written().toHex(), FrequencyMessage(147300000).toHex());
}

void TestMainWindow::frequencyOutOfRangeRefused_data()
{
    QTest::addColumn<QString>("typed");

    QTest::newRow("below") << "100";
    // The box does not take the last digit, yet the message must still quote 460 as it was typed.
    QTest::newRow("above, a digit the box drops") << "460";
}

// The refusal names what was typed and the whole range, readable to its end
// beside the running state; the next frequency tuned clears it.
void TestMainWindow::frequencyOutOfRangeRefused()
{
    QFETCH(QString, typed);

    Spin()->setFocus();
    Spin()->selectAll();
    QTest::keyClicks(Spin(), typed);
    QTest::keyClick(Spin(), Qt::Key_Return);
    QVERIFY(Port->Written().isEmpty());
    // The refused text is discarded and the box returns to the frequency tuned before.
    QCOMPARE(Spin()->value(), 146.0);
    const QString message = Window->statusBar()->currentMessage();
    QCOMPARE(message, '"' + typed + "\" refused: the frequency must be 144 to 450 MHz");
    const QLabel* running = Window->findChild<QLabel*>("label_RunState");
    // A temporary message hides ordinary status bar widgets, so the running state has to be one
    // that stays visible beside it.
    QVERIFY(running->isVisible());
    QVERIFY2(Window->statusBar()->fontMetrics().horizontalAdvance(message) <= running->x(),
             qPrintable(QString::number(running->x())));
    Spin()->selectAll();
    QTest::keyClicks(Spin(), "145");
    QTest::keyClick(Spin(), Qt::Key_Return);
    QCOMPARE(Window->statusBar()->currentMessage(), QString());
}

void TestMainWindow::frequencyDigitsFollowTheStep_data()
{
    QTest::addColumn<double>("stepKHz");
    QTest::addColumn<int>("hertz");
    QTest::addColumn<QString>("shown");

    // The number of decimals is what the step needs in megahertz: 5 kHz is 0.005 and takes three,
    // 6.25 kHz is 0.00625 and takes five, 12.5 kHz is 0.0125 and takes four.
    QTest::newRow("5 kHz") << 5.0 << 146000000 << "146.000 MHz";
    QTest::newRow("6.25 kHz") << 6.25 << 146006250 << "146.00625 MHz";
    QTest::newRow("12.5 kHz") << 12.5 << 145512500 << "145.5125 MHz";
    QTest::newRow("25 kHz") << 25.0 << 433025000 << "433.025 MHz";
    // A frequency that is not a multiple of the step is shown with all six decimals, since fewer
    // would display a value that is not the one tuned.
    QTest::newRow("off the raster, to the hertz") << 12.5 << 433000001 << "433.000001 MHz";
}

void TestMainWindow::frequencyDigitsFollowTheStep()
{
    QFETCH(double, stepKHz);
    QFETCH(int, hertz);
    QFETCH(QString, shown);

    Spin()->findChild<CFrequencyEntry*>()->SetStepKHz(stepKHz);
    QVERIFY(Window->Station()->SetFrequency(hertz));
    QCOMPARE(Spin()->text(), shown);
    // Shortening the text must not round the frequency itself.
    QCOMPARE(Window->Station()->Frequency(), hertz);
}

void TestMainWindow::frequencyStepsTheRaster()
{
    Spin()->setFocus();
    // Each arrow press is a finished choice and is sent at once, unlike typed digits: 146 MHz goes
    // to 146.0125 and then to 146.025.
    QTest::keyClick(Spin(), Qt::Key_Up);
    QTest::keyClick(Spin(), Qt::Key_Up);
    QCOMPARE(Port->Written().toHex(),
             (FrequencyMessage(146012500) + FrequencyMessage(146025000)).toHex());
}

void TestMainWindow::frequencyStepMenu()
{
    for (double kHz : CFrequencyEntry::StepsKHz()) {
        // Emits the signal that a right click would cause. The menu has to open without blocking,
        // because the test goes on to look for it as the active popup.
        emit Spin()->customContextMenuRequested(QPoint(4, 4));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* step = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QString("Tuning step %1 kHz").arg(kHz))
                step = action;
        QVERIFY(step);
        step->trigger();
        // Closed before the next round, so that activePopupWidget finds the new menu and not this
        // one.
        menu->close();
        QCOMPARE(Spin()->singleStep(), kHz / 1000.0);
    }
}

void TestMainWindow::squelchSent()
{
    auto* slider = Window->findChild<QSlider*>("horizontalSlider_Squelch");
    slider->setValue(-128);
    // Above the slider's maximum, so it is limited to -50 and that value is sent. The level
    // travels as one signed byte: -128 is 80 and -50 is ce.
    slider->setValue(-20);
    QCOMPARE(slider->value(), -50);
    QCOMPARE(Port->Written().toHex(), QByteArray("0500800080"
                                                 "05008000ce"));
}

void TestMainWindow::squelchValueShown()
{
    auto* slider = Window->findChild<QSlider*>("horizontalSlider_Squelch");
    slider->setValue(-97);
    QCOMPARE(Text("label_SquelchValue"), QString("-97 dBm"));
}

void TestMainWindow::remoteCheckSetsMode()
{
    auto* remote = Window->findChild<QCheckBox*>("checkBox_Remote");
    remote->setChecked(true);
    QVERIFY(Korvel->RemoteOn());
    remote->setChecked(false);
    QVERIFY(!Korvel->RemoteOn());
}

void TestMainWindow::pushToTalk_data()
{
    // The device messages to feed before the press, as hex separated by commas; empty leaves the
    // device off. The colours are those expected while Ctrl is held and after it is released, and
    // "said" is the status bar text expected at both times.
    QTest::addColumn<QByteArray>("stateMessages");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QColor>("pressed");
    QTest::addColumn<int>("granted");
    QTest::addColumn<QColor>("released");
    QTest::addColumn<QString>("said");

    const QColor off(192, 192, 192);
    const QColor idle(0, 128, 0);
    const QColor red(255, 0, 0);
    const QColor receiving(255, 255, 64);
    const QString remote = "Remote: transmit refused";
    // A granted press clears what was said before.
    QTest::newRow("idle") << QByteArray("0500180001") << false << red << 1 << idle << QString();
    // A press that is not granted leaves the state shown as it is, and says
    // why.
    QTest::newRow("off") << QByteArray() << false << off << 0 << off << "Off: transmit refused";
    QTest::newRow("receiving") << QByteArray("0500180001,06209000b501") << false << receiving << 0
                               << receiving << "Receiving: transmit refused";
    // The device reports transmitting without a press from this program, so the lamp is red while
    // nothing is granted. The new press is refused and its release leaves the lamp red.
    QTest::newRow("transmitting") << QByteArray("0500180001,0520180101") << false << red << 0 << red
                                  << "Transmitting: transmit refused";
    // With Remote checked the refusal names Remote whatever the device state is, as the two rows
    // below confirm.
    QTest::newRow("remote idle") << QByteArray("0500180001") << true << idle << 0 << idle << remote;
    QTest::newRow("remote off") << QByteArray() << true << off << 0 << off << remote;
    QTest::newRow("remote receiving")
        << QByteArray("0500180001,06209000b501") << true << receiving << 0 << receiving << remote;
}

void TestMainWindow::pushToTalk()
{
    QFETCH(QByteArray, stateMessages);
    QFETCH(bool, remote);
    QFETCH(QColor, pressed);
    QFETCH(int, granted);
    QFETCH(QColor, released);
    QFETCH(QString, said);

    Window->findChild<QCheckBox*>("checkBox_Remote")->setChecked(remote);
    for (const QByteArray& hex : stateMessages.split(','))
        if (!hex.isEmpty())
            Feed(Korvel, hex.constData());
    // Puts a text in place beforehand, so that an empty status bar after a granted press shows
    // that the press cleared it.
    Window->statusBar()->showMessage("an earlier refusal");
    // Returns for refused presses as well, because it waits for the key to count as held and not
    // for the transmitter to be granted.
    HoldCtrl();
    QCOMPARE(Background(), pressed);
    QCOMPARE(Korvel->PttGranted(), granted);
    QCOMPARE(Window->statusBar()->currentMessage(), said);
    QTest::keyRelease(Window, Qt::Key_Control);
    QCOMPARE(Background(), released);
    QCOMPARE(Korvel->PttGranted(), 0);
    QCOMPARE(Window->statusBar()->currentMessage(), said);
}

void TestMainWindow::pressHeldThroughReception_data()
{
    QTest::addColumn<bool>("releasedFirst");
    QTest::addColumn<int>("granted");

    QTest::newRow("held") << false << 1;
    QTest::newRow("released during the reception") << true << 0;
}

// A press refused because the channel is busy keys when the reception ends,
// as long as it is held; a release in the meantime withdraws it.
void TestMainWindow::pressHeldThroughReception()
{
    QFETCH(bool, releasedFirst);
    QFETCH(int, granted);

    Feed(Korvel, "0500180001");
    // The last two bytes are the signal level, b5 for -75 dBm, and a flag. With the flag at 01 the
    // channel counts as busy; the later message with 00 ends the reception.
    Feed(Korvel, "06209000b501");
    HoldCtrl();
    QCOMPARE(Korvel->PttGranted(), 0);
    QCOMPARE(Window->statusBar()->currentMessage(), QString("Receiving: transmit refused"));
    if (releasedFirst)
        QTest::keyRelease(Window, Qt::Key_Control);
    Feed(Korvel, "062090008800");
    QCOMPARE(Korvel->PttGranted(), granted);
    QCOMPARE(Background(), granted ? QColor(255, 0, 0) : QColor(0, 128, 0));
    // The refusal disappears when the held press is finally granted, and stays when the press was
    // withdrawn.
    QCOMPARE(Window->statusBar()->currentMessage().isEmpty(), bool(granted));
    if (!releasedFirst)
        QTest::keyRelease(Window, Qt::Key_Control);
    QCOMPARE(Korvel->PttGranted(), 0);
}

// Ctrl held alone keys once the hold has passed.
void TestMainWindow::HoldCtrl()
{
    // No release is sent, so the caller has to release Ctrl, or take the focus away, to end the
    // press. The wait runs the event loop, without which the hold time could not elapse.
    QTest::keyPress(Window, Qt::Key_Control);
    QTRY_VERIFY(Keys()->IsKeyed());
}

void TestMainWindow::ctrlTapDoesNotKey()
{
    Feed(Korvel, "0500180001");
    QSignalSpy states(Korvel, SIGNAL(StateChanged(char)));
    QTest::keyPress(Window, Qt::Key_Control);
    QTest::keyRelease(Window, Qt::Key_Control);
    // Twice the hold time, so a timer left running by the tap would have fired by now. The spy
    // would also catch a short keying that had already ended.
    QTest::qWait(2 * CPttKeys::HoldMs);
    QCOMPARE(states.count(), 0);
    QCOMPARE(Korvel->PttGranted(), 0);
}

void TestMainWindow::shortcutNeverKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("inFrequencyBox");

    // The line edit handles these four itself, so the key may never reach the window as an
    // ordinary key press. The last two rows cover keys sent to the window directly.
    QTest::newRow("Ctrl+A in the frequency box") << int(Qt::Key_A) << true;
    QTest::newRow("Ctrl+C in the frequency box") << int(Qt::Key_C) << true;
    QTest::newRow("Ctrl+V in the frequency box") << int(Qt::Key_V) << true;
    QTest::newRow("Ctrl+Z in the frequency box") << int(Qt::Key_Z) << true;
    QTest::newRow("Ctrl+S on the window") << int(Qt::Key_S) << false;
    QTest::newRow("Ctrl+Shift on the window") << int(Qt::Key_Shift) << false;
}

// Ctrl with another key is a shortcut, whoever takes the key: the
// transmitter is never keyed, however long Ctrl stays down afterwards.
void TestMainWindow::shortcutNeverKeys()
{
    QFETCH(int, key);
    QFETCH(bool, inFrequencyBox);

    Feed(Korvel, "0500180001");
    QApplication::setActiveWindow(Window);
    QWidget* target = Window;
    if (inFrequencyBox) {
        Spin()->setFocus();
        target = Spin();
    }
    QSignalSpy states(Korvel, SIGNAL(StateChanged(char)));
    QTest::keyPress(target, Qt::Key_Control);
    // Comes straight after Ctrl, well inside the hold time, and so has to cancel the hold that is
    // pending.
    QTest::keyClick(target, Qt::Key(key), Qt::ControlModifier);
    QTest::qWait(2 * CPttKeys::HoldMs);
    QCOMPARE(Korvel->PttGranted(), 0);
    QTest::keyRelease(target, Qt::Key_Control);
    // PttGranted was read at a single moment; the count covers the whole test and rules out a
    // brief keying in between.
    QCOMPARE(states.count(), 0);
    QCOMPARE(Background(), QColor(0, 128, 0));
}

// A key pressed while Ctrl has keyed ends the transmission at once, and Ctrl
// keys again only after a new press.
void TestMainWindow::keyJoiningReleases()
{
    Feed(Korvel, "0500180001");
    HoldCtrl();
    QCOMPARE(Korvel->PttGranted(), 1);
    QTest::keyClick(Window, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(Korvel->PttGranted(), 0);
    QCOMPARE(Background(), QColor(0, 128, 0));
    // Ctrl is still down in the test, so this checks that the hold does not start again by itself.
    QTest::qWait(2 * CPttKeys::HoldMs);
    QCOMPARE(Korvel->PttGranted(), 0);
    QTest::keyRelease(Window, Qt::Key_Control);
    HoldCtrl();
    QCOMPARE(Korvel->PttGranted(), 1);
    QTest::keyRelease(Window, Qt::Key_Control);
}

void TestMainWindow::pttButton()
{
    Feed(Korvel, "0500180001");
    auto* ptt = Window->findChild<QPushButton*>("pushButtonPtt");
    // The button keys at once and needs no hold, since a mouse press on it cannot be the start of
    // a shortcut.
    QTest::mousePress(ptt, Qt::LeftButton);
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Background(), QColor(255, 0, 0));
    QCOMPARE(Text("label_State"), QString("Transmitting"));
    QTest::mouseRelease(ptt, Qt::LeftButton);
    QCOMPARE(Korvel->PttGranted(), 0);
    QCOMPARE(Background(), QColor(0, 128, 0));
}

void TestMainWindow::deactivationReleasesPushToTalk()
{
    Feed(Korvel, "0500180001");
    QApplication::setActiveWindow(Window);
    HoldCtrl();
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Background(), QColor(255, 0, 0));

    // Ctrl is not released in this test, so the end of the transmission can only come from the
    // window losing activation.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!Window->isActiveWindow());
    QCOMPARE(Korvel->PttGranted(), 0);
    QCOMPARE(Background(), QColor(0, 128, 0));
}

void TestMainWindow::deactivationWithoutPushToTalk()
{
    QApplication::setActiveWindow(Window);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!Window->isActiveWindow());
    // The device was left off. Losing the window must not act like the release of a press and
    // change the colour to idle.
    QCOMPARE(Background(), QColor(192, 192, 192));
}

// A Hamlib client's key is shown, and stays when the operator lets go of
// Ctrl or of the window.
void TestMainWindow::networkKeyOutlastsTheOperator()
{
    Feed(Korvel, "0500180001");
    QApplication::setActiveWindow(Window);
    const QLabel* shown = Window->findChild<QLabel*>("label_NetworkPtt");
    // isHidden looks at the label's own state and not at that of its parents, so the result does
    // not depend on whether the window is on screen.
    QVERIFY(shown->isHidden());
    QVERIFY(Window->Station()->SetNetworkPtt(true));
    QVERIFY(!shown->isHidden());
    QCOMPARE(Background(), QColor(255, 0, 0));
    // The operator presses and releases while the network holds the key; the release may withdraw
    // just the operator's own part.
    HoldCtrl();
    QTest::keyRelease(Window, Qt::Key_Control);
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(!Window->isActiveWindow());
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Background(), QColor(255, 0, 0));
    QVERIFY(Window->Station()->SetNetworkPtt(false));
    QVERIFY(shown->isHidden());
    QCOMPARE(Background(), QColor(0, 128, 0));
}

void TestMainWindow::languageChangeRestoresTexts()
{
    Invoke("OnDTMF", Q_ARG(char, '5'));
    Feed(Korvel, "07000400016600");
    QEvent change(QEvent::LanguageChange);
    // sendEvent delivers the event before it returns, so the texts can be compared at once. The
    // form's texts replace what the device and the DTMF slot had written into the labels.
    QApplication::sendEvent(Window, &change);
    QCOMPARE(Window->windowTitle(), QString("KORVEL FM"));
    QCOMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(), QString("No KORVEL Information"));
    QCOMPARE(Dtmf()->text(), QString());
    QCOMPARE(Window->findChild<QCheckBox*>("checkBox_Remote")->text(), QString("Remote"));
    QCOMPARE(Window->findChild<QMenu*>("menuSetup")->title(), QString("Setup"));
}

void TestMainWindow::aboutTellsVersionDeviceAndPermissions()
{
    Feed(Korvel, "0e000200446f6e676c6520310000");
    Feed(Korvel, "07000400006400");
    Feed(Korvel, "07000400016600");
    QString text;
    // Has to be set up before the action is triggered: trigger does not return until the dialog is
    // closed, and the timer fires inside the dialog's own event loop. There it copies the text and
    // accepts the box, which lets the test continue.
    QTimer::singleShot(0, this, [&text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        box->accept();
    });
    QCoreApplication::setApplicationVersion("4.5.6");
    Window->findChild<QAction*>("actionAbout")->trigger();
    QVERIFY(text.contains("version 4.5.6"));
    QVERIFY(text.contains("Dongle 1, application firmware 1.02, boot loader 1.00"));
    QVERIFY(text.contains("dialout"));
    QVERIFY(text.contains("README"));
    QVERIFY(text.contains("<tt>" + Window->Station()->MessageFolder() + "</tt>"));
}

void TestMainWindow::closingStopsAndSaves_data()
{
    QTest::addColumn<bool>("quit");

    QTest::newRow("window closed") << false;
    QTest::newRow("File > Quit") << true;
}

// The window is hidden before the station stops; the stop is done when the
// close returns.
void TestMainWindow::closingStopsAndSaves()
{
    QFETCH(bool, quit);

    // Gives the lamp the idle colour, so that the grey expected at the end shows a real change to
    // Off.
    Invoke("StateChanged", Q_ARG(char, 1));
    // Starts as false, so the check below also fails if the station never reports a change of its
    // running state.
    bool hiddenFirst = false;
    connect(Window->Station(), &CStation::RunStateChanged, this,
            [&] { hiddenFirst = !Window->isVisible(); });
    QAction* quitAction = Window->findChild<QAction*>("actionQuit");
    QCOMPARE(quitAction->shortcut(), QKeySequence(Qt::CTRL + Qt::Key_Q));
    QVERIFY(Window->findChild<QMenu*>("menuFile")->actions().contains(quitAction));
    if (quit)
        quitAction->trigger();
    else
        Window->close();
    QVERIFY(!Window->isVisible());
    QVERIFY(hiddenFirst);
    QCOMPARE(Text("label_RunState"), QString("Stopped"));
    QCOMPARE(Background(), QColor(192, 192, 192));
    QVERIFY(Window->findChild<QCheckBox*>("checkBox_Remote")->isEnabled());
    // The file was removed after the previous test, so finding it here means that this close has
    // written it.
    QVERIFY(QFile::exists(Settings.filePath("Halvorn/KorvelFM.conf")));
}

// Supplies main with a QApplication, which widgets need. The include below is required because the
// class with Q_OBJECT is defined in a source file, so its generated code has to be compiled as
// part of it.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
