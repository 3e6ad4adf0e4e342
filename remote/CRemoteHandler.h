#ifndef CREMOTEHANDLER_H
#define CREMOTEHANDLER_H

#include <QString>
#include <atomic>
#include <memory>

// Remote operation: records each reception and sends it back when it ends,
// and plays or records the voice message files that DTMF digits select.
// Runs on the dispatch thread; only RemoteMode is written from elsewhere.
class CRemoteHandler
{
public:
    static constexpr int MaxSamples = 2000000;
    static constexpr int PacketSamples = 160;

    CRemoteHandler();

    // What the caller does with the packet: 0 play silence, 1 play the
    // received samples, 2 send the packet (with the samples written into it).
    int ProcessAudio(qint16* samples, quint8 state);
    void ProcessDtmf(char ch);
    void SaveToFile(QString name);
    bool LoadFromFile(QString name);

    bool Recording = false;
    bool Playing = false;
    bool SaveRecording = false;
    bool PlayMessage = false;
    bool PromptThenSave = false;
    qint32 StarPending = 0;
    std::unique_ptr<qint16[]> RecBuffer;
    qint32 Position = 0;
    qint32 Length = 0;
    std::atomic<quint8> RemoteMode{0};
    QString MessageFile;
    QString PromptFile;
};

#endif
