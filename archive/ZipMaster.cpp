#include "archive/ZipMaster.h"

#include <QCoreApplication>

TZipMaster::TZipMaster(QObject* parent) : QObject(parent) {}

TZipMaster::~TZipMaster() = default;

QString TZipMaster::ZipFilename() const
{
    return m_zipFilename;
}

void TZipMaster::setZipFilename(const QString& path)
{
    m_zipFilename = path;
    readDirectory();
}

int TZipMaster::AddToArchive()
{
    FSpecArgs.clear();
    setLastMessage(QStringLiteral("not implemented"));
    return 0;
}

const QList<TZipMaster::ZipDirEntry>& TZipMaster::EntryList() const
{
    return m_entries;
}

QString TZipMaster::LastMessage() const
{
    return m_lastMessage;
}

std::uint32_t TZipMaster::BatchBytes() const
{
    return m_batchBytes;
}

std::uint32_t TZipMaster::ArchiveBytes() const
{
    return m_archiveBytes;
}

void TZipMaster::raiseProgress(int progrType, const QString& filename, qint64 fileSize)
{
    Q_EMIT OnProgress(progrType, filename, fileSize);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TZipMaster::readDirectory()
{
    m_entries.clear();
    m_archiveBytes = 0;
}

void TZipMaster::setLastMessage(const QString& text)
{
    QString trimmed = text;
    while (!trimmed.isEmpty() && trimmed.back().isSpace())
        trimmed.chop(1);
    m_lastMessage = trimmed;
}
