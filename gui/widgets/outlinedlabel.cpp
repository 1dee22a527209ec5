#include "gui/widgets/outlinedlabel.h"

#include <QPainter>
#include <QPainterPath>

void TOutlinedLabel::paintEvent(QPaintEvent*)
{
    const QString shown = text();
    if (shown.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const QRect room = contentsRect();
    const QString line = fm.elidedText(shown, Qt::ElideMiddle, room.width());
    int x = room.left();
    if (alignment() & Qt::AlignHCenter)
        x += (room.width() - fm.horizontalAdvance(line)) / 2;
    else if (alignment() & Qt::AlignRight)
        x += room.width() - fm.horizontalAdvance(line);
    const int baseline = room.top() + (room.height() - fm.height()) / 2 + fm.ascent();
    QPainterPath path;
    path.addText(x, baseline, font(), line);
    painter.strokePath(path, QPen(QColor(0, 0, 0, 220), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, palette().color(foregroundRole()));
}
