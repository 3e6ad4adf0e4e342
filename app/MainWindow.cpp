#include "app/MainWindow.h"

#include "app/CFrequencyEntry.h"
#include "app/CPttKeys.h"
#include "app/CSoundDlg.h"
#include "app/CStationDlg.h"
#include "device/CKorvelDevice.h"
#include "platform/CDebugLine.h"
#include "platform/CProfile.h"
#include "protocol/KorvelProtocol.h"
#include "station/CStation.h"
#include "station/CStationLink.h"
#include "station/StationLogging.h"
#include "ui_CSoundDlg.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QDataStream>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <cmath>

namespace {
const int RefusalTimeout = 5000;
const QSize DefaultSize(300, 300);
const QPoint DefaultPosition(200, 200);
// The device's name is shown as it came, escaped, up to this many characters.
const int DeviceNameCap = 64;

int Hertz(double megahertz)
{
    return int(megahertz * 1000000 + 0.5);
}

// S9 is -93 dBm on VHF and UHF, one S-unit 6 dB; above S9 the excess is told
// in dB.
QString SignalText(int dbm)
{
    const int s9 = -93;
    if (dbm > s9)
        return QStringLiteral("%1 dBm S9+%2").arg(dbm).arg(dbm - s9);
    const int unit = 9 - (s9 - dbm + 5) / 6;
    return QStringLiteral("%1 dBm S%2").arg(dbm).arg(qMax(unit, 0));
}

QString SquelchText(int dbm)
{
    return QStringLiteral("%1 dBm").arg(dbm);
}

void SetMinimumWidth(QLabel* label, const QStringList& texts)
{
    int widest = 0;
    for (const QString& text : texts)
        widest = qMax(widest, label->fontMetrics().boundingRect(text).width());
    label->setMinimumWidth(widest + 2 * label->margin());
}

// Relative luminance and contrast ratio as WCAG defines them; the DTMF
// character takes whichever of black and white stands out more from the
// state colour (black on the transmit red, which red text made invisible).
double Luminance(const QColor& colour)
{
    auto linear = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

QColor ReadableOn(const QColor& background)
{
    const double light = Luminance(background);
    const double onBlack = (light + 0.05) / 0.05;
    const double onWhite = 1.05 / (light + 0.05);
    return onBlack >= onWhite ? QColor(Qt::black) : QColor(Qt::white);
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
    SetUpControls();
    connect(Core, &CStation::StatusMessage, this, &MainWindow::ShowStatus);
    Core->ReadSettings();
    if (Core->SettingsUsable())
        ReadSettings();
    connect(ui->actionSoundCard, SIGNAL(triggered()), this, SLOT(SoundCardDlg()));
    connect(ui->actionStation, &QAction::triggered, this, &MainWindow::StationDlg);
    connect(Core, SIGNAL(InfoChanged()), this, SLOT(InfoChanged()));
    connect(Core, SIGNAL(NewRssi(int)), this, SLOT(GotRssi(int)));
    connect(Core, SIGNAL(DtmfReceived(char)), this, SLOT(OnDTMF(char)));
    connect(Core, SIGNAL(StateChanged(char)), this, SLOT(StateChanged(char)));
    connect(Core, &CStation::FrequencyChanged, this, &MainWindow::ShowFrequency);
    connect(Core, &CStation::SquelchChanged, this, &MainWindow::ShowSquelch);
    connect(Core, &CStation::RemoteChanged, this, &MainWindow::ShowRemote);
    connect(Core, &CStation::NetworkPttChanged, NetworkPtt, &QLabel::setVisible);
    ShowFrequency(Core->Frequency());
    ShowSquelch(Core->Squelch());
    ShowRemote(Core->Remote());
    StateChanged(CKorvelDevice::Off);
    ui->label_DTMF->setAutoFillBackground(true);
    ShowTitle(QStringLiteral("KORVEL FM Ver 1.02"));
}

MainWindow::~MainWindow()
{
    delete Core;
    delete ui;
}

// The parts of the window that its form cannot state: the push-to-talk
// paths, the frequency box's commits, the live squelch value and Help.
void MainWindow::SetUpControls()
{
    PttKeys = new CPttKeys(this);
    connect(PttKeys, &CPttKeys::Ptt, this, &MainWindow::Ptt);
    connect(ui->pushButtonPtt, &QPushButton::pressed, this, [this] { Ptt(true); });
    connect(ui->pushButtonPtt, &QPushButton::released, this, [this] { Ptt(false); });
    // A Hamlib client's push-to-talk stays on after the operator lets go.
    NetworkPtt = new QLabel(tr("Keyed by the network"), this);
    NetworkPtt->setObjectName(QStringLiteral("label_NetworkPtt"));
    NetworkPtt->setToolTip(tr("A Hamlib client keyed the transmitter; it stays keyed until a "
                              "client sends T 0 or the transmit time-out ends it"));
    ui->statusBar->addPermanentWidget(NetworkPtt);
    NetworkPtt->hide();
    RunState = new QLabel(Core->RunState(), this);
    RunState->setObjectName(QStringLiteral("label_RunState"));
    RunState->setToolTip(tr("What the station is doing"));
    ui->statusBar->addPermanentWidget(RunState);
    connect(Core, &CStation::RunStateChanged, RunState, &QLabel::setText);
    // A refused certificate's two fingerprints must not widen the window:
    // the whole text is in the tool tip.
    LinkState = new QLabel(this);
    LinkState->setObjectName(QStringLiteral("label_LinkState"));
    LinkState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->statusBar->addPermanentWidget(LinkState, 1);
    ShowLinkState(Core->VoiceLink()->Status());
    connect(Core, &CStation::LinkStatusChanged, this, &MainWindow::ShowLinkState);
    FrequencyEntry = new CFrequencyEntry(ui->doubleSpinBoxFreq);
    connect(FrequencyEntry, &CFrequencyEntry::Refused, this,
            [this](const QString& text) { ShowStatus(text, RefusalTimeout); });
    {
        // The station's level is shown once it is read.
        const QSignalBlocker blocker(ui->horizontalSlider_Squelch);
        ui->horizontalSlider_Squelch->setRange(KorvelProtocol::MinSquelch,
                                               KorvelProtocol::MaxSquelch);
    }
    connect(ui->horizontalSlider_Squelch, &QSlider::sliderMoved, this,
            &MainWindow::ShowSquelchValue);
    connect(ui->actionAbout, &QAction::triggered, this, &MainWindow::About);
    // Room for the widest text each label can show, so the layout neither
    // jumps nor cuts a glyph's overhang.
    SetMinimumWidth(ui->label_SignalValue, {SignalText(-128), SignalText(-50)});
    SetMinimumWidth(ui->label_SquelchValue, {SquelchText(KorvelProtocol::MinSquelch)});
    SetMinimumWidth(ui->label_State, {tr("Off"), tr("Idle"), tr("Receiving"), tr("Transmitting")});
    GotRssi(ui->progressBarRSSI->value());
}

// A press that is not granted says why; one that is clears what an earlier
// refusal said. One refused for a reception waits while it is held.
void MainWindow::Ptt(bool on)
{
    const CPacketRouter::Refusal why = Core->SetPtt(on);
    PttWaits = on && why == CPacketRouter::Refusal::NotIdle && Shown == CKorvelDevice::Receiving;
    if (!on)
        return;
    if (why == CPacketRouter::Refusal::None)
        ui->statusBar->clearMessage();
    else
        ShowStatus(RefusalText(why), RefusalTimeout);
}

QString MainWindow::RefusalText(CPacketRouter::Refusal why) const
{
    switch (why) {
    case CPacketRouter::Refusal::Remote:
        return tr("Remote: transmit refused");
    case CPacketRouter::Refusal::TimedOut:
        return tr("Transmit time-out: transmit refused until push-to-talk is released");
    case CPacketRouter::Refusal::NotIdle:
    case CPacketRouter::Refusal::None:
        break;
    }
    return tr("%1: transmit refused").arg(ui->label_State->text());
}

void MainWindow::ShowSquelchValue(int dbm)
{
    ui->label_SquelchValue->setText(SquelchText(dbm));
}

void MainWindow::About()
{
    const KorvelInfo info = Core->Info();
    const QString device =
        info.DeviceName.isEmpty()
            ? tr("No dongle has reported yet.")
            : tr("Dongle: %1, application firmware %2, boot loader %3.")
                  .arg(CDebugLine::Printable(info.DeviceName.left(DeviceNameCap)).toHtmlEscaped())
                  .arg(double(info.AppVersion), 0, 'f', 2)
                  .arg(double(info.BootVersion), 0, 'f', 2);
    QMessageBox::about(
        this, tr("About KorvelFM"),
        tr("<p><b>KorvelFM</b> version %1</p><p>%2</p>"
           "<p>Voice messages and prompts: <tt>%3</tt></p>"
           "<p>The dongle's serial port must be open to your user: see \"With a real dongle\" in "
           "the README (join the <tt>dialout</tt> group or add a udev rule).</p>")
            .arg(QCoreApplication::applicationVersion().toHtmlEscaped(), device,
                 Core->MessageFolder().toHtmlEscaped()));
}

void MainWindow::InfoChanged()
{
    const KorvelInfo info = Core->Info();
    LabelText = QString::asprintf("App %4.2f Boot %4.2f ", double(info.AppVersion),
                                  double(info.BootVersion));
    LabelText += CDebugLine::Printable(info.DeviceName.left(DeviceNameCap));
    ui->KorvelInfoTxt->setText(LabelText);
}

void MainWindow::GotRssi(int rssi)
{
    ui->progressBarRSSI->setValue(rssi);
    ui->label_SignalValue->setText(SignalText(ui->progressBarRSSI->value()));
}

void MainWindow::SoundCardDlg()
{
    CSoundDlg dialog(this, Core->SoundCard());
    // The devices that Start opens, in the lists the dialog just read.
    const int in = Core->SoundDevicePosition(true);
    const int out = Core->SoundDevicePosition(false);
    dialog.ui.comboBoxSndIn->setCurrentIndex(in);
    dialog.ui.comboBoxSndOut->setCurrentIndex(out);
    CDebugLine(lcStation) << "in " << in << "Out " << out;
    if (dialog.exec() != QDialog::Accepted)
        return;
    Core->SetSoundDevices(dialog.ui.comboBoxSndIn->currentIndex(),
                          dialog.ui.comboBoxSndOut->currentIndex());
}

void MainWindow::StationDlg()
{
    CStationDlg dialog(this, Core->Limits());
    if (dialog.exec() == QDialog::Accepted)
        Core->SetLimits(dialog.Settings());
}

// A failed Start leaves the station stopped, and Remote free to change.
void MainWindow::Start()
{
    ui->statusBar->clearMessage();
    Core->Start();
    ui->checkBox_Remote->setEnabled(!Core->IsRunning());
}

void MainWindow::Stop()
{
    Core->Stop();
    ui->checkBox_Remote->setEnabled(true);
    StateChanged(CKorvelDevice::Off);
}

void MainWindow::ShowLinkState(const QString& text)
{
    LinkState->setText(text);
    LinkState->setToolTip(text);
    LinkState->setVisible(!text.isEmpty());
}

void MainWindow::ShowStatus(const QString& text, int timeoutMs)
{
    FitMessage(text);
    ui->statusBar->showMessage(text, timeoutMs);
}

// The status bar cuts a message at its edge; the window widens, within its
// screen, so that the message is read whole.
void MainWindow::FitMessage(const QString& text)
{
    const QStatusBar* bar = ui->statusBar;
    int permanent = 0;
    for (const QLabel* label : {NetworkPtt, RunState})
        if (label->isVisibleTo(this))
            permanent += label->sizeHint().width() + bar->layout()->spacing();
    // The status bar's own margins and size grip.
    const int frame = 4 * bar->fontMetrics().averageCharWidth() + 24;
    const int needed = bar->fontMetrics().horizontalAdvance(text) + permanent + frame;
    const int extra = needed - bar->width();
    if (extra <= 0)
        return;
    const QScreen* desktop = screen();
    const int room =
        desktop ? desktop->availableGeometry().width() - frameGeometry().width() : extra;
    resize(width() + qBound(0, extra, room), height());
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

// The station keeps its squelch within the slider's range.
void MainWindow::ShowSquelch(int dbm)
{
    const QSignalBlocker blocker(ui->horizontalSlider_Squelch);
    ui->horizontalSlider_Squelch->setValue(dbm);
    ShowSquelchValue(dbm);
}

// The check box's own signal hands its state on, as a click would.
void MainWindow::ShowRemote(bool on)
{
    ui->checkBox_Remote->setChecked(on);
}

// A frequency the station takes clears what a refused one said.
void MainWindow::OnFreqSpin(double f)
{
    if (Core->SetFrequency(Hertz(f)))
        ui->statusBar->clearMessage();
}

void MainWindow::OnDTMF(char x)
{
    LabelText = x == 0 ? QStringLiteral(" ") : CDebugLine::Printable(QString(QLatin1Char(x)));
    ui->label_DTMF->setText(LabelText);
}

void MainWindow::StateChanged(char state)
{
    static const QColor Background[] = {QColor(192, 192, 192), QColor(0, 128, 0),
                                        QColor(255, 255, 64), QColor(255, 0, 0)};
    static const char* const Words[] = {QT_TR_NOOP("Off"), QT_TR_NOOP("Idle"),
                                        QT_TR_NOOP("Receiving"), QT_TR_NOOP("Transmitting")};
    if (state < CKorvelDevice::Off || state > CKorvelDevice::Transmitting)
        return;
    QPalette palette(QColor(255, 255, 255));
    palette.setColor(QPalette::Window, Background[int(state)]);
    palette.setColor(QPalette::WindowText, ReadableOn(Background[int(state)]));
    ui->label_DTMF->setPalette(palette);
    ui->label_State->setText(tr(Words[int(state)]));
    Shown = state;
    if (PttWaits && state == CKorvelDevice::Idle)
        Ptt(true);
    // Off has no signal to show; the next report shows one again.
    if (state == CKorvelDevice::Off) {
        ui->progressBarRSSI->setValue(ui->progressBarRSSI->minimum());
        ui->label_SignalValue->clear();
    }
}

void MainWindow::RemoteCheck(int state)
{
    Core->SetRemote(state != Qt::Unchecked);
}

void MainWindow::SqlChanged(int value)
{
    ShowSquelchValue(value);
    Core->SetSquelch(value);
}

// Push-to-talk ends with a Ctrl release that reaches this window; once the
// window has lost the keyboard that release never comes, so losing it ends
// the transmission as a release would.
void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        ShowTitle(windowTitle());
    }
    if (event->type() != QEvent::ActivationChange || isActiveWindow())
        return;
    PttKeys->Cancel();
    PttWaits = false;
    if (Core->OperatorPtt())
        Core->SetPtt(false);
}

// Two stations side by side are told apart by their profiles.
void MainWindow::ShowTitle(const QString& title)
{
    const QString profile = CProfile::Name();
    setWindowTitle(profile.isEmpty() ? title : title + QStringLiteral(" - ") + profile);
}

// Gone from the screen at once; Stop then waits for the link's thread, so
// that a voice file being written is finished. The place is saved as it was
// shown.
void MainWindow::closeEvent(QCloseEvent*)
{
    WriteSettings();
    hide();
    Stop();
}

void MainWindow::ReadSettings()
{
    QSettings settings = CStation::SettingsStore();
    settings.beginGroup(QStringLiteral("MainWindow"));
    const QByteArray state = settings.value(QStringLiteral("state"), QByteArray()).toByteArray();
    if (IsPlainWindowState(state))
        restoreState(state, 0);
    QSize size = settings.value(QStringLiteral("size"), DefaultSize).toSize();
    QPoint position = settings.value(QStringLiteral("pos"), DefaultPosition).toPoint();
    if (size.isEmpty())
        size = DefaultSize;
    size = FitDesktop(size);
    resize(size);
    move(OnScreen(position, size.expandedTo(minimumSizeHint())));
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

// A stored place where no screen shows the window (a monitor since removed,
// a damaged store) would hide it for good, and one where a screen shows
// only part of it (another scale, another resolution) cuts off controls:
// the window is pulled whole onto the screen that shows it, or onto the
// window's own screen at the default place. Compared in 64 bits: a damaged
// place plus size may pass the int range, where QRect's arithmetic
// overflows.
QPoint MainWindow::OnScreen(const QPoint& position, const QSize& size) const
{
    const qint64 left = position.x(), top = position.y();
    const qint64 right = left + size.width(), bottom = top + size.height();
    const QScreen* shown = nullptr;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        if (left <= area.right() && right > area.left() && top <= area.bottom() &&
            bottom > area.top())
            shown = screen;
    }
    QPoint place = shown ? position : DefaultPosition;
    if (!shown)
        shown = screen();
    if (!shown)
        return place;
    // The stored place is the frame's; the frame, once known, counts too.
    const QRect outer = frameGeometry(), inner = geometry();
    const QSize whole =
        size.grownBy(QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                              outer.right() - inner.right(), outer.bottom() - inner.bottom()));
    const QRect area = shown->availableGeometry();
    place.setX(qBound(area.left(), place.x(), qMax(area.left(), area.right() + 1 - whole.width())));
    place.setY(qBound(area.top(), place.y(), qMax(area.top(), area.bottom() + 1 - whole.height())));
    return place;
}

void MainWindow::WriteSettings()
{
    if (!Core->SettingsUsable())
        return;
    QSettings settings = CStation::SettingsStore();
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.setValue(QStringLiteral("state"), saveState(0));
    settings.setValue(QStringLiteral("maxstate"), isMaximized());
    settings.setValue(QStringLiteral("minstate"), isMinimized());
    settings.endGroup();
    Core->WriteSettings();
}
