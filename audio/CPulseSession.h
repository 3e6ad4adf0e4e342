#ifndef CPULSESESSION_H
#define CPULSESESSION_H

#include <QElapsedTimer>

struct pa_context;
struct pa_mainloop;
struct pa_operation;

// One short connection to the sound server on the calling thread, for a few
// requests answered within a bounded time; a server that is not there is
// never started for the purpose.
class CPulseSession
{
public:
    explicit CPulseSession(int timeoutMs);
    ~CPulseSession();
    CPulseSession(const CPulseSession&) = delete;
    CPulseSession& operator=(const CPulseSession&) = delete;

    // False when no server answered in time.
    bool Connect();
    pa_context* Context() const { return PulseContext; }
    // Takes the operation and runs the loop until *pending falls to 0, the
    // answer's callbacks counting it down; false when the time ran out, the
    // connection failed or the operation could not be sent.
    bool Await(pa_operation* operation, const int* pending);

private:
    bool Iterate();

    const int TimeoutMs;
    QElapsedTimer Clock;
    pa_mainloop* Loop = nullptr;
    pa_context* PulseContext = nullptr;
};

#endif
