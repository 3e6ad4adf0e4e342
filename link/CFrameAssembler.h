#ifndef CFRAMEASSEMBLER_H
#define CFRAMEASSEMBLER_H

#include "protocol/CFrame.h"
#include "protocol/CFrameShapes.h"

// Cuts a received byte stream into messages by the header's length field,
// one byte at a time, into a record that its owner hands on.
//
// Without shapes every header is taken as it comes: the byte after a message
// always starts the next header, and a lost or added byte shifts the framing
// for good. With shapes (the messages the device sends) each header is
// judged as it completes. In step, a message of a known shape is handed on at
// its last byte, exactly as without shapes, so that a clean stream is framed
// the same either way. A foreign message (well-formed, of a shape nobody
// reads) is held until the headers after it lead, through any further
// foreign ones, to a known one within the window: a damaged header that
// merely looks foreign then costs a look back over the bytes held, not the
// messages it would have swallowed. A header that fits no shape means the
// framing was lost: the assembler hunts, sliding over the bytes one at a
// time until a known message is followed by headers that lead to a known
// one, and hands on that message; from there it is in step again.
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
    // Bytes passed over since the last call.
    qint64 TakeSkipped();

    // Bytes held at most: the largest message and the header after it. A
    // longer wait would hold back the messages after a damaged header; what
    // it costs is a run of foreign messages longer than this, which is
    // passed over.
    static constexpr int WindowSize = CFrameShapes::LargestSize + CFrameShapes::JudgedAfter;

private:
    enum Confirmation
    {
        Confirmed,
        Refuted,
        Undecided
    };

    bool AddRaw(quint8 byte);
    bool AddInStep(quint8 byte);
    bool Hold(bool trusted);
    bool Scan();
    bool Takes(const quint8* at, int held, CFrameShapes::Verdict verdict, int size,
               bool* take) const;
    Confirmation Confirm(const quint8* at, int held, int size) const;
    bool Deliver(const quint8* bytes, int size);

    CFrame& Msg;
    const CFrameShapes* Shapes;
    int AsmLength = 0;
    int AsmCount = 0;
    int AsmState = 0;
    // In step: the last message was taken, and one of a known shape being
    // assembled goes straight into the record.
    bool Trusted = true;
    // Its shape waits for the item code.
    bool Pending = false;
    // Bytes held while hunting or confirming, from WinStart up to WinEnd.
    quint8 Window[WindowSize];
    int WinStart = 0;
    int WinEnd = 0;
    qint64 Skipped = 0;
};

#endif
