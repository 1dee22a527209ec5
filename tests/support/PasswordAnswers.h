#pragma once
// Answers for the two password windows, to queue on a ModalAnswerer: each
// finds the window's controls by name and works them with keys and clicks as
// a user would.
//
// The password windows are created once and shown again and again; the
// answerer marks a window it has answered, so each answer here lifts that
// mark when it is done, and the next showing (or the same window, still open
// after a refused OK) gets the next queued answer.

#include "support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace PasswordAnswers {

inline void rearm(QWidget* window)
{
    ModalAnswerer::rearm(window);
}

// Replaces the edit's text by typing, as a user selecting all and typing over
// it would. Characters beyond ASCII go as key events carrying that text.
inline void retype(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    if (!edit->text().isEmpty()) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80)
            QTest::keyClicks(edit, QString(ch));
        else
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Clicks after the answer has returned, so that a message box the click
// opens is answered too, then lifts the mark.
inline void clickLater(QWidget* window, QAbstractButton* button)
{
    QPointer<QWidget> w(window);
    QPointer<QAbstractButton> b(button);
    QTimer::singleShot(0, window, [w, b] {
        if (b)
            QTest::mouseClick(b, Qt::LeftButton);
        rearm(w);
    });
}

template <typename T> T* control(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}

// Set-password window: types both edits and clicks OK.
inline ModalAnswerer::Answer setPassword(
    const QString& first, const QString& second, std::function<void(QWidget*)> look = {})
{
    return [first, second, look](QWidget* w) {
        auto* edit1 = control<QLineEdit>(w, "Edit1");
        auto* edit2 = control<QLineEdit>(w, "Edit2");
        auto* ok = control<QPushButton>(w, "Button1");
        if (!edit1 || !edit2 || !ok || w->objectName() != QLatin1String("frmPassword")) {
            w->close();
            return;
        }
        if (look)
            look(w);
        retype(edit1, first);
        retype(edit2, second);
        clickLater(w, ok);
    };
}

// Enter-password window: types the entry and clicks OK.
inline ModalAnswerer::Answer enterPassword(const QString& text, std::function<void(QWidget*)> look = {})
{
    return [text, look](QWidget* w) {
        auto* edit = control<QLineEdit>(w, "Edit1");
        auto* ok = control<QPushButton>(w, "Button1");
        if (!edit || !ok || w->objectName() != QLatin1String("frmPW")) {
            w->close();
            return;
        }
        if (look)
            look(w);
        retype(edit, text);
        clickLater(w, ok);
    };
}

// Enter-password window: clicks a button without typing ("Button1" is OK,
// "Button2" is Exit).
inline ModalAnswerer::Answer clickButton(const char* name)
{
    return [name](QWidget* w) {
        auto* button = control<QPushButton>(w, name);
        if (!button) {
            w->close();
            return;
        }
        clickLater(w, button);
    };
}

// Presses Esc in the window's first edit.
inline ModalAnswerer::Answer pressEscape()
{
    return [](QWidget* w) {
        QPointer<QWidget> window(w);
        QTimer::singleShot(0, w, [window] {
            if (auto* edit = window ? control<QLineEdit>(window, "Edit1") : nullptr)
                QTest::keyClick(edit, Qt::Key_Escape);
            rearm(window);
        });
    };
}

// The title bar's close box.
inline ModalAnswerer::Answer closeWindow(std::function<void(QWidget*)> look = {})
{
    return [look](QWidget* w) {
        if (look)
            look(w);
        QPointer<QWidget> window(w);
        QTimer::singleShot(0, w, [window] {
            if (window)
                window->close();
            rearm(window);
        });
    };
}

} // namespace PasswordAnswers
