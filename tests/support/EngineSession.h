#pragma once
// The engine as the tests drive it: an archive read, then files added to it
// or entries extracted from it, each call a request of the engine's, and
// what the engine answered kept for the assertions that follow (the entries
// of the directory it read, and the words a caller would have shown: the
// report's message, or the failure's reason).

#include "core/archive/ZipMaster.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

class EngineSession {
public:
    TZipMaster& engine() { return m_engine; }
    operator TZipMaster&() { return m_engine; }

    // Reads the directory of `archive`, the archive the calls that follow use.
    void open(const QString& archive)
    {
        m_archive = archive;
        const Result<TZipMaster::ArchiveDirectory> read = TZipMaster::ReadDirectory(archive);
        m_directory = read ? *read : TZipMaster::ArchiveDirectory();
        if (!read.reason().isEmpty())
            m_message = read.reason();
    }

    // Adds `files`, encrypted with `password` unless it is empty; the number
    // of files added.
    int add(const QStringList& files, const QString& password = QString(), bool createOnly = false)
    {
        TZipMaster::AddRequest request;
        request.archivePath = m_archive;
        request.files = files;
        request.encrypt = !password.isEmpty();
        request.createOnly = createOnly;
        const Result<TZipMaster::AddReport> added = m_engine.AddToArchive(request, password);
        if (!added) {
            m_message = added.reason();
            return 0;
        }
        m_batchBytes = added->batchBytes;
        m_directory = added->directory;
        m_message = added->message;
        return added->added;
    }

    // Extracts `entries` (all when empty) into `folder`; the number written.
    int extract(const QString& folder, const QString& password, const QStringList& entries = QStringList(),
        const QString& asName = QString())
    {
        TZipMaster::ExtractRequest request;
        request.archivePath = m_archive;
        request.entries = entries;
        request.targetFolder = folder;
        request.asName = asName;
        const Result<TZipMaster::ExtractReport> extracted = m_engine.ExtractFromArchive(request, password);
        if (!extracted) {
            m_message = extracted.reason();
            return 0;
        }
        m_message = extracted->message;
        m_groupsDecryptedApart = extracted->groupsDecryptedApart;
        return extracted->written;
    }

    const QString& archive() const { return m_archive; }
    const QList<TZipMaster::ZipDirEntry>& entries() const { return m_directory.entries; }
    std::uint32_t archiveBytes() const { return m_directory.archiveBytes; }
    std::uint32_t batchBytes() const { return m_batchBytes; }
    const QString& message() const { return m_message; }
    // Of the last extraction: groups decrypted side by side (ExtractReport).
    std::uint64_t groupsDecryptedApart() const { return m_groupsDecryptedApart; }

private:
    TZipMaster m_engine;
    QString m_archive;
    TZipMaster::ArchiveDirectory m_directory;
    std::uint32_t m_batchBytes = 0;
    QString m_message;
    std::uint64_t m_groupsDecryptedApart = 0;
};
