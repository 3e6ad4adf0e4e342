/*
 * Keeps one name for the whole process, which Set writes and Name and NameSuffix read without a
 * lock. Set stores whatever it is given; IsValidName is a separate step.
 */
#include "platform/CProfile.h"

#include <QRegularExpression>

namespace {
QString& Current()
{
    static QString name;
    return name;
}
} // namespace

bool CProfile::IsValidName(const QString& name)
{
    // The first character uses one of the 32 places, leaving {0,31} for the rest.
    static const QRegularExpression rule(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9_-]{0,%1}$").arg(MaxNameLength - 1));
    return rule.match(name).hasMatch();
}

QString CProfile::NameRule()
{
    return QStringLiteral("1 to %1 letters, digits, - and _").arg(MaxNameLength);
}

void CProfile::Set(const QString& name)
{
    Current() = name;
}

QString CProfile::Name()
{
    return Current();
}

QString CProfile::NameSuffix()
{
    return Current().isEmpty() ? QString() : QLatin1Char('_') + Current();
}
