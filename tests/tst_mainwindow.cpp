#include "CapturePort.h"
#include "DebugCapture.h"
#include "app/MainWindow.h"
#include "device/CKorvelInterface.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

namespace {
void Feed(CKorvelInterface* korvel, const char* hex)
{
    CAscpMsg msg;
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::copy(bytes.begin(), bytes.end(), msg.Buf);
    korvel->ProcessAscpMsg(&msg);
}
} // namespace

// The main window on the offscreen platform, with its settings in a
// temporary folder and its device interface writing into a capture port.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void formObjects_data();
    void formObjects();
    void slotOrder();
    void startsColouredOff();
    void stateColours_data();
    void stateColours();
    void rssiBounds_data();
    void rssiBounds();
    void dtmfLabel();
    void infoLabel();
    void frequencyInHz_data();
    void frequencyInHz();
    void squelchSent();
    void remoteCheckSetsMode();
    void pushToTalk_data();
    void pushToTalk();
    void deactivationReleasesPushToTalk();
    void deactivationWithoutPushToTalk();
    void comPortDoesNothing();
    void languageChangeRestoresTexts();
    void closingStopsWaitsAndSaves();

private:
    QLabel* Dtmf() const { return Window->findChild<QLabel*>("label_DTMF"); }
    QColor Background() const { return Dtmf()->palette().color(QPalette::Window); }
    void Invoke(const char* slot, QGenericArgument argument);

    QTemporaryDir Settings;
    MainWindow* Window = nullptr;
    CKorvelInterface* Korvel = nullptr;
    CapturePort* Port = nullptr;
};

void TestMainWindow::initTestCase()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings.path());
}

void TestMainWindow::init()
{
    Window = new MainWindow;
    Window->show();
    Korvel = Window->findChild<CKorvelInterface*>();
    Port = new CapturePort;
    Korvel->StartLink(Port);
}

void TestMainWindow::cleanup()
{
    delete Window;
    delete Port;
    QFile::remove(Settings.filePath("Halvorn/KorvelFM.conf"));
}

void TestMainWindow::Invoke(const char* slot, QGenericArgument argument)
{
    QVERIFY(QMetaObject::invokeMethod(Window, slot, Qt::DirectConnection, argument));
}

void TestMainWindow::formObjects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");

    QTest::newRow("info") << "KorvelInfoTxt"
                          << "QLabel" << QRect(20, 160, 221, 21);
    QTest::newRow("frequency") << "doubleSpinBoxFreq"
                               << "QDoubleSpinBox" << QRect(80, 70, 91, 21);
    QTest::newRow("start") << "pushButtonStart"
                           << "QPushButton" << QRect(90, 10, 75, 23);
    QTest::newRow("stop") << "pushButtonStop"
                          << "QPushButton" << QRect(90, 40, 75, 23);
    QTest::newRow("rssi") << "progressBarRSSI"
                          << "QProgressBar" << QRect(30, 130, 201, 23);
    QTest::newRow("dtmf") << "label_DTMF"
                          << "QLabel" << QRect(20, 20, 46, 41);
    QTest::newRow("squelch") << "horizontalSlider_Squelch"
                             << "QSlider" << QRect(30, 100, 201, 21);
    QTest::newRow("remote") << "checkBox_Remote"
                            << "QCheckBox" << QRect(180, 30, 70, 17);
}

void TestMainWindow::formObjects()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);

    auto* widget = Window->findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->metaObject()->className(), qPrintable(className));
    QCOMPARE(widget->geometry(), geometry);
    QCOMPARE(widget->parentWidget(), Window->centralWidget());
}

void TestMainWindow::slotOrder()
{
    const QStringList expected{
        "InfoChanged()",    "GotRssi(int)",       "SoundCardDlg()", "Start()",
        "Stop()",           "OnFreqSpin(double)", "OnDTMF(char)",   "StateChanged(char)",
        "RemoteCheck(int)", "SqlChanged(int)",    "TimerFired()"};
    const QMetaObject* meta = Window->metaObject();
    QStringList names;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        names << QString::fromLatin1(meta->method(i).methodSignature());
    QCOMPARE(names, expected);
}

void TestMainWindow::startsColouredOff()
{
    QCOMPARE(Window->windowTitle(), QString("KORVEL FM Ver 1.02"));
    QCOMPARE(Background(), QColor(192, 192, 192));
    QCOMPARE(Dtmf()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(Dtmf()->autoFillBackground());
    auto* spin = Window->findChild<QDoubleSpinBox*>("doubleSpinBoxFreq");
    QCOMPARE(spin->decimals(), 6);
    QCOMPARE(spin->value(), 146.0);
    QCOMPARE(Window->findChild<QSlider*>("horizontalSlider_Squelch")->value(), -110);
    QCOMPARE(Window->findChild<QProgressBar*>("progressBarRSSI")->value(), -128);
    QCOMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(), QString("No KORVEL Information"));
    const QList<QAction*> setup = Window->findChild<QMenu*>("menuSetup")->actions();
    QCOMPARE(setup.size(), 2);
    QCOMPARE(setup.at(0)->text(), QString("SoundCard"));
    QCOMPARE(setup.at(1)->text(), QString("COM Port"));
}

void TestMainWindow::stateColours_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("off") << 0 << QColor(192, 192, 192);
    QTest::newRow("idle") << 1 << QColor(0, 128, 0);
    QTest::newRow("receiving") << 2 << QColor(255, 255, 64);
    QTest::newRow("transmitting") << 3 << QColor(255, 0, 0);
    QTest::newRow("out of range keeps the last") << 4 << QColor(255, 255, 64);
}

void TestMainWindow::stateColours()
{
    QFETCH(int, state);
    QFETCH(QColor, colour);

    Invoke("StateChanged", Q_ARG(char, 2));
    Invoke("StateChanged", Q_ARG(char, char(state)));
    QCOMPARE(Background(), colour);
    QCOMPARE(Dtmf()->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

void TestMainWindow::rssiBounds_data()
{
    QTest::addColumn<int>("rssi");
    QTest::addColumn<int>("shown");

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

void TestMainWindow::dtmfLabel()
{
    Invoke("OnDTMF", Q_ARG(char, '7'));
    QCOMPARE(Dtmf()->text(), QString("7"));
    Invoke("OnDTMF", Q_ARG(char, 0));
    QCOMPARE(Dtmf()->text(), QString(" "));
}

// Replies arrive on the dispatch thread in real use; the label follows the
// queued signal.
void TestMainWindow::infoLabel()
{
    Feed(Korvel, "0e000200446f6e676c6520310000");
    Feed(Korvel, "07000400006400");
    Feed(Korvel, "07000400016600");
    QCOMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(),
             QString("App 1.02 Boot 1.00 Dongle 1"));
}

void TestMainWindow::frequencyInHz_data()
{
    QTest::addColumn<double>("megahertz");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("146.5125") << 146.5125 << QByteArray::fromHex("08002002749abb08");
    QTest::newRow("433.000001") << 433.000001 << QByteArray::fromHex("08002002410ecf19");
    QTest::newRow("clamped high") << 500.0 << QByteArray::fromHex("080020028074d21a");
}

void TestMainWindow::frequencyInHz()
{
    QFETCH(double, megahertz);
    QFETCH(QByteArray, bytes);

    Window->findChild<QDoubleSpinBox*>("doubleSpinBoxFreq")->setValue(megahertz);
    QCOMPARE(Port->Written().toHex(), bytes.toHex());
}

void TestMainWindow::squelchSent()
{
    auto* slider = Window->findChild<QSlider*>("horizontalSlider_Squelch");
    slider->setValue(-128);
    slider->setValue(-20);
    QCOMPARE(slider->value(), -50);
    QCOMPARE(Port->Written().toHex(), QByteArray("0500800080"
                                                 "05008000ce"));
}

void TestMainWindow::remoteCheckSetsMode()
{
    auto* remote = Window->findChild<QCheckBox*>("checkBox_Remote");
    remote->setChecked(true);
    QCOMPARE(int(Korvel->RemoteHandler.RemoteMode), 2);
    remote->setChecked(false);
    QCOMPARE(int(Korvel->RemoteHandler.RemoteMode), 0);
}

void TestMainWindow::pushToTalk_data()
{
    QTest::addColumn<QByteArray>("stateMessages");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QColor>("pressed");
    QTest::addColumn<int>("granted");
    QTest::addColumn<QColor>("released");

    const QColor off(192, 192, 192);
    const QColor idle(0, 128, 0);
    const QColor red(255, 0, 0);
    const QColor receiving(255, 255, 64);
    QTest::newRow("idle") << QByteArray("0500180001") << false << red << 1 << idle;
    // A press that is not granted leaves the state shown as it is.
    QTest::newRow("off") << QByteArray() << false << off << 0 << off;
    QTest::newRow("receiving") << QByteArray("0500180001,06209000b501") << false << receiving << 0
                               << receiving;
    QTest::newRow("transmitting") << QByteArray("0500180001,0520180101") << false << red << 0
                                  << red;
    QTest::newRow("remote idle") << QByteArray("0500180001") << true << idle << 0 << idle;
    QTest::newRow("remote off") << QByteArray() << true << off << 0 << off;
    QTest::newRow("remote receiving")
        << QByteArray("0500180001,06209000b501") << true << receiving << 0 << receiving;
}

void TestMainWindow::pushToTalk()
{
    QFETCH(QByteArray, stateMessages);
    QFETCH(bool, remote);
    QFETCH(QColor, pressed);
    QFETCH(int, granted);
    QFETCH(QColor, released);

    Window->findChild<QCheckBox*>("checkBox_Remote")->setChecked(remote);
    for (const QByteArray& hex : stateMessages.split(','))
        if (!hex.isEmpty())
            Feed(Korvel, hex.constData());
    QTest::keyPress(Window, Qt::Key_Control);
    QCOMPARE(Background(), pressed);
    QCOMPARE(Korvel->PttGranted(), granted);
    QTest::keyRelease(Window, Qt::Key_Control);
    QCOMPARE(Background(), released);
    QCOMPARE(Korvel->PttGranted(), 0);
}

void TestMainWindow::deactivationReleasesPushToTalk()
{
    Feed(Korvel, "0500180001");
    QApplication::setActiveWindow(Window);
    QTest::keyPress(Window, Qt::Key_Control);
    QCOMPARE(Korvel->PttGranted(), 1);
    QCOMPARE(Background(), QColor(255, 0, 0));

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
    QCOMPARE(Background(), QColor(192, 192, 192));
}

void TestMainWindow::comPortDoesNothing()
{
    DebugCapture debug;
    const int windows = QApplication::topLevelWidgets().size();
    Window->findChild<QAction*>("actionCOM_Port")->trigger();
    QCOMPARE(QApplication::topLevelWidgets().size(), windows);
    QVERIFY(debug.Lines().isEmpty());
    QVERIFY(Port->Written().isEmpty());
}

void TestMainWindow::languageChangeRestoresTexts()
{
    Invoke("OnDTMF", Q_ARG(char, '5'));
    Feed(Korvel, "07000400016600");
    QEvent change(QEvent::LanguageChange);
    QApplication::sendEvent(Window, &change);
    QCOMPARE(Window->windowTitle(), QString("KORVEL FM"));
    QCOMPARE(Window->findChild<QLabel*>("KorvelInfoTxt")->text(), QString("No KORVEL Information"));
    QCOMPARE(Dtmf()->text(), QString());
    QCOMPARE(Window->findChild<QCheckBox*>("checkBox_Remote")->text(), QString("Remote"));
    QCOMPARE(Window->findChild<QMenu*>("menuSetup")->title(), QString("Setup"));
}

void TestMainWindow::closingStopsWaitsAndSaves()
{
    Invoke("StateChanged", Q_ARG(char, 1));
    QElapsedTimer clock;
    clock.start();
    DebugCapture debug;
    Window->close();
    QVERIFY(clock.elapsed() >= 1000);
    QCOMPARE(Window->statusBar()->currentMessage(), QString("Stopped"));
    QCOMPARE(Background(), QColor(192, 192, 192));
    QVERIFY(Window->findChild<QCheckBox*>("checkBox_Remote")->isEnabled());
    QVERIFY(QFile::exists(Settings.filePath("Halvorn/KorvelFM.conf")));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
