#include "support/ModalAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>

namespace {
const char* const kAnsweredProperty = "nkModalAnswered";
}

void ModalAnswerer::rearm(QWidget* window)
{
    if (window)
        window->setProperty(kAnsweredProperty, QVariant());
}

ModalAnswerer::ModalAnswerer()
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start();
}

ModalAnswerer::~ModalAnswerer()
{
    m_timer.stop();
}

void ModalAnswerer::answer(Answer a)
{
    m_queue.push_back(std::move(a));
}

void ModalAnswerer::press(QMessageBox::StandardButton button)
{
    answer([button](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            if (QAbstractButton* b = box->button(button)) {
                b->click();
                return;
            }
        }
        // Not the box the test expected: close it so the test can report it.
        w->close();
    });
}

void ModalAnswerer::closeBox()
{
    answer([](QWidget* w) { w->close(); });
}

void ModalAnswerer::typeAndAccept(const QString& text)
{
    answer([text](QWidget* w) {
        if (auto* input = qobject_cast<QInputDialog*>(w)) {
            input->setTextValue(text);
            input->accept();
            return;
        }
        w->close();
    });
}

void ModalAnswerer::cancelInput()
{
    answer([](QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w)) {
            dialog->reject();
            return;
        }
        w->close();
    });
}

bool ModalAnswerer::waitAllAnswered(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while ((!m_queue.empty() || m_inFlight > 0) && clock.elapsed() < timeoutMs)
        QTest::qWait(5);
    return m_queue.empty() && m_inFlight == 0;
}

SeenModal ModalAnswerer::describe(QWidget* w)
{
    SeenModal s;
    s.className = QString::fromLatin1(w->metaObject()->className());
    s.objectName = w->objectName();
    s.caption = w->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
        s.text = box->text();
        s.buttons = box->standardButtons();
        s.icon = box->icon();
    } else if (auto* input = qobject_cast<QInputDialog*>(w)) {
        s.text = input->labelText();
        s.inputText = input->textValue();
    }
    return s;
}

void ModalAnswerer::poll()
{
    // A window that was answered and has since been hidden may be shown again
    // (the program keeps its windows for the run): it then needs a new answer.
    for (qsizetype i = m_answered.size() - 1; i >= 0; --i) {
        QPointer<QWidget>& w = m_answered[i];
        if (!w) {
            m_answered.removeAt(i);
        } else if (!w->isVisible()) {
            w->setProperty(kAnsweredProperty, QVariant());
            m_answered.removeAt(i);
        }
    }

    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible() || modal->property(kAnsweredProperty).toBool())
        return;
    modal->setProperty(kAnsweredProperty, true);
    m_answered.append(QPointer<QWidget>(modal));
    const SeenModal seen = describe(modal);
    if (m_queue.empty()) {
        m_unexpected.append(seen);
        modal->close();
        return;
    }
    m_seen.append(seen);
    Answer next = std::move(m_queue.front());
    m_queue.pop_front();
    // Answer once this timer event has returned, so that a window the answer
    // opens (a message box after a click) is seen by the next poll.
    QPointer<QWidget> target(modal);
    ++m_inFlight;
    QTimer::singleShot(0, this, [this, next = std::move(next), target] {
        --m_inFlight;
        if (target)
            next(target);
    });
}
