// The main window's Help menu: the help file and the about window.
#include "app/main.h"

#include "app/AppInfo.h"
#include "app/Paths.h"
#include "platform/HelpViewer.h"
#include "ui/HelpWindow.h"
#include "ui/about.h"

void TfrmMain::Help2Click()
{
    // The help file is looked for beside the program, wherever it was started from.
    const QString helpFile = Paths::ProgramFolder() + AppInfo::HelpFileName;
    if (!Platform::ShowSystemHelp(this, helpFile))
        THelpWindow::ShowContents(this, helpFile);
}

void TfrmMain::About1Click()
{
    frmAbout->show();
    frmAbout->raise();
    frmAbout->activateWindow();
}
