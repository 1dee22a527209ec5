#include "archive/RestoreSteps.h"

#include "app/Errors.h"
#include "app/Paths.h"
#include "archive/Crc32.h"
#include "archive/Journal.h"
#include "archive/TempNames.h"
#include "archive/ZipMaster.h"
#include "platform/FlushToDisk.h"
#include "platform/OpenFiles.h"
#include "platform/RenameNoReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <zlib.h>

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

// Reads `path` through to its end: its size and CRC-32 as they are on disk.
bool measure(const QString& path, std::vector<char>& buffer, qint64& size, std::uint32_t& crc, QString* reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return false;
    }
    uLong sum = crc32(0L, Z_NULL, 0);
    size = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
        if (got < 0) {
            *reason = file.errorString();
            return false;
        }
        if (got == 0)
            break;
        sum = Crc32::Update(std::uint32_t(sum), buffer.data(), std::size_t(got));
        size += got;
    }
    crc = std::uint32_t(sum);
    return true;
}

} // namespace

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
    : m_engine(engine)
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

bool FolderRestore::SetAside()
{
    if (IsSetAside())
        return true;
    if (Platform::IsOpenByAnotherProcess(m_folderFile))
        return false;
    const QString aside = TempNames::Make(Paths::ExtractFileDir(m_folderFile), TempNames::Purpose::SetAside);
    // Noted first: a run killed right after the rename is put right at the
    // next start.
    Journal::NoteSetAside(m_folderFile, aside);
    if (!Platform::RenameNoReplace(m_folderFile, aside))
        return false;
    m_asidePath = aside;
    return true;
}

bool FolderRestore::PutBack(QString* reason)
{
    if (!IsSetAside())
        return true;
    QString why;
    if (!Platform::RenameNoReplace(m_asidePath, m_folderFile, &why)) {
        if (reason)
            *reason = QStringLiteral("The old folder file could not get its name back (%1) and was kept as %2.")
                          .arg(why, native(m_asidePath));
        return false;
    }
    m_asidePath.clear();
    return true;
}

void FolderRestore::OpenArchive(const QString& archivePath)
{
    // The engine records why it could not read a directory; a message it
    // did not record now is not about this archive.
    const QString before = m_engine.LastMessage();
    m_engine.setZipFilename(archivePath);
    m_engine.FSpecArgs.clear();
    if (!m_engine.EntryList().isEmpty())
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
        const QList<TZipMaster::ZipDirEntry> entries = m_engine.EntryList();
        if (entries.isEmpty())
            return notRestored(QStringLiteral("The archive holds no folder."));

        // Everything is extracted, so everything must fit.
        const QString tempRoot = QDir::tempPath();
        std::uint64_t needed = 0;
        for (const TZipMaster::ZipDirEntry& entry : entries)
            needed += entry.UncompressedSize;
        const QStorageInfo storage(tempRoot);
        if (storage.isValid() && storage.isReady() && storage.bytesAvailable() >= 0
            && needed > std::uint64_t(storage.bytesAvailable())) {
            const QLocale locale;
            return notRestored(QStringLiteral("The temporary folder %1 has %2 bytes free; the archive needs %3 bytes.")
                                   .arg(native(tempRoot), locale.toString(qint64(storage.bytesAvailable())),
                                       locale.toString(qulonglong(needed))));
        }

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

        const TZipMaster::ZipDirEntry first = entries.constFirst();
        m_engine.FSpecArgs.clear();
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
    Journal::NoteTemporary(partialPath);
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
        if (partial.write(buffer.data(), got) != got)
            return giveUp(cannotWrite.arg(fileName, native(store), partial.errorString()));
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
    qint64 size = 0;
    std::uint32_t crc = 0;
    if (!measure(partialPath, buffer, size, crc, &why))
        return giveUp(cannotWrite.arg(fileName, native(store), why));
    // The copy must be the extracted file, and that file the archive's entry.
    // An entry encrypted with WinZip AES (AE-2) has no CRC in the directory;
    // the engine checked its authentication code instead.
    const bool sameAsExtracted = crc == std::uint32_t(sourceSum);
    const bool sameAsArchive = crc == expectedCrc || (encrypted && expectedCrc == 0);
    if (std::uint64_t(size) != expectedSize || !sameAsExtracted || !sameAsArchive)
        return giveUp(
            QStringLiteral("The copy of %1 written to %2 does not match the archive.").arg(fileName, native(store)));

    // What takes the folder file's name is known before it does, so the
    // next start can tell our complete copy from anyone else's file.
    Journal::NoteReplacement(quint64(size), crc);
    if (!Platform::RenameNoReplace(partialPath, m_folderFile, &why))
        return giveUp(cannotWrite.arg(fileName, native(store), why));
    Platform::FlushFolder(store);

    // The new folder file is in place: only now may the old one go.
    m_completed = true;
    if (IsSetAside() && QFile::remove(m_asidePath))
        m_asidePath.clear();
    return true;
}

} // namespace RestoreSteps
