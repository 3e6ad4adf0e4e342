#include "app/CStationDlg.h"

#include <QRegularExpressionValidator>

CStationDlg::CStationDlg(QWidget* parent, const CStationSettings& settings) : QDialog(parent)
{
    ui.setupUi(this);
    ui.lineEditCallsign->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9/ ]*")), ui.lineEditCallsign));
    const QString pinKeys = QStringLiteral("[0-9A-Da-d]{0,%1}").arg(CStationSettings::MaxPinLength);
    ui.lineEditDtmfPin->setValidator(
        new QRegularExpressionValidator(QRegularExpression(pinKeys), ui.lineEditDtmfPin));
    ui.spinBoxTxTimeout->setValue(settings.TxTimeout);
    ui.lineEditCallsign->setText(settings.Callsign);
    ui.doubleSpinBoxIdentInterval->setValue(settings.IdentInterval);
    ui.spinBoxIdentWpm->setValue(settings.IdentWpm);
    ui.spinBoxIdentTone->setValue(settings.IdentTone);
    ui.spinBoxParrotMax->setValue(settings.ParrotMax);
    ui.spinBoxRepeatDelay->setValue(settings.RepeatDelay);
    ui.lineEditDtmfPin->setText(settings.DtmfPin);
}

CStationSettings CStationDlg::Settings() const
{
    CStationSettings settings;
    settings.TxTimeout = ui.spinBoxTxTimeout->value();
    settings.Callsign = ui.lineEditCallsign->text();
    settings.IdentInterval = ui.doubleSpinBoxIdentInterval->value();
    settings.IdentWpm = ui.spinBoxIdentWpm->value();
    settings.IdentTone = ui.spinBoxIdentTone->value();
    settings.ParrotMax = ui.spinBoxParrotMax->value();
    settings.RepeatDelay = ui.spinBoxRepeatDelay->value();
    settings.DtmfPin = ui.lineEditDtmfPin->text();
    settings.Bound();
    return settings;
}

void CStationDlg::accept()
{
    const QString problem = CStationSettings::PinProblem(ui.lineEditDtmfPin->text());
    if (problem.isEmpty()) {
        QDialog::accept();
        return;
    }
    ui.labelPinProblem->setText(tr("DTMF PIN refused: %1").arg(problem));
    ui.labelPinProblem->show();
    ui.lineEditDtmfPin->setFocus();
}
