#pragma once
// The three kinds of message the program shows, and the guard that keeps an
// error from crossing the event loop.
//
// A message box: modal, the caller's text and caption and buttons, no icon
// unless one is asked for. A plain message: a message box captioned with the
// application title and one OK button. The error box: the error's text with
// the full-stop rule (ErrorBoxText), the application title, the error icon
// and one OK button.

#include "base/Errors.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <tuple>
#include <type_traits>
#include <utility>

class QWidget;

// Shows a modal message box and returns the button pressed.
QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok, QMessageBox::Icon icon = QMessageBox::NoIcon);
void PlainMessage(const QString& text);
void ErrorBox(const QString& errorMessage);

// Runs one event handler. An error escaping it ends the handler and is shown
// in the error box; the program goes on.
template <typename F> void RunGuarded(F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (const EError& e) {
        ErrorBox(e.message());
    } catch (const std::exception& e) {
        ErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ErrorBox(QStringLiteral("Unexpected error"));
    }
}

namespace GuardedDetail {
template <typename F, typename Tuple, std::size_t... I> constexpr bool InvocableWith(std::index_sequence<I...>)
{
    return std::is_invocable_v<const F&, std::tuple_element_t<I, Tuple>...>;
}

// Calls `f` with as many of `args`, from the first, as it takes.
template <std::size_t N, typename F, typename Tuple> void CallFirst(const F& f, const Tuple& args)
{
    if constexpr (InvocableWith<F, Tuple>(std::make_index_sequence<N> {})) {
        [&]<std::size_t... I>(std::index_sequence<I...>)
        {
            std::invoke(f, std::get<I>(args)...);
        }
        (std::make_index_sequence<N> {});
    } else {
        static_assert(N > 0, "the handler cannot take the signal's arguments");
        if constexpr (N > 0)
            CallFirst<N - 1>(f, args);
    }
}

// Calls `handler` (a member function of `receiver`, or a callable) with the
// signal's first arguments, as many as it takes (as a slot would be).
template <typename Receiver, typename Handler, typename... Args>
void Call(Receiver* receiver, const Handler& handler, Args&... args)
{
    if constexpr (std::is_member_function_pointer_v<Handler>)
        CallFirst<1 + sizeof...(Args)>(handler, std::forward_as_tuple(receiver, args...));
    else
        CallFirst<sizeof...(Args)>(handler, std::forward_as_tuple(args...));
}
} // namespace GuardedDetail

// The one way a window connects an event handler: `handler` (a member
// function of `receiver`, or a callable) runs inside RunGuarded whenever
// `signal` of `sender` fires, so no error it raises reaches Qt's event loop.
// The handler takes the signal's arguments, or none.
template <typename Sender, typename SignalOwner, typename... SignalArgs, typename Receiver, typename Handler>
QMetaObject::Connection ConnectGuarded(Sender* sender, void (SignalOwner::*signal)(SignalArgs...), Receiver* receiver,
    Handler handler, Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(
        sender, signal, receiver,
        [receiver, handler](
            SignalArgs... args) { RunGuarded([&] { GuardedDetail::Call(receiver, handler, args...); }); },
        type);
}

// Runs `handler` as the next event of `receiver`, guarded: for a handler that
// must not run while the event that asks for it is still being handled.
template <typename Receiver, typename Handler> void PostGuarded(Receiver* receiver, Handler handler)
{
    QMetaObject::invokeMethod(
        receiver, [handler] { RunGuarded(handler); }, Qt::QueuedConnection);
}
