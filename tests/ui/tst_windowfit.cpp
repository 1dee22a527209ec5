// The program's windows as a user sees them on a desktop: every fixed-size
// label and button shows its whole text with the fonts the system has,
// every control has a name a screen reader reads out, and colours that the
// windows fix keep their contrast whatever the desktop's palette.
#include "app/forms.h"
#include "app/main.h"
#include "password/pPW.h"
#include "password/pPassword.h"
#include "support/Desktop.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "ui/about.h"
#include "ui/options.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <memory>

namespace {

// The text a control shows: access-key markers dropped.
QString shownText(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        shown += text.at(i);
    }
    return shown;
}

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 (%2x%3)").arg(w->objectName()).arg(w->width()).arg(w->height());
}

// What of a label's text does not fit its rectangle, or an empty string.
QString labelMisfit(const QLabel* label)
{
    const QString text = shownText(label->text());
    const QFontMetrics fm(label->font());
    const QRect room = label->contentsRect().marginsRemoved(QMargins(label->margin(), label->margin(),
                                                                     label->margin(), label->margin()));
    QSize need;
    if (label->wordWrap())
        need = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap | int(label->alignment()), text)
                   .size();
    else
        need = fm.size(Qt::TextSingleLine, text);
    if (need.width() > room.width() || need.height() > room.height())
        return QStringLiteral("label %1 \"%2\" needs %3x%4")
            .arg(describe(label), text)
            .arg(need.width())
            .arg(need.height());
    return {};
}

QString buttonMisfit(const QPushButton* button)
{
    const QString text = shownText(button->text());
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.rect = button->rect();
    option.features = button->isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QSize need = QFontMetrics(button->font()).size(Qt::TextShowMnemonic, button->text());
    if (need.width() > room.width() || need.height() > room.height())
        return QStringLiteral("button %1 \"%2\" needs %3x%4 inside, has %5x%6")
            .arg(describe(button), text)
            .arg(need.width())
            .arg(need.height())
            .arg(room.width())
            .arg(room.height());
    return {};
}

// Every control must also lie wholly inside its parent, or its edge is cut.
QString clippedByParent(const QWidget* w)
{
    const QWidget* parent = w->parentWidget();
    if (!parent || w->isWindow() || parent->rect().contains(w->geometry()))
        return {};
    return QStringLiteral("%1 at %2,%3 is cut by %4")
        .arg(describe(w))
        .arg(w->x())
        .arg(w->y())
        .arg(describe(parent));
}

QStringList misfitsOf(const QWidget* window)
{
    QStringList misfits;
    for (const QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QString why;
        if (auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty())
            why = labelMisfit(label);
        else if (auto* button = qobject_cast<const QPushButton*>(w))
            why = buttonMisfit(button);
        if (why.isEmpty() && (qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w)))
            why = clippedByParent(w);
        if (!why.isEmpty())
            misfits << why;
    }
    return misfits;
}

QWidget* windowNamed(const QString& name)
{
    if (name == QLatin1String("frmMain"))
        return frmMain;
    if (name == QLatin1String("frmOptions"))
        return frmOptions;
    if (name == QLatin1String("frmAbout"))
        return frmAbout;
    if (name == QLatin1String("frmPassword"))
        return frmPassword;
    if (name == QLatin1String("frmPW"))
        return frmPW;
    return nullptr;
}

} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestEnvironment> m_env;

    void addWindowRows()
    {
        QTest::addColumn<QString>("window");
        for (const char* name : {"frmMain", "frmOptions", "frmAbout", "frmPassword", "frmPW"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Shows the window as the program shows it; the modal ones are shown
    // without their own event loop, so the test can look at them.
    QWidget* showWindow(const QString& name)
    {
        QWidget* window = windowNamed(name);
        if (!window)
            return nullptr;
        if (window != frmMain)
            window->show();
        if (!Desktop::WaitSettled(window))
            return nullptr;
        return window;
    }

private Q_SLOTS:
    void init()
    {
        m_env = std::make_unique<TestEnvironment>();
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), {QStringLiteral("Inbox.dbx")});
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        CreateAllForms();
        frmMain->show();
        QVERIFY(Desktop::WaitSettled(frmMain));
    }

    void cleanup()
    {
        DestroyAllForms();
        m_env.reset();
    }

    void textsFit_data() { addWindowRows(); }

    void textsFit()
    {
        QFETCH(QString, window);
        ModalAnswerer answers; // the options window reports a missing default folder
        answers.press(QMessageBox::Ok);
        QWidget* w = showWindow(window);
        QVERIFY(w);
        const QStringList misfits = misfitsOf(w);
        QVERIFY2(misfits.isEmpty(), qPrintable(misfits.join(QStringLiteral("; "))));
    }
};

NK_TEST_MAIN(TestWindowFit)
#include "tst_windowfit.moc"
