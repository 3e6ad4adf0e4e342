#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "SoundServer.h"
#include "audio/CSoundCard.h"
#include "station/CStation.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace SoundServer;

namespace {

QString Pactl(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start("pactl", arguments);
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(pactl.readAllStandardOutput());
}

// The sinks that streams of this process play to, by name.
QStringList SinksPlayedTo()
{
    QMap<QString, QString> names;
    for (const QString& line : Pactl({"list", "short", "sinks"}).split('\n', Qt::SkipEmptyParts))
        names.insert(line.section('\t', 0, 0), line.section('\t', 1, 1));
    const QString pid = QString::number(QCoreApplication::applicationPid());
    QStringList sinks;
    QString sink;
    static const QRegularExpression sinkLine(R"(^\s*Sink: (\d+))");
    static const QRegularExpression pidLine(R"re(^\s*application\.process\.id = "(\d+)")re");
    for (const QString& line : Pactl({"list", "sink-inputs"}).split('\n')) {
        const QRegularExpressionMatch isSink = sinkLine.match(line);
        if (isSink.hasMatch())
            sink = names.value(isSink.captured(1));
        const QRegularExpressionMatch isPid = pidLine.match(line);
        if (isPid.hasMatch() && isPid.captured(1) == pid)
            sinks << sink;
    }
    return sinks;
}

} // namespace

// The sound devices are kept by position and by name; the name wins while
// that device exists, so a sound card added to the machine (which shifts
// the positions) does not move the station's sound.
class TestSoundChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nameWinsOverPosition_data();
    void nameWinsOverPosition();

private:
    QTemporaryDir Folder;
};

void TestSoundChoice::initTestCase()
{
    if (!Running())
        QSKIP(NotRunning);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Folder.filePath("settings"));
    // No dongle: the station starts its sound and finds no device.
    qputenv("KORVELFM_DEVICE_ROOT", Folder.path().toLocal8Bit());
}

void TestSoundChoice::nameWinsOverPosition_data()
{
    QTest::addColumn<QString>("storedAt");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("position only") << InSink << QString() << InSink;
    QTest::newRow("name of a device at another position") << InSink << OutSink << OutSink;
    QTest::newRow("name of a device now gone") << OutSink << "usb-card-unplugged" << OutSink;
}

void TestSoundChoice::nameWinsOverPosition()
{
    QFETCH(QString, storedAt);
    QFETCH(QString, storedName);
    QFETCH(QString, expected);
    CSoundCard listing(nullptr);
    listing.RefreshDevices();
    const int position = IndexOf(listing.OutputDevices, storedAt);
    QVERIFY(position >= 0);
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
        store.clear();
        store.setValue("MainWindow/sndout", position);
        store.setValue("MainWindow/sndoutName", storedName);
    }

    DebugCapture debug;
    CStation station;
    station.ReadSettings();
    station.Start(false);
    QTRY_COMPARE_WITH_TIMEOUT(SinksPlayedTo(), QStringList{expected}, 10000);
    station.Stop();
    QCOMPARE(debug.Lines().contains("sound device not found \"" + storedName + "\" "),
             storedName == "usb-card-unplugged");
}

KORVEL_AUDIO_TEST_MAIN(TestSoundChoice)
#include "tst_soundchoice.moc"
