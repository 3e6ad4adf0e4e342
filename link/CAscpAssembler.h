#ifndef CASCPASSEMBLER_H
#define CASCPASSEMBLER_H

#include "link/CAscpMsg.h"

// Cuts a received byte stream into messages by the header's length field,
// one byte at a time, straight into a record that its owner hands on. There
// is no resynchronisation: the byte after a message always starts a header.
class CAscpAssembler
{
public:
    explicit CAscpAssembler(CAscpMsg& msg) : Msg(msg) {}

    // True when the byte completed a message; the record then holds it until
    // the next byte is added.
    bool Add(quint8 byte);
    // Forgets a half-assembled message: the next byte is a header byte.
    void Reset();

private:
    CAscpMsg& Msg;
    int AsmLength = 0;
    int AsmCount = 0;
    int AsmState = 0;
};

#endif
