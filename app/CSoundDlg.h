#ifndef CSOUNDDLG_H
#define CSOUNDDLG_H

#include "ui_CSoundDlg.h"

#include <QDialog>

class CSoundCard;

// Lets the operator pick the sound input and output devices; entry n of each
// list is position n of the sound card's device list.
class CSoundDlg : public QDialog
{
    Q_OBJECT

public:
    CSoundDlg(QWidget* parent, CSoundCard* soundCard);

    Ui::DialogSndCard ui;

private:
    CSoundCard* SoundCard;
};

#endif
