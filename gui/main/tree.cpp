// The folder tree and its pop-up menu: building the tree from the store walk,
// the pop-up request, and the hook that lets a plain left click on an item
// open the menu.
#include "gui/main/main.h"

#include "core/discovery/Traverse.h"
#include "core/mailfile/DbxReader.h"
#include "core/settings/Paths.h"
#include "core/settings/SettingsStore.h"
#include "gui/common/messages.h"
#include "platform/FileNames.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>

#include <algorithm>

namespace {

// The tree's image index of a node (its selected image is the same).
constexpr int kImageIndexRole = Qt::UserRole + 1;
// The folder name of a folder node as its file is named on disk.
constexpr int kFolderNameRole = Qt::UserRole + 2;

// The wait cursor for as long as the walk runs; restored however the walk ends.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

void SetImage(QTreeWidgetItem* node, const QList<QPixmap>& images, int index)
{
    node->setData(0, kImageIndexRole, index);
    if (index < 0 || index >= images.size())
        return;
    // The same picture whether selected or not: without a selected pixmap of
    // its own, the style would tint it.
    QIcon icon;
    icon.addPixmap(images.at(index), QIcon::Normal);
    icon.addPixmap(images.at(index), QIcon::Selected);
    node->setIcon(0, icon);
}

// "1 message", "1,234 messages".
QString MessageCountText(std::uint64_t count)
{
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(qulonglong(count)) + (count == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
}

int CountAllNodes(const QTreeWidget* tree)
{
    int count = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        count += 1 + tree->topLevelItem(i)->childCount();
    return count;
}

// Whether a point of the tree's viewport lies on an item's icon or label (not
// its indentation, expand button, or the space right of the label).
bool PointOnItem(const QTreeWidget* tree, const QPoint& pos)
{
    const QTreeWidgetItem* item = tree->itemAt(pos);
    if (!item)
        return false;
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.rect = tree->visualItemRect(item); // the cell right of the indentation
    option.font = item->font(0);
    option.fontMetrics = QFontMetrics(option.font);
    option.text = item->text(0);
    option.icon = item->icon(0);
    option.features = QStyleOptionViewItem::HasDisplay;
    if (!option.icon.isNull())
        option.features |= QStyleOptionViewItem::HasDecoration;
    option.decorationSize = tree->iconSize();
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.widget = tree;

    // Icon and label each take the row's full height; the label starts where
    // the icon ends and ends with the text and its margin.
    const QStyle* style = tree->style();
    const QRect row = option.rect;
    int labelLeft = row.left();
    if (option.features & QStyleOptionViewItem::HasDecoration) {
        const QRect icon = style->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, tree);
        if (pos.x() >= icon.left() && pos.x() <= icon.right())
            return true;
        labelLeft = icon.right() + 1;
    }
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, tree);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    // Some styles give the text the rest of the row: the label is the text itself.
    const int labelRight
        = std::min(text.right(), text.left() + option.fontMetrics.horizontalAdvance(option.text) + 2 * margin - 1);
    return pos.x() >= labelLeft && pos.x() <= labelRight;
}

} // namespace

void TfrmMain::SearchForData()
{
    // The stored default, and a path with a drive letter, stand for folders
    // of the Wine prefix on systems without drives.
    const QString searchPath = Paths::SearchFolder(ReadSetting(QStringLiteral("SearchPath"), DefaultSearchPath));
    {
        const WaitCursor busy;
        StoreList->clear();
        FindMailStores(*StoreList, searchPath, Traverse::StorePattern, Traverse::AllAttributes, true);
        // No store below the search path: the search path itself is the one store.
        if (StoreList->isEmpty())
            StoreList->append(searchPath);
        Traverse::SortList(*StoreList);

        PopupNode = nullptr; // its node goes with the old tree
        TreeView1->clear();
        m_storeRecords.clear();
        int n = 0;
        for (const QString& store : std::as_const(*StoreList)) {
            auto record = std::make_unique<TMyRec>();
            record->Path = store;
            auto* root = new QTreeWidgetItem(
                TreeView1, QStringList(QStringLiteral("Your Outlook Express Folders (") + QString::number(++n) + u')'));
            m_storeRecords.push_back(std::move(record));
            // Which store is which: its folder, on hovering and for assistive tools.
            root->setToolTip(0, Platform::DisplayFileName(store));
            root->setData(0, Qt::AccessibleDescriptionRole, Platform::DisplayFileName(store));

            FolderList->clear();
            ListFolderFiles(*FolderList, store + Paths::Separator(), Traverse::FolderPattern, Traverse::AllAttributes);
            Traverse::SortList(*FolderList);
            for (const QString& entry : std::as_const(*FolderList)) {
                // The node shows the name readably and keeps it as it is on
                // disk, so that it always means its own file.
                const QString name = entry.mid(1);
                auto* folder = new QTreeWidgetItem(root, QStringList(Platform::DisplayFileName(name)));
                folder->setData(0, kFolderNameRole, name);
                SetImage(folder, ImageList1, entry.at(0).digitValue());
                const QString file = Platform::DisplayFileName(Paths::FolderFilePath(store, name));
                folder->setToolTip(0, file);
                folder->setData(0, Qt::AccessibleDescriptionRole, file);
                // How many messages it holds, as its header says.
                if (const auto messages = MailFile::DeclaredMessageCount(file))
                    folder->setToolTip(0, folder->toolTip(0) + u'\n' + MessageCountText(*messages));
            }
            root->setExpanded(true);
            SetImage(root, ImageList1, 1);
        }
        // Nothing is current until the user picks a node: the tree would
        // otherwise show a focus frame on the first root, which looks as if
        // it were selected.
        TreeView1->setCurrentItem(nullptr);
    }

    // A single store without any folder file: tell the user and offer
    // another search path.
    if (CountAllNodes(TreeView1) == 1) {
        MessageBox(QStringLiteral("No Outlook Express folders found in path ") + searchPath,
            QStringLiteral("No Outlook Express Folders Found"), QMessageBox::Ok, QMessageBox::NoIcon);
        OtherOptions1Click();
    }
}

void TfrmMain::TreeView1ContextPopup(const QPoint& mousePos, bool& handled)
{
    QTreeWidgetItem* node = TreeView1->itemAt(mousePos);
    if (node) {
        TreeView1->setCurrentItem(node);
    } else {
        TreeView1->clearSelection();
        TreeView1->setCurrentItem(nullptr);
    }
    PopupNode = node;
    if (!PopupNode) {
        handled = true; // no node, no menu
        return;
    }
    if (PopupNode->parent()) {
        // A folder node.
        const QString name = PopupNode->text(0);
        Savethisfolderto1->setEnabled(true);
        Savethisfolderto1->setText(
            QStringLiteral("Copy Outlook Express folder \"") + name + QStringLiteral("\" to an Archive ..."));
        Restorethisfolderfrom->setText(
            QStringLiteral("Restore Outlook Express folder \"") + name + QStringLiteral("\" from an Archive ..."));
    } else {
        // A store root node: item 0 keeps whatever caption it had.
        Savethisfolderto1->setEnabled(false);
        Restorethisfolderfrom->setText(QStringLiteral("Restore an Outlook Express folder from an Archive ..."));
    }
    UpdateExportItems(PopupNode);
}

bool TfrmMain::AppMessage(QObject* receiver, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || !TreeView1 || receiver != TreeView1->viewport())
        return false;
    auto* press = static_cast<QMouseEvent*>(event);
    if (press->button() != Qt::LeftButton || !PointOnItem(TreeView1, press->position().toPoint()))
        return false;
    // A left press on an icon or label goes on as a right press: the tree
    // selects the node, then asks for the pop-up menu as a right click does.
    QMouseEvent rightPress(QEvent::MouseButtonPress, press->position(), press->scenePosition(), press->globalPosition(),
        Qt::RightButton, (press->buttons() & ~Qt::LeftButton) | Qt::RightButton, press->modifiers(),
        press->pointingDevice());
    QCoreApplication::sendEvent(receiver, &rightPress);
    QContextMenuEvent request(
        QContextMenuEvent::Mouse, press->position().toPoint(), press->globalPosition().toPoint(), press->modifiers());
    QCoreApplication::sendEvent(receiver, &request);
    return true; // the left press has been replaced by the right one
}

QString TfrmMain::FolderNameOf(const QTreeWidgetItem* node)
{
    if (!node)
        return QString();
    const QVariant name = node->data(0, kFolderNameRole);
    return name.isValid() ? name.toString() : node->text(0);
}

bool TfrmMain::TreeKeyboardPopup(QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        // A request the platform makes from the keyboard (the Menu key) goes
        // to the current item, not to wherever the platform would place it.
        if (static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Keyboard)
            return false;
    } else if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool asks = (key->key() == Qt::Key_Menu && mods == Qt::NoModifier)
            || (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)
            || ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && mods == Qt::NoModifier);
        if (!asks)
            return false;
    } else {
        return false;
    }
    QTreeWidgetItem* current = TreeView1->currentItem();
    if (!current)
        return true; // no node, no menu
    TreeView1->scrollToItem(current);
    // The middle of the node's label, where a click would open the menu.
    const QRect row = TreeView1->visualItemRect(current);
    const QPoint at(std::min(row.right(), row.left() + TreeView1->iconSize().width() + 8), row.center().y());
    treePopupRequested(at);
    return true;
}

// The record of a store root node of the current tree; none for a folder
// node or anything else.
const TMyRec* TfrmMain::RecOf(const QTreeWidgetItem* rootNode) const
{
    if (!rootNode || rootNode->parent() || rootNode->treeWidget() != TreeView1)
        return nullptr;
    const int index = TreeView1->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(rootNode));
    if (index < 0 || size_t(index) >= m_storeRecords.size())
        return nullptr;
    return m_storeRecords[size_t(index)].get();
}
