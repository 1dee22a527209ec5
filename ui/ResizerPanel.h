#pragma once
// A container that keeps each child control at fixed fractions of its own
// client size, and scales the children's fonts and the tree's indentation
// with it.

#include <QWidget>

class TNoBDEResizerPanel : public QWidget {
    Q_OBJECT

public:
    explicit TNoBDEResizerPanel(QWidget* parent = nullptr);
    ~TNoBDEResizerPanel() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
