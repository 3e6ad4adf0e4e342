#include "station/CRigctlSession.h"

#include "device/CKorvelDevice.h"
#include "protocol/KorvelProtocol.h"
#include "station/CRigControl.h"
#include "station/StationLogging.h"

#include <cctype>
#include <cmath>

namespace {

struct CommandName
{
    char Short;
    const char* Long;
};

// The commands this rig answers, in Hamlib's short and long spelling.
const CommandName Commands[] = {
    {'f', "get_freq"},  {'F', "set_freq"},    {'m', "get_mode"},      {'M', "set_mode"},
    {'v', "get_vfo"},   {'V', "set_vfo"},     {'t', "get_ptt"},       {'T', "set_ptt"},
    {'l', "get_level"}, {'L', "set_level"},   {'s', "get_split_vfo"}, {'q', "quit"},
    {'Q', "quit"},      {'_', "get_info"},    {'1', "dump_caps"},     {0, "dump_state"},
    {0, "chk_vfo"},     {0, "get_powerstat"}, {0, "get_lock_mode"},   {0, "get_vfo_info"},
};

// The long name of a command word ("f" or "\get_freq"); empty when unknown.
QByteArray LongName(const QByteArray& word)
{
    const bool isLong = word.startsWith('\\');
    if (!isLong && word.size() != 1)
        return {};
    for (const CommandName& command : Commands) {
        if (isLong ? word.mid(1) == command.Long : word.at(0) == command.Short)
            return command.Long;
    }
    return {};
}

bool ParseDouble(const QByteArray& text, double& value)
{
    bool ok = false;
    value = text.toDouble(&ok);
    return ok && std::isfinite(value);
}

bool ParseInt(const QByteArray& text, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok;
}

} // namespace

CRigctlSession::CRigctlSession(CRigControl& rig) : Rig(rig) {}

CRigctlSession::~CRigctlSession() = default;

QByteArray CRigctlSession::Execute(const QByteArray& raw)
{
    QByteArray line = raw.simplified();
    if (line.isEmpty())
        return {};
    // Hamlib reserves these for its own client; any other punctuation
    // asks for the extended form with that record separator.
    char separator = 0;
    const char first = line.at(0);
    if (std::ispunct(static_cast<unsigned char>(first)) != 0 && first != '\\' && first != '?' &&
        first != '_' && first != '#') {
        separator = first == '+' ? '\n' : first;
        line = line.mid(1).trimmed();
    }
    QByteArrayList args = line.split(' ');
    const QByteArray name = LongName(args.takeFirst());
    if (name.isEmpty()) {
        Reply unknown;
        unknown.Code = NotImplemented;
        return separator != 0 ? Format(line.left(64), {}, unknown, separator)
                              : QByteArray("RPRT -4\n");
    }
    if (name == "chk_vfo")
        return separator != 0 ? QByteArray("ChkVFO: 0\n") : QByteArray("0\n");
    const Reply reply = Run(name, args);
    if (name == "set_ptt" && reply.Code == Rejected)
        LogPttRefusal();
    return Format(name, args, reply, separator);
}

CRigctlSession::Reply CRigctlSession::Run(const QByteArray& name, const QByteArrayList& args)
{
    Reply reply;
    if (name == "get_freq")
        return GetFrequency();
    if (name == "set_freq")
        return SetFrequency(args);
    if (name == "get_mode")
        return GetMode();
    if (name == "set_mode")
        return SetMode(args);
    if (name == "get_vfo")
        reply.Records = {{"VFO", "VFOA"}};
    else if (name == "set_vfo")
        return SetVfo(args);
    else if (name == "get_vfo_info")
        return GetVfoInfo(args);
    else if (name == "get_ptt")
        return GetPtt();
    else if (name == "set_ptt")
        return SetPtt(args);
    else if (name == "get_level")
        return GetLevel(args);
    else if (name == "set_level")
        return SetLevel(args);
    else if (name == "get_split_vfo")
        reply.Records = {{"Split", "0"}, {"TX VFO", "VFOA"}};
    else if (name == "get_powerstat")
        return GetPowerStat();
    else if (name == "get_info")
        return GetInfo();
    else if (name == "get_lock_mode")
        reply.Records = {{"Locked", "0"}};
    else if (name == "dump_state")
        reply.Records = {{{}, DumpState()}};
    else if (name == "dump_caps") {
        reply.Records = {{{}, DumpCaps()}};
        reply.SetCommand = true;
    } else if (name == "quit") {
        Quit = true;
        reply.SetCommand = true;
    }
    return reply;
}

CRigctlSession::Reply CRigctlSession::GetFrequency()
{
    Reply reply;
    reply.Records = {{"Frequency", QByteArray::number(Rig.Frequency())}};
    return reply;
}

CRigctlSession::Reply CRigctlSession::SetFrequency(const QByteArrayList& args)
{
    Reply reply;
    reply.SetCommand = true;
    double hz = 0;
    const int before = Rig.Frequency();
    // Checked as a double first: a huge value must not wrap into the range.
    if (args.size() != 1 || !ParseDouble(args.at(0), hz) || hz < LowestHz || hz > HighestHz ||
        !Rig.SetFrequency(static_cast<int>(std::lround(hz))))
        reply.Code = InvalidParameter;
    else if (Rig.Frequency() != before)
        qCInfo(lcRigctl) << "rigctl client set the frequency to" << Rig.Frequency() << "Hz";
    return reply;
}

CRigctlSession::Reply CRigctlSession::GetMode()
{
    Reply reply;
    reply.Records = {{"Mode", "FM"}, {"Passband", QByteArray::number(PassbandHz)}};
    return reply;
}

CRigctlSession::Reply CRigctlSession::SetMode(const QByteArrayList& args)
{
    Reply reply;
    reply.SetCommand = true;
    int passband = 0;
    if (args.isEmpty() || args.size() > 2 || args.at(0) != "FM" ||
        (args.size() == 2 && !ParseInt(args.at(1), passband)))
        reply.Code = InvalidParameter;
    return reply;
}

CRigctlSession::Reply CRigctlSession::SetVfo(const QByteArrayList& args)
{
    Reply reply;
    reply.SetCommand = true;
    reply.Code = VfoResult(args);
    return reply;
}

// A one-VFO radio: Hamlib's names for that VFO are taken, and the other VFOs
// it names are "not available", as Hamlib answers for its own backends
// that have no VFO to switch to; anything else is not a VFO.
int CRigctlSession::VfoResult(const QByteArrayList& args)
{
    static const QByteArrayList OneVfo = {"VFOA", "Main", "VFO", "currVFO"};
    static const QByteArrayList OtherVfos = {"VFOB", "VFOC",  "Sub",   "SubA",
                                             "SubB", "MainA", "MainB", "MEM"};
    if (args.size() != 1)
        return InvalidParameter;
    if (OneVfo.contains(args.at(0)))
        return Ok;
    return OtherVfos.contains(args.at(0)) ? NotAvailable : InvalidParameter;
}

CRigctlSession::Reply CRigctlSession::GetVfoInfo(const QByteArrayList& args)
{
    Reply reply;
    reply.Code = VfoResult(args);
    if (reply.Code == Ok)
        reply.Records = {{"Freq", QByteArray::number(Rig.Frequency())},
                         {"Mode", "FM"},
                         {"Width", QByteArray::number(PassbandHz)},
                         {"Split", "0"},
                         {"SatMode", "0"}};
    return reply;
}

// The device's name and versions on one line; the name is the device's
// bytes, so nothing in it may end the line or the reply.
CRigctlSession::Reply CRigctlSession::GetInfo()
{
    const KorvelInfo info = Rig.Info();
    QString name;
    for (const QChar c : info.DeviceName)
        name += c.isPrint() ? c : QChar(' ');
    name = name.simplified();
    const QString text = name.isEmpty() ? QStringLiteral("KorvelFM, no device")
                                        : QStringLiteral("KorvelFM, %1 App %2 Boot %3")
                                              .arg(name)
                                              .arg(double(info.AppVersion), 0, 'f', 2)
                                              .arg(double(info.BootVersion), 0, 'f', 2);
    Reply reply;
    reply.Records = {{"Info", text.toUtf8()}};
    return reply;
}

CRigctlSession::Reply CRigctlSession::GetPtt()
{
    Reply reply;
    reply.Records = {{"PTT", Rig.PttGranted() ? "1" : "0"}};
    return reply;
}

// As with rigctld, "T 1" keys until a "T 0" from any client, whether or not
// this one stays; the station decides whether it may key.
CRigctlSession::Reply CRigctlSession::SetPtt(const QByteArrayList& args)
{
    Reply reply;
    reply.SetCommand = true;
    int on = 0;
    if (args.size() != 1 || !ParseInt(args.at(0), on) || on < 0 || on > 3)
        reply.Code = InvalidParameter;
    else if (!Rig.SetNetworkPtt(on != 0))
        reply.Code = Rejected;
    return reply;
}

// The client learns only that the key was refused; the log says why.
void CRigctlSession::LogPttRefusal() const
{
    const char* why = "the radio is not idle";
    if (Rig.Remote())
        why = "Remote serves the channel";
    else if (!Rig.IsRunning())
        why = "the station is stopped";
    else if (Rig.State() == KorvelProtocol::Receiving)
        why = "the radio is receiving";
    else if (Rig.State() == KorvelProtocol::Transmitting)
        why = "the radio is transmitting";
    else if (Rig.State() == KorvelProtocol::Off)
        why = "the radio is off";
    qCInfo(lcRigctl) << "rigctl push-to-talk refused:" << why;
}

CRigctlSession::Reply CRigctlSession::GetLevel(const QByteArrayList& args)
{
    Reply reply;
    if (args.size() != 1)
        reply.Code = InvalidParameter;
    else if (args.at(0) == "STRENGTH")
        reply.Records = {{{}, QByteArray::number(Rig.Rssi() - S9Dbm)}};
    else if (args.at(0) == "SQL")
        reply.Records = {
            {{},
             QByteArray::number(double(Rig.Squelch() - KorvelProtocol::MinSquelch) /
                                    (KorvelProtocol::MaxSquelch - KorvelProtocol::MinSquelch),
                                'f', 6)}};
    else
        reply.Code = NotAvailable;
    return reply;
}

CRigctlSession::Reply CRigctlSession::SetLevel(const QByteArrayList& args)
{
    Reply reply;
    reply.SetCommand = true;
    double level = 0;
    if (args.size() != 2)
        reply.Code = InvalidParameter;
    else if (args.at(0) != "SQL")
        reply.Code = NotAvailable;
    else if (!ParseDouble(args.at(1), level) || level < 0 || level > 1)
        reply.Code = InvalidParameter;
    else
        Rig.SetSquelch(
            KorvelProtocol::MinSquelch +
            int(std::lround(level * (KorvelProtocol::MaxSquelch - KorvelProtocol::MinSquelch))));
    return reply;
}

CRigctlSession::Reply CRigctlSession::GetPowerStat()
{
    Reply reply;
    reply.Records = {{"Power Status", Rig.IsRunning() ? "1" : "0"}};
    return reply;
}

// The rig's description that model 2 reads when it opens: protocol version,
// model, ITU region, receive and transmit ranges (FM = mode bit 0x20, VFOA),
// tuning steps, filters, offsets, preamps, attenuators, then the function,
// level and parameter masks (levels: SQL = bit 5, STRENGTH = bit 30) and the
// key=value list that newer clients read up to "done".
QByteArray CRigctlSession::DumpState()
{
    const QByteArray range = QByteArray::number(LowestHz) + ".000000 " +
                             QByteArray::number(HighestHz) + ".000000 0x20 -1 -1 0x1 0x0\n";
    return "1\n2\n0\n" + range + "0 0 0 0 0 0 0\n" + range +
           "0 0 0 0 0 0 0\n"
           "0x20 1\n0 0\n"
           "0x20 " +
           QByteArray::number(PassbandHz) +
           "\n0 0\n"
           "0\n0\n0\n0\n"
           "\n\n"
           "0x0\n0x0\n0x40000020\n0x20\n0x0\n0x0\n"
           "vfo_ops=0x0\nptt_type=0x1\ntargetable_vfo=0x0\nhas_set_vfo=1\nhas_get_vfo=1\n"
           "has_set_freq=1\nhas_get_freq=1\nhas_set_conf=0\nhas_get_conf=0\n"
           "has_power2mW=0\nhas_mW2power=0\ntimeout=0\nrig_model=2\n"
           "rigctld_version=KorvelFM\ndone";
}

// What rigctld's dump_caps prints for a backend, in Hamlib's layout, for
// the one VFO, one mode, two levels and the calls this rig answers.
QByteArray CRigctlSession::DumpCaps()
{
    const QByteArray range = "\t" + QByteArray::number(LowestHz) + " Hz - " +
                             QByteArray::number(HighestHz) +
                             " Hz\n\t\tVFO list: VFOA \n\t\tMode list: FM \n";
    QByteArray caps = "Caps dump for model: 2\n"
                      "Model name:\tKorvelFM\n"
                      "Mfg name:\tKorvel\n"
                      "Backend status:\tStable\n"
                      "Rig type:\tTransceiver\n"
                      "PTT type:\tRig capable\n"
                      "DCD type:\tNone\n"
                      "Port type:\tNetwork link\n"
                      "Has targetable VFO: N\n"
                      "Has async data support: N\n"
                      "Get level: SQL(0..1/0) STRENGTH(0..0/0) \n"
                      "Set level: SQL(0..1/0) \n"
                      "Mode list: FM \n"
                      "VFO list: VFOA \n"
                      "TX ranges #1 for KorvelFM:\n" +
                      range + "RX ranges #1 for KorvelFM:\n" + range + "Filters:\n\t" +
                      QByteArray::number(PassbandHz / 1000.0, 'f', 4) + " kHz:   \tFM \n";
    for (const char* call :
         {"set Frequency", "get Frequency", "set Mode", "get Mode", "set VFO", "get VFO", "set PTT",
          "get PTT", "get Split VFO", "set Level", "get Level", "get Power Stat", "get Info"})
        caps += "Can " + QByteArray(call) + ":\tY\n";
    return caps + "\nOverall backend warnings: 0";
}

QByteArray CRigctlSession::Format(const QByteArray& name, const QByteArrayList& args,
                                  const Reply& reply, char separator)
{
    const QByteArray end = "RPRT " + QByteArray::number(reply.Code) + '\n';
    QByteArray text;
    if (separator == 0) {
        if (reply.Code != Ok)
            return end;
        for (const Record& record : reply.Records)
            text += record.Value + '\n';
        return reply.SetCommand ? text + end : text;
    }
    text = name + ':';
    if (!args.isEmpty())
        text += ' ' + args.join(' ');
    // The echo is the client's bytes: no NUL or other control byte goes
    // back to a client that reads C strings.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    text += separator;
    if (reply.Code == Ok) {
        for (const Record& record : reply.Records)
            text += (record.Key.isEmpty() ? record.Value : record.Key + ": " + record.Value) +
                    separator;
    }
    return text + end;
}
