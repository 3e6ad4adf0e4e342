/*
 * Fills, limits and reads back the station's settings by walking one table of rows, with Field
 * finding the widget for a row in both directions. Values pass through each widget's user
 * property, so no widget type needs a case of its own. The PIN is checked once more on accepting.
 */
#include "app/CStationDlg.h"

#include "remote/CMorseIdent.h"
#include "station/CSettingTable.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLineEdit>
#include <QMetaProperty>
#include <QRegularExpressionValidator>

CStationDlg::CStationDlg(QWidget* parent, const CStationSettings& settings) : QDialog(parent)
{
    ui.setupUi(this);
    ui.lineEditCallsign->setMaxLength(CMorseIdent::MaxCallsignLength);
    ui.lineEditCallsign->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9/ ]*")), ui.lineEditCallsign));
    // The validator holds back typed keys only; a stored PIN set by the program can still break
    // the pattern, so accept tests it again.
    const QString pinKeys = QStringLiteral("[0-9A-Da-d]{0,%1}").arg(CStationSettings::MaxPinLength);
    ui.lineEditDtmfPin->setValidator(
        new QRegularExpressionValidator(QRegularExpression(pinKeys), ui.lineEditDtmfPin));
    for (const CSettingRow& row : CSettingTable::Rows()) {
        QWidget* field = Field(row);
        if (!field)
            continue;
        field->setToolTip(row.HelpText());
        if (qobject_cast<QAbstractSpinBox*>(field)) {
            // A spin box clamps a value to the range it has at that moment, so the limits go in
            // before the value.
            field->setProperty("minimum", row.Minimum());
            field->setProperty("maximum", row.Maximum());
        }
        field->metaObject()->userProperty().write(field, row.Value(settings));
    }
}

// The field of a row of Setup > Station is named after its key: "txTimeout"
// is spinBoxTxTimeout, "Bridge/enabled" checkBoxBridgeEnabled.
QWidget* CStationDlg::Field(const CSettingRow& row) const
{
    if (!row.Has(CSettingRow::InDialog))
        return nullptr;
    QString name = row.Key().section(QLatin1Char('/'), 1);
    name[0] = name.at(0).toUpper();
    for (QWidget* field : findChildren<QWidget*>()) {
        // Only input widgets count, so a label whose name has the same ending is not taken for the
        // field.
        const bool input = qobject_cast<QAbstractSpinBox*>(field) ||
                           qobject_cast<QLineEdit*>(field) || qobject_cast<QCheckBox*>(field);
        if (input && field->objectName().endsWith(name))
            return field;
    }
    // qFatal ends the program, so an InDialog row without a widget shows as soon as the dialog is
    // built.
    qFatal("Setup > Station has no field for %s", qPrintable(row.Key()));
}

CStationSettings CStationDlg::Settings() const
{
    CStationSettings settings;
    for (const CSettingRow& row : CSettingTable::Rows())
        if (QWidget* field = Field(row))
            row.Set(&settings, field->metaObject()->userProperty().read(field));
    settings.Bound();
    return settings;
}

void CStationDlg::accept()
{
    const QString problem = CStationSettings::PinProblem(ui.lineEditDtmfPin->text());
    if (problem.isEmpty()) {
        // Only the base class closes the dialog; on a refused PIN the caller's exec() keeps
        // running.
        QDialog::accept();
        return;
    }
    ui.labelPinProblem->setText(tr("DTMF PIN refused: %1").arg(problem));
    ui.labelPinProblem->show();
    ui.lineEditDtmfPin->setFocus();
}
