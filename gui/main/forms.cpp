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

TProgramWindows::TProgramWindows()
{
    initResources();
    // frmMain first: its creation runs FormCreate while no other window exists.
    m_main = std::make_unique<TfrmMain>();
    m_options = std::make_unique<TfrmOptions>();
    m_about = std::make_unique<TfrmAbout>();
    m_password = std::make_unique<TfrmPassword>(m_main->Password());
    m_pw = std::make_unique<TfrmPW>();
    m_main->AttachWindows({ *m_options, *m_about, *m_password, *m_pw });
}

TProgramWindows::~TProgramWindows()
{
    m_pw.reset();
    m_password.reset();
    m_about.reset();
    m_options.reset();
    m_main.reset();
}

std::unique_ptr<TProgramWindows> CreateAllForms()
{
    return std::make_unique<TProgramWindows>();
}
