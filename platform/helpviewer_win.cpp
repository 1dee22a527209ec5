#include "platform/helpviewer.h"

#include "base/CodePage.h"
#include "platform/SystemError.h"

#include <QWidget>

#include <windows.h>
// needs the declarations of windows.h
#include <htmlhelp.h>

namespace Platform {

Result<bool> ShowSystemHelp(QWidget* caller, const QString& helpFile)
{
    const QByteArray file = CodePage::Encode(helpFile).value_or(helpFile.toLocal8Bit());
    const HWND parent = caller ? reinterpret_cast<HWND>(caller->winId()) : nullptr;
    if (HtmlHelpA(parent, file.constData(), HH_DISPLAY_TOC, 0) != nullptr)
        return true;
    const DWORD code = GetLastError();
    if (code == 0)
        return Failure(QStringLiteral("A Win32 API function failed"));
    return Failure(
        QStringLiteral("Win32 Error.  Code: %1.\n%2").arg(code).arg(SystemErrorText(static_cast<int>(code))));
}

} // namespace Platform
