#include "app/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>


namespace Paths {

QChar Separator()
{
    return QDir::separator();
}

QString ProgramFolder()
{
    return IncludeTrailingSeparator(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()));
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
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& entryName : entries) {
        if (SameText(entryName, name))
            return dir + entryName;
    }
    return exact;
}

QString FolderFilePath(const QString& storeFolder, const QString& folderName)
{
    return FindEntryCaseless(storeFolder, folderName + QStringLiteral(".DBX"));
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
