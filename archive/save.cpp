// Saving a folder into an archive, and the progress display.
//
// An archive that is about to be replaced is never deleted first: it is
// renamed to a temporary name beside itself, put back when the save fails,
// and removed only once the new archive is in place (the engine writes it
// under a temporary name and checks it before it takes the archive's name).
// The operation's journal names both files while the save runs, so that a
// save cut short by a kill is settled at the next start.
#include "app/main.h"

#include "app/AppInfo.h"
#include "app/Errors.h"
#include "app/Messages.h"
#include "app/Paths.h"
#include "app/settings.h"
#include "archive/Journal.h"
#include "archive/TempNames.h"
#include "archive/ZipMaster.h"
#include "password/crypt.h"
#include "platform/RenameNoReplace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QProgressBar>
#include <QTreeWidget>

#include <cmath>
#include <exception>

namespace {

// The "#,##0" pattern: whole number, digits grouped with the user's
// thousands separator, halves rounded away from zero.
QString formatCount(double value)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qlonglong(std::round(value)));
}

// The saving in percent; a folder file of no bytes saves nothing.
double savingPercent(std::uint32_t batchBytes, std::uint32_t archiveBytes)
{
    if (batchBytes == 0)
        return 0.0;
    return (1.0 - double(archiveBytes) / double(batchBytes)) * 100.0;
}

// The progress bar is painted at least this many milliseconds apart.
constexpr qint64 kBarPaintIntervalMs = 30;

// Marks the engine as running for as long as it lives (no command starts and
// the window does not close meanwhile), and leaves the progress display
// cleared whichever way the run ends.
class EngineRun {
public:
    explicit EngineRun(TfrmMain& form)
        : m_form(form)
    {
        m_form.setEngineRunning(true);
    }
    ~EngineRun()
    {
        m_form.setEngineRunning(false);
        m_form.ZipMaster1Progress(2, QString(), 0);
    }
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

private:
    TfrmMain& m_form;
};

// An existing archive taken out of the way of its replacement.
class SetAsideArchive {
public:
    // Renames `archive` to a temporary name in its folder. False, with the
    // reason, when it cannot be moved; then nothing has changed.
    bool take(const QString& archive, QString& reason)
    {
        const QString aside = TempNames::Make(Paths::ExtractFileDir(archive), TempNames::Purpose::SetAside);
        Journal::NoteSetAside(archive, aside); // before the step, so no kill can come between
        if (!Platform::RenameNoReplace(archive, aside, &reason))
            return false;
        m_archive = archive;
        m_aside = aside;
        return true;
    }
    // The new archive is in place: the old one goes.
    void discard()
    {
        if (!m_aside.isEmpty())
            QFile::remove(m_aside);
        m_aside.clear();
    }
    // The save failed: the old archive takes its name again. It is never
    // renamed over a file that took the name meanwhile; it then stays under
    // its temporary name, whole.
    void putBack()
    {
        if (!m_aside.isEmpty() && Platform::RenameNoReplace(m_aside, m_archive))
            m_aside.clear();
    }
    ~SetAsideArchive() { putBack(); }

private:
    QString m_archive;
    QString m_aside;
};

} // namespace

void TfrmMain::Savethisfolderto1Click()
{
    // The item is enabled only for a folder node, which always has a parent.
    if (!PopupNode || !PopupNode->parent())
        return;
    const QString FolderName = PopupNode->text(0);
    const TMyRec* rec = RecOf(PopupNode->parent());
    if (!rec)
        return;
    const QString StoreFolder = Paths::IncludeTrailingSeparator(rec->Path);

    SaveDialog1->setFileName(FolderName);
    SaveDialog1->setInitialDir(ReadSetting(
        QStringLiteral("SaveDialogPath"), Paths::ProgramFolder() + QStringLiteral("Archives") + Paths::Separator()));
    if (!SaveDialog1->Execute())
        return;

    const QString chosen = QDir::toNativeSeparators(QFileInfo(SaveDialog1->FileName()).absoluteFilePath());
    const QString ArchiveFolder = Paths::IncludeTrailingSeparator(Paths::ExtractFileDir(chosen));
    const QString ArchiveName = Paths::NameWithoutExtension(Paths::ExtractFileName(chosen));

    try {
        ZipFile(StoreFolder, FolderName, ArchiveFolder, ArchiveName);
    } catch (...) {
        WriteSetting(QStringLiteral("SaveDialogPath"), ArchiveFolder);
        throw;
    }
    WriteSetting(QStringLiteral("SaveDialogPath"), ArchiveFolder);
}

void TfrmMain::ZipFile(
    const QString& StoreFolder, const QString& FolderName, const QString& ArchiveFolder, const QString& ArchiveName)
{
    const QString A = ArchiveFolder + ArchiveName + QStringLiteral(".SCX");

    const bool replacing = Paths::FileExists(A) || QFileInfo(A).isSymLink();
    if (replacing) {
        const auto answer = MessageBox(QStringLiteral("The ") + ArchiveName
                + QStringLiteral(" archive already exists.  Are you sure you want to "
                                 "overwrite this file?  Press OK to replace archive, or "
                                 "Cancel."),
            QStringLiteral("Archive Exists"), QMessageBox::Ok | QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return;
    }

    // From here on the journal names every file the save moves or makes, so
    // that a start after the program was killed puts the old archive back.
    // It ends after the set-aside archive has been settled.
    OperationJournal journal = OperationJournal::beginSave(A);
    SetAsideArchive oldArchive;
    if (replacing) {
        // The new archive must hold this folder alone, so the old one may not
        // be found by the engine; it waits beside until the new one is safe.
        QString reason;
        if (!oldArchive.take(A, reason)) {
            PlainMessage(ArchiveName + QStringLiteral(" was not saved. ") + reason + QStringLiteral(": ") + A);
            return;
        }
    }

    ZipMaster1->FSpecArgs.clear();
    ZipMaster1->FSpecArgs.append(Paths::FolderFilePath(StoreFolder, FolderName));
    ZipMaster1->setZipFilename(A);

    const QString password = CurrentPassword();
    QString report;
    if (!password.isEmpty()) {
        ZipMaster1->AddOptions = TZipMaster::AddEncrypt;
        ZipMaster1->Password = password;
        report = ArchiveName + QStringLiteral(" encrypted and saved. ");
    } else {
        ZipMaster1->AddOptions = {};
        report = ArchiveName + QStringLiteral(" saved. ");
    }

    bool saved = false;
    try {
        {
            EngineRun running(*this);
            ZipMaster1->AddToArchive();
        }
        saved = Paths::FileExists(A);
        if (saved) {
            oldArchive.discard();
            journal.commit();
            report += formatCount(ZipMaster1->BatchBytes()) + QStringLiteral(" bytes compressed ")
                + formatCount(savingPercent(ZipMaster1->BatchBytes(), ZipMaster1->ArchiveBytes())) + QStringLiteral("%")
                + QStringLiteral(" to ") + formatCount(ZipMaster1->ArchiveBytes());
        }
    } catch (...) {
        // The archive, if it was written, stays; otherwise the old one is back.
        if (Paths::FileExists(A)) {
            oldArchive.discard();
            journal.commit();
        } else {
            oldArchive.putBack();
            journal.abandon();
        }
        PlainMessage(QStringLiteral("Error in compress/encrypt function. The folder was not archived. If this "
                                    "problem persists, please contact Brindlecot Software at ")
            + AppInfo::MakerSupportAddress + QStringLiteral("."));
        return;
    }

    if (saved) {
        PlainMessage(report);
    } else {
        oldArchive.putBack();
        journal.abandon();
        PlainMessage(ArchiveName + QStringLiteral(" was not saved. ") + ZipMaster1->LastMessage());
    }
}

void TfrmMain::ZipMaster1Progress(int ProgrType, const QString& Filename, qint64 FileSize)
{
    Q_UNUSED(FileSize);
    switch (ProgrType) {
    case 0: // a file begins
        Label2->setText(Paths::ExtractFileName(Filename));
        ProgressBar1->setUpdatesEnabled(true);
        ProgressBar1->setValue(0);
        ProgressBar1->show();
        // The window takes its new layout and is painted now, once, so that
        // nothing of it is left to paint while the steps go on.
        if (centralWidget() && centralWidget()->layout())
            centralWidget()->layout()->activate();
        repaint();
        // The steps move the bar's position at once, but it is painted a few
        // dozen times a second (below): a repaint per step would cost more
        // than the step, and the window is painted whole when it asks for it.
        ProgressBar1->setUpdatesEnabled(false);
        m_barPainted.start();
        if (!m_busyCursorShown) {
            // The cursor in effect stays below on the stack and comes back at the end.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_busyCursorShown = true;
        }
        break;
    case 1: { // a step is done: the bar shows activity, not a share of the work
        const int next = ProgressBar1->value() + 1;
        ProgressBar1->setValue(next >= 100 ? 0 : next);
        if (!m_barPainted.isValid() || m_barPainted.elapsed() >= kBarPaintIntervalMs) {
            // The bar alone: it fills its own background, so nothing beneath
            // it is drawn again.
            ProgressBar1->setUpdatesEnabled(true);
            ProgressBar1->repaint();
            ProgressBar1->setUpdatesEnabled(false);
            m_barPainted.start();
        }
        break;
    }
    case 2: // the run has ended
        Label2->clear();
        ProgressBar1->setValue(0);
        ProgressBar1->hide();
        ProgressBar1->setUpdatesEnabled(true);
        m_barPainted.invalidate();
        if (m_busyCursorShown) {
            QApplication::restoreOverrideCursor();
            m_busyCursorShown = false;
        }
        break;
    default:
        break;
    }
}
