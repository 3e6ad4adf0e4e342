/*
 * Drives rigctl in two ways: Run starts one process per call and keeps its output, while Open,
 * Send, WaitAnswers and Close share one lasting process. The lasting one's output is gathered in
 * Seen, from which Answers picks the answers.
 */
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
        // Waits after the kill so that the process is gone before its QProcess is destroyed.
        rigctl.kill();
        rigctl.waitForFinished(5000);
        return false;
    }
    Lines = QString::fromLocal8Bit(rigctl.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ErrorText = QString::fromLocal8Bit(rigctl.readAllStandardError());
    // The exit code means nothing after a crash, so the exit status is tested first.
    return rigctl.exitStatus() == QProcess::NormalExit && rigctl.exitCode() == 0;
}

bool RigctlClient::Open()
{
    Interactive.start(QStringLiteral("rigctl"),
                      {"-m", "2", "-r", QStringLiteral("127.0.0.1:%1").arg(Port)});
    return Interactive.waitForStarted(10000);
}

void RigctlClient::Send(const QString& command)
{
    Interactive.write(command.toLocal8Bit() + '\n');
}

// rigctl prompts "Rig command: " before each command; the answers are the
// other lines.
QStringList RigctlClient::Answers() const
{
    QStringList answers;
    for (QString line : Seen.split('\n', Qt::SkipEmptyParts)) {
        // "Rig command: 145000000" becomes "145000000"; a line with nothing but prompts becomes
        // empty and is dropped.
        line.remove(QStringLiteral("Rig command: "));
        if (!line.trimmed().isEmpty())
            answers << line.trimmed();
    }
    return answers;
}

bool RigctlClient::WaitAnswers(int lines)
{
    // Seen grows only in the loop below, so an answer that arrived since Send still counts as new.
    const int before = Answers().size();
    QDeadlineTimer deadline(60000);
    while (Answers().size() < before + lines && !deadline.hasExpired()) {
        QTest::qWait(20);
        Seen += QString::fromLocal8Bit(Interactive.readAllStandardOutput());
    }
    return Answers().size() >= before + lines;
}

bool RigctlClient::Close()
{
    Interactive.write("q\n");
    // The end of input follows the buffered "q".
    Interactive.closeWriteChannel();
    QDeadlineTimer deadline(60000);
    while (Interactive.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(20);
    if (Interactive.state() == QProcess::NotRunning)
        return true;
    Interactive.kill();
    Interactive.waitForFinished(5000);
    return false;
}
