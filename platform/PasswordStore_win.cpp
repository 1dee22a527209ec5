#include "platform/PasswordStore.h"

#include <windows.h>

namespace Platform {
namespace {

const wchar_t* const kValueName = L"Edit Flags";

const wchar_t* wide(const QString& text)
{
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

} // namespace

QString PasswordStoreLocation(const QString& name)
{
    return QStringLiteral("HKEY_CLASSES_ROOT\\") + name;
}

bool PasswordStoreExists(const QString& name)
{
    if (name.isEmpty())
        return false;
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(HKEY_CLASSES_ROOT, wide(name), 0, KEY_READ, &key);
    if (result == ERROR_SUCCESS) {
        RegCloseKey(key);
        return true;
    }
    // A key we may not open still exists.
    return result != ERROR_FILE_NOT_FOUND && result != ERROR_PATH_NOT_FOUND;
}

std::optional<QByteArray> ReadPasswordStoreValue(const QString& name)
{
    if (name.isEmpty())
        return std::nullopt;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, wide(name), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    QByteArray value(MaxPasswordStoreValue + 1, '\0');
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(value.size());
    const LONG result = RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (result == ERROR_MORE_DATA)
        return value; // over-long: the caller sees more than it accepts
    if (result != ERROR_SUCCESS || type != REG_BINARY)
        return std::nullopt;
    value.truncate(static_cast<int>(size));
    return value;
}

bool WritePasswordStoreValue(const QString& name, const QByteArray& value)
{
    if (name.isEmpty())
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(
            HKEY_CLASSES_ROOT, wide(name), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExW(key, kValueName, 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.constData()),
        static_cast<DWORD>(value.size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

} // namespace Platform
