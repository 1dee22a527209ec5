#pragma once
// The three kinds of message the program shows, and the guard that keeps an
// error from crossing the event loop.
//
// A message box: modal, the caller's text and caption and buttons, no icon
// unless one is asked for. A plain message: a message box captioned with the
// application title and one OK button. The error box: the error's text with
// the full-stop rule (ErrorBoxText), the application title, the error icon
// and one OK button.

#include "app/Errors.h"

#include <QMessageBox>
#include <QString>

#include <exception>
#include <utility>

class QWidget;

// Shows a modal message box and returns the button pressed.
QMessageBox::StandardButton MessageBox(const QString& text, const QString& caption,
                                       QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                       QMessageBox::Icon icon = QMessageBox::NoIcon);
void PlainMessage(const QString& text);
void ErrorBox(const QString& errorMessage);

// Runs one event handler. An error escaping it ends the handler and is shown
// in the error box; the program goes on.
template <typename F>
void RunGuarded(F&& handler) noexcept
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

// A slot that runs `handler` of `object` guarded, for connect().
template <typename Obj, typename... Args>
auto Guarded(Obj* object, void (Obj::*handler)(Args...))
{
    return [object, handler](Args... args) { RunGuarded([&] { (object->*handler)(args...); }); };
}
