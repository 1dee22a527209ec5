#pragma once
// The program's windows as a test holds them: created and released as the
// program does (CreateAllForms), and named as the program's design names
// them, so that a test reads frmMain->TreeView1 as the design does. A test
// class derives from it; nothing is global.

#include "gui/about/about.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "gui/options/options.h"
#include "gui/password/pPW.h"
#include "gui/password/pPassword.h"

#include <memory>

class TestWindows {
public:
    void CreateAllForms()
    {
        m_windows = ::CreateAllForms();
        frmMain = &m_windows->Main();
        frmOptions = &m_windows->Options();
        frmAbout = &m_windows->About();
        frmPassword = &m_windows->Password();
        frmPW = &m_windows->PW();
    }

    void DestroyAllForms()
    {
        frmMain = nullptr;
        frmOptions = nullptr;
        frmAbout = nullptr;
        frmPassword = nullptr;
        frmPW = nullptr;
        m_windows.reset();
    }

    TfrmMain* frmMain = nullptr;
    TfrmOptions* frmOptions = nullptr;
    TfrmAbout* frmAbout = nullptr;
    TfrmPassword* frmPassword = nullptr;
    TfrmPW* frmPW = nullptr;

private:
    std::unique_ptr<TProgramWindows> m_windows;
};
