#include "app/MainWindow.h"

#include "app/CSoundDlg.h"
#include "app/CStationDlg.h"
#include "audio/CSoundCard.h"
#include "device/CKorvelInterface.h"
#include "platform/CDebugLine.h"
#include "platform/CFtdiLibrary.h"
#include "ui_CSoundDlg.h"
#include "ui_MainWindow.h"

#include <QAudioFormat>
#include <QCloseEvent>
#include <QDataStream>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace {
const char* const KorvelDescription = "Korvel Dongle";
const int FailureTimeout = 5000;
const PortSettings DeviceLine{230400, 8, 0, 0, 0, 1};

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

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    ReadSettings();
    SoundCard = new CSoundCard(this);
    connect(ui->actionSoundCard, SIGNAL(triggered()), this, SLOT(SoundCardDlg()));
    DeviceInterface = new CKorvelInterface(this, SoundCard);
    connect(DeviceInterface, SIGNAL(NewInfoData()), this, SLOT(InfoChanged()));
    connect(DeviceInterface, SIGNAL(NewRssi(int)), this, SLOT(GotRssi(int)));
    connect(DeviceInterface, SIGNAL(NewDTMF(char)), this, SLOT(OnDTMF(char)));
    connect(DeviceInterface, SIGNAL(StateChanged(char)), this, SLOT(StateChanged(char)));
    connect(ui->actionStation, &QAction::triggered, this, &MainWindow::StationDlg);
    connect(DeviceInterface, &CKorvelInterface::TransmitTimedOut, this,
            [this] { ui->statusBar->showMessage(tr("Transmit time-out")); });
    ApplyStation();
    ui->doubleSpinBoxFreq->setValue(Frequency / 1000000.0);
    // A stored frequency the spin box clamped without a change of its shown
    // value would otherwise still go to the device.
    Frequency = Hertz(ui->doubleSpinBoxFreq->value());
    ui->horizontalSlider_Squelch->setValue(SquelchLevel);
    ui->checkBox_Remote->setChecked(RemoteState != 0);
    DeviceInterface->RemoteHandler.RemoteMode.store(quint8(RemoteState), std::memory_order_relaxed);
    StateChanged(CKorvelInterface::Off);
    ui->label_DTMF->setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("KORVEL FM Ver 1.02"));
}

// The sound card goes before the device interface. The dispatch thread feeds
// the sound card's rings, so the link is closed first: without a close event
// (the program ended otherwise) it may still run here.
MainWindow::~MainWindow()
{
    DeviceInterface->Close();
    delete SoundCard;
    delete DeviceInterface;
    delete ui;
}

void MainWindow::InfoChanged()
{
    const KorvelInfo info = DeviceInterface->Info();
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
    CSoundDlg dialog(this, SoundCard);
    dialog.ui.comboBoxSndIn->setCurrentIndex(SndInIndex);
    dialog.ui.comboBoxSndOut->setCurrentIndex(SndOutIndex);
    CDebugLine() << "in " << SndInIndex << "Out " << SndOutIndex;
    if (dialog.exec() != QDialog::Accepted)
        return;
    SndInIndex = dialog.ui.comboBoxSndIn->currentIndex();
    SndOutIndex = dialog.ui.comboBoxSndOut->currentIndex();
}

void MainWindow::StationDlg()
{
    CStationDlg dialog(this, Station);
    if (dialog.exec() != QDialog::Accepted)
        return;
    Station = dialog.Settings();
    ApplyStation();
}

void MainWindow::ApplyStation()
{
    DeviceInterface->SetTxTimeout(Station.TxTimeout);
    DeviceInterface->RemoteHandler.Configure(Station.Remote());
}

void MainWindow::Start()
{
    ConnectDevice();
    if (RemoteState == 0)
        StartSound();
    else
        ReportMissingPrompts();
    ui->checkBox_Remote->setEnabled(false);
}

// Said once per start: Remote works without them, falling back on the
// recording itself.
void MainWindow::ReportMissingPrompts()
{
    const QStringList missing = DeviceInterface->RemoteHandler.MissingPrompts();
    if (missing.isEmpty())
        return;
    const QString names = missing.join(QStringLiteral(", "));
    ui->statusBar->showMessage(tr("Voice files missing: ") + names, FailureTimeout);
    CDebugLine() << "Voice files missing: " << names;
}

void MainWindow::ConnectDevice()
{
    CFtdiLibrary::Handle handle;
    if (CFtdiLibrary::Open(KorvelDescription, CFtdiLibrary::OpenByDescription, &handle) != 0) {
        ShowFailure("No FTDI Device Found");
        return;
    }
    qint32 number = -1;
    const int status = CFtdiLibrary::ComPortNumber(handle, &number);
    CFtdiLibrary::Close(handle);
    if (status != 0) {
        ShowFailure("No FTDI Com port Found");
        return;
    }
    if (number == -1) {
        ShowFailure("No FTDI Com port Assigned");
        return;
    }
    const QString name = CFtdiLibrary::PortName(number);
    SerialPort.SetPort(name, &DeviceLine);
    DeviceInterface->Open(&SerialPort);
    ui->statusBar->showMessage(QStringLiteral("Running ") + name);
    DeviceInterface->RequestInfo();
    DeviceInterface->SetFrequency(Frequency);
    DeviceInterface->StartDevice();
}

void MainWindow::ShowFailure(const char* text)
{
    ui->statusBar->showMessage(tr(text), FailureTimeout);
    CDebugLine() << text;
}

void MainWindow::StartSound()
{
    QAudioFormat format;
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(8000);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setChannelCount(1);
    SoundCard->Start(SndInIndex, format, SndOutIndex, format);
}

void MainWindow::Stop()
{
    DeviceInterface->StopDevice();
    if (RemoteState == 0)
        SoundCard->Stop();
    ui->statusBar->showMessage(QStringLiteral("Stopped"));
    DeviceInterface->Close();
    ui->checkBox_Remote->setEnabled(true);
    StateChanged(CKorvelInterface::Off);
}

void MainWindow::OnFreqSpin(double f)
{
    Frequency = Hertz(f);
    DeviceInterface->SetFrequency(Frequency);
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
    RemoteState = state;
    DeviceInterface->RemoteHandler.RemoteMode.store(quint8(state), std::memory_order_relaxed);
}

void MainWindow::SqlChanged(int value)
{
    SquelchLevel = value;
    DeviceInterface->SetSquelch(value);
}

void MainWindow::TimerFired()
{
    TimerDone = true;
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        DeviceInterface->SetPtt(1);
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Control)
        DeviceInterface->SetPtt(0);
}

// Push-to-talk ends with a Ctrl release that reaches this window; once the
// window has lost the keyboard that release never comes, so losing it ends
// the transmission as a release would.
void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() &&
        DeviceInterface->PttGranted() != 0)
        DeviceInterface->SetPtt(0);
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
    SndInIndex = settings.value(QStringLiteral("sndin"), 0).toInt();
    SndOutIndex = settings.value(QStringLiteral("sndout"), 0).toInt();
    Frequency = settings.value(QStringLiteral("freq"), 146000000).toInt();
    SquelchLevel = settings.value(QStringLiteral("sqlevel"), -110).toInt();
    RemoteState = settings.value(QStringLiteral("remote"), 0).toInt();
    settings.endGroup();
    Station.Read(settings);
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
    settings.setValue(QStringLiteral("sndin"), SndInIndex);
    settings.setValue(QStringLiteral("sndout"), SndOutIndex);
    settings.setValue(QStringLiteral("freq"), Frequency);
    settings.setValue(QStringLiteral("sqlevel"), SquelchLevel);
    settings.setValue(QStringLiteral("remote"), RemoteState);
    settings.endGroup();
    Station.Write(settings);
}
