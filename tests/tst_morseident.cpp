#include "MorseDecoder.h"
#include "remote/CMorseIdent.h"
#include "remote/CPromptSound.h"
#include "remote/CVoiceFile.h"

#include <QTest>
#include <cmath>

namespace {
QVector<qint16> Audio(const QString& callsign, int wpm, int tone)
{
    const std::vector<qint16> samples = CMorseIdent::Render(callsign, wpm, tone);
    return QVector<qint16>(samples.begin(), samples.end());
}

// Where each stretch of sound starts and ends, in samples.
QVector<QPair<int, int>> Elements(const QVector<qint16>& audio)
{
    QVector<QPair<int, int>> elements;
    int start = -1;
    // Within an element the tone crosses zero but never rests there for
    // more than two samples.
    int silent = 3;
    for (int n = 0; n < audio.size(); ++n) {
        silent = audio[n] == 0 ? silent + 1 : 0;
        if (audio[n] != 0 && start < 0)
            start = n;
        if (start >= 0 && (silent == 3 || n == audio.size() - 1)) {
            elements << qMakePair(start, n - silent + 1);
            start = -1;
        }
    }
    return elements;
}
} // namespace

class TestMorseIdent : public QObject
{
    Q_OBJECT

private slots:
    void decoded_data();
    void decoded();
    void softEdges();
    void clean_data();
    void clean();
    void shippedPrompts_data();
    void shippedPrompts();
};

void TestMorseIdent::decoded_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<int>("wpm");
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("text");

    QTest::newRow("default speed and tone") << "DL1ABC" << 20 << 800 << "DL1ABC";
    QTest::newRow("lower case, portable") << "g4xyz/p" << 25 << 600 << "G4XYZ/P";
    QTest::newRow("two words") << "EI TM" << 12 << 1200 << "EI TM";
    QTest::newRow("fastest, high tone") << "N0CALL" << 40 << 3000 << "N0CALL";
    QTest::newRow("slowest, low tone") << "K9Q" << 5 << 300 << "K9Q";
}

// Read back by ear, as it were: tone detection, mark and space lengths.
void TestMorseIdent::decoded()
{
    QFETCH(QString, callsign);
    QFETCH(int, wpm);
    QFETCH(int, tone);
    QFETCH(QString, text);

    const QVector<qint16> audio = Audio(callsign, wpm, tone);
    const MorseDecoder::Decoded decoded = MorseDecoder::Decode(audio, tone, wpm);
    qInfo().noquote() << decoded.Figures() << "expected dot" << 1200.0 / wpm << "ms";
    QCOMPARE(decoded.Text, text);
    QVERIFY2(std::abs(decoded.DotMs - 1200.0 / wpm) < 1.0, qPrintable(decoded.Figures()));
    QVERIFY2(std::abs(decoded.Peak / CMorseIdent::Amplitude - 1) < 0.05,
             qPrintable(decoded.Figures()));
    // The lead-in: the first mark starts 200 ms in, give or take the
    // detector's 10 ms window.
    QVERIFY2(std::abs(decoded.FirstMark - CMorseIdent::LeadSamples) <= 80,
             qPrintable(QString::number(decoded.FirstMark)));
    // Nothing trails the last mark.
    QVERIFY(audio.size() - decoded.LastMarkEnd <= 80);
}

// Every element fades in and out over 5 ms: its first and last half
// millisecond stay under a tenth of full level, its middle reaches it.
void TestMorseIdent::softEdges()
{
    const QVector<qint16> audio = Audio("DL1ABC", 20, 800);
    const QVector<QPair<int, int>> elements = Elements(audio);
    QCOMPARE(elements.size(), 3 + 4 + 5 + 2 + 4 + 4);
    const double tenth = CMorseIdent::Amplitude / 10;
    for (const auto& element : elements) {
        int edge = 0, middle = 0;
        for (int n = element.first; n < element.second; ++n) {
            const int fromEdge = qMin(n - element.first, element.second - 1 - n);
            if (fromEdge < 4)
                edge = qMax(edge, qAbs(int(audio[n])));
            else if (fromEdge >= CMorseIdent::RampSamples)
                middle = qMax(middle, qAbs(int(audio[n])));
        }
        QVERIFY2(edge < tenth, qPrintable(QString("edge %1 at %2").arg(edge).arg(element.first)));
        QVERIFY(middle > 0.95 * CMorseIdent::Amplitude);
    }
}

void TestMorseIdent::clean_data()
{
    QTest::addColumn<QString>("callsign");
    QTest::addColumn<QString>("clean");

    QTest::newRow("upper case") << "dl1abc"
                                << "DL1ABC";
    QTest::newRow("spaces at the ends and doubled") << "  g4  xyz "
                                                    << "G4 XYZ";
    QTest::newRow("characters without Morse") << "A@B_C"
                                              << "ABC";
    QTest::newRow("nothing sendable") << QString::fromUtf8("äö @") << "";
    QTest::newRow("too long") << "ABCDEFGHIJKLMNOPQRS"
                              << "ABCDEFGHIJKLMNOP";
}

void TestMorseIdent::clean()
{
    QFETCH(QString, callsign);
    QFETCH(QString, clean);
    QCOMPARE(CMorseIdent::Clean(callsign), clean);
    QCOMPARE(CMorseIdent::Render(callsign, 20, 800).empty(), clean.isEmpty());
}

void TestMorseIdent::shippedPrompts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("tone");

    QTest::newRow("p1: REC, then the tone to speak after") << "p1.bin"
                                                           << "REC"
                                                           << "T";
    QTest::newRow("p2: NIL") << "p2.bin"
                             << "NIL"
                             << "";
}

// The prompts the package installs, as the build wrote them: Morse at its
// speed and tone, and p1's long tone on a tone of its own.
void TestMorseIdent::shippedPrompts()
{
    QFETCH(QString, name);
    QFETCH(QString, words);
    QFETCH(QString, tone);

    const std::vector<qint16> rendered = CPromptSound::Render(name);
    QVector<qint16> built(CVoiceFile::MaxBytes / 2);
    QString why;
    const int samples =
        CVoiceFile::Load(QStringLiteral(KORVEL_PROMPTS_DIR "/") + name, built.data(), &why);
    QVERIFY2(samples > 0, qPrintable(why));
    built.resize(samples);
    QCOMPARE(built, QVector<qint16>(rendered.begin(), rendered.end()));
    QCOMPARE(MorseDecoder::Decode(built, CPromptSound::ToneHz, CPromptSound::Wpm).Text, words);
    // The tone follows the words.
    if (!tone.isEmpty()) {
        const int spoken =
            int(CMorseIdent::Render(words, CPromptSound::Wpm, CPromptSound::ToneHz).size());
        QCOMPARE(
            MorseDecoder::Decode(built.mid(spoken), CPromptSound::LastToneHz, CPromptSound::ToneWpm)
                .Text,
            tone);
    }
}

QTEST_GUILESS_MAIN(TestMorseIdent)
#include "tst_morseident.moc"
