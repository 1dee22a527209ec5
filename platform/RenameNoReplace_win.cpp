#include "platform/RenameNoReplace.h"

#include "platform/SystemError.h"

#include <QDir>

#include <windows.h>

namespace Platform {

Status RenameNoReplace(const QString& from, const QString& to)
{
    const std::wstring src = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring dst = QDir::toNativeSeparators(to).toStdWString();
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists, and
    // it fails with a sharing violation while another process holds `from`
    // open without delete sharing, which is how a locked folder file shows.
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_WRITE_THROUGH))
        return {};
    return Failure(SystemErrorText(static_cast<int>(GetLastError())));
}

Result<bool> RenameUnlessHeld(const QString& from, const QString& to)
{
    return bool(RenameNoReplace(from, to));
}

} // namespace Platform
