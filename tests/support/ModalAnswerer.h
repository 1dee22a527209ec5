#pragma once
// Answers the modal windows a test provokes, in the order they come up.
//
// Queue one answer per expected modal window before the action that opens
// it. While an answerer lives, a timer watches for the active modal widget;
// each new one is recorded (caption, text, buttons, icon) and handed to the
// next queued answer. A modal window that comes up with no answer queued is
// recorded as unexpected and closed, so a faulty test fails instead of
// hanging. A window that is hidden and shown again (the program keeps its
// windows for the run) takes the next queued answer each time it shows.

#include "base/AppInfo.h"

#include <QInputDialog>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>

struct SeenModal {
    QString className;
    QString objectName;
    QString caption;
    QString text; // message box text, or input prompt label
    QString inputText; // input prompt: the preset text
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

class ModalAnswerer : public QObject {
    Q_OBJECT

public:
    using Answer = std::function<void(QWidget* modal)>;

    ModalAnswerer();
    ~ModalAnswerer() override;

    // Queues a custom answer.
    void answer(Answer a);
    // Message boxes: press one of its buttons / close it by its close box.
    void press(QMessageBox::StandardButton button);
    void closeBox();
    // Input prompt: replace the text and press OK / press Cancel.
    void typeAndAccept(const QString& text);
    void cancelInput();

    const QList<SeenModal>& seen() const { return m_seen; }
    const QList<SeenModal>& unexpected() const { return m_unexpected; }
    int pending() const { return int(m_queue.size()); }
    // Waits until every queued answer was used (or the timeout ran out).
    bool waitAllAnswered(int timeoutMs = 10000);

    static SeenModal describe(QWidget* modal);
    // Lifts the mark an answer leaves on its window, so that the same window,
    // still open (after a refused OK, say), takes the next queued answer.
    static void rearm(QWidget* window);

private:
    void poll();

    QTimer m_timer;
    std::deque<Answer> m_queue;
    QList<SeenModal> m_seen;
    QList<SeenModal> m_unexpected;
    QList<QPointer<QWidget>> m_answered;
    int m_inFlight = 0;
};

// Checks a message box the program showed: its text, caption, buttons and
// icon, exactly. Plain messages carry the program's title and one OK button.
inline void verifyBox(const SeenModal& seen, const QString& text, const QString& caption = AppInfo::ApplicationTitle,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok, QMessageBox::Icon icon = QMessageBox::NoIcon)
{
    QCOMPARE(seen.className, QStringLiteral("QMessageBox"));
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.caption, caption);
    QCOMPARE(seen.buttons, buttons);
    QCOMPARE(seen.icon, icon);
}
