#include "SampleFiles.h"
#include "SimProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace SampleFiles;

namespace {
constexpr int Rate = 8000;
const QString RunStateOn = QStringLiteral("0500180001");

// korvelfm --headless with a profile, its standard error read as it comes.
class Station
{
public:
    void Start(const QString& root, const QString& config, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("KORVELFM_DEVICE_ROOT"), root);
        Process.setProcessEnvironment(environment);
        Process.start(QStringLiteral(KORVELFM_PATH), QStringList{"--headless"} + arguments);
    }

    // Waits for text in the log at or past from.
    bool WaitForLog(const QString& text, int from = 0)
    {
        QDeadlineTimer deadline(30000);
        while (Log.indexOf(text, from) < 0) {
            if (deadline.hasExpired() || Process.state() == QProcess::NotRunning)
                return false;
            Process.waitForReadyRead(50);
            Log += QString::fromLocal8Bit(Process.readAllStandardError());
        }
        return true;
    }

    int Terminate()
    {
        if (Process.state() == QProcess::NotRunning)
            return -1;
        ::kill(pid_t(Process.processId()), SIGTERM);
        if (!Process.waitForFinished(10000))
            return -1;
        Log += QString::fromLocal8Bit(Process.readAllStandardError());
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }

    ~Station()
    {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    QProcess Process;
    QString Log;
};
} // namespace

// Two dongles on one machine, two headless stations with profiles, each
// given one dongle by serial number: the first station started is given the
// second dongle in the list, so that taking the first one found would be
// wrong. The cases follow one another on the same stations, in order.
class TestDongles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eachParrotsItsOwn();
    // A comes back before the cases that need every station on its dongle.
    void unpluggedComesBackToItsOwn();
    void listShowsWhoHoldsEach();
    void heldDongleRefused();
    void withoutChoiceTakesAFreeOne();
    void cleanupTestCase();

private:
    QString ListDevices();

    QTemporaryDir Config;
    QTemporaryDir Files;
    std::unique_ptr<SimProcess> SimA;
    std::unique_ptr<SimProcess> SimB;
    // A third dongle that no station is given.
    std::unique_ptr<SimProcess> SimC;
    Station StationA;
    Station StationB;
    QVector<qint16> ReceptionA;
    QVector<qint16> ReceptionB;
};

void TestDongles::initTestCase()
{
    ReceptionA = Pattern(Rate, 11);
    ReceptionB = Pattern(Rate, 12);
    QVERIFY(WriteSamples(Files.filePath("a.raw"), ReceptionA));
    QVERIFY(WriteSamples(Files.filePath("b.raw"), ReceptionB));
    SimA = std::make_unique<SimProcess>();
    SimB = std::make_unique<SimProcess>(*SimA, "b");
    SimC = std::make_unique<SimProcess>(*SimA, "c");
    // A is unplugged 4 s into its stream, once its parrot has answered, and
    // plugged in again 4 s later.
    QVERIFY(SimA->Start({"--serial", "KRVA0001", "--rx", "at=0.5,file=" + Files.filePath("a.raw"),
                         "--record", Files.filePath("a.rec"), "--fault-unplug", "4"}));
    QVERIFY(SimB->Start({"--serial", "KRVB0002", "--rx", "at=0.5,file=" + Files.filePath("b.raw"),
                         "--record", Files.filePath("b.rec")}));
    QVERIFY(SimC->Start({"--serial", "KRVC0003"}));
    QVERIFY(QFileInfo::exists(SimA->Path("dev/ttyUSB0")));
    QVERIFY(QFileInfo::exists(SimA->Path("dev/ttyUSB1")));

    // B's choice on the command line, A's in its profile's settings file.
    QSettings profileA(Config.filePath("Halvorn/KorvelFM-a.conf"), QSettings::IniFormat);
    profileA.setValue("Device/id", "krva0001");
    profileA.sync();
    const QStringList common{"--remote", "--message-dir", Files.path()};
    StationB.Start(SimA->RootPath(), Config.path(),
                   QStringList{"--profile", "b", "--device", "KRVB0002"} + common);
    QVERIFY2(StationB.WaitForLog("Running ttyUSB1"), qPrintable(StationB.Log));
    StationA.Start(SimA->RootPath(), Config.path(), QStringList{"--profile", "a"} + common);
    QVERIFY2(StationA.WaitForLog("Running ttyUSB0"), qPrintable(StationA.Log));
    QVERIFY2(
        StationA.Log.contains(QRegularExpression(
            "headless, 146000000 Hz, squelch -110 dBm, Remote on, messages in \\S+, profile a\\n")),
        qPrintable(StationA.Log));
}

// The parrot of each station sends back its own dongle's reception, whole,
// and nothing of the other's.
void TestDongles::eachParrotsItsOwn()
{
    for (const auto& [rec, reception] : {std::make_pair(QString("a.rec"), ReceptionA),
                                         std::make_pair(QString("b.rec"), ReceptionB)}) {
        const QString path = Files.filePath(rec);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).size() >= 2 * reception.size(), 30000);
        QCOMPARE(ReadSamples(path).mid(0, reception.size()), reception);
    }
    QCOMPARE(SimA->HostMessages().count(RunStateOn), 1);
    QCOMPARE(SimB->HostMessages().count(RunStateOn), 1);
}

QString TestDongles::ListDevices()
{
    QProcess list;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("KORVELFM_DEVICE_ROOT"), SimA->RootPath());
    list.setProcessEnvironment(environment);
    list.start(QStringLiteral(KORVELFM_PATH), {"--list-devices"});
    if (!list.waitForFinished(10000) || list.exitCode() != 0)
        return QString();
    return QString::fromLocal8Bit(list.readAllStandardOutput());
}

void TestDongles::listShowsWhoHoldsEach()
{
    const QStringList lines = ListDevices().split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    const QString heldBy = QStringLiteral("held by process %1, profile %2");
    QCOMPARE(lines[0].simplified(),
             "KRVA0001 ttyUSB0 1-1 " + heldBy.arg(StationA.Process.processId()).arg("a"));
    QCOMPARE(lines[1].simplified(),
             "KRVB0002 ttyUSB1 1-2 " + heldBy.arg(StationB.Process.processId()).arg("b"));
    QCOMPARE(lines[2].simplified(), QString("KRVC0003 ttyUSB2 1-3 free"));
}

// A third station asked for B's dongle, by its USB path, says who holds it
// and leaves it alone.
void TestDongles::heldDongleRefused()
{
    Station third;
    third.Start(SimA->RootPath(), Config.path(), {"--profile", "c", "--device", "1-2"});
    const QString refusal =
        QStringLiteral("Dongle 1-2 (ttyUSB1) is held by process %1, profile b; waiting for it")
            .arg(StationB.Process.processId());
    QVERIFY2(third.WaitForLog(refusal), qPrintable(third.Log));
    QCOMPARE(third.Terminate(), 0);
    QVERIFY(!third.Log.contains("Running"));
    QCOMPARE(SimB->HostMessages().count(RunStateOn), 1);
}

// A station given no dongle passes over those that others hold.
void TestDongles::withoutChoiceTakesAFreeOne()
{
    Station fourth;
    fourth.Start(SimA->RootPath(), Config.path(),
                 {"--profile", "d", "--message-dir", Files.path()});
    QVERIFY2(fourth.WaitForLog("Running ttyUSB2"), qPrintable(fourth.Log));
    QCOMPARE(fourth.Terminate(), 0);
    QCOMPARE(SimC->HostMessages().count(RunStateOn), 1);
    // Station A's own, before and after the unplug.
    QCOMPARE(SimA->HostMessages().count(RunStateOn), 2);
    QCOMPARE(SimB->HostMessages().count(RunStateOn), 1);
}

// A's dongle goes and comes back to station A, which waits for it by name
// meanwhile; B runs on untouched.
void TestDongles::unpluggedComesBackToItsOwn()
{
    QVERIFY2(StationA.WaitForLog("Waiting for dongle krva0001"), qPrintable(StationA.Log));
    const int waiting = StationA.Log.indexOf("Waiting for dongle krva0001");
    QVERIFY2(StationA.WaitForLog("Running ttyUSB0", waiting), qPrintable(StationA.Log));
    // The reception is played again after the plug-in, and parroted again.
    const QString rec = Files.filePath("a.rec");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(rec).size() >= 4 * ReceptionA.size(), 30000);
    QCOMPARE(ReadSamples(rec), ReceptionA + ReceptionA);
    QCOMPARE(SimA->HostMessages().count(RunStateOn), 2);

    QCOMPARE(StationB.Log.count("Running ttyUSB1"), 1);
    QVERIFY2(!StationB.Log.contains("Waiting"), qPrintable(StationB.Log));
    QCOMPARE(SimB->HostMessages().count(RunStateOn), 1);
    QCOMPARE(ReadSamples(Files.filePath("b.rec")), ReceptionB);
}

void TestDongles::cleanupTestCase()
{
    QCOMPARE(StationA.Terminate(), 0);
    QCOMPARE(StationB.Terminate(), 0);
    SimC.reset();
    SimB.reset();
    SimA.reset();
    // A profile's settings are its own file: the plain one is never made.
    QVERIFY(!QFileInfo::exists(Config.filePath("Halvorn/KorvelFM.conf")));
}

QTEST_GUILESS_MAIN(TestDongles)
#include "tst_dongles.moc"
