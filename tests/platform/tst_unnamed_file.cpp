// The temporary file without a name: no entry in its folder at any time the
// caller can see, readable and writable by its owner only, reads and writes
// at any offset (past 4 GiB too), closed with the object.
#include "platform/UnnamedFile.h"
#include "support/CoreTestMain.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The first test takes a file from either factory through its life: empty folder, descriptor,
// contents, then closing. The second checks that a failed creation comes back as a Result carrying
// a reason.
class TestUnnamedFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void noNameOwnerOnly_data()
    {
        QTest::addColumn<bool>("namedFirst");
        QTest::newRow("without a name from the start") << false;
        QTest::newRow("named, then dropped") << true;
    }

    void noNameOwnerOnly()
    {
        QFETCH(bool, namedFirst);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Both ways of creating the file must end in the same state, so the checks below are
        // shared by the two rows.
        Result<std::unique_ptr<Platform::UnnamedFile>> made = namedFirst
            ? Platform::UnnamedFile::CreateNamedThenDropped(dir.path())
            : Platform::UnnamedFile::Create(dir.path());
        QVERIFY2(made, qPrintable(made.reason()));
        std::unique_ptr<Platform::UnnamedFile> file = std::move(*made);
        // Hidden and system entries count too, so a leftover dot file would also fail this.
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        // Copied out now because the number is checked again after the object is gone.
        const int fd = int(file->nativeHandle());
        struct stat st { };
        QCOMPARE(::fstat(fd, &st), 0);
        QCOMPARE(st.st_nlink, nlink_t(0)); // no folder names it
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QVERIFY(S_ISREG(st.st_mode));

        const QByteArray first = "the first bytes";
        const QByteArray far = "past four GiB";
        // This is 5368709123; cut to 32 bits it would become 1073741827.
        const std::uint64_t farOffset = 5ULL * 1024 * 1024 * 1024 + 3;
        QVERIFY(file->writeAt(0, first.constData(), std::size_t(first.size())));
        const Status farWritten = file->writeAt(farOffset, far.constData(), std::size_t(far.size()));
        QVERIFY2(farWritten, qPrintable(farWritten.reason()));
        QByteArray back(first.size(), '\0');
        QVERIFY(file->readAt(0, back.data(), std::size_t(back.size())));
        QCOMPARE(back, first);
        back.resize(far.size());
        QVERIFY(file->readAt(farOffset, back.data(), std::size_t(back.size())));
        QCOMPARE(back, far);
        // Nothing beyond its end.
        QVERIFY(!file->readAt(farOffset + std::uint64_t(far.size()), back.data(), 1));

        file.reset();
        // Cleared so that EBADF can only come from the fcntl call. That call has to run before
        // anything else opens a file, which could be given the same descriptor number.
        errno = 0;
        QCOMPARE(::fcntl(fd, F_GETFD), -1);
        QCOMPARE(errno, EBADF);
        QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }

    void missingFolder()
    {
        QTemporaryDir dir;
        // The temporary folder exists, but nothing created this entry in it.
        const Result<std::unique_ptr<Platform::UnnamedFile>> made
            = Platform::UnnamedFile::Create(dir.filePath(QStringLiteral("gone")));
        QVERIFY(!made);
        QVERIFY(!made.reason().isEmpty());
    }
};

NK_CORE_TEST_MAIN(TestUnnamedFile)
#include "tst_unnamed_file.moc"
