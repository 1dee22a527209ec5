#include "gui/commands/Prompts.h"

#include "gui/common/filedialogs.h"
#include "gui/common/messages.h"

#include <QInputDialog>
#include <QLabel>

bool TWindowPrompts::Execute(TFileDialog& dialog)
{
    return dialog.Execute();
}

QMessageBox::StandardButton TWindowPrompts::MessageBox(
    const QString& text, const QString& caption, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)
{
    return ::MessageBox(text, caption, buttons, icon);
}

void TWindowPrompts::PlainMessage(const QString& text)
{
    ::PlainMessage(text);
}

bool TWindowPrompts::InputQuery(const QString& caption, const QString& prompt, QString& value)
{
    QInputDialog dialog(m_owner);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextValue(value);
    // A long explanation wraps at about sixty characters instead of
    // stretching the prompt across the screen.
    if (auto* label = dialog.findChild<QLabel*>()) {
        label->setWordWrap(true);
        label->setMinimumWidth(label->fontMetrics().averageCharWidth() * 60);
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = dialog.textValue();
    return true;
}
