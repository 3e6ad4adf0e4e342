/*
 * Checks that voice messages stored as WAV files come out as 8 kHz, 16-bit mono samples, that
 * unreadable or badly sized ones are refused, and that CRemoteHandler sends the result packet by
 * packet. The files go into a temporary folder and are then either loaded straight into a shared
 * buffer or played by a handler. The loading tests ask for "5.bin" even when just "5.wav" exists,
 * because the loader itself falls back to the WAV. The handler tests depend on call order: remote
 * on, some packets, the digit, one more packet, a wait for the file worker, then the packets to
 * send.
 */
#include "SampleFiles.h"
#include "ToneAnalysis.h"
#include "protocol/KorvelProtocol.h"
#include "remote/CRemoteHandler.h"
#include "remote/CVoiceFile.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sndfile.h>
#include <vector>

namespace {

constexpr int P = KorvelProtocol::PacketSamples;
constexpr double ToneHz = 1000;
constexpr double ToneAmplitude = 8000;

// The tone every file carries.
const ToneAnalysis::Tone Wav{ToneHz, ToneAmplitude};

} // namespace

class TestVoiceFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void wavConverted_data();
    void wavConverted();
    void lengthAfterConversion_data();
    void lengthAfterConversion();
    void binWins();
    void notSound_data();
    void notSound();
    void digitPlaysWav();
    void brokenFileSaidOnce();
    void badFloats_data();
    void badFloats();

private:
    QString Path(const QString& name) const { return Dir->path() + "/" + name; }
    int Load(const QString& name);
    // One second of float silence at `rate` with `count` samples of `value`
    // from sample 1000 on (all of them when count is negative).
    bool WriteFloats(const QString& name, int rate, float value, int count);

    // Made anew by init for every data row, so a 5.wav left by one row cannot be picked up by the
    // next.
    std::unique_ptr<QTemporaryDir> Dir;
    // CVoiceFile::Load gets this as a bare pointer without a length, so it must hold MaxBytes. It
    // is not cleared between rows: samples past the returned count may be old and must not be
    // compared.
    std::vector<qint16> Buffer = std::vector<qint16>(CVoiceFile::MaxBytes / 2);
};

void TestVoiceFile::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
}

void TestVoiceFile::cleanup()
{
    // Deletes the folder with its files. A handler is local to its test, so it is already gone by
    // now.
    Dir.reset();
}

// Gives the number of samples now in Buffer, or a negative value for a refused file, whose reason
// is logged.
int TestVoiceFile::Load(const QString& name)
{
    QString why;
    const int samples = CVoiceFile::Load(Path(name), Buffer.data(), &why);
    if (samples < 0)
        qInfo() << why;
    return samples;
}

bool TestVoiceFile::WriteFloats(const QString& name, int rate, float value, int count)
{
    std::vector<float> samples(size_t(rate), 0.0f);
    // A count of 24 fills samples 1000 to 1023. Nothing limits the range, so 1000 + count must not
    // exceed rate.
    const size_t first = count < 0 ? 0 : 1000;
    const size_t end = count < 0 ? samples.size() : first + size_t(count);
    std::fill(samples.begin() + long(first), samples.begin() + long(end), value);
    return SampleFiles::WriteFloatWav(Path(name), rate, samples);
}

void TestVoiceFile::wavConverted_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("format");
    // 8000 needs no rate conversion, 16000 and 48000 are whole multiples of it, and 44100 gives
    // the uneven ratio 5.5125.
    for (int rate : {8000, 16000, 44100, 48000}) {
        for (int channels : {1, 2}) {
            for (int format : {SF_FORMAT_PCM_16, SF_FORMAT_FLOAT}) {
                const QString name = QString("%1 Hz, %2, %3")
                                         .arg(rate)
                                         .arg(channels == 1 ? "mono" : "stereo")
                                         .arg(format == SF_FORMAT_FLOAT ? "float" : "16-bit");
                QTest::newRow(qPrintable(name)) << rate << channels << format;
            }
        }
    }
}

// 1.5 s of a 1 kHz tone becomes 12,000 samples at 8 kHz carrying the same
// tone at the same level, whatever the file's rate, channels and format.
void TestVoiceFile::wavConverted()
{
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, format);
    QVERIFY(SampleFiles::WriteToneWav(Path("5.wav"), Wav, rate, channels, format, 1.5));
    const int samples = Load("5.bin");
    // Resampling may round the length: at 44.1 kHz the file holds 66,150 samples, and 66,150 /
    // 5.5125 = 12,000.
    QVERIFY(std::abs(samples - 12000) <= 2);
    const QVector<qint16> got(Buffer.begin(), Buffer.begin() + samples);
    const ToneAnalysis::Tone tone{ToneHz, ToneAmplitude};
    const ToneAnalysis::ToneFigures figures = ToneAnalysis::Measure(got, tone);
    qInfo().noquote() << samples << "samples," << figures.Text();
    QVERIFY(std::abs(figures.Hz - ToneHz) < 1.0);
    // Two percent is tight enough to catch stereo channels added without halving, which would
    // double the level.
    QVERIFY(std::abs(figures.Rms - tone.Rms()) < 0.02 * tone.Rms());
    // Without resampling each sample must match the generated tone exactly, even from a float or
    // stereo file. At the other rates just length, frequency and level can be compared.
    if (rate == 8000) {
        for (int n = 0; n < samples; ++n)
            QCOMPARE(Buffer[size_t(n)], SampleFiles::ToneSample(Wav, n, rate));
    }
}

void TestVoiceFile::lengthAfterConversion_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<bool>("accepted");
    // Converted, 0.45 s is 3,600 samples and 0.55 s is 4,400. The short file itself holds 21,600,
    // so it is refused only if the length is judged after conversion.
    QTest::newRow("48 kHz, 0.45 s: too short") << 48000 << 0.45 << false;
    QTest::newRow("48 kHz, 0.55 s") << 48000 << 0.55 << true;
    // Converted, 249 s is 1,992,000 samples and 251 s is 2,008,000. The 249 s file holds twice its
    // converted count, so judging it by its own length would refuse it.
    QTest::newRow("16 kHz, 249 s") << 16000 << 249.0 << true;
    QTest::newRow("16 kHz, 251 s: too long") << 16000 << 251.0 << false;
}

// The limits of the raw files hold after conversion.
void TestVoiceFile::lengthAfterConversion()
{
    QFETCH(int, rate);
    QFETCH(double, seconds);
    QFETCH(bool, accepted);
    QVERIFY(SampleFiles::WriteToneWav(Path("5.wav"), Wav, rate, 1, SF_FORMAT_PCM_16, seconds));
    const int samples = Load("5.bin");
    QCOMPARE(samples >= 0, accepted);
    if (accepted)
        QVERIFY(std::abs(samples - int(seconds * 8000)) <= 2);
}

// With both present the raw file plays, and a missing ".bin" finds the WAV.
void TestVoiceFile::binWins()
{
    QVERIFY(SampleFiles::WriteToneWav(Path("5.wav"), Wav, 8000, 1, SF_FORMAT_PCM_16, 1.0));
    QFile raw(Path("5.bin"));
    QVERIFY(raw.open(QIODevice::WriteOnly));
    // 9,000 bytes are 4,500 samples against the WAV's 8,000, so the count shows which file was
    // read. Both bytes of a sample are 0x11, which makes 0x1111 right in either byte order.
    QCOMPARE(raw.write(QByteArray(9000, '\x11')), qint64(9000));
    raw.close();
    QCOMPARE(Load("5.bin"), 4500);
    QCOMPARE(Buffer[0], qint16(0x1111));
    QVERIFY(raw.remove());
    QCOMPARE(Load("5.bin"), 8000);
}

void TestVoiceFile::notSound_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("truncateTo");
    QTest::newRow("text") << QByteArray(20000, 'x') << QByteArray();
    // Uncut, this file carries 480,000 stereo float frames, 3,840,000 bytes of data; 100 bytes are
    // kept.
    QTest::newRow("header of a long file, data cut off") << QByteArray() << QByteArray("100");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

// What libsndfile cannot read, or a header promising data that is not
// there, is refused (the cut file holds too little to play).
void TestVoiceFile::notSound()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, truncateTo);
    if (!truncateTo.isEmpty()) {
        QVERIFY(SampleFiles::WriteToneWav(Path("5.wav"), Wav, 48000, 2, SF_FORMAT_FLOAT, 10));
        QVERIFY(QFile::resize(Path("5.wav"), truncateTo.toInt()));
    } else {
        // The file closes at the end of this block, which flushes the bytes before Load opens it.
        QFile file(Path("5.wav"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QCOMPARE(Load("5.bin"), -1);
}

// A digit whose message is a 44.1 kHz stereo WAV sends it at 8 kHz: as
// many packets as its length asks for, carrying the tone.
void TestVoiceFile::digitPlaysWav()
{
    QVERIFY(SampleFiles::WriteToneWav(Path("4.wav"), Wav, 44100, 2, SF_FORMAT_PCM_16, 2.0));
    CRemoteHandler handler;
    handler.SetMessageFolders(Dir->path() + "/", QString());
    handler.SetRemote(true);
    qint16 packet[P] = {};
    for (int p = 0; p < 10; ++p)
        QCOMPARE(handler.ProcessAudio(packet, 2), PacketAction::Silence);
    handler.ProcessDtmf('4');
    QCOMPARE(handler.ProcessAudio(packet, 1), PacketAction::Silence);
    // A worker reads the file. Without this wait the loop below could ask for audio before the
    // samples are there, and the packet count would depend on timing.
    handler.WaitFilesIdle();
    QVector<qint16> sent;
    int packets = 0;
    do {
        // Cleared each time, so what is collected comes from the handler and not from the packet
        // before.
        std::fill(packet, packet + P, qint16(0));
        QCOMPARE(handler.ProcessAudio(packet, 3), PacketAction::Send);
        sent.append(QVector<qint16>(packet, packet + P));
        // Counted before the state is read, because the packet that ends the playback is itself
        // still sent.
        ++packets;
    } while (handler.State().PlaybackSetUp);
    // 2 s at 8 kHz are 16,000 samples, or 100 packets of 160.
    QCOMPARE(packets, 100);
    const ToneAnalysis::ToneFigures figures = ToneAnalysis::Measure(sent, {ToneHz, ToneAmplitude});
    qInfo().noquote() << figures.Text();
    QVERIFY(std::abs(figures.Hz - ToneHz) < 1.0);
}

// A broken 5.wav: p2.bin stands in, and why 5.wav did not play is said
// once, however often the digit asks for it.
void TestVoiceFile::brokenFileSaidOnce()
{
    QFile broken(Path("5.wav"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(20000, 'x'));
    broken.close();
    QFile standIn(Path("p2.bin"));
    QVERIFY(standIn.open(QIODevice::WriteOnly));
    // 8,000 bytes are 4,000 samples, exactly 25 packets, so even the last packet is full and
    // starts with 0x1111.
    standIn.write(QByteArray(8000, '\x11'));
    standIn.close();
    CRemoteHandler handler;
    handler.SetMessageFolders(Dir->path() + "/", QString());
    handler.SetRemote(true);
    QSignalSpy refused(&handler.Worker(), &CVoiceFileWorker::FileRefused);
    qint16 packet[P] = {};
    // One handler serves all three rounds; a new one each time could not show that repeated
    // refusals stay quiet.
    for (int over = 0; over < 3; ++over) {
        for (int p = 0; p < 5; ++p)
            handler.ProcessAudio(packet, 2);
        handler.ProcessDtmf('5');
        handler.ProcessAudio(packet, 1);
        handler.WaitFilesIdle();
        int packets = 0;
        do {
            QCOMPARE(handler.ProcessAudio(packet, 3), PacketAction::Send);
            ++packets;
        } while (handler.State().PlaybackSetUp);
        QCOMPARE(packets, 4000 / P);
        QCOMPARE(packet[0], qint16(0x1111));
    }
    // Polled with the event loop running, as the worker's report need not be in when the playback
    // ends.
    QTRY_COMPARE(refused.count(), 1);
    QCOMPARE(refused.at(0).at(0).toString(),
             QString("Voice file not played: 5.wav: not a sound file libsndfile reads"));
}

void TestVoiceFile::badFloats_data()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QTest::addColumn<int>("rate");
    QTest::addColumn<float>("value");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("loud");
    QTest::addColumn<int>("peak");
    QTest::newRow("8 kHz, 24 NaN") << 8000 << nan << 24 << 0 << 0;
    // Inside a resampling filter a single NaN would spread to the output samples around it, so
    // this row expects not one non-zero sample.
    QTest::newRow("48 kHz, one NaN") << 48000 << nan << 1 << 0 << 0;
    QTest::newRow("8 kHz, all NaN") << 8000 << nan << -1 << 0 << 0;
    QTest::newRow("48 kHz, all NaN") << 48000 << nan << -1 << 0 << 0;
    // The loud rows stay at 8 kHz, where 24 samples in the file are 24 in the buffer; resampling
    // would blur the edges and change the count.
    QTest::newRow("8 kHz, 24 +inf") << 8000 << inf << 24 << 24 << 32767;
    QTest::newRow("8 kHz, 24 -inf") << 8000 << -inf << 24 << 24 << 32768;
    QTest::newRow("8 kHz, 24 overs") << 8000 << 1e30f << 24 << 24 << 32767;
}

// NaN is silence; infinities and overs reach full scale and no further.
void TestVoiceFile::badFloats()
{
    QFETCH(int, rate);
    QFETCH(float, value);
    QFETCH(int, count);
    QFETCH(int, loud);
    QFETCH(int, peak);
    QVERIFY(WriteFloats("5.wav", rate, value, count));
    const int samples = Load("5.bin");
    QCOMPARE(samples, 8000);
    const auto end = Buffer.begin() + samples;
    QCOMPARE(int(std::count_if(Buffer.begin(), end, [](qint16 s) { return s != 0; })), loud);
    const auto [low, high] = std::minmax_element(Buffer.begin(), end);
    // The low end is negated as int because 32768 does not fit a qint16. For -inf, low is -32768
    // and high is 0, which gives 32768.
    QCOMPARE(std::max(-int(*low), int(*high)), peak);
}

QTEST_GUILESS_MAIN(TestVoiceFile)
#include "tst_voicefile.moc"
