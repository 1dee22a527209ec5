#include "gui/commands/PasswordChangeCommand.h"

#include "core/password/SecretText.h"
#include "core/password/crypt.h"
#include "gui/commands/Prompts.h"
#include "gui/common/raise.h"
#include "gui/password/pPassword.h"

#include <QLineEdit>

TPasswordChangeCommand::TPasswordChangeCommand(
    ProgramPassword& password, TfrmPassword& passwordWindow, TPrompts& prompts)
    : m_password(password)
    , m_passwordWindow(passwordWindow)
    , m_prompts(prompts)
{
}

void TPasswordChangeCommand::Run()
{
    m_prompts.MessageBox(
        QStringLiteral("WARNING: If you change your password, any archives saved with your old password will "
                       "not restore with the new password.  You will have to change the password back to "
                       "restore them, so write it down somewhere!"),
        QStringLiteral("WARNING"));
    const QString keyName = MakeStoreKeyName(GetMachineSerial());
    // The old password is not asked for; the window's edits still hold what
    // was last typed into them.
    m_passwordWindow.exec();
    m_password.WritePasswordStore(keyName);
    // After OK the new password verifies; after the close box the old one
    // stays the password of the run.
    // A copy of the first characters, when the entry is longer, is ours to wipe.
    QString typed = m_passwordWindow.Edit1->text().left(MaxPasswordLength);
    // Wiped however the check ends, a failure to protect the password among them.
    const Result<bool> derived = m_password.DerivePassword(typed);
    WipeText(typed);
    ValueOrRaise(derived);
}
