/*
 * Turns the scanner's page data into a QImage and writes it to disk. A native transfer hands over
 * a bitmap block: DibView::parse checks its header against the block's size and records where the
 * palette and rows lie, and dibBlockToImage then checks the rows against the announced layout and
 * the palette before converting. A memory transfer sends strips: announcedLayoutProblem and
 * paletteColours vet the announced page, and StripAssembler must see begin, then any number of
 * addStrip calls, then finish, which applies bit order, flavour and palette through applyPixels.
 * Both paths end in the same 1-bit mono, 8-bit grey or 24-bit RGB888 formats, which
 * rotatePageImage and writePageFile take.
 */
#include "pagefile.h"

#include "savedfile.h"

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QTransform>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Little-endian and byte by byte, so the header reads the same on any host and at any alignment:
// bytes 28 00 00 00 give 40.
std::uint32_t readU32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// memcpy keeps the bits and changes only the type: 0xFFFFFFFF gives -1, which is how a top-down
// height arrives.
std::int32_t readI32(const unsigned char *p)
{
    const std::uint32_t u = readU32(p);
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

std::uint16_t readU16(const unsigned char *p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

// Sets the text only when the caller asked for one and always returns false, so a check can end
// with return fail(...); finish and dibBlockToImage call it only to set the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The header sizes of the bitmap headers that carry the same first 40 bytes.
bool knownHeaderSize(std::uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Callers pass only 1, 8 or 24 bits; any depth other than 1 or 8 is taken as 24-bit RGB888.
QImage::Format formatForBits(int bits)
{
    return bits == 1 ? QImage::Format_Mono : bits == 8 ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
}

QString paletteIndexText(int index, int entries)
{
    return QStringLiteral("页面的像素引用了调色板的第 %1 种颜色，而调色板只有 %2 种颜色。").arg(index).arg(entries);
}

// Index 0 is black and 1 is white, so a set bit is a white pixel; begin fills with 1 and
// dibToImage inverts bits for that reason.
void setMonoColours(QImage &image)
{
    image.setColorCount(2);
    image.setColor(0, qRgb(0, 0, 0));
    image.setColor(1, qRgb(255, 255, 255));
}

} // namespace

// ---- DibView ------------------------------------------------------------------

bool DibView::parse(const void *block, std::size_t size, DibView *view, QString *error)
{
    // Nothing is written to *view unless every check passes; with size equal to UnknownSize the
    // checks against the block's end are skipped and only the header's own claims are checked.
    const auto *bytes = static_cast<const unsigned char *>(block);
    if (!bytes)
        return fail(error, QStringLiteral("图像没有数据。"));
    if (size < 40)
        return fail(error, QStringLiteral("图像太短，放不下位图文件头（%1 字节）。").arg(size));
    const std::uint32_t headerSize = readU32(bytes);
    if (!knownHeaderSize(headerSize))
        return fail(error, QStringLiteral("位图文件头的长度无法识别（%1 字节）。").arg(headerSize));
    // A header that reaches past the block would put the width and depth fields on memory outside
    // it.
    if (size != UnknownSize && headerSize > size)
        return fail(error, QStringLiteral("位图文件头比整个图像还长。"));
    // Fixed offsets of the 40-byte header: width at 4, height at 8, bits per pixel at 14,
    // compression at 16, colours used at 32 (and image size at 20, read below).
    const std::int32_t width = readI32(bytes + 4);
    const std::int32_t rawHeight = readI32(bytes + 8);
    const int bitCount = readU16(bytes + 14);
    const std::uint32_t compression = readU32(bytes + 16);
    const std::uint32_t colorsUsed = readU32(bytes + 32);

    if (bitCount != 1 && bitCount != 8 && bitCount != 24)
        return fail(error, QStringLiteral("不支持每像素 %1 位的图像（只支持 1、8、24 位）。").arg(bitCount));
    if (compression != 0)
        return fail(error, QStringLiteral("不支持压缩的位图（压缩方式 %1）。").arg(compression));
    // A negative height marks rows stored top to bottom; a width of 0 or below, or a height of 0,
    // leaves nothing to read.
    if (width <= 0 || width > MaxDimension || rawHeight == 0 || rawHeight < -MaxDimension ||
        rawHeight > MaxDimension)
        return fail(error, QStringLiteral("图像尺寸不可能成立（%1 x %2）。").arg(width).arg(rawHeight));
    const int height = rawHeight < 0 ? -rawHeight : rawHeight;

    // A palette of more entries than the depth can address is corrupt; a
    // 24-bit image may carry an optional one, which is skipped.
    std::uint32_t paletteCount = colorsUsed;
    if (bitCount <= 8) {
        // A colours-used value of 0 means a full table: 2 entries at 1 bit, 256 at 8 bits.
        const std::uint32_t maxEntries = 1u << bitCount;
        if (paletteCount == 0)
            paletteCount = maxEntries;
        if (paletteCount > maxEntries)
            return fail(error, QStringLiteral("图像的调色板有 %1 种颜色，超出 %2 位所能表示的数目。")
                                   .arg(colorsUsed)
                                   .arg(bitCount));
    } else if (paletteCount > 256 || (paletteCount > 0 && size == UnknownSize)) {
        // A 24-bit image needs no palette; without the block's size one
        // cannot be told from a lie that moves the rows onto foreign memory.
        return fail(error, QStringLiteral("24 位图像却声称带有 %1 种颜色的调色板。").arg(colorsUsed));
    }

    // Rows are padded to whole 4-byte words, reckoned in 64 bits so a huge width cannot wrap: 1000
    // pixels at 1 bit give (1000 + 31) / 32 * 4 = 128 bytes, 10 pixels at 24 bits give 32.
    const std::uint64_t stride = (std::uint64_t(bitCount) * std::uint64_t(width) + 31) / 32 * 4;
    const std::uint64_t pixelBytes = stride * std::uint64_t(height);
    if (pixelBytes > MaxPixelBytes)
        return fail(error, QStringLiteral("图像太大（%1 x %2，每像素 %3 位）。")
                               .arg(width)
                               .arg(height)
                               .arg(bitCount));
    // Without the block's size these are the header's only witnesses: a
    // stated image size too small for the rows means the rows are not there.
    const std::uint32_t sizeImage = readU32(bytes + 20);
    // An image size of 0 states nothing and passes.
    if (sizeImage != 0 && sizeImage < pixelBytes)
        return fail(error, QStringLiteral("图像文件头前后矛盾：%1 x %2、每像素 %3 位需要 %4 字节，"
                                          "它声明的大小却是 %5。")
                               .arg(width)
                               .arg(height)
                               .arg(bitCount)
                               .arg(pixelBytes)
                               .arg(sizeImage));
    const std::uint64_t paletteOffset = headerSize;
    // Each palette entry takes 4 bytes after the header: 40 + 256 * 4 = 1064 for a full 8-bit
    // palette.
    const std::uint64_t pixelOffset = paletteOffset + std::uint64_t(paletteCount) * 4;
    if (size != UnknownSize && pixelOffset + pixelBytes > size)
        return fail(error, QStringLiteral("图像比文件头所说的短：只有 %1 字节，应为 %2 字节。")
                               .arg(size)
                               .arg(pixelOffset + pixelBytes));

    // Filled in a local and copied out whole, so a caller's view never holds half of a failed
    // parse.
    DibView v;
    v.m_palette = paletteCount ? bytes + paletteOffset : nullptr;
    v.m_pixels = bytes + pixelOffset;
    v.m_width = width;
    v.m_height = height;
    v.m_bitCount = bitCount;
    v.m_stride = int(stride);
    v.m_paletteCount = int(paletteCount);
    v.m_topDown = rawHeight < 0;
    *view = v;
    return true;
}

// Only a page larger than announced fails, in width, length or depth; a smaller one passes.
// Announced 2480 x 3508 at 8 bits, a block of 2480 x 3510 fails as longer.
bool DibView::fitsLayout(const TW_IMAGEINFO &info, QString *error) const
{
    // Only what the source announced is compared; a field it left at 0 (or
    // a length of -1, not known in advance) says nothing.
    const bool wider = info.ImageWidth > 0 && m_width > info.ImageWidth;
    const bool longer = info.ImageLength > 0 && m_height > info.ImageLength;
    const bool deeper = info.BitsPerPixel > 0 && m_bitCount > info.BitsPerPixel;
    if (!wider && !longer && !deeper)
        return true;
    return fail(error, QStringLiteral("图像（%1 x %2，每像素 %3 位）比扫描仪事先为这一页报告的"
                                      "（%4 x %5，每像素 %6 位）大。")
                           .arg(m_width)
                           .arg(m_height)
                           .arg(m_bitCount)
                           .arg(info.ImageWidth)
                           .arg(info.ImageLength)
                           .arg(info.BitsPerPixel));
}

// Null for any index outside the palette the block carries; each entry is 4 bytes in blue, green,
// red order, as dibToImage reads them.
const unsigned char *DibView::paletteEntry(int i) const
{
    return m_palette && i >= 0 && i < m_paletteCount ? m_palette + std::size_t(i) * 4 : nullptr;
}

// y counts from the top of the page; a bottom-up block stores its last row first, so with height
// 100 the top row y = 0 is stored row 99.
const unsigned char *DibView::scanLine(int y) const
{
    if (!m_pixels || y < 0 || y >= m_height)
        return nullptr;
    const int row = m_topDown ? y : m_height - 1 - y;
    return m_pixels + std::size_t(row) * std::size_t(m_stride);
}

// ---- conversion ---------------------------------------------------------------

QImage dibToImage(const DibView &view)
{
    const int width = view.width();
    const int height = view.height();
    QImage image(width, height, formatForBits(view.bitCount()));
    if (image.isNull())
        return image;
    // The bytes that hold pixels, without the 4-byte padding: 10 pixels at 1 bit fill 2 bytes.
    const int rowBytes = (view.bitCount() * width + 7) / 8;

    // Palette entries as grey levels, when they are not the plain ramp the
    // image's own format already means.
    bool ramp = true;
    unsigned char grey[256];
    // 2 entries at 1 bit, 256 at 8 bits; at 24 bits the table is not built.
    const int entries = 1 << (view.bitCount() <= 8 ? view.bitCount() : 0);
    if (view.bitCount() <= 8) {
        for (int i = 0; i < entries; ++i) {
            const unsigned char *e = view.paletteEntry(i);
            // The grey level the target format already gives each index: 0 and 255 for mono, the
            // index itself for greyscale.
            const int plain = view.bitCount() == 1 ? i * 255 : i;
            // An index past the palette falls back to the plain level; pixelsWithinPalette has
            // already failed any page whose pixels use one.
            grey[i] = e ? static_cast<unsigned char>(qGray(e[2], e[1], e[0])) : static_cast<unsigned char>(plain);
            ramp = ramp && grey[i] == plain;
        }
    }
    if (view.bitCount() == 1) {
        setMonoColours(image);
        // A palette that puts white at 0 flips the bits.
        const bool invert = !ramp && grey[0] > grey[1];
        for (int y = 0; y < height; ++y) {
            const unsigned char *src = view.scanLine(y);
            unsigned char *dst = image.scanLine(y);
            std::memcpy(dst, src, std::size_t(rowBytes));
            if (invert)
                for (int x = 0; x < rowBytes; ++x)
                    dst[x] = static_cast<unsigned char>(~dst[x]);
        }
    } else if (view.bitCount() == 8) {
        for (int y = 0; y < height; ++y) {
            const unsigned char *src = view.scanLine(y);
            unsigned char *dst = image.scanLine(y);
            // A plain ramp is copied row by row; any other palette, colour included, maps each
            // index to its grey level.
            if (ramp) {
                std::memcpy(dst, src, std::size_t(rowBytes));
            } else {
                for (int x = 0; x < width; ++x)
                    dst[x] = grey[src[x]];
            }
        }
    } else {
        // The block stores each pixel as blue, green, red; RGB888 wants red first, so bytes 0 and
        // 2 swap places.
        for (int y = 0; y < height; ++y) {
            const unsigned char *src = view.scanLine(y);
            unsigned char *dst = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
    }
    return image;
}

namespace {

// A pixel of a palette image that names an entry past its palette: the
// palette does not say what it shows, so the page cannot be read.
bool pixelsWithinPalette(const DibView &view, QString *error)
{
    // A full palette covers every index the depth can form, and 24-bit pixels use none, so both
    // return at once.
    const int bits = view.bitCount();
    const int entries = view.paletteCount();
    if (bits > 8 || entries >= (1 << bits))
        return true;
    for (int y = 0; y < view.height(); ++y) {
        const unsigned char *row = view.scanLine(y);
        for (int x = 0; x < view.width(); ++x) {
            // Mono pixels run from the high bit down: x = 0 is bit 7 of byte 0, x = 9 is bit 6 of
            // byte 1.
            const int index = bits == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
            if (index >= entries)
                return fail(error, paletteIndexText(index, entries));
        }
    }
    return true;
}

} // namespace

// In this order: header against size, page against what was announced (when announced is given),
// pixels against the palette, conversion; a null image on any failure, with error set.
QImage dibBlockToImage(const void *block, std::size_t size, QString *error, const TW_IMAGEINFO *announced)
{
    DibView view;
    if (!DibView::parse(block, size, &view, error))
        return QImage();
    if (announced && !view.fitsLayout(*announced, error))
        return QImage();
    if (!pixelsWithinPalette(view, error))
        return QImage();
    QImage image = dibToImage(view);
    // The checks have passed, so a null image here means the image could not be allocated.
    if (image.isNull())
        fail(error, QStringLiteral("内存不足，无法容纳 %1 x %2 的图像。").arg(view.width()).arg(view.height()));
    return image;
}

// ---- memory transfer ----------------------------------------------------------

QString announcedLayoutProblem(const TW_IMAGEINFO &info)
{
    // An empty string when the announced page can be read by memory transfer; otherwise the text
    // of the first disagreement found.
    if (info.Compression != TWCP_NONE)
        return QStringLiteral("扫描仪声明页面为压缩格式（压缩方式 %1），内存传输无法读取。").arg(info.Compression);
    const int samples = info.SamplesPerPixel;
    if (samples != 1 && samples != 3)
        return QStringLiteral("不支持每像素 %1 个样本的页面。").arg(samples);
    if (samples > 1 && info.Planar)
        return QStringLiteral("不支持分平面存储的页面。");
    // Sources that fill the sample depths must agree with themselves. Many
    // fill only the first entry: the others then have its depth.
    if (info.BitsPerSample[0] != 0) {
        int sum = 0;
        for (int i = 0; i < samples; ++i)
            sum += info.BitsPerSample[i] != 0 ? info.BitsPerSample[i] : info.BitsPerSample[0];
        if (sum != info.BitsPerPixel)
            return QStringLiteral("扫描仪声明页面每像素 %1 位，却由 %2 个样本、每个样本 %3 位组成。")
                .arg(info.BitsPerPixel)
                .arg(samples)
                .arg(info.BitsPerSample[0]);
    }
    if (info.PixelType == TWPT_GRAY && info.BitsPerPixel == 16)
        return QStringLiteral("不支持每像素 16 位的灰度页面（只支持 8 位灰度），扫描仪没有接受 8 位的请求。");
    int expected = 0;
    switch (info.PixelType) {
    case TWPT_BW:
        expected = 1;
        break;
    case TWPT_GRAY:
    case TWPT_PALETTE:
        expected = 8;
        break;
    case TWPT_RGB:
        expected = 24;
        break;
    default:
        return QStringLiteral("不支持像素类型为 %1 的页面。").arg(info.PixelType);
    }
    // Three samples go only with RGB and one with every other type; a palette page is 8 bits of
    // index in one sample.
    if (info.BitsPerPixel != expected || (samples == 3) != (info.PixelType == TWPT_RGB))
        return QStringLiteral("扫描仪声明页面每像素 %1 位、%2 个样本，与像素类型 %3 不符。")
            .arg(info.BitsPerPixel)
            .arg(samples)
            .arg(info.PixelType);
    return QString();
}

bool paletteColours(const TW_PALETTE8 &palette, QVector<QRgb> *colours, QString *error)
{
    colours->clear();
    // 1 to 256 colours keeps every index the loop below reads within the palette's colour table.
    if (palette.NumColors == 0 || palette.NumColors > 256)
        return fail(error, QStringLiteral("页面的调色板有 %1 种颜色。").arg(palette.NumColors));
    if (palette.PaletteType != TWPA_RGB && palette.PaletteType != TWPA_GRAY && palette.PaletteType != TWPA_CMY)
        return fail(error, QStringLiteral("页面的调色板类型未知（%1）。").arg(palette.PaletteType));
    colours->resize(palette.NumColors);
    for (int i = 0; i < palette.NumColors; ++i) {
        const TW_ELEMENT8 &e = palette.Colors[i];
        // Gray takes Channel1 for all three channels; CMY is inverted, so cyan 255 becomes red 0.
        QRgb c = qRgb(e.Channel1, e.Channel2, e.Channel3);
        if (palette.PaletteType == TWPA_GRAY)
            c = qRgb(e.Channel1, e.Channel1, e.Channel1);
        else if (palette.PaletteType == TWPA_CMY)
            c = qRgb(255 - e.Channel1, 255 - e.Channel2, 255 - e.Channel3);
        (*colours)[i] = c;
    }
    return true;
}

namespace {

// Mirrors the bit order of one byte: 0x01 gives 0x80, 0xC0 gives 0x03.
unsigned char reversedBits(unsigned char b)
{
    unsigned char r = 0;
    for (int k = 0; k < 8; ++k, b >>= 1)
        r = static_cast<unsigned char>((r << 1) | (b & 1));
    return r;
}

// Turns the assembled bytes into what the source meant, in one pass: bit
// order and flavour in place, palette indices through their colours (grey
// when the palette is grey, else RGB).
bool applyPixels(QImage &image, int bits, int rowBytes, const StripPixels &pixels, QString *error)
{
    // Mono bytes are turned high-bit-first, as the mono format reads them, when the source sent
    // them low-bit-first; vanilla also flips every bit. 24-bit rows are returned as they are.
    if (bits == 1 && (pixels.lsbFirst || pixels.vanilla)) {
        for (int y = 0; y < image.height(); ++y) {
            uchar *row = image.scanLine(y);
            for (int i = 0; i < rowBytes; ++i) {
                unsigned char b = pixels.lsbFirst ? reversedBits(row[i]) : row[i];
                row[i] = pixels.vanilla ? static_cast<unsigned char>(~b) : b;
            }
        }
        return true;
    }
    if (bits != 8)
        return true;
    if (pixels.palette.isEmpty()) {
        // Without a palette, vanilla greys are turned around: 0 becomes 255 and 200 becomes 55.
        if (pixels.vanilla)
            for (int y = 0; y < image.height(); ++y) {
                uchar *row = image.scanLine(y);
                for (int i = 0; i < rowBytes; ++i)
                    row[i] = static_cast<unsigned char>(255 - row[i]);
            }
        return true;
    }
    const QVector<QRgb> &palette = pixels.palette;
    bool grey = true;
    // A palette whose every colour has equal red, green and blue keeps the 8-bit grey image,
    // written in place; any other needs a new RGB888 image.
    for (QRgb c : palette)
        grey = grey && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
    QImage coloured;
    if (!grey) {
        coloured = QImage(image.width(), image.height(), QImage::Format_RGB888);
        if (coloured.isNull())
            return fail(error, QStringLiteral("内存不足，无法容纳 %1 x %2 的页面。").arg(image.width()).arg(image.height()));
    }
    for (int y = 0; y < image.height(); ++y) {
        uchar *row = image.scanLine(y);
        uchar *out = grey ? nullptr : coloured.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            // A palette of fewer than 256 colours leaves indices with no colour: the first such
            // pixel fails the page, and finish then returns a null image.
            if (row[x] >= palette.size())
                return fail(error, paletteIndexText(row[x], palette.size()));
            const QRgb c = palette[row[x]];
            if (grey) {
                row[x] = static_cast<uchar>(qRed(c));
            } else {
                out[3 * x] = static_cast<uchar>(qRed(c));
                out[3 * x + 1] = static_cast<uchar>(qGreen(c));
                out[3 * x + 2] = static_cast<uchar>(qBlue(c));
            }
        }
    }
    if (!grey)
        image = coloured;
    return true;
}

} // namespace

namespace {

// A row of rowBytes padded to a multiple of a power of two, as a source may
// align its rows (to 16, 32, 128 bytes, ...). A row of another depth is a
// multiple of the row and lands on one of these only for rows of a
// power-of-two length.
bool alignedRow(int rowBytes, std::uint64_t bytesPerRow)
{
    // Tries alignments 2, 4, 8 up to MaxRowAlignment: a row of 1000 bytes padded to 1024 matches
    // at a = 1024, and one of 100 bytes padded to 128 matches at a = 32.
    for (std::uint64_t a = 2; a <= StripAssembler::MaxRowAlignment; a *= 2)
        if ((std::uint64_t(rowBytes) + a - 1) / a * a == bytesPerRow)
            return true;
    return false;
}

} // namespace

// Every field is reset first, so a begin that fails leaves m_started false and addStrip refuses
// strips. An imageLength of -1 means the length is not known in advance: rows then gather in
// m_grow instead of an image made here.
bool StripAssembler::begin(TW_INT32 imageWidth, TW_INT32 imageLength, int bitsPerPixel, QString *error,
                           const StripPixels &pixels)
{
    *this = StripAssembler();
    m_pixels = pixels;
    if (!pixels.palette.isEmpty() && bitsPerPixel != 8)
        return fail(error, QStringLiteral("不支持每像素 %1 位的调色板页面。").arg(bitsPerPixel));
    if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24)
        return fail(error, QStringLiteral("不支持每像素 %1 位的页面（只支持 1、8、24 位）。").arg(bitsPerPixel));
    if (imageWidth <= 0 || imageWidth > DibView::MaxDimension || imageLength == 0 || imageLength < -1 ||
        imageLength > DibView::MaxDimension)
        return fail(error, QStringLiteral("页面尺寸不可能成立（%1 x %2）。")
                               .arg(imageWidth)
                               .arg(imageLength));
    m_width = imageWidth;
    m_length = imageLength;
    m_bits = bitsPerPixel;
    // Unpadded bytes of one page row: 2550 pixels at 1 bit give (2550 + 7) / 8 = 319.
    m_rowBytes = (bitsPerPixel * imageWidth + 7) / 8;
    // The same ceiling as a native image, before any memory is taken.
    if (m_length > 0 && std::uint64_t(m_rowBytes) * std::uint64_t(m_length) > DibView::MaxPixelBytes)
        return fail(error, QStringLiteral("页面太大（%1 x %2，每像素 %3 位）。")
                               .arg(imageWidth)
                               .arg(imageLength)
                               .arg(bitsPerPixel));
    if (m_length > 0) {
        m_image = QImage(m_width, m_length, formatForBits(m_bits));
        if (m_image.isNull())
            return fail(error, QStringLiteral("内存不足，无法容纳 %1 x %2 的页面。").arg(m_width).arg(m_length));
        if (m_bits == 1)
            setMonoColours(m_image);
        // Filled once so no byte of the image is left undefined.
        if (m_bits == 1)
            m_image.fill(1);
        else
            m_image.fill(Qt::white);
    }
    m_started = true;
    return true;
}

bool StripAssembler::addStrip(const unsigned char *buffer, std::size_t bufferSize, const TW_IMAGEMEMXFER &strip,
                              QString *error)
{
    m_lastNewRows = 0;
    if (!m_started)
        return fail(error, QStringLiteral("页面尚未准备好，图像数据块就已送到。"));
    // TWON_DONTCARE16 is taken as uncompressed.
    if (strip.Compression != TWON_DONTCARE16 && strip.Compression != TWCP_NONE)
        return fail(error, QStringLiteral("不支持压缩的图像数据块（压缩方式 %1）。")
                               .arg(strip.Compression));
    // Only strips as wide as the page and starting at its left edge are accepted.
    if ((strip.XOffset != TWON_DONTCARE32 && strip.XOffset != 0) ||
        (strip.Columns != TWON_DONTCARE32 && strip.Columns != TW_UINT32(m_width)))
        return fail(error, QStringLiteral("不支持分片的图像数据块（第 %2 列起 %1 列，页宽 %3）。")
                               .arg(strip.Columns)
                               .arg(strip.XOffset)
                               .arg(m_width));
    const std::uint64_t rows = strip.Rows;
    if (rows == 0)
        return true;
    const std::uint64_t bytesPerRow = strip.BytesPerRow;
    if (bytesPerRow < std::uint64_t(m_rowBytes))
        return fail(error, QStringLiteral("数据块的一行只有 %1 字节，比页面的一行（%2 字节）短。")
                               .arg(strip.BytesPerRow)
                               .arg(m_rowBytes));
    // The last row needs only the page row's bytes, not its padding.
    const std::uint64_t needed = (rows - 1) * bytesPerRow + std::uint64_t(m_rowBytes);
    std::uint64_t available = bufferSize;
    // A smaller BytesWritten bounds what is read; a larger one is ignored in favour of the
    // buffer's size.
    if (strip.BytesWritten != TWON_DONTCARE32 && strip.BytesWritten < available)
        available = strip.BytesWritten;
    if (!buffer || needed > available)
        return fail(error, QStringLiteral("%1 行、每行 %2 字节的数据块放不进送来的 %3 字节。")
                               .arg(rows)
                               .arg(bytesPerRow)
                               .arg(available));
    // Rows much longer than the page's are rows of another depth: the
    // source delivers something other than it announced. Rows padded to an
    // alignment are whole rows.
    const int padding = std::min(MaxRowPadding, std::max(8, m_rowBytes));
    if (bytesPerRow - std::uint64_t(m_rowBytes) >= std::uint64_t(padding) && !alignedRow(m_rowBytes, bytesPerRow))
        return fail(error, QStringLiteral("数据块每行 %1 字节，而 %2 像素、每像素 %3 位的一行"
                                          "应为 %4 字节。")
                               .arg(strip.BytesPerRow)
                               .arg(m_width)
                               .arg(m_bits)
                               .arg(m_rowBytes));
    // Without YOffset a strip continues after the furthest row sent so far.
    const std::uint64_t y0 = strip.YOffset == TWON_DONTCARE32 ? std::uint64_t(m_rowsSeen) : strip.YOffset;
    const std::uint64_t end = y0 + rows;
    // A page of unknown length may grow to at most MaxDimension rows.
    const std::uint64_t limit = m_length > 0 ? std::uint64_t(m_length) : std::uint64_t(DibView::MaxDimension);
    if (end > limit)
        return fail(error, QStringLiteral("数据块延伸到第 %1 行，而页面只有 %2 行。").arg(end).arg(limit));

    if (m_length > 0) {
        // Only the page row's bytes are copied; the strip's padding stays behind.
        for (std::uint64_t i = 0; i < rows; ++i)
            std::memcpy(m_image.scanLine(int(y0 + i)), buffer + i * bytesPerRow, std::size_t(m_rowBytes));
    } else {
        // m_grow packs rows at m_rowBytes each; rows not yet sent stay 0xFF, and finish still
        // counts them as missing.
        const std::size_t need = std::size_t(end) * std::size_t(m_rowBytes);
        if (std::uint64_t(need) > DibView::MaxPixelBytes)
            return fail(error, QStringLiteral("页面长到超出任何纸张的大小。"));
        if (m_grow.size() < need)
            m_grow.resize(need, 0xFF);  // white at every depth
        for (std::uint64_t i = 0; i < rows; ++i)
            std::memcpy(m_grow.data() + (y0 + i) * std::size_t(m_rowBytes), buffer + i * bytesPerRow,
                        std::size_t(m_rowBytes));
    }
    // A row sent twice counts once: strips of rows 0 to 9 and then 5 to 14 add 10 and then 5 new
    // rows.
    if (m_covered.size() < end)
        m_covered.resize(std::size_t(end), false);
    for (std::uint64_t y = y0; y < end; ++y)
        if (!m_covered[std::size_t(y)]) {
            m_covered[std::size_t(y)] = true;
            ++m_lastNewRows;
            ++m_rowsCovered;
        }
    // m_rowsSeen is the end of the furthest strip, which sets the height of a page of unknown
    // length.
    if (int(end) > m_rowsSeen)
        m_rowsSeen = int(end);
    return true;
}

QImage StripAssembler::finish(QString *error)
{
    if (!m_started || m_rowsSeen == 0) {
        fail(error, QStringLiteral("页面送到时没有任何一行图像。"));
        return QImage();
    }
    // A page with rows the source never sent is not the page that was
    // scanned, whatever colour the gaps would take.
    const int expected = m_length > 0 ? m_length : m_rowsSeen;
    if (m_rowsCovered < expected) {
        fail(error, QStringLiteral("页面结束时只传来了 %2 行中的 %1 行。")
                        .arg(m_rowsCovered)
                        .arg(expected));
        return QImage();
    }
    // A page of known length was assembled in m_image, which is converted in place and returned.
    if (m_length > 0) {
        if (!applyPixels(m_image, m_bits, m_rowBytes, m_pixels, error))
            return QImage();
        return m_image;
    }
    // A page of unknown length gets its image only now, at the height the strips reached, filled
    // from the packed rows.
    QImage image(m_width, m_rowsSeen, formatForBits(m_bits));
    if (image.isNull()) {
        fail(error, QStringLiteral("内存不足，无法容纳 %1 x %2 的页面。").arg(m_width).arg(m_rowsSeen));
        return image;
    }
    if (m_bits == 1)
        setMonoColours(image);
    for (int y = 0; y < m_rowsSeen; ++y)
        std::memcpy(image.scanLine(y), m_grow.data() + std::size_t(y) * std::size_t(m_rowBytes),
                    std::size_t(m_rowBytes));
    if (!applyPixels(image, m_bits, m_rowBytes, m_pixels, error))
        return QImage();
    return image;
}

// ---- names, rotation, writing ---------------------------------------------------

QString pageNumberText(int number, int length)
{
    // Zero-padded to length digits and never cut: number 7, length 4 gives "0007", and 12345 stays
    // whole.
    return QStringLiteral("%1").arg(number, length, 10, QLatin1Char('0'));
}

QString scanFileName(const QString &folder, const QString &prefix, int number, int length, const QString &format)
{
    // folder, prefix and number joined with the format as suffix: ("C:/scan", "p", 12, 3, "jpg")
    // gives C:/scan/p012.jpg, with the platform's separators.
    return QDir::toNativeSeparators(
        QStringLiteral("%1/%2%3.%4").arg(folder, prefix, pageNumberText(number, length), format));
}

void rotatePageImage(QImage &image, int rotateFlag)
{
    if (image.isNull())
        return;
    // 1 turns the page a quarter clockwise, 2 a quarter counterclockwise, 3 half a turn by
    // mirroring both ways; any other value leaves it. Quarter turns move pixels exactly, so no
    // smoothing is needed.
    switch (rotateFlag) {
    case 1:
        image = image.transformed(QTransform().rotate(90), Qt::FastTransformation);
        break;
    case 2:
        image = image.transformed(QTransform().rotate(-90), Qt::FastTransformation);
        break;
    case 3:
        image = image.mirrored(true, true);
        break;
    default:
        break;
    }
}

bool writePageFile(const QImage &image, const QString &filePath, int quality, bool tiff, bool tiffLzw,
                   QString *error)
{
    if (image.isNull())
        return fail(error, QStringLiteral("没有可写入 %1 的图像。").arg(QDir::toNativeSeparators(filePath)));
    // The file's suffix names the format, with "tif" read as "tiff"; the tiff flag picks TIFF
    // whatever the suffix.
    QByteArray format = QFileInfo(filePath).suffix().toLower().toLatin1();
    if (format == "tif")
        format = "tiff";
    if (tiff)
        format = "tiff";
    // An unknown format fails before any file is opened, so nothing on disk changes.
    if (!QImageWriter::supportedImageFormats().contains(format))
        return fail(error, QStringLiteral("无法写入“%1”格式。").arg(QString::fromLatin1(format)));

    // The new page goes to a temporary file beside the target, which takes
    // the target's name only once every byte is written.
    QSaveFile file(filePath);
    QString why;
    if (!SavedFile::open(file, &why))
        return fail(error, QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(filePath), why));
    QImageWriter writer(&file, format);
    // TIFF takes a compression (1 for LZW, 0 for none) and ignores quality; every other format
    // takes the quality.
    if (format == "tiff")
        writer.setCompression(tiffLzw ? 1 : 0);
    else
        writer.setQuality(quality);
    errno = 0;
    // A failed write drops the temporary file, and the target keeps whatever it held before.
    if (!writer.write(image))
        return fail(error, QStringLiteral("无法写入 %1：%2")
                               .arg(QDir::toNativeSeparators(filePath), SavedFile::cancel(file, writer.errorString())));
    // A disk that fills at the last flush must not let a cut-off file take
    // the page's name.
    if (!SavedFile::commit(file, &why))
        return fail(error, QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(filePath), why));
    return true;
}
