// The password module without windows: the store's name, the stored
// verifier, the store file, and which typed texts are accepted.
#include "base/CodePage.h"
#include "core/password/SecretText.h"
#include "core/password/crypt.h"
#include "support/CoreTestMain.h"
#include "support/StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

#include <memory>

namespace {

QString storeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString storeFileOf(quint32 serial)
{
    return storeFolder() + u'/' + MakeStoreKeyName(serial);
}

// The verdict of a password check that worked; a check that failed is
// neither accepted nor refused.
bool isAccepted(const Result<bool>& checked)
{
    return checked.ok() && *checked;
}

bool isRefused(const Result<bool>& checked)
{
    return checked.ok() && !*checked;
}

bool allLetters(const QString& s)
{
    for (const QChar c : s) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return false;
    }
    return true;
}

// Sets `password` and writes it into the store of `serial`, as the
// set-password window and the start-up check do.
void storePassword(quint32 serial, const QString& password)
{
    ProgramPassword lastRun;
    QVERIFY(lastRun.EncodePassword(password).ok());
    lastRun.WritePasswordStore(MakeStoreKeyName(serial));
}

void writeRaw(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestCrypt : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;
    // The password as one run of the program holds it; newRun() starts the
    // next run, which knows nothing yet.
    std::unique_ptr<ProgramPassword> m_password;
    ProgramPassword& held() { return *m_password; }
    void newRun() { m_password = std::make_unique<ProgramPassword>(); }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        newRun();
    }

    void cleanup()
    {
        m_password.reset();
        m_env.reset();
    }

    // The password of the run is one text in memory of its own: every read
    // gives that memory, not a copy on the heap, and a new password, or none,
    // wipes it.
    void currentPasswordLivesInOneWipedPlace_data()
    {
        QTest::addColumn<QString>("next"); // what replaces it
        QTest::newRow("another password") << "xyzw";
        QTest::newRow("no password") << "";
        QTest::newRow("a longer one") << "a-much-longer-one-20";
    }

    void currentPasswordLivesInOneWipedPlace()
    {
        QFETCH(QString, next);
        QVERIFY(held().EncodePassword(QStringLiteral("Secret")).ok());
        QVERIFY(isAccepted(held().DerivePassword(QStringLiteral("Secret"))));
        const QString first = held().CurrentPassword();
        const QString second = held().CurrentPassword();
        QCOMPARE(first, QStringLiteral("Secret"));
        QCOMPARE(first.constData(), second.constData()); // no copy made
        const QChar* place = first.constData();

        // "no password" is set and accepted as the others are.
        QVERIFY(held().EncodePassword(next).ok());
        QVERIFY(isAccepted(held().DerivePassword(next)));
        // What the old text's place holds now: the new password or nothing,
        // never a letter of the old one.
        const QString old(place, 6);
        for (qsizetype i = 0; i < old.size(); ++i)
            QVERIFY2(old.at(i) == QChar(0) || (i < next.size() && old.at(i) == next.at(i)), qPrintable(old));
        QCOMPARE(held().CurrentPassword(), next);
    }

    void typedTextIsWipedWhenReplaced()
    {
        SecretText typed(8);
        const Result<QString> set = typed.set(u"hunter2");
        QVERIFY(set.ok());
        const QString view = *set;
        const QChar* place = view.constData();
        QCOMPARE(view, QStringLiteral("hunter2"));
        QVERIFY(typed.set(u"ab").ok());
        QCOMPARE(QString(place, 7), QStringLiteral("ab") + QString(5, QChar(0)));
        // Longer than planned: the text moves, and its old place is wiped.
        const QString longer = QStringLiteral("far longer than eight");
        const Result<QString> moved = typed.set(longer);
        QVERIFY(moved.ok());
        QCOMPARE(*moved, longer);
        QCOMPARE(QString(place, 7), QString(7, QChar(0)));
        typed.clear();
        QVERIFY(typed.text().isEmpty());
    }

    void storeKeyName_data()
    {
        QTest::addColumn<quint32>("serial");
        QTest::addColumn<QString>("name"); // users' stores live under these: it must never change
        QTest::newRow("unreadable serial") << 0u << "QQQQQQQQQQPB";
        QTest::newRow("largest serial") << 0xFFFFFFFFu << "RXTZWZXRHXPY";
        QTest::newRow("typical") << 0x1C2B3A49u << "QHHQXRKZTTED";
    }

    void storeKeyName()
    {
        QFETCH(quint32, serial);
        QFETCH(QString, name);
        const QString made = MakeStoreKeyName(serial);
        QCOMPARE(made.size(), 12);
        QVERIFY(allLetters(made));
        QCOMPARE(made, name);
        QCOMPARE(MakeStoreKeyName(serial), made);
    }

    // Registry key names ignore letter case: serials that differ in any one
    // digit must give names that differ even then.
    void storeKeyNamesDifferIgnoringCase()
    {
        quint64 power = 1;
        for (int position = 0; position < 10; ++position, power *= 10) {
            QSet<QString> names;
            int count = 0;
            for (quint64 digit = 0; digit <= 9 && digit * power <= 0xFFFFFFFFu; ++digit, ++count) {
                const QString name = MakeStoreKeyName(quint32(digit * power));
                QCOMPARE(name.size(), 12);
                names.insert(name.left(10).toUpper());
            }
            QCOMPARE(names.size(), count);
        }
    }

    void machineSerialIsStable()
    {
        QCOMPARE(GetMachineSerial(), GetMachineSerial());
        QCOMPARE(MakeStoreKeyName(GetMachineSerial()), MakeStoreKeyName(GetMachineSerial()));
    }

    // The store holds a salted verifier and nothing from which the password
    // could be read back.
    void storeHoldsNoTraceOfThePassword()
    {
        const QString password = QStringLiteral("Wörd-Geheim42");
        // As in a run: set, accepted as the password of the run, then written.
        QVERIFY(held().EncodePassword(password).ok());
        QVERIFY(isAccepted(held().DerivePassword(password)));
        held().WritePasswordStore(MakeStoreKeyName(7));
        const QByteArray first = StoreBuilder::readAll(storeFileOf(7));
        QVERIFY(first.startsWith("$argon2id$"));
        for (const QByteArray& form : { *CodePage::Encode(password), password.toUtf8(), password.toLower().toUtf8(),
                 QByteArray("Geheim"), QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2),
                 password.toUtf8().toBase64(), password.toUtf8().toHex() }) {
            QVERIFY2(!first.contains(form), form.constData());
        }
        storePassword(8, password);
        QVERIFY(StoreBuilder::readAll(storeFileOf(8)) != first); // salted: never the same twice
    }

    void storeFileIsOwnerOnly_data()
    {
        QTest::addColumn<bool>("existingFile");
        QTest::newRow("new store") << false;
        QTest::newRow("replacing a readable one") << true;
    }

    void storeFileIsOwnerOnly()
    {
        QFETCH(bool, existingFile);
        const QString path = storeFileOf(5);
        if (existingFile) {
            writeRaw(path, QByteArray(20, '\0'));
            QVERIFY(QFile::setPermissions(path,
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        storePassword(5, QStringLiteral("secret"));
        struct stat info { };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        // Written by rename: nothing else is left in the folder.
        QCOMPARE(QDir(storeFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList { MakeStoreKeyName(5) });
    }

    void storeOfAnotherSerialIsNotFound()
    {
        storePassword(1111, QStringLiteral("mine"));
        newRun();
        QVERIFY(!held().OpenPasswordStore(MakeStoreKeyName(2222))); // a first start there
        QVERIFY(!held().PasswordIsSet());
        QVERIFY(QFileInfo::exists(storeFileOf(2222))); // now created, with no password

        newRun();
        QVERIFY(held().OpenPasswordStore(MakeStoreKeyName(1111)));
        QVERIFY(held().PasswordIsSet());
        QVERIFY(isAccepted(held().DerivePassword(QStringLiteral("mine"))));
    }

    void missingStoreIsCreatedHoldingNoPassword()
    {
        QVERIFY(!held().OpenPasswordStore(MakeStoreKeyName(3)));
        QCOMPARE(StoreBuilder::readAll(storeFileOf(3)), QByteArray(20, '\0'));
        QVERIFY(held().OpenPasswordStore(MakeStoreKeyName(3)));
        QVERIFY(!held().PasswordIsSet());
        QVERIFY(isAccepted(held().DerivePassword(QString())));
        QCOMPARE(held().CurrentPassword(), QString());
    }

    // A value that cannot be understood holds no password; nothing fails.
    void garbledStoreHoldsNoPassword_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no password") << QByteArray(20, '\0');
        QTest::newRow("random bytes") << QByteArray::fromHex("8f3a00c1de77aa01fe9b22c0115a3e7d40ff0a1b");
        QTest::newRow("verifier prefix only") << QByteArray("$argon2id$");
        QTest::newRow("bad parameters") << QByteArray("$argon2id$v=19$m=abc,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g");
        QTest::newRow("too long") << (QByteArray("$argon2id$v=19$m=65536,t=2,p=1$") + QByteArray(5000, 'A'));
        QTest::newRow("NUL inside") << QByteArray("$argon2id$v=19$m=65536,t=2,p=1$\0abc", 35);
        QTest::newRow("another scheme") << QByteArray("$2y$10$abcdefghijklmnopqrstuuvwxyzABCDEFGHIJKLMNOPQRSTUVW");
    }

    void garbledStoreHoldsNoPassword()
    {
        QFETCH(QByteArray, stored);
        writeRaw(storeFileOf(9), stored);
        QVERIFY(held().OpenPasswordStore(MakeStoreKeyName(9)));
        QVERIFY(!held().PasswordIsSet());
        // Only the value written for no password is one; the rest lost theirs.
        QCOMPARE(held().StoreUnreadable(), stored != QByteArray(20, '\0'));
        QVERIFY(isRefused(held().DerivePassword(QStringLiteral("anything"))));
        QVERIFY(isAccepted(held().DerivePassword(QString())));
        QCOMPARE(StoreBuilder::readAll(storeFileOf(9)), stored); // opening does not mend it
    }

    void storeThatIsAFolder()
    {
        QVERIFY(QDir().mkpath(storeFileOf(4)));
        QVERIFY(held().OpenPasswordStore(MakeStoreKeyName(4))); // it exists, but reads nothing
        QVERIFY(!held().PasswordIsSet());
        QVERIFY(held().StoreUnreadable());
        storePassword(4, QStringLiteral("x")); // and cannot be written: nothing fails
        QVERIFY(QFileInfo(storeFileOf(4)).isDir());
    }

    void storeThatCannotBeWritten()
    {
        QDir().mkpath(QFileInfo(storeFolder()).path());
        writeRaw(storeFolder(), "a file where the folder belongs");
        storePassword(6, QStringLiteral("x"));
        newRun();
        QVERIFY(!held().OpenPasswordStore(MakeStoreKeyName(6))); // still a first start
        QVERIFY(!held().PasswordIsSet());
    }

    // Which typed texts a stored password accepts; a refused one changes
    // nothing.
    void typedPasswordsAccepted_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("current"); // CurrentPassword afterwards
        QTest::newRow("the same") << "Hunter2"
                                  << "Hunter2" << true << "Hunter2";
        QTest::newRow("letter case differs") << "Hunter2"
                                             << "hunter2" << false << "";
        QTest::newRow("trailing blank") << "Hunter2"
                                        << "Hunter2 " << false << "";
        QTest::newRow("empty entry") << "Hunter2"
                                     << "" << false << "";
        QTest::newRow("25 set: the first 20") << "abcdefghijklmnopqrstuvwxy"
                                              << "abcdefghijklmnopqrst" << true << "abcdefghijklmnopqrst";
        QTest::newRow("25 set: all 25") << "abcdefghijklmnopqrstuvwxy"
                                        << "abcdefghijklmnopqrstuvwxy" << false << "";
        QTest::newRow("25 set: 21") << "abcdefghijklmnopqrstuvwxy"
                                    << "abcdefghijklmnopqrstu" << false << "";
        QTest::newRow("characters 128 to 255") << QStringLiteral("€ŠÆøÿ\u00A0é") << QStringLiteral("€ŠÆøÿ\u00A0é")
                                               << true << QStringLiteral("€ŠÆøÿ\u00A0é");
        QTest::newRow("accent differs") << QStringLiteral("café") << QStringLiteral("cafe") << false << "";
        QTest::newRow("outside the code page") << "plain" << QStringLiteral("pl\u0101in") << false << "";
        QTest::newRow("no password: empty") << ""
                                            << "" << true << "";
        QTest::newRow("no password: something typed") << ""
                                                      << "x" << false << "";
    }

    void typedPasswordsAccepted()
    {
        QFETCH(QString, set);
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        QFETCH(QString, current);
        storePassword(10, set);
        newRun();
        QVERIFY(held().OpenPasswordStore(MakeStoreKeyName(10)));
        QCOMPARE(held().PasswordIsSet(), !set.isEmpty());
        const Result<bool> verdict = held().DerivePassword(typed);
        QVERIFY(verdict.ok());
        QCOMPARE(*verdict, accepted);
        QCOMPARE(held().CurrentPassword(), current);
    }

    void refusedEntryKeepsTheCurrentPassword()
    {
        QVERIFY(held().EncodePassword(QStringLiteral("first")).ok());
        QVERIFY(isAccepted(held().DerivePassword(QStringLiteral("first"))));
        QVERIFY(isRefused(held().DerivePassword(QStringLiteral("First"))));
        QCOMPARE(held().CurrentPassword(), QStringLiteral("first"));
        QVERIFY(
            held().EncodePassword(QString()).ok()); // the verifier changes, the password of the run only when accepted
        QCOMPARE(held().CurrentPassword(), QStringLiteral("first"));
        QVERIFY(isAccepted(held().DerivePassword(QString())));
        QCOMPARE(held().CurrentPassword(), QString());
    }

    void characterOutsideTheCodePageIsNotEncoded()
    {
        QVERIFY(held().EncodePassword(QStringLiteral("kept")).ok());
        const Status refused = held().EncodePassword(QStringLiteral("\u2192arrow"));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.reason(), QStringLiteral("The password holds a character that cannot be used in a password"));
        QVERIFY(isAccepted(held().DerivePassword(QStringLiteral("kept")))); // the verifier is as it was
    }
};

NK_CORE_TEST_MAIN(TestCrypt)
#include "tst_crypt.moc"
