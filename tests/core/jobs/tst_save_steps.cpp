// The save steps without a window: an archive that is replaced is set aside,
// never deleted, until the new one holds its name; a new archive never takes
// the name from a file that appeared meanwhile; and nothing is touched when
// the journal cannot be written.
#include "core/archive/ZipMaster.h"
#include "core/jobs/SaveSteps.h"
#include "core/journal/Journal.h"
#include "core/journal/TempNames.h"
#include "core/settings/Paths.h"
#include "support/CoreTestMain.h"
#include "support/OrdinaryUser.h"
#include "support/StoreBuilder.h"
#include "support/tst_zipmaster_support.h"

#include <QDate>

#include <memory>
#include <stdexcept>

using namespace ArchiveTools;
using SaveSteps::FolderSave;
using SaveSteps::Outcome;

class TestSaveSteps : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    QString m_store;
    QString m_folderFile;
    QString m_archives;
    QString m_archive;
    QByteArray m_folder;
    QByteArray m_oldArchive;

    static QStringList journals()
    {
        return QDir(Journal::Folder()).entryList({ QStringLiteral("*.journal") }, QDir::Files);
    }

    // The archive holds exactly the folder file, as unzip reads it.
    bool holdsTheFolder(const QString& archive, const QByteArray& password)
    {
        const ToolRun test = unzip({ QStringLiteral("-t") }, archive, password);
        const ToolRun entry = unzip({ QStringLiteral("-p") }, archive, password, QStringLiteral("Inbox.dbx"));
        return test.ok() && entry.ok() && entry.out == m_folder;
    }

    void writeOldArchive()
    {
        TZipMaster engine;
        TZipMaster::AddRequest request;
        request.archivePath = m_archive;
        request.files = QStringList { StoreBuilder::writeFile(m_env->root(), QStringLiteral("Other.dbx"), "other") };
        const Result<TZipMaster::AddReport> added = engine.AddToArchive(request, PasswordView());
        QVERIFY2(added, qPrintable(added.reason()));
        QCOMPARE(added->added, 1);
        m_oldArchive = StoreBuilder::readAll(m_archive);
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_store
            = StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") }, 90000);
        m_folderFile = m_store + QStringLiteral("/Inbox.dbx");
        m_folder = StoreBuilder::readAll(m_folderFile);
        m_archives = StoreBuilder::makeDir(m_env->scratch(), QStringLiteral("Archives"));
        m_archive = m_archives + QStringLiteral("/Inbox.SCX");
        m_oldArchive.clear();
    }

    void cleanup() { m_env.reset(); }

    void saves_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<QString>("password");
        QTest::newRow("new archive") << false << "";
        QTest::newRow("new archive, encrypted") << false << "Secret7";
        QTest::newRow("replacing an archive") << true << "";
        QTest::newRow("replacing an archive, encrypted") << true << "Secret7";
    }

    void saves()
    {
        QFETCH(bool, replacing);
        QFETCH(QString, password);
        if (replacing)
            writeOldArchive();
        TZipMaster engine;
        // While the engine writes: the archives' folder, and what the save's
        // journal names.
        QStringList folderDuring { QStringLiteral("not seen") };
        QByteArray journalDuring;
        connect(&engine, &TZipMaster::OnProgress, this, [&](int type, const QString&, qint64) {
            if (type == 1 && journalDuring.isEmpty()) {
                folderDuring = listing(m_archives);
                const QDir folder(Journal::Folder());
                for (const QString& name : journals())
                    journalDuring += StoreBuilder::readAll(folder.filePath(name));
            }
        });
        Outcome outcome;
        {
            FolderSave save(engine, m_folderFile, m_archive);
            QVERIFY2(save.JournalReady(), qPrintable(save.JournalReady().reason()));
            QCOMPARE(save.ArchiveExists(), replacing);
            if (replacing) {
                const Status setAside = save.SetAside();
                QVERIFY2(setAside, qPrintable(setAside.reason()));
                QVERIFY(!QFileInfo::exists(m_archive));
                QVERIFY(TempNames::IsOurs(QFileInfo(save.AsidePath()).fileName()));
            }
            outcome = save.Run(password);
            // The replaced archive is removed behind the report; the journal
            // ends after it.
            Journal::WaitForCommits();
            QCOMPARE(journals(), QStringList());
        }
        QCOMPARE(outcome.kind, Outcome::Saved);
        QCOMPARE(outcome.batchBytes, std::uint32_t(m_folder.size()));
        QCOMPARE(outcome.archiveBytes, std::uint32_t(QFileInfo(m_archive).size()));
        QVERIFY(holdsTheFolder(m_archive, password.toLatin1()));
        QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Inbox.SCX") });
        // The engine noted its new archive in the save's own journal before
        // it made it, and was handed no journal after the run.
        QCOMPARE(folderDuring.size(), replacing ? 2 : 1); // the new archive, and the set-aside one
        for (const QString& name : std::as_const(folderDuring)) {
            QVERIFY2(TempNames::IsOurs(name), qPrintable(name));
            QVERIFY2(journalDuring.contains(QFile::encodeName(name)), qPrintable(name));
        }
        QCOMPARE(engine.journal(), nullptr);
        // Later adds of the engine update as before: making a new archive
        // only was this save's request alone.
        TZipMaster::AddRequest later;
        later.archivePath = m_archive;
        later.files = QStringList { StoreBuilder::writeFile(m_env->root(), QStringLiteral("Other.dbx"), "other") };
        const Result<TZipMaster::AddReport> updated = engine.AddToArchive(later, PasswordView());
        QVERIFY2(updated, qPrintable(updated.reason()));
        QCOMPARE(updated->directory.entries.size(), 2);
    }

    // Two copies of the program save to one archive name; the second one
    // finishes while the first still writes. The second's archive is the
    // one the user was told about: it stays, and the first says it was not
    // saved.
    void twoCopiesSaveToOneName_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("no archive before") << false;
        QTest::newRow("both replacing the same archive") << true;
    }

    void twoCopiesSaveToOneName()
    {
        QFETCH(bool, replacing);
        if (replacing)
            writeOldArchive();
        TZipMaster first;
        FolderSave firstSave(first, m_folderFile, m_archive);
        if (replacing) {
            const Status setAside = firstSave.SetAside();
            QVERIFY2(setAside, qPrintable(setAside.reason()));
        }

        bool secondDone = false;
        connect(&first, &TZipMaster::OnProgress, this, [&](int type, const QString&, qint64) {
            if (type != 1 || secondDone)
                return;
            secondDone = true;
            // The other copy: it finds no archive (the first set it aside),
            // so it asks nothing, and saves.
            TZipMaster second;
            FolderSave secondSave(second, m_folderFile, m_archive);
            QVERIFY(!secondSave.ArchiveExists());
            QCOMPARE(secondSave.Run(QStringLiteral("pw2")).kind, Outcome::Saved);
        });
        const Outcome outcome = firstSave.Run(QStringLiteral("pw1"));
        QVERIFY(secondDone);
        QCOMPARE(outcome.kind, Outcome::NotSaved);
        QString expected = QStringLiteral("Another file took the archive's name while it was being written; it was "
                                          "left as it is: ")
            + QDir::toNativeSeparators(m_archive);
        const QString kept
            = m_archives + QStringLiteral("/Inbox (kept %1).SCX").arg(QDate::currentDate().toString(Qt::ISODate));
        if (replacing)
            expected += QStringLiteral(" Another file now has the name %1; the old archive was kept as %2.")
                            .arg(QDir::toNativeSeparators(m_archive), QDir::toNativeSeparators(kept));
        QCOMPARE(outcome.reason, expected);
        QVERIFY(holdsTheFolder(m_archive, "pw2"));
        QVERIFY(!unzip({ QStringLiteral("-t") }, m_archive, "pw1").ok());
        if (replacing) {
            QCOMPARE(StoreBuilder::readAll(kept), m_oldArchive);
            QCOMPARE(firstSave.KeptPath(), kept);
            QCOMPARE(listing(m_archives), (QStringList { QFileInfo(kept).fileName(), QStringLiteral("Inbox.SCX") }));
        } else {
            QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Inbox.SCX") });
        }
    }

    // A file that holds the name when the run begins (it appeared after the
    // question): the new archive is not even started.
    void nameTakenBeforeTheRun()
    {
        TZipMaster engine;
        FolderSave save(engine, m_folderFile, m_archive);
        StoreBuilder::writeFile(m_archives, QStringLiteral("Inbox.SCX"), "someone else's");
        const Outcome outcome = save.Run(QString());
        QCOMPARE(outcome.kind, Outcome::NotSaved);
        QCOMPARE(outcome.reason,
            QStringLiteral("Another file has taken the archive's name: ") + QDir::toNativeSeparators(m_archive));
        QCOMPARE(StoreBuilder::readAll(m_archive), QByteArray("someone else's"));
        QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Inbox.SCX") });
    }

    // No journal can be written: nothing is set aside or written, and the
    // reason says why.
    void journalCannotBeWritten()
    {
        writeOldArchive();
        QDir(Journal::Folder()).removeRecursively();
        QVERIFY(QDir().mkpath(QFileInfo(Journal::Folder()).path()));
        StoreBuilder::writeFile(QFileInfo(Journal::Folder()).path(), QStringLiteral("journal"), "not a folder");
        TZipMaster engine;
        FolderSave save(engine, m_folderFile, m_archive);
        const QString problem = QStringLiteral("The folder for the program's journal, %1, cannot be made. Nothing was "
                                               "changed.")
                                    .arg(QDir::toNativeSeparators(Journal::Folder()));
        QVERIFY(!save.JournalReady());
        QCOMPARE(save.JournalReady().reason(), problem);
        const Status setAside = save.SetAside();
        QVERIFY(!setAside);
        QCOMPARE(setAside.reason(), problem);
        const Outcome outcome = save.Run(QString());
        QCOMPARE(outcome.kind, Outcome::NotSaved);
        QCOMPARE(outcome.reason, problem);
        QCOMPARE(StoreBuilder::readAll(m_archive), m_oldArchive);
        QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Inbox.SCX") });
        QFile::remove(Journal::Folder());
    }

    // The journal takes its first note but no more (its disk filled up):
    // the step whose note failed is not taken.
    void journalStopsTakingNotes()
    {
        writeOldArchive();
        TZipMaster engine;
        FolderSave save(engine, m_folderFile, m_archive);
        QVERIFY(save.JournalReady());
        QCOMPARE(save.JournalReady().reason(), QString());
        const QString folder = Journal::Folder();
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        QString reason;
        bool refused = false;
        bool effective = false;
        {
            AsOrdinaryUser permissions({ m_env->root() });
            effective = permissions.active();
            const Status setAside = save.SetAside();
            refused = !setAside;
            reason = setAside.reason();
        }
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(effective);
        QVERIFY(refused);
        QVERIFY2(reason.startsWith(QStringLiteral("The program's journal ")), qPrintable(reason));
        QVERIFY(reason.endsWith(QStringLiteral(" Nothing was changed.")));
        QVERIFY(!save.IsSetAside());
        QCOMPARE(StoreBuilder::readAll(m_archive), m_oldArchive);
    }

    // An error raised by a progress handler while the archive is written:
    // the old one is back, and the error goes on to the caller.
    void errorDuringTheRun_data()
    {
        QTest::addColumn<int>("throwAt"); // the progress kind that throws
        QTest::addColumn<bool>("newArchiveStays");
        QTest::newRow("as the file begins") << 0 << false;
        QTest::newRow("while compressing") << 1 << false;
    }

    void errorDuringTheRun()
    {
        QFETCH(int, throwAt);
        QFETCH(bool, newArchiveStays);
        writeOldArchive();
        TZipMaster engine;
        connect(&engine, &TZipMaster::OnProgress, this, [throwAt](int type, const QString&, qint64) {
            if (type == throwAt)
                throw std::runtime_error("simulated failure");
        });
        {
            FolderSave save(engine, m_folderFile, m_archive);
            QVERIFY(save.SetAside());
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, save.Run(QString()));
            const Status putBack = save.PutBack();
            QVERIFY(putBack);
            QCOMPARE(putBack.reason(), QString());
        }
        if (newArchiveStays)
            QVERIFY(holdsTheFolder(m_archive, QByteArray()));
        else
            QCOMPARE(StoreBuilder::readAll(m_archive), m_oldArchive);
        QCOMPARE(listing(m_archives), QStringList { QStringLiteral("Inbox.SCX") });
        QCOMPARE(journals(), QStringList());
    }
};

NK_CORE_TEST_MAIN(TestSaveSteps)
#include "tst_save_steps.moc"
