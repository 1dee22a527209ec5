#pragma once
// How the folder tree draws its items: hot tracking of the item under the
// pointer, and pictures that sit on the tree's own background.

#include <QPixmap>
#include <QStyledItemDelegate>

class QString;

// Highlights the item under the pointer (hot tracking): its row is tinted
// with the highlight colour and its text underlined. Selected items keep
// the style's own look.
class THotTrackDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// One of the tree's pictures. They are drawn on white; the white around the
// picture (the part connected to its edge) becomes see-through, so that on a
// tree of another colour no white square shows. The white inside the picture
// stays.
QPixmap TreePicture(const QString& resource);
