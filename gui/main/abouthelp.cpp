// The main window's Help menu: the help file and the about window.
#include "gui/main/main.h"

#include "base/AppInfo.h"
#include "core/settings/Paths.h"
#include "gui/about/about.h"
#include "gui/about/helpwindow.h"
#include "gui/common/raise.h"
#include "platform/helpviewer.h"

void TfrmMain::Help2Click()
{
    // The help file is looked for in the program's data folder (beside the
    // program, or share/nestkeeper when installed), wherever it was started from.
    const QString helpFile = Paths::DataFolder() + AppInfo::HelpFileName;
    if (!ValueOrRaise(Platform::ShowSystemHelp(this, helpFile)))
        THelpWindow::ShowContents(this, helpFile);
}

void TfrmMain::About1Click()
{
    m_windows->About.show();
    m_windows->About.raise();
    m_windows->About.activateWindow();
}
