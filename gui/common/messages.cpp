#include "gui/common/messages.h"

#include "base/AppInfo.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QWidget>

namespace {

// What a title bar takes besides its caption: the window's icon, the close,
// maximise and minimise buttons and their margins.
constexpr int kTitleBarChrome = 110;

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

// A short text makes a narrow box, and the window manager cuts its caption
// to fit the title bar: the box is made wide enough for the caption in the
// title bar's (bold) font, beside the title bar's icon and buttons.
void KeepCaptionVisible(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarChrome;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
        grid->columnCount());
}

} // namespace

QMessageBox::StandardButton MessageBox(
    const QString& text, const QString& caption, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon)
{
    QMessageBox box(icon, caption, text, buttons, dialogParent());
    box.setTextFormat(Qt::PlainText);
    if (anyVisibleWindowStaysOnTop())
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    KeepCaptionVisible(box);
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
