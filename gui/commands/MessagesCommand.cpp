#include "gui/commands/MessagesCommand.h"

#include "core/archive/ZipMaster.h"
#include "core/jobs/ArchiveExport.h"
#include "core/jobs/FolderExport.h"
#include "core/mailfile/SpillSource.h"
#include "core/password/crypt.h"
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/commands/BusyRun.h"
#include "gui/commands/Prompts.h"
#include "gui/common/filedialogs.h"
#include "gui/common/raise.h"
#include "gui/viewer/messages.h"
#include "platform/FileNames.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QSaveFile>

namespace {

QString count(std::uint64_t n)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qulonglong(n));
}

// The busy cursor while a folder is read.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

TMessagesCommand::TMessagesCommand(TfrmMessages& window, TZipMaster& engine, const ProgramPassword& password,
    TPrompts& prompts, TRunDisplay& display, TFileDialog& attachmentDialog, TFileDialog& archiveDialog,
    std::function<TExportCommand()> makeExporter)
    : frmMessages(window)
    , ZipMaster1(&engine)
    , m_password(password)
    , m_prompts(prompts)
    , m_display(display)
    , SaveAttachmentDialog1(attachmentDialog)
    , OpenArchiveDialog1(archiveDialog)
    , m_makeExporter(std::move(makeExporter))
{
}

void TMessagesCommand::OpenFolder(const QString& folderFile, const QString& FolderName)
{
    auto source = std::make_unique<MailFile::FileSource>(folderFile);
    if (!source->open()) {
        m_prompts.PlainMessage(FolderName + QStringLiteral(" cannot be viewed. ")
            + QDir::toNativeSeparators(Platform::DisplayFileName(folderFile)) + QStringLiteral(" cannot be read: ")
            + source->errorString());
        return;
    }
    {
        const WaitCursor busy;
        frmMessages.ShowFolder(std::move(source), FolderName);
    }
    frmMessages.show();
    frmMessages.raise();
    frmMessages.activateWindow();
}

void TMessagesCommand::OpenArchive1Click()
{
    OpenArchiveDialog1.setInitialDir(ReadSettingOrRaise(Setting::OpenDialogPath));
    if (!m_prompts.Execute(OpenArchiveDialog1))
        return;
    // As the restore reads it: the chosen name with ".SCX" in place of its extension.
    const QString chosen = QDir::toNativeSeparators(QFileInfo(OpenArchiveDialog1.FileName()).absoluteFilePath());
    const QString ArchiveFolder = Paths::IncludeTrailingSeparator(Paths::ExtractFileDir(chosen));
    const QString ArchiveName = Paths::NameWithoutExtension(Paths::ExtractFileName(chosen));
    WriteSettingOrRaise(Setting::OpenDialogPath, ArchiveFolder);

    const QString ArchivePath = ArchiveFolder + ArchiveName + QStringLiteral(".SCX");
    const Result<TZipMaster::ArchiveDirectory> Directory = TZipMaster::ReadDirectory(ArchivePath);
    const QString FolderName = Directory ? MailFile::ArchivedFolderName(*Directory) : QString();
    if (FolderName.isEmpty()) {
        m_prompts.PlainMessage(ArchiveName + QStringLiteral(" cannot be viewed. ")
            + (Directory ? QStringLiteral("The archive holds no folder.") : Directory.reason()));
        return;
    }
    const std::uint64_t size = Directory->entries.constFirst().UncompressedSize;
    if (size > 0xffffffffULL) {
        m_prompts.PlainMessage(FolderName + QStringLiteral(" cannot be viewed. ")
            + QStringLiteral("The archived file is larger than a folder file can be."));
        return;
    }
    std::unique_ptr<MailFile::SpillSource> spill;
    Result<TZipMaster::StreamOutcome> streamed = Failure(QString());
    // Side by side through the archive's block map first; a map that does
    // not check out leaves a spill not to be trusted, and one stream decides.
    for (const bool sideBySide : { true, false }) {
        Result<std::unique_ptr<MailFile::SpillSource>> made = MailFile::SpillSource::Create(size);
        if (!made) {
            m_prompts.PlainMessage(FolderName + QStringLiteral(" cannot be viewed. ")
                + QStringLiteral("No temporary file can be made for it: %1").arg(made.reason()));
            return;
        }
        spill = std::move(*made);
        const TBusyRun running(m_display);
        // The sink runs on the engine's writer thread while this one waits;
        // the source is read only once the engine is done with it.
        const TZipMaster::EntrySink sink
            = [&](const std::uint8_t* data, std::size_t length) { return spill->append(data, length); };
        streamed = ZipMaster1->StreamFirstEntry({ ArchivePath, sideBySide }, m_password.CurrentPassword(), sink);
        spill->finish(streamed && *streamed == TZipMaster::StreamOutcome::Read);
        if (!streamed || *streamed != TZipMaster::StreamOutcome::MapRejected)
            break;
    }
    if (streamed && *streamed == TZipMaster::StreamOutcome::WrongPassword) {
        m_prompts.PlainMessage(FolderName
            + QStringLiteral(" cannot be viewed. If this archive was saved with a different password than you are "
                             "currently using, you must go to the menu Options and change back to that password to "
                             "view this archive."));
        return;
    }
    if (!streamed || !spill->waitWhole()) {
        m_prompts.PlainMessage(FolderName + QStringLiteral(" cannot be viewed. ")
            + (streamed ? QStringLiteral("The folder file could not be read whole.") : streamed.reason()));
        return;
    }
    {
        const WaitCursor busy;
        frmMessages.ShowFolder(std::move(spill), FolderName);
    }
    frmMessages.show();
    frmMessages.raise();
    frmMessages.activateWindow();
}

void TMessagesCommand::SaveAttachment1Click()
{
    const MailFile::MimeAttachment* attachment = frmMessages.CurrentAttachment();
    if (!attachment)
        return;
    // Only the file's own name: a name in a message must not choose a folder.
    QString name = QFileInfo(QString(attachment->fileName).replace(u'\\', u'/')).fileName();
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("attachment");
    SaveAttachmentDialog1.setFileName(name);
    if (!m_prompts.Execute(SaveAttachmentDialog1))
        return;
    const QString path = QDir::toNativeSeparators(QFileInfo(SaveAttachmentDialog1.FileName()).absoluteFilePath());
    const QFileInfo target(path);
    if (path.endsWith(QStringLiteral(".dbx"), Qt::CaseInsensitive)) {
        m_prompts.PlainMessage(
            name + QStringLiteral(" was not saved. ") + path + QStringLiteral(" is a folder file of Outlook Express."));
        return;
    }
    if (target.exists() && !target.isFile()) {
        m_prompts.PlainMessage(
            name + QStringLiteral(" was not saved. ") + path + QStringLiteral(" is not a file that can be replaced."));
        return;
    }
    if (target.exists()) {
        const auto answer = m_prompts.MessageBox(
            QStringLiteral("The file ") + path + QStringLiteral(" already exists.  Press OK to replace it, or Cancel."),
            QStringLiteral("File Exists"), QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
    }
    // Written whole under another name and then renamed: a failed save
    // leaves the file that was there.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(attachment->data) != attachment->data.size() || !file.commit()) {
        m_prompts.PlainMessage(name + QStringLiteral(" was not saved. ") + path + QStringLiteral(" cannot be written: ")
            + file.errorString());
        return;
    }
    m_prompts.PlainMessage(name + QStringLiteral(" saved to ") + path);
}

void TMessagesCommand::ExportSelected1Click()
{
    if (!frmMessages.HasFolder())
        return;
    const std::vector<std::size_t> rows = frmMessages.SelectedRows();
    if (rows.empty())
        return;
    const QString FolderName = frmMessages.FolderName();
    QString mboxPath;
    TExportCommand exporter = m_makeExporter();
    if (!exporter.ChooseMailboxFile(FolderName, mboxPath))
        return;
    MailFile::ExportResult result;
    {
        TBusyRun run(m_display, FolderName, 0, true);
        result = MailFile::ExportSelected(frmMessages.Reader(), frmMessages.List(), rows, mboxPath, run.progress());
    }
    if (!result.ok()) {
        m_prompts.PlainMessage(FolderName + QStringLiteral(" was not exported. ") + result.message);
        return;
    }
    exporter.RememberMailboxFolder(mboxPath);
    const std::uint64_t n = result.counts.written;
    QString text = FolderName + QStringLiteral(" exported. ") + count(n)
        + (n == 1 ? QStringLiteral(" message") : QStringLiteral(" messages")) + QStringLiteral(" written to ")
        + QDir::toNativeSeparators(mboxPath);
    if (result.counts.damaged > 0)
        text += QStringLiteral(". ") + count(result.counts.damaged)
            + (result.counts.damaged == 1 ? QStringLiteral(" of them could not be read whole")
                                          : QStringLiteral(" of them could not be read whole"));
    m_prompts.PlainMessage(text);
}
