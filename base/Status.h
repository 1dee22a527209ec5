#pragma once
// How the core's own functions tell a failure: a function that can fail
// returns a Status (when it has nothing else to give) or a Result<T> (the
// value when it worked). A failure carries its reason, a sentence for the
// user that the caller joins into its own message. Both are [[nodiscard]], so
// a caller cannot drop a failure without saying so in the code.
//
//     if (const Status renamed = Platform::RenameNoReplace(from, to); !renamed)
//         return Failure(QStringLiteral("%1 cannot be set aside: %2").arg(name, renamed.reason()));
//
// An error raised into a window's handler is an EError (base/Errors.h): the
// window turns a failure it cannot go on from into one, and the error box
// shows it.

#include <QString>

#include <optional>
#include <utility>

class [[nodiscard]] Status {
public:
    // Success.
    Status() = default;

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    // Why it failed; empty on success.
    const QString& reason() const { return m_reason; }

private:
    friend Status Failure(QString reason);
    explicit Status(QString reason)
        : m_failed(true)
        , m_reason(std::move(reason))
    {
    }

    bool m_failed = false;
    QString m_reason;
};

// A failure for `reason`.
inline Status Failure(QString reason)
{
    return Status(std::move(reason));
}

template <typename T> class [[nodiscard]] Result {
public:
    // Worked, giving `value`.
    Result(T value)
        : m_value(std::move(value))
    {
    }
    // Failed: `failure` is a Failure(). A Status that is not one still makes
    // a failed Result, with no reason.
    Result(Status failure)
        : m_failure(failure.ok() ? Failure(QString()) : std::move(failure))
    {
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }
    const QString& reason() const { return m_failure.reason(); }
    // The failure alone, to hand on.
    const Status& status() const { return m_failure; }

    // Only when ok().
    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }

private:
    std::optional<T> m_value;
    Status m_failure;
};
