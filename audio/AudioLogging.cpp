/*
 * Defines the logging category that the audio code writes under.
 */
#include "audio/AudioLogging.h"

Q_LOGGING_CATEGORY(lcAudio, "korvel.audio")
