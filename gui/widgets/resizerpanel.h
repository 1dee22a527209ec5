#pragma once
// A container that keeps each child control at fixed fractions of its own
// client size, and scales the children's fonts and the tree's indentation
// with it.
//
// The first time the panel lays a child out it records the child's left edge
// and width as fractions of the panel's client width, its top edge and height
// as fractions of the client height, and the child's font size (in points)
// together with the child's own client size. Every later resize sets the
// bounds to those fractions of the new client size, each to the nearest
// pixel, and the font to the smaller of the two scaled sizes, to the nearest
// whole point and at least 1 point. A tree's indentation follows the tree's
// client width the same way.
//
// The fractions are taken against the client size the children were placed
// in: the size the panel had when they were added, or when it last laid them
// out. With AllowChanges off (the default) they are recorded once per child,
// so bounds the program gives a child later are undone by the next resize;
// with it on, such new bounds are taken as the child's new place.

#include <QFont>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

class TNoBDEResizerPanel : public QWidget {
    Q_OBJECT

public:
    explicit TNoBDEResizerPanel(QWidget* parent = nullptr);
    ~TNoBDEResizerPanel() override;

    void setActive(bool active) { m_active = active; }
    void setAllowChanges(bool allow) { m_allowChanges = allow; }

    // Lays the children out for the current client size now.
    void Relayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    struct Placement {
        QObject* control = nullptr; // key only; the child is looked up again before use
        double left = 0, top = 0, width = 0, height = 0;
        QFont designFont;
        double designPoints = 0; // 0: the font has no known size and is left alone
        QSize designClient; // the child's own client size when recorded
        int designIndent = -1; // trees only
        int appliedPoints = 0;
        QRect applied; // bounds last set by the panel
    };

    Placement record(QWidget* child) const;
    void apply(QWidget* child, Placement& placement) const;
    Placement* find(const QObject* child);

    std::vector<Placement> m_placements;
    // The client size against which the children's present bounds hold.
    QSize m_referenceSize;
    bool m_active = true;
    bool m_allowChanges = false;
    bool m_inRelayout = false;
};
