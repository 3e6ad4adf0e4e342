#include "station/StationLogging.h"

Q_LOGGING_CATEGORY(lcStation, "korvel.station")
