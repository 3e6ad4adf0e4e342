// A Mumble server's control channel as the link reads it: whatever a server
// sends, cut anywhere by the socket. Input: a byte that says where the
// stream is cut, then messages, each a type byte, a length byte and that
// many bytes of payload.
//
// Checks: the framer hands on exactly the messages framed, in order, however
// the stream is cut; the session, fed them after its introduction, keeps
// what servers tell of within its bounds and never answers with a frame the
// framer could not read back.

#include "mumble/CControlFramer.h"
#include "mumble/CMumbleSession.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <cstdio>
#include <cstdlib>

namespace {

void Require(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_mumble_control: %s\n", what);
    std::abort();
}

using Message = QPair<quint16, QByteArray>;

QList<Message> Messages(const quint8* data, size_t size)
{
    QList<Message> messages;
    for (size_t at = 1; at + 2 <= size;) {
        const quint16 type = data[at] % 32;
        const size_t length = qMin<size_t>(data[at + 1], size - at - 2);
        messages << Message(type,
                            QByteArray(reinterpret_cast<const char*>(data + at + 2), int(length)));
        at += 2 + length;
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8* data, size_t size)
{
    if (size < 1)
        return 0;
    const int piece = 1 + data[0] % 64;
    const QList<Message> sent = Messages(data, size);
    QByteArray stream;
    for (const Message& message : sent)
        stream += CControlFramer::Frame(message.first, message.second);

    CMumbleSession session;
    bool answersReadable = true;
    QObject::connect(&session, &CMumbleSession::Send, [&](const QByteArray& frame) {
        CControlFramer check;
        check.Add(frame);
        quint16 type = 0;
        QByteArray payload;
        answersReadable = answersReadable && check.Next(&type, &payload) &&
                          !check.Next(&type, &payload) && !check.Broken();
    });
    session.Begin({"T1ST", QString(), "Net"});

    CControlFramer framer;
    QList<Message> handed;
    for (int at = 0; at < stream.size(); at += piece) {
        framer.Add(stream.mid(at, piece));
        quint16 type = 0;
        QByteArray payload;
        while (framer.Next(&type, &payload)) {
            handed << Message(type, payload);
            session.Take(type, payload);
        }
    }
    Require(!framer.Broken(), "the framer broke on lengths a server may send");
    Require(handed == sent, "the framer did not hand on what was framed");
    Require(session.ChannelCount() <= CMumbleSession::MaxChannels &&
                session.UserCount() <= CMumbleSession::MaxUsers,
            "the session kept more than its bounds");
    Require(answersReadable, "the session sent a frame that does not read back");
    return 0;
}
