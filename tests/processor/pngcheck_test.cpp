// The check before a whole-sheet image goes up: a whole PNG as the program
// writes it passes; one cut short, changed in any chunk, with bytes after
// its end, or another kind of file fails.

#include "pngcheck.h"
#include "pngencoder.h"
#include "sheetrenderer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QtEndian>
#include <QtTest>

#include <zlib.h>

namespace {

// Copies the encoder's byte vector into a QByteArray, so the rows below can cut it with left() and
// mid() and search it with indexOf().
QByteArray bytesOf(const std::vector<uchar> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

// A binarised rendered page, as the window makes a whole-sheet image of it.
const cv::Mat &page()
{
    // The page is built once, in a function-local static, so every row that encodes it starts from
    // the same image. With THRESH_OTSU the threshold argument of 0 is replaced by the computed
    // one, leaving only 0 and 255 in the page.
    static const cv::Mat binary = [] {
        const SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150);
        cv::Mat grey = SheetRenderer(spec).renderPage(0, StudentMarks::random(spec, 3));
        cv::threshold(grey, grey, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        return grey;
    }();
    return binary;
}

// Builds a chunk with a valid CRC: a 4-byte big-endian data length, the 4-byte type, the data,
// then CRC-32 over type and data (from out+4 for data.size()+4 bytes). For example, chunk("tEXt",
// "x") is 4+4+1+4 = 13 bytes, and its length field is 00 00 00 01.
QByteArray chunk(const char type[4], const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    out += QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(crc32(0, reinterpret_cast<const Bytef *>(out.constData() + 4), uInt(data.size() + 4))),
                          crc.data());
    return out + crc;
}

// Where the first chunk of `type` starts (its length field).
int chunkAt(const QByteArray &png, const char type[4])
{
    // indexOf finds the first place the four letters appear, and stepping back 4 bytes gives the
    // length field. If the letters are absent the result is -5, which is why the data function
    // checks the offsets before using them.
    return png.indexOf(QByteArray(type, 4)) - 4;
}

QByteArray changedAt(QByteArray bytes, int at)
{
    // Flips the lowest bit, so the byte always differs from the original. The array is taken by
    // value, so `good` stays unchanged for later rows.
    bytes[at] = char(bytes.at(at) ^ 0x01);
    return bytes;
}

} // namespace

class PngCheckTest : public QObject {
    Q_OBJECT

private slots:
    void testWholeFile_data();
    void testWholeFile();
};

void PngCheckTest::testWholeFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("intact");

    std::vector<uchar> encoded;
    // The program's own encoder at compression 6 gives the file the window writes. The codec row
    // below is the one that must have more than one IDAT.
    QVERIFY(encodeImage(".png", page(), encoded, {cv::IMWRITE_PNG_COMPRESSION, 6}));
    const QByteArray good = bytesOf(encoded);
    const int ihdr = chunkAt(good, "IHDR");
    const int idat = chunkAt(good, "IDAT");
    const int iend = chunkAt(good, "IEND");
    // IHDR has to follow the 8-byte signature directly, and IEND has to be the last 12 bytes (zero
    // length, type, CRC). This proves the offsets used in the rows below point at real chunks.
    QCOMPARE(ihdr, 8);
    QVERIFY(idat > ihdr && iend > idat && iend + 12 == good.size());
    const QByteArray signature = good.left(8);
    // 25 bytes is the whole IHDR chunk: a 4-byte length, a 4-byte type, 13 bytes of data and a
    // 4-byte CRC.
    const QByteArray header = good.mid(ihdr, 25);
    const QByteArray end = good.mid(iend);

    QTest::newRow("as the window writes it") << good << true;
    // Images written before the program had its own encoder, many IDAT chunks.
    QVERIFY(cv::imencode(".png", page(), encoded, {cv::IMWRITE_PNG_COMPRESSION, 1}));
    // Compression 1 has to split the image data over several IDAT chunks, so the check must accept
    // IDAT runs as well as a single IDAT.
    QVERIFY(bytesOf(encoded).count("IDAT") > 1);
    QTest::newRow("written by the codec") << bytesOf(encoded) << true;
    // An extra chunk with a correct CRC, placed just before IEND, must still pass.
    QTest::newRow("a text chunk after the header")
        << good.left(iend) + chunk("tEXt", "Comment") + end << true;

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("signature only") << signature << false;
    QTest::newRow("cut in the signature") << good.left(5) << false;
    QTest::newRow("cut in the header") << good.left(ihdr + 20) << false;
    QTest::newRow("cut after the header") << good.left(idat) << false;
    QTest::newRow("cut in the image data") << good.left(idat + (iend - idat) / 2) << false;
    // Everything up to IEND is there, but a file without its end chunk is incomplete.
    QTest::newRow("cut before the end chunk") << good.left(iend) << false;
    QTest::newRow("one byte short") << good.left(good.size() - 1) << false;

    // ihdr+10 falls inside the IHDR width field (data starts at ihdr+8), so the stored CRC no
    // longer matches.
    QTest::newRow("a byte of the header changed") << changedAt(good, ihdr + 10) << false;
    QTest::newRow("a byte of the image data changed") << changedAt(good, idat + (iend - idat) / 2) << false;
    // iend+5 is the second letter of the end chunk's type.
    QTest::newRow("a byte of the end chunk's name changed") << changedAt(good, iend + 5) << false;
    QTest::newRow("a byte of the end chunk's CRC changed") << changedAt(good, good.size() - 1) << false;
    // idat+3 is the low byte of the first IDAT length, so the length is off by one and the chunk
    // boundaries no longer line up.
    QTest::newRow("a length changed") << changedAt(good, idat + 3) << false;
    QTest::newRow("the signature changed") << changedAt(good, 1) << false;

    QTest::newRow("one byte after the end") << good + '\0' << false;
    // A well-formed IEND appended after the real one still counts as bytes after the end.
    QTest::newRow("a second end chunk") << good + end << false;

    // Every chunk here is valid on its own, so the row fails only because it has no IDAT.
    QTest::newRow("no image data") << signature + header + end << false;
    QTest::newRow("header not first") << signature + chunk("tEXt", "x") + good.mid(ihdr) << false;
    QTest::newRow("two headers") << signature + header + good.mid(ihdr) << false;

    QVERIFY(cv::imencode(".jpg", page(), encoded));
    QTest::newRow("a JPEG") << bytesOf(encoded) << false;
}

void PngCheckTest::testWholeFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, intact);
    // The empty row passes a size of 0 together with the empty array's constData() pointer.
    QCOMPARE(isIntactPng(reinterpret_cast<const unsigned char *>(file.constData()), size_t(file.size())), intact);
}

QTEST_GUILESS_MAIN(PngCheckTest)
#include "pngcheck_test.moc"
