#include "platform/FlushToDisk.h"

#include "platform/SystemError.h"

#include <QDir>
#include <QFileDevice>

#include <windows.h>

namespace Platform {

Status FlushFile(QFileDevice& file)
{
    if (!file.flush())
        return Failure(file.errorString());
    // Qt does not hand out its native handle; a second handle on the same
    // file flushes the same system cache.
    const std::wstring name = QDir::toNativeSeparators(file.fileName()).toStdWString();
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return Failure(SystemErrorText(static_cast<int>(GetLastError())));
    const bool ok = FlushFileBuffers(handle) != 0;
    const DWORD code = GetLastError();
    CloseHandle(handle);
    if (!ok)
        return Failure(SystemErrorText(static_cast<int>(code)));
    return {};
}

DataFlusher::DataFlusher(QFileDevice& file)
{
    // As in FlushFile(): a second handle on the same file.
    const std::wstring name = QDir::toNativeSeparators(file.fileName()).toStdWString();
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        m_handle = handle;
}

DataFlusher::~DataFlusher()
{
    if (m_handle)
        CloseHandle(static_cast<HANDLE>(m_handle));
}

Status DataFlusher::flush()
{
    if (!m_handle)
        return Failure(SystemErrorText(static_cast<int>(ERROR_INVALID_HANDLE)));
    if (FlushFileBuffers(static_cast<HANDLE>(m_handle)) == 0)
        return Failure(SystemErrorText(static_cast<int>(GetLastError())));
    return {};
}

// Windows writes its cache back on its own schedule; FlushFile() waits for
// what is left.
void StartWriteBack(QFileDevice&, qint64, qint64) { }

// NTFS journals its names, and the renames are made with
// MOVEFILE_WRITE_THROUGH, so there is nothing more to flush.
bool FlushFolder(const QString&)
{
    return true;
}

bool MakeFolders(const QString& folder)
{
    return QDir().mkpath(folder);
}

} // namespace Platform
