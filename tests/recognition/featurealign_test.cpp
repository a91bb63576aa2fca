// Printed-text alignment on drawn pages: shifted, turned and noisy scans.

#include "anchors.h"
#include "featurealign.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

namespace {

// Settings defaults of the processing program.
const int kObjectFeatures = 1500;
// The scene allows twice as many features as the template patch, since the search area holds more
// than the text alone.
const int kSceneFeatures = 3000;
const float kScale = 1.05f;
const int kLevels = 2;
const int kMaxDistance = 50;
// The "10" in the failure texts below matches this minimum.
const int kMinMatches = 10;
const float kAreaMargin = 0.25f;

// Exact texts that testLocateFailures compares against; the 15 in the second is the largest turn,
// in degrees, that still locates.
const char *const kTooFewMatches = "匹配特征点数小于 10，定位失败";
const char *const kTooSteep = "纠偏角度大于 15，定位失败";

// The turn is fitted as y on x over a block of several text lines, which
// falls short of the true turn by about (line block height / width)^2, under
// a tenth here. Allow that much, plus a little measuring noise.
float angleTolerance(float turn)
{
    // For a 3-degree turn this allows 0.35 degrees; an unturned scan is allowed 0.05.
    return 0.1f * std::fabs(turn) + 0.05f;
}

// A printed page: a block of text lines (the anchor text) and some other
// print further down. Binarised, as a scanner's black-and-white mode gives.
struct PrintedPage {
    cv::Mat image;
    // Bounding box of the anchor text's ink, padded by 6 pixels on each side.
    cv::Rect patch;     // the designer's text rectangle
    // The patch widened by 50 pixels on each side.
    cv::Rect search;    // the designer's search area around it
};

PrintedPage renderPage(bool upright)
{
    cv::Mat page(1000, 820, CV_8UC1, cv::Scalar(255));
    const char *lines[] = {
        "Midterm Examination 2024  Grade 8",
        "Mathematics Paper II  (120 minutes)",
        "Write your name, class and number",
        "clearly in the boxes on the right.",
    };
    // Four baselines from 150 to 276, 42 apart, all inside the top 400 rows where the patch is
    // measured.
    for (int i = 0; i < 4; ++i)
        cv::putText(page, lines[i], cv::Point(90, 150 + 42 * i), i == 0 ? cv::FONT_HERSHEY_DUPLEX
                                                                          : cv::FONT_HERSHEY_SIMPLEX,
                    0.95, cv::Scalar(0), 2, cv::LINE_AA);
    // The questions and the frame start at row 520 and below, so they lie outside the patch and
    // only add features elsewhere on the page.
    const char *other[] = {"1. Solve for x: 3x + 7 = 22", "2. Factorise x^2 - 5x + 6",
                           "3. Draw the graph of y = 2x - 1"};
    for (int i = 0; i < 3; ++i)
        cv::putText(page, other[i], cv::Point(90, 520 + 60 * i), cv::FONT_HERSHEY_COMPLEX, 0.9,
                    cv::Scalar(0), 2, cv::LINE_AA);
    cv::rectangle(page, cv::Rect(60, 720, 700, 220), cv::Scalar(0), 3);
    // Thresholding at 128 removes the greys from anti-aliasing, leaving only 0 and 255 as a
    // black-and-white scan would.
    cv::threshold(page, page, 128, 255, cv::THRESH_BINARY);

    // Ink in the top 400 rows only; its bounding box is the anchor text.
    cv::Mat ink = page(cv::Rect(0, 0, page.cols, 400)) < 128;
    std::vector<cv::Point> points;
    cv::findNonZero(ink, points);
    cv::Rect patch = cv::boundingRect(points);
    patch.x -= 6;
    patch.y -= 6;
    patch.width += 12;
    patch.height += 12;

    if (upright) {
        // A column of text printed along the page edge: turn page and patch.
        cv::Mat turned;
        cv::rotate(page, turned, cv::ROTATE_90_CLOCKWISE);
        // A clockwise quarter turn moves a pixel (x, y) to (rows - 1 - y, x), so the rectangle's
        // new left edge is rows - (y + height) and its width and height swap; a patch at y 120,
        // 170 high, would start at x = 1000 - 290 = 710.
        patch = cv::Rect(page.rows - (patch.y + patch.height), patch.x, patch.height, patch.width);
        page = turned;
    }
    // The margin can reach past the page edge; testLocate clamps the corner at zero when it works
    // out the expected offset.
    const cv::Rect search(patch.x - 50, patch.y - 50, patch.width + 100, patch.height + 100);
    return PrintedPage{page, patch, search};
}

// Builds a template whose features are not computed yet; prepareTemplateFeatures has to be called
// before locateByFeatures can match it.
TemplatePage templateFor(const PrintedPage &p)
{
    TemplatePage t;
    t.id = 1;
    t.width = p.image.cols;
    t.height = p.image.rows;
    t.isRectangleAnchor = false;
    // Cloned so that the template owns its pixels and does not depend on the page buffer.
    t.printTextMat = p.image(p.patch).clone();
    t.printTextSearchRect = QRect(p.search.x, p.search.y, p.search.width, p.search.height);
    // Integer division, matching the patchCentre used in testLocate.
    t.printTextCenterX = p.patch.x + p.patch.width / 2;
    t.printTextCenterY = p.patch.y + p.patch.height / 2;
    return t;
}

TemplatePage preparedTemplate(const PrintedPage &p)
{
    TemplatePage t = templateFor(p);
    bool ok = false;
    QString text;
    prepareTemplateFeatures(t, kObjectFeatures, kScale, kLevels, ok, text);
    // Failing here aborts the whole run, since every test that uses a prepared template depends on
    // it.
    if (!ok)
        qFatal("template patch not prepared: %s", qPrintable(text));
    return t;
}

// Extends a 2x3 affine matrix to 3x3 so that two transforms can be chained by matrix product.
cv::Mat toAffine3(const cv::Mat &m)
{
    cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
    m.copyTo(h(cv::Rect(0, 0, 3, 2)));
    return h;
}

// Maps a point through the top two rows of m, which may be 2x3 or 3x3 of type double.
cv::Point2d apply(const cv::Mat &m, const cv::Point2d &p)
{
    return cv::Point2d(m.at<double>(0, 0) * p.x + m.at<double>(0, 1) * p.y + m.at<double>(0, 2),
                       m.at<double>(1, 0) * p.x + m.at<double>(1, 1) * p.y + m.at<double>(1, 2));
}

// The scan: the page turned about its centre (positive: counter-clockwise),
// shifted and with grey noise. `transform` maps page to scan pixels.
cv::Mat scanOf(const cv::Mat &page, float angle, int dx, int dy, double noise, cv::Mat &transform)
{
    // OpenCV turns positive angles counter-clockwise on the image, about the page centre; the
    // shift is then added to the translation column.
    transform = cv::getRotationMatrix2D(cv::Point2f(page.cols * 0.5f, page.rows * 0.5f), angle, 1.0);
    transform.at<double>(0, 2) += dx;
    transform.at<double>(1, 2) += dy;
    cv::Mat scan;
    // Corners uncovered by the turn are filled with white, like paper.
    cv::warpAffine(page, scan, transform, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(255));
    if (noise > 0) {
        cv::Mat n(scan.size(), CV_16SC1);
        // A fixed seed makes the noise the same on every run, so the tolerances stay repeatable.
        cv::RNG rng(12345);
        rng.fill(n, cv::RNG::NORMAL, 0, noise);
        cv::Mat s16;
        // Widened to 16-bit so that noise cannot wrap values; the conversion back saturates at 0
        // and 255.
        scan.convertTo(s16, CV_16SC1);
        s16 += n;
        s16.convertTo(scan, CV_8UC1);
    }
    return scan;
}

struct Located {
    // The defaults act as sentinels: offset (-1, -1) and angle 999 show that the call never wrote
    // them.
    bool found = false;
    cv::Point offset{-1, -1};
    float angle = 999.0f;
    QString error;
    FeatureMatchGeometry geometry;
};

Located locate(const TemplatePage &t, const cv::Mat &scan, const cv::Rect *override = nullptr,
               float areaMargin = kAreaMargin)
{
    Located r;
    // Set before the call so that a failure shows up as the reader clearing it.
    r.found = true;
    locateByFeatures(t, scan, kSceneFeatures, kMaxDistance, kScale, kLevels, kMinMatches, areaMargin,
                     r.found, r.offset, r.angle, r.error, override, &r.geometry);
    return r;
}

// Text for QVERIFY2 messages, so a failing row shows what was found.
QString describe(const Located &r)
{
    return QString("found=%1 offset=(%2, %3) angle=%4 error=%5")
        .arg(r.found).arg(r.offset.x).arg(r.offset.y).arg(r.angle).arg(r.error);
}

} // namespace

class FeatureAlignTest : public QObject
{
    Q_OBJECT

private slots:
    void testPrepare();
    void testPrepareLeavesPreparedPageAlone();
    void testPrepareFailures_data();
    void testPrepareFailures();
    void testAlignedPageGivesPatchCentre();
    void testHeldLevelFindsGreyText();
    void testLocate_data();
    void testLocate();
    void testLocateFailures_data();
    void testLocateFailures();
    void testProcessingErrorsBecomeFailures_data();
    void testProcessingErrorsBecomeFailures();
    void testSearchAreaOutsideLeavesTextUnchanged_data();
    void testSearchAreaOutsideLeavesTextUnchanged();
    void testAreaMarginText();
    void testFitLineAngle_data();
    void testFitLineAngle();
};

// Success sets featuresReady, gives one descriptor row per keypoint and at least 10 keypoints, and
// does not touch the text argument.
void FeatureAlignTest::testPrepare()
{
    const PrintedPage p = renderPage(false);
    TemplatePage t = templateFor(p);
    bool ok = false;
    QString text = QStringLiteral("unchanged");
    prepareTemplateFeatures(t, kObjectFeatures, kScale, kLevels, ok, text);
    QVERIFY(ok);
    QVERIFY(t.featuresReady);
    QVERIFY(t.keyPoints.size() >= 10);
    QCOMPARE(t.descriptors.rows, int(t.keyPoints.size()));
    QCOMPARE(text, QStringLiteral("unchanged"));
}

// A second call on a prepared template returns ok false and keeps its features; the emptied patch
// would make any recomputing fail.
void FeatureAlignTest::testPrepareLeavesPreparedPageAlone()
{
    const PrintedPage p = renderPage(false);
    TemplatePage t = preparedTemplate(p);
    const size_t count = t.keyPoints.size();
    t.printTextMat = cv::Mat();   // would fail if it were looked at again
    bool ok = false;
    QString text = QStringLiteral("unchanged");
    prepareTemplateFeatures(t, kObjectFeatures, kScale, kLevels, ok, text);
    QVERIFY(!ok);
    QCOMPARE(text, QStringLiteral("unchanged"));
    QCOMPARE(t.keyPoints.size(), count);
    QVERIFY(t.featuresReady);
}

void FeatureAlignTest::testPrepareFailures_data()
{
    QTest::addColumn<int>("kind");       // 0 blank patch, 1 no image data, 2 bad pyramid
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("blank patch")
        << 0 << QStringLiteral("目标特征点数小于 10。可能是设置的印刷体文字区域包含的内容不够丰富，不够多。");
    QTest::newRow("unusable image data") << 1 << QStringLiteral("印刷体定位区域的图像数据无效，请重新制作模板。");
    QTest::newRow("image processing error") << 2 << QStringLiteral("计算印刷体定位区域的特征点出错：");
}

void FeatureAlignTest::testPrepareFailures()
{
    QFETCH(int, kind);
    QFETCH(QString, errorStart);
    TemplatePage t;
    t.isRectangleAnchor = false;
    float scale = kScale;
    // Kind 1 leaves printTextMat empty; kind 0 is a blank patch that yields no features.
    if (kind == 0)
        t.printTextMat = cv::Mat(80, 300, CV_8UC1, cv::Scalar(255));
    else if (kind == 2) {
        t.printTextMat = renderPage(false).image(cv::Rect(0, 0, 600, 300)).clone();
        t.printTextMat.convertTo(t.printTextMat, CV_32F);   // ORB needs 8-bit pixels
    }
    bool ok = true;
    QString text;
    prepareTemplateFeatures(t, kObjectFeatures, scale, kLevels, ok, text);
    QVERIFY(!ok);
    QVERIFY(!t.featuresReady);
    QVERIFY2(text.startsWith(errorStart), qPrintable(text));
    // Only the blank patch has a fixed text; the image-processing error starts with fixed words
    // followed by the error's own message.
    if (kind == 0)
        QCOMPARE(text, errorStart);
}

void FeatureAlignTest::testAlignedPageGivesPatchCentre()
{
    // The search area placed exactly on the designer's patch of the blank page.
    const PrintedPage p = renderPage(false);
    const TemplatePage t = preparedTemplate(p);
    // With the search area set exactly to the patch, the offset is measured from the patch's
    // corner, so it is half the patch size.
    const Located r = locate(t, p.image, &p.patch);
    QVERIFY2(r.found, qPrintable(describe(r)));
    QCOMPARE(r.offset, cv::Point(p.patch.width / 2, p.patch.height / 2));
    QVERIFY2(std::fabs(r.angle) < 0.05f, qPrintable(describe(r)));

    // With the designer's wider search area the centre sits 50 pixels further in.
    const Located wide = locate(t, p.image);
    QVERIFY2(wide.found, qPrintable(describe(wide)));
    QVERIFY2(std::abs(wide.offset.x - (50 + p.patch.width / 2)) <= 1
                 && std::abs(wide.offset.y - (50 + p.patch.height / 2)) <= 1,
             qPrintable(describe(wide)));
}

void FeatureAlignTest::testHeldLevelFindsGreyText()
{
    // The anchor text printed grey, the page's marks black: where black
    // fills enough of the search area, Otsu's method puts the grey print
    // with the paper and the text is lost; at the level the search found
    // it at on the same page without that black, it is found where it is.
    const PrintedPage p = renderPage(false);
    const TemplatePage t = preparedTemplate(p);
    cv::Mat grey = p.image.clone();
    // All ink becomes 150, so the print is grey while the paper stays 255.
    grey.setTo(cv::Scalar(150), grey < 128);
    const Located clean = locate(t, grey);
    QVERIFY2(clean.found, qPrintable(describe(clean)));
    const double level = clean.geometry.sceneLevel;
    // The level chosen on the clean page lies between the grey print and the paper.
    QVERIFY2(level >= 150 && level < 255, qPrintable(QString::number(level)));

    cv::Mat marked = grey.clone();
    // Black fills the search area from 4 pixels under the patch down to its bottom, and from its
    // left edge to 4 pixels before the patch.
    const cv::Rect below(p.search.x, p.patch.y + p.patch.height + 4, p.search.width,
                         p.search.y + p.search.height - (p.patch.y + p.patch.height + 4));
    const cv::Rect beside(p.search.x, p.search.y, p.patch.x - p.search.x - 4, p.search.height);
    marked(below).setTo(cv::Scalar(0));
    marked(beside).setTo(cv::Scalar(0));
    const Located otsu = locate(t, marked);
    QVERIFY2(!otsu.found, qPrintable(describe(otsu)));
    // With that much black the chosen level drops below 150, so the grey text falls on the paper
    // side.
    QVERIFY2(otsu.geometry.sceneLevel < 150, qPrintable(QString::number(otsu.geometry.sceneLevel)));

    Located held;
    held.found = true;
    // The last argument holds the scene level at the one found on the clean page instead of
    // choosing it again.
    locateByFeatures(t, marked, kSceneFeatures, kMaxDistance, kScale, kLevels, kMinMatches, kAreaMargin, held.found,
                     held.offset, held.angle, held.error, nullptr, &held.geometry, level);
    QVERIFY2(held.found, qPrintable(describe(held)));
    QVERIFY2(cv::norm(held.offset - clean.offset) <= 1.0, qPrintable(describe(held) + " / " + describe(clean)));
    // The geometry reports the held level exactly as it was given.
    QCOMPARE(held.geometry.sceneLevel, level);
}

void FeatureAlignTest::testLocate_data()
{
    QTest::addColumn<bool>("upright");
    QTest::addColumn<float>("angle");
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<double>("noise");

    QTest::newRow("shifted") << false << 0.0f << 17 << -11 << 0.0;
    QTest::newRow("shifted, noisy") << false << 0.0f << -23 << 14 << 12.0;
    QTest::newRow("+1 degree") << false << 1.0f << 8 << 5 << 8.0;
    QTest::newRow("-2 degrees") << false << -2.0f << -12 << 9 << 8.0;
    QTest::newRow("+3 degrees") << false << 3.0f << 20 << 20 << 10.0;
    QTest::newRow("-3 degrees, noisy") << false << -3.0f << 5 << -15 << 15.0;
    // Upright rows use the page turned a quarter turn, so the anchor text runs along the page
    // edge.
    QTest::newRow("upright text, +2 degrees") << true << 2.0f << 10 << -6 << 8.0;
    QTest::newRow("upright text, -3 degrees") << true << -3.0f << -9 << 12 << 8.0;
}

void FeatureAlignTest::testLocate()
{
    QFETCH(bool, upright);
    QFETCH(float, angle);
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(double, noise);

    const PrintedPage p = renderPage(upright);
    const TemplatePage t = preparedTemplate(p);
    cv::Mat transform;
    cv::Mat scan = scanOf(p.image, angle, dx, dy, noise, transform);
    const cv::Point2d patchCentre(p.patch.x + p.patch.width / 2, p.patch.y + p.patch.height / 2);
    const cv::Point2d searchCorner(std::max(p.search.x, 0), std::max(p.search.y, 0));

    // First search: the turn that undoes the scan's, the centre roughly.
    const Located first = locate(t, scan);
    QVERIFY2(first.found, qPrintable(describe(first)));
    // The reported angle is the correction, opposite in sign to the scan's turn: a scan turned +3
    // degrees must report about -3.
    QVERIFY2(std::fabs(first.angle + angle) <= angleTolerance(angle), qPrintable(describe(first)));
    // The patch's longer axis turns as the page, within three times the
    // precision the match gives it, upright text too.
    QVERIFY(first.geometry.axisTurnWithin > 0.0);
    // axisTurnWithin is the precision of the measured turn, so it must be positive for the bound
    // to mean anything.
    QVERIFY2(std::fabs(first.geometry.axisTurn + angle) <= 3.0 * first.geometry.axisTurnWithin,
             qPrintable(QStringLiteral("axis turned %1 within %2")
                            .arg(first.geometry.axisTurn).arg(first.geometry.axisTurnWithin)));
    // The expected offset is the patch centre carried through the scan transform, measured from
    // the search area's corner.
    const cv::Point2d expected1 = apply(transform, patchCentre) - searchCorner;
    QVERIFY2(cv::norm(cv::Point2d(first.offset) - expected1) < 5.0,
             qPrintable(describe(first) + QString(" expected (%1, %2)").arg(expected1.x).arg(expected1.y)));

    // Deskew as the page pipeline does and search again.
    if (std::fabs(first.angle) > 0.01f)
        rotateImage(scan, first.angle, cv::INTER_LINEAR);
    // The deskew is modelled as a turn by first.angle about the image centre, the same form scanOf
    // uses.
    const cv::Mat deskew = cv::getRotationMatrix2D(cv::Point2f(scan.cols * 0.5f, scan.rows * 0.5f),
                                                   first.angle, 1.0);
    // transform is applied first and the deskew after it, so it stands on the right of the
    // product.
    const cv::Mat total = toAffine3(deskew) * toAffine3(transform);
    const Located second = locate(t, scan);
    QVERIFY2(second.found, qPrintable(describe(second)));
    // After deskewing, the remaining turn must be close to zero.
    QVERIFY2(std::fabs(second.angle) <= angleTolerance(angle), qPrintable(describe(second)));
    const cv::Point2d expected2 = apply(total, patchCentre) - searchCorner;
    // The second search is held to 2.5 pixels, tighter than the first search's 5.
    QVERIFY2(cv::norm(cv::Point2d(second.offset) - expected2) < 2.5,
             qPrintable(describe(second) + QString(" expected (%1, %2)").arg(expected2.x).arg(expected2.y)));
}

void FeatureAlignTest::testLocateFailures_data()
{
    QTest::addColumn<int>("kind");   // 0 blank page, 1 turned 20 degrees, 2 unprepared, 3 turned 180
    QTest::addColumn<QString>("error");

    QTest::newRow("blank page") << 0 << QStringLiteral("场景特征点数小于 10，定位失败");
    QTest::newRow("turned 20 degrees") << 1 << QString::fromUtf8(kTooSteep);
    QTest::newRow("template never prepared") << 2 << QString::fromUtf8(kTooFewMatches);
    QTest::newRow("turned 180 degrees") << 3 << QStringLiteral("图片可能180度旋转了，定位失败");
}

void FeatureAlignTest::testLocateFailures()
{
    QFETCH(int, kind);
    QFETCH(QString, error);

    const PrintedPage p = renderPage(false);
    // An unprepared template has no features to match, so it fails on the match count.
    TemplatePage t = kind == 2 ? templateFor(p) : preparedTemplate(p);
    cv::Mat scan;
    cv::Mat transform;
    cv::Rect search = p.search;
    switch (kind) {
    case 0:
        scan = cv::Mat(p.image.size(), CV_8UC1, cv::Scalar(255));
        break;
    case 1:
        scan = scanOf(p.image, 20.0f, 0, 0, 0.0, transform);
        // Widen the search so that the turned text still lies inside it.
        search = cv::Rect(p.search.x - 40, p.search.y - 120, p.search.width + 80, p.search.height + 240);
        break;
    case 2:
        scan = p.image.clone();
        break;
    case 3:
        cv::rotate(p.image, scan, cv::ROTATE_180);
        // A half turn maps the rectangle to (cols - (x + width), rows - (y + height)), with its
        // size kept.
        search = cv::Rect(scan.cols - (p.search.x + p.search.width), scan.rows - (p.search.y + p.search.height),
                          p.search.width, p.search.height);
        break;
    }
    const Located r = locate(t, scan, &search);
    QVERIFY2(!r.found, qPrintable(describe(r)));
    QCOMPARE(r.error, error);
}

void FeatureAlignTest::testProcessingErrorsBecomeFailures_data()
{
    QTest::addColumn<int>("kind");   // 0 float page, 1 descriptors without their keypoints
    QTest::newRow("page of float pixels") << 0;
    QTest::newRow("descriptors without keypoints") << 1;
}

void FeatureAlignTest::testProcessingErrorsBecomeFailures()
{
    QFETCH(int, kind);
    const PrintedPage p = renderPage(false);
    TemplatePage t = preparedTemplate(p);
    cv::Mat scan = p.image;
    if (kind == 0)
        p.image.convertTo(scan, CV_32F);
    else
        t.keyPoints.resize(3);
    const Located r = locate(t, scan);
    QVERIFY(!r.found);
    // Both faults are expected to come back as a failure with a fixed prefix, with no exception
    // escaping.
    QVERIFY2(r.error.startsWith(QStringLiteral("印刷体定位时图像处理出错：")), qPrintable(r.error));
}

void FeatureAlignTest::testSearchAreaOutsideLeavesTextUnchanged_data()
{
    QTest::addColumn<QRect>("search");
    QTest::newRow("starts right of the page") << QRect(900, 100, 200, 200);
    QTest::newRow("starts below the page") << QRect(100, 1000, 200, 200);
    QTest::newRow("empty") << QRect(100, 100, 0, 0);
    // A negative width gives no usable area either.
    QTest::newRow("negative size") << QRect(100, 100, -50, 80);
}

void FeatureAlignTest::testSearchAreaOutsideLeavesTextUnchanged()
{
    QFETCH(QRect, search);
    const PrintedPage p = renderPage(false);
    const TemplatePage t = preparedTemplate(p);
    const cv::Rect r(search.x(), search.y(), search.width(), search.height());
    Located got;
    got.found = true;
    got.error = QStringLiteral("unchanged");
    locateByFeatures(t, p.image, kSceneFeatures, kMaxDistance, kScale, kLevels, kMinMatches, kAreaMargin,
                     got.found, got.offset, got.angle, got.error, &r);
    QVERIFY(!got.found);
    QCOMPARE(got.error, QStringLiteral("unchanged"));

    // The template's own search area behaves the same.
    TemplatePage own = t;
    // No override is passed here, so the template's own rectangle is used.
    own.printTextSearchRect = search;
    got.found = true;
    locateByFeatures(own, p.image, kSceneFeatures, kMaxDistance, kScale, kLevels, kMinMatches, kAreaMargin,
                     got.found, got.offset, got.angle, got.error);
    QVERIFY(!got.found);
    QCOMPARE(got.error, QStringLiteral("unchanged"));
}

void FeatureAlignTest::testAreaMarginText()
{
    // A negative margin can never be met: the area check must fail and name it.
    const PrintedPage p = renderPage(false);
    const TemplatePage t = preparedTemplate(p);
    const Located r = locate(t, p.image, nullptr, -0.25f);
    QVERIFY(!r.found);
    // The text shows the margin as given, -0.25.
    QCOMPARE(r.error, QStringLiteral("匹配区域面积误差超过 -0.25，定位失败。"));

    cv::Mat transform;
    // A turned, noisy scan fails the area check in the same way.
    const cv::Mat scan = scanOf(p.image, 2.0f, 0, 0, 8.0, transform);
    const Located turned = locate(t, scan, nullptr, -0.2f);
    QVERIFY(!turned.found);
    QCOMPARE(turned.error, QStringLiteral("匹配区域面积误差超过 -0.2，定位失败。"));
}

void FeatureAlignTest::testFitLineAngle_data()
{
    QTest::addColumn<double>("slope");
    QTest::addColumn<double>("intercept");
    QTest::addColumn<bool>("sameColumn");
    QTest::addColumn<int>("count");

    QTest::newRow("slope 0.1") << 0.1 << 5.0 << false << 40;
    QTest::newRow("slope -0.2") << -0.2 << 300.0 << false << 40;
    QTest::newRow("flat") << 0.0 << 42.0 << false << 40;
    // Two points fix the line exactly.
    QTest::newRow("two points") << 0.05 << -7.0 << false << 2;
    // Singular: the solver leaves the zero solution.
    QTest::newRow("all points in one column") << 0.0 << 0.0 << true << 40;
    // With no points, slope, intercept and angle must all come out zero.
    QTest::newRow("no points") << 0.0 << 0.0 << false << 0;
}

void FeatureAlignTest::testFitLineAngle()
{
    QFETCH(double, slope);
    QFETCH(double, intercept);
    QFETCH(bool, sameColumn);
    QFETCH(int, count);

    std::vector<cv::Point2f> points;
    for (int i = 0; i < count; ++i) {
        // x runs from 10 in steps of 12.5; sameColumn puts every point at x = 37 with y = 0, 3, 6
        // and so on.
        const float x = sameColumn ? 37.0f : 10.0f + 12.5f * i;
        const float y = sameColumn ? 3.0f * i : float(intercept + slope * x);
        points.emplace_back(x, y);
    }
    float gotSlope = 99, gotIntercept = 99;
    const float a = fitLineAngle(points, gotSlope, gotIntercept, 600, 400);
    QVERIFY2(std::fabs(gotSlope - slope) < 1e-4, qPrintable(QString::number(gotSlope)));
    QVERIFY2(std::fabs(gotIntercept - intercept) < 1e-2, qPrintable(QString::number(gotIntercept)));
    // The angle is in degrees: a slope of 0.1 gives atan(0.1) = 0.0997 rad, which is about 5.71
    // degrees.
    const double expected = std::atan(slope) * 180.0 / 3.1415926;
    QVERIFY2(std::fabs(a - expected) < 1e-4, qPrintable(QString("%1 vs %2").arg(a).arg(expected)));
}

// APPLESS creates no QApplication; the tests need only QtTest and OpenCV.
QTEST_APPLESS_MAIN(FeatureAlignTest)
#include "featurealign_test.moc"
