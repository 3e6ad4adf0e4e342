/*
 * Lets one row serve a setting of any of four types: the kind of member pointer it holds decides
 * how a value is converted, bounded, parsed and described. A stored value goes through Read and
 * Set into the field without limits, so Bound has to follow before the settings are used. An
 * option's text goes through TakeOption instead, which refuses what is out of range and hands back
 * a value for a later Set. A row keeps no current value; the settings object is passed in.
 */
#include "station/CSettingRow.h"

#include "station/CStationSettings.h"

#include <QSettings>
#include <cmath>
#include <optional>

namespace {
// Bounded before the conversion, which a huge number would overflow.
std::optional<double> Number(const QVariant& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    // Keeps the int() in Set within range, as 1e9 lies below the int limit of 2147483647: a stored
    // 1e12 becomes 1000000000, and Bound then cuts it to the row's own limit.
    return qBound(-1e9, number, 1e9);
}

template <typename... F> struct Visitor : F...
{
    using F::operator()...;
};
// Needed in C++17, which does not deduce an aggregate's template arguments from its initialisers
// by itself.
template <typename... F> Visitor(F...) -> Visitor<F...>;
} // namespace

CSettingRow::CSettingRow(const char* key, WholeField field, int value, int low, int high,
                         Option option, int uses, Shown shown)
    : FullKey(key), Field(field), Default(value), Low(low), High(high), ShowDefault(shown),
      Command(option), Uses(uses)
{
}

CSettingRow::CSettingRow(const char* key, RealField field, double value, double low, double high,
                         Option option, int uses)
    : FullKey(key), Field(field), Default(value), Low(low), High(high), Command(option), Uses(uses)
{
}

CSettingRow::CSettingRow(const char* key, TextField field, const char* value, Tidy tidy,
                         Check check, Option option, int uses, Shown shown)
    : FullKey(key), Field(field), Default(QString::fromLatin1(value)), TidyText(tidy),
      CheckText(check), ShowDefault(shown), Command(option), Uses(uses)
{
}

CSettingRow::CSettingRow(const char* key, SwitchField field, bool value, Option option, int uses)
    : FullKey(key), Field(field), Default(value), Command(option), Uses(uses)
{
}

QString CSettingRow::OptionName() const
{
    return Command.Name ? QLatin1String(Command.Name) : QString();
}

QVariant CSettingRow::Value(const CStationSettings& settings) const
{
    return std::visit([&](auto field) { return QVariant(settings.*field); }, Field);
}

bool CSettingRow::Equal(const CStationSettings& one, const CStationSettings& other) const
{
    return std::visit([&](auto field) { return one.*field == other.*field; }, Field);
}

// Applies no limits, and for a whole field the value must already fit an int. Fractions are cut
// off toward zero, so 30.7 is held as 30.
void CSettingRow::Set(CStationSettings* settings, const QVariant& value) const
{
    std::visit(Visitor{[&](WholeField field) { settings->*field = int(value.toDouble()); },
                       [&](RealField field) { settings->*field = value.toDouble(); },
                       [&](TextField field) { settings->*field = value.toString(); },
                       [&](SwitchField field) { settings->*field = value.toBool(); }},
               Field);
}

void CSettingRow::SetDefault(CStationSettings* settings) const
{
    Set(settings, Default);
}

void CSettingRow::Read(const QSettings& store, CStationSettings* settings) const
{
    const QVariant value = store.value(Key());
    if (!value.isValid())
        return;
    if (std::holds_alternative<TextField>(Field)) {
        Set(settings, value.toString());
        return;
    }
    // QSettings keeps a switch as "true" or "false"; a number counts too.
    if (IsSwitch()) {
        // The number is tried first because toBool takes any text but "", "0" and "false" as true:
        // "0.0" would count as on.
        const std::optional<double> number = Number(value);
        Set(settings, number ? QVariant(*number != 0) : QVariant(value.toBool()));
        return;
    }
    if (const std::optional<double> number = Number(value))
        Set(settings, *number);
}

void CSettingRow::Write(QSettings* store, const CStationSettings& settings) const
{
    store->setValue(Key(), Value(settings));
}

void CSettingRow::Bound(CStationSettings* settings) const
{
    std::visit(
        Visitor{[&](WholeField field) {
                    settings->*field = qBound(int(Low), settings->*field, int(High));
                },
                [&](RealField field) { settings->*field = qBound(Low, settings->*field, High); },
                [&](TextField field) {
                    QString& text = settings->*field;
                    if (TidyText)
                        text = TidyText(text);
                    // Tested after the tidying, so that a text of spaces alone, once trimmed to
                    // nothing, also gets the default. CheckText has no say here.
                    if (text.isEmpty())
                        text = Default.toString();
                },
                [](SwitchField) {}},
        Field);
}

QString CSettingRow::TakeOption(const QString& text, QVariant* value) const
{
    if (IsSwitch()) {
        *value = !Default.toBool();
        return QString();
    }
    if (const auto* field = std::get_if<TextField>(&Field)) {
        const QString takes = CheckText ? CheckText(text) : QString();
        if (takes.isEmpty()) {
            // A scratch object lets Bound tidy the text just as it does a stored one. The check
            // above has seen the text untidied.
            CStationSettings settings;
            settings.*(*field) = text;
            Bound(&settings);
            *value = settings.*(*field);
        }
        return takes;
    }
    const bool whole = std::holds_alternative<WholeField>(Field);
    bool ok = false;
    const double number = whole ? text.toInt(&ok) : text.toDouble(&ok);
    if (ok && number >= Low && number <= High) {
        *value = whole ? QVariant(int(number)) : QVariant(number);
        return QString();
    }
    return QStringLiteral("%1 from %2 to %3")
        .arg(whole ? QStringLiteral("a whole number") : QStringLiteral("a number"), Limit(Low),
             Limit(High));
}

QString CSettingRow::Limit(double limit) const
{
    // QString::number gives a double six significant digits, so a whole limit of 1000000 would
    // print as 1e+06.
    return std::holds_alternative<WholeField>(Field) ? QString::number(qint64(limit))
                                                     : QString::number(limit);
}

QString CSettingRow::ShownDefault() const
{
    if (ShowDefault)
        return ShowDefault();
    if (IsSwitch())
        return Default.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    const QString text = Default.toString();
    return text.isEmpty() ? QStringLiteral("none") : text;
}

QString CSettingRow::HelpText() const
{
    // Texts and switches have no limits to tell. With limits 0 and 10000 and a default of 0, the
    // help ends in "(0 to 10000; default: 0)."
    const QString range = std::holds_alternative<TextField>(Field) || IsSwitch()
                              ? QString()
                              : QStringLiteral("%1 to %2; ").arg(Limit(Low), Limit(High));
    return QStringLiteral("%1 (%2default: %3).")
        .arg(QLatin1String(Command.Help), range, ShownDefault());
}
