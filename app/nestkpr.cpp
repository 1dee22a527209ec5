// Program entry. Command-line arguments are ignored: the toolkit is given the
// program's name alone, so that none of its own options (a window title, a
// mirrored layout, another platform) can be passed in from outside.
#include "base/AppInfo.h"
#include "core/journal/Journal.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "platform/ProcessProtection.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Before anything holds the password: no core dump, no tracing.
    Platform::ProtectProcessMemory();

    static char defaultName[] = "nestkpr";
    // QApplication keeps references to both for the whole run.
    static int toolkitArgc = 1;
    static char* toolkitArgv[] = { argc > 0 && argv[0] ? argv[0] : defaultName, nullptr };
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setApplicationName(AppInfo::ApplicationName);
    QApplication::setOrganizationName(AppInfo::OrganisationName);
    // The installed menu entry: the desktop matches the windows to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.brindlecot.Nestkeeper"));
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<TProgramWindows> windows = CreateAllForms();
    QObject::connect(&windows->Main(), &TfrmMain::mainWindowClosed, &app, &QApplication::quit, Qt::QueuedConnection);
    windows->Main().show();
    const int result = app.exec();
    windows.reset();
    // A file that the last save or restore replaced may still be on its way
    // out; its journal ends with it.
    Journal::WaitForCommits();
    return result;
}
