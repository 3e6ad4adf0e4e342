#ifndef MUMBLELOGGING_H
#define MUMBLELOGGING_H

#include <QLoggingCategory>

// What the link to a Mumble server says.
Q_DECLARE_LOGGING_CATEGORY(lcMumble)

#endif
