// Off-scale sheets of every layout through the pipeline: anchor rectangles on
// one row or across the diagonal, printed text in a short or a tall patch,
// with and without corner checks, on small pages and at 300 dpi; scaled all
// over or along one axis, turned, shifted and JPEG-noisy. Each sheet is read
// exactly as marked or refused on its page with the scale message; none is
// graded wrongly. Unscaled sheets read the same whatever measures their scale.

#include "pipelinefixture.h"
#include "testshards.h"
#include "testutil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

enum class Layout { RowAnchors, DiagonalAnchors, ShortText, TallText, Compact, Framed20, Framed60 };

QString layoutName(Layout l)
{
    switch (l) {
    case Layout::RowAnchors: return QStringLiteral("rectangles on one row");
    case Layout::DiagonalAnchors: return QStringLiteral("rectangles diagonal");
    case Layout::ShortText: return QStringLiteral("short text");
    case Layout::TallText: return QStringLiteral("tall text");
    case Layout::Compact: return QStringLiteral("compact form");
    case Layout::Framed20: return QStringLiteral("text, block 20 px inside its frame");
    case Layout::Framed60: return QStringLiteral("text, block 60 px inside its frame");
    }
    return QString();
}

// One page of every section kind. Without corner checks none is printed;
// with them their points are known and the rows switch the check on.
SheetSpec sheetFor(Layout layout, int dpi, bool cornerChecks)
{
    if (layout == Layout::Compact)
        return SheetSpec::compact(dpi);
    if (layout == Layout::Framed20 || layout == Layout::Framed60) {
        // The block drawn inside the printed frame around it (pixels at 300 dpi).
        SheetSpec s = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 1, dpi);
        s.cornerChecks.clear();
        for (SheetSpec::SubjectBlock &b : s.subjectBlocks)
            b.frameOutset = (layout == Layout::Framed20 ? 20 : 60) * dpi / 300;
        return s;
    }
    const bool text = layout == Layout::ShortText || layout == Layout::TallText;
    SheetSpec s = SheetSpec::standard(text ? SheetSpec::PrintedText : SheetSpec::BlackRectangles,
                                      SheetSpec::CodeBubbles, 1, dpi);
    SheetSpec::PageAnchor &a = s.anchors[0];
    if (layout == Layout::ShortText) {
        // Two lines: the match's height tells the scale only roughly.
        a.textLines = a.textLines.mid(0, 2);
        const QSize size = SheetSpec::textBlockSize(a.textLines, dpi);
        const QPoint centre = a.textSearch.center();
        a.textRect = QRect(QPoint((s.pageSize.width() - size.width()) / 2, a.textRect.y()), size);
        a.textSearch = QRect(0, 0, int(size.width() * 1.75), int(size.height() * 1.75));
        a.textSearch.moveCenter(QPoint(centre.x(), a.textRect.center().y()));
        a.textSearch = a.textSearch.intersected(QRect(QPoint(0, 0), s.pageSize));
    }
    if (layout == Layout::DiagonalAnchors) {
        // B in the lower right corner, where the right corner check was.
        const QRect corner = s.cornerChecks.at(1).search;
        a.searchB = corner;
        a.blockB = QRect(0, 0, a.blockA.width(), a.blockA.height());
        a.blockB.moveCenter(corner.center());
        s.cornerChecks.removeAt(1);
    }
    if (!cornerChecks)
        s.cornerChecks.clear();
    // The corner squares of a small page would shrink below the least block
    // a check finds.
    for (SheetSpec::CornerCheck &c : s.cornerChecks) {
        if (dpi < 150) {
            c.block = QRect(0, 0, s.px(0.24), s.px(0.24));
            c.block.moveCenter(c.search.center());
        }
    }
    return s;
}

// How much larger than its block a cut may be where the measure's doubt
// holds it whole.
constexpr int kHeldByDoubt = 8;

struct Outcome {
    int read = 0, refused = 0, lost = 0, wrong = 0;
};

// A two-page sheet with rectangle anchors and no corner checks whose second
// page grades no marks, its blocks framed `frameOutset` px out (none where
// negative); `beside`: three blocks there, the anchors level with the
// middle one.
SheetSpec blocksOnlySecondPage(int dpi, int frameOutset, bool beside)
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, dpi);
    spec.cornerChecks.clear();
    spec.dropMarks(2);
    if (beside)
        spec.threeBlocksBesideAnchors(2);
    for (SheetSpec::SubjectBlock &b : spec.subjectBlocks)
        if (b.page == 2)
            b.frameOutset = frameOutset;
    return spec;
}

// Beyond the readable range an anchor or a corner-check point may lie
// outside its search area: the sheet then fails at that search, before any
// scale can be measured.
bool isSearchFailure(const QString &text)
{
    return text == QStringLiteral("定位点A查找失败") || text == QStringLiteral("定位点B查找失败")
           || text.startsWith(QStringLiteral("边角检测【"));
}

} // namespace

Q_DECLARE_METATYPE(Layout)

class ScaledSheetsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void testScaledSheet_data();
    void testScaledSheet();
    void cleanupTestCase();
    void testNothingShowsTheScale();
    void testEstimatedBlocksHeldWhole_data();
    void testEstimatedBlocksHeldWhole();
    void testFramedSecondPageHeldWhole_data();
    void testFramedSecondPageHeldWhole();
    void testBlocksBesideAnchorsHeldWhole_data();
    void testBlocksBesideAnchorsHeldWhole();
    void testUnscaledReadAsBefore_data();
    void testUnscaledReadAsBefore();
    void testReadAsItsTwin_data();
    void testReadAsItsTwin();

private:
    // A sheet under `spec` in a folder of its own, every block scribbled
    // over (marks of variant `variant`), its student on the roster as `id`.
    std::unique_ptr<PipelineFixture> scribbledSheet(const SheetSpec &spec, const QString &name,
                                                    const RecognitionSettings &settings, quint32 variant, int id,
                                                    StudentMarks *marks);

    QTemporaryDir m_dir;
    Outcome m_outcome;
    int m_sheets = 0;
};

std::unique_ptr<PipelineFixture> ScaledSheetsTest::scribbledSheet(const SheetSpec &spec, const QString &name,
                                                                  const RecognitionSettings &settings,
                                                                  quint32 variant, int id, StudentMarks *marks)
{
    auto fx = std::make_unique<PipelineFixture>(spec, m_dir.filePath(QStringLiteral("%1-%2").arg(name).arg(++m_sheets)),
                                                settings);
    if (!fx->ok())
        return fx;
    *marks = StudentMarks::random(fx->spec(), variant);
    marks->scribbles = true;
    fx->addStudent(fx->spec().expectedCode(*marks), id);
    return fx;
}

void ScaledSheetsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void ScaledSheetsTest::testScaledSheet_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<bool>("cornerChecks");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<bool>("mustRead");     // the page shows its scale and lies well within the range
    QTest::addColumn<int>("variant");       // varies the marks, the turn, the shift and the noise
    QTest::addColumn<bool>("beyond");       // outside the readable range along an axis
    QTest::addColumn<bool>("red");          // the form printed red, read through the red channel

    const QVector<Layout> layouts{Layout::RowAnchors, Layout::DiagonalAnchors, Layout::ShortText,
                                  Layout::TallText};
    struct Scale { double x, y; };
    // All over, along the feed, across it.
    const QVector<Scale> small{
        {0.93, 0.93}, {0.95, 0.95}, {0.97, 0.97}, {0.99, 0.99}, {0.994, 0.994}, {1.0, 1.0}, {1.006, 1.006},
        {1.01, 1.01}, {1.02, 1.02}, {1.04, 1.04}, {1.05, 1.05},
        {1.0, 0.93}, {1.0, 0.96}, {1.0, 0.99}, {1.0, 1.01}, {1.0, 1.015}, {1.0, 1.03}, {1.0, 1.05},
        {0.94, 1.0}, {0.99, 1.0}, {1.01, 1.0}, {1.03, 1.0},
    };
    // At 300 dpi the rows that showed the faults.
    const QVector<Scale> a4{{1.0, 1.0}, {1.0, 1.01}, {1.0, 1.02}, {0.993, 0.993}, {1.007, 1.007}};
    int variant = 0;
    auto add = [&variant](Layout l, bool corners, int dpi, Scale s, bool red = false) {
        // Well inside the range, and on a small page with anchors across the
        // diagonal and no corner checks not scaled unequally: there the turn
        // the unequal scale leaves is not measured finely enough to read.
        const bool inside = s.x >= 0.945 && s.x <= 1.035 && s.y >= 0.945 && s.y <= 1.035
                            && !(l == Layout::DiagonalAnchors && !corners && dpi < 150 && s.x != s.y);
        const QString name = QStringLiteral("%1, %2, %3 dpi, x %4%, y %5%%6")
                                 .arg(layoutName(l), corners ? QStringLiteral("corner checks")
                                                             : QStringLiteral("no corner checks"))
                                 .arg(dpi)
                                 .arg(s.x * 100.0)
                                 .arg(s.y * 100.0)
                                 .arg(red ? QStringLiteral(", red print") : QString());
        const bool beyond = s.x < 0.935 || s.x > 1.045 || s.y < 0.935 || s.y > 1.045;
        QTest::newRow(qPrintable(name)) << l << corners << dpi << s.x << s.y << inside << ++variant << beyond
                                        << red;
    };
    for (Layout l : layouts)
        for (bool corners : {false, true})
            for (const Scale &s : small)
                add(l, corners, 75, s);
    for (Layout l : layouts)
        for (const Scale &s : a4)
            add(l, false, 300, s);
    add(Layout::TallText, true, 300, {1.0, 1.01});
    add(Layout::RowAnchors, true, 300, {0.97, 0.97});
    // A compact form reads close to its small anchor, whatever the resolution.
    for (int dpi : {150, 200, 300})
        for (const Scale &s : QVector<Scale>{{1.0, 1.0}, {0.94, 0.94}, {0.97, 0.97}, {1.03, 1.03}, {1.04, 1.04},
                                             {1.0, 1.02}, {1.0, 0.96}, {0.97, 1.0}, {1.03, 1.0}})
            add(Layout::Compact, false, dpi, s);
    // Subjective blocks drawn inside larger printed frames: the frame is never
    // taken for the block.
    for (Layout l : {Layout::Framed20, Layout::Framed60})
        for (int dpi : {150, 300})
            for (const Scale &s : QVector<Scale>{{1.0, 1.0}, {0.97, 0.97}, {1.0, 1.02}, {0.97, 1.0}, {1.03, 1.0},
                                                 {0.94, 0.94}, {1.04, 1.04}})
                add(l, false, dpi, s);
    // A red form read through its red channel: the bubbles and outlines drop
    // out, the pencil marks stay.
    for (Layout l : {Layout::RowAnchors, Layout::ShortText})
        for (const Scale &s : QVector<Scale>{{1.0, 1.0}, {1.0, 1.01}, {0.97, 0.97}, {1.0, 0.96}})
            add(l, false, 150, s, true);
}

void ScaledSheetsTest::testScaledSheet()
{
    QFETCH(Layout, layout);
    QFETCH(bool, cornerChecks);
    QFETCH(int, dpi);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    QFETCH(bool, mustRead);
    QFETCH(int, variant);
    QFETCH(bool, beyond);
    QFETCH(bool, red);

    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    // At 75 dpi the outline of an empty bubble, two pixels wide once the page
    // is resampled, fills half of its box whatever the scale.
    if (dpi < 150)
        settings.coverPercentageObject = 0.6f;
    settings.redFilter = red;
    const int index = variant;
    const QString exam = m_dir.filePath(QStringLiteral("sheet-%1").arg(index));
    PipelineFixture fx(sheetFor(layout, dpi, cornerChecks), exam, settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    if (cornerChecks)
        QVERIFY(fx.knowCornerPoints());

    const StudentMarks marks = StudentMarks::random(fx.spec(), quint32(40 + index % 7));
    fx.addStudent(fx.spec().expectedCode(marks), 300);
    Distortion d;
    // Turned and shifted a little, differently from row to row.
    const double move = dpi / 150.0;
    d.rotationDegrees = (index % 2 ? -0.9 : 0.7) * (0.5 + (index % 3) / 4.0);
    d.dx = (index % 5 - 2) * 2 * move;
    d.dy = (index % 3 - 1) * 3 * move;
    d.scaleX = scaleX;
    d.scaleY = scaleY;
    d.noiseSigma = 2;
    d.noiseVariant = quint32(index);
    // At 75 dpi a JPEG of quality 60 smears an empty bubble's outline over half
    // its box, which reads as marked at any scale.
    d.jpegQuality = dpi < 150 ? 85 : 60;
    d.redPrint = red;
    const QStringList paths = fx.writeStudent(marks, d, 0);
    QCOMPARE(paths.size(), 1);
    RecordingSink sink(paths);
    RecordingSink::ImageRow row = sink.imageRows().at(0);
    row.cornerCheck = cornerChecks;
    sink.setImageRow(0, row);
    fx.run(sink, 1, 1, &settings);

    const QString text = sink.imageRows().at(0).result;
    const QString code = fx.spec().expectedCode(marks);
    const RecordingSink::ResultRow *result = sink.resultFor(code);
    if (!result) {
        const bool scaleMessage = text.startsWith(QStringLiteral("第 1 页答卷图片的大小"))
                                  && text.contains(QStringLiteral("请检查扫描仪"));
        const bool lost = beyond && isSearchFailure(text);
        ++(scaleMessage ? m_outcome.refused : lost ? m_outcome.lost : m_outcome.wrong);
        QVERIFY2(scaleMessage || lost, qPrintable(text));
        QVERIFY(sink.logLines().contains(text));
        QVERIFY2(!mustRead, qPrintable(QStringLiteral("refused: ") + text));
        return;
    }
    QStringList wrong;
    for (int item : fx.spec().objectiveItems()) {
        if (!result->objectives.contains(item))
            continue;
        const QString expected = fx.spec().expectedAnswer(marks, item);
        if (result->objectives.value(item).marks != expected)
            wrong << QStringLiteral("%1: %2 for %3").arg(item).arg(result->objectives.value(item).marks, expected);
    }
    QStringList chosen;
    for (int g = 0; g < fx.spec().optionalGroups.size(); ++g)
        chosen << QStringLiteral("o-") + fx.spec().expectedOptionalChoice(marks, g);
    if (result->optionals != chosen)
        wrong << QStringLiteral("optional %1 for %2").arg(result->optionals.join(','), chosen.join(','));
    // A scaled page is read in the template's frame: its subjective blocks
    // are cut at the template's size, as far as its scale is told: within
    // 0.4% a page reads as unscaled, and a scale that moves no printed box
    // by more than two pixels as well (0.75% across a small page).
    // A page whose blocks sit inside frames is measured by its bubbles, about
    // an origin they place too: its blocks are cut within two pixels.
    const bool framed = layout == Layout::Framed20 || layout == Layout::Framed60;
    const double share = framed ? 0.0 : dpi < 150 ? 0.0075 : 0.0045;
    const double pixels = framed ? 2.0 : 2.0 * std::max(1.0, dpi / 150.0);
    for (auto it = result->subjects.constBegin(); it != result->subjects.constEnd(); ++it) {
        const SheetSpec::SubjectBlock *b = fx.spec().subjectBlock(1, it.key().section('-', 1).toInt());
        QVERIFY(b);
        const cv::Mat cut = TestUtil::readGrey(it.value());
        // Never a row short; a few larger where the measure's doubt holds it.
        auto off = [&](int have, int want) {
            const double d = have - want, tolerance = pixels + share * want;
            return d < -tolerance || d > tolerance + kHeldByDoubt;
        };
        if (off(cut.cols, b->rect.width()) || off(cut.rows, b->rect.height()))
            wrong << QStringLiteral("block %1 cut %2 x %3").arg(it.key()).arg(cut.cols).arg(cut.rows);
    }
    ++(wrong.isEmpty() ? m_outcome.read : m_outcome.wrong);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    QCOMPARE(text, QStringLiteral("√"));
}

void ScaledSheetsTest::cleanupTestCase()
{
    qInfo("scaled sheets: %d read right, %d refused with the scale message, %d beyond the range failed at an "
          "anchor or corner search, %d wrong",
          m_outcome.read, m_outcome.refused, m_outcome.lost, m_outcome.wrong);
}

// Anchors on one row, no corner checks, and nothing else printed that shows
// the scale along the feed, on a page that grades no marks: the page is read,
// its code area held whole at every scale the estimate leaves, and the log
// says its scale was estimated.
void ScaledSheetsTest::testNothingShowsTheScale()
{
    SheetSpec spec = sheetFor(Layout::RowAnchors, 75, false);
    spec.code = SheetSpec::Code::barcode(10, 0, spec.code.area.topLeft(), 2, spec.px(0.45), spec.px(0.15));
    spec.objectBlocks.clear();
    spec.irregularQuestions.clear();
    spec.optionalGroups.clear();
    spec.subjectBlocks.clear();
    spec.hasAbsentMark = false;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("nothing")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = StudentMarks::random(fx.spec(), 5);
    fx.addStudent(fx.spec().expectedCode(marks), 9);
    const QStringList paths = fx.writeStudent(marks, Distortion(), 0);
    RecordingSink sink(paths);
    fx.run(sink, 1);
    QVERIFY(sink.resultFor(fx.spec().expectedCode(marks)));
    QCOMPARE(sink.imageRows().at(0).result, QStringLiteral("√"));
    QVERIFY2(sink.logLines().contains(QStringLiteral("第 1 页答卷图片的大小无法测出，是估计的（纵向 93.5% 至 104.5%）：该页没有"
                                                     "填涂项，主观题图片按其中每种大小切割，包含整个答题区。")),
             qPrintable(sink.logLines().join('\n')));
}

void ScaledSheetsTest::testEstimatedBlocksHeldWhole_data()
{
    QTest::addColumn<double>("scaleY");
    for (double s : {1.0, 0.96, 1.02, 1.04})
        QTest::newRow(qPrintable(QStringLiteral("y %1%").arg(s * 100))) << s;
}

// A second page of subjective blocks on no printed outline, anchors on one
// row, no corner checks: nothing on it shows the scale along the feed. The
// sheet is read and every block's image holds the whole block, however the
// feed slipped; the log says the page's scale was estimated.
void ScaledSheetsTest::testEstimatedBlocksHeldWhole()
{
    QFETCH(double, scaleY);
    const SheetSpec spec = blocksOnlySecondPage(150, -1, false);
    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    StudentMarks marks;
    const std::unique_ptr<PipelineFixture> sheet =
        scribbledSheet(spec, QStringLiteral("estimated"), settings, 11, 21, &marks);
    PipelineFixture &fx = *sheet;
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    Distortion d;
    d.scaleY = scaleY;
    d.rotationDegrees = 0.4;
    d.noiseSigma = 2;
    RecordingSink sink(fx.writeStudent(marks, d, 0));
    fx.run(sink, 2, 1, &settings);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    QVERIFY2(result, qPrintable(sink.imageRows().at(1).result));
    bool told = false;
    for (const QString &line : sink.logLines())
        told = told || line.startsWith(QStringLiteral("第 2 页答卷图片的大小无法测出，是估计的（纵向"));
    QVERIFY2(told, qPrintable(sink.logLines().join('\n')));
    int blocks = 0;
    for (const SheetSpec::SubjectBlock &b : fx.spec().subjectBlocks) {
        if (b.page != 2)
            continue;
        ++blocks;
        const cv::Mat cut = TestUtil::readGrey(result->subjects.value(QStringLiteral("2-%1").arg(b.sectionId)));
        QVERIFY(!cut.empty());
        QVERIFY2(std::abs(cut.cols - b.rect.width()) <= 2, qPrintable(QString::number(cut.cols)));
        QVERIFY2(cut.rows >= b.rect.height() * scaleY, qPrintable(QString::number(cut.rows)));
    }
    QCOMPARE(blocks, 2);
}

void ScaledSheetsTest::testFramedSecondPageHeldWhole_data()
{
    QTest::addColumn<bool>("text");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    for (bool text : {false, true}) {
        const QString anchors = text ? QStringLiteral("printed text") : QStringLiteral("rectangles");
        for (const QPair<double, double> &s : QVector<QPair<double, double>>{
                 {1.0, 1.0}, {1.0, 1.01}, {1.0, 1.015}, {1.0, 0.99}, {1.04, 1.04}, {0.97, 0.97}})
            QTest::newRow(qPrintable(QStringLiteral("%1, x %2%, y %3%").arg(anchors).arg(s.first * 100).arg(s.second * 100)))
                << text << s.first << s.second;
    }
}

// A second page of subjective blocks printed on their frames, no marks and
// no corner checks: whether its frames measure it or its scale is
// estimated, every block's image holds every row of the block.
void ScaledSheetsTest::testFramedSecondPageHeldWhole()
{
    QFETCH(bool, text);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    SheetSpec spec = SheetSpec::standard(text ? SheetSpec::PrintedText : SheetSpec::BlackRectangles,
                                         SheetSpec::CodeBubbles, 2, 150);
    spec.cornerChecks.clear();
    spec.dropMarks(2);
    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    StudentMarks marks;
    const std::unique_ptr<PipelineFixture> sheet =
        scribbledSheet(spec, QStringLiteral("framed-second"), settings, 17, 23, &marks);
    PipelineFixture &fx = *sheet;
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    Distortion d;
    d.scaleX = scaleX;
    d.scaleY = scaleY;
    d.rotationDegrees = -0.3;
    d.dx = 2;
    d.dy = -1;
    d.noiseSigma = 2;
    d.jpegQuality = 80;
    const QStringList paths = fx.writeStudent(marks, d, 0);
    RecordingSink sink(paths);
    fx.run(sink, 2, 1, &settings);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    // The first page grades marks: where it cannot be read at this scale it is
    // refused with the scale message, which is no loss.
    if (!result) {
        QVERIFY2(sink.imageRows().at(0).result.startsWith(QStringLiteral("第 1 页答卷图片的大小")),
                 qPrintable(sink.imageRows().at(0).result));
        return;
    }
    // The page is read in the template's frame along a measured axis, where
    // a block stands at its template size; along an estimated one it stands
    // at the page's scale.
    bool estimatedX = false, estimatedY = false;
    for (const QString &line : sink.logLines()) {
        if (line.startsWith(QStringLiteral("第 2 页答卷图片的大小无法测出"))) {
            estimatedX = line.contains(QStringLiteral("横向"));
            estimatedY = line.contains(QStringLiteral("纵向"));
        }
    }
    int blocks = 0;
    for (const SheetSpec::SubjectBlock &b : fx.spec().subjectBlocks) {
        if (b.page != 2)
            continue;
        ++blocks;
        const cv::Mat cut = TestUtil::readGrey(result->subjects.value(QStringLiteral("2-%1").arg(b.sectionId)));
        QVERIFY(!cut.empty());
        const double w = b.rect.width() * (estimatedX ? scaleX : 1.0);
        const double h = b.rect.height() * (estimatedY ? scaleY : 1.0);
        QVERIFY2(cut.cols >= w - 2 && cut.rows >= h - 2,
                 qPrintable(QStringLiteral("block %1: %2 x %3 for %4 x %5")
                                .arg(b.sectionId)
                                .arg(cut.cols)
                                .arg(cut.rows)
                                .arg(w)
                                .arg(h)));
    }
    QVERIFY(blocks > 0);
}

void ScaledSheetsTest::testBlocksBesideAnchorsHeldWhole_data()
{
    QTest::addColumn<int>("frameOutset");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<int>("corners");     // corner-check points on each page: 0, the left one, both
    for (int corners : {0, 1, 2})
        for (int outset : {0, 20, -1})
            for (double s : {1.0, 1.02, 0.98}) {
                const QString with = corners == 0   ? QString()
                                     : corners == 1 ? QStringLiteral(", left corner point")
                                                    : QStringLiteral(", corner points");
                QTest::newRow(qPrintable(QStringLiteral("frames %1 px out, y %2%%3").arg(outset).arg(s * 100).arg(with)))
                    << outset << s << corners;
            }
}

// Page 2 of three framed blocks and no marks, its anchors level with the
// middle block's middle, slipped along the feed while page 1 lies still:
// whether its frames or its corner-check points measure the page or its
// scale is estimated (and said so), every block's image holds the whole
// block, no larger than the measure's doubt gives where it was measured.
void ScaledSheetsTest::testBlocksBesideAnchorsHeldWhole()
{
    QFETCH(int, frameOutset);
    QFETCH(double, scaleY);
    QFETCH(int, corners);
    SheetSpec spec = blocksOnlySecondPage(300, frameOutset, true);
    if (corners > 0) {
        const SheetSpec printed = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 300);
        for (const SheetSpec::CornerCheck &c : printed.cornerChecks)
            if (corners == 2 || c.name == QStringLiteral("左下角"))
                spec.cornerChecks << c;
    }
    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 1;
    StudentMarks marks;
    const std::unique_ptr<PipelineFixture> sheet =
        scribbledSheet(spec, QStringLiteral("beside"), settings, 29, 31, &marks);
    PipelineFixture &fx = *sheet;
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    if (corners > 0)
        QVERIFY(fx.knowCornerPoints());
    Distortion still;
    still.noiseSigma = 2;
    if (corners > 0)
        still.jpegQuality = 95;
    Distortion slipped = still;
    slipped.scaleY = scaleY;
    slipped.dx = 1;
    slipped.dy = -2;
    const QStringList first = fx.writeStudent(marks, still, 0);
    const QStringList second = fx.writeStudent(marks, slipped, 1);
    RecordingSink sink({first.at(0), second.at(1)});
    fx.run(sink, 2, 1, &settings);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    QVERIFY2(result, qPrintable(sink.imageRows().at(1).result));
    QCOMPARE(sink.imageRows().at(1).result, QStringLiteral("√"));
    // An estimated page is cut to hold its blocks at every scale the
    // estimate leaves, beyond what a measure's doubt gives.
    bool estimated = false;
    for (const QString &line : sink.logLines())
        estimated = estimated || line.startsWith(QStringLiteral("第 2 页答卷图片的大小无法测出"));
    int blocks = 0;
    for (const SheetSpec::SubjectBlock &b : fx.spec().subjectBlocks) {
        if (b.page != 2)
            continue;
        ++blocks;
        const cv::Mat cut = TestUtil::readGrey(result->subjects.value(QStringLiteral("2-%1").arg(b.sectionId)));
        QVERIFY(!cut.empty());
        const PipelineFixture::CutEdges e = fx.cutEdges(cut, b, marks, slipped, second.at(1));
        const QString where = QStringLiteral("block %1: cut %2 x %3, %4%5")
                                  .arg(b.sectionId).arg(cut.cols).arg(cut.rows).arg(e.text())
                                  .arg(estimated ? QStringLiteral(", estimated") : QString());
        QVERIFY2(e.found && e.whole() && (estimated || e.withinDoubt()), qPrintable(where));
    }
    QCOMPARE(blocks, 3);
}

void ScaledSheetsTest::testUnscaledReadAsBefore_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<int>("dpi");
    for (Layout l : {Layout::RowAnchors, Layout::DiagonalAnchors, Layout::ShortText, Layout::TallText}) {
        QTest::newRow(qPrintable(layoutName(l) + QStringLiteral(", 75 dpi"))) << l << 75;
        QTest::newRow(qPrintable(layoutName(l) + QStringLiteral(", 150 dpi"))) << l << 150;
    }
}

// The same unscaled scans read twice: measured by corner-check points, the
// way every page was read before pages had a scale, and measured from what the
// page prints. Answers and every answer image are the same.
void ScaledSheetsTest::testUnscaledReadAsBefore()
{
    QFETCH(Layout, layout);
    QFETCH(int, dpi);

    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    const QString tag = QString::number(++m_sheets);
    QVector<StudentMarks> students;
    QStringList scans;
    QMap<QString, QByteArray> files[2];
    QVector<RecordingSink::ResultRow> results[2];
    for (int run = 0; run < 2; ++run) {
        const QString exam = m_dir.filePath(QStringLiteral("unscaled-%1-%2").arg(tag).arg(run));
        PipelineFixture fx(sheetFor(layout, dpi, true), exam, settings);
        QVERIFY2(fx.ok(), qPrintable(fx.error()));
        if (run == 0)
            QVERIFY(fx.knowCornerPoints());
        else
            for (CornerCheckArea &a : fx.model().cornerChecks)
                a.anchorPointX = a.anchorPointY = -1;
        if (run == 0) {
            for (int s = 0; s < 3; ++s) {
                StudentMarks marks = StudentMarks::random(fx.spec(), quint32(80 + s));
                marks.scribbles = true;
                students << marks;
                Distortion d;
                d.rotationDegrees = (s - 1) * 0.8;
                d.dx = (s - 1) * 5;
                d.dy = 3 - s * 2;
                d.noiseSigma = 2;
                d.noiseVariant = quint32(s);
                d.jpegQuality = 70;
                scans << fx.writeStudent(marks, d, s);
            }
        }
        for (int s = 0; s < students.size(); ++s)
            fx.addStudent(fx.spec().expectedCode(students.at(s)), 500 + s);
        RecordingSink sink(scans);
        for (int r = 0; r < scans.size(); ++r) {
            RecordingSink::ImageRow row = sink.imageRows().at(r);
            row.cornerCheck = run == 0;
            sink.setImageRow(r, row);
        }
        fx.run(sink, scans.size(), 1, &settings);
        for (const RecordingSink::ImageRow &row : sink.imageRows())
            QCOMPARE(row.result, QStringLiteral("√"));
        for (const StudentMarks &m : students) {
            const RecordingSink::ResultRow *r = sink.resultFor(fx.spec().expectedCode(m));
            QVERIFY(r);
            for (int item : r->objectives.keys())
                QCOMPARE(r->objectives.value(item).marks, fx.spec().expectedAnswer(m, item));
            results[run] << *r;
        }
        for (const char *sub : {"codes", "objects", "optionals", "subjects"}) {
            QDirIterator it(exam + QLatin1Char('/') + QLatin1String(sub), QDir::Files);
            while (it.hasNext()) {
                QFile f(it.next());
                QVERIFY(f.open(QIODevice::ReadOnly));
                files[run].insert(QLatin1String(sub) + QLatin1Char('/') + it.fileName(), f.readAll());
            }
        }
    }
    QVERIFY(!files[0].isEmpty());
    QCOMPARE(files[1].keys(), files[0].keys());
    const bool text = layout == Layout::ShortText || layout == Layout::TallText;
    for (auto it = files[0].constBegin(); it != files[0].constEnd(); ++it) {
        const QByteArray &again = files[1].value(it.key());
        if (again == it.value())
            continue;
        // The printed text's match places the origin to a pixel or so: where
        // a measure leaves the scale some doubt, a block is cut a few pixels
        // larger about the same pixels, by corner points or by what the page
        // prints alike. Anchor rectangles place the origin exactly.
        QVERIFY2(text && it.key().startsWith(QLatin1String("subjects/")), qPrintable(it.key()));
        auto decoded = [](const QByteArray &bytes) {
            return cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8U, const_cast<char *>(bytes.data())),
                                cv::IMREAD_GRAYSCALE);
        };
        // Each axis may be cut a little larger by either: their doubts
        // differ axis by axis, and where the corner points tell the page's
        // turn otherwise than the text, a block is held at both turns (a
        // 75-dpi page turned 0.8 degrees: a fifth of a degree, 2-3 px more
        // each side at the foot of the page).
        const cv::Mat one = decoded(it.value());
        const cv::Mat other = decoded(again);
        QVERIFY(!one.empty() && !other.empty());
        const QString sizes = QStringLiteral("%1: cut %2 x %3 and %4 x %5")
                                  .arg(it.key()).arg(one.cols).arg(one.rows).arg(other.cols).arg(other.rows);
        QVERIFY2(std::abs(one.cols - other.cols) <= 12 && std::abs(one.rows - other.rows) <= 12, qPrintable(sizes));
        // What both hold: the middle of one, found in the other.
        const int cols = std::min(one.cols, other.cols) - 8, rows = std::min(one.rows, other.rows) - 8;
        QVERIFY2(cols > 0 && rows > 0, qPrintable(sizes));
        const cv::Mat middle = one(cv::Rect((one.cols - cols) / 2, (one.rows - rows) / 2, cols, rows));
        cv::Mat diff;
        cv::matchTemplate(other, middle, diff, cv::TM_SQDIFF);
        double least = 0;
        cv::minMaxLoc(diff, &least);
        const double rms = std::sqrt(least / double(middle.total()));
        QVERIFY2(rms < 6.0, qPrintable(sizes + QStringLiteral(", off by %1 grey levels").arg(rms)));
    }
    for (int s = 0; s < results[0].size(); ++s) {
        QCOMPARE(results[1].at(s).optionals, results[0].at(s).optionals);
        QCOMPARE(results[1].at(s).total, results[0].at(s).total);
        QCOMPARE(results[1].at(s).objectives.keys(), results[0].at(s).objectives.keys());
    }
}

void ScaledSheetsTest::testReadAsItsTwin_data()
{
    QTest::addColumn<Layout>("layout");
    QTest::addColumn<int>("variant");      // varies the marks
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<int>("print");        // 0 plain, 1 heavy, 2 lettered circles, boxes at 0.7
    const char *prints[] = {"plain", "heavy print", "lettered circles 0.7"};
    for (Layout l : {Layout::RowAnchors, Layout::TallText})
        for (int print : {0, 1, 2})
            for (int variant : {1, 2})
                for (const auto &sc : QVector<QPair<double, double>>{{0.97, 1.0}, {1.02, 1.0}, {1.0, 0.98}, {1.0, 1.03}})
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, marks %3, x %4%, y %5%")
                                                 .arg(layoutName(l), QLatin1String(prints[print]))
                                                 .arg(variant)
                                                 .arg(sc.first * 100.0)
                                                 .arg(sc.second * 100.0)))
                        << l << variant << sc.first << sc.second << print;
}

// Marks near the threshold (pencil grain, JPEG) on a scaled page read exactly as on the same page
// brought back to the template's scale: a scaled page is read in the
// template's frame, not through scaled and rounded rectangles.
void ScaledSheetsTest::testReadAsItsTwin()
{
    QFETCH(Layout, layout);
    QFETCH(int, variant);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    QFETCH(int, print);

    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    SheetSpec spec = sheetFor(layout, 150, false);
    if (print == 1) {
        spec.outlineWidth = 3;
        settings.coverPercentageObject = settings.coverPercentageCode = settings.coverPercentageOptional = 0.65f;
    } else if (print == 2) {
        spec.setBubbles(SheetSpec::LetteredCircle, 0.7);
        settings.coverPercentageObject = settings.coverPercentageCode = settings.coverPercentageOptional = 0.72f;
    }
    const QString exam = m_dir.filePath(QStringLiteral("twin-%1").arg(++m_sheets));
    PipelineFixture fx(spec, exam, settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    // Every mark covers between 0.40 and 0.65 of its bubble: many lie near
    // the threshold.
    StudentMarks marks = StudentMarks::random(fx.spec(), quint32(10 + variant));
    marks.fill = 0.40;
    marks.fillTo = 0.65;
    fx.addStudent(fx.spec().expectedCode(marks), 400);
    Distortion d;
    d.scaleX = scaleX;
    d.scaleY = scaleY;
    d.noiseSigma = 2;
    d.jpegQuality = 70;
    const QStringList scaled = fx.writeStudent(marks, d, 0);
    QCOMPARE(scaled.size(), 1);

    // The twin: the same scan resampled about the page centre to the
    // template's scale, stored without loss.
    const cv::Mat scan = cv::imread(QFile::encodeName(scaled.at(0)).toStdString(), cv::IMREAD_GRAYSCALE);
    QVERIFY(!scan.empty());
    cv::Mat twin;
    cv::warpAffine(scan, twin, d.affine(fx.spec().pageSize), scan.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(255));
    const QString twinPath = exam + QStringLiteral("/scans/twin.png");
    QString error;
    QVERIFY2(SheetRenderer::writeImage(twinPath, twin, 0, &error), qPrintable(error));

    struct Read {
        QString result;
        QMap<int, QString> answers;
        QStringList optionals;
    };
    auto read = [&](const QString &path) {
        RecordingSink sink({path});
        fx.run(sink, 1, 1, &settings);
        Read r;
        r.result = sink.imageRows().at(0).result;
        if (const RecordingSink::ResultRow *row = sink.resultFor(fx.spec().expectedCode(marks))) {
            for (auto it = row->objectives.constBegin(); it != row->objectives.constEnd(); ++it)
                r.answers.insert(it.key(), it.value().marks);
            r.optionals = row->optionals;
        }
        return r;
    };
    const Read atScale = read(scaled.at(0));
    const Read brought = read(twinPath);
    QCOMPARE(atScale.result, brought.result);
    QStringList differ;
    for (int item : fx.spec().objectiveItems())
        if (atScale.answers.value(item) != brought.answers.value(item))
            differ << QStringLiteral("%1: %2 for %3").arg(item).arg(atScale.answers.value(item),
                                                               brought.answers.value(item));
    if (atScale.optionals != brought.optionals)
        differ << QStringLiteral("optional %1 for %2").arg(atScale.optionals.join(','), brought.optionals.join(','));
    QVERIFY2(differ.isEmpty(), qPrintable(differ.join(QStringLiteral("; "))));
}

OMR_TEST_SHARDED_GUILESS_MAIN(ScaledSheetsTest)
#include "scaledsheets_test.moc"
