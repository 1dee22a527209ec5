// The main window's Help menu: the help file and the about window.
#include "app/main.h"

#include "ui/about.h"

void TfrmMain::Help2Click() {}

void TfrmMain::About1Click()
{
    frmAbout->show();
    frmAbout->raise();
}
