#pragma once
// The set-password window: a password and its confirmation, or both blank
// for none. OK encodes the password (core/password/crypt.h); whoever shows the
// window writes the store afterwards. Its edits keep their text for the run.

#include <QDialog>

class ProgramPassword;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

class TfrmPassword : public QDialog {
    Q_OBJECT

public:
    // `password` takes the new password's verifier when OK is accepted.
    explicit TfrmPassword(ProgramPassword& password, QWidget* parent = nullptr);
    ~TfrmPassword() override;

    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr; // the explanation on the panel
    QLabel* Label2 = nullptr; // "Enter password:"
    QLabel* Label3 = nullptr; // "Again to confirm:"
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button1 = nullptr; // "&OK"

    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    ProgramPassword& m_password;
};
