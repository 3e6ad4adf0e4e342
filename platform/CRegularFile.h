#ifndef CREGULARFILE_H
#define CREGULARFILE_H

#include <QString>

// Files that must only ever be regular files: voice messages, recordings,
// the settings. Nothing here blocks on a FIFO or a device, and no save ever
// replaces anything but a regular file: a symbolic link stays a link (its
// target is replaced), a device node, FIFO, socket or directory is refused.
// Reentrant: no state, callable from any thread.
class CRegularFile
{
public:
    // Where a save of `path` would go.
    struct SavePlan
    {
        // The file to replace: `path` itself, or a link's final target.
        QString Target;
        // The target exists already (and is a regular file).
        bool Exists = false;
        // Empty when the save may go ahead; otherwise why it may not.
        QString Refusal;
        bool Allowed() const { return Refusal.isEmpty(); }
    };

    // Opens an existing regular file for reading, following links. Returns
    // a blocking descriptor (the caller closes it) or -1 with the reason.
    static int OpenForReading(const QString& path, QString* why);

    // Opens a regular file for appending, creating it when missing (a
    // link is followed), without ever opening a FIFO or a device. Returns a
    // blocking descriptor (the caller closes it) or -1 with the reason.
    static int OpenForAppending(const QString& path, QString* why);

    static SavePlan PlanSave(const QString& path);

    // Writes `bytes` as the whole new content of `path` under the rules of
    // PlanSave: atomically (a temporary file beside the target, synced and
    // renamed over it), or in place when the target's folder may not be
    // written but the target may. False, with the reason, when nothing or
    // not all was stored; a failed atomic save leaves the old file whole.
    static bool Save(const QString& path, const char* bytes, qint64 size, QString* why);

    // A new, empty temporary file in `folder` named after `name`, for a
    // caller that writes it itself and then calls Commit. Returns a
    // descriptor, and the temporary path in *tempPath, or -1.
    static int CreateTemporary(const QString& folder, const QString& name, QString* tempPath,
                               QString* why);
    // Syncs and closes `fd` and renames `tempPath` over `plan.Target`; the
    // temporary file goes in every case. False with the reason on failure.
    static bool Commit(int fd, const QString& tempPath, const SavePlan& plan, QString* why);

private:
    static int OpenChecked(const QString& path, int flags, QString* why);
    static bool WriteAll(int fd, const char* bytes, qint64 size, QString* why);
    static bool SaveInPlace(const SavePlan& plan, const char* bytes, qint64 size, QString* why);
};

#endif
