/*
 * Defines the two logging categories under the names that Qt's filter rules match.
 */
#include "station/StationLogging.h"

Q_LOGGING_CATEGORY(lcStation, "korvel.station")
Q_LOGGING_CATEGORY(lcRigctl, "korvel.rigctl")
