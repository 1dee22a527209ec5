#include "support/StartupFixture.h"

#include "core/password/crypt.h"
#include "core/settings/SettingsStore.h"

namespace StartupFixture {

void prepareKnownMachine(const QString& searchPath, const QString& password)
{
    // The store as the last run left it; the run to come starts with a
    // password of its own that knows nothing yet.
    ProgramPassword lastRun;
    lastRun.EncodePassword(password);
    lastRun.WritePasswordStore(MakeStoreKeyName(GetMachineSerial()));
    WriteSetting(QStringLiteral("SearchPath"), searchPath);
}

} // namespace StartupFixture
