#ifndef CBURSTDEVICE_H
#define CBURSTDEVICE_H

#include "CToneCheck.h"

#include <QVector>
#include <atomic>
#include <mutex>
#include <thread>

class PtyDevice;

// The device on a pseudo-terminal, on a thread of its own: one audio packet
// every 20 ms on absolute deadlines of its own clock, which may run off by
// some ppm, with a signal-strength report after every fifth. Its audio is
// silence with a 100 ms tone burst every second (or a steady tone); it notes
// the time just before writing each burst's first packet. It also reads what
// the program sends back and notes when a packet carrying the onset of a
// burst leaves on the line, and checks the bursts that come back whole.
class CBurstDevice
{
public:
    enum Sound
    {
        Bursts,
        SteadyTone,
        Silence
    };

    // A burst: five packets.
    static constexpr int BurstSamples = 800;

    CBurstDevice(PtyDevice& pty, double ppm, Sound sound, bool squelchOpen);
    ~CBurstDevice();

    void Start();
    void Stop();
    QVector<qint64> BurstsWritten() const;
    QVector<qint64> OnsetsSentBack() const;
    int PacketsSentBack() const { return SentBack.load(); }
    // Gaps and phase jumps inside the bursts sent back.
    int GlitchesSentBack() const;

private:
    void Play();
    void Listen();
    void Consume(const QByteArray& bytes);

    PtyDevice& Pty;
    double Ppm;
    Sound Kind;
    bool SquelchOpen;
    std::thread Writer;
    std::thread Reader;
    std::atomic<bool> Stopping{false};
    std::atomic<int> SentBack{0};
    mutable std::mutex Lock;
    QVector<qint64> Written;
    QVector<qint64> Returned;
    QByteArray Pending;
    // The bursts played into the capture source are 100 ms long.
    CToneCheck Check{800};
};

#endif
