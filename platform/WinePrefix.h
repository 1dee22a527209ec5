#pragma once
// The drives of the user's Wine prefix, through which programs run under
// Wine see the disk: each is a link "<letter>:" in the prefix's "dosdevices"
// folder. On Windows the drives are the system's own and there is no prefix.

#include <QChar>
#include <QString>

#include <vector>

namespace Platform {

struct WineDrive {
    QChar letter; // upper case, 'A'..'Z'
    QString target; // the folder the drive stands for, native, without a trailing separator except at "/"
};

// The user's Wine prefix: $WINEPREFIX when set, else ".wine" in the home
// folder; native, without a trailing separator. Empty when that folder does
// not exist (and always on Windows).
QString WinePrefixFolder();

// The drives of the prefix, in letter order: every entry "x:" of its
// "dosdevices" folder (letter case aside) that leads to a folder.
std::vector<WineDrive> WineDrives();

} // namespace Platform
