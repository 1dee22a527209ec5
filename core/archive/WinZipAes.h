#pragma once
// Decryption of WinZip AES entries (AE-1 and AE-2), as the restore's
// pipeline needs it: the keys from the password and the entry's salt
// (PBKDF2 with HMAC-SHA1, 1000 rounds), the two-byte password check, AES in
// counter mode with a little-endian counter that starts at 1, and the
// HMAC-SHA1 over the encrypted data whose first 10 bytes end the entry.
//
// The entry's data in the archive: salt (8, 12 or 16 bytes for AES-128, -192
// or -256), the password check (2 bytes), the encrypted data, and the
// authentication code (10 bytes).
//
// Built on OpenSSL's libcrypto, which libzip already uses for the same work.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

class WinZipAes {
public:
    static constexpr std::size_t PasswordCheckSize = 2;
    static constexpr std::size_t AuthCodeSize = 10;

    // `strength` as the entry's extra field gives it: 1, 2 or 3 for AES-128,
    // -192 or -256. 0 for any other value.
    static std::size_t SaltSize(int strength);
    // Salt and password check: what comes before the encrypted data.
    static std::size_t HeaderSize(int strength) { return SaltSize(strength) + PasswordCheckSize; }

    WinZipAes();
    ~WinZipAes();
    WinZipAes(const WinZipAes&) = delete;
    WinZipAes& operator=(const WinZipAes&) = delete;

    // Derives the keys from `password` and the entry's header (HeaderSize
    // bytes). False when the password check does not match (the password is
    // wrong) or the cipher cannot start.
    bool begin(const QByteArray& password, int strength, const std::uint8_t* header);

    // The two halves of the work may run on two threads, one each, once
    // begin() has returned: the authentication code sees the encrypted data
    // before it is decrypted in place.

    // Adds the next `len` bytes of encrypted data to the authentication code.
    void hash(const std::uint8_t* data, std::size_t len);
    // Whether the data hashed matches the entry's authentication code
    // (AuthCodeSize bytes).
    bool authenticate(const std::uint8_t* code);

    // Decrypts the next `len` bytes of encrypted data in place.
    void decrypt(std::uint8_t* data, std::size_t len);
    // Whether the cipher failed (the data was left encrypted).
    bool decryptFailed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
