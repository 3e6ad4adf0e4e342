/*
 * Ends the process through std::_Exit, which runs no exit handlers and flushes no streams, so the
 * flushes and the leak check have to come before it.
 */
#include "AudioTestMain.h"

#include <cstdio>
#include <cstdlib>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

void EndBeforeAudioTeardown(int result)
{
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
    std::_Exit(result);
}
