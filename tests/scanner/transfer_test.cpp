// Whole batches from the simulated scanner through the station: native and
// memory transfers at every depth, duplex sides told by the source (or not),
// rotation and numbering; every page on disk once, in order, upright and with
// its own pixels. Then what stops a batch: cancel, failures, corrupt pages,
// a page that cannot be written; nothing overwritten, no memory left behind.

#include "dialogwait.h"
#include "formstatusbar.h"
#include "mytablewidget.h"
#include "stationfixture.h"
#include "threadscan.h"

#include "hostiletable.h"
#include "messagebox.h"
#include "simsession.h"
#include "twainmemory.h"

#include <QComboBox>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <memory>
#include "testutil.h"

using namespace StationFixture;

namespace {

// Each fixture page is 24 by 16 pixels. The identity row reaches x = 2 + 3*5 + 1 = 18, and the
// blue patch reaches x = 22, so both fit inside the width.
constexpr int kWidth = 24;
constexpr int kHeight = 16;

// The page of sheet s (from 0), side back: a black mark at the top-left
// corner, the page's identity in a row of cells, a red and a blue patch; no
// two pages and no two orientations look alike.
QImage fixturePage(int sheet, bool back)
{
    // The page is 24-bit RGB on white, so the saved PNG keeps the exact colours the later pixel
    // comparison expects.
    QImage image(kWidth, kHeight, QImage::Format_RGB888);
    image.fill(Qt::white);
    // A 4x4 black block at the top-left corner. After any quarter or half turn it sits in a
    // different corner, so a wrong rotation shows up as a pixel mismatch.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgb(0, 0, 0));
    // Pages are numbered from 1 in scan order: sheet 0 front is 1, its back is 2, sheet 1 front is
    // 3, and so on. Ids up to 63 fit the six bits drawn below.
    const int id = sheet * 2 + (back ? 1 : 0) + 1;
    // Each set bit of the id draws a 2x2 black cell in rows 9 and 10, starting at x = 2 + 3*bit.
    // For example, id 3 sets bits 0 and 1, giving cells at x 2-3 and x 5-6.
    for (int bit = 0; bit < 6; ++bit)
        if ((id >> bit) & 1)
            for (int y = 9; y < 11; ++y)
                for (int x = 2 + 3 * bit; x < 4 + 3 * bit; ++x)
                    image.setPixel(x, y, qRgb(0, 0, 0));
    // Red cells at x 15-17 and blue cells at x 20-22, in rows 1 to 3. At 24 bits a swapped colour
    // channel changes them; in grey they still differ from black and white.
    for (int y = 1; y < 4; ++y)
        for (int x = 0; x < 3; ++x) {
            image.setPixel(15 + x, y, qRgb(230, 20, 10));
            image.setPixel(20 + x, y, qRgb(10, 30, 220));
        }
    // The image is returned unsaved; fixtureSource writes it to disk as PNG.
    return image;
}

// What the scanner delivers of that page at a depth, as the source reads it.
QImage atDepth(const QString &pngPath, int bits)
{
    // Loads the PNG written by fixtureSource. At 24 bits the expected page is that PNG as RGB888,
    // unchanged.
    QImage loaded(pngPath);
    if (bits == 24)
        return loaded.convertToFormat(QImage::Format_RGB888);
    // Any depth other than 24 is reduced to 8-bit grey first.
    QImage grey = loaded.convertToFormat(QImage::Format_Grayscale8);
    // At 1 bit, every grey value is forced to 0 or 255 with the cut at 128. For example, the red
    // patch's grey value goes to whichever side of 128 it falls on. The result stays Grayscale8 so
    // compareFile can read it with qGray.
    if (bits == 1)
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                grey.scanLine(y)[x] = grey.scanLine(y)[x] >= 128 ? 255 : 0;
    return grey;
}

// The pixel at (x, y) of the page turned by flag, read from the upright one.
QRgb turnedPixel(const QImage &upright, int flag, int x, int y)
{
    // Maps a pixel of the turned page back to the upright one. For the 24x16 page with flag 1,
    // turned (0,0) reads upright (0,15), the bottom-left corner. With flag 2 it reads (23,0), the
    // top-right corner. With flag 3 it reads (23,15). Any other flag, including 0, reads the pixel
    // unturned.
    const int w = upright.width(), h = upright.height();
    switch (flag) {
    case 1:
        return upright.pixel(y, h - 1 - x);
    case 2:
        return upright.pixel(w - 1 - y, x);
    case 3:
        return upright.pixel(w - 1 - x, h - 1 - y);
    default:
        return upright.pixel(x, y);
    }
}

// Empty when the file shows the upright page turned by flag.
QString compareFile(const QString &file, const QImage &upright, int flag, int bits, bool lossy)
{
    // A file Qt cannot decode is reported rather than compared, since a null image would give
    // empty sizes.
    QImage got(file);
    if (got.isNull())
        return QStringLiteral("%1 does not read").arg(file);
    // Flags 1 and 2 swap the sides, so a 24x16 page is expected as 16x24. Flags 0 and 3 keep
    // 24x16.
    const bool sideways = flag == 1 || flag == 2;
    const QSize size = sideways ? upright.size().transposed() : upright.size();
    if (got.size() != size)
        return QStringLiteral("%1 is %2x%3").arg(file).arg(got.width()).arg(got.height());
    // Sums differences over the whole page. At 24 bits each pixel adds its three channel
    // differences (0 to 765); at other depths it adds the difference of qGray values (0 to 255).
    long difference = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            const QRgb want = turnedPixel(upright, flag, x, y);
            const QRgb have = got.pixel(x, y);
            const int d = bits == 24 ? std::abs(qRed(want) - qRed(have)) + std::abs(qGreen(want) - qGreen(have))
                                           + std::abs(qBlue(want) - qBlue(have))
                                     : std::abs(qGray(want) - qGray(have));
            // For lossless formats the first pixel that differs at all fails the check. The
            // message shows both values as 8 hex digits.
            if (!lossy && d != 0)
                return QStringLiteral("%1: pixel %2,%3 is %4, not %5")
                    .arg(file)
                    .arg(x)
                    .arg(y)
                    .arg(have, 8, 16)
                    .arg(want, 8, 16);
            difference += d;
        }
    // A lossy file passes if the mean difference per pixel, by integer division, is at most 24.
    // For example, 384 pixels with a total of 9600 gives 25 and fails, while 9599 gives 24 and
    // passes.
    if (lossy && difference / (got.width() * got.height()) > 24)
        return QStringLiteral("%1 differs by %2 on average").arg(file).arg(difference / (got.width() * got.height()));
    return QString();
}

using TestUtil::fileBytes;

} // namespace

// A Qt Test class. Each slot below is one test function, and every data row gets its own temporary
// folder and recorder through init and cleanup.
class TransferTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any test function.
    void initTestCase();
    // Runs before each test function and each data row.
    void init();
    // Runs after each test function and each data row, even when the test failed.
    void cleanup();

    // Each _data slot adds rows that the slot of the same name reads back with QFETCH.
    void batches_data();
    void batches();
    void stops_data();
    void stops();
    void cancelledPageEndedAgain();
    void hostileTable_data();
    void hostileTable();
    void failedWriteStopsBatch_data();
    void failedWriteStopsBatch();
    void startOutsideState6();
    void pixelLayouts_data();
    void pixelLayouts();
    void refusedStop_data();
    void refusedStop();
    void closeWaitsForPagesOnTheirWay_data();
    void closeWaitsForPagesOnTheirWay();
    void pageThatNeverEnds_data();
    void pageThatNeverEnds();
    void slowSource_data();
    void slowSource();
    void waitsThatAddUp();

private:
    // The sources file of a source with fixture pages; extra adds members,
    // caps capabilities.
    QByteArray fixtureSource(int sheets, const char *protocol, bool twain2, bool memory, const QByteArray &extra,
                             const QByteArray &caps = QByteArray());
    // bits 0 leaves the source's pixel type as it is.
    void startStation(const QByteArray &sourceJson, int bits, bool duplex, WindowPulse *pulse = nullptr);
    // 停止 in the wait box, or the window closed (answered yes).
    void stopOrClose(bool close);
    // Clicks the scan button and waits up to 30 s for batchEnded. It then waits for the scan
    // thread to finish and checks the source is back in state 4.
    void scanAndWait();
    template <typename T>
    T *child(const char *name) const
    {
        // Looks children up on the scan form only. A missing name ends the program through
        // findNamed's qFatal.
        return findNamed<T>(m_window->formScan, name);
    }

    // A new folder for each row. It holds the sheet PNGs, the sources file, the settings file and
    // the pages folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Records every message box shown during the row. An answer can be queued for a question, as
    // stopOrClose does.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    // Created by startStation or waitsThatAddUp, and destroyed in cleanup after any batch is
    // stopped.
    std::unique_ptr<MainWindow> m_window;
    // A subfolder of m_dir, so that filesIn lists only the pages the station wrote and never the
    // fixture PNGs.
    QString m_saveFolder;
};

// The manager variable must be set before SimSession::library() loads anything, so the simulated
// manager is the one found.
void TransferTest::initTestCase()
{
    useSimulatedManager();
    SimSession::library();
}

void TransferTest::init()
{
    // A fresh temporary folder for every row, so pages from one row never count in the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_saveFolder = m_dir->filePath(QStringLiteral("pages"));
    // The save folder must exist before the settings file names it as SavePath.
    QVERIFY(QDir().mkpath(m_saveFolder));
    // A new recorder per row, so count() starts at 0 in every row.
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

void TransferTest::cleanup()
{
    // The batch is stopped and its thread waited for before the window goes, so no scan thread
    // outlives the form it reports to.
    if (m_window) {
        m_window->formScan->stopBatchAndWait();
        m_window.reset();
    }
    // Every block of the manager's memory and of our own went back.
    QCOMPARE(SimSession::liveHandles(), 0);
    // Checks that the handles of both the simulated manager and the process's TwainMemory were all
    // released once the window is gone.
    QCOMPARE(TwainMemory::process().liveHandles(), 0);
    // The recorder and the folder go last; destroying the QTemporaryDir removes every file the row
    // wrote.
    m_boxes.reset();
    m_dir.reset();
}

// Builds the JSON of one source whose sheets are real PNG files in m_dir. With sheets = 2 it lists
// two sheet entries, which give four pages in duplex.
QByteArray TransferTest::fixtureSource(int sheets, const char *protocol, bool twain2, bool memory,
                                       const QByteArray &extra, const QByteArray &moreCaps)
{
    // Collects the sheet entries, whose file names are relative to m_dir, where the sources file
    // is also written.
    QByteArray list;
    for (int s = 0; s < sheets; ++s) {
        const QString front = QStringLiteral("sheet%1-front.png").arg(s);
        const QString back = QStringLiteral("sheet%1-back.png").arg(s);
        fixturePage(s, false).save(m_dir->filePath(front));
        fixturePage(s, true).save(m_dir->filePath(back));
        // The first entry gets no leading comma. For example, s = 1 adds ', {"front":
        // "sheet1-front.png", "back": "sheet1-back.png"}'.
        list += QStringLiteral("%1{\"front\": \"%2\", \"back\": \"%3\"}").arg(s ? ", " : "", front, back).toUtf8();
    }
    // Duplex starts disabled, so only the station's duplex choice turns it on.
    QByteArray caps = "\"capabilities\": {\"CAP_DUPLEXENABLED\": {\"type\": \"BOOL\", \"value\": false}";
    // In the TWAIN standard, transfer mechanism 0 is native and 2 is memory. Offering both with 2
    // current makes the batch use memory transfers.
    if (memory)
        caps += ", \"ICAP_XFERMECH\": {\"type\": \"UINT16\", \"enumeration\": [0, 2], \"current\": 2, \"default\": 2}";
    // Extra capabilities go inside the same capabilities object, after the ones above.
    if (!moreCaps.isEmpty())
        caps += ", " + moreCaps;
    // Closes the capabilities object.
    caps += "}";
    // The preferred buffer of 200 bytes is much smaller than one page: a 24-bit page is 24*3*16 =
    // 1152 bytes.
    return QByteArray("{\"productName\": \"Fixture\", \"manufacturer\": \"Lab\", \"productFamily\": \"Sim\", ")
           + "\"protocol\": \"" + protocol + "\", \"twain2\": " + (twain2 ? "true" : "false") + ", " + caps
           + ", \"sheets\": [" + list + "], \"preferredBufferSize\": 200"
           + (extra.isEmpty() ? QByteArray() : ", " + extra) + "}";
}

// Writes the files first and only then builds the window, so MainWindow reads this row's settings
// and sources.
void TransferTest::startStation(const QByteArray &sourceJson, int bits, bool duplex, WindowPulse *pulse)
{
    // The settings file names only SavePath in [Main], pointing at m_saveFolder.
    prepare(*m_dir, sources({sourceJson}), "[Main]\nSavePath=" + m_saveFolder.toUtf8() + "\n");
    m_window = std::make_unique<MainWindow>();
    // The sources file lists a single source, so index 0 is the one under test.
    child<QComboBox>("comboBoxDataSource")->setCurrentIndex(0);
    // The pulse is restarted just before loading, so its gap measure covers loading as well as the
    // batch.
    if (pulse)
        pulse->restart();
    // Clicking the load button opens the selected source.
    child<QPushButton>("pushButtonLoadDS")->click();
    // In TWAIN, state 4 means the source is open and not yet enabled.
    QCOMPARE(int(m_window->formScan->m_DSMState), 4);
    // 1 bit selects 黑白 (black and white), 8 selects 灰度 (grey), and any other non-zero value
    // selects 彩色 (colour). setCurrentText leaves the combo unchanged when no item has that text,
    // and the QCOMPARE catches that.
    if (bits != 0) {
        const QString pixel =
            bits == 1 ? QStringLiteral("黑白") : bits == 8 ? QStringLiteral("灰度") : QStringLiteral("彩色");
        child<QComboBox>("comboBoxPixelType")->setCurrentText(pixel);
        QCOMPARE(child<QComboBox>("comboBoxPixelType")->currentText(), pixel);
    }
    // 双面 means both sides and 单面 means one side; the QCOMPARE again checks the item exists.
    const QString side = duplex ? QStringLiteral("双面") : QStringLiteral("单面");
    child<QComboBox>("comboBoxDuplex")->setCurrentText(side);
    QCOMPARE(child<QComboBox>("comboBoxDuplex")->currentText(), side);
}

void TransferTest::scanAndWait()
{
    // The spy is made before the click, so a batch that ends at once is still caught.
    FormScan *form = m_window->formScan;
    QSignalSpy ended(form, &FormScan::batchEnded);
    child<QPushButton>("pushButtonGoScan")->click();
    // batchRunning must already be true when click() returns.
    QVERIFY(form->batchRunning());
    QVERIFY(ended.wait(30000));
    // The thread may still be winding down after batchEnded, so this retries.
    QTRY_VERIFY(!form->scanThread->isRunning());
    // After a batch the source must be back in state 4, ready for the next one.
    QCOMPARE(int(form->m_DSMState), 4);
}

void TransferTest::batches_data()
{
    // Columns, in order: transfer kind, depth, how sides are reported, the rotation index for
    // fronts and for backs, the file naming, the format, extra source members, and the expected
    // names in scan order.
    QTest::addColumn<bool>("memory");
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("sides");  // "2.1" page side, "1.9" camera, "none"
    QTest::addColumn<int>("rotateTop");
    QTest::addColumn<int>("rotateBottom");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QStringList>("names");

    // Prefix A from 99 with length 2: the numbers outgrow two digits, and 100 is expected in full,
    // not cut.
    const QStringList a99 = {"A99.png", "A100.png", "A101.png", "A102.png"};
    // Prefix 语文 from 7 with length 4, which pads to 0007.
    const QStringList cn7 = {"语文0007.png", "语文0008.png", "语文0009.png", "语文0010.png"};
    // The rotation pair cycles with the row: {1,2}, {3,0}, {2,3}, then again.
    const struct
    {
        int top, bottom;
    } rotations[] = {{1, 2}, {3, 0}, {2, 3}};
    int row = 0;
    // 2 transfer kinds times 3 depths times 3 side modes gives 18 generated rows.
    for (const bool memory : {false, true})
        for (const int bits : {1, 8, 24})
            for (const char *sides : {"2.1", "1.9", "none"}) {
                // For example, row 4 takes rotations[1] = {3,0}, and being even it uses the A99
                // names.
                const auto r = rotations[row % 3];
                // Even rows use the A naming and odd rows the 语文 naming.
                const bool first = row % 2 == 0;
                QTest::addRow("%s %d bit, sides %s, rotate %d/%d", memory ? "memory" : "native", bits, sides, r.top,
                              r.bottom)
                    << memory << bits << QString::fromLatin1(sides) << r.top << r.bottom
                    << (first ? QStringLiteral("A") : QStringLiteral("语文")) << (first ? 99 : 7) << (first ? 2 : 4)
                    << QStringLiteral("png") << QByteArray() << (first ? a99 : cn7);
                // The row counter drives both the rotation cycle and the naming choice.
                ++row;
            }
    // The other formats, counts the source does not know, pages of unknown
    // length, native images stored top row first.
    QTest::addRow("native bmp, count unknown")
        << false << 24 << "2.1" << 1 << 2 << "B" << 1 << 3 << "bmp" << QByteArray("\"countKnown\": false")
        << QStringList{"B001.bmp", "B002.bmp", "B003.bmp", "B004.bmp"};
    // nativeTopDown stores rows top first. Start 5 with length 2 gives T05 to T08.
    QTest::addRow("native tiff, top-down images")
        << false << 8 << "2.1" << 2 << 1 << "T" << 5 << 2 << "tiff" << QByteArray("\"nativeTopDown\": true")
        << QStringList{"T05.tiff", "T06.tiff", "T07.tiff", "T08.tiff"};
    // Memory transfer at 1 bit where the source does not announce the page length.
    QTest::addRow("memory tiff 1 bit, length unknown")
        << true << 1 << "2.1" << 3 << 1 << "M" << 1 << 2 << "tiff" << QByteArray("\"lengthUnknown\": true")
        << QStringList{"M01.tiff", "M02.tiff", "M03.tiff", "M04.tiff"};
    // Both the page length and the page count are unknown.
    QTest::addRow("memory 24 bit, length and count unknown")
        << true << 24 << "2.1" << 1 << 3 << "M" << 1 << 2 << "png"
        << QByteArray("\"lengthUnknown\": true, \"countKnown\": false")
        << QStringList{"M01.png", "M02.png", "M03.png", "M04.png"};
    // A camera text without its closing zero, in a block of its own length
    // whose size the manager cannot tell: read no further than it takes.
    QTest::addRow("native, camera text unterminated, size untold")
        << false << 8 << "1.9" << 1 << 2 << "C" << 1 << 2 << "png"
        << QByteArray("\"cameraUnterminated\": true, \"faults\": {\"sizeUntold\": true}")
        << QStringList{"C01.png", "C02.png", "C03.png", "C04.png"};
    // JPEG rows are compared by mean difference only, since compareFile gets lossy = true for jpg.
    QTest::addRow("native jpg 24 bit") << false << 24 << "1.9" << 1 << 2 << "J" << 1 << 2 << "jpg" << QByteArray()
                                       << QStringList{"J01.jpg", "J02.jpg", "J03.jpg", "J04.jpg"};
    // Rotation index 0 for fronts, so only backs are turned.
    QTest::addRow("memory jpg 8 bit") << true << 8 << "2.1" << 0 << 3 << "J" << 1 << 2 << "jpg" << QByteArray()
                                      << QStringList{"J01.jpg", "J02.jpg", "J03.jpg", "J04.jpg"};
}

void TransferTest::batches()
{
    QFETCH(bool, memory);
    QFETCH(int, bits);
    QFETCH(QString, sides);
    QFETCH(int, rotateTop);
    QFETCH(int, rotateBottom);
    QFETCH(QString, prefix);
    QFETCH(int, start);
    QFETCH(int, length);
    QFETCH(QString, format);
    QFETCH(QByteArray, extra);
    QFETCH(QStringList, names);

    // Only "1.9" uses protocol 1.9 without twain2. "none" keeps 2.1 and adds pageSide false.
    const bool twain21 = sides != QLatin1String("1.9");
    QByteArray more = extra;
    // A comma is needed only when extra already holds a member.
    if (sides == QLatin1String("none"))
        more += QByteArray(more.isEmpty() ? "" : ", ") + "\"pageSide\": false";
    // Two sheets scanned duplex, so four pages are expected.
    startStation(fixtureSource(2, twain21 ? "2.1" : "1.9", twain21, memory, more), bits, true);
    child<QLineEdit>("lineEditNamePrefix")->setText(prefix);
    child<QLineEdit>("lineEditStartNumber")->setText(QString::number(start));
    child<QComboBox>("comboBoxLength")->setCurrentText(QString::number(length));
    child<QComboBox>("comboBoxFormat")->setCurrentText(format);
    // The combo index is used directly as the flag that turnedPixel applies.
    child<QComboBox>("comboBoxRotateFlagTop")->setCurrentIndex(rotateTop);
    child<QComboBox>("comboBoxRotateFlagBottom")->setCurrentIndex(rotateBottom);

    scanAndWait();
    QCOMPARE(m_boxes->count(), 0);
    // filesIn sorts by name, so the expected list is sorted too. A100.png sorts before A99.png.
    QStringList expected = names;
    expected.sort();
    QCOMPARE(filesIn(m_saveFolder), expected);
    // Listed in the order scanned: front, back, front, back.
    MyTableWidget *table = child<MyTableWidget>("tableWidget");
    QCOMPARE(table->rowCount(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        const QString path = QDir::toNativeSeparators(QDir(m_saveFolder).filePath(names[i]));
        QVERIFY2(table->item(i, 0) && table->item(i, 0)->text().contains(names[i]),
                 qPrintable(table->item(i, 0) ? table->item(i, 0)->text() : QStringLiteral("no row")));
        // Odd positions are backs, and position i comes from sheet i/2. For example, i = 3 is
        // sheet1-back.png.
        const bool back = i % 2 == 1;
        // When the source reports no sides, the test expects every page unturned, whatever the two
        // rotation combos say.
        const int flag = sides == QLatin1String("none") ? 0 : back ? rotateBottom : rotateTop;
        // The expected image is built from the sheet PNG at the chosen depth.
        const QImage upright = atDepth(m_dir->filePath(QStringLiteral("sheet%1-%2.png").arg(i / 2).arg(back ? "back" : "front")), bits);
        // Only the jpg format is compared as lossy.
        const QString mismatch = compareFile(path, upright, flag, bits, format == QLatin1String("jpg"));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    // The start number advances by the pages written. For example, 99 + 4 = 103.
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QString::number(start + names.size()));
    // The file content must really be TIFF, not just carry the extension.
    if (format == QLatin1String("tiff"))
        QCOMPARE(QImageReader(QDir(m_saveFolder).filePath(names[0])).format(), QByteArray("tiff"));
}

void TransferTest::stops_data()
{
    // Columns: transfer kind, the faults object members, how many pages reach disk, and text the
    // single message box must contain, or empty when no box may appear.
    QTest::addColumn<bool>("memory");
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<int>("pagesWritten");
    QTest::addColumn<QString>("message");
    // A cancel at page 3 leaves pages 1 and 2 on disk.
    QTest::addRow("native cancel") << false << QByteArray("\"cancelAtPage\": 3") << 2 << "扫描仪取消了第 3 页的传送";
    QTest::addRow("native failure") << false << QByteArray("\"failAtPage\": 2") << 1 << "扫描仪未能传送第 2 页";
    QTest::addRow("memory cancel")
        << true << QByteArray("\"cancelAtPage\": 2") << 1
        << "在传送第 2 页的图像数据时取消了传送";
    QTest::addRow("memory failure") << true << QByteArray("\"failAtPage\": 1") << 0
                                    << "在传送第 1 页的图像数据时出错";
    QTest::addRow("memory strip failure")
        << true << QByteArray("\"stripFailAtPage\": 3, \"stripFailAtStrip\": 2") << 2
        << "在传送第 3 页的图像数据时出错";
    QTest::addRow("native source stalls") << false << QByteArray("\"stallAtPage\": 2") << 1 << "没有正常响应";
    QTest::addRow("memory source stalls") << true << QByteArray("\"stallAtPage\": 4") << 3 << "没有正常响应";
    QTest::addRow("no image handle") << false << QByteArray("\"nullImageAtPage\": 2") << 1 << "第 2 页没有图像数据";
    // Six corrupt native headers, each at page 2, so only page 1 is written.
    for (const char *kind : {"headerSize", "shortBlock", "bits16", "bits32", "compressed", "hugeWidth"})
        QTest::addRow("corrupt native image: %s", kind)
            << false << QByteArray("\"malformedAtPage\": 2, \"malformed\": \"") + kind + "\"" << 1
            << "扫描仪传来的第 2 页图像无法读取";

    // A driver that breaks the standard, as real ones do. "sizeUntold": the
    // manager cannot say how large its blocks are, so only what the headers
    // and the announced layout witness can be checked.
    const QByteArray untold = "\"sizeUntold\": true, ";
    // The same page-2 fault through a manager that cannot report block sizes.
    for (const char *kind : {"heightLie", "sizeImageSmall", "widerThanInfo", "palette24", "headerSize", "bits32"})
        QTest::addRow("lying native header, size untold: %s", kind)
            << false << untold + "\"malformedAtPage\": 2, \"malformed\": \"" + kind + "\"" << 1
            << "扫描仪传来的第 2 页图像无法读取";
    // The source keeps returning success with handles and never ends the batch; the station is
    // expected to report that it does not respond.
    QTest::addRow("native successes with handles, never done")
        << false << untold + "\"handlesAtPage\": 2" << 1 << "没有正常响应";
    QTest::addRow("native image info fails") << false << QByteArray("\"imageInfoFailAtPage\": 3") << 2
                                             << "没有给出第 3 页的图像信息";
    QTest::addRow("native end of transfer fails") << false << QByteArray("\"endXferFailAtPage\": 2") << 2
                                                  << "未能结束第 2 页之后的传输";
    QTest::addRow("memory image info fails") << true << QByteArray("\"imageInfoFailAtPage\": 1") << 0
                                             << "没有给出第 1 页的图像信息";
    QTest::addRow("memory end of transfer fails") << true << QByteArray("\"endXferFailAtPage\": 3") << 3
                                                  << "未能结束第 3 页之后的传输";
    // Memory strips the source lies about at page 2 or 3. Pages before the lie are kept.
    QTest::addRow("strips of no rows") << true << untold + "\"stripLieAtPage\": 2, \"stripLie\": \"zeroRows\""
                                       << 1 << "没有正常响应";
    QTest::addRow("strips again and again at row 0")
        << true << untold + "\"stripLieAtPage\": 2, \"stripLie\": \"repeatRowZero\"" << 1 << "没有正常响应";
    QTest::addRow("page done before its rows")
        << true << untold + "\"stripLieAtPage\": 3, \"stripLie\": \"doneEarly\"" << 2 << "行中的";
    QTest::addRow("page done with rows never sent")
        << true << untold + "\"stripLieAtPage\": 2, \"stripLie\": \"gap\"" << 1 << "行中的";
    // A 65535 x 65535 page is refused with a "too large" message, keeping page 1.
    QTest::addRow("memory page of 65535 x 65535") << true << QByteArray("\"hugePageAtPage\": 2") << 1
                                                  << "太大";
    // A layout the strips cannot be read in is refused before any strip.
    QTest::addRow("image info: 8 bits in 3 samples") << true << QByteArray("\"infoLie\": \"samples\"") << 0
                                                     << "由 3 个样本、每个样本 8 位";
    QTest::addRow("compression announced, strips leave theirs unset")
        << true << QByteArray("\"infoLie\": \"compression\"") << 0 << "压缩格式";
    // Lies the batch survives: every page written, nothing said.
    for (const char *kind : {"nullHandle", "longFrame", "cameraFull", "sharedHandle"})
        for (const bool sizeUntold : {false, true})
            QTest::addRow("extended image info: %s%s", kind, sizeUntold ? ", size untold" : "")
                << true << (sizeUntold ? untold : QByteArray()) + "\"extInfoLie\": \"" + kind + "\"" << 6 << "";
    // Malformed resolution containers, which the batch survives with all six pages written.
    for (const char *kind : {"hugeCount", "indexPastCount", "arrayCountLies", "shortOneValue"})
        QTest::addRow("resolution container: %s", kind)
            << false << QByteArray("\"containerLie\": {\"cap\": \"ICAP_XRESOLUTION\", \"kind\": \"") + kind + "\"}"
            << 6 << "";
    // 3000 callbacks still give a full batch with no box.
    QTest::addRow("a flood of callbacks") << false << QByteArray("\"floodCallbacks\": 3000") << 6 << "";
}

void TransferTest::stops()
{
    QFETCH(bool, memory);
    QFETCH(QByteArray, faults);
    QFETCH(int, pagesWritten);
    QFETCH(QString, message);
    // Three sheets, duplex, at 8 bits: up to six pages. The fault members are wrapped in a faults
    // object.
    startStation(fixtureSource(3, "2.4", true, memory, "\"faults\": {" + faults + "}"), 8, true);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("S"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));

    scanAndWait();
    QStringList expected;
    // Length 2 names from S01, for example S01.png and S02.png when two pages are written.
    for (int i = 1; i <= pagesWritten; ++i)
        expected << QStringLiteral("S%1.png").arg(i, 2, 10, QLatin1Char('0'));
    QCOMPARE(filesIn(m_saveFolder), expected);
    QCOMPARE(child<MyTableWidget>("tableWidget")->rowCount(), pagesWritten);
    // An empty message means no box may appear; on failure the box's text is printed.
    if (message.isEmpty()) {
        QVERIFY2(m_boxes->count() == 0, qPrintable(m_boxes->count() ? m_boxes->last().text : QString()));
    } else {
        QCOMPARE(m_boxes->count(), 1);
        QVERIFY2(m_boxes->last().text.contains(message), qPrintable(m_boxes->last().text));
        // Every refusal names the page to scan again from: the first not on disk.
        const QString again = QStringLiteral("请从第 %1 页起重新扫描").arg(pagesWritten + 1);
        QVERIFY2(m_boxes->last().text.contains(again), qPrintable(m_boxes->last().text));
    }
    // The next batch starts at the page that did not arrive.
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QString::number(pagesWritten + 1));
    // Every written page is compared exactly at 8 bits and unturned, since this row sets no
    // rotation.
    for (int i = 0; i < pagesWritten; ++i) {
        const QString mismatch =
            compareFile(QDir(m_saveFolder).filePath(expected[i]),
                        atDepth(m_dir->filePath(QStringLiteral("sheet%1-%2.png").arg(i / 2).arg(i % 2 ? "back" : "front")), 8),
                        0, 8, false);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
}

void TransferTest::cancelledPageEndedAgain()
{
    // The source cancels page 2, refuses the first end of it, and refuses
    // the reset until the page is ended: the page is ended again and the
    // reset asked again, so the source is disabled and takes the next batch.
    startStation(fixtureSource(3, "2.4", true, false, R"("faults": {"cancelAtPage": 2, "endXferFailAtPage": 2})"), 8,
                 true);
    // Prefix S, length 2, PNG, so the only page of the first batch is S01.png.
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("S"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    // First batch: the source cancels page 2, so only S01 reaches disk.
    scanAndWait();
    QCOMPARE(filesIn(m_saveFolder), QStringList{"S01.png"});
    QCOMPARE(m_boxes->count(), 1);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("扫描仪取消了第 2 页的传送")), qPrintable(m_boxes->last().text));
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("请从第 2 页起重新扫描")), qPrintable(m_boxes->last().text));
    // Both buttons enabled shows the source went back to state 4 despite the refused end.
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
    QVERIFY(child<QPushButton>("pushButtonUnloadDS")->isEnabled());

    // Scanned again: the source cancels the second page of that batch too.
    scanAndWait();
    // The second batch numbers from 2, where the first one stopped.
    QCOMPARE(filesIn(m_saveFolder), (QStringList{"S01.png", "S02.png"}));
    QCOMPARE(m_boxes->count(), 2);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("请从第 3 页起重新扫描")), qPrintable(m_boxes->last().text));

    // Unloading closes the source. State 3 means the manager is still open, and unloading adds no
    // box.
    child<QPushButton>("pushButtonUnloadDS")->click();
    QCOMPARE(int(m_window->formScan->m_DSMState), 3);
    QCOMPARE(m_boxes->count(), 2);
    QVERIFY(child<QPushButton>("pushButtonLoadDS")->isEnabled());
}

void TransferTest::hostileTable_data()
{
    // Rows carry only an index; the test reads the same hostileRows() entry again.
    QTest::addColumn<int>("row");
    const QVector<HostileRow> rows = hostileRows();
    for (int i = 0; i < rows.size(); ++i)
        QTest::addRow("%s", rows[i].name) << i;
}

void TransferTest::hostileTable()
{
    QFETCH(int, row);
    const HostileRow r = hostileRows()[row];
    // TWPT_RGB maps to 24 bits, TWPT_BW to 1 bit, and any other pixel type to 8 bits.
    const int bits = r.pixelType == TWPT_RGB ? 24 : r.pixelType == TWPT_BW ? 1 : 8;
    // The row's own capabilities go into the source next to the fault members.
    startStation(fixtureSource(3, "2.4", true, r.memory, "\"faults\": {" + r.faults + "}", r.capabilities), bits,
                 true);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("H"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    scanAndWait();
    // A negative pagesWritten stands for the whole batch of six pages.
    const int pages = r.pagesWritten < 0 ? 6 : r.pagesWritten;
    QStringList expected;
    for (int i = 1; i <= pages; ++i)
        expected << QStringLiteral("H%1.png").arg(i, 2, 10, QLatin1Char('0'));
    QCOMPARE(filesIn(m_saveFolder), expected);
    QCOMPARE(child<MyTableWidget>("tableWidget")->rowCount(), pages);
    // An empty says string means no message box may appear.
    if (QByteArray(r.says).isEmpty()) {
        QVERIFY2(m_boxes->count() == 0, qPrintable(m_boxes->count() ? m_boxes->last().text : QString()));
    } else {
        QCOMPARE(m_boxes->count(), 1);
        QVERIFY2(m_boxes->last().text.contains(QString::fromUtf8(r.says)), qPrintable(m_boxes->last().text));
        const QString again = QStringLiteral("请从第 %1 页起重新扫描").arg(pages + 1);
        QVERIFY2(m_boxes->last().text.contains(again), qPrintable(m_boxes->last().text));
    }
    // The next start number is the first page not on disk.
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QString::number(pages + 1));
    for (int i = 0; i < pages; ++i) {
        const QString sheet = m_dir->filePath(QStringLiteral("sheet%1-%2.png").arg(i / 2).arg(i % 2 ? "back" : "front"));
        const QString mismatch = compareFile(QDir(m_saveFolder).filePath(expected[i]), atDepth(sheet, bits), 0, bits, false);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
}

void TransferTest::failedWriteStopsBatch_data()
{
    QTest::addColumn<bool>("memory");
    QTest::addRow("native") << false;
    QTest::addRow("memory") << true;
}

void TransferTest::failedWriteStopsBatch()
{
    // Runs once with native transfers and once with memory transfers.
    QFETCH(bool, memory);
    {
        startStation(fixtureSource(3, "2.4", true, memory, QByteArray()), 8, true);
        child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("W"));
        child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
        child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
        // The third page's name is taken by a folder, the fourth by a page
        // of an earlier batch that must survive.
        QVERIFY(QDir(m_saveFolder).mkdir(QStringLiteral("W03.png")));
        // An unrelated W04.png from an earlier batch, with known content.
        const QString earlier = QDir(m_saveFolder).filePath(QStringLiteral("W04.png"));
        QVERIFY(writeFile(earlier, "earlier page"));

        scanAndWait();
        // The folder W03.png is not a file, so filesIn omits it. The batch stops at page 3, so W04
        // keeps its earlier bytes.
        QCOMPARE(filesIn(m_saveFolder), (QStringList{"W01.png", "W02.png", "W04.png"}));
        QCOMPARE(fileBytes(earlier), QByteArray("earlier page"));
        // Only the two saved pages are listed, and the next start is 3.
        QCOMPARE(child<MyTableWidget>("tableWidget")->rowCount(), 2);
        QCOMPARE(m_boxes->count(), 1);
        QVERIFY2(m_boxes->last().text.contains(QStringLiteral("图像文件保存失败")), qPrintable(m_boxes->last().text));
        QVERIFY2(m_boxes->last().text.contains(QStringLiteral("W03.png")), qPrintable(m_boxes->last().text));
        QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QStringLiteral("3"));
        // No temporary file is left beside the pages.
        QCOMPARE(QDir(m_saveFolder).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }
}

void TransferTest::startOutsideState6()
{
    // One sheet, single-sided.
    startStation(fixtureSource(1, "2.4", true, false, QByteArray()), 8, false);
    FormScan *form = m_window->formScan;
    QCOMPARE(int(form->m_DSMState), 4);
    // Calling startScan directly in state 4 must do nothing: the state, the folder and the boxes
    // all stay as they were.
    form->startScan();  // as a stray transfer-ready would
    QCOMPARE(int(form->m_DSMState), 4);
    QVERIFY(filesIn(m_saveFolder).isEmpty());
    QCOMPARE(m_boxes->count(), 0);
}

void TransferTest::pixelLayouts_data()
{
    QTest::addColumn<bool>("memory");
    QTest::addColumn<int>("bits");  // 0: a palette page of 8 bits
    QTest::addColumn<QByteArray>("caps");
    // In TWAIN, pixel flavour 1 is vanilla and 0 is chocolate; an enumeration lets the station
    // pick 0.
    const QByteArray settableVanilla =
        R"("ICAP_PIXELFLAVOR": {"type": "UINT16", "enumeration": [0, 1], "current": 1})";
    // A read-only value the station cannot change, so it must convert.
    const QByteArray fixedVanilla = R"("ICAP_PIXELFLAVOR": {"type": "UINT16", "value": 1, "readOnly": true})";
    // In TWAIN, bit order 0 is least significant bit first.
    const QByteArray settableLsb = R"("ICAP_BITORDER": {"type": "UINT16", "enumeration": [0, 1], "current": 0})";
    const QByteArray fixedLsb = R"("ICAP_BITORDER": {"type": "UINT16", "value": 0, "readOnly": true})";
    // Pixel type 3 is the palette type in TWAIN, and it is the only type offered.
    const QByteArray palette = R"("ICAP_PIXELTYPE": {"type": "UINT16", "enumeration": [3], "current": 3})";
    // The source either takes the layout the station reads, or keeps its
    // own and the station converts; native images carry it in their palette.
    for (const bool memory : {true, false}) {
        const char *kind = memory ? "memory" : "native";
        QTest::addRow("%s grey, vanilla given up", kind) << memory << 8 << settableVanilla;
        QTest::addRow("%s grey, vanilla kept", kind) << memory << 8 << fixedVanilla;
        QTest::addRow("%s b/w, vanilla kept", kind) << memory << 1 << fixedVanilla;
        QTest::addRow("%s b/w, least significant bit first given up", kind) << memory << 1 << settableLsb;
        QTest::addRow("%s b/w, least significant bit first kept", kind) << memory << 1 << fixedLsb;
        QTest::addRow("%s b/w, vanilla and least significant bit first kept", kind)
            << memory << 1 << fixedVanilla + ", " + fixedLsb;
        QTest::addRow("%s palette page", kind) << memory << 0 << palette;
    }
}

void TransferTest::pixelLayouts()
{
    QFETCH(bool, memory);
    QFETCH(int, bits);
    QFETCH(QByteArray, caps);
    // For the palette rows bits is 0, so startStation leaves the source's palette type as it is.
    startStation(fixtureSource(2, "2.4", true, memory, QByteArray(), caps), bits, true);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("P"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    scanAndWait();
    QVERIFY2(m_boxes->count() == 0, qPrintable(m_boxes->count() ? m_boxes->last().text : QString()));
    const QStringList names = {"P01.png", "P02.png", "P03.png", "P04.png"};
    QCOMPARE(filesIn(m_saveFolder), names);
    for (int i = 0; i < names.size(); ++i) {
        // Palette pages are expected as 8-bit grey. Every row, including 1 bit, is compared by
        // qGray, exactly and unturned.
        const QImage upright = atDepth(
            m_dir->filePath(QStringLiteral("sheet%1-%2.png").arg(i / 2).arg(i % 2 ? "back" : "front")), bits ? bits : 8);
        const QString mismatch = compareFile(QDir(m_saveFolder).filePath(names[i]), upright, 0, 8, false);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
}

// Two ways to end a running batch: the wait box's button, or closing the window.
void TransferTest::stopOrClose(bool close)
{
    FormScan *form = m_window->formScan;
    if (close) {
        // The answer is queued before close(), so the question about a running batch is answered
        // yes and close() returns true.
        m_boxes->queueAnswer(QMessageBox::Yes);
        QVERIFY(m_window->close());
        return;
    }
    // The wait box must exist; its button named pushButton is clicked.
    QVERIFY(form->dialogWait);
    findNamed<QPushButton>(form->dialogWait.data(), "pushButton")->click();
}

void TransferTest::refusedStop_data()
{
    QTest::addColumn<bool>("memory");
    QTest::addColumn<bool>("close");
    // For each transfer kind, one row stops from the box and one closes the window.
    for (const bool memory : {false, true}) {
        QTest::addRow("%s, 停止", memory ? "memory" : "native") << memory << false;
        QTest::addRow("%s, window closed", memory ? "memory" : "native") << memory << true;
    }
}

void TransferTest::refusedStop()
{
    // The feeder never runs out, the count stays unknown and the source
    // refuses to stop its feeder: the batch ends after the page it holds.
    QFETCH(bool, memory);
    QFETCH(bool, close);
    startStation(fixtureSource(2, "2.4", true, memory,
                               R"("countKnown": false, "faults": {"stopFeederRefused": true, "endlessFeeder": true})"),
                 8, true);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("R"));
    // Length 5, so files are R00001.png and up.
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("5"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    FormScan *form = m_window->formScan;
    // Created before the click, so every trace line of the batch is collected.
    SimLog log;
    QSignalSpy ended(form, &FormScan::batchEnded);
    child<QPushButton>("pushButtonGoScan")->click();
    // At least three pages must be listed before stopping, so the stop lands mid-batch.
    QTRY_VERIFY(child<MyTableWidget>("tableWidget")->rowCount() >= 3);
    QElapsedTimer clock;
    clock.start();
    stopOrClose(close);
    // The batch may already have ended inside stopOrClose, so a count of 1 is accepted without
    // waiting.
    QVERIFY(ended.count() == 1 || ended.wait(20000));
    // The end must come well within 20 s even though the feeder never stops.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(!form->scanThread->isRunning());
    // Closed, the window also closed the source and the manager.
    QCOMPARE(int(form->m_DSMState), close ? 2 : 4);
    // The station asked the source to stop feeding and then to reset.
    QVERIFY(log.contains(QStringLiteral("MSG_STOPFEEDER")));
    QVERIFY(log.contains(QStringLiteral("MSG_RESET")));
    // Every page that arrived is on disk, in order; none after the reset.
    QCoreApplication::processEvents();
    const QStringList files = filesIn(m_saveFolder);
    // Files must be numbered without gaps from R00001.
    QVERIFY(files.size() >= 3);
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(files[i], QStringLiteral("R%1.png").arg(i + 1, 5, 10, QLatin1Char('0')));
    if (close) {
        // The question says a batch runs; once it ended, from which page
        // to scan again. What the batch says goes to the console.
        QCOMPARE(m_boxes->count(), 2);
        QVERIFY2(m_boxes->boxes().first().text.contains(QStringLiteral("扫描正在进行")),
                 qPrintable(m_boxes->boxes().first().text));
        QVERIFY2(m_boxes->last().text.contains(QStringLiteral("第 %1 页起").arg(files.size() + 1)),
                 qPrintable(m_boxes->last().text));
        return;
    }
    // Each file on disk is also listed in the table.
    QCOMPARE(child<MyTableWidget>("tableWidget")->rowCount(), files.size());
    QTRY_COMPARE(m_boxes->count(), 1);
    // The box says the source did not accept stopping the feeder, and names the first page not on
    // disk.
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("不接受停止进纸")), qPrintable(m_boxes->last().text));
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("第 %1 页").arg(files.size() + 1)),
             qPrintable(m_boxes->last().text));
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QString::number(files.size() + 1));
}

void TransferTest::closeWaitsForPagesOnTheirWay_data()
{
    QTest::addColumn<bool>("memory");
    QTest::addRow("native") << false;
    QTest::addRow("memory") << true;
}

void TransferTest::closeWaitsForPagesOnTheirWay()
{
    // A slow source takes the stop and still delivers the five pages in its
    // feeder, more slowly than any fixed wait: closing keeps every one.
    QFETCH(bool, memory);
    startStation(fixtureSource(5, "2.4", true, memory,
                               R"("faults": {"pageDelayMs": 700, "pagesInFlight": 5, "stopFeederOnce": true})"),
                 8, true);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("W"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    child<QPushButton>("pushButtonGoScan")->click();
    // Up to 10 s for the slow source's first two pages.
    QTRY_VERIFY_WITH_TIMEOUT(child<MyTableWidget>("tableWidget")->rowCount() >= 2, 10000);
    const int before = child<MyTableWidget>("tableWidget")->rowCount();
    stopOrClose(true);
    // close() returns only after the batch is over.
    QVERIFY(!m_window->formScan->batchRunning());
    const QStringList files = filesIn(m_saveFolder);
    // The five pages in the feeder must all arrive after the stop, and no more than the 10 pages
    // of five duplex sheets can exist.
    QVERIFY2(files.size() >= before + 5 && files.size() <= 10,
             qPrintable(QStringLiteral("%1 pages after %2").arg(files.size()).arg(before)));
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(files[i], QStringLiteral("W%1.png").arg(i + 1, 2, 10, QLatin1Char('0')));
    // The question, then the box naming the first page not on disk.
    QCOMPARE(m_boxes->count(), 2);
    QVERIFY2(m_boxes->boxes().first().text.contains(QStringLiteral("扫描正在进行")),
             qPrintable(m_boxes->boxes().first().text));
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("第 %1 页起").arg(files.size() + 1)),
             qPrintable(m_boxes->last().text));
}

void TransferTest::pageThatNeverEnds_data()
{
    QTest::addColumn<bool>("close");
    QTest::addRow("停止") << false;
    QTest::addRow("window closed") << true;
}

namespace {

// Holds the scan thread inside a strip request of the second page until the
// station has been asked to stop, so the stop lands while the page streams.
struct StripHold
{
    // Set by the test before the hook is installed; read from the scan thread.
    FormScan *form = nullptr;
    // Counts MSG_ENDXFER calls; a count of 1 or more means page 1 has ended.
    std::atomic<int> endXfers{0};
    // Counts memory strip calls made after page 1 ended.
    std::atomic<int> strips{0};
    // True while the hook holds the scan thread; the test waits on it.
    std::atomic<bool> holding{false};

    // Called for each call to the simulated manager.
    static void hook(TW_UINT32, TW_UINT16 dat, TW_UINT16 msg, void *context)
    {
        auto *self = static_cast<StripHold *>(context);
        if (dat == DAT_PENDINGXFERS && msg == MSG_ENDXFER)
            ++self->endXfers;
        // Holds on the third strip request after the first end. For example, if page 1 ends and
        // then page 2 asks three times, the third ask is held.
        if (dat != DAT_IMAGEMEMXFER || self->endXfers < 1 || ++self->strips != 3)
            return;
        self->holding = true;
        // tryAcquire on an empty semaphore times out after 5 ms, which makes it a short sleep
        // between checks of m_stopRequested.
        QSemaphore never;
        while (!self->form->m_stopRequested)
            never.tryAcquire(1, 5);
        self->holding = false;
    }
};

} // namespace

void TransferTest::pageThatNeverEnds()
{
    // The second page announces no length and its strips never end.
    QFETCH(bool, close);
    // Two sheets, memory transfers, duplex; page 2 announces no length and its strips never end.
    startStation(fixtureSource(2, "2.4", true, true, R"("faults": {"endlessPageAtPage": 2})"), 8, true);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("E"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    FormScan *form = m_window->formScan;
    StripHold hold;
    hold.form = form;
    // Installed before the click, so every call of the batch is counted.
    SimSession::setCallHook(&StripHold::hook, &hold);
    QSignalSpy ended(form, &FormScan::batchEnded);
    child<QPushButton>("pushButtonGoScan")->click();
    // Stops only once the scan thread is held inside page 2.
    QTRY_VERIFY(hold.holding);
    QElapsedTimer clock;
    clock.start();
    stopOrClose(close);
    QVERIFY(ended.count() == 1 || ended.wait(20000));
    // The hook is removed after the batch ends and before hold leaves scope.
    SimSession::setCallHook(nullptr, nullptr);
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY(!form->scanThread->isRunning());
    // Closed, the window also closed the source and the manager.
    QCOMPARE(int(form->m_DSMState), close ? 2 : 4);
    // Lets queued updates land before the folder is listed.
    QCoreApplication::processEvents();
    // The first page is written, the endless one is not.
    QCOMPARE(filesIn(m_saveFolder), QStringList{"E01.png"});
    if (close) {
        // The question, and once the batch ended where to scan again from;
        // no box of the batch held the closing.
        QCOMPARE(m_boxes->count(), 2);
        QVERIFY2(m_boxes->last().text.contains(QStringLiteral("第 2 页起")), qPrintable(m_boxes->last().text));
        // The endless page was received in part and not saved: the box does
        // not say that everything sent was saved.
        QVERIFY2(m_boxes->last().text.contains(QStringLiteral("第 2 页及以后的页面没有保存")),
                 qPrintable(m_boxes->last().text));
        return;
    }
    // Stopping from the box gives one box saying page 2 never finished, and the start number
    // becomes 2.
    QTRY_COMPARE(m_boxes->count(), 1);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("传送第 2 页的图像一直没有结束")),
             qPrintable(m_boxes->last().text));
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QStringLiteral("2"));
}

// QTEST_MAIN supplies main(). The moc file is included because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TransferTest)
#include "transfer_test.moc"

void TransferTest::slowSource_data()
{
    // Rows carry only an index into slowRows().
    QTest::addColumn<int>("row");
    const QVector<SlowRow> rows = slowRows();
    for (int i = 0; i < rows.size(); ++i)
        QTest::addRow("%s", rows[i].name) << i;
}

void TransferTest::slowSource()
{
    QFETCH(int, row);
    const SlowRow r = slowRows()[row];
    // The action is "scan" to let the batch finish, "stop" for the box's button, or "close" to
    // close the window.
    const QString action = QString::fromLatin1(r.action);
    SimLog log;
    // Measures gaps in the window's event handling; startStation restarts it before loading.
    WindowPulse pulse;
    // Records how many pages had ended when the stop arrived.
    const StopLanding landing;
    // kSlowSheets sheets, one-sided.
    startStation(fixtureSource(kSlowSheets, "2.4", true, r.memory, "\"faults\": {" + r.faults + "}"), 8, false,
                 &pulse);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("W"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    FormScan *form = m_window->formScan;
    child<QPushButton>("pushButtonGoScan")->click();
    // Waits up to 20 s for one page on disk and the wait box showing, then stops or closes.
    if (action != QLatin1String("scan")) {
        // Page 2 is being scanned, inside the call, and the box says so.
        QTRY_VERIFY_WITH_TIMEOUT(filesIn(m_saveFolder).size() == 1 && shownWaitBox(), 20000);
        stopOrClose(action == QLatin1String("close"));
    }
    // After closing, the window is already done; otherwise the batch must end and the box must go.
    if (action != QLatin1String("close"))
        QTRY_VERIFY_WITH_TIMEOUT(!form->batchRunning() && form->m_DSMState == 4 && !shownWaitBox(), 40000);
    pulse.stop();
    // The window never went more than 2 s without handling events.
    QVERIFY2(pulse.maxGap() <= 2000, qPrintable(QString::number(pulse.maxGap())));
    QVERIFY(pulse.boxSeen());
    // The station must not mark the source as hung.
    QVERIFY(!FormScan::sourceHung());
    int pages = r.pagesWritten;
    if (action != QLatin1String("scan")) {
        // The box may still show page 1's call as it lands on disk: the
        // feeder then stops before page 2 is fed. It stops after the page
        // it had fed when asked, whichever that was.
        const int ended = landing.endedBeforeStop();
        QVERIFY2(ended >= 1 && ended < kSlowSheets, qPrintable(QString::number(ended)));
        // For example, if one page had ended when stopping, W01 and W02 are expected.
        pages = ended + 1;
    }
    QStringList expected;
    for (int i = 1; i <= pages; ++i)
        expected << QStringLiteral("W%1.png").arg(i, 2, 10, QLatin1Char('0'));
    QCOMPARE(filesIn(m_saveFolder), expected);
    // Single-sided, so page i is sheet i's front.
    for (int i = 0; i < pages; ++i) {
        const QString sheet = m_dir->filePath(QStringLiteral("sheet%1-front.png").arg(i));
        const QString mismatch = compareFile(QDir(m_saveFolder).filePath(expected[i]), atDepth(sheet, 8), 0, 8, false);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    // No box may say the source does not respond (没有响应).
    for (const MessageBoxSpec &said : m_boxes->boxes())
        QVERIFY2(!said.text.contains(QStringLiteral("没有响应")), qPrintable(said.text));
    if (action == QLatin1String("close")) {
        // The question, then where to scan again from: the first page not on disk.
        QCOMPARE(m_boxes->count(), 2);
        QVERIFY2(m_boxes->last().text.contains(QStringLiteral("第 %1 页起").arg(pages + 1)),
                 qPrintable(m_boxes->last().text));
        return;
    }
    QCOMPARE(m_boxes->count(), 0);
    if (action == QLatin1String("stop"))
        QVERIFY(log.contains(QStringLiteral("MSG_STOPFEEDER")));
    // The next start number is the first page not on disk.
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QString::number(pages + 1));
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
}

void TransferTest::waitsThatAddUp()
{
    // 连接 reads, 扫描 sets every capability, each call taking 1.5 s: the
    // station's box shows within the bound of each action, while the single
    // call under way has run less than it takes to show one call.
    prepare(*m_dir, sources({fixtureSource(1, "2.4", true, false, "\"faults\": {" + kSlowCapabilities + "}")}),
            "[Main]\nSavePath=" + m_saveFolder.toUtf8() + "\n");
    m_window = std::make_unique<MainWindow>();
    FormScan *form = m_window->formScan;
    child<QComboBox>("comboBoxDataSource")->setCurrentIndex(0);
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("W"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("2"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("png"));
    // Each button is clicked with a fresh probe, and the wait box must show within
    // kWaitsAddUpBoxMs.
    for (const char *button : {"pushButtonLoadDS", "pushButtonGoScan"}) {
        WaitBoxProbe probe;
        child<QPushButton>(button)->click();
        checkWaitsAddUp(probe, kWaitsAddUpBoxMs, QStringLiteral("扫描参数"));
        // A failure inside checkWaitsAddUp only returns from that helper, so the test stops here.
        if (QTest::currentTestFailed())
            return;
        // Over with the action.
        QVERIFY(!shownWaitBox());
    }
    // Up to 30 s for the one-page batch to end and its thread to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!form->batchRunning(), 30000);
    QTRY_VERIFY(!form->scanThread->isRunning());
    QCOMPARE(filesIn(m_saveFolder), QStringList{"W01.png"});
    QCOMPARE(m_boxes->count(), 0);
    QVERIFY(!FormScan::sourceHung());
}
