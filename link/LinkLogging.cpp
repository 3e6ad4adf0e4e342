/*
 * Defines the category that Qt's logging rules switch by the name korvel.link.
 */
#include "link/LinkLogging.h"

Q_LOGGING_CATEGORY(lcLink, "korvel.link")
