#include "core/password/crypt.h"

#include "base/CodePage.h"
#include "core/password/SecretText.h"
#include "platform/PasswordStore.h"
#include "platform/VolumeSerial.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace {

// What the store holds when no password is set.
constexpr int kNoPasswordValueSize = 20;

// Position i of the reordered digits takes the digit at kDigitOrder[i].
constexpr std::array<int, 10> kDigitOrder = { 7, 2, 9, 0, 5, 3, 8, 1, 6, 4 };
// Letter of each digit; the ten differ even without regard to case, since
// registry key names ignore it.
constexpr std::array<char, 10> kDigitLetters = { 'Q', 'K', 'R', 'M', 'Z', 'T', 'W', 'H', 'D', 'X' };
// The letters whose codes each check letter sums.
constexpr std::array<int, 5> kFirstCheckGroup = { 0, 1, 2, 3, 4 };
constexpr std::array<int, 5> kSecondCheckGroup = { 1, 3, 5, 7, 9 };

Status startSodium()
{
    if (sodium_init() < 0)
        return Failure(QStringLiteral("The password functions cannot be started"));
    return Status();
}

// Plaintext bytes that are wiped when they go out of scope.
class SecretBytes {
public:
    explicit SecretBytes(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    ~SecretBytes()
    {
        if (!m_bytes.isEmpty())
            sodium_memzero(m_bytes.data(), size_t(m_bytes.size()));
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    const char* data() const { return m_bytes.constData(); }
    unsigned long long size() const { return static_cast<unsigned long long>(m_bytes.size()); }

private:
    QByteArray m_bytes;
};

// The verifier that a stored value holds, or nothing (no password) when the
// value stands for none or cannot be understood.
QByteArray verifierFromStored(const QByteArray& stored)
{
    if (stored.isEmpty() || stored.size() >= int(crypto_pwhash_STRBYTES))
        return {};
    if (stored.contains('\0') || !stored.startsWith(crypto_pwhash_STRPREFIX))
        return {};
    // Parses the text and its parameters; -1 means it is no verifier at all.
    // A parse only: it needs nothing that sodium_init() prepares, so a
    // library that cannot start is told by the check of a typed password.
    // QByteArray keeps its data NUL-terminated.
    if (crypto_pwhash_str_needs_rehash(
            stored.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE)
        == -1)
        return {};
    return stored;
}

} // namespace

quint32 GetMachineSerial()
{
    return Platform::MachineVolumeSerial();
}

QString MakeStoreKeyName(quint32 serial)
{
    const QString digits = QStringLiteral("%1").arg(serial, 10, 10, QLatin1Char('0'));
    QString name;
    name.reserve(12);
    for (const int from : kDigitOrder)
        name.append(QLatin1Char(kDigitLetters[size_t(digits.at(from).digitValue())]));
    const auto checkLetter = [&name](const std::array<int, 5>& group, int factor) {
        int sum = 0;
        for (const int i : group)
            sum += name.at(i).unicode();
        return QLatin1Char(char('A' + (sum * factor) % 26));
    };
    const QChar first = checkLetter(kFirstCheckGroup, 1);
    const QChar second = checkLetter(kSecondCheckGroup, 7);
    name.append(first);
    name.append(second);
    return name;
}

QString PasswordStoreLocation(const QString& keyName)
{
    return Platform::PasswordStoreLocation(keyName);
}

ProgramPassword::ProgramPassword()
    : m_current(MaxPasswordLength)
{
}

ProgramPassword::~ProgramPassword() = default;

QString ProgramPassword::CurrentPassword() const
{
    return m_current.text();
}

bool ProgramPassword::PasswordIsSet() const
{
    return !m_verifier.isEmpty();
}

bool ProgramPassword::OpenPasswordStore(const QString& keyName)
{
    const bool existed = Platform::PasswordStoreExists(keyName);
    if (!existed)
        WritePasswordStore(keyName);
    const auto stored = Platform::ReadPasswordStoreValue(keyName);
    if (stored)
        m_verifier = verifierFromStored(*stored);
    // Only the very value written for no password means none; anything else
    // without a verifier in it lost the password it held.
    const bool understood = stored && (!m_verifier.isEmpty() || *stored == QByteArray(kNoPasswordValueSize, '\0'));
    m_storeUnreadable = existed && !understood;
    return existed;
}

bool ProgramPassword::StoreUnreadable() const
{
    return m_storeUnreadable;
}

void ProgramPassword::WritePasswordStore(const QString& keyName) const
{
    const QByteArray value = m_verifier.isEmpty() ? QByteArray(kNoPasswordValueSize, '\0') : m_verifier;
    Platform::WritePasswordStoreValue(keyName, value);
}

Status ProgramPassword::EncodePassword(const QString& text)
{
    if (text.isEmpty()) {
        m_verifier.clear();
        return Status();
    }
    QString used = text.left(MaxPasswordLength);
    auto bytes = CodePage::Encode(used);
    WipeText(used);
    if (!bytes)
        return Failure(QStringLiteral("The password holds a character that cannot be used in a password"));
    const SecretBytes secret(std::move(*bytes));
    if (Status started = startSodium(); !started)
        return started;
    std::array<char, crypto_pwhash_STRBYTES> verifier {};
    if (crypto_pwhash_str(verifier.data(), secret.data(), secret.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return Failure(QStringLiteral("There is not enough memory to protect the password"));
    m_verifier = QByteArray(verifier.data());
    return Status();
}

Result<bool> ProgramPassword::DerivePassword(const QString& typed)
{
    if (typed.size() > MaxPasswordLength)
        return false;
    if (m_verifier.isEmpty()) {
        if (!typed.isEmpty())
            return false;
        m_current.clear();
        return true;
    }
    if (typed.isEmpty())
        return false;
    auto bytes = CodePage::Encode(typed);
    if (!bytes)
        return false; // no password that could be set holds such a character
    const SecretBytes secret(std::move(*bytes));
    if (Status started = startSodium(); !started)
        return started;
    if (crypto_pwhash_str_verify(m_verifier.constData(), secret.data(), secret.size()) != 0)
        return false;
    if (const Result<QString> kept = m_current.set(typed); !kept)
        return kept.status();
    return true;
}
