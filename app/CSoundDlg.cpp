#include "app/CSoundDlg.h"

#include "audio/CSoundCard.h"

CSoundDlg::CSoundDlg(QWidget* parent, CSoundCard* soundCard) : QDialog(parent), SoundCard(soundCard)
{
    ui.setupUi(this);
    SoundCard->RefreshDevices();
    for (const QAudioDeviceInfo& device : qAsConst(SoundCard->InputDevices))
        ui.comboBoxSndIn->addItem(device.deviceName(), QVariant::fromValue(device));
    for (const QAudioDeviceInfo& device : qAsConst(SoundCard->OutputDevices))
        ui.comboBoxSndOut->addItem(device.deviceName(), QVariant::fromValue(device));
}
