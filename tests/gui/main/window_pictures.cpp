// Takes a picture of each of the program's windows, as the platform draws
// them, into the folder given: frmMain.png, frmOptions.png, ... With --dark
// the application runs with a dark palette first, as on a dark desktop.
// For looking at the windows by eye; not part of the normal build.
#include "gui/about/about.h"
#include "gui/main/forms.h"
#include "gui/main/main.h"
#include "gui/options/options.h"
#include "gui/password/pPW.h"
#include "gui/password/pPassword.h"
#include "support/StartupFixture.h"
#include "support/StoreBuilder.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InitTestApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    QStringList args = app.arguments().mid(1);
    const bool dark = args.removeAll(QStringLiteral("--dark")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: nk_window_pictures [--dark] <output folder>\n");
        return 2;
    }
    const QString out = QDir(args.at(0)).absolutePath();
    QDir().mkpath(out);
    if (dark) {
        QPalette p;
        p.setColor(QPalette::Window, QColor(0x22, 0x20, 0x20));
        p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        p.setColor(QPalette::Base, QColor(0x1a, 0x1a, 0x1a));
        p.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
        p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        p.setColor(QPalette::Button, QColor(0x33, 0x30, 0x30));
        p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        p.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
        p.setColor(QPalette::HighlightedText, Qt::white);
        p.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
        p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
        p.setColor(QPalette::Dark, QColor(0x10, 0x10, 0x10));
        p.setColor(QPalette::Shadow, Qt::black);
        QApplication::setPalette(p);
    }
    TestEnvironment env;
    StoreBuilder::makeStore(env.scratch(), QStringLiteral("Mail"),
        { QStringLiteral("Inbox.dbx"), QStringLiteral("Sent Items.dbx"), QStringLiteral("Garden Club.dbx") });
    StartupFixture::prepareKnownMachine(QDir::toNativeSeparators(env.scratch() + u'/'));
    std::unique_ptr<TProgramWindows> windows = CreateAllForms();
    TfrmMain* const frmMain = &windows->Main();
    frmMain->show();
    (void)QTest::qWaitForWindowExposed(frmMain);
    QTest::qWait(500);
    // The pointer over the second row shows the hot tracking.
    if (QTreeWidgetItem* item = frmMain->TreeView1->topLevelItem(0); item && item->childCount() > 1) {
        const QRect row = frmMain->TreeView1->visualItemRect(item->child(1));
        QTest::mouseMove(frmMain->TreeView1->viewport(), row.center());
        QTest::qWait(200);
    }
    frmMain->grab().save(out + QStringLiteral("/frmMain.png"));
    for (QWidget* w : std::initializer_list<QWidget*> {
             &windows->Options(), &windows->About(), &windows->Password(), &windows->PW() }) {
        w->show();
        (void)QTest::qWaitForWindowExposed(w);
        QTest::qWait(300);
        w->grab().save(out + u'/' + w->objectName() + QStringLiteral(".png"));
        w->hide();
    }
    windows.reset();
    return 0;
}
