#include "core/journal/FoundCopies.h"

#include "core/journal/FreeNames.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "platform/FlushToDisk.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace FoundCopies {

QList<Copy> Find(const QStringList& folders)
{
    const QStringList named = Journal::NamedFiles();
    QList<Copy> found;
    QStringList seen;
    for (const QString& folder : folders) {
        const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder));
        if (clean.isEmpty() || seen.contains(clean))
            continue;
        seen << clean;
        const QFileInfoList entries = QDir(clean).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (!TempNames::IsOurs(entry.fileName()) || entry.isSymLink() || !entry.isFile())
                continue;
            const QString path = QDir::cleanPath(entry.absoluteFilePath());
            if (named.contains(path))
                continue;
            found << Copy { path, entry.size(), entry.lastModified() };
        }
    }
    return found;
}

QString VisibleName(const Copy& copy, bool inStore, int attempt)
{
    const QFileInfo info(copy.path);
    // ".nestkeeper-aside-abcdefgh.partial" -> "nestkeeper-aside-abcdefgh"
    QString stem = info.fileName().mid(1);
    stem.chop(int(sizeof(".partial") - 1));
    QString extension = QStringLiteral(".dbx");
    if (stem.startsWith(QStringLiteral("nestkeeper-export-")))
        extension = QStringLiteral(".mbox");
    else if (stem.startsWith(QStringLiteral("nestkeeper-archive-"))
        || (!inStore && stem.startsWith(QStringLiteral("nestkeeper-aside-"))))
        extension = QStringLiteral(".SCX");
    QString mark = QStringLiteral(" (found %1").arg(QDate::currentDate().toString(Qt::ISODate));
    if (attempt > 1)
        mark += u' ' + QString::number(attempt);
    mark += u')';
    return info.path() + u'/' + stem + mark + extension;
}

QString Message(const QList<Copy>& copies)
{
    if (copies.isEmpty())
        return QString();
    QStringList lines;
    lines << QStringLiteral("Files that the program hid while it worked were found, and nothing names them:");
    for (const Copy& copy : copies)
        lines << QStringLiteral("%1 (%2 bytes, %3)")
                     .arg(QDir::toNativeSeparators(copy.path))
                     .arg(copy.size)
                     .arg(copy.modified.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
    lines << QStringLiteral("Give them visible names beside them? Nothing is removed.");
    return lines.join(u'\n');
}

Result<QString> PutBack(const Copy& copy, bool inStore)
{
    const Result<QString> named = FreeNames::RenameToFreeName(
        copy.path, [&](int attempt) { return VisibleName(copy, inStore, attempt); }, 100);
    if (named)
        Platform::FlushFolder(QFileInfo(*named).path());
    return named;
}

} // namespace FoundCopies
