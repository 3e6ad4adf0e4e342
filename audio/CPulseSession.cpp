/*
 * Turns a PulseAudio loop on the caller's thread, and only within Connect and Await, so the
 * answers' callbacks run there. Connect has to succeed before requests are made on the context and
 * handed to Await. The clock starts at construction, so all these calls share one time budget.
 */
#include "audio/CPulseSession.h"

#include <pulse/pulseaudio.h>

CPulseSession::CPulseSession(int timeoutMs) : TimeoutMs(timeoutMs)
{
    Clock.start();
    Loop = pa_mainloop_new();
    if (Loop)
        PulseContext = pa_context_new(pa_mainloop_get_api(Loop), "KorvelFM bridge");
}

CPulseSession::~CPulseSession()
{
    if (PulseContext) {
        pa_context_disconnect(PulseContext);
        pa_context_unref(PulseContext);
    }
    if (Loop)
        pa_mainloop_free(Loop);
}

// One pass of the loop, waiting no longer than what is left of the time.
bool CPulseSession::Iterate()
{
    // With a TimeoutMs of 500 and 200 ms spent connecting, 300 remain for all later waits
    // together.
    const qint64 left = TimeoutMs - Clock.elapsed();
    if (left <= 0 || pa_mainloop_prepare(Loop, int(left * 1000)) < 0)
        return false;
    return pa_mainloop_poll(Loop) >= 0 && pa_mainloop_dispatch(Loop) >= 0;
}

bool CPulseSession::Connect()
{
    if (!PulseContext ||
        pa_context_connect(PulseContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(PulseContext);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state) || !Iterate())
            return false;
    }
}

bool CPulseSession::Await(pa_operation* operation, const int* pending)
{
    if (!operation)
        return false;
    bool answered = true;
    // A lost connection cancels the operation without counting down; the state check then ends the
    // wait, and the remaining count makes the result false.
    while (*pending > 0 && answered && pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        answered = Iterate();
    pa_operation_unref(operation);
    return answered && *pending == 0;
}
