/*
 * Walks the chunks after the signature, each framed by a 4-byte length, type and CRC, and accepts
 * the buffer only if every CRC matches, IHDR comes first, IDAT appears and IEND ends it exactly.
 */
#include "pngcheck.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

uint32_t bigEndian(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

bool isIntactPng(const unsigned char *data, size_t size)
{
    if (!data || size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0)
        return false;
    size_t at = sizeof kSignature;
    bool first = true;
    bool sawData = false;
    // size - at cannot underflow: at only moves to the end of a chunk already checked to lie
    // within size.
    while (size - at >= 12) {
        const uint32_t length = bigEndian(data + at);
        // A length beyond 2^31 - 1 is not allowed, and the chunk must fit.
        if (length > 0x7fffffffu || length > size - at - 12)
            return false;
        const unsigned char *type = data + at + 4;
        // The CRC covers type and data but not the length field; length + 4 fits in uInt because
        // length was capped above.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), type, uInt(length) + 4);
        if (crc != bigEndian(type + 4 + length))
            return false;
        if (first != (std::memcmp(type, "IHDR", 4) == 0) || (first && length != 13))
            return false;
        first = false;
        sawData = sawData || std::memcmp(type, "IDAT", 4) == 0;
        at += size_t(length) + 12;
        if (std::memcmp(type, "IEND", 4) == 0)
            return length == 0 && sawData && at == size;
    }
    // Cut short: no IEND, or a part of a chunk.
    return false;
}
