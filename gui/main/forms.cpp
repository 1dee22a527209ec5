#include "gui/main/forms.h"

#include "gui/about/about.h"
#include "gui/main/main.h"
#include "gui/options/options.h"
#include "gui/password/pPW.h"
#include "gui/password/pPassword.h"

#include <QtGlobal>

static void initResources()
{
    // The pictures live in the static GUI library; name them so the linker keeps them.
    Q_INIT_RESOURCE(nestkpr);
}

void CreateAllForms()
{
    initResources();
    // frmMain first: its creation runs FormCreate while no other window exists.
    frmMain = new TfrmMain();
    frmOptions = new TfrmOptions();
    frmAbout = new TfrmAbout();
    frmPassword = new TfrmPassword(frmMain->Password());
    frmPW = new TfrmPW();
}

void DestroyAllForms()
{
    delete frmPW;
    frmPW = nullptr;
    delete frmPassword;
    frmPassword = nullptr;
    delete frmAbout;
    frmAbout = nullptr;
    delete frmOptions;
    frmOptions = nullptr;
    delete frmMain;
    frmMain = nullptr;
}
