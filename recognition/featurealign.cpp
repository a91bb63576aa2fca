/*
 * Finds where a template's printed-text patch lies in a page image by matching ORB features, and
 * measures the offset and turn between the two. prepareTemplateFeatures must first fill the
 * template's keypoints and descriptors; locateByFeatures then binarises the search area, detects
 * scene features and pairs them through matchDescriptors, which keeps only descriptors that are
 * each other's nearest under NORM_HAMMING2. The pairs are thinned by a distance limit, a RANSAC
 * homography mask and an affine estimate, then checked for turn and covered area. A least-squares
 * line through each side's points gives the final angle. matchDescriptors measures distances with
 * AVX2, OpenCV's batchDistance or OpenCV's BFMatcher, splitting the queries into runs that fill
 * separate Nearest tables merged afterwards.
 */
#include "featurealign.h"
#include "debugflags.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <limits>

namespace {

// Template and scene both get their detector here, so their descriptors come from the same
// settings and can be compared.
cv::Ptr<cv::ORB> makeOrb(int featureCount, float scaleFactor, int levels)
{
    // A small edge threshold keeps keypoints near the border of a tight patch.
    return cv::ORB::create(featureCount, scaleFactor, levels, 3, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
}

// Returns a three-channel picture to draw on in colour; for an image already in colour, the clone
// keeps the drawing off the caller's pixels.
cv::Mat colourCopy(const cv::Mat &grey)
{
    cv::Mat colour;
    if (grey.channels() == 1)
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    else
        colour = grey.clone();
    return colour;
}

void showKeypoints(const std::string &window, const cv::Mat &image,
                   const std::vector<cv::KeyPoint> &points)
{
    cv::Mat picture = colourCopy(image);
    for (const cv::KeyPoint &k : points)
        cv::circle(picture, k.pt, 3, cv::Scalar(0, 0, 255), cv::FILLED);
    DebugView::show(window, picture);
}

// Draws only the keypoints that take part in a match, then waits for a key before going on.
void showMatches(const std::string &window, const cv::Mat &patch,
                 const std::vector<cv::KeyPoint> &patchPoints, const cv::Mat &scene,
                 const std::vector<cv::KeyPoint> &scenePoints, const std::vector<cv::DMatch> &matches)
{
    cv::Mat picture;
    cv::drawMatches(patch, patchPoints, scene, scenePoints, matches, picture, cv::Scalar(0, 0, 255),
                    cv::Scalar(0, 0, 255), std::vector<char>(),
                    cv::DrawMatchesFlags::NOT_DRAW_SINGLE_POINTS);
    DebugView::show(window, picture);
    DebugView::waitKey();
}

void drawRotatedRect(cv::Mat &picture, const cv::RotatedRect &r)
{
    cv::Point2f corners[4];
    r.points(corners);
    for (int i = 0; i < 4; ++i)
        cv::line(picture, corners[i], corners[(i + 1) % 4], cv::Scalar(0, 255, 0), 1);
}

void drawFit(cv::Mat &picture, const std::vector<cv::Point2f> &points, const cv::Rect &bound,
             float slope, float intercept, bool transposed)
{
    for (const cv::Point2f &p : points)
        cv::circle(picture, p, 3, cv::Scalar(0, 0, 255), cv::FILLED);
    cv::rectangle(picture, bound, cv::Scalar(128, 128, 0));
    // The fit ran on swapped coordinates when the text stands upright.
    const int span = transposed ? picture.rows : picture.cols;
    // The line runs from 0 to span along the fit's own x axis; when transposed, swapping each end
    // back puts it in the picture's axes.
    cv::Point a(0, static_cast<int>(intercept));
    cv::Point b(span, static_cast<int>(intercept + slope * span));
    if (transposed) {
        std::swap(a.x, a.y);
        std::swap(b.x, b.y);
    }
    cv::line(picture, a, b, cv::Scalar(255, 0, 0), 2);
}

// The turn `affine` gives the longer axis of the points `from` (x, or y
// when `transposed`), in degrees, and its standard error: the scatter of
// the estimate's inliers about it over their spread along that axis, less
// what the other axis shares of it; infinite where too few points spread
// along both axes to tell it.
void axisTurnOf(const cv::Mat &affine, const std::vector<cv::Point2f> &from, const std::vector<cv::Point2f> &to,
                const std::vector<uchar> &inliers, bool transposed, double &degrees, double &within)
{
    const cv::Matx23d a(affine);
    // Untransposed, the turn is that of the image of the x axis, the affine's first column (a10
    // over a00); transposed, it is that of the y axis, the second column, read as atan2(-a01,
    // a11).
    degrees = (transposed ? std::atan2(-a(0, 1), a(1, 1)) : std::atan2(a(1, 0), a(0, 0))) * 180.0 / CV_PI;
    within = std::numeric_limits<double>::infinity();
    // Only inlier points count; points past the end of a shorter mask are dropped.
    double n = 0, sumX = 0, sumY = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        if (i < inliers.size() && inliers[i]) {
            n += 1;
            sumX += from[i].x;
            sumY += from[i].y;
        }
    }
    // With n of 3 or less, 2n - 6 below is at most zero, so the error stays infinite.
    if (n <= 3)
        return;
    const double meanX = sumX / n, meanY = sumY / n;
    double xx = 0, yy = 0, xy = 0, misses = 0;
    for (size_t i = 0; i < from.size(); ++i) {
        if (i >= inliers.size() || !inliers[i])
            continue;
        const cv::Point2d p(from[i]);
        const cv::Point2d q(to[i]);
        const double dx = p.x - meanX, dy = p.y - meanY;
        xx += dx * dx;
        yy += dy * dy;
        xy += dx * dy;
        const double ex = a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) - q.x;
        const double ey = a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) - q.y;
        misses += ex * ex + ey * ey;
    }
    // The spread along the chosen axis less what a straight regression on the other axis explains:
    // Sxx - Sxy*Sxy/Syy untransposed. Points all on one line make it zero and leave the error
    // infinite.
    const double along = (transposed ? yy : xx) - xy * xy / (transposed ? xx : yy);
    if (along <= 0 || xx <= 0 || yy <= 0)
        return;
    // Six numbers fitted to two per point.
    within = std::sqrt(misses / (2.0 * n - 6.0) / along) * 180.0 / CV_PI;
}

// The means of the matched points `to` and `from` that `inliers` keeps, or
// of all of them where it keeps too few to stand for the match.
void meansOf(const std::vector<cv::Point2f> &from, const std::vector<cv::Point2f> &to,
             const std::vector<uchar> &inliers, cv::Point2d &toMean, cv::Point2d &fromMean)
{
    const size_t kept = size_t(std::count_if(inliers.begin(), inliers.end(), [](uchar k) { return k != 0; }));
    // Fewer than three kept pairs, or a mask whose size differs from the points, fall back to
    // averaging every pair.
    const bool all = inliers.size() != from.size() || kept < 3;
    double n = 0;
    // Both means start at zero and stay there when there are no pairs.
    toMean = fromMean = cv::Point2d();
    for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
        if (!all && !inliers[i])
            continue;
        fromMean += cv::Point2d(from[i]);
        toMean += cv::Point2d(to[i]);
        n += 1;
    }
    if (n > 0) {
        fromMean /= n;
        toMean /= n;
    }
}

// Puts the trimmed OpenCV or standard exception message after a fixed error text for the caller.
QString exceptionText(const std::string &what)
{
    return QStringLiteral("印刷体定位时图像处理出错：%1").arg(QString::fromStdString(what).trimmed());
}

// The search itself; returns with found still false at the first failure.
void locate(const TemplatePage &page, const cv::Mat &image, int maxSceneFeaturePointCount,
            int maxFeaturePointDistance, float featurePointSearchScale, int featurePointSearchLevel,
            int miniMatchFeaturePointCount, float matchAreaErrorMargin, bool &found,
            cv::Point &offset, float &angle, QString &errorText, const cv::Rect *searchOverride,
            FeatureMatchGeometry *geometry, double sceneLevel, bool debug)
{
    const cv::Mat &patch = page.printTextMat;
    if (debug) {
        DebugView::show("mat object", patch);
        DebugView::waitKey();
    }

    // searchOverride, when given, replaces the template's own search rectangle. The rectangle is
    // clipped to the image: with 1000 columns, x 900 and width 200 give w 100.
    const cv::Rect search = searchOverride
        ? *searchOverride
        : cv::Rect(page.printTextSearchRect.x(), page.printTextSearchRect.y(),
                   page.printTextSearchRect.width(), page.printTextSearchRect.height());
    const int x = std::max(search.x, 0);
    const int y = std::max(search.y, 0);
    const int w = std::min(search.width, image.cols - x);
    const int h = std::min(search.height, image.rows - y);
    // An empty image or a search area wholly outside it returns without setting an error text.
    if (image.empty() || w <= 0 || h <= 0)
        return;

    // Binarised straight out of the page: the caller's pixels stay as they are.
    cv::Mat scene;
    // A negative sceneLevel lets Otsu choose the level. The level used is handed back through
    // geometry and can be passed in again to binarise another image at that level.
    const bool held = sceneLevel >= 0;
    const double level = cv::threshold(image(cv::Rect(x, y, w, h)), scene, held ? sceneLevel : 0, 255,
                                       held ? cv::THRESH_BINARY : cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (geometry)
        geometry->sceneLevel = level;

    std::vector<cv::KeyPoint> sceneKeys;
    cv::Mat sceneDescriptors;
    makeOrb(maxSceneFeaturePointCount, featurePointSearchScale, featurePointSearchLevel)
        ->detectAndCompute(scene, cv::noArray(), sceneKeys, sceneDescriptors);
    // With fewer scene keypoints than miniMatchFeaturePointCount there cannot be that many
    // matches, so the search stops before matching.
    if (static_cast<int>(sceneKeys.size()) < miniMatchFeaturePointCount) {
        errorText = QStringLiteral("场景特征点数小于 %1，定位失败").arg(miniMatchFeaturePointCount);
        return;
    }
    if (debug) {
        showKeypoints("特征角点检测 - object", patch, page.keyPoints);
        showKeypoints("特征角点检测 - scene", scene, sceneKeys);
        DebugView::waitKey();
    }

    // Template descriptors are the queries and scene descriptors the trains, so queryIdx indexes
    // page.keyPoints and trainIdx indexes sceneKeys.
    const std::vector<cv::DMatch> matches = matchDescriptors(page.descriptors, sceneDescriptors);
    std::vector<cv::DMatch> kept;
    for (const cv::DMatch &m : matches) {
        // Pairs whose descriptor distance exceeds maxFeaturePointDistance are dropped before any
        // geometry is fitted.
        if (m.distance <= static_cast<float>(maxFeaturePointDistance))
            kept.push_back(m);
    }
    if (debug)
        showMatches("匹配结果", patch, page.keyPoints, scene, sceneKeys, kept);

    const QString tooFewMatches = QStringLiteral("匹配特征点数小于 %1，定位失败").arg(miniMatchFeaturePointCount);
    if (static_cast<int>(kept.size()) < miniMatchFeaturePointCount) {
        errorText = tooFewMatches;
        return;
    }

    // Only the RANSAC inlier mask is wanted: it drops the stray matches.
    std::vector<cv::Point2d> from;
    std::vector<cv::Point2d> to;
    from.reserve(kept.size());
    to.reserve(kept.size());
    for (const cv::DMatch &m : kept) {
        from.emplace_back(page.keyPoints.at(m.queryIdx).pt);
        to.emplace_back(sceneKeys.at(m.trainIdx).pt);
    }
    std::vector<uchar> mask;
    // Reprojection threshold kMatchReach, at most 2000 iterations, 0.995 confidence.
    cv::findHomography(from, to, cv::RANSAC, kMatchReach, mask, 2000, 0.995);
    std::vector<cv::DMatch> inliers;
    // A mask of any other size leaves no inliers, which then fails the count below.
    if (mask.size() == kept.size()) {
        for (size_t i = 0; i < kept.size(); ++i) {
            if (mask[i])
                inliers.push_back(kept[i]);
        }
    }
    if (static_cast<int>(inliers.size()) < miniMatchFeaturePointCount) {
        errorText = tooFewMatches;
        return;
    }
    if (debug)
        showMatches("去除误匹配点后", patch, page.keyPoints, scene, sceneKeys, inliers);

    std::vector<cv::Point2f> t;
    std::vector<cv::Point2f> s;
    for (const cv::DMatch &m : inliers) {
        t.push_back(page.keyPoints.at(m.queryIdx).pt);
        s.push_back(sceneKeys.at(m.trainIdx).pt);
    }
    const QString tooFewPoints = QStringLiteral("匹配特征点太少，定位失败。");
    // The affine estimate needs at least three point pairs.
    if (t.size() < 3) {
        errorText = tooFewPoints;
        return;
    }

    std::vector<uchar> affineInliers;
    // RANSAC with the same reach as above, then up to 10 refining iterations; affineInliers later
    // feeds meansOf and axisTurnOf.
    const cv::Mat affine = cv::estimateAffine2D(t, s, affineInliers, cv::RANSAC, kMatchReach, 2000, 0.99, 10);
    if (affine.empty()) {
        errorText = tooFewPoints;
        return;
    }
    // This first angle is the turn of the affine's x axis. It only screens the match; the line fit
    // below replaces it.
    angle = static_cast<float>(std::atan2(affine.at<double>(1, 0), affine.at<double>(0, 0)) * 180.0 / CV_PI);
    const QString tooSteep = QStringLiteral("纠偏角度大于 15，定位失败");
    // A turn near plus or minus 180 degrees gets its own error text, naming a page turned upside
    // down, instead of the too-steep one.
    if (std::fabs(angle) > 165.0f) {
        errorText = QStringLiteral("图片可能180度旋转了，定位失败");
        return;
    }
    if (std::fabs(angle) > 15.0f) {
        errorText = tooSteep;
        return;
    }

    // The bounding rectangles give the centres for the offset and the orientation test; the
    // minimum-area rectangles give the areas compared below.
    const cv::Rect r1 = cv::boundingRect(t);
    const cv::Rect r2 = cv::boundingRect(s);
    const cv::RotatedRect m1 = cv::minAreaRect(t);
    const cv::RotatedRect m2 = cv::minAreaRect(s);
    if (debug) {
        cv::Mat object = colourCopy(patch);
        cv::Mat sceneColour = colourCopy(scene);
        drawRotatedRect(object, m1);
        drawRotatedRect(sceneColour, m2);
        DebugView::show("最终最佳匹配点之最小RotatedRect-object", object);
        DebugView::show("最终最佳匹配点之最小RotatedRect-scene", sceneColour);
        DebugView::waitKey();
    }

    // The matched points must cover about the same area on both sides; a
    // degenerate template side (all inliers on one line) cannot be compared.
    const int a1 = static_cast<int>(m1.size.width * m1.size.height);
    const int a2 = static_cast<int>(m2.size.width * m2.size.height);
    // The area difference is taken relative to the template side: a1 10000 and a2 11500 give 0.15,
    // which fails a margin of 0.1.
    if (a1 <= 0 || static_cast<float>(std::abs(a2 - a1)) / static_cast<float>(a1) > matchAreaErrorMargin) {
        errorText = QStringLiteral("匹配区域面积误差超过 %1，定位失败。").arg(matchAreaErrorMargin);
        return;
    }

    // Measure the turn along the text lines: upright text is fitted transposed.
    const bool transposed = r1.height > r1.width;
    std::vector<cv::Point2f> tl = t;
    std::vector<cv::Point2f> sl = s;
    int patchW = patch.cols, patchH = patch.rows, sceneW = scene.cols, sceneH = scene.rows;
    if (transposed) {
        for (cv::Point2f &p : tl)
            std::swap(p.x, p.y);
        for (cv::Point2f &p : sl)
            std::swap(p.x, p.y);
        std::swap(patchW, patchH);
        std::swap(sceneW, sceneH);
    }
    float slopeT = 0, interceptT = 0, slopeS = 0, interceptS = 0;
    const float aT = fitLineAngle(tl, slopeT, interceptT, patchW, patchH);
    const float aS = fitLineAngle(sl, slopeS, interceptS, sceneW, sceneH);
    // Swapping the axes reverses the sense of a turn, so the difference is taken the other way
    // round when transposed.
    angle = transposed ? aT - aS : aS - aT;
    if (std::fabs(angle) > 15.0f) {
        errorText = tooSteep;
        return;
    }

    if (debug) {
        cv::Mat object = colourCopy(patch);
        cv::Mat sceneColour = colourCopy(scene);
        drawFit(object, t, r1, slopeT, interceptT, transposed);
        drawFit(sceneColour, s, r2, slopeS, interceptS, transposed);
        DebugView::show("rectBound m1", object);
        DebugView::show("rectBound m2", sceneColour);
        DebugView::waitKey();
    }

    // Integer centres of the bounding rectangles. The scene side is in the cropped search area's
    // coordinates, not in the whole image's.
    const cv::Point c1(r1.x + r1.width / 2, r1.y + r1.height / 2);
    const cv::Point c2(r2.x + r2.width / 2, r2.y + r2.height / 2);
    const cv::Point centre(patch.cols / 2, patch.rows / 2);
    // The scene position the patch centre would take. With a 200 by 100 patch (centre (100, 50)),
    // c1 (120, 40) and c2 (300, 210), the shift is (20, -10) and offset is (280, 220).
    offset = c2 - (c1 - centre);
    if (geometry) {
        // The lengths of the affine's columns: how far a unit step along the template's x or y
        // axis reaches in the scene.
        geometry->scaleX = std::hypot(affine.at<double>(0, 0), affine.at<double>(1, 0));
        geometry->scaleY = std::hypot(affine.at<double>(0, 1), affine.at<double>(1, 1));
        geometry->spanX = r1.width;
        geometry->spanY = r1.height;
        geometry->patchShift = c1 - centre;
        // pointsMean gets the scene mean and patchMeanShift the template mean; the next line turns
        // the template mean into a shift from the patch centre.
        meansOf(t, s, affineInliers, geometry->pointsMean, geometry->patchMeanShift);
        geometry->patchMeanShift -= cv::Point2d(centre);
        geometry->templateLineAngle = aT;
        geometry->transposed = transposed;
        axisTurnOf(affine, t, s, affineInliers, transposed, geometry->axisTurn, geometry->axisTurnWithin);
    }
    // found is set only here, after every check has passed; after an earlier return, angle may
    // already hold a rejected value.
    found = true;
}

} // namespace

// When OMR_REFERENCE_ALIGNMENT is set, matchDescriptors hands all matching to OpenCV's
// cross-checking BFMatcher instead of its own runs.
bool referenceAlignment()
{
    return qEnvironmentVariableIsSet("OMR_REFERENCE_ALIGNMENT");
}

namespace {

// The nearest train descriptor of every query descriptor and the nearest
// query descriptor of every train descriptor, the first of equals counting
// as nearest: each pair is measured once and serves both ways.
struct Nearest {
    // INT_MAX and -1 mark a descriptor with no candidate yet. A train's partner is a global query
    // index; a query's partner is a train index.
    std::vector<int> queryBest, queryPartner, trainBest, trainPartner;
    Nearest(int queries, int trains)
        : queryBest(size_t(queries), INT_MAX), queryPartner(size_t(queries), -1),
          trainBest(size_t(trains), INT_MAX), trainPartner(size_t(trains), -1)
    {
    }
    // Train descriptors from `t` on, against query `q` at distances from
    // `distance`, with the nearest so far `best` at `partner`.
    template <typename Distance>
    void rest(int q, int t, int trains, Distance distance, int &best, int &partner)
    {
        // Strict comparisons keep the earliest index among equal distances, both for the query's
        // best and for each train's best, so ties go the way a single pass would send them.
        for (; t < trains; ++t) {
            const int d = distance(t);
            if (d < best) {
                best = d;
                partner = t;
            }
            if (d < trainBest[size_t(t)]) {
                trainBest[size_t(t)] = d;
                trainPartner[size_t(t)] = q;
            }
        }
    }
};

// Queries `first` and on are the rows of `query`; `n` holds theirs. The
// distances come from OpenCV's own batch, a few rows at a time so that the
// table stays small.
void nearestByBatch(const cv::Mat &query, int first, const cv::Mat &train, Nearest &n)
{
    // With 64 rows at a time, the distance table holds at most 64 times the train count of
    // integers.
    constexpr int kRows = 64;
    cv::Mat dist;
    for (int from = 0; from < query.rows; from += kRows) {
        const int to = std::min(query.rows, from + kRows);
        // The full distance matrix (K = 0) under NORM_HAMMING2 as 32-bit integers, one row per
        // query of this slice.
        cv::batchDistance(query.rowRange(from, to), train, dist, CV_32S, cv::noArray(), cv::NORM_HAMMING2, 0);
        for (int q = from; q < to; ++q) {
            const int *row = dist.ptr<int>(q - from);
            int best = INT_MAX, partner = -1;
            // q, the query's place inside this run, addresses queryBest; the train side records
            // first + q, so partners from different runs can be compared after merging.
            n.rest(first + q, 0, train.rows, [row](int t) { return row[t]; }, best, partner);
            n.queryBest[size_t(q)] = best;
            n.queryPartner[size_t(q)] = partner;
        }
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Marks the AVX2 path as compiled in; matchDescriptors still checks at run time that the processor
// supports it.
#define OMR_MATCH_AVX2 1
// Two-bit cells that differ between the bytes a and b: the distance
// NORM_HAMMING2 adds up byte by byte.
struct CellTable {
    uchar cells[256];
    CellTable()
    {
        // Each of a byte's four two-bit cells counts one when nonzero: 0x0D has cells 01, 11, 00,
        // 00 and counts 2.
        for (int b = 0; b < 256; ++b)
            cells[b] = uchar(((b & 0x03) != 0) + ((b & 0x0C) != 0) + ((b & 0x30) != 0) + ((b & 0xC0) != 0));
    }
};

// The scalar distance, used for the train descriptors left over after the groups of eight.
int distanceByTable(const uchar *a, const uchar *b, int width)
{
    static const CellTable table;
    int sum = 0;
    for (int i = 0; i < width; ++i)
        sum += table.cells[a[i] ^ b[i]];
    return sum;
}

// The cells that differ, counted per byte (at most 4 a block), 32 bytes a
// block: a cell differs when either of its bits does; its low bit then
// counts one.
__attribute__((target("avx2"))) inline __m256i cellCounts(const uchar *a, const uchar *b, int blocks)
{
    const __m256i low = _mm256_set1_epi8(0x55);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    // Bit counts of the sixteen nibble values, looked up by shuffle for the low and the high
    // nibble of each byte.
    const __m256i bits = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,
                                          0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    __m256i counts = _mm256_setzero_si256();
    for (int k = 0; k < blocks; ++k) {
        const __m256i x = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + 32 * k)),
                                           _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 32 * k)));
        // Shifting by one brings each cell's high bit onto its low bit, and 0x55 keeps only those
        // low bits. Bits that the 16-bit shift carries across a byte edge land on bit 7, which the
        // mask drops.
        const __m256i cells = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi16(x, 1)), low);
        counts = _mm256_add_epi8(
            counts, _mm256_add_epi8(_mm256_shuffle_epi8(bits, _mm256_and_si256(cells, nibble)),
                                    _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(cells, 4), nibble))));
    }
    return counts;
}

// The distances of `a` to the four descriptors from `b`, `step` apart.
__attribute__((target("avx2"))) inline __m128i fourDistances(const uchar *a, const uchar *b, size_t step, int blocks)
{
    const __m256i zero = _mm256_setzero_si256();
    // Each sum over 8 bytes lands in a 64-bit lane; packing and pairwise
    // adding leave one total per descriptor.
    const __m256i s0 = _mm256_sad_epu8(cellCounts(a, b, blocks), zero);
    const __m256i s1 = _mm256_sad_epu8(cellCounts(a, b + step, blocks), zero);
    const __m256i s2 = _mm256_sad_epu8(cellCounts(a, b + 2 * step, blocks), zero);
    const __m256i s3 = _mm256_sad_epu8(cellCounts(a, b + 3 * step, blocks), zero);
    // Each 8-byte sum is at most 8 times 252, so packing to 16 bits loses nothing. After the
    // pairwise add, each 128-bit half holds one partial sum per descriptor, and the return adds
    // the two halves.
    const __m256i pairs = _mm256_hadd_epi32(_mm256_packus_epi32(s0, s1), _mm256_packus_epi32(s2, s3));
    return _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
}

// The same for widths of whole 32-byte blocks, eight train descriptors at a
// time.
__attribute__((target("avx2"))) void nearestAvx2(const cv::Mat &query, int first, const cv::Mat &train, Nearest &n)
{
    const int trains = train.rows;
    const int blocks = train.cols / 32;
    // wide is the train count rounded down to a multiple of eight; the remaining trains go through
    // rest with the table distance.
    const int wide = trains - trains % 8;
    const size_t step = train.step[0];
    for (int q = 0; q < query.rows; ++q) {
        const uchar *a = query.ptr<uchar>(q);
        const __m256i self = _mm256_set1_epi32(first + q);
        __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        __m256i rowBest = _mm256_set1_epi32(INT_MAX);
        __m256i rowPartner = _mm256_set1_epi32(-1);
        for (int t = 0; t < wide; t += 8) {
            const uchar *b = train.ptr<uchar>(t);
            // The low half holds descriptors t to t+3 and the high half t+4 to t+7, so lane k is
            // train t + k.
            const __m256i d = _mm256_set_m128i(fourDistances(a, b + 4 * step, step, blocks),
                                               fourDistances(a, b, step, blocks));
            // Unaligned loads and stores update eight train bests at once. The strict greater-than
            // keeps the earlier query on ties, as rest does.
            __m256i *tb = reinterpret_cast<__m256i *>(n.trainBest.data() + t);
            __m256i *tp = reinterpret_cast<__m256i *>(n.trainPartner.data() + t);
            const __m256i before = _mm256_loadu_si256(tb);
            _mm256_storeu_si256(tb, _mm256_min_epi32(before, d));
            _mm256_storeu_si256(tp, _mm256_blendv_epi8(_mm256_loadu_si256(tp), self, _mm256_cmpgt_epi32(before, d)));
            // Each of the eight lanes keeps its own running best and the first index that gave it.
            const __m256i nearer = _mm256_cmpgt_epi32(rowBest, d);
            rowBest = _mm256_min_epi32(rowBest, d);
            rowPartner = _mm256_blendv_epi8(rowPartner, index, nearer);
            index = _mm256_add_epi32(index, _mm256_set1_epi32(8));
        }
        // Each lane holds the first of its nearest; the first of all is the
        // least index among the lanes that hold the least distance.
        alignas(32) int laneBest[8];
        alignas(32) int lanePartner[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(laneBest), rowBest);
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanePartner), rowPartner);
        int best = INT_MAX, partner = -1;
        for (int l = 0; l < 8; ++l) {
            // A lane that never ran, as with fewer than eight trains, still has partner -1 and is
            // skipped.
            if (lanePartner[l] >= 0 && (laneBest[l] < best || (laneBest[l] == best && lanePartner[l] < partner))) {
                best = laneBest[l];
                partner = lanePartner[l];
            }
        }
        auto distance = [&](int t) { return distanceByTable(a, train.ptr<uchar>(t), train.cols); };
        n.rest(first + q, wide, trains, distance, best, partner);
        n.queryBest[size_t(q)] = best;
        n.queryPartner[size_t(q)] = partner;
    }
}
#endif

} // namespace

std::vector<cv::DMatch> matchDescriptors(const cv::Mat &queryDescriptors, const cv::Mat &trainDescriptors)
{
    std::vector<cv::DMatch> matches;
    // Empty descriptors on either side give no matches.
    if (queryDescriptors.empty() || trainDescriptors.empty())
        return matches;
    // The reference switch, anything but single-channel bytes, or widths that differ all go to
    // OpenCV's cross-checking matcher.
    if (referenceAlignment() || queryDescriptors.type() != CV_8UC1 || trainDescriptors.type() != CV_8UC1
        || queryDescriptors.cols != trainDescriptors.cols) {
        cv::BFMatcher matcher(cv::NORM_HAMMING2, true);
        matcher.match(queryDescriptors, trainDescriptors, matches);
        return matches;
    }
    // The cross-checking matcher measures every pair twice, once each way.
    // The queries are split into runs measured side by side; a train
    // descriptor's nearest is the first run's among equals, as in one run.
    const int queries = queryDescriptors.rows;
    const int trains = trainDescriptors.rows;
    // There is one run per 262144 distance pairs, kept between 1 and the lesser of 8 and the query
    // count. For example, 500 queries against 2000 trains give 3 runs of 166, 167 and 167 queries.
    const int runs = std::clamp(int((double(queries) * trains) / (256.0 * 1024)), 1, std::min(8, queries));
    std::vector<Nearest> parts;
    for (int r = 0; r < runs; ++r)
        parts.emplace_back(queries * (r + 1) / runs - queries * r / runs, trains);
    // Each run writes only its own Nearest, so the runs share no written state while they are
    // measured in parallel.
    auto measure = [&](const cv::Range &range) {
        for (int r = range.start; r < range.end; ++r) {
            const int first = queries * r / runs;
            const cv::Mat rows = queryDescriptors.rowRange(first, queries * (r + 1) / runs);
#ifdef OMR_MATCH_AVX2
            // Up to 63 blocks the per-byte counts stay below 256.
            static const bool avx2 = __builtin_cpu_supports("avx2");
            const int width = trainDescriptors.cols;
            // Widths that are not a multiple of 32 bytes, or are too wide for 8-bit counts, take
            // the batch path.
            if (avx2 && width % 32 == 0 && width <= 32 * 63) {
                nearestAvx2(rows, first, trainDescriptors, parts[size_t(r)]);
                continue;
            }
#endif
            nearestByBatch(rows, first, trainDescriptors, parts[size_t(r)]);
        }
    };
    if (runs > 1)
        cv::parallel_for_(cv::Range(0, runs), measure, runs);
    else
        measure(cv::Range(0, 1));
    // Query results are appended in run order, so their positions become global query indices. A
    // train's best moves to a later run only when strictly nearer, keeping the first run's among
    // equals.
    Nearest n(0, trains);
    for (const Nearest &part : parts) {
        n.queryBest.insert(n.queryBest.end(), part.queryBest.begin(), part.queryBest.end());
        n.queryPartner.insert(n.queryPartner.end(), part.queryPartner.begin(), part.queryPartner.end());
        for (int t = 0; t < trains; ++t) {
            if (part.trainBest[size_t(t)] < n.trainBest[size_t(t)]) {
                n.trainBest[size_t(t)] = part.trainBest[size_t(t)];
                n.trainPartner[size_t(t)] = part.trainPartner[size_t(t)];
            }
        }
    }
    // A pair is kept only when each side is the other's nearest, the same test as BFMatcher's
    // cross-check.
    for (int q = 0; q < queryDescriptors.rows; ++q) {
        const int t = n.queryPartner[size_t(q)];
        if (t >= 0 && n.trainPartner[size_t(t)] == q)
            matches.emplace_back(q, t, 0, float(n.queryBest[size_t(q)]));
    }
    return matches;
}

void prepareTemplateFeatures(TemplatePage &page, int featureCount, float scaleFactor, int levels,
                             bool &ok, QString &errorText)
{
    // Features already computed stay on the page; this return leaves ok and errorText as the
    // caller had them.
    if (page.featuresReady)
        return;
    page.keyPoints.clear();
    page.descriptors.release();
    if (page.printTextMat.empty()) {
        ok = false;
        errorText = QStringLiteral("印刷体定位区域的图像数据无效，请重新制作模板。");
        return;
    }
    bool failedToCompute = false;
    QString failed;
    // OpenCV and standard exceptions are caught. The page is then left with no keypoints or
    // descriptors and featuresReady false, so a later call computes them again.
    try {
        makeOrb(featureCount, scaleFactor, levels)
            ->detectAndCompute(page.printTextMat, cv::noArray(), page.keyPoints, page.descriptors);
    } catch (const cv::Exception &e) {
        failedToCompute = true;
        failed = QString::fromStdString(e.err);
    } catch (const std::exception &e) {
        failedToCompute = true;
        failed = QString::fromStdString(e.what());
    }
    if (failedToCompute) {
        page.keyPoints.clear();
        page.descriptors.release();
        ok = false;
        errorText = QStringLiteral("计算印刷体定位区域的特征点出错：%1").arg(failed.trimmed());
        return;
    }
    // The page counts as ready only with at least 10 template keypoints.
    if (page.keyPoints.size() >= 10) {
        page.featuresReady = true;
        ok = true;
    } else {
        ok = false;
        errorText = QStringLiteral("目标特征点数小于 10。可能是设置的印刷体文字区域包含的内容不够丰富，不够多。");
    }
}

void locateByFeatures(const TemplatePage &page, const cv::Mat &image,
                      int maxSceneFeaturePointCount, int maxFeaturePointDistance,
                      float featurePointSearchScale, int featurePointSearchLevel,
                      int miniMatchFeaturePointCount, float matchAreaErrorMargin,
                      bool &found, cv::Point &offset, float &angle, QString &errorText,
                      const cv::Rect *searchOverride, FeatureMatchGeometry *geometry, double sceneLevel)
{
    // found starts false, so any early return or exception inside locate leaves it false.
    found = false;
    // The debug flag is read once and passed down; fitLineAngle reads it again for itself.
    const bool debug = DebugView::enabled(debugAnchor);
    try {
        locate(page, image, maxSceneFeaturePointCount, maxFeaturePointDistance, featurePointSearchScale,
               featurePointSearchLevel, miniMatchFeaturePointCount, matchAreaErrorMargin, found, offset,
               angle, errorText, searchOverride, geometry, sceneLevel, debug);
    } catch (const cv::Exception &e) {
        found = false;
        errorText = exceptionText(e.err);
    } catch (const std::exception &e) {
        found = false;
        errorText = exceptionText(e.what());
    }
}

// points is taken by value; width and height only size the debug picture.
float fitLineAngle(std::vector<cv::Point2f> points, float &slope, float &intercept, int width, int height)
{
    // Normal equations of y = a0 + a1 x.
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (const cv::Point2f &p : points) {
        sumX += std::pow(p.x, 1);
        sumY += std::pow(p.y, 1);
        sumXX += std::pow(p.x, 2);
        sumXY += std::pow(p.x, 1) * std::pow(p.y, 1);
    }
    // Least squares of y on x, solving [n, Sx; Sx, Sxx][a0; a1] = [Sy; Sxy]. Points (0, 1) and
    // (10, 2) give a1 0.1 and an angle of about 5.71 degrees.
    const double n = static_cast<double>(points.size());
    const cv::Mat a = (cv::Mat_<double>(2, 2) << n, sumX, sumX, sumXX);
    const cv::Mat b = (cv::Mat_<double>(2, 1) << sumY, sumXY);
    cv::Mat x = cv::Mat::zeros(2, 1, CV_64F);
    // A singular system (every point in one column) leaves the zero solution.
    if (!cv::solve(a, b, x, cv::DECOMP_LU))
        x = cv::Mat::zeros(2, 1, CV_64F);
    const double a0 = x.at<double>(0, 0);
    const double a1 = x.at<double>(1, 0);

    if (DebugView::enabled(debugAnchor) && width > 0 && height > 0) {
        try {
            cv::Mat picture = cv::Mat::zeros(height, width, CV_8UC3);
            for (const cv::Point2f &p : points) {
                const cv::Point at(cvRound(p.x <= 0 ? -p.x : p.x), cvRound(p.y));
                cv::circle(picture, at, 3, cv::Scalar(0, 0, 255), 1);
            }
            std::vector<cv::Point> line;
            for (int j = 0; j < width; ++j)
                line.emplace_back(j, static_cast<int>(a0 + a1 * j));
            cv::polylines(picture, line, false, cv::Scalar(255, 0, 0));
            DebugView::show("src", picture);
            DebugView::waitKey();
        } catch (const cv::Exception &) {
        }
    }

    // slope and intercept are in the coordinates given, which are swapped when the caller
    // transposed them.
    slope = static_cast<float>(a1);
    intercept = static_cast<float>(a0);
    // The line's turn from the x axis in degrees, between -90 and 90.
    return static_cast<float>(std::atan(a1) * 180.0 / 3.1415926);
}
