#include "mailfile/ArchiveExport.h"

#include "app/Paths.h"
#include "archive/RestoreSteps.h"
#include "archive/ZipMaster.h"
#include "platform/AnonymousMemory.h"

#include <cstring>

namespace MailFile {

QString ArchivedFolderName(const TZipMaster& engine)
{
    if (engine.EntryList().isEmpty())
        return QString();
    const QString file = RestoreSteps::EntryFileName(engine.EntryList().constFirst().EntryName);
    if (file.size() > 4 && Paths::SameText(file.right(4), QStringLiteral(".DBX")))
        return file.left(file.size() - 4);
    return Paths::NameWithoutExtension(file);
}

ArchiveExportResult ExportFromArchive(TZipMaster& engine, const QString& mboxPath, const ExportProgress& progress)
{
    ArchiveExportResult result;
    if (engine.EntryList().isEmpty()) {
        result.outcome = ArchiveExportResult::Outcome::NoEntry;
        result.message
            = engine.LastMessage().isEmpty() ? QStringLiteral("The archive holds no file.") : engine.LastMessage();
        return result;
    }
    result.folderName = ArchivedFolderName(engine);
    const std::uint64_t size = engine.EntryList().constFirst().UncompressedSize;
    if (size > 0xffffffffULL || size > std::uint64_t(SIZE_MAX)) {
        result.outcome = ArchiveExportResult::Outcome::TooLarge;
        result.message = QStringLiteral("The archived file is larger than a folder file can be.");
        return result;
    }
    QString reason;
    std::unique_ptr<Platform::AnonymousMemory> memory = Platform::AnonymousMemory::Reserve(std::size_t(size), &reason);
    if (!memory) {
        result.outcome = ArchiveExportResult::Outcome::ReadFailed;
        result.message = QStringLiteral("There is not enough memory to read the archive: %1").arg(reason);
        return result;
    }
    std::size_t filled = 0;
    // Runs on the engine's writer thread while this one waits.
    const TZipMaster::EntrySink sink = [&](const std::uint8_t* data, std::size_t length, QString& error) {
        if (length > memory->size() - filled) {
            error = QStringLiteral("The archived file is larger than the archive says.");
            return false;
        }
        std::memcpy(memory->data() + filled, data, length);
        filled += length;
        memory->setUsed(filled);
        return true;
    };
    switch (engine.StreamFirstEntry(sink)) {
    case TZipMaster::StreamResult::Ok:
        break;
    case TZipMaster::StreamResult::WrongPassword:
        result.outcome = ArchiveExportResult::Outcome::WrongPassword;
        result.message = engine.LastMessage();
        return result;
    case TZipMaster::StreamResult::Failed:
        result.outcome = ArchiveExportResult::Outcome::ReadFailed;
        result.message = engine.LastMessage();
        return result;
    }
    MemorySource source(memory->data(), filled);
    result.exported = ExportFolder(source, mboxPath, progress);
    if (!result.exported.ok()) {
        result.outcome = ArchiveExportResult::Outcome::ExportFailed;
        result.message = result.exported.message;
    }
    return result;
}

} // namespace MailFile
