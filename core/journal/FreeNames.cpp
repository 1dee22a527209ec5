#include "core/journal/FreeNames.h"

#include "core/settings/Paths.h"
#include "platform/FileNames.h"
#include "platform/FlushToDisk.h"
#include "platform/RenameNoReplace.h"

#include <QDate>
#include <QDir>

namespace FreeNames {

namespace {

// Known to be held by an entry; a name that cannot be looked at is not.
bool taken(const QString& path)
{
    const Result<bool> exists = Platform::NameExists(path);
    return exists && *exists;
}

} // namespace

QString KeptName(const QString& originalPath, int attempt)
{
    const QString path = QDir::fromNativeSeparators(originalPath);
    const QString folder = path.left(path.lastIndexOf(u'/'));
    const QString name = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString mark = QStringLiteral(" (kept %1").arg(QDate::currentDate().toString(Qt::ISODate));
    if (attempt > 1)
        mark += u' ' + QString::number(attempt);
    mark += u')';
    return folder + u'/' + stem + mark + extension;
}

Result<QString> KeepBeside(const QString& originalPath, const QString& asidePath)
{
    const QString from = QDir::fromNativeSeparators(asidePath);
    const Result<QString> kept = RenameToFreeName(
        from, [&](int attempt) { return KeptName(originalPath, attempt); }, 100);
    if (kept)
        Platform::FlushFolder(Paths::ExtractFileDir(*kept));
    return kept;
}

Result<QString> RenameToFreeName(
    const QString& from, const std::function<QString(int attempt)>& candidate, int attempts)
{
    QString why;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        const QString to = candidate(attempt);
        if (taken(to))
            continue;
        const Status renamed = Platform::RenameNoReplace(from, to);
        if (renamed)
            return to;
        why = renamed.reason();
        if (taken(to))
            continue; // taken in the meantime: the next number
        break;
    }
    return Failure(why.isEmpty() ? QStringLiteral("no free name was found") : why);
}

} // namespace FreeNames
