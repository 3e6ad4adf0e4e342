#ifndef CDEBUGLINE_H
#define CDEBUGLINE_H

#include <QString>

// One line of debug output. Every item is followed by one space, the last one
// included; strings are quoted, texts and numbers written as they are. The
// line goes out when the object does, at the end of the statement:
//   CDebugLine() << "uart write error " << count;
// Characters and strings may come from the device or the air; they are
// written through Printable() so that no control byte reaches a terminal.
class CDebugLine
{
public:
    CDebugLine() = default;
    CDebugLine(const CDebugLine&) = delete;
    CDebugLine& operator=(const CDebugLine&) = delete;
    ~CDebugLine();

    CDebugLine& operator<<(const char* text);
    CDebugLine& operator<<(char ch);
    CDebugLine& operator<<(int number);
    CDebugLine& operator<<(qint64 number);
    CDebugLine& operator<<(const QString& value);

    // The text with every character that is not printable, and the
    // backslash, written as a C-style escape: "\x07", "\\", "\u200e".
    static QString Printable(const QString& text);

private:
    QString Text;
};

#endif
