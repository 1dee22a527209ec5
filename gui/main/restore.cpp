// Restoring a folder from an archive: TRestoreCommand owns the flow.
#include "gui/main/main.h"

#include "core/settings/Paths.h"
#include "gui/commands/RestoreCommand.h"

#include <QTreeWidgetItem>

void TfrmMain::RestorethisfolderfromClick()
{
    if (!PopupNode)
        return;
    // The node is read before the dialog's own event loop runs.
    const bool storeNode = PopupNode->parent() == nullptr;
    const TMyRec* rec = RecOf(storeNode ? PopupNode : PopupNode->parent());
    if (!rec)
        return;
    const QString StoreFolder = Paths::IncludeTrailingSeparator(rec->Path);
    const QString FolderName = FolderNameOf(PopupNode).held();

    RestoreCommand().Run(storeNode, StoreFolder, FolderName);
}

void TfrmMain::UnZipFile(
    const QString& ArchiveFolder, const QString& ArchiveName, const QString& StoreFolder, const QString& FolderName)
{
    RestoreCommand().UnZipFile(ArchiveFolder, ArchiveName, StoreFolder, FolderName);
}

TRestoreCommand TfrmMain::RestoreCommand()
{
    return TRestoreCommand(*ZipMaster1, m_password, *m_prompts, *this, *OpenDialog1, [this] { SearchForData(); });
}
