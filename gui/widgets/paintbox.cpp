#include "gui/widgets/paintbox.h"

#include <QPaintEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget* parent)
    : QWidget(parent)
{
    // Mouse presses go through to the panel behind; the box only draws.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TPaintBox::paintEvent(QPaintEvent* event)
{
    if (!m_onPaint)
        return;
    QPainter painter(this);
    painter.setClipRect(event->rect());
    m_onPaint(painter, event->rect());
}
