// The fuzz target's seed corpus, replayed through the same entry function in
// the normal test run (no libFuzzer needed): every seed must run clean.
#include "fuzz/FuzzArchive.h"
#include "support/CoreTestMain.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

class TestFuzzReplay : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> m_env;
    QByteArray m_savedTmp;

private Q_SLOTS:
    void initTestCase() { FuzzArchive::Initialise(); }
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_env->scratch()));
    }
    void cleanup()
    {
        qputenv("TMPDIR", m_savedTmp);
        m_env.reset();
    }

    void seed_data()
    {
        QTest::addColumn<QString>("path");
        const QDir corpus(QStringLiteral(NK_FUZZ_CORPUS));
        const QStringList names = corpus.entryList(QDir::Files, QDir::Name);
        QVERIFY(names.size() >= 5);
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << corpus.filePath(name);
    }

    void seed()
    {
        QFETCH(QString, path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(
            FuzzArchive::RunOne(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())),
            0);
        // Nothing of the run is left in the temporary folder.
        QCOMPARE(
            QDir(m_env->scratch()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
};

NK_CORE_TEST_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
