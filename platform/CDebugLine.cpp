#include "platform/CDebugLine.h"

#include <QDebug>

CDebugLine::~CDebugLine()
{
    qDebug().noquote() << Text;
}

CDebugLine& CDebugLine::operator<<(const char* text)
{
    Text += QLatin1String(text) + QLatin1Char(' ');
    return *this;
}

CDebugLine& CDebugLine::operator<<(char ch)
{
    Text += QLatin1Char(ch);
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
    Text += QLatin1Char('"') + value + QLatin1String("\" ");
    return *this;
}
