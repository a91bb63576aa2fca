#include "edgescale.h"

#include <algorithm>
#include <vector>

namespace {

// How far apart, in radians, the turns the boxes show along each axis and the
// tilt of the anchors' line may be (0.1 degree).
constexpr double kTurnAgreement = 0.1 * CV_PI / 180.0;
// Scales tried when the printed boxes measure an axis: a little beyond the
// readable range, so that a page just beyond it is refused as such.
constexpr double kTryLow = kMinReadableScale - 0.015;
constexpr double kTryHigh = kMaxReadableScale + 0.015;
constexpr double kTryStep = 0.0005;
// The boxes' contrast with the paper around them at the best scale, over
// their median contrast across the tried scales, in grey levels: below it
// the page shows nothing to measure.
constexpr double kLeastPeak = 4.0;
// The steps the boxes place the origin in.
constexpr double kOriginStep = 0.5;
// Any scale away from the best one must stand out this much less.
constexpr double kPeakClearance = 0.35;

// One printed box as seen along the measured axis: the page's pixel sums
// over the box's extent across the axis, cumulated along it.
struct BoxProfile {
    double begin = 0, end = 0;      // along the axis, relative to the origin, template pixels
    double margin = 0;              // paper looked at on either side, page pixels
    double shift = 0;               // page pixels the box is moved along the axis by a turn left
    int first = 0;                  // page position of prefix[0]
    double width = 0;               // page pixels across the axis
    int box = 0;                    // index of the printed box
    std::vector<double> prefix;     // prefix[k]: sum of the profile's first k positions

    // The profile's sum up to page position t, read between whole positions
    // linearly: a sum over [a, b) is at(b) - at(a).
    double at(double t) const
    {
        const double k = t - first;
        const int i = std::clamp(int(std::floor(k)), 0, int(prefix.size()) - 2);
        const double f = k - i;
        return prefix[size_t(i)] + f * (prefix[size_t(i) + 1] - prefix[size_t(i)]);
    }
    // How much lighter the paper around the box is than the box, at scale s.
    double contrast(double origin, double s) const
    {
        const double p0 = origin + s * begin;
        const double p1 = origin + s * end;
        const double at0 = at(p0);
        const double at1 = at(p1);
        const double inside = (at1 - at0) / ((p1 - p0) * width);
        const double outside = ((at0 - at(p0 - margin)) + (at(p1 + margin) - at1)) / (2.0 * margin * width);
        return outside - inside;
    }
};

// The printed boxes as seen along y (or x when !alongY) on the deskewed page,
// the other axis being at `other`, for measuring the scale from all of them
// or from some: each box's profile is read from the page once.
struct AxisProfiles {
    std::vector<BoxProfile> profiles;
    std::vector<double> reach;      // per box: how far from the origin it lies along the axis (0: not along it)
    double origin = 0;
    double templateLength = 0;
    // Page pixels the boxes may move the origin by, either way.
    double originSlack = 0;
};

// The sum of `count` pixels.
int sumOf(const uchar *pixels, int count)
{
    int k = 0, sum = 0;
#ifdef OMR_SSE2
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    for (; k + 16 <= count; k += 16)
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + k)), zero));
    sum = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
#endif
    for (; k < count; ++k)
        sum += pixels[k];
    return sum;
}

// Adds `count` pixels to as many sums.
void addTo(int *sums, const uchar *pixels, int count)
{
    int k = 0;
#ifdef OMR_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; k + 16 <= count; k += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + k));
        const __m128i low = _mm_unpacklo_epi8(bytes, zero);
        const __m128i high = _mm_unpackhi_epi8(bytes, zero);
        const __m128i words[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int w = 0; w < 4; ++w) {
            __m128i *at = reinterpret_cast<__m128i *>(sums + k + 4 * w);
            _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), words[w]));
        }
    }
#endif
    for (; k < count; ++k)
        sums[k] += pixels[k];
}

AxisProfiles profilesAlong(bool alongY, const cv::Mat &page, cv::Point2d origin, const QVector<PrintedBox> &boxes,
                           double other, QSize pageSize, double turn, double self, const DrawnOver &drawn)
{
    AxisProfiles out;
    out.reach.assign(size_t(boxes.size()), 0.0);
    out.origin = alongY ? origin.y : origin.x;
    out.templateLength = alongY ? pageSize.height() : pageSize.width();
    if (page.empty() || page.type() != CV_8UC1 || !std::isfinite(other))
        return out;
    const double o = out.origin;
    const double oc = alongY ? origin.x : origin.y;
    const int length = alongY ? page.rows : page.cols;
    const int across = alongY ? page.cols : page.rows;
    for (int index = 0; index < boxes.size(); ++index) {
        const PrintedBox &printed = boxes.at(index);
        if (!(printed.axes & (alongY ? PrintedBox::AlongY : PrintedBox::AlongX)))
            continue;
        const QRect &r = printed.rect;
        out.reach[size_t(index)] = std::max(double(std::abs(alongY ? r.y() : r.x())),
                                            double(std::abs(alongY ? r.y() + r.height() : r.x() + r.width())));
        BoxProfile b;
        b.box = index;
        b.begin = alongY ? r.y() : r.x();
        b.end = b.begin + (alongY ? r.height() : r.width());
        const double c0 = alongY ? r.x() : r.y();
        const double c1 = c0 + (alongY ? r.width() : r.height());
        // A page still turned by `turn` (radians, as atan2 grows) about the
        // origin moves each box along and across the axis.
        const double sign = alongY ? 1.0 : -1.0;
        b.shift = sign * turn * other * (c0 + c1) / 2.0;
        const double sideways = -sign * turn * self * (b.begin + b.end) / 2.0;
        const int from = std::max(0, int(std::lround(oc + sideways + other * c0)));
        const int to = std::min(across, int(std::lround(oc + sideways + other * c1)));
        if (to - from < 2 || b.end - b.begin < 2)
            continue;
        b.width = to - from;
        b.margin = std::max(2.0, (b.end - b.begin) / 2.0);
        const double lo = o + b.shift + std::min(kTryLow * b.begin, kTryHigh * b.begin) - b.margin - 1.0;
        const double hi = o + b.shift + std::max(kTryLow * b.end, kTryHigh * b.end) + b.margin + 2.0;
        b.first = int(std::floor(lo));
        const int last = int(std::ceil(hi));
        if (b.first < 0 || last > length)
            continue;
        if (drawn && !drawn(alongY ? cv::Rect(from, b.first, to - from, last - b.first)
                                   : cv::Rect(b.first, from, last - b.first, to - from)))
            continue;
        // The pixel sums across the axis at each position along it: whole
        // numbers, the same in any order.
        std::vector<int> line(size_t(last - b.first), 0);
        for (int r = alongY ? b.first : from; r < (alongY ? last : to); ++r) {
            const uchar *row = page.ptr<uchar>(r);
            if (alongY)
                line[size_t(r - b.first)] = sumOf(row + from, to - from);
            else
                addTo(line.data(), row + b.first, last - b.first);
        }
        b.prefix.assign(line.size() + 1, 0.0);
        for (size_t k = 0; k < line.size(); ++k)
            b.prefix[k + 1] = b.prefix[k] + double(line[k]);
        out.profiles.push_back(std::move(b));
    }
    return out;
}

// The scale at which the boxes `keep` says stand out most clearly from the
// paper around them, when no other scale comes close; NaN when they do not
// tell it clearly.
template <typename Keep>
double bestScale(const AxisProfiles &all, Keep keep, double &lever, double *strength = nullptr)
{
    lever = 0;
    if (strength)
        *strength = -std::numeric_limits<double>::infinity();
    std::vector<const BoxProfile *> profiles;
    double extents = 0;
    // How far from the origin the page reads along the axis.
    double reach = 0;
    for (size_t k = 0; k < all.reach.size(); ++k)
        if (keep(int(k)))
            reach = std::max(reach, all.reach[k]);
    for (const BoxProfile &b : all.profiles) {
        if (!keep(b.box))
            continue;
        lever = std::max({lever, std::fabs(b.begin), std::fabs(b.end)});
        extents += b.end - b.begin;
        profiles.push_back(&b);
    }
    // A scale measured from boxes is as precise as the farthest of them
    // places it: boxes reaching half as far as the page reads place the rest
    // within twice their own error. A quarter of the page is always enough.
    if (profiles.empty() || lever < std::min(all.templateLength / 4.0, reach / 2.0))
        return kUnknown;

    const double o = all.origin;
    const int steps = int(std::lround((kTryHigh - kTryLow) / kTryStep)) + 1;
    std::vector<double> score(size_t(steps), 0.0);
    // Where the origin may be a little off, the best scale is the best about
    // any origin within the slack.
    const int slack = int(std::lround(all.originSlack / kOriginStep));
    for (int k = 0; k < steps; ++k) {
        const double s = kTryLow + k * kTryStep;
        double bestTotal = -std::numeric_limits<double>::infinity();
        for (int m = -slack; m <= slack; ++m) {
            double total = 0;
            for (const BoxProfile *b : profiles)
                total += b->contrast(o + m * kOriginStep + b->shift, s);
            bestTotal = std::max(bestTotal, total);
        }
        score[size_t(k)] = bestTotal / double(profiles.size());
    }
    const int best = int(std::max_element(score.begin(), score.end()) - score.begin());
    std::vector<double> sorted = score;
    std::nth_element(sorted.begin(), sorted.begin() + steps / 2, sorted.end());
    const double peak = score[size_t(best)] - sorted[size_t(steps / 2)];
    if (strength)
        *strength = score[size_t(best)];
    if (peak < kLeastPeak)
        return kUnknown;
    // Beyond a box's own extent at the farthest box, the boxes sit on other
    // rows: no such scale may come close to the best one.
    const int apart = std::max(2, int(std::ceil(extents / double(profiles.size()) / lever / kTryStep)));
    for (int k = 0; k < steps; ++k) {
        if (std::abs(k - best) > apart && score[size_t(k)] > score[size_t(best)] - kPeakClearance * peak)
            return kUnknown;
    }
    // At the edge of the tried scales the best may lie beyond them.
    if (best == 0 || best == steps - 1)
        return kTryLow + best * kTryStep;
    const double l = score[size_t(best) - 1], c = score[size_t(best)], r = score[size_t(best) + 1];
    const double bend = l - 2.0 * c + r;
    const double shift = bend < 0 ? std::clamp(0.5 * (l - r) / bend, -0.5, 0.5) : 0.0;
    return kTryLow + (best + shift) * kTryStep;
}

// The scale along y (or x when !alongY) at which the printed boxes are found
// on the deskewed page, the other axis being at `other`; NaN when the page
// does not tell it clearly.
double measureAlong(bool alongY, const cv::Mat &page, cv::Point2d origin, const QVector<PrintedBox> &boxes,
                    double other, QSize pageSize, double &lever, double turn, double self, const DrawnOver &drawn,
                    double *strength = nullptr)
{
    return bestScale(profilesAlong(alongY, page, origin, boxes, other, pageSize, turn, self, drawn),
                     [](int) { return true; }, lever, strength);
}

} // namespace

EdgeScale scaleByEdges(const PageScale &scale, const cv::Mat &page, cv::Point2d origin,
                       const QVector<PrintedBox> &boxes, QSize pageSize, double turnLeft, bool needX, bool needY,
                       const DrawnOver &drawn)
{
    const bool hasOutlines = std::any_of(boxes.begin(), boxes.end(), [](const PrintedBox &b) { return b.outline; });
    const bool hasMarks = std::any_of(boxes.begin(), boxes.end(), [](const PrintedBox &b) { return !b.outline; });
    // A value that moves no box by more than two pixels is read as 1.
    double reach = 0;
    // How far the last value each axis measured lies from the value read.
    double rawX = 0, rawY = 0;
    auto along = [&](bool alongY, double other, double turn, double self) {
        AxisProfiles profiles = profilesAlong(alongY, page, origin, boxes, other, pageSize, turn, self, drawn);
        double lever = 0;
        double v = bestScale(profiles, [](int) { return true; }, lever);
        if (hasOutlines) {
            // A subjective block may be drawn anywhere inside a printed
            // frame, which then looks like the block on a page scaled up:
            // its outline tells the scale only where it agrees with the
            // bubbles, or with the printed text's match.
            auto isOutline = [&boxes](int k) { return boxes.at(k).outline; };
            double markLever = 0, outlineLever = 0;
            const double byMarks = bestScale(profiles, [&](int k) { return !isOutline(k); }, markLever);
            const double byOutlines = bestScale(profiles, isOutline, outlineLever);
            // Nor is an outline whose edges, each found on its own, do not
            // lie where one scale puts them all: a frame about a block moves
            // every edge outwards by the same pixels, whatever its distance
            // from the origin.
            double sumPC = 0, sumCC = 0;
            std::vector<std::pair<double, double>> edges; // template position, page position
            for (int k = 0; k < boxes.size(); ++k) {
                if (!isOutline(k) || profiles.reach[size_t(k)] == 0)
                    continue;
                double edgeLever = 0;
                const double e = bestScale(profiles, [k](int other) { return other == k; }, edgeLever);
                const double c = alongY ? boxes.at(k).rect.center().y() : boxes.at(k).rect.center().x();
                if (!std::isfinite(e) || c == 0)
                    continue;
                edges.emplace_back(c, e * c);
                sumPC += e * c * c;
                sumCC += c * c;
            }
            bool selfAgrees = true;
            if (edges.size() >= 2) {
                const double fit = sumPC / sumCC;
                for (const auto &[c, p] : edges)
                    selfAgrees = selfAgrees && std::fabs(p - fit * c) <= kSnapPixels;
            }
            const double text = alongY ? (scale.textY ? scale.y : scale.roughY) : (scale.textX ? scale.x : scale.roughX);
            const bool textMeasured = alongY ? scale.textY : scale.textX;
            const double check = std::isfinite(byMarks) ? byMarks : text;
            const double tolerance = std::isfinite(byMarks) ? kSnapPixels / std::max(markLever, 1.0)
                                                                  + kSnapPixels / std::max(outlineLever, 1.0)
                                                            : textMeasured ? kScaleNoise : kRoughTextScale;
            // On a page that grades no marks, outlines whose every edge lies
            // where one scale puts it measure the page: a rough value, good
            // to a percent, cannot overrule them.
            const bool onlyOutlines = !hasMarks && !textMeasured && selfAgrees && edges.size() >= 2;
            // Outlines that tell no scale of their own add nothing to the
            // bubbles' but blur them.
            // On a page of blocks only that the ink could not measure by its
            // frames, their edges cannot tell a line's inset from the scale
            // either: where the text measured the axis, it stands.
            if (!selfAgrees || (!std::isfinite(byOutlines) && std::isfinite(byMarks)) || (!hasMarks && textMeasured)
                || (!onlyOutlines && std::isfinite(byOutlines) && std::isfinite(check)
                    && std::fabs(byOutlines - check) > tolerance)) {
                v = byMarks;
                lever = markLever;
                // Without the outlines the boxes may reach only part of the
                // way to the farthest block: an origin a pixel or two off
                // would put it several pixels wrong, so the bubbles place the
                // origin as well (across the diagonal they look for the
                // page's turn instead, which an origin let loose would blur).
                if (std::isfinite(v) && !scale.turnFollowsLine) {
                    profiles.originSlack = kOriginSlack;
                    v = bestScale(profiles, [&](int k) { return !isOutline(k); }, lever);
                }
            }
        }
        reach = std::max(reach, lever);
        const double read = snapped(v, kSnapPixels / std::max(lever, 1.0));
        (alongY ? rawY : rawX) = std::isfinite(v) ? std::fabs(v - read) : 0.0;
        return read;
    };
    // The turn an unequal scale gives the anchors' line across the diagonal.
    auto tiltOf = [&scale](double x, double y) {
        PageScale s = scale;
        s.x = x;
        s.y = y;
        return lineTurnByScale(scale.line, s) * CV_PI / 180.0;
    };
    auto guess = [](double value, double rough, double fallback) {
        return std::isfinite(value) ? value : std::isfinite(rough) ? rough : fallback;
    };
    // Across each axis the boxes are looked for where the other axis puts
    // them: the better known axis first.
    double x = scale.x, y = scale.y;
    const double startX = guess(x, scale.roughX, std::isfinite(scale.lineRatio) ? scale.lineRatio : 1.0);
    if (!scale.turnFollowsLine) {
        if (needY)
            y = along(true, startX, turnLeft, 1.0);
        if (needX) {
            x = along(false, guess(y, scale.roughY, startX), turnLeft, 1.0);
            if (needY && std::isfinite(x))
                y = along(true, x, turnLeft, 1.0);
        }
    } else {
        // Deskewed along the anchors' line across the diagonal before the
        // scale was known: the page is left turned by as much as its unequal
        // scale tilts that line. The turn at which the boxes stand out most
        // is looked for along each axis; both must agree with the tilt the
        // scales they measure give the line.
        auto turned = [&](bool alongY, double other, double self, double &turn) {
            double best = -std::numeric_limits<double>::infinity(), value = kUnknown;
            auto tryTurn = [&](double t) {
                double lever = 0, strength = 0;
                const double v = measureAlong(alongY, page, origin, boxes, other, pageSize, lever, t, self, drawn, &strength);
                reach = std::max(reach, lever);
                if (std::isfinite(v) && strength > best) {
                    best = strength;
                    value = v;
                    turn = t;
                }
            };
            const double degree = CV_PI / 180.0;
            for (int k = -15; k <= 15; ++k)
                tryTurn(k * 0.1 * degree);
            const double coarse = turn;
            for (int k = -4; k <= 4; ++k)
                tryTurn(coarse + k * 0.025 * degree);
            return value;
        };
        double turnY = 0, turnX = 0;
        y = turned(true, startX, startX, turnY);
        x = std::isfinite(y) ? turned(false, y, startX, turnX) : kUnknown;
        if (std::isfinite(x) && std::isfinite(y)) {
            const double turn = (turnX + turnY) / 2.0;
            y = along(true, x, turn, y);
            x = along(false, y, turn, x);
            const double tilt = -tiltOf(x, y);
            // A turn that moves no box by two pixels is not told.
            const double agreement = std::max(kTurnAgreement, kSnapPixels / std::max(reach, 1.0));
            if (std::fabs(turnX - turnY) > agreement || std::fabs(turn - tilt) > agreement)
                x = y = kUnknown;
        }
    }
    // Across the diagonal the anchors' line must be as long as these say.
    if (std::isfinite(scale.lineRatio) && std::isfinite(x) && std::isfinite(y)) {
        const double ratio = lineRatioAt(scale, x, y);
        if (std::fabs(ratio - scale.lineRatio) > kLineAgreement)
            x = y = kUnknown;
    }
    return EdgeScale{x, y, rawX, rawY};
}
