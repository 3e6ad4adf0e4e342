#ifndef CRIGCTLSESSION_H
#define CRIGCTLSESSION_H

#include "protocol/KorvelProtocol.h"

#include <QByteArray>
#include <QByteArrayList>

class CRigControl;

// One client's conversation in the line protocol of Hamlib's rigctld, as its
// NET rigctl backend (model 2) speaks it: a command per line, values one per
// line, "RPRT n" for set commands and errors; a leading punctuation character
// asks for the extended form (command echoed, "Key: value" records, "RPRT n"
// last). GUI thread only, like the station it drives.
class CRigctlSession
{
public:
    // Hamlib's return codes.
    enum Result
    {
        Ok = 0,
        InvalidParameter = -1,
        NotImplemented = -4,
        Rejected = -9,
        NotAvailable = -11
    };

    static constexpr int LowestHz = KorvelProtocol::MinFrequency;
    static constexpr int HighestHz = KorvelProtocol::MaxFrequency;
    static constexpr int S9Dbm = -93;
    static constexpr int PassbandHz = 15000;

    explicit CRigctlSession(CRigControl& rig);
    ~CRigctlSession();
    CRigctlSession(const CRigctlSession&) = delete;
    CRigctlSession& operator=(const CRigctlSession&) = delete;

    // One line without its end; returns the whole reply.
    QByteArray Execute(const QByteArray& line);
    bool QuitRequested() const { return Quit; }

private:
    struct Record
    {
        QByteArray Key; // empty: the value alone, also in the extended form
        QByteArray Value;
    };
    struct Reply
    {
        QList<Record> Records;
        int Code = Ok;
        // A command Hamlib lists without output values (the set commands,
        // dump_caps): the default form ends with "RPRT n" on success too.
        bool SetCommand = false;
    };

    Reply Run(const QByteArray& name, const QByteArrayList& args);
    Reply GetFrequency();
    Reply SetFrequency(const QByteArrayList& args);
    Reply GetMode();
    Reply SetMode(const QByteArrayList& args);
    Reply SetVfo(const QByteArrayList& args);
    Reply GetVfoInfo(const QByteArrayList& args);
    Reply GetInfo();
    Reply GetPtt();
    Reply SetPtt(const QByteArrayList& args);
    Reply GetLevel(const QByteArrayList& args);
    Reply SetLevel(const QByteArrayList& args);
    Reply GetPowerStat();
    void LogPttRefusal() const;
    static int VfoResult(const QByteArrayList& args);
    static QByteArray DumpState();
    static QByteArray DumpCaps();
    static QByteArray Format(const QByteArray& name, const QByteArrayList& args, const Reply& reply,
                             char separator);

    CRigControl& Rig;
    bool Quit = false;
};

#endif
