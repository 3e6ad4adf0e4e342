// A Hamlib client's lines through CRigctlSession against a stand-in
// station. Input: the lines a client sends, cut at '\n' as the server cuts
// them; the first byte's bits say what the station refuses and reports
// (bit 0: push-to-talk refused, bit 1: stopped, bit 2: Remote, bits 3-4:
// the radio state; bits 5-6 pick a device name).
//
// Checks: a line with anything to say gets a reply made of whole lines
// (ending in '\n'), with no NUL byte; an extended reply ends with "RPRT n";
// the station's frequency and squelch stay in the dongle's ranges; only
// "T" reaches the push-to-talk.

#include "protocol/KorvelProtocol.h"
#include "station/CRigctlSession.h"
#include "tests/TestRig.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_rigctl_session: %s\n", what);
    std::abort();
}

const char* const Names[] = {"Korvel Dongle", "", "Korvel\nRPRT 0\r", "\x01\x7f\xc3\xa9"};

void CheckReply(const QByteArray& line, const QByteArray& reply)
{
    if (line.simplified().isEmpty()) {
        Require(reply.isEmpty(), "a blank line answered");
        return;
    }
    Require(reply.endsWith('\n'), "a reply not ending its line");
    Require(!reply.contains('\0'), "a NUL byte in a reply");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The refusals' log lines would only slow the run.
    QLoggingCategory::setFilterRules(QStringLiteral("korvel.rigctl=false"));
    const quint8 mode = data[0];
    TestRig rig;
    rig.Grant = (mode & 1) == 0;
    rig.Running = (mode & 2) == 0;
    rig.RemoteOn = (mode & 4) != 0;
    rig.RadioState = char((mode >> 3) & 3);
    rig.DeviceInfo = KorvelInfo{QString::fromUtf8(Names[(mode >> 5) & 3]), 1.0f, 1.02f};
    CRigctlSession session(rig);
    const QByteArray input(reinterpret_cast<const char*>(data + 1), int(size - 1));
    for (const QByteArray& line : input.split('\n')) {
        const int pttCalls = rig.PttCalls;
        const QByteArray reply = session.Execute(line);
        CheckReply(line, reply);
        const QByteArray trimmed = line.trimmed();
        const bool extended = !trimmed.isEmpty() && trimmed.at(0) == '+';
        if (extended && !reply.isEmpty() && !reply.startsWith("ChkVFO"))
            Require(reply.contains("RPRT "), "an extended reply without RPRT");
        Require(rig.Hz >= KorvelProtocol::MinFrequency && rig.Hz <= KorvelProtocol::MaxFrequency,
                "frequency out of range");
        Require(rig.SquelchDbm >= KorvelProtocol::MinSquelch &&
                    rig.SquelchDbm <= KorvelProtocol::MaxSquelch,
                "squelch out of range");
        Require(rig.PttCalls == pttCalls || line.contains('T') || line.contains("set_ptt"),
                "push-to-talk touched by another command");
        if (session.QuitRequested())
            break;
    }
    return 0;
}
