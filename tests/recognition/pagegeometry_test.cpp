// Page geometry as one stage: rendered pages of the layouts a user can design
// in, origin, turn and scale per axis out, or a refusal with the message that
// names the real cause. No worker, no window.

#include "pagegeometry.h"
#include "pipelinefixture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

Q_DECLARE_METATYPE(Distortion)

class PageGeometryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void testCompactForm_data();
    void testCompactForm();
    void testFramedBlocks_data();
    void testFramedBlocks();
    void testOtherResolution();

private:
    QTemporaryDir m_dir;
};

void PageGeometryTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

namespace {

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

QTEST_GUILESS_MAIN(PageGeometryTest)
#include "pagegeometry_test.moc"
