#include "DebugCapture.h"
#include "ToneAnalysis.h"
#include "remote/CReceptionRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sndfile.h>
#include <sys/stat.h>

namespace {

constexpr int P = CReceptionRecorder::PacketSamples;
constexpr char Idle = 1, Receiving = 2;
constexpr int Hz = 145500000;
const ToneAnalysis::Tone Tone{1000, 8000};

struct Wav
{
    int Rate = 0;
    int Channels = 0;
    int Format = 0;
    QVector<qint16> Samples;
};

Wav ReadWav(const QString& path)
{
    Wav wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return wav;
    wav.Rate = info.samplerate;
    wav.Channels = info.channels;
    wav.Format = info.format;
    wav.Samples.resize(int(info.frames * info.channels));
    sf_read_short(file, wav.Samples.data(), wav.Samples.size());
    sf_close(file);
    return wav;
}

} // namespace

class TestReceptionRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void receptionBecomesWav();
    void eachReceptionItsFile();
    void offRecordsNothing();
    void capDeletesOldest();
    void folderRefused_data();
    void folderRefused();

private:
    // Packets in `state` carrying the tone from sample `first` on.
    void Feed(char state, int packets, qint64 first = 0);
    QStringList Recordings() const;
    QString Folder() const { return Dir->path() + "/receptions"; }

    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<CReceptionRecorder> Recorder;
};

void TestReceptionRecorder::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    Recorder = std::make_unique<CReceptionRecorder>();
    Recorder->SetFrequency(Hz);
}

void TestReceptionRecorder::cleanup()
{
    Recorder.reset();
    Dir.reset();
}

void TestReceptionRecorder::Feed(char state, int packets, qint64 first)
{
    qint16 samples[P];
    for (int p = 0; p < packets; ++p) {
        for (int k = 0; k < P; ++k)
            samples[k] = Tone.Sample(first + p * P + k);
        Recorder->Packet(samples, state);
    }
}

QStringList TestReceptionRecorder::Recordings() const
{
    return QDir(Folder()).entryList({"*.wav"}, QDir::Files, QDir::Name);
}

// One reception, one 8 kHz mono 16-bit WAV holding exactly its samples,
// named by the UTC time it began and the frequency.
void TestReceptionRecorder::receptionBecomesWav()
{
    QSignalSpy saved(Recorder.get(), &CReceptionRecorder::RecordingSaved);
    Recorder->SetFolder(Folder(), 500ll << 20);
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    Feed(Idle, 10);
    Feed(Receiving, 150);
    Feed(Idle, 5);
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    Recorder->WaitIdle();

    const QStringList files = Recordings();
    QCOMPARE(files.size(), 1);
    const QRegularExpressionMatch name =
        QRegularExpression("^(\\d{8}-\\d{6})Z-145500000\\.wav$").match(files[0]);
    QVERIFY2(name.hasMatch(), qPrintable(files[0]));
    QDateTime start = QDateTime::fromString(name.captured(1), "yyyyMMdd-HHmmss");
    start.setTimeSpec(Qt::UTC);
    QVERIFY(start >= before.addMSecs(-before.time().msec()) && start <= after);
    QTRY_COMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), Folder() + "/" + files[0]);

    const Wav wav = ReadWav(Folder() + "/" + files[0]);
    QCOMPARE(wav.Rate, 8000);
    QCOMPARE(wav.Channels, 1);
    QCOMPARE(wav.Format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    QCOMPARE(wav.Samples, Tone.Samples(150 * P));
    const ToneAnalysis::ToneFigures figures = ToneAnalysis::Measure(wav.Samples, Tone);
    qInfo().noquote() << wav.Samples.size() / 8000.0 << "s," << figures.Text();
    QCOMPARE(QDir(Folder()).entryList(QDir::Files | QDir::Hidden), files);
}

void TestReceptionRecorder::eachReceptionItsFile()
{
    Recorder->SetFolder(Folder(), 500ll << 20);
    Feed(Receiving, 60);
    Feed(Idle, 1);
    Recorder->SetFrequency(433000000);
    Feed(Receiving, 70, 1000000);
    Feed(Idle, 1);
    Recorder->WaitIdle();
    const QStringList files = Recordings();
    QCOMPARE(files.size(), 2);
    QVERIFY(files[0].endsWith("Z-145500000.wav") || files[0].endsWith("Z-433000000.wav"));
    int found = 0;
    for (const QString& file : files) {
        const Wav wav = ReadWav(Folder() + "/" + file);
        if (file.contains("433000000")) {
            QCOMPARE(wav.Samples.size(), 70 * P);
            QCOMPARE(wav.Samples.first(), Tone.Sample(1000000));
            ++found;
        } else {
            QCOMPARE(wav.Samples, Tone.Samples(60 * P));
            ++found;
        }
    }
    QCOMPARE(found, 2);
}

void TestReceptionRecorder::offRecordsNothing()
{
    Feed(Receiving, 60);
    Feed(Idle, 1);
    Recorder->SetFolder(Folder(), 500ll << 20);
    Recorder->SetFolder(QString(), 500ll << 20);
    Feed(Receiving, 60);
    Feed(Idle, 1);
    QVERIFY(Recordings().isEmpty());
}

// The oldest recordings go first until the folder is under its cap; other
// files, and links that only look like recordings, are never touched.
void TestReceptionRecorder::capDeletesOldest()
{
    QVERIFY(QDir().mkpath(Folder()));
    const QStringList old{"20240101-000000Z-145500000.wav", "20250101-000000Z-145500000.wav",
                          "20260101-000000Z-145500000.wav"};
    for (const QString& name : old + QStringList{"notes.txt"}) {
        QFile file(Folder() + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(40000));
    }
    QFile target(Dir->path() + "/elsewhere.wav");
    QVERIFY(target.open(QIODevice::WriteOnly) && target.resize(40000));
    target.close();
    QVERIFY(QFile::link(target.fileName(), Folder() + "/20230101-000000Z-1.wav"));

    Recorder->SetFolder(Folder(), 100000);
    Feed(Receiving, 125);
    Feed(Idle, 1);
    Recorder->WaitIdle();
    const QStringList left =
        QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QCOMPARE(left.size(), 4);
    QCOMPARE(left.mid(0, 2), QStringList({"20230101-000000Z-1.wav", old[2]}));
    QVERIFY(left[2].endsWith("Z-145500000.wav") && left[2] > old[2]);
    QCOMPARE(left[3], QString("notes.txt"));
    QCOMPARE(QFileInfo(target.fileName()).size(), 40000);
}

void TestReceptionRecorder::folderRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("the folder is a regular file") << "file";
    QTest::newRow("the folder is a FIFO") << "fifo";
}

// A folder that cannot take files is reported once per reception, and
// recording goes on when it can.
void TestReceptionRecorder::folderRefused()
{
    QFETCH(QString, kind);
    DebugCapture capture;
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(Folder()).constData(), 0600), 0);
    } else {
        QFile file(Folder());
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QSignalSpy failed(Recorder.get(), &CReceptionRecorder::RecordingFailed);
    Recorder->SetFolder(Folder(), 500ll << 20);
    Feed(Receiving, 60);
    Feed(Idle, 1);
    Recorder->WaitIdle();
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(failed.at(0).at(0).toString().startsWith("Reception not recorded: "));
    QCOMPARE(capture.Lines().size(), 1);

    const QString other = Dir->path() + "/other";
    Recorder->SetFolder(other, 500ll << 20);
    Feed(Receiving, 60);
    Feed(Idle, 1);
    Recorder->WaitIdle();
    QCOMPARE(QDir(other).entryList(QDir::Files).size(), 1);
}

QTEST_GUILESS_MAIN(TestReceptionRecorder)
#include "tst_receptionrecorder.moc"
