#ifndef RIGCTLCLIENT_H
#define RIGCTLCLIENT_H

#include <QProcess>
#include <QStringList>

// Hamlib's own rigctl as a network client (model 2, NET rigctl) of a server
// on 127.0.0.1. Run() keeps the caller's event loop turning, so that a
// server on the same thread answers.
class RigctlClient
{
public:
    explicit RigctlClient(quint16 port) : Port(port) {}

    // Runs one rigctl with these commands; false when it did not end or
    // failed. Output() then holds its standard output lines.
    bool Run(const QStringList& commands);
    QStringList Output() const { return Lines; }

    // rigctl kept open, reading commands from its standard input, for what
    // must last longer than one run (push-to-talk held).
    bool Open();
    void Send(const QString& command);
    // Waits for this many more answer lines than before the last Send.
    bool WaitAnswers(int lines);
    QStringList Answers() const;
    bool Close();
    QString Errors() const { return ErrorText; }

private:
    quint16 Port;
    QProcess Interactive;
    QString Seen;
    QStringList Lines;
    QString ErrorText;
};

#endif
