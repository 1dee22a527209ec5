// The two password windows as the user sees them: texts, sizes, fonts, keys,
// the "*" echo and their place on the screen.
#include "core/password/crypt.h"
#include "gui/common/raise.h"
#include "gui/password/pPW.h"
#include "gui/password/pPassword.h"
#include "support/Desktop.h"
#include "support/GuiTestMain.h"
#include "support/TestWindows.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <memory>

namespace {

QWidget* focusAfterTab(QWidget* window)
{
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    return QApplication::focusWidget();
}

bool centredOnDesktop(const QWidget* window)
{
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    const QPoint windowCentre = Desktop::Outer(window).center();
    if ((screenCentre - windowCentre).manhattanLength() > 1)
        qWarning() << "not centred:" << Desktop::Outer(window) << window->geometry() << screenCentre;
    return (screenCentre - windowCentre).manhattanLength() <= 1;
}

void checkArial13(const QWidget* w)
{
    QCOMPARE(w->font().family(), QStringLiteral("Arial"));
    QCOMPARE(w->font().pixelSize(), 13);
}

void checkPasswordEdit(QLineEdit* edit)
{
    QVERIFY(edit);
    QCOMPARE(edit->maxLength(), 20);
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QTest::keyClicks(edit, QStringLiteral("x").repeated(85));
    QCOMPARE(edit->text(), QStringLiteral("x").repeated(20));
    QCOMPARE(edit->displayText(), QStringLiteral("*").repeated(20));
    edit->clear();
}

} // namespace

class TestPasswordWindows : public QObject, public TestWindows {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;

private Q_SLOTS:
    void init() { m_env = std::make_unique<TestEnvironment>(); }

    void cleanup() { m_env.reset(); }

    void setPasswordWindow()
    {
        ProgramPassword password;
        TfrmPassword window(password);
        QCOMPARE(window.windowTitle(), QStringLiteral("Set Nestkeeper Password"));
        QCOMPARE(window.size(), QSize(397, 208));
        QCOMPARE(window.minimumSize(), window.maximumSize()); // fixed size
        const Qt::WindowFlags flags = window.windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        checkArial13(&window);

        auto* panel = window.findChild<QFrame*>(QStringLiteral("Panel1"));
        auto* label = window.findChild<QLabel*>(QStringLiteral("Label1"));
        QVERIFY(panel && label);
        QCOMPARE(label->parentWidget(), panel);
        QCOMPARE(panel->frameShadow(), QFrame::Sunken);
        QVERIFY(label->wordWrap());
        QCOMPARE(label->text(),
            QStringLiteral("All Nestkeeper functions are secured by a single password. Enter and confirm your "
                           "password here, and WRITE IT DOWN somewhere safe!  If you don't want to use a "
                           "password, leave it blank.  You can add or change it later under the menu "
                           "Options."));
        QStringList labels;
        for (const QLabel* l : window.findChildren<QLabel*>())
            labels << l->text();
        QVERIFY(labels.contains(QStringLiteral("Enter password:")));
        QVERIFY(labels.contains(QStringLiteral("Again to confirm:")));

        auto* edit1 = window.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        auto* edit2 = window.findChild<QLineEdit*>(QStringLiteral("Edit2"));
        auto* ok = window.findChild<QPushButton*>(QStringLiteral("Button1"));
        checkPasswordEdit(edit1);
        checkPasswordEdit(edit2);
        QVERIFY(ok);
        QCOMPARE(ok->text(), QStringLiteral("&OK"));
        QVERIFY(ok->isDefault());
        QCOMPARE(window.findChildren<QPushButton*>().size(), 1); // no cancel button

        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(Desktop::WaitSettled(&window));
        QVERIFY(centredOnDesktop(&window));
        edit1->setFocus();
        QCOMPARE(focusAfterTab(&window), static_cast<QWidget*>(edit2));
        QCOMPARE(focusAfterTab(&window), static_cast<QWidget*>(ok));
        QCOMPARE(focusAfterTab(&window), static_cast<QWidget*>(edit1)); // the panel takes no focus
    }

    void setPasswordWindowEnterPressesOk()
    {
        ProgramPassword password;
        TfrmPassword window(password);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto* edit1 = window.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        auto* edit2 = window.findChild<QLineEdit*>(QStringLiteral("Edit2"));
        QTest::keyClicks(edit1, QStringLiteral("same"));
        QTest::keyClicks(edit2, QStringLiteral("same"));
        QTest::keyClick(edit2, Qt::Key_Return);
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QVERIFY(password.PasswordIsSet());
        QVERIFY(ValueOrRaise(password.DerivePassword(QStringLiteral("same"))));
        QCOMPARE(edit1->text(), QStringLiteral("same")); // nothing clears the edits
    }

    void enterPasswordWindow()
    {
        TfrmPW window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Enter Password"));
        QCOMPARE(window.size(), QSize(368, 42));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        checkArial13(&window);
        auto* label = window.findChild<QLabel*>();
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Enter password:"));
        auto* edit = window.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        auto* ok = window.findChild<QPushButton*>(QStringLiteral("Button1"));
        auto* exit = window.findChild<QPushButton*>(QStringLiteral("Button2"));
        checkPasswordEdit(edit);
        QVERIFY(ok && exit);
        QCOMPARE(ok->text(), QStringLiteral("&OK"));
        QCOMPARE(exit->text(), QStringLiteral("E&xit"));
        QVERIFY(ok->isDefault());
        QCOMPARE(window.TypedPassword, QString());

        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(Desktop::WaitSettled(&window));
        QVERIFY(centredOnDesktop(&window));
        edit->setFocus();
        QCOMPARE(focusAfterTab(&window), static_cast<QWidget*>(ok));
        QCOMPARE(focusAfterTab(&window), static_cast<QWidget*>(exit));
        QCOMPARE(focusAfterTab(&window), static_cast<QWidget*>(edit));
    }

    // OK (Enter) takes the entry, Exit and Esc empty it, the close box leaves
    // it as it was; the edit keeps its text throughout.
    void enterPasswordWindowKeys_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("typedAfter");
        QTest::newRow("Enter") << "enter"
                               << "second";
        QTest::newRow("OK") << "ok"
                            << "second";
        QTest::newRow("Exit") << "exit"
                              << "";
        QTest::newRow("Esc") << "escape"
                             << "";
        QTest::newRow("close box") << "close"
                                   << "first";
    }

    void enterPasswordWindowKeys()
    {
        QFETCH(QString, how);
        QFETCH(QString, typedAfter);
        TfrmPW window;
        auto* edit = window.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClicks(edit, QStringLiteral("first"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(window.TypedPassword, QStringLiteral("first"));

        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(edit->text(), QStringLiteral("first"));
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("second"));
        if (how == QLatin1String("enter"))
            QTest::keyClick(edit, Qt::Key_Return);
        else if (how == QLatin1String("ok"))
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
        else if (how == QLatin1String("exit"))
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(edit, Qt::Key_Escape);
        else
            window.close();
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(window.TypedPassword, typedAfter);
        QCOMPARE(edit->text(), QStringLiteral("second"));
    }
};

NK_TEST_MAIN(TestPasswordWindows)
#include "tst_passwordwindows.moc"
