#pragma once
// Hidden files of ours that no journal names. A journal lost with its disk,
// or a power cut before a folder's names reached the disk, can leave a
// file under one of our temporary names (TempNames.h) that nothing will
// ever settle: the folder file is then missing from the tree for good. The
// start looks for such names in the folders the walk found and beside the
// archives, tells the user, and on request gives each a visible name beside
// it. Nothing is removed: whether such a file is complete cannot be told.

#include "base/Status.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace FoundCopies {

struct Copy {
    QString path;
    qint64 size = 0;
    QDateTime modified;
};

// Our temporary files directly in `folders` that no journal on disk names
// (of ended runs or of runs still going).
QList<Copy> Find(const QStringList& folders);

// The visible name for `copy`: "<name> (found <date>)<extension>" beside it,
// the extension of the file it stands for (a folder file in a store, an
// archive, a mailbox); `attempt` above 1 adds a number.
QString VisibleName(const Copy& copy, bool inStore, int attempt);

// Names each one, with its size and date, for the start-up question; empty
// when there are none.
QString Message(const QList<Copy>& copies);

// Gives `copy` a visible name, never over another file; the new path.
Result<QString> PutBack(const Copy& copy, bool inStore);

} // namespace FoundCopies
