#include "gui/common/outergeometry.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>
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
        // A centred window keeps its size unless the screen is too small
        // for it; then it is cut down to the screen, as a stored one is.
        if (m_mode == Mode::Bounds || outer.size() != m_window->size().grownBy(frame)) {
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

    // The outer bounds asked for, around the frame `frame`, fitted into the
    // free area of the screen they are meant for.
    QRect wantedOuter(const QMargins& frame) const
    {
        if (m_mode == Mode::Bounds)
            return OuterGeometry::FittedInto(m_rect, areaFor(m_rect));
        const QRect area = areaFor(m_rect);
        const QSize size = m_window->size().grownBy(frame).boundedTo(area.size());
        return OuterGeometry::FittedInto(
            QRect(m_rect.center() - QPoint((size.width() - 1) / 2, (size.height() - 1) / 2), size), area);
    }

    // The free area (panels left out) of the screen that shows most of
    // `outer`; of the window's own screen when no screen shows any of it.
    QRect areaFor(const QRect& outer) const
    {
        const QScreen* best = nullptr;
        qint64 most = 0;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect common = screen->geometry().intersected(outer);
            const qint64 shown = qint64(common.width()) * common.height();
            if (!common.isEmpty() && shown > most) {
                most = shown;
                best = screen;
            }
        }
        if (!best)
            best = m_window->screen();
        if (!best)
            best = QGuiApplication::primaryScreen();
        return best ? best->availableGeometry() : outer;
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

QRect FittedInto(const QRect& outer, const QRect& area)
{
    if (area.isEmpty())
        return outer;
    const QSize size = outer.size().boundedTo(area.size());
    const int left = std::clamp(outer.left(), area.left(), area.left() + area.width() - size.width());
    const int top = std::clamp(outer.top(), area.top(), area.top() + area.height() - size.height());
    return QRect(QPoint(left, top), size);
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
