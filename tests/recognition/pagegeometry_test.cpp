// Page geometry as one stage: rendered pages of the layouts a user can design
// in, origin, turn and scale per axis out, or a refusal with the message that
// names the real cause. No worker, no window.
//
// The table of rendered pages runs every layout (reading boxes at a share of
// their printed bubble, bubble shapes, heavy and red print, a small page, the
// compact form, blocks on, inside and without printed frames, a page of
// blocks only, a page whose only bubbles are a small cluster near the top)
// untouched, shifted and turned, and scaled all over and along each axis.

#include "anchors.h"
#include "markreader.h"
#include "pagegeometry.h"
#include "pagescale.h"
#include "pipelinefixture.h"
#include "testshards.h"
#include "testutil.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <opencv2/imgproc.hpp>

Q_DECLARE_METATYPE(Distortion)
Q_DECLARE_METATYPE(SheetRenderer::Decode)
Q_DECLARE_METATYPE(SheetSpec::BubbleShape)

class PageGeometryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void testCompactForm_data();
    void testCompactForm();
    void testFramedBlocks_data();
    void testFramedBlocks();
    void testOtherResolution();
    void testFrameShowsWhatWasMissed_data();
    void testFrameShowsWhatWasMissed();
    void testFrameFitMissingABox();
    void testBandPagesReadWhole_data();
    void testBandPagesReadWhole();
    void testTextTurnedScaleFromMarks_data();
    void testTextTurnedScaleFromMarks();
    void testLooseCheckTellsNothing_data();
    void testLooseCheckTellsNothing();
    void testTurnToldTwoWaysHeld_data();
    void testTurnToldTwoWaysHeld();
    void testUnconfirmedMendHeld();
    void testGrownCutHeldAtBothEdges_data();
    void testGrownCutHeldAtBothEdges();
    void testFrameInPartsAsWhole_data();
    void testFrameInPartsAsWhole();
    void testDeskewedInParts_data();
    void testDeskewedInParts();
    void testSharpAtEdges_data();
    void testSharpAtEdges();
    void testMissedScaleMended();
    void testAnchorAreaFollowsTheTurn_data();
    void testAnchorAreaFollowsTheTurn();
    void testFitUnaided_data();
    void testFitUnaided();
    void testIrregularFormUntouched_data();
    void testIrregularFormUntouched();
    void testIrregularFormScaledAndMoved_data();
    void testIrregularFormScaledAndMoved();
    void testDraggedBoxesKeepTheAnchor_data();
    void testTurnTheTextMissed_data();
    void testTurnTheTextMissed();
    void testDraggedBoxesKeepTheAnchor();
    void testAtScaleReadAtScale_data();
    void testAtScaleReadAtScale();
    void testDrawnOffPitch_data();
    void testDrawnOffPitch();
    void testBlockOffItsPrint_data();
    void testBlockOffItsPrint();
    void testAnchorSearchEdges_data();
    void testAnchorSearchEdges();
    void testPartialTickAtScale_data();
    void testPartialTickAtScale();
    void testRenderedPages_data();
    void testRenderedPages();
    void testSmallPatchAmongPrint_data();
    void testSmallPatchAmongPrint();
    void testGreyTextAmongMarks_data();
    void testGreyTextAmongMarks();
    void testSmallPatchOriginChecked_data();
    void testSmallPatchOriginChecked();
    void testTextPlacesScaledOrigin_data();
    void testTextPlacesScaledOrigin();
    void testRuledTable_data();
    void testRuledTable();
    void testLetterTouchingBubble();
    void testRuledTableNeverARowOff_data();
    void testRuledTableNeverARowOff();
    void testMendTakesEveryAxis();
    void testScaledOriginFollowsTheShift_data();
    void testScaledOriginFollowsTheShift();

private:
    void readIrregularForm(int layout, Distortion d, bool unscaled);

    QTemporaryDir m_dir;
    // Per layout of the table, made when its first row runs: the exam, and
    // its page with the student's marks before any distortion.
    struct TableSheet {
        std::shared_ptr<PipelineFixture> fixture;
        StudentMarks marks;
        cv::Mat page;
        int scans = 0;
    };
    QHash<int, TableSheet> m_sheets;
    std::shared_ptr<PipelineFixture> m_edges;
};

void PageGeometryTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

namespace {

// A page whose every pixel has its own grey, softened a little as a scan is:
// any pixel drawn from the wrong place shows.
cv::Mat grainPage(int rows, int cols, uint64 seed)
{
    cv::Mat page(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(page, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(page, page, cv::Size(3, 3), 0.8);
    return page;
}

// Draws parts of `page` (inside, across its edges, beyond it, one over
// another) and holds each, pixel for pixel, to `whole`, the page drawn
// whole; in `far`, away from every part, only the pixels the paper's grey
// is sampled from may be drawn, and those as `whole` has them.
void expectDrawnAsWhole(DrawnPage &page, const cv::Mat &whole, const cv::Rect &far)
{
    QVERIFY(!page.page().empty());
    QCOMPARE(page.page().size(), whole.size());
    const std::vector<cv::Rect> parts{{0, 0, 37, 29}, {100, 120, 300, 17}, {450, 600, 100, 100},
                                      {120, 110, 64, 90}, {3, 400, 530, 5}, {260, 300, 1, 1}, {-40, -40, 20, 20}};
    for (const cv::Rect &part : parts) {
        QVERIFY(page.draw(part));
        const cv::Rect r = part & cv::Rect(0, 0, whole.cols, whole.rows);
        if (!r.empty())
            QCOMPARE(cv::countNonZero(page.page()(r) != whole(r)), 0);
    }
    for (int y = 0; y < whole.rows; y += kPaperSampleStep)
        for (int x = 0; x < whole.cols; x += kPaperSampleStep)
            QCOMPARE(page.page().at<uchar>(y, x), whole.at<uchar>(y, x));
    int drawnFar = 0;
    for (int y = far.y; y < far.y + far.height; ++y)
        for (int x = far.x; x < far.x + far.width; ++x)
            drawnFar += (x % kPaperSampleStep || y % kPaperSampleStep) && page.page().at<uchar>(y, x) != 255;
    QCOMPARE(drawnFar, 0);
}

Distortion scan(double sx, double sy, double degrees = 0.0, double dx = 0.0, double dy = 0.0)
{
    Distortion d;
    d.scaleX = sx;
    d.scaleY = sy;
    d.rotationDegrees = degrees;
    d.dx = dx;
    d.dy = dy;
    d.noiseSigma = 2;
    return d;
}

// Where the template point lands once the page is turned back: scaled about
// the page centre and shifted by the scan's shift turned back.
QPointF deskewed(QPointF p, const Distortion &d, QSize pageSize)
{
    const cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(0, 0), d.rotationDegrees, 1.0);
    Distortion flat = d;
    flat.rotationDegrees = 0;
    flat.dx = r.at<double>(0, 0) * d.dx + r.at<double>(1, 0) * d.dy;
    flat.dy = r.at<double>(0, 1) * d.dx + r.at<double>(1, 1) * d.dy;
    return flat.map(p, pageSize);
}

} // namespace

void PageGeometryTest::testCompactForm_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<Distortion>("distortion");
    QTest::addColumn<bool>("mustRead");

    for (int dpi : {150, 200, 300}) {
        const double move = dpi / 150.0;
        auto row = [dpi](const char *name, const Distortion &d, bool mustRead) {
            QTest::newRow(qPrintable(QStringLiteral("%1 dpi, %2").arg(dpi).arg(QLatin1String(name))))
                << dpi << d << mustRead;
        };
        row("untouched", scan(1.0, 1.0), true);
        row("turned and shifted", scan(1.0, 1.0, 0.8, 4 * move, -3 * move), true);
        row("turned the other way", scan(1.0, 1.0, -1.2, -2 * move, 5 * move), true);
        row("printed at 94%", scan(0.94, 0.94, 0.5), false);
        row("printed at 97%", scan(0.97, 0.97, -0.4), true);
        row("printed at 103%", scan(1.03, 1.03, 0.3), true);
        row("printed at 104%", scan(1.04, 1.04), false);
        row("feed slipped 2%", scan(1.0, 1.02, 0.6), true);
        row("feed short 4%", scan(1.0, 0.96, -0.3), true);
        row("3% narrower", scan(0.97, 1.0, 0.2), true);
        row("3% wider", scan(1.03, 1.0), true);
    }
}

// The boxes the form reads lie close to its small printed-text anchor: they
// measure the page's scale as precisely as the form needs it.
void PageGeometryTest::testCompactForm()
{
    QFETCH(int, dpi);
    QFETCH(Distortion, distortion);
    QFETCH(bool, mustRead);

    PipelineFixture fx(SheetSpec::compact(dpi), m_dir.filePath(QString::number(dpi)));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = StudentMarks::random(fx.spec(), 3);
    cv::Mat page = fx.renderer().renderPage(0, marks, distortion);
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), RecognitionSettings());
    if (!g.ok) {
        QVERIFY2(!mustRead, qPrintable(g.failure));
        QVERIFY2(g.failure.startsWith(QStringLiteral("第 1 页答卷图片的大小是模板的")), qPrintable(g.failure));
        return;
    }
    const bool untouched = distortion.scaleX == 1.0 && distortion.scaleY == 1.0;
    if (untouched) {
        QCOMPARE(g.x.scale, 1.0);
        QCOMPARE(g.y.scale, 1.0);
    }
    // The farthest bubble the form reads lands within a quarter of a
    // bubble of where it is.
    QRect read = fx.spec().code.area;
    for (const SheetSpec::ObjectBlock &b : fx.spec().objectBlocks)
        read |= b.area;
    read.translate(-fx.spec().pageOrigin(1));
    const double reachX = std::max(std::abs(read.left()), std::abs(read.right()));
    const double reachY = std::max(std::abs(read.top()), std::abs(read.bottom()));
    const QSize bubble = fx.spec().code.bubble;
    QVERIFY2(std::fabs(g.x.scale - distortion.scaleX) * reachX <= bubble.width() / 4.0,
             qPrintable(QString::number(g.x.scale)));
    QVERIFY2(std::fabs(g.y.scale - distortion.scaleY) * reachY <= bubble.height() / 4.0,
             qPrintable(QString::number(g.y.scale)));
    const QPointF want = deskewed(QPointF(fx.spec().pageOrigin(1)), distortion, fx.spec().pageSize);
    QVERIFY2(std::hypot(g.origin.x - want.x(), g.origin.y - want.y()) <= 2.5,
             qPrintable(QStringLiteral("origin %1,%2 for %3,%4").arg(g.origin.x).arg(g.origin.y).arg(want.x()).arg(want.y())));
}

void PageGeometryTest::testFramedBlocks_data()
{
    QTest::addColumn<int>("anchorKind");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<int>("outset");       // the frame's distance outside the blocks; negative: none printed
    QTest::addColumn<bool>("bubbles");     // questions beside the blocks
    QTest::addColumn<Distortion>("distortion");
    QTest::addColumn<bool>("mustRead");

    for (int kind : {int(SheetSpec::PrintedText), int(SheetSpec::BlackRectangles)}) {
        for (int dpi : {150, 300}) {
            for (int outset : {0, 20, 60, -1}) {
              for (bool bubbles : {true, false}) {
                const int px = outset < 0 ? outset : outset * dpi / 300;
                auto row = [&](const char *name, const Distortion &d, bool mustRead) {
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2 dpi, %3, %4, %5")
                                                 .arg(kind == SheetSpec::PrintedText ? QStringLiteral("text")
                                                                                     : QStringLiteral("rectangles"))
                                                 .arg(dpi)
                                                 .arg(outset < 0 ? QStringLiteral("no outline")
                                                                 : QStringLiteral("frame %1 px out").arg(px))
                                                 .arg(bubbles ? QStringLiteral("questions") : QStringLiteral("blocks only"))
                                                 .arg(QLatin1String(name))))
                        << kind << dpi << px << bubbles << d << mustRead;
                };
                row("untouched", scan(1.0, 1.0), true);
                row("turned", scan(1.0, 1.0, 0.7, 3, -2), true);
                row("printed at 97%", scan(0.97, 0.97, -0.4), false);
                row("feed slipped 2%", scan(1.0, 1.02, 0.3), false);
                row("3% narrower", scan(0.97, 1.0), false);
                if (outset == 20 && bubbles) {
                    row("printed at 94%", scan(0.94, 0.94, 0.2), false);
                    row("printed at 104%", scan(1.04, 1.04, -0.2), false);
                    row("feed short 4%", scan(1.0, 0.96), false);
                    row("3% wider", scan(1.03, 1.0), false);
                }
              }
            }
        }
    }
}

// Subjective blocks drawn inside larger printed frames, or on no outline, on
// the second page beside its questions: a frame is never taken for the
// block, and a page nobody scaled is read as unscaled.
void PageGeometryTest::testFramedBlocks()
{
    QFETCH(int, anchorKind);
    QFETCH(int, dpi);
    QFETCH(int, outset);
    QFETCH(bool, bubbles);
    QFETCH(Distortion, distortion);
    QFETCH(bool, mustRead);

    SheetSpec spec = SheetSpec::standard(SheetSpec::AnchorKind(anchorKind), SheetSpec::CodeBubbles, 2, dpi);
    spec.cornerChecks.clear();
    if (!bubbles)
        spec.dropMarks(2);
    for (SheetSpec::SubjectBlock &b : spec.subjectBlocks) {
        if (b.page == 2)
            b.frameOutset = outset;
    }
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("framed-%1").arg(QTest::currentDataTag())));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    cv::Mat page = fx.renderer().renderPage(1, StudentMarks::random(fx.spec(), 5), distortion);
    const PageGeometry g = measurePageGeometry(page, *fx.model().page(2), fx.model(), PageGeometryInput(),
                                               RecognitionSettings());
    if (!g.ok) {
        QVERIFY2(!mustRead, qPrintable(g.failure));
        QVERIFY2(g.failure.startsWith(QStringLiteral("第 2 页答卷图片的大小")), qPrintable(g.failure));
        return;
    }
    // Only a page that grades no marks may be estimated, and the estimate
    // holds the page's true scale.
    auto check = [&](const AxisGeometry &axis, double truth, int extent, const char *name) {
        if (axis.basis == ScaleBasis::Estimated) {
            QVERIFY(!bubbles);
            QVERIFY2(axis.low <= truth && truth <= axis.high,
                     qPrintable(QStringLiteral("%1 %2 to %3").arg(QLatin1String(name)).arg(axis.low).arg(axis.high)));
            QVERIFY(g.note.contains(QStringLiteral("是估计的")));
            return;
        }
        if (truth == 1.0 && distortion.scaleX == distortion.scaleY)
            QCOMPARE(axis.scale, 1.0);
        // Every block of the page cut within two pixels of its size.
        QVERIFY2(std::fabs(axis.scale - truth) * extent <= 2.0,
                 qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(axis.scale)));
    };
    int width = 0, height = 0;
    for (const SheetSpec::SubjectBlock &b : fx.spec().subjectBlocks) {
        if (b.page == 2) {
            width = std::max(width, b.rect.width());
            height = std::max(height, b.rect.height());
        }
    }
    check(g.x, distortion.scaleX, width, "x");
    check(g.y, distortion.scaleY, height, "y");
}

// A page scanned at twice the template's resolution is told by its size,
// before the corner checks or the anchors are looked for.
void PageGeometryTest::testOtherResolution()
{
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150),
                       m_dir.filePath(QStringLiteral("twice")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    QVERIFY(fx.knowCornerPoints());
    const cv::Mat page = fx.renderer().renderPage(0, StudentMarks::random(fx.spec(), 2));
    cv::Mat twice;
    cv::resize(page, twice, cv::Size(), 2.0, 2.0);
    PageGeometryInput in;
    in.cornerCheck = true;
    const PageGeometry g = measurePageGeometry(twice, *fx.model().page(1), fx.model(), in, RecognitionSettings());
    QVERIFY(!g.ok);
    const QSize t = fx.spec().pageSize;
    QCOMPARE(g.failure, QStringLiteral("答卷图片宽超出允许误差：答卷图片 %1 x %2 像素，模板第 1 页 %3 x %4 像素。"
                                       "请检查扫描分辨率是否与模板相同。")
                            .arg(twice.cols)
                            .arg(twice.rows)
                            .arg(t.width())
                            .arg(t.height()));
    QCOMPARE(g.failureLog, g.failure);
    QVERIFY(g.logOrder == PageGeometry::LogOrder::After);
    QVERIFY(g.anchorPoints.isEmpty());
}

namespace {

// A small page with anchor squares in its two bottom corners, each in a
// search area that leaves 5 pixels before it and 10 after it along both
// axes: the search takes a square at least two pixels inside the area, so a
// page moved -3 to +8 pixels keeps it.
constexpr int kBeforeSquare = 5;
constexpr int kAfterSquare = 10;

SheetSpec bottomAnchorsSpec()
{
    SheetSpec s = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 87);
    s.cornerChecks.clear();
    const int side = s.px(0.2);
    const int y = s.pageSize.height() - s.px(0.5) - side;
    SheetSpec::PageAnchor &a = s.anchors[0];
    a.blockA = QRect(s.px(0.4), y, side, side);
    a.blockB = QRect(s.pageSize.width() - s.px(0.4) - side, y, side, side);
    const QMargins room(kBeforeSquare, kBeforeSquare, kAfterSquare, kAfterSquare);
    a.searchA = a.blockA.marginsAdded(room);
    a.searchB = a.blockB.marginsAdded(room);
    return s;
}

// The objective questions the pipeline read otherwise than marked.
QStringList wrongAnswers(const SheetSpec &spec, const StudentMarks &marks, const RecordingSink::ResultRow &result)
{
    QStringList wrong;
    for (int item : spec.objectiveItems()) {
        // Questions of a candidate not chosen are not reported.
        if (spec.isOptionalItem(item) && !result.objectives.contains(item))
            continue;
        const QString expected = spec.expectedAnswer(marks, item);
        if (result.objectives.value(item).marks != expected)
            wrong << QStringLiteral("%1: %2 for %3").arg(item).arg(result.objectives.value(item).marks, expected);
    }
    return wrong;
}

// `page` written losslessly into the exam's scans as `name`; its path, or
// empty with *error said.
QString storedScan(const PipelineFixture &fx, const QString &name, const cv::Mat &page, QString *error)
{
    const QString path = QDir(fx.examDir()).filePath(QStringLiteral("scans/") + name);
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *error = QStringLiteral("no folder for ") + path;
        return QString();
    }
    return SheetRenderer::writeImage(path, page, 0, error) ? path : QString();
}

// The scanned page written as `name` and read through the whole pipeline:
// the questions read otherwise than marked, or why the sheet was not read.
QStringList wrongWhenRead(PipelineFixture &fx, const cv::Mat &scanned, const StudentMarks &marks, const QString &name,
                          const RecognitionSettings &settings)
{
    QString error;
    const QString path = storedScan(fx, name, scanned, &error);
    if (path.isEmpty())
        return {QStringLiteral("not written: ") + error};
    RecordingSink sink({path});
    fx.run(sink, 1, 1, &settings);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    if (!result)
        return {QStringLiteral("not read: ") + sink.imageRows().at(0).result};
    return wrongAnswers(fx.spec(), marks, *result);
}

// Leaves the page its anchors, code and plain subjective blocks: no corner
// checks, questions or optional groups, for a test to lay out its own.
void clearMarks(SheetSpec &spec)
{
    spec.cornerChecks.clear();
    spec.objectBlocks.clear();
    spec.irregularQuestions.clear();
    spec.optionalGroups.clear();
    spec.subjectBlocks.erase(std::remove_if(spec.subjectBlocks.begin(), spec.subjectBlocks.end(),
                                            [](const SheetSpec::SubjectBlock &b) { return b.optional != 0; }),
                             spec.subjectBlocks.end());
}

// Page 1 at 300 dpi, anchored by black blocks, its bubbles printed as
// `shape` and its boxes drawn at 0.8 of them.
SheetSpec circledPage300(SheetSpec::BubbleShape shape)
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 300);
    spec.bubbleShape = shape;
    spec.boxShare = 0.8;
    return spec;
}

QString areaText(const QRect &r)
{
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

void PageGeometryTest::testAnchorSearchEdges_data()
{
    QTest::addColumn<bool>("anchorB");     // the anchor whose search is tried; the other is given room
    QTest::addColumn<bool>("down");        // the page moved down, else right
    QTest::addColumn<int>("shift");

    for (bool b : {false, true})
        for (bool down : {false, true})
            for (int shift : {-7, -6, -5, -4, -3, -2, 0, 6, 7, 8, 9, 10, 11, 12})
                QTest::newRow(qPrintable(QStringLiteral("%1, moved %2 px %3")
                                             .arg(b ? QStringLiteral("B") : QStringLiteral("A"))
                                             .arg(shift)
                                             .arg(down ? QStringLiteral("down") : QStringLiteral("right"))))
                    << b << down << shift;
}

// The search in the area on its own loses no row or column of the area and
// takes no square the area's edge cuts. On the page, an anchor the page
// carried out of its area, or that the area's edge cuts, is found whole
// beyond it, where the page moved it, and the sheet reads as marked.
void PageGeometryTest::testAnchorSearchEdges()
{
    QFETCH(bool, anchorB);
    QFETCH(bool, down);
    QFETCH(int, shift);

    RecognitionSettings settings;
    // The outline of an empty bubble fills half its box at this resolution.
    settings.coverPercentageObject = settings.coverPercentageCode = settings.coverPercentageOptional = 0.65f;
    if (!m_edges) {
        m_edges = std::make_shared<PipelineFixture>(bottomAnchorsSpec(), m_dir.filePath(QStringLiteral("edges")),
                                                    settings);
        QVERIFY2(m_edges->ok(), qPrintable(m_edges->error()));
    }
    PipelineFixture &fx = *m_edges;
    const SheetSpec &spec = fx.spec();
    const StudentMarks marks = StudentMarks::random(spec, 11);
    Distortion d;
    (down ? d.dy : d.dx) = shift;
    d.noiseSigma = 2;
    const cv::Mat scanned = fx.renderer().renderPage(0, marks, d);

    const TemplatePage &tp = *fx.model().page(1);
    const QRect tried = anchorB ? tp.anchorB.searchRect : tp.anchorA.searchRect;
    const QRect roomy = (anchorB ? tp.anchorA.searchRect : tp.anchorB.searchRect).adjusted(-15, -15, 15, 15);

    // The search on the area alone.
    cv::Mat alone = scanned(cv::Rect(tried.x(), tried.y(), tried.width(), tried.height())).clone();
    bool foundAlone = false;
    findAnchorBlock(alone, cv::Rect(0, 0, tried.width(), tried.height()), foundAlone);
    const bool inside = shift >= 2 - kBeforeSquare && shift <= kAfterSquare - 2;
    QCOMPARE(foundAlone, inside);

    PageGeometryInput in;
    (anchorB ? in.anchorAArea : in.anchorBArea) = cv::Rect(roomy.x(), roomy.y(), roomy.width(), roomy.height());
    cv::Mat page = scanned.clone();
    const PageGeometry g = measurePageGeometry(page, tp, fx.model(), in, settings);
    QVERIFY2(g.ok, qPrintable(g.failure));
    QCOMPARE(g.x.scale, 1.0);
    QCOMPARE(g.y.scale, 1.0);
    const QPoint want = spec.pageOrigin(1) + (down ? QPoint(0, shift) : QPoint(shift, 0));
    QCOMPARE(QPoint(g.origin.x, g.origin.y), want);

    // The sheet reads as marked.
    const QString path =
        QDir(fx.examDir()).filePath(QStringLiteral("scans/edges-%1-%2-%3.png").arg(anchorB).arg(down).arg(shift + 20));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QString error;
    QVERIFY2(SheetRenderer::writeImage(path, scanned, 0, &error), qPrintable(error));
    const QString code = spec.expectedCode(marks);
    fx.roster.clear();
    fx.addStudent(code, 7);
    RecordingSink sink({path});
    RecordingSink::ImageRow row = sink.imageRows().at(0);
    (anchorB ? row.anchorAArea : row.anchorBArea) = areaText(roomy);
    sink.setImageRow(0, row);
    fx.run(sink, 1, 1, &settings);
    const RecordingSink::ResultRow *result = sink.resultFor(code);
    QVERIFY2(result, qPrintable(QStringLiteral("not read: ") + sink.imageRows().at(0).result));
    const QStringList wrong = wrongAnswers(spec, marks, *result);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

namespace {

// One layout of the table of rendered pages.
struct Layout {
    QString name;
    SheetSpec::AnchorKind anchor = SheetSpec::BlackRectangles;
    int dpi = 150;
    SheetSpec::BubbleShape shape = SheetSpec::Oval;
    double share = 1.0;          // the reading box's share of its printed bubble
    int outline = 0;             // printed outline width; 0: the usual
    bool red = false;            // the form printed red, read through the red channel
    bool compact = false;        // the compact form
    bool cornerChecks = false;   // corner checks printed and switched on
    int page = 1;                // the page measured
    int frameOutset = 0;         // page 2: its blocks' frames, pixels at 300 dpi outside them; -1: none
    bool blocksOnly = false;     // page 2 grades no marks
    // Read at the scales where a frame's line was taken for its block's edge
    // instead of the usual grid, each on several sheets; the origin is checked
    // as well.
    bool framedScales = false;
    // Page 2 of four blocks stacked a tenth of their height apart, so that a
    // frame lies nearer its neighbour's edge than its own.
    bool closeBlocks = false;
    // Page 2 of three blocks, its anchors level with the middle block's
    // middle, beside it.
    bool anchorsMidBlock = false;
    // Page 1's stacked questions 0.12 inch apart (36 px at 300 dpi).
    bool closeRows = false;
    // Page 1 whose only bubbles are the code and the absent mark, a small
    // cluster near the top, with a framed writing block far below.
    bool cluster = false;

    SheetSpec spec() const
    {
        if (compact)
            return SheetSpec::compact(dpi);
        SheetSpec s = closeBlocks ? SheetSpec::benchmark(anchor, dpi)
                                  : SheetSpec::standard(anchor, SheetSpec::CodeBubbles, page, dpi);
        if (!cornerChecks)
            s.cornerChecks.clear();
        if (blocksOnly)
            s.dropMarks(2);
        if (anchorsMidBlock)
            s.threeBlocksBesideAnchors(2);
        if (closeRows)
            for (SheetSpec::ObjectBlock &b : s.objectBlocks)
                if (b.page == 1 && b.direction == 0)
                    b = SheetSpec::ObjectBlock::regular(b.page, b.itemStart, b.itemEnd, b.optionCount, 0,
                                                        b.area.topLeft(), QSize(b.bubble.width(), s.px(0.09)),
                                                        s.px(0.3), s.px(0.12), b.optional);
        if (cluster)
            s.dropMarks(1);
        for (SheetSpec::SubjectBlock &b : s.subjectBlocks)
            if (b.page == 2)
                b.frameOutset = frameOutset < 0 ? -1 : frameOutset * dpi / 300;
        if (shape != SheetSpec::Oval || share != 1.0)
            s.setBubbles(shape, share);
        s.outlineWidth = outline;
        return s;
    }
    bool gradesMarks() const { return page == 1 || !blocksOnly; }
};

const QVector<Layout> &tableLayouts()
{
    static const QVector<Layout> layouts = [] {
        QVector<Layout> out;
        auto kindName = [](SheetSpec::AnchorKind k) {
            return k == SheetSpec::PrintedText ? QStringLiteral("text") : QStringLiteral("rectangles");
        };
        for (SheetSpec::AnchorKind kind : {SheetSpec::BlackRectangles, SheetSpec::PrintedText}) {
            const QString k = kindName(kind);
            for (double share : {0.55, 0.7, 0.85, 1.0}) {
                Layout l;
                l.name = QStringLiteral("%1, boxes %2 of the bubble").arg(k).arg(share);
                l.anchor = kind;
                l.share = share;
                out << l;
            }
            const struct { SheetSpec::BubbleShape shape; const char *name; } shapes[] = {
                {SheetSpec::Rectangle, "rectangles"}, {SheetSpec::Circle, "circles"},
                {SheetSpec::LetteredCircle, "lettered circles"}, {SheetSpec::Brackets, "brackets"}};
            for (const auto &sh : shapes) {
                for (double share : {0.7, 1.0}) {
                    Layout l;
                    l.name = QStringLiteral("%1, %2, boxes %3").arg(k, QLatin1String(sh.name)).arg(share);
                    l.anchor = kind;
                    l.shape = sh.shape;
                    l.share = share;
                    out << l;
                }
            }
            Layout heavy;
            heavy.name = k + QStringLiteral(", heavy print");
            heavy.anchor = kind;
            heavy.outline = 3;
            Layout red = heavy;
            red.name = k + QStringLiteral(", red print");
            red.outline = 0;
            red.share = 0.85;
            red.red = true;
            Layout small;
            small.name = k + QStringLiteral(", small page");
            small.anchor = kind;
            small.dpi = 75;
            out << heavy << red << small;
            for (int outset : {0, 20, 60, -1}) {
                Layout l;
                l.anchor = kind;
                l.page = 2;
                l.frameOutset = outset;
                const QString frame = outset < 0 ? QStringLiteral("no outline")
                                                 : outset == 0 ? QStringLiteral("on their frames")
                                                               : QStringLiteral("%1 px inside frames").arg(outset);
                l.name = QStringLiteral("%1, page 2, blocks %2").arg(k, frame);
                out << l;
                if (outset == 0 || outset < 0) {
                    l.blocksOnly = true;
                    l.name = QStringLiteral("%1, page 2 of blocks only, %2").arg(k, frame);
                    out << l;
                }
            }
        }
        Layout corners;
        corners.name = QStringLiteral("rectangles, boxes 0.7, corner checks");
        corners.share = 0.7;
        corners.cornerChecks = true;
        out << corners;
        Layout compact;
        compact.name = QStringLiteral("compact form");
        compact.compact = true;
        compact.anchor = SheetSpec::PrintedText;
        out << compact;
        // At 300 dpi a few layouts that show the faults.
        Layout r300;
        r300.name = QStringLiteral("rectangles, boxes 0.7, 300 dpi");
        r300.share = 0.7;
        r300.dpi = 300;
        Layout t300 = r300;
        t300.name = QStringLiteral("text, boxes 1, 300 dpi");
        t300.anchor = SheetSpec::PrintedText;
        t300.share = 1.0;
        Layout c300 = compact;
        c300.name = QStringLiteral("compact form, 300 dpi");
        c300.dpi = 300;
        Layout f300;
        f300.name = QStringLiteral("text, page 2, blocks 20 px inside frames, 300 dpi");
        f300.anchor = SheetSpec::PrintedText;
        f300.page = 2;
        f300.frameOutset = 20;
        f300.dpi = 300;
        out << r300 << t300 << c300 << f300;
        // Blocks drawn inside their printed frames at 300 dpi, where a frame
        // 20 or 60 px out lies a whole row of writing from its block's edge.
        for (SheetSpec::AnchorKind kind : {SheetSpec::BlackRectangles, SheetSpec::PrintedText}) {
            for (int outset : {20, 60}) {
                for (int form = 0; form < 3; ++form) {
                    Layout l;
                    l.anchor = kind;
                    l.page = 2;
                    l.dpi = 300;
                    l.frameOutset = outset;
                    l.blocksOnly = form != 1;
                    l.closeBlocks = form == 2;
                    l.framedScales = true;
                    const QString what = form == 0   ? QStringLiteral(" of blocks only")
                                         : form == 2 ? QStringLiteral(" of four close blocks")
                                                     : QString();
                    l.name = QStringLiteral("%1, page 2%2, blocks %3 px inside frames, 300 dpi")
                                 .arg(kindName(kind), what)
                                 .arg(outset);
                    out << l;
                }
            }
        }
        // Added last, so that the layouts before keep their rows' noise and
        // moves.
        for (SheetSpec::AnchorKind kind : {SheetSpec::BlackRectangles, SheetSpec::PrintedText}) {
            Layout l;
            l.anchor = kind;
            l.cluster = true;
            l.name = kindName(kind) + QStringLiteral(", code and absent mark only");
            out << l;
        }
        for (bool corners : {false, true})
            for (int outset : {0, 20, -1}) {
                Layout mid;
                mid.name = QStringLiteral("rectangles level with the middle block, %1page 2 of three blocks %2, 300 dpi")
                               .arg(corners ? QStringLiteral("corner checks, ") : QString(),
                                    outset < 0 ? QStringLiteral("without frames")
                                               : QStringLiteral("%1 px inside frames").arg(outset));
                mid.page = 2;
                mid.dpi = 300;
                mid.frameOutset = outset;
                mid.blocksOnly = true;
                mid.anchorsMidBlock = true;
                mid.cornerChecks = corners;
                out << mid;
            }
        for (SheetSpec::AnchorKind kind : {SheetSpec::BlackRectangles, SheetSpec::PrintedText}) {
            Layout close;
            close.name = QStringLiteral("%1, rows 36 px apart, 300 dpi").arg(kindName(kind));
            close.anchor = kind;
            close.dpi = 300;
            close.closeRows = true;
            out << close;
        }
        return out;
    }();
    return layouts;
}

bool isScaleMessage(const QString &text, int page)
{
    return text.startsWith(QStringLiteral("第 %1 页答卷图片的大小").arg(page));
}

bool saysBeyondRange(const QString &text)
{
    return text.contains(QStringLiteral("超出可识别"));
}

// Beyond the readable range an anchor or a corner-check point may lie
// outside its search area: the page then fails at that search.
bool isSearchFailure(const QString &text)
{
    return text == QStringLiteral("定位点A查找失败") || text == QStringLiteral("定位点B查找失败")
           || text.startsWith(QStringLiteral("边角检测【")) || text.contains(QStringLiteral("定位失败"));
}

QString percent(double v)
{
    return QString::number(v * 100.0, 'f', 2);
}

} // namespace

void PageGeometryTest::testFrameShowsWhatWasMissed_data()
{
    QTest::addColumn<int>("anchorKind");
    QTest::addColumn<double>("missX");     // the scale read, over the page's own
    QTest::addColumn<double>("missY");
    QTest::addColumn<int>("shiftY");       // pixels the origin was read off
    QTest::addColumn<double>("placedY");   // the frame drawn this much of a pixel lower
    QTest::newRow("text, right") << int(SheetSpec::PrintedText) << 1.0 << 1.0 << 0 << 0.0;
    QTest::newRow("rectangles, right") << int(SheetSpec::BlackRectangles) << 1.0 << 1.0 << 0 << 0.0;
    // Printed 103%, read 101.17% along the feed: far rows a row on.
    QTest::newRow("text, y 1.8% short") << int(SheetSpec::PrintedText) << 1.0 << 1.0117 / 1.03 << 0 << 0.0;
    QTest::newRow("rectangles, y 1.8% short") << int(SheetSpec::BlackRectangles) << 1.0 << 1.0117 / 1.03 << 0 << 0.0;
    // Placed so that the far rows are found on their neighbours' places
    // and the fit through them is too loose to tell a scale: found in
    // place, or its offset told as the origin's.
    QTest::newRow("rectangles, y 1.8% short, 0.15 px low")
        << int(SheetSpec::BlackRectangles) << 1.0 << 1.0117 / 1.03 << 0 << 2.0 / 13;
    QTest::newRow("rectangles, y 1.8% short, 0.38 px high")
        << int(SheetSpec::BlackRectangles) << 1.0 << 1.0117 / 1.03 << 0 << -5.0 / 13;
    QTest::newRow("rectangles, y 1.8% short, 0.08 px low")
        << int(SheetSpec::BlackRectangles) << 1.0 << 1.0117 / 1.03 << 0 << 1.0 / 13;
    QTest::newRow("text, y 1.8% short, 0.35 px high")
        << int(SheetSpec::PrintedText) << 1.0 << 1.0117 / 1.03 << 0 << -4.5 / 13;
    QTest::newRow("rectangles, y 4% short") << int(SheetSpec::BlackRectangles) << 1.0 << 0.96 << 0 << 0.0;
    // Off by as much as puts the rows nearest the origin a row on: a fit
    // held nowhere may take every row for its neighbour and the whole
    // print for a row's shift.
    QTest::newRow("rectangles, y 3.85% short") << int(SheetSpec::BlackRectangles) << 1.0 << 0.9615 << 0 << 0.0;
    QTest::newRow("rectangles, y 2.5% short") << int(SheetSpec::BlackRectangles) << 1.0 << 0.975 << 0 << 0.0;
    QTest::newRow("text, y 3.9% short") << int(SheetSpec::PrintedText) << 1.0 << 0.961 << 0 << 0.0;
    QTest::newRow("text, y 3% long") << int(SheetSpec::PrintedText) << 1.0 << 1.03 << 0 << 0.0;
    QTest::newRow("text, y 4% short") << int(SheetSpec::PrintedText) << 1.0 << 0.96 << 0 << 0.0;
    QTest::newRow("text, y 2.5% long") << int(SheetSpec::PrintedText) << 1.0 << 1.025 << 0 << 0.0;
    QTest::newRow("text, x 1% long") << int(SheetSpec::PrintedText) << 1.01 << 1.0 << 0 << 0.0;
    QTest::newRow("rectangles, origin 8 px high") << int(SheetSpec::BlackRectangles) << 1.0 << 1.0 << -8 << 0.0;
    QTest::newRow("text, origin 12 px low") << int(SheetSpec::PrintedText) << 1.0 << 1.0 << 12 << 0.0;
}

// A page brought into the template's frame with the scale or the origin a
// fit settled on wrongly shows its bubbles off the template's places, and
// says by how much; brought there rightly it shows nothing.
void PageGeometryTest::testFrameShowsWhatWasMissed()
{
    QFETCH(int, anchorKind);
    QFETCH(double, missX);
    QFETCH(double, missY);
    QFETCH(int, shiftY);
    QFETCH(double, placedY);

    PipelineFixture fx(SheetSpec::standard(SheetSpec::AnchorKind(anchorKind), SheetSpec::CodeBubbles, 1, 150),
                       m_dir.filePath(QStringLiteral("frame-%1").arg(anchorKind)));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = StudentMarks::random(fx.spec(), 5);
    cv::Mat page = fx.renderer().renderPage(0, marks, scan(1.03, 1.03, 0.2));
    const cv::Mat loaded = page.clone();
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), RecognitionSettings());
    QVERIFY2(g.ok, qPrintable(g.failure));
    QVERIFY(g.framed);
    QVERIFY2(std::fabs(g.x.scale - 1.03) < 0.002 && std::fabs(g.y.scale - 1.03) < 0.002,
             qPrintable(QStringLiteral("%1 %2").arg(g.x.scale).arg(g.y.scale)));

    g.x.scale *= missX;
    g.y.scale *= missY;
    g.origin.y += shiftY;
    const QSize size(tp->width, tp->height);
    const QPoint o = fx.model().pageOrigin(1);
    const cv::Point templateOrigin(o.x(), o.y());
    cv::Matx23d toLoaded = frameToLoaded(g, templateOrigin);
    toLoaded(1, 2) -= placedY;
    DrawnPage framed(loaded, toLoaded, cv::Size(size.width(), size.height()));
    QVERIFY(!framed.page().empty());
    QCOMPARE(framed.page().cols, size.width());
    QCOMPARE(framed.page().rows, size.height());
    const FrameCheck left = checkTemplateFrame(framed.page(), cv::Point2d(templateOrigin), printedBoxes(fx.model(), 1),
                                               size, 0.0, framed.drawing());
    const bool right = missX == 1.0 && missY == 1.0 && shiftY == 0;
    QCOMPARE(left.inPlace, right);
    if (right)
        return;
    // What is left, taken in, gives the page's own scale and origin back.
    QVERIFY2(std::fabs(g.x.scale * left.x - 1.03) < 0.002 && std::fabs(g.y.scale * left.y - 1.03) < 0.002,
             qPrintable(QStringLiteral("left %1 %2").arg(left.x).arg(left.y)));
    QVERIFY2(std::fabs(left.shift.y + shiftY / g.y.scale) < 1.5, qPrintable(QString::number(left.shift.y)));
    const QString text = frameOffText(1, g.x.scale, g.y.scale, left);
    QVERIFY2(text.startsWith(QStringLiteral("第 1 页答卷图片的大小测得与填涂项的位置不符")), qPrintable(text));
}

void PageGeometryTest::testFrameInPartsAsWhole_data()
{
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<double>("degrees");
    QTest::newRow("turned 0.4, unscaled") << 1.0 << 1.0 << 0.4;
    QTest::newRow("103 %, turned -0.7") << 1.03 << 1.03 << -0.7;
    QTest::newRow("97 % across, 101 % along, not turned") << 0.97 << 1.01 << 0.0;
    QTest::newRow("95 %, turned 2.5") << 0.95 << 0.95 << 2.5;
}

// A page in the template's frame drawn only where it is looked at holds
// there, pixel for pixel, what the page warped whole into the frame holds:
// the parts are worked out as the warp works out its own, and beyond the
// page lies white.
void PageGeometryTest::testFrameInPartsAsWhole()
{
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    QFETCH(double, degrees);
    const cv::Mat loaded = grainPage(701, 523, 7);
    PageGeometry g;
    g.ok = true;
    g.x.scale = scaleX;
    g.y.scale = scaleY;
    g.origin = cv::Point(61, 47);
    g.deskew = cv::Matx23d(cv::getRotationMatrix2D(cv::Point2f(261.5f, 350.5f), degrees, 1.0));
    const QSize size(540, 690);
    const cv::Point templateOrigin(58, 52);
    DrawnPage framed(loaded, frameToLoaded(g, templateOrigin), cv::Size(size.width(), size.height()));

    // Frame to page as loaded: placed about the origin, then the turn undone.
    const cv::Matx23d placed(scaleX, 0, g.origin.x - scaleX * templateOrigin.x, 0, scaleY,
                             g.origin.y - scaleY * templateOrigin.y);
    cv::Matx23d back;
    cv::invertAffineTransform(g.deskew, back);
    const cv::Matx33d b(back(0, 0), back(0, 1), back(0, 2), back(1, 0), back(1, 1), back(1, 2), 0, 0, 1);
    const cv::Matx33d p(placed(0, 0), placed(0, 1), placed(0, 2), placed(1, 0), placed(1, 1), placed(1, 2), 0, 0, 1);
    const cv::Matx33d m = b * p;
    const cv::Matx23d toPage(m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2));
    cv::Mat whole;
    cv::warpAffine(loaded, whole, toPage, cv::Size(size.width(), size.height()),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(255));
    QVERIFY(cv::countNonZero(whole != 255) > size.width() * size.height() / 2);
    expectDrawnAsWhole(framed, whole, cv::Rect(300, 200, 100, 80));
}

void PageGeometryTest::testDeskewedInParts_data()
{
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");   // 0: turned once
    QTest::newRow("turned 0.6") << 0.6 << 0.0;
    QTest::newRow("turned -1.2") << -1.2 << 0.0;
    QTest::newRow("turned 0.5, then -0.2") << 0.5 << -0.2;
}

// A turned page drawn only where it is looked at holds there, pixel for
// pixel, what the whole page turned holds: turned once, what rotateImage
// makes of it; turned twice, the two turns in one resampling. Elsewhere it
// is white, but for the pixels the paper's grey is sampled from.
void PageGeometryTest::testDeskewedInParts()
{
    QFETCH(double, first);
    QFETCH(double, second);
    const cv::Mat loaded = grainPage(640, 480, 11);
    const cv::Point2f centre(loaded.cols * 0.5f, loaded.rows * 0.5f);
    auto turnOf = [&](double degrees) { return cv::Matx23d(cv::getRotationMatrix2D(centre, degrees, 1.0)); };
    cv::Matx23d deskew = turnOf(first);
    cv::Mat whole = loaded.clone();
    if (second == 0.0) {
        rotateImage(whole, float(first), cv::INTER_LINEAR);
    } else {
        const cv::Matx23d t = turnOf(second);
        const cv::Matx33d a(t(0, 0), t(0, 1), t(0, 2), t(1, 0), t(1, 1), t(1, 2), 0, 0, 1);
        const cv::Matx33d b(deskew(0, 0), deskew(0, 1), deskew(0, 2), deskew(1, 0), deskew(1, 1), deskew(1, 2), 0, 0, 1);
        const cv::Matx33d c = a * b;
        deskew = cv::Matx23d(c(0, 0), c(0, 1), c(0, 2), c(1, 0), c(1, 1), c(1, 2));
        cv::warpAffine(loaded, whole, deskew, loaded.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    }
    cv::Mat back;
    cv::invertAffineTransform(cv::Mat(deskew), back);
    DrawnPage page(loaded, cv::Matx23d(back), loaded.size());
    expectDrawnAsWhole(page, whole, cv::Rect(300, 200, 100, 80));
}

// The frame that is read is drawn bilinearly and made sharp where an edge
// passes: there each pixel is what the Lanczos kernel gives, held between
// the four page pixels about it; where those four are flat it is the
// bilinear value held so, within kFlat of the sharp one. Points beyond the
// page are white. The page holds paper with a scanner's grain, thick strokes, a
// soft grey shading and a partial tick, scaled 103% and turned 0.4 degrees.
void PageGeometryTest::testSharpAtEdges_data()
{
    QTest::addColumn<int>("grain");
    QTest::addColumn<int>("leastEdges");
    QTest::addColumn<int>("leastFlat");
    QTest::newRow("paper with grain") << 3 << 1000 << 10 * 1000;
    // Nearly every pixel an edge.
    QTest::newRow("noisy paper") << 40 << int(SHRT_MAX) << 0;
}

void PageGeometryTest::testSharpAtEdges()
{
    QFETCH(int, grain);
    QFETCH(int, leastEdges);
    QFETCH(int, leastFlat);
    cv::Mat page(400, 300, CV_8UC1, cv::Scalar(228));
    cv::Mat noise(page.size(), CV_8UC1);
    cv::RNG(7).fill(noise, cv::RNG::UNIFORM, 0, grain);
    page -= noise;
    cv::circle(page, cv::Point(80, 90), 30, cv::Scalar(30), 4, cv::LINE_AA);
    cv::rectangle(page, cv::Rect(150, 60, 90, 40), cv::Scalar(40), cv::FILLED);
    cv::line(page, cv::Point(60, 200), cv::Point(110, 240), cv::Scalar(90), 3, cv::LINE_AA);
    for (int r = 40; r > 0; --r)
        cv::circle(page, cv::Point(200, 280), r, cv::Scalar(120 + 2 * r), cv::FILLED);
    const cv::Matx23d toPage(std::cos(0.007) / 1.03, -std::sin(0.007) / 1.03, -12.0,
                             std::sin(0.007) / 1.03, std::cos(0.007) / 1.03, 9.0);
    cv::Mat fx(page.rows, page.cols + 30, CV_32FC1), fy(fx.size(), CV_32FC1);
    for (int y = 0; y < fx.rows; ++y)
        for (int x = 0; x < fx.cols; ++x) {
            fx.at<float>(y, x) = float(toPage(0, 0) * x + toPage(0, 1) * y + toPage(0, 2));
            fy.at<float>(y, x) = float(toPage(1, 0) * x + toPage(1, 1) * y + toPage(1, 2));
        }
    cv::Mat corner, fraction, frame, lanczos;
    cv::convertMaps(fx, fy, corner, fraction, CV_16SC2);
    cv::remap(page, frame, corner, fraction, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    const cv::Mat bilinear = frame.clone();
    cv::remap(page, lanczos, corner, fraction, cv::INTER_LANCZOS4, cv::BORDER_CONSTANT, cv::Scalar(255));
    sharpAtEdges(page, corner, fraction, frame);
    int edges = 0, flat = 0;
    for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x) {
            const cv::Vec2s at = corner.at<cv::Vec2s>(y, x);
            const int got = frame.at<uchar>(y, x);
            if (at[0] < 0 || at[1] < 0 || at[0] >= page.cols || at[1] >= page.rows) {
                QCOMPARE(got, 255);
                continue;
            }
            const int x1 = std::min(at[0] + 1, page.cols - 1), y1 = std::min(at[1] + 1, page.rows - 1);
            const int cell[] = {page.at<uchar>(at[1], at[0]), page.at<uchar>(at[1], x1), page.at<uchar>(y1, at[0]),
                                page.at<uchar>(y1, x1)};
            const int least = *std::min_element(std::begin(cell), std::end(cell));
            const int most = *std::max_element(std::begin(cell), std::end(cell));
            const int sharp = std::clamp(int(lanczos.at<uchar>(y, x)), least, most);
            if (most - least > kFlat) {
                ++edges;
                QCOMPARE(got, sharp);
            } else {
                ++flat;
                QCOMPARE(got, std::clamp(int(bilinear.at<uchar>(y, x)), least, most));
                QVERIFY(std::abs(got - sharp) <= kFlat);
            }
        }
    QVERIFY2(edges > leastEdges && flat >= leastFlat, qPrintable(QStringLiteral("%1 %2").arg(edges).arg(flat)));
}

void PageGeometryTest::testAnchorAreaFollowsTheTurn_data()
{
    QTest::addColumn<Distortion>("distortion");
    QTest::newRow("turned 0.6") << scan(1.0, 1.0, 0.6);
    QTest::newRow("printed 97%, turned 0.5") << scan(0.97, 0.97, 0.5);
    QTest::newRow("printed 102%, turned -0.5") << scan(1.02, 1.02, -0.5);
}

// Anchor A's search area drawn 6 px about its block: the deskew turns the
// page about its centre and carries A a good 8 px, out of that area. A is
// looked for again where the turn took it, and the sheet reads as marked.
void PageGeometryTest::testAnchorAreaFollowsTheTurn()
{
    QFETCH(Distortion, distortion);
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150),
                       m_dir.filePath(QStringLiteral("tightanchor")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    QVERIFY(!fx.model().templatePages.isEmpty());
    TemplatePage &tp = fx.model().templatePages[0];
    QCOMPARE(tp.id, 1);
    tp.anchorA.searchRect = fx.spec().anchors.at(0).blockA.adjusted(-6, -6, 6, 6);
    const StudentMarks marks = StudentMarks::random(fx.spec(), 17);
    fx.addStudent(fx.spec().expectedCode(marks), 21);
    const cv::Mat scanned = fx.renderer().renderPage(0, marks, distortion);
    cv::Mat page = scanned.clone();
    const RecognitionSettings settings;
    const PageGeometry g = measurePageGeometry(page, tp, fx.model(), PageGeometryInput(), settings);
    QVERIFY2(g.ok, qPrintable(g.failure));
    const QStringList wrong = wrongWhenRead(fx, scanned, marks, QStringLiteral("tightanchor.png"), settings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

// Corner-check points the template records 27 px below where they are
// printed measure a page printed at 103% as 101.2% along the feed: read so,
// its far rows of bubbles lie a row on. The page in the template's frame
// shows the scale missed; it is mended from there and the sheet reads right.
void PageGeometryTest::testMissedScaleMended()
{
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150),
                       m_dir.filePath(QStringLiteral("mended")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    QVERIFY(fx.knowCornerPoints());
    for (CornerCheckArea &a : fx.model().cornerChecks)
        a.anchorPointY += 27;
    const StudentMarks marks = StudentMarks::random(fx.spec(), 9);
    fx.addStudent(fx.spec().expectedCode(marks), 12);
    const Distortion d = scan(1.03, 1.03, 0.2);
    cv::Mat page = fx.renderer().renderPage(0, marks, d);
    const cv::Mat scanned = page.clone();
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), RecognitionSettings());
    QVERIFY2(g.ok, qPrintable(g.failure));
    QVERIFY2(std::fabs(g.y.scale - 1.03) < 0.002, qPrintable(QString::number(g.y.scale)));

    QString error;
    const QString path = storedScan(fx, QStringLiteral("mended.png"), scanned, &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    RecordingSink sink({path});
    fx.run(sink, 1);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    QVERIFY2(result, qPrintable(sink.imageRows().at(0).result));
    for (int item : fx.spec().objectiveItems())
        if (result->objectives.contains(item))
            QCOMPARE(result->objectives.value(item).marks, fx.spec().expectedAnswer(marks, item));
}

void PageGeometryTest::testFitUnaided_data()
{
    QTest::addColumn<double>("share");    // the reading box's share of its printed bubble
    QTest::addColumn<bool>("allFilled");  // every option of every question marked
    QTest::addColumn<double>("scale");    // the page printed at this scale
    QTest::addColumn<double>("dx");       // and shifted
    QTest::addColumn<double>("dy");
    for (double share : {1.0, 0.7}) {
        for (bool all : {false, true}) {
            const QString name = QStringLiteral("boxes %1, %2").arg(share).arg(all ? QStringLiteral("every bubble filled")
                                                                                  : QStringLiteral("a student's marks"));
            // Printed about 103%: far rows lie a whole row on from where a
            // fit settled on the neighbouring row puts them.
            for (double sc : {1.025, 1.03, 1.035, 1.04, 0.94, 0.96})
                QTest::newRow(qPrintable(name + QStringLiteral(", printed %1%").arg(sc * 100))) << share << all << sc << -1.5 << 2.0;
            QTest::newRow(qPrintable(name + QStringLiteral(", untouched"))) << share << all << 1.0 << 0.0 << 0.0;
            QTest::newRow(qPrintable(name + QStringLiteral(", shifted 3,-2 px"))) << share << all << 1.0 << 3.0 << -2.0;
        }
    }
}

// The bubbles alone measure a page printed off scale, whether nothing else
// measured it or the printed text's match roughly did: the far rows are
// found on their own places, with no check after the transform to mend a
// fit settled on a neighbouring row. A page printed at scale reads exactly 1.
void PageGeometryTest::testFitUnaided()
{
    QFETCH(double, share);
    QFETCH(bool, allFilled);
    QFETCH(double, scale);
    QFETCH(double, dx);
    QFETCH(double, dy);

    SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 1, 150);
    spec.cornerChecks.clear();
    if (share != 1.0)
        spec.setBubbles(SheetSpec::Oval, share);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("unaided-%1").arg(share)));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = StudentMarks::random(fx.spec(), 17);
    if (allFilled) {
        for (int item : fx.spec().objectiveItems()) {
            QString letters;
            for (int o = 0; o < fx.spec().optionCount(item); ++o)
                letters += QChar('A' + o);
            marks.answers[item] = letters;
        }
        for (int g = 0; g < fx.spec().optionalGroups.size(); ++g)
            for (int c = 0; c < fx.spec().optionalGroups.at(g).candidates.size(); ++c)
                marks.optionalChoices[g] << c;
    }
    Distortion d = scan(1.0, 1.0, 0.0, dx, dy);
    d.scale = scale;
    const cv::Mat page = fx.renderer().renderPage(0, marks, d);
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const QSize size(tp->width, tp->height);
    const QPointF o = d.map(QPointF(fx.model().pageOrigin(1)), size);
    const QVector<PrintedBox> boxes = printedBoxes(fx.model(), 1);
    const double none = std::numeric_limits<double>::quiet_NaN();

    // What the printed text's match tells of such a page: x to a few tenths
    // of a percent, y roughly; or nothing at all.
    PageScale byText;
    byText.x = scale + 0.0006;
    byText.textX = true;
    byText.basisX = ScaleBasis::Text;
    byText.y = none;
    byText.unknownAxis = 'y';
    byText.roughY = scale + 0.005;
    PageScale nothing;
    nothing.x = nothing.y = none;
    nothing.unknownAxis = 'b';
    for (const PageScale &before : {byText, nothing}) {
        const PageScale out = settleFromPage(before, page, cv::Point2d(o.x(), o.y()), boxes, size);
        const QString got = QStringLiteral("%1 %2 from %3").arg(out.x, 0, 'f', 4).arg(out.y, 0, 'f', 4).arg(before.unknownAxis);
        QCOMPARE(out.unknownAxis, char(0));
        QCOMPARE(out.basisY, ScaleBasis::Boxes);
        if (scale == 1.0) {
            QVERIFY2(out.x == 1.0 && out.y == 1.0, qPrintable(got));
            continue;
        }
        // Within a pixel at the farthest row, and within what the fit says
        // it is good to.
        QVERIFY2(std::fabs(out.y - scale) <= std::max(out.doubtY, 0.001), qPrintable(got));
        QVERIFY2(std::fabs(out.x - scale) <= std::max(out.doubtX, 0.0015), qPrintable(got));
        QVERIFY(out.readable());
    }
}

namespace {

// A form as schools print them: a small page (89 dpi), a printed-text anchor,
// a bubble code and eight questions whose lettered ovals are placed one by
// one, the reading boxes at 0.7 of the printed ovals.
SheetSpec irregularForm()
{
    SheetSpec s = SheetSpec::minimal(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 1, 89);
    s.cornerChecks.clear();
    const QSize oval(s.px(0.3), s.px(0.18));
    const double at[4][2] = {{0.0, 0.0}, {0.45, 0.05}, {0.05, 0.38}, {0.52, 0.42}};
    for (int q = 0; q < 8; ++q) {
        const double x = q % 2 ? 4.6 : 1.0;
        const double y = 4.3 + 1.3 * (q / 2);
        QVector<QRect> options;
        for (const auto &o : at)
            options << QRect(QPoint(s.px(x + o[0]), s.px(y + o[1])), oval);
        s.irregularQuestions << SheetSpec::IrregularQuestion::make(1, q + 1, options, s.px(0.05));
    }
    s.setBubbles(SheetSpec::LetteredOval, 0.7);
    return s;
}

// An irregular form as a designer draws it: eight questions of lettered
// ovals placed one by one at uneven rows and staggered columns, some in two
// rows of options, the template's boxes of each question dragged up to
// `drag` px off their printed ovals, each question by its own amount.
struct IrregularLayout {
    const char *name;
    int seed;
    int dragSeed;
    int drag;
    double share;          // the reading box, of the printed oval
    double ovalW, ovalH;   // inches
    int options;           // 0: two to five per question
    bool scannedSize;      // a 738 x 913 page, else the default
    bool barcode;          // else a bubble code
};

SheetSpec irregularLayout(const IrregularLayout &l, bool dragged)
{
    SheetSpec s = SheetSpec::minimal(SheetSpec::PrintedText, l.barcode ? SheetSpec::CodeBarcode : SheetSpec::CodeBubbles,
                                     1, 89);
    s.cornerChecks.clear();
    if (l.scannedSize)
        s.pageSize = QSize(738, 913);
    std::mt19937 rng(l.seed);
    auto between = [&rng](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    const QSize oval(s.px(l.ovalW), s.px(l.ovalH));
    double y = 4.3;
    for (int q = 0; q < 8; ++q) {
        const int n = l.options ? l.options : 2 + int(rng() % 4);
        const double x = (q % 2 ? 4.3 : 0.8) + between(0, 0.6);
        const double pitch = between(0.42, 0.6);
        const bool twoRows = rng() % 3 == 0;
        QVector<QRect> options;
        for (int o = 0; o < n; ++o) {
            const double ox = x + (twoRows ? (o % 2) * pitch * 1.2 : o * pitch) + between(-0.03, 0.03);
            const double oy = y + (twoRows ? (o / 2) * 0.33 : 0) + between(-0.03, 0.03);
            options << QRect(QPoint(s.px(ox), s.px(oy)), oval);
        }
        s.irregularQuestions << SheetSpec::IrregularQuestion::make(1, q + 1, options, s.px(0.05));
        if (q % 2)
            y += between(0.9, 1.6);
    }
    s.setBubbles(SheetSpec::LetteredOval, l.share);
    if (dragged) {
        std::mt19937 drag(l.dragSeed);
        const int values = 2 * l.drag + 1;
        for (SheetSpec::IrregularQuestion &q : s.irregularQuestions) {
            const int dx = int(drag() % values) - l.drag, dy = int(drag() % values) - l.drag;
            for (QRect &o : q.options)
                o.translate(dx, dy);
            q.area.translate(dx, dy);
        }
    }
    return s;
}

// A scanned form's layout, and forms whose questions were each dragged up
// to 2 px, whose drags shared by a question's options once read as a scale
// (y 1.003 to 1.006) or left the page refused as measured too loosely.
const IrregularLayout kIrregularLayouts[] = {
    {"738 x 913, boxes dragged: ", 13, 92, 2, 0.7, 0.36, 0.16, 4, true, true},
    {"738 x 913, boxes at 0.6, dragged: ", 1, 8, 2, 0.6, 0.30, 0.18, 4, true, true},
    {"boxes at 0.6, dragged: ", 1, 8, 2, 0.6, 0.30, 0.18, 4, false, true},
    {"wide ovals, boxes at 0.6, dragged: ", 3, 22, 2, 0.6, 0.36, 0.16, 4, false, true},
    {"738 x 913, bubble code, dragged: ", 4, 29, 2, 0.7, 0.36, 0.16, 4, true, false},
    {"2 to 5 options, dragged: ", 2, 15, 2, 0.7, 0.26, 0.20, 0, false, true},
};

} // namespace

void PageGeometryTest::testIrregularFormUntouched_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<Distortion>("distortion");
    struct Move { const char *name; Distortion d; };
    const Move moves[] = {{"its own image", scan(1.0, 1.0)},
                          {"moved 3 px up", scan(1.0, 1.0, 0.0, 0.0, -3.0)},
                          {"moved 3 px down, right", scan(1.0, 1.0, 0.0, 3.0, 3.0)},
                          {"turned 0.15", scan(1.0, 1.0, 0.15)},
                          {"turned -0.15, moved 2 px", scan(1.0, 1.0, -0.15, -2.0, 2.0)}};
    for (int layout = -1; layout < int(std::size(kIrregularLayouts)); ++layout)
        for (const Move &m : moves)
            QTest::addRow("%s%s", layout < 0 ? "" : kIrregularLayouts[layout].name, m.name) << layout << m.d;
}

// Nothing on such a page is scaled: it is read at exactly 1 and as marked.
void PageGeometryTest::testIrregularFormUntouched()
{
    QFETCH(int, layout);
    QFETCH(Distortion, distortion);
    distortion.jpegQuality = 85;
    readIrregularForm(layout, distortion, true);
}

void PageGeometryTest::testIrregularFormScaledAndMoved_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<Distortion>("distortion");
    struct Move { const char *name; Distortion d; int jpeg; };
    const Move moves[] = {{"printed 102%, JPEG 60", scan(1.02, 1.02), 60},
                          {"printed 102%, turned 0.5", scan(1.02, 1.02, 0.5), 85},
                          {"printed 103% across, turned 1", scan(1.03, 1.0, 1.0), 85}};
    for (int layout = -1; layout < int(std::size(kIrregularLayouts)); ++layout)
        for (const Move &m : moves) {
            Distortion d = m.d;
            d.jpegQuality = m.jpeg;
            QTest::addRow("%s%s", layout < 0 ? "" : kIrregularLayouts[layout].name, m.name) << layout << d;
        }
}

// Letters inside the ovals pull each box's ink off its centre: a page printed
// a little off scale, then turned or stored coarsely, is still read as marked.
void PageGeometryTest::testIrregularFormScaledAndMoved()
{
    QFETCH(int, layout);
    QFETCH(Distortion, distortion);
    readIrregularForm(layout, distortion, false);
}

void PageGeometryTest::readIrregularForm(int layout, Distortion d, bool unscaled)
{
    RecognitionSettings settings;
    // A letter in a box at 0.7 of its oval covers much of it.
    settings.coverPercentageObject = settings.coverPercentageCode = 0.72f;
    // The template's boxes may lie off the ovals the page prints.
    const bool drawn = layout >= 0;
    const SheetSpec printedForm = drawn ? irregularLayout(kIrregularLayouts[layout], false) : irregularForm();
    PipelineFixture fx(drawn ? irregularLayout(kIrregularLayouts[layout], true) : printedForm,
                       m_dir.filePath(QStringLiteral("irregular")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = StudentMarks::random(fx.spec(), 21 + (drawn ? kIrregularLayouts[layout].seed : 0));
    fx.addStudent(fx.spec().expectedCode(marks), 31);
    const QString path = QDir(fx.examDir()).filePath(QStringLiteral("scans/irregular.jpg"));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QString error;
    // The sheet as printed, then moved on the scanner's glass.
    const cv::Mat printed = SheetRenderer(printedForm).renderPage(0, marks, Distortion());
    QVERIFY2(SheetRenderer::writeImage(path, SheetRenderer::distort(printed, d, 0), d.jpegQuality, &error),
             qPrintable(error));
    const QStringList paths{path};
    cv::Mat page = TestUtil::readGrey(paths.at(0));
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), settings);
    QVERIFY2(g.ok, qPrintable(g.failure));
    if (unscaled) {
        QCOMPARE(g.x.scale, 1.0);
        QCOMPARE(g.y.scale, 1.0);
    }

    RecordingSink sink(paths);
    if (fx.spec().code.kind == SheetSpec::CodeBarcode) {
        // The barcode's code typed into the image list.
        RecordingSink::ImageRow row = sink.imageRows().at(0);
        row.code = fx.spec().expectedCode(marks);
        sink.setImageRow(0, row);
    }
    fx.run(sink, 1, 1, &settings);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    QVERIFY2(result, qPrintable(sink.imageRows().at(0).result));
    for (int item : fx.spec().objectiveItems())
        QCOMPARE(result->objectives.value(item).marks, fx.spec().expectedAnswer(marks, item));
}

void PageGeometryTest::testDraggedBoxesKeepTheAnchor_data()
{
    QTest::addColumn<double>("feed");   // the page's scale along the feed
    QTest::addColumn<int>("dragX");     // how far the template draws every question's boxes off their circles
    QTest::addColumn<int>("dragY");
    QTest::newRow("drawn 2 px left, stretched 0.25% along the feed") << 1.0025 << -2 << 1;
    QTest::newRow("drawn 2 px right, stretched 0.25% along the feed") << 1.0025 << 2 << -1;
    QTest::newRow("drawn 2 px up, stretched 0.8% along the feed") << 1.008 << 1 << -2;
    QTest::newRow("drawn 2 px down, stretched 0.8% along the feed") << 1.008 << -1 << 2;
    QTest::newRow("drawn 1 px left, untouched") << 1.0 << -1 << 0;
}

// Boxes a designer drew a pixel or two off the printed circles, letters
// inside the circles, on a page a feeder stretched a quarter percent: the
// anchor A places the origin, the page reads across at exactly 1, and every
// answer reads as marked.
void PageGeometryTest::testDraggedBoxesKeepTheAnchor()
{
    QFETCH(double, feed);
    QFETCH(int, dragX);
    QFETCH(int, dragY);

    SheetSpec spec = circledPage300(SheetSpec::LetteredCircle);
    const RecognitionSettings settings;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("dragged")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    for (ObjectItem &item : fx.model().objectItems) {
        item.rect.translate(dragX, dragY);
        for (OptionBox &box : item.options) {
            box.x += dragX;
            box.y += dragY;
        }
    }
    const StudentMarks marks = StudentMarks::random(fx.spec(), 17);
    fx.addStudent(fx.spec().expectedCode(marks), 41);
    cv::Mat page = fx.renderer().renderPage(0, marks, scan(1.0, feed));
    const cv::Mat scanned = page.clone();
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), settings);
    QVERIFY2(g.ok, qPrintable(g.failure));
    QCOMPARE(g.x.scale, 1.0);
    QVERIFY(!g.anchorPoints.isEmpty());
    QCOMPARE(g.anchorPoints.last().first, QStringLiteral("A"));
    QCOMPARE(g.anchorPoints.last().second, QStringLiteral("%1,%2").arg(g.origin.x).arg(g.origin.y));

    const QStringList wrong = wrongWhenRead(
        fx, scanned, marks, QStringLiteral("dragged-%1-%2.png").arg(dragX + 5).arg(dragY + 5), settings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void PageGeometryTest::testAtScaleReadAtScale_data()
{
    QTest::addColumn<double>("degrees");   // the page's turn
    QTest::addColumn<double>("drawnX");    // the template's boxes drawn this much wider about the origin
    QTest::addColumn<double>("feed");      // the page's scale along y
    QTest::newRow("untouched") << 0.0 << 1.0 << 1.0;
    QTest::newRow("turned 0.15 degrees") << 0.15 << 1.0 << 1.0;
    QTest::newRow("boxes drawn 0.25% wide") << 0.0 << 1.0025 << 1.0;
    QTest::newRow("boxes drawn 0.25% narrow, turned 0.15 degrees") << 0.15 << 0.9975 << 1.0;
    // Off scale along the feed: never read at 1.
    QTest::newRow("slipped 1% along the feed") << 0.0 << 1.0 << 1.01;
    QTest::newRow("slipped 2.5% along the feed") << 0.0 << 1.0 << 1.025;
    QTest::newRow("1.5% short along the feed") << 0.0 << 1.0 << 0.985;
}

// A page at the template's scale, its anchors on one row and no corner
// points, 300 dpi, circles, one question's bubbles a few pixels small.
// Nothing says the page is off scale, and its bubbles sit where scale 1
// puts them out to the farthest: it is read at 1, every answer as marked.
// A page off scale along y is never read at 1: measured, or refused.
void PageGeometryTest::testAtScaleReadAtScale()
{
    QFETCH(double, degrees);
    QFETCH(double, drawnX);
    QFETCH(double, feed);

    SheetSpec spec = circledPage300(SheetSpec::Circle);
    clearMarks(spec);
    // Five columns of fifteen questions, rows 36 pixels apart.
    const QSize bubble(spec.px(0.08), spec.px(0.08));
    for (int c = 0; c < 5; ++c)
        spec.objectBlocks << SheetSpec::ObjectBlock::regular(1, 1 + 15 * c, 15 + 15 * c, 4, 0,
                                                             QPoint(spec.px(0.6 + 1.5 * c), spec.px(4.0)), bubble,
                                                             spec.px(0.25), spec.px(0.12));
    spec.objectBlocks << SheetSpec::ObjectBlock::regular(1, 76, 76, 4, 0, QPoint(spec.px(0.6), spec.px(6.0)),
                                                         QSize(5, 5), 16, 16);
    const RecognitionSettings settings;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("atscale")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    for (ObjectItem &item : fx.model().objectItems) {
        item.rect.moveLeft(int(std::lround(item.rect.x() * drawnX)));
        for (OptionBox &box : item.options)
            box.x = int(std::lround(box.x * drawnX));
    }
    const StudentMarks marks = StudentMarks::random(fx.spec(), 23);
    fx.addStudent(fx.spec().expectedCode(marks), 41);
    Distortion d = scan(1.0, feed, degrees);
    d.jpegQuality = 75;
    cv::Mat page = fx.renderer().renderPage(0, marks, d);
    const cv::Mat scanned = page.clone();
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), settings);
    if (feed != 1.0) {
        QVERIFY2(!g.ok || std::fabs(g.y.scale - feed) < 1e-3, qPrintable(QString::number(g.y.scale, 'f', 4)));
        return;
    }
    QVERIFY2(g.ok, qPrintable(g.failure));
    QCOMPARE(g.y.scale, 1.0);

    // The small bubbles are mostly their printed outline, whatever the page's
    // geometry: that question is left out.
    QStringList wrong = wrongWhenRead(fx, scanned, marks, QStringLiteral("atscale.png"), settings);
    wrong.erase(std::remove_if(wrong.begin(), wrong.end(),
                               [](const QString &w) { return w.startsWith(QLatin1String("76:")); }),
                wrong.end());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void PageGeometryTest::testDrawnOffPitch_data()
{
    QTest::addColumn<double>("printed");   // the page's scale across
    QTest::addColumn<double>("feed");      // and along the feed
    QTest::addColumn<double>("degrees");
    QTest::newRow("printed 103%") << 1.03 << 1.03 << 0.0;
    QTest::newRow("printed 97%, turned 0.3 degrees") << 0.97 << 0.97 << 0.3;
    QTest::newRow("printed 102%, turned -0.2 degrees") << 1.02 << 1.02 << -0.2;
    // Told apart by far more than the drawing error: each axis its own.
    QTest::newRow("printed 102%, slipped 1% more along the feed") << 1.02 << 1.03 << 0.0;
    QTest::newRow("slipped 2% along the feed") << 1.0 << 1.02 << 0.0;
}

// A designer's boxes follow the print's pitch to a pixel or so, not exactly:
// here they are drawn 0.08% wide across and 0.08% narrow down the page about
// the origin (a 300-dpi page's farthest box 1 to 2 px off). Each axis's fit
// on a scaled page carries its error; a page printed off scale is scaled
// alike along both and is read at one scale, nearer the truth than either
// fit alone. A page slipped along the feed keeps each axis's own.
void PageGeometryTest::testDrawnOffPitch()
{
    QFETCH(double, printed);
    QFETCH(double, feed);
    QFETCH(double, degrees);
    const double wide = 1.0008, narrow = 0.9992;

    SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 1, 300);
    spec.cornerChecks.clear();
    const RecognitionSettings settings;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("offpitch")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    TemplateModel &model = fx.model();
    const QPoint o = model.pageOrigin(1);
    auto drawn = [&](int &x, int &y) {
        x = o.x() + int(std::lround((x - o.x()) * wide));
        y = o.y() + int(std::lround((y - o.y()) * narrow));
    };
    auto drawnRect = [&](QRect &r) {
        int x = r.x(), y = r.y();
        drawn(x, y);
        r.moveTo(x, y);
    };
    for (ObjectItem &item : model.objectItems) {
        drawnRect(item.rect);
        for (OptionBox &box : item.options)
            drawn(box.x, box.y);
    }
    for (OptionalObjectItem &item : model.optionalObjectItems)
        drawnRect(item.rect);
    for (OptionalGroup &group : model.optionalGroups)
        drawnRect(group.rect);
    drawnRect(model.codeRect);
    drawnRect(model.absentMarkRect);

    const StudentMarks marks = StudentMarks::random(fx.spec(), 29);
    fx.addStudent(fx.spec().expectedCode(marks), 41);
    cv::Mat page = fx.renderer().renderPage(0, marks, scan(printed, feed, degrees, 1, -1));
    const cv::Mat scanned = page.clone();
    const TemplatePage *tp = model.page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, model, PageGeometryInput(), settings);
    QVERIFY2(g.ok, qPrintable(g.failure));
    const QString got = QStringLiteral("x %1, y %2").arg(g.x.scale, 0, 'f', 5).arg(g.y.scale, 0, 'f', 5);
    // Alone, the fit across is 0.07-0.09% off on these pages.
    const double within = printed == feed ? 0.0004 : 0.0015;
    QVERIFY2(std::fabs(g.x.scale - printed) < within && std::fabs(g.y.scale - feed) < within, qPrintable(got));
    const QStringList wrong = wrongWhenRead(fx, scanned, marks, QStringLiteral("offpitch.png"), settings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void PageGeometryTest::testBlockOffItsPrint_data()
{
    QTest::addColumn<QPoint>("codeOff");       // where the code grid's boxes were drawn off its print
    QTest::addColumn<QPoint>("questionOff");   // and questions 1 to 10's
    QTest::addColumn<bool>("read");            // read where the bubbles are; else refused naming the block
    QTest::addColumn<double>("printed");       // the page's scale
    QTest::newRow("code drawn 9 px aside") << QPoint(9, 0) << QPoint() << true << 1.0;
    QTest::newRow("code drawn 13 px aside") << QPoint(13, 0) << QPoint() << true << 1.0;
    QTest::newRow("code drawn 15 px aside") << QPoint(15, 0) << QPoint() << true << 1.0;
    QTest::newRow("code drawn -13 px aside, questions 8 px down") << QPoint(-13, 0) << QPoint(0, 8) << true << 1.0;
    // Read in the template's frame: the block is moved there, and read
    // where the frame is drawn for it.
    QTest::newRow("code drawn 15 px aside, printed 98%") << QPoint(15, 0) << QPoint() << true << 0.98;
    QTest::newRow("code drawn -15 px aside, printed 102%") << QPoint(-15, 0) << QPoint() << true << 1.02;
    // Most of the way to the neighbouring column: no reading is safe there.
    QTest::newRow("code drawn 22 px aside") << QPoint(22, 0) << QPoint() << false << 1.0;
}

// A template drawn on another scanner's page of the same form: this
// scanner's print of one block lies a few pixels off the boxes, the rest
// fits. Lettered circles, the anchors at the page's foot, the code grid
// 2,700 px above them, its 24-px boxes drawn beside its circles. No scale is
// read into that: the page is read at 1, each block where its printed
// bubbles are, and the log says which moved.
void PageGeometryTest::testBlockOffItsPrint()
{
    QFETCH(QPoint, codeOff);
    QFETCH(QPoint, questionOff);
    QFETCH(bool, read);
    QFETCH(double, printed);
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 300);
    // The code's circles 30 px across, 48 px apart, its boxes 24 px.
    spec.code = SheetSpec::Code::bubbles(10, 0, spec.code.area.topLeft(), QSize(spec.px(0.1), spec.px(0.1)),
                                         spec.px(0.16), spec.px(0.12));
    spec.setBubbles(SheetSpec::LetteredCircle, 0.8);
    spec.cornerChecks.clear();
    SheetSpec::PageAnchor &a = spec.anchors[0];
    const int down = spec.px(10.5);
    for (QRect *r : {&a.searchA, &a.searchB, &a.blockA, &a.blockB})
        r->translate(0, down);
    const RecognitionSettings settings;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("blockoff")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    TemplateModel &model = fx.model();
    model.codeRect.translate(codeOff);
    for (ObjectItem &item : model.objectItems)
        if (item.item >= 1 && item.item <= 10)
            item.rect.translate(questionOff);

    StudentMarks marks = StudentMarks::random(fx.spec(), 31);
    marks.code = QStringLiteral("0123456789");
    fx.addStudent(fx.spec().expectedCode(marks), 47);
    Distortion d;
    d.noiseSigma = 2;
    d.scale = printed;
    cv::Mat page = fx.renderer().renderPage(0, marks, d);
    const cv::Mat scanned = page.clone();
    const PageGeometry g = measurePageGeometry(page, *model.page(1), model, PageGeometryInput(), settings);
    QVERIFY2(g.ok, qPrintable(g.failure));
    // A question block dragged down still pulls the fit down the page a
    // little (no anchor measures that axis); the code grid aside does not.
    if (questionOff.isNull() && printed == 1.0)
        QVERIFY2(g.x.scale == 1.0 && g.y.scale == 1.0,
                 qPrintable(QStringLiteral("read at x %1, y %2").arg(g.x.scale, 0, 'f', 5).arg(g.y.scale, 0, 'f', 5)));

    QString error;
    const QString path = storedScan(fx, QStringLiteral("blockoff.png"), scanned, &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    RecordingSink sink({path});
    fx.run(sink, 1, 1, &settings);
    const QString log = sink.logLines().join(QLatin1Char('\n'));
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    if (!read) {
        QVERIFY2(!result, "graded");
        QVERIFY2(sink.imageRows().at(0).result.contains(QStringLiteral("考号区")),
                 qPrintable(sink.imageRows().at(0).result));
        return;
    }
    QVERIFY2(result, qPrintable(sink.imageRows().at(0).result));
    const QStringList wrong = wrongAnswers(fx.spec(), marks, *result);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    // The shift as the page has it, to a pixel.
    const QRegularExpression moved(QStringLiteral("第 1 页考号区的填涂项印在离模板位置横向 (-?\\d+) 像素"));
    const QRegularExpressionMatch said = moved.match(log);
    QVERIFY2(said.hasMatch() && std::fabs(said.captured(1).toInt() + codeOff.x() * printed) <= 1.0, qPrintable(log));
    // Blocks that fit are not moved.
    QVERIFY2(!log.contains(QStringLiteral("第 11 题")), qPrintable(log));
}

void PageGeometryTest::testTurnTheTextMissed_data()
{
    QTest::addColumn<double>("degrees");   // the turn of everything but the printed text
    QTest::addColumn<bool>("corners");     // the template knows its corner points
    for (bool corners : {true, false}) {
        const char *by = corners ? "corner points" : "bubbles only";
        QTest::newRow(qPrintable(QStringLiteral("%1, turned 0.35 degrees").arg(by))) << 0.35 << corners;
        QTest::newRow(qPrintable(QStringLiteral("%1, turned -0.6 degrees").arg(by))) << -0.6 << corners;
        QTest::newRow(qPrintable(QStringLiteral("%1, turned 1 degree").arg(by))) << 1.0 << corners;
    }
}

// A small text patch may measure the page's turn a degree off; on a page
// read at 1 that leaves the far rows a row or so off their bubbles. Here the
// page is turned while its text stands upright where the turn carries it,
// so the text tells no turn at all: the page is turned as its corner points
// show, or refused with its cause, and never graded with its answers read
// off their bubbles.
void PageGeometryTest::testTurnTheTextMissed()
{
    QFETCH(double, degrees);
    QFETCH(bool, corners);
    const SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 1, 150);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("textturn")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    if (!corners)
        fx.model().cornerChecks.clear();
    const StudentMarks marks = StudentMarks::random(fx.spec(), 23);
    fx.addStudent(fx.spec().expectedCode(marks), 43);
    Distortion turned;
    turned.rotationDegrees = degrees;
    turned.noiseSigma = 2;
    cv::Mat page = fx.renderer().renderPage(0, marks, turned);
    Distortion straight;
    straight.noiseSigma = 2;
    const cv::Mat upright = fx.renderer().renderPage(0, marks, straight);
    // The text as printed, upright, where the turned page carries it.
    const QRect t = fx.spec().anchors.at(0).textRect.adjusted(-4, -4, 4, 4);
    const QPointF to = turned.map(QRectF(t).center(), fx.spec().pageSize);
    const cv::Rect from(t.x(), t.y(), t.width(), t.height());
    const cv::Rect at(int(std::lround(to.x() - t.width() / 2.0)), int(std::lround(to.y() - t.height() / 2.0)),
                      t.width(), t.height());
    upright(from).copyTo(page(at));

    const QString path = QDir(fx.examDir()).filePath(
        QStringLiteral("scans/textturn-%1-%2.png").arg(int(degrees * 100) + 500).arg(corners));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QString error;
    QVERIFY2(SheetRenderer::writeImage(path, page, 0, &error), qPrintable(error));
    RecordingSink sink({path});
    fx.run(sink, 1, 1);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    if (!result) {
        const QString why = sink.imageRows().at(0).result;
        QVERIFY2(!why.isEmpty() && why != QStringLiteral("√"), qPrintable(why));
        return;
    }
    const QStringList wrong = wrongAnswers(fx.spec(), marks, *result);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

namespace {

// A hurried tick across a printed bubble: a short stroke down and a long one
// up, `width` pixels wide, in pencil, with the soft edges a pencil line has.
void drawTick(cv::Mat &page, const QRect &bubble, int width)
{
    cv::Mat mask(page.size(), CV_8U, cv::Scalar(0));
    const int shift = 4;
    auto at = [&](double fx, double fy) {
        return cv::Point(int(std::lround((bubble.x() + fx * bubble.width()) * (1 << shift))),
                         int(std::lround((bubble.y() + fy * bubble.height()) * (1 << shift))));
    };
    cv::line(mask, at(0.15, 0.45), at(0.4, 0.9), cv::Scalar(255), width, cv::LINE_AA, shift);
    cv::line(mask, at(0.4, 0.9), at(0.9, 0.05), cv::Scalar(255), width, cv::LINE_AA, shift);
    for (int y = 0; y < page.rows; ++y) {
        const uchar *m = mask.ptr<uchar>(y);
        uchar *p = page.ptr<uchar>(y);
        for (int x = 0; x < page.cols; ++x)
            p[x] = uchar(p[x] - (p[x] - 45) * m[x] / 255);
    }
}

} // namespace

void PageGeometryTest::testPartialTickAtScale_data()
{
    QTest::addColumn<double>("scale");   // the page printed at this scale
    for (double sc : {1.0, 0.97, 0.98, 0.99, 1.01, 1.02})
        QTest::newRow(qPrintable(QStringLiteral("printed %1%").arg(sc * 100))) << sc;
}

// Ten questions ticked hastily on D, each tick covering about 0.41 of its
// box, on a form whose cover share is 0.47: unanswered on the page as
// printed, and so on the page printed a few percent off. Read in the
// template's frame, the resampling must not smear the tick's edges into a
// mark.
void PageGeometryTest::testPartialTickAtScale()
{
    QFETCH(double, scale);
    RecognitionSettings settings;
    settings.coverPercentageObject = 0.47f;
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 150),
                       m_dir.filePath(QStringLiteral("tick")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = StudentMarks::random(fx.spec(), 29);
    const SheetSpec::ObjectBlock &block = fx.spec().objectBlocks.at(0);
    for (int item = block.itemStart; item <= block.itemEnd; ++item)
        marks.answers.remove(item);
    fx.addStudent(fx.spec().expectedCode(marks), 47);
    cv::Mat page = fx.renderer().renderPage(0, marks);
    for (int item = block.itemStart; item <= block.itemEnd; ++item)
        drawTick(page, fx.spec().printedBubble(fx.spec().bubbleRect(item, 3)), 3);
    Distortion d;
    d.scale = scale;
    d.dx = 1;
    d.dy = -1;
    d.noiseSigma = 2;
    d.jpegQuality = 80;
    const cv::Mat scanned = SheetRenderer::storedAndRead(SheetRenderer::distort(page, d), d.jpegQuality,
                                                         SheetRenderer::Decode::Grey);
    QString error;
    const QString path = storedScan(fx, QStringLiteral("tick-%1.png").arg(int(scale * 1000)), scanned, &error);
    QVERIFY2(!path.isEmpty(), qPrintable(error));
    RecordingSink sink({path});
    fx.run(sink, 1);
    const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(marks));
    QVERIFY2(result, qPrintable(sink.imageRows().at(0).result));
    const QStringList wrong = wrongAnswers(fx.spec(), marks, *result);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

void PageGeometryTest::testRenderedPages_data()
{
    // Its own test entry runs the table (see tests/CMakeLists.txt).
    if (!qEnvironmentVariableIsSet("OMR_PAGE_TABLE"))
        QSKIP("the table of rendered pages runs as recognition.pagegeometry_table");
    QTest::addColumn<int>("layout");
    QTest::addColumn<Distortion>("distortion");
    QTest::addColumn<SheetRenderer::Decode>("decode");
    QTest::addColumn<bool>("typedCode");    // the code typed into the image list, not read

    const QVector<Layout> &layouts = tableLayouts();
    // Untouched, shifted, turned: read at exactly 1 whatever decodes the JPEG.
    struct Move { double dx, dy, degrees; const char *name; };
    const Move moves[] = {{0, 0, 0, "untouched"}, {1, -2, 0, "shifted 1,-2 px"},
                          {3, 1, 0.15, "shifted 3,1 px, turned 0.15"}, {-2, 3, -0.3, "shifted -2,3 px, turned -0.3"}};
    // Scaled: all over, along the feed, across it; a row each beyond the range.
    struct Scale { double x, y; };
    const QVector<Scale> scales{{0.94, 0.94}, {0.97, 0.97}, {0.99, 0.99}, {1.02, 1.02}, {1.04, 1.04},
                                {1.0, 0.96}, {1.0, 0.985}, {1.0, 1.005}, {1.0, 1.01}, {1.0, 1.015}, {1.0, 1.03},
                                {0.97, 1.0}, {1.01, 1.0}, {1.03, 1.0}, {0.93, 0.93}, {1.0, 1.05}};
    const QVector<Scale> scales300{{0.97, 0.97}, {1.03, 1.03}, {1.0, 1.01}, {0.99, 1.0}};
    // Each scale on four sheets, shifted, turned and noisy differently.
    constexpr int kFramedSheets = 4;
    QVector<Scale> framedScales;
    for (const Scale &sc : {Scale{1.04, 1.04}, Scale{1.045, 1.045}, Scale{0.97, 0.98}})
        for (int k = 0; k < kFramedSheets; ++k)
            framedScales << sc;
    // A cluster of bubbles near the top slipped along the feed: each scale
    // on three sheets, and across the feed and all over once.
    constexpr int kClusterSheets = 3;
    QVector<Scale> clusterScales;
    for (double y : {1.005, 1.01, 1.02, 1.03, 0.99, 0.98})
        for (int k = 0; k < kClusterSheets; ++k)
            clusterScales << Scale{1.0, y};
    for (const Scale &sc : {Scale{1.02, 1.0}, Scale{0.98, 1.0}, Scale{1.02, 1.02}})
        for (int k = 0; k < kClusterSheets; ++k)
            clusterScales << sc;
    // Noise, turn and shift vary with the layout and the row only, so a row
    // scans the same whatever other rows the table holds.
    for (int li = 0; li < layouts.size(); ++li) {
        const Layout &l = layouts.at(li);
        Distortion base;
        base.colourScan = !l.red;
        base.redPrint = l.red;
        base.noiseSigma = 2;
        // At 75 dpi a coarse JPEG smears an empty bubble's outline over its box.
        base.jpegQuality = l.dpi < 150 ? 85 : 70;
        const QVector<SheetRenderer::Decode> decodes =
            l.red ? QVector<SheetRenderer::Decode>{SheetRenderer::Decode::RedChannel}
                  : QVector<SheetRenderer::Decode>{SheetRenderer::Decode::Grey, SheetRenderer::Decode::Colour};
        int row = 0;
        for (const Move &m : moves) {
            for (SheetRenderer::Decode decode : decodes) {
                Distortion d = base;
                d.dx = m.dx;
                d.dy = m.dy;
                d.rotationDegrees = m.degrees;
                d.noiseVariant = quint32(li * 64 + ++row);
                const QString dec = decode == SheetRenderer::Decode::Grey     ? QStringLiteral("grey decode")
                                    : decode == SheetRenderer::Decode::Colour ? QStringLiteral("colour decode")
                                                                              : QStringLiteral("red channel");
                QTest::newRow(qPrintable(QStringLiteral("%1: %2, %3").arg(l.name, QLatin1String(m.name), dec)))
                    << li << d << decode << false;
            }
        }
        // Printed 103 to 104%, on two sheets each.
        QVector<Scale> closeRowScales;
        for (double sc : {1.03, 1.03, 1.035, 1.035, 1.04, 1.04})
            closeRowScales << Scale{sc, sc};
        // Slipped along the feed, on several sheets each.
        QVector<Scale> midBlockScales;
        for (double y : {1.02, 1.02, 1.02, 1.02, 1.01, 0.98})
            midBlockScales << Scale{1.0, y};
        const QVector<Scale> &grid = l.anchorsMidBlock ? midBlockScales
                                     : l.closeRows     ? closeRowScales
                                     : l.framedScales  ? framedScales
                                     : l.cluster       ? clusterScales
                                     : l.dpi >= 300    ? scales300
                                                       : scales;
        for (int si = 0; si < grid.size(); ++si) {
            const Scale &sc = grid.at(si);
            // Nothing on a page of blocks without outlines shows the scale
            // along the feed: beyond the range it cannot be told.
            if (l.blocksOnly && l.frameOutset < 0 && sc.y > kMaxReadableScale)
                continue;
            Distortion d = base;
            // Turned and shifted a little, differently from row to row.
            const int v = li + si;
            d.rotationDegrees = (v % 3 - 1) * 0.3;
            d.dx = v % 4 - 1.5;
            d.dy = v % 5 - 2;
            d.scaleX = sc.x;
            d.scaleY = sc.y;
            d.noiseVariant = quint32(li * 64 + 32 + si);
            QString name = QStringLiteral("%1: x %2%, y %3%").arg(l.name).arg(sc.x * 100).arg(sc.y * 100);
            if (l.framedScales)
                name += QStringLiteral(", sheet %1").arg(si % kFramedSheets + 1);
            if (l.cluster)
                name += QStringLiteral(", sheet %1").arg(si % kClusterSheets + 1);
            if (l.anchorsMidBlock || l.closeRows)
                name += QStringLiteral(", sheet %1").arg(si + 1);
            QTest::newRow(qPrintable(name))
                << li << d << (l.red ? SheetRenderer::Decode::RedChannel : SheetRenderer::Decode::Grey) << false;
        }
        // Page 2 a few tenths of a percent off: read at 1 or at its scale,
        // the block farthest from the anchor is cut whole.
        if (l.page == 2 && l.dpi == 150) {
            for (double sc : {0.996, 0.998, 1.002, 1.004}) {
                Distortion d = base;
                d.scale = sc;
                d.dx = li % 3 - 1;
                d.dy = li % 2;
                d.noiseVariant = quint32(li * 64 + 56 + int(sc * 1000) % 8);
                QTest::newRow(qPrintable(QStringLiteral("%1: printed %2%").arg(l.name).arg(sc * 100)))
                    << li << d << SheetRenderer::Decode::Grey << false;
            }
        }
        // Printed about 103%: the rows of bubbles far from the origin lie a
        // whole row on from where a fit that settled on the neighbouring row
        // puts them. With the code typed such a page would be graded.
        const bool aliasRows = l.page == 1 && !l.red && !l.compact && l.dpi == 150 && !l.cornerChecks
                               && l.shape == SheetSpec::Oval && (l.share == 1.0 || l.share == 0.7);
        if (aliasRows) {
            for (int step = 0; step <= 4; ++step) {
                const double sc = 1.025 + 0.0025 * step;
                for (bool typed : {false, true}) {
                    Distortion d = base;
                    const int v = li + step;
                    d.rotationDegrees = (v % 3 - 1) * 0.15;
                    d.dx = v % 4 - 1.5;
                    d.dy = v % 5 - 2;
                    d.scale = sc;
                    d.noiseVariant = quint32(li * 64 + 48 + step);
                    QTest::newRow(qPrintable(QStringLiteral("%1: printed %2%, code %3")
                                                 .arg(l.name)
                                                 .arg(sc * 100)
                                                 .arg(typed ? QStringLiteral("typed") : QStringLiteral("read"))))
                        << li << d << SheetRenderer::Decode::Grey << typed;
                }
            }
        }
    }
}

// Pages in, geometry out. An unscaled page is read at exactly 1 along both
// axes with its blocks cut where they are. A scaled page places every box it
// reads within a quarter of its bubble and cuts every block within two
// pixels, or is refused with its true cause: beyond the readable range, or
// measured too loosely. An estimated axis holds the true scale and cuts hold
// every row of their blocks.
void PageGeometryTest::testRenderedPages()
{
    QFETCH(int, layout);
    QFETCH(Distortion, distortion);
    QFETCH(SheetRenderer::Decode, decode);
    QFETCH(bool, typedCode);

    const Layout &l = tableLayouts().at(layout);
    RecognitionSettings settings;
    settings.redFilter = l.red;
    settings.subjectImageFormatIndex = 0;
    // At 75 dpi the outline of an empty bubble, two pixels wide once the page
    // is resampled, fills half of its box whatever the scale; so do heavy
    // print. A user sets such a form's cover share higher; higher still
    // where a letter stands in the box: a "B" alone covers two thirds of a
    // box drawn at 0.7 of its bubble, a filled circle on its box 0.785.
    if (l.dpi < 150 || l.outline > 0)
        settings.coverPercentageObject = settings.coverPercentageCode = settings.coverPercentageOptional = 0.65f;
    if (l.shape == SheetSpec::LetteredCircle)
        settings.coverPercentageObject = settings.coverPercentageCode = settings.coverPercentageOptional = 0.72f;
    TableSheet &sheet = m_sheets[layout];
    if (!sheet.fixture) {
        sheet.fixture = std::make_shared<PipelineFixture>(
            l.spec(), m_dir.filePath(QStringLiteral("table-%1").arg(layout)), settings);
        QVERIFY2(sheet.fixture->ok(), qPrintable(sheet.fixture->error()));
        if (l.cornerChecks)
            QVERIFY(sheet.fixture->knowCornerPoints());
        sheet.marks = StudentMarks::random(sheet.fixture->spec(), quint32(layout + 3));
        sheet.fixture->addStudent(sheet.fixture->spec().expectedCode(sheet.marks), 7);
        Distortion print;
        print.redPrint = l.red;
        sheet.page = sheet.fixture->renderer().renderPage(l.page - 1, sheet.marks, print);
    }
    PipelineFixture *fx = sheet.fixture.get();
    QVERIFY2(fx->ok(), qPrintable(fx->error()));
    const SheetSpec &spec = fx->spec();
    // The same as rendering the page with the distortion, once per layout.
    cv::Mat page = SheetRenderer::storedAndRead(SheetRenderer::distort(sheet.page, distortion, l.page - 1),
                                                distortion.jpegQuality, decode);
    QVERIFY(!page.empty());
    const TemplatePage *tp = fx->model().page(l.page);
    QVERIFY(tp);
    PageGeometryInput in;
    in.cornerCheck = l.cornerChecks;
    const cv::Mat scanned = page.clone();
    const PageGeometry g = measurePageGeometry(page, *tp, fx->model(), in, settings);

    const double truthX = distortion.scale * distortion.scaleX;
    const double truthY = distortion.scale * distortion.scaleY;
    const bool unscaled = truthX == 1.0 && truthY == 1.0;
    auto outside = [](double v) { return v < kMinReadableScale || v > kMaxReadableScale; };
    const bool beyond = outside(truthX) || outside(truthY);
    // On the range's edge a measure good to a few hundredths of a percent
    // may fall either side of it.
    const bool onEdge = [&] {
        for (double v : {truthX, truthY})
            if (std::fabs(v - kMinReadableScale) < 1e-9 || std::fabs(v - kMaxReadableScale) < 1e-9)
                return true;
        return false;
    }();
    if (!g.ok) {
        QVERIFY2(!unscaled, qPrintable(QStringLiteral("unscaled page refused: ") + g.failure));
        // A small cluster of bubbles places its own page within the range:
        // what little it tells of the scale is no cause to refuse it.
        QVERIFY2(!l.cluster || beyond, qPrintable(QStringLiteral("refused: ") + g.failure));
        if (beyond) {
            QVERIFY2((isScaleMessage(g.failure, l.page) && saysBeyondRange(g.failure)) || isSearchFailure(g.failure),
                     qPrintable(g.failure));
        } else if (onEdge) {
            QVERIFY2(isScaleMessage(g.failure, l.page), qPrintable(g.failure));
        } else {
            // Within the range the only true cause is a measure too loose.
            QVERIFY2(isScaleMessage(g.failure, l.page) && !saysBeyondRange(g.failure),
                     qPrintable(QStringLiteral("refused with a false cause: ") + g.failure));
        }
        return;
    }
    const QString measured = QStringLiteral("x %1% (%2 to %3), y %4% (%5 to %6)")
                                 .arg(percent(g.x.scale), percent(g.x.low), percent(g.x.high), percent(g.y.scale),
                                      percent(g.y.low), percent(g.y.high));
    QVERIFY2(!beyond, qPrintable(QStringLiteral("read beyond the range at ") + measured));
    // The origin where the anchor lies: a frame's line taken for a block's
    // edge would move it, and every block with it.
    if (l.framedScales) {
        const QPointF truth = deskewed(QPointF(fx->spec().pageOrigin(l.page)), distortion, fx->spec().pageSize);
        QVERIFY2(std::fabs(g.origin.x - truth.x()) <= 2.0 && std::fabs(g.origin.y - truth.y()) <= 2.0,
                 qPrintable(QStringLiteral("origin %1,%2 for %3,%4 at %5")
                                .arg(g.origin.x).arg(g.origin.y)
                                .arg(truth.x(), 0, 'f', 1).arg(truth.y(), 0, 'f', 1).arg(measured)));
    }

    // Estimated only where nothing on a page that grades no marks places it.
    const bool mayEstimate = !l.gradesMarks() && l.frameOutset != 0;
    for (const AxisGeometry *axis : {&g.x, &g.y}) {
        const double truth = axis == &g.x ? truthX : truthY;
        if (axis->basis == ScaleBasis::Estimated) {
            QVERIFY2(mayEstimate, qPrintable(QStringLiteral("estimated: ") + measured));
            QVERIFY2(axis->low <= truth && truth <= axis->high,
                     qPrintable(QStringLiteral("estimate leaves out %1%: %2").arg(percent(truth), measured)));
        } else if (unscaled) {
            QVERIFY2(axis->scale == 1.0, qPrintable(QStringLiteral("unscaled page measured at ") + measured));
        }
    }
    const bool estX = g.x.basis == ScaleBasis::Estimated;
    const bool estY = g.y.basis == ScaleBasis::Estimated;

    const QSize size = spec.pageSize;
    const QPointF o(spec.pageOrigin(l.page));
    // Every box the page reads lands within a quarter of its printed bubble.
    QVector<QRect> boxes;
    if (l.page == 1 && spec.code.kind == SheetSpec::CodeBubbles)
        for (int p = 0; p < spec.code.length; ++p)
            for (int digit = 0; digit < 10; ++digit)
                boxes << spec.code.bubbleRect(p, digit);
    for (int item : spec.objectiveItems())
        if (spec.itemPage(item) == l.page)
            for (int option = 0; option < spec.optionCount(item); ++option)
                boxes << spec.bubbleRect(item, option);
    for (const SheetSpec::OptionalGroup &group : spec.optionalGroups)
        if (group.page == l.page)
            for (int i = 0; i < group.candidates.size(); ++i)
                boxes << group.bubbleRect(i);
    QStringList off;
    for (const QRect &box : boxes) {
        const QPointF c(box.x() + box.width() / 2.0, box.y() + box.height() / 2.0);
        const QPointF want = deskewed(c, distortion, size);
        const QPointF placed(g.origin.x + (c.x() - o.x()) * g.x.scale, g.origin.y + (c.y() - o.y()) * g.y.scale);
        const QRect bubble = spec.printedBubble(box);
        if (std::fabs(placed.x() - want.x()) > bubble.width() / 4.0
            || std::fabs(placed.y() - want.y()) > bubble.height() / 4.0)
            off << QStringLiteral("box at %1,%2 placed %3,%4 for %5,%6")
                       .arg(box.x()).arg(box.y())
                       .arg(placed.x(), 0, 'f', 1).arg(placed.y(), 0, 'f', 1)
                       .arg(want.x(), 0, 'f', 1).arg(want.y(), 0, 'f', 1);
    }
    QVERIFY2(off.isEmpty(), qPrintable(QStringLiteral("%1 of %2 boxes off at %3; first %4")
                                           .arg(off.size()).arg(boxes.size()).arg(measured, off.value(0))));

    // Every block cut where the pipeline cuts it: within two pixels along a
    // measured axis (at its exact size on an unscaled page, placed within
    // the rounding of a turned page's origin), holding the whole block along
    // an estimated one.
    const PageScale scale = g.scale();
    const TemplateModel cut = scaledSections(fx->model(), l.page, scale,
                                             QRect(-g.origin.x, -g.origin.y, page.cols, page.rows));
    const double tolerance = unscaled ? 1.5 : 2.0;
    // Rows whose blocks are still cut a little beyond that, by the text
    // match's own origin and turn: each is held to a pixel more, and a row
    // that comes within the tolerance is to be taken off the list.
    static const QMap<QString, const char *> knownLimits{
        {QStringLiteral("text, small page: shifted -2,3 px, turned -0.3, grey decode"),
         "an unscaled page keeps the text match's turn, a tenth of a degree off"},
    };
    const char *knownLimit = knownLimits.value(QString::fromUtf8(QTest::currentDataTag()), nullptr);
    bool limitShown = false;
    int blocks = 0;
    for (const SheetSpec::SubjectBlock &b : spec.subjectBlocks) {
        if (b.page != l.page)
            continue;
        QRect rect;
        for (const SubjectSection &s : cut.subjectSections)
            if (s.page == l.page && s.sectionId == b.sectionId && !b.optional)
                rect = s.rect;
        for (const OptionalSubjectSection &s : cut.optionalSubjectSections)
            if (s.page == l.page && s.sectionId == b.sectionId && b.optional)
                rect = s.rect;
        QVERIFY2(!rect.isNull(), qPrintable(QStringLiteral("block %1 not in the model").arg(b.sectionId)));
        ++blocks;
        rect.translate(g.origin.x, g.origin.y);
        const QPointF tl = deskewed(QPointF(b.rect.topLeft()), distortion, size);
        const QPointF br = deskewed(QPointF(b.rect.x() + b.rect.width(), b.rect.y() + b.rect.height()), distortion,
                                    size);
        const double edges[4][2] = {{double(rect.left()), tl.x()},
                                    {double(rect.left() + rect.width()), br.x()},
                                    {double(rect.top()), tl.y()},
                                    {double(rect.top() + rect.height()), br.y()}};
        const QString where = QStringLiteral("block %1 cut %2,%3 %4 x %5 for %6,%7 %8 x %9 at %10")
                                  .arg(b.sectionId)
                                  .arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())
                                  .arg(tl.x(), 0, 'f', 1).arg(tl.y(), 0, 'f', 1)
                                  .arg(br.x() - tl.x(), 0, 'f', 1).arg(br.y() - tl.y(), 0, 'f', 1)
                                  .arg(measured);
        // An untouched first page whose bubbles place the origin is cut at
        // its blocks' own size, however its bubbles are printed: the doubt
        // it leaves moves no edge by more than a cut may be off. Not so
        // where the bubbles are a small cluster far from the blocks and the
        // printed text's match placed the origin: a scale they confirm over
        // their short reach leaves a far block's edges in doubt (black
        // blocks place the origin, and that doubt alone stays within a
        // cut's two pixels); nor with brackets drawn at 0.7, whose scale's
        // spread and origin's spread, each taken whole, come just over two
        // pixels at the farthest block.
        const bool closeBubbles = l.shape != SheetSpec::Brackets || l.share == 1.0;
        const bool heldCluster = l.cluster && l.anchor == SheetSpec::PrintedText;
        const bool untouched = !distortion.movesGeometry();
        if ((untouched && l.page == 1 && closeBubbles && !heldCluster)
            || (unscaled && !estX && !estY && g.x.doubt == 0.0 && g.y.doubt == 0.0))
            QVERIFY2(rect.size() == b.rect.size(), qPrintable(where));
        // Edges 0 and 2 are left and top, 1 and 3 right and bottom.
        auto outward = [](int e, double have, double want) { return e % 2 == 0 ? have < want : have > want; };
        for (int e = 0; e < 4; ++e) {
            const bool estimated = e < 2 ? estX : estY;
            const double have = edges[e][0];
            const double want = edges[e][1];
            const double doubt = e < 2 ? g.x.doubt : g.y.doubt;
            const double originDoubt = e < 2 ? g.x.originDoubt : g.y.originDoubt;
            const double reach = std::fabs(e < 2 ? want - g.origin.x : want - g.origin.y);
            // Where the frames agree with one scale or the text measured the
            // axis, an estimate is no excuse for cutting the whole range.
            if (estimated && !l.framedScales) {
                // The cut may be larger, never lose a row.
                const bool holds = e % 2 == 0 ? have <= want + 0.5 : have >= want - 0.5;
                QVERIFY2(holds, qPrintable(QStringLiteral("rows lost: ") + where));
            } else if (doubt > 0 && outward(e, have, want) && std::fabs(have - want) > tolerance) {
                // Held by the measure's doubt and the origin's: larger by no
                // more than them, on a page that lies at the other end; on
                // an untouched page, at its own scale, by no more than the
                // margin they give and the origin's own doubt.
                const double held = std::ceil(doubt * reach + originDoubt);
                const double most = untouched ? held + std::ceil(originDoubt) : 2.0 * held + 1.0;
                QVERIFY2(std::fabs(have - want) <= most + tolerance,
                         qPrintable(QStringLiteral("held beyond its doubt %1 at %2 px: ").arg(doubt).arg(reach) + where));
            } else if (knownLimit && std::fabs(have - want) > tolerance) {
                QVERIFY2(std::fabs(have - want) <= tolerance + 1.0, qPrintable(where));
                limitShown = true;
                QEXPECT_FAIL("", knownLimit, Continue);
                QVERIFY2(std::fabs(have - want) <= tolerance, qPrintable(where));
            } else {
                QVERIFY2(std::fabs(have - want) <= tolerance, qPrintable(where));
            }
        }
    }
    if (l.page == 2)
        QVERIFY(blocks > 0);
    QVERIFY2(!knownLimit || limitShown, "cut within the tolerance now: take the row off the known limits");

    // A first page goes through the pipeline as well: its code, answers and
    // choices are read exactly as marked.
    if (l.page != 1)
        return;
    const QString path = QDir(fx->examDir()).filePath(QStringLiteral("scans/page-%1.png").arg(++sheet.scans));
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QString error;
    QVERIFY2(SheetRenderer::writeImage(path, scanned, 0, &error), qPrintable(error));
    RecordingSink sink({path});
    RecordingSink::ImageRow row = sink.imageRows().at(0);
    row.cornerCheck = l.cornerChecks;
    if (typedCode)
        row.code = spec.expectedCode(sheet.marks);
    sink.setImageRow(0, row);
    fx->run(sink, 1, 1, &settings);
    const RecordingSink::ResultRow *result = sink.resultFor(spec.expectedCode(sheet.marks));
    QVERIFY2(result, qPrintable(QStringLiteral("not read: ") + sink.imageRows().at(0).result));
    QStringList wrong = wrongAnswers(spec, sheet.marks, *result);
    QStringList chosen;
    for (int group = 0; group < spec.optionalGroups.size(); ++group)
        chosen << QStringLiteral("o-") + spec.expectedOptionalChoice(sheet.marks, group);
    if (result->optionals != chosen)
        wrong << QStringLiteral("optional %1 for %2").arg(result->optionals.join(','), chosen.join(','));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; ")) + QStringLiteral(" at ") + measured));
}

OMR_TEST_SHARDED_GUILESS_MAIN(PageGeometryTest)
#include "pagegeometry_test.moc"


namespace {

// A page of about 700 pixels across at `dpi` anchored by one short line of
// text, with its search area holding two more copies of that line, as a form
// repeats its heading.
SheetSpec smallPatchSpec(int dpi)
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBarcode, 1, dpi);
    SheetSpec::PageAnchor &a = spec.anchors[0];
    a.textLines = a.textLines.mid(0, 1);
    const QSize size = SheetSpec::textBlockSize(a.textLines, dpi);
    a.textRect = QRect(QPoint((spec.pageSize.width() - size.width()) / 2, spec.px(0.3)), size);
    a.textSearch = QRect(0, 0, spec.pageSize.width() / 2, spec.px(1.2));
    a.textSearch.moveCenter(a.textRect.center());
    a.textSearch = a.textSearch.intersected(QRect(QPoint(0, 0), spec.pageSize));
    return spec;
}

// The page with `marks` and the copies of its text line, before any distortion.
cv::Mat smallPatchPage(const PipelineFixture &fx, const StudentMarks &marks)
{
    cv::Mat page = fx.renderer().renderPage(0, marks, Distortion());
    const QRect t = fx.spec().anchors.at(0).textRect;
    const cv::Rect line(t.x(), t.y(), t.width(), t.height());
    page(line).copyTo(page(line + cv::Point(-t.width() / 3, t.height() * 2)));
    page(line).copyTo(page(line + cv::Point(t.width() / 2, t.height() * 4)));
    return page;
}

// Blurred as a cheap scanner's page.
Distortion softScan(Distortion d, quint32 variant)
{
    d.noiseVariant = variant;
    d.blurKernel = 3;
    d.jpegQuality = 80;
    return d;
}

} // namespace

void PageGeometryTest::testSmallPatchAmongPrint_data()
{
    QTest::addColumn<Distortion>("distortion");
    auto row = [](const char *name, const Distortion &d, quint32 variant) {
        QTest::newRow(qPrintable(QStringLiteral("%1, variant %2").arg(QLatin1String(name)).arg(variant)))
            << softScan(d, variant);
    };
    row("untouched", scan(1.0, 1.0), 1);
    row("2% narrower", scan(0.98, 1.0), 1);
    row("feed slipped 2%", scan(1.0, 1.02), 1);
    row("turned -0.3 degrees", scan(1.0, 1.0, -0.3), 5);
    row("turned -0.3 degrees", scan(1.0, 1.0, -0.3), 10);
}

// An 85-dpi page, soft as a cheap scanner's: a small patch keeps few
// keypoints, and the copies take some of them from it once the page is
// turned. The text is still placed where the page has it.
void PageGeometryTest::testSmallPatchAmongPrint()
{
    QFETCH(Distortion, distortion);
    PipelineFixture fx(smallPatchSpec(85), m_dir.filePath(QStringLiteral("smallpatch")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = StudentMarks::random(fx.spec(), 29);
    cv::Mat page = SheetRenderer::distort(smallPatchPage(fx, marks), distortion);

    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), RecognitionSettings());
    QVERIFY2(g.ok, qPrintable(g.failure));
    const QPointF want = deskewed(QPointF(fx.spec().pageOrigin(1)), distortion, fx.spec().pageSize);
    // The text places a scaled page's origin: here its one short, soft line
    // of 14 matched points lies 3 px off across (348 for 351), where the
    // boxes' fit, which no longer places it, came within 2.
    QEXPECT_FAIL("2% narrower, variant 1", "a short soft text line places a page 2% narrower 3 px off at 85 dpi",
                 Continue);
    QVERIFY2(std::hypot(g.origin.x - want.x(), g.origin.y - want.y()) <= 2.5,
             qPrintable(QStringLiteral("origin %1,%2 for %3,%4").arg(g.origin.x).arg(g.origin.y).arg(want.x()).arg(want.y())));
}

namespace {

// Page 1 with its header, the text anchor, printed grey, and black in its
// search area: a band `band` pixels wide along the area's left edge and a
// square of `block` pixels at the text's top right.
cv::Mat greyHeaderPage(const PipelineFixture &fx, const StudentMarks &marks, int band, int block)
{
    cv::Mat page = fx.renderer().renderPage(0, marks, Distortion());
    const QRect t = fx.spec().anchors.at(0).textRect;
    const QRect s = fx.spec().anchors.at(0).textSearch;
    cv::Mat text = page(cv::Rect(t.x(), t.y(), t.width(), t.height()));
    text.convertTo(text, -1, 0.3, 255 * 0.7);
    page(cv::Rect(s.x(), s.y(), band, s.height())).setTo(0);
    page(cv::Rect(t.x() + t.width() - block, t.y(), block, block)).setTo(0);
    return page;
}

} // namespace

void PageGeometryTest::testGreyTextAmongMarks_data()
{
    QTest::addColumn<int>("band");
    QTest::newRow("band 20 px") << 20;
    QTest::newRow("band 30 px") << 30;
}

// A page turned 3 degrees whose grey header shares its search area with
// black: on the page as scanned the turn carries the band out of the area
// and Otsu's level parts the grey print from the paper; once the page is
// turned back the band is in, the level falls under the grey, and neither
// the area nor the patch's place shows the text. It is found at the level
// the first search found it at, where it is.
void PageGeometryTest::testGreyTextAmongMarks()
{
    QFETCH(int, band);
    PipelineFixture fx(SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBarcode, 1, 150),
                       m_dir.filePath(QStringLiteral("greyheader")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = StudentMarks::random(fx.spec(), 31);
    const Distortion d = scan(1.0, 1.0, 3.0);
    cv::Mat page = SheetRenderer::distort(greyHeaderPage(fx, marks, band, 30), d);

    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), RecognitionSettings());
    QVERIFY2(g.ok, qPrintable(g.failure));
    const QPointF want = deskewed(QPointF(fx.spec().pageOrigin(1)), d, fx.spec().pageSize);
    QVERIFY2(std::hypot(g.origin.x - want.x(), g.origin.y - want.y()) <= 2.0,
             qPrintable(QStringLiteral("origin %1,%2 for %3,%4").arg(g.origin.x).arg(g.origin.y).arg(want.x()).arg(want.y())));
}

void PageGeometryTest::testSmallPatchOriginChecked_data()
{
    QTest::addColumn<int>("dpi");
    QTest::addColumn<Distortion>("distortion");
    auto row = [](int dpi, double dx, quint32 variant) {
        QTest::newRow(qPrintable(QStringLiteral("%1 dpi, untouched, %2 px aside, variant %3").arg(dpi).arg(dx).arg(variant)))
            << dpi << softScan(scan(1.0, 1.0, 0.0, dx), variant);
    };
    // The match took a neighbouring letter: 12.7 px across.
    row(75, 0.3, 12);
    row(75, 0.3, 13);
    // Turned 0.64 degrees and 6 px across on a page nobody turned.
    row(75, 0.1, 12);
}

// An untouched soft page whose small patch is matched a letter or a turn
// off: the printed bubbles show it. Every question the reading rules read
// right on the page as it lies is read right, or the page is refused; it is
// never graded off its bubbles.
void PageGeometryTest::testSmallPatchOriginChecked()
{
    QFETCH(int, dpi);
    QFETCH(Distortion, distortion);
    PipelineFixture fx(smallPatchSpec(dpi), m_dir.filePath(QStringLiteral("smallpatch%1").arg(dpi)));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = StudentMarks::random(fx.spec(), 29);
    const cv::Mat scanned = SheetRenderer::distort(smallPatchPage(fx, marks), distortion);

    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    cv::Mat page = scanned.clone();
    const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), RecognitionSettings());
    if (!g.ok) {
        QVERIFY2(g.failure.contains(QStringLiteral("填涂项")), qPrintable(g.failure));
        return;
    }
    const QPoint o = fx.model().pageOrigin(1);
    const cv::Mat read = g.framed ? readingFrame(g, fx.model(), 1) : page;
    const cv::Point at = g.framed ? cv::Point(o.x(), o.y()) : g.origin;
    QVERIFY(!read.empty());
    // The rules' reading: the page is not turned, so at the origin's pixel.
    const QPointF truth = distortion.map(QPointF(fx.spec().pageOrigin(1)), fx.spec().pageSize);
    const cv::Point rulesAt(int(std::lround(truth.x())), int(std::lround(truth.y())));
    const RecognitionSettings s;
    QStringList wrong;
    int rulesRight = 0;
    for (const ObjectItem &item : fx.model().objectItems) {
        const QString want = fx.spec().expectedAnswer(marks, item.item);
        const QString byRules = readObjectiveItem(scanned, item, s.coverPercentageObject, rulesAt.x, rulesAt.y,
                                                  s.markPointAlgo, s.threshold, m_dir.path(), QStringLiteral("r"));
        const QString got = readObjectiveItem(read, item, s.coverPercentageObject, at.x, at.y, s.markPointAlgo,
                                              s.threshold, m_dir.path(), QStringLiteral("e"));
        if (byRules != want)
            continue;
        ++rulesRight;
        if (got != want)
            wrong << QStringLiteral("%1: %2 for %3").arg(item.item).arg(got, want);
    }
    // The page is one the rules read: nearly every question stands for itself.
    QVERIFY2(rulesRight + 2 >= fx.model().objectItems.size(),
             qPrintable(QStringLiteral("the rules read %1 of %2").arg(rulesRight).arg(fx.model().objectItems.size())));
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))
                                         + QStringLiteral(" at origin %1,%2, turned %3").arg(at.x).arg(at.y).arg(g.turnDegrees)));
}

namespace {

// Page 1 at 300 dpi anchored by printed text, its code a barcode: four
// columns of fifteen questions whose printed circles each carry the
// option's letter just above them, rows 0.26 inch apart.
SheetSpec lettersAboveSpec()
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBarcode, 1, 300);
    clearMarks(spec);
    const QSize bubble(spec.px(0.12), spec.px(0.12));
    for (int c = 0; c < 4; ++c)
        spec.objectBlocks << SheetSpec::ObjectBlock::regular(1, 1 + 15 * c, 15 + 15 * c, 4, 0,
                                                             QPoint(spec.px(0.8 + 1.8 * c), spec.px(4.0)), bubble,
                                                             spec.px(0.3), spec.px(0.26));
    spec.setBubbles(SheetSpec::Circle, 1.0);
    spec.lettersAboveBubbles = true;
    return spec;
}

} // namespace

namespace {

// Page 1 of `fx` with `marks`, moved by `d`, stored and decoded as `d`
// says, and measured; `scanned` keeps the page as decoded.
PageGeometry measuredPageOne(PipelineFixture &fx, const StudentMarks &marks, const Distortion &d,
                             const RecognitionSettings &settings, cv::Mat &scanned)
{
    scanned = SheetRenderer::storedAndRead(fx.renderer().renderPage(0, marks, d), d.jpegQuality,
                                           SheetRenderer::Decode::Grey);
    cv::Mat page = scanned.clone();
    return measurePageGeometry(page, *fx.model().page(1), fx.model(), PageGeometryInput(), settings);
}

// Page 1 as a table of large ovals, each in a ruled cell of its own, the
// rulings halfway between neighbouring rows and columns; printed text
// anchors the page, so the bubbles measure its scale.
SheetSpec ruledTableSpec()
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBarcode, 1, 150);
    clearMarks(spec);
    spec.objectBlocks << SheetSpec::ObjectBlock::regular(1, 1, 8, 4, 0, QPoint(spec.px(1.2), spec.px(3.0)),
                                                         QSize(spec.px(0.46), spec.px(0.35)), spec.px(0.93),
                                                         spec.px(0.69));
    spec.setBubbles(SheetSpec::Oval, 1.0);
    spec.ruledCells = true;
    return spec;
}

} // namespace

namespace {

// A page turned, shifted, noisy (`noise` picks the grain) and stored as a
// JPEG of `quality`.
Distortion noisyScan(double degrees, double dx, double dy, quint32 noise, int quality)
{
    Distortion d;
    d.rotationDegrees = degrees;
    d.dx = dx;
    d.dy = dy;
    d.noiseSigma = 2;
    d.noiseVariant = noise;
    d.jpegQuality = quality;
    return d;
}

// As a feeder scans it: stretched along the feed by `feed`, JPEG 60.
Distortion fedScan(double degrees, double dx, double dy, double feed, quint32 noise)
{
    Distortion d = noisyScan(degrees, dx, dy, noise, 60);
    d.scaleY = feed;
    return d;
}

// Printed at `scale`, JPEG 85.
Distortion printedScan(double degrees, double dx, double dy, double scale, quint32 noise)
{
    Distortion d = noisyScan(degrees, dx, dy, noise, 85);
    d.scale = scale;
    return d;
}

// A two-page form of the sweeps, anchored by printed text or black
// rectangles: "ruled" (every bubble in a ruled cell, a barcode for the
// code), "brackets", "lettered above" (circles with their letters just
// above them) or "lettered circles" (boxes drawn at 0.75 of the circle).
SheetSpec sweptForm(const QString &form, bool text, int dpi)
{
    const bool ruled = form == QStringLiteral("ruled");
    SheetSpec spec = SheetSpec::standard(text ? SheetSpec::PrintedText : SheetSpec::BlackRectangles,
                                         ruled ? SheetSpec::CodeBarcode : SheetSpec::CodeBubbles, 2, dpi);
    if (ruled) {
        spec.ruledCells = true;
    } else if (form == QStringLiteral("brackets")) {
        spec.setBubbles(SheetSpec::Brackets, 1.0);
    } else if (form == QStringLiteral("lettered above")) {
        spec.setBubbles(SheetSpec::Circle, 1.0);
        spec.lettersAboveBubbles = true;
    } else {
        spec.setBubbles(SheetSpec::LetteredCircle, 0.75);
    }
    return spec;
}

// A sheet found on a sweep of rendered pages: its marks drawn from
// `variant`, present, its code registered for `student`.
StudentMarks sweptSheet(PipelineFixture &fx, quint32 variant, const QString &code, int student)
{
    StudentMarks marks = StudentMarks::random(fx.spec(), variant);
    marks.code = code;
    marks.absent = false;
    fx.addStudent(marks.code, student);
    return marks;
}

// The sheet `marks` of `fx` scanned as `scan` and read: empty where it reads
// as marked, else what went wrong (a page's result, a question read
// otherwise than marked, or, where the student wrote in the blocks, a block
// whose cut leaves part of it out by more than rounding).
QString wrongWhenScanned(PipelineFixture &fx, const StudentMarks &marks, const Distortion &scan)
{
    const QStringList paths = fx.writeStudent(marks, scan, 0);
    if (paths.size() != fx.spec().pageCount)
        return QStringLiteral("%1 pages written").arg(paths.size());
    RecordingSink sink(paths);
    fx.run(sink, paths.size());
    for (const RecordingSink::ImageRow &row : sink.imageRows())
        if (!row.result.isEmpty() && row.result != QStringLiteral("√"))
            return row.result;
    const RecordingSink::ResultRow *result = sink.resultFor(marks.code);
    if (!result || result->dropped)
        return QStringLiteral("not read");
    for (int item : fx.spec().objectiveItems()) {
        const QString want = fx.spec().expectedAnswer(marks, item);
        if (!fx.spec().isOptionalItem(item) && result->objectives.value(item).marks != want)
            return QStringLiteral("question %1 read %2, marked %3").arg(item).arg(result->objectives.value(item).marks, want);
    }
    for (auto it = result->subjects.constBegin(); marks.scribbles && it != result->subjects.constEnd(); ++it) {
        const QStringList key = it.key().split(QLatin1Char('-'));
        const SheetSpec::SubjectBlock *b = fx.spec().subjectBlock(key.at(0).toInt(), key.at(1).toInt());
        if (!b)
            return QStringLiteral("block %1 cut, not in the form").arg(it.key());
        const PipelineFixture::CutEdges e =
            fx.cutEdges(TestUtil::readGrey(it.value()), *b, marks, scan, paths.at(b->page - 1));
        if (!e.found || !e.whole())
            return QStringLiteral("block %1 not cut whole: %2").arg(it.key(), e.text());
    }
    return QString();
}

// A swept sheet, marked from `variant` at `fill` with writing in every
// block, scanned as `scan` and read (see wrongWhenScanned).
QString wrongWhenWrittenIn(PipelineFixture &fx, quint32 variant, double fill, const QString &code,
                           const Distortion &scan)
{
    StudentMarks marks = sweptSheet(fx, variant, code, code.toInt());
    marks.fill = fill;
    marks.fillTo = fill + 0.15;
    marks.scribbles = true;
    return wrongWhenScanned(fx, marks, scan);
}

} // namespace

// Two pages at 150 dpi whose circles carry each option's letter just above
// them, stored as JPEG 60 and slipped 0.37 % along the feed: the letters of
// a row touch the circles of the row above, and the ink of each circle and
// the letter below it is one blob, taller than any bubble the box can stand
// for. Such a blob does not place its bubble: the blocks stay where they
// are printed and the sheet reads as marked. Before, the blob's centre, half
// a letter low, placed an optional question 9 px down and refused the page.
void PageGeometryTest::testLetterTouchingBubble()
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150);
    spec.lettersAboveBubbles = true;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("lettertouching")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = sweptSheet(fx, 311803, QStringLiteral("0000004003"), 4);
    marks.fill = 0.6621;
    marks.fillTo = 0.8121;
    const Distortion d = fedScan(-0.3537794162298723, -4.265115638653028, 4.5449304865270435, 1.0036942853994077, 3);
    const QString wrong = wrongWhenScanned(fx, marks, d);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PageGeometryTest::testRuledTableNeverARowOff_data()
{
    QTest::addColumn<bool>("text");         // printed text anchors the page, else black rectangles
    QTest::addColumn<int>("dpi");
    QTest::addColumn<quint32>("variant");   // of the marks
    QTest::addColumn<Distortion>("scan");
    // The text's origin must not move a row across its line: the check in
    // the template's frame, before its bubbles were found apart from their
    // rulings, showed them a row (36 px) off it, and questions 1-15 were
    // graded with their neighbours' marks.
    QTest::newRow("text, 300 dpi, 98.3 % along the feed, turned -0.35")
        << true << 300 << quint32(441737)
        << fedScan(-0.34651719230496647, 0.87357738148882191, 7.7049055048524533, 0.98319900517023873, 2);
    // Each filled bubble's ink runs into the ruling below it, and the
    // absent mark's box is placed by the word above it: the check took the
    // fit's offset at a scale it did not read and refused the page 30 px off.
    QTest::newRow("rectangles, 200 dpi, printed 101.4 %")
        << false << 200 << quint32(627331)
        << printedScan(0.063643509310814306, -4.2553524565405576, 3.780434453091928, 1.014, 7);
}

// Two pages, every bubble in a ruled cell of its own, scanned off scale:
// the page is checked in the template's frame, where the rulings run
// through the room about every bubble and a filled bubble's ink may join
// its cell's ruling. The bubbles are found apart from the rulings, and the
// sheet reads as marked.
void PageGeometryTest::testRuledTableNeverARowOff()
{
    QFETCH(bool, text);
    QFETCH(int, dpi);
    QFETCH(quint32, variant);
    QFETCH(Distortion, scan);
    SheetSpec spec = SheetSpec::standard(text ? SheetSpec::PrintedText : SheetSpec::BlackRectangles,
                                         SheetSpec::CodeBarcode, 2, dpi);
    spec.ruledCells = true;
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("ruledrowoff-%1").arg(QTest::currentDataTag())));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = StudentMarks::random(fx.spec(), variant);
    marks.code = QStringLiteral("0000002003");
    marks.absent = false;
    fx.addStudent(marks.code, 2);
    const QString wrong = wrongWhenScanned(fx, marks, scan);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Two pages of lettered ovals anchored by printed text, printed at 99.62 %
// and turned -0.59°: the page is read at 1, at the edge of the band read as
// 1, and the check of its bubbles finds it off down the page (99.63 %) and
// mends that. Across, they show 99.63 % too, clearly off 1 but moving no
// bubble within its block, so the check let it pass; after the mend the
// same bubbles, at 99.62 %, tipped over. A mend takes every axis the
// bubbles show clearly off 1, and the sheet reads as marked. Before, it was
// refused "…横向还差 -0.4%…".
void PageGeometryTest::testMendTakesEveryAxis()
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 2, 300);
    spec.setBubbles(SheetSpec::LetteredOval, 0.8);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("mendeveryaxis")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = sweptSheet(fx, 328486, QStringLiteral("0000006017"), 17);
    const Distortion d =
        printedScan(-0.58999033157996372, -5.6974113797575026, 7.0087478625682635, 0.99622898638688184, 17);
    const QString wrong = wrongWhenScanned(fx, marks, d);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Page 2 of a form of brackets at 200 dpi, printed 100.4 % and turned
// -0.78 degrees, JPEG 60: the anchors' distance leaves x at 1, and the
// check in the frame, held there, settles on x 97.7 % keeping a bracket
// 18 px off its box; mended by that, the page was refused "…横向还差 2.8%、
// -36.4 像素…". A fit that does not place its boxes is measured again, and
// the sheet reads as marked.
void PageGeometryTest::testFrameFitMissingABox()
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 200);
    spec.setBubbles(SheetSpec::Brackets, 1.0);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("bracketsframe")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = sweptSheet(fx, 928723, QStringLiteral("0000004019"), 19);
    marks.fill = 0.6049;
    marks.fillTo = 0.7549;
    Distortion d = noisyScan(-0.78178850650176002, 0.54334925266979894, 0.94282736983844373, 19, 60);
    d.scale = 1.0041121504178265;
    const QString wrong = wrongWhenScanned(fx, marks, d);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PageGeometryTest::testBandPagesReadWhole_data()
{
    QTest::addColumn<bool>("ruled");        // every bubble in a ruled cell, a barcode; else brackets
    QTest::addColumn<quint32>("variant");   // of the marks
    QTest::addColumn<double>("fill");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Distortion>("scan");
    // Page 1's boxes span 540 px, 1,057 to 1,597 px below the text: the
    // check after the mend found y 99.74 % (-0.3 %, 2.5 px) where the frame
    // was 0.05 % off.
    Distortion d = noisyScan(-0.6050026996156318, -0.48571001170730277, -1.1366791092355584, 14, 85);
    d.scale = 1.0034844158701037;
    QTest::newRow("ruled, printed 100.35%, turned -0.61") << true << quint32(308059) << 0.73244676114402107
                                                          << QStringLiteral("0000014017") << d;
    // The first check mended y 0.3 % the wrong way; the second found
    // 100.28 % (0.3 %, -1.0 px) where the frame was 0.22 % off.
    QTest::newRow("ruled, 100.38% along the feed, turned -0.98")
        << true << quint32(85463) << 0.7420 << QStringLiteral("0000014023")
        << fedScan(-0.97610754757362084, -3.7708168670948972, -6.9697169645827923, 1.0037695276101786, 55);
    // Boxes spanning 1,275 px: the second check found y 99.85 % (-0.2 %,
    // 2.1 px) where the frame was 0.07 % off.
    d = noisyScan(-0.87620434896640442, -4.9507883599412184, -6.3399812061612337, 35, 60);
    d.scale = 0.99580771715469518;
    QTest::newRow("brackets, printed 99.58%, turned -0.88") << false << quint32(930904) << 0.7740
                                                            << QStringLiteral("0000008010") << d;
    // Found in place by the first check, read at the anchors' y 0.1 % off
    // with no doubt told: block 1-1, 2,670 px below the text, was cut 3 px
    // short over its top.
    QTest::newRow("ruled, 100.33% along the feed, turned -0.99")
        << true << quint32(18799) << 0.67768677722180404 << QStringLiteral("0000014025")
        << fedScan(-0.98714579073492648, -3.8466508818097864, 3.7452123186676491, 1.0032707677322645, 81);
    // Found in place, the bubbles showing the page 0.08 % short of the frame
    // along y and 1.7 px above its origin: the doubt held the scale's part
    // and not the origin's, and blocks 2-2 and 2-6 were cut 3 px short over
    // their tops.
    d = noisyScan(-0.77672923835559937, 5.3301762935966011, -6.086383825287923, 42, 85);
    d.scaleY = 1.0033526399107906;
    QTest::newRow("ruled, 100.34% along the feed, turned -0.78")
        << true << quint32(675343) << 0.6865237669972305 << QStringLiteral("0000017022") << d;
    d = printedScan(-0.46656234322039136, 1.5988702915163255, -2.965938339878063, 1.0041340417428839, 63);
    d.jpegQuality = 60;
    QTest::newRow("ruled, printed 100.41%, turned -0.47")
        << true << quint32(893402) << 0.71208621557883856 << QStringLiteral("0000017010") << d;
}

// Two pages at 300 dpi anchored by printed text, a third of a percent off
// scale, the student writing in every block. The check in the frame mended
// y once from what the bubbles show, and the check after it found the page
// off again by 0.2-0.3 %, which moves no bubble off its box, and refused it
// "…纵向还差…". With the origin left free, such a fit cannot tell the
// scale better than a template's pixel over the span of its boxes; a
// mended frame is refuted only beyond that. A frame found in place is off
// by what its bubbles show, its scale and its origin, and once mended by
// that allowance too: its blocks are cut to hold it. The sheets read as marked with every block cut
// whole.
void PageGeometryTest::testBandPagesReadWhole()
{
    QFETCH(bool, ruled);
    QFETCH(quint32, variant);
    QFETCH(double, fill);
    QFETCH(QString, code);
    QFETCH(Distortion, scan);
    const SheetSpec spec = sweptForm(ruled ? QStringLiteral("ruled") : QStringLiteral("brackets"), true, 300);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("bandpages-%1").arg(QTest::currentDataTag())));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const QString wrong = wrongWhenWrittenIn(fx, variant, fill, code, scan);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PageGeometryTest::testTextTurnedScaleFromMarks_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<Distortion>("scan");
    // Measured y 98.51 %: block 1-1's foot, 1,930 px below the text, was cut
    // 3 px short.
    Distortion d = noisyScan(0.87426307197393638, -4.0599081256541432, -5.60740489449375, 67, 85);
    d.scaleY = 0.98644083639574232;
    QTest::newRow("ruled, 200 dpi, 98.64% along the feed, turned 0.87") << QStringLiteral("ruled") << 200 << d;
    QTest::newRow("brackets, 300 dpi, 98.6% along the feed, turned -0.9")
        << QStringLiteral("brackets") << 300 << fedScan(-0.9, 3.2, -2.5, 0.986, 12);
    QTest::newRow("lettered above, 200 dpi, printed 102.5%, turned 0.7")
        << QStringLiteral("lettered above") << 200 << printedScan(0.7, -2.0, 4.0, 1.025, 31);
    d = noisyScan(-1.0, 1.5, 2.5, 44, 60);
    d.scaleX = 0.975;
    QTest::newRow("ruled, 300 dpi, 97.5% across, turned -1.0") << QStringLiteral("ruled") << 300 << d;
    QTest::newRow("brackets, 200 dpi, 98.6% along the feed, not turned")
        << QStringLiteral("brackets") << 200 << fedScan(0.0, 3.0, -2.0, 0.986, 12);
}

// Pages anchored by printed text whose corner-check points measure their
// scale, each point against the text's match. On a turned or scaled page
// the patch's centre placed by the matched points' bounding boxes lies
// pixels off (their centres do not turn or scale with the print), and an
// axis measured from it was a tenth of a percent off, beyond the doubt
// told: a far block was cut short. The matched points' mean is one point
// of the print on both sides, however the page lies. Each axis the points
// measure is measured to within a pixel and a half over the page, and the
// sheet reads whole.
void PageGeometryTest::testTextTurnedScaleFromMarks()
{
    QFETCH(QString, form);
    QFETCH(int, dpi);
    QFETCH(Distortion, scan);
    PipelineFixture fx(sweptForm(form, true, dpi),
                       m_dir.filePath(QStringLiteral("marksscale-%1").arg(QTest::currentDataTag())));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = sweptSheet(fx, 435322, QStringLiteral("0000011026"), 11026);
    marks.fill = 0.7;
    marks.fillTo = 0.85;
    marks.scribbles = true;
    const QStringList paths = fx.writeStudent(marks, scan, 0);
    QCOMPARE(paths.size(), fx.spec().pageCount);
    const double want[2] = {scan.scale * scan.scaleX, scan.scale * scan.scaleY};
    int measured = 0;
    for (int p = 0; p < paths.size(); ++p) {
        cv::Mat page = TestUtil::readGrey(paths.at(p));
        const TemplatePage *tp = fx.model().page(p + 1);
        QVERIFY(tp);
        const PageGeometry g = measurePageGeometry(page, *tp, fx.model(), PageGeometryInput(), RecognitionSettings());
        QVERIFY2(g.ok, qPrintable(g.failure));
        const AxisGeometry *axes[2] = {&g.x, &g.y};
        for (int a = 0; a < 2; ++a) {
            // An axis read at exactly 1 is held by its doubt instead.
            if (axes[a]->basis != ScaleBasis::Marks || axes[a]->scale == 1.0)
                continue;
            ++measured;
            const double pixels = std::fabs(axes[a]->scale - want[a]) * (a ? page.rows : page.cols);
            QVERIFY2(pixels <= 1.5, qPrintable(QStringLiteral("page %1 %2 %3 for %4: %5 px over the page")
                                                   .arg(p + 1)
                                                   .arg(a ? "y" : "x")
                                                   .arg(axes[a]->scale, 0, 'f', 5)
                                                   .arg(want[a], 0, 'f', 5)
                                                   .arg(pixels, 0, 'f', 1)));
        }
    }
    QVERIFY2(measured > 0, "no axis measured by the corner points");
    const QString wrong = wrongWhenScanned(fx, marks, scan);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PageGeometryTest::testLooseCheckTellsNothing_data()
{
    QTest::addColumn<bool>("text");         // anchored by printed text; else black rectangles
    QTest::addColumn<quint32>("variant");   // of the marks
    QTest::addColumn<double>("fill");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Distortion>("scan");
    Distortion d = noisyScan(0.31635764279270262, 4.354363532348005, 1.8298929223771747, 88, 85);
    d.scaleY = 0.99601643564141429;
    QTest::newRow("rectangles, 99.60% along the feed, turned 0.32")
        << false << quint32(676952) << 0.62767018167260746 << QStringLiteral("0000006011") << d;
    d = noisyScan(0.52300866964933501, 4.6661928454584878, 4.5537513020013023, 96, 60);
    d.scaleY = 0.99631756067876454;
    QTest::newRow("printed text, 99.63% along the feed, turned 0.52")
        << true << quint32(687469) << 0.73093439662800186 << QStringLiteral("0000009029") << d;
    d = noisyScan(0.087990998592526903, -5.5283952441724677, -5.3019400701890707, 73, 60);
    d.scaleY = 0.99622451302621318;
    QTest::newRow("printed text, 99.62% along the feed, turned 0.09")
        << true << quint32(146133) << 0.73268316359513341 << QStringLiteral("0000009006") << d;
    // Its fit kept a box 16 px off, beyond the 6-px tolerance: refused
    // "…纵向还差 0.0%、-10.6 像素…".
    d = noisyScan(-0.76209581061926035, 3.9486256881868016, -0.22779558496846786, 75, 85);
    d.scaleY = 0.99551895605497098;
    QTest::newRow("printed text, 99.55% along the feed, turned -0.76")
        << true << quint32(554448) << 0.64451791662374325 << QStringLiteral("0000009007") << d;
    // Loose fits that showed a scale mended the frame by it, and the check
    // after found it off the other way: "…按横向 100.0%、纵向 100.9% 对齐后，
    // 填涂项纵向还差 -0.8%…", "…横向 100.4%、纵向 101.1%…还差 -0.4%、-3.5 像素…".
    d = noisyScan(-0.11798461797201287, 3.5157188897209277, 5.0815941291730233, 65, 85);
    d.scaleY = 1.003893036222145;
    QTest::newRow("printed text, 100.39% along the feed, turned -0.12")
        << true << quint32(814785) << 0.73427318848477863 << QStringLiteral("0000009002") << d;
    QTest::newRow("printed text, printed 100.40%, turned -0.35")
        << true << quint32(825378) << 0.69476437827689952 << QStringLiteral("0000009019")
        << printedScan(-0.34636287279686251, 5.7914088314645813, 7.6340978896121818, 1.003978001667313, 93);
    // Read at 98.1 %, the frame refused "…填涂项纵向还差 0.0%、-13.1 像素…".
    d = noisyScan(-0.88318738542193809, 4.8087145810988581, -6.0188309088585221, 0, 60);
    d.scale = 0.98123383028690436;
    QTest::newRow("rectangles, printed 98.12%, turned -0.88")
        << false << quint32(690248) << 0.64197163332467477 << QStringLiteral("0000006007") << d;
    // Measured again from every scale, the check's loose fit settled at y
    // 94.2 %, its rows on the letters; the frame, mended by that, put
    // question 18 off its bubbles and the page was refused "第 2 页第
    // 18 题的填涂项印在离模板位置横向 0 像素、纵向 18 像素处…". The anchors
    // measured y to a tenth of a percent: it is not measured again.
    d = noisyScan(0.52539128053492123, 1.951351727632467, -0.37349190505123442, 63, 60);
    d.scaleY = 0.99557539969414011;
    QTest::newRow("rectangles, 99.56% along the feed, turned 0.53")
        << false << quint32(768304) << 0.75738075357013868 << QStringLiteral("0000006014") << d;
}

// Page 2 of a 200-dpi form whose option letters are printed above its
// circles, touching the circles of the row above, a few tenths of a
// percent off scale. The check's fit along y takes rows on their
// neighbours' letters: too loose to place the farthest bubble (worst
// 14.5 px against a 6-px tolerance), or keeping a box beyond its tolerance;
// measured again from every scale, no fit places the boxes. Its offset was
// still taken as the origin's, or its scale as the frame's, and the good
// page refused as off (first row: "…填涂项纵向还差 0.0%、-13.5 像素…"),
// sending the operator to the scanner. A fit that places no boxes tells
// neither: each block is placed where its own bubbles are, and the sheet
// reads as marked.
void PageGeometryTest::testLooseCheckTellsNothing()
{
    QFETCH(bool, text);
    QFETCH(quint32, variant);
    QFETCH(double, fill);
    QFETCH(QString, code);
    QFETCH(Distortion, scan);
    const SheetSpec spec = sweptForm(QStringLiteral("lettered above"), text, 200);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("loosecheck-%1").arg(QTest::currentDataTag())));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const QString wrong = wrongWhenWrittenIn(fx, variant, fill, code, scan);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PageGeometryTest::testTurnToldTwoWaysHeld_data()
{
    QTest::addColumn<SheetSpec::BubbleShape>("shape");
    QTest::addColumn<double>("share");      // of its printed bubble a box is drawn at
    QTest::addColumn<int>("dpi");
    QTest::addColumn<quint32>("variant");   // of the marks
    QTest::addColumn<double>("fill");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Distortion>("scan");
    // The text's line turned the page 1.66 degrees for 1.74 and the corner
    // points told 1.74: block 2-2, 1,630 px below the text, was cut 3 px
    // short at its right edge.
    Distortion d = noisyScan(1.7397455426971757, -1.2636982228409321, -2.1969871295457386, 16, 85);
    d.scaleY = 1.000824757453465;
    QTest::newRow("circles, 200 dpi, 100.08% along the feed, turned 1.74")
        << SheetSpec::Circle << 0.75 << 200 << quint32(778742) << 0.70000304316353601 << QStringLiteral("0000008004")
        << d;
    QTest::newRow("ovals, 200 dpi, printed 97.31%, turned 2.05")
        << SheetSpec::Oval << 0.8 << 200 << quint32(139864) << 0.76916554687515515 << QStringLiteral("0000006003")
        << printedScan(2.0507813622109823, -7.2591530646954254, 0.23222069731716211, 0.97309924974732609, 83);
    d = printedScan(2.1857095427293416, 7.7119461952335477, -3.0461613980284765, 0.98810559351058769, 65);
    d.jpegQuality = 60;
    QTest::newRow("rectangles, 200 dpi, printed 98.81%, turned 2.19")
        << SheetSpec::Rectangle << 0.8 << 200 << quint32(27292) << 0.6491165834663376 << QStringLiteral("0000007008")
        << d;
    QTest::newRow("lettered circles, 200 dpi, 102.52% along the feed, turned 1.36")
        << SheetSpec::LetteredCircle << 0.75 << 200 << quint32(57933) << 0.63420627872524615
        << QStringLiteral("0000009016")
        << fedScan(1.3607690745465506, -7.0498948704659075, -1.6665237702453579, 1.0251747614161659, 63);
    d = noisyScan(2.119076051032327, -6.395384555953612, -7.0352110321751864, 95, 85);
    d.scaleY = 1.0308325460451504;
    QTest::newRow("circles, 300 dpi, 103.08% along the feed, turned 2.12")
        << SheetSpec::Circle << 0.75 << 300 << quint32(906155) << 0.79160432673776138 << QStringLiteral("0000020016")
        << d;
}

// Two pages anchored by printed text, with corner-check points, turned by
// one and a half to two degrees. A line fitted through the text's points
// turns by less than the page, and the corner points across the page
// measure the turn to about as little as they differ from it; neither is
// clearly the better, and the page is read at the text's turn, as always.
// The blocks below the farthest bubbles lay up to 3 px off their cuts, with
// nothing told. Where the two measures differ, a block is cut to hold it at
// either turn: the sheets read as marked with every block whole.
void PageGeometryTest::testTurnToldTwoWaysHeld()
{
    QFETCH(SheetSpec::BubbleShape, shape);
    QFETCH(double, share);
    QFETCH(int, dpi);
    QFETCH(quint32, variant);
    QFETCH(double, fill);
    QFETCH(QString, code);
    QFETCH(Distortion, scan);
    SheetSpec spec = SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 2, dpi);
    spec.setBubbles(shape, share);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("turntwoways-%1").arg(QTest::currentDataTag())));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const QString wrong = wrongWhenWrittenIn(fx, variant, fill, code, scan);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PageGeometryTest::testGrownCutHeldAtBothEdges_data()
{
    QTest::addColumn<QString>("form");      // see sweptForm
    QTest::addColumn<bool>("text");         // anchored by printed text; else black rectangles
    QTest::addColumn<int>("dpi");
    QTest::addColumn<quint32>("variant");   // of the marks
    QTest::addColumn<double>("fill");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Distortion>("scan");
    // Page 2 read at 1 with y 0.093 % in doubt: block 2-5's foot, 2,423 px
    // below the origin, was held 3 px; its top, 2,094 px below it, lay
    // 2.4 px off with 1.95 px held, under the snap, and was cut 3 px short.
    Distortion d = noisyScan(0.43811680120269725, -2.2120185367301808, 4.0002517824072736, 24, 85);
    d.scaleY = 0.99902824250038536;
    QTest::newRow("ruled, rectangles, 300 dpi, 99.90% along the feed")
        << QStringLiteral("ruled") << false << 300 << quint32(778439) << 0.63549820881479646
        << QStringLiteral("0000014015") << d;
    // Page 2 read at 1: block 2-2 held 6 px at its foot, none at its top,
    // which lay 3 px above its cut.
    QTest::newRow("lettered above, text, 300 dpi, printed 100.34%")
        << QStringLiteral("lettered above") << true << 300 << quint32(517271) << 0.63896197228389862
        << QStringLiteral("0000015001")
        << printedScan(-0.44741145379449343, 7.6732118118254053, -4.1004935814321222, 1.0034080405986361, 52);
    // Block 1-1 held 3 px at its foot, none at its top, 3 px short there.
    d = noisyScan(-1.1813362167865828, -3.3465813081383757, 3.0128177795469462, 24, 60);
    d.scaleY = 1.0326778749706127;
    QTest::newRow("lettered circles, text, 200 dpi, 103.27% along the feed, turned -1.18")
        << QStringLiteral("lettered circles") << true << 200 << quint32(694025) << 0.73042364620299582
        << QStringLiteral("0000009028") << d;
}

// Two pages, the student writing in every block, a tenth of a percent or
// more off scale. A block is cut to hold what the page's measures leave in
// doubt where that moves an edge beyond the snap; each edge was judged
// alone, so a block whose far edge was held kept its near edge at the
// template's place, where the same doubt, a little under the snap, left
// 2-3 px of the block out. A cut grown along an axis is grown at both its
// edges: the sheets read as marked with every block whole.
void PageGeometryTest::testGrownCutHeldAtBothEdges()
{
    QFETCH(QString, form);
    QFETCH(bool, text);
    QFETCH(int, dpi);
    QFETCH(quint32, variant);
    QFETCH(double, fill);
    QFETCH(QString, code);
    QFETCH(Distortion, scan);
    PipelineFixture fx(sweptForm(form, text, dpi),
                       m_dir.filePath(QStringLiteral("grownheld-%1").arg(QTest::currentDataTag())));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const QString wrong = wrongWhenWrittenIn(fx, variant, fill, code, scan);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

// Page 2 of a 200-dpi form of bracket bubbles anchored by printed text,
// printed 98.2 % across; its corner points measure x right. The frame
// check's first fit, on 41 of the page's bubbles, showed x 0.75 % long
// and the origin 5.6 px aside; the frame was mended by both, and the check
// after found no fit that places the bubbles (one 25 px off), so nothing
// off. Block 2-6 was cut 7 px short at its left edge. A mend the check
// after cannot confirm holds the blocks where the frame had them before it
// as well: the sheet reads as marked with every block whole.
void PageGeometryTest::testUnconfirmedMendHeld()
{
    PipelineFixture fx(sweptForm(QStringLiteral("brackets"), true, 200),
                       m_dir.filePath(QStringLiteral("unconfirmedmend")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    Distortion d = noisyScan(0.056413676195659956, -0.55497271136754378, 2.4579366903914597, 99, 60);
    d.scaleX = 0.98213983163494956;
    const QString wrong = wrongWhenWrittenIn(fx, 919501, 0.77432100997386644, QStringLiteral("0000010030"), d);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void PageGeometryTest::testRuledTable_data()
{
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("fill");       // of each mark
    QTest::newRow("untouched") << 1.0 << 1.0 << 0.0 << 1.0;
    QTest::newRow("turned 0.5") << 1.0 << 1.0 << 0.5 << 1.0;
    QTest::newRow("98% along the feed") << 1.0 << 0.98 << 0.0 << 1.0;
    QTest::newRow("printed 102%, turned -0.5") << 1.02 << 1.02 << -0.5 << 1.0;
    QTest::newRow("printed 97%") << 0.97 << 0.97 << 0.0 << 1.0;
    QTest::newRow("x 103%, turned 1") << 1.03 << 1.0 << 1.0 << 1.0;
    QTest::newRow("light marks, untouched") << 1.0 << 1.0 << 0.0 << 0.45;
    QTest::newRow("light marks, printed 97%, turned 0.5") << 0.97 << 0.97 << 0.5 << 0.45;
}

// A table's rulings run through the room about every bubble. The bubbles
// measure the page as printed, wherever the rulings lie from them: an
// untouched page reads at exactly 1, a page off scale at its scale, and
// every mark is read, a hurried one covering under half its bubble too.
void PageGeometryTest::testRuledTable()
{
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(double, degrees);
    QFETCH(double, fill);
    const RecognitionSettings settings;
    PipelineFixture fx(ruledTableSpec(), m_dir.filePath(QStringLiteral("ruledtable")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = StudentMarks::random(fx.spec(), 17);
    marks.fill = fill;
    fx.addStudent(fx.spec().expectedCode(marks), 52);
    Distortion d = scan(sx, sy, degrees, 2.0, -1.0);
    d.jpegQuality = 85;
    cv::Mat scanned;
    const PageGeometry g = measuredPageOne(fx, marks, d, settings, scanned);
    QVERIFY2(g.ok, qPrintable(g.failure));
    const QString at = QStringLiteral("read at x %1, y %2").arg(g.x.scale, 0, 'f', 5).arg(g.y.scale, 0, 'f', 5);
    if (sx == 1.0 && sy == 1.0)
        QVERIFY2(g.x.scale == 1.0 && g.y.scale == 1.0, qPrintable(at));
    // Down the page the bubbles reach far enough to tell every scale here.
    QVERIFY2(std::fabs(g.y.scale - sy) < 0.003, qPrintable(at));
    const QStringList wrong = wrongWhenRead(fx, scanned, marks, QStringLiteral("ruledtable.png"), settings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; ")) + QStringLiteral(" ") + at));
}

void PageGeometryTest::testTextPlacesScaledOrigin_data()
{
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::newRow("untouched") << 1.0 << 1.0;
    for (double sc : {0.97, 0.98, 0.985, 0.99, 1.01})
        QTest::newRow(qPrintable(QStringLiteral("printed %1%").arg(sc * 100))) << sc << sc;
    for (double sc : {0.97, 0.98, 0.99})
        QTest::newRow(qPrintable(QStringLiteral("%1% along the feed").arg(sc * 100))) << 1.0 << sc;
}

// A letter printed just above each bubble pulls the ink the printed boxes
// are measured by a few pixels up, every box alike: their fit tells the
// scale right and the origin that far off. On a page off scale the text
// places the origin, within two pixels of where it lies, and every light
// mark far below it is read as marked and the block cut whole; a page at
// the template's scale is read at exactly 1 from the text match's origin.
void PageGeometryTest::testTextPlacesScaledOrigin()
{
    QFETCH(double, sx);
    QFETCH(double, sy);
    const RecognitionSettings settings;
    PipelineFixture fx(lettersAboveSpec(), m_dir.filePath(QStringLiteral("lettersabove")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    StudentMarks marks = StudentMarks::random(fx.spec(), 31);
    marks.fill = 0.42;
    fx.addStudent(fx.spec().expectedCode(marks), 51);
    const int v = int(std::lround(sx * 1000 + sy * 100)) % 3;
    Distortion d = scan(sx, sy, (v - 1) * 0.2, v - 1.0, 1.0 - v);
    d.jpegQuality = 80;
    cv::Mat scanned;
    const PageGeometry g = measuredPageOne(fx, marks, d, settings, scanned);
    QVERIFY2(g.ok, qPrintable(g.failure));
    const QSize size = fx.spec().pageSize;
    const QPointF truth = deskewed(QPointF(fx.spec().pageOrigin(1)), d, size);
    const QString at = QStringLiteral("origin %1,%2 for %3,%4 at x %5, y %6")
                           .arg(g.origin.x).arg(g.origin.y)
                           .arg(truth.x(), 0, 'f', 1).arg(truth.y(), 0, 'f', 1)
                           .arg(g.x.scale, 0, 'f', 5).arg(g.y.scale, 0, 'f', 5);
    if (sx == 1.0 && sy == 1.0) {
        QCOMPARE(g.x.scale, 1.0);
        QCOMPARE(g.y.scale, 1.0);
    }
    QVERIFY2(std::fabs(g.origin.x - truth.x()) <= 2.0 && std::fabs(g.origin.y - truth.y()) <= 2.0, qPrintable(at));

    const TemplateModel cut = scaledSections(fx.model(), 1, g.scale(),
                                             QRect(-g.origin.x, -g.origin.y, scanned.cols, scanned.rows));
    for (const SubjectSection &s : cut.subjectSections) {
        const SheetSpec::SubjectBlock *b = fx.spec().subjectBlock(1, s.sectionId);
        QVERIFY(b);
        const QRect rect = s.rect.translated(g.origin.x, g.origin.y);
        const QPointF tl = deskewed(QPointF(b->rect.topLeft()), d, size);
        const QPointF br = deskewed(QPointF(b->rect.x() + b->rect.width(), b->rect.y() + b->rect.height()), d, size);
        // Larger by the measure's doubt, never short of the block.
        QVERIFY2(rect.left() <= tl.x() + 2.0 && rect.top() <= tl.y() + 2.0
                     && rect.left() + rect.width() >= br.x() - 2.0 && rect.top() + rect.height() >= br.y() - 2.0,
                 qPrintable(QStringLiteral("block cut %1,%2 %3 x %4 for %5,%6 %7 x %8; ")
                                .arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())
                                .arg(tl.x(), 0, 'f', 1).arg(tl.y(), 0, 'f', 1)
                                .arg(br.x() - tl.x(), 0, 'f', 1).arg(br.y() - tl.y(), 0, 'f', 1) + at));
    }
    const QStringList wrong = wrongWhenRead(fx, scanned, marks, QStringLiteral("lettersabove.png"), settings);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; ")) + QStringLiteral(" at ") + at));
}

void PageGeometryTest::testScaledOriginFollowsTheShift_data()
{
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<double>("degrees");
    QTest::newRow("printed 98%") << 0.98 << 0.98 << 0.0;
    QTest::newRow("printed 102%, turned 0.4") << 1.02 << 1.02 << 0.4;
    QTest::newRow("97.5% along the feed") << 1.0 << 0.975 << 0.0;
}

// A page off scale is drawn in the template's frame from the origin its
// text places, taken to the nearest whole pixel: the same page laid a fifth
// of a pixel further over, four times, is drawn from a place that follows
// it within the pixel two such roundings may leave between them and the
// match's own tenth, never further.
void PageGeometryTest::testScaledOriginFollowsTheShift()
{
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(double, degrees);
    const RecognitionSettings settings;
    PipelineFixture fx(lettersAboveSpec(), m_dir.filePath(QStringLiteral("lettersabove")), settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const StudentMarks marks = StudentMarks::random(fx.spec(), 31);
    const QPoint o = fx.model().pageOrigin(1);
    const cv::Vec3d origin(o.x(), o.y(), 1.0);
    cv::Vec2d first;
    for (int k = 0; k < 5; ++k) {
        const double shift = 0.2 * k;
        Distortion d = scan(sx, sy, degrees, shift, shift);
        d.jpegQuality = 90;
        cv::Mat scanned;
        const PageGeometry g = measuredPageOne(fx, marks, d, settings, scanned);
        QVERIFY2(g.ok, qPrintable(g.failure));
        QVERIFY(g.framed);
        // Where the template's origin is drawn from, less the shift.
        const cv::Vec2d drawnFrom = frameToLoaded(g, cv::Point(o.x(), o.y())) * origin - cv::Vec2d(shift, shift);
        if (k == 0)
            first = drawnFrom;
        const cv::Vec2d off = drawnFrom - first;
        QVERIFY2(std::fabs(off[0]) <= 1.15 && std::fabs(off[1]) <= 1.15,
                 qPrintable(QStringLiteral("laid %1 px over: drawn from %2, %3 px off the page laid as printed")
                                .arg(shift).arg(off[0], 0, 'f', 2).arg(off[1], 0, 'f', 2)));
    }
}
