/*
 * Plays the far end of a serial line: one thread writes audio packets and reports on a fixed beat,
 * another takes apart and times what comes back. Both run from Start until Stop joins them. The
 * time lists and the tone check that they fill are shared with the getters under one lock.
 */
#include "CBurstDevice.h"

#include "CBenchClock.h"
#include "CDeviceStream.h"
#include "tests/PtyDevice.h"

#include <cmath>
#include <poll.h>
#include <unistd.h>

namespace {
constexpr int PacketSamples = 160;
constexpr int PacketsPerBurstPeriod = 50;
constexpr int BurstPackets = 5;
// Half a second in, so that the program has settled before the first burst.
constexpr int FirstBurstPacket = 25;
constexpr int PacketBytes = 322;

qint16 Tone(int n)
{
    // One cycle is 8 samples: n = 0 gives 8000, n = 4 gives -8000. A burst starts at sample 25 *
    // 160 = 4000, a whole number of cycles, so its first sample is at full height.
    return qint16(8000 * std::cos(2 * M_PI * 1000 * n / 8000));
}
} // namespace

CBurstDevice::CBurstDevice(PtyDevice& pty, double ppm, Sound sound, bool squelchOpen)
    : Pty(pty), Ppm(ppm), Kind(sound), SquelchOpen(squelchOpen)
{
}

CBurstDevice::~CBurstDevice()
{
    Stop();
}

void CBurstDevice::Start()
{
    // Cleared so that a stopped device can start again; Stop must come first, since assigning over
    // a joinable std::thread ends the program.
    Stopping = false;
    Writer = std::thread([this] { Play(); });
    Reader = std::thread([this] { Listen(); });
}

void CBurstDevice::Stop()
{
    Stopping = true;
    if (Writer.joinable())
        Writer.join();
    if (Reader.joinable())
        Reader.join();
}

QVector<qint64> CBurstDevice::BurstsWritten() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Written;
}

QVector<qint64> CBurstDevice::OnsetsSentBack() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Returned;
}

int CBurstDevice::GlitchesSentBack() const
{
    std::lock_guard<std::mutex> lock(Lock);
    return Check.Glitches();
}

void CBurstDevice::Play()
{
    // At 100 ppm the period shrinks from 20000000 ns to 19998000 ns.
    const qint64 period = qint64(20e6 / (1 + Ppm * 1e-6));
    const QByteArray report = CDeviceStream::RssiReport(-60, SquelchOpen ? 1 : 0);
    qint16 samples[PacketSamples];
    qint64 next = CBenchClock::Now();
    for (qint64 n = 0; !Stopping; ++n) {
        const int inPeriod = int(n % PacketsPerBurstPeriod);
        const bool inBurst =
            inPeriod >= FirstBurstPacket && inPeriod < FirstBurstPacket + BurstPackets;
        const bool loud = Kind == SteadyTone || (Kind == Bursts && inBurst);
        for (int k = 0; k < PacketSamples; ++k)
            samples[k] = loud ? Tone(int(n % 50) * PacketSamples + k) : qint16(0);
        const QByteArray packet = CDeviceStream::AudioSamples(samples);
        // Deadlines add up from the start, so one late wake-up does not shift the packets after
        // it.
        next += period;
        CBenchClock::SleepUntil(next);
        if (Kind == Bursts && inPeriod == FirstBurstPacket) {
            std::lock_guard<std::mutex> lock(Lock);
            Written << CBenchClock::Now();
        }
        Pty.Write(packet);
        if (n % CDeviceStream::PacketsPerReport == 0)
            Pty.Write(report);
    }
}

// The program's acknowledgements and, while it transmits, its packets, one
// message at a time, each timed as soon as it is whole.
void CBurstDevice::Listen()
{
    while (!Stopping) {
        QByteArray message = Pty.Read(2, 50);
        if (message.size() < 2)
            continue;
        // The low 13 bits are the length, its own two bytes included; the top three are the type.
        // An audio packet's 0x8142 gives length 322 and type 4.
        const int length = (quint8(message[0]) | quint8(message[1]) << 8) & 0x1FFF;
        if (length > 2)
            message += Pty.Read(length - 2, 200);
        Consume(message);
    }
}

void CBurstDevice::Consume(const QByteArray& bytes)
{
    const qint64 now = CBenchClock::Now();
    // An incomplete message stays here until its rest arrives; only the reader thread touches
    // Pending, so it needs no lock.
    Pending += bytes;
    while (Pending.size() >= 2) {
        const int header = quint8(Pending[0]) | quint8(Pending[1]) << 8;
        const int length = header & 0x1FFF;
        if (length < 2 || Pending.size() < length)
            return;
        if ((header >> 13) == 4 && length >= PacketBytes) {
            ++SentBack;
            std::lock_guard<std::mutex> lock(Lock);
            for (int k = 0; k < PacketSamples; ++k) {
                const auto sample =
                    qint16(quint8(Pending[2 + 2 * k]) | quint8(Pending[3 + 2 * k]) << 8);
                if (Check.Add(sample))
                    Returned << now;
            }
        }
        Pending.remove(0, length);
    }
}
