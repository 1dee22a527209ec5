#pragma once
// Writes a whole buffer to a file, however many calls the system takes for
// it. A disk that takes only part of a write refuses the rest with its own
// reason on the next call ("No space left on device", "File too large"); a
// single short write would leave only Qt's "Unknown error" to tell.
//
// Part of the archive engine and the restore steps.

#include "base/Status.h"
#include "platform/SystemError.h"

#include <QFile>
#include <QString>

#include <cerrno>

inline Status WriteAll(QFile& file, const char* data, qint64 len)
{
    while (len > 0) {
        errno = 0;
        const qint64 n = file.write(data, len);
        if (n <= 0) {
            const int code = errno;
            return Failure(file.error() != QFileDevice::NoError || code == 0 ? file.errorString()
                                                                             : Platform::SystemErrorText(code));
        }
        data += n;
        len -= n;
    }
    return {};
}
