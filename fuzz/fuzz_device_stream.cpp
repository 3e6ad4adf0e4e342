// Byte streams from the device, cut into messages by the link's assembler
// and handed to the device interface, with Remote ticked or not and the Ctrl
// key held or not. Input: one mode byte, then the stream.
//
// Bytes of a record beyond its message must not count. AddressSanitizer
// cannot see a read there (the record is one 8194-byte buffer), so every
// message goes to two interfaces in lockstep whose records hold different
// bytes beyond the message; what the two let the outside see must agree, and
// neither may write beyond the message.
//
// Building an interface costs more than most inputs (its 4 MB recording
// buffer), so the two live for the whole run and are brought back to their
// starting state before each input through the interface's own operations.

#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "link/CFrameAssembler.h"
#include "protocol/KorvelProtocol.h"
#include "tests/DebugCapture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr quint8 RemoteBit = 0x01;
constexpr quint8 CtrlBit = 0x02;
constexpr int Samples = KorvelProtocol::PacketSamples;

// Fill bytes beyond the message, one per message in turn; the other side of
// the pair gets the complement. Between them they meet the item tests for 0
// and 1 (run state, transmit state, squelch) on either side.
constexpr quint8 Poison[] = {0x00, 0x01, 0x55, 0x80};

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_device_stream: %s\n", what);
    std::abort();
}

// What one message did, as far as anything outside the interface can tell.
// Removed with its files when the run ends.
std::unique_ptr<QTemporaryDir> Folder;

struct Effect
{
    std::vector<int> Signals;
    QStringList Lines;
    int State = 0;
    int Ptt = 0;
    QString DeviceName;
    float BootVersion = 0;
    float AppVersion = 0;
    std::vector<qint16> Played;
    QByteArray Message;
    bool TailKept = true;
    RemoteState Remote;
};

bool operator==(const Effect& a, const Effect& b)
{
    return a.Signals == b.Signals && a.Lines == b.Lines && a.State == b.State && a.Ptt == b.Ptt &&
           a.DeviceName == b.DeviceName && a.BootVersion == b.BootVersion &&
           a.AppVersion == b.AppVersion && a.Played == b.Played && a.Message == b.Message &&
           a.Remote.Phase == b.Remote.Phase && a.Remote.PlaybackSetUp == b.Remote.PlaybackSetUp &&
           a.Remote.SaveRecording == b.Remote.SaveRecording &&
           a.Remote.PlayMessage == b.Remote.PlayMessage &&
           a.Remote.PromptThenSave == b.Remote.PromptThenSave &&
           a.Remote.StarPending == b.Remote.StarPending && a.Remote.Position == b.Remote.Position &&
           a.Remote.Length == b.Remote.Length && a.Remote.MessageFile == b.Remote.MessageFile &&
           a.Remote.PromptFile == b.Remote.PromptFile && a.Remote.PinLocked == b.Remote.PinLocked;
}

// One device interface with its sound card, fed from its own record.
class Side
{
public:
    explicit Side(const QString& folder);
    void Reset(bool remote);
    Effect Take(const CFrame& received, quint8 poison, bool ctrl);

private:
    void Feed(const QByteArray& message);
    void Collect(Effect& effect, int size, quint8 poison);

    CSoundCard Card{nullptr};
    CKorvelDevice Korvel{nullptr, &Card};
    CFrame Msg;
    std::vector<int> Signals;
};

Side::Side(const QString& folder)
{
    QDir().mkpath(folder);
    Korvel.SetMessageFolders(folder + QLatin1Char('/'), QString());
    // Kinds apart in the top bits, the value below.
    QObject::connect(&Korvel, &CKorvelDevice::NewStatus,
                     [this](quint8 s) { Signals.push_back(1 << 16 | s); });
    QObject::connect(&Korvel, &CKorvelDevice::NewInfoData, [this] { Signals.push_back(2 << 16); });
    QObject::connect(&Korvel, &CKorvelDevice::NewRssi, [this](int r) {
        Require(r >= -128 && r <= 127, "signal strength out of range");
        Signals.push_back(3 << 16 | (r & 0xFF));
    });
    QObject::connect(&Korvel, &CKorvelDevice::NewDTMF,
                     [this](char c) { Signals.push_back(4 << 16 | quint8(c)); });
    QObject::connect(&Korvel, &CKorvelDevice::StateChanged,
                     [this](char s) { Signals.push_back(5 << 16 | quint8(s)); });
}

void Side::Feed(const QByteArray& message)
{
    std::memcpy(Msg.Buf, message.constData(), size_t(message.size()));
    Korvel.ProcessFrame(&Msg);
    // Voice files load and save on a thread of their own; both sides wait
    // for it, so that what each does next depends on the bytes alone.
    Korvel.WaitFilesIdle();
}

// As built, but for LastSquelch, which no message brings back to 1 together
// with a squelch status of 0: a stopped reply leaves 255, and for the names
// of the voice files last asked for, which the next request replaces (the
// same on both sides). Without a port the commands used here go nowhere.
void Side::Reset(bool remote)
{
    Korvel.SetRemote(false);
    Korvel.SetPtt(0);
    Korvel.StopDevice();
    // A packet while Off resets the remote handler and forgets push-to-talk.
    QByteArray packet(CKorvelDevice::AudioPacketSize, '\0');
    packet[0] = char(CKorvelDevice::AudioPacketSize & 0xFF);
    packet[1] = char(0x80 | CKorvelDevice::AudioPacketSize >> 8);
    Feed(packet);
    Korvel.StartDevice();
    Feed(QByteArray::fromHex("0500180000"));
    Feed(QByteArray::fromHex("0500020000"));
    Feed(QByteArray::fromHex("07000400000000"));
    Feed(QByteArray::fromHex("07000400010000"));
    Korvel.SetRemote(remote);
    bool empty = false;
    while (!empty)
        Card.GetInputSample(&empty);
    while (!Card.OutputEmpty())
        Card.GetOutputSample(&empty);
    Signals.clear();
}

Effect Side::Take(const CFrame& received, quint8 poison, bool ctrl)
{
    const int size = received.Size();
    std::memcpy(Msg.Buf, received.Buf, size_t(size));
    std::memset(Msg.Buf + size, poison, size_t(CFrame::BufSize - size));
    if (ctrl) {
        for (int k = 0; k < Samples; ++k)
            Card.PutInputSample(qint16(k * 409 - 32000));
        // Held down, the key repeats.
        Korvel.SetPtt(1);
    }
    Korvel.ProcessFrame(&Msg);
    Korvel.WaitFilesIdle();
    Effect effect;
    Collect(effect, size, poison);
    return effect;
}

void Side::Collect(Effect& effect, int size, quint8 poison)
{
    effect.Signals.swap(Signals);
    effect.State = Korvel.CurrentState();
    Require(effect.State >= CKorvelDevice::Off && effect.State <= CKorvelDevice::Transmitting,
            "radio state out of range");
    effect.Ptt = Korvel.PttGranted();
    const KorvelInfo info = Korvel.Info();
    effect.DeviceName = info.DeviceName;
    effect.BootVersion = info.BootVersion;
    effect.AppVersion = info.AppVersion;
    bool empty = false;
    while (!Card.OutputEmpty())
        effect.Played.push_back(Card.GetOutputSample(&empty));
    effect.Message = QByteArray(reinterpret_cast<const char*>(Msg.Buf), size);
    // Every byte of the tail equal to the poison: the first, and each to the
    // next.
    const int tail = CFrame::BufSize - size;
    effect.TailKept = tail == 0 || (Msg.Buf[size] == poison &&
                                    std::memcmp(Msg.Buf + size, Msg.Buf + size + 1, tail - 1) == 0);
    effect.Remote = Korvel.Remote();
    // The sides' folders differ; the names must not.
    effect.Remote.MessageFile = QFileInfo(effect.Remote.MessageFile).fileName();
    effect.Remote.PromptFile = QFileInfo(effect.Remote.PromptFile).fileName();
}

// What each side must show for one message, whatever the other did.
void Check(const CFrame& received, const Effect& effect)
{
    Require(effect.TailKept, "write beyond the message");
    const bool audio = (received.Buf[1] & 0xE0) == 0x80;
    const bool played = audio && received.Size() >= CKorvelDevice::AudioPacketSize;
    Require(effect.Played.size() == (played ? size_t(Samples) : 0),
            "an audio packet must play exactly one packet of samples, anything else none");
    Require(effect.Remote.Position >= 0 && effect.Remote.Position <= CRemoteHandler::MaxSamples &&
                effect.Remote.Length >= 0 && effect.Remote.Length <= CRemoteHandler::MaxSamples,
            "recording position or length outside the buffer");
}

DebugCapture* Capture = nullptr;

// Each side keeps its voice files apart, so that one side's save is never
// the other's load.
QString SideFolder(const char* name)
{
    return Folder->filePath(QLatin1String(name));
}

// Voice message files that an earlier input saved must not reach this one.
void EmptyFolders()
{
    for (const char* name : {"a", "b"}) {
        QDir folder(SideFolder(name));
        for (const QString& file : folder.entryList(QDir::Files | QDir::Hidden))
            folder.remove(file);
    }
}

class Pair
{
public:
    void Reset(quint8 mode);
    void Take(const CFrame& received);

private:
    QStringList Lines();

    bool Ctrl = false;
    int Count = 0;
    Side A{SideFolder("a")};
    Side B{SideFolder("b")};
};

void Pair::Reset(quint8 mode)
{
    Ctrl = mode & CtrlBit;
    Count = 0;
    A.Reset(mode & RemoteBit);
    B.Reset(mode & RemoteBit);
    Lines();
}

QStringList Pair::Lines()
{
    const QStringList lines = Capture->Lines();
    Capture->Clear();
    return lines;
}

void Pair::Take(const CFrame& received)
{
    const quint8 poison = Poison[Count++ % (sizeof Poison)];
    Effect a = A.Take(received, poison, Ctrl);
    a.Lines = Lines();
    Effect b = B.Take(received, quint8(~poison), Ctrl);
    b.Lines = Lines();
    Check(received, a);
    Check(received, b);
    Require(a == b, "bytes beyond the message changed what it did");
}

Pair* Sides = nullptr;
CFrame* Received = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Folder = std::make_unique<QTemporaryDir>();
    Require(Folder->isValid(), "no temporary folder");
    Capture = new DebugCapture;
    Sides = new Pair;
    Received = new CFrame;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    EmptyFolders();
    Sides->Reset(data[0]);
    CFrameAssembler assembler(*Received);
    for (size_t at = 1; at < size; ++at) {
        if (assembler.Add(data[at]))
            Sides->Take(*Received);
    }
    return 0;
}
