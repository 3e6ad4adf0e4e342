#ifndef CFTDILIBRARY_H
#define CFTDILIBRARY_H
#include <QString>
class CFtdiLibrary
{
public:
    using Handle = void*;
    static constexpr int OpenByDescription = 2;
    static int Open(const char* description, int flags, Handle* handle);
    static int ComPortNumber(Handle handle, qint32* number);
    static int Close(Handle handle);
    static QString PortName(int number);
};
#endif
