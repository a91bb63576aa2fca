/*
 * Tests the recognition readers on images built in memory: the absent-mark check, the bubble-code
 * reader, the barcode reader and the two-tone image test. CodeGrid draws a bubble grid with
 * scanner noise, and BarcodeImage with onWhite gives a symbol on a white margin. Each test passes
 * the image to a reader and then compares the return value, the in/out arguments and any files
 * written. Many tests clone the input before the call and compare it pixel by pixel afterwards, so
 * a reader that changes its input fails. Each data-driven slot takes its rows from the `_data`
 * slot of the same name.
 */
#include "barcodeimage.h"
#include "codereader.h"
#include "fulldisk.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The exact text that checkAbsentMark is expected to set when it refuses a box; testAbsentMark
// compares against it word for word.
const QString kAbsentInvalid = QStringLiteral("缺考标记区域不合法！可能是定位异常导致此原因。请检查答卷图片是否异常。");

// A student-code grid as printed: every bubble outlined, the marked ones filled.
// marks[p] holds the digits filled at position p ("" for none).
struct CodeGrid {
    // Any value other than 1 makes positions into columns and digits into rows; render checks only
    // for 1.
    int direction = 0;           // 1: positions run down, digits across
    // Number of code positions; ten digit bubbles, 0 to 9, are drawn for each one.
    int count = 0;
    int bubbleWidth = 20;
    int bubbleHeight = 14;
    // Pitch is the distance between the origins of neighbouring bubbles, so the gap is 8 pixels
    // both across (28 - 20) and down (22 - 14).
    int pitchX = 28;
    int pitchY = 22;
    // One string per position; marks.value(p) gives an empty string past the end, so a short list
    // leaves the later positions unfilled.
    QStringList marks;

    cv::Mat render() const
    {
        // Ten digits lie along one axis and count positions along the other; for direction 0 and
        // count 5 the area is 20 + 4*28 = 132 wide and 14 + 9*22 = 212 high, on a 235 background.
        const int columnsOfBubbles = direction == 1 ? 10 : count;
        const int rowsOfBubbles = direction == 1 ? count : 10;
        cv::Mat area(bubbleHeight + (rowsOfBubbles - 1) * pitchY,
                     bubbleWidth + (columnsOfBubbles - 1) * pitchX, CV_8UC1, cv::Scalar(235));
        for (int p = 0; p < count; ++p) {
            for (int d = 0; d < 10; ++d) {
                const int col = direction == 1 ? d : p;
                const int row = direction == 1 ? p : d;
                const cv::Rect box(col * pitchX, row * pitchY, bubbleWidth, bubbleHeight);
                // Every bubble gets a one-pixel outline at 120, whether or not it is filled.
                cv::rectangle(area, box, cv::Scalar(120), 1);
                // The check uses contains, so a mark such as "37" fills both bubble 3 and bubble 7
                // of that position.
                if (marks.value(p).contains(QString::number(d)))
                    cv::rectangle(area, box, cv::Scalar(25), cv::FILLED);
            }
        }
        // Scanner noise.
        cv::Mat noise(area.size(), CV_8SC1);
        // Normal noise with mean 0 and deviation 6, held in signed 8-bit pixels.
        cv::randn(noise, 0, 6);
        cv::Mat noisy;
        // Widening to 16-bit signed lets noise below zero or above 255 add without wrapping; the
        // final convertTo saturates, so a filled 25 plus noise of -30 ends at 0 and not at 251.
        area.convertTo(noisy, CV_16SC1);
        cv::add(noisy, noise, noisy, cv::noArray(), CV_16SC1);
        noisy.convertTo(area, CV_8UC1);
        return area;
    }
};

// One mark per character, where 'X' stands for an unfilled position: "12X45" gives "1", "2", "",
// "4", "5".
QStringList marksOf(const QString &digits)
{
    QStringList marks;
    for (const QChar c : digits)
        marks << (c == QLatin1Char('X') ? QString() : QString(c));
    return marks;
}

// Pastes symbol at (x, y) on a white width x height canvas; the symbol must fit inside, or the
// region access throws an OpenCV exception.
cv::Mat onWhite(const cv::Mat &symbol, int width, int height, int x, int y)
{
    cv::Mat canvas(height, width, CV_8UC1, cv::Scalar(255));
    symbol.copyTo(canvas(cv::Rect(x, y, symbol.cols, symbol.rows)));
    return canvas;
}

} // namespace

// QtTest runs each private slot as a test; a slot named with `_data` fills the rows for the slot
// of the same name.
class CodeReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void testAbsentMark_data();
    void testAbsentMark();
    void testAbsentMarkBinarisesInPlace();

    void testCodeBubbles_data();
    void testCodeBubbles();
    void testCodeBubblesRefused_data();
    void testCodeBubblesRefused();
    void testCodeImagesOnAFullDisk_data();
    void testCodeImagesOnAFullDisk();

    void testBarcode_data();
    void testBarcode();
    void testBarcodeFailure_data();
    void testBarcodeFailure();

    void testBinaryImage_data();
    void testBinaryImage();
    void testBinaryImageFromFile_data();
    void testBinaryImageFromFile();
};

// Each box is given relative to origin, so it sits on the page at box + origin; darkColumns counts
// the ink columns from the box's left edge.
void CodeReaderTest::testAbsentMark_data()
{
    QTest::addColumn<QRect>("box");
    QTest::addColumn<QPoint>("origin");
    QTest::addColumn<int>("darkColumns");   // of the box, from its left edge
    QTest::addColumn<bool>("expectOk");
    QTest::addColumn<bool>("expectAbsent");

    // The page is 200 x 100; the box 40 x 20.
    QTest::newRow("inside, clean") << QRect(40, 20, 40, 20) << QPoint(10, 10) << 0 << true << false;
    QTest::newRow("inside, filled") << QRect(40, 20, 40, 20) << QPoint(10, 10) << 40 << true << true;
    // 20 of 40 columns is a ratio of exactly 0.5 and counts as absent, while 19 (0.475) does not,
    // so the 0.5 limit is inclusive.
    QTest::newRow("exactly half dark") << QRect(40, 20, 40, 20) << QPoint(10, 10) << 20 << true << true;
    QTest::newRow("just under half") << QRect(40, 20, 40, 20) << QPoint(10, 10) << 19 << true << false;
    // 150 + 10 = 160 and 160 + 40 = 200 is the page width, so the box ends exactly on the border
    // and is accepted; at 151 it would reach 201 and is refused.
    QTest::newRow("right edge on border") << QRect(150, 20, 40, 20) << QPoint(10, 10) << 40 << true << true;
    QTest::newRow("right edge one further") << QRect(151, 20, 40, 20) << QPoint(10, 10) << 40 << false << false;
    QTest::newRow("bottom edge on border") << QRect(40, 70, 40, 20) << QPoint(10, 10) << 40 << true << true;
    QTest::newRow("bottom edge one further") << QRect(40, 71, 40, 20) << QPoint(10, 10) << 40 << false << false;
    // -11 + 10 = -1 lies left of the page and is refused; the next row's -10 + 10 = 0 starts
    // exactly at the corner and is accepted.
    QTest::newRow("left of page") << QRect(-11, 20, 40, 20) << QPoint(10, 10) << 0 << false << false;
    QTest::newRow("at the page corner") << QRect(-10, -10, 40, 20) << QPoint(10, 10) << 0 << true << false;
    QTest::newRow("above page") << QRect(40, -11, 40, 20) << QPoint(10, 10) << 0 << false << false;
    // A box of zero width is refused like a box off the page.
    QTest::newRow("empty box") << QRect(40, 20, 0, 20) << QPoint(10, 10) << 0 << false << false;
}

void CodeReaderTest::testAbsentMark()
{
    QFETCH(QRect, box);
    QFETCH(QPoint, origin);
    QFETCH(int, darkColumns);
    QFETCH(bool, expectOk);
    QFETCH(bool, expectAbsent);

    cv::Mat page(100, 200, CV_8UC1, cv::Scalar(230));
    // The dark strip is clipped to the page, so rows whose box runs past an edge paint only the
    // part on the page and never index outside it.
    const cv::Rect onPage = cv::Rect(box.x() + origin.x(), box.y() + origin.y(), darkColumns, box.height())
                            & cv::Rect(0, 0, page.cols, page.rows);
    if (!onPage.empty())
        page(onPage).setTo(cv::Scalar(140));   // at most 150: ink for this reader

    // ok starts as the opposite of the expected value, so the test only passes if the call writes
    // ok.
    bool ok = !expectOk;
    // An accepted box must leave error as it was; only a refusal writes the error text.
    QString error = QStringLiteral("untouched");
    bool absent = true;                    // sentinel: must stay when the box is refused
    checkAbsentMark(page, box, 0.5f, origin.x(), origin.y(), ok, error, absent);

    QCOMPARE(ok, expectOk);
    if (expectOk) {
        QCOMPARE(absent, expectAbsent);
        QCOMPARE(error, QStringLiteral("untouched"));
    } else {
        QCOMPARE(error, kAbsentInvalid);
        // On refusal the absent flag keeps its sentinel value of true.
        QCOMPARE(absent, true);
    }
}

// The page is 151 everywhere, just over the ink limit of 150. The box (0, 0, 20, 20) at origin
// (10, 10) covers rows and columns 10 to 29. One dark pixel out of 400 is far below half, so
// absent is false, but that region is still turned into 0 and 255, while the pixels outside it
// keep their grey.
void CodeReaderTest::testAbsentMarkBinarisesInPlace()
{
    cv::Mat page(60, 80, CV_8UC1, cv::Scalar(151));
    page.at<uchar>(15, 15) = 150;
    page.at<uchar>(5, 5) = 150;           // outside the box
    bool ok = false;
    QString error;
    bool absent = true;
    checkAbsentMark(page, QRect(0, 0, 20, 20), 0.5f, 10, 10, ok, error, absent);

    QVERIFY(ok);
    QVERIFY(!absent);
    QCOMPARE(int(page.at<uchar>(15, 15)), 0);
    QCOMPARE(int(page.at<uchar>(16, 16)), 255);
    QCOMPARE(int(page.at<uchar>(5, 5)), 150);
    QCOMPARE(int(page.at<uchar>(40, 40)), 151);
}

// algo picks the reading method and prefix is the text already in the in/out code argument before
// the call.
void CodeReaderTest::testCodeBubbles_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("marks");
    QTest::addColumn<int>("algo");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("expected");

    QTest::newRow("positions across") << 0 << marksOf("12045") << 0 << QString() << "12045";
    QTest::newRow("positions down") << 1 << marksOf("907531") << 0 << QString() << "907531";
    QTest::newRow("every digit across") << 0 << marksOf("0123456789") << 0 << QString() << "0123456789";
    QTest::newRow("fixed threshold") << 1 << marksOf("4682") << 1 << QString() << "4682";
    // The second position has 3 and 7 filled equally and reads as 3: on a tie the lower digit
    // wins.
    QTest::newRow("two equal fills, lower digit") << 0 << (QStringList() << "1" << "37" << "5") << 0
                                                  << QString() << "135";
    // Here too the tie at the first position reads as the lower digit, 0, with the grid laid out
    // down.
    QTest::newRow("two equal fills, positions down") << 1 << (QStringList() << "90" << "2") << 0
                                                     << QString() << "02";
    // A position with no fill reads as 'X'.
    QTest::newRow("one empty position") << 0 << marksOf("12X45") << 0 << QString() << "12X45";
    QTest::newRow("empty position down") << 1 << marksOf("X8") << 0 << QString() << "X8";
    QTest::newRow("single position across") << 0 << marksOf("6") << 0 << QString() << "6";
    QTest::newRow("single position down") << 1 << marksOf("3") << 0 << QString() << "3";
    // The read digits are appended to the prefix "5", giving "577" both as the result and in code.
    QTest::newRow("appends to the given text") << 0 << marksOf("77") << 0 << "5" << "577";
    QTest::newRow("other direction reads like 0") << 2 << marksOf("314") << 0 << QString() << "314";
}

void CodeReaderTest::testCodeBubbles()
{
    QFETCH(int, direction);
    QFETCH(QStringList, marks);
    QFETCH(int, algo);
    QFETCH(QString, prefix);
    QFETCH(QString, expected);

    CodeGrid grid;
    // Only 1 lays the grid out down; every other value renders across.
    grid.direction = direction == 1 ? 1 : 0;
    grid.count = marks.size();
    grid.marks = marks;
    const cv::Mat area = grid.render();
    // Kept to prove afterwards that readCodeBubbles leaves its input pixels unchanged.
    const cv::Mat before = area.clone();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString code = prefix;
    QString error;
    const QString result = readCodeBubbles(area, dir.path(), direction, grid.count, grid.bubbleWidth,
                                           grid.bubbleHeight, 0.5f, algo, 128, code, &error);
    // The result and the in/out code must both hold the full text, prefix included.
    QCOMPARE(result, expected);
    QCOMPARE(code, expected);
    QVERIFY(error.isEmpty());
    QCOMPARE(TestUtil::differingPixels(area, before), 0);

    // The review images are named after the read code, one "-o.jpg" and one "-b.png".
    const QString jpg = dir.filePath(expected + QStringLiteral("-o.jpg"));
    const QString png = dir.filePath(expected + QStringLiteral("-b.png"));
    // When a position is empty, the read writes no file at all into the directory.
    if (expected.contains(QLatin1Char('X'))) {
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    } else {
        QVERIFY(QFileInfo::exists(jpg));
        const cv::Mat written = TestUtil::readGrey(png);
        QCOMPARE(written.cols, area.cols);
        QCOMPARE(written.rows, area.rows);
        // PNG is lossless, so the written image can be checked exactly: every pixel must be 0 or
        // 255. The JPEG is lossy and is checked for size only.
        QCOMPARE(cv::countNonZero((written != 0) & (written != 255)), 0);
        QCOMPARE(TestUtil::readGrey(jpg).size(), area.size());
    }
}

void CodeReaderTest::testCodeBubblesRefused_data()
{
    QTest::addColumn<int>("areaWidth");
    QTest::addColumn<int>("areaHeight");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bubbleWidth");
    QTest::addColumn<int>("bubbleHeight");
    QTest::addColumn<QString>("message");

    const QString tooSmall = QStringLiteral("考号区域小于一个涂点，无法识别考号。");
    // An area 19 wide cannot hold one 20-wide bubble; the next row does the same for height, 13
    // against 14.
    QTest::newRow("narrower than a bubble") << 19 << 220 << 5 << 20 << 14 << tooSmall;
    QTest::newRow("lower than a bubble") << 200 << 13 << 5 << 20 << 14 << tooSmall;
    QTest::newRow("empty area") << 0 << 0 << 5 << 20 << 14 << tooSmall;
    // A zero bubble size gets its own text, which names the size as given.
    QTest::newRow("zero bubble width") << 200 << 220 << 5 << 0 << 14
                                       << QStringLiteral("考号涂点大小不合法（0 x 14），无法识别考号。");
    QTest::newRow("zero positions") << 200 << 220 << 0 << 20 << 14
                                    << QStringLiteral("考号位数不合法（0），无法识别考号。");
}

void CodeReaderTest::testCodeBubblesRefused()
{
    QFETCH(int, areaWidth);
    QFETCH(int, areaHeight);
    QFETCH(int, count);
    QFETCH(int, bubbleWidth);
    QFETCH(int, bubbleHeight);
    QFETCH(QString, message);

    cv::Mat area(areaHeight, areaWidth, CV_8UC1, cv::Scalar(0));   // all ink: would read if tried
    QTemporaryDir dir;
    // A refused read must leave the in/out code as it was.
    QString code = QStringLiteral("keep");
    QString error;
    const QString result = readCodeBubbles(area, dir.path(), 0, count, bubbleWidth, bubbleHeight,
                                           0.5f, 0, 128, code, &error);
    QVERIFY(result.isEmpty());
    QCOMPARE(code, QStringLiteral("keep"));
    QCOMPARE(error, message);
    // A refused read writes no file.
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());

    // Without an error text the refusal must not crash either.
    QVERIFY(readCodeBubbles(area, dir.path(), 0, count, bubbleWidth, bubbleHeight, 0.5f, 0, 128, code).isEmpty());
}

void CodeReaderTest::testCodeImagesOnAFullDisk_data()
{
    QTest::addColumn<bool>("earlier");   // the images of an earlier run are there
    QTest::newRow("first run") << false;
    QTest::newRow("images of an earlier run") << true;
}

void CodeReaderTest::testCodeImagesOnAFullDisk()
{
    // The disk fills during a run: the code still reads, and the review
    // images are as the earlier run left them, never cut, with no temporary
    // file beside them.
    QFETCH(bool, earlier);
    CodeGrid grid;
    grid.count = 8;
    // Eight positions with no 'X', so a successful read writes both review images.
    grid.marks = marksOf("20250602");
    const cv::Mat area = grid.render();
    FullDisk disk;
    QVERIFY(disk.isValid());
    QMap<QString, QByteArray> before;
    if (earlier) {
        QString code;
        // With an earlier run, the images are first written while the disk still has room, and
        // their bytes are recorded.
        QCOMPARE(readCodeBubbles(area, disk.path(), 0, grid.count, grid.bubbleWidth, grid.bubbleHeight, 0.5f, 0,
                                 128, code),
                 QStringLiteral("20250602"));
        for (const QString &name : disk.entries())
            before.insert(name, TestUtil::fileBytes(disk.filePath(name)));
        // QMap keeps its keys sorted, so "-b.png" comes before "-o.jpg" in the list.
        QCOMPARE(before.keys(), (QStringList{"20250602-b.png", "20250602-o.jpg"}));
    }

    QVERIFY(disk.fill());
    QString code;
    QString error;
    const QString result = readCodeBubbles(area, disk.path(), 0, grid.count, grid.bubbleWidth, grid.bubbleHeight,
                                           0.5f, 0, 128, code, &error);
    // The space is released before any check; a failing QCOMPARE returns at once and would
    // otherwise leave the disk full.
    disk.release();
    QCOMPARE(result, QStringLiteral("20250602"));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // In the first-run case before is empty, so the directory must hold no file at all, temporary
    // or cut.
    QCOMPARE(disk.entries(), before.keys());
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(TestUtil::fileBytes(disk.filePath(it.key())), it.value());
}

void CodeReaderTest::testBarcode_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("vertical");     // printed turned 90 degrees counter-clockwise
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("symbology");

    QTest::newRow("code 128") << int(BarcodeImage::Code128) << "20240617" << false << 0 << "CODE-128";
    QTest::newRow("code 39") << int(BarcodeImage::Code39) << "ABC123" << false << 0 << "CODE-39";
    QTest::newRow("qr code") << int(BarcodeImage::QrCode) << "S2024-0042" << false << 0 << "QR-Code";
    // A symbol turned a quarter turn counter-clockwise is expected to read when direction is 1.
    QTest::newRow("vertical code 128, direction 1") << int(BarcodeImage::Code128) << "99887766" << true << 1
                                                    << "CODE-128";
    // Direction 2 on an unturned symbol still reads as printed.
    QTest::newRow("direction 2 reads unturned") << int(BarcodeImage::Code39) << "X7Y" << false << 2 << "CODE-39";
}

void CodeReaderTest::testBarcode()
{
    QFETCH(int, kind);
    QFETCH(QString, data);
    QFETCH(bool, vertical);
    QFETCH(int, direction);
    QFETCH(QString, symbology);

    const cv::Mat symbol = BarcodeImage::render(BarcodeImage::Kind(kind), data, 3, 60);
    QVERIFY(!symbol.empty());
    // The symbol gets a white margin of 20 pixels on the left and right and 15 at the top and
    // bottom.
    cv::Mat area = onWhite(symbol, symbol.cols + 40, symbol.rows + 30, 20, 15);
    if (vertical)
        cv::rotate(area, area, cv::ROTATE_90_COUNTERCLOCKWISE);
    const cv::Mat before = area.clone();

    QString readSymbology;
    QString code;
    // The call must return true and fill in both the decoded text and the symbology name.
    QVERIFY(readBarcodeCode(area, direction, readSymbology, code));
    QCOMPARE(code, data);
    QCOMPARE(readSymbology, symbology);
    QCOMPARE(TestUtil::differingPixels(area, before), 0);
}

void CodeReaderTest::testBarcodeFailure_data()
{
    QTest::addColumn<QString>("scene");

    // Two readable symbols in one area count as a failure, not as a choice between them.
    QTest::newRow("barcode and qr code") << "two";
    QTest::newRow("blank area") << "blank";
    QTest::newRow("empty image") << "empty";
    QTest::newRow("noise only") << "noise";
}

void CodeReaderTest::testBarcodeFailure()
{
    QFETCH(QString, scene);

    cv::Mat area;
    if (scene == QLatin1String("two")) {
        const cv::Mat bar = BarcodeImage::render(BarcodeImage::Code128, QStringLiteral("12345678"), 3, 60);
        const cv::Mat qr = BarcodeImage::render(BarcodeImage::QrCode, QStringLiteral("12345678"), 4);
        // The canvas width leaves 20 pixels left of the barcode, 40 between the two symbols (qr
        // starts at bar.cols + 60), and 20 on the right.
        area = cv::Mat(std::max(bar.rows, qr.rows) + 40, bar.cols + qr.cols + 80, CV_8UC1, cv::Scalar(255));
        bar.copyTo(area(cv::Rect(20, 20, bar.cols, bar.rows)));
        qr.copyTo(area(cv::Rect(bar.cols + 60, 20, qr.cols, qr.rows)));
    } else if (scene == QLatin1String("blank")) {
        area = cv::Mat(120, 300, CV_8UC1, cv::Scalar(255));
    } else if (scene == QLatin1String("noise")) {
        // The "empty" scene falls through every branch and keeps the default-constructed, empty
        // Mat.
        area = cv::Mat(120, 300, CV_8UC1);
        // Uniform values from 200 to 255: light speckle with no symbol in it.
        cv::randu(area, 200, 255);
    }

    QString symbology = QStringLiteral("before");
    QString code = QStringLiteral("before");
    // On every failure, both readBarcodeCode and scanBarcode must return false and leave the
    // "before" values in place.
    QVERIFY(!readBarcodeCode(area, 0, symbology, code));
    QVERIFY(!scanBarcode(area, symbology, code));
    QCOMPARE(symbology, QStringLiteral("before"));
    QCOMPARE(code, QStringLiteral("before"));
}

void CodeReaderTest::testBinaryImage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("expected");

    // Black and white with one grey pixel at (1, 1), which the 150 x 150
    // nearest-neighbour sample of a 300 x 300 page skips.
    QTest::newRow("300 x 300 sampled") << 300 << 300 << true;
    // One column short of 300 is enough for the whole image to be examined, so the single grey
    // pixel makes it not binary.
    QTest::newRow("299 x 300 whole") << 299 << 300 << false;
    QTest::newRow("small whole") << 40 << 30 << false;
}

void CodeReaderTest::testBinaryImage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, expected);

    cv::Mat page(height, width, CV_8UC1, cv::Scalar(255));
    // A filled black box gives the page ink as well as paper, so it holds both 0 and 255.
    cv::rectangle(page, cv::Rect(10, 10, 20, 12), cv::Scalar(0), cv::FILLED);
    page.at<uchar>(1, 1) = 128;
    const cv::Mat before = page.clone();
    // The page is compared with its clone afterwards, so the check must not change the image.
    QCOMPARE(isBinaryImage(page), expected);
    QCOMPARE(TestUtil::differingPixels(page, before), 0);
}

void CodeReaderTest::testBinaryImageFromFile_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("expected");

    QTest::newRow("jpeg") << "jpg" << false;
    QTest::newRow("two-colour png") << "png" << true;
}

void CodeReaderTest::testBinaryImageFromFile()
{
    QFETCH(QString, suffix);
    QFETCH(bool, expected);

    // A small two-tone page with text and boxes, stored and read back.
    cv::Mat page(1200, 850, CV_8UC1, cv::Scalar(255));
    // Twenty rows of text and boxes, 50 pixels apart, drawn with LINE_8 so that no anti-aliased
    // greys appear and the page holds only 0 and 255.
    for (int i = 0; i < 20; ++i) {
        cv::putText(page, "Answer sheet line " + std::to_string(i), cv::Point(60, 80 + i * 50),
                    cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(0), 2, cv::LINE_8);
        cv::rectangle(page, cv::Rect(620, 55 + i * 50, 40, 30), cv::Scalar(0), 2, cv::LINE_8);
    }
    QTemporaryDir dir;
    // The file name has non-ASCII characters in it, so it also tests that such paths can be
    // written and read back.
    const QString path = dir.filePath(QStringLiteral("页面.") + suffix);
    // encodeName turns the path into the local 8-bit form that OpenCV's std::string API takes.
    QVERIFY(cv::imwrite(QFile::encodeName(path).toStdString(), page));
    // JPEG compression leaves greys around the edges of the print, so the JPEG is not binary; the
    // lossless PNG keeps the two tones.
    QCOMPARE(isBinaryImage(TestUtil::readGrey(path)), expected);
}

// APPLESS creates no QApplication; these tests need only QObject and QtTest.
QTEST_APPLESS_MAIN(CodeReaderTest)
#include "codereader_test.moc"
