#include "support/StartupFixture.h"

#include "core/password/crypt.h"
#include "core/settings/SettingsStore.h"

namespace StartupFixture {

void prepareKnownMachine(const QString& searchPath, const QString& password)
{
    // The store as the last run left it; the run to come starts with a
    // password of its own that knows nothing yet.
    ProgramPassword lastRun;
    if (const Status encoded = lastRun.EncodePassword(password); !encoded)
        qFatal("%s", qPrintable(encoded.reason()));
    lastRun.WritePasswordStore(MakeStoreKeyName(GetMachineSerial()));
    if (const Status written = WriteSetting(Setting::SearchPath, searchPath); !written)
        qFatal("%s", qPrintable(written.reason()));
}

} // namespace StartupFixture
