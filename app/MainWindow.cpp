#include "app/MainWindow.h"

#include "app/CSoundDlg.h"
#include "device/CKorvelInterface.h"
#include "platform/CDebugLine.h"
#include "station/CStation.h"
#include "ui_CSoundDlg.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {
int Hertz(double megahertz)
{
    return int(megahertz * 1000000 + 0.5);
}

// Markers of a saved window state, in Qt's format.
const qint32 StateMarker = 0xff;
const quint8 DockAreasMarker = 0xfd;
const quint8 ToolBarsMarker = 0xfe;
const quint8 ToolBarsMarkerEx = 0xfc;

// Qt 5.15 trusts the indexes inside a saved window state and writes wherever
// a damaged one points. This window has no dock widgets and no toolbars, so
// a state it can use lists none; any other restores nothing and is not
// handed to Qt.
bool IsPlainWindowState(const QByteArray& state)
{
    QDataStream in(state);
    qint32 marker = 0;
    qint32 version = -1;
    in >> marker >> version;
    if (marker != StateMarker || version != 0)
        return false;
    while (in.status() == QDataStream::Ok && !in.atEnd()) {
        quint8 section = 0;
        qint32 count = -1;
        in >> section >> count;
        if (count != 0)
            return false;
        if (section == DockAreasMarker) {
            // The central widget's size and the four corners' dock areas.
            qint32 values[6];
            for (qint32& value : values)
                in >> value;
        } else if (section != ToolBarsMarker && section != ToolBarsMarkerEx) {
            return false;
        }
    }
    return in.status() == QDataStream::Ok;
}
} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), Core(new CStation(this))
{
    ui->setupUi(this);
    ReadSettings();
    Core->ReadSettings();
    connect(ui->actionSoundCard, SIGNAL(triggered()), this, SLOT(SoundCardDlg()));
    connect(Core, SIGNAL(InfoChanged()), this, SLOT(InfoChanged()));
    connect(Core, SIGNAL(RssiChanged(int)), this, SLOT(GotRssi(int)));
    connect(Core, SIGNAL(DtmfReceived(char)), this, SLOT(OnDTMF(char)));
    connect(Core, SIGNAL(StateChanged(char)), this, SLOT(StateChanged(char)));
    connect(Core, &CStation::StatusMessage, this, &MainWindow::ShowStatus);
    connect(Core, &CStation::FrequencyChanged, this, &MainWindow::ShowFrequency);
    connect(Core, &CStation::SquelchChanged, this, &MainWindow::ShowSquelch);
    connect(Core, &CStation::RemoteChanged, this, &MainWindow::ShowRemote);
    ShowFrequency(Core->Frequency());
    ShowSquelch(Core->Squelch());
    ShowRemote(Core->Remote());
    StateChanged(CKorvelInterface::Off);
    ui->label_DTMF->setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("KORVEL FM Ver 1.02"));
}

MainWindow::~MainWindow()
{
    delete Core;
    delete ui;
}

void MainWindow::InfoChanged()
{
    const KorvelInfo info = Core->Info();
    LabelText = QString::asprintf("App %4.2f Boot %4.2f ", double(info.AppVersion),
                                  double(info.BootVersion));
    LabelText += info.DeviceName;
    ui->KorvelInfoTxt->setText(LabelText);
}

void MainWindow::GotRssi(int rssi)
{
    ui->progressBarRSSI->setValue(rssi);
}

void MainWindow::SoundCardDlg()
{
    CSoundDlg dialog(this, Core->SoundCard());
    dialog.ui.comboBoxSndIn->setCurrentIndex(Core->SoundInIndex());
    dialog.ui.comboBoxSndOut->setCurrentIndex(Core->SoundOutIndex());
    CDebugLine() << "in " << Core->SoundInIndex() << "Out " << Core->SoundOutIndex();
    if (dialog.exec() != QDialog::Accepted)
        return;
    Core->SetSoundDevices(dialog.ui.comboBoxSndIn->currentIndex(),
                          dialog.ui.comboBoxSndOut->currentIndex());
}

void MainWindow::Start()
{
    Core->Start();
    ui->checkBox_Remote->setEnabled(false);
}

void MainWindow::Stop()
{
    Core->Stop();
    ui->checkBox_Remote->setEnabled(true);
    StateChanged(CKorvelInterface::Off);
}

void MainWindow::ShowStatus(const QString& text, int timeoutMs)
{
    ui->statusBar->showMessage(text, timeoutMs);
}

// A spin box clamps a value outside its range; what it then shows is the
// frequency the station uses, so that the device gets what the operator sees.
void MainWindow::ShowFrequency(int hz)
{
    const QSignalBlocker blocker(ui->doubleSpinBoxFreq);
    ui->doubleSpinBoxFreq->setValue(hz / 1000000.0);
    const int shown = Hertz(ui->doubleSpinBoxFreq->value());
    if (shown != hz)
        Core->SetFrequency(shown);
}

// Likewise for a squelch level outside the slider's range.
void MainWindow::ShowSquelch(int dbm)
{
    const QSignalBlocker blocker(ui->horizontalSlider_Squelch);
    ui->horizontalSlider_Squelch->setValue(dbm);
    if (ui->horizontalSlider_Squelch->value() != dbm)
        Core->SetSquelch(ui->horizontalSlider_Squelch->value());
}

// The check box's own signal hands its state on, as a click would.
void MainWindow::ShowRemote(bool on)
{
    ui->checkBox_Remote->setChecked(on);
}

void MainWindow::OnFreqSpin(double f)
{
    Core->SetFrequency(Hertz(f));
}

void MainWindow::OnDTMF(char x)
{
    LabelText = x == 0 ? QStringLiteral(" ") : QString(QLatin1Char(x));
    ui->label_DTMF->setText(LabelText);
}

void MainWindow::StateChanged(char state)
{
    static const QColor Background[] = {QColor(192, 192, 192), QColor(0, 128, 0),
                                        QColor(255, 255, 64), QColor(255, 0, 0)};
    if (state < CKorvelInterface::Off || state > CKorvelInterface::Transmitting)
        return;
    QPalette palette(QColor(255, 255, 255));
    palette.setColor(QPalette::Window, Background[int(state)]);
    palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
    ui->label_DTMF->setPalette(palette);
}

void MainWindow::RemoteCheck(int state)
{
    Core->SetRemoteState(state);
}

void MainWindow::SqlChanged(int value)
{
    Core->SetSquelch(value);
}

void MainWindow::TimerFired()
{
    TimerDone = true;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        Core->SetPtt(true);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        Core->SetPtt(false);
}

// Push-to-talk ends with a Ctrl release that reaches this window; once the
// window has lost the keyboard that release never comes, so losing it ends
// the transmission as a release would.
void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && Core->PttGranted())
        Core->SetPtt(false);
}

void MainWindow::closeEvent(QCloseEvent*)
{
    Stop();
    TimerDone = false;
    QTimer::singleShot(1000, this, SLOT(TimerFired()));
    while (!TimerDone)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    WriteSettings();
}

void MainWindow::ReadSettings()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Halvorn"),
                       QStringLiteral("KorvelFM"));
    settings.beginGroup(QStringLiteral("MainWindow"));
    const QByteArray state = settings.value(QStringLiteral("state"), QByteArray()).toByteArray();
    if (IsPlainWindowState(state))
        restoreState(state, 0);
    resize(FitDesktop(settings.value(QStringLiteral("size"), QSize(300, 300)).toSize()));
    move(settings.value(QStringLiteral("pos"), QPoint(200, 200)).toPoint());
    const bool minimised = settings.value(QStringLiteral("minstate"), false).toBool();
    settings.endGroup();
    if (minimised)
        showMinimized();
}

// A damaged store may ask for a window larger than the whole desktop; its
// backing store alone would then take gigabytes.
QSize MainWindow::FitDesktop(const QSize& size) const
{
    const QScreen* desktop = screen();
    return desktop ? size.boundedTo(desktop->availableVirtualSize()) : size;
}

void MainWindow::WriteSettings()
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Halvorn"),
                       QStringLiteral("KorvelFM"));
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.setValue(QStringLiteral("state"), saveState(0));
    settings.setValue(QStringLiteral("maxstate"), isMaximized());
    settings.setValue(QStringLiteral("minstate"), isMinimized());
    settings.endGroup();
    Core->WriteSettings();
}
