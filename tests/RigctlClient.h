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
    QString Errors() const { return ErrorText; }

private:
    quint16 Port;
    QStringList Lines;
    QString ErrorText;
};

#endif
