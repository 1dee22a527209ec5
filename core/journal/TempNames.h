#pragma once
// Names of the program's own temporary files. Every file the program writes
// before it takes its final name, and every file it sets aside while it
// replaces it, is named here, in the folder of the file it stands for:
//
//     .nestkeeper-<purpose>-<8 random letters>.partial
//
// No other program makes such names, so a file that matches them can be
// recognised as ours after a crash, and only such files are ever cleaned up.

#include <QString>

namespace TempNames {

enum class Purpose {
    NewArchive, // an archive being written, renamed over the target when checked
    SetAside, // an existing file moved out of the way until its replacement is in place
    Restored, // a folder file being copied into a store, renamed when checked
    Extracted, // an entry being extracted, renamed to its entry name when complete
    Exported, // a mailbox file being written, renamed to the chosen name when complete
};

// A fresh temporary path in `folder` (which need not end with a separator).
// The name is unique in the folder at the time of the call.
QString Make(const QString& folder, Purpose purpose);

// True when `fileName` (no folder part) is one of ours.
bool IsOurs(const QString& fileName);

} // namespace TempNames
