#ifndef SCRATCHNODES_H
#define SCRATCHNODES_H

#include <QString>

// Files that are not regular files, made by the test in its own scratch
// folder (never a system node): "fifo", "device" (a character device node
// of our own), "folder", "link to fifo", "link to device", "link to file",
// "dangling link", "hard link" (a second name of scratch/original), "file".
// Returns false when the machine does not allow it (mknod needs root).
bool MakeNode(const QString& kind, const QString& path, const QString& scratch);

// What is at `path`, without opening it: the kind of the name, of what it
// leads to, its inode and link count; equal before and after means
// untouched.
QString NodeKind(const QString& path);

#endif
