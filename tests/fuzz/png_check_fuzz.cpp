// The walk over a whole-sheet image's chunks before it goes up. The input is
// a flags byte and two bytes choosing a position, then the file. With bit 0
// of the flags, every chunk the lengths reach has its CRC made right first,
// so the fuzzer gets past the CRCs to the order and lengths of the chunks.
// A file the check takes must start with the signature and IHDR and end with
// IEND; one byte less or more, or any byte but a length changed, fails it.

#include "fuzzsupport.h"
#include "pngcheck.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "png_check: %s\n", what);
        std::abort();
    }
}

uint32_t bigEndian(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The starts of the whole chunks after the signature, as far as the lengths lead.
std::vector<size_t> chunkStarts(const std::vector<unsigned char> &file)
{
    std::vector<size_t> starts;
    size_t at = sizeof kSignature;
    while (at <= file.size() && file.size() - at >= 12) {
        const uint32_t length = bigEndian(file.data() + at);
        if (length > file.size() - at - 12)
            break;
        starts.push_back(at);
        at += size_t(length) + 12;
    }
    return starts;
}

void fixCrcs(std::vector<unsigned char> &file)
{
    for (size_t at : chunkStarts(file)) {
        const uint32_t length = bigEndian(file.data() + at);
        const uLong crc = crc32(0, file.data() + at + 4, uInt(length) + 4);
        unsigned char *out = file.data() + at + 8 + length;
        out[0] = (unsigned char)(crc >> 24);
        out[1] = (unsigned char)(crc >> 16);
        out[2] = (unsigned char)(crc >> 8);
        out[3] = (unsigned char)crc;
    }
}

bool intact(const std::vector<unsigned char> &file)
{
    // A copy of its own size, so a read past the end shows.
    std::vector<unsigned char> exact(file);
    return isIntactPng(exact.empty() ? nullptr : exact.data(), exact.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool fix = data[0] & 1;
    const size_t chosen = size_t(data[1]) << 8 | data[2];
    std::vector<unsigned char> file(data + 3, data + size);
    if (fix)
        fixCrcs(file);
    if (!intact(file))
        return 0;

    require(file.size() >= 8 + 25 + 12 + 12, "a file too short to hold IHDR, IDAT and IEND was taken");
    require(std::memcmp(file.data(), kSignature, 8) == 0, "a file without the signature was taken");
    require(std::memcmp(file.data() + 12, "IHDR", 4) == 0, "a file not starting with IHDR was taken");
    require(std::memcmp(file.data() + file.size() - 12, kEnd, 12) == 0, "a file not ending with IEND was taken");

    std::vector<unsigned char> other(file.begin(), file.end() - 1);
    require(!intact(other), "a file one byte short was taken");
    other.assign(file.begin(), file.end());
    other.push_back(0);
    require(!intact(other), "a file with a byte after IEND was taken");

    const size_t at = chosen % file.size();
    bool inLength = false;
    for (size_t start : chunkStarts(file))
        inLength = inLength || (at >= start && at < start + 4);
    if (!inLength) {
        other.assign(file.begin(), file.end());
        other[at] ^= 0x5a;
        require(!intact(other), "a file with a byte changed was taken");
    }
    return 0;
}
