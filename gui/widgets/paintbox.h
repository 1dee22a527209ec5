#pragma once
// A plain drawing surface: its paint event hands a painter and the area to
// paint to whoever draws on it.

#include <QWidget>

#include <functional>

class QPainter;

class TPaintBox : public QWidget {
    Q_OBJECT

public:
    using PaintHandler = std::function<void(QPainter&, const QRect& clipRect)>;

    explicit TPaintBox(QWidget* parent = nullptr);
    void setOnPaint(PaintHandler handler) { m_onPaint = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PaintHandler m_onPaint;
};
