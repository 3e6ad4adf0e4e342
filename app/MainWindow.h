#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "device/CPacketRouter.h"

#include <QMainWindow>
#include <QString>

namespace Ui {
class MainWindow;
}
class CFrequencyEntry;
class CPttKeys;
class CStation;
class QLabel;

// The one window: shows what the station reports and carries the operator's
// controls (start and stop, frequency, squelch, Remote, push-to-talk by the
// PTT button or by Ctrl held alone). The station does the work; the window
// only drives it.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    CStation* Station() const { return Core; }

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

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetUpControls();
    void ShowTitle(const QString& title);
    void Ptt(bool on);
    QString RefusalText(CPacketRouter::Refusal why) const;
    void FitMessage(const QString& text);
    void ShowSquelchValue(int dbm);
    void About();
    // What the station reports; connected as functions, not slots.
    void ShowStatus(const QString& text, int timeoutMs);
    void ShowFrequency(int hz);
    void ShowSquelch(int dbm);
    void ShowRemote(bool on);
    void StationDlg();
    void ReadSettings();
    QSize FitDesktop(const QSize& size) const;
    QPoint OnScreen(const QPoint& position, const QSize& size) const;
    void WriteSettings();

    Ui::MainWindow* ui;
    CStation* Core;
    CPttKeys* PttKeys = nullptr;
    CFrequencyEntry* FrequencyEntry = nullptr;
    // Shown while a Hamlib client holds the transmitter keyed.
    QLabel* NetworkPtt = nullptr;
    // What the station is doing: stays while passing messages come and go.
    QLabel* RunState = nullptr;
    // What the link to a voice server does; hidden while it is off.
    QLabel* LinkState = nullptr;
    void ShowLinkState(const QString& text);
    QString LabelText;
    // The state last shown.
    char Shown = 0;
    // A press refused during a reception and still held: it keys once the
    // channel is free.
    bool PttWaits = false;
};

#endif
