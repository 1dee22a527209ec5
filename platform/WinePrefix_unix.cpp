#include "platform/WinePrefix.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace Platform {

QString WinePrefixFolder()
{
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = QDir::homePath() + QStringLiteral("/.wine");
    prefix = QDir::cleanPath(QDir(prefix).absolutePath());
    return QFileInfo(prefix).isDir() ? prefix : QString();
}

std::vector<WineDrive> WineDrives()
{
    std::vector<WineDrive> drives;
    const QString prefix = WinePrefixFolder();
    if (prefix.isEmpty())
        return drives;
    const QDir devices(prefix + QStringLiteral("/dosdevices"));
    const QStringList names
        = devices.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.size() != 2 || name.at(1) != u':' || !name.at(0).isLetter() || name.at(0).unicode() > 0x7f)
            continue;
        const QChar letter = name.at(0).toUpper();
        if (std::any_of(drives.begin(), drives.end(), [&](const WineDrive& d) { return d.letter == letter; }))
            continue; // "c:" and "C:" both: the first in name order counts
        const QString target = QFileInfo(devices.filePath(name)).canonicalFilePath();
        if (target.isEmpty() || !QFileInfo(target).isDir())
            continue; // a broken link, or one to a device ("d::")
        drives.push_back({ letter, target });
    }
    std::sort(drives.begin(), drives.end(), [](const WineDrive& a, const WineDrive& b) { return a.letter < b.letter; });
    return drives;
}

} // namespace Platform
