#ifndef APPDIRPATH_H
#define APPDIRPATH_H

#include <QString>

// The program's directory with a trailing "/", set once by main before the
// window exists. The voice message files are named from it.
extern QString AppDirPath;

#endif
