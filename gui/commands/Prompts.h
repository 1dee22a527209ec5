#pragma once
// What a command asks the user and tells them: its file dialog, a message
// box, a plain message and the input prompt. The windows hand the commands
// TWindowPrompts, which shows the program's own dialogs (gui/common), the
// ones tests answer (FileDialogs::setAnswerer, a modal answerer).

#include <QMessageBox>
#include <QString>

class QWidget;
class TFileDialog;

class TPrompts {
public:
    virtual ~TPrompts() = default;

    // Runs the dialog; true when the user confirmed a file (the dialog's
    // FileName() then holds its path).
    virtual bool Execute(TFileDialog& dialog) = 0;
    virtual QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
        QMessageBox::StandardButtons buttons = QMessageBox::Ok, QMessageBox::Icon icon = QMessageBox::NoIcon)
        = 0;
    virtual void PlainMessage(const QString& text) = 0;
    // The input prompt, starting from `value`; true with `value` holding what
    // was typed, false when the user cancelled.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
};

class TWindowPrompts final : public TPrompts {
public:
    // `owner`: the window the input prompt belongs to.
    explicit TWindowPrompts(QWidget* owner)
        : m_owner(owner)
    {
    }

    bool Execute(TFileDialog& dialog) override;
    QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
        QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) override;
    void PlainMessage(const QString& text) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;

private:
    QWidget* m_owner;
};
