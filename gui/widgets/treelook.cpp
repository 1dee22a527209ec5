#include "gui/widgets/treelook.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <vector>

void THotTrackDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!(option.state & QStyle::State_MouseOver) || (option.state & QStyle::State_Selected)) {
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_MouseOver;
        QStyledItemDelegate::paint(painter, plain, index);
        return;
    }
    QStyleOptionViewItem hot(option);
    initStyleOption(&hot, index);
    // A light tint of the highlight over the tree's background: the text
    // keeps its own colour and contrast.
    const QColor base = option.palette.color(QPalette::Base);
    const QColor mark = option.palette.color(QPalette::Highlight);
    constexpr double kTint = 0.18;
    const QColor tint = QColor::fromRgbF(base.redF() + (mark.redF() - base.redF()) * kTint,
        base.greenF() + (mark.greenF() - base.greenF()) * kTint, base.blueF() + (mark.blueF() - base.blueF()) * kTint);
    hot.backgroundBrush = tint;
    hot.font.setUnderline(true);
    hot.state &= ~QStyle::State_MouseOver; // the tint is the hot mark
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style)
        style->drawControl(QStyle::CE_ItemViewItem, &hot, painter, widget);
    else
        QStyledItemDelegate::paint(painter, hot, index);
}

QPixmap TreePicture(const QString& resource)
{
    QImage image = QImage(resource).convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    const int w = image.width();
    const int h = image.height();
    const QRgb white = qRgb(255, 255, 255);
    std::vector<QPoint> todo;
    for (int x = 0; x < w; ++x) {
        todo.emplace_back(x, 0);
        todo.emplace_back(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        todo.emplace_back(0, y);
        todo.emplace_back(w - 1, y);
    }
    while (!todo.empty()) {
        const QPoint p = todo.back();
        todo.pop_back();
        if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h || image.pixel(p) != white)
            continue;
        image.setPixel(p, qRgba(0, 0, 0, 0));
        todo.emplace_back(p.x() + 1, p.y());
        todo.emplace_back(p.x() - 1, p.y());
        todo.emplace_back(p.x(), p.y() + 1);
        todo.emplace_back(p.x(), p.y() - 1);
    }
    return QPixmap::fromImage(image);
}
