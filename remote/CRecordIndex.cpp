/*
 * Keeps a list of files by device, inode and modification time, and deletes a file only while it
 * still matches its entry. The constructor reads the list through Parse; after that the entries
 * change in memory only, and Save has to be called to put them on disk. A file enters as a
 * temporary, is swapped for a recording entry by Finished, and leaves through Prune or once it no
 * longer matches. Entries stay in the order added, which is what Prune takes as age.
 */
#include "remote/CRecordIndex.h"

#include "platform/CRegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

const char* const CRecordIndex::FileName = ".korvelfm-recordings";

namespace {

// Far more lines than the largest cap holds recordings; a longer list is
// read no further, and its files past that are no longer pruned.
constexpr qint64 MaxListBytes = 64 * 1024 * 1024;

// Whole seconds and the nanosecond rest become one number: 2 s and 5 ns give 2000000005.
qint64 ModifiedNs(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A listed name is joined to the folder and may be unlinked, so one that could lead out of the
// folder, or that is the list itself, is refused.
bool PlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && name != QLatin1String(CRecordIndex::FileName);
}

} // namespace

CRecordIndex::CRecordIndex(const QString& folder) : Folder(folder)
{
    QString why;
    const int fd = CRegularFile::OpenForReading(PathOf(QLatin1String(FileName)), &why);
    if (fd < 0)
        return;
    QFile file;
    // Once open succeeds the QFile closes the descriptor; if it fails, the descriptor is still
    // ours to close.
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        Parse(file.read(MaxListBytes));
    else
        ::close(fd);
}

void CRecordIndex::Parse(const QByteArray& text)
{
    Entries.clear();
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The newline that ends the text leaves an empty last piece, which has one field and is
        // dropped here. A name containing a space makes more than five fields and is dropped too.
        if (fields.size() != 5 || (fields[0] != "T" && fields[0] != "R"))
            continue;
        Entry entry;
        bool ok[3] = {};
        entry.Temporary = fields[0] == "T";
        entry.Device = fields[1].toULongLong(&ok[0]);
        entry.Inode = fields[2].toULongLong(&ok[1]);
        entry.ModifiedNs = fields[3].toLongLong(&ok[2]);
        entry.Name = QFile::decodeName(fields[4]);
        if (ok[0] && ok[1] && ok[2] && PlainName(entry.Name))
            Entries.push_back(std::move(entry));
    }
}

QByteArray CRecordIndex::Text() const
{
    QByteArray text;
    for (const Entry& entry : Entries) {
        text += entry.Temporary ? "T " : "R ";
        text += QByteArray::number(entry.Device) + ' ' + QByteArray::number(entry.Inode) + ' ' +
                QByteArray::number(entry.ModifiedNs) + ' ' + QFile::encodeName(entry.Name) + '\n';
    }
    return text;
}

bool CRecordIndex::Save(QString* why) const
{
    const QByteArray text = Text();
    return CRegularFile::Save(PathOf(QLatin1String(FileName)), text.constData(), text.size(), why);
}

QString CRecordIndex::PathOf(const QString& name) const
{
    return Folder + QLatin1Char('/') + name;
}

// Entry's Temporary must be set before the call, as it decides whether the time is stored or left
// 0. Only the last part of the path is kept, so the file must lie directly in Folder.
bool CRecordIndex::Identify(const QString& path, Entry* entry) const
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    entry->Device = st.st_dev;
    entry->Inode = st.st_ino;
    entry->ModifiedNs = entry->Temporary ? 0 : ModifiedNs(st);
    entry->Name = QFileInfo(path).fileName();
    return PlainName(entry->Name);
}

void CRecordIndex::AddTemporary(const QString& tempPath)
{
    Entry entry;
    entry.Temporary = true;
    if (Identify(tempPath, &entry))
        Entries.push_back(std::move(entry));
}

// Call it after the rename: the file is looked up under its new path, and if it isn't there the
// old entry is gone and none replaces it.
void CRecordIndex::Finished(const QString& tempPath, const QString& path)
{
    Forget(tempPath);
    Entry entry;
    if (Identify(path, &entry))
        Entries.push_back(std::move(entry));
}

void CRecordIndex::Forget(const QString& tempPath)
{
    const QString name = QFileInfo(tempPath).fileName();
    Entries.erase(
        std::remove_if(Entries.begin(), Entries.end(),
                       [&](const Entry& entry) { return entry.Temporary && entry.Name == name; }),
        Entries.end());
}

// A temporary file is being written while its modification time moves, so
// only a recording is held to the time it had.
bool CRecordIndex::StillOurs(const Entry& entry, qint64* size) const
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(PathOf(entry.Name)).constData(), &st) != 0)
        return false;
    *size = st.st_size;
    // The size is set before these checks, so it means something only when the result is true.
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && quint64(st.st_dev) == entry.Device &&
           quint64(st.st_ino) == entry.Inode &&
           (entry.Temporary || ModifiedNs(st) == entry.ModifiedNs);
}

void CRecordIndex::Delete(const Entry& entry) const
{
    ::unlink(QFile::encodeName(PathOf(entry.Name)).constData());
}

// The list's own temporary files bear its name, which no other program's do.
void CRecordIndex::RemoveLeftovers()
{
    // Every temporary entry leaves the list, its file deleted or not. Run this before
    // AddTemporary, or the file being written would be deleted as well.
    std::vector<Entry> kept;
    for (const Entry& entry : Entries) {
        qint64 size = 0;
        if (!entry.Temporary)
            kept.push_back(entry);
        else if (StillOurs(entry, &size))
            Delete(entry);
    }
    Entries = std::move(kept);
    // The list's name begins with a dot itself, so a match has two, as in
    // "..korvelfm-recordings.Ab12Cd".
    static const QRegularExpression listTemp(
        QStringLiteral("^\\.%1\\.[A-Za-z0-9]{6}$")
            .arg(QRegularExpression::escape(QLatin1String(FileName))));
    const QDir dir(Folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks)) {
        Entry entry;
        entry.Temporary = true;
        qint64 size = 0;
        if (listTemp.match(name).hasMatch() && Identify(PathOf(name), &entry) &&
            StillOurs(entry, &size))
            Delete(entry);
    }
}

// A recording no longer ours leaves the list and is neither counted nor
// deleted.
void CRecordIndex::Prune(qint64 maxBytes)
{
    std::vector<Entry> ours;
    std::vector<qint64> sizes;
    std::vector<Entry> temporary;
    qint64 total = 0;
    for (const Entry& entry : Entries) {
        qint64 size = 0;
        if (entry.Temporary) {
            temporary.push_back(entry);
        } else if (StillOurs(entry, &size)) {
            ours.push_back(entry);
            sizes.push_back(size);
            total += size;
        }
    }
    size_t first = 0;
    // With sizes 300, 200, 100 and a cap of 250, the total falls from 600 to 300 to 100 and the
    // third stays. The second condition spares the last one whatever its size.
    while (total > maxBytes && first + 1 < ours.size()) {
        Delete(ours[first]);
        total -= sizes[first];
        ++first;
    }
    Entries = std::move(temporary);
    Entries.insert(Entries.end(), ours.begin() + long(first), ours.end());
}
