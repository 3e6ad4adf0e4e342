#ifndef CSERIALDEVICE_H
#define CSERIALDEVICE_H

// The operating system's handle of an open serial device.
class CSerialDevice
{
public:
    bool IsValid() const { return Fd >= 0; }

private:
    int Fd = -1;
};

#endif
