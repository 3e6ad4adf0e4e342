#ifndef AUDIOLOGGING_H
#define AUDIOLOGGING_H

#include <QLoggingCategory>

// What the sound card says.
Q_DECLARE_LOGGING_CATEGORY(lcAudio)

#endif
