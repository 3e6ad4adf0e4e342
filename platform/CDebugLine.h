#ifndef CDEBUGLINE_H
#define CDEBUGLINE_H

#include <QLoggingCategory>
#include <QString>

// One line of debug output in a layer's logging category. Every item is
// followed by one space, the last one included; strings are quoted, texts
// and numbers written as they are. The line goes out, at debug level, when
// the object does, at the end of the statement:
//   CDebugLine(lcLink) << "uart write error " << count;
// Characters and strings may come from the device or the air; they are
// written through Printable() so that no control byte reaches a terminal.
class CDebugLine
{
public:
    // What Q_DECLARE_LOGGING_CATEGORY declares: lcLink and the like.
    using CategoryFunction = const QLoggingCategory& (*)();

    explicit CDebugLine(CategoryFunction category) : Category(category()) {}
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
    const QLoggingCategory& Category;
    QString Text;
};

#endif
