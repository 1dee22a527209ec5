#include "archive/RestoreSteps.h"

#include "app/Errors.h"
#include "app/Paths.h"
#include "archive/Crc32.h"
#include "archive/Journal.h"
#include "archive/TempNames.h"
#include "archive/WriteAll.h"
#include "archive/ZipMaster.h"
#include "platform/FlushToDisk.h"
#include "platform/OpenFiles.h"
#include "platform/RegularFile.h"
#include "platform/RenameNoReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <zlib.h>

#include <limits>
#include <vector>

namespace RestoreSteps {
namespace {

constexpr qint64 kCopyBuffer = 256 * 1024;

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Characters that no file name may hold on the mail program's system, which
// shares its folder files with this one.
bool forbiddenInFileName(QChar c)
{
    return c.unicode() < 0x20 || QStringView(u"<>:\"|?*").contains(c);
}

// The most a deflate stream can give per byte: a match of 258 bytes in two
// bits.
constexpr std::uint64_t kDeflateMostRatio = 1032;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// The most `entry` can give when extracted, by its method; nothing when the
// method sets no bound this program knows.
std::optional<std::uint64_t> mostFromMethod(const TZipMaster::ZipDirEntry& entry)
{
    if (entry.CompressionMethod == kStored)
        return entry.CompressedSize;
    if (entry.CompressionMethod == kDeflated) {
        if (entry.CompressedSize > std::numeric_limits<std::uint64_t>::max() / kDeflateMostRatio)
            return std::nullopt;
        return entry.CompressedSize * kDeflateMostRatio;
    }
    return std::nullopt;
}

} // namespace

qsizetype FirstFileEntry(const QList<TZipMaster::ZipDirEntry>& entries)
{
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!entries.at(i).IsDirectory)
            return i;
    }
    return -1;
}

std::optional<std::uint64_t> DeclaredBytes(const QList<TZipMaster::ZipDirEntry>& entries)
{
    std::uint64_t sum = 0;
    for (const TZipMaster::ZipDirEntry& entry : entries) {
        if (entry.UncompressedSize > std::numeric_limits<std::uint64_t>::max() - sum)
            return std::nullopt;
        sum += entry.UncompressedSize;
    }
    return sum;
}

QString DeclaredSizeProblem(
    const QList<TZipMaster::ZipDirEntry>& entries, std::uint64_t available, const QString& folder)
{
    const QLocale locale;
    const std::optional<std::uint64_t> needed = DeclaredBytes(entries);
    if (!needed)
        return QStringLiteral("The archive declares more bytes than any disk holds; it is damaged.");
    if (*needed > available)
        return QStringLiteral("The temporary folder %1 has %2 bytes free; the archive needs %3 bytes.")
            .arg(native(folder), locale.toString(qulonglong(available)), locale.toString(qulonglong(*needed)));
    for (const TZipMaster::ZipDirEntry& entry : entries) {
        const std::optional<std::uint64_t> most = mostFromMethod(entry);
        if (most && entry.UncompressedSize > *most)
            return QStringLiteral("The archive declares %1 bytes for %2, more than its %3 bytes in the archive can "
                                  "give; it is damaged.")
                .arg(locale.toString(qulonglong(entry.UncompressedSize)), entry.EntryName,
                    locale.toString(qulonglong(entry.CompressedSize)));
    }
    return QString();
}

QString EntryFileName(const QString& entryName)
{
    const qsizetype cut = std::max(entryName.lastIndexOf(u'/'), entryName.lastIndexOf(u'\\'));
    return entryName.mid(cut + 1);
}

QString FolderNameProblem(const QString& folderName)
{
    const QString notRestored = QStringLiteral(" The folder was not restored.");
    if (folderName.trimmed().isEmpty())
        return QStringLiteral("The folder name is empty.") + notRestored;
    if (folderName == u"." || folderName == u"..")
        return QStringLiteral("\"%1\" cannot be the name of a folder.").arg(folderName) + notRestored;
    if (folderName.contains(u'/') || folderName.contains(u'\\'))
        return QStringLiteral("The folder name \"%1\" holds \"/\" or \"\\\", which no folder name may hold.")
                   .arg(folderName)
            + notRestored;
    for (const QChar c : folderName) {
        if (!forbiddenInFileName(c))
            continue;
        if (c.unicode() < 0x20)
            return QStringLiteral("The folder name holds a control character, which no folder name may hold.")
                + notRestored;
        return QStringLiteral("The folder name \"%1\" holds the character \"%2\", which no folder name may hold.")
                   .arg(folderName, QString(c))
            + notRestored;
    }
    return QString();
}

FolderRestore::FolderRestore(TZipMaster& engine, const QString& folderFile)
    : m_journal(OperationJournal::start(OperationJournal::Operation::Restore, folderFile))
    , m_engine(engine)
    , m_folderFile(folderFile)
{
}

FolderRestore::~FolderRestore()
{
    if (!m_completed)
        PutBack();
}

bool FolderRestore::FolderFileExists() const
{
    const QFileInfo info(m_folderFile);
    return (info.exists() && !info.isDir()) || info.isSymLink();
}

QString FolderRestore::JournalProblem() const
{
    if (m_journal->isRecording())
        return QString();
    return m_journal->errorString() + QStringLiteral(" Nothing was changed.");
}

void FolderRestore::CheckArchive(const QString& archivePath)
{
    // Opened without waiting: a pipe would wait for a writer for ever.
    QString why;
    switch (Platform::ReadableFileKind(archivePath, &why)) {
    case Platform::FileKind::Missing:
        throw EError(QStringLiteral("The archive %1 does not exist").arg(native(archivePath)));
    case Platform::FileKind::Folder:
        throw EError(QStringLiteral("The archive %1 is a folder, not a file").arg(native(archivePath)));
    case Platform::FileKind::NotRegular:
        throw EError(QStringLiteral("The archive %1 is not a regular file").arg(native(archivePath)));
    case Platform::FileKind::Unreadable:
        throw EError(QStringLiteral("The archive %1 cannot be read: %2").arg(native(archivePath), why));
    case Platform::FileKind::Regular:
        break;
    }
}

bool FolderRestore::SetAside(QString* refusal)
{
    if (IsSetAside())
        return true;
    const QString problem = JournalProblem();
    if (!problem.isEmpty()) {
        if (refusal)
            *refusal = problem;
        return false;
    }
    if (Platform::IsOpenByAnotherProcess(m_folderFile))
        return false;
    const QString aside = TempNames::Make(Paths::ExtractFileDir(m_folderFile), TempNames::Purpose::SetAside);
    // Noted first, and on disk: a run killed right after the rename is put
    // right at the next start.
    if (!m_journal->noteSetAside(m_folderFile, aside)) {
        if (refusal)
            *refusal = m_journal->errorString() + QStringLiteral(" Nothing was changed.");
        return false;
    }
    if (!Platform::RenameNoReplace(m_folderFile, aside))
        return false;
    m_asidePath = aside;
    return true;
}

bool FolderRestore::PutBack(QString* reason)
{
    if (!IsSetAside()) {
        // Asked again after it failed: the same answer.
        if (reason && !m_putBackProblem.isEmpty())
            *reason = m_putBackProblem;
        return m_putBackProblem.isEmpty();
    }
    QString why;
    if (Platform::RenameNoReplace(m_asidePath, m_folderFile, &why)) {
        Platform::FlushFolder(Paths::ExtractFileDir(m_folderFile));
        m_asidePath.clear();
        return true;
    }
    // Another file took the name meanwhile: it stays, and the old folder
    // file stays too, under a name the user (and the tree) can see.
    const QFileInfo taken(m_folderFile);
    QString kept;
    if ((taken.exists() || taken.isSymLink()) && Journal::KeepBeside(m_folderFile, m_asidePath, &kept, &why)) {
        m_keptPath = kept;
        m_asidePath.clear();
        m_putBackProblem = QStringLiteral("Another file now has the name %1; the old folder file was kept as %2.")
                               .arg(native(m_folderFile), native(kept));
    } else {
        m_putBackProblem = QStringLiteral("The old folder file could not get its name back (%1) and was kept as %2.")
                               .arg(why, native(m_asidePath));
    }
    if (reason)
        *reason = m_putBackProblem;
    return false;
}

void FolderRestore::OpenArchive(const QString& archivePath)
{
    // The engine records why it could not read a directory; a message it
    // did not record now is not about this archive.
    try {
        CheckArchive(archivePath);
    } catch (const EError& e) {
        QString putBack;
        if (!PutBack(&putBack))
            throw EError(e.message() + QStringLiteral(". ") + putBack);
        throw;
    }
    const QString before = m_engine.LastMessage();
    m_engine.setZipFilename(archivePath);
    m_engine.FSpecArgs.clear();
    if (FirstFileEntry(m_engine.EntryList()) >= 0)
        return;
    const QString engineReason = m_engine.LastMessage() != before ? m_engine.LastMessage() : QString();

    QString text;
    const QFileInfo info(archivePath);
    QFile file(archivePath);
    if (!info.exists())
        text = QStringLiteral("The archive %1 does not exist").arg(native(archivePath));
    else if (info.isDir() || !file.open(QIODevice::ReadOnly))
        text = QStringLiteral("The archive %1 cannot be read: %2").arg(native(archivePath), file.errorString());
    else if (info.size() == 0)
        text = QStringLiteral("The archive %1 is empty").arg(native(archivePath));
    else if (!m_engine.EntryList().isEmpty())
        text = QStringLiteral("The archive %1 holds no file, only folders").arg(native(archivePath));
    else if (!engineReason.isEmpty())
        text = QStringLiteral("The archive %1 cannot be read: %2").arg(native(archivePath), engineReason);
    else
        text = QStringLiteral("The archive %1 cannot be read or holds no folder").arg(native(archivePath));

    QString putBack;
    if (!PutBack(&putBack))
        text += QStringLiteral(". ") + putBack;
    throw EError(text);
}

Outcome FolderRestore::notRestored(const QString& reason)
{
    Outcome outcome { Outcome::NotRestored, reason };
    QString putBack;
    if (!PutBack(&putBack))
        outcome.reason += u' ' + putBack;
    return outcome;
}

Outcome FolderRestore::Run(const QString& password)
{
    try {
        const QString problem = JournalProblem();
        if (!problem.isEmpty())
            return notRestored(problem);
        const QList<TZipMaster::ZipDirEntry> entries = m_engine.EntryList();
        const qsizetype firstFile = FirstFileEntry(entries);
        if (firstFile < 0)
            return notRestored(QStringLiteral("The archive holds no folder."));
        const TZipMaster::ZipDirEntry first = entries.at(firstFile);

        // Only the entry that is used is extracted, so only it must fit.
        const QString tempRoot = QDir::tempPath();
        const QStorageInfo storage(tempRoot);
        const std::uint64_t available = storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0
            ? std::uint64_t(storage.bytesAvailable())
            : std::numeric_limits<std::uint64_t>::max();
        const QString sizeProblem = DeclaredSizeProblem({ first }, available, tempRoot);
        if (!sizeProblem.isEmpty())
            return notRestored(sizeProblem);

        // A folder of our own for this restore: nobody else can plant a file
        // or a link in it, and no copy from an earlier restore lies there.
        // It is made with the owner's rights only and noted in the journal
        // before it exists, so not even a kill leaves it behind.
        Journal::ExtractionFolder extractDir(tempRoot);
        if (!extractDir.isValid())
            return notRestored(QStringLiteral("No folder can be made in the temporary folder %1: %2.")
                                   .arg(native(tempRoot), extractDir.errorString()));
        // Gone when the restore ends, with or without a journal of the run
        // (whose clean-up only takes folders it can prove are ours).
        const struct RemoveWhenDone {
            QString path;
            ~RemoveWhenDone() { QDir(path).removeRecursively(); }
        } removeWhenDone { extractDir.path() };

        m_engine.FSpecArgs = QStringList { first.EntryName };
        m_engine.ExtrBaseDir = native(extractDir.path());
        m_engine.Password = password;
        m_engine.ExtractFromArchive();

        const QString name = EntryFileName(first.EntryName);
        const QString extracted = extractDir.path() + u'/' + name;
        const QFileInfo extractedInfo(extracted);
        const bool usable
            = !name.isEmpty() && name != u"." && name != u".." && extractedInfo.isFile() && !extractedInfo.isSymLink();
        if (!usable) {
            if (m_engine.LastMessage() == u"warnings were given") {
                QString putBack;
                PutBack(&putBack);
                return { Outcome::WrongPassword, putBack };
            }
            return notRestored(m_engine.LastMessage());
        }

        QString reason;
        if (!install(extracted, first.UncompressedSize, first.CRC32, first.Encrypted, &reason))
            return notRestored(reason);
        m_journal->commit();
        return { Outcome::Restored, QString() };
    } catch (...) {
        PutBack();
        throw;
    }
}

bool FolderRestore::install(
    const QString& extracted, std::uint64_t expectedSize, std::uint32_t expectedCrc, bool encrypted, QString* reason)
{
    const QString store = Paths::ExtractFileDir(m_folderFile);
    const QString fileName = Paths::ExtractFileName(m_folderFile);
    std::vector<char> buffer(kCopyBuffer);

    QFile source(extracted);
    if (!source.open(QIODevice::ReadOnly)) {
        *reason = QStringLiteral("The extracted copy of %1 cannot be read: %2.").arg(fileName, source.errorString());
        return false;
    }

    const QString partialPath = TempNames::Make(store, TempNames::Purpose::Restored);
    if (!m_journal->noteTemporary(partialPath)) {
        *reason = m_journal->errorString();
        return false;
    }
    QFile partial(partialPath);
    const auto giveUp = [&](const QString& why) {
        partial.close();
        partial.remove();
        *reason = why;
        return false;
    };
    const QString cannotWrite = QStringLiteral("%1 cannot be written to %2: %3.");
    if (!partial.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *reason = cannotWrite.arg(fileName, native(store), partial.errorString());
        return false;
    }
    uLong sourceSum = crc32(0L, Z_NULL, 0);
    for (;;) {
        const qint64 got = source.read(buffer.data(), qint64(buffer.size()));
        if (got < 0)
            return giveUp(
                QStringLiteral("The extracted copy of %1 cannot be read: %2.").arg(fileName, source.errorString()));
        if (got == 0)
            break;
        sourceSum = Crc32::Update(std::uint32_t(sourceSum), buffer.data(), std::size_t(got));
        QString why;
        if (!WriteAll(partial, buffer.data(), got, &why))
            return giveUp(cannotWrite.arg(fileName, native(store), why));
    }
    QString why;
    if (!Platform::FlushFile(partial, &why))
        return giveUp(cannotWrite.arg(fileName, native(store), why));
    // The old folder file's permissions and the archived time go with the new one.
    if (IsSetAside())
        partial.setPermissions(QFile::permissions(m_asidePath));
    partial.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    partial.close();
    if (partial.error() != QFileDevice::NoError)
        return giveUp(cannotWrite.arg(fileName, native(store), partial.errorString()));

    // What is on disk now, not what was meant to be written, is compared.
    quint64 size = 0;
    quint32 crc = 0;
    if (!Journal::MeasureFile(partialPath, size, crc, &why))
        return giveUp(cannotWrite.arg(fileName, native(store), why));
    // The copy must be the extracted file, and that file the archive's entry.
    // An entry encrypted with WinZip AES (AE-2) has no CRC in the directory;
    // the engine checked its authentication code instead.
    const bool sameAsExtracted = crc == std::uint32_t(sourceSum);
    const bool sameAsArchive = crc == expectedCrc || (encrypted && expectedCrc == 0);
    if (size != expectedSize || !sameAsExtracted || !sameAsArchive)
        return giveUp(
            QStringLiteral("The copy of %1 written to %2 does not match the archive.").arg(fileName, native(store)));

    // What takes the folder file's name is known before it does, so the
    // next start can tell our complete copy from anyone else's file.
    if (!m_journal->noteReplacement(size, crc))
        return giveUp(m_journal->errorString());
    // Never over a file that took the name meanwhile (the mail program makes
    // a missing folder file at once): that one stays, and so does the old.
    if (!Platform::RenameNoReplace(partialPath, m_folderFile, &why)) {
        const QFileInfo taken(m_folderFile);
        if (taken.exists() || taken.isSymLink())
            return giveUp(QStringLiteral("Another file took the name %1 while the folder was being restored; it was "
                                         "left as it is.")
                              .arg(native(m_folderFile)));
        return giveUp(cannotWrite.arg(fileName, native(store), why));
    }
    Platform::FlushFolder(store);

    // The new folder file is in place: only now may the old one go.
    m_completed = true;
    if (IsSetAside() && QFile::remove(m_asidePath))
        m_asidePath.clear();
    return true;
}

} // namespace RestoreSteps
