#include "core/settings/Paths.h"

#include "platform/DirectoryScan.h"
#include "platform/FileNames.h"

#include "core/settings/SettingsStore.h"
#include "platform/WinePrefix.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace Paths {

QChar Separator()
{
    return QDir::separator();
}

QString ProgramFolder()
{
    return IncludeTrailingSeparator(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
}

QString DataFolder()
{
#ifndef Q_OS_WIN
    const QDir program(QCoreApplication::applicationDirPath());
    if (program.dirName() == u"bin") {
        const QString installed = QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../share/nestkeeper")));
        if (QFileInfo(installed).isDir())
            return IncludeTrailingSeparator(QDir::toNativeSeparators(installed));
    }
#endif
    return ProgramFolder();
}

QString ArchiveFolder()
{
#ifdef Q_OS_WIN
    return ProgramFolder() + QStringLiteral("Archives");
#else
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    return QDir::toNativeSeparators(QDir::cleanPath(documents) + QStringLiteral("/Nestkeeper/Archives"));
#endif
}

[[maybe_unused]] static bool isDrivePath(const QString& path)
{
    return path.size() >= 2 && path.at(1) == u':' && path.at(0).unicode() < 0x80 && path.at(0).isLetter()
        && (path.size() == 2 || path.at(2) == u'\\' || path.at(2) == u'/');
}

QString ResolveDrivePath(const QString& path)
{
#ifdef Q_OS_WIN
    return path;
#else
    if (!isDrivePath(path))
        return path;
    const QChar letter = path.at(0).toUpper();
    QString resolved;
    for (const Platform::WineDrive& drive : Platform::WineDrives()) {
        if (drive.letter == letter)
            resolved = drive.target;
    }
    if (resolved.isEmpty())
        return QString();
    const QStringList parts = path.mid(2).split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
    for (const QString& part : parts)
        resolved = FindEntryCaseless(resolved, part);
    const bool trailing = path.size() == 2 || path.endsWith(u'\\') || path.endsWith(u'/');
    return trailing ? IncludeTrailingSeparator(resolved) : resolved;
#endif
}

QString DefaultSearchFolder()
{
#ifdef Q_OS_WIN
    return DefaultSearchPath;
#else
    const QString resolved = ResolveDrivePath(DefaultSearchPath);
    if (!resolved.isEmpty() && DirectoryExists(resolved))
        return resolved;
    const QString driveC = ResolveDrivePath(QStringLiteral("C:\\"));
    if (!driveC.isEmpty())
        return driveC;
    return IncludeTrailingSeparator(QDir::toNativeSeparators(QDir::homePath()));
#endif
}

QString SearchFolder(const QString& storedPath)
{
    if (storedPath == DefaultSearchPath)
        return DefaultSearchFolder();
    const QString resolved = ResolveDrivePath(storedPath);
    return resolved.isEmpty() ? storedPath : resolved;
}

QString IncludeTrailingSeparator(const QString& path)
{
    if (path.endsWith(Separator()))
        return path;
    return path + Separator();
}

static qsizetype lastSeparator(const QString& filePath)
{
#ifdef Q_OS_WIN
    return std::max(filePath.lastIndexOf(u'\\'), filePath.lastIndexOf(u'/'));
#else
    return filePath.lastIndexOf(u'/');
#endif
}

QString ExtractFileDir(const QString& filePath)
{
    const qsizetype at = lastSeparator(filePath);
    if (at < 0)
        return QString();
    if (at == 0)
        return filePath.left(1); // the root keeps its one separator
    return filePath.left(at);
}

QString ExtractFileName(const QString& filePath)
{
    return filePath.mid(lastSeparator(filePath) + 1);
}

QString NameWithoutExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? fileName : fileName.left(dot);
}

static char16_t foldAscii(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c;
}

int CompareText(const QString& a, const QString& b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ca = foldAscii(a.at(i).unicode());
        const char16_t cb = foldAscii(b.at(i).unicode());
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool SameText(const QString& a, const QString& b)
{
    return a.size() == b.size() && CompareText(a, b) == 0;
}

QString FindEntryCaseless(const QString& folder, const QString& name)
{
    const QString dir = IncludeTrailingSeparator(folder);
    const QString exact = dir + name;
    if (QFileInfo::exists(exact) || QFileInfo(exact).isSymLink())
        return exact;
    const QStringList entries
        = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& entryName : entries) {
        if (SameText(entryName, name))
            return dir + entryName;
    }
    return exact;
}

QString FindFileWithExtension(const QString& folder, const QString& base, const QString& extension)
{
    const QString dir = IncludeTrailingSeparator(folder);
    const QString exact = dir + base + extension;
    if (Platform::PathExists(exact))
        return exact;
    const QString wanted = base + extension;
    QString sameBase; // the base exactly, the extension in another case
    QString caseless; // the whole name in another case
    Platform::DirectoryScan scan;
    if (!scan.open(dir))
        return exact;
    Platform::DirectoryEntry entry;
    while (scan.next(entry)) {
        const QString& name = entry.name.held();
        if (!SameText(name, wanted))
            continue;
        QString& best = name.startsWith(base, Qt::CaseSensitive) ? sameBase : caseless;
        if (best.isEmpty() || name < best)
            best = name;
    }
    if (!sameBase.isEmpty())
        return dir + sameBase;
    if (!caseless.isEmpty())
        return dir + caseless;
    return exact;
}

QString FolderFilePath(const QString& storeFolder, const QString& folderName)
{
    return FindFileWithExtension(storeFolder, folderName, QStringLiteral(".DBX"));
}

QString FolderFilePath(const QString& storeFolder, const Platform::DiskName& folderName)
{
    return FolderFilePath(storeFolder, folderName.held());
}

QString ArchiveFilePath(const QString& archiveFolder, const QString& archiveName)
{
    return FindFileWithExtension(archiveFolder, archiveName, QStringLiteral(".SCX"));
}

bool FileExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

bool DirectoryExists(const QString& path)
{
    return QFileInfo(path).isDir();
}

} // namespace Paths
