#include "RigctlClient.h"

#include <QDeadlineTimer>
#include <QTest>

bool RigctlClient::Run(const QStringList& commands)
{
    QProcess rigctl;
    rigctl.start(QStringLiteral("rigctl"),
                 QStringList{"-m", "2", "-r", QStringLiteral("127.0.0.1:%1").arg(Port)} + commands);
    QDeadlineTimer deadline(60000);
    while (rigctl.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (rigctl.state() != QProcess::NotRunning) {
        rigctl.kill();
        rigctl.waitForFinished(5000);
        return false;
    }
    Lines = QString::fromLocal8Bit(rigctl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ErrorText = QString::fromLocal8Bit(rigctl.readAllStandardError());
    return rigctl.exitStatus() == QProcess::NormalExit && rigctl.exitCode() == 0;
}
