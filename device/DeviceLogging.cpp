/*
 * Defines lcDevice once for all its users; logging rules match its string.
 */
#include "device/DeviceLogging.h"

Q_LOGGING_CATEGORY(lcDevice, "korvel.device")
