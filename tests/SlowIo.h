#ifndef SLOWIO_H
#define SLOWIO_H

// A slow disk for the files whose path contains a given text: read() and
// fdatasync() on them wait, for a time or until released. Built as a shared
// library that the test links, so its read and fdatasync come before the C
// library's for the whole process (as LD_PRELOAD would put them).
extern "C" {
// delayMs > 0: each such call waits that long; -1: until SlowIoRelease;
// 0: off.
void SlowIoSet(const char* match, int delayMs);
void SlowIoRelease();
// Calls waiting right now, and calls that waited since SlowIoSet.
int SlowIoWaiting();
int SlowIoSlowed();
}

#endif
