#ifndef STATIONLOGGING_H
#define STATIONLOGGING_H

#include <QLoggingCategory>

// The station's reports, from both faces. The rigctl server has its own,
// lcRigctl.
Q_DECLARE_LOGGING_CATEGORY(lcStation)

#endif
