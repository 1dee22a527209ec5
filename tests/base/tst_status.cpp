// The core's failure type: a failure is never taken for success, keeps its
// reason, and a Result gives its value only when it worked.
#include "base/Status.h"
#include "support/CoreTestMain.h"

#include <QtTest>

#include <memory>

class TestStatus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void statusTellsSuccessFromFailure_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("success") << false << "";
        QTest::newRow("failure with a reason") << true << "The disk is full";
        QTest::newRow("failure without a reason") << true << "";
    }

    void statusTellsSuccessFromFailure()
    {
        QFETCH(bool, failed);
        QFETCH(QString, reason);
        const Status status = failed ? Failure(reason) : Status();
        QCOMPARE(status.ok(), !failed);
        QCOMPARE(bool(status), !failed);
        QCOMPARE(!status, failed);
        QCOMPARE(status.reason(), reason);
        // Handed on, it stays what it was.
        const Status copy = status;
        QCOMPARE(copy.ok(), !failed);
        QCOMPARE(copy.reason(), reason);
    }

    void resultHoldsItsValue()
    {
        Result<QString> kept = QStringLiteral("/mail/Inbox (kept).dbx");
        QVERIFY(kept.ok());
        QCOMPARE(*kept, QStringLiteral("/mail/Inbox (kept).dbx"));
        QCOMPARE(kept->size(), qsizetype(22));
        QVERIFY(kept.reason().isEmpty());
        QVERIFY(kept.status().ok());

        // A value that cannot be copied moves through.
        Result<std::unique_ptr<int>> owned = std::make_unique<int>(7);
        QVERIFY(owned);
        QCOMPARE(**owned, 7);
    }

    void resultOfAFailureHasNoValue_data()
    {
        QTest::addColumn<bool>("fromSuccess"); // made from a Status that is no failure
        QTest::addColumn<QString>("reason");
        QTest::newRow("a failure") << false << "permission denied";
        QTest::newRow("a success passed as a failure") << true << "";
    }

    void resultOfAFailureHasNoValue()
    {
        QFETCH(bool, fromSuccess);
        QFETCH(QString, reason);
        const Result<int> result = fromSuccess ? Result<int>(Status()) : Result<int>(Failure(reason));
        QVERIFY(!result.ok());
        QVERIFY(!result);
        QCOMPARE(result.reason(), reason);
        QVERIFY(!result.status().ok());
        QCOMPARE(result.status().reason(), reason);
    }
};

NK_CORE_TEST_MAIN(TestStatus)
#include "tst_status.moc"
