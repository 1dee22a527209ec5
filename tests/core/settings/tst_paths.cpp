// File-name rules shared by the whole program.
#include "base/CodePage.h"
#include "core/settings/Paths.h"
#include "platform/DirectoryScan.h"
#include "platform/FileNames.h"
#include "support/CoreTestMain.h"
#include "support/StoreBuilder.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

class TestPaths : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void compareTextFoldsAsciiOnly_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("case") << "Outlook Express"
                              << "OUTLOOK EXPRESS" << true;
        QTest::newRow("length") << "Inbox"
                                << "Inbox " << false;
        QTest::newRow("accent not folded") << QStringLiteral("\u00e9") << QStringLiteral("\u00c9") << false;
        QTest::newRow("ext") << ".dbx"
                             << ".DBX" << true;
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

    // A name's bytes come back exactly from the text the program holds for
    // them, whatever they are; what is no text shows as U+FFFD.
    void fileNameBytesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ASCII") << QByteArray("Inbox.dbx") << QStringLiteral("Inbox.dbx");
        QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.dbx") << QString::fromUtf8("caf\xc3\xa9.dbx");
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.dbx") << QString::fromUtf8("caf\xef\xbf\xbd.dbx");
        QTest::newRow("cut-short sequence at the end")
            << QByteArray("a\xe2\x82") << QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("over-long form of '/'")
            << QByteArray("x\xc0\xafy") << QString::fromUtf8("x\xef\xbf\xbd\xef\xbf\xbdy");
        QTest::newRow("encoded surrogate")
            << QByteArray("\xed\xa0\x80") << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80")
                                         << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("a character kept for a byte")
            << QByteArray("\xee\xbe\x80") << QString::fromUtf8("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
        QTest::newRow("beside it, not kept") << QByteArray("\xee\xbd\xbf") << QString::fromUtf8("\xee\xbd\xbf");
        QTest::newRow("outside the BMP") << QByteArray("\xf0\x9f\x93\xa7.dbx")
                                         << QString::fromUtf8("\xf0\x9f\x93\xa7.dbx");
        QTest::newRow("every high byte") << [] {
            QByteArray all;
            for (int b = 0x80; b <= 0xff; ++b)
                all += char(b);
            return all;
        }() << QString(0x80, QChar::ReplacementCharacter);
    }

    void fileNameBytesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        const QString held = Platform::DecodeFileName(bytes.constData());
        QCOMPARE(Platform::EncodeFileName(held), bytes);
        QCOMPARE(Platform::DisplayFileName(held), shown);
        // And on disk: the listing's text for the file names it again.
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path()) + '/' + bytes;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
        Platform::DirectoryScan scan;
        QVERIFY(scan.open(dir.path()));
        Platform::DirectoryEntry entry;
        QStringList names;
        Platform::DiskName listed;
        while (scan.next(entry))
            if (!entry.name.isDotOrDotDot()) {
                names << entry.name.held();
                listed = entry.name;
            }
        QCOMPARE(names, QStringList { held });
        // The listing's name keeps its bytes and shows as above; typed as
        // text, the same name is that name only where its bytes are text.
        QCOMPARE(listed.bytes(), bytes);
        QCOMPARE(listed.display(), shown);
        QCOMPARE(listed.holdsUndecodedBytes(), shown != QString::fromUtf8(bytes) || held != shown);
        const QString asText = QString::fromUtf8(bytes);
        QCOMPARE(Platform::DiskName::Typed(asText) == listed, asText.toUtf8() == bytes);
        QVERIFY(Platform::PathExists(dir.path() + u'/' + held));
        const Platform::ReachablePath reach(dir.path() + u'/' + held);
        QVERIFY(QFileInfo(reach.path()).isFile());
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

NK_CORE_TEST_MAIN(TestPaths)
#include "tst_paths.moc"
