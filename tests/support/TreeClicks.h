#pragma once
// What a user does with the mouse in the main window's folder tree: a left
// click on a node's label (which opens the node's pop-up menu), and a click
// on one of the menu's items. For use inside test functions (QVERIFY).

#include "gui/main/main.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

namespace TreeClicks {

inline QPoint labelPoint(QTreeWidget* tree, QTreeWidgetItem* node)
{
    tree->scrollToItem(node);
    const QRect row = tree->visualItemRect(node);
    return QPoint(row.left() + tree->iconSize().width() + 14, row.center().y());
}

// Left-clicks the node's label; true once its pop-up menu shows.
inline bool openMenuOn(TfrmMain* form, QTreeWidgetItem* node)
{
    QTest::mouseClick(form->TreeView1->viewport(), Qt::LeftButton, Qt::NoModifier, labelPoint(form->TreeView1, node));
    return QTest::qWaitFor([form] { return form->menu->isVisible(); });
}

// Clicks `item` of the open pop-up menu; true once the menu has closed.
inline bool chooseItem(TfrmMain* form, QAction* item)
{
    QTest::mouseClick(form->menu, Qt::LeftButton, Qt::NoModifier, form->menu->actionGeometry(item).center());
    return QTest::qWaitFor([form] { return !form->menu->isVisible(); });
}

} // namespace TreeClicks
