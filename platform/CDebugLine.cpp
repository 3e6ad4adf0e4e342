/*
 * Gathers one statement's items into a single string and hands it to Qt's logging once, when the
 * object is destroyed. The operators append to that string and return the object, so a chain keeps
 * its order.
 */
#include "platform/CDebugLine.h"

#include <QDebug>
#include <QLoggingCategory>

CDebugLine::~CDebugLine()
{
    // Without noquote Qt would quote the line and escape a second time what Printable has escaped.
    qCDebug(Category).noquote() << Text;
}

CDebugLine& CDebugLine::operator<<(const char* text)
{
    Text += QLatin1String(text) + QLatin1Char(' ');
    return *this;
}

CDebugLine& CDebugLine::operator<<(char ch)
{
    Text += Printable(QString(QLatin1Char(ch)));
    Text += QLatin1Char(' ');
    return *this;
}

CDebugLine& CDebugLine::operator<<(int number)
{
    return *this << qint64(number);
}

CDebugLine& CDebugLine::operator<<(qint64 number)
{
    Text += QString::number(number) + QLatin1Char(' ');
    return *this;
}

CDebugLine& CDebugLine::operator<<(const QString& value)
{
    Text += QLatin1Char('"') + Printable(value) + QLatin1String("\" ");
    return *this;
}

QString CDebugLine::Printable(const QString& text)
{
    QString printable;
    printable.reserve(text.size());
    for (const QChar ch : text) {
        // Doubling the backslash keeps a typed \x07 distinct from an escaped control byte.
        if (ch == QLatin1Char('\\'))
            printable += QLatin1String("\\\\");
        else if (ch.isPrint() && ch.category() != QChar::Other_Format)
            printable += ch;
        else if (ch.unicode() < 0x100)
            printable += QStringLiteral("\\x%1").arg(ch.unicode(), 2, 16, QLatin1Char('0'));
        else
            printable += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
    }
    return printable;
}
