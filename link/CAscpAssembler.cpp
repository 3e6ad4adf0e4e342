#include "link/CAscpAssembler.h"

bool CAscpAssembler::Add(quint8 byte)
{
    switch (AsmState) {
    case 0:
        Msg.Buf[0] = byte;
        AsmState = 1;
        return false;
    case 1:
        Msg.Buf[1] = byte;
        AsmLength = Msg.LengthField();
        AsmCount = 2;
        if (AsmLength == 2) {
            AsmState = 0;
            return true;
        }
        if (AsmLength == 0)
            AsmLength = CAscpMsg::BufSize;
        AsmState = 2;
        return false;
    default:
        Msg.Buf[AsmCount++] = byte;
        if (AsmCount < AsmLength)
            return false;
        AsmState = 0;
        AsmCount = 0;
        return true;
    }
}

void CAscpAssembler::Reset()
{
    AsmState = 0;
    AsmCount = 0;
    AsmLength = 0;
}
