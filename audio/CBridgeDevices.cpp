/*
 * Makes, finds and removes the bridge's two devices by loading and unloading modules on the
 * PulseAudio server. Each request hands the server a callback and a pending counter, and the
 * session waits until the callback clears that counter. Make first lists the modules and reads
 * each maker's process id from its argument, then refuses, cleans up or loads. Remove searches by
 * the same id, so the module arguments are the only record of ownership.
 */
#include "audio/CBridgeDevices.h"

#include "audio/AudioLogging.h"
#include "audio/CPulseSession.h"
#include "platform/CDebugLine.h"
#include "platform/CProfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <pulse/pulseaudio.h>
#include <signal.h>

QByteArray CBridgeDevices::ReceiveName()
{
    return "korvelfm" + CProfile::NameSuffix().toUtf8() + "_rx";
}

QByteArray CBridgeDevices::TransmitName()
{
    return "korvelfm" + CProfile::NameSuffix().toUtf8() + "_tx";
}

QByteArray CBridgeDevices::TransmitMonitor()
{
    return TransmitName() + ".monitor";
}

namespace {

// Reads back the process id that Properties writes into a module's argument; the two must keep the
// same spelling.
const QRegularExpression OwnerProperty(QStringLiteral("korvelfm\\.owner=(\\d+)"));

// The modules the server runs, as its answer lists them.
struct Listing
{
    QList<quint32> Indexes;
    QList<QByteArray> Arguments;
    int Pending = 1;
};

// Called once per module, then once more with eol set and no module, which ends the wait.
void ListModule(pa_context*, const pa_module_info* info, int eol, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    if (eol) {
        listing->Pending = 0;
        return;
    }
    if (info && info->argument) {
        listing->Indexes << info->index;
        listing->Arguments << QByteArray(info->argument);
    }
}

struct Loading
{
    // Keeps this value when the server refuses the module, which is how Make tells a failed load.
    quint32 Index = PA_INVALID_INDEX;
    int Pending = 1;
};

void Loaded(pa_context*, uint32_t index, void* data)
{
    auto* loading = static_cast<Loading*>(data);
    loading->Index = index;
    loading->Pending = 0;
}

void Unloaded(pa_context*, int, void* data)
{
    *static_cast<int*>(data) = 0;
}

// A module whose argument names one of the bridge's devices, whoever made it.
bool MakesBridgeDevice(const QByteArray& argument)
{
    // Whole words are compared, so a device whose name merely begins with ours does not match.
    const QList<QByteArray> words = argument.split(' ');
    return words.contains("source_name=" + CBridgeDevices::ReceiveName()) ||
           words.contains("sink_name=" + CBridgeDevices::TransmitName());
}

QByteArray ProcessName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll() : QByteArray();
}

// A profile's devices are told apart by their description too.
QString Properties(const char* description)
{
    const QString profile = CProfile::Name();
    // The single quotes keep the whole property list one module argument, the double quotes a
    // description with spaces. With a profile named base the receive description reads KorvelFM
    // receive (base).
    return QStringLiteral("'device.description=\"%1%2\" korvelfm.owner=%3'")
        .arg(QLatin1String(description),
             profile.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(profile))
        .arg(QCoreApplication::applicationPid());
}

// True tells only that the exchange ended, as Unloaded ignores the server's success flag.
bool Unload(CPulseSession* session, quint32 index)
{
    int pending = 1;
    return session->Await(pa_context_unload_module(session->Context(), index, Unloaded, &pending),
                          &pending);
}

quint32 Load(CPulseSession* session, const char* module, const QString& argument)
{
    Loading loading;
    const QByteArray text = argument.toUtf8();
    if (!session->Await(
            pa_context_load_module(session->Context(), module, text.constData(), Loaded, &loading),
            &loading.Pending))
        return PA_INVALID_INDEX;
    return loading.Index;
}

} // namespace

// Connects and finds the modules that make the bridge's devices, with the
// process that made each (0 when no KorvelFM did).
bool CBridgeDevices::Find(CPulseSession* session, QList<Module>* modules)
{
    Listing listing;
    if (!session->Connect() ||
        !session->Await(pa_context_get_module_info_list(session->Context(), ListModule, &listing),
                        &listing.Pending))
        return false;
    for (int k = 0; k < listing.Arguments.size(); ++k) {
        const QByteArray& argument = listing.Arguments.at(k);
        if (!MakesBridgeDevice(argument))
            continue;
        const QRegularExpressionMatch owner = OwnerProperty.match(QString::fromUtf8(argument));
        *modules << Module{listing.Indexes.at(k),
                           owner.hasMatch() ? owner.captured(1).toLongLong() : 0};
    }
    return true;
}

// A process of that number that is not a KorvelFM is one that came later
// under a reused number.
bool CBridgeDevices::Alive(qint64 pid)
{
    // Signal 0 only tests for existence; EPERM means the process exists but belongs to another
    // user.
    if (pid <= 0 || (::kill(pid_t(pid), 0) != 0 && errno != EPERM))
        return false;
    const QByteArray name = ProcessName(pid);
    // A name that cannot be read counts as alive, so that devices in doubt are left alone.
    return name.isEmpty() || name == ProcessName(QCoreApplication::applicationPid());
}

CBridgeDevices::Outcome CBridgeDevices::Make(const QString& pipePath, int sampleRate)
{
    // Devices of our own from an earlier call would otherwise be found below with a living owner
    // and reported as Taken.
    Remove();
    CPulseSession session(TimeoutMs);
    QList<Module> found;
    if (!Find(&session, &found))
        return Outcome::Failed;
    HolderPid = 0;
    // Nothing is unloaded until every module found proves to be a dead run's. One without an owner
    // counts as held, and Holder then gives 0.
    for (const Module& module : found) {
        if (module.Owner == 0 || Alive(module.Owner)) {
            HolderPid = module.Owner;
            return Outcome::Taken;
        }
    }
    for (const Module& module : found) {
        CDebugLine(lcAudio) << "bridge: removing a device left by process" << module.Owner;
        Unload(&session, module.Index);
    }
    const QString format = QStringLiteral("format=s16le rate=%1 channels=1").arg(sampleRate);
    const quint32 receive = Load(
        &session, "module-pipe-source",
        QStringLiteral("source_name=%1 file='%2' %3 source_properties=%4")
            .arg(QLatin1String(ReceiveName()), pipePath, format, Properties("KorvelFM receive")));
    // Set whatever the first load returned, since Remove does nothing without it and has to clear
    // away half a pair.
    Present = true;
    const quint32 transmit =
        Load(&session, "module-null-sink",
             QStringLiteral("sink_name=%1 %2 sink_properties=%3")
                 .arg(QLatin1String(TransmitName()), format, Properties("KorvelFM transmit")));
    if (receive != PA_INVALID_INDEX && transmit != PA_INVALID_INDEX)
        return Outcome::Made;
    Remove();
    return Outcome::Failed;
}

// By what the modules say, not by the numbers they had when made: a server
// that restarted meanwhile numbers other modules so.
void CBridgeDevices::Remove()
{
    if (!Present)
        return;
    // If the search fails, the list stays empty and nothing is unloaded.
    Present = false;
    CPulseSession session(TimeoutMs);
    QList<Module> found;
    Find(&session, &found);
    for (const Module& module : qAsConst(found))
        if (module.Owner == QCoreApplication::applicationPid())
            Unload(&session, module.Index);
}
