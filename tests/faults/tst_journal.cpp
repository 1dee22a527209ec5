// The journal of a save or restore in progress, and the repair of the next
// start: what a live run settles itself, what a kill leaves and how the next
// start puts it right, and journals that cannot be trusted.
#include "FaultHarness.h"
#include "support/OrdinaryUser.h"

#include "archive/Journal.h"
#include "archive/TempNames.h"
#include "support/GuiTestMain.h"
#include "support/StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <stdexcept>

using FaultHarness::FolderSnapshot;

namespace {

QStringList journalsOnDisk()
{
    return QDir(Journal::Folder()).entryList({QStringLiteral("*.journal")}, QDir::Files | QDir::Hidden);
}

// A journal as a run that died would have left it.
void leaveJournal(const QByteArray& text)
{
    QDir().mkpath(Journal::Folder());
    const QString name = QStringLiteral("%1.journal").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
    QVERIFY(FaultHarness::writeFile(Journal::Folder() + u'/' + name, text));
}

QByteArray journalText(const QString& state, const QString& target, const QJsonArray& asides,
                       const QStringList& temporaries = {}, const QStringList& folders = {},
                       const QJsonObject& replacement = {})
{
    QJsonObject o;
    o[u"format"] = QStringLiteral("nestkeeper-journal");
    o[u"version"] = 1;
    o[u"operation"] = QStringLiteral("restore");
    o[u"state"] = state;
    o[u"target"] = target;
    o[u"setAside"] = asides;
    o[u"temporaries"] = QJsonArray::fromStringList(temporaries);
    o[u"temporaryFolders"] = QJsonArray::fromStringList(folders);
    if (!replacement.isEmpty())
        o[u"replacement"] = replacement;
    return QJsonDocument(o).toJson();
}

QJsonObject asidePair(const QString& original, const QString& aside)
{
    QJsonObject pair;
    pair[u"original"] = original;
    pair[u"aside"] = aside;
    return pair;
}

QString asideNameIn(const QString& folder)
{
    return TempNames::Make(folder, TempNames::Purpose::SetAside);
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    QString m_store;
    QString m_folderFile;
    QByteArray m_old;
    int m_killRuns = 0;
    int m_filesCompared = 0;

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_store = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Identities/Main"), {QStringLiteral("Inbox.DBX")});
        m_folderFile = m_store + QStringLiteral("/Inbox.DBX");
        m_old = StoreBuilder::readAll(m_folderFile);
    }

    void cleanup()
    {
        QFile::setPermissions(m_store, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(OperationJournal::active(), nullptr);
        m_env.reset();
    }

    void cleanupTestCase()
    {
        qInfo("kill runs: %d, files compared after repair: %d", m_killRuns, m_filesCompared);
    }

    // ---- a live run ends its own journal ----

    void journalIsPrivateAndGoneAfterCommit()
    {
        const QString partial = TempNames::Make(m_store, TempNames::Purpose::Restored);
        {
            OperationJournal journal = OperationJournal::beginRestore(m_folderFile);
            QVERIFY(journal.isRecording());
            QCOMPARE(OperationJournal::active(), &journal);
            QCOMPARE(QFileInfo(journal.path()).permissions() & 0x0077, QFile::Permissions());
            QCOMPARE(QFileInfo(Journal::Folder()).permissions() & 0x0077, QFile::Permissions());
            Journal::NoteTemporary(partial); // deep inside the steps, without the object
            QVERIFY(FaultHarness::writeFile(partial, "half"));
            QVERIFY(FaultHarness::readFile(journal.path()).contains(QFile::encodeName(QFileInfo(partial).fileName())));
            journal.commit();
            QCOMPARE(OperationJournal::active(), nullptr);
        }
        QVERIFY(!QFileInfo::exists(partial));
        QCOMPARE(journalsOnDisk(), QStringList());
        QCOMPARE(StoreBuilder::readAll(m_folderFile), m_old);
    }

    void failedRunPutsTheFolderFileBack_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("abandon") << "abandon";
        QTest::newRow("destructor") << "destructor";
        QTest::newRow("exception") << "exception";
    }

    void failedRunPutsTheFolderFileBack()
    {
        QFETCH(QString, ending);
        const QString aside = asideNameIn(m_store);
        const QString partial = TempNames::Make(m_store, TempNames::Purpose::Restored);
        try {
            OperationJournal journal = OperationJournal::beginRestore(m_folderFile);
            journal.noteSetAside(m_folderFile, aside);
            QVERIFY(QFile::rename(m_folderFile, aside));
            journal.noteTemporary(partial);
            QVERIFY(FaultHarness::writeFile(partial, "half"));
            if (ending == u"abandon")
                journal.abandon();
            else if (ending == u"exception")
                throw std::runtime_error("engine failed");
        } catch (const std::runtime_error&) {
        }
        QCOMPARE(StoreBuilder::readAll(m_folderFile), m_old);
        QCOMPARE(FaultHarness::temporaryNamesIn(m_store), QStringList());
        QCOMPARE(journalsOnDisk(), QStringList());
    }

    // Someone made a new file under the folder file's name while it was set
    // aside: neither is ours to remove, now or at the next start.
    void abandonedRunKeepsBothFilesWhenTheNameWasTaken()
    {
        const QString aside = asideNameIn(m_store);
        {
            OperationJournal journal = OperationJournal::beginRestore(m_folderFile);
            journal.noteSetAside(m_folderFile, aside);
            QVERIFY(QFile::rename(m_folderFile, aside));
            QVERIFY(FaultHarness::writeFile(m_folderFile, "made by the mail program"));
        }
        QCOMPARE(StoreBuilder::readAll(aside), m_old);
        const RepairReport report = RepairAfterInterruptedRun();
        QCOMPARE(report.journalsRead, 0);
        QCOMPARE(StoreBuilder::readAll(aside), m_old);
        QCOMPARE(StoreBuilder::readAll(m_folderFile), QByteArray("made by the mail program"));
    }

    // The store turned read-only after the folder file was set aside: it
    // cannot get its name back now, so the journal stays and the next start
    // (the folder writable again) puts it back.
    void whatCannotBeSettledWaitsForTheNextStart()
    {
        const QString aside = asideNameIn(m_store);
        {
            AsOrdinaryUser asUser({ m_env->root() });
            QVERIFY(asUser.active());
            OperationJournal journal = OperationJournal::beginRestore(m_folderFile);
            journal.noteSetAside(m_folderFile, aside);
            QVERIFY(QFile::rename(m_folderFile, aside));
            QVERIFY(QFile::setPermissions(m_store, QFile::ReadOwner | QFile::ExeOwner));
            journal.abandon();
            QVERIFY(!QFileInfo::exists(m_folderFile));
            QCOMPARE(journalsOnDisk().size(), 1);
            const RepairReport blocked = RepairAfterInterruptedRun();
            QCOMPARE(blocked.unresolved.size(), 1);
            QVERIFY2(blocked.unresolved[0].contains(QDir::toNativeSeparators(aside)), qPrintable(blocked.unresolved[0]));
            QCOMPARE(journalsOnDisk().size(), 1);
        }
        QVERIFY(QFile::setPermissions(m_store, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const RepairReport report = RepairAfterInterruptedRun();
        QCOMPARE(report.putBack, QStringList{QDir::toNativeSeparators(m_folderFile)});
        QCOMPARE(StoreBuilder::readAll(m_folderFile), m_old);
        QCOMPARE(journalsOnDisk(), QStringList());
    }

    // A second run of the program starting while the first restores must not
    // "repair" the first one's files.
    void runStillGoingIsNotRepaired()
    {
        const QString aside = asideNameIn(m_store);
        OperationJournal journal = OperationJournal::beginRestore(m_folderFile);
        journal.noteSetAside(m_folderFile, aside);
        QVERIFY(QFile::rename(m_folderFile, aside));
        const RepairReport report = RepairAfterInterruptedRun();
        QCOMPARE(report.journalsRead, 0);
        QVERIFY(!QFileInfo::exists(m_folderFile));
        QCOMPARE(StoreBuilder::readAll(aside), m_old);
        journal.abandon();
        QCOMPARE(StoreBuilder::readAll(m_folderFile), m_old);
    }

    void notesWithoutOperationGoNowhere()
    {
        QCOMPARE(OperationJournal::active(), nullptr);
        const QString partial = TempNames::Make(m_store, TempNames::Purpose::Restored);
        QVERIFY(FaultHarness::writeFile(partial, "someone else's run"));
        Journal::NoteTemporary(partial);
        QCOMPARE(journalsOnDisk(), QStringList());
        RepairAfterInterruptedRun();
        QVERIFY(QFileInfo::exists(partial));
    }

    // ---- a run that was killed: every state, then the next start ----

    void killedRunIsRepairedAtNextStart_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("restore over a folder file") << "script-restore";
        QTest::newRow("save over an archive") << "script-save";
    }

    void killedRunIsRepairedAtNextStart()
    {
        QFETCH(QString, script);
        const QByteArray newBytes = StoreBuilder::folderBytes(20000, 7);
        const QString newFile = m_env->scratch() + QStringLiteral("/new.bin");
        QVERIFY(FaultHarness::writeFile(newFile, newBytes));

        const auto prepare = [&](const QString& tag, QString& target, QString& tmp) {
            const QString dir = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("runs/") + tag);
            target = dir + QStringLiteral("/Inbox.DBX");
            tmp = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("tmp/") + tag);
            QVERIFY(FaultHarness::writeFile(target, m_old));
        };
        const auto envFor = [](const QString& tmp, const QString& kill) {
            QMap<QString, QString> extra{{QStringLiteral("TMPDIR"), tmp}};
            if (kill.isEmpty())
                extra.insert(QStringLiteral("NK_FAULT_COUNT"), QStringLiteral("1"));
            else
                extra.insert(QStringLiteral("NK_FAULT_KILL"), kill);
            return FaultHarness::childEnvironment(extra);
        };

        QString target, tmp;
        prepare(QStringLiteral("count"), target, tmp);
        const FaultHarness::ChildResult full = FaultHarness::runChild({script, target, newFile}, envFor(tmp, {}));
        QCOMPARE(full.exitCode, int(FaultPoints::Done));
        QCOMPARE(StoreBuilder::readAll(target), newBytes);
        const QStringList points = FaultHarness::killPoints(full.counts);
        QVERIFY2(points.size() >= 8, qPrintable(points.join(u' ')));

        int hiddenBeforeRepair = 0;
        int putBack = 0;
        for (int i = 0; i < points.size(); ++i) {
            const QString& point = points[i];
            prepare(QString::number(i), target, tmp);
            const FaultHarness::ChildResult run = FaultHarness::runChild({script, target, newFile}, envFor(tmp, point));
            ++m_killRuns;
            QVERIFY2(run.killed, qPrintable(point + u' ' + run.errorText));
            if (!QFileInfo::exists(target))
                ++hiddenBeforeRepair;

            const RepairReport report = RepairAfterInterruptedRun();
            putBack += int(report.putBack.size());
            QVERIFY2(report.unresolved.isEmpty(), qPrintable(point + u' ' + report.unresolved.join(u' ')));
            const QByteArray now = StoreBuilder::readAll(target);
            ++m_filesCompared;
            QVERIFY2(now == m_old || now == newBytes, qPrintable(point));
            QVERIFY2(FaultHarness::temporaryNamesIn(QFileInfo(target).path()).isEmpty(),
                     qPrintable(point + u' ' + FaultHarness::temporaryNamesIn(QFileInfo(target).path()).join(u' ')));
            QVERIFY2(QDir(tmp).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     qPrintable(point));
            QVERIFY2(journalsOnDisk().isEmpty(), qPrintable(point));
        }
        // The sweep did reach the window in which the folder file has no name.
        QVERIFY(hiddenBeforeRepair > 0);
        QCOMPARE(putBack, hiddenBeforeRepair);
    }

    // ---- journals that cannot be trusted ----

    void untrustworthyJournalTouchesNothing_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("random bytes") << "random bytes";
        QTest::newRow("empty file") << "empty file";
        QTest::newRow("cut short") << "cut short";
        QTest::newRow("another format") << "another format";
        QTest::newRow("another version") << "another version";
        QTest::newRow("unknown state") << "unknown state";
        QTest::newRow("relative paths") << "relative paths";
        QTest::newRow("dot-dot in a path") << "dot-dot in a path";
        QTest::newRow("set-aside name not ours") << "set-aside name not ours";
        QTest::newRow("set-aside in another folder") << "set-aside in another folder";
        QTest::newRow("temporary name not ours") << "temporary name not ours";
        QTest::newRow("temporary that is a folder") << "temporary that is a folder";
        QTest::newRow("temporary folder not ours") << "temporary folder not ours";
        QTest::newRow("temporary folder is a link") << "temporary folder is a link";
        QTest::newRow("oversized journal") << "oversized journal";
        QTest::newRow("fingerprint of another file") << "fingerprint of another file";
    }

    void untrustworthyJournalTouchesNothing()
    {
        QFETCH(QString, fault);
        // A second folder file, and a file with our set-aside name whose
        // folder file is missing: what a journal could wrongly act on.
        const QString other = StoreBuilder::writeFile(m_store, QStringLiteral("Sent Items.DBX"), "sent mail");
        const QString missing = m_store + QStringLiteral("/Deleted Items.DBX");
        const QString aside = asideNameIn(m_store);
        QVERIFY(FaultHarness::writeFile(aside, "deleted mail"));
        const QString elsewhere = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("elsewhere"));
        const QString elsewhereAside = asideNameIn(elsewhere);
        QVERIFY(FaultHarness::writeFile(elsewhereAside, "not beside its folder file"));
        const QString ourNamedFolder = m_store + u'/' + QFileInfo(TempNames::Make(m_store, TempNames::Purpose::Restored)).fileName();
        QVERIFY(QDir().mkdir(ourNamedFolder));
        const QString linkedFolder = m_env->scratch() + QStringLiteral("/nestkeeper-restore-Ab12Cd");
        QVERIFY(QFile::link(m_store, linkedFolder));

        QByteArray text;
        const QJsonArray good{asidePair(missing, aside)};
        if (fault == u"random bytes") {
            for (int i = 0; i < 600; ++i)
                text.append(char(QRandomGenerator::global()->bounded(256)));
        } else if (fault == u"cut short") {
            text = journalText(QStringLiteral("running"), missing, good);
            text.truncate(text.size() / 2);
        } else if (fault == u"another format") {
            text = journalText(QStringLiteral("running"), missing, good).replace("nestkeeper-journal", "journal");
        } else if (fault == u"another version") {
            text = journalText(QStringLiteral("running"), missing, good).replace("\"version\": 1", "\"version\": 2");
        } else if (fault == u"unknown state") {
            text = journalText(QStringLiteral("paused"), missing, good);
        } else if (fault == u"relative paths") {
            text = journalText(QStringLiteral("running"), missing,
                               {asidePair(QDir(m_env->root()).relativeFilePath(missing), QDir(m_env->root()).relativeFilePath(aside))},
                               {QStringLiteral("Outlook Express/Sent Items.DBX")});
        } else if (fault == u"dot-dot in a path") {
            const QString up = m_store + QStringLiteral("/../Outlook Express/");
            text = journalText(QStringLiteral("running"), missing,
                               {asidePair(up + QStringLiteral("Deleted Items.DBX"), up + QFileInfo(aside).fileName())});
        } else if (fault == u"set-aside name not ours") {
            text = journalText(QStringLiteral("running"), missing, {asidePair(missing, other)});
        } else if (fault == u"set-aside in another folder") {
            text = journalText(QStringLiteral("running"), missing, {asidePair(missing, elsewhereAside)});
        } else if (fault == u"temporary name not ours") {
            text = journalText(QStringLiteral("running"), m_folderFile, {}, {m_folderFile, other});
        } else if (fault == u"temporary that is a folder") {
            text = journalText(QStringLiteral("running"), m_folderFile, {}, {ourNamedFolder});
        } else if (fault == u"temporary folder not ours") {
            text = journalText(QStringLiteral("running"), m_folderFile, {}, {}, {m_store, m_env->scratch()});
        } else if (fault == u"temporary folder is a link") {
            text = journalText(QStringLiteral("running"), m_folderFile, {}, {}, {linkedFolder});
        } else if (fault == u"oversized journal") {
            text = journalText(QStringLiteral("running"), missing, good);
            text.append(QByteArray(300 * 1024, ' '));
        } else if (fault == u"fingerprint of another file") {
            // The folder file's name is taken by a file that is not the noted
            // replacement: the set-aside copy is kept.
            QVERIFY(FaultHarness::writeFile(missing, "a new, empty folder"));
            QJsonObject fingerprint;
            fingerprint[u"size"] = QStringLiteral("20000");
            fingerprint[u"crc"] = QStringLiteral("1234abcd");
            text = journalText(QStringLiteral("running"), missing, good, {}, {}, fingerprint);
        }
        const FolderSnapshot before = FolderSnapshot::take(m_env->scratch());
        leaveJournal(text);

        const RepairReport report = RepairAfterInterruptedRun();
        QCOMPARE(report.putBack, QStringList());
        QCOMPARE(report.removed, QStringList());
        QCOMPARE(FolderSnapshot::take(m_env->scratch()).differences(before), QStringList());
        QCOMPARE(journalsOnDisk(), QStringList());
        if (fault == u"fingerprint of another file")
            QCOMPARE(report.kept, QStringList{QDir::toNativeSeparators(aside)});
    }

    // The counterpart of the table: the same kind of journal, trustworthy,
    // is acted on (so the rows above show the checks, not a repair that does
    // nothing at all).
    void trustworthyJournalIsActedOn()
    {
        const QString missing = m_store + QStringLiteral("/Deleted Items.DBX");
        const QString aside = asideNameIn(m_store);
        QVERIFY(FaultHarness::writeFile(aside, "deleted mail"));
        const QString partial = TempNames::Make(m_store, TempNames::Purpose::Restored);
        QVERIFY(FaultHarness::writeFile(partial, "half a copy"));
        const QString folder = m_env->scratch() + QStringLiteral("/nestkeeper-restore-Xy9Zw0");
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(FaultHarness::writeFile(folder + QStringLiteral("/Deleted Items.DBX"), "extracted"));
        QVERIFY(FaultHarness::writeFile(folder + u'/' + QFileInfo(TempNames::Make(folder, TempNames::Purpose::Extracted)).fileName(), "x"));
        leaveJournal(journalText(QStringLiteral("running"), missing, {asidePair(missing, aside)}, {partial}, {folder}));

        const RepairReport report = RepairAfterInterruptedRun();
        QCOMPARE(report.journalsRead, 1);
        QCOMPARE(report.putBack, QStringList{QDir::toNativeSeparators(missing)});
        QCOMPARE(report.removed.size(), 2);
        QCOMPARE(StoreBuilder::readAll(missing), QByteArray("deleted mail"));
        QVERIFY(!QFileInfo::exists(partial));
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(journalsOnDisk(), QStringList());
    }
};

NK_TEST_MAIN(TestJournal)
#include "tst_journal.moc"
