#ifndef CFRAMEASSEMBLER_H
#define CFRAMEASSEMBLER_H

#include "protocol/CFrame.h"

class CFrameShapes;

// Cuts a received byte stream into messages by the header's length field,
// one byte at a time, into a record that its owner hands on.
//
// Without shapes every header is taken as it comes: the byte after a message
// always starts the next header, and a lost or added byte shifts the framing
// for good. With shapes (the messages the device sends) each header is
// judged as it completes; one that fits no shape means the framing was lost.
// The assembler then hunts: it slides over the bytes, one at a time, until a
// plausible message is followed by a plausible header, and hands on that
// message; from there it is in step again. In step, a message is handed on
// at its last byte, exactly as without shapes, so a clean stream is framed
// the same either way.
class CFrameAssembler
{
public:
    explicit CFrameAssembler(CFrame& msg, const CFrameShapes* shapes = nullptr);

    // Takes effect with a reset.
    void SetShapes(const CFrameShapes* shapes);

    // True when the byte completed a message; the record then holds it until
    // the next call.
    bool Add(quint8 byte);
    // True when bytes already held complete another message. Only while
    // hunting can one byte complete more than one; call until false.
    bool Next();
    // Forgets a half-assembled message: the next byte is a header byte.
    void Reset();

    bool InStep() const { return Trusted; }
    // Bytes passed over since the last call, while hunting.
    qint64 TakeSkipped();

private:
    static constexpr int WindowSize = 1024;

    bool AddRaw(quint8 byte);
    bool AddInStep(quint8 byte);
    void LoseStep();
    bool Scan();
    bool Deliver(const quint8* bytes, int size);

    CFrame& Msg;
    const CFrameShapes* Shapes;
    int AsmLength = 0;
    int AsmCount = 0;
    int AsmState = 0;
    // In step: the message being assembled goes straight into the record.
    bool Trusted = true;
    // Its shape waits for the item code.
    bool Pending = false;
    // Bytes held while hunting, from WinStart up to WinEnd.
    quint8 Window[WindowSize];
    int WinStart = 0;
    int WinEnd = 0;
    qint64 Skipped = 0;
};

#endif
