#include "platform/shellopen.h"

#include <QDesktopServices>
#include <QUrl>

namespace Platform::detail {

bool ShellOpenNative(const QString& link)
{
    const QUrl url(link, QUrl::TolerantMode);
    return url.isValid() && QDesktopServices::openUrl(url);
}

} // namespace Platform::detail
