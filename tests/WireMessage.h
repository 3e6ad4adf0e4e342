#ifndef WIREMESSAGE_H
#define WIREMESSAGE_H

#include <QByteArray>

// One message as on the wire: the header of the type and length field, then
// body bytes counting up from first until the message has the size that the
// length field stands for.
QByteArray WireMessage(int type, int lengthField, int first = 0);

#endif
