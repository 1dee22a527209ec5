#include "platform/RegularFile.h"

#include "platform/FileNames.h"
#include "platform/SystemError.h"

#include <QFile>

#include <QDir>

#include <windows.h>

namespace Platform {

Result<FileKind> ReadableFileKind(const QString& path)
{
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FileKind::Missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileKind::Folder;
    // Opening for reading never waits on Windows; what was opened tells
    // whether it is a file on a disk or a pipe or device.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Failure(SystemErrorText(static_cast<int>(GetLastError())));
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    return type == FILE_TYPE_DISK ? FileKind::Regular : FileKind::NotRegular;
}

Status OpenRegularFileForReading(QFile& file, const QString& path)
{
    const Result<FileKind> kind = ReadableFileKind(path);
    if (!kind)
        return kind.status();
    if (*kind != FileKind::Regular)
        return Failure(QStringLiteral("It is not a file"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Failure(file.errorString());
    return {};
}

} // namespace Platform
