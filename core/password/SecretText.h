#pragma once
// A text that must not outlive its use: a password.
//
// The characters live in memory of their own that is locked (never written
// to the swap file), fenced by guard pages and left out of core dumps where
// the system allows it; they are wiped when the text is replaced and when
// the object ends. The text is handed out as a QString that refers to that
// memory instead of copying it: copies of it share the locked memory, so no
// unwiped heap copy is made on the way to the archive engine.
//
// A view stays valid for the object's lifetime; once the text is replaced,
// an older view reads the new text or zero characters, never freed memory.
// Keep no view beyond the operation that needs it.

#include "base/Status.h"

#include <QString>
#include <QStringView>

#include <cstddef>

class SecretText {
public:
    // Takes the memory for `capacity` characters. Where it cannot be had, the
    // object holds none yet and set() asks again.
    explicit SecretText(qsizetype capacity = 64);
    ~SecretText();
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // Replaces the text (the old one is wiped first) and gives a view of it.
    // Fails when the password functions cannot be started or no memory of
    // this kind is left for the text; the object then holds no text.
    Result<QString> set(QStringView text);
    // Wipes the text; takes no memory, so it cannot fail.
    void clear();

    QString text() const;
    bool isEmpty() const { return m_size == 0; }
    qsizetype size() const { return m_size; }

private:
    Status reserve(qsizetype capacity);

    char16_t* m_chars = nullptr;
    qsizetype m_capacity = 0;
    qsizetype m_size = 0;
};

// Wipes the characters of a text this program made and owns, then empties
// it. A text that shares its characters with another one (a copy, or a view
// of a SecretText) is only emptied: the other owner wipes its own.
void WipeText(QString& text);
