#ifndef DEVICELOGGING_H
#define DEVICELOGGING_H

#include <QLoggingCategory>

// What the device interface says about the dongle.
Q_DECLARE_LOGGING_CATEGORY(lcDevice)

#endif
