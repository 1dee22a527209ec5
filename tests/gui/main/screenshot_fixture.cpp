// Prepares what scripts/screenshot.sh shows: two mail stores below the folder
// given, a search path pointing there, and a password store without a
// password, so the program starts straight into its main window. The caller
// points XDG_CONFIG_HOME and XDG_DATA_HOME at a folder of its own first.
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    InitTestApplication();
    if (argc != 2) {
        std::fprintf(stderr, "usage: nk_screenshot_fixture <folder for the mail stores>\n");
        return 2;
    }
    const QString root = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(root);
    StoreBuilder::makeStore(root, QStringLiteral("Identities/{3F2A7C10-5B1E-4D2A-9C33-1A2B3C4D5E6F}/Microsoft"),
        { QStringLiteral("Inbox.dbx"), QStringLiteral("Outbox.dbx"), QStringLiteral("Sent Items.dbx"),
            QStringLiteral("Deleted Items.dbx"), QStringLiteral("Drafts.dbx"), QStringLiteral("Family.dbx"),
            QStringLiteral("Garden Club.dbx") },
        64 * 1024);
    StoreBuilder::makeStore(root, QStringLiteral("Identities/{8C0D4E21-77A3-4F90-B2C1-9D8E7F6A5B4C}/Microsoft"),
        { QStringLiteral("Inbox.dbx"), QStringLiteral("Sent Items.dbx"), QStringLiteral("Deleted Items.dbx") },
        16 * 1024);
    StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(root + u'/'));
    return 0;
}
