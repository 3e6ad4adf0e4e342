#ifndef CRECORDINDEX_H
#define CRECORDINDEX_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// The files that the reception recorder wrote into one folder, listed in
// the folder's hidden file ".korvelfm-recordings", so that the size cap
// deletes nothing else: not an operator's file named like a recording, not
// a name that became a link, not a file that gained a second hard link,
// not one replaced or rewritten since. One line a file, in the order
// written: 'T' (a temporary file being written) or 'R' (a recording), the
// device, inode and modification time in nanoseconds it had, then its name.
// A line that does not read so is dropped, and so is its file's claim.
// Not thread-safe: the recorder's worker thread owns it.
class CRecordIndex
{
public:
    static const char* const FileName;

    // Reads the folder's list; none there is an empty one.
    explicit CRecordIndex(const QString& folder);

    // Recorded before the first sample is written, so that the file of a
    // run killed while writing is known for ours at the next start.
    void AddTemporary(const QString& tempPath);
    // The temporary file became the recording at `path` (renamed).
    void Finished(const QString& tempPath, const QString& path);
    void Forget(const QString& tempPath);
    // Deletes the temporary files a killed run left, and the list's own.
    void RemoveLeftovers();
    // Deletes the oldest recordings until the rest take at most maxBytes;
    // the newest stays even when it alone is larger.
    void Prune(qint64 maxBytes);
    // Writes the list back; false with the reason when that failed.
    bool Save(QString* why) const;

    // The list as stored, and read from its text (fuzzing, tests).
    QByteArray Text() const;
    void Parse(const QByteArray& text);

private:
    struct Entry
    {
        bool Temporary = false;
        quint64 Device = 0;
        quint64 Inode = 0;
        qint64 ModifiedNs = 0;
        QString Name;
    };

    QString PathOf(const QString& name) const;
    // The file under the entry's name is still the one written, a regular
    // file with no other name; its size in *size.
    bool StillOurs(const Entry& entry, qint64* size) const;
    bool Identify(const QString& path, Entry* entry) const;
    void Delete(const Entry& entry) const;

    QString Folder;
    std::vector<Entry> Entries;
};

#endif
