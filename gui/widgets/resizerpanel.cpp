#include "gui/widgets/resizerpanel.h"

#include <QApplication>
#include <QChildEvent>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QTreeView>

#include <algorithm>
#include <cmath>

namespace {

// A child's own client area: inside its frame, where it has one.
QSize clientSizeOf(const QWidget* w)
{
    return w->contentsRect().size();
}

double pointsOf(const QFont& font, const QWidget* w)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    if (font.pixelSize() > 0) {
        const int dpi = w->logicalDpiY();
        return dpi > 0 ? font.pixelSize() * 72.0 / dpi : 0.0;
    }
    return 0.0;
}

// value * now / then, or nothing when there is nothing to scale against.
bool scaled(double value, int now, int then, double& out)
{
    if (then <= 0)
        return false;
    out = value * now / then;
    return true;
}

int roundToInt(double v)
{
    return static_cast<int>(std::lround(v));
}

} // namespace

TNoBDEResizerPanel::TNoBDEResizerPanel(QWidget* parent)
    : QWidget(parent)
{
    // Where no picture is painted, the plain button-face colour shows.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    m_referenceSize = size();
}

TNoBDEResizerPanel::~TNoBDEResizerPanel() = default;

void TNoBDEResizerPanel::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType()) {
        // A control added now is placed in the panel as it is now.
        m_referenceSize = size();
    } else if (event->removed()) {
        const QObject* gone = event->child();
        m_placements.erase(std::remove_if(m_placements.begin(), m_placements.end(),
                               [gone](const Placement& p) { return p.control == gone; }),
            m_placements.end());
    }
}

TNoBDEResizerPanel::Placement* TNoBDEResizerPanel::find(const QObject* child)
{
    for (Placement& p : m_placements)
        if (p.control == child)
            return &p;
    return nullptr;
}

void TNoBDEResizerPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_active)
        Relayout();
}

TNoBDEResizerPanel::Placement TNoBDEResizerPanel::record(QWidget* child) const
{
    Placement p;
    p.control = child;
    const QRect g = child->geometry();
    const double w = m_referenceSize.width();
    const double h = m_referenceSize.height();
    p.left = g.left() / w;
    p.width = g.width() / w;
    p.top = g.top() / h;
    p.height = g.height() / h;
    p.designFont = child->font();
    p.designPoints = pointsOf(p.designFont, child);
    p.appliedPoints = roundToInt(p.designPoints);
    p.designClient = clientSizeOf(child);
    if (auto* tree = qobject_cast<QTreeView*>(child))
        p.designIndent = tree->indentation();
    p.applied = g;
    return p;
}

void TNoBDEResizerPanel::apply(QWidget* child, Placement& p) const
{
    const QSize client = size();
    const QRect bounds(roundToInt(p.left * client.width()), roundToInt(p.top * client.height()),
        roundToInt(p.width * client.width()), roundToInt(p.height * client.height()));
    if (child->geometry() != bounds)
        child->setGeometry(bounds);
    p.applied = bounds;

    const QSize now = clientSizeOf(child);
    if (p.designPoints > 0) {
        double byWidth = 0, byHeight = 0;
        const bool hasW = scaled(p.designPoints, now.width(), p.designClient.width(), byWidth);
        const bool hasH = scaled(p.designPoints, now.height(), p.designClient.height(), byHeight);
        if (hasW || hasH) {
            const double points = hasW && hasH ? std::min(byWidth, byHeight) : (hasW ? byWidth : byHeight);
            const int whole = std::max(1, roundToInt(points));
            if (whole != p.appliedPoints) {
                // At the design size the design font comes back exactly.
                QFont font = p.designFont;
                if (whole != roundToInt(p.designPoints))
                    font.setPointSize(whole);
                child->setFont(font);
                p.appliedPoints = whole;
            }
        }
    }
    if (auto* tree = qobject_cast<QTreeView*>(child); tree && p.designIndent >= 0) {
        double indent = 0;
        if (scaled(p.designIndent, now.width(), p.designClient.width(), indent))
            tree->setIndentation(std::max(1, roundToInt(indent)));
    }
}

void TNoBDEResizerPanel::Relayout()
{
    if (m_inRelayout)
        return;
    m_inRelayout = true;

    // Hidden while the controls move, so nothing is drawn half laid out. The
    // focus goes back where it was once the panel shows again.
    const bool hideWhileLaying = isVisible();
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (focus && !isAncestorOf(focus))
        focus = nullptr;
    if (hideWhileLaying)
        hide();

    const bool canRecord = m_referenceSize.width() > 0 && m_referenceSize.height() > 0;
    for (QObject* object : children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (!child || child->isWindow())
            continue;
        Placement* p = find(child);
        if (p && m_allowChanges && child->geometry() != p->applied) {
            // The program moved the control: with changes allowed, that is its new place.
            *p = record(child);
        }
        if (!p) {
            if (!canRecord)
                continue;
            m_placements.push_back(record(child));
            p = &m_placements.back();
        }
        apply(child, *p);
    }
    m_referenceSize = size();

    if (hideWhileLaying) {
        show();
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
    }
    m_inRelayout = false;
}
