/*
 * Has the sound card read its devices anew and copies them into the combo boxes; the caller sets
 * and applies the choice.
 */
#include "app/CSoundDlg.h"

#include "audio/CSoundCard.h"

CSoundDlg::CSoundDlg(QWidget* parent, CSoundCard* soundCard) : QDialog(parent), SoundCard(soundCard)
{
    ui.setupUi(this);
    SoundCard->RefreshDevices();
    // The descriptions are read by the devices' index, so both lists must match in length.
    for (int k = 0; k < SoundCard->InputDevices.size(); ++k)
        ui.comboBoxSndIn->addItem(SoundCard->InputDescriptions.at(k),
                                  QVariant::fromValue(SoundCard->InputDevices.at(k)));
    for (int k = 0; k < SoundCard->OutputDevices.size(); ++k)
        ui.comboBoxSndOut->addItem(SoundCard->OutputDescriptions.at(k),
                                   QVariant::fromValue(SoundCard->OutputDevices.at(k)));
}
