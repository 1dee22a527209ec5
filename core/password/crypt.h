#pragma once
// The program's one password: the password of the run, the verifier kept in
// the password store, and the store's name for this machine.
//
// Only a salted, slow verifier of the password (Argon2id) is ever stored; the
// password itself exists in memory only as CurrentPassword, which is set from
// what the user typed and the verifier accepted, or from what was just set.
// Passwords are at most MaxPasswordLength characters of the program's code
// page (Windows-1252, base/CodePage.h); a longer text counts by its first
// MaxPasswordLength characters when it is set.
//
// All of this runs on the user-interface thread.

#include "base/Status.h"
#include "core/password/SecretText.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

inline constexpr int MaxPasswordLength = 20;

// The machine's volume serial (platform/VolumeSerial.h); 0 when unreadable.
quint32 GetMachineSerial();

// The password store's name for a machine serial: 12 letters, the same for
// one serial on every run.
QString MakeStoreKeyName(quint32 serial);

// Where the store of a key name lives, as a user would look for it: a file
// path, or a registry key.
QString PasswordStoreLocation(const QString& keyName);

// The password of the run and its verifier, as the program holds them: one
// object, made empty (no current password, no verifier) with the main
// window and handed to the windows that set, ask for or use the password.
class ProgramPassword {
public:
    ProgramPassword();
    ~ProgramPassword();
    ProgramPassword(const ProgramPassword&) = delete;
    ProgramPassword& operator=(const ProgramPassword&) = delete;

    // The password of the run; empty when none is set. Read it at the moment
    // of each operation and keep no copy.
    QString CurrentPassword() const;

    // True when the verifier in memory holds a password.
    bool PasswordIsSet() const;

    // Creates the store holding the verifier in memory when it is missing,
    // then reads its verifier. A store that cannot be read leaves the
    // verifier in memory as it was; one whose value cannot be understood
    // holds no password. True when the store existed before the call.
    bool OpenPasswordStore(const QString& keyName);

    // True when the last OpenPasswordStore found a store that exists but
    // could not be read, or held neither a verifier nor the value that
    // stands for no password (damaged, cut short, or written by something
    // else). Such a store must not be taken for a user without a password.
    bool StoreUnreadable() const;

    // Creates the store when missing and writes the verifier in memory (or,
    // with no password, the value that stands for none). Writes nothing,
    // silently, when the store cannot be written.
    void WritePasswordStore(const QString& keyName) const;

    // Replaces the verifier in memory with one made of the first
    // MaxPasswordLength characters of `text`; an empty text leaves no
    // password. CurrentPassword is not touched. Fails, the verifier as it
    // was, when a character has no place in the code page or the verifier
    // cannot be made.
    Status EncodePassword(const QString& text);

    // Checks a typed text against the verifier in memory. It is accepted when
    // it is at most MaxPasswordLength characters long and verifies (with no
    // password set, only the empty text does); then it becomes
    // CurrentPassword. Otherwise nothing changes. Takes about a tenth of a
    // second when a password is set. Fails when the password functions
    // cannot be started or the password cannot be kept in protected memory.
    Result<bool> DerivePassword(const QString& typed);

private:
    // The password of the run, in locked memory that is wiped when it changes.
    SecretText m_current;
    // The verifier text as crypto_pwhash_str makes it; empty: no password.
    QByteArray m_verifier;
    bool m_storeUnreadable = false;
};
