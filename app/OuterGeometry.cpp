#include "app/OuterGeometry.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Watches one window for a while after it is shown, and applies the outer
// bounds asked for again with each new frame it learns of in that time.
class OuterBoundsKeeper : public QObject {
public:
    enum class Mode { Bounds, Centre };

    explicit OuterBoundsKeeper(QWidget* window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(QStringLiteral("OuterBoundsKeeper"));
        window->installEventFilter(this);
        m_poll.setInterval(15);
        connect(&m_poll, &QTimer::timeout, this, &OuterBoundsKeeper::check);
    }

    static OuterBoundsKeeper* of(QWidget* window)
    {
        auto* keeper
            = window->findChild<OuterBoundsKeeper*>(QStringLiteral("OuterBoundsKeeper"), Qt::FindDirectChildrenOnly);
        return keeper ? keeper : new OuterBoundsKeeper(window);
    }

    void ask(Mode mode, const QRect& rect)
    {
        m_mode = mode;
        m_rect = rect;
        m_settled = false;
        apply();
        if (m_window->isVisible()) {
            m_watchClock.start();
            m_poll.start();
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && !m_settled && !m_applying) {
            switch (event->type()) {
            case QEvent::Show:
                // Window managers tell the frame in their own time, and Qt
                // learns of it without an event of its own: look a few
                // times while the window comes up.
                m_watchClock.start();
                m_poll.start();
                check();
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::WindowStateChange:
                check();
                break;
            case QEvent::Hide:
                m_poll.stop();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void check()
    {
        if (!m_window || m_settled || m_applying)
            return;
        if (!onScreen()) {
            // Shown but not yet on the screen: the main window's show handler
            // may sit in the password prompt for as long as the user likes.
            // The window manager's time starts when the window appears.
            m_watchClock.restart();
        } else if (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) {
            settle(); // the user or the window manager has taken over
        } else if (OuterGeometry::FrameOf(m_window) != m_frameUsed) {
            apply(); // a new frame: the same outer bounds around it
            if (m_watchClock.isValid())
                m_watchClock.restart(); // the window manager may not be done yet
        } else if (m_watchClock.isValid() && m_watchClock.elapsed() > kWatchMs) {
            // The window manager has had its time; whatever changes from now
            // on is the user's. (A mismatch earlier may be only the window
            // manager catching up with the bounds just asked for.)
            settle();
        }
    }

    bool onScreen() const
    {
        const QWindow* handle = m_window->windowHandle();
        return handle && handle->isExposed();
    }

    void settle()
    {
        m_settled = true;
        m_poll.stop();
    }

private:
    void apply()
    {
        if (!m_window)
            return;
        m_applying = true;
        const QMargins frame = OuterGeometry::FrameOf(m_window);
        const int frameWidth = frame.left() + frame.right();
        const int frameHeight = frame.top() + frame.bottom();
        QRect outer = m_rect;
        if (m_mode == Mode::Centre) {
            const QSize size = m_window->size() + QSize(frameWidth, frameHeight);
            outer = QRect(m_rect.center() - QPoint((size.width() - 1) / 2, (size.height() - 1) / 2), size);
        } else {
            m_window->resize(std::max(0, outer.width() - frameWidth), std::max(0, outer.height() - frameHeight));
        }
        // A top-level window's position is that of its frame.
        m_window->move(outer.topLeft());
        m_frameUsed = frame;
        m_applying = false;
    }

    QPointer<QWidget> m_window;
    Mode m_mode = Mode::Bounds;
    QRect m_rect;
    QMargins m_frameUsed; // the frame the bounds were last applied with
    bool m_settled = false;
    QTimer m_poll;
    QElapsedTimer m_watchClock;
    static constexpr qint64 kWatchMs = 3000;
    bool m_applying = false;
};

} // namespace

namespace OuterGeometry {

QMargins FrameOf(const QWidget* window)
{
    // The platform window knows the frame as the window manager last told
    // it; the widget's own copy is brought up to date only with its next
    // move or resize.
    if (const QWindow* handle = window->windowHandle(); handle && window->isVisible())
        return handle->frameMargins();
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
        outer.bottom() - inner.bottom());
}

QRect OuterBounds(const QWidget* window)
{
    return window->geometry().marginsAdded(FrameOf(window));
}

void SetOuterBounds(QWidget* window, const QRect& outer)
{
    OuterBoundsKeeper::of(window)->ask(OuterBoundsKeeper::Mode::Bounds, outer);
}

void CentreOuter(QWidget* window, const QRect& area)
{
    OuterBoundsKeeper::of(window)->ask(OuterBoundsKeeper::Mode::Centre, area);
}

} // namespace OuterGeometry
