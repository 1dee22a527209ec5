// Saving a folder into an archive, and the progress display.
//
// The window asks and tells; every file operation is one of the save steps
// (archive/SaveSteps.h), which never let an archive that is replaced go
// before the new one holds its name, and never put a new archive over a file
// that took its name meanwhile.
#include "gui/main/main.h"

#include "base/AppInfo.h"
#include "base/Errors.h"
#include "core/archive/ZipMaster.h"
#include "core/jobs/SaveSteps.h"
#include "core/password/crypt.h"
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/messages.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QProgressBar>
#include <QTreeWidget>

#include <cmath>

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

} // namespace

void TfrmMain::Savethisfolderto1Click()
{
    // The item is enabled only for a folder node, which always has a parent.
    if (!PopupNode || !PopupNode->parent())
        return;
    const QString FolderName = FolderNameOf(PopupNode);
    const TMyRec* rec = RecOf(PopupNode->parent());
    if (!rec)
        return;
    const QString StoreFolder = Paths::IncludeTrailingSeparator(rec->Path);

    SaveDialog1->setFileName(PopupNode->text(0)); // as the tree shows it
    SaveDialog1->setInitialDir(
        ReadSetting(QStringLiteral("SaveDialogPath"), Paths::ArchiveFolder() + Paths::Separator()));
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
    // An archive of that name already there keeps the letter case of its
    // extension; a new one ends in ".SCX".
    const QString A = Paths::ArchiveFilePath(ArchiveFolder, ArchiveName);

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

    // The save's journal names every file it moves or makes, so that a start
    // after the program was killed puts the old archive back; without one,
    // nothing is touched.
    SaveSteps::FolderSave save(*ZipMaster1, Paths::FolderFilePath(StoreFolder, FolderName), A);
    if (const Status ready = save.JournalReady(); !ready) {
        PlainMessage(ArchiveName + QStringLiteral(" was not saved. ") + ready.reason());
        return;
    }
    if (replacing) {
        // The new archive must hold this folder alone, so the old one may not
        // be found by the engine; it waits beside until the new one is safe.
        if (const Status setAside = save.SetAside(); !setAside) {
            PlainMessage(ArchiveName + QStringLiteral(" was not saved. ") + setAside.reason());
            return;
        }
    }

    const QString password = m_password.CurrentPassword();
    QString report
        = ArchiveName + (password.isEmpty() ? QStringLiteral(" saved. ") : QStringLiteral(" encrypted and saved. "));
    SaveSteps::Outcome outcome;
    try {
        {
            const TBusyRun running(*this);
            outcome = save.Run(password);
        }
        if (outcome.kind == SaveSteps::Outcome::Saved)
            report += formatCount(outcome.batchBytes) + QStringLiteral(" bytes compressed ")
                + formatCount(savingPercent(outcome.batchBytes, outcome.archiveBytes)) + QStringLiteral("%")
                + QStringLiteral(" to ") + formatCount(outcome.archiveBytes);
    } catch (...) {
        // The archive, if it took its name, stays; otherwise the old one is back.
        QString text = QStringLiteral("Error in compress/encrypt function. The folder was not archived. If this "
                                      "problem persists, please contact Brindlecot Software at ")
            + AppInfo::MakerSupportAddress + QStringLiteral(".");
        if (const Status putBack = save.PutBack(); !putBack)
            text += u' ' + putBack.reason();
        PlainMessage(text);
        return;
    }

    if (outcome.kind == SaveSteps::Outcome::Saved)
        PlainMessage(report);
    else
        PlainMessage(ArchiveName + QStringLiteral(" was not saved. ") + outcome.reason);
}

void TfrmMain::ZipMaster1Progress(int ProgrType, const QString& Filename, qint64 FileSize)
{
    // The engine's counts and totals (3, 4) are not shown.
    if (ProgrType >= int(ProgressKind::FileBegins) && ProgrType <= int(ProgressKind::RunEnded))
        ShowProgress(ProgressKind(ProgrType), Filename, FileSize);
}

void TfrmMain::ShowProgress(ProgressKind kind, const QString& fileName, qint64 fileSize)
{
    Q_UNUSED(fileSize);
    switch (kind) {
    case ProgressKind::FileBegins:
        Label2->setText(Paths::ExtractFileName(fileName));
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
    case ProgressKind::StepDone: { // the bar shows activity, not a share of the work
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
    case ProgressKind::RunEnded:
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
    }
}
