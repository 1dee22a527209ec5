#include "app/Messages.h"

#include "app/AppInfo.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {

QWidget* dialogParent()
{
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// A message must never open hidden behind one of the program's windows that
// stays on top (the options and password windows do).
bool anyVisibleWindowStaysOnTop()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            return true;
    }
    return false;
}

} // namespace

QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                       QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, buttons, dialogParent());
    box.setTextFormat(Qt::PlainText);
    if (anyVisibleWindowStaysOnTop())
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (buttons.testFlag(QMessageBox::Ok))
        box.setDefaultButton(QMessageBox::Ok);
    if (buttons.testFlag(QMessageBox::Cancel))
        box.setEscapeButton(QMessageBox::Cancel);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void PlainMessage(const QString& text)
{
    MessageBox(text, AppInfo::ApplicationTitle, QMessageBox::Ok);
}

void ErrorBox(const QString& errorMessage)
{
    MessageBox(ErrorBoxText(errorMessage), AppInfo::ApplicationTitle, QMessageBox::Ok, QMessageBox::Critical);
}
