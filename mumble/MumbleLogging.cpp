/*
 * Defines the one lcMumble category object, which logging rules address as korvel.mumble.
 */
#include "mumble/MumbleLogging.h"

Q_LOGGING_CATEGORY(lcMumble, "korvel.mumble")
