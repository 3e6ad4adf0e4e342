#include "AudioTestMain.h"
#include "DebugCapture.h"
#include "SoundServer.h"
#include "audio/CSoundCard.h"
#include "station/CStation.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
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

// The position of a device in the card's output list.
int Offered(const QString& name)
{
    CSoundCard listing(nullptr);
    listing.RefreshDevices();
    return IndexOf(listing.OutputDevices, name);
}

// Settings written before the names were kept count in Qt's full list,
// ALSA's devices first.
int InFullList(const QString& name)
{
    return IndexOf(QAudioDeviceInfo::availableDevices(QAudio::AudioOutput), name);
}

QVariant Stored(const QString& key)
{
    const QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
    return store.value("MainWindow/" + key);
}

} // namespace

// The sound devices are kept by position and by name; the name wins while
// that device exists, so a sound card added to the machine (which shifts
// the positions) does not move the station's sound. Settings without a name
// keep the meaning their position had when it was written.
class TestSoundChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storedChoiceOpens_data();
    void storedChoiceOpens();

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

void TestSoundChoice::storedChoiceOpens_data()
{
    QTest::addColumn<int>("index");
    // No value: the store has no name at all.
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QString>("expected");
    // What the store holds after the run; an empty name is the default device.
    QTest::addColumn<int>("indexBack");
    QTest::addColumn<QString>("nameBack");
    QTest::addColumn<bool>("gone");

    const QVariant none;
    QTest::newRow("position only")
        << Offered(InSink) << QVariant("") << InSink << Offered(InSink) << QString() << false;
    QTest::newRow("name of a device at another position")
        << Offered(InSink) << QVariant(OutSink) << OutSink << Offered(InSink) << OutSink << false;
    QTest::newRow("name of a device now gone")
        << Offered(OutSink) << QVariant("usb-card-unplugged") << OutSink << Offered(OutSink)
        << "usb-card-unplugged" << false;
    QTest::newRow("old index only")
        << InFullList(InSink) << none << InSink << Offered(InSink) << InSink << false;
    QTest::newRow("old index of ALSA's default")
        << InFullList("default") << none << OutSink << 0 << QString() << false;
    QTest::newRow("old index and name") << InFullList(InSink) << QVariant(OutSink) << OutSink
                                        << InFullList(InSink) << OutSink << false;
    QTest::newRow("old index past the list") << 500 << none << OutSink << 0 << QString() << true;
}

void TestSoundChoice::storedChoiceOpens()
{
    QFETCH(int, index);
    QFETCH(QVariant, name);
    QFETCH(QString, expected);
    QFETCH(int, indexBack);
    QFETCH(QString, nameBack);
    QFETCH(bool, gone);
    QVERIFY(index >= 0);
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, "Halvorn", "KorvelFM");
        store.clear();
        store.setValue("MainWindow/sndout", index);
        if (name.isValid())
            store.setValue("MainWindow/sndoutName", name);
    }

    DebugCapture debug;
    CStation station;
    QSignalSpy status(&station, &CStation::StatusMessage);
    station.ReadSettings();
    station.Start(false);
    QTRY_COMPARE_WITH_TIMEOUT(SinksPlayedTo(), QStringList{expected}, 10000);
    station.Stop();
    // Asked again (the sound device dialog), the answer is the same and
    // nothing is said twice.
    QCOMPARE(station.SoundDevicePosition(false), Offered(expected));
    station.WriteSettings();

    const QString goneText = "Sound output 500 of the old settings is gone: using the default";
    QCOMPARE(status.count(QList<QVariant>{goneText, 5000}), int(gone));
    QCOMPARE(debug.Count('"' + goneText + "\" "), int(gone));
    QCOMPARE(debug.Lines().contains("sound device not found \"usb-card-unplugged\" "),
             name == "usb-card-unplugged");
    QCOMPARE(Stored("sndout").toInt(), indexBack);
    QCOMPARE(Stored("sndoutName").toString(), nameBack);
}

KORVEL_AUDIO_TEST_MAIN(TestSoundChoice)
#include "tst_soundchoice.moc"
