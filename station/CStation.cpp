#include "station/CStation.h"

#include "audio/CAudioBridge.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelDevice.h"
#include "platform/CDebugLine.h"
#include "platform/CFtdiLibrary.h"
#include "platform/CPortHolder.h"
#include "platform/CProfile.h"
#include "platform/CRegularFile.h"
#include "station/CDongleId.h"
#include "station/CRigctlServer.h"
#include "station/CSettingTable.h"
#include "station/CStationLink.h"
#include "station/StationLogging.h"

#include <QAudioFormat>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cerrno>

namespace {
const int FailureTimeout = 5000;
const int LookIntervalMs = 1000;

QAudioFormat DeviceAudioFormat()
{
    QAudioFormat format;
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(KorvelProtocol::SampleRate);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setChannelCount(1);
    return format;
}

const QString Organisation = QStringLiteral("Halvorn");
const QString Application = QStringLiteral("KorvelFM");
const QString KeyFrequency = QStringLiteral("freq");
const QString KeySquelch = QStringLiteral("sqlevel");
const QString KeyRemote = QStringLiteral("remote");
// Remote is stored as the check box's state: 2 (ticked) for on; any other
// non-zero value read counts as on.
constexpr int StoredRemoteOn = Qt::Checked;
const QString KeySoundIn = QStringLiteral("sndin");
const QString KeySoundOut = QStringLiteral("sndout");
const QString KeySoundInName = QStringLiteral("sndinName");
const QString KeySoundOutName = QStringLiteral("sndoutName");

// A profile's settings lie beside the plain ones: KorvelFM-NAME.conf.
QString StoreName()
{
    const QString profile = CProfile::Name();
    return profile.isEmpty() ? Application : Application + QLatin1Char('-') + profile;
}

const QString& IndexKey(bool input)
{
    return input ? KeySoundIn : KeySoundOut;
}

const QString& NameKey(bool input)
{
    return input ? KeySoundInName : KeySoundOutName;
}

int Position(const QList<QAudioDeviceInfo>& devices, const QString& name)
{
    for (int i = 0; i < devices.size(); ++i)
        if (devices.at(i).deviceName() == name)
            return i;
    return -1;
}

int BoundSquelch(int dbm)
{
    return qBound(KorvelProtocol::MinSquelch, dbm, KorvelProtocol::MaxSquelch);
}

// A damaged store's level would reach the device at every Start; one that is
// no number reads as 0.
int StoredSquelch(const QVariant& value)
{
    bool number = false;
    const int dbm = value.toInt(&number);
    const int bounded = BoundSquelch(dbm);
    if (!number || bounded != dbm)
        CDebugLine(lcStation) << "stored squelch" << value.toString() << "out of range, using"
                              << bounded;
    return bounded;
}
} // namespace

CStation::CStation(QObject* parent) : QObject(parent)
{
    Sound = new CSoundCard(this);
    AudioBridge = new CAudioBridge(KorvelProtocol::SampleRate, this);
    Link = new CStationLink(this);
    DeviceInterface = new CKorvelDevice(this, Sound);
    DeviceInterface->SetBridge(AudioBridge);
    DeviceInterface->SetVoiceLink(Link->Audio());
    RigctlServer = new CRigctlServer(*this, this);
    connect(DeviceInterface, &CKorvelDevice::NewInfoData, this, &CStation::InfoChanged);
    connect(DeviceInterface, &CKorvelDevice::NewRssi, this, &CStation::DeviceRssi);
    connect(DeviceInterface, &CKorvelDevice::NewDTMF, this, &CStation::DtmfReceived);
    connect(DeviceInterface, &CKorvelDevice::StateChanged, this, &CStation::DeviceStateChanged);
    connect(DeviceInterface, &CKorvelDevice::LinkFailed, this, &CStation::LinkLost);
    // Emitted on the file threads; queued here.
    connect(DeviceInterface, &CKorvelDevice::VoiceFileRefused, this,
            [this](const QString& text) { emit StatusMessage(text, FailureTimeout); });
    connect(DeviceInterface, &CKorvelDevice::SaveFailed, this,
            [this](const QString& text) { emit StatusMessage(text, FailureTimeout); });
    connect(DeviceInterface, &CKorvelDevice::TransmitTimedOut, this, &CStation::TransmitTimedOut);
    connect(Sound, &CSoundCard::SoundLost, this, &CStation::SoundLost);
    connect(AudioBridge, &CAudioBridge::DevicesLost, this, &CStation::BridgeLost);
    connect(Link, &CStationLink::StatusChanged, this, &CStation::LinkStatusChanged);
    connect(Link, &CStationLink::Pinned, this, &CStation::StorePin);
    LookTimer.setInterval(LookIntervalMs);
    connect(&LookTimer, &QTimer::timeout, this, &CStation::LookAgain);
    LogReports();
}

// The card reopens its streams by itself; the operator learns why the
// speaker went quiet, and the log when.
void CStation::SoundLost(bool lost)
{
    if (lost)
        emit StatusMessage(tr("Sound lost: waiting for the sound server or device to come back"),
                           FailureTimeout);
    else
        emit StatusMessage(tr("Sound back"), FailureTimeout);
}

void CStation::BridgeLost(bool lost)
{
    if (lost)
        emit StatusMessage(tr("Audio bridge lost: its sound devices are made again when the "
                              "sound server is back"),
                           FailureTimeout);
    else
        emit StatusMessage(tr("Audio bridge back"), FailureTimeout);
}

// What the station reports goes to the log as well, in either face, so that
// the log tells afterwards what the station did.
void CStation::LogReports()
{
    static const char* const StateNames[] = {"Off", "Idle", "Receiving", "Transmitting"};
    const auto log = [](const QString& text) { qCInfo(lcStation).noquote() << text; };
    connect(this, &CStation::StatusMessage, this, log);
    connect(this, &CStation::RunStateChanged, this, log);
    connect(this, &CStation::LinkStatusChanged, this, [log](const QString& text) {
        if (!text.isEmpty())
            log(text);
    });
    connect(Link, &CStationLink::Said, this, log);
    connect(this, &CStation::StateChanged, this, [this, log](char state) {
        if (state == LoggedState || state < KorvelProtocol::Off ||
            state > KorvelProtocol::Transmitting)
            return;
        LoggedState = state;
        log(QStringLiteral("state %1").arg(QLatin1String(StateNames[int(state)])));
    });
    connect(this, &CStation::InfoChanged, this, [this, log] {
        const KorvelInfo info = Info();
        log(QString::asprintf("device App %4.2f Boot %4.2f ", double(info.AppVersion),
                              double(info.BootVersion)) +
            info.DeviceName);
    });
    connect(this, &CStation::NetworkPttChanged, this, [log](bool keyed) {
        log(keyed ? QStringLiteral("push-to-talk keyed by a Hamlib client")
                  : QStringLiteral("push-to-talk of the Hamlib clients ended"));
    });
    connect(this, &CStation::DtmfReceived, this, [log](char ch) {
        if (ch != 0)
            log(QStringLiteral("DTMF %1").arg(QLatin1Char(ch)));
    });
}

// The dispatch thread feeds the sound card's rings, so the link ends for
// good before the sound card goes: the device interface's destructor also
// waits for a thread that its bounded Close had to leave running.
CStation::~CStation()
{
    delete RigctlServer;
    delete DeviceInterface;
    delete Link;
    delete AudioBridge;
    delete Sound;
}

// The settings file is only ever a regular file (or a link to one): a FIFO
// there would block the reading, and a save over a device node or through a
// link to one would replace the node.
bool CStation::CheckSettingsFile()
{
    const CRegularFile::SavePlan plan = CRegularFile::PlanSave(SettingsFile());
    SettingsRefusal = plan.Refusal;
    if (plan.Allowed())
        return true;
    const QString text = tr("Settings not read or saved in this run: %1").arg(plan.Refusal);
    emit StatusMessage(text, 0);
    CDebugLine(lcStation) << text;
    return false;
}

// QSettings reads its file as it is made, so the store itself cannot be
// asked where it lives before the file is known to be safe. The
// organisation's own store, which Qt reads as a fallback anyway, lies in the
// same folder.
QString CStation::SettingsFile()
{
    const QSettings organisation(QSettings::NativeFormat, QSettings::UserScope, Organisation);
    return QFileInfo(organisation.fileName()).path() + QLatin1Char('/') + Organisation +
           QLatin1Char('/') + StoreName() + QStringLiteral(".conf");
}

QSettings CStation::SettingsStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, Organisation, StoreName());
}

void CStation::ReadSettings()
{
    if (!CheckSettingsFile()) {
        UseLimits();
        return;
    }
    QSettings settings = SettingsStore();
    settings.beginGroup(QStringLiteral("MainWindow"));
    for (const bool input : {true, false}) {
        SoundChoice& choice = Choice(input);
        choice.Index = settings.value(IndexKey(input), 0).toInt();
        choice.Name = settings.value(NameKey(input)).toString();
        choice.OldIndex = settings.contains(IndexKey(input)) && !settings.contains(NameKey(input));
    }
    FrequencyHz =
        qBound(KorvelProtocol::MinFrequency, settings.value(KeyFrequency, 146000000).toInt(),
               KorvelProtocol::MaxFrequency);
    SquelchLevel = StoredSquelch(settings.value(KeySquelch, DefaultSquelch));
    SetRemote(settings.value(KeyRemote, 0).toInt() != 0);
    settings.endGroup();
    StoredLimits.Read(settings);
    StationLimits = StoredLimits;
    UseLimits();
    ConfigureControlServer();
}

// Values given for this run only keep their stored ones.
void CStation::WriteSettings() const
{
    if (!SettingsUsable())
        return;
    QSettings settings = SettingsStore();
    settings.beginGroup(QStringLiteral("MainWindow"));
    const auto store = [&](const QString& key, int value) {
        if (!Overridden.contains(key))
            settings.setValue(key, value);
    };
    // By name too, so that another sound card plugged in does not shift the
    // choice. An old index that was never looked up keeps its meaning.
    for (const bool input : {true, false}) {
        const SoundChoice& choice = Choice(input);
        store(IndexKey(input), choice.Index);
        if (!Overridden.contains(IndexKey(input)) && !choice.OldIndex)
            settings.setValue(NameKey(input), choice.Name);
    }
    store(KeyFrequency, FrequencyHz);
    store(KeySquelch, SquelchLevel);
    store(KeyRemote, RemoteServes ? StoredRemoteOn : 0);
    settings.endGroup();
    StoredLimits.Write(settings);
}

void CStation::ApplyOptions(const StationOptions& options)
{
    if (options.Frequency) {
        SetFrequency(*options.Frequency);
        Overridden << KeyFrequency;
    }
    if (options.Squelch) {
        SetSquelch(*options.Squelch);
        Overridden << KeySquelch;
    }
    if (options.Remote) {
        SetRemote(*options.Remote);
        Overridden << KeyRemote;
    }
    if (options.SoundIn) {
        SndIn.Name = *options.SoundIn;
        Overridden << KeySoundIn;
    }
    if (options.SoundOut) {
        SndOut.Name = *options.SoundOut;
        Overridden << KeySoundOut;
    }
    ApplyLimitOptions(options);
}

void CStation::ApplyLimitOptions(const StationOptions& options)
{
    if (options.Settings.isEmpty())
        return;
    for (auto option = options.Settings.cbegin(); option != options.Settings.cend(); ++option)
        if (const CSettingRow* row = CSettingTable::Find(option.key()))
            row->Set(&StationLimits, option.value());
    StationLimits.Bound();
    UseLimits();
    ConfigureControlServer();
}

// The dialog edits the limits, not the folders or the control server: those
// stay as they are in force and as they are stored.
void CStation::SetLimits(const CStationSettings& limits)
{
    CStationSettings edited = limits;
    edited.Bound();
    StoredLimits.Take(edited, CSettingRow::InDialog);
    StationLimits.Take(edited, CSettingRow::InDialog);
    UseLimits();
}

// Taken by the dispatch thread at its next packet, also while running.
void CStation::UseLimits()
{
    DeviceInterface->SetTxTimeout(StationLimits.TxTimeout);
    DeviceInterface->ConfigureRemote(StationLimits.Remote());
    DeviceInterface->SetRecordFolder(StationLimits.RecordDir,
                                     qint64(StationLimits.RecordMaxMB) * 1024 * 1024);
    if (!DeviceInterface->IsRunning())
        UseMessageFolders();
    UseBridge();
    UseLink();
}

// The devices stay from the first Start to the end of the program, so that
// the programs using them keep them across a Stop; the setting turns them
// on and off at once.
void CStation::UseBridge()
{
    AudioBridge->SetVox(StationLimits.BridgeVox, StationLimits.BridgeVoxTail);
    if (!Started)
        return;
    if (!StationLimits.BridgeEnabled) {
        AudioBridge->Stop();
        return;
    }
    const QString problem = AudioBridge->Start();
    if (problem.isEmpty())
        return;
    emit StatusMessage(problem, FailureTimeout);
    CDebugLine(lcStation) << problem;
}

// Like the bridge, the link stays from the first Start to the end of the
// program: the channel's members keep the station across a Stop.
void CStation::UseLink()
{
    if (Started)
        Link->Use(StationLimits);
}

// The pin is the operator's word on the server from then on, stored at once.
void CStation::StorePin(const QString& pinned)
{
    StationLimits.LinkPinned = pinned;
    StoredLimits.LinkPinned = pinned;
    if (!SettingsUsable())
        return;
    QSettings store = SettingsStore();
    StoredLimits.Write(store);
}

void CStation::UseMessageFolders()
{
    DeviceInterface->SetMessageFolders(MessageFolder() + QLatin1Char('/'),
                                       OtherMessageFolder(StationLimits.MessageDir),
                                       SharedPromptFolder());
}

// The dispatch thread reads the folder while it runs; it is set while the
// thread is not running.
QString CStation::MessageFolder() const
{
    const QString& folder = StationLimits.MessageDir;
    return QDir::cleanPath(folder.isEmpty() ? DefaultMessageFolder() : folder);
}

// Installed, the program's prompts lie in the data folder beside its own
// (/usr/bin/korvelfm: /usr/share/korvelfm); as built there are none.
QString CStation::SharedPromptFolder()
{
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                           QStringLiteral("/../share/korvelfm"));
    return QFileInfo(folder).isDir() ? folder + QLatin1Char('/') : QString();
}

QString CStation::Summary() const
{
    const QString profile = CProfile::Name();
    return QStringLiteral("%1 Hz, squelch %2 dBm, Remote %3, messages in %4")
               .arg(Frequency())
               .arg(Squelch())
               .arg(Remote() ? QStringLiteral("on") : QStringLiteral("off"), MessageFolder()) +
           (profile.isEmpty() ? QString() : QStringLiteral(", profile %1").arg(profile));
}

// An installation whose messages moved to the user's folder keeps playing
// the files it had beside the program; saves go to the user's folder.
QString CStation::OtherMessageFolder(const QString& chosen)
{
    if (!chosen.isEmpty())
        return QString();
    const QString program = QCoreApplication::applicationDirPath();
    return DefaultMessageFolder() == program ? QString() : program + QLatin1Char('/');
}

// Beside the program, as built; installed, the program lives in a system
// folder that its user may not write, and the messages go to the user's
// data folder instead. A profile keeps its own in a folder of its name
// there, made once a dongle is opened, and still reads the program's files
// that it lacks.
QString CStation::DefaultMessageFolder()
{
    const QString program = QCoreApplication::applicationDirPath();
    QString folder = program;
    if (!QFileInfo(program).isWritable()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
    }
    const QString profile = CProfile::Name();
    return profile.isEmpty() ? folder : folder + QLatin1Char('/') + profile;
}

void CStation::TransmitTimedOut()
{
    FollowPtt();
    emit StatusMessage(tr("Transmit time-out"), 0);
}

// Said once a start: Remote works without them, sending the caller's own
// recording in their place.
void CStation::ReportMissingPrompts()
{
    const QStringList missing = DeviceInterface->MissingPrompts();
    const QStringList unusable = DeviceInterface->UnusablePrompts();
    QStringList texts;
    if (!missing.isEmpty())
        texts << tr("Voice files missing: %1 (message folder %2)")
                     .arg(missing.join(QStringLiteral(", ")), MessageFolder());
    if (!unusable.isEmpty())
        texts << tr("Voice files not usable: %1").arg(unusable.join(QStringLiteral("; ")));
    for (const QString& text : texts)
        CDebugLine(lcStation) << text;
    if (!texts.isEmpty())
        emit StatusMessage(texts.join(QStringLiteral("; ")), FailureTimeout);
}

// Only a stored PIN can be one that is refused: the dialog and the command
// line take none.
void CStation::ReportRefusedPin()
{
    const QString problem = CStationSettings::PinProblem(StationLimits.DtmfPin);
    if (problem.isEmpty())
        return;
    const QString text = tr("DTMF PIN refused, message recording locked: %1").arg(problem);
    emit StatusMessage(text, FailureTimeout);
    CDebugLine(lcStation) << text;
}

// Listens only when the port or address changed, so that reading the
// settings again keeps the clients connected.
void CStation::ConfigureControlServer()
{
    const int port = StationLimits.RigctlPort;
    const QString& address = StationLimits.RigctlAddress;
    if (RigctlServer->IsListening() && port == RigctlServer->Port() &&
        QHostAddress(address) == RigctlServer->Address())
        return;
    RigctlServer->Configure(port, address);
}

// The message folder is made here, where Remote may first save into it.
void CStation::Start(bool keepLooking)
{
    if (!Started) {
        Started = true;
        UseBridge();
        UseLink();
    }
    if (!QDir().mkpath(MessageFolder()))
        emit StatusMessage(tr("Cannot make the message folder %1").arg(MessageFolder()),
                           FailureTimeout);
    const Found found = ConnectDevice(false);
    if (found == Found::NoDevice && keepLooking)
        LookTimer.start();
    if (!RemoteServes && !SoundStarted)
        StartSound();
    if (RemoteServes) {
        ReportMissingPrompts();
        ReportRefusedPin();
    }
}

// The dongle went away or stopped taking bytes: the link reports it once and
// the port is closed already. The sound and Remote stay as they are, so that
// the station goes on where it was when the dongle is back.
void CStation::LinkLost()
{
    if (!Running)
        return;
    DeviceInterface->Close();
    FollowPtt();
    SetRunning(false);
    ShowState(KorvelProtocol::Off);
    // The dongle chosen is named, and told once while it stays away.
    if (CDongleId::Parse(StationLimits.DeviceId).Type() != CDongleId::Any) {
        SetRunState(WaitingText());
        ShowOnce(WaitingText(), false);
    } else {
        SetRunState(tr("Waiting for the dongle"));
        CDebugLine(lcStation) << "Waiting for the dongle";
    }
    LookTimer.start();
}

// A port that will not open yet (its permissions may still be on the way)
// is tried again like a missing one.
void CStation::LookAgain()
{
    if (ConnectDevice(true) == Found::Port)
        LookTimer.stop();
}

// The dongle chosen (Device/id), or else the first that no other station
// holds: a port held by another opener is passed over.
CStation::Found CStation::ConnectDevice(bool quiet)
{
    QList<CFtdiLibrary::DeviceInfo> dongles;
    if (CFtdiLibrary::ListDevices(KorvelProtocol::UsbProduct, &dongles) == CFtdiLibrary::IoError) {
        ShowOnce(tr("Cannot read the USB devices: %1").arg(CFtdiLibrary::LastErrorText()), quiet);
        return Found::NoDevice;
    }
    const CDongleId id = CDongleId::Parse(StationLimits.DeviceId);
    dongles = id.Select(dongles);
    if (dongles.isEmpty())
        return ShowMissing(id, quiet);
    QString held;
    for (const CFtdiLibrary::DeviceInfo& dongle : dongles) {
        if (dongle.PortNumber < 0)
            continue;
        const QString name = CFtdiLibrary::PortName(dongle.PortNumber);
        const Found found = OpenPort(name, quiet);
        if (found != Found::Held)
            return found;
        if (held.isEmpty())
            held = name;
    }
    if (held.isEmpty()) {
        if (!quiet)
            ShowFailure("No FTDI Com port Assigned");
        return Found::NoDevice;
    }
    ShowOnce(HeldText(id, held), quiet);
    return Found::NoDevice;
}

// A stored Device/id that names no dongle is kept for its editor to see, and
// said.
CStation::Found CStation::ShowMissing(const CDongleId& id, bool quiet)
{
    if (id.Type() == CDongleId::Refused) {
        ShowOnce(tr("Device/id \"%1\" names no dongle: it takes %2")
                     .arg(id.Text(), CDongleId::Problem(id.Text())),
                 quiet);
        return Found::NoDevice;
    }
    if (id.Type() != CDongleId::Any) {
        ShowOnce(WaitingText(), quiet);
        return Found::NoDevice;
    }
    if (!quiet)
        ShowFailure("No FTDI Device Found");
    LastFailure.clear();
    return Found::NoDevice;
}

QString CStation::WaitingText() const
{
    return tr("Waiting for dongle %1").arg(CDongleId::Parse(StationLimits.DeviceId).Text());
}

// Who holds it is told when it can be found: a station's process and
// profile.
QString CStation::HeldText(const CDongleId& id, const QString& port)
{
    const CPortHolder holder = CPortHolder::Of(CSerialDevice::Prefix() + port);
    QString by = tr("another station");
    if (holder.Pid > 0 && holder.Profile.isEmpty())
        by = tr("process %1").arg(holder.Pid);
    else if (holder.Pid > 0)
        by = tr("process %1, profile %2").arg(holder.Pid).arg(holder.Profile);
    if (id.Type() == CDongleId::Any)
        return tr("Every dongle is held by another station; %1 by %2").arg(port, by);
    return tr("Dongle %1 (%2) is held by %3; waiting for it").arg(id.Text(), port, by);
}

// A port that another opener holds is Held; it is not opened twice.
CStation::Found CStation::OpenPort(const QString& name, bool quiet)
{
    SerialPort.SetPort(name, &KorvelProtocol::DeviceLine);
    if (!DeviceInterface->IsRunning())
        UseMessageFolders();
    DeviceInterface->Open(&SerialPort);
    if (!SerialPort.isOpen()) {
        SetRunning(false);
        if (SerialPort.LastError() == EBUSY)
            return Found::Held;
        ShowOnce(tr("Cannot open %1: %2").arg(name, SerialPort.errorString()), quiet);
        return Found::Failed;
    }
    // Nothing is saved there before a reception has come in.
    if (StationLimits.MessageDir.isEmpty())
        QDir().mkpath(DefaultMessageFolder());
    LastFailure.clear();
    SetRunState(QStringLiteral("Running ") + name);
    SendStartSequence();
    SetRunning(true);
    return Found::Port;
}

// The device's own start sets a squelch of its choosing; the one shown is
// sent after it.
void CStation::SendStartSequence()
{
    DeviceInterface->RequestInfo();
    DeviceInterface->SetFrequency(FrequencyHz);
    DeviceInterface->StartDevice();
    DeviceInterface->SetSquelch(SquelchLevel);
}

// While looking again, a failure is told when it first happens or changes,
// not every second.
void CStation::ShowOnce(const QString& why, bool quiet)
{
    if (!quiet || why != LastFailure) {
        emit StatusMessage(why, 0);
        CDebugLine(lcStation) << why;
    }
    LastFailure = why;
}

void CStation::ShowFailure(const char* text)
{
    emit StatusMessage(QCoreApplication::translate("MainWindow", text), FailureTimeout);
    CDebugLine(lcStation) << text;
}

void CStation::StartSound()
{
    const QAudioFormat format = DeviceAudioFormat();
    Sound->SetCapturing(DeviceInterface->PttGranted() != 0);
    Sound->Start(SoundDevicePosition(true), format, SoundDevicePosition(false), format);
    SoundStarted = true;
}

// Start and the sound device dialog both ask here, so that the dialog shows
// the device in use. A device chosen by name (in the dialog or on the command
// line) wins over its position while it exists; a position past the list
// gives the head of the list, the sound server's default device.
int CStation::SoundDevicePosition(bool input)
{
    Sound->ListDevicesOnce();
    const QList<QAudioDeviceInfo>& devices = input ? Sound->InputDevices : Sound->OutputDevices;
    SoundChoice& choice = Choice(input);
    if (choice.OldIndex)
        TakeOldIndex(input, devices);
    if (!choice.Name.isEmpty()) {
        const int named = Position(devices, choice.Name);
        if (named >= 0)
            return named;
        CDebugLine(lcStation) << "sound device not found" << choice.Name;
    }
    if (choice.Index >= 0 && choice.Index < devices.size())
        return choice.Index;
    return devices.isEmpty() ? -1 : 0;
}

// The old index counts in Qt's full list of the mode, ALSA's devices first,
// as it was written; the device there is the one meant, and is then kept by
// name. One that the card does not offer (an ALSA plug-in, "default" among
// them, which plays through the default device anyway) gives way to the
// default device, and so does a negative index, which chose no device.
void CStation::TakeOldIndex(bool input, const QList<QAudioDeviceInfo>& devices)
{
    SoundChoice& choice = Choice(input);
    const int old = choice.Index;
    choice.OldIndex = false;
    choice.Index = 0;
    const QList<QAudioDeviceInfo> all =
        QAudioDeviceInfo::availableDevices(input ? QAudio::AudioInput : QAudio::AudioOutput);
    if (old >= all.size()) {
        ReportGoneDevice(input, old);
        return;
    }
    if (old < 0)
        return;
    const QString name = all.at(old).deviceName();
    const int position = Position(devices, name);
    CDebugLine(lcStation) << "old sound device" << old << "is" << name << "at" << position;
    if (position < 0)
        return;
    choice.Index = position;
    if (choice.Name.isEmpty())
        choice.Name = name;
}

void CStation::ReportGoneDevice(bool input, int index)
{
    const QString text =
        input ? tr("Sound input %1 of the old settings is gone: using the default").arg(index)
              : tr("Sound output %1 of the old settings is gone: using the default").arg(index);
    emit StatusMessage(text, FailureTimeout);
    CDebugLine(lcStation) << text;
}

void CStation::Stop()
{
    LookTimer.stop();
    DeviceInterface->StopDevice();
    if (!RemoteServes)
        Sound->Stop();
    SoundStarted = false;
    SetRunState(QStringLiteral("Stopped"));
    DeviceInterface->Close();
    FollowPtt();
    SetRunning(false);
    ShowState(KorvelProtocol::Off);
}

void CStation::SetRunning(bool running)
{
    if (running == Running)
        return;
    Running = running;
    emit RunningChanged(running);
}

void CStation::SetRunState(const QString& text)
{
    RunText = text;
    emit RunStateChanged(text);
}

bool CStation::SetFrequency(int hz)
{
    if (hz < KorvelProtocol::MinFrequency || hz > KorvelProtocol::MaxFrequency)
        return false;
    DeviceInterface->SetFrequency(hz);
    if (hz != FrequencyHz) {
        FrequencyHz = hz;
        emit FrequencyChanged(hz);
    }
    return true;
}

void CStation::SetSquelch(int dbm)
{
    const int level = BoundSquelch(dbm);
    DeviceInterface->SetSquelch(level);
    if (level != SquelchLevel) {
        SquelchLevel = level;
        emit SquelchChanged(level);
    }
}

void CStation::SetRemote(bool on)
{
    const bool changed = on != RemoteServes;
    RemoteServes = on;
    DeviceInterface->SetRemote(on);
    // Remote serves the channel alone: no push-to-talk holds on into it.
    if (on) {
        DeviceInterface->EndPtt();
        FollowPtt();
    }
    if (changed)
        emit RemoteChanged(on);
}

CPacketRouter::Refusal CStation::SetPtt(bool on)
{
    const CPacketRouter::PttAnswer answer =
        DeviceInterface->SetPtt(on ? 1 : 0, CPacketRouter::PttOperator);
    FollowPtt();
    return answer.Why;
}

bool CStation::SetNetworkPtt(bool on)
{
    const bool asAsked = DeviceInterface->SetPtt(on ? 1 : 0, CPacketRouter::PttNetwork).AsAsked;
    FollowPtt();
    return asAsked;
}

bool CStation::PttGranted() const
{
    return DeviceInterface->PttGranted() != 0;
}

bool CStation::OperatorPtt() const
{
    return DeviceInterface->PttHeldBy(CPacketRouter::PttOperator);
}

bool CStation::NetworkPtt() const
{
    return DeviceInterface->PttHeldBy(CPacketRouter::PttNetwork);
}

// The sound input captures only while the transmitter is keyed, whoever
// keyed it.
void CStation::FollowPtt()
{
    Sound->SetCapturing(PttGranted());
    if (NetworkPtt() == NetworkKeyed)
        return;
    NetworkKeyed = !NetworkKeyed;
    emit NetworkPttChanged(NetworkKeyed);
}

KorvelInfo CStation::Info() const
{
    return DeviceInterface->Info();
}

void CStation::SetSoundDevices(int inIndex, int outIndex)
{
    SndIn = SoundChoice{inIndex, Sound->InputDevices.value(inIndex).deviceName()};
    SndOut = SoundChoice{outIndex, Sound->OutputDevices.value(outIndex).deviceName()};
    Overridden.remove(KeySoundIn);
    Overridden.remove(KeySoundOut);
}

// A state queued by the dispatch thread before a Stop arrives after it; the
// device's own state, set before every report, tells such a stale one.
void CStation::DeviceStateChanged(char state)
{
    if (state != KorvelProtocol::Off && DeviceInterface->CurrentState() == KorvelProtocol::Off)
        return;
    ShowState(state);
}

void CStation::ShowState(char state)
{
    RadioState = state;
    emit StateChanged(state);
}

void CStation::DeviceRssi(int rssi)
{
    LastRssi = rssi;
    emit NewRssi(rssi);
}
