// The cut images' PNG files: the faster encoder gives the very pixels the
// codec gave, as an 8-bit grey PNG, for every kind of image the program
// writes from a page (subjective blocks, whole-sheet images, answer images)
// and every way a page is read (grey, two-tone, the red channel).

#include "imagewritequeue.h"
#include "pngencoder.h"
#include "sheetrenderer.h"
#include "subjectcutter.h"
#include "testutil.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// Registering cv::Mat as a metatype lets testShapes_data put whole images in a QTest data column.
Q_DECLARE_METATYPE(cv::Mat)

namespace {

// Selects which writer path a row exercises; rows store it as an int because the data columns are
// int.
enum class Kind { SubjectBlock, SubjectBlockHalf, WholeSheet, AnswerImage };

// One page as the program reads it, at 150 dpi with handwriting in every block.
cv::Mat readPage(const SheetRenderer &renderer, int setting)
{
    // The marks use the same seed for every setting, so the pages of different rows differ only in
    // how the page is read.
    StudentMarks marks = StudentMarks::random(renderer.spec(), 3);
    marks.scribbles = true;
    Distortion d;
    d.rotationDegrees = 0.4;
    d.noiseSigma = 2;
    switch (setting) {
    case 0:   // grey JPEG scan
        d.jpegQuality = 85;
        return renderer.scannedPage(0, marks, d, SheetRenderer::Decode::Grey);
    case 1: { // two-tone scan: black and white only
        cv::Mat page = renderer.scannedPage(0, marks, d, SheetRenderer::Decode::Grey);
        // With THRESH_OTSU the threshold is taken from the histogram, so the 0 passed here is
        // ignored and every pixel ends up 0 or 255.
        cv::threshold(page, page, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        return page;
    }
    default:  // red form, colour JPEG, read through the red filter
        d.redPrint = true;
        d.jpegQuality = 85;
        return renderer.scannedPage(0, marks, d, SheetRenderer::Decode::RedChannel);
    }
}

// The PNG header's bit depth and colour type.
QPair<int, int> pngDepthAndColour(const std::vector<uchar> &png)
{
    // In a PNG, bytes 24 and 25 are the IHDR bit depth and colour type (8 signature + 4 length + 4
    // chunk type + 4 width + 4 height = 24); a file too short to hold them gives (-1, -1), so the
    // comparison with the codec's header fails.
    return png.size() > 26 ? qMakePair(int(png[24]), int(png[25])) : qMakePair(-1, -1);
}

std::vector<uchar> fileBytes(const QString &path)
{
    QFile f(path);
    // An unreadable file yields an empty vector, which then fails both the header check and the
    // decode.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    return std::vector<uchar>(bytes.begin(), bytes.end());
}

} // namespace

// Each _data slot runs its partner once per row it adds.
class PngEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void testPagePixels_data();
    void testPagePixels();
    void testShapes_data();
    void testShapes();
    void testOtherImagesKeepTheCodec();
};

void PngEncoderTest::testPagePixels_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("level");

    const char *const settings[] = {"grey scan", "two-tone scan", "red filter"};
    // Three ways of reading times four kinds gives twelve rows; the three rows after the loop add
    // compression levels at and near the ends of the codec's 0 to 9 range.
    for (int setting = 0; setting < 3; ++setting) {
        QTest::addRow("subjective block, %s", settings[setting]) << int(Kind::SubjectBlock) << setting << 3;
        QTest::addRow("subjective block scaled by half, %s", settings[setting])
            << int(Kind::SubjectBlockHalf) << setting << 3;
        QTest::addRow("whole-sheet image, %s", settings[setting]) << int(Kind::WholeSheet) << setting << 4;
        QTest::addRow("answer image, %s", settings[setting]) << int(Kind::AnswerImage) << setting << 5;
    }
    QTest::newRow("subjective block, grey scan, level 0") << int(Kind::SubjectBlock) << 0 << 0;
    QTest::newRow("subjective block, grey scan, level 9") << int(Kind::SubjectBlock) << 0 << 9;
    QTest::newRow("whole-sheet image, grey scan, level 1") << int(Kind::WholeSheet) << 0 << 1;
}

void PngEncoderTest::testPagePixels()
{
    QFETCH(int, kind);
    QFETCH(int, setting);
    QFETCH(int, level);

    // Being static, the renderer is built once and shared by every data row.
    static const SheetRenderer renderer(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150));
    const cv::Mat page = readPage(renderer, setting);
    QVERIFY(!page.empty());
    QCOMPARE(page.type(), CV_8UC1);
    // Only the two-tone setting asks the cutter to binarise, and expected is then binarised the
    // same way.
    const bool twoTone = setting == 1;
    const std::vector<int> params{cv::IMWRITE_PNG_COMPRESSION, level};
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    // What the program writes, and the image the codec was given before.
    QString path;
    cv::Mat expected;
    switch (Kind(kind)) {
    case Kind::SubjectBlock:
    case Kind::SubjectBlockHalf: {
        QVERIFY(!renderer.spec().subjectBlocks.isEmpty());
        const QRect block = renderer.spec().subjectBlocks.first().rect;
        const float scale = Kind(kind) == Kind::SubjectBlockHalf ? 0.5f : 1.0f;
        // The clone gives the cut its own pixels, so resizing and thresholding it in place cannot
        // reach back into page.
        cv::Mat cut = page(cv::Rect(block.x(), block.y(), block.width(), block.height())).clone();
        if (scale < 1.0f)
            cv::resize(cut, cut, cv::Size(int(block.width() * scale), int(block.height() * scale)), 0, 0,
                       cv::INTER_LINEAR);
        if (twoTone)
            cv::threshold(cut, cut, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        expected = cut;
        // The cutter receives a copy, so whatever it does to its image leaves page, from which
        // expected was taken, as it was.
        cv::Mat cutPage = page.clone();
        bool ok = false;
        QString message;
        path = cutSubjectImage(cutPage, dir.path(), QStringLiteral("20240101"), 1, 1, block.x(), block.y(),
                               block.width(), block.height(), 0, 0, QStringLiteral("png"), params, twoTone, scale,
                               ok, message);
        QVERIFY2(ok, qPrintable(message));
        break;
    }
    case Kind::WholeSheet: {
        // The whole-sheet image is binarised before encoding, so the encoder is fed a two-tone
        // 8-bit image.
        cv::threshold(page, expected, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        path = dir.filePath(QStringLiteral("20240101-1.png"));
        std::vector<uchar> png;
        QVERIFY(encodeImage(".png", expected, png, params));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char *>(png.data()), qint64(png.size()));
        break;
    }
    case Kind::AnswerImage: {
        // An answer box binarised, as the mark reader hands it to the writer.
        const cv::Mat box = page(cv::Rect(page.cols / 3, page.rows / 2, 61, 23));
        cv::threshold(box, expected, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        path = dir.filePath(QStringLiteral("20240101-1-A-b.png"));
        QString reason;
        QVERIFY2(writeImageFile(path, expected, params, &reason), qPrintable(reason));
        break;
    }
    }

    const std::vector<uchar> written = fileBytes(path);
    std::vector<uchar> today;
    // The codec's own encoding with the same parameters is the reference for the header and the
    // pixels.
    QVERIFY(cv::imencode(".png", expected, today, params));
    // The same kind of file as the codec's, and the same pixels.
    QCOMPARE(pngDepthAndColour(written), pngDepthAndColour(today));
    const cv::Mat mine = cv::imdecode(written, cv::IMREAD_UNCHANGED);
    const cv::Mat theirs = cv::imdecode(today, cv::IMREAD_UNCHANGED);
    QCOMPARE(mine.type(), CV_8UC1);
    QCOMPARE(mine.size(), theirs.size());
    // PNG is lossless, so both decodes must match each other and the image that was handed to the
    // writer, pixel for pixel.
    QCOMPARE(TestUtil::differingPixels(mine, theirs), 0);
    QCOMPARE(TestUtil::differingPixels(mine, expected), 0);
}

void PngEncoderTest::testShapes_data()
{
    QTest::addColumn<cv::Mat>("image");

    // cv::randu's upper bound is exclusive, so the values span 0 to 255.
    cv::Mat noise(37, 53, CV_8UC1);
    cv::randu(noise, 0, 256);
    cv::Mat wide(3, 401, CV_8UC1);
    cv::randu(wide, 0, 256);
    QTest::newRow("one pixel") << cv::Mat(1, 1, CV_8UC1, cv::Scalar(17));
    QTest::newRow("one row") << noise.row(5).clone();
    QTest::newRow("one column") << noise.col(7).clone();
    // A region of a wider image has a row step larger than its width, so the encoder must follow
    // the step rather than read the pixels as one run.
    QTest::newRow("a view into a wider image") << noise(cv::Rect(3, 4, 20, 30));
    QTest::newRow("noise, every grey level") << noise;
    QTest::newRow("all black") << cv::Mat(40, 40, CV_8UC1, cv::Scalar(0));
    QTest::newRow("all white") << cv::Mat(40, 40, CV_8UC1, cv::Scalar(255));
    QTest::newRow("wide and short") << wide;
}

void PngEncoderTest::testShapes()
{
    QFETCH(cv::Mat, image);

    // Every row filter, including the adaptive choice, is tried at every level; each must decode
    // back to the exact input.
    for (PngRowFilter filter : {PngRowFilter::None, PngRowFilter::Sub, PngRowFilter::Up, PngRowFilter::Average,
                                PngRowFilter::Paeth, PngRowFilter::Adaptive}) {
        // Levels 0 and 6 lie inside the codec's 0 to 9 range and 12 lies outside it; each must
        // still encode and round-trip.
        for (int level : {0, 1, 6, 12}) {
            std::vector<uchar> png;
            QVERIFY(encodeGreyPng(image, level, png, filter));
            const cv::Mat back = cv::imdecode(png, cv::IMREAD_UNCHANGED);
            QCOMPARE(back.type(), CV_8UC1);
            QCOMPARE(back.size(), image.size());
            QCOMPARE(TestUtil::differingPixels(back, image), 0);
        }
    }
}

void PngEncoderTest::testOtherImagesKeepTheCodec()
{
    // Colour, 16-bit, JPEG and further parameters go to the codec unchanged.
    cv::Mat colour(20, 30, CV_8UC3);
    cv::randu(colour, 0, 256);
    cv::Mat deep(20, 30, CV_16UC1);
    cv::randu(deep, 0, 65535);
    cv::Mat grey(20, 30, CV_8UC1);
    cv::randu(grey, 0, 256);
    // In each of these cases encodeImage must produce bytes identical to cv::imencode: colour or
    // 16-bit input, a JPEG, an extra strategy parameter, and an empty parameter list.
    const struct {
        const char *extension;
        cv::Mat image;
        std::vector<int> params;
    } cases[] = {
        {".png", colour, {cv::IMWRITE_PNG_COMPRESSION, 3}},
        {".png", deep, {cv::IMWRITE_PNG_COMPRESSION, 3}},
        {".jpg", grey, {cv::IMWRITE_JPEG_QUALITY, 75}},
        {".png", grey, {cv::IMWRITE_PNG_COMPRESSION, 3, cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_RLE}},
        {".png", grey, {}},
    };
    for (const auto &c : cases) {
        std::vector<uchar> mine, theirs;
        QVERIFY(encodeImage(c.extension, c.image, mine, c.params));
        QVERIFY(cv::imencode(c.extension, c.image, theirs, c.params));
        // Byte-for-byte equality shows that the codec's output was passed through unchanged.
        QVERIFY2(mine == theirs, c.extension);
    }
    // An image the encoder cannot take is refused, not written half.
    std::vector<uchar> png;
    // encodeGreyPng must return false for three-channel input and for an empty image.
    QVERIFY(!encodeGreyPng(colour, 3, png));
    QVERIFY(!encodeGreyPng(cv::Mat(), 3, png));
}

// A GUI-less main runs the test under QCoreApplication.
QTEST_GUILESS_MAIN(PngEncoderTest)
#include "pngencoder_test.moc"
