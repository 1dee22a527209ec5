#pragma once
// The program's five windows, owned together: created once each, in the
// order the program relies on (frmMain, frmOptions, frmAbout, frmPassword,
// frmPW), released in the opposite order. The main window is handed the
// other four; none of them knows the main window.

#include <memory>

class TfrmAbout;
class TfrmMain;
class TfrmOptions;
class TfrmPassword;
class TfrmPW;

class TProgramWindows {
public:
    TProgramWindows();
    ~TProgramWindows();
    TProgramWindows(const TProgramWindows&) = delete;
    TProgramWindows& operator=(const TProgramWindows&) = delete;

    TfrmMain& Main() const { return *m_main; }
    TfrmOptions& Options() const { return *m_options; }
    TfrmAbout& About() const { return *m_about; }
    TfrmPassword& Password() const { return *m_password; }
    TfrmPW& PW() const { return *m_pw; }

private:
    std::unique_ptr<TfrmMain> m_main;
    std::unique_ptr<TfrmOptions> m_options;
    std::unique_ptr<TfrmAbout> m_about;
    std::unique_ptr<TfrmPassword> m_password;
    std::unique_ptr<TfrmPW> m_pw;
};

std::unique_ptr<TProgramWindows> CreateAllForms();
