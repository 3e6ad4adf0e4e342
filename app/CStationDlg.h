#ifndef CSTATIONDLG_H
#define CSTATIONDLG_H

#include "station/CStationSettings.h"
#include "ui_CStationDlg.h"

#include <QDialog>

// Lets the operator set the station's time-out, identification, parrot
// limits and DTMF PIN; the fields hold only values inside the limits.
class CStationDlg : public QDialog
{
    Q_OBJECT

public:
    CStationDlg(QWidget* parent, const CStationSettings& settings);

    CStationSettings Settings() const;

    Ui::DialogStation ui;
};

#endif
