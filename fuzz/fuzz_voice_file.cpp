// Voice message files of any size and content, loaded directly and played
// the way Remote mode plays them: after a DTMF selection and the end of a
// reception, packet by packet until the playback ends.
//
// Input: a flags byte; with StretchBit, three bytes of file size (low byte
// first) follow and the rest of the input repeats up to that size, so that
// small inputs reach the large sizes; without it the rest is the file.
// With FloatWavBit the content is instead taken as 32-bit float samples
// (NaN, infinities and overs included) and written as a float WAV at a
// rate the next flag bits choose, which a load must turn into clean
// samples: NaN silent, nothing past full scale.

#include "protocol/KorvelProtocol.h"
#include "remote/CRemoteHandler.h"
#include "remote/CVoiceFile.h"

#include <cmath>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr quint8 StretchBit = 0x01;
constexpr quint8 TransmitBit = 0x02; // the device reports transmitting while it plays
constexpr int RouteShift = 2;        // two bits: how the file is reached
constexpr quint8 FloatWavBit = 0x10;
constexpr int RateShift = 5; // with FloatWavBit, two bits: the WAV's rate
constexpr int WavRates[] = {8000, 16000, 44100, 48000};
enum Route
{
    Digit = 0,
    Fallback = 1,
    Prompt = 2,
    DigitBesideFallback = 3
};

constexpr int P = KorvelProtocol::PacketSamples;
constexpr quint8 Idle = 1, Receiving = 2, Transmitting = 3;
// Any longer file is refused as this one is.
constexpr qint64 LargestStretch = CRemoteHandler::MaxFileBytes + 1;
// The reception before the selection: long enough that its own playback
// reaches a second packet, where the playing state counts.
constexpr int CallPackets = 2;
// A caller's message after the prompt: one second, the shortest kept.
constexpr int MessagePackets = CRemoteHandler::MinSavedSamples / P;

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_voice_file: %s\n", what);
    std::abort();
}

// Distinct sample series for what arrives from the device, what the caller
// says and the stand-in file, so that a sample from the wrong place shows.
qint16 Arrived(int index)
{
    return qint16(quint16(quint32(index) * 7919u + 13u));
}

qint16 Spoken(int index)
{
    return qint16(quint16(quint32(index) * 104729u + 71u));
}

qint16 Standby(int index)
{
    return qint16(quint16(quint32(index) * 31337u + 5u));
}

QByteArray BytesOf(const std::vector<qint16>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), int(2 * samples.size()));
}

bool Accepted(qint64 size)
{
    return size >= CRemoteHandler::MinFileBytes && size <= CRemoteHandler::MaxFileBytes;
}

QByteArray FileContent(const uint8_t* data, size_t size, quint8 flags)
{
    if (!(flags & StretchBit))
        return QByteArray(reinterpret_cast<const char*>(data), int(size));
    quint32 wanted = 0;
    for (size_t i = 0; i < 3 && i < size; ++i)
        wanted |= quint32(data[i]) << (8 * i);
    const size_t skip = std::min<size_t>(3, size);
    const QByteArray pattern(reinterpret_cast<const char*>(data + skip), int(size - skip));
    QByteArray content(int(std::min<qint64>(wanted, LargestStretch)), '\0');
    for (int at = 0; !pattern.isEmpty() && at < content.size(); at += pattern.size())
        std::memcpy(content.data() + at, pattern.constData(),
                    size_t(std::min(pattern.size(), content.size() - at)));
    return content;
}

// Removed with its files when the run ends.
std::unique_ptr<QTemporaryDir> Folder;
CRemoteHandler* Handler = nullptr;

QString Path(const char* name)
{
    return Folder->path() + QLatin1Char('/') + QLatin1String(name);
}

void Write(const char* name, const QByteArray& bytes)
{
    QFile file(Path(name));
    Require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
            "cannot write a voice file");
}

QByteArray Read(const char* name)
{
    Handler->WaitFilesIdle();
    QFile file(Path(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void EmptyFolder()
{
    Handler->WaitFilesIdle();
    QDir folder(Folder->path());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        folder.remove(name);
}

// The handler as the device going off leaves it, Remote ticked; the buffer
// keeps what it holds.
void Reset()
{
    Handler->WaitFilesIdle();
    qint16 samples[P] = {};
    Handler->ProcessAudio(samples, 0);
    Handler->SetRemote(true);
}

const char* FileName(Route route)
{
    switch (route) {
    case Fallback:
        return "p2.bin";
    case Prompt:
        return "p1.bin";
    default:
        return "1.bin";
    }
}

void LoadDirectly(const QByteArray& content, Route route)
{
    static std::vector<qint16> buffer(CVoiceFile::MaxBytes / 2);
    QString why;
    const int samples = CVoiceFile::Load(Path(FileName(route)), buffer.data(), &why);
    Require((samples >= 0) == Accepted(content.size()), "load accepted the wrong sizes");
    if (samples < 0)
        return;
    Require(samples == content.size() / 2, "a load must bring the whole file");
    Require(std::memcmp(buffer.data(), content.constData(), size_t(2 * samples)) == 0,
            "a load must bring the file's samples");
}

// What a clean 8 kHz load makes of one float sample.
qint16 Expected(float value)
{
    const float clean = std::isnan(value) ? 0.0f : std::fmax(-1.0f, std::fmin(1.0f, value));
    return qint16(std::fmax(-32768.0f, std::fmin(32767.0f, std::nearbyint(clean * 32768.0f))));
}

// The content's floats as a WAV "1.wav"; at 8 kHz every sample is checked,
// at other rates a file of nothing but NaN must load as silence.
void LoadFloatWav(const QByteArray& content, int rate)
{
    std::vector<float> floats(size_t(content.size()) / sizeof(float));
    // An empty vector's data() may be null, which memcpy must not be given.
    if (!floats.empty())
        std::memcpy(floats.data(), content.constData(), floats.size() * sizeof(float));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(QFile::encodeName(Path("1.wav")).constData(), SFM_WRITE, &info);
    Require(file != nullptr, "cannot write a WAV file");
    sf_write_float(file, floats.data(), sf_count_t(floats.size()));
    sf_close(file);
    static std::vector<qint16> buffer(CVoiceFile::MaxBytes / 2);
    QString why;
    const int samples = CVoiceFile::Load(Path("1.bin"), buffer.data(), &why);
    if (samples < 0)
        return;
    const bool allNan =
        std::all_of(floats.begin(), floats.end(), [](float f) { return std::isnan(f); });
    for (int n = 0; n < samples; ++n) {
        if (rate == 8000)
            Require(buffer[size_t(n)] == Expected(floats[size_t(n)]), "a float sample not cleaned");
        else if (allNan)
            Require(buffer[size_t(n)] == 0, "NaN must load as silence");
    }
}

// Packets of the caller's speech in state Receiving, numbered from first.
void Receive(int packets, int first)
{
    qint16 samples[P];
    for (int p = 0; p < packets; ++p) {
        for (int k = 0; k < P; ++k)
            samples[k] = Spoken((first + p) * P + k);
        Require(Handler->ProcessAudio(samples, Receiving) == PacketAction::Silence,
                "a recorded reception is heard");
    }
}

// The samples a playback must send, in order; the rest of its last packet
// goes out as it arrived.
struct Playback
{
    const qint16* Samples;
    int Count;
};

Playback Of(const std::vector<qint16>& samples)
{
    return Playback{samples.data(), int(samples.size())};
}

Playback Of(const QByteArray& file)
{
    return Playback{reinterpret_cast<const qint16*>(file.constData()), file.size() / 2};
}

// The end of a reception and the playback that follows, in the given state;
// true if exactly the expected packets went out and the playback ended.
bool PlaysOut(quint8 state, Playback expected)
{
    const int packets = std::max(1, (expected.Count + P - 1) / P);
    qint16 samples[P];
    quint8 now = Idle;
    for (int p = 0; p < packets; ++p) {
        if (p > 0 && !Handler->State().PlaybackSetUp)
            return false;
        for (int k = 0; k < P; ++k)
            samples[k] = Arrived(p * P + k);
        PacketAction result = Handler->ProcessAudio(samples, now);
        if (p == 0 && Handler->State().Phase == RemotePhase::Loading) {
            // Nothing goes out until the file is read.
            if (result != PacketAction::Silence)
                return false;
            Handler->WaitFilesIdle();
            for (int k = 0; k < P; ++k)
                samples[k] = Arrived(k);
            result = Handler->ProcessAudio(samples, now);
        }
        if (result != PacketAction::Send)
            return false;
        for (int k = 0, at = p * P; k < P; ++k, ++at) {
            if (samples[k] != (at < expected.Count ? expected.Samples[at] : Arrived(at)))
                return false;
        }
        now = state;
    }
    return !Handler->State().PlaybackSetUp;
}

std::vector<qint16> Recorded(int packets, int first)
{
    std::vector<qint16> samples;
    for (int at = first * P; at < (first + packets) * P; ++at)
        samples.push_back(Spoken(at));
    return samples;
}

void Dtmf(const char* keys)
{
    for (const char* key = keys; *key; ++key)
        Handler->ProcessDtmf(*key);
}

// A digit's message, or p2.bin when the digit's file cannot be played, or
// the caller's own words when neither can.
void PlayMessage(const QByteArray& content, Route route, quint8 state)
{
    std::vector<qint16> standby(CRemoteHandler::MinFileBytes / 2);
    for (size_t at = 0; at < standby.size(); ++at)
        standby[at] = Standby(int(at));
    if (route == DigitBesideFallback)
        Write("p2.bin", BytesOf(standby));
    Reset();
    Receive(CallPackets, 0);
    Dtmf("1");
    const std::vector<qint16> call = Recorded(CallPackets, 0);
    const bool fileLoads = Accepted(content.size());
    const bool standbyLoads = !fileLoads && route == DigitBesideFallback;
    Playback expected = Of(call);
    if (fileLoads)
        expected = Of(content);
    else if (standbyLoads)
        expected = Of(standby);
    Require(PlaysOut(state, expected), "the wrong samples were played");
    Require(Handler->State().PlayMessage == !(fileLoads || standbyLoads),
            "a message not played must be tried again");
}

// '*' and the digit: the file as the prompt, then the caller's message kept
// in the digit's file if the prompt went out on the air.
void PromptThenSave(const QByteArray& content, quint8 state)
{
    Reset();
    Receive(CallPackets, 0);
    Dtmf("*1");
    const bool accepted = Accepted(content.size());
    const std::vector<qint16> call = Recorded(CallPackets, 0);
    const Playback prompt = accepted ? Of(content) : Of(call);
    Require(PlaysOut(state, prompt), "the wrong prompt was played");
    Receive(MessagePackets, CallPackets);
    const std::vector<qint16> message = Recorded(MessagePackets, CallPackets);
    if (state == Transmitting) {
        Require(PlaysOut(state, Of(message)), "the message was not played back");
        Require(Read("1.bin") == BytesOf(message), "the message was not kept");
        return;
    }
    // A prompt that never went out on the air is played again, if it can be.
    Require(PlaysOut(state, accepted ? prompt : Of(message)), "an unheard prompt must play again");
    Require(!QFile::exists(Path("1.bin")), "a message kept after an unheard prompt");
}

// Every DTMF character makes a debug line; they would bury the fuzzer's
// own output.
void Quiet(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(Quiet);
    Folder = std::make_unique<QTemporaryDir>();
    Require(Folder->isValid(), "no temporary folder");
    Handler = new CRemoteHandler;
    Handler->SetMessageFolders(Folder->path() + QLatin1Char('/'), QString());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const quint8 flags = data[0];
    const QByteArray content = FileContent(data + 1, size - 1, flags);
    const quint8 state = (flags & TransmitBit) ? Transmitting : Idle;
    const Route route = Route((flags >> RouteShift) & 3);
    EmptyFolder();
    if (flags & FloatWavBit) {
        LoadFloatWav(content, WavRates[(flags >> RateShift) & 3]);
        return 0;
    }
    Write(FileName(route), content);
    LoadDirectly(content, route);
    if (route == Prompt)
        PromptThenSave(content, state);
    else
        PlayMessage(content, route, state);
    return 0;
}
