// File-name rules shared by the whole program.
#include "app/CodePage.h"
#include "app/Paths.h"
#include "support/GuiTestMain.h"
#include "support/StoreBuilder.h"

class TestPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compareTextFoldsAsciiOnly_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("case") << "Outlook Express" << "OUTLOOK EXPRESS" << true;
        QTest::newRow("length") << "Inbox" << "Inbox " << false;
        QTest::newRow("accent not folded") << QStringLiteral("\u00e9") << QStringLiteral("\u00c9") << false;
        QTest::newRow("ext") << ".dbx" << ".DBX" << true;
    }

    void compareTextFoldsAsciiOnly()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(Paths::SameText(a, b), same);
    }

    void folderFileFoundWhateverItsCase()
    {
        QTemporaryDir dir;
        StoreBuilder::writeFile(dir.path(), QStringLiteral("inbox.dbx"), "x");
        QCOMPARE(Paths::FolderFilePath(dir.path(), QStringLiteral("Inbox")),
                 QDir::toNativeSeparators(dir.path() + QStringLiteral("/inbox.dbx")));
        // A name not on disk keeps the form it was asked for.
        QCOMPARE(Paths::FolderFilePath(dir.path(), QStringLiteral("Sent")),
                 QDir::toNativeSeparators(dir.path()) + QStringLiteral("/Sent.DBX"));
    }

    // Exact name first; the extension in another case next; the whole name
    // in another case only when neither exists.
    void fileFoundExactlyFirst_data()
    {
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("found"); // its name
        QTest::newRow("exact") << QStringList { "Inbox.DBX", "inbox.dbx" } << "Inbox"
                               << ".DBX"
                               << "Inbox.DBX";
        QTest::newRow("twin in capitals") << QStringList { "Work.dbx", "WORK.dbx" } << "WORK"
                                          << ".DBX"
                                          << "WORK.dbx";
        QTest::newRow("twin in small letters") << QStringList { "Work.dbx", "WORK.dbx" } << "Work"
                                               << ".DBX"
                                               << "Work.dbx";
        QTest::newRow("base exact beats a whole-name match") << QStringList { "WORK.DBX", "Work.dbx" } << "Work"
                                                             << ".DBX"
                                                             << "Work.dbx";
        QTest::newRow("several extensions: the first by its characters")
            << QStringList { "Work.dbx", "Work.Dbx" } << "Work"
            << ".DBX"
            << "Work.Dbx";
        QTest::newRow("only a case variant of the whole name") << QStringList { "inbox.dbx" } << "Inbox"
                                                               << ".DBX"
                                                               << "inbox.dbx";
        QTest::newRow("archive in small letters") << QStringList { "lower.scx" } << "lower"
                                                  << ".SCX"
                                                  << "lower.scx";
        QTest::newRow("nothing there") << QStringList { "Other.dbx" } << "Inbox"
                                       << ".DBX"
                                       << "Inbox.DBX";
        QTest::newRow("longer names do not match") << QStringList { "Inbox.dbx.bak", "Inbox2.dbx" } << "Inbox"
                                                   << ".DBX"
                                                   << "Inbox.DBX";
    }

    void fileFoundExactlyFirst()
    {
        QFETCH(QStringList, onDisk);
        QFETCH(QString, base);
        QFETCH(QString, extension);
        QFETCH(QString, found);
        QTemporaryDir dir;
        for (const QString& name : onDisk)
            StoreBuilder::writeFile(dir.path(), name, name.toUtf8());
        QCOMPARE(Paths::FindFileWithExtension(dir.path(), base, extension),
            QDir::toNativeSeparators(dir.path()) + u'/' + found);
    }

    void nameParts()
    {
        QCOMPARE(Paths::NameWithoutExtension(QStringLiteral("May.2001.SCX")), QStringLiteral("May.2001"));
        QCOMPARE(Paths::NameWithoutExtension(QStringLiteral("backup")), QStringLiteral("backup"));
        QCOMPARE(Paths::ExtractFileName(QStringLiteral("/a/b/c.SCX")), QStringLiteral("c.SCX"));
        QCOMPARE(Paths::ExtractFileDir(QStringLiteral("/a/b/c.SCX")), QStringLiteral("/a/b"));
        QCOMPARE(Paths::ExtractFileDir(QStringLiteral("/c.SCX")), QStringLiteral("/"));
        QCOMPARE(Paths::IncludeTrailingSeparator(QStringLiteral("/")), QStringLiteral("/"));
    }

    void codePageRoundTrip()
    {
        const QString text = QStringLiteral("caf\u00e9\u20ac\u00ff");
        const auto bytes = CodePage::Encode(text);
        QVERIFY(bytes.has_value());
        QCOMPARE(*bytes, QByteArray("caf\xe9\x80\xff"));
        QCOMPARE(CodePage::Decode(*bytes), text);
        QVERIFY(!CodePage::Representable(QStringLiteral("\u4e2d")));
    }
};

NK_TEST_MAIN(TestPaths)
#include "tst_paths.moc"
