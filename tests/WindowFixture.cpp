/*
 * Runs the real main window inside a test, with its own settings and message folder and a
 * simulator as the device. A test stores settings, starts a simulator, opens the window and then
 * clicks and reads widgets by object name. The methods that use the window need OpenWindow first,
 * and RecordPath needs a simulator. Close takes everything down in order.
 */
#include "WindowFixture.h"

#include "SoundServer.h"
#include "audio/CSoundCard.h"

#include "app/MainWindow.h"
#include "device/CKorvelDevice.h"
#include "station/CStation.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTest>

WindowFixture::WindowFixture()
{
    // Affects only QSettings objects created afterwards, so the fixture has to exist before the
    // first one.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Settings.path());
}

WindowFixture::~WindowFixture()
{
    // Members are destroyed in reverse order, which would delete the temporary folders while the
    // window still lives; closing here ends the window first.
    Close();
}

void WindowFixture::Store(const QString& key, const QVariant& value)
{
    CStation::SettingsStore().setValue(key, value);
}

void WindowFixture::ClearSettings()
{
    CStation::SettingsStore().clear();
}

bool WindowFixture::StoreTestSoundDevices()
{
    CSoundCard card(nullptr);
    card.RefreshDevices();
    const int input = SoundServer::IndexOf(card.InputDevices, SoundServer::InSink + ".monitor");
    const int output = SoundServer::IndexOf(card.OutputDevices, SoundServer::OutSink);
    // Nothing is stored unless both devices are found.
    if (input < 0 || output < 0)
        return false;
    Store(QStringLiteral("MainWindow/sndin"), input);
    Store(QStringLiteral("MainWindow/sndout"), output);
    Store(QStringLiteral("MainWindow/sndinName"), card.InputDevices.at(input).deviceName());
    Store(QStringLiteral("MainWindow/sndoutName"), card.OutputDevices.at(output).deviceName());
    return true;
}

QProcessEnvironment WindowFixture::HeadlessEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Settings.path());
    // The device root is passed on only if a simulator exists by now, so NewSim or StartSim comes
    // first.
    if (Sim)
        environment.insert(QStringLiteral("KORVELFM_DEVICE_ROOT"), Sim->RootPath());
    return environment;
}

SimProcess& WindowFixture::NewSim()
{
    // The old simulator is gone before the new one is built; plain assignment would have both
    // alive for a moment. References returned earlier become invalid.
    Sim.reset();
    Sim = std::make_unique<SimProcess>();
    return *Sim;
}

bool WindowFixture::StartSim(const QStringList& arguments, bool record)
{
    // Must come before RecordPath(), which looks into the current simulator.
    NewSim();
    return Sim->Start(record ? arguments + QStringList{"--record", RecordPath()} : arguments);
}

MainWindow& WindowFixture::OpenWindow(bool remote)
{
    Window.reset();
    // Cleared after the old window is gone, so that States holds reports of the new one only.
    States.clear();
    Window = std::make_unique<MainWindow>();
    StationOptions options;
    options.Settings.insert(QStringLiteral("Station/messageDir"), Messages.path());
    Window->Station()->ApplyOptions(options);
    Window->findChild<QCheckBox*>("checkBox_Remote")->setChecked(remote);
    auto* device = Window->findChild<CKorvelDevice*>();
    QObject::connect(device, &CKorvelDevice::StateChanged, Window.get(),
                     [this](char state) { States << state; });
    Window->show();
    return *Window;
}

bool WindowFixture::Activate()
{
    Window->activateWindow();
    return QTest::qWaitForWindowActive(Window.get());
}

void WindowFixture::Click(const char* button)
{
    QTest::mouseClick(Window->findChild<QPushButton*>(button), Qt::LeftButton);
}

// An Idle from an earlier start of the same window also counts, since only OpenWindow and Close
// empty States.
bool WindowFixture::StartStation(int timeoutMs)
{
    Click("pushButtonStart");
    // Idle reported, shown or not before the next state.
    return QTest::qWaitFor([this] { return States.contains(CKorvelDevice::Idle); }, timeoutMs);
}

void WindowFixture::Close(bool stop)
{
    if (Window && stop)
        Click("pushButtonStop");
    // The window goes before the simulator, so its device does not lose the other side while still
    // running.
    Window.reset();
    Sim.reset();
    States.clear();
}

QColor WindowFixture::Background() const
{
    return Window->findChild<QLabel*>("label_DTMF")->palette().color(QPalette::Window);
}

QString WindowFixture::Status() const
{
    return Window->statusBar()->currentMessage();
}

QString WindowFixture::RunState() const
{
    return Window->findChild<QLabel*>("label_RunState")->text();
}

QString WindowFixture::Info() const
{
    return Window->findChild<QLabel*>("KorvelInfoTxt")->text();
}
