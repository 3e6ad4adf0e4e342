/*
 * Holds the single definition of the string, which starts out null.
 */
#include "app/AppDirPath.h"

QString AppDirPath;
