#include "pagescale.h"

#include <QStringList>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Along the short side of a printed-text patch the match's scale wanders and
// leans by up to half a percent: only differences of a percent tell.
constexpr double kRoughTextScale = 0.01;
// How closely the subjective blocks' outlines, where nothing else on the page
// measures an axis, must agree with the text's match that measured it over
// a quarter of the page: a printed frame even 20 pixels about a page-wide
// block is some 2% larger, and an outline read a few tenths of a percent
// off would cut the blocks pixels off.
constexpr double kTextScale = 0.003;

double snapped(double s, double band = kScaleNoise)
{
    return std::fabs(s - 1.0) <= band ? 1.0 : s;
}

QString percent(double s)
{
    return QString::number(s * 100.0, 'f', 1);
}

int scaled(int v, double s)
{
    return int(std::lround(double(v) * s));
}

// Both edges are scaled, so neighbouring sections keep their gaps.
QRect scaledRect(const QRect &r, const PageScale &s)
{
    const int x0 = scaled(r.x(), s.x);
    const int y0 = scaled(r.y(), s.y);
    return QRect(x0, y0, scaled(r.x() + r.width(), s.x) - x0, scaled(r.y() + r.height(), s.y) - y0);
}

// The extent of [a, b) at every scale from low to high, about 0.
std::pair<int, int> covering(int a, int b, double low, double high)
{
    const int from = int(std::floor(std::min(a * low, a * high)));
    const int to = int(std::ceil(std::max(b * low, b * high)));
    return {from, to};
}

// A block held whole along estimated axes, placed at the scale elsewhere;
// the part beyond `page` (relative to the origin) is left out where the
// block at its scale lies on the page.
QRect coveringRect(const QRect &r, const PageScale &s, const QRect &page)
{
    const QRect placed = scaledRect(r, s);
    QRect out = placed;
    if (s.basisX == ScaleBasis::Estimated) {
        const auto [from, to] = covering(r.x(), r.x() + r.width(), s.lowX, s.highX);
        out.setLeft(from);
        out.setRight(to - 1);
    }
    if (s.basisY == ScaleBasis::Estimated) {
        const auto [from, to] = covering(r.y(), r.y() + r.height(), s.lowY, s.highY);
        out.setTop(from);
        out.setBottom(to - 1);
    }
    if (!page.isNull() && page.contains(placed))
        out = out.intersected(page);
    return out;
}

void scaleItem(ObjectItem &item, const PageScale &s)
{
    item.rect = scaledRect(item.rect, s);
    item.markPointWidth = scaled(item.markPointWidth, s.x);
    item.markPointHeight = scaled(item.markPointHeight, s.y);
    for (OptionBox &box : item.options) {
        const QRect r = scaledRect(QRect(box.x, box.y, box.width, box.height), s);
        box.x = r.x();
        box.y = r.y();
        box.width = r.width();
        box.height = r.height();
    }
}

// One axis of a measurement: measured, or not, with the printed text's
// rough value where there is one.
struct Axis {
    bool measured = false;
    double value = 1.0;
    double rough = std::numeric_limits<double>::quiet_NaN();
};

constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

// A line between anchors within this slope of an axis measures that axis.
constexpr double kAlongAxis = 0.05;
// A scale that moves the farthest printed box by no more than this many pixels
// reads 1.
constexpr double kSnapPixels = 2.0;
// Half the height of the band about an outline's edge, in template pixels.
constexpr int kEdge = 3;
// How far apart, in radians, the turns the boxes show along each axis and the
// tilt of the anchors' line may be (0.1 degree).
constexpr double kTurnAgreement = 0.1 * CV_PI / 180.0;
// How far, as a share, the anchors' line across the diagonal may differ in
// length from what the scale the boxes measure makes of it.
constexpr double kLineAgreement = 0.006;
// Scales tried when the printed boxes measure an axis: a little beyond the
// readable range, so that a page just beyond it is refused as such.
constexpr double kTryLow = kMinReadableScale - 0.015;
constexpr double kTryHigh = kMaxReadableScale + 0.015;
constexpr double kTryStep = 0.0005;
// The boxes' contrast with the paper around them at the best scale, over
// their median contrast across the tried scales, in grey levels: below it
// the page shows nothing to measure.
constexpr double kLeastPeak = 4.0;
// How far, in page pixels, the boxes may place the origin from where it was
// found, and in what steps.
constexpr double kOriginSlack = 3.0;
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

    // Sum of the profile over [a, b) in page positions, read between whole
    // positions linearly.
    double sum(double a, double b) const { return at(b) - at(a); }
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
        const double inside = sum(p0, p1) / ((p1 - p0) * width);
        const double outside = (sum(p0 - margin, p0) + sum(p1, p1 + margin)) / (2.0 * margin * width);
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

AxisProfiles profilesAlong(bool alongY, const cv::Mat &page, cv::Point2d origin, const QVector<PrintedBox> &boxes,
                           double other, QSize pageSize, double turn, double self)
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
        const cv::Mat area = alongY ? page(cv::Range(b.first, last), cv::Range(from, to))
                                    : page(cv::Range(from, to), cv::Range(b.first, last));
        cv::Mat line;
        cv::reduce(area, line, alongY ? 1 : 0, cv::REDUCE_SUM, CV_64F);
        line = line.reshape(1, 1);
        b.prefix.assign(size_t(line.cols) + 1, 0.0);
        for (int k = 0; k < line.cols; ++k)
            b.prefix[size_t(k) + 1] = b.prefix[size_t(k)] + line.at<double>(0, k);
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
                    double other, QSize pageSize, double &lever, double turn = 0.0, double self = 1.0,
                    double *strength = nullptr)
{
    return bestScale(profilesAlong(alongY, page, origin, boxes, other, pageSize, turn, self),
                     [](int) { return true; }, lever, strength);
}

// Where nothing measures an axis, the text's rough value may choose between
// the two readings the other axis allows, "scaled as the other axis" and
// "unscaled", when it clearly can; it is never a scale by itself.
double chosenByRough(double rough, double other)
{
    if (!std::isfinite(rough) || !std::isfinite(other) || std::fabs(other - 1.0) < 2.0 * kRoughTextScale)
        return kUnknown;
    if (std::fabs(rough - other) <= kRoughTextScale)
        return other;
    if (std::fabs(rough - 1.0) <= kRoughTextScale)
        return 1.0;
    return kUnknown;
}

// Across the diagonal, the scale along x (wantX) or y that makes the line
// between the anchors as long as it is on the page, the other axis being at
// `known`; NaN where too little of the line runs along the wanted axis.
double fromLine(const PageScale &s, bool wantX, double known)
{
    if (!std::isfinite(s.lineRatio) || !std::isfinite(known))
        return kUnknown;
    const double l2 = s.line.x * s.line.x + s.line.y * s.line.y;
    const double a = wantX ? s.line.x : s.line.y;
    const double b = wantX ? s.line.y : s.line.x;
    if (a * a < 0.09 * l2)
        return kUnknown;
    const double square = (s.lineRatio * s.lineRatio * l2 - known * known * b * b) / (a * a);
    return square > 0 ? std::sqrt(square) : kUnknown;
}

char unknownOf(double x, double y)
{
    const bool ux = !std::isfinite(x);
    const bool uy = !std::isfinite(y);
    return ux && uy ? 'b' : ux ? 'x' : uy ? 'y' : 0;
}

bool inRange(double s)
{
    return s >= kMinReadableScale && s <= kMaxReadableScale;
}

} // namespace

bool PageScale::readable() const
{
    return unknownAxis == 0 && inRange(x) && inRange(y);
}

bool PageScale::readableSoFar() const
{
    return (!std::isfinite(x) || inRange(x)) && (!std::isfinite(y) || inRange(y));
}

PageScale measurePageScale(const ScaleMark &reference, const QVector<ScaleMark> &marks, float turnDegrees,
                           QSize pageSize, const FeatureMatchGeometry *features, const ScaleMark *turnMark)
{
    QVector<ScaleMark> all = marks;
    double lineRatio = kUnknown;
    cv::Point2d line;
    if (turnMark) {
        const cv::Point2d t = turnMark->onTemplate - reference.onTemplate;
        const cv::Point2d p = turnMark->onPage - reference.onPage;
        if (std::fabs(t.y) <= kAlongAxis * std::fabs(t.x) || std::fabs(t.x) <= kAlongAxis * std::fabs(t.y)) {
            all << *turnMark;
        } else if (cv::norm(t) > 0) {
            lineRatio = cv::norm(p) / cv::norm(t);
            line = t;
        }
    }
    const double turn = double(turnDegrees) * CV_PI / 180.0;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    double spanX = 0, spanY = 0, productX = 0, productY = 0;
    for (const ScaleMark &m : all) {
        const cv::Point2d t = m.onTemplate - reference.onTemplate;
        const cv::Point2d p = m.onPage - reference.onPage;
        // Turn the page's distance back by the page's turn.
        const cv::Point2d u(c * p.x + s * p.y, -s * p.x + c * p.y);
        spanX += t.x * t.x;
        spanY += t.y * t.y;
        productX += u.x * t.x;
        productY += u.y * t.y;
    }
    // The marks measure an axis they span over a third of the page along it.
    // The printed text is a small patch: its match measures an axis along
    // which the matched points spread over a quarter of the page, and gives
    // only a rough value along a shorter extent.
    Axis x, y;
    x.measured = spanX > 0 && std::sqrt(spanX) >= pageSize.width() / 3.0;
    y.measured = spanY > 0 && std::sqrt(spanY) >= pageSize.height() / 3.0;
    if (x.measured)
        x.value = productX / spanX;
    if (y.measured)
        y.value = productY / spanY;
    PageScale out;
    out.lineRatio = lineRatio;
    out.line = line;
    // Across the diagonal the line's length gives the axis the marks miss.
    if (x.measured && !y.measured)
        y.measured = std::isfinite(y.value = fromLine(out, false, x.value));
    else if (y.measured && !x.measured)
        x.measured = std::isfinite(x.value = fromLine(out, true, y.value));
    if (features) {
        if (!x.measured) {
            out.textX = x.measured = features->spanX >= pageSize.width() / 4.0;
            x.value = features->scaleX;
            x.rough = features->scaleX;
        }
        if (!y.measured) {
            out.textY = y.measured = features->spanY >= pageSize.height() / 4.0;
            y.value = features->scaleY;
            y.rough = features->scaleY;
        }
    }
    out.x = x.measured ? snapped(x.value) : kUnknown;
    out.y = y.measured ? snapped(y.value) : kUnknown;
    if (!x.measured)
        out.roughX = x.rough;
    if (!y.measured)
        out.roughY = y.rough;
    out.basisX = out.textX ? ScaleBasis::Text : ScaleBasis::Marks;
    out.basisY = out.textY ? ScaleBasis::Text : ScaleBasis::Marks;
    out.unknownAxis = unknownOf(out.x, out.y);
    // Unknown axes leave the turn uncorrected until they are measured.
    out.turnFollowsLine = out.unknownAxis && std::isfinite(lineRatio);
    return out;
}

QVector<PrintedBox> printedBoxes(const TemplateModel &model, int pageId)
{
    QVector<PrintedBox> boxes;
    auto addItem = [&boxes](const ObjectItem &item) {
        if (item.abnormal) {
            for (const OptionBox &b : item.options)
                boxes << PrintedBox{QRect(b.x, b.y, b.width, b.height)};
            return;
        }
        // Laid out as the mark reader lays them out.
        const int n = item.optionCount;
        const int w = item.markPointWidth;
        const int h = item.markPointHeight;
        if (n <= 0 || w <= 0 || h <= 0)
            return;
        const bool sideBySide = item.optionDirection == 0;
        const int length = sideBySide ? item.rect.width() : item.rect.height();
        const float step = n > 1 ? float(length - (sideBySide ? w : h)) / float(n - 1) : 0.0f;
        for (int i = 0; i < n; ++i) {
            const int at = int(float(i) * step);
            boxes << PrintedBox{sideBySide ? QRect(item.rect.x() + at, item.rect.y(), w, h)
                                           : QRect(item.rect.x(), item.rect.y() + at, w, h)};
        }
    };
    for (const ObjectItem &item : model.objectItems)
        if (item.page == pageId)
            addItem(item);
    for (const OptionalObjectItem &item : model.optionalObjectItems)
        if (item.page == pageId)
            addItem(item);
    for (const OptionalGroup &g : model.optionalGroups) {
        if (g.page != pageId)
            continue;
        const int n = g.items.size();
        const int w = std::min(g.markPointWidth, g.rect.width());
        const int h = std::min(g.markPointHeight, g.rect.height());
        if (n <= 0 || w <= 0 || h <= 0)
            continue;
        const float step = n > 1 ? float(g.rect.width() - w) / float(n - 1) : 0.0f;
        for (int i = 0; i < n; ++i)
            boxes << PrintedBox{QRect(g.rect.x() + int(float(i) * step), g.rect.y(), w, h)};
    }
    if (pageId == 1 && model.hasAbsentMark)
        boxes << PrintedBox{model.absentMarkRect};
    // The code's bubbles, laid out as the code reader lays them out: positions
    // down (direction 1) or across, the ten digits the other way.
    const QRect &code = model.codeRect;
    const int w = model.codeMarkPointWidth;
    const int h = model.codeMarkPointHeight;
    if (pageId == 1 && model.codeType != 1 && model.codeLength > 0 && w > 0 && h > 0) {
        const bool positionsDown = model.numberDirection == 1;
        const int rows = positionsDown ? model.codeLength : 10;
        const int columns = positionsDown ? 10 : model.codeLength;
        const float xStep = columns > 1 ? float(code.width() - w) / float(columns - 1) : 0.0f;
        const float yStep = rows > 1 ? float(code.height() - h) / float(rows - 1) : 0.0f;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                boxes << PrintedBox{QRect(code.x() + int(float(column) * xStep), code.y() + int(float(row) * yStep), w, h)};
    }
    // A block's outline: a thin band about each edge.
    auto addOutline = [&boxes](const QRect &r) {
        if (r.width() <= 4 * kEdge || r.height() <= 4 * kEdge)
            return;
        boxes << PrintedBox{QRect(r.x(), r.y() - kEdge, r.width(), 2 * kEdge), PrintedBox::AlongY, true}
              << PrintedBox{QRect(r.x(), r.y() + r.height() - kEdge, r.width(), 2 * kEdge), PrintedBox::AlongY, true}
              << PrintedBox{QRect(r.x() - kEdge, r.y(), 2 * kEdge, r.height()), PrintedBox::AlongX, true}
              << PrintedBox{QRect(r.x() + r.width() - kEdge, r.y(), 2 * kEdge, r.height()), PrintedBox::AlongX, true};
    };
    for (const SubjectSection &section : model.subjectSections)
        if (section.page == pageId)
            addOutline(section.rect);
    for (const OptionalSubjectSection &section : model.optionalSubjectSections)
        if (section.page == pageId)
            addOutline(section.rect);
    return boxes;
}

PageScale settleFromPage(const PageScale &scale, const cv::Mat &page, cv::Point2d origin,
                         const QVector<PrintedBox> &boxes, QSize pageSize, double turnLeft)
{
    const bool needX = !std::isfinite(scale.x) || scale.textX;
    const bool needY = !std::isfinite(scale.y) || scale.textY;
    if (!needX && !needY)
        return scale;
    const bool hasOutlines = std::any_of(boxes.begin(), boxes.end(), [](const PrintedBox &b) { return b.outline; });
    const bool hasMarks = std::any_of(boxes.begin(), boxes.end(), [](const PrintedBox &b) { return !b.outline; });
    // A value that moves no box by more than two pixels is read as 1.
    double reach = 0;
    auto along = [&](bool alongY, double other, double turn, double self) {
        AxisProfiles profiles = profilesAlong(alongY, page, origin, boxes, other, pageSize, turn, self);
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
                                                            : textMeasured ? kTextScale : kRoughTextScale;
            // On a page that grades no marks, outlines whose every edge lies
            // where one scale puts it measure the page: a rough value, good
            // to a percent, cannot overrule them.
            const bool onlyOutlines = !hasMarks && !textMeasured && selfAgrees && edges.size() >= 2;
            // Outlines that tell no scale of their own add nothing to the
            // bubbles' but blur them.
            if (!selfAgrees || (!std::isfinite(byOutlines) && std::isfinite(byMarks))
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
        return snapped(v, std::max(kScaleNoise, kSnapPixels / std::max(lever, 1.0)));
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
    PageScale out = scale;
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
                const double v = measureAlong(alongY, page, origin, boxes, other, pageSize, lever, t, self, &strength);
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
        const double l2 = scale.line.x * scale.line.x + scale.line.y * scale.line.y;
        const double ratio = std::sqrt((x * x * scale.line.x * scale.line.x + y * y * scale.line.y * scale.line.y) / l2);
        if (std::fabs(ratio - scale.lineRatio) > kLineAgreement)
            x = y = kUnknown;
    }
    // What the boxes could not tell: the text's value where it measured the
    // axis, else the rough value's choice.
    if (!std::isfinite(x) && scale.textX)
        x = scale.x;
    if (!std::isfinite(y) && scale.textY)
        y = scale.y;
    const bool boxesX = std::isfinite(x) && needX && !(scale.textX && x == scale.x);
    const bool boxesY = std::isfinite(y) && needY && !(scale.textY && y == scale.y);
    if (!std::isfinite(x))
        x = chosenByRough(scale.roughX, y);
    if (!std::isfinite(y))
        y = chosenByRough(scale.roughY, x);
    out.x = x;
    out.y = y;
    out.textX = scale.textX && x == scale.x;
    out.textY = scale.textY && y == scale.y;
    auto basis = [](bool need, bool boxes, bool text, ScaleBasis before) {
        return !need ? before : boxes ? ScaleBasis::Boxes : text ? ScaleBasis::Text : ScaleBasis::Rough;
    };
    out.basisX = basis(needX, boxesX, out.textX, scale.basisX);
    out.basisY = basis(needY, boxesY, out.textY, scale.basisY);
    out.unknownAxis = unknownOf(out.x, out.y);
    if (std::isfinite(out.x))
        out.roughX = kUnknown;
    if (std::isfinite(out.y))
        out.roughY = kUnknown;
    return out;
}

PageScale estimateUnknownAxes(const PageScale &scale, const QVector<PrintedBox> &boxes)
{
    if (!scale.unknownAxis || !scale.readableSoFar())
        return scale;
    for (const PrintedBox &b : boxes) {
        if (!b.outline)
            return scale;
    }
    PageScale out = scale;
    // Every scale of the range: the text's rough value, and outlines set
    // aside as telling no one scale, rule none out. A range built about the
    // rough value would leave out the very scale the outlines told.
    auto estimate = [](double &value, double &low, double &high, ScaleBasis &basis) {
        if (std::isfinite(value))
            return;
        low = kMinReadableScale;
        high = kMaxReadableScale;
        value = 1.0;
        basis = ScaleBasis::Estimated;
    };
    estimate(out.x, out.lowX, out.highX, out.basisX);
    estimate(out.y, out.lowY, out.highY, out.basisY);
    out.unknownAxis = 0;
    out.roughX = out.roughY = kUnknown;
    return out;
}

QString scaleEstimatedText(int pageId, const PageScale &scale)
{
    QStringList axes;
    if (scale.basisX == ScaleBasis::Estimated)
        axes << QStringLiteral("横向 %1% 至 %2%").arg(percent(scale.lowX), percent(scale.highX));
    if (scale.basisY == ScaleBasis::Estimated)
        axes << QStringLiteral("纵向 %1% 至 %2%").arg(percent(scale.lowY), percent(scale.highY));
    return QStringLiteral("第 %1 页答卷图片的大小无法测出，是估计的（%2）：该页没有填涂项，主观题图片按其中每种大小切割，"
                          "包含整个答题区。")
        .arg(pageId)
        .arg(axes.join(QStringLiteral("，")));
}

double lineTurnByScale(cv::Point2d direction, const PageScale &scale)
{
    const double before = std::atan2(direction.y, direction.x);
    const double after = std::atan2(direction.y * scale.y, direction.x * scale.x);
    return (after - before) * 180.0 / CV_PI;
}

QString scaleOutOfRangeText(int pageId, const PageScale &scale)
{
    const QString check = QStringLiteral("请检查扫描仪（进纸是否打滑、扫描分辨率是否与模板相同）或打印（是否缩放打印）。");
    if (scale.unknownAxis == 'b')
        return QStringLiteral("第 %1 页答卷图片的大小无法从定位点、边角检测点和答题区测出，不能可靠识别。").arg(pageId)
               + check;
    if (scale.unknownAxis) {
        const bool xKnown = scale.unknownAxis == 'y';
        return QStringLiteral("第 %1 页答卷图片的大小%2是模板的 %3%，%4的大小无法从定位点、边角检测点和答题区测出，不能可靠识别。")
                   .arg(pageId)
                   .arg(xKnown ? QStringLiteral("横向") : QStringLiteral("纵向"))
                   .arg(percent(xKnown ? scale.x : scale.y))
                   .arg(xKnown ? QStringLiteral("纵向") : QStringLiteral("横向"))
               + check;
    }
    return QStringLiteral("第 %1 页答卷图片的大小是模板的 %2%（横向）和 %3%（纵向），超出可识别的 %4% 至 %5%。")
               .arg(pageId)
               .arg(percent(scale.x), percent(scale.y), percent(kMinReadableScale), percent(kMaxReadableScale))
           + check;
}

TemplateModel scaledSections(const TemplateModel &model, int pageId, const PageScale &s, const QRect &page)
{
    // The containers are shared until written: only this page's sections
    // are copied.
    TemplateModel out = model;
    // The code and the absent mark are read on the first page.
    if (pageId == 1) {
        out.codeRect = coveringRect(out.codeRect, s, page);
        out.codeMarkPointWidth = scaled(out.codeMarkPointWidth, s.x);
        out.codeMarkPointHeight = scaled(out.codeMarkPointHeight, s.y);
        out.absentMarkRect = scaledRect(out.absentMarkRect, s);
    }
    for (ObjectItem &item : out.objectItems)
        if (item.page == pageId)
            scaleItem(item, s);
    for (OptionalObjectItem &item : out.optionalObjectItems)
        if (item.page == pageId)
            scaleItem(item, s);
    for (SubjectSection &section : out.subjectSections)
        if (section.page == pageId)
            section.rect = coveringRect(section.rect, s, page);
    for (OptionalGroup &group : out.optionalGroups) {
        if (group.page != pageId)
            continue;
        group.rect = scaledRect(group.rect, s);
        group.markPointWidth = scaled(group.markPointWidth, s.x);
        group.markPointHeight = scaled(group.markPointHeight, s.y);
    }
    for (OptionalSubjectSection &section : out.optionalSubjectSections)
        if (section.page == pageId)
            section.rect = coveringRect(section.rect, s, page);
    return out;
}
