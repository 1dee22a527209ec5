#include "support/StartupFixture.h"

#include "app/SettingsStore.h"
#include "password/crypt.h"

namespace StartupFixture {

void prepareKnownMachine(const QString& searchPath, const QString& password)
{
    // The store as the last run left it...
    ResetPasswordModule();
    EncodePassword(password);
    WritePasswordStore(MakeStoreKeyName(GetMachineSerial()));
    // ...and the password module as a new run finds it: nothing known yet.
    ResetPasswordModule();
    WriteSetting(QStringLiteral("SearchPath"), searchPath);
}

} // namespace StartupFixture
