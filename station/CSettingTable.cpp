/*
 * Builds the one table that ties each stored key to its settings field, default, limits and
 * command-line option. The small functions ahead of it come in two kinds: a check judges an
 * option's text as typed and answers with what would be taken, while a tidy shapes whatever the
 * field is to hold, stored texts included. Because the check runs before the tidy, a check that
 * should forgive case or spaces has to do so itself. CStation finds rows by key to put the options
 * of a run into its settings.
 */
#include "station/CSettingTable.h"

#include "device/CPacketRouter.h"
#include "mumble/CMumbleClient.h"
#include "remote/CMorseIdent.h"
#include "station/CDongleId.h"
#include "station/CStation.h"
#include "station/CStationSettings.h"

#include <QHostAddress>

namespace {
using S = CStationSettings;
// Short names for the last numbers of the rows below. A row with 0 is neither written back by the
// program nor offered in the dialog, as with the control server's port and address.
constexpr int Written = CSettingRow::Written;
constexpr int InDialog = CSettingRow::InDialog;

// A callsign with characters Morse cannot send is refused rather than sent
// in part.
QString CallsignCheck(const QString& text)
{
    // Case and outer spaces are forgiven before the comparison, so " ab1/p " is judged as "AB1/P".
    // Whatever Clean then still changes gets the whole text refused, where the tidy of a stored
    // callsign would quietly keep the changed form.
    const QString callsign = text.simplified().toUpper();
    if (CMorseIdent::Clean(callsign) == callsign)
        return QString();
    return QStringLiteral("up to %1 letters, digits and /").arg(CMorseIdent::MaxCallsignLength);
}

// Does not drop a PIN that breaks the rule: it stays in the settings, where
// CStation::ReportRefusedPin finds it and tells the operator that recording is locked.
QString PinTidy(const QString& pin)
{
    return pin.trimmed().toUpper();
}

QString PinCheck(const QString& text)
{
    // Upper-cased as PinTidy does, so "12ab" is judged as "12AB". Spaces are not trimmed first and
    // are judged as part of the PIN.
    if (CStationSettings::IsValidPin(text.toUpper()))
        return QString();
    return QStringLiteral("up to %1 of 0-9 and A-D").arg(CStationSettings::MaxPinLength);
}

// A text of spaces alone becomes empty, and Bound then puts the row's default in its place.
QString Trimmed(const QString& text)
{
    return text.trimmed();
}

QString AddressTidy(const QString& address)
{
    return address.trimmed();
}

QString AddressCheck(const QString& text)
{
    // QHostAddress parses numeric addresses and looks up no names, so "localhost" is refused. An
    // empty text is refused too, although an empty stored address gets the default.
    return QHostAddress(text).isNull() ? QStringLiteral("an IP address") : QString();
}

QString LinkServerCheck(const QString& text)
{
    // Only there for ParseServer to fill; the setting keeps the text itself. An empty text passes
    // without parsing, as it means no link.
    CMumbleClient::Server server;
    if (text.isEmpty() || CMumbleClient::ParseServer(text, &server))
        return QString();
    return QStringLiteral("HOST, HOST:PORT or [IPV6]:PORT");
}

QString FingerprintTidy(const QString& text)
{
    // A fingerprint that parses is held in the parser's own form, however it was typed. One that
    // does not is kept, trimmed, rather than emptied, so that its user can still see it.
    const QByteArray fingerprint = CMumbleClient::ParseFingerprint(text);
    return fingerprint.isEmpty() ? text.trimmed() : QString::fromLatin1(fingerprint);
}

QString FingerprintCheck(const QString& text)
{
    // Empty has to be let through apart, since ParseFingerprint answers with an empty array for a
    // text it refuses.
    if (text.isEmpty() || !CMumbleClient::ParseFingerprint(text).isEmpty())
        return QString();
    return QStringLiteral("a SHA-256 fingerprint: 64 hex digits, colons allowed");
}

// The member pointer in second place picks the constructor, and with it the meaning of what
// follows: default, low and high for a number, default, tidy and check for a text, the default
// alone for a switch. Changing a field's type in CStationSettings therefore means changing its row
// as well.
std::vector<CSettingRow> MakeRows()
{
    // Rows with {} for their option have a null name and cannot be set from the command line. For
    // a switch the option means the opposite of the default: Bridge/vox starts as true, so its
    // option is named no-bridge-vox and gives false. Changing such a default would turn the
    // option's effect round.
    return {
        {"Device/id",
         &S::DeviceId,
         "",
         &Trimmed,
         &CDongleId::Problem,
         {"device", "ID",
          "Dongle to use, by its serial number, its port (ttyUSB1) or its USB path (1-2); the "
          "station waits for it while it is absent and opens no other"},
         0,
         [] { return QStringLiteral("the first dongle no other station holds"); }},
        {"Station/txTimeout",
         &S::TxTimeout,
         CPacketRouter::DefaultTxTimeout,
         0,
         3600,
         {"tx-timeout", "S",
          "Longest single transmission in seconds (push-to-talk, parrot, message, "
          "identification), 0 for no limit; when it runs out the transmitter is released"},
         Written | InDialog},
        {"Station/callsign",
         &S::Callsign,
         "",
         &CMorseIdent::Clean,
         &CallsignCheck,
         {"callsign", "CALL",
          "Station callsign (letters, digits, /), sent in Morse in Remote mode; empty for no "
          "identification"},
         Written | InDialog},
        {"Station/identInterval",
         &S::IdentInterval,
         10,
         0.1,
         60,
         {"ident-interval", "MIN",
          "Minutes between identifications; the station identifies only when it has "
          "transmitted since the last one, and only on an idle channel"},
         Written | InDialog},
        {"Station/identWpm",
         &S::IdentWpm,
         20,
         CMorseIdent::MinWpm,
         CMorseIdent::MaxWpm,
         {"ident-wpm", "N", "Morse speed in words per minute, timed by PARIS"},
         Written | InDialog},
        {"Station/identTone",
         &S::IdentTone,
         800,
         CMorseIdent::MinToneHz,
         CMorseIdent::MaxToneHz,
         {"ident-tone", "HZ", "Morse tone in Hz"},
         Written | InDialog},
        {"Station/parrotMax",
         &S::ParrotMax,
         250,
         1,
         250,
         {"parrot-max", "S",
          "Longest recording in seconds that Remote sends back; the rest is dropped"},
         Written | InDialog},
        {"Station/repeatDelay",
         &S::RepeatDelay,
         0,
         0,
         10000,
         {"repeat-delay", "MS",
          "Quiet channel in milliseconds after a reception before the parrot answers"},
         Written | InDialog},
        {"Station/dtmfPin",
         &S::DtmfPin,
         "",
         &PinTidy,
         &PinCheck,
         {"dtmf-pin", "DIGITS",
          "PIN (keys 0-9 and A-D) that must follow * before a message digit records; playing "
          "needs none"},
         Written | InDialog},
        {"Station/messageDir",
         &S::MessageDir,
         "",
         nullptr,
         nullptr,
         {"message-dir", "DIR", "Folder of the voice message files"},
         Written,
         &CStation::DefaultMessageFolder},
        {"Station/recordDir",
         &S::RecordDir,
         "",
         nullptr,
         nullptr,
         {"record-dir", "DIR", "Keep each reception as a WAV file in DIR"},
         Written},
        {"Station/recordMaxMB", &S::RecordMaxMB, 500, 1, 1000000, {}, Written},
        {"Network/rigctlPort",
         &S::RigctlPort,
         0,
         0,
         65535,
         {"rigctl-port", "N",
          "Serve Hamlib's network control (rigctld protocol) on this TCP port; 0 turns it off"},
         0,
         [] { return QStringLiteral("0 (off)"); }},
        {"Network/rigctlAddress",
         &S::RigctlAddress,
         "127.0.0.1",
         &AddressTidy,
         &AddressCheck,
         {"rigctl-address", "ADDRESS", "Address the control server binds"},
         0},
        {"Bridge/enabled",
         &S::BridgeEnabled,
         false,
         {"audio-bridge", nullptr,
          "Offer the dongle's audio to other programs as the sound devices korvelfm_rx "
          "(reception) and korvelfm_tx (transmission)"},
         Written | InDialog},
        {"Bridge/vox",
         &S::BridgeVox,
         true,
         {"no-bridge-vox", nullptr,
          "VOX: sound played into korvelfm_tx keys the transmitter by itself, as a Hamlib "
          "client's push-to-talk does; the option turns it off for the run"},
         Written | InDialog},
        {"Bridge/voxTail",
         &S::BridgeVoxTail,
         250,
         20,
         5000,
         {"bridge-vox-tail", "MS",
          "Silence in milliseconds after which VOX lets the transmitter go"},
         Written | InDialog},
        {"Link/server",
         &S::LinkServer,
         "",
         &Trimmed,
         &LinkServerCheck,
         {"link", "HOST[:PORT]",
          "Link the radio to a channel of the Mumble server at HOST (port 64738 unless given): "
          "receptions go to the channel, its members' voice goes on the air; empty for no link"},
         Written | InDialog,
         [] { return QStringLiteral("none (no link)"); }},
        {"Link/channel",
         &S::LinkChannel,
         "",
         &Trimmed,
         nullptr,
         {"link-channel", "NAME", "Channel of the link's server to join"},
         Written | InDialog,
         [] { return QStringLiteral("the channel the server puts newcomers in"); }},
        {"Link/user",
         &S::LinkUser,
         "",
         &Trimmed,
         nullptr,
         {"link-user", "NAME", "Name of the station on the link's server"},
         Written | InDialog,
         [] {
             // Words for the help only: the default itself stays empty, and nothing here works out
             // the name. Without them ShownDefault would say "none".
             return QStringLiteral("the callsign, else KorvelFM; with a profile, _NAME after it");
         }},
        {"Link/passwordFile",
         &S::LinkPasswordFile,
         "",
         nullptr,
         nullptr,
         {"link-password-file", "FILE",
          "File whose first line is the link server's password; the password itself is never "
          "given on the command line nor kept in the settings"},
         Written},
        {"Link/pinned", &S::LinkPinned, "", &Trimmed, nullptr, {}, Written},
        {"Link/accept",
         &S::LinkAccept,
         "",
         &FingerprintTidy,
         &FingerprintCheck,
         {"link-accept", "FINGERPRINT",
          "Accept the link's server with this certificate fingerprint (SHA-256, as a refusal "
          "names it) and pin it in place of the one pinned before"},
         0},
    };
}
} // namespace

const std::vector<CSettingRow>& CSettingTable::Rows()
{
    // Made at the first call and never changed afterwards, so the row pointers that Find gives out
    // stay valid while the program runs.
    static const std::vector<CSettingRow> rows = MakeRows();
    return rows;
}

// The key is compared whole and with its case, group included: "Station/callsign" is found,
// "callsign" is not. Were a key listed twice, the first row would win.
const CSettingRow* CSettingTable::Find(const QString& key)
{
    for (const CSettingRow& row : Rows())
        if (row.Key() == key)
            return &row;
    return nullptr;
}
