// Measuring a page's scale from the marks alignment finds, and placing the
// sections at that scale.

#include "pagescale.h"

#include <QtTest>
#include <cmath>
#include <opencv2/imgproc.hpp>

Q_DECLARE_METATYPE(QVector<ScaleMark>)
Q_DECLARE_METATYPE(ScaleMark)

namespace {

const QSize kPage(1240, 1754);
const cv::Point2d kCentre(620, 877);
const cv::Point2d kA(120, 97);
const cv::Point2d kB(1120, 97);
const cv::Point2d kLeftCorner(120, 1657);
const cv::Point2d kRightCorner(1120, 1657);

// Where a template point lands on a page scaled (sx, sy) about its centre,
// then turned by `degrees` (as atan2 grows) and shifted.
cv::Point2d onPage(cv::Point2d p, double sx, double sy, double degrees)
{
    const double t = degrees * CV_PI / 180.0;
    const cv::Point2d d((p.x - kCentre.x) * sx, (p.y - kCentre.y) * sy);
    return kCentre + cv::Point2d(std::cos(t) * d.x - std::sin(t) * d.y, std::sin(t) * d.x + std::cos(t) * d.y)
           + cv::Point2d(7, -4);
}

ScaleMark mark(cv::Point2d p, double sx, double sy, double degrees)
{
    return ScaleMark{p, onPage(p, sx, sy, degrees)};
}

const cv::Point2d kOrigin(120, 97);

// Rows of four bubble outlines (two columns of rows from the 21st) on a page
// scaled (x, y) about `kOrigin`; `boxes` gets the template's reading boxes,
// at `share` of each bubble. Unprinted: the page stays blank.
cv::Mat bubblePage(double x, double y, int rows, double share, bool printed, QVector<PrintedBox> &boxes)
{
    cv::Mat page(kPage.height(), kPage.width(), CV_8UC1, cv::Scalar(255));
    for (int row = 0; row < rows; ++row)
        for (int option = 0; option < 4; ++option) {
            const QRect bubble(100 + option * 60 + (row / 20) * 400, 200 + row * 36, 40, 24);
            QRect box(0, 0, int(std::lround(40 * share)), int(std::lround(24 * share)));
            box.moveCenter(bubble.center());
            boxes << PrintedBox{box};
            if (!printed)
                continue;
            const cv::Point2d c = kOrigin + cv::Point2d(x * (bubble.x() + 20), y * (bubble.y() + 12));
            cv::ellipse(page, cv::Point(int(std::lround(c.x)), int(std::lround(c.y))),
                        cv::Size(int(19 * x), int(11 * y)), 0, 0, 360, cv::Scalar(0), 2, cv::LINE_AA);
        }
    return page;
}

} // namespace

class PageScaleTest : public QObject {
    Q_OBJECT
private slots:
    void testMeasure_data();
    void testMeasure();
    void testDiagonalAnchors();
    void testSettleFromPage_data();
    void testSettleFromPage();
    void testNoNeighbouringRow_data();
    void testNoNeighbouringRow();
    void testBoxesAgainstOtherEvidence_data();
    void testBoxesAgainstOtherEvidence();
    void testScaledSections();
    void testHeldByDoubt_data();
    void testHeldByDoubt();
    void testEstimatedBlocksCovered();
    void testEstimateRangeWhole();
    void testLineTurn();
    void testRangeAsShown_data();
    void testRangeAsShown();
};

void PageScaleTest::testMeasure_data()
{
    QTest::addColumn<double>("sx");
    QTest::addColumn<double>("sy");
    QTest::addColumn<bool>("corners");       // the two lower corner points besides A and B
    QTest::addColumn<int>("textSpanY");      // printed text instead of A and B: its matched height; 0: none
    QTest::addColumn<double>("textScaleY");  // what the match says along y
    QTest::addColumn<double>("wantX");
    QTest::addColumn<double>("wantY");       // NaN: unknown
    const double unknown = std::numeric_limits<double>::quiet_NaN();

    QTest::newRow("printed smaller, anchors and corners") << 0.97 << 0.97 << true << 0 << 0.0 << 0.97 << 0.97;
    QTest::newRow("feed slipped") << 1.0 << 1.02 << true << 0 << 0.0 << 1.0 << 1.02;
    QTest::newRow("within the noise band") << 1.003 << 0.9965 << true << 0 << 0.0 << 1.0 << 1.0;
    QTest::newRow("just outside the band") << 1.005 << 1.0 << true << 0 << 0.0 << 1.005 << 1.0;
    // Anchors on one row tell nothing along the feed, whatever the page is
    // across it; a short text match only roughly: the page must show it.
    QTest::newRow("anchors on one row, unscaled across") << 1.0 << 1.02 << false << 0 << 0.0 << 1.0 << unknown;
    QTest::newRow("anchors on one row, scaled across") << 0.97 << 0.97 << false << 0 << 0.0 << 0.97 << unknown;
    QTest::newRow("text: rough height agrees with printing smaller") << 0.97 << 0.97 << false << 100 << 0.974
                                                                     << 0.97 << unknown;
    QTest::newRow("text: rough height says unscaled") << 0.97 << 1.0 << false << 100 << 1.004 << 0.97 << unknown;
    QTest::newRow("text: rough height cannot tell") << 0.99 << 0.99 << false << 100 << 0.994 << 0.99 << unknown;
    QTest::newRow("text: rough height far from both") << 1.0 << 0.95 << false << 100 << 0.953 << 1.0 << unknown;
    QTest::newRow("text: tall match measures height") << 1.0 << 0.97 << false << 500 << 0.97 << 1.0 << 0.97;
    QTest::newRow("text and corners") << 1.0 << 1.02 << true << 100 << 1.004 << 1.0 << 1.02;
}

void PageScaleTest::testMeasure()
{
    QFETCH(double, sx);
    QFETCH(double, sy);
    QFETCH(bool, corners);
    QFETCH(int, textSpanY);
    QFETCH(double, textScaleY);
    QFETCH(double, wantX);
    QFETCH(double, wantY);

    const double turn = 1.7;
    QVector<ScaleMark> marks;
    if (corners)
        marks << mark(kLeftCorner, sx, sy, turn) << mark(kRightCorner, sx, sy, turn);
    FeatureMatchGeometry text;
    ScaleMark origin;
    if (textSpanY) {
        origin = mark(cv::Point2d(620, 110), sx, sy, turn);
        text.scaleX = sx;
        text.scaleY = textScaleY;
        text.spanX = 420;
        text.spanY = textSpanY;
    } else {
        origin = mark(kA, sx, sy, turn);
    }
    // The turn is measured along the line from A to B.
    const ScaleMark b = mark(kB, sx, sy, turn);
    const PageScale s = measurePageScale(origin, marks, float(turn), kPage, textSpanY ? &text : nullptr,
                                         textSpanY ? nullptr : &b);
    QVERIFY2(std::fabs(s.x - wantX) < 1e-4, qPrintable(QString::number(s.x)));
    if (std::isnan(wantY)) {
        QCOMPARE(s.unknownAxis, 'y');
        QVERIFY(!s.readable());
        QVERIFY(!s.isUnit());
        const QString text = scaleOutOfRangeText(2, s);
        QVERIFY2(text.startsWith(QStringLiteral("第 2 页答卷图片的大小横向是模板的 %1%").arg(wantX * 100, 0, 'f', 1)),
                 qPrintable(text));
    } else {
        QCOMPARE(s.unknownAxis, char(0));
        QVERIFY2(std::fabs(s.y - wantY) < 1e-4, qPrintable(QString::number(s.y)));
        QVERIFY(s.readable());
    }
}

// A and B across the diagonal: the turn is measured along their line, which
// an unequal scale tilts, so they tell only how long the line is.
void PageScaleTest::testDiagonalAnchors()
{
    const double turn = -0.8;
    const ScaleMark a = mark(kA, 1.0, 1.02, turn);
    // Measured along the tilted line: the page's turn plus the tilt.
    PageScale truth;
    truth.y = 1.02;
    const float measured = float(turn + lineTurnByScale(kRightCorner - kA, truth));
    const ScaleMark b = mark(kRightCorner, 1.0, 1.02, turn);
    PageScale s = measurePageScale(a, {}, measured, kPage, nullptr, &b);
    QCOMPARE(s.unknownAxis, 'b');
    QVERIFY(s.turnFollowsLine);
    QVERIFY(std::fabs(s.lineRatio - std::hypot(1000.0, 1560.0 * 1.02) / std::hypot(1000.0, 1560.0)) < 1e-4);
    QVERIFY(s.readableSoFar());
    QVERIFY(scaleOutOfRangeText(1, s).startsWith(QStringLiteral("第 1 页答卷图片的大小无法从定位点、边角检测点和答题区测出")));

    // A corner point under A measures y; the line's length then gives x.
    s = measurePageScale(a, {mark(kLeftCorner, 1.0, 1.02, turn)}, measured, kPage, nullptr, &b);
    QCOMPARE(s.unknownAxis, char(0));
    QVERIFY2(std::fabs(s.y - 1.02) < 2e-3 && s.x == 1.0, qPrintable(QStringLiteral("%1 %2").arg(s.x).arg(s.y)));
}

void PageScaleTest::testSettleFromPage_data()
{
    QTest::addColumn<bool>("printed");      // the boxes are printed on the page
    QTest::addColumn<bool>("far");          // boxes reach down the page, not just near the origin
    QTest::addColumn<double>("sy");         // the page's scale along y
    QTest::addColumn<double>("x");          // measured across
    QTest::addColumn<double>("rough");      // the text's rough value along y; NaN: none
    QTest::addColumn<double>("want");       // NaN: stays unknown
    QTest::addColumn<double>("share");      // each box drawn at this share of its printed bubble
    const double none = std::numeric_limits<double>::quiet_NaN();

    QTest::newRow("boxes: feed slipped 2%") << true << true << 1.02 << 1.0 << none << 1.02 << 1.0;
    QTest::newRow("boxes: feed slipped 1%, rough says unscaled") << true << true << 1.01 << 1.0 << 1.002 << 1.01 << 1.0;
    QTest::newRow("boxes: printed smaller all over") << true << true << 0.97 << 0.97 << none << 0.97 << 1.0;
    QTest::newRow("boxes: unscaled reads exactly 1") << true << true << 1.0 << 1.0 << 1.011 << 1.0 << 1.0;
    QTest::newRow("boxes: feed slipped beyond the range") << true << true << 1.055 << 1.0 << none << 1.055 << 1.0;
    // All the page reads lies near the origin: the boxes measure it as
    // precisely as the page needs.
    QTest::newRow("boxes near the origin only") << true << false << 1.0 << 1.0 << none << 1.0 << 1.0;
    QTest::newRow("boxes near the origin only, feed slipped 3%") << true << false << 1.03 << 1.0 << none << 1.03 << 1.0;
    // A box drawn inside its bubble tells the same scale as one drawn on it.
    for (double share : {0.55, 0.7, 0.85}) {
        const QString drawn = QStringLiteral("boxes at %1 of the bubble").arg(share);
        QTest::newRow(qPrintable(drawn + QStringLiteral(", unscaled"))) << true << true << 1.0 << 1.0 << none << 1.0 << share;
        QTest::newRow(qPrintable(drawn + QStringLiteral(", feed slipped 2%"))) << true << true << 1.02 << 1.0 << none << 1.02
                                                                              << share;
        QTest::newRow(qPrintable(drawn + QStringLiteral(", printed smaller"))) << true << true << 0.97 << 0.97 << none << 0.97
                                                                              << share;
    }
    QTest::newRow("nothing printed") << false << true << 1.0 << 1.0 << none << none << 1.0;
    QTest::newRow("nothing printed, rough never confirms unscaled") << false << true << 1.0 << 1.0 << 1.001 << none << 1.0;
    QTest::newRow("nothing printed, rough chooses printed smaller") << false << true << 0.97 << 0.97 << 0.974 << 0.97 << 1.0;
    QTest::newRow("nothing printed, rough chooses unscaled") << false << true << 1.0 << 0.97 << 1.004 << 1.0 << 1.0;
    QTest::newRow("nothing printed, rough far from both") << false << true << 0.95 << 1.0 << 0.953 << none << 1.0;
    QTest::newRow("nothing printed, readings too close") << false << true << 0.99 << 0.99 << 0.994 << none << 1.0;
}

// Bubble outlines drawn on a page scaled along y about the origin; the
// deskewed page's scale along y is looked for from where they are found.
void PageScaleTest::testSettleFromPage()
{
    QFETCH(bool, printed);
    QFETCH(bool, far);
    QFETCH(double, sy);
    QFETCH(double, x);
    QFETCH(double, rough);
    QFETCH(double, want);
    QFETCH(double, share);

    QVector<PrintedBox> boxes;
    const cv::Mat page = bubblePage(x, sy, far ? 40 : 5, share, printed, boxes);
    PageScale s;
    s.x = x;
    s.y = std::numeric_limits<double>::quiet_NaN();
    s.unknownAxis = 'y';
    s.roughY = rough;
    const PageScale out = settleFromPage(s, page, kOrigin, boxes, kPage);
    if (std::isnan(want)) {
        QCOMPARE(out.unknownAxis, 'y');
        QVERIFY(!out.readable());
        return;
    }
    QCOMPARE(out.unknownAxis, char(0));
    // Within a pixel at the farthest box.
    const double reach = boxes.last().rect.bottom();
    QVERIFY2(std::fabs(out.y - want) < (want == 1.0 ? 1e-12 : std::max(1.5e-3, 1.0 / reach)),
             qPrintable(QString::number(out.y, 'f', 4)));
    QCOMPARE(out.readable(), want >= kMinReadableScale && want <= kMaxReadableScale);
}

void PageScaleTest::testNoNeighbouringRow_data()
{
    QTest::addColumn<double>("sy");        // the page's scale along y
    QTest::addColumn<int>("nearRows");     // rows of bubbles just below the origin
    QTest::addColumn<int>("gap");          // template pixels from them to the far block
    QTest::addColumn<int>("pitch");        // of the far block's rows
    QTest::addColumn<double>("drawnOff");  // pixels the template draws the near rows below their bubbles
    for (double sy : {1.03, 0.965, 1.04})
        for (int pitch : {24, 30}) {
            QTest::newRow(qPrintable(QStringLiteral("y %1%, one near row, pitch %2").arg(sy * 100).arg(pitch)))
                << sy << 1 << 600 << pitch << 1.5;
            QTest::newRow(qPrintable(QStringLiteral("y %1%, three near rows, pitch %2").arg(sy * 100).arg(pitch)))
                << sy << 3 << 500 << pitch << -1.5;
        }
}

// A few rows of bubbles near the origin, then a block of close rows far
// from it: a fit grown from the near rows places the far block within a
// row only once they tell the scale closely enough. The far rows are found
// on their own places, never a row on, and the scale within a pixel at the
// farthest of them.
void PageScaleTest::testNoNeighbouringRow()
{
    QFETCH(double, sy);
    QFETCH(int, nearRows);
    QFETCH(int, gap);
    QFETCH(int, pitch);
    QFETCH(double, drawnOff);

    const cv::Point2d origin(120, 97);
    cv::Mat page(kPage.height(), kPage.width(), CV_8UC1, cv::Scalar(255));
    QVector<PrintedBox> boxes;
    auto bubble = [&](int x, int y, double off) {
        boxes << PrintedBox{QRect(x, y, 20, 14)};
        const cv::Point2d c = origin + cv::Point2d(x + 10, sy * (y + 7 - off));
        cv::ellipse(page, cv::Point(int(std::lround(c.x)), int(std::lround(c.y))),
                    cv::Size(10, int(std::lround(7 * sy))), 0, 0, 360, cv::Scalar(0), 2, cv::LINE_AA);
    };
    for (int row = 0; row < nearRows; ++row)
        for (int option = 0; option < 4; ++option)
            bubble(60 + option * 40, 80 + row * pitch, drawnOff);
    const int farTop = 80 + (nearRows - 1) * pitch + gap;
    for (int row = 0; farTop + row * pitch < 1450; ++row)
        for (int option = 0; option < 16; ++option)
            bubble(60 + option * 40 + (option / 4) * 30, farTop + row * pitch, 0.0);
    PageScale s;
    s.y = std::numeric_limits<double>::quiet_NaN();
    s.unknownAxis = 'y';
    const PageScale out = settleFromPage(s, page, origin, boxes, kPage);
    QCOMPARE(out.unknownAxis, char(0));
    QVERIFY2(std::fabs(out.y - sy) < 1.0 / 1450.0, qPrintable(QString::number(out.y, 'f', 4)));
}

void PageScaleTest::testBoxesAgainstOtherEvidence_data()
{
    QTest::addColumn<double>("sy");        // the page's scale along y
    QTest::addColumn<double>("textY");     // what the text's match measured along y; NaN: nothing
    QTest::addColumn<double>("roughY");    // its rough value where it measured nothing; NaN: none
    QTest::addColumn<double>("lineRatio"); // anchors across the diagonal: the line's length on the page; NaN: none
    QTest::addColumn<double>("span");      // page pixels the text's points span along y; 0: not known
    QTest::addColumn<char>("conflict");    // 0: read at `sy`
    const double none = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("text measured 102.8%, boxes 103%") << 1.03 << 1.028 << none << none << 0.0 << char(0);
    QTest::newRow("text measured 100%, boxes 103%") << 1.03 << 1.0 << none << none << 0.0 << 'y';
    QTest::newRow("text measured 103%, boxes 100%") << 1.0 << 1.03 << none << none << 0.0 << 'y';
    // A short or turned text patch may measure a percent or two off; boxes
    // that place every bubble closely stand against it.
    QTest::newRow("text measured 101.3%, boxes 100%") << 1.0 << 1.013 << none << none << 0.0 << char(0);
    QTest::newRow("text measured 95.5%, boxes 97%") << 0.97 << 0.955 << none << none << 0.0 << char(0);
    QTest::newRow("rough 101.5%, boxes 100%") << 1.0 << none << 1.015 << none << 0.0 << char(0);
    QTest::newRow("rough 99%, boxes 103%") << 1.03 << none << 0.99 << none << 0.0 << 'y';
    // A single short line of text at 89 dpi, a dozen pixels tall, gives a
    // rough value a few percent off on an untouched page.
    QTest::newRow("rough 103.1% of one line, boxes 100%") << 1.0 << none << 1.031 << none << 12.0 << char(0);
    QTest::newRow("rough 103.1% of a tall patch, boxes 100%") << 1.0 << none << 1.031 << none << 300.0 << 'y';
    // A short line on a small page: its ends, each placed to the match's
    // reach, leave its value a few percent loose over the line's length.
    QTest::newRow("rough 96.8% of a short line, boxes 100%") << 1.0 << none << 0.968 << none << 142.0 << char(0);
    QTest::newRow("text measured 103% over 150 px, boxes 100%") << 1.0 << 1.03 << none << none << 150.0 << char(0);
    QTest::newRow("text measured 103% over 800 px, boxes 100%") << 1.0 << 1.03 << none << none << 800.0 << 'y';
    QTest::newRow("text measured 97% over 800 px, boxes 100%") << 1.0 << 0.97 << none << none << 800.0 << 'y';
    // The line from (0,0) to (1000,1560) at x 1, y 1.03 is 1.0213 as long.
    QTest::newRow("anchors' line as long as the boxes say") << 1.03 << none << none << 1.0213 << 0.0 << char(0);
    QTest::newRow("anchors' line as long as unscaled") << 1.03 << none << none << 1.0 << 0.0 << 'l';
}

// What the boxes measure and what the printed text or the anchors' line
// tell of the same axis agree within their spreads, or the weaker gives way:
// a text match a percent or two off gives way to boxes placed closely.
// Beyond that the page is refused with a message that says so; neither is
// read over the other.
void PageScaleTest::testBoxesAgainstOtherEvidence()
{
    QFETCH(double, sy);
    QFETCH(double, textY);
    QFETCH(double, roughY);
    QFETCH(double, lineRatio);
    QFETCH(double, span);
    QFETCH(char, conflict);

    QVector<PrintedBox> boxes;
    const cv::Mat page = bubblePage(1.0, sy, 40, 0.7, true, boxes);
    PageScale s;
    if (std::isfinite(textY)) {
        s.y = textY;
        s.textY = true;
        s.basisY = ScaleBasis::Text;
    } else {
        s.y = std::numeric_limits<double>::quiet_NaN();
        s.unknownAxis = 'y';
        s.roughY = roughY;
    }
    s.textSpanY = span;
    s.lineRatio = lineRatio;
    s.line = cv::Point2d(1000, 1560);
    const PageScale out = settleFromPage(s, page, kOrigin, boxes, kPage);
    QCOMPARE(out.conflict, conflict);
    if (!conflict) {
        QCOMPARE(out.unknownAxis, char(0));
        QVERIFY2(std::fabs(out.y - sy) < (sy == 1.0 ? 1e-12 : 1e-3), qPrintable(QString::number(out.y, 'f', 4)));
        return;
    }
    QVERIFY(!out.readable());
    const QString text = scaleOutOfRangeText(1, out);
    if (conflict == 'l') {
        QVERIFY2(text.startsWith(QStringLiteral("第 1 页答卷图片的大小由填涂项测得与两个定位点之间的距离不符")), qPrintable(text));
        return;
    }
    const QString want = QStringLiteral("第 1 页答卷图片的大小纵向由填涂项测得是模板的 %1%，与印刷体文字测得的 %2% 不符")
                             .arg(QString::number(sy * 100, 'f', 1),
                                  QString::number((std::isfinite(textY) ? textY : roughY) * 100, 'f', 1));
    QVERIFY2(text.startsWith(want), qPrintable(text));
}

// Along an estimated axis a block is cut from where its near edge lies at the
// least scale possible to where its far edge lies at the greatest, about the
// origin, and no farther than the page.
void PageScaleTest::testEstimatedBlocksCovered()
{
    TemplateModel m;
    m.subjectSections << SubjectSection{1, 1, QRect(10, 1000, 1040, 220)} << SubjectSection{1, 2, QRect(10, -90, 1040, 80)};
    PageScale s;
    s.basisY = ScaleBasis::Estimated;
    s.lowY = 0.935;
    s.highY = 1.045;
    QVERIFY(!s.isUnit());
    QVERIFY(s.readable());
    const QRect page(-50, -92, 1240, 1754);
    const TemplateModel out = scaledSections(m, 1, s, page);
    QCOMPARE(out.subjectSections.at(0).rect, QRect(10, 935, 1040, 1275 - 935));
    // Above the origin: from -94.05 up, but the page ends at -92.
    QCOMPARE(out.subjectSections.at(1).rect, QRect(10, -92, 1040, -9 - -92));
    // Without the page: the whole extent.
    QCOMPARE(scaledSections(m, 1, s).subjectSections.at(1).rect, QRect(10, -95, 1040, -9 - -95));
}

// A page of blocks only, its axis along the feed unmeasured: the range is
// every readable scale, whatever the printed text's rough value says (here
// a percent short of a feed that slipped a percent).
void PageScaleTest::testEstimateRangeWhole()
{
    const QVector<PrintedBox> blocks{PrintedBox{QRect(10, 197, 1040, 6), PrintedBox::AlongY, true},
                                     PrintedBox{QRect(10, 1217, 1040, 6), PrintedBox::AlongY, true}};
    PageScale s;
    s.y = std::numeric_limits<double>::quiet_NaN();
    s.unknownAxis = 'y';
    s.roughY = 0.994;
    const PageScale out = estimateUnknownAxes(s, blocks);
    QCOMPARE(out.basisY, ScaleBasis::Estimated);
    QCOMPARE(out.lowY, kMinReadableScale);
    QCOMPARE(out.highY, kMaxReadableScale);
    QVERIFY(out.readable());
    // A page that grades marks is not estimated.
    const QVector<PrintedBox> bubbles = blocks + QVector<PrintedBox>{PrintedBox{QRect(100, 400, 30, 20)}};
    QCOMPARE(estimateUnknownAxes(s, bubbles).unknownAxis, 'y');
}

void PageScaleTest::testScaledSections()
{
    TemplateModel m;
    m.codeRect = QRect(100, -50, 40, 20);
    m.codeMarkPointWidth = 20;
    m.codeMarkPointHeight = 10;
    m.hasAbsentMark = true;
    m.absentMarkRect = QRect(300, 0, 60, 30);
    ObjectItem regular;
    regular.page = 1;
    regular.rect = QRect(-200, 400, 120, 18);
    regular.markPointWidth = 32;
    regular.markPointHeight = 18;
    ObjectItem irregular = regular;
    irregular.abnormal = true;
    irregular.options << OptionBox{0, QChar('A'), -180, 402, 30, 18};
    ObjectItem elsewhere = regular;
    elsewhere.page = 2;
    m.objectItems << regular << irregular << elsewhere;
    m.subjectSections << SubjectSection{1, 1, QRect(0, 1000, 1040, 220)} << SubjectSection{2, 1, QRect(0, 1000, 1040, 220)};
    OptionalGroup g;
    g.page = 1;
    g.rect = QRect(60, 600, 120, 18);
    g.markPointWidth = 30;
    g.markPointHeight = 18;
    m.optionalGroups << g;

    PageScale s;
    s.x = 0.95;
    s.y = 1.02;
    const TemplateModel out = scaledSections(m, 1, s);
    // Both edges are scaled: x 95 .. 133, y -51 .. -31 (rounded).
    QCOMPARE(out.codeRect, QRect(95, -51, 38, 20));
    QCOMPARE(QSize(out.codeMarkPointWidth, out.codeMarkPointHeight), QSize(19, 10));
    QCOMPARE(out.absentMarkRect, QRect(285, 0, 57, 31));
    QCOMPARE(out.objectItems[0].rect, QRect(-190, 408, 114, 18));
    QCOMPARE(QSize(out.objectItems[0].markPointWidth, out.objectItems[0].markPointHeight), QSize(30, 18));
    const OptionBox &box = out.objectItems[1].options[0];
    QCOMPARE(QRect(box.x, box.y, box.width, box.height), QRect(-171, 410, 28, 18));
    QCOMPARE(out.objectItems[2].rect, regular.rect);
    QCOMPARE(out.subjectSections[0].rect, QRect(0, 1020, 988, 224));
    QCOMPARE(out.subjectSections[1].rect, QRect(0, 1000, 1040, 220));
    QCOMPARE(out.optionalGroups[0].rect, QRect(57, 612, 114, 18));
    // The code and the absent mark belong to the first page only.
    const TemplateModel second = scaledSections(m, 2, s);
    QCOMPARE(second.codeRect, m.codeRect);
    QCOMPARE(second.objectItems[2].rect, QRect(-190, 408, 114, 18));
}

// A block is held by every doubt the page's measures leave, each alone:
// an origin placed to within a few pixels by a mend the check after could
// not confirm holds the cut though the scale and the turn are sure.
void PageScaleTest::testHeldByDoubt_data()
{
    QTest::addColumn<double>("doubtX");
    QTest::addColumn<double>("originDoubtX");
    QTest::addColumn<double>("originDoubtY");
    QTest::addColumn<double>("turnDoubt");
    QTest::addColumn<QRect>("held");
    const QRect r(100, 1000, 800, 200);
    QTest::newRow("nothing in doubt") << 0.0 << 0.0 << 0.0 << 0.0 << r;
    QTest::newRow("origin doubt under the snap") << 0.0 << 1.5 << 2.0 << 0.0 << r;
    QTest::newRow("origin doubt alone, across") << 0.0 << 3.2 << 0.0 << 0.0 << r.adjusted(-4, 0, 4, 0);
    QTest::newRow("origin doubt alone, along") << 0.0 << 0.0 << 5.0 << 0.0 << r.adjusted(0, -5, 0, 5);
    // 0.3 % puts the far edge 2.7 px off, the near one 0.3 px: both held.
    QTest::newRow("scale doubt at the far edge") << 0.003 << 0.0 << 0.0 << 0.0 << r.adjusted(-1, 0, 3, 0);
    // A turn of 0.002 rad moves the block's edges by 2.4 px across its
    // reach of 1,200 px down and 1.8 px along its reach of 900 px across.
    QTest::newRow("turn alone") << 0.0 << 0.0 << 0.0 << 0.002 << r.adjusted(-3, 0, 3, 0);
}

void PageScaleTest::testHeldByDoubt()
{
    QFETCH(double, doubtX);
    QFETCH(double, originDoubtX);
    QFETCH(double, originDoubtY);
    QFETCH(double, turnDoubt);
    QFETCH(QRect, held);
    PageScale s;
    s.doubtX = doubtX;
    s.originDoubtX = originDoubtX;
    s.originDoubtY = originDoubtY;
    s.turnDoubt = turnDoubt;
    QCOMPARE(heldByDoubt(QRect(100, 1000, 800, 200), s), held);
}

void PageScaleTest::testLineTurn()
{
    PageScale s;
    s.y = 1.02;
    // A diagonal tilts, a line along either axis does not.
    QVERIFY(std::fabs(lineTurnByScale(cv::Point2d(1, 1), s) - (std::atan2(1.02, 1.0) * 180.0 / CV_PI - 45.0)) < 1e-9);
    QCOMPARE(lineTurnByScale(cv::Point2d(-1000, 0), s), 0.0);
    QCOMPARE(lineTurnByScale(cv::Point2d(0, 300), s), 0.0);
    s.x = 1.02;
    QVERIFY(std::fabs(lineTurnByScale(cv::Point2d(3, -2), s)) < 1e-9);
}

// The range is judged as the message shows the scale: a page measured a
// hair beyond its edge is read, never refused as "104.5% beyond 93.5% to
// 104.5%"; one that shows beyond it is refused with the value it shows.
void PageScaleTest::testRangeAsShown_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a hair above the top") << 1.0452 << true << QString();
    QTest::newRow("shows above the top") << 1.0456 << false << QStringLiteral("104.6%");
    QTest::newRow("a hair below the bottom") << 0.9346 << true << QString();
    QTest::newRow("shows below the bottom") << 0.9344 << false << QStringLiteral("93.4%");
}

void PageScaleTest::testRangeAsShown()
{
    QFETCH(double, scale);
    QFETCH(bool, readable);
    QFETCH(QString, shown);
    for (const bool alongY : {false, true}) {
        PageScale s;
        (alongY ? s.y : s.x) = scale;
        (alongY ? s.basisY : s.basisX) = ScaleBasis::Marks;
        QCOMPARE(s.readable(), readable);
        QCOMPARE(s.readableSoFar(), readable);
        if (!readable) {
            const QString text = scaleOutOfRangeText(1, s);
            QVERIFY2(text.contains(shown) && text.contains(QStringLiteral("超出可识别的 93.5% 至 104.5%")),
                     qPrintable(text));
        }
    }
}

QTEST_GUILESS_MAIN(PageScaleTest)
#include "pagescale_test.moc"
