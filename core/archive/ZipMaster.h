#pragma once
// The archive engine: the one class of ours over libzip, zlib and libdeflate. It offers
// what the save and the restore need of an archive engine and nothing more.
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
#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class OperationJournal;

class TZipMaster : public QObject {
    Q_OBJECT

public:
    enum AddOpt : unsigned {
        AddEncrypt = 0x1, // traditional PKWARE encryption with Password
    };
    using TAddOptions = QFlags<AddOpt>;

    // ExtrOptions is the empty set and never changed: entries are extracted
    // without their folder names, and an existing file is never overwritten.
    enum ExtrOpt : unsigned {};
    using TExtrOptions = QFlags<ExtrOpt>;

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

    // The file-name part of an entry name: after its last "/" or "\" (archives
    // made on Windows may use either), or the whole name when it has neither.
    static QString EntryFileName(const QString& entryName);

    explicit TZipMaster(QObject* parent = nullptr);
    ~TZipMaster() override;

    // Setting it reads the archive's directory at once: EntryList and
    // ArchiveBytes. A missing or unreadable archive gives an empty EntryList,
    // ArchiveBytes 0, and a LastMessage that says why. An archive behind a
    // stub whose offsets leave the stub out is read as if it began after it.
    QString ZipFilename() const;
    void setZipFilename(const QString& path);

    // AddToArchive: the paths to add. ExtractFromArchive: the entries to
    // extract, all when empty. Each operation empties the list when it ends.
    QStringList FSpecArgs;
    // Up to 255 characters; used as its Windows-1252 bytes.
    QString Password;
    TAddOptions AddOptions;
    int AddCompLevel = 9;
    QString ExtrBaseDir;
    // When not empty, ExtractFromArchive writes the first entry that
    // FSpecArgs selects into ExtrBaseDir under this name, not its own, and no
    // other entry. Each extraction empties it when it ends.
    QString ExtrAsName;
    // When set, ExtractFromArchive makes each file durable while it writes
    // it (its data flushed behind the writer, on a thread of the engine's)
    // and flushes it before it takes its name: a caller that relies on the
    // file being on disk then waits for little. A flush that fails fails
    // the file's extraction.
    bool ExtrFlushToDisk = false;
    TExtrOptions ExtrOptions;
    // AddToArchive makes a new archive only: it fails at once when a file
    // holds ZipFilename. Off: an existing archive is updated (its other
    // entries are kept).
    bool CreateArchiveOnly = false;

    // Writes each file of FSpecArgs into ZipFilename (entry name: the file's
    // name without folder part; deflate at AddCompLevel; encrypted when
    // AddEncrypt is set and Password is not empty; the entry's time is the
    // file's). Returns the number of files added. Records BatchBytes; when at
    // least one file was added, reads the directory again. A failure is
    // recorded in LastMessage in plain words and nothing on disk changes.
    // The new archive's size and CRC are noted in the journal (setJournal)
    // just before it takes its name; it never takes
    // the name from a file that was not there when the run began (nor from
    // an archive that changed while it was updated).
    int AddToArchive();

    // Writes the entries named by FSpecArgs (all when empty) of ZipFilename
    // into ExtrBaseDir, without folder names, decrypting with Password. Each
    // name selects one entry: the first, in the directory's order, whose name
    // is that name exactly, else the first whose name or file name matches it
    // regardless of letter case. Folders' entries are never selected.
    // An entry that does not decrypt with Password is skipped with a warning,
    // and LastMessage is then exactly "warnings were given". Returns the
    // number of entries written.
    int ExtractFromArchive();

    // Reads the data of the archive's first entry (in the order of its
    // central directory), decrypted with Password and inflated, and hands it
    // to `sink` in order, on a thread of the engine's; nothing is written to
    // disk. The size and CRC are checked against the directory; only Ok means
    // `sink` saw the whole entry, right. Raises progress events like an
    // extraction. Any outcome but Ok is described in LastMessage.
    enum class StreamResult { Ok, WrongPassword, Failed };
    using EntrySink = std::function<Status(const std::uint8_t* data, std::size_t length)>;
    StreamResult StreamFirstEntry(const EntrySink& sink);

    // The journal of the save or restore this engine works for: every
    // temporary file the engine makes is noted in it before it exists, and a
    // new archive's size and CRC before it takes its name; a note it cannot
    // take fails the run before the step. The steps that own the journal set
    // it for their run and clear it afterwards. Without one (the engine used
    // on its own) nothing is noted.
    void setJournal(OperationJournal* journal) { m_journal = journal; }
    OperationJournal* journal() const { return m_journal; }

    const QList<ZipDirEntry>& EntryList() const;
    QString LastMessage() const; // trailing blanks removed
    std::uint32_t BatchBytes() const; // bytes the last add announced
    std::uint32_t ArchiveBytes() const; // size of the archive as last read

Q_SIGNALS:
    // Raised on the thread that runs the operation (the user-interface
    // thread). 0: a file begins (name, size); 1: a step is done (bytes of the
    // step); 2: the run has ended; 3: a count; 4: the total size (BatchBytes).
    // After each event the engine lets the window handle pending messages
    // (user input excluded), so the display repaints; between the steps of a
    // file, at most a few dozen times a second.
    void OnProgress(int ProgrType, const QString& Filename, qint64 FileSize);

private:
    void raiseProgress(int progrType, const QString& filename, qint64 fileSize);
    void readDirectory();
    void setLastMessage(const QString& text);

    QString m_zipFilename;
    QList<ZipDirEntry> m_entries;
    QString m_lastMessage;
    std::uint32_t m_batchBytes = 0;
    std::uint32_t m_archiveBytes = 0;
    QElapsedTimer m_sinceEvents; // since pending messages were last handled
    OperationJournal* m_journal = nullptr;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TZipMaster::TAddOptions)
