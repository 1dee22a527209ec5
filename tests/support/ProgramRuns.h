#pragma once
// Runs of the program inside one test: the windows created and the main
// window shown (which runs the start-up check), then everything released
// again as at the end of a run, so that the next run starts afresh with only
// what is on disk (settings, password store).

#include "core/password/crypt.h"
#include "gui/main/main.h"
#include "gui/password/pPW.h"
#include "gui/password/pPassword.h"
#include "support/ModalAnswerer.h"
#include "support/TestWindows.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>

#include <sys/stat.h>

#include <memory>

class ProgramRuns {
public:
    // The runs create and release the windows the test reads.
    explicit ProgramRuns(TestWindows& windows)
        : m_windows(windows)
    {
    }

    // Shows the main window; returns once the start-up check has run (its
    // modal windows have been answered).
    void start()
    {
        m_windows.CreateAllForms();
        m_closed = std::make_unique<QSignalSpy>(m_windows.frmMain, &TfrmMain::mainWindowClosed);
        m_windows.frmMain->show();
    }

    // Ends the run: the main window closed if it is still open, all windows
    // released (the password of the run with the main window).
    void end()
    {
        if (m_windows.frmMain && m_windows.frmMain->isVisible())
            m_windows.frmMain->close();
        m_closed.reset();
        m_windows.DestroyAllForms();
    }

    // True once the main window has closed (waits a little for a queued close).
    bool closed(int timeoutMs = 2000) const { return m_closed && m_closed->wait(timeoutMs) ? true : closedNow(); }
    bool closedNow() const { return m_closed && m_closed->count() > 0; }

    static QString storeFile()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/'
            + MakeStoreKeyName(GetMachineSerial());
    }

    // The file's inode: a store replaced by a new file has another one.
    static quint64 inodeOf(const QString& path)
    {
        struct stat info { };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
    }

private:
    TestWindows& m_windows;
    std::unique_ptr<QSignalSpy> m_closed;
};

// "caption | text" of each modal window seen, to compare whole sequences.
inline QStringList trace(const QList<SeenModal>& seen)
{
    QStringList out;
    for (const SeenModal& s : seen)
        out << s.caption + QStringLiteral(" | ") + s.text;
    return out;
}

// Every message box among them has one OK button and no icon.
inline bool plainOkBoxes(const QList<SeenModal>& seen)
{
    for (const SeenModal& s : seen) {
        if (s.className == QLatin1String("QMessageBox")
            && (s.buttons != QMessageBox::StandardButtons(QMessageBox::Ok) || s.icon != QMessageBox::NoIcon))
            return false;
    }
    return true;
}

// After a first start the search path is the default, where the test machine
// has no mail store: what the tree and the options window say about that may
// follow the password windows, and is theirs to test. None of the password
// windows or messages may come up unasked.
inline bool nothingOfOursUnasked(const QList<SeenModal>& unexpected)
{
    static const QStringList ours { QStringLiteral("Set Nestkeeper Password"), QStringLiteral("Enter Password"),
        QStringLiteral("Enter Password and Confirm"), QStringLiteral("Incorrect Password"), QStringLiteral("WARNING") };
    for (const SeenModal& s : unexpected) {
        if (ours.contains(s.caption))
            return false;
    }
    return true;
}

inline const QString kSetWindow = QStringLiteral("Set Nestkeeper Password | ");
inline const QString kEnterWindow = QStringLiteral("Enter Password | ");
inline const QString kIncorrect = QStringLiteral("Incorrect Password | Incorrect password, please try again.");
inline const QString kMismatch = QStringLiteral(
    "Enter Password and Confirm | You must enter a password and correctly re-enter the same password to confirm, or "
    "leave both blank.");
