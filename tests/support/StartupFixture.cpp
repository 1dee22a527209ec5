#include "support/StartupFixture.h"

#include "app/settings.h"

namespace StartupFixture {

void prepareKnownMachine(const QString& searchPath, const QString& password)
{
    Q_UNUSED(password);
    WriteSetting(QStringLiteral("SearchPath"), searchPath);
}

} // namespace StartupFixture
