// Exporting a folder's messages to a mailbox file, from the folder file in
// its store or from a saved archive, through the tree's pop-up menu.
//
// The mailbox file is written under a temporary name beside the chosen one
// and takes its name only when complete, so nothing half-written is ever
// left, and an existing file is replaced only after the same question a save
// asks. The folder file is only read, and kept open only while it is read;
// from an archive, it is kept encrypted in a file without a name and written
// nowhere else.
#include "gui/main/main.h"

#include "core/archive/ZipMaster.h"
#include "core/jobs/ArchiveExport.h"
#include "core/jobs/FolderExport.h"
#include "core/mailfile/DbxReader.h"
#include "core/password/crypt.h"
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/messages.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTreeWidget>

namespace {

QString count(std::uint64_t n)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qulonglong(n));
}

QString messages(std::uint64_t n)
{
    return count(n) + (n == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
}

QString report(const QString& folderName, const QString& mboxPath, const MailFile::ExportResult& result)
{
    QString text = folderName + QStringLiteral(" exported. ") + messages(result.counts.written)
        + QStringLiteral(" written to ") + QDir::toNativeSeparators(mboxPath);
    if (result.counts.damaged > 0)
        text += QStringLiteral(". ") + count(result.counts.damaged)
            + (result.counts.damaged == 1 ? QStringLiteral(" damaged message could not be read whole")
                                          : QStringLiteral(" damaged messages could not be read whole"));
    if (result.counts.recovered > 0)
        text += QStringLiteral(". ") + count(result.counts.recovered)
            + (result.counts.recovered == 1 ? QStringLiteral(" recovered message written to ")
                                            : QStringLiteral(" recovered messages written to "))
            + QDir::toNativeSeparators(result.recoveredPath);
    return text;
}

} // namespace

void TfrmMain::UpdateExportItems(const QTreeWidgetItem* node)
{
    if (!node)
        return;
    if (node->parent()) {
        const QString name = node->text(0);
        Exportthisfolderto1->setEnabled(true);
        Exportthisfolderto1->setText(
            QStringLiteral("Export Outlook Express folder \"") + name + QStringLiteral("\" to a Mailbox File ..."));
        Exportfromarchive1->setText(
            QStringLiteral("Export Outlook Express folder \"") + name + QStringLiteral("\" from an Archive ..."));
    } else {
        // As with saving: only a folder node has a folder file to export.
        Exportthisfolderto1->setEnabled(false);
        Exportfromarchive1->setText(QStringLiteral("Export an Outlook Express folder from an Archive ..."));
    }
}

bool TfrmMain::ChooseMailboxFile(const QString& folderName, QString& mboxPath)
{
    ExportDialog1->setFileName(folderName);
    ExportDialog1->setInitialDir(ReadSetting(QStringLiteral("ExportDialogPath"),
        QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))));
    if (!ExportDialog1->Execute())
        return false;
    mboxPath = QDir::toNativeSeparators(QFileInfo(ExportDialog1->FileName()).absoluteFilePath());
    const QString folder = Paths::IncludeTrailingSeparator(Paths::ExtractFileDir(mboxPath));
    WriteSetting(QStringLiteral("ExportDialogPath"), folder);
    const QString name = Paths::NameWithoutExtension(Paths::ExtractFileName(mboxPath));
    // Never in place of a folder file, whatever the user agrees to: not one
    // named so, and not one that reads as one (the folder being exported, or
    // a link to it, among them).
    const bool existing = QFileInfo::exists(mboxPath) || QFileInfo(mboxPath).isSymLink();
    if (mboxPath.endsWith(QStringLiteral(".dbx"), Qt::CaseInsensitive)
        || (existing && MailFile::DeclaredMessageCount(mboxPath))) {
        PlainMessage(folderName + QStringLiteral(" was not exported. ") + mboxPath
            + QStringLiteral(" is a folder file of Outlook Express, not a mailbox file."));
        return false;
    }
    if (existing) {
        if (QFileInfo(mboxPath).isDir()) {
            PlainMessage(
                folderName + QStringLiteral(" was not exported. ") + mboxPath + QStringLiteral(" is a folder."));
            return false;
        }
        const auto answer = MessageBox(QStringLiteral("The ") + name
                + QStringLiteral(" mailbox file already exists.  Are you sure you want to overwrite this file?  "
                                 "Press OK to replace mailbox file, or Cancel."),
            QStringLiteral("Mailbox File Exists"), QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return false;
    }
    return true;
}

void TfrmMain::Exportthisfolderto1Click()
{
    if (!PopupNode || !PopupNode->parent())
        return;
    const QString FolderName = PopupNode->text(0);
    const TMyRec* rec = RecOf(PopupNode->parent());
    if (!rec)
        return;
    const QString folderFile = Paths::FolderFilePath(Paths::IncludeTrailingSeparator(rec->Path), FolderName);

    QString mboxPath;
    if (!ChooseMailboxFile(FolderName, mboxPath))
        return;

    MailFile::ExportResult result;
    {
        MailFile::FileSource source(folderFile);
        if (!source.open()) {
            PlainMessage(FolderName + QStringLiteral(" was not exported. ") + QDir::toNativeSeparators(folderFile)
                + QStringLiteral(" cannot be read: ") + source.errorString());
            return;
        }
        TBusyRun run(*this, folderFile, qint64(source.size()), true);
        result = MailFile::ExportFolder(source, mboxPath, run.progress());
    } // the folder file is closed here
    if (!result.ok()) {
        PlainMessage(FolderName + QStringLiteral(" was not exported. ") + result.message);
        return;
    }
    PlainMessage(report(FolderName, mboxPath, result));
}

void TfrmMain::Exportfromarchive1Click()
{
    if (!PopupNode)
        return;
    ExportOpenDialog1->setInitialDir(
        ReadSetting(QStringLiteral("OpenDialogPath"), Paths::ArchiveFolder() + Paths::Separator()));
    if (!ExportOpenDialog1->Execute())
        return;
    // As the restore reads it: the chosen name with ".SCX" in place of its extension.
    const QString chosen = QDir::toNativeSeparators(QFileInfo(ExportOpenDialog1->FileName()).absoluteFilePath());
    const QString ArchiveFolder = Paths::IncludeTrailingSeparator(Paths::ExtractFileDir(chosen));
    const QString ArchiveName = Paths::NameWithoutExtension(Paths::ExtractFileName(chosen));
    WriteSetting(QStringLiteral("OpenDialogPath"), ArchiveFolder);

    ZipMaster1->setZipFilename(ArchiveFolder + ArchiveName + QStringLiteral(".SCX"));
    ZipMaster1->Password = m_password.CurrentPassword();
    const QString FolderName = MailFile::ArchivedFolderName(*ZipMaster1);
    if (FolderName.isEmpty()) {
        PlainMessage(ArchiveName + QStringLiteral(" was not exported. ") + ZipMaster1->LastMessage());
        return;
    }
    QString mboxPath;
    if (!ChooseMailboxFile(FolderName, mboxPath))
        return;

    MailFile::ArchiveExportResult result;
    {
        // The engine shows its own reading of the archive; then the export.
        TBusyRun run(*this, FolderName + QStringLiteral(".DBX"), 0, false);
        result = MailFile::ExportFromArchive(*ZipMaster1, mboxPath, run.progress());
    }
    switch (result.outcome) {
    case MailFile::ArchiveExportResult::Outcome::Done:
        PlainMessage(report(FolderName, mboxPath, result.exported));
        break;
    case MailFile::ArchiveExportResult::Outcome::WrongPassword:
        PlainMessage(FolderName
            + QStringLiteral(" was not exported. If this archive was saved with a different password than you are "
                             "currently using, you must go to the menu Options and change back to that password to "
                             "export this archive."));
        break;
    default:
        PlainMessage(FolderName + QStringLiteral(" was not exported. ") + result.message);
        break;
    }
}
