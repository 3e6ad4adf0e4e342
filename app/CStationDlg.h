#ifndef CSTATIONDLG_H
#define CSTATIONDLG_H

#include "station/CSettingRow.h"
#include "station/CStationSettings.h"
#include "ui_CStationDlg.h"

#include <QDialog>

// Lets the operator set the station's time-out, identification, parrot
// limits and DTMF PIN; the fields hold only values inside the limits, and
// a stored PIN that cannot be used is shown whole, to be put right.
class CStationDlg : public QDialog
{
    Q_OBJECT

public:
    CStationDlg(QWidget* parent, const CStationSettings& settings);

    CStationSettings Settings() const;
    // Stays open, saying why, while the PIN cannot be used.
    void accept() override;

    Ui::DialogStation ui;

private:
    QWidget* Field(const CSettingRow& row) const;
};

#endif
