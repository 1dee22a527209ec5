#include "gui/password/pPassword.h"

#include "base/CodePage.h"
#include "core/password/crypt.h"
#include "gui/common/messages.h"
#include "gui/common/raise.h"
#include "gui/password/dialoglook.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int kClientWidth = 397;
constexpr int kClientHeight = 208;
// The edits take no more than a password can hold, so that what is typed and
// confirmed is the whole password, the one that later opens the program and
// the archives; a 21st character is refused where it is typed.
constexpr int kMaxTypedLength = MaxPasswordLength;

const QString kMismatchText = QStringLiteral(
    "You must enter a password and correctly re-enter the same password to confirm, or leave both blank.");
const QString kMismatchCaption = QStringLiteral("Enter Password and Confirm");
const QString kCharacterText = QStringLiteral(
    "The password contains a character that cannot be used in a password. Please use only letters, digits and "
    "signs of the Western European character set (Windows-1252).");

} // namespace

TfrmPassword::TfrmPassword(ProgramPassword& password, QWidget* parent)
    : QDialog(parent)
    , m_password(password)
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("Set Nestkeeper Password"));
    // Dialog border: fixed size, a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    setFont(PasswordWindowFont());

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setFocusPolicy(Qt::NoFocus);
    Panel1->setGeometry(8, 8, kClientWidth - 16, 92);

    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setWordWrap(true);
    Label1->setText(QStringLiteral(
        "All Nestkeeper functions are secured by a single password. Enter and confirm your password here, and WRITE "
        "IT DOWN somewhere safe!  If you don't want to use a password, leave it blank.  You can add or change it "
        "later under the menu Options."));
    Label1->setGeometry(8, 6, Panel1->width() - 16, Panel1->height() - 12);

    Label2 = new QLabel(QStringLiteral("Enter password:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(40, 118, 110, 21);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(160, 118, 193, 21);

    Label3 = new QLabel(QStringLiteral("Again to confirm:"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setGeometry(40, 146, 110, 21);
    Edit2 = new QLineEdit(this);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    Edit2->setGeometry(160, 146, 193, 21);
    // The labels name their edits, for screen readers too.
    Label2->setBuddy(Edit1);
    Label3->setBuddy(Edit2);

    for (QLineEdit* edit : { Edit1, Edit2 }) {
        edit->setMaxLength(kMaxTypedLength);
        UseStarEcho(edit);
    }

    Button1 = new QPushButton(QStringLiteral("&OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(kClientWidth - 8 - 75, kClientHeight - 8 - 25, 75, 25);
    Button1->setDefault(true);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Button1);
    Edit1->setFocus();

    ConnectGuarded(Button1, &QPushButton::clicked, this, &TfrmPassword::Button1Click);
}

TfrmPassword::~TfrmPassword() = default;

void TfrmPassword::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    CentreOnDesktop(this);
}

void TfrmPassword::Button1Click()
{
    // Exact comparison: letter case matters, and one blank edit differs from
    // one that is not.
    if (Edit1->text() != Edit2->text()) {
        MessageBox(kMismatchText, kMismatchCaption);
        return;
    }
    // Archives are encrypted with the password's Windows-1252 bytes; a
    // character outside it could never be typed back the same way.
    if (!CodePage::Representable(Edit1->text())) {
        MessageBox(kCharacterText, kMismatchCaption);
        return;
    }
    RaiseOnFailure(m_password.EncodePassword(Edit1->text()));
    accept();
}
