#include "ui/ResizerPanel.h"

TNoBDEResizerPanel::TNoBDEResizerPanel(QWidget* parent) : QWidget(parent) {}

TNoBDEResizerPanel::~TNoBDEResizerPanel() = default;

void TNoBDEResizerPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}
