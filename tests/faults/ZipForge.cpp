/*
 * Assembles ZIP archives in memory. Build goes through the entries once: it compresses and, if
 * asked, encrypts each one, appends its local header and data to the output, and adds a matching
 * record to a separate directory buffer that follows at the end. A Cipher carries its three keys
 * from call to call, so calls on one object continue a single stream, and decrypting takes a fresh
 * object with the same password. The put helpers write low byte first, as ZIP requires, whatever
 * the host's byte order.
 */
#include "ZipForge.h"

#include <zlib.h>

#include "support/ZlibCrc.h"

namespace ZipForge {
namespace {

void put16(QByteArray& out, std::uint32_t v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

void put64(QByteArray& out, std::uint64_t v)
{
    put32(out, std::uint32_t(v));
    put32(out, std::uint32_t(v >> 32));
}

// One table step without the inversion before and after that a finished CRC-32 has. The cipher
// keys need this bare step, so Crc cannot stand in for it.
std::uint32_t crcByte(std::uint32_t crc, std::uint8_t b)
{
    return std::uint32_t(get_crc_table()[(crc ^ b) & 0xff]) ^ (crc >> 8);
}

} // namespace

std::uint32_t Crc(const QByteArray& data)
{
    return ZlibCrc(data);
}

QByteArray Deflate(const QByteArray& data)
{
    z_stream z {};
    // Negative window bits give a raw stream without zlib header or trailer, as ZIP method 8
    // expects.
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    // One call finishes the stream because the buffer has the size deflateBound gives.
    deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

QByteArray DeflateZeros(std::uint64_t size)
{
    z_stream z {};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    std::uint64_t left = size;
    for (;;) {
        // For 2.5 MiB the chunks are 1, 1 and 0.5 MiB, the last with Z_FINISH. Size 0 finishes on
        // the first pass and still yields a valid empty stream.
        const auto chunk = uInt(std::min<std::uint64_t>(left, std::uint64_t(zeros.size())));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        z.avail_in = chunk;
        left -= chunk;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc = Z_OK;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            rc = deflate(&z, flush);
            out.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && rc == Z_STREAM_END)
            break;
    }
    deflateEnd(&z);
    return out;
}

Cipher::Cipher(const QByteArray& password)
{
    for (const char c : password)
        update(std::uint8_t(c));
}

// Always takes the plain byte. The order matters: each key is computed from the new value of the
// one before it.
void Cipher::update(std::uint8_t c)
{
    m_k0 = crcByte(m_k0, c);
    m_k1 = (m_k1 + (m_k0 & 0xff)) * 134775813u + 1u;
    m_k2 = crcByte(m_k2, std::uint8_t(m_k1 >> 24));
}

std::uint8_t Cipher::keystream() const
{
    // With the starting m_k2 of 0x34567890, t is 0x7892, the product 0x38C9ABD6 and the result
    // 0xAB.
    const std::uint32_t t = (m_k2 | 2u) & 0xffffu;
    return std::uint8_t(((t * (t ^ 1u)) >> 8) & 0xffu);
}

QByteArray Cipher::encrypt(const QByteArray& plain)
{
    QByteArray out(plain.size(), '\0');
    for (int i = 0; i < plain.size(); ++i) {
        const auto p = std::uint8_t(plain[i]);
        out[i] = char(p ^ keystream());
        update(p);
    }
    return out;
}

QByteArray Cipher::decrypt(const QByteArray& cipher)
{
    QByteArray out(cipher.size(), '\0');
    for (int i = 0; i < cipher.size(); ++i) {
        const auto p = std::uint8_t(std::uint8_t(cipher[i]) ^ keystream());
        out[i] = char(p);
        // The recovered byte, not the encrypted one, advances the keys, to stay in step with
        // encrypt.
        update(p);
    }
    return out;
}

QByteArray WrongPasswordPassingCheck(const QByteArray& header, std::uint8_t checkByte, const QByteArray& right)
{
    for (int i = 0; i < 100000; ++i) {
        const QByteArray candidate = "wrong" + QByteArray::number(i);
        if (candidate == right)
            continue;
        // Only one byte is compared, so about one candidate in 256 passes. The header must hold at
        // least 12 bytes; an empty result means no candidate passed.
        if (std::uint8_t(Cipher(candidate).decrypt(header.left(12)).at(11)) == checkByte)
            return candidate;
    }
    return QByteArray();
}

QByteArray Build(const QList<Entry>& entries)
{
    QByteArray out;
    QByteArray central;
    for (const Entry& e : entries) {
        const std::uint32_t crc = e.crc.value_or(Crc(e.data));
        // Raw bytes skip compression but are still encrypted below, while CRC and size keep coming
        // from data unless overridden.
        QByteArray stored = e.raw ? *e.raw : (e.method == 8 ? Deflate(e.data) : e.data);
        std::uint16_t flags = 0x0800; // names are UTF-8
        if (!e.password.isEmpty()) {
            flags |= 1;
            QByteArray header = e.headerSeed.left(11);
            while (header.size() < 11)
                header.append(char(0x5a));
            // The check byte follows a false CRC too: 0x12345678 gives 0x12.
            header.append(char(crc >> 24));
            Cipher cipher(e.password);
            QByteArray sealed = cipher.encrypt(header); // the header first: the keys run on
            sealed += cipher.encrypt(stored);
            stored = sealed;
        }
        const std::uint32_t size = e.size.value_or(std::uint32_t(e.data.size()));
        // Counts the 12 header bytes when encrypted: 5 stored bytes give 17.
        const auto compressed = std::uint32_t(stored.size());
        QByteArray extra;
        if (e.zip64Size) {
            put16(extra, 0x0001);
            put16(extra, 16);
            put64(extra, *e.zip64Size);
            put64(extra, compressed);
        }
        // All ones send a reader to the ZIP64 field for the real values.
        const std::uint32_t localSize = e.zip64Size ? 0xffffffffu : size;
        const std::uint32_t localCompressed = e.zip64Size ? 0xffffffffu : compressed;
        const auto offset = std::uint32_t(out.size());

        put32(out, 0x04034b50);
        put16(out, e.zip64Size ? 45 : 20);
        put16(out, flags);
        put16(out, e.method);
        put16(out, e.dosTime);
        put16(out, e.dosDate);
        put32(out, crc);
        put32(out, localCompressed);
        put32(out, localSize);
        put16(out, std::uint32_t(e.name.size()));
        put16(out, std::uint32_t(extra.size()));
        out.append(e.name);
        out.append(extra);
        out.append(stored);

        put32(central, 0x02014b50);
        put16(central, (std::uint32_t(e.madeBy) << 8) | 20);
        put16(central, e.zip64Size ? 45 : 20);
        put16(central, flags);
        put16(central, e.method);
        put16(central, e.dosTime);
        put16(central, e.dosDate);
        put32(central, crc);
        // Central overrides apply here alone, so the local header can disagree; they also replace
        // the ZIP64 marker.
        put32(central, e.centralCompressed.value_or(localCompressed));
        put32(central, e.centralSize.value_or(localSize));
        put16(central, std::uint32_t(e.name.size()));
        put16(central, std::uint32_t(extra.size()));
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        put32(central, e.externalAttributes);
        put32(central, offset);
        central.append(e.name);
        central.append(extra);
    }
    const auto centralOffset = std::uint32_t(out.size());
    out.append(central);
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, std::uint32_t(entries.size()));
    put16(out, std::uint32_t(entries.size()));
    put32(out, std::uint32_t(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace ZipForge
