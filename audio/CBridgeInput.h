#ifndef CBRIDGEINPUT_H
#define CBRIDGEINPUT_H

#include "audio/CSampleFifo.h"

#include <QIODevice>
#include <atomic>
#include <limits>

// What other programs play into korvelfm_tx, as the capture of its monitor
// writes it: into a ring for the dispatch thread to send, counted, with
// where the last sound above the VOX threshold was.
//
// Threads: written by libpulse's capture thread, read by the dispatch
// thread. Written and LoudEnd are published after the samples they count.
class CBridgeInput : public QIODevice
{
    Q_OBJECT

public:
    // About -40 dBFS: far below any modem's tones, far above the
    // silence of a sink nobody plays into.
    static constexpr int Threshold = 330;

    explicit CBridgeInput(QObject* parent);

    CSampleFifo Ring;
    // Samples written since the start.
    std::atomic<qint64> Written{0};
    // The count of samples written up to just after the last loud one.
    std::atomic<qint64> LoudEnd{std::numeric_limits<qint64>::min() / 2};

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 len) override;
};

#endif
