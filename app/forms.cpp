#include "app/forms.h"

#include "app/main.h"
#include "password/pPW.h"
#include "password/pPassword.h"
#include "ui/about.h"
#include "ui/options.h"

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
