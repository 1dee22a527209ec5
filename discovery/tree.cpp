// The folder tree and its pop-up menu.
#include "app/main.h"

void TfrmMain::SearchForData() {}

void TfrmMain::TreeView1ContextPopup(const QPoint&, bool& handled)
{
    handled = true;
}

bool TfrmMain::AppMessage(QObject*, QEvent*)
{
    return false;
}

const TMyRec* TfrmMain::RecOf(const QTreeWidgetItem*) const
{
    return nullptr;
}
