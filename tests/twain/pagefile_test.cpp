// Pages from bytes a source hands over: bitmaps of every depth and layout,
// corrupt ones refused without reading past their block, strips of a memory
// transfer, file names, rotation, and the writer that never leaves a half
// page in place of a good one.

#include "pagefile.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <cstring>
#include <memory>
#include "testutil.h"

namespace {

// Stores v least significant byte first, the order of DIB header fields, into the four bytes from
// at; for example 40 is stored as 28 00 00 00.
void putU32(QByteArray &b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Stores v least significant byte first in two bytes; for example a bit count of 24 is stored as
// 18 00.
void putU16(QByteArray &b, int at, std::uint16_t v)
{
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}

// The value of a test pixel: distinct per position, so a swapped row, a
// mirrored column or a shifted offset shows.
int pattern(int x, int y, int channel)
{
    // For example, x 1, y 2, channel 2 gives (29 + 142 + 202) % 256 = 117, while channel 0 at the
    // same place gives 171.
    return (x * 29 + y * 71 + channel * 101) % 256;
}

bool patternBit(int x, int y)
{
    // A two-level pattern that differs between neighbours: (0,0) gives 0 < 3, set; (1,0) gives 3,
    // clear; (0,1) gives 5, clear.
    return ((x * 3 + y * 5) % 7) < 3;
}

// The shape of a test DIB. With the defaults (8-bit, 13 by 5, bottom-up, 40-byte header,
// uncompressed), a 13-byte row is padded to a stride of 16.
struct DibSpec
{
    int width = 13;
    int height = 5;
    int bits = 8;
    bool topDown = false;
    std::uint32_t headerSize = 40;
    std::uint32_t clrUsed = 0;
    int paletteEntries = -1;  // -1: the usual count for the depth
    // Written as the header's compression field; 0 means uncompressed, and the refused rows use 1
    // (run-length) and 3 (bit fields).
    std::uint32_t compression = 0;
    // Palette entries then run from white down to black, so index 0 shows white.
    bool invertedPalette = false;
};

// A DIB built the way a source builds one, with rows from pattern().
QByteArray makeDib(const DibSpec &s)
{
    // Each row is rounded up to a multiple of 4 bytes. For example, 8 bits at width 13 gives (104
    // + 31) / 32 * 4 = 16, 1 bit at width 13 gives 4, and 24 bits at width 13 gives 40 for 39
    // bytes of pixels.
    const int stride = (s.bits * s.width + 31) / 32 * 4;
    // An explicit count wins. Otherwise depths up to 8 get clrUsed if it is nonzero, else 2^bits
    // (2 at 1 bit, 16 at 4, 256 at 8), and deeper ones get none. So 16- and 32-bit blocks have no
    // palette.
    const int entries = s.paletteEntries >= 0 ? s.paletteEntries : (s.bits <= 8 ? (s.clrUsed ? int(s.clrUsed) : 1 << s.bits) : 0);
    // Zero-filled, so header fields that are not written (image size at offset 20, resolutions,
    // important colours) read as 0. With the defaults this is 40 + 1024 + 80 = 1144 bytes.
    QByteArray b(int(s.headerSize) + entries * 4 + stride * s.height, '\0');
    // Header layout used here: size at 0, width at 4, height at 8, planes at 12, bit count at 14,
    // compression at 16, colours used at 32.
    putU32(b, 0, s.headerSize);
    putU32(b, 4, std::uint32_t(s.width));
    // A top-down DIB stores a negative height. The cast keeps the two's-complement bits, so -5
    // reads back as -5 when parsed as a signed field.
    putU32(b, 8, std::uint32_t(s.topDown ? -s.height : s.height));
    putU16(b, 12, 1);
    putU16(b, 14, std::uint16_t(s.bits));
    putU32(b, 16, s.compression);
    putU32(b, 32, s.clrUsed);
    // Each entry is blue, green, red set to one level (a grey), with the fourth byte left 0.
    for (int i = 0; i < entries; ++i) {
        // At 1 bit the two entries are black and white. At 8 bits, index i is grey level i, so a
        // pixel's byte is also its grey value, which is what expectedPixel relies on.
        int level = s.bits == 1 ? i * 255 : i;
        if (s.invertedPalette)
            level = 255 - level;
        const int at = int(s.headerSize) + i * 4;
        b[at] = b[at + 1] = b[at + 2] = char(level);
    }
    // Pixel rows start right after the palette, whose size follows the header size, not a fixed
    // 40.
    char *pixels = b.data() + s.headerSize + entries * 4;
    for (int y = 0; y < s.height; ++y) {
        // A bottom-up DIB stores the last image row first, so with height 5 image row 0 goes to
        // stored row 4; a top-down one stores rows in order.
        char *row = pixels + (s.topDown ? y : s.height - 1 - y) * stride;
        for (int x = 0; x < s.width; ++x) {
            // The leftmost pixel is the most significant bit of its byte; for example x 9 sets
            // 0x40 in byte 1.
            if (s.bits == 1) {
                if (patternBit(x, y))
                    row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
            } else if (s.bits == 8) {
                row[x] = char(pattern(x, y, 0));
            } else if (s.bits == 24) {
                // DIB colour pixels are blue, green, red in memory, so channel 2 is written first
                // and channel 0 (red to expectedPixel) last.
                row[3 * x] = char(pattern(x, y, 2));  // B
                row[3 * x + 1] = char(pattern(x, y, 1));
                row[3 * x + 2] = char(pattern(x, y, 0));  // R
            }
        }
        // Padding holds garbage a careless copy would show.
        for (int p = (s.bits * s.width + 7) / 8; p < stride; ++p)
            row[p] = char(0xA5);
    }
    return b;
}

// The grey or RGB value the page should show at (x, y).
QRgb expectedPixel(int bits, int x, int y, bool inverted = false)
{
    // A set bit maps to palette entry 1, which is white unless the palette is inverted.
    if (bits == 1) {
        const bool white = patternBit(x, y) != inverted;
        return white ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    }
    if (bits == 8) {
        // Under the ramp palette the stored byte is the grey level; an inverted palette shows 255
        // minus it.
        const int v = inverted ? 255 - pattern(x, y, 0) : pattern(x, y, 0);
        return qRgb(v, v, v);
    }
    // Channel 0 is red, matching the byte order makeDib writes.
    return qRgb(pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2));
}

// Returns an empty string on a match, otherwise the first difference found. The size is checked
// first, so the pixel loop never reads outside the image.
QString comparePattern(const QImage &image, int bits, int width, int height, bool inverted = false)
{
    if (image.width() != width || image.height() != height)
        return QStringLiteral("size %1x%2").arg(image.width()).arg(image.height());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image.pixel(x, y) != expectedPixel(bits, x, y, inverted))
                return QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16);
    return QString();
}

// A copy at the end of its own heap block, so a read past it is caught by
// the address sanitizer when the suite runs under it.
std::unique_ptr<unsigned char[]> exactCopy(const QByteArray &b)
{
    // Exactly b.size() bytes, without the terminating zero a QByteArray keeps after its data. A
    // read even one byte past the block therefore leaves the allocation.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[std::size_t(b.size())]);
    std::memcpy(copy.get(), b.constData(), std::size_t(b.size()));
    return copy;
}

using TestUtil::fileBytes;

// The TIFF compression tag (259) of the first directory, 0 when absent.
int tiffCompression(const QByteArray &tiff)
{
    // Returns -1 when the file is too short for a header or the first directory offset is out of
    // range; 0 is kept for a directory without the tag.
    if (tiff.size() < 8)
        return -1;
    // "II" marks little-endian; anything else is read as big-endian.
    const bool le = tiff.startsWith("II");
    auto u16 = [&](int at) {
        const auto *p = reinterpret_cast<const unsigned char *>(tiff.constData() + at);
        // Reads two bytes in the file's order. The bounds are checked by the callers before each
        // use.
        return le ? p[0] | p[1] << 8 : p[0] << 8 | p[1];
    };
    auto u32 = [&](int at) { return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    // Bytes 4 to 7 of a TIFF header hold the offset of the first image directory.
    const int ifd = u32(4);
    // The directory begins with a 2-byte entry count, which must lie inside the file.
    if (ifd <= 0 || ifd + 2 > tiff.size())
        return -1;
    // Each entry is 12 bytes: tag (2), type (2), count (4), value (4).
    const int count = u16(ifd);
    // The loop stops at the stated count or at the first entry that would run past the end. A
    // cut-off directory therefore gives 0, not a read beyond the data.
    for (int i = 0; i < count && ifd + 2 + i * 12 + 12 <= tiff.size(); ++i) {
        const int at = ifd + 2 + i * 12;
        // 259 is the compression tag. Its SHORT value sits in the first two bytes of the value
        // field in either byte order, so u16 at offset 8 reads it.
        if (u16(at) == 259)
            return u16(at + 8);
    }
    // The tag is not present in the readable entries.
    return 0;
}

} // namespace

// A QtTest suite: each slot with a _data twin runs once per row that twin adds, and its columns
// are read with QFETCH.
class PageFileTest : public QObject
{
    Q_OBJECT

private slots:
    void dibPixels_data();
    void dibPixels();
    void dibRefused_data();
    void dibRefused();
    void dibWithoutBlockSize_data();
    void dibWithoutBlockSize();
    void dibScanLineBounds();
    void stripsThatDoNotAdvance();
    void diskFullIsNamed();
    void strips_data();
    void strips();
    void stripRefused_data();
    void stripRefused();
    void unknownLength();
    void stripPixels_data();
    void stripPixels();
    void announcedLayouts_data();
    void announcedLayouts();
    void fileNames_data();
    void fileNames();
    void rotation_data();
    void rotation();
    void writeFormats_data();
    void writeFormats();
    void tiffCompressionTag_data();
    void tiffCompressionTag();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
};

// The rows cover widths that need padding (13) and widths that do not (32 at 1 bit is exactly 4
// bytes, 4 at 24 bits is 12), top-down order, a larger header, clrUsed 0 against 256, and inverted
// palettes.
void PageFileTest::dibPixels_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("topDown");
    QTest::addColumn<int>("clrUsed");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<bool>("inverted");
    QTest::addRow("1 bit, width 13") << 13 << 5 << 1 << false << 0 << 40 << false;
    QTest::addRow("1 bit, width 32 no padding") << 32 << 3 << 1 << false << 0 << 40 << false;
    // Inverted at 1 bit means palette entry 0 is white, so a clear bit must show white.
    QTest::addRow("1 bit, white at 0") << 13 << 5 << 1 << false << 0 << 40 << true;
    QTest::addRow("8 bit, 256-entry palette, clrUsed 0") << 13 << 5 << 8 << false << 0 << 40 << false;
    QTest::addRow("8 bit, clrUsed 256") << 13 << 5 << 8 << false << 256 << 40 << false;
    QTest::addRow("8 bit, inverted palette") << 7 << 4 << 8 << false << 0 << 40 << true;
    QTest::addRow("8 bit, width 1") << 1 << 9 << 8 << false << 0 << 40 << false;
    QTest::addRow("8 bit, top-down") << 13 << 5 << 8 << true << 0 << 40 << false;
    // With a 124-byte header the palette begins at byte 124, so the parser must use the header's
    // own size field.
    QTest::addRow("8 bit, 124-byte header") << 6 << 3 << 8 << false << 0 << 124 << false;
    QTest::addRow("24 bit, width 13") << 13 << 5 << 24 << false << 0 << 40 << false;
    QTest::addRow("24 bit, width 4 no padding") << 4 << 6 << 24 << false << 0 << 40 << false;
    QTest::addRow("24 bit, top-down") << 5 << 7 << 24 << true << 0 << 40 << false;
}

void PageFileTest::dibPixels()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, bits);
    QFETCH(bool, topDown);
    QFETCH(int, clrUsed);
    QFETCH(int, headerSize);
    QFETCH(bool, inverted);
    DibSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bits = bits;
    spec.topDown = topDown;
    spec.clrUsed = std::uint32_t(clrUsed);
    spec.headerSize = std::uint32_t(headerSize);
    spec.invertedPalette = inverted;
    const QByteArray dib = makeDib(spec);
    // Parsing and conversion both read the exact-size copy, so any overread is caught.
    auto copy = exactCopy(dib);

    DibView view;
    QString error;
    // The parse must succeed; on failure its message becomes the test's message.
    QVERIFY2(DibView::parse(copy.get(), std::size_t(dib.size()), &view, &error), qPrintable(error));
    QCOMPARE(view.width(), width);
    QCOMPARE(view.height(), height);
    QCOMPARE(view.bitCount(), bits);
    QCOMPARE(view.topDown(), topDown);
    // The stride must be a multiple of 4 and hold at least the packed pixels, e.g. 16 for 13
    // bytes.
    QCOMPARE(view.stride() % 4, 0);
    QVERIFY(view.stride() >= (bits * width + 7) / 8);
    // The expected palette count is the full 2^bits whether clrUsed is 0 or 256, and 0 at 24 bits.
    QCOMPARE(view.paletteCount(), bits <= 8 ? 1 << bits : 0);

    const QImage image = dibBlockToImage(copy.get(), std::size_t(dib.size()), &error);
    QVERIFY2(!image.isNull(), qPrintable(error));
    const QString mismatch = comparePattern(image, bits, width, height, inverted);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));

    // The same image when the manager cannot tell the block's size.
    const QImage unknown = dibBlockToImage(copy.get(), DibView::UnknownSize, &error);
    // QImage equality compares size, format and pixels, so the unknown-size path must give the
    // identical image.
    QCOMPARE(unknown, image);
}

// Each row is a damaged block and a fragment the parse error must contain. Most start from the
// default 1144-byte, 13 by 5, 8-bit block and overwrite one header field.
void PageFileTest::dibRefused_data()
{
    QTest::addColumn<QByteArray>("dib");
    QTest::addColumn<QString>("reason");
    DibSpec plain;
    const QByteArray good = makeDib(plain);

    // 39 bytes cannot even hold the 40-byte header.
    QTest::addRow("header shorter than 40 bytes") << good.left(39) << "太短";
    QByteArray core = good;
    // 12 is the size of the older core header, which is expected to be unrecognised.
    putU32(core, 0, 12);
    QTest::addRow("header size 12") << core << "无法识别";
    QByteArray huge = good;
    putU32(huge, 0, 0x7FFFFFF0);
    QTest::addRow("header size beyond the block") << huge << "无法识别";
    // The last stored row loses its final byte: 1143 of 1144 bytes.
    QTest::addRow("one byte short") << good.left(good.size() - 1) << "比文件头所说的短";
    // The header plus 100 bytes, which is 25 of the 256 palette entries.
    QTest::addRow("palette cut off") << good.left(40 + 100) << "比文件头所说的短";
    DibSpec s16 = plain;
    s16.bits = 16;
    // makeDib writes no palette and no pixels at 16 and 32 bits, so only the depth can be the
    // reason for refusal.
    QTest::addRow("16 bit") << makeDib(s16) << "16 位";
    DibSpec s32 = plain;
    s32.bits = 32;
    QTest::addRow("32 bit") << makeDib(s32) << "32 位";
    DibSpec s4 = plain;
    s4.bits = 4;
    // At 4 bits makeDib writes a 16-entry palette and leaves the pixels at zero.
    QTest::addRow("4 bit") << makeDib(s4) << "4 位";
    DibSpec rle = plain;
    rle.compression = 1;
    QTest::addRow("run-length compressed") << makeDib(rle) << "压缩";
    DibSpec fields = plain;
    fields.bits = 24;
    fields.compression = 3;
    QTest::addRow("bit fields") << makeDib(fields) << "压缩";
    QByteArray zeroWidth = good;
    // Offset 4 is the width field.
    putU32(zeroWidth, 4, 0);
    QTest::addRow("width 0") << zeroWidth << "不可能成立";
    QByteArray negWidth = good;
    putU32(negWidth, 4, std::uint32_t(-13));
    QTest::addRow("negative width") << negWidth << "不可能成立";
    QByteArray zeroHeight = good;
    putU32(zeroHeight, 8, 0);
    QTest::addRow("height 0") << zeroHeight << "不可能成立";
    QByteArray minHeight = good;
    // As a signed height this is INT32_MIN, whose negation for a top-down block does not fit in 32
    // bits.
    putU32(minHeight, 8, 0x80000000u);
    QTest::addRow("height INT32_MIN") << minHeight << "不可能成立";
    QByteArray wide = good;
    putU32(wide, 4, 0x7FFFFFFF);
    QTest::addRow("width 2^31-1") << wide << "不可能成立";
    QByteArray big = good;
    // A 24-bit row of 60000 pixels is 180000 bytes, and 60000 of them are 10,800,000,000 bytes,
    // beyond 32 bits. The block itself stays 1144 bytes, yet the expected reason is the size, not
    // a short block.
    putU32(big, 4, 60000);
    putU32(big, 8, 60000);
    putU16(big, 14, 24);
    putU32(big, 32, 0);
    QTest::addRow("60000 x 60000 colour") << big << "太大";
    QByteArray tall = good;
    // 5000 rows of 16 bytes need 80000 bytes, but only 80 are present.
    putU32(tall, 8, 5000);
    QTest::addRow("taller than the block") << tall << "比文件头所说的短";
    QByteArray palette = good;
    // An 8-bit pixel can address only 256 entries.
    putU32(palette, 32, 257);
    QTest::addRow("257 palette entries at 8 bit") << palette << "超出";
    DibSpec mono = plain;
    mono.bits = 1;
    QByteArray monoPalette = makeDib(mono);
    // A 1-bit pixel can address only 2 entries.
    putU32(monoPalette, 32, 3);
    QTest::addRow("3 palette entries at 1 bit") << monoPalette << "超出";
    QByteArray clrHuge = good;
    putU32(clrHuge, 32, 0xFFFFFFFF);
    QTest::addRow("palette count 2^32-1") << clrHuge << "超出";
    QByteArray sizeImage = good;
    putU32(sizeImage, 20, 13 * 4);  // four rows' worth for five
    QTest::addRow("stated image size smaller than the rows") << sizeImage << "前后矛盾";
}

// The layout columns use 0 for nothing announced and a length of -1 for a length not known in
// advance.
void PageFileTest::dibWithoutBlockSize_data()
{
    // The manager cannot say the block's size: the header and the layout
    // the source announced are the only witnesses.
    QTest::addColumn<QByteArray>("dib");
    QTest::addColumn<int>("layoutWidth");
    QTest::addColumn<int>("layoutLength");
    QTest::addColumn<int>("layoutBits");
    QTest::addColumn<QString>("reason");  // empty: taken
    DibSpec plain;  // 13 x 5 at 8 bits
    const QByteArray good = makeDib(plain);
    QTest::addRow("as announced") << good << 13 << 5 << 8 << "";
    QTest::addRow("nothing announced") << good << 0 << 0 << 0 << "";
    QTest::addRow("length not known in advance") << good << 13 << -1 << 8 << "";
    QByteArray taller = good;
    // The header now says 10 rows while the layout announces 5.
    putU32(taller, 8, 10);
    QTest::addRow("header claims twice the rows") << taller << 13 << 5 << 8 << "比扫描仪事先为这一页报告的";
    // The header keeps width 13 and depth 8; this row and the next announce a narrower and a
    // shallower page instead.
    QTest::addRow("wider than announced") << good << 12 << 5 << 8 << "比扫描仪事先为这一页报告的";
    QTest::addRow("deeper than announced") << good << 13 << 5 << 1 << "比扫描仪事先为这一页报告的";
    QByteArray sizeImage = taller;
    // With the header at 10 rows the pixels need 10 × 16 = 160 bytes; the stated image size of 80
    // disagrees with that.
    putU32(sizeImage, 20, 16 * 5);
    QTest::addRow("stated size of half the rows, nothing announced") << sizeImage << 0 << 0 << 0 << "前后矛盾";
    DibSpec colour = plain;
    colour.bits = 24;
    QByteArray colourPalette = makeDib(colour);
    // makeDib gives a 24-bit block no palette. Setting clrUsed to 256 afterwards claims 1024
    // palette bytes that the block does not hold.
    putU32(colourPalette, 32, 256);
    QTest::addRow("24 bit with a palette it does not carry") << colourPalette << 13 << 5 << 24 << "调色板";
    // A palette of 16 entries, pixels from 0 to 255: what the others show
    // is not said anywhere.
    DibSpec shortPalette = plain;
    // makeDib writes 16 grey entries, but pattern() gives pixel values up to 255.
    shortPalette.clrUsed = 16;
    QTest::addRow("8 bit, pixels past a palette of 16") << makeDib(shortPalette) << 13 << 5 << 8 << "只有 16 种颜色";
}

void PageFileTest::dibWithoutBlockSize()
{
    QFETCH(QByteArray, dib);
    QFETCH(int, layoutWidth);
    QFETCH(int, layoutLength);
    QFETCH(int, layoutBits);
    QFETCH(QString, reason);
    // A copy of exactly the block: a read past it is a sanitizer report.
    auto copy = exactCopy(dib);
    // Zero-initialised, so only width, length and bits act as witnesses; every other field stays
    // 0.
    TW_IMAGEINFO layout = {};
    layout.ImageWidth = layoutWidth;
    layout.ImageLength = layoutLength;
    layout.BitsPerPixel = TW_INT16(layoutBits);
    QString error;
    const QImage image = dibBlockToImage(copy.get(), DibView::UnknownSize, &error, &layout);
    if (reason.isEmpty()) {
        QVERIFY2(!image.isNull(), qPrintable(error));
        // When accepted, the image keeps the header's own 13 by 5 size.
        QCOMPARE(image.size(), QSize(13, 5));
    } else {
        QVERIFY(image.isNull());
        QVERIFY2(error.contains(reason), qPrintable(error));
    }
}

// Both entry points must refuse. Only the parser's message is checked for the fragment; the
// conversion just has to give some message.
void PageFileTest::dibRefused()
{
    QFETCH(QByteArray, dib);
    QFETCH(QString, reason);
    auto copy = exactCopy(dib);
    DibView view;
    QString error;
    QVERIFY(!DibView::parse(copy.get(), std::size_t(dib.size()), &view, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // Cleared so the next check sees the conversion's own message, not the leftover one.
    error.clear();
    QVERIFY(dibBlockToImage(copy.get(), std::size_t(dib.size()), &error).isNull());
    QVERIFY(!error.isEmpty());
}

// Accessors on a parsed 13 by 5, 8-bit view must give null for rows outside 0 to 4 and palette
// indices outside 0 to 255. A null error pointer is accepted by parse here.
void PageFileTest::dibScanLineBounds()
{
    DibSpec spec;
    spec.topDown = true;
    const QByteArray dib = makeDib(spec);
    DibView view;
    QVERIFY(DibView::parse(dib.constData(), std::size_t(dib.size()), &view, nullptr));
    QVERIFY(view.scanLine(-1) == nullptr);
    QVERIFY(view.scanLine(spec.height) == nullptr);
    QVERIFY(view.paletteEntry(256) == nullptr);
    QVERIFY(view.paletteEntry(-1) == nullptr);
    // Null data is refused even with a size that would otherwise be plausible.
    QVERIFY(!DibView::parse(nullptr, 100, &view, nullptr));
}

namespace {

// A page of rows from pattern(), sent in strips of rowsPerStrip with rows
// padded to bytesPerRow in a buffer of bufferSize.
struct StripPlan
{
    // padding is the number of extra bytes after each packed row; sendPage derives bytesPerRow and
    // bufferSize from it.
    int width, length, bits, rowsPerStrip, padding;
};

// One row as a source sends it in a memory transfer: packed, no padding, and at 24 bits in red,
// green, blue order (channel c at byte 3x + c), unlike the blue-first DIB.
QByteArray packedRow(int bits, int width, int y)
{
    QByteArray row((bits * width + 7) / 8, '\0');
    for (int x = 0; x < width; ++x) {
        if (bits == 1) {
            if (patternBit(x, y))
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        } else if (bits == 8) {
            row[x] = char(pattern(x, y, 0));
        } else {
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = char(pattern(x, y, c));
        }
    }
    return row;
}

bool sendPage(StripAssembler &assembler, const StripPlan &p, int declaredLength, QString *error)
{
    const int rowBytes = (p.bits * p.width + 7) / 8;
    const int bytesPerRow = rowBytes + p.padding;
    const std::size_t bufferSize = std::size_t(bytesPerRow) * std::size_t(p.rowsPerStrip);
    // One buffer big enough for a full strip, reused for every strip as a source reuses its
    // transfer buffer.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferSize]);
    if (!assembler.begin(p.width, declaredLength, p.bits, error))
        return false;
    // The last strip may be short; for example 11 rows in strips of 4 go out as 4, 4 and 3.
    for (int y0 = 0; y0 < p.length; y0 += p.rowsPerStrip) {
        const int rows = std::min(p.rowsPerStrip, p.length - y0);
        // Refilled with 0x5A before each strip, so padding and the rows a short last strip leaves
        // unused hold stale non-zero bytes that must not reach the page.
        std::memset(buffer.get(), 0x5A, bufferSize);
        for (int i = 0; i < rows; ++i) {
            const QByteArray row = packedRow(p.bits, p.width, y0 + i);
            std::memcpy(buffer.get() + i * bytesPerRow, row.constData(), std::size_t(row.size()));
        }
        TW_IMAGEMEMXFER strip = {};
        strip.Compression = TWCP_NONE;
        strip.BytesPerRow = TW_UINT32(bytesPerRow);
        strip.Columns = TW_UINT32(p.width);
        strip.Rows = TW_UINT32(rows);
        strip.XOffset = 0;
        strip.YOffset = TW_UINT32(y0);
        // BytesWritten counts only the filled rows, while the size passed with the strip is the
        // whole buffer.
        strip.BytesWritten = TW_UINT32(rows * bytesPerRow);
        if (!assembler.addStrip(buffer.get(), bufferSize, strip, error))
            return false;
    }
    return true;
}

} // namespace

void PageFileTest::strips_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("rowsPerStrip");
    QTest::addColumn<int>("padding");
    // Each row gives depth, width, page length, rows per strip and padding bytes after each row.
    QTest::addRow("1 bit, odd width, uneven last strip") << 1 << 13 << 11 << 4 << 0;
    QTest::addRow("1 bit, padded rows") << 1 << 21 << 6 << 6 << 5;
    QTest::addRow("8 bit, one row per strip") << 8 << 13 << 7 << 1 << 0;
    QTest::addRow("8 bit, padded rows") << 8 << 9 << 10 << 3 << 3;
    QTest::addRow("24 bit, whole page in one strip") << 24 << 7 << 5 << 5 << 0;
    QTest::addRow("24 bit, padded rows") << 24 << 5 << 9 << 2 << 1;
    // Rows aligned to 16, 32 and 128 bytes, far beyond a few bytes of slack.
    QTest::addRow("8 bit, rows aligned to 16 bytes") << 8 << 17 << 6 << 2 << 15;
    // 33 bytes plus 31 make 64.
    QTest::addRow("24 bit, rows aligned to 32 bytes") << 24 << 11 << 5 << 2 << 31;
    // A 9-pixel 1-bit row packs into 2 bytes; with 126 more that makes 128.
    QTest::addRow("1 bit, rows aligned to 128 bytes") << 1 << 9 << 4 << 3 << 126;
}

void PageFileTest::strips()
{
    QFETCH(int, bits);
    QFETCH(int, width);
    QFETCH(int, length);
    QFETCH(int, rowsPerStrip);
    QFETCH(int, padding);
    const StripPlan plan{width, length, bits, rowsPerStrip, padding};
    // Each plan runs twice, once with its length declared and once with -1, and both must yield
    // the same pixels.
    for (const int declared : {length, -1}) {
        StripAssembler assembler;
        QString error;
        QVERIFY2(sendPage(assembler, plan, declared, &error), qPrintable(error));
        const QImage image = assembler.finish(&error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        const QString mismatch = comparePattern(image, bits, width, length);
        QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("length %1: %2").arg(declared).arg(mismatch)));
    }
}

// The width is 10 in every row. The begin call refuses some of them (depths and lengths), and
// addStrip must refuse the rest.
void PageFileTest::stripRefused_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("bytesPerRow");  // -1: the row length
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("yOffset");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("bytesWritten");  // -1: don't care
    QTest::addColumn<int>("columns");       // -1: the width
    QTest::addColumn<int>("compression");
    QTest::addColumn<QString>("reason");
    // Width 10 everywhere; 8-bit rows are 10 bytes.
    QTest::addRow("2 bit") << 2 << 4 << -1 << 1 << 0 << 64 << -1 << -1 << 0 << "2 位";
    QTest::addRow("4 bit") << 4 << 4 << -1 << 1 << 0 << 64 << -1 << -1 << 0 << "4 位";
    QTest::addRow("7 bit") << 7 << 4 << -1 << 1 << 0 << 64 << -1 << -1 << 0 << "7 位";
    QTest::addRow("32 bit") << 32 << 4 << -1 << 1 << 0 << 64 << -1 << -1 << 0 << "32 位";
    QTest::addRow("length -2") << 8 << -2 << -1 << 1 << 0 << 64 << -1 << -1 << 0 << "不可能成立";
    QTest::addRow("length 0") << 8 << 0 << -1 << 1 << 0 << 64 << -1 << -1 << 0 << "不可能成立";
    // Two rows at offset 3 cover rows 3 and 4 of a 4-row page; the expected message names the
    // fifth row.
    QTest::addRow("strip past the length") << 8 << 4 << -1 << 2 << 3 << 64 << -1 << -1 << 0 << "延伸到第 5 行";
    QTest::addRow("offset far past the length") << 8 << 4 << -1 << 1 << 0x7FFFFFF0 << 64 << -1 << -1 << 0 << "延伸到";
    // 60 bytes × 2 rows is 120 bytes, more than the 64-byte buffer.
    QTest::addRow("bytes per row beyond the buffer") << 8 << 4 << 60 << 2 << 0 << 64 << -1 << -1 << 0 << "放不进";
    // 7 rows of 10 bytes is 70 bytes, more than 64.
    QTest::addRow("rows beyond the buffer") << 8 << 40 << -1 << 7 << 0 << 64 << -1 << -1 << 0 << "放不进";
    // Rows times bytes per row overflows 32 bits here and in the next row; both must still be
    // refused as not fitting.
    QTest::addRow("huge row count") << 8 << 4 << -1 << 0x7FFFFFFF << 0 << 64 << -1 << -1 << 0 << "放不进";
    QTest::addRow("huge bytes per row") << 8 << 4 << 0x7FFFFFFF << 2 << 0 << 64 << -1 << -1 << 0 << "放不进";
    // 3 rows of 10 bytes need 30 bytes, but only 20 are said to be written.
    QTest::addRow("fewer bytes written than rows") << 8 << 4 << -1 << 3 << 0 << 64 << 20 << -1 << 0 << "放不进";
    // 9 bytes per row cannot hold a 10-byte 8-bit row.
    QTest::addRow("row shorter than the page's") << 8 << 4 << 9 << 1 << 0 << 64 << -1 << -1 << 0 << "比页面的一行";
    // A strip with 5 columns of a 10-wide page is a tile, not a full-width strip.
    QTest::addRow("tile") << 8 << 4 << -1 << 1 << 0 << 64 << -1 << 5 << 0 << "分片";
    QTest::addRow("compressed") << 8 << 4 << -1 << 1 << 0 << 64 << -1 << -1 << 5 << "压缩";
    // 30 bytes per row fits in the buffer but is three times the page's 10-byte 8-bit row.
    QTest::addRow("rows of another depth") << 8 << 4 << 30 << 1 << 0 << 64 << -1 << -1 << 0 << "数据块每行";
}

void PageFileTest::stripRefused()
{
    QFETCH(int, bits);
    QFETCH(int, length);
    QFETCH(int, bytesPerRow);
    QFETCH(int, rows);
    QFETCH(int, yOffset);
    QFETCH(int, bufferSize);
    QFETCH(int, bytesWritten);
    QFETCH(int, columns);
    QFETCH(int, compression);
    QFETCH(QString, reason);
    const int width = 10;
    StripAssembler assembler;
    QString error;
    // A refusal at begin ends the row; only its message is checked.
    if (!assembler.begin(width, length, bits, &error)) {
        QVERIFY2(error.contains(reason), qPrintable(error));
        return;
    }
    // The () zero-fills the buffer, so only the strip's header fields make it wrong.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[std::size_t(bufferSize)]());
    TW_IMAGEMEMXFER strip = {};
    strip.Compression = TW_UINT16(compression);
    // -1 becomes the packed row length, e.g. (8 × 10 + 7) / 8 = 10.
    strip.BytesPerRow = TW_UINT32(bytesPerRow < 0 ? (bits * width + 7) / 8 : bytesPerRow);
    strip.Columns = TW_UINT32(columns < 0 ? width : columns);
    strip.Rows = TW_UINT32(rows);
    strip.YOffset = TW_UINT32(yOffset);
    strip.BytesWritten = bytesWritten < 0 ? TWON_DONTCARE32 : TW_UINT32(bytesWritten);
    QVERIFY(!assembler.addStrip(buffer.get(), std::size_t(bufferSize), strip, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// With the length unknown and every offset set to don't-care, strips stack in arrival order. A
// finish with no strips gives no image.
void PageFileTest::unknownLength()
{
    // Strips without offsets follow one another; the page ends at the last.
    StripAssembler assembler;
    QString error;
    QVERIFY(assembler.begin(4, -1, 8, &error));
    QVERIFY(assembler.finish(&error).isNull());
    QVERIFY(assembler.begin(4, -1, 8, &error));
    // Twelve bytes are three 4-byte rows.
    unsigned char buffer[12];
    for (int s = 0; s < 3; ++s) {
        // Every byte of strip s is 10 × (s + 1), so the order of strips shows in the result.
        std::memset(buffer, 10 * (s + 1), sizeof buffer);
        TW_IMAGEMEMXFER strip = {};
        strip.Compression = TWON_DONTCARE16;
        strip.BytesPerRow = 4;
        strip.Columns = TWON_DONTCARE32;
        strip.Rows = 3;
        strip.XOffset = TWON_DONTCARE32;
        strip.YOffset = TWON_DONTCARE32;
        strip.BytesWritten = TWON_DONTCARE32;
        QVERIFY2(assembler.addStrip(buffer, sizeof buffer, strip, &error), qPrintable(error));
    }
    const QImage image = assembler.finish(&error);
    // 3 strips of 3 rows each make a 4 by 9 page; the first strip's value is at the top and the
    // last at the bottom.
    QCOMPARE(image.size(), QSize(4, 9));
    QCOMPARE(qGray(image.pixel(0, 0)), 10);
    QCOMPARE(qGray(image.pixel(3, 8)), 30);

    // Even without a length the page has a bound.
    QVERIFY(assembler.begin(4, -1, 8, &error));
    TW_IMAGEMEMXFER far = {};
    far.BytesPerRow = 4;
    far.Columns = 4;
    far.Rows = 1;
    // Offset 70000 must be refused with the length unknown; an error is all that is checked.
    far.YOffset = 70000;
    far.BytesWritten = 4;
    QVERIFY(!assembler.addStrip(buffer, sizeof buffer, far, &error));
}

// Strips repeating earlier rows, or carrying none, add nothing; a page with rows never sent is
// refused at finish.
void PageFileTest::stripsThatDoNotAdvance()
{
    // Width 4, 8-bit, 4 rows; strips of 2 rows from a buffer of 8 bytes.
    unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Builds a strip of 4-byte, 8-bit rows at row y; BytesWritten is exactly rows × 4.
    auto strip = [](TW_UINT32 rows, TW_UINT32 y) {
        TW_IMAGEMEMXFER s = {};
        s.Compression = TWON_DONTCARE16;
        s.BytesPerRow = 4;
        s.Columns = 4;
        s.Rows = rows;
        s.YOffset = y;
        s.BytesWritten = rows * 4;
        return s;
    };
    StripAssembler page;
    QString error;
    QVERIFY(page.begin(4, 4, 8, &error));
    QVERIFY(page.addStrip(buffer, sizeof buffer, strip(2, 0), &error));
    // lastNewRows counts the rows the latest strip added that had not arrived before.
    QCOMPARE(page.lastNewRows(), 2);
    // Again at row 0, and a strip of no rows: nothing new.
    QVERIFY(page.addStrip(buffer, sizeof buffer, strip(2, 0), &error));
    QCOMPARE(page.lastNewRows(), 0);
    QVERIFY(page.addStrip(buffer, sizeof buffer, strip(0, 2), &error));
    QCOMPARE(page.lastNewRows(), 0);
    // Done now, with rows 2 and 3 never sent: no page.
    QVERIFY(page.finish(&error).isNull());
    // finish names how many of the 4 rows arrived.
    QVERIFY2(error.contains(QStringLiteral("4 行中的 2 行")), qPrintable(error));

    // A gap in the middle is no page either, length known or not.
    for (const TW_INT32 length : {6, -1}) {
        QVERIFY(page.begin(4, length, 8, &error));
        QVERIFY(page.addStrip(buffer, sizeof buffer, strip(2, 0), &error));
        QVERIFY(page.addStrip(buffer, sizeof buffer, strip(2, 4), &error));
        QVERIFY(page.finish(&error).isNull());
        QVERIFY2(error.contains(QStringLiteral("行中的")), qPrintable(error));
    }

    // A page beyond a native image's ceiling is refused before any memory.
    QVERIFY(!page.begin(65535, 65535, 24, &error));
    QVERIFY2(error.contains(QStringLiteral("太大")), qPrintable(error));
}

// The file size limit is set to one byte, so any real page write fails as it would on a full disk.
void PageFileTest::diskFullIsNamed()
{
    // A file size limit makes the system refuse the write as a full disk
    // would: the message carries the system's reason, not "Unknown error".
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("A01.png"));
    // A 300 by 300 grey image whose values vary, so the encoded page is far larger than one byte.
    QImage noise(300, 300, QImage::Format_Grayscale8);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.scanLine(y)[x] = uchar((x * 7919 + y * 104729) % 251);
    struct rlimit old = {};
    // Saves the current limit so it can be restored.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process.
    // Ignored, the write instead fails with EFBIG.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool written = writePageFile(noise, path, 50, false, false, &error);
    // The limit and the signal are restored before any check, because a failing QVERIFY returns
    // early and would otherwise leave them set for the rest of the suite.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    QVERIFY(!written);
    // The message must carry the system's own text for EFBIG.
    QVERIFY2(error.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(error));
    QVERIFY2(!error.contains(QStringLiteral("Unknown error")), qPrintable(error));
    // Nothing is left behind, hidden files included: no partial page and no temporary file.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void PageFileTest::stripPixels_data()
{
    // One row of 8 pixels, as the source sends it, and what the page shows.
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("vanilla");
    QTest::addColumn<bool>("lsbFirst");
    QTest::addColumn<QVector<QRgb>>("palette");
    QTest::addColumn<QVector<QRgb>>("shown");  // empty: refused
    // k and w are black and white in the form QImage::pixel returns them.
    const QRgb k = qRgb(0, 0, 0), w = qRgb(255, 255, 255);
    const QVector<QRgb> pattern = {k, w, w, k, k, k, w, k};  // 0b01100010 with 0 black
    // Each b/w row sends the same eight pixels encoded to match its vanilla and bit-order flags,
    // so every one of them must show pattern.
    QTest::addRow("b/w as sent") << 1 << QByteArray(1, char(0x62)) << false << false << QVector<QRgb>() << pattern;
    QTest::addRow("b/w vanilla") << 1 << QByteArray(1, char(0x9d)) << true << false << QVector<QRgb>() << pattern;
    QTest::addRow("b/w least significant bit first")
        << 1 << QByteArray(1, char(0x46)) << false << true << QVector<QRgb>() << pattern;
    QTest::addRow("b/w vanilla, least significant bit first")
        << 1 << QByteArray(1, char(0xb9)) << true << true << QVector<QRgb>() << pattern;
    const QByteArray grey("\x00\x10\x80\xff\x01\x7f\xfe\x40", 8);
    QVector<QRgb> greys, inverted;
    for (const char c : grey) {
        greys << qRgb(uchar(c), uchar(c), uchar(c));
        // inverted holds 255 minus each grey byte: what a vanilla row, or one mapped through
        // reversedRamp, must show.
        inverted << qRgb(255 - uchar(c), 255 - uchar(c), 255 - uchar(c));
    }
    QTest::addRow("grey vanilla") << 8 << grey << true << false << QVector<QRgb>() << inverted;
    QVector<QRgb> reversedRamp;
    // A palette mapping index i to 255 - i, so the palette route must show exactly what the
    // vanilla route shows.
    for (int i = 0; i < 256; ++i)
        reversedRamp << qRgb(255 - i, 255 - i, 255 - i);
    QTest::addRow("palette of greys") << 8 << grey << false << false << reversedRamp << inverted;
    const QVector<QRgb> colours = {qRgb(200, 10, 20), qRgb(0, 128, 255), qRgb(7, 7, 7)};
    QTest::addRow("palette of colours") << 8 << QByteArray("\x00\x01\x02\x02\x01\x00\x00\x01", 8) << false
                                        << false << colours
                                        << QVector<QRgb>{colours[0], colours[1], colours[2], colours[2], colours[1],
                                                         colours[0], colours[0], colours[1]};
    // Index 3 lies past a palette of 3 colours; the expected refusal names 3 colours.
    QTest::addRow("index past the palette")
        << 8 << QByteArray("\x00\x01\x03\x02\x01\x00\x00\x01", 8) << false << false << colours << QVector<QRgb>();
}

void PageFileTest::stripPixels()
{
    QFETCH(int, bits);
    QFETCH(QByteArray, sent);
    QFETCH(bool, vanilla);
    QFETCH(bool, lsbFirst);
    QFETCH(QVector<QRgb>, palette);
    QFETCH(QVector<QRgb>, shown);
    // Each case runs with a declared length of 1 and with an unknown length.
    for (const int length : {1, -1}) {
        StripPixels pixels;
        pixels.vanilla = vanilla;
        pixels.lsbFirst = lsbFirst;
        pixels.palette = palette;
        StripAssembler assembler;
        QString error;
        // The fifth argument carries the vanilla, bit-order and palette settings for the whole
        // page.
        QVERIFY2(assembler.begin(8, length, bits, &error, pixels), qPrintable(error));
        TW_IMAGEMEMXFER strip = {};
        strip.Compression = TWCP_NONE;
        // The row is exactly the bytes sent: 1 byte at 1 bit, 8 bytes at 8 bits.
        strip.BytesPerRow = TW_UINT32(sent.size());
        strip.Columns = 8;
        strip.Rows = 1;
        strip.YOffset = 0;
        strip.BytesWritten = TW_UINT32(sent.size());
        QVERIFY2(assembler.addStrip(reinterpret_cast<const unsigned char *>(sent.constData()), std::size_t(sent.size()),
                                    strip, &error),
                 qPrintable(error));
        const QImage image = assembler.finish(&error);
        // addStrip above must accept the row; an out-of-palette index is refused only at finish.
        if (shown.isEmpty()) {
            QVERIFY(image.isNull());
            QVERIFY2(error.contains(QStringLiteral("只有 3 种颜色")), qPrintable(error));
            continue;
        }
        QVERIFY2(!image.isNull(), qPrintable(error));
        for (int x = 0; x < 8; ++x)
            QVERIFY2(image.pixel(x, 0) == shown[x],
                     qPrintable(QStringLiteral("length %1, pixel %2: %3 not %4")
                                    .arg(length)
                                    .arg(x)
                                    .arg(image.pixel(x, 0), 8, 16)
                                    .arg(shown[x], 8, 16)));
    }
}

// Each row is an announced layout and a fragment of the expected problem. The bitsPerSample column
// uses 0 for not filled in and a negative value for the first entry only.
void PageFileTest::announcedLayouts_data()
{
    QTest::addColumn<int>("pixelType");
    QTest::addColumn<int>("bitsPerPixel");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("bitsPerSample");  // 0: not filled in; negative: the first entry only
    QTest::addColumn<int>("compression");
    QTest::addColumn<bool>("planar");
    QTest::addColumn<QString>("problem");  // empty: readable
    QTest::addRow("b/w") << TWPT_BW << 1 << 1 << 1 << 0 << false << "";
    QTest::addRow("grey, sample depth not filled in") << TWPT_GRAY << 8 << 1 << 0 << 0 << false << "";
    QTest::addRow("rgb") << TWPT_RGB << 24 << 3 << 8 << 0 << false << "";
    // -8 fills in 8 for the first sample and leaves the other two at 0.
    QTest::addRow("rgb, only the first sample depth filled in") << TWPT_RGB << 24 << 3 << -8 << 0 << false << "";
    QTest::addRow("16-bit grey") << TWPT_GRAY << 16 << 1 << 16 << 0 << false << "16 位的灰度";
    QTest::addRow("palette") << TWPT_PALETTE << 8 << 1 << 8 << 0 << false << "";
    // Three samples of 8 bits each would make 24 bits, not 8.
    QTest::addRow("8 bits in 3 samples") << TWPT_RGB << 8 << 3 << 8 << 0 << false << "由 3 个样本、每个样本 8 位";
    QTest::addRow("rgb said to be 8 bits in 1 sample") << TWPT_RGB << 8 << 1 << 8 << 0 << false << "与像素类型 2 不符";
    QTest::addRow("grey of 3 samples") << TWPT_GRAY << 24 << 3 << 8 << 0 << false << "与像素类型 1 不符";
    QTest::addRow("compressed") << TWPT_BW << 1 << 1 << 1 << TWCP_GROUP4 << false << "压缩格式";
    QTest::addRow("planar") << TWPT_RGB << 24 << 3 << 8 << 0 << true << "分平面";
    QTest::addRow("cmy") << TWPT_CMY << 24 << 3 << 8 << 0 << false << "像素类型为 4";
    QTest::addRow("4 samples") << TWPT_RGB << 32 << 4 << 8 << 0 << false << "4 个样本";
}

void PageFileTest::announcedLayouts()
{
    QFETCH(int, pixelType);
    QFETCH(int, bitsPerPixel);
    QFETCH(int, samples);
    QFETCH(int, bitsPerSample);
    QFETCH(int, compression);
    QFETCH(bool, planar);
    QFETCH(QString, problem);
    TW_IMAGEINFO info = {};
    info.ImageWidth = 10;
    info.ImageLength = 10;
    info.PixelType = TW_INT16(pixelType);
    info.BitsPerPixel = TW_INT16(bitsPerPixel);
    info.SamplesPerPixel = TW_INT16(samples);
    // Negative: only the first entry filled in, as many drivers do.
    for (int i = 0; i < samples && i < 8; ++i)
        info.BitsPerSample[i] = TW_INT16(bitsPerSample >= 0 ? bitsPerSample : i == 0 ? -bitsPerSample : 0);
    info.Compression = TW_UINT16(compression);
    info.Planar = planar ? TWAIN_TRUE : TWAIN_FALSE;
    // An empty result means the layout is readable.
    const QString got = announcedLayoutProblem(info);
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

// The number is zero-padded to the given length but never cut: 100 at length 2 stays 100.
void PageFileTest::fileNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::addRow("99 length 2") << "/scan" << "A" << 99 << 2 << "png" << "/scan/A99.png";
    QTest::addRow("100 length 2 is not cut") << "/scan" << "A" << 100 << 2 << "png" << "/scan/A100.png";
    QTest::addRow("7 length 4") << "/scan" << "A" << 7 << 4 << "jpg" << "/scan/A0007.jpg";
    QTest::addRow("123456 length 2") << "/scan" << "" << 123456 << 2 << "tiff" << "/scan/123456.tiff";
    QTest::addRow("1 length 6, no prefix") << "/data/exam 1" << "" << 1 << 6 << "bmp" << "/data/exam 1/000001.bmp";
    QTest::addRow("Chinese prefix") << "/scan" << "语文" << 12 << 3 << "jpg" << "/scan/语文012.jpg";
}

void PageFileTest::fileNames()
{
    QFETCH(QString, folder);
    QFETCH(QString, prefix);
    QFETCH(int, number);
    QFETCH(int, length);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    // The expected path is converted to native separators before comparing.
    QCOMPARE(scanFileName(folder, prefix, number, length, format), QDir::toNativeSeparators(expected));
}

// Flag 1 turns the page clockwise, 2 anticlockwise and 3 half a turn; any other value, negative
// included, leaves it unchanged.
void PageFileTest::rotation_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<QSize>("size");
    // Where the top-left pixel of the page goes.
    QTest::addColumn<QPoint>("topLeftTo");
    QTest::addRow("none") << 0 << QSize(4, 3) << QPoint(0, 0);
    // Turned clockwise, 4 by 3 becomes 3 by 4, and the top-left pixel moves to the top-right
    // corner, (2, 0).
    QTest::addRow("clockwise") << 1 << QSize(3, 4) << QPoint(2, 0);
    // Turned anticlockwise, the top-left pixel moves to the bottom-left corner, (0, 3).
    QTest::addRow("anticlockwise") << 2 << QSize(3, 4) << QPoint(0, 3);
    // A half turn sends the top-left pixel to the opposite corner, (3, 2).
    QTest::addRow("180") << 3 << QSize(4, 3) << QPoint(3, 2);
    QTest::addRow("unknown flag") << 7 << QSize(4, 3) << QPoint(0, 0);
    QTest::addRow("negative flag") << -1 << QSize(4, 3) << QPoint(0, 0);
}

void PageFileTest::rotation()
{
    QFETCH(int, flag);
    QFETCH(QSize, size);
    QFETCH(QPoint, topLeftTo);
    // Each format must come back with its size changed as expected and its format unchanged.
    for (const QImage::Format format : {QImage::Format_Grayscale8, QImage::Format_RGB888, QImage::Format_Mono}) {
        QImage image(4, 3, format);
        if (format == QImage::Format_Mono) {
            image.setColorCount(2);
            image.setColor(0, qRgb(0, 0, 0));
            image.setColor(1, qRgb(255, 255, 255));
            // Index 1 is white, and the single black pixel is index 0 at (0, 0).
            image.fill(1);
            image.setPixel(0, 0, 0);
        } else {
            image.fill(Qt::white);
            image.setPixel(0, 0, qRgb(0, 0, 0));
        }
        rotatePageImage(image, flag);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), format);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qGray(image.pixel(x, y)) == 0, QPoint(x, y) == topLeftTo);
    }
}

// Every depth in every format. JPEG is lossy, so only its size is compared.
void PageFileTest::writeFormats_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("lossless");
    for (const int bits : {1, 8, 24}) {
        QTest::addRow("png %d bit", bits) << "png" << bits << true;
        QTest::addRow("bmp %d bit", bits) << "bmp" << bits << true;
        QTest::addRow("tiff %d bit", bits) << "tiff" << bits << true;
        QTest::addRow("jpg %d bit", bits) << "jpg" << bits << false;
    }
}

void PageFileTest::writeFormats()
{
    QFETCH(QString, suffix);
    QFETCH(int, bits);
    QFETCH(bool, lossless);
    DibSpec spec;
    spec.width = 64;
    spec.height = 40;
    spec.bits = bits;
    const QByteArray dib = makeDib(spec);
    // A null error pointer is accepted here.
    const QImage image = dibBlockToImage(dib.constData(), std::size_t(dib.size()), nullptr);
    QVERIFY(!image.isNull());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("A01.") + suffix);
    {
        // A page of that name from an earlier batch is replaced.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // A larger old file, 100000 bytes, so a leftover tail of it would spoil the page read
        // back.
        old.write(QByteArray(100000, 'x'));
    }
    QString error;
    // Quality 90, the fourth argument true for TIFF only, and the fifth true; the fifth is the one
    // tiffCompressionTag varies for LZW.
    QVERIFY2(writePageFile(image, path, 90, suffix == QLatin1String("tiff"), true, &error), qPrintable(error));
    QImageReader reader(path);
    // QImageReader reports JPEG files as "jpeg".
    QCOMPARE(QString::fromLatin1(reader.format()), suffix == QLatin1String("jpg") ? QStringLiteral("jpeg") : suffix);
    const QImage back = reader.read();
    QCOMPARE(back.size(), image.size());
    if (lossless) {
        const QString mismatch = comparePattern(back, bits, spec.width, spec.height);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    // Nothing but the page is left in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(path).fileName()});
}

void PageFileTest::tiffCompressionTag_data()
{
    QTest::addColumn<bool>("lzw");
    QTest::addColumn<int>("tag");
    // In TIFF, compression value 5 is LZW and 1 is none.
    QTest::addRow("LZW") << true << 5;
    QTest::addRow("none") << false << 1;
}

void PageFileTest::tiffCompressionTag()
{
    QFETCH(bool, lzw);
    QFETCH(int, tag);
    DibSpec spec;
    spec.width = 64;
    spec.height = 64;
    const QByteArray dib = makeDib(spec);
    const QImage image = dibBlockToImage(dib.constData(), std::size_t(dib.size()), nullptr);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("A01.tiff"));
    QVERIFY(writePageFile(image, path, 50, true, lzw, nullptr));
    const int compression = tiffCompression(fileBytes(path));
    // Without LZW, either a tag of 1 or no tag at all (0) is accepted.
    QVERIFY2(compression == tag || (!lzw && compression == 0), qPrintable(QString::number(compression)));
}

// Each row makes the write fail differently; the page already on disk must survive unchanged and
// nothing new may appear.
void PageFileTest::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("read-only folder") << "readonly";
    QTest::addRow("path is a folder") << "directory";
    QTest::addRow("folder missing") << "missing";
    QTest::addRow("no writer for the format") << "format";
}

void PageFileTest::failedWriteKeepsOldFile()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("A01.png"));
    const QByteArray old("the page scanned before");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    if (how == QLatin1String("readonly")) {
        // Owner read and execute only: the folder can be listed but nothing can be created in it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
        // A user for whom the folder is still writable ignores these permissions, so the case
        // cannot fail and is skipped.
        if (QFileInfo(dir.path()).isWritable())
            QSKIP("this user writes into read-only folders (root)");
    } else if (how == QLatin1String("directory")) {
        // A folder sits where the page file would go.
        path = dir.filePath(QStringLiteral("A02.png"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("A02.png")));
    } else if (how == QLatin1String("missing")) {
        path = dir.filePath(QStringLiteral("gone/A01.png"));
    } else {
        // A suffix for which no image writer exists.
        path = dir.filePath(QStringLiteral("A01.xyz"));
    }
    QImage image(8, 8, QImage::Format_Grayscale8);
    image.fill(Qt::black);
    QString error;
    const bool written = writePageFile(image, path, 50, false, false, &error);
    // Write permission is restored before any check, so an early-returning check cannot leave a
    // folder QTemporaryDir cannot remove.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!written);
    QVERIFY(!error.isEmpty());
    // The earlier page keeps its bytes.
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("A01.png"))), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("A01.png")});
}

// Runs the suite with a core application object, without a GUI.
QTEST_GUILESS_MAIN(PageFileTest)
#include "pagefile_test.moc"
