#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "link/QSerialPort.h"
#include "station/CStationSettings.h"

#include <QMainWindow>
#include <QString>

namespace Ui {
class MainWindow;
}
class CKorvelInterface;
class CSoundCard;

// The one window: shows what the device reports and carries the operator's
// controls (start and stop, frequency, squelch, Remote, Ctrl as push-to-talk).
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
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ConnectDevice();
    void StartSound();
    void ShowFailure(const char* text);
    void StationDlg();
    void ApplyStation();
    void ReportMissingPrompts();
    void ReadSettings();
    QSize FitDesktop(const QSize& size) const;
    void WriteSettings();

    Ui::MainWindow* ui;
    CKorvelInterface* DeviceInterface;
    CSoundCard* SoundCard;
    QSerialPort SerialPort;
    int Frequency = 146000000;
    int SquelchLevel = -110;
    int RemoteState = 0;
    int SndInIndex = 0;
    int SndOutIndex = 0;
    bool TimerDone = false;
    QString LabelText;
    CStationSettings Station;
};

#endif
