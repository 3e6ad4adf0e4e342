#ifndef CBRIDGEPIPE_H
#define CBRIDGEPIPE_H

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <mutex>

// The program's end of the pipe that the sound server's korvelfm_rx reads:
// each received packet is written into it as it comes. A write never waits:
// when the pipe is full (a server that stalls, or a source it suspended)
// the oldest packet in it is taken out to make room. The pipe holds four
// pages, about a second at 8 kHz, so a server that catches up hands its
// readers little that is old; each reader's own lateness the server deals
// with alone. One page was too few: a write goes only into the room left to
// the end of the page being read, and a server that reads a cycle of its
// graph at a time (PipeWire) left so little that packets were dropped;
// with two, one reception in seven still lost a packet.
//
// PipeWire also plays the pipe out at its graph's pace and fills in silence
// for what is not there in time: on a loaded machine a packet written a few
// ms late put a gap inside an AX.25 frame, which was lost. So the first
// packet after a pause goes in behind a packet of silence, which keeps the
// reception one packet ahead of the graph; PulseAudio hands it on at once.
//
// Threads: Open and Close on the owner's thread, Put on the dispatch
// thread. Lock guards the two ends: the owner's calls hold it, Put only
// tries it and skips a packet that meets an Open or Close.
class CBridgePipe
{
public:
    CBridgePipe() = default;
    ~CBridgePipe();
    CBridgePipe(const CBridgePipe&) = delete;
    CBridgePipe& operator=(const CBridgePipe&) = delete;

    // The pipe the server made at path.
    bool Open(const QString& path);
    void Close();
    void Put(const qint16* samples, int count);

private:
    bool DropOldest(int bytes);
    void Write(const qint16* samples, int count);
    bool Resumes();

    std::mutex Lock;
    int WriteEnd = -1;
    // Read only to drop what the server has not taken.
    int DropEnd = -1;
    // Dispatch thread only.
    std::chrono::steady_clock::time_point LastPut;
};

#endif
