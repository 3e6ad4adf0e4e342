/*
 * Feeds a CReceptionRecorder packets of a known tone with a device state and examines the WAV
 * files that appear in a temporary folder. A run of packets in Receiving followed by one in Idle
 * makes one recording; WaitIdle() then waits for the files, and the signals for saved or failed
 * recordings are collected by spies. The cap test follows files by inode, so a file put in
 * another's place is not mistaken for it. One test records in a forked child that kills itself, so
 * that the next run finds an unfinished file.
 */
#include "DebugCapture.h"
#include "ToneAnalysis.h"
#include "platform/ThreadSanitizer.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CReceptionRecorder.h"
#include "remote/CRecordIndex.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int P = KorvelProtocol::PacketSamples;
constexpr char Idle = 1, Receiving = 2;
constexpr int Hz = 145500000;
const ToneAnalysis::Tone Tone{1000, 8000};

// A file that cannot be opened gives the zeros set here, so a wrong or missing file shows up in
// the caller's comparison of rate, format or samples.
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
    // A frame has one sample for each channel, while sf_read_short() counts single samples, hence
    // the product.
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
    void capDeletesOnlyItsOwn();
    void killedRunLeftoversGo();
    void folderRefused_data();
    void folderRefused();

private:
    // Packets in `state` carrying the tone from sample `first` on.
    void Feed(char state, int packets, qint64 first = 0);
    QStringList Recordings() const;
    // Receptions of 60 packets each; the inodes of their files, in order.
    QVector<quint64> Record(int receptions);
    static quint64 Inode(const QString& path);
    QSet<quint64> Ours(const QStringList& others, qint64* bytes) const;
    void Put(const QString& name, int bytes);
    // init() does not create this folder: the recorder makes it when it is missing, and
    // folderRefused() puts a file or a FIFO at this path.
    QString Folder() const { return Dir->path() + "/receptions"; }

    // Declared before Recorder, so that the recorder is destroyed first; cleanup() keeps the same
    // order.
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
        // The tone runs on across packets: sample k of packet p is number first + p * P + k. A new
        // call starts again at its own first, whatever was fed before.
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
    // The idle packets carry the tone as well, so one of them in the file would break the exact
    // comparison with 150 packets below.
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
    // fromString() gives a local time; this relabels it as UTC without moving the clock reading.
    start.setTimeSpec(Qt::UTC);
    // The name carries whole seconds, so the lower bound is cut to whole seconds too: 12:00:03.700
    // becomes 12:00:03.000.
    QVERIFY(start >= before.addMSecs(-before.time().msec()) && start <= after);
    // The signal may still be on its way after WaitIdle(), so this runs the event loop until it
    // arrives.
    QTRY_COMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), Folder() + "/" + files[0]);

    const Wav wav = ReadWav(Folder() + "/" + files[0]);
    QCOMPARE(wav.Rate, 8000);
    QCOMPARE(wav.Channels, 1);
    QCOMPARE(wav.Format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    QCOMPARE(wav.Samples, Tone.Samples(150 * P));
    const ToneAnalysis::ToneFigures figures = ToneAnalysis::Measure(wav.Samples, Tone);
    qInfo().noquote() << wav.Samples.size() / 8000.0 << "s," << figures.Text();
    // Hidden files are listed as well, so an unfinished temporary file would show beside the index
    // and the recording.
    QCOMPARE(QDir(Folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({CRecordIndex::FileName, files[0]}));
}

void TestReceptionRecorder::eachReceptionItsFile()
{
    Recorder->SetFolder(Folder(), 500ll << 20);
    Feed(Receiving, 60);
    Feed(Idle, 1);
    // The two receptions may begin within the same second, so the frequency in the name tells the
    // files apart; their lengths, 60 and 70 packets, then show that each holds its own reception.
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
    // Set and at once taken back: an empty folder name turns recording off again.
    Recorder->SetFolder(Folder(), 500ll << 20);
    Recorder->SetFolder(QString(), 500ll << 20);
    Feed(Receiving, 60);
    Feed(Idle, 1);
    QVERIFY(Recordings().isEmpty());
}

QVector<quint64> TestReceptionRecorder::Record(int receptions)
{
    QSignalSpy saved(Recorder.get(), &CReceptionRecorder::RecordingSaved);
    QVector<quint64> written;
    for (int n = 0; n < receptions; ++n) {
        Feed(Receiving, 60);
        Feed(Idle, 1);
        Recorder->WaitIdle();
        // The signal may be here already, and wait() would then sit out its two seconds for
        // another one. After a timeout the list so far is returned, which the callers notice by
        // its size.
        if (saved.count() <= n && !saved.wait(2000))
            return written;
        written << Inode(saved.at(n).at(0).toString());
    }
    return written;
}

quint64 TestReceptionRecorder::Inode(const QString& path)
{
    // The word struct is needed because the function stat() hides the type of the same name; the
    // empty braces zero the variable.
    struct stat st
    {
    };
    // lstat() looks at a link itself, so a link put in a recording's place has an inode of its
    // own. A name that is not there gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// The recordings in the folder (regular files, the operator's aside) by
// inode, and the bytes they take.
QSet<quint64> TestReceptionRecorder::Ours(const QStringList& others, qint64* bytes) const
{
    QSet<quint64> inodes;
    *bytes = 0;
    for (const QFileInfo& file : QDir(Folder()).entryInfoList(QDir::Files | QDir::NoSymLinks)) {
        if (others.contains(file.fileName()))
            continue;
        inodes << Inode(file.filePath());
        *bytes += file.size();
    }
    return inodes;
}

void TestReceptionRecorder::Put(const QString& name, int bytes)
{
    // An absolute name goes where it says, as for the file outside the folder; other names go into
    // the folder.
    QFile file(name.startsWith('/') ? name : Folder() + "/" + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(bytes));
}

// Past the cap the recorder deletes its own recordings, oldest written
// first, and nothing else: not an operator's file named like a recording,
// not a future-dated one, not a recording that gained a second hard link,
// not a link put in a recording's place (nor its target).
void TestReceptionRecorder::capDeletesOnlyItsOwn()
{
    // A packet is 160 samples, so a reception is 9,600 samples, or 19,200 bytes and a header. Five
    // take a little over 96,000 bytes; a sixth would pass the cap.
    const int cap = 100000; // five receptions of 60 packets
    QVERIFY(QDir().mkpath(Folder()));
    const QStringList others{"20200101-000002Z-145000000.wav", "20991231-235959Z-145500000.wav",
                             "notes.txt"};
    // At 921,600 and 204,800 bytes the first two files are each larger than the cap, so counting
    // them would leave no room for a recording.
    Put(others[0], 900 * 1024);
    Put(others[1], 200 * 1024);
    Put(others[2], 10);
    const QString outside = Dir->path() + "/elsewhere.wav";
    Put(outside, 40000);
    Recorder->SetFolder(Folder(), cap);

    const QVector<quint64> first = Record(8);
    QCOMPARE(first.size(), 8);
    qint64 bytes = 0;
    // Eight were written and five fit, so the first three are gone.
    QCOMPARE(Ours(others, &bytes), QSet<quint64>(first.begin() + 3, first.end()));
    QVERIFY(bytes <= cap);

    // The oldest two left: one gains a hard link, one is replaced by a link.
    QString linked;
    QString replaced;
    for (const QFileInfo& file : QDir(Folder()).entryInfoList(QDir::Files)) {
        if (Inode(file.filePath()) == first[3])
            linked = file.filePath();
        if (Inode(file.filePath()) == first[4])
            replaced = file.filePath();
    }
    QCOMPARE(::link(QFile::encodeName(linked).constData(),
                    QFile::encodeName(Dir->path() + "/taken.wav").constData()),
             0);
    QVERIFY(QFile::remove(replaced));
    QVERIFY(QFile::link(outside, replaced));
    const QVector<quint64> more = Record(4);
    QCOMPARE(more.size(), 4);
    // Neither the hard-linked file nor the link counts as the recorder's own any more, which
    // leaves first[5] to first[7]. Four more make seven, two above what fits, so the oldest two,
    // first[5] and first[6], are deleted.
    QSet<quint64> kept(more.begin(), more.end());
    kept << first[3] << first[7];
    QCOMPARE(Ours(others, &bytes), kept);
    QCOMPARE(Inode(linked), first[3]);
    QCOMPARE(QFileInfo(replaced).symLinkTarget(), outside);
    QCOMPARE(QFileInfo(outside).size(), 40000);
    QCOMPARE(QFileInfo(Folder() + "/" + others[0]).size(), 900 * 1024);
    QCOMPARE(QFileInfo(Folder() + "/" + others[1]).size(), 200 * 1024);
    const int files = QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size();
    qInfo() << "kept" << files << "files; the recorder's own take"
            << bytes - QFileInfo(linked).size() << "bytes of" << cap;
    // The operator's three files, the hard-linked one and the link, and five recordings. Hidden
    // names, such as the index, are not listed here.
    QCOMPARE(files, 3 + 2 + 5);
    QVERIFY(bytes - QFileInfo(linked).size() <= cap);
}

// A run killed while recording leaves its hidden temporary file; the next
// run removes it before it records, and only it.
void TestReceptionRecorder::killedRunLeftoversGo()
{
#ifdef KORVELFM_THREAD_SANITIZER
    QSKIP("the recording child starts threads, which ThreadSanitizer forbids after a fork");
#endif
    QVERIFY(QDir().mkpath(Folder()));
    const QString lookAlike = ".20260101-000000Z-145500000.wav.AbCdEf";
    Put(lookAlike, 1000);
    // The fork comes before this process gives its recorder a folder. A child has just the thread
    // that called fork(), so the recorder must begin its work inside the child.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        Recorder->SetFolder(Folder(), 500ll << 20);
        // No idle packet follows, so the reception is still open when the child dies. WaitIdle()
        // lets the work so far finish, and SIGKILL then leaves no chance to clean up.
        Feed(Receiving, 60);
        Recorder->WaitIdle();
        std::raise(SIGKILL);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const QRegularExpression temporary("^\\.\\d{8}-\\d{6}Z-145500000\\.wav\\.\\w{6}$");
    const auto hidden = [&] {
        return QDir(Folder()).entryList({".2*"}, QDir::Files | QDir::Hidden, QDir::Name);
    };
    // One is the child's file, the other the look-alike, which has the same form of name but was
    // not made by the recorder.
    QCOMPARE(hidden().filter(temporary).size(), 2);

    Recorder->SetFolder(Folder(), 500ll << 20);
    QCOMPARE(Record(1).size(), 1);
    QCOMPARE(hidden(), QStringList{lookAlike});
    QCOMPARE(Recordings().size(), 1);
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
    // Sixty packets were refused, yet there is one log line, just as there is one signal.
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
