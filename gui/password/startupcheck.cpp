// The start-up password check, run first when the main window is shown.
#include "gui/password/startup.h"

#include "core/password/SecretText.h"
#include "core/password/crypt.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/messages.h"
#include "gui/common/raise.h"
#include "gui/password/pPW.h"
#include "gui/password/pPassword.h"

#include <QDir>
#include <QLineEdit>

namespace {

// The store holds only a verifier, so the password of the run is what was
// typed into the set-password window, when the verifier accepts it: after OK
// it is the first characters of the new password (or none); after the close
// box it does not verify and the password of the run stays as it was.
void TakePasswordJustSet(ProgramPassword& password, const TfrmPassword& frmPassword)
{
    // A copy of the first characters, when the entry is longer, is ours to wipe.
    QString typed = frmPassword.Edit1->text().left(MaxPasswordLength);
    // Wiped however the check ends, a failure to protect the password among them.
    const Result<bool> derived = password.DerivePassword(typed);
    WipeText(typed);
    ValueOrRaise(derived);
}

} // namespace

StartupOutcome CheckPasswordAtStartup(ProgramPassword& password, TfrmPassword& frmPassword, TfrmPW& frmPW)
{
    // The password store's name for this machine.
    const QString keyName = MakeStoreKeyName(GetMachineSerial());
    // Open it; a missing store is created, holding no password.
    const bool existed = password.OpenPasswordStore(keyName);
    // The entry is empty at program start: with no password stored it is
    // the password of the run; with one stored it does not verify.
    const bool typedAccepted = ValueOrRaise(password.DerivePassword(frmPW.TypedPassword));

    // First start on this machine: the default paths are stored and the user
    // may set a password.
    if (!existed) {
        WriteSettingOrRaise(Setting::SearchPath, DefaultSearchPath);
        WriteSettingOrRaise(Setting::OutlookExpressPath, DefaultOutlookExpressPath);
        frmPassword.exec();
        password.WritePasswordStore(keyName);
        TakePasswordJustSet(password, frmPassword);
        return StartupOutcome::GoOn;
    }

    // A store that lost its password is not a user without one: say so, and
    // ask for a new password as at a first start (the settings stay).
    if (password.StoreUnreadable()) {
        PlainMessage(QStringLiteral("The password store %1 holds no password that can be read; it may be damaged. "
                                    "Please set a new password, or leave it blank to use none. Archives saved "
                                    "before still need the password they were saved with.")
                         .arg(QDir::toNativeSeparators(PasswordStoreLocation(keyName))));
        frmPassword.exec();
        password.WritePasswordStore(keyName);
        TakePasswordJustSet(password, frmPassword);
        return StartupOutcome::GoOn;
    }

    // No password set: nothing to ask.
    if (!password.PasswordIsSet())
        return StartupOutcome::GoOn;

    // Ask until the right password is typed, or the user gives up.
    bool accepted = typedAccepted;
    for (;;) {
        if (accepted)
            return StartupOutcome::GoOn;
        frmPW.exec();
        if (frmPW.TypedPassword.isEmpty())
            return StartupOutcome::CloseProgram;
        // Letter case matters; only the stored length is accepted.
        accepted = ValueOrRaise(password.DerivePassword(frmPW.TypedPassword));
        if (!accepted)
            MessageBox(QStringLiteral("Incorrect password, please try again."), QStringLiteral("Incorrect Password"));
    }
}
