#include "platform/UnnamedFile.h"

#include "platform/ReadAt.h"
#include "platform/SystemError.h"

#include <QDir>
#include <QRandomGenerator>

#include <windows.h>

namespace Platform {

Result<std::unique_ptr<UnnamedFile>> UnnamedFile::Create(const QString& folder)
{
    const QString dir = QDir::toNativeSeparators(folder.isEmpty() ? QDir::tempPath() : folder);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = dir + QLatin1Char('\\') + QStringLiteral(".nestkeeper-spill-")
            + QString::number(QRandomGenerator::system()->generate64(), 36);
        // Shared with no one, gone when the last handle closes (the
        // process's end closes it too), kept in memory where the cache allows.
        const HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ | GENERIC_WRITE, 0,
            nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return std::unique_ptr<UnnamedFile>(new UnnamedFile(reinterpret_cast<std::intptr_t>(h)));
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return Failure(SystemErrorText(int(error)));
    }
    return Failure(SystemErrorText(int(ERROR_FILE_EXISTS)));
}

Result<std::unique_ptr<UnnamedFile>> UnnamedFile::CreateNamedThenDropped(const QString& folder)
{
    return Create(folder);
}

UnnamedFile::~UnnamedFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

Status UnnamedFile::writeAt(std::uint64_t offset, const void* data, std::size_t length)
{
    const auto* src = static_cast<const char*>(data);
    while (length > 0) {
        OVERLAPPED at {};
        at.Offset = DWORD(offset & 0xffffffffu);
        at.OffsetHigh = DWORD(offset >> 32);
        const DWORD want = length > 0x40000000u ? 0x40000000u : DWORD(length);
        DWORD done = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), src, want, &done, &at) || done == 0)
            return Failure(SystemErrorText(int(GetLastError())));
        src += done;
        offset += done;
        length -= done;
    }
    return {};
}

bool UnnamedFile::readAt(std::uint64_t offset, void* out, std::size_t length)
{
    return ReadAtHandle(m_handle, offset, out, length);
}

} // namespace Platform
