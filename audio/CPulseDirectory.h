#ifndef CPULSEDIRECTORY_H
#define CPULSEDIRECTORY_H

#include <QHash>
#include <QString>

// What the PulseAudio server says about its devices: a description for each
// sink and source, and its default ones. Qt's audio classes give names only.
// One short-lived connection per Read, on the calling thread; a server that
// is not there is never started for the purpose.
class CPulseDirectory
{
public:
    static constexpr int TimeoutMs = 500;

    // False when no server answered in time; the fields are then empty.
    bool Read();

    QHash<QString, QString> Descriptions;
    QString DefaultSink;
    QString DefaultSource;
};

#endif
