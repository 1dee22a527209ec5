#pragma once
// The journal of a save or a restore in progress.
//
// A save or a restore moves files around: an existing file is set aside
// under a temporary name, a new one is written under another and renamed
// into place once it was checked. If the program is killed in the middle, a
// folder file may be left under its set-aside name (invisible to the mail
// program) and temporary files may be left behind. The journal says which:
// while an operation runs, a small file in the user's data folder names every
// file the operation set aside or made, so that the next start repairs
// exactly those and nothing else. Nothing is found by scanning the disk.
//
// Use:
//
//     OperationJournal journal = OperationJournal::beginRestore(folderFile);
//     ...  // the file operations, each noted just BEFORE it is done:
//     journal.noteSetAside(folderFile, asidePath);   // then rename
//     journal.noteTemporary(partialPath);            // then create
//     journal.noteReplacement(size, crc);            // then the final rename
//     ...
//     journal.commit();    // the new file has its final name
//   or
//     journal.abandon();   // failed; the caller has put things back
//
// A note comes before its step so that a kill between the step and the note
// cannot happen; a note for a step that then fails or never happens costs
// nothing, since the repair only acts on files that exist.
//
// Code deep inside an operation (the engine, the restore steps) need not be
// handed the journal: Journal::Note...() write into the journal of the
// operation in progress, and do nothing when there is none.
//
// Ending a journal, by commit(), abandon() or the destructor, settles at once
// what it names, by the rules below, and removes the journal; only what could
// not be settled (a set-aside file whose name cannot be given back because
// its folder turned read-only, a temporary file that cannot be removed) stays
// in the journal for the next start. The destructor abandons: an exception
// that unwinds through the operation leaves the files as a failure does.
// Declare the journal before the objects whose own clean-up it backs up, so
// that it ends after them.
//
// The rules, for a file set aside from `original` under `aside`:
//  - `original` is missing: `aside` gets its name back.
//  - `original` exists and the operation completed (commit, or a kill after
//    the final rename): `original` is the complete new file, since the final
//    rename comes only after the new file was checked, and `aside` is
//    removed. When a replacement's size and CRC were noted, `original` must
//    match them; otherwise it is not ours and `aside` is kept.
//  - `original` exists and the operation was abandoned: `aside` is kept
//    (someone else made `original`; neither file is ours to remove). Kept
//    files are listed in the RepairReport.
// Temporary files are removed when their names are of our temporary-name
// scheme (archive/TempNames.h); temporary folders when their names are those
// of our private extraction folders and they are real folders of the same
// owner as the data folder. A journal that is garbled, of another format or
// names anything else is ignored in that part: nothing is removed that the
// journal cannot prove is ours.
//
// Two runs of the program at the same time each keep their own journal, held
// by a lock file; the start of one never repairs the operation of another
// that is still running.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

class QLockFile;

class OperationJournal {
public:
    enum class Operation { Save, Restore };

    // Starts the journal of a save into `archivePath` / of a restore into
    // `folderFilePath`, and makes it the journal of the operation in
    // progress. When the data folder cannot be written, the operation goes
    // on without a journal (isRecording() is false): it is then no safer
    // against a kill than without one, and no less safe.
    static OperationJournal beginSave(const QString& archivePath);
    static OperationJournal beginRestore(const QString& folderFilePath);

    ~OperationJournal();
    OperationJournal(const OperationJournal&) = delete;
    OperationJournal& operator=(const OperationJournal&) = delete;

    bool isRecording() const;
    Operation operation() const { return m_operation; }
    const QString& target() const { return m_target; }
    // The journal file; empty when not recording.
    QString path() const;

    // Each returns true once the note is on disk (false when not recording
    // or the write failed; the operation may go on either way).
    bool noteSetAside(const QString& originalPath, const QString& asidePath);
    bool noteTemporary(const QString& path);
    bool noteTemporaryFolder(const QString& path);
    // The checked new file that is about to take the target's name.
    bool noteReplacement(quint64 size, quint32 crc);

    // The operation completed: the new file has its final name.
    void commit();
    // The operation failed and the caller has put back what it could.
    void abandon();

    // The journal of the operation in progress on this thread, or nullptr.
    static OperationJournal* active();

private:
    struct Record;
    OperationJournal(Operation operation, const QString& target);
    void end(bool completed);
    bool write();

    Operation m_operation;
    QString m_target;
    std::unique_ptr<Record> m_record;
    std::unique_ptr<QLockFile> m_lock;
    QString m_path;
    OperationJournal* m_previousActive = nullptr;
    bool m_ended = false;
};

// Notes into the journal of the operation in progress; nothing when none.
namespace Journal {
void NoteSetAside(const QString& originalPath, const QString& asidePath);
void NoteTemporary(const QString& path);
void NoteTemporaryFolder(const QString& path);
void NoteReplacement(quint64 size, quint32 crc);

// Where the journals live: the folder "journal" in the user's data folder.
QString Folder();

// The private extraction folders of restores are named from this template
// (the X's letters and digits); only folders of such a name are ever removed
// as temporary folders.
inline const QString ExtractionFolderTemplate = QStringLiteral("nestkeeper-restore-XXXXXX");
bool IsExtractionFolderName(const QString& fileName);

// A fresh private folder (owner only) for one restore's extraction, in
// `parent` (the system's temporary folder by default). Its name is noted in
// the journal of the operation in progress before the folder is made, so no
// kill can leave it behind unnoted; QTemporaryDir could only tell the name
// afterwards. Removed with the files in it when this ends.
class ExtractionFolder {
public:
    explicit ExtractionFolder(const QString& parent = QString());
    ~ExtractionFolder();
    ExtractionFolder(const ExtractionFolder&) = delete;
    ExtractionFolder& operator=(const ExtractionFolder&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    const QString& path() const { return m_path; }
    const QString& errorString() const { return m_error; }
    // Removes it now; true when it is gone.
    bool remove();

private:
    QString m_path;
    QString m_error;
};
} // namespace Journal

struct RepairReport {
    int journalsRead = 0;     // journals found of runs that are not running
    int journalsIgnored = 0;  // garbled or of another format: nothing done
    QStringList putBack;      // set-aside files that got their names back (their names)
    QStringList removed;      // temporary files and folders removed, set-aside copies dropped
    QStringList kept;         // set-aside files kept because another file holds their name
    QStringList unresolved;   // what could not be settled; still in a journal
};

// Repairs what a killed save or restore left half done, as its journal
// names it, and removes the journal. Run at start, before the tree is built.
RepairReport RepairAfterInterruptedRun();
