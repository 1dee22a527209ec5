#include "gui/password/pPW.h"

#include "core/password/crypt.h"
#include "gui/common/messages.h"
#include "gui/common/raise.h"
#include "gui/password/dialoglook.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace {

constexpr int kClientWidth = 368;
constexpr int kClientHeight = 42;
// The edits take no more than a password can hold, so that what is typed and
// confirmed is the whole password, the one that later opens the program and
// the archives; a 21st character is refused where it is typed.
constexpr int kMaxTypedLength = MaxPasswordLength;

} // namespace

TfrmPW::TfrmPW(QWidget* parent)
    : QDialog(parent)
    , m_typed(kMaxTypedLength)
{
    setObjectName(QStringLiteral("frmPW"));
    setWindowTitle(QStringLiteral("Enter Password"));
    // Single fixed border with the usual title-bar buttons, above other windows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint
        | Qt::WindowStaysOnTopHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(PasswordWindowFont());

    Label1 = new QLabel(QStringLiteral("Enter password:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The design's 88 px hold the label in Arial; where another face stands
    // in for it (Liberation Sans on most Linux desktops) the label takes what
    // it needs from the edit beside it, which keeps its right edge.
    const int labelWidth = std::max(88, Label1->fontMetrics().horizontalAdvance(Label1->text()));
    Label1->setGeometry(8, 11, labelWidth, 21);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    const int editLeft = 8 + labelWidth + 2;
    Edit1->setGeometry(editLeft, 11, 236 - editLeft, 21);
    Label1->setBuddy(Edit1);
    Edit1->setMaxLength(kMaxTypedLength);
    UseStarEcho(Edit1);

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(242, 9, 58, 25);
    Button1->setDefault(true);

    Button2 = new QPushButton(QStringLiteral("E&xit"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(304, 9, 58, 25);

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);
    Edit1->setFocus();

    ConnectGuarded(Button1, &QPushButton::clicked, this, &TfrmPW::Button1Click);
    ConnectGuarded(Button2, &QPushButton::clicked, this, &TfrmPW::Button2Click);
}

TfrmPW::~TfrmPW() = default;

void TfrmPW::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    CentreOnDesktop(this);
}

void TfrmPW::keyPressEvent(QKeyEvent* event)
{
    // Esc presses the cancel button, Exit. (The close box only closes the
    // window and leaves the last entry as it was.)
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Button2->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmPW::Button1Click()
{
    TypedPassword = ValueOrRaise(m_typed.set(Edit1->text()));
    accept();
}

void TfrmPW::Button2Click()
{
    TypedPassword.clear();
    m_typed.clear();
    reject();
}
