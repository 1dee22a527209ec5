#include "gui/password/dialoglook.h"

#include "gui/common/fonts.h"
#include "gui/common/outergeometry.h"

#include <QApplication>
#include <QFont>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QWidget>

namespace {

// The application's style with one change: the echo character of password
// edits is "*".
class StarEchoStyle : public QProxyStyle {
public:
    int styleHint(
        StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* starEchoStyle()
{
    // One instance for every edit, owned by the application so that it
    // outlives the windows (a widget must not outlive its style).
    static QPointer<StarEchoStyle> style;
    if (!style) {
        style = new StarEchoStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

void UseStarEcho(QLineEdit* edit)
{
    edit->setStyle(starEchoStyle());
    edit->setEchoMode(QLineEdit::Password);
}

void CentreOnDesktop(QWidget* window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    OuterGeometry::CentreOuter(window, screen->geometry());
}

QFont PasswordWindowFont()
{
    return ArialPx(13);
}
