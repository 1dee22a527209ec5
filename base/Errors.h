#pragma once
// The program's one error type. Raised inside an event handler and not
// handled there, it ends the handler and is shown in the error box.

#include <QString>
#include <exception>
#include <string>

class EError : public std::exception {
public:
    explicit EError(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toStdString())
    {
    }
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Text of the error box for an error message: a full stop is appended when the
// message's last character has a higher code than '.', so none follows ".",
// "!", ")" or a closing quote.
QString ErrorBoxText(const QString& message);
