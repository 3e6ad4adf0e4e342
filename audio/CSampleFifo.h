#ifndef CSAMPLEFIFO_H
#define CSAMPLEFIFO_H

#include <QtGlobal>
#include <atomic>

// A ring of 8192 samples between exactly one writing and one reading thread,
// without locks. The writer never looks at the read index: when it runs a
// whole ring ahead it overwrites the oldest samples, so the content of the
// ring is also the delay it adds. A reader on an empty ring gets silence and
// waits where it is for the writer.
class CSampleFifo
{
public:
    static constexpr int Size = 8192;
    static constexpr int Mask = Size - 1;

    CSampleFifo();
    CSampleFifo(const CSampleFifo&) = delete;
    CSampleFifo& operator=(const CSampleFifo&) = delete;

    // Writer's side.
    void Put(qint16 sample);

    // Reader's side.
    qint16 Get(bool* becameEmpty);
    bool IsEmpty() const;
    // Samples between the read and the write index.
    int Fill() const;
    void KeepNewest(int count);

private:
    std::atomic<qint16> Samples[Size];
    // Apart from each other: each index has its own writing thread.
    alignas(64) std::atomic<int> Write{0};
    alignas(64) std::atomic<int> Read{0};
};

#endif
