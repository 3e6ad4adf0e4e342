#ifndef LINKLOGGING_H
#define LINKLOGGING_H

#include <QLoggingCategory>

// What the serial line and its thread say.
Q_DECLARE_LOGGING_CATEGORY(lcLink)

#endif
