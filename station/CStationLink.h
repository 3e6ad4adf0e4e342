#ifndef CSTATIONLINK_H
#define CSTATIONLINK_H

#include "mumble/CVoiceLink.h"

#include <QObject>
#include <QString>

class CStationSettings;

// The station's side of the link to a Mumble channel: turns the "Link"
// settings into a running CVoiceLink (the server, the password read from
// its file, the station's own certificate beside the settings file, the
// server's fingerprint pinned at the first connection) and says what the
// link does in the operator's words. GUI thread.
class CStationLink : public QObject
{
    Q_OBJECT

public:
    explicit CStationLink(QObject* parent = nullptr);

    // For the dispatch thread.
    CLinkAudio* Audio() { return Link.Audio(); }
    // Starts, restarts or stops the link as the settings say; settings that
    // change nothing of the link leave it as it is.
    void Use(const CStationSettings& settings);
    // What the link does: connected, or why not; empty while it is off.
    const QString& Status() const { return Shown; }
    // Where the station's certificate and key are kept.
    static QString IdentityFile();
    // The name on the server when none is set.
    static QString DefaultUser(const QString& callsign);
    // The longest password file read.
    static constexpr qint64 MaxPasswordBytes = 4096;

signals:
    void StatusChanged(const QString& text);
    // A line for the log (a problem, a talker dropped).
    void Said(const QString& text);
    // Link/pinned's new value, to be stored.
    void Pinned(const QString& pinned);

private:
    bool MakeSetup(const CStationSettings& settings, CLinkWorker::Setup* setup, QString* problem);
    static bool ReadPassword(const QString& path, QString* password, QString* problem);
    void Refuse(const QString& problem);
    void Show(const QString& status);

    CVoiceLink Link;
    // The settings the link runs with, to tell a change from none; the pin
    // it stores itself is not among them.
    QStringList Applied;
    // "HOST:PORT" of the server connected to.
    QString ServerText;
    QString Shown;
};

#endif
