#include "AudioTestMain.h"
#include "WindowFixture.h"
#include "app/CPttKeys.h"
#include "app/MainWindow.h"

#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace {
const QColor Green(0, 128, 0);
const QColor Red(255, 0, 0);

QString FrequencyEntry(int hertz)
{
    QByteArray message = QByteArray::fromHex("08002002");
    for (int shift = 0; shift < 32; shift += 8)
        message.append(char((hertz >> shift) & 0xff));
    return QString::fromLatin1(message.toHex());
}
} // namespace

// What the operator's keys and clicks put on the wire, read from the
// simulated dongle's log: a typed frequency goes out once per commit, a
// shortcut with Ctrl sends no audio packet, Ctrl held alone and the PTT
// button transmit.
class TestWindowInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void typedFrequencyOncePerCommit();
    void ctrlShortcutsSendNoAudio();
    void ctrlAloneTransmits();
    void pttButtonTransmits();

private:
    QColor Background() const { return Fixture.Background(); }
    QDoubleSpinBox* Spin() const { return Window->findChild<QDoubleSpinBox*>("doubleSpinBoxFreq"); }
    QStringList Sent(const QString& prefix) const;
    void StartIdle();

    WindowFixture Fixture;
    std::unique_ptr<SimProcess>& Sim = Fixture.Sim;
    std::unique_ptr<MainWindow>& Window = Fixture.Window;
};

void TestWindowInput::initTestCase()
{
    QVERIFY(Fixture.IsValid());
}

void TestWindowInput::init()
{
    QVERIFY(Fixture.StartSim());
    Fixture.OpenWindow();
    QApplication::setActiveWindow(Window.get());
}

void TestWindowInput::cleanup()
{
    Fixture.Close();
}

QStringList TestWindowInput::Sent(const QString& prefix) const
{
    return Sim->HostMessages().filter(QRegularExpression("^" + prefix));
}

void TestWindowInput::StartIdle()
{
    QTest::mouseClick(Window->findChild<QPushButton*>("pushButtonStart"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(Background(), Green, 20000);
}

// The start sequence sends the stored frequency; after it, each commit one
// message, whatever was typed and erased on the way.
void TestWindowInput::typedFrequencyOncePerCommit()
{
    StartIdle();
    QTRY_COMPARE(Sent("08002002"), QStringList{FrequencyEntry(146000000)});
    Spin()->setFocus();
    Spin()->selectAll();
    QTest::keyClicks(Spin(), "145.5125");
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(Spin(), Qt::Key_Backspace);
    QTest::keyClicks(Spin(), "120");
    QTest::keyClick(Spin(), Qt::Key_Return);
    QTest::keyClick(Spin(), Qt::Key_Return);
    Spin()->selectAll();
    QTest::keyClicks(Spin(), "145,52");
    QTest::keyClick(Spin(), Qt::Key_Tab);
    Spin()->setFocus();
    Spin()->selectAll();
    QTest::keyClicks(Spin(), "433.1");
    QTRY_VERIFY(Sent("08002002").size() >= 4);
    const QStringList expected{FrequencyEntry(146000000), FrequencyEntry(145512000),
                               FrequencyEntry(145520000), FrequencyEntry(433100000)};
    QTest::keyClick(Spin(), Qt::Key_Return);
    QTest::mouseClick(Window->findChild<QPushButton*>("pushButtonStop"), Qt::LeftButton);
    QTRY_VERIFY(Sent("0500180000").size() == 1);
    QCOMPARE(Sent("08002002"), expected);
}

// Ctrl then a shortcut's key in the frequency box, Ctrl kept down for a
// second afterwards, for Ctrl+A, Ctrl+C and Ctrl+V in one session: the
// device gets no audio packet.
void TestWindowInput::ctrlShortcutsSendNoAudio()
{
    StartIdle();
    Spin()->setFocus();
    for (const char key : {'A', 'C', 'V'}) {
        QTest::keyPress(Spin(), Qt::Key_Control);
        QTest::keyClick(Spin(), Qt::Key(key), Qt::ControlModifier);
        QTest::qWait(1000);
        QTest::keyRelease(Spin(), Qt::Key_Control);
        QCOMPARE(Background(), Green);
        qInfo("audio packets sent after Ctrl+%c held 1 s: %d", key, int(Sent("audio").size()));
    }
    QTest::mouseClick(Window->findChild<QPushButton*>("pushButtonStop"), Qt::LeftButton);
    QTRY_VERIFY(Sent("0500180000").size() == 1);
    QCOMPARE(Sent("audio").size(), 0);
}

// The same measurement tells a transmission when there is one.
void TestWindowInput::ctrlAloneTransmits()
{
    StartIdle();
    Spin()->setFocus();
    QTest::keyPress(Spin(), Qt::Key_Control);
    QTRY_COMPARE(Background(), Red);
    QTRY_VERIFY(Sent("audio 322").size() >= 10);
    QTest::keyRelease(Spin(), Qt::Key_Control);
    QTRY_COMPARE(Background(), Green);
    const int audio = Sent("audio").size();
    qInfo("audio packets sent while Ctrl was held alone: %d", audio);
}

void TestWindowInput::pttButtonTransmits()
{
    StartIdle();
    auto* ptt = Window->findChild<QPushButton*>("pushButtonPtt");
    QTest::mousePress(ptt, Qt::LeftButton);
    QCOMPARE(Background(), Red);
    QTRY_VERIFY(Sent("audio 322").size() >= 10);
    QTest::mouseRelease(ptt, Qt::LeftButton);
    QTRY_COMPARE(Background(), Green);
    const int audio = Sent("audio").size();
    QTest::mouseClick(Window->findChild<QPushButton*>("pushButtonStop"), Qt::LeftButton);
    QTRY_VERIFY(Sent("0500180000").size() == 1);
    // Packets in flight when the button went up may still be answered, but
    // the transmission ends: no stream of audio after the release.
    QVERIFY(Sent("audio").size() <= audio + 2);
}

KORVEL_AUDIO_TEST_MAIN(TestWindowInput)
#include "tst_windowinput.moc"
