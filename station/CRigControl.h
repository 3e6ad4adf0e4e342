#ifndef CRIGCONTROL_H
#define CRIGCONTROL_H

struct KorvelInfo;

// What the network control server needs from the station: the same calls the
// window makes, so that both faces see and change one set of values.
// Called on the GUI thread only.
class CRigControl
{
public:
    virtual ~CRigControl() = default;

    virtual bool IsRunning() const = 0;
    virtual bool Remote() const = 0;
    virtual char State() const = 0;      // KorvelProtocol's radio state, as shown
    virtual KorvelInfo Info() const = 0; // what the device has told about itself
    virtual int Frequency() const = 0;
    virtual bool SetFrequency(int hz) = 0; // false (nothing sent) outside the dongle's range
    virtual int Squelch() const = 0;
    virtual void SetSquelch(int dbm) = 0;
    virtual int Rssi() const = 0; // last reported signal strength, dBm
    // The network's push-to-talk, one latch for every client: on keys until
    // off, the transmit time-out, a stop or Remote; false when the station's
    // rules refuse to key.
    virtual bool SetNetworkPtt(bool on) = 0;
    virtual bool PttGranted() const = 0; // keyed by any source
};

#endif
