#ifndef STATIONLOGGING_H
#define STATIONLOGGING_H

#include <QLoggingCategory>

// The station's reports, from both faces.
Q_DECLARE_LOGGING_CATEGORY(lcStation)
// The Hamlib control server and its clients' sessions.
Q_DECLARE_LOGGING_CATEGORY(lcRigctl)

#endif
