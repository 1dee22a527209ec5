#include "platform/HelpViewer.h"

#include "app/Errors.h"
#include "platform/SystemError.h"
#include "ui/ChmFile.h"
#include "ui/HelpWindow.h"

#include <QWidget>

namespace Platform {

void ShowHelpContents(QWidget* caller, const QString& helpFile)
{
    auto file = std::make_unique<ChmFile>();
    if (!file->open(helpFile)) {
        const int code = file->errorCode();
        if (code == 0)
            throw EError(QStringLiteral("A system function failed"));
        throw EError(QStringLiteral("System Error.  Code: %1.\n%2").arg(code).arg(SystemErrorText(code)));
    }
    // One viewer per calling window, kept with it: each call brings it up
    // again with the file read afresh.
    THelpWindow* window = caller ? caller->findChild<THelpWindow*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (!window)
        window = new THelpWindow(caller);
    window->showFile(std::move(file));
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace Platform
