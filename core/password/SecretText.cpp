#include "core/password/SecretText.h"

#include <sodium.h>

#include <mutex>
#include <vector>

namespace {

// Memory a text outgrew. Views of it may still exist, so it is wiped and
// kept, never freed; it comes only from texts longer than planned.
std::vector<void*>& outgrown()
{
    static std::vector<void*> blocks;
    return blocks;
}

std::mutex& outgrownLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

SecretText::SecretText(qsizetype capacity)
{
    // A failure is told by the first set() that needs the memory.
    static_cast<void>(reserve(capacity));
}

SecretText::~SecretText()
{
    if (m_chars)
        sodium_free(m_chars); // wipes before it gives the memory back
}

Status SecretText::reserve(qsizetype capacity)
{
    if (sodium_init() < 0)
        return Failure(QStringLiteral("The password functions cannot be started"));
    // One character more, always zero, so that the memory reads as a text.
    const size_t bytes = size_t(capacity + 1) * sizeof(char16_t);
    auto* chars = static_cast<char16_t*>(sodium_malloc(bytes));
    if (!chars)
        return Failure(QStringLiteral("There is not enough memory to protect the password"));
    sodium_memzero(chars, bytes);
    if (m_chars) {
        sodium_memzero(m_chars, size_t(m_capacity + 1) * sizeof(char16_t));
        const std::lock_guard<std::mutex> hold(outgrownLock());
        outgrown().push_back(m_chars);
    }
    m_chars = chars;
    m_capacity = capacity;
    return Status();
}

void SecretText::clear()
{
    if (m_chars)
        sodium_memzero(m_chars, size_t(m_capacity + 1) * sizeof(char16_t));
    m_size = 0;
}

Result<QString> SecretText::set(QStringView text)
{
    clear();
    if (text.isEmpty())
        return QString();
    if (!m_chars || text.size() > m_capacity) {
        if (const Status reserved = reserve(text.size()); !reserved)
            return reserved;
    }
    for (qsizetype i = 0; i < text.size(); ++i)
        m_chars[i] = text.at(i).unicode();
    m_size = text.size();
    return this->text();
}

QString SecretText::text() const
{
    if (m_size == 0)
        return QString();
    return QString::fromRawData(reinterpret_cast<const QChar*>(m_chars), m_size);
}

void WipeText(QString& text)
{
    // Only a text that holds its own characters, alone, is written to: data()
    // would otherwise make a copy first, and wipe that.
    if (!text.isEmpty() && text.isDetached() && text.capacity() > 0)
        sodium_memzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}
