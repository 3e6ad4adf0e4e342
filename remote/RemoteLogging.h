#ifndef REMOTELOGGING_H
#define REMOTELOGGING_H

#include <QLoggingCategory>

// What Remote mode, its voice files and recordings say.
Q_DECLARE_LOGGING_CATEGORY(lcRemote)

#endif
