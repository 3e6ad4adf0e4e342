#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "link/QSerialPort.h"

#include <QMainWindow>
#include <QString>

namespace Ui {
class MainWindow;
}
class CFrequencyEntry;
class CKorvelInterface;
class CPttKeys;
class CSoundCard;

// The one window: shows what the device reports and carries the operator's
// controls (start and stop, frequency, squelch, Remote, push-to-talk by the
// PTT button or by Ctrl held alone).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

public slots:
    void InfoChanged();
    void GotRssi(int rssi);

private slots:
    void SoundCardDlg();
    void Start();
    void Stop();
    void OnFreqSpin(double f);
    void OnDTMF(char x);
    void StateChanged(char state);
    void RemoteCheck(int state);
    void SqlChanged(int value);
    void TimerFired();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetUpControls();
    void Ptt(bool on);
    void ShowSquelch(int value);
    void About();
    void ConnectDevice();
    void StartSound();
    void ShowFailure(const char* text);
    void ReadSettings();
    QSize FitDesktop(const QSize& size) const;
    bool OnSomeScreen(const QPoint& position, const QSize& size) const;
    void WriteSettings();

    Ui::MainWindow* ui;
    CKorvelInterface* DeviceInterface = nullptr;
    CSoundCard* SoundCard = nullptr;
    CPttKeys* PttKeys = nullptr;
    CFrequencyEntry* FrequencyEntry = nullptr;
    QSerialPort SerialPort;
    int Frequency = 146000000;
    int SquelchLevel = -110;
    int RemoteState = 0;
    int SndInIndex = 0;
    int SndOutIndex = 0;
    bool TimerDone = false;
    QString LabelText;
};

#endif
