// What names a dongle and who holds it, read from outside the program: the
// operator's --device text (or Device/id of a hand-edited settings file), the
// kernel's list of locks and a holder's command line.
//
// Input: three parts separated by zero bytes: the dongle's name as given,
// the text of /proc/locks, the command line (its own zero bytes end the
// input's parts, so it holds one argument; a '\n' in it stands for the
// zero byte between arguments).
//
// Checks: text is refused exactly when Problem says why; a port or USB path
// named matches the dongle it names and a serial number matches in any case;
// a lock owner found is a process number written in the list; a profile
// found is written in the command line.

#include "platform/CPortHolder.h"
#include "station/CDongleId.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_dongle_names: %s\n", what);
    std::abort();
}

void CheckId(const QString& text)
{
    const CDongleId id = CDongleId::Parse(text);
    Require(id.Text() == text.trimmed(), "the text is not kept as given");
    Require((id.Type() == CDongleId::Refused) == !CDongleId::Problem(text).isEmpty(),
            "refused without a reason, or a reason given for a name taken");
    CFtdiLibrary::DeviceInfo named{QStringLiteral("OTHER"), QStringLiteral("9-9"), 9999};
    switch (id.Type()) {
    case CDongleId::Any:
        Require(id.Matches(named), "no name must mean any dongle");
        return;
    case CDongleId::SerialNumber:
        named.SerialNumber = id.Value().toLower();
        break;
    case CDongleId::Port:
        named.PortNumber = id.Value().mid(6).toInt();
        Require(CFtdiLibrary::PortName(named.PortNumber) == id.Value(), "a port misread");
        break;
    case CDongleId::UsbPath:
        named.UsbPath = id.Value();
        break;
    case CDongleId::Refused:
        Require(!id.Matches(named), "a refused name matched");
        return;
    }
    Require(id.Matches(named), "the dongle named does not match");
}

void CheckOwner(const QByteArray& locks)
{
    const qint64 owner = CPortHolder::LockOwner(locks, 0, 3);
    if (owner == 0)
        return;
    bool found = false;
    for (const QByteArray& field : locks.simplified().split(' ')) {
        bool number = false;
        found = found || (field.toLongLong(&number) == owner && number);
    }
    Require(found, "an owner not in the list");
}

void CheckProfile(QByteArray commandLine)
{
    commandLine.replace('\n', '\0');
    const QString profile = CPortHolder::ProfileIn(commandLine);
    if (profile.isEmpty())
        return;
    // Compared as text, argument by argument: bytes that are no text read as
    // the same stand-ins.
    bool found = false;
    for (const QByteArray& argument : commandLine.split('\0'))
        found = found || QString::fromLocal8Bit(argument).contains(profile);
    Require(found, "a profile not in the command line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)).split('\0');
    CheckId(QString::fromUtf8(parts.value(0)));
    CheckOwner(parts.value(1));
    CheckProfile(parts.value(2));
    return 0;
}
