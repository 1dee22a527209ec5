// The resizer panel: places, sizes, fonts and the tree's indentation follow
// the panel's client size, and come back exactly when the size does.
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "gui/widgets/paintbox.h"
#include "gui/widgets/resizerpanel.h"
#include "support/GuiTestMain.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestWindows.h"

#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

namespace {

QFont pixelFont(int px)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(px);
    return f;
}

QFont pointFont(int pt)
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSize(pt);
    return f;
}

// Counts the panel hiding and showing itself.
class VisibilityLog : public QObject {
public:
    QStringList events;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Hide)
            events << QStringLiteral("hide");
        else if (e->type() == QEvent::Show)
            events << QStringLiteral("show");
        return false;
    }
};

} // namespace

class TestResizer : public QObject, public TestWindows {
    Q_OBJECT

private:
    // A panel laid out like the main window's content at its design size.
    std::unique_ptr<QWidget> m_host;
    TNoBDEResizerPanel* m_panel = nullptr;
    QTreeWidget* m_tree = nullptr;
    QPushButton* m_button = nullptr;
    QLabel* m_label = nullptr;
    std::unique_ptr<TestEnvironment> m_env;

    void buildPanel()
    {
        m_host = std::make_unique<QWidget>();
        m_host->resize(900, 900);
        m_panel = new TNoBDEResizerPanel(m_host.get());
        m_panel->resize(369, 435);
        m_tree = new QTreeWidget(m_panel);
        m_tree->setGeometry(16, 27, 337, 374);
        m_tree->setFont(pixelFont(16));
        m_tree->setIndentation(35);
        m_button = new QPushButton(QStringLiteral("E&xit"), m_panel);
        m_button->setGeometry(309, 410, 46, 20);
        m_label = new QLabel(m_panel);
        m_label->setGeometry(0, 0, 369, 16);
        m_label->setFont(pointFont(10));
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }

private Q_SLOTS:
    void cleanup()
    {
        m_host.reset();
        if (frmMain)
            DestroyAllForms();
        m_env.reset();
    }

    void followsTheClientSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("tree");
        QTest::addColumn<QRect>("button");
        QTest::addColumn<int>("treePoints");
        QTest::addColumn<int>("labelPoints");
        QTest::addColumn<int>("indent");
        QTest::newRow("twice") << QSize(738, 870) << QRect(32, 54, 674, 748) << QRect(618, 820, 92, 40) << 24 << 20
                               << 70;
        QTest::newRow("half") << QSize(185, 218) << QRect(8, 14, 169, 187) << QRect(155, 205, 23, 10) << 6 << 5 << 17;
        // Only as wide again: the font follows the smaller ratio, the indent the width.
        QTest::newRow("wider only") << QSize(738, 435) << QRect(32, 27, 674, 374) << QRect(618, 410, 92, 20) << 12 << 10
                                    << 70;
        QTest::newRow("tiny") << QSize(10, 10) << QRect(0, 1, 9, 9) << QRect(8, 9, 1, 0) << 1 << 1 << 1;
    }

    void followsTheClientSize()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, tree);
        QFETCH(QRect, button);
        QFETCH(int, treePoints);
        QFETCH(int, labelPoints);
        QFETCH(int, indent);
        buildPanel();
        // The tree's 16 px are 12 points on this screen.
        QCOMPARE(m_tree->logicalDpiY(), 96);
        const QFont treeFont = m_tree->font();

        m_panel->resize(size);
        QCOMPARE(m_tree->geometry(), tree);
        QCOMPARE(m_button->geometry(), button);
        QCOMPARE(QFontInfo(m_tree->font()).pointSize(), treePoints);
        QCOMPARE(m_label->font().pointSize(), labelPoints);
        QCOMPARE(m_tree->indentation(), indent);

        // And back: the design layout, exactly.
        m_panel->resize(369, 435);
        QCOMPARE(m_tree->geometry(), QRect(16, 27, 337, 374));
        QCOMPARE(m_button->geometry(), QRect(309, 410, 46, 20));
        QCOMPARE(m_label->geometry(), QRect(0, 0, 369, 16));
        QCOMPARE(m_tree->font(), treeFont);
        QCOMPARE(m_label->font().pointSize(), 10);
        QCOMPARE(m_tree->indentation(), 35);
    }

    // Fractions are kept from the first layout, not re-taken from the last
    // rounded bounds: many small steps do not make the controls drift.
    void noDriftOverManySteps()
    {
        buildPanel();
        for (int w = 369, h = 435; w > 150; w -= 7, h -= 9)
            m_panel->resize(w, h);
        for (int w = 150, h = 170; w < 800; w += 13, h += 11)
            m_panel->resize(w, h);
        m_panel->resize(369, 435);
        QCOMPARE(m_tree->geometry(), QRect(16, 27, 337, 374));
        QCOMPARE(m_button->geometry(), QRect(309, 410, 46, 20));
    }

    void boundsSetByTheProgram_data()
    {
        QTest::addColumn<bool>("allowChanges");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("undone at the next resize") << false << QRect(618, 820, 92, 40);
        QTest::newRow("taken as the new place when allowed") << true << QRect(200, 200, 92, 40);
    }

    void boundsSetByTheProgram()
    {
        QFETCH(bool, allowChanges);
        QFETCH(QRect, expected);
        buildPanel();
        m_panel->setAllowChanges(allowChanges);
        m_panel->resize(370, 436);
        m_panel->resize(369, 435);
        m_button->move(100, 100);
        m_panel->resize(738, 870);
        QCOMPARE(m_button->geometry(), expected);
    }

    void hiddenWhileLayingOutFocusKept()
    {
        buildPanel();
        m_host->activateWindow();
        m_tree->setFocus();
        QTRY_VERIFY(m_tree->hasFocus());
        VisibilityLog log;
        m_panel->installEventFilter(&log);
        m_panel->resize(500, 500);
        m_panel->removeEventFilter(&log);
        QCOMPARE(log.events, (QStringList { QStringLiteral("hide"), QStringLiteral("show") }));
        QVERIFY(m_panel->isVisible());
        QVERIFY(m_tree->hasFocus());
    }

    void inactivePanelLeavesControls()
    {
        buildPanel();
        m_panel->setActive(false);
        m_panel->resize(738, 870);
        QCOMPARE(m_tree->geometry(), QRect(16, 27, 337, 374));
    }

    // The main window: at a panel of the design client size the content
    // stands at its design bounds; growing the window, showing the progress
    // bar and going back restore them.
    void mainWindowDesignLayout()
    {
        m_env = std::make_unique<TestEnvironment>();
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("Archives"));
        StoreBuilder::makeStore(m_env->scratch(), QStringLiteral("Mail"), { QStringLiteral("Inbox.dbx") });
        StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(m_env->scratch() + u'/'));
        CreateAllForms();
        frmMain->show();
        QVERIFY(QTest::qWaitForWindowExposed(frmMain));
        TNoBDEResizerPanel* panel = frmMain->NoBDEResizerPanel1;

        // Size the window so that the panel gets its design client size.
        const QSize extra = frmMain->size() - panel->size();
        frmMain->resize(QSize(369, 435) + extra);
        QTRY_COMPARE(panel->size(), QSize(369, 435));
        auto designLayout = [&] {
            QCOMPARE(frmMain->TreeView1->geometry(), QRect(16, 27, 337, 374));
            QCOMPARE(frmMain->Button1->geometry(), QRect(309, 410, 46, 20));
            QCOMPARE(frmMain->Button2->geometry(), QRect(253, 410, 54, 20));
            QCOMPARE(frmMain->PaintBox1->geometry(), QRect(0, 0, 369, 435));
            QCOMPARE(frmMain->TreeView1->indentation(), 35);
            QCOMPARE(frmMain->TreeView1->font().pixelSize(), 16);
        };
        designLayout();

        frmMain->resize(QSize(738, 870) + extra);
        QTRY_COMPARE(panel->size(), QSize(738, 870));
        QCOMPARE(frmMain->TreeView1->geometry(), QRect(32, 54, 674, 748));
        QCOMPARE(frmMain->PaintBox1->geometry(), QRect(0, 0, 738, 870));
        QVERIFY(frmMain->TreeView1->font().pointSize() >= 23);
        frmMain->resize(QSize(369, 435) + extra);
        QTRY_COMPARE(panel->size(), QSize(369, 435));
        designLayout();

        // The progress bar above takes 4 pixels while it shows.
        frmMain->ProgressBar1->show();
        QTRY_COMPARE(panel->size(), QSize(369, 431));
        QCOMPARE(frmMain->TreeView1->geometry(), QRect(16, 27, 337, qRound(374.0 * 431 / 435)));
        frmMain->ProgressBar1->hide();
        QTRY_COMPARE(panel->size(), QSize(369, 435));
        designLayout();
    }
};

NK_TEST_MAIN(TestResizer)
#include "tst_resizer.moc"
