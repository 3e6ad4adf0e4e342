#ifndef CVOICEFILE_H
#define CVOICEFILE_H

#include <QString>
#include <QtGlobal>

struct SF_INFO;

// One voice message or prompt on disk: raw 8 kHz mono 16-bit little-endian
// samples ("N.bin"), or a WAV file of any common rate, channel count and
// sample format ("N.wav", converted on load). Only regular files are read
// or replaced. Blocking file work: call it off the packet path.
class CVoiceFile
{
public:
    // A file plays if it lasts half a second, up to the largest recording
    // the buffer holds, so every message the program saves loads back.
    static constexpr qint64 MinBytes = 8000;
    static constexpr qint64 MaxBytes = 4000000;
    static constexpr int Rate = 8000;

    // Loads `path` ("N.bin"; its ".wav" sibling when there is no ".bin")
    // into `dest`, which holds MaxBytes / 2 samples. Returns the number of
    // samples, or -1 with the reason when the file is missing, refused or
    // outside the length limits (after conversion). A failed read may have
    // overwritten part of `dest`.
    static int Load(const QString& path, qint16* dest, QString* why);

    // Whether `path` can be loaded, judged from its size or its header
    // without converting it; false with the reason when it cannot.
    static bool Check(const QString& path, QString* why);

    // Stores `count` samples as the raw content of `path`.
    static bool Save(const QString& path, const qint16* samples, int count, QString* why);

    static QString WavSibling(const QString& path);
    // `path` or its WAV sibling is there, whatever it is.
    static bool IsPresent(const QString& path);
    // `path` when it or its WAV sibling is there; else the file of the same
    // name in `otherFolder` (with its trailing '/'; empty for none) when that
    // one is there; else `path`, whose load then says what is missing.
    static QString Locate(const QString& path, const QString& otherFolder);

private:
    // The file that a load of `path` reads: itself, or its WAV sibling.
    static QString Chosen(const QString& path, bool* wav);
    static bool RawSizeFits(int fd, const QString& path, qint64* size, QString* why);
    static bool WavHeaderFits(const SF_INFO& info, const QString& path, QString* why);
    static int LoadRaw(int fd, const QString& path, qint16* dest, QString* why);
    static int LoadWav(int fd, const QString& path, qint16* dest, QString* why);
};

#endif
