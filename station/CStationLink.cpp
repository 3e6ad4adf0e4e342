/*
 * Turns the link settings into a running voice link and reports its state as text. Use compares
 * the settings that matter with those last applied, stops the old link when they differ, then lets
 * MakeSetup gather server, session and certificate before the start. A failure in MakeSetup comes
 * back as a sentence, which Refuse shows as the status. The link's own status goes through Show as
 * well, so Shown holds the latest text from either source.
 */
#include "station/CStationLink.h"

#include "mumble/CMumbleIdentity.h"
#include "platform/CProfile.h"
#include "protocol/KorvelProtocol.h"
#include "station/CStation.h"
#include "station/CStationSettings.h"

#include <QFile>
#include <QFileInfo>

CStationLink::CStationLink(QObject* parent) : QObject(parent), Link(KorvelProtocol::SampleRate)
{
    connect(&Link, &CVoiceLink::StatusChanged, this, &CStationLink::Show);
    connect(&Link, &CVoiceLink::Said, this, &CStationLink::Said);
    // The link reports a bare fingerprint. The server's text goes in front of it, so that a later
    // MakeSetup can tell which server the pin belongs to.
    connect(&Link, &CVoiceLink::FingerprintSeen, this, [this](const QByteArray& fingerprint) {
        emit Pinned(ServerText + QLatin1Char(' ') + QString::fromLatin1(fingerprint));
    });
}

QString CStationLink::IdentityFile()
{
    QString file = CStation::SettingsFile();
    // Cuts five characters without looking at them, so the settings path must end in ".conf":
    // "a/b.conf" becomes "a/b-link.pem".
    file.chop(int(qstrlen(".conf")));
    return file + QStringLiteral("-link.pem");
}

QString CStationLink::DefaultUser(const QString& callsign)
{
    return (callsign.isEmpty() ? QStringLiteral("KorvelFM") : callsign) + CProfile::NameSuffix();
}

void CStationLink::Use(const CStationSettings& settings)
{
    // The callsign counts because it becomes the user name when LinkUser is empty.
    const QStringList wanted = {settings.LinkServer,       settings.LinkChannel,
                                settings.LinkUser,         settings.Callsign,
                                settings.LinkPasswordFile, settings.LinkAccept};
    // Equal settings still go on when a server is set but the link is not on, so applying them
    // again retries a start that was refused.
    if (wanted == Applied && (Link.IsOn() || settings.LinkServer.isEmpty()))
        return;
    Applied = wanted;
    // A refused start leaves the link off but its text in Shown; the second test clears that too.
    if (Link.IsOn() || !Shown.isEmpty()) {
        Link.Stop();
        emit Said(tr("Link: off"));
        Show(QString());
    }
    if (settings.LinkServer.isEmpty())
        return;
    CLinkWorker::Setup setup;
    QString problem;
    if (!MakeSetup(settings, &setup, &problem)) {
        Refuse(problem);
        return;
    }
    Link.Start(setup);
}

bool CStationLink::MakeSetup(const CStationSettings& settings, CLinkWorker::Setup* setup,
                             QString* problem)
{
    if (!CMumbleClient::ParseServer(settings.LinkServer, &setup->Server)) {
        *problem = tr("the server \"%1\" is not HOST or HOST:PORT").arg(settings.LinkServer);
        return false;
    }
    ServerText = QStringLiteral("%1:%2").arg(setup->Server.Host).arg(setup->Server.Port);
    // The part after the first space is the fingerprint. It is used further down if the part
    // before the space equals ServerText, so a pin made for one server is not applied to another.
    const QString pinned = settings.LinkPinned.section(QLatin1Char(' '), 1);
    // An accepted fingerprint goes before the stored pin and is sent out for storing at once,
    // without waiting for a connection.
    if (!settings.LinkAccept.isEmpty()) {
        setup->Server.Fingerprint = settings.LinkAccept.toLatin1();
        emit Pinned(ServerText + QLatin1Char(' ') + settings.LinkAccept);
    } else if (settings.LinkPinned.section(QLatin1Char(' '), 0, 0) == ServerText) {
        setup->Server.Fingerprint = CMumbleClient::ParseFingerprint(pinned);
    }
    setup->Session.User =
        settings.LinkUser.isEmpty() ? DefaultUser(settings.Callsign) : settings.LinkUser;
    setup->Session.Channel = settings.LinkChannel;
    if (!settings.LinkPasswordFile.isEmpty() &&
        !ReadPassword(settings.LinkPasswordFile, &setup->Session.Password, problem))
        return false;
    CMumbleIdentity identity;
    QString error;
    if (!identity.LoadOrMake(IdentityFile(), setup->Session.User, &error)) {
        *problem = tr("the station's certificate %1: %2").arg(IdentityFile(), error);
        return false;
    }
    setup->Certificate = identity.Certificate();
    setup->Key = identity.Key();
    return true;
}

// The first line, without its line end: a file written by an editor ends
// with one.
bool CStationLink::ReadPassword(const QString& path, QString* password, QString* problem)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        *problem = tr("cannot read the password file %1 (Link/passwordFile): %2")
                       .arg(path, QFileInfo(path).isFile() ? file.errorString() : tr("not a file"));
        return false;
    }
    // split() gives at least one element, so first() holds even for an empty file, which yields an
    // empty password. A first line beyond the limit is cut there.
    const QByteArray line = file.read(MaxPasswordBytes).split('\n').first();
    *password = QString::fromUtf8(line).remove(QLatin1Char('\r'));
    return true;
}

void CStationLink::Refuse(const QString& problem)
{
    Show(tr("Link: not started: %1").arg(problem));
}

void CStationLink::Show(const QString& status)
{
    Shown = status;
    emit StatusChanged(status);
}
