#pragma once
// The archive engine: the one class of ours over libzip, zlib and libdeflate. It offers
// what the save, the restore and the export from an archive need of an archive
// engine and nothing more: reading an archive's directory, adding files,
// extracting entries, and streaming the first entry into the caller's hands.
//
// Each operation is asked by a request and answers with a Result: the reasons
// of its failures are sentences for the user. The password is handed to each
// call as a view; the engine keeps no copy of it once the call returns, and
// wipes the bytes it made of it.
//
// Only the engine's own files include the C libraries' headers: its sources
// (ZipMaster*.cpp) and the small helpers it uses, one per need (ZipHandles,
// RawEntryReader, PrecompressedSource, ParallelDeflate, InflatePipeline,
// PkwareCipher, WinZipAes, Crc32). The rest of the program reaches an archive
// through this class, and the CRC of a file through Crc32::MeasureFile.
//
// Writing is always safe for what is on disk: a new or changed archive is
// written under a temporary name beside the target, read back and checked,
// and only then renamed into place. A failed run leaves any earlier archive
// byte for byte as it was and no temporary file behind.

#include "base/Status.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <functional>

class OperationJournal;

// A password handed to one call of the engine: a view of the caller's text,
// never copied into the engine nor kept after the call. Up to 255
// characters; used as its Windows-1252 bytes.
class PasswordView {
public:
    PasswordView() = default;
    PasswordView(const QString& text)
        : m_text(text)
    {
    }
    QStringView text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

private:
    QStringView m_text;
};

class TZipMaster : public QObject {
    Q_OBJECT

public:
    struct ZipDirEntry {
        QString EntryName; // the name as stored
        std::uint64_t UncompressedSize = 0;
        std::uint64_t CompressedSize = 0;
        std::uint32_t CRC32 = 0;
        std::uint16_t CompressionMethod = 0;
        bool Encrypted = false;
        // A folder's entry (its name ends in a separator, or the system that
        // made it marks it so): it names no file, and nothing is extracted.
        bool IsDirectory = false;
        QDateTime DateTime;
    };

    // An archive's directory as read: its entries in the central directory's
    // order, and the archive's size in bytes.
    struct ArchiveDirectory {
        QList<ZipDirEntry> entries;
        std::uint32_t archiveBytes = 0;
    };

    // The kinds of progress event (OnProgress's ProgrType).
    enum class ProgressKind : int {
        FileBegins = 0, // name, size
        StepDone = 1, // bytes of the step
        RunEnded = 2,
        Count = 3,
        TotalSize = 4, // the bytes the add announces
    };

    struct AddRequest {
        QString archivePath;
        QStringList files; // the paths to add
        int level = 9; // deflate level, 0-9
        // Traditional PKWARE encryption with the call's password (when it is
        // not empty).
        bool encrypt = false;
        // Makes a new archive only: fails at once when a file holds
        // archivePath. Off: an existing archive is updated (its other
        // entries are kept).
        bool createOnly = false;
    };
    struct AddReport {
        int added = 0; // files added
        std::uint32_t batchBytes = 0; // the bytes the add announced
        // The archive's directory read again after the add; its entries are
        // empty (and its size 0) when it could not be read.
        ArchiveDirectory directory;
        QString message; // "1 file added", "2 files added"
    };

    struct ExtractRequest {
        QString archivePath;
        // The entries to extract, all when empty. Each name selects one
        // entry: the first, in the directory's order, whose name is that
        // name exactly, else the first whose name or file name matches it
        // regardless of letter case. Folders' entries are never selected.
        QStringList entries;
        QString targetFolder; // files go here, without folder names
        // When not empty, the first entry that `entries` selects is written
        // into targetFolder under this name, not its own, and no other entry.
        QString asName;
        // Each file is made durable while it is written (its data flushed
        // behind the writer, on a thread of the engine's) and flushed before
        // it takes its name: a caller that relies on the file being on disk
        // then waits for little. A flush that fails fails the file.
        bool flushToDisk = false;
    };
    struct ExtractReport {
        int written = 0; // entries written
        // Entries that did not decrypt with the password: skipped, each
        // with a warning.
        int wrongPasswords = 0;
        // What became of the entries, in plain words: exactly
        // WarningsGiven() when any entry did not decrypt, else the one
        // problem, the first of several, or the count written.
        QString message;
        // Groups of blocks that were read, decrypted and inflated side by
        // side from the keys in their entry's map, in the runs whose output
        // was kept (what tells that our own archives take that road).
        std::uint64_t groupsDecryptedApart = 0;
    };

    struct StreamRequest {
        QString archivePath;
        // Our own archives map their entry's groups of blocks, which can then
        // be read and inflated side by side. A caller that can start over
        // asks for it: when the map does not check out, the bytes the sink
        // saw are not to be trusted, and the stream ends MapRejected.
        bool sideBySide = false;
    };
    // How a stream ended that was not a failure to read: the whole entry
    // reached the sink and was right; it did not decrypt with the password;
    // or (only when asked to go side by side) the entry's map did not check
    // out, and the caller is to forget what the sink saw and stream again
    // without it.
    enum class StreamOutcome { Read, WrongPassword, MapRejected };
    using EntrySink = std::function<Status(const std::uint8_t* data, std::size_t length)>;

    // The words that stand for entries that did not decrypt.
    static QString WarningsGiven() { return QStringLiteral("warnings were given"); }

    // The file-name part of an entry name: after its last "/" or "\" (archives
    // made on Windows may use either), or the whole name when it has neither.
    static QString EntryFileName(const QString& entryName);

    explicit TZipMaster(QObject* parent = nullptr);
    ~TZipMaster() override;

    // Reads the directory of the archive at `path`. A missing or unreadable
    // archive fails with why; an empty `path` fails with no reason. An
    // archive behind a stub whose offsets leave the stub out is read as if
    // it began after it.
    static Result<ArchiveDirectory> ReadDirectory(const QString& path);

    // Writes each file of the request into its archive (entry name: the
    // file's name without folder part; deflated at the request's level;
    // encrypted when asked and `password` is not empty; the entry's time is
    // the file's). A failure says why in plain words, and nothing on disk
    // changes. The new archive's size and CRC are noted in the journal
    // (setJournal) just before it takes its name; it never takes the name
    // from a file that was not there when the run began (nor from an
    // archive that changed while it was updated).
    Result<AddReport> AddToArchive(const AddRequest& request, PasswordView password);

    // Writes the entries the request selects into its target folder,
    // decrypting with `password`. An entry that does not decrypt is skipped
    // with a warning (ExtractReport::wrongPasswords). Fails only when the
    // archive cannot be opened.
    Result<ExtractReport> ExtractFromArchive(const ExtractRequest& request, PasswordView password);

    // Reads the data of the archive's first entry (in the order of its
    // central directory), decrypted with `password` and inflated, and hands
    // it to `sink` in order, on a thread of the engine's; nothing is written
    // to disk. The size and CRC are checked against the directory; only
    // StreamOutcome::Read means `sink` saw the whole entry, right. Raises
    // progress events like an extraction. A failure (the archive cannot be
    // read, the entry is damaged, the sink refused) says why.
    Result<StreamOutcome> StreamFirstEntry(const StreamRequest& request, PasswordView password, const EntrySink& sink);

    // The journal of the save or restore this engine works for: every
    // temporary file the engine makes is noted in it before it exists, and a
    // new archive's size and CRC before it takes its name; a note it cannot
    // take fails the run before the step. The steps that own the journal set
    // it for their run and clear it afterwards. Without one (the engine used
    // on its own) nothing is noted.
    void setJournal(OperationJournal* journal) { m_journal = journal; }
    OperationJournal* journal() const { return m_journal; }

Q_SIGNALS:
    // Raised on the thread that runs the operation (the user-interface
    // thread), ProgrType being a ProgressKind: a file begins (name, size); a
    // step is done (bytes of the step); the run has ended; a count; the
    // total size an add announces. After each event the engine lets the
    // window handle pending messages (user input excluded), so the display
    // repaints; between the steps of a file, at most a few dozen times a
    // second.
    void OnProgress(int ProgrType, const QString& Filename, qint64 FileSize);

private:
    void raiseProgress(ProgressKind kind, const QString& filename, qint64 fileSize);

    QElapsedTimer m_sinceEvents; // since pending messages were last handled
    OperationJournal* m_journal = nullptr;
};
