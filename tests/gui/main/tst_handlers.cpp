// Handlers connected the one way the windows connect them: whatever a handler
// raises ends that handler in the error box, never in Qt's event loop, and
// the handler gets the signal's first arguments, as many as it takes.

#include "base/Errors.h"
#include "gui/common/messages.h"
#include "support/GuiTestMain.h"
#include "support/ModalAnswerer.h"

#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include <stdexcept>

namespace {

const QString kTitle = QStringLiteral("Outlook Express Nestkeeper");

// A small window of the test's own whose handlers fail as they are told.
class FailingWindow : public QWidget {
public:
    enum class Failure { None, EError, StdException, Other };

    FailingWindow()
    {
        auto* layout = new QVBoxLayout(this);
        Button1 = new QPushButton(QStringLiteral("Go"), this);
        ComboBox1 = new QComboBox(this);
        ComboBox1->addItems({ QStringLiteral("first"), QStringLiteral("second") });
        TreeWidget1 = new QTreeWidget(this);
        TreeWidget1->setColumnCount(1);
        new QTreeWidgetItem(TreeWidget1, { QStringLiteral("node") });
        layout->addWidget(Button1);
        layout->addWidget(ComboBox1);
        layout->addWidget(TreeWidget1);
        ConnectGuarded(Button1, &QPushButton::clicked, this, &FailingWindow::Button1Click);
        ConnectGuarded(ComboBox1, &QComboBox::activated, this, [this](int index) {
            picked = index;
            fail();
        });
        // itemClicked gives the item and a column; the handler takes the item.
        ConnectGuarded(TreeWidget1, &QTreeWidget::itemClicked, this, &FailingWindow::TreeWidget1Click);
    }

    void Button1Click()
    {
        PostGuarded(this, [this] {
            ++posted;
            fail();
        });
        ++clicks;
        fail();
        ++clicksFinished; // not reached when the handler fails
    }

    void TreeWidget1Click(QTreeWidgetItem* item)
    {
        clickedItem = item;
        fail();
    }

    void fail()
    {
        switch (failure) {
        case Failure::None:
            return;
        case Failure::EError:
            throw EError(QStringLiteral("Cannot open C:\\nowhere"));
        case Failure::StdException:
            throw std::runtime_error("out of luck!");
        case Failure::Other:
            throw 42;
        }
    }

    QPushButton* Button1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QTreeWidget* TreeWidget1 = nullptr;
    Failure failure = Failure::None;
    int clicks = 0;
    int clicksFinished = 0;
    int posted = 0;
    int picked = -1;
    QTreeWidgetItem* clickedItem = nullptr;
};

} // namespace

class TestHandlers : public QObject {
    Q_OBJECT

private slots:
    void failureEndsInTheErrorBox_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("program's error") << int(FailingWindow::Failure::EError)
                                         << QStringLiteral("Cannot open C:\\nowhere.");
        QTest::newRow("library's exception")
            << int(FailingWindow::Failure::StdException) << QStringLiteral("out of luck!");
        QTest::newRow("anything else") << int(FailingWindow::Failure::Other) << QStringLiteral("Unexpected error.");
    }

    // A button's handler that fails: the error box tells why, the rest of the
    // handler does not run, a handler it posted runs after it (guarded too),
    // and the window goes on working.
    void failureEndsInTheErrorBox()
    {
        QFETCH(int, failure);
        QFETCH(QString, text);
        FailingWindow window;
        window.failure = FailingWindow::Failure(failure);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        ModalAnswerer answers;
        answers.press(QMessageBox::Ok); // the button's handler
        answers.press(QMessageBox::Ok); // the handler it posted
        QTest::mouseClick(window.Button1, Qt::LeftButton);
        QVERIFY(answers.waitAllAnswered());
        QTRY_COMPARE(window.posted, 1);
        QCOMPARE(window.clicks, 1);
        QCOMPARE(window.clicksFinished, 0);
        QCOMPARE(answers.unexpected().size(), 0);
        QCOMPARE(answers.seen().size(), 2);
        for (const SeenModal& box : answers.seen()) {
            QCOMPARE(box.text, text);
            QCOMPARE(box.caption, kTitle);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(box.icon, QMessageBox::Critical);
        }

        // Next time nothing fails: the whole handler runs, no box.
        window.failure = FailingWindow::Failure::None;
        QTest::mouseClick(window.Button1, Qt::LeftButton);
        QTRY_COMPARE(window.posted, 2);
        QCOMPARE(window.clicksFinished, 1);
        QCOMPARE(answers.seen().size(), 2);
        QCOMPARE(answers.unexpected().size(), 0);
    }

    // Handlers that take some or all of the signal's arguments get them; a
    // failing one ends in the error box like any other.
    void handlersGetTheSignalsArguments()
    {
        FailingWindow window;
        window.failure = FailingWindow::Failure::EError;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ModalAnswerer answers;

        answers.press(QMessageBox::Ok);
        window.ComboBox1->setFocus();
        QTest::keyClick(window.ComboBox1, Qt::Key_Down);
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(window.picked, 1);

        answers.press(QMessageBox::Ok);
        QTreeWidgetItem* node = window.TreeWidget1->topLevelItem(0);
        const QRect place = window.TreeWidget1->visualItemRect(node);
        QTest::mouseClick(window.TreeWidget1->viewport(), Qt::LeftButton, Qt::NoModifier, place.center());
        QVERIFY(answers.waitAllAnswered());
        QCOMPARE(window.clickedItem, node);

        QCOMPARE(answers.seen().size(), 2);
        QCOMPARE(answers.unexpected().size(), 0);
        for (const SeenModal& box : answers.seen())
            QCOMPARE(box.text, QStringLiteral("Cannot open C:\\nowhere."));
    }
};

NK_TEST_MAIN(TestHandlers)
#include "tst_handlers.moc"
