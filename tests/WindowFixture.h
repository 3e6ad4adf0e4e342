#ifndef WINDOWFIXTURE_H
#define WINDOWFIXTURE_H

#include "SimProcess.h"

#include <QColor>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QVariant>
#include <QVector>
#include <memory>

class MainWindow;

// The real window against korvel-sim, with settings and a message folder of
// the test's own: the settings file lives in a temporary folder for the
// whole process (QSettings' user scope, and XDG_CONFIG_HOME for a headless
// station started from here). One fixture per test object.
class WindowFixture
{
public:
    WindowFixture();
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;
    ~WindowFixture();

    bool IsValid() const { return Settings.isValid() && Messages.isValid(); }
    void Store(const QString& key, const QVariant& value);
    void ClearSettings();
    // The window plays to korvel_out and captures korvel_in's monitor of the
    // test sound server: the choices are stored as their positions in the
    // sound card's lists. False when the server's devices are not listed.
    bool StoreTestSoundDevices();
    QString MessageDir() const { return Messages.path(); }
    QString MessagePath(const QString& name) const { return Messages.filePath(name); }
    // What a headless station needs to read the same settings and find the
    // simulator's dongle.
    QProcessEnvironment HeadlessEnvironment() const;

    // A fresh simulator, its device root in place but not started: no
    // dongle until Start.
    SimProcess& NewSim();
    // A fresh simulator, started, recording what the host transmits to
    // RecordPath() when record is set.
    bool StartSim(const QStringList& arguments = {}, bool record = false);
    QString RecordPath() const { return Sim->Path(QStringLiteral("record.bin")); }

    // A new window on the message folder, shown; every state the device
    // reports is kept in States, also those a busy GUI thread would show
    // too briefly to see.
    MainWindow& OpenWindow(bool remote = false);
    // Shown and active, as an operator's window is.
    bool Activate();
    void Click(const char* button);
    // Start clicked; true once the device has reported Idle.
    bool StartStation(int timeoutMs = 20000);
    // The window and the simulator gone; Stop clicked first if asked.
    void Close(bool stop = false);

    QColor Background() const;
    // The passing message, and the running state that stays beside it.
    QString Status() const;
    QString RunState() const;
    QString Info() const;

    std::unique_ptr<SimProcess> Sim;
    std::unique_ptr<MainWindow> Window;
    QVector<char> States;

private:
    QTemporaryDir Settings;
    QTemporaryDir Messages;
};

#endif
