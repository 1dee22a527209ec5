#pragma once
// Where the stored password lives. The store is one small binary value per
// store name ("Edit Flags"); that the store of a name exists also marks that
// the program has run on this machine before.
//
// Windows: the key HKEY_CLASSES_ROOT\<name> with the binary value "Edit Flags".
// Elsewhere: the file <name> in the user's data folder
// (QStandardPaths::AppDataLocation), readable and writable by its owner only,
// replaced atomically on every write.
//
// Each call opens, uses and closes the store; nothing stays open.

#include <QByteArray>
#include <QString>

#include <optional>

namespace Platform {

// True when the store of `name` exists, also when it cannot be read.
bool PasswordStoreExists(const QString& name);

// The stored value; nothing when the store or its value is missing or
// cannot be read. At most MaxPasswordStoreValue + 1 bytes are read, so an
// over-long value shows as such to the caller.
std::optional<QByteArray> ReadPasswordStoreValue(const QString& name);

// Creates the store when missing and replaces its value. False, with nothing
// changed, when the store cannot be created or written.
bool WritePasswordStoreValue(const QString& name, const QByteArray& value);

// The store of `name` as a user would look for it: the file's path, or the
// registry key.
QString PasswordStoreLocation(const QString& name);

inline constexpr int MaxPasswordStoreValue = 4096;

} // namespace Platform
