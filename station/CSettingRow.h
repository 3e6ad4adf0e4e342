#ifndef CSETTINGROW_H
#define CSETTINGROW_H

#include <QString>
#include <QVariant>
#include <variant>

class CStationSettings;
class QSettings;

// One stored setting: its key, the command-line option that overrides it
// for one run, its default, what it may hold, the help that explains it and
// the field of CStationSettings it fills. Reading, writing, bounding, the
// option and the dialog's field are all made from it.
class CSettingRow
{
public:
    using WholeField = int CStationSettings::*;
    using RealField = double CStationSettings::*;
    using TextField = QString CStationSettings::*;
    using SwitchField = bool CStationSettings::*;
    // What a text becomes when held: a stored one that breaks the rule is
    // put right or kept for its user to see.
    using Tidy = QString (*)(const QString& text);
    // What the option takes, said when `text` is refused; empty when it is
    // taken.
    using Check = QString (*)(const QString& text);
    // The default as the running program uses it, where the value alone
    // does not say.
    using Shown = QString (*)();

    enum Use
    {
        // Written back by the program; a key the program never changes is
        // left for its editor.
        Written = 1,
        // A field of Setup > Station.
        InDialog = 2
    };

    // The command line's part: the option without its "--" (nullptr for
    // none), the value's name and what it does.
    struct Option
    {
        const char* Name;
        const char* ValueName;
        const char* Help;
    };

    CSettingRow(const char* key, WholeField field, int value, int low, int high, Option option,
                int uses, Shown shown = nullptr);
    CSettingRow(const char* key, RealField field, double value, double low, double high,
                Option option, int uses);
    CSettingRow(const char* key, TextField field, const char* value, Tidy tidy, Check check,
                Option option, int uses, Shown shown = nullptr);
    // A switch's option takes no value: given, it turns the switch away
    // from its default for the run.
    CSettingRow(const char* key, SwitchField field, bool value, Option option, int uses);

    // "Group/key".
    QString Key() const { return QLatin1String(FullKey); }
    // The option's name without "--"; empty for a setting without one.
    QString OptionName() const;
    QString ValueName() const { return QLatin1String(Command.ValueName); }
    bool IsSwitch() const { return std::holds_alternative<SwitchField>(Field); }
    bool Has(Use use) const { return (Uses & use) != 0; }
    double Minimum() const { return Low; }
    double Maximum() const { return High; }

    QVariant Value(const CStationSettings& settings) const;
    bool Equal(const CStationSettings& one, const CStationSettings& other) const;
    void SetDefault(CStationSettings* settings) const;
    // A value missing, or a number that is none, keeps what the field holds.
    void Read(const QSettings& store, CStationSettings* settings) const;
    void Write(QSettings* store, const CStationSettings& settings) const;
    void Bound(CStationSettings* settings) const;
    // Takes the option's text into `settings`; what the option takes when
    // the text is refused, empty when it is taken.
    QString TakeOption(const QString& text, QVariant* value) const;
    void Set(CStationSettings* settings, const QVariant& value) const;
    // The option's help: what it does, its range and its default.
    QString HelpText() const;
    QString ShownDefault() const;

private:
    QString Limit(double limit) const;

    const char* FullKey;
    std::variant<WholeField, RealField, TextField, SwitchField> Field;
    QVariant Default;
    double Low = 0;
    double High = 0;
    Tidy TidyText = nullptr;
    Check CheckText = nullptr;
    Shown ShowDefault = nullptr;
    Option Command;
    int Uses;
};

#endif
