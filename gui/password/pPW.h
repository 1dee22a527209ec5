#pragma once
// The enter-password window, shown at start-up while a password is set. OK
// takes the typed text as TypedPassword; Exit (and Esc) empties it; the close
// box leaves it as it was. Its edit keeps its text for the run.

#include "core/password/SecretText.h"

#include <QDialog>
#include <QString>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

class TfrmPW : public QDialog {
    Q_OBJECT

public:
    explicit TfrmPW(QWidget* parent = nullptr);
    ~TfrmPW() override;

    QLabel* Label1 = nullptr; // "Enter password:"
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr; // "&OK"
    QPushButton* Button2 = nullptr; // "E&xit"

    // The last entry: empty at program start, set by OK, emptied by Exit.
    // It refers to locked memory of the window's own, wiped when the entry
    // changes.
    QString TypedPassword;

    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    SecretText m_typed;
};
