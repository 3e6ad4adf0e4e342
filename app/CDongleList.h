#ifndef CDONGLELIST_H
#define CDONGLELIST_H

#include <QStringList>

// korvelfm --list-devices: the Korvel dongles plugged in, one line each, so
// that an operator with several can tell which is which and give each
// station its own (--device).
class CDongleList
{
public:
    // One line per dongle, by USB path: its serial number, its serial port,
    // its USB path and who holds it; "-" for a serial number or a port it
    // has none of. False with *error when the USB devices cannot be read.
    static bool Lines(QStringList* lines, QString* error);
    // Writes the lines on standard output, or on standard error a hint when
    // there is none; the program's exit status.
    static int Print();
};

#endif
