#include "audio/CSampleFifo.h"

// Slots are relaxed atomics: on an overrun the reader may meet a slot that the
// writer is rewriting, and must then see either sample, never a torn one. The
// write index is published with release after its sample and loaded with
// acquire before the samples behind it are read.

CSampleFifo::CSampleFifo()
{
    for (std::atomic<qint16>& slot : Samples)
        slot.store(0, std::memory_order_relaxed);
}

void CSampleFifo::Put(qint16 sample)
{
    const int write = Write.load(std::memory_order_relaxed);
    Samples[write].store(sample, std::memory_order_relaxed);
    Write.store((write + 1) & Mask, std::memory_order_release);
}

// Taking from an empty ring would hand out a sample one ring old and put the
// read index ahead of the writer; silence is the honest answer.
qint16 CSampleFifo::Get(bool* becameEmpty)
{
    const int read = Read.load(std::memory_order_relaxed);
    if (read == Write.load(std::memory_order_acquire)) {
        *becameEmpty = true;
        return 0;
    }
    const qint16 sample = Samples[read].load(std::memory_order_relaxed);
    const int next = (read + 1) & Mask;
    Read.store(next, std::memory_order_relaxed);
    *becameEmpty = next == Write.load(std::memory_order_acquire);
    return sample;
}

bool CSampleFifo::IsEmpty() const
{
    return Read.load(std::memory_order_relaxed) == Write.load(std::memory_order_acquire);
}

int CSampleFifo::Fill() const
{
    return (Write.load(std::memory_order_acquire) - Read.load(std::memory_order_relaxed)) & Mask;
}

// What lies between the two indexes is always the newest writing, however
// often the writer has lapped the reader, so moving the read index closer to
// the write index never reaches back to older samples.
void CSampleFifo::KeepNewest(int count)
{
    const int write = Write.load(std::memory_order_acquire);
    const int read = Read.load(std::memory_order_relaxed);
    if (((write - read) & Mask) > count)
        Read.store((write - count) & Mask, std::memory_order_relaxed);
}
