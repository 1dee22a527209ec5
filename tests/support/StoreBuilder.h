#pragma once
// Builds small mail stores on disk for tests: folders named like the mail
// program names them, holding folder files with known contents.

#include <QByteArray>
#include <QString>

namespace StoreBuilder {

// Creates the folder `relativeDir` below `root` (all levels) and returns its
// native path without trailing separator.
QString makeDir(const QString& root, const QString& relativeDir);

// Writes a file `name` in `dir` with `content` and returns its path.
QString writeFile(const QString& dir, const QString& name, const QByteArray& content);

// Contents that look like a folder file: a header and mail-like text framed
// in 512-byte blocks, `size` bytes in all, varied by `seed`.
QByteArray folderBytes(qint64 size, int seed = 1);

// A store "Outlook Express" below root/relativeParent holding the given
// folder files (names with extension), each with folderBytes(). Returns the
// store's path.
QString makeStore(
    const QString& root, const QString& relativeParent, const QStringList& folderFileNames, qint64 sizeEach = 4096);

QByteArray readAll(const QString& path);

} // namespace StoreBuilder
