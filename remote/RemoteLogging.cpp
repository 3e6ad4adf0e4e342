/*
 * Defines the logging category that the voice file worker writes to.
 */
#include "remote/RemoteLogging.h"

Q_LOGGING_CATEGORY(lcRemote, "korvel.remote")
