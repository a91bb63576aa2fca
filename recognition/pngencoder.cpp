/*
 * Encodes 8-bit one-channel images as PNG without OpenCV's codec. Each row is filtered into a
 * buffer, all rows are deflated in one zlib stream by libdeflate, and the result is wrapped in
 * IHDR, IDAT and IEND chunks with their CRCs. Compressors are made once per thread and level, then
 * reused. encodeImage sends only grey images with a lone PNG compression parameter down this path;
 * anything else, or a failed fast encode, goes to cv::imencode.
 */
#include "pngencoder.h"

#include <libdeflate.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Lets unique_ptr free a compressor through libdeflate's own function.
struct CompressorDeleter {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// One compressor per level and thread: making one costs more than a small
// cut's whole encoding.
libdeflate_compressor *compressorFor(int level)
{
    // Thirteen slots hold levels 0 to 12, so the caller must clamp the level. A failed allocation
    // leaves the slot null, and the next call tries again.
    thread_local std::array<std::unique_ptr<libdeflate_compressor, CompressorDeleter>, 13> compressors;
    auto &slot = compressors[size_t(level)];
    if (!slot)
        slot.reset(libdeflate_alloc_compressor(level));
    return slot.get();
}

// PNG stores integers most significant byte first: 13 is written as 00 00 00 0D.
void putBigEndian(std::vector<uchar> &out, uint32_t value)
{
    out.push_back(uchar(value >> 24));
    out.push_back(uchar(value >> 16));
    out.push_back(uchar(value >> 8));
    out.push_back(uchar(value));
}

// Ends the chunk opened at `chunkStart`: fills in its length and adds the CRC.
void closeChunk(std::vector<uchar> &out, size_t chunkStart)
{
    // The 8 bytes skipped are the length and type fields. The CRC covers the type and the data but
    // not the length, hence start + 4 and dataLength + 4. For an empty IEND, dataLength is 0 and
    // the CRC covers just the 4 type bytes.
    const size_t dataLength = out.size() - chunkStart - 8;
    const uint32_t length = uint32_t(dataLength);
    out[chunkStart] = uchar(length >> 24);
    out[chunkStart + 1] = uchar(length >> 16);
    out[chunkStart + 2] = uchar(length >> 8);
    out[chunkStart + 3] = uchar(length);
    const uint32_t crc = libdeflate_crc32(0, out.data() + chunkStart + 4, dataLength + 4);
    putBigEndian(out, crc);
}

size_t openChunk(std::vector<uchar> &out, const char type[4])
{
    const size_t start = out.size();
    // A placeholder length that closeChunk overwrites. Only chunk data may be appended between
    // openChunk and closeChunk.
    putBigEndian(out, 0);
    out.insert(out.end(), type, type + 4);
    return start;
}

// Predicts from the neighbour closest to a + b - c; ties prefer a, then b. With a=10, b=20, c=15:
// p=15, pa=5, pb=5, pc=0, so c is returned.
inline uchar paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uchar(a);
    return uchar(pb <= pc ? b : c);
}

// Writes the filter byte and the filtered row (one byte per pixel) to `dst`;
// `trial` (a row and its filter byte) is scratch for the adaptive choice.
void filterRow(PngRowFilter filter, const uchar *row, const uchar *prev, int width, uchar *dst,
               std::vector<uchar> &trial)
{
    uchar *res = dst + 1;
    switch (filter) {
    case PngRowFilter::None:
        dst[0] = 0;
        std::memcpy(res, row, size_t(width));
        return;
    case PngRowFilter::Sub:
        dst[0] = 1;
        res[0] = row[0];
        for (int x = 1; x < width; ++x)
            res[x] = uchar(row[x] - row[x - 1]);
        return;
    case PngRowFilter::Up:
        dst[0] = 2;
        for (int x = 0; x < width; ++x)
            res[x] = uchar(row[x] - prev[x]);
        return;
    case PngRowFilter::Average:
        dst[0] = 3;
        // Left of the first pixel counts as 0, so the average is just prev[0] halved.
        res[0] = uchar(row[0] - (prev[0] >> 1));
        for (int x = 1; x < width; ++x)
            res[x] = uchar(row[x] - ((row[x - 1] + prev[x]) >> 1));
        return;
    case PngRowFilter::Paeth:
        dst[0] = 4;
        res[0] = uchar(row[0] - paeth(0, prev[0], 0));
        for (int x = 1; x < width; ++x)
            res[x] = uchar(row[x] - paeth(row[x - 1], prev[x], prev[x - 1]));
        return;
    case PngRowFilter::Adaptive:
        break;
    }
    // The usual choice: the filter whose residuals, read as signed bytes,
    // sum to the least.
    trial.resize(size_t(width) + 1);
    // The comparison is strict, so a tie keeps the filter tried earlier. Each trial writes into
    // `trial`, which the fixed filters never touch as scratch.
    long best = -1;
    for (PngRowFilter f : {PngRowFilter::None, PngRowFilter::Sub, PngRowFilter::Up, PngRowFilter::Average,
                           PngRowFilter::Paeth}) {
        filterRow(f, row, prev, width, trial.data(), trial);
        long sum = 0;
        for (int x = 1; x <= width; ++x)
            sum += std::abs(int(static_cast<signed char>(trial[size_t(x)])));
        if (best < 0 || sum < best) {
            best = sum;
            std::memcpy(dst, trial.data(), size_t(width) + 1);
        }
    }
}

bool isPngExtension(const std::string &extension)
{
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == ".png";
}

} // namespace

bool encodeGreyPng(const cv::Mat &image, int level, std::vector<uchar> &out, PngRowFilter filter)
{
    // On a rejected image, `out` is left as it was.
    if (image.type() != CV_8UC1 || image.empty() || image.dims != 2)
        return false;
    libdeflate_compressor *compressor = compressorFor(std::clamp(level, 0, 12));
    if (!compressor)
        return false;
    const int width = image.cols;
    const int height = image.rows;
    const size_t rowBytes = size_t(width) + 1;

    // The filtered rows, each after its filter byte: what IDAT deflates.
    std::vector<uchar> filtered(rowBytes * size_t(height));
    // PNG filters treat the row above the first row as all zeros.
    const std::vector<uchar> zeroRow(size_t(width), 0);
    std::vector<uchar> trial;
    for (int y = 0; y < height; ++y)
        filterRow(filter, image.ptr<uchar>(y), y > 0 ? image.ptr<uchar>(y - 1) : zeroRow.data(), width,
                  filtered.data() + rowBytes * size_t(y), trial);

    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const size_t bound = libdeflate_zlib_compress_bound(compressor, filtered.size());
    out.clear();
    // Reserves 8 bytes for the signature, 25 for IHDR, 12 of IDAT framing and 12 for IEND.
    out.reserve(8 + 25 + 12 + bound + 12);
    out.insert(out.end(), signature, signature + 8);

    size_t chunk = openChunk(out, "IHDR");
    putBigEndian(out, uint32_t(width));
    putBigEndian(out, uint32_t(height));
    out.push_back(8);   // bits per sample
    out.push_back(0);   // grey
    out.push_back(0);   // deflate
    // Filter method 0; each row's filter type is its own leading byte.
    out.push_back(0);   // adaptive filtering, per row
    out.push_back(0);   // not interlaced
    closeChunk(out, chunk);

    chunk = openChunk(out, "IDAT");
    const size_t dataStart = out.size();
    out.resize(dataStart + bound);
    const size_t packed = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(),
                                                   out.data() + dataStart, bound);
    // A zero return means the stream did not fit in `bound`; `out` then holds a partial file.
    if (packed == 0)
        return false;
    out.resize(dataStart + packed);
    closeChunk(out, chunk);

    chunk = openChunk(out, "IEND");
    closeChunk(out, chunk);
    return true;
}

bool encodeImage(const std::string &extension, const cv::Mat &image, std::vector<uchar> &out,
                 const std::vector<int> &params)
{
    // Taken only with exactly these two parameters. The level is clamped to imencode's range of 0
    // to 9. If encodeGreyPng fails, imencode rewrites `out`.
    if (isPngExtension(extension) && params.size() == 2 && params[0] == cv::IMWRITE_PNG_COMPRESSION
        && image.type() == CV_8UC1 && encodeGreyPng(image, std::clamp(params[1], 0, 9), out))
        return true;
    return cv::imencode(extension, image, out, params);
}
