#include "gui/common/outergeometry.h"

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
        m_retries = 0;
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
        if (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) {
            settle(); // the user or the window manager has taken over
        } else if (OuterGeometry::FrameOf(m_window) != m_frameUsed) {
            apply(); // a new frame: the same outer bounds around it
            if (m_watchClock.isValid())
                m_watchClock.restart(); // the window manager may not be done yet
        } else if (!onScreen()) {
            // Shown but not yet on the screen: the main window's show handler
            // may sit in the password prompt for as long as the user likes.
            // The window manager's time starts when the window appears.
            m_watchClock.restart();
        } else if (m_checkPending && m_sinceApplied.elapsed() >= kAnswerMs) {
            // A move asked for while the window manager was still framing the
            // window may have been taken as the place of the inside rather
            // than of the frame. Look once the manager has had time to answer,
            // and ask again a few times at most; a window where it should be
            // is left alone from then on, so that later moves stay the user's.
            if (OuterGeometry::OuterBounds(m_window) == wantedOuter(m_frameUsed) || m_retries >= kMaxRetries) {
                m_checkPending = false;
            } else {
                ++m_retries;
                apply();
            }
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
        const QRect outer = wantedOuter(frame);
        if (m_mode == Mode::Bounds) {
            m_window->resize(std::max(0, outer.width() - frame.left() - frame.right()),
                std::max(0, outer.height() - frame.top() - frame.bottom()));
        }
        // A top-level window's position is that of its frame.
        m_window->move(outer.topLeft());
        m_frameUsed = frame;
        m_checkPending = true;
        m_sinceApplied.start();
        m_applying = false;
    }

    // The outer bounds asked for, around the frame `frame`.
    QRect wantedOuter(const QMargins& frame) const
    {
        if (m_mode == Mode::Bounds)
            return m_rect;
        const QSize size = m_window->size() + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
        return QRect(m_rect.center() - QPoint((size.width() - 1) / 2, (size.height() - 1) / 2), size);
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
    bool m_checkPending = false; // whether the last bounds asked for were seen in place
    QElapsedTimer m_sinceApplied;
    int m_retries = 0;
    static constexpr qint64 kAnswerMs = 100;
    static constexpr int kMaxRetries = 5;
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
