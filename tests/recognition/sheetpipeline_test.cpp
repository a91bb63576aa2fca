// Whole sheets through the pipeline: synthetic scans rendered from a template,
// turned, shifted, scaled, noisy, compressed and printed in red, read back
// against what the student marked; and one failing perturbation per row.

#include "answers.h"
#include "fulldisk.h"
#include "pipelinefixture.h"
#include "testshards.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// Renders exam sheets from a SheetSpec template through a PipelineFixture, writes each student's
// pages as image files, runs the recognition pipeline into a RecordingSink, and checks the rows,
// results, signals, log lines and cut images the sink recorded. Most tests follow one order: build
// the spec, make the fixture and check ok(), add roster students, write pages, optionally tamper
// with the pages, the fixture's model or the sink's rows, then run and inspect the sink. Every
// test uses its own folder under the shared temporary directory, mostly named after its data tag,
// so no two runs see each other's output. These declarations register the enum and Distortion
// types so QTest::addColumn and QFETCH can carry them as data columns.
Q_DECLARE_METATYPE(SheetSpec::AnchorKind)
Q_DECLARE_METATYPE(SheetSpec::CodeKind)
Q_DECLARE_METATYPE(Distortion)

namespace {

// A cut image is never smaller than its block and holds it whole, each
// edge out of the block's as the page was read by no more than the doubt
// the page leaves gives (see heldByDoubt).
void verifyHeld(PipelineFixture &fx, const cv::Mat &cut, const SheetSpec::SubjectBlock &b, const StudentMarks &marks,
                const Distortion &distortion, const QString &page, const QString &key)
{
    // An empty matrix means readGrey found no decodable image at the cut's path.
    QVERIFY(!cut.empty());
    // Builds the failure text, for example "1-3: 312 x 160 for 300 x 150": the key, then the cut's
    // size, then the block's template size.
    QString where = QStringLiteral("%1: %2 x %3 for %4 x %5")
                        .arg(key).arg(cut.cols).arg(cut.rows).arg(b.rect.width()).arg(b.rect.height());
    // The cut may be larger than the block on either axis, never smaller.
    QVERIFY2(cut.cols >= b.rect.width() && cut.rows >= b.rect.height(), qPrintable(where));
    // The fixture locates the block's edges inside the cut from the student's marks, the
    // distortion and the scanned page, and reports them together with a text for messages.
    const PipelineFixture::CutEdges e = fx.cutEdges(cut, b, marks, distortion, page);
    where += QStringLiteral(", ") + e.text();
    // The edges must be found, and their offset from the block's position as read must stay within
    // the doubt the page allows.
    QVERIFY2(e.found && e.withinDoubt(), qPrintable(where));
    // No edge of the block may fall outside the cut.
    QVERIFY2(e.whole(), qPrintable(where));
}


// Collects the path column of the sink's image rows in row order, so a test can check that a run
// leaves every row on its own page.
QStringList pathsOf(const RecordingSink &sink)
{
    QStringList out;
    for (const RecordingSink::ImageRow &r : sink.imageRows())
        out << r.path;
    return out;
}

// Paints a page rectangle white (or any grey) in a written page file.
bool paintOver(const QString &path, const QRect &rect, int grey = 255)
{
    // Reading with IMREAD_UNCHANGED keeps the file's channels and depth, so the rewritten page
    // differs only inside the painted rectangle.
    cv::Mat page = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
    // Returns false on an unreadable file so the caller's QVERIFY fails before the pipeline runs.
    if (page.empty())
        return false;
    // Scalar::all fills every channel with the same value; grey 0 paints black, which the
    // wide-anchor case uses to widen an anchor rather than erase it.
    cv::rectangle(page, cv::Rect(rect.x(), rect.y(), rect.width(), rect.height()), cv::Scalar::all(grey),
                  cv::FILLED);
    // The output format follows the path's extension, so the page stays in the format it was
    // written in.
    return cv::imwrite(QFile::encodeName(path).toStdString(), page);
}

// Keeps the top-left part of a page file, dropping columns from the right and rows from the
// bottom; both counts must leave a positive width and height, or the OpenCV region is invalid.
bool cropPage(const QString &path, int dropColumns, int dropRows)
{
    const cv::Mat page = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
    if (page.empty())
        return false;
    // clone copies the region into its own buffer before it is written back over the same file.
    const cv::Mat cut = page(cv::Rect(0, 0, page.cols - dropColumns, page.rows - dropRows)).clone();
    return cv::imwrite(QFile::encodeName(path).toStdString(), cut);
}

// Looks at the exam folder the moment a sheet is reported done: every item
// image of the sheet must be complete by then.
class ItemImageCheckingSink : public RecordingSink {
public:
    // The page paths become the sink's image rows; examDir is the folder in which the item images
    // are looked for.
    ItemImageCheckingSink(const QStringList &paths, const QString &examDir)
        : RecordingSink(paths), m_examDir(examDir) {}

    // Runs when a worker reports a sheet done, so every check here sees the exam folder exactly as
    // it stands at that moment, before the base sink records the signal.
    void processForOneStudentSuccessed(int start, int end, int resultRowIndex, QStringList paths) override
    {
        // value returns a default row for an index the sink does not hold, which yields no names
        // and so checks nothing.
        const ResultRow result = results().value(resultRowIndex);
        QStringList names;
        // One image name per objective item, "objects/<code>-<item>".
        for (int item : result.objectives.keys())
            names << QStringLiteral("objects/%1-%2").arg(result.code).arg(item);
        // A choice is held as "o-<n>"; mid(2) drops the "o-" so the name is
        // "optionals/<code>-<n>".
        for (const QString &chosen : result.optionals)
            names << QStringLiteral("optionals/%1-%2").arg(result.code, chosen.mid(2));
        QStringList missing;
        for (const QString &name : names) {
            // Each name must exist as both a -o.jpg and a -b.png file.
            for (const char *suffix : {"-o.jpg", "-b.png"}) {
                const QString file = m_examDir + QLatin1Char('/') + name + QLatin1String(suffix);
                // A file that is absent, or not yet complete enough to decode, reads as empty and
                // is listed as missing.
                if (TestUtil::readGrey(file).empty())
                    missing << file;
            }
        }
        {
            // Several workers can report sheets at once, so the list and the counter are only
            // touched under the mutex.
            QMutexLocker lock(&m_checkMutex);
            m_missing << missing;
            // Counts item names, not files: each name stands for two files.
            m_checked += names.size();
        }
        // Forwarding keeps the base sink's records of names and events identical to those of a
        // plain RecordingSink.
        RecordingSink::processForOneStudentSuccessed(start, end, resultRowIndex, paths);
    }

    // Both accessors lock and return copies, so a test may read them while workers still report.
    QStringList missing() const { QMutexLocker lock(&m_checkMutex); return m_missing; }
    int checked() const { QMutexLocker lock(&m_checkMutex); return m_checked; }

private:
    const QString m_examDir;
    // Mutable so the const accessors can lock it.
    mutable QMutex m_checkMutex;
    QStringList m_missing;
    int m_checked = 0;
};

} // namespace

// Qt Test case whose private slots run in declaration order; every slot with a _data twin runs
// once per data row, fetching that row's columns with QFETCH.
class SheetPipelineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void testReadsDistortedSheets_data();
    void testReadsDistortedSheets();
    void testFailures_data();
    void testFailures();
    void testAbsentMarkLeavesPageAsScanned();
    void testSignalOrder_data();
    void testSignalOrder();
    void testDuplicateCodes_data();
    void testDuplicateCodes();
    void testRosterCodes_data();
    void testRosterCodes();
    void testProcessedRowsAreSkipped();
    void testIrregularCountMismatchRefused_data();
    void testIrregularCountMismatchRefused();
    void testItemImagesOnDiskWhenSheetReported();
    void testScaledSheets_data();
    void testScaledSheets();

private:
    // Removed with everything inside it when the test object is destroyed; each test works in a
    // subfolder of it.
    QTemporaryDir m_dir;
};

void SheetPipelineTest::initTestCase()
{
    // Invalid when the directory could not be created, in which case every test below would write
    // nowhere.
    QVERIFY(m_dir.isValid());
}

void SheetPipelineTest::testReadsDistortedSheets_data()
{
    // Columns: the anchor style, the code style and its direction, the distortion applied to every
    // page, whether the pipeline reads through the red filter, and the scan resolution.
    QTest::addColumn<SheetSpec::AnchorKind>("anchor");
    QTest::addColumn<SheetSpec::CodeKind>("codeKind");
    QTest::addColumn<int>("codeDirection");
    QTest::addColumn<Distortion>("distortion");
    QTest::addColumn<bool>("redFilter");
    QTest::addColumn<int>("dpi");

    // One-letter aliases keep each row on one line.
    const auto R = SheetSpec::BlackRectangles;
    const auto T = SheetSpec::PrintedText;
    const auto B = SheetSpec::CodeBubbles;
    const auto C = SheetSpec::CodeBarcode;
    // Builds a Distortion from positional values; the defaults give scale 1, no blur, no noise,
    // jpeg 0 and black print, so the first rows pass only the turn and the shift.
    auto d = [](double angle, double dx, double dy, double scale = 1.0, int blur = 0, double noise = 0,
                int jpeg = 0, bool red = false) {
        Distortion x;
        x.rotationDegrees = angle;
        x.dx = dx;
        x.dy = dy;
        x.scale = scale;
        x.blurKernel = blur;
        x.noiseSigma = noise;
        x.jpegQuality = jpeg;
        x.redPrint = red;
        return x;
    };
    // The untouched page, the baseline every other row varies.
    QTest::newRow("rectangles, bubbles, clean") << R << B << 0 << d(0, 0, 0) << false << 150;
    QTest::newRow("rectangles, bubbles, turned 2.5 and shifted") << R << B << 0 << d(2.5, 15, -10) << false << 150;
    QTest::newRow("rectangles, bubbles, turned -3, noisy JPEG") << R << B << 0 << d(-3, -8, 12, 1.0, 0, 4, 85) << false << 150;
    // codeDirection 1 lays the code downward; scale 1.003 is the +0.3% of the name.
    QTest::newRow("rectangles, downward bubbles, scale +0.3%") << R << B << 1 << d(1, 5, 5, 1.003) << false << 150;
    QTest::newRow("rectangles, bubbles, scale -0.3%, blurred") << R << B << 0 << d(-1, 0, 0, 0.997, 3) << false << 150;
    QTest::newRow("rectangles, barcode, turned -1.5") << R << C << 0 << d(-1.5, 10, 3) << false << 150;
    QTest::newRow("rectangles, vertical barcode") << R << C << 1 << d(0.8, -4, 6) << false << 150;
    QTest::newRow("printed text, bubbles, clean") << T << B << 0 << d(0, 0, 0) << false << 150;
    QTest::newRow("printed text, bubbles, turned 1.5 and shifted") << T << B << 0 << d(1.5, 12, 9) << false << 150;
    QTest::newRow("printed text, barcode, turned -2.5, blurred JPEG") << T << C << 0 << d(-2.5, -6, -6, 1.0, 3, 2, 80) << false << 150;
    // Pages printed in red read back only with the red filter column set to true.
    QTest::newRow("red print read through the red channel") << R << B << 0 << d(1, 4, -4, 1.0, 0, 2, 90, true) << true << 150;
    QTest::newRow("red print, printed text") << T << B << 0 << d(-1, 0, 8, 1.0, 0, 0, 0, true) << true << 150;
    // Turned a degree and more: the blocks farthest below the text lie
    // 1,200 px from it at 150 dpi, twice that at 300.
    for (int dpi : {150, 300}) {
        // At 150 dpi this adds rows for 2.0 and 2.5 degrees only; at 300 dpi all four angles, six
        // rows in all.
        for (double degrees : {1.5, 2.0, 2.5, -2.5}) {
            if (dpi == 150 && (degrees == 1.5 || degrees == -2.5))
                continue; // rows above
            // Shifts grow with the resolution so they cover the same paper distance: at 300 dpi
            // move is 2, giving dx -10 and dy 14.
            const double move = dpi / 150.0;
            QTest::newRow(qPrintable(QStringLiteral("printed text, %1 dpi, turned %2").arg(dpi).arg(degrees)))
                << T << B << 0 << d(degrees, -5 * move, 7 * move, 1.0, 0, 2, 85) << false << dpi;
        }
    }
}

void SheetPipelineTest::testReadsDistortedSheets()
{
    QFETCH(SheetSpec::AnchorKind, anchor);
    QFETCH(SheetSpec::CodeKind, codeKind);
    QFETCH(int, codeDirection);
    QFETCH(Distortion, distortion);
    QFETCH(bool, redFilter);
    QFETCH(int, dpi);

    RecognitionSettings settings;
    settings.redFilter = redFilter;
    settings.subjectImageFormatIndex = 0;
    // The exam folder is named after the data tag, with spaces turned into underscores.
    const QString exam = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    // Two pages per student, at the row's resolution and code direction.
    PipelineFixture fx(SheetSpec::standard(anchor, codeKind, 2, dpi, codeDirection), exam, settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));

    QVector<StudentMarks> students;
    QStringList paths;
    for (int s = 0; s < 2; ++s) {
        // Seeds 11 and 12 make the marks the same on every run; scribbles add stray marks the
        // reader must ignore.
        StudentMarks marks = StudentMarks::random(fx.spec(), quint32(11 + s));
        marks.scribbles = true;
        students << marks;
        // Roster ids 100 and 101 let the result rows be matched back to each student.
        fx.addStudent(fx.spec().expectedCode(marks), 100 + s);
        Distortion perPage = distortion;
        // A different noise variant per student keeps the two sheets' noise from being identical.
        perPage.noiseVariant = quint32(s + 3);
        paths << fx.writeStudent(marks, perPage, s);
    }
    // Two students with two pages each.
    QCOMPARE(paths.size(), 4);

    RecordingSink sink(paths);
    // One worker, with the row's settings passed to the run as well.
    fx.run(sink, paths.size(), 1, &settings);

    // Every page row must be accepted; one refused page fails the row.
    for (const RecordingSink::ImageRow &row : sink.imageRows())
        QCOMPARE(row.result, QStringLiteral("√"));
    for (int s = 0; s < students.size(); ++s) {
        const StudentMarks &marks = students.at(s);
        const QString code = fx.spec().expectedCode(marks);
        // resultFor gives null when no result row carries the code.
        const RecordingSink::ResultRow *result = sink.resultFor(code);
        QVERIFY2(result, qPrintable(code));
        QCOMPARE(result->studentId, 100 + s);
        // Student s owns rows s*2 and s*2+1, in page order.
        QCOMPARE(result->pagePaths, paths.mid(s * 2, 2));

        // Optional choices, in group order.
        QStringList chosen;
        // The expected choices in group order, each as "o-" plus the chosen candidate.
        for (int g = 0; g < fx.spec().optionalGroups.size(); ++g)
            chosen << QStringLiteral("o-") + fx.spec().expectedOptionalChoice(marks, g);
        QCOMPARE(result->optionals, chosen);

        float total = 0.0f;
        for (int item : fx.spec().objectiveItems()) {
            const bool optional = fx.spec().isOptionalItem(item);
            // Plain items are always read; an item of an optional block or an optional irregular
            // question is read only if its candidate was chosen.
            bool enabled = !optional;
            for (const SheetSpec::ObjectBlock &b : fx.spec().objectBlocks) {
                if (b.contains(item) && b.optional)
                    enabled = chosen.contains(QStringLiteral("o-%1").arg(b.optional));
            }
            for (const SheetSpec::IrregularQuestion &q : fx.spec().irregularQuestions) {
                if (q.item == item && q.optional)
                    enabled = chosen.contains(QStringLiteral("o-%1").arg(q.optional));
            }
            if (!enabled) {
                // An item of an unchosen candidate must leave no objective behind.
                QVERIFY2(!result->objectives.contains(item), qPrintable(QString::number(item)));
                continue;
            }
            const QString expected = fx.spec().expectedAnswer(marks, item);
            QVERIFY2(result->objectives.contains(item), qPrintable(QString::number(item)));
            const RecordingSink::Objective &o = result->objectives.value(item);
            // What was read must equal what the student marked, item by item.
            QVERIFY2(o.marks == expected, qPrintable(QStringLiteral("item %1: read %2, marked %3")
                                                         .arg(item).arg(o.marks, expected)));
            const AnswerSetting key = fx.keyFor(item);
            // The score is computed from the marked answer with the key's rules; as the read marks
            // equal the marked ones, this is the score the pipeline must give.
            const float score = scoreObjectiveItem(expected, key.answer, key.multiple, key.score,
                                                   key.compareType, key.partScore);
            QCOMPARE(o.score, score);
            QCOMPARE(o.fullScore, key.score);
            // chooseType is 1 for a multiple-choice key, 0 otherwise.
            QCOMPARE(o.chooseType, key.multiple ? 1 : 0);
            QCOMPARE(o.optionCount, fx.spec().optionCount(item));
            total += score;
        }
        // The sheet's total is the sum of the enabled items' scores.
        QCOMPARE(result->total, total);

        // Every plain subjective block, and those of the chosen candidates,
        // cut at its template size; where the page's scale is read at 1
        // within its doubt, held a few pixels larger along that axis.
        for (const SheetSpec::SubjectBlock &b : fx.spec().subjectBlocks) {
            // A subjective block is keyed "<page>-<sectionId>".
            const QString key = QStringLiteral("%1-%2").arg(b.page).arg(b.sectionId);
            const bool enabled = !b.optional || chosen.contains(QStringLiteral("o-%1").arg(b.optional));
            QCOMPARE(result->subjects.contains(key), enabled);
            if (!enabled)
                continue;
            const QString path = result->subjects.value(key);
            // With format index 0 the cut is written as .jpg under the subjects folder, named by
            // code and key.
            QCOMPARE(path, QStringLiteral("%1/subjects/%2-%3.jpg").arg(exam, code, key));
            const cv::Mat cut = TestUtil::readGrey(path);
            // Pages are numbered from 1, so the block's page picks row s*2 + page - 1.
            verifyHeld(fx, cut, b, marks, distortion, paths.at(s * 2 + b.page - 1), key);
        }
    }
}

void SheetPipelineTest::testFailures_data()
{
    // fault selects the perturbation applied in testFailures; failingRow is the image row (0 for
    // page one, 1 for page two) that must carry the text; result is that text, its %n markers
    // filled in by the test.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("failingRow");
    QTest::addColumn<QString>("result");

    QTest::newRow("corner point missing") << "corner" << 1 << QStringLiteral("边角检测【右下角】失败：未发现检测点。");
    // %1 x %2: the page's size; %3 x %4: the template page's.
    QTest::newRow("page too narrow") << "narrow" << 0
        << QStringLiteral("答卷图片宽超出允许误差：答卷图片 %1 x %2 像素，模板第 1 页 %3 x %4 像素。请检查扫描分辨率是否与模板相同。");
    QTest::newRow("page too short") << "short" << 1
        << QStringLiteral("答卷图片高超出允许误差：答卷图片 %1 x %2 像素，模板第 2 页 %3 x %4 像素。请检查扫描分辨率是否与模板相同。");
    // Told before the corner checks look for their points, which all miss.
    QTest::newRow("page scanned at twice the resolution") << "double" << 0
        << QStringLiteral("答卷图片宽超出允许误差：答卷图片 %1 x %2 像素，模板第 1 页 %3 x %4 像素。请检查扫描分辨率是否与模板相同。");
    QTest::newRow("anchor A missing") << "noA" << 0 << QStringLiteral("定位点A查找失败");
    QTest::newRow("anchor B missing") << "noB" << 1 << QStringLiteral("定位点B查找失败");
    QTest::newRow("anchor A too wide") << "wideA" << 0 << QStringLiteral("定位点A宽或者高超出允许误差");
    QTest::newRow("absent") << "absent" << 0 << QStringLiteral("缺考");
    // The code written with a space leaves its third position unmarked, which the message shows as
    // X.
    QTest::newRow("code position unmarked") << "gap" << 0 << QStringLiteral("考号有未涂位：12X4567890");
    // The only row whose student is never added to the roster.
    QTest::newRow("code not in the roster") << "stranger" << 0 << QStringLiteral("没有考号是 1234567890 的学生");
    // %1 becomes the path of the overwritten page file.
    QTest::newRow("unreadable page file") << "garbage" << 1 << QStringLiteral("答卷图片读取失败：%1");
    QTest::newRow("page file cut off") << "cut" << 0
        << QStringLiteral("答卷图片文件不完整（JPEG 数据缺少结束标记），可能在传输或保存时被截断：%1");
    QTest::newRow("typed code that would leave its folder") << "typed" << 0
        << QStringLiteral("考号“../../x”含有不能用于文件名的字符，请检查答卷。");
    QTest::newRow("question outside the page") << "question" << 0
        << QStringLiteral("题号 1 客观题区域超出答卷图片范围，可能是定位异常，请检查答卷图片。");
    QTest::newRow("subjective block left of the page") << "subject" << 1 << QStringLiteral("主观题切割异常");
    // Every sheet fails alike on a full disk: the cell says why.
    QTest::newRow("disk full from the start") << "full" << 0 << QStringLiteral("主观题图片无法保存：%1");
    // Every image of the sheet on the full disk: the sheet fails once, not
    // once per answer image that could not be written.
    QTest::newRow("disk full for every image") << "all full" << 0 << QStringLiteral("主观题图片无法保存：%1");
}

void SheetPipelineTest::testFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, failingRow);
    QFETCH(QString, result);

    RecognitionSettings settings;
    // Every row builds a FullDisk, but only the full-disk faults fill it; it is released right
    // after the run.
    FullDisk disk;
    const QString exam = m_dir.filePath(QStringLiteral("fail-") + fault);
    // Rectangle anchors, bubble code, two pages at 150 dpi.
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150);
    PipelineFixture fx(spec, exam, settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));

    StudentMarks marks = StudentMarks::random(fx.spec(), 5);
    marks.code = QStringLiteral("1234567890");
    // The absent flag is set only for its own row, so every other sheet is present.
    marks.absent = fault == QLatin1String("absent");
    if (fault == QLatin1String("gap"))
        marks.code = QStringLiteral("12 4567890");
    // Every fault but the stranger has its code in the roster, so the failure comes from the page
    // and not from the list.
    if (fault != QLatin1String("stranger"))
        fx.addStudent(QStringLiteral("1234567890"), 7);
    // An undistorted sheet, so any failure is due to the fault alone.
    QStringList paths = fx.writeStudent(marks, Distortion(), 0);
    QCOMPARE(paths.size(), 2);

    RecordingSink sink(paths);
    // Page one's anchor, used by the anchor-A faults.
    const SheetSpec::PageAnchor &anchor = fx.spec().anchors.at(0);
    if (fault == QLatin1String("corner")) {
        for (const SheetSpec::CornerCheck &c : fx.spec().cornerChecks) {
            // Erases page two's bottom-right corner-check block by painting it white.
            if (c.page == 2 && c.name == QStringLiteral("右下角"))
                QVERIFY(paintOver(paths[1], c.block));
        }
        // The corner check only runs on rows that ask for it, so both rows switch it on.
        for (int r = 0; r < 2; ++r) {
            RecordingSink::ImageRow row = sink.imageRows().at(r);
            row.cornerCheck = true;
            sink.setImageRow(r, row);
        }
    } else if (fault == QLatin1String("narrow") || fault == QLatin1String("short") || fault == QLatin1String("double")) {
        // The narrow and short pages lose a tenth of the template's size: a template 1240 pixels
        // wide loses 124 columns.
        const QSize t = fx.spec().pageSize;
        QSize page = t;
        if (fault == QLatin1String("narrow")) {
            page.rwidth() -= t.width() / 10;
            QVERIFY(cropPage(paths[0], t.width() / 10, 0));
        } else if (fault == QLatin1String("short")) {
            page.rheight() -= t.height() / 10;
            QVERIFY(cropPage(paths[1], 0, t.height() / 10));
        } else {
            // The doubled page keeps its corner check on, so the row shows the size test comes
            // first.
            page *= 2;
            cv::Mat twice;
            cv::resize(TestUtil::readGrey(paths[0]), twice, cv::Size(page.width(), page.height()));
            QVERIFY(cv::imwrite(QFile::encodeName(paths[0]).toStdString(), twice));
            for (int r = 0; r < 2; ++r) {
                RecordingSink::ImageRow row = sink.imageRows().at(r);
                row.cornerCheck = true;
                sink.setImageRow(r, row);
            }
        }
        // Fills the placeholders with the page's size, then the template's.
        result = result.arg(page.width()).arg(page.height()).arg(t.width()).arg(t.height());
    } else if (fault == QLatin1String("noA")) {
        // Page one's anchor A painted white: nothing to find.
        QVERIFY(paintOver(paths[0], anchor.blockA));
    } else if (fault == QLatin1String("noB")) {
        // Page two's anchor B painted white.
        QVERIFY(paintOver(paths[1], fx.spec().anchors.at(1).blockB));
    } else if (fault == QLatin1String("wideA")) {
        const QRect a = anchor.blockA;
        // Page one's anchor A widened in black by a third of its width on each side: a block 30
        // wide becomes 50.
        QVERIFY(paintOver(paths[0], a.adjusted(-a.width() / 3, 0, a.width() / 3, 0), 0));
        // The widened block, plus a pixel of margin, must still lie inside the search area, so the
        // anchor is found and refused for its size rather than missed.
        QVERIFY(anchor.searchA.contains(a.adjusted(-a.width() / 3 - 1, -1, a.width() / 3 + 1, 1)));
    } else if (fault == QLatin1String("garbage")) {
        // Overwrites page two's file with bytes no decoder accepts.
        QFile f(paths[1]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not an image");
        f.close();
        result = result.arg(paths[1]);
    } else if (fault == QLatin1String("cut")) {
        // A JPEG scan cut off below the questions: what is left decodes, its
        // foot grey. The decoder goes by the content, not the name.
        std::vector<uchar> jpeg;
        // Page one is re-encoded as JPEG, and only nine tenths of the bytes are written back:
        // 100000 bytes keep 90000, losing the end marker.
        QVERIFY(cv::imencode(".jpg", TestUtil::readGrey(paths[0]), jpeg));
        QFile f(paths[0]);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(jpeg.data()), qint64(jpeg.size() * 9 / 10));
        f.close();
        result = result.arg(paths[0]);
    } else if (fault == QLatin1String("typed")) {
        // Page one's row gets the code as if the operator had typed it, one that climbs two
        // folders up.
        RecordingSink::ImageRow row = sink.imageRows().at(0);
        row.code = QStringLiteral("../../x");
        sink.setImageRow(0, row);
    } else if (fault == QLatin1String("question")) {
        // Moves item 1's area in the fixture's model down by a whole page height, off the page.
        for (ObjectItem &item : fx.model().objectItems) {
            if (item.item == 1)
                item.rect.translate(0, fx.spec().pageSize.height());
        }
    } else if (fault == QLatin1String("subject")) {
        // Sets the left edge of every page-two subjective section to minus page two's origin x,
        // minus 20 more.
        for (SubjectSection &s : fx.model().subjectSections) {
            if (s.page == 2)
                s.rect.moveLeft(-fx.model().pageOrigin(2).x() - 20);
        }
    } else if (fault == QLatin1String("full")) {
        // The subjects folder is replaced by a link into the full disk, and the disk is then
        // filled; its reason is the text the cell must show.
        QVERIFY(disk.isValid());
        const QString subjects = exam + QStringLiteral("/subjects");
        QVERIFY(QDir(subjects).removeRecursively());
        QVERIFY(QFile::link(disk.path(), subjects));
        QVERIFY(disk.fill());
        result = result.arg(disk.reason());
    } else if (fault == QLatin1String("all full")) {
        QVERIFY(disk.isValid());
        // All four output folders are moved onto the full disk, so every image of the sheet fails
        // to write.
        for (const QString &folder : {"codes", "objects", "optionals", "subjects"}) {
            QVERIFY(QDir().mkpath(disk.filePath(folder)));
            QVERIFY(QDir(exam + QLatin1Char('/') + folder).removeRecursively());
            QVERIFY(QFile::link(disk.filePath(folder), exam + QLatin1Char('/') + folder));
        }
        QVERIFY(disk.fill());
        result = result.arg(disk.reason());
    }

    // Runs with the fixture's default worker count and settings.
    fx.run(sink, paths.size());
    // Frees the disk before the checks, so nothing below depends on it staying full.
    disk.release();

    const QVector<RecordingSink::ImageRow> rows = sink.imageRows();
    // Only the failing row carries a text; the other row stays empty.
    QCOMPARE(rows.at(failingRow).result, result);
    for (int r = 0; r < rows.size(); ++r) {
        if (r != failingRow)
            QVERIFY2(rows.at(r).result.isEmpty(), qPrintable(rows.at(r).result));
        // No row keeps a code, not even the one whose code was typed in before the run.
        QVERIFY(rows.at(r).code.isEmpty());
    }
    // Any result row recorded for the sheet is marked dropped.
    for (const RecordingSink::ResultRow &r : sink.results())
        QVERIFY(r.dropped);
    // A failing sheet is never reported done.
    QVERIFY(!sink.names().contains(QStringLiteral("processForOneStudentSuccessed")));
    if (fault == QLatin1String("absent"))
        QVERIFY(sink.logLines().contains(QStringLiteral("检测出缺考")));
    if (fault == QLatin1String("all full")) {
        // The disk's reason is logged once for the whole sheet, and no log line mentions the item
        // images that also failed.
        QCOMPARE(sink.logLines().filter(disk.reason()).size(), 1);
        QVERIFY(sink.logLines().filter(QStringLiteral("题目图片")).isEmpty());
    }
    if (fault == QLatin1String("subject")) {
        // The left-edge cut must also be explained in the log.
        bool logged = false;
        for (const QString &line : sink.logLines())
            logged = logged || line.contains(QStringLiteral("太靠近图片左边缘"));
        QVERIFY(logged);
    }
}

void SheetPipelineTest::testSignalOrder_data()
{
    // anchor picks the anchor style, upload switches on immediate upload, and names is the exact
    // list of signal names expected.
    QTest::addColumn<SheetSpec::AnchorKind>("anchor");
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QStringList>("names");

    // Grey pages with PNG cut images: the first worker advises JPEG once, right
    // after its first cut.
    const QStringList page1Rect{"loadImage", "setAnchorPointData", "setAnchorPointData", "setAnchorPointData",
                                "setCode", "setProcessResult", "object", "objectTotalScore", "addLog",
                                "subjectSection"};
    const QStringList page2Rect{"loadImage", "setAnchorPointData", "setAnchorPointData", "setAnchorPointData",
                                "setProcessResult"};
    const QStringList page1Text{"loadImage", "setAnchorPointData", "setCode", "setProcessResult", "object",
                                "objectTotalScore", "addLog", "subjectSection"};
    const QStringList page2Text{"loadImage", "setAnchorPointData", "setProcessResult"};
    // Each sheet ends with its success report, and the run with finished.
    const QStringList done{"processForOneStudentSuccessed", "finished"};
    // Three upload requests, as the row name says the sink refuses until it accepts.
    const QStringList upload{"startUpload", "startUpload", "startUpload"};
    QTest::newRow("rectangles") << SheetSpec::BlackRectangles << false << page1Rect + page2Rect + done;
    QTest::newRow("printed text") << SheetSpec::PrintedText << false << page1Text + page2Text + done;
    QTest::newRow("immediate upload asks until accepted") << SheetSpec::BlackRectangles << true
                                                          << page1Rect + page2Rect
                                                                 + QStringList{"processForOneStudentSuccessed"} + upload
                                                                 + QStringList{"finished"};
}

void SheetPipelineTest::testSignalOrder()
{
    QFETCH(SheetSpec::AnchorKind, anchor);
    QFETCH(bool, upload);
    QFETCH(QStringList, names);

    // A minimal spec with one objective block and one subjective block added, so each signal
    // appears once.
    SheetSpec spec = SheetSpec::minimal(anchor, SheetSpec::CodeBubbles, 2, 150);
    // The added blocks sit at a quarter of the page width and half its height.
    const QPoint corner(spec.pageSize.width() / 4, spec.pageSize.height() / 2);
    spec.objectBlocks << SheetSpec::ObjectBlock::regular(1, 1, 1, 4, 0, corner, QSize(24, 16), 40, 30);
    // The subjective block starts 80 px below the objective block and is 300 by 150.
    spec.subjectBlocks << SheetSpec::SubjectBlock{1, 1, QRect(corner + QPoint(0, 80), QSize(300, 150)), 0};
    RecognitionSettings settings;
    settings.sheetUpload = upload;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("order-%1").arg(QTest::currentDataTag())), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks;
    // Item 1 is marked C; the only answer on the sheet.
    marks.code = QStringLiteral("0123456789");
    marks.answers[1] = QStringLiteral("C");
    fx.addStudent(marks.code, 3);
    const QStringList paths = fx.writeStudent(marks, Distortion(), 0);
    RecordingSink sink(paths);
    // Sets how the sink answers upload requests.
    sink.setUploadBehaviour(2, 20);
    fx.run(sink, paths.size());
    // The whole order must match, not just the set of names.
    QCOMPARE(sink.names(), names);
    // The object signal for item 1 carries the marked C.
    QVERIFY(sink.events().contains(QStringLiteral("object(0,1,C)")));
    if (upload) {
        // The first request names row 0.
        QCOMPARE(sink.events().filter(QStringLiteral("startUpload(")).first(), QStringLiteral("startUpload(0,0)"));
        // A refused worker waits for the running pool to end before it asks again.
        QCOMPARE(sink.uploadRequestsWhileRunning(), 0);
    }
    // The only log line is the advice to cut JPEG images, since the pages are grey and the cut
    // format is left at its default.
    QCOMPARE(sink.logLines(), QStringList{QStringLiteral("答卷图片为灰度模式，建议修改主观题图片格式为 JPG。\r\n"
                                                         "软件-》设置-》图片参数-》主观题图片格式-》JPG")});
}

void SheetPipelineTest::testDuplicateCodes_data()
{
    // Worker count, and the process type handed to the run's settings.
    QTest::addColumn<int>("workers");
    QTest::addColumn<int>("processType");
    QTest::newRow("one worker") << 1 << 0;
    QTest::newRow("three workers, waiting for each other") << 3 << 1;
}

void SheetPipelineTest::testDuplicateCodes()
{
    QFETCH(int, workers);
    QFETCH(int, processType);

    RecognitionSettings settings;
    settings.processType = processType;
    SheetSpec spec = SheetSpec::minimal(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("dup-%1").arg(workers)), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));

    // Sheets at rows 0, 2, 4, 6, 8, 10; the ones at 2 and 8 share a code.
    const QStringList codes{"1000000001", "2000000002", "1000000003", "1000000004", "2000000002", "1000000006"};
    QStringList paths;
    for (int s = 0; s < codes.size(); ++s) {
        StudentMarks marks;
        marks.code = codes[s];
        marks.variant = quint32(s + 1);
        // Every code, the repeated one too, is added to the roster, so only the repetition can
        // fail a sheet.
        fx.addStudent(codes[s], s + 1);
        paths << fx.writeStudent(marks, Distortion(), s);
    }
    RecordingSink sink(paths);
    // With three workers, which of the two duplicates is read first is not fixed, hence the
    // two-way check below.
    fx.run(sink, paths.size(), workers, &settings);

    const QVector<RecordingSink::ImageRow> rows = sink.imageRows();
    // Whichever of the two came second names the other's first row (1-based).
    const QString at2 = rows.at(2).result;
    const QString at8 = rows.at(8).result;
    // Row 2 names row 9 (row 8 plus 1) and row 8 names row 3 (row 2 plus 1).
    QCOMPARE(at2, QStringLiteral("考号 2000000002 重复 相关行 9"));
    QCOMPARE(at8, QStringLiteral("考号 2000000002 重复 相关行 3"));
    // Neither sheet with the shared code is recorded.
    QVERIFY(!sink.resultFor(QStringLiteral("2000000002")));
    // Sheets 0, 2, 3 and 5 are read as usual.
    for (int s : {0, 2, 3, 5}) {
        QCOMPARE(rows.at(s * 2).result, QStringLiteral("√"));
        QVERIFY(sink.resultFor(codes[s]));
    }
    // Each worker emits finished once.
    QCOMPARE(sink.finishedCount(), workers);
}

void SheetPipelineTest::testRosterCodes_data()
{
    QTest::addColumn<QStringList>("roster");   // "code:id:name" in the platform's order
    QTest::addColumn<QStringList>("results");  // process result of each sheet's first row
    QTest::addColumn<QList<int>>("ids");       // student id of each sheet's result, 0 for none

    // With leading zeros, "0123456789" and "123456789" are two students.
    QTest::newRow("leading zeros tell codes apart")
        << QStringList{"0123456789:11:张三", "123456789:12:李四"} << QStringList{"√", "√"} << QList<int>{11, 12};
    // A code listed for two different students is given to neither, and the other sheet still
    // reads.
    QTest::newRow("a repeated code is no student's")
        << QStringList{"0123456789:300025:张三", "123456789:12:李四", "0123456789:399001:王五"}
        << QStringList{QStringLiteral("考号 0123456789 在学生名单中重复：张三（编号 300025）、王五（编号 399001），"
                                      "不能确定是哪位学生。请在考试平台上更正学生名单，重新打开考试后再识别本答卷。"),
                       "√"}
        << QList<int>{0, 12};
    // One id for two codes: each sheet would be recorded as that student.
    const QString shared = QStringLiteral("的学生编号 300025 在学生名单中重复：罗秀（考号 0123456789）、罗秀（考号 123456789），"
                                          "不能确定是哪位学生。请在考试平台上更正学生名单，重新打开考试后再识别本答卷。");
    QTest::newRow("one id for two codes")
        << QStringList{"0123456789:300025:罗秀", "123456789:300025:罗秀"}
        << QStringList{QStringLiteral("考号 0123456789 ") + shared, QStringLiteral("考号 123456789 ") + shared}
        << QList<int>{0, 0};
    // Listed twice alike, a student is still one student.
    QTest::newRow("one student listed twice")
        << QStringList{"0123456789:300025:罗秀", "123456789:12:李四", "0123456789:300025:罗秀"}
        << QStringList{"√", "√"} << QList<int>{300025, 12};
    // Spaces or a tab around a code still match the sheet's code.
    QTest::newRow("codes with spaces round them")
        << QStringList{" 0123456789 :11:张三", "123456789\t:12:李四"} << QStringList{"√", "√"} << QList<int>{11, 12};
}

void SheetPipelineTest::testRosterCodes()
{
    QFETCH(QStringList, roster);
    QFETCH(QStringList, results);
    QFETCH(QList<int>, ids);

    SheetSpec spec = SheetSpec::minimal(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150);
    // One subjective block makes a recorded sheet leave exactly one cut image.
    spec.subjectBlocks << SheetSpec::SubjectBlock{
        1, 1, QRect(QPoint(spec.pageSize.width() / 4, spec.pageSize.height() / 2), QSize(300, 150)), 0};
    const QString exam = m_dir.filePath(QStringLiteral("roster-%1").arg(QTest::currentDataTag()));
    PipelineFixture fx(spec, exam);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    // Held as the main window holds the platform's list: the last of a code
    // in the hash, and the codes and ids given more than once beside it.
    QList<StudentInfo> students;
    for (const QString &entry : roster) {
        // Each entry needs three fields: code, id, name.
        const QStringList f = entry.split(QLatin1Char(':'));
        StudentInfo s;
        s.code = f[0];
        s.id = f[1].toInt();
        s.realname = f[2];
        students << s;
    }
    // Equal duplicate entries collapse to one before the roster is built.
    students = distinctStudents(students);
    for (const StudentInfo &s : students)
        fx.roster.insert(s.code, s);
    // Repeated codes and shared ids are held beside the hash so the pipeline can refuse them.
    fx.repeatedCodes = findRepeatedCodes(students);
    fx.sharedIds = findSharedIds(students);

    // Sheet 0 reads "0123456789" from its bubbles; sheet 1 has "123456789"
    // typed in, as the operator sets a code by hand.
    const QStringList codes{"0123456789", "123456789"};
    QStringList paths;
    for (int s = 0; s < 2; ++s) {
        StudentMarks marks;
        // Both sheets carry the same bubbles; the second gets its own code only through the typed
        // row below.
        marks.code = QStringLiteral("0123456789");
        marks.variant = quint32(s + 1);
        paths << fx.writeStudent(marks, Distortion(), s);
    }
    RecordingSink sink(paths);
    // Row 2 is sheet 1's only page.
    RecordingSink::ImageRow typed = sink.imageRows().at(2);
    typed.code = codes[1];
    sink.setImageRow(2, typed);
    fx.run(sink, paths.size());

    for (int s = 0; s < 2; ++s) {
        QCOMPARE(sink.imageRows().at(s * 2).result, results[s]);
        const RecordingSink::ResultRow *row = sink.resultFor(codes[s]);
        // 0 stands for no result row under the code.
        QCOMPARE(row ? row->studentId : 0, ids[s]);
        // A sheet given to no student leaves no image behind to upload.
        const QStringList cut = QDir(exam + QStringLiteral("/subjects")).entryList({codes[s] + QStringLiteral("-*")});
        QCOMPARE(cut.size(), ids[s] ? 1 : 0);
    }
    // When the first sheet is refused, its text is also logged.
    if (ids[0] == 0)
        QVERIFY(sink.logLines().contains(results[0]));
}

void SheetPipelineTest::testProcessedRowsAreSkipped()
{
    // One page per sheet, so sheet s is row s.
    SheetSpec spec = SheetSpec::minimal(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("skip")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks;
    marks.code = QStringLiteral("5555555555");
    fx.addStudent(marks.code, 9);
    const QStringList first = fx.writeStudent(marks, Distortion(), 0);
    marks.code = QStringLiteral("6666666666");
    fx.addStudent(marks.code, 10);
    const QStringList second = fx.writeStudent(marks, Distortion(), 1);
    RecordingSink sink(first + second);
    // Row 0 is marked already done with its code before the run.
    RecordingSink::ImageRow done = sink.imageRows().at(0);
    done.result = QStringLiteral("√");
    done.code = QStringLiteral("5555555555");
    sink.setImageRow(0, done);

    fx.run(sink, 2);
    // The processed sheet produces no signal at all; the other one is read.
    QVERIFY(!sink.events().join(QLatin1Char('|')).contains(first.first()));
    QVERIFY(sink.resultFor(QStringLiteral("6666666666")));
    QVERIFY(!sink.resultFor(QStringLiteral("5555555555")));
    // Both rows still hold their own page afterwards.
    QCOMPARE(pathsOf(sink), first + second);
}

void SheetPipelineTest::testIrregularCountMismatchRefused_data()
{
    QTest::addColumn<int>("item");
    // The item whose written option count is changed, and the count written for it.
    QTest::addColumn<int>("written");     // OptionCount in the template

    // Item 21 has five bubbles; item 34, a question of candidate 23, three.
    // Which of the two says the truth no program can tell, so neither reads it.
    QTest::newRow("fewer written") << 21 << 3;
    QTest::newRow("written count zero") << 21 << 0;
    QTest::newRow("optional group question") << 34 << 1;
}

void SheetPipelineTest::testIrregularCountMismatchRefused()
{
    QFETCH(int, item);
    QFETCH(int, written);

    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150);
    int boxes = 0;
    for (SheetSpec::IrregularQuestion &q : spec.irregularQuestions) {
        if (q.item == item) {
            q.writtenOptionCount = written;
            // boxes is the number of option boxes the item really has.
            boxes = q.options.size();
        }
    }
    // The written count must differ from the boxes for the row to test a refusal.
    QVERIFY(boxes > written);
    const QString exam = m_dir.filePath(QStringLiteral("irregular-%1-%2").arg(item).arg(written));
    PipelineFixture fx(spec, exam);
    // The fixture refuses the template when it loads it, before any page is read.
    QVERIFY(!fx.ok());
    // The error names the item's page and both counts.
    QVERIFY2(fx.error().contains(QStringLiteral("第%1页").arg(spec.itemPage(item)))
                 && fx.error().contains(QStringLiteral("选项数写为 %1，实有 %2 个选项").arg(written).arg(boxes)),
             qPrintable(fx.error()));
}

void SheetPipelineTest::testItemImagesOnDiskWhenSheetReported()
{
    RecognitionSettings settings;
    const QString exam = m_dir.filePath(QStringLiteral("item-images"));
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150), exam,
                       settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    QStringList paths;
    // Four two-page sheets, read by three workers so reports can overlap.
    for (int s = 0; s < 4; ++s) {
        StudentMarks marks = StudentMarks::random(fx.spec(), quint32(40 + s));
        // Codes "3000000000" to "3000000003": the number is padded to two digits.
        marks.code = QStringLiteral("30000000%1").arg(s, 2, 10, QLatin1Char('0'));
        fx.addStudent(marks.code, s + 1);
        paths << fx.writeStudent(marks, Distortion(), s);
    }
    ItemImageCheckingSink sink(paths, exam);
    fx.run(sink, paths.size(), 3, &settings);

    QCOMPARE(sink.results().size(), 4);
    for (const RecordingSink::ResultRow &r : sink.results())
        QCOMPARE(r.pagePaths.size(), 2);
    // More than 80 item names across four sheets shows the check saw each sheet's items.
    QVERIFY(sink.checked() > 4 * 20);
    // Lists every file that was not on disk when its sheet was reported.
    QVERIFY2(sink.missing().isEmpty(), qPrintable(sink.missing().join(QLatin1Char('\n'))));
}

// The absent-mark check binarises its box for itself only: a question under
// the box reads the same, with the same item images, whether the check runs
// or is switched off.
void SheetPipelineTest::testAbsentMarkLeavesPageAsScanned()
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150);
    // The absent box covers items 1 and 2 with a 4 px margin.
    spec.absentMark = spec.itemArea(1).united(spec.itemArea(2)).adjusted(-4, -4, 4, 4);
    // One map of object image bytes per run, keyed by file name.
    QMap<QString, QByteArray> files[2];
    QString code;
    for (int run = 0; run < 2; ++run) {
        RecognitionSettings settings;
        settings.subjectImageFormatIndex = 0;
        // Run 0 keeps the absent-mark check on; run 1 switches it off.
        settings.ignorAbsentMark = run == 1;
        const QString exam = m_dir.filePath(QStringLiteral("absent-over-question-%1").arg(run));
        PipelineFixture fx(spec, exam, settings);
        QVERIFY2(fx.ok(), qPrintable(fx.error()));
        // Corner points known in both runs.
        QVERIFY(fx.knowCornerPoints());
        // The same seed gives identical marks, and so identical pages, in both runs.
        StudentMarks marks = StudentMarks::random(fx.spec(), 77);
        marks.answers[1] = QStringLiteral("B");
        marks.answers[2] = QStringLiteral("D");
        code = fx.spec().expectedCode(marks);
        fx.addStudent(code, 1);
        Distortion d;
        d.rotationDegrees = 0.6;
        d.noiseSigma = 3;
        d.jpegQuality = 80;
        const QStringList paths = fx.writeStudent(marks, d, 0);
        RecordingSink sink(paths);
        // One page, one worker.
        fx.run(sink, 1, 1, &settings);
        const RecordingSink::ResultRow *result = sink.resultFor(code);
        QVERIFY2(result, qPrintable(sink.imageRows().at(0).result));
        // The answers under the box read as marked in both runs.
        QCOMPARE(result->objectives.value(1).marks, QStringLiteral("B"));
        QCOMPARE(result->objectives.value(2).marks, QStringLiteral("D"));
        for (const QString &name : QDir(exam + QStringLiteral("/objects")).entryList(QDir::Files)) {
            QFile f(exam + QStringLiteral("/objects/") + name);
            QVERIFY(f.open(QIODevice::ReadOnly));
            files[run].insert(name, f.readAll());
        }
    }
    // The object image of item 1 must exist, or the comparison below would prove nothing.
    QVERIFY(files[0].contains(code + QStringLiteral("-1-o.jpg")));
    // Same file names in both runs, and below, the same bytes in every file.
    QCOMPARE(files[1].keys(), files[0].keys());
    for (auto it = files[0].constBegin(); it != files[0].constEnd(); ++it)
        QVERIFY2(files[1].value(it.key()) == it.value(), qPrintable(it.key()));
}

void SheetPipelineTest::testScaledSheets_data()
{
    QTest::addColumn<SheetSpec::AnchorKind>("anchor");
    // Scales along x and y, whether corner points are known, whether rows run the corner check,
    // and the expected refusal.
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<bool>("cornerPoints");  // the template's corner-check points are known
    QTest::addColumn<bool>("cornerCheck");   // the rows' corner check is switched on
    QTest::addColumn<QString>("refusal");    // start of the failure text; empty: read exactly

    const auto R = SheetSpec::BlackRectangles;
    const auto T = SheetSpec::PrintedText;
    // The start of the refusal text that names page 1 and the scale.
    const QString range = QStringLiteral("第 1 页答卷图片的大小是模板的");
    // One row per scale case.
    struct Row { SheetSpec::AnchorKind anchor; double x, y; bool points, check; QString refusal; };
    const QVector<Row> rows{
        // Printed smaller or larger all over.
        {R, 0.94, 0.94, true, false, {}}, {R, 0.97, 0.97, true, true, {}}, {R, 0.99, 0.99, true, false, {}},
        {R, 1.01, 1.01, true, false, {}}, {R, 1.02, 1.02, true, true, {}}, {R, 1.04, 1.04, true, false, {}},
        {R, 0.93, 0.93, true, false, range}, {R, 1.05, 1.05, true, false, range},
        {T, 0.94, 0.94, true, false, {}}, {T, 0.97, 0.97, true, true, {}}, {T, 1.01, 1.01, true, false, {}},
        {T, 1.03, 1.03, true, false, {}}, {T, 0.90, 0.90, true, false, range}, {T, 1.06, 1.06, true, false, range},
        // The feed slips: along y only; and the other axis for good measure.
        {R, 1.0, 0.94, true, false, {}}, {R, 1.0, 0.99, true, false, {}}, {R, 1.0, 1.01, true, true, {}},
        {R, 1.0, 1.03, true, false, {}}, {R, 1.0, 0.93, true, false, range}, {R, 1.0, 1.06, true, false, range},
        {R, 0.94, 1.0, true, false, {}}, {R, 1.02, 1.0, true, false, {}}, {R, 0.90, 1.0, true, false, range},
        {R, 1.07, 1.0, true, false, range},
        {T, 1.0, 0.96, true, false, {}}, {T, 1.0, 1.01, true, true, {}}, {T, 1.0, 1.04, true, false, {}},
        {T, 1.0, 1.07, true, false, range}, {T, 0.95, 1.0, true, false, {}}, {T, 1.02, 1.0, true, false, {}},
        {T, 0.90, 1.0, true, false, range},
        // Anchors on one row and no corner-check point: the anchors cannot
        // tell a page scaled across from one printed smaller; the printed
        // bubbles and block outlines tell it.
        {R, 0.97, 0.97, false, false, {}}, {R, 1.01, 1.0, false, false, {}},
    };
    for (const Row &r : rows) {
        // A row such as {R, 0.97, 0.97, true, true, {}} is named "rectangles, x 97%, y 97%, corner
        // check on".
        const QString name = QStringLiteral("%1, x %2%, y %3%%4%5")
                                 .arg(r.anchor == R ? QStringLiteral("rectangles") : QStringLiteral("printed text"))
                                 .arg(r.x * 100.0)
                                 .arg(r.y * 100.0)
                                 .arg(r.points ? QString() : QStringLiteral(", corner points unknown"))
                                 .arg(r.check ? QStringLiteral(", corner check on") : QString());
        QTest::newRow(qPrintable(name)) << r.anchor << r.x << r.y << r.points << r.check << r.refusal;
    }
}

// Each sheet, scaled about the page centre with the paper size kept, is read
// exactly as marked or refused with the scale message; none is graded wrongly.
void SheetPipelineTest::testScaledSheets()
{
    // Each column as described in the data function.
    QFETCH(SheetSpec::AnchorKind, anchor);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    QFETCH(bool, cornerPoints);
    QFETCH(bool, cornerCheck);
    QFETCH(QString, refusal);

    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    // One exam folder per data row, with spaces replaced by underscores.
    const QString exam = m_dir.filePath(QStringLiteral("scaled-%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    PipelineFixture fx(SheetSpec::standard(anchor, SheetSpec::CodeBubbles, 2, 150), exam, settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    if (cornerPoints) {
        // With corner points, the fixture must know them; without, every corner-check area loses
        // its anchor point, set to -1.
        QVERIFY(fx.knowCornerPoints());
    } else {
        // As from a template written without them.
        for (CornerCheckArea &a : fx.model().cornerChecks)
            a.anchorPointX = a.anchorPointY = -1;
    }

    QVector<Distortion> distortions;
    QVector<StudentMarks> students;
    QStringList paths;
    for (int s = 0; s < 2; ++s) {
        // Seeds 60 and 61 make the marks the same on every run.
        StudentMarks marks = StudentMarks::random(fx.spec(), quint32(60 + s));
        students << marks;
        fx.addStudent(fx.spec().expectedCode(marks), 200 + s);
        Distortion d;
        // Turned and shifted too, less so just outside the range, where the
        // anchors are near the edges of their search areas.
        const double move = refusal.isEmpty() ? 0.6 : 0.2;
        d.rotationDegrees = (s ? -1.2 : 0.8) * move;
        d.dx = (s ? -6 : 4) * move;
        d.dy = (s ? 5 : -3) * move;
        // Scaled separately on each axis, as a slipping feed would.
        d.scaleX = scaleX;
        d.scaleY = scaleY;
        d.noiseSigma = 2;
        // Sheet-specific noise keeps the two pages of a row from being identical.
        d.noiseVariant = quint32(s + 5);
        d.jpegQuality = 85;
        distortions << d;
        paths << fx.writeStudent(marks, d, s);
    }
    RecordingSink sink(paths);
    // Sets every row's corner check to the row's value.
    for (int r = 0; r < paths.size(); ++r) {
        RecordingSink::ImageRow row = sink.imageRows().at(r);
        row.cornerCheck = cornerCheck;
        sink.setImageRow(r, row);
    }
    // One worker, with the row's settings.
    fx.run(sink, paths.size(), 1, &settings);

    const QVector<RecordingSink::ImageRow> rows = sink.imageRows();
    for (int s = 0; s < students.size(); ++s) {
        const QString code = fx.spec().expectedCode(students.at(s));
        const RecordingSink::ResultRow *result = sink.resultFor(code);
        // A refused sheet leaves no result, and its first page's row starts with the scale text,
        // asks to check the scanner, and is logged.
        if (!refusal.isEmpty()) {
            // Refused on its first page, with the page and the scale named.
            QVERIFY(!result);
            const QString text = rows.at(s * 2).result;
            QVERIFY2(text.startsWith(refusal) && text.contains(QStringLiteral("请检查扫描仪")), qPrintable(text));
            QVERIFY(sink.logLines().contains(text));
            continue;
        }
        // A read sheet needs a result, with both pages accepted; a failure shows both rows' texts.
        QVERIFY2(result, qPrintable(rows.at(s * 2).result + QLatin1Char(' ') + rows.at(s * 2 + 1).result));
        QCOMPARE(rows.at(s * 2).result, QStringLiteral("√"));
        QCOMPARE(rows.at(s * 2 + 1).result, QStringLiteral("√"));
        QStringList chosen;
        for (int g = 0; g < fx.spec().optionalGroups.size(); ++g)
            chosen << QStringLiteral("o-") + fx.spec().expectedOptionalChoice(students.at(s), g);
        QCOMPARE(result->optionals, chosen);
        // Every objective read must equal the marked answer.
        for (int item : result->objectives.keys()) {
            const QString expected = fx.spec().expectedAnswer(students.at(s), item);
            QVERIFY2(result->objectives.value(item).marks == expected,
                     qPrintable(QStringLiteral("item %1: read %2, marked %3")
                                    .arg(item).arg(result->objectives.value(item).marks, expected)));
        }
        // A scaled page is read in the template's frame: its subjective
        // blocks are cut at the template's size, as its twin brought to scale
        // would be (held a few pixels larger where the scale or the turn is
        // in doubt).
        for (auto it = result->subjects.constBegin(); it != result->subjects.constEnd(); ++it) {
            // The key "page-section" is split to find the template block it came from.
            const QStringList key = it.key().split(QLatin1Char('-'));
            const SheetSpec::SubjectBlock *b = fx.spec().subjectBlock(key.at(0).toInt(), key.at(1).toInt());
            QVERIFY(b);
            const cv::Mat cut = TestUtil::readGrey(it.value());
            verifyHeld(fx, cut, *b, students.at(s), distortions.at(s), paths.at(s * 2 + b->page - 1), it.key());
        }
    }
}

OMR_TEST_SHARDED_GUILESS_MAIN(SheetPipelineTest)
#include "sheetpipeline_test.moc"
