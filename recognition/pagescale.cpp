#include "pagescale.h"

#include "bubbleblocks.h"
#include "edgescale.h"
#include "scalemeasure.h"

#include <QStringList>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

QString percent(double s)
{
    return QString::number(s * 100.0, 'f', 1);
}

QString scaleAdvice()
{
    return QStringLiteral("请检查扫描仪（进纸是否打滑、扫描分辨率是否与模板相同）或打印（是否缩放打印）。");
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

// A line between anchors within this slope of an axis measures that axis.
constexpr double kAlongAxis = 0.05;
// Half the height of the band about an outline's edge, in template pixels.
constexpr int kEdge = 3;

// Where nothing measures an axis, the text's rough value may choose between
// the two readings the other axis allows, "scaled as the other axis" and
// "unscaled": the one it lies within its own error of, where the other lies
// beyond. It is never a scale by itself.
double chosenByRough(double rough, double other)
{
    if (!std::isfinite(rough) || !std::isfinite(other))
        return kUnknown;
    const bool asOther = std::fabs(rough - other) <= kRoughTextScale;
    const bool unscaled = std::fabs(rough - 1.0) <= kRoughTextScale;
    return asOther == unscaled ? kUnknown : asOther ? other : 1.0;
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

// Beyond the range as the page's message shows the scale, to a tenth of a
// percent: the measure's own noise on a page printed at the range's edge
// never refuses it as "104.5%, beyond 93.5% to 104.5%".
bool inRange(double s)
{
    const double shown = std::round(s * 1000.0) / 1000.0;
    return shown >= kMinReadableScale - 1e-9 && shown <= kMaxReadableScale + 1e-9;
}

// ---- Where the printed boxes' ink lies -------------------------------------

// A printed box may be drawn as small as this share of its printed bubble:
// its ink is looked for that far about the box's centre.
constexpr double kLeastBoxShare = 0.55;
// Scales a page may be at before it is measured: its boxes are first looked
// for this far off where an unscaled page puts them.
constexpr double kUnmeasuredReach = std::max(1.0 - kMinReadableScale, kMaxReadableScale - 1.0) + 0.01;
// Groups of boxes laid out together, each placed with its own offset (see
// PrintedBox::group): the questions and outlines, the code.
constexpr int kBoxGroups = 2;
// How far, in pixels, a template may draw its boxes off its printed bubbles.
constexpr double kTemplateOffset = 1.5;
// How far off a scale tried again may be: under half a row at the farthest
// box, a little over half of the step between the scales tried.
constexpr double kSeedSlack = 0.006;
// A straight run of ink this many times as long as a bubble is wide (or
// high), and two pixels more, is a ruling and no bubble's, however the
// bubble is turned or its ink bleeds.
constexpr double kStroke = 1.2;
// How far off, over half its pitch, a box may yet lie where it is looked
// for: the window about it then still holds no neighbour's centre.
constexpr double kSurely = 0.8;
// As how many boxes the origin the anchors found counts in a fit.
constexpr double kOriginWeight = 4.0;
// How far outside its block, as a share of the page's shorter side, a
// printed frame may lie: a fifth of an inch on an A4 page.
constexpr double kFrameReach = 0.035;

// A box whose ink centre was found: where the template puts its centre,
// relative to the origin, and where the page shows it, relative to the origin.
struct InkCentre {
    double tx = 0, ty = 0;
    double px = 0, py = 0;
    int axes = PrintedBox::AlongBoth;
    int group = 0;
    int side = 0;
    int piece = -1;
};

// What one axis's fit says: p = offset + scale * t + lean * (across).
struct AxisFit {
    bool fitted = false;
    double scale = 1.0, offset = 0.0, lean = 0.0;
    double spread = std::numeric_limits<double>::infinity(); // of the scale
    // Of the scale, as the boxes scatter about where their questions were
    // dragged: `spread` less the questions' drags (see withDrags).
    double ownSpread = std::numeric_limits<double>::infinity();
    double offsetSpread = std::numeric_limits<double>::infinity();
    // The scale the boxes show on their own, each group's offset left free
    // of the origin, and its spread: the origin held in the fit trades an
    // offset of the boxes from it (a template drawing its boxes a pixel off
    // their bubbles) for a small scale, where the free offsets may take up
    // a drift of the boxes along their rows instead. The fit's own where
    // nothing holds the offsets.
    double freeScale = 1.0;
    double freeScaleSpread = std::numeric_limits<double>::infinity();
    // The lean fitted from the boxes themselves, and its spread; infinite
    // where the boxes span too little across the axis to tell it.
    double leanSpread = std::numeric_limits<double>::infinity();
    // Outlines' edges: how far inside its block each frame's line lies,
    // where the edges tell it apart from the scale (`insetFitted`).
    double inset = 0.0;
    bool insetFitted = false;
    int count = 0;
    double reach = 0;       // the farthest box fitted from the origin, template pixels
    double span = 0;        // from the nearest box fitted to the farthest, template pixels
    bool allKept = true;    // no box was left out as lying off the fit
    double worst = 0;       // the largest distance of a box kept from the fit, pixels
};

// The spread of a fit's scale where some of its boxes belong to questions
// placed one by one (`InkCentre::piece`): a designer drags each such
// question's boxes off its printed bubbles by one amount, so its options'
// residuals share one error rather than each bringing its own. The boxes'
// own scatter is what lies about each question's mean; the questions' drags
// are taken as large as the template may draw them (spread evenly over
// kTemplateOffset either way), or as large as their means show, if more.
// `residual`: signed, in the order of `use`. The spread from the boxes'
// scatter alone, and with the drags; nothing where no box belongs to such a
// question.
template <typename T, typename U>
std::optional<std::pair<double, double>> withDrags(const std::vector<InkCentre> &seen, const std::vector<size_t> &use,
                                                   const std::vector<double> &residual, const cv::Mat &inverse,
                                                   const int *groups, int leanAt, int insetAt, T t, U u, int unknowns)
{
    struct Piece {
        double sum = 0;     // of its residuals
        double pull = 0;    // how much one pixel of its drag moves the scale
        int count = 0;
    };
    std::map<int, Piece> pieces;
    double own2 = 0;
    for (size_t i = 0; i < use.size(); ++i) {
        const size_t k = use[i];
        if (seen[k].piece < 0) {
            own2 += residual[i] * residual[i];
            continue;
        }
        double lever = inverse.at<double>(0, 0) * t(k) + inverse.at<double>(0, groups[seen[k].group]);
        if (leanAt > 0)
            lever += inverse.at<double>(0, leanAt) * u(k);
        if (insetAt > 0)
            lever += inverse.at<double>(0, insetAt) * seen[k].side;
        Piece &q = pieces[seen[k].piece];
        q.sum += residual[i];
        q.pull += lever;
        ++q.count;
    }
    if (pieces.empty())
        return std::nullopt;
    for (size_t i = 0; i < use.size(); ++i) {
        const size_t k = use[i];
        if (seen[k].piece >= 0) {
            const Piece &q = pieces[seen[k].piece];
            const double d = residual[i] - q.sum / q.count;
            own2 += d * d;
        }
    }
    const long free = long(use.size()) + 1 - unknowns - long(pieces.size());
    if (free < 2)
        return std::nullopt;
    const double own = std::max(0.25, std::sqrt(own2 / double(free)));
    double shown = 0, pull2 = 0;
    for (const auto &[id, q] : pieces) {
        const double mean = q.sum / q.count;
        shown += mean * mean - own * own / q.count;
        pull2 += q.pull * q.pull;
    }
    const double drawn = kTemplateOffset * kTemplateOffset / 3.0;
    const double drag2 = std::max(drawn, shown / double(pieces.size()));
    const double scatter = own * own * inverse.at<double>(0, 0);
    return std::make_pair(std::sqrt(scatter), std::sqrt(scatter + drag2 * pull2));
}

// The robust least-squares fit of page positions to template positions along
// one axis: what lies more than three spreads off is left out and the rest
// fitted again. The lean across the axis (the turn left) is fitted only where
// the boxes spread across a quarter of the page; else it stays `lean`.
AxisFit fitAxis(const std::vector<InkCentre> &seen, bool alongY, double lean, double originWeight,
                double acrossLength)
{
    AxisFit out;
    out.lean = lean;
    std::vector<size_t> use;
    for (size_t k = 0; k < seen.size(); ++k)
        if (seen[k].axes & (alongY ? PrintedBox::AlongY : PrintedBox::AlongX))
            use.push_back(k);
    auto t = [&](size_t k) { return alongY ? seen[k].ty : seen[k].tx; };
    auto u = [&](size_t k) { return alongY ? seen[k].tx : seen[k].ty; };
    auto p = [&](size_t k) { return alongY ? seen[k].py : seen[k].px; };
    for (int round = 0; round < 4; ++round) {
        // Where the origin holds no offset, a box alone in its group is
        // placed by that group's own offset and nothing else: it tells
        // nothing of the scale, and would place the page by itself,
        // wherever its ink lies (a label printed beside it pulls that ink
        // off its centre).
        if (originWeight <= 0) {
            int members[kBoxGroups] = {};
            for (size_t k : use)
                ++members[seen[k].group];
            use.erase(std::remove_if(use.begin(), use.end(), [&](size_t k) { return members[seen[k].group] < 2; }),
                      use.end());
        }
        if (use.size() < 3)
            break;
        // Unknowns: the scale, one offset per group of boxes present, and
        // the turn left in the page where the boxes spread across an eighth
        // of it (a page scaled unequally is deskewed along a line its scale
        // tilts).
        int groups[kBoxGroups];
        int n = 1;
        std::fill(std::begin(groups), std::end(groups), -1);
        for (size_t k : use)
            if (groups[seen[k].group] < 0)
                groups[seen[k].group] = n++;
        double mu = 0, su = 0;
        for (size_t k : use)
            mu += u(k);
        mu /= double(use.size());
        for (size_t k : use)
            su += (u(k) - mu) * (u(k) - mu);
        const int leanAt = std::sqrt(su / double(use.size())) >= acrossLength / 8.0 && use.size() >= size_t(n) + 2 ? n++ : -1;
        // Outlines' edges: the frame's line lies as far inside every block
        // (or outside it) as the template drew the block off it, a pixel or
        // twenty. That inset is fitted where edges of one side lie at two
        // places or more, so that it does not pass for a scale.
        std::set<long> before, after;
        for (size_t k : use) {
            if (seen[k].side > 0)
                before.insert(std::lround(t(k)));
            else if (seen[k].side < 0)
                after.insert(std::lround(t(k)));
        }
        const int insetAt = !before.empty() && !after.empty() && (before.size() >= 2 || after.size() >= 2)
                                    && use.size() >= size_t(n) + 2
                                ? n++
                                : -1;
        cv::Mat a = cv::Mat::zeros(n, n, CV_64F);
        cv::Mat b = cv::Mat::zeros(n, 1, CV_64F);
        std::vector<double> row(static_cast<size_t>(n), 0.0);
        for (size_t k : use) {
            std::fill(row.begin(), row.end(), 0.0);
            row[0] = t(k);
            row[size_t(groups[seen[k].group])] = 1.0;
            if (leanAt > 0)
                row[size_t(leanAt)] = u(k);
            if (insetAt > 0)
                row[size_t(insetAt)] = seen[k].side;
            const double target = p(k) - (leanAt > 0 ? 0.0 : lean * u(k));
            for (int i = 0; i < n; ++i) {
                b.at<double>(i) += row[size_t(i)] * target;
                for (int j = 0; j < n; ++j)
                    a.at<double>(i, j) += row[size_t(i)] * row[size_t(j)];
            }
        }
        // The origin the anchors found holds each offset where the boxes
        // found so far span too little to place it on their own: without it
        // a few rows of bubbles fit as well one row further on.
        for (int g = 0; g < kBoxGroups; ++g)
            if (groups[g] > 0)
                a.at<double>(groups[g], groups[g]) += originWeight;
        cv::Mat inverse;
        if (cv::invert(a, inverse, cv::DECOMP_LU) == 0)
            return out;
        const cv::Mat x = inverse * b;
        // The same boxes with their offsets free of the origin.
        cv::Mat freeInverse;
        if (originWeight > 0) {
            cv::Mat free = a.clone();
            for (int g = 0; g < kBoxGroups; ++g)
                if (groups[g] > 0)
                    free.at<double>(groups[g], groups[g]) -= originWeight;
            if (cv::invert(free, freeInverse, cv::DECOMP_LU) == 0)
                freeInverse.release();
        }
        out.lean = leanAt > 0 ? x.at<double>(leanAt) : lean;
        out.scale = x.at<double>(0);
        // The offset the sections are placed by: the questions', else the
        // code's, else the outlines'.
        int placing = 1;
        for (int g = 0; g < kBoxGroups; ++g)
            if (groups[g] > 0) {
                placing = groups[g];
                break;
            }
        out.offset = x.at<double>(placing);
        std::vector<double> residual;
        out.inset = insetAt > 0 ? x.at<double>(insetAt) : 0.0;
        out.insetFitted = insetAt > 0;
        for (size_t k : use)
            residual.push_back(p(k) - x.at<double>(groups[seen[k].group]) - out.scale * t(k) - out.lean * u(k)
                               - out.inset * seen[k].side);
        std::vector<double> sorted(residual.size());
        std::transform(residual.begin(), residual.end(), sorted.begin(), [](double r) { return std::fabs(r); });
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        const double cut = std::max(1.0, kClearly * 1.4826 * sorted[sorted.size() / 2]);
        double sum2 = 0;
        for (double r : residual)
            sum2 += r * r;
        // Pixels are whole: a fit is never taken as closer than a quarter pixel.
        const double sigma = std::max(0.25, std::sqrt(sum2 / double(std::max<size_t>(1, use.size() + 1 - size_t(n)))));
        out.count = int(use.size());
        out.reach = 0;
        double first = std::numeric_limits<double>::infinity(), last = -first;
        for (size_t k : use) {
            out.reach = std::max(out.reach, std::fabs(t(k)));
            first = std::min(first, t(k));
            last = std::max(last, t(k));
        }
        out.span = last - first;
        const double vs = inverse.at<double>(0, 0);
        out.fitted = vs > 0 && use.size() > size_t(n);
        out.spread = vs > 0 ? sigma * std::sqrt(vs) : std::numeric_limits<double>::infinity();
        out.ownSpread = out.spread;
        if (vs > 0) {
            if (const auto dragged = withDrags(seen, use, residual, inverse, groups, leanAt, insetAt, t, u, n))
                std::tie(out.ownSpread, out.spread) = *dragged;
        }
        out.offsetSpread = sigma * std::sqrt(std::max(0.0, inverse.at<double>(placing, placing)));
        out.freeScale = out.scale;
        out.freeScaleSpread = out.spread;
        const double freeVs = freeInverse.empty() ? 0.0 : freeInverse.at<double>(0, 0);
        if (vs > 0 && freeVs > 0) {
            out.freeScale = cv::Mat(freeInverse * b).at<double>(0);
            out.freeScaleSpread = out.spread * std::sqrt(freeVs / vs);
        }
        out.leanSpread = leanAt > 0 ? sigma * std::sqrt(std::max(0.0, inverse.at<double>(leanAt, leanAt)))
                                    : std::numeric_limits<double>::infinity();
        std::vector<size_t> kept;
        out.worst = 0;
        for (size_t i = 0; i < use.size(); ++i) {
            if (std::fabs(residual[i]) <= cut)
                kept.push_back(use[i]);
            out.worst = std::max(out.worst, std::fabs(residual[i]));
        }
        if (kept.size() == use.size())
            break;
        out.allKept = false;
        // Most of the boxes must agree, or the page shows no one scale.
        if (kept.size() * 2 < use.size()) {
            out.fitted = false;
            break;
        }
        use.swap(kept);
    }
    if (out.count < 3)
        out.fitted = false;
    return out;
}

// The index of the lowest set bit of a non-zero mask.
inline int lowestBit(unsigned mask)
{
#ifdef _MSC_VER
    unsigned long index = 0;
    _BitScanForward(&index, mask);
    return int(index);
#else
    return __builtin_ctz(mask);
#endif
}

// Looks for every printed box's ink about where it should be, nearest the
// origin first: each ring of boxes is looked for where the fit of those
// nearer places it, so a page scaled to the edge of the range still finds
// each box on its own row.
class InkFinder {
public:
    InkFinder(const cv::Mat &page, cv::Point2d origin, const QVector<PrintedBox> &boxes, QSize pageSize,
              const DrawnOver &drawn = DrawnOver())
        : m_page(page), m_origin(origin), m_boxes(boxes), m_size(pageSize), m_drawn(drawn)
    {
        // The paper's grey: the median of a sparse sample of the page.
        int histogram[256] = {0};
        int samples = 0;
        for (int r = 0; r < page.rows; r += kPaperSampleStep) {
            const uchar *row = page.ptr<uchar>(r);
            for (int c = 0; c < page.cols; c += kPaperSampleStep, ++samples)
                ++histogram[row[c]];
        }
        int paper = 255;
        for (int v = 0, below = 0; v < 256; ++v) {
            below += histogram[v];
            if (below * 2 >= samples) {
                paper = v;
                break;
            }
        }
        // Ink is what lies clearly below the paper; grain and JPEG noise do not.
        m_ink = std::max(0.0, paper - std::max(24.0, 0.18 * paper));
        for (int v = 0; v < 256; ++v) {
            const double below = m_ink - v;
            m_inkOf[size_t(v)] = below > 0 ? below : 0.0;
            if (below > 0)
                m_inkLimit = v + 1;
        }
        for (int k = 0; k < boxes.size(); ++k) {
            m_roomX.push_back(boxes.at(k).outline ? 0.0 : roomAbout(k, false));
            m_roomY.push_back(boxes.at(k).outline ? 0.0 : roomAbout(k, true));
        }
    }

    // `x`, `y`: what is known of each axis's scale (NaN: nothing), `slackX`
    // and `slackY` how far it may be off; `turn` the turn left in the page.
    // `originWeight`: as how many boxes the origin counts (see kOriginWeight).
    // `test`: what is known of the scale is put to the test, near the origin
    // first; boxes that contradict it end the search without a fit. A check
    // that holds the scale as known looks for every box it places surely
    // at once and fits them as found.
    std::vector<InkCentre> find(double x, double y, double slackX, double slackY, double turn, AxisFit &fitX,
                                AxisFit &fitY, double originWeight = kOriginWeight, bool test = true)
    {
        fitX = AxisFit();
        fitY = AxisFit();
        fitX.scale = std::isfinite(x) ? x : 1.0;
        fitY.scale = std::isfinite(y) ? y : 1.0;
        fitX.lean = -turn * fitY.scale;
        fitY.lean = turn * fitX.scale;
        // How far off, as a share of its distance from the origin, each
        // axis may place a box, and by how many pixels the origin.
        double shareX = std::isfinite(x) ? slackX : kUnmeasuredReach;
        double shareY = std::isfinite(y) ? slackY : kUnmeasuredReach;
        double originSlack = kOriginSlack;
        std::vector<InkCentre> seen;
        std::vector<char> done(size_t(m_boxes.size()), 0);
        std::vector<char> found(size_t(m_boxes.size()), 0);
        std::vector<InkCentre> result(size_t(m_boxes.size()));
        std::vector<cv::Point2d> lookedFrom(size_t(m_boxes.size()));
        bool refuted = false;
        m_refuted = false;
        auto refit = [&](double weight, bool judge = true) {
            const AxisFit nx = fitAxis(seen, false, fitX.lean, weight, m_size.height());
            const AxisFit ny = fitAxis(seen, true, fitY.lean, weight, m_size.width());
            // An axis already known is placed by what is known until the
            // boxes measure it more closely.
            // A template may draw its boxes a pixel or two off its printed
            // bubbles: held to the origin, boxes found near it may tell a
            // scale that much off at their distance.
            double reachX = 0, reachY = 0;
            for (const InkCentre &c : seen) {
                reachX = std::max(reachX, std::fabs(c.tx));
                reachY = std::max(reachY, std::fabs(c.ty));
            }
            // Boxes that place an axis beyond what was known of it, by more
            // than their spread, contradict it: what was known was wrong, or
            // the boxes were taken on their neighbours' places. Neither is
            // outvoted; the search gives no fit.
            auto contradicts = [](const AxisFit &f, double known, double slack, double reach) {
                const double centre = std::isfinite(known) ? known : 1.0;
                return f.fitted
                       && std::fabs(f.scale - centre)
                              > slack + kClearly * f.spread + kTemplateOffset / std::max(reach, 1.0);
            };
            if (test && judge
                && (contradicts(nx, x, std::isfinite(x) ? slackX : kUnmeasuredReach, reachX)
                    || contradicts(ny, y, std::isfinite(y) ? slackY : kUnmeasuredReach, reachY))) {
                refuted = true;
                return;
            }
            if (nx.fitted && (!std::isfinite(x) || nx.spread < slackX)) {
                fitX = nx;
                shareX = std::min(shareX, std::max(kClearly * nx.spread + kTemplateOffset / std::max(reachX, 1.0), 0.0005));
            }
            if (ny.fitted && (!std::isfinite(y) || ny.spread < slackY)) {
                fitY = ny;
                shareY = std::min(shareY, std::max(kClearly * ny.spread + kTemplateOffset / std::max(reachY, 1.0), 0.0005));
            }
            if (nx.fitted && ny.fitted)
                originSlack = std::max(1.0, kClearly * std::max(nx.offsetSpread, ny.offsetSpread));
        };
        // How far off box `k` may lie where the fit so far places it, over
        // half its pitch to the neighbouring row or column.
        auto offRoom = [&](int k) {
            const QPointF c = QRectF(m_boxes.at(k).rect).center();
            return std::max((shareX * std::fabs(c.x()) + originSlack) / m_roomX[size_t(k)],
                            (shareY * std::fabs(c.y()) + originSlack) / m_roomY[size_t(k)]);
        };
        // The bubbles, outward from the origin: a box is looked for only once
        // the fit of those nearer places it within less than half its pitch,
        // so it cannot be taken on the neighbouring row; each ring refines the
        // scale for the next and reaches at most twice as far from the origin
        // as the boxes found so far, so that near boxes test what was known
        // of the scale before it places far ones. The first ring, before
        // anything is fitted, is the boxes nearest the origin.
        auto distance = [&](int k) { return std::hypot(QRectF(m_boxes.at(k).rect).center().x(),
                                                       QRectF(m_boxes.at(k).rect).center().y()); };
        double farthest = 0;
        for (int ring = 0; ring < m_boxes.size() && !refuted; ++ring) {
            std::vector<std::pair<double, int>> off;
            for (int k = 0; k < m_boxes.size(); ++k)
                if (!done[size_t(k)] && !m_boxes.at(k).outline)
                    off.emplace_back(offRoom(k), k);
            if (off.empty())
                break;
            const double least = std::min_element(off.begin(), off.end())->first;
            const bool first = seen.size() < 3;
            const double surely = first ? std::max(kSurely, least * 1.15) : kSurely;
            double nearest = std::numeric_limits<double>::infinity();
            for (const auto &[ratio, k] : off)
                if (ratio <= surely)
                    nearest = std::min(nearest, distance(k));
            const double limit = test ? std::max(2.0 * farthest, 2.0 * nearest) : std::numeric_limits<double>::infinity();
            std::vector<int> now;
            for (const auto &[ratio, k] : off)
                if (ratio <= surely && distance(k) <= limit)
                    now.push_back(k);
            // Nothing farther is placed closely enough: the fit stands on
            // the boxes found so far.
            if (now.empty())
                break;
            for (int k : now) {
                done[size_t(k)] = 1;
                lookedFrom[size_t(k)] = predicted(k, fitX, fitY);
                found[size_t(k)] = look(k, fitX, fitY, shareX, shareY, originSlack, result[size_t(k)]);
                if (found[size_t(k)]) {
                    seen.push_back(result[size_t(k)]);
                    farthest = std::max(farthest, distance(k));
                }
            }
            refit(originWeight);
        }
        m_refuted = refuted;
        if (refuted) {
            fitX.fitted = fitY.fitted = false;
            return {};
        }
        // Every bubble looked for once more where the fit of all of them
        // places it: a box looked for before the fit was close may have been
        // taken off its centre. A box the fit places within half a pixel of
        // where it was looked for is found where it was; one still placed
        // too loosely is not looked for.
        if (fitX.fitted || fitY.fitted) {
            seen.clear();
            for (int k = 0; k < m_boxes.size(); ++k) {
                if (m_boxes.at(k).outline)
                    continue;
                if (!done[size_t(k)] && offRoom(k) > kSurely)
                    continue;
                const cv::Point2d from = predicted(k, fitX, fitY);
                if (!done[size_t(k)] || cv::norm(from - lookedFrom[size_t(k)]) > 0.5)
                    found[size_t(k)] = look(k, fitX, fitY, shareX, shareY, originSlack, result[size_t(k)]);
                if (found[size_t(k)])
                    seen.push_back(result[size_t(k)]);
            }
            refit(originWeight);
            m_refuted = refuted;
            if (refuted) {
                fitX.fitted = fitY.fitted = false;
                return {};
            }
        }
        // A page of blocks only is placed by their outlines; where bubbles
        // place the page, an outline adds nothing but a frame that may be
        // printed anywhere about its block.
        if (!seen.empty())
            return seen;
        bool outlines = false;
        for (bool alongY : {false, true})
            outlines = placeLines(alongY, alongY ? fitY : fitX, alongY ? fitX : fitY, alongY ? shareY : shareX,
                                  originSlack, seen)
                       || outlines;
        // Edges alone are few: the origin an anchor found a little off (a
        // text match's is) would weigh as much as they do. They are all
        // looked for at once: a frame's inset is fitted, not judged.
        if (outlines)
            refit(0.0, false);
        return seen;
    }

    // The last search ended on boxes that contradicted what was known.
    bool refuted() const { return m_refuted; }

private:
    // The outlines' edges along y (or x when !alongY), each taken on the
    // printed line about it that one scale and one frame put there: a frame
    // about a block lies the same pixels outside each of its edges, and may
    // lie as near another block's edge as its own. False where the page has
    // no such edges.
    bool placeLines(bool alongY, const AxisFit &f, const AxisFit &across, double share, double originSlack,
                    std::vector<InkCentre> &seen) const
    {
        struct Edge {
            int box = 0;
            double t = 0;
            std::vector<double> lines;  // page positions relative to the origin
        };
        std::vector<Edge> edges;
        bool any = false;
        double reach = 1.0;
        for (int k = 0; k < m_boxes.size(); ++k) {
            const PrintedBox &b = m_boxes.at(k);
            if (!b.outline || b.axes != (alongY ? PrintedBox::AlongY : PrintedBox::AlongX))
                continue;
            any = true;
            Edge e;
            e.box = k;
            e.t = alongY ? QRectF(b.rect).center().y() : QRectF(b.rect).center().x();
            e.lines = linesAbout(k, alongY, across, share, originSlack);
            if (e.lines.empty())
                continue;
            reach = std::max(reach, std::fabs(e.t));
            edges.push_back(std::move(e));
        }
        if (edges.empty())
            return any;
        const int frame = frameReach();
        const double tolerance = originSlack + 1.0;
        // Half a pixel at the farthest edge between the scales tried.
        const double step = 0.5 / reach;
        int most = 0;
        double closest = std::numeric_limits<double>::infinity();
        double bestScale = f.scale, bestInset = 0.0;
        // At each scale, every line an edge shows says how far out its
        // frame lies; the inset most edges agree on, most closely, counts.
        std::vector<std::pair<double, int>> said;  // inset, edge
        for (double s = f.scale - share; s <= f.scale + share + 1e-12; s += step) {
            said.clear();
            for (size_t i = 0; i < edges.size(); ++i) {
                const int side = m_boxes.at(edges[i].box).side;
                for (double p : edges[i].lines) {
                    const double inset = (p - f.offset - s * edges[i].t) * side;
                    if (inset >= -frame - tolerance && inset <= 2 * kEdge + tolerance)
                        said.emplace_back(inset, int(i));
                }
            }
            for (const auto &[inset, from] : said) {
                if (inset < -frame || inset > 2 * kEdge)
                    continue;
                int count = 0;
                double cost = 0;
                int last = -1;
                double nearest = 0;
                // `said` lists each edge's lines together.
                for (const auto &[other, edge] : said) {
                    const double d = std::fabs(other - inset);
                    if (edge != last) {
                        if (last >= 0 && nearest <= tolerance) {
                            ++count;
                            cost += nearest * nearest;
                        }
                        last = edge;
                        nearest = d;
                    } else {
                        nearest = std::min(nearest, d);
                    }
                }
                if (last >= 0 && nearest <= tolerance) {
                    ++count;
                    cost += nearest * nearest;
                }
                if (count > most || (count == most && cost < closest)) {
                    most = count;
                    closest = cost;
                    bestScale = s;
                    bestInset = inset;
                }
            }
        }
        for (const Edge &e : edges) {
            const double want = f.offset + bestScale * e.t + bestInset * m_boxes.at(e.box).side;
            const double *nearest = nullptr;
            for (const double &p : e.lines)
                if (std::fabs(p - want) <= tolerance && (!nearest || std::fabs(p - want) < std::fabs(*nearest - want)))
                    nearest = &p;
            if (!nearest)
                continue;
            InkCentre out = onTemplate(e.box);
            (alongY ? out.py : out.px) = *nearest;
            seen.push_back(out);
        }
        return true;
    }

    // How far, in template pixels, a printed frame may lie outside its block.
    int frameReach() const
    {
        return int(std::ceil(kFrameReach * std::min(m_size.width(), m_size.height())));
    }

    // Every printed line along the side of outline edge `k` within the reach
    // of the scales still possible, and as far outward as a frame may lie:
    // where the ink summed across the side peaks, each to a tenth of a pixel,
    // relative to the origin.
    std::vector<double> linesAbout(int k, bool alongY, const AxisFit &across, double share, double originSlack) const
    {
        std::vector<double> out;
        const PrintedBox &b = m_boxes.at(k);
        const QRectF r(b.rect);
        const QPointF c = r.center();
        const double t = alongY ? c.y() : c.x();
        const double slack = share * std::fabs(t) + originSlack + 2.0;
        const double frame = frameReach();
        // The block's side across the axis, where what is known of the
        // other axis places it.
        const double o = alongY ? m_origin.y : m_origin.x;
        const double oc = (alongY ? m_origin.x : m_origin.y) + across.offset;
        const double across0 = oc + across.scale * (alongY ? r.left() : r.top());
        const double across1 = oc + across.scale * (alongY ? r.right() + 1 : r.bottom() + 1);
        const int a0 = std::max(0, int(std::lround(across0)));
        const int a1 = std::min(alongY ? m_page.cols : m_page.rows, int(std::lround(across1)));
        const double along = o + t;
        const int p0 = std::max(0, int(std::floor(along - slack - (b.side > 0 ? frame : 0))));
        const int p1 = std::min(alongY ? m_page.rows : m_page.cols,
                                int(std::ceil(along + slack + (b.side < 0 ? frame : 0))) + 1);
        if (a1 - a0 < 8 || p1 - p0 < 3
            || !lookAt(alongY ? cv::Rect(a0, p0, a1 - a0, p1 - p0) : cv::Rect(p0, a0, p1 - p0, a1 - a0)))
            return out;
        // Each position's ink summed across the side, in the same order
        // either way; a line down the page is read row by row.
        std::vector<double> ink(size_t(p1 - p0), 0.0);
        if (alongY) {
            for (int q = p0; q < p1; ++q) {
                const uchar *row = m_page.ptr<uchar>(q);
                double sum = 0;
                forEachInk(row, a0, a1, 1, [&](int a) { sum += m_inkOf[row[a]]; });
                ink[size_t(q - p0)] = sum;
            }
        } else {
            for (int a = a0; a < a1; ++a) {
                const uchar *row = m_page.ptr<uchar>(a);
                forEachInk(row, p0, p1, 1, [&](int q) { ink[size_t(q - p0)] += m_inkOf[row[q]]; });
            }
        }
        // A printed line runs along most of the side.
        const double least = 0.5 * (a1 - a0) * std::max(16.0, 0.25 * m_ink);
        const int n = int(ink.size());
        for (int q = 0; q < n; ++q) {
            if (ink[size_t(q)] < least)
                continue;
            // The darkest within two pixels either way, the first of equals.
            bool peak = true;
            for (int j = std::max(0, q - 2); j <= std::min(n - 1, q + 2) && peak; ++j)
                peak = j == q || (j < q ? ink[size_t(j)] < ink[size_t(q)] : ink[size_t(j)] <= ink[size_t(q)]);
            if (!peak)
                continue;
            double w = 0, m = 0;
            for (int j = std::max(0, q - 2); j <= std::min(n - 1, q + 2); ++j) {
                w += ink[size_t(j)];
                m += ink[size_t(j)] * (j + p0 + 0.5);
            }
            out.push_back(m / w - o);
        }
        return out;
    }

    // Half the room about box `k` along x (or y) that holds its printed
    // bubble and no neighbour's.
    double roomAbout(int k, bool alongY) const
    {
        const QRect &r = m_boxes.at(k).rect;
        const double extent = alongY ? r.height() : r.width();
        // The largest bubble the box may stand for, its line, and room to
        // find it a few pixels off.
        double half = 1.3 * 0.5 * extent / kLeastBoxShare + 2.0;
        for (int j = 0; j < m_boxes.size(); ++j) {
            if (j == k || m_boxes.at(j).outline)
                continue;
            const QRect &o = m_boxes.at(j).rect;
            const bool besides = alongY ? (o.left() <= r.right() && o.right() >= r.left())
                                        : (o.top() <= r.bottom() && o.bottom() >= r.top());
            if (!besides)
                continue;
            const double gap = alongY ? std::fabs(o.center().y() - r.center().y())
                                      : std::fabs(o.center().x() - r.center().x());
            if (gap > 0)
                half = std::min(half, 0.5 * gap);
        }
        return std::max(half, 0.5 * extent);
    }

    // Box `k` as the template places it, its page position not yet found.
    InkCentre onTemplate(int k) const
    {
        const PrintedBox &b = m_boxes.at(k);
        const QPointF c = QRectF(b.rect).center();
        InkCentre out;
        out.tx = c.x();
        out.ty = c.y();
        out.axes = b.axes;
        out.group = b.group;
        out.side = b.side;
        out.piece = b.piece;
        return out;
    }

    // Where the fits put the centre of box `k` on the page.
    cv::Point2d predicted(int k, const AxisFit &fx, const AxisFit &fy) const
    {
        const QPointF c = QRectF(m_boxes.at(k).rect).center();
        return cv::Point2d(m_origin.x + fx.offset + fx.scale * c.x() + fx.lean * c.y(),
                           m_origin.y + fy.offset + fy.scale * c.y() + fy.lean * c.x());
    }

    // The ink's centre of box `k`, looked for where the fits put it.
    bool look(int k, const AxisFit &fx, const AxisFit &fy, double shareX, double shareY, double originSlack,
              InkCentre &out) const
    {
        const PrintedBox &b = m_boxes.at(k);
        const QRectF r(b.rect);
        const QPointF c = r.center();
        out = onTemplate(k);
        double cx = m_origin.x + fx.offset + fx.scale * c.x() + fx.lean * c.y();
        double cy = m_origin.y + fy.offset + fy.scale * c.y() + fy.lean * c.x();
        const double hx = m_roomX[size_t(k)];
        const double hy = m_roomY[size_t(k)];
        double weight = 0;
        // Weighed down towards the room's edges, where a neighbour's ink may
        // come in: a plain window balances on such ink as readily as on the
        // box's own. Flat over the rest, so that a hollow outline is taken
        // about its centre rather than drawn to one of its sides.
        constexpr double kRamp = 0.3;
        std::vector<double> columns;
        cv::Mat own;
        // A large bubble's outline is several pixels wide: every other pixel
        // places it as well, at a quarter of the work.
        const int stride = std::min(hx, hy) >= 24.0 ? 2 : 1;
        // The outline of a bubble, however thin, shows this much ink.
        const double least = (r.width() + r.height()) * std::max(16.0, 0.25 * m_ink) / (stride * stride);
        for (int round = 0; round < 8; ++round) {
            const int x0 = std::max(0, int(std::ceil(cx - hx)));
            const int x1 = std::min(m_page.cols, int(std::floor(cx + hx)) + 1);
            const int y0 = std::max(0, int(std::ceil(cy - hy)));
            const int y1 = std::min(m_page.rows, int(std::floor(cy + hy)) + 1);
            if (x1 - x0 < 2 || y1 - y0 < 2 || !lookAt(cv::Rect(x0, y0, x1 - x0, y1 - y0)))
                return false;
            double plain = 0, w = 0, mx = 0, my = 0;
            columns.resize(size_t(x1 - x0));
            for (int xx = x0; xx < x1; ++xx)
                columns[size_t(xx - x0)] = std::clamp((hx - std::fabs(xx + 0.5 - cx)) / (kRamp * hx), 0.0, 1.0);
            auto weigh = [&](bool ownOnly) {
                plain = w = mx = my = 0;
                for (int yy = y0; yy < y1; yy += stride) {
                    const uchar *row = m_page.ptr<uchar>(yy);
                    const uchar *mine = ownOnly ? own.ptr<uchar>(yy - y0) : nullptr;
                    const double ky = std::clamp((hy - std::fabs(yy + 0.5 - cy)) / (kRamp * hy), 0.0, 1.0);
                    double rowInk = 0, rowWeighed = 0, rowX = 0;
                    forEachInk(row, x0, x1, stride, [&](int xx) {
                        if (mine && !mine[xx - x0])
                            return;
                        const double v = m_inkOf[row[xx]];
                        const double kv = v * columns[size_t(xx - x0)];
                        rowInk += v;
                        rowWeighed += kv;
                        rowX += kv * (xx + 0.5);
                    });
                    plain += rowInk;
                    w += rowWeighed * ky;
                    mx += rowX * ky;
                    my += rowWeighed * ky * (yy + 0.5);
                }
            };
            // A stroke that runs right across the room, side to side or top
            // to bottom, is no part of this box's bubble: a table's ruling,
            // a frame's edge. Where too little is left without it, the
            // bubble's ink runs into it (a filled bubble touching its cell's
            // ruling) and only its straight run is taken away; where even
            // that leaves too little (a row of bubbles that touch), all of
            // it counts.
            const cv::Rect room(x0, y0, x1 - x0, y1 - y0);
            const bool across = crossing(room, own);
            weigh(across);
            if (across && (plain < least || w <= 0) && withoutStrokes(room, r.size(), own))
                weigh(true);
            if (across && (plain < least || w <= 0))
                weigh(false);
            weight = plain;
            if (plain < least || w <= 0)
                return false;
            const double nx = mx / w, ny = my / w;
            const bool still = std::fabs(nx - cx) < 0.1 && std::fabs(ny - cy) < 0.1;
            cx = nx;
            cy = ny;
            if (still)
                break;
        }
        // A centre pulled to where another box's ink lies is no box's centre.
        const double px0 = m_origin.x + fx.offset + fx.scale * c.x() + fx.lean * c.y();
        const double py0 = m_origin.y + fy.offset + fy.scale * c.y() + fy.lean * c.x();
        // Nor is one nearer where the neighbouring row or column belongs.
        if (std::fabs(cx - px0) > std::min(shareX * std::fabs(c.x()) + originSlack + 0.5 * hx, hx)
            || std::fabs(cy - py0) > std::min(shareY * std::fabs(c.y()) + originSlack + 0.5 * hy, hy) || weight <= 0)
            return false;
        out.px = cx - m_origin.x;
        out.py = cy - m_origin.y;
        return true;
    }

    // Whether some stroke of ink runs right across `room`, from side to side
    // or from top to bottom; where one does, `mask` (the size of `room`)
    // marks the ink of every other stroke.
    bool crossing(const cv::Rect &room, cv::Mat &mask) const
    {
        // Such a stroke has ink at both sides of the room, or at its top and
        // its bottom: most rooms have neither, and need no more.
        auto inkAlong = [this](int x0, int y0, int x1, int y1) {
            for (int y = y0; y < y1; ++y) {
                const uchar *row = m_page.ptr<uchar>(y);
                for (int x = x0; x < x1; ++x)
                    if (row[x] < m_inkLimit)
                        return true;
            }
            return false;
        };
        const int right = room.x + room.width, bottom = room.y + room.height;
        const bool sides = inkAlong(room.x, room.y, room.x + 1, bottom) && inkAlong(right - 1, room.y, right, bottom);
        const bool ends = inkAlong(room.x, room.y, right, room.y + 1) && inkAlong(room.x, bottom - 1, right, bottom);
        if (!sides && !ends)
            return false;
        const cv::Mat ink = m_page(room) < m_inkLimit;
        cv::Mat labels, stats, centroids;
        const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
        std::vector<uchar> inside(size_t(std::max(n, 1)), 0);
        bool any = false;
        for (int j = 1; j < n; ++j) {
            const bool across = stats.at<int>(j, cv::CC_STAT_WIDTH) == room.width;
            const bool down = stats.at<int>(j, cv::CC_STAT_HEIGHT) == room.height;
            inside[size_t(j)] = !across && !down;
            any = any || across || down;
        }
        if (!any)
            return false;
        mask.create(room.size(), CV_8UC1);
        for (int r = 0; r < room.height; ++r) {
            const int *label = labels.ptr<int>(r);
            uchar *out = mask.ptr<uchar>(r);
            for (int c = 0; c < room.width; ++c)
                out[c] = inside[size_t(label[c])];
        }
        return true;
    }

    // `mask` (the size of `room`) marks the ink of `room` that runs straight
    // no further than the bubble `box` is wide and high, turned as far as a
    // page is read; false where all of it does.
    bool withoutStrokes(const cv::Rect &room, QSizeF box, cv::Mat &mask) const
    {
        const cv::Mat ink = m_page(room) < m_inkLimit;
        // A thin ruling on a turned page steps a pixel across now and then,
        // and runs on.
        auto strokes = [&ink](int length, bool down) {
            cv::Mat out;
            cv::dilate(ink, out, cv::Mat::ones(down ? 1 : 3, down ? 3 : 1, CV_8UC1));
            cv::morphologyEx(out, out, cv::MORPH_OPEN, cv::Mat::ones(down ? length : 1, down ? 1 : length, CV_8UC1));
            return cv::Mat(out & ink);
        };
        const cv::Mat along = strokes(std::min(room.width, int(std::ceil(box.width() * kStroke)) + 2), false)
                              | strokes(std::min(room.height, int(std::ceil(box.height() * kStroke)) + 2), true);
        if (cv::countNonZero(along) == 0)
            return false;
        mask = ink & ~along;
        return true;
    }

    // Calls `use` with every pixel x of `row` from `from` to before `to`,
    // every `stride`-th (1 or 2), that is ink, in order. Paper adds nothing
    // to any sum; most of what is looked at is paper, passed over 16 pixels
    // at a time.
    template <typename Use>
    void forEachInk(const uchar *row, int from, int to, int stride, Use &&use) const
    {
        int x = from;
#ifdef OMR_SSE2
        if (m_inkLimit <= 0)
            return;
        const __m128i limit = _mm_set1_epi8(char(m_inkLimit - 1));
        const unsigned every = stride == 1 ? 0xFFFFu : 0x5555u;
        for (; x + 16 <= to; x += 16) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
            // Ink: at most the limit less one, unsigned.
            unsigned ink = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(pixels, limit), pixels))) & every;
            while (ink) {
                use(x + lowestBit(ink));
                ink &= ink - 1;
            }
        }
#endif
        for (; x < to; x += stride) {
            if (row[x] < m_inkLimit)
                use(x);
        }
    }

    // Draws a rectangle of a page drawn on demand before it is looked at;
    // false where it could not be drawn.
    bool lookAt(const cv::Rect &r) const { return !m_drawn || m_drawn(r); }

    const cv::Mat &m_page;
    cv::Point2d m_origin;
    const QVector<PrintedBox> &m_boxes;
    QSize m_size;
    DrawnOver m_drawn;
    double m_ink = 0;
    // How far each grey lies below the ink's limit (0 at and above it), and
    // the first grey that is not ink.
    std::array<double, 256> m_inkOf {};
    int m_inkLimit = 0;
    std::vector<double> m_roomX, m_roomY;
    bool m_refuted = false;
};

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
    out.doubtX = x.measured ? std::fabs(x.value - out.x) : 0.0;
    out.doubtY = y.measured ? std::fabs(y.value - out.y) : 0.0;
    if (!x.measured)
        out.roughX = x.rough;
    if (!y.measured)
        out.roughY = y.rough;
    if (features) {
        out.textSpanX = features->spanX;
        out.textSpanY = features->spanY;
    }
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
    for (const BubbleBlock &b : bubbleBlocks(model, pageId))
        for (const QRect &r : b.boxes)
            boxes << PrintedBox{r, PrintedBox::AlongBoth, false, b.kind == BubbleBlock::Code ? 1 : 0, 0, b.piece};
    // A block's outline: a thin band about each edge.
    auto addOutline = [&boxes](const QRect &r) {
        if (r.width() <= 4 * kEdge || r.height() <= 4 * kEdge)
            return;
        boxes << PrintedBox{QRect(r.x(), r.y() - kEdge, r.width(), 2 * kEdge), PrintedBox::AlongY, true, 0, 1}
              << PrintedBox{QRect(r.x(), r.y() + r.height() - kEdge, r.width(), 2 * kEdge), PrintedBox::AlongY, true, 0, -1}
              << PrintedBox{QRect(r.x() - kEdge, r.y(), 2 * kEdge, r.height()), PrintedBox::AlongX, true, 0, 1}
              << PrintedBox{QRect(r.x() + r.width() - kEdge, r.y(), 2 * kEdge, r.height()), PrintedBox::AlongX, true, 0, -1};
    };
    for (const SubjectSection &section : model.subjectSections)
        if (section.page == pageId)
            addOutline(section.rect);
    for (const OptionalSubjectSection &section : model.optionalSubjectSections)
        if (section.page == pageId)
            addOutline(section.rect);
    return boxes;
}

double leastTolerance(const QVector<PrintedBox> &boxes, bool alongY)
{
    double least = std::numeric_limits<double>::infinity();
    for (const PrintedBox &b : boxes)
        if (!b.outline && (b.axes & (alongY ? PrintedBox::AlongY : PrintedBox::AlongX)))
            least = std::min(least, std::max(2.0, (alongY ? b.rect.height() : b.rect.width()) / 4.0));
    return least;
}

namespace {

// Per axis, how many tolerances away from the origin the farthest box the
// page reads lies: a scale off by 1 / lever moves it by its whole tolerance.
// A bubble is read right while it lies within a quarter of its size; an
// edge of a subjective block is cut within two pixels either way.
double leverOf(const QVector<PrintedBox> &boxes, bool alongY, bool outlines)
{
    double lever = 0;
    for (const PrintedBox &b : boxes) {
        if (!(b.axes & (alongY ? PrintedBox::AlongY : PrintedBox::AlongX)) || (!outlines && b.outline))
            continue;
        const QRect &r = b.rect;
        const double from = alongY ? r.y() : r.x();
        const double extent = alongY ? r.height() : r.width();
        const double reach = b.outline ? std::fabs(from + extent / 2.0) : std::max(std::fabs(from), std::fabs(from + extent));
        // A block is cut with a margin of a few pixels about it.
        const double tolerance = b.outline ? 8.0 : std::max(2.0, extent / 4.0);
        lever = std::max(lever, reach / tolerance);
    }
    return lever;
}

// The farthest bubble from the origin along an axis, template pixels.
double reachOf(const QVector<PrintedBox> &boxes, bool alongY)
{
    double reach = 0;
    for (const PrintedBox &b : boxes)
        if (!b.outline && (b.axes & (alongY ? PrintedBox::AlongY : PrintedBox::AlongX)))
            reach = std::max(reach, std::fabs(alongY ? QRectF(b.rect).center().y() : QRectF(b.rect).center().x()));
    return reach;
}

// A fit that reached this share of the farthest bubble placed the page's
// boxes; one that stopped shorter may have started off.
constexpr double kWholeReach = 0.9;

enum class Verdict { None, Unit, Scaled };

// How far a fit's scale may lie from the page's own: its spread, and as much
// as a template draws its boxes off their bubbles over the reach of the
// boxes it fitted. A block farther out than those boxes is off by this
// much times its own distance.
double fitDoubt(const AxisFit &f)
{
    return kClearly * f.spread + (f.reach > 0 ? kTemplateOffset / f.reach : 0.0);
}

// Scale 1 unless the fit places the boxes better at another scale by clearly
// more than its spread, and that scale moves the farthest box by a real part
// of its tolerance; a fit too loose to place that box within its tolerance
// decides nothing.
// `read`: the lever of what must be placed within its tolerance (the
// bubbles, or the blocks on a page of blocks only); `all`: of everything the
// page reads or cuts.
Verdict verdictOf(const AxisFit &f, double read, double all)
{
    // Questions placed one by one and dragged off their bubbles move the
    // farthest box no further at the scale fitted to their drags than at 1:
    // only the boxes' own scatter about their questions makes a fit loose.
    if (!f.fitted || read <= 0 || kClearly * f.ownSpread * read > 1.0)
        return Verdict::None;
    const double off = std::fabs(f.scale - 1.0);
    return off <= fitDoubt(f) || off * std::max(read, all) <= 0.5 ? Verdict::Unit : Verdict::Scaled;
}

// The turn left in the page as the fits' leans show it (radians, as atan2
// grows), where it is clearly more than their spread; 0 otherwise. A turn
// moves a box across x by -turn times its y, across y by turn times its x.
double turnOf(const AxisFit &fx, const AxisFit &fy)
{
    double sum = 0, weights = 0;
    auto add = [&](const AxisFit &f, double turn) {
        if (!f.fitted || !std::isfinite(f.leanSpread) || f.leanSpread <= 0)
            return;
        const double w = 1.0 / (f.leanSpread * f.leanSpread);
        sum += w * turn;
        weights += w;
    };
    add(fx, -fx.lean / fy.scale);
    add(fy, fy.lean / fx.scale);
    if (weights <= 0)
        return 0.0;
    const double turn = sum / weights;
    return std::fabs(turn) > kClearly / std::sqrt(weights) ? turn : 0.0;
}

// One axis's part of a page scale, so that each step is written once for
// both axes.
struct AxisOf {
    double &value;
    ScaleBasis &basis;
    double &doubt;
    double &originDoubt;
    bool &text;
    double &rough;
};

AxisOf axisOf(PageScale &s, bool alongY)
{
    return alongY ? AxisOf{s.y, s.basisY, s.doubtY, s.originDoubtY, s.textY, s.roughY}
                  : AxisOf{s.x, s.basisX, s.doubtX, s.originDoubtX, s.textX, s.roughX};
}

// What the printed boxes' ink shows along each axis of a page whose turn is
// known: the fits, and nothing decided from them.
struct InkFits {
    AxisFit x, y;
};

InkFits fitByInk(const PageScale &scale, const cv::Mat &page, cv::Point2d origin, const QVector<PrintedBox> &boxes,
                 QSize pageSize, double turnLeft, const DrawnOver &drawn)
{
    InkFits out;
    if (page.empty() || page.type() != CV_8UC1)
        return out;
    const bool needX = !std::isfinite(scale.x) || scale.textX;
    const bool needY = !std::isfinite(scale.y) || scale.textY;
    InkFinder finder(page, origin, boxes, pageSize, drawn);
    AxisFit &fx = out.x, &fy = out.y;
    // Measured by the anchors and corner points: known to a tenth of a percent.
    const double startX = needX && !scale.textX ? kUnknown : scale.x;
    const double startY = needY && !scale.textY ? kUnknown : scale.y;
    finder.find(startX, startY, needX ? kRoughTextScale : 0.001, needY ? kRoughTextScale : 0.001, turnLeft, fx, fy);
    const bool marks = std::any_of(boxes.begin(), boxes.end(), [](const PrintedBox &b) { return !b.outline; });
    // Where the first search could not place the boxes nearest the origin
    // within half their pitch, or stopped short of the farthest bubbles,
    // it starts again from every scale the range holds, a percent apart,
    // each start placing the nearest boxes surely; the start whose growth
    // places most boxes most closely is taken. Every start grows outward
    // under the same rule, so none settles on a neighbouring row.
    auto whole = [&](const AxisFit &f, bool alongY) {
        const Verdict v = verdictOf(f, leverOf(boxes, alongY, !marks), leverOf(boxes, alongY, true));
        return v != Verdict::None && f.reach >= kWholeReach * reachOf(boxes, alongY);
    };
    // Boxes that contradict the printed text's value near the origin
    // measure the axis on their own, to be weighed against it.
    const bool contradicted = finder.refuted();
    const bool againX = needX && (!scale.textX || contradicted) && !whole(fx, false);
    const bool againY = needY && (!scale.textY || contradicted) && !whole(fy, true);
    if (!marks || !(againX || againY))
        return out;
    auto placed = [&](const AxisFit &gx, const AxisFit &gy) {
        return std::make_pair((againX ? gx.count : 0) + (againY ? gy.count : 0),
                              -((againX ? gx.spread : 0.0) + (againY ? gy.spread : 0.0)));
    };
    auto counts = [&](const AxisFit &gx, const AxisFit &gy) {
        return (!againX || gx.fitted) && (!againY || gy.fitted);
    };
    bool any = counts(fx, fy);
    std::pair<int, double> most = placed(fx, fy);
    const int firstX = fx.count, firstY = fy.count;
    for (double start = kMinReadableScale - 0.01; start <= kMaxReadableScale + 0.015; start += 0.01) {
        AxisFit gx, gy;
        finder.find(againX ? start : startX, againY ? start : startY, againX ? kSeedSlack : kRoughTextScale,
                    againY ? kSeedSlack : kRoughTextScale, turnLeft, gx, gy);
        if (!counts(gx, gy))
            continue;
        // A try that finds only a few of the boxes the first look found
        // places them at any scale, its lean taking up the rest: it must
        // find at least half as many.
        if ((againX && gx.count * 2 < firstX) || (againY && gy.count * 2 < firstY))
            continue;
        const auto p = placed(gx, gy);
        if (!any || p > most) {
            any = true;
            most = p;
            // An axis placed by fewer boxes the first time is placed as
            // this start places it.
            if (againX || gx.count > fx.count)
                fx = gx;
            if (againY || gy.count > fy.count)
                fy = gy;
        }
    }
    return out;
}

// A page printed or scanned off scale is scaled alike along both axes; a feed
// that slips stretches one of them by far more than the boxes' doubt. Each
// axis's fit also carries how far the template drew its boxes off the print's
// pitch along it, which is what that doubt allows for. Where the two scales
// lie within it of each other the boxes cannot tell them apart, and reading
// each at its own would only add each axis's drawing error to the page:
// both are read at their mean, which may lie that much further from each.
PageScale alikeAxesAsOne(PageScale s)
{
    if (s.conflict || s.basisX != ScaleBasis::Boxes || s.basisY != ScaleBasis::Boxes || !std::isfinite(s.x)
        || !std::isfinite(s.y) || s.x == 1.0 || s.y == 1.0)
        return s;
    if (std::fabs(s.x - s.y) > std::max(s.doubtX, s.doubtY))
        return s;
    const double mean = (s.x + s.y) / 2.0;
    s.doubtX += std::fabs(mean - s.x);
    s.doubtY += std::fabs(mean - s.y);
    s.x = s.y = mean;
    return s;
}

} // namespace

PageScale settleFromPage(const PageScale &scale, const cv::Mat &page, cv::Point2d origin,
                         const QVector<PrintedBox> &boxes, QSize pageSize, double turnLeft, const DrawnOver &drawn)
{
    const bool want[2] = {!std::isfinite(scale.x) || scale.textX, !std::isfinite(scale.y) || scale.textY};
    const bool marks = std::any_of(boxes.begin(), boxes.end(), [](const PrintedBox &b) { return !b.outline; });
    // 1. The boxes' ink, on a page whose turn is known (a page deskewed
    // along anchors across the diagonal is left turned by a tilt the ink
    // does not look for).
    PageScale ink = scale;
    if (!scale.turnFollowsLine) {
        const InkFits fits = fitByInk(scale, page, origin, boxes, pageSize, turnLeft, drawn);
        for (bool alongY : {false, true}) {
            const AxisFit &f = alongY ? fits.y : fits.x;
            const AxisOf a = axisOf(ink, alongY);
            if (!want[alongY])
                continue;
            // Where the page grades marks, its bubbles must be read right
            // and its blocks are cut at the scale they tell; on a page of
            // blocks only, the blocks' outlines measure it, all of them in
            // one scale. The anchors place the origin within a pixel or two:
            // outlines that would move it further took a frame's line for a
            // block's edge.
            if (!marks
                && (!(f.allKept && f.worst <= kSnapPixels)
                    || std::fabs(f.offset) > kOriginSlack + kClearly * f.offsetSpread))
                continue;
            const Verdict v = verdictOf(f, leverOf(boxes, alongY, !marks), leverOf(boxes, alongY, true));
            // A frame's line lies a little inside or outside the block's
            // edge as it was drawn: outlines alone tell a scaled page only
            // where their edges tell that inset apart from the scale.
            if (v == Verdict::None || (v == Verdict::Scaled && !marks && !f.insetFitted))
                continue;
            a.basis = ScaleBasis::Boxes;
            if (v == Verdict::Scaled) {
                a.value = f.scale;
                a.doubt = fitDoubt(f);
                a.originDoubt = kClearly * f.offsetSpread;
                continue;
            }
            a.value = 1.0;
            // The page may lie as far off 1 as the boxes show it, within
            // their spread. Held to the origin, boxes that all sit a pixel
            // off it show a small scale that, each group placed by its own
            // offset, they do not: that pixel is the origin's doubt, not the
            // scale's.
            bool off = std::fabs(f.scale - 1.0) > kClearly * f.spread;
            a.doubt = std::fabs(f.scale - 1.0) + kClearly * f.spread;
            if (off && std::fabs(f.freeScale - 1.0) <= kClearly * f.freeScaleSpread) {
                off = false;
                a.doubt = std::fabs(f.freeScale - 1.0) + kClearly * f.freeScaleSpread;
            }
            // The origin stays where it was found: the boxes show it that
            // far off, within their spread. A printed text's match places
            // it exactly only on a page at the template's scale: where the
            // boxes show the page off 1 beyond their spread, it may be off
            // by its own doubt as well.
            a.originDoubt = std::fabs(f.offset) + kClearly * f.offsetSpread;
            if (off)
                a.originDoubt = std::max(a.originDoubt, kTextOriginDoubt);
        }
        ink.turnLeft = turnOf(fits.x, fits.y);
        // What the boxes measured must agree with what the printed text
        // told of the axis, within both their spreads: the text's match is
        // good to a percent, its rough value to two, and neither closer than
        // its points' ends over their span. Where they disagree, the weaker
        // gives way. A fit that leaves a box it kept further off than a
        // quarter of the smallest bubble (pulled by shaded columns or
        // letters in the bubbles) tells the axis nothing, and the text's
        // value stands; a fit that places every box it kept that closely
        // stands against a text match, which a short or turned patch may
        // put two percent off, or more where its points span a line or two.
        // Only a firm fit and the text disagreeing beyond both refuse the
        // page: one of them is wrong, and neither is read.
        for (bool alongY : {false, true}) {
            const AxisFit &f = alongY ? fits.y : fits.x;
            const AxisOf a = axisOf(ink, alongY);
            const bool measured = alongY ? scale.textY : scale.textX;
            const double before = alongY ? scale.y : scale.x;
            const double text = measured ? before : alongY ? scale.roughY : scale.roughX;
            if (!want[alongY] || !marks || !std::isfinite(text) || a.basis != ScaleBasis::Boxes)
                continue;
            // Read at 1 within the fit's doubt: the fit's own scale is what
            // the boxes showed.
            const double shown = a.value == 1.0 ? f.scale : a.value;
            // A rough value, along the short side of a small patch, may be
            // off by twice that; either, by as much as the match may place
            // the ends of its points off over the span they cover.
            const double span = alongY ? scale.textSpanY : scale.textSpanX;
            const double ends = span > 0 ? 2.0 * kMatchReach / span : 0.0;
            const double roughOff = std::max(2.0 * kRoughTextScale, ends);
            const double off = std::fabs(shown - text);
            if (off <= (measured ? std::max(kRoughTextScale, ends) : roughOff) + kClearly * f.spread)
                continue;
            if (f.worst > leastTolerance(boxes, alongY)) {
                PageScale given = scale;
                const AxisOf g = axisOf(given, alongY);
                a.value = g.value;
                a.basis = g.basis;
                a.doubt = g.doubt;
                a.originDoubt = g.originDoubt;
                continue;
            }
            if (off <= roughOff + kClearly * f.spread)
                continue;
            ink.conflict = alongY ? 'y' : 'x';
            ink.conflictBoxes = shown;
            ink.conflictText = text;
            a.value = kUnknown;
        }
        // Across the diagonal the anchors' line must be as long as the two
        // axes the boxes measured make it.
        if (marks && !ink.conflict && std::isfinite(scale.lineRatio) && std::isfinite(ink.x) && std::isfinite(ink.y)
            && (ink.basisX == ScaleBasis::Boxes || ink.basisY == ScaleBasis::Boxes)) {
            const double ratio = lineRatioAt(scale, ink.x, ink.y);
            if (std::fabs(ratio - scale.lineRatio) > kLineAgreement + std::max(ink.doubtX, ink.doubtY)) {
                ink.conflict = 'l';
                ink.x = ink.y = kUnknown;
            }
        }
        // Boxes that contradict the printed text or the anchors' line:
        // refused, not measured again.
        if (ink.conflict || ((!want[0] || ink.basisX == ScaleBasis::Boxes) && (!want[1] || ink.basisY == ScaleBasis::Boxes))) {
            for (bool alongY : {false, true}) {
                const AxisOf a = axisOf(ink, alongY);
                if (!want[alongY])
                    continue;
                a.text = false;
                if (std::isfinite(a.value))
                    a.rough = kUnknown;
            }
            ink.unknownAxis = unknownOf(ink.x, ink.y);
            return alikeAxesAsOne(ink);
        }
    }
    // 2. The boxes' edges, where they stand out from the paper, measure only
    // what nothing else measured: an axis the text measured keeps the text's
    // value where the ink could not weigh it. They serve a page deskewed
    // along anchors across the diagonal, a page of blocks only whose
    // frames' ink could not tell the scale, and an axis whose bubbles the
    // ink could not place surely.
    const bool byInk[2] = {want[0] && ink.basisX == ScaleBasis::Boxes, want[1] && ink.basisY == ScaleBasis::Boxes};
    const bool need[2] = {!std::isfinite(scale.x), !std::isfinite(scale.y)};
    if (!need[0] && !need[1] && !byInk[0] && !byInk[1])
        return scale;
    const EdgeScale edges = need[0] || need[1]
                                ? scaleByEdges(scale, page, origin, boxes, pageSize, turnLeft, need[0], need[1], drawn)
                                : EdgeScale{scale.x, scale.y, 0.0, 0.0};
    PageScale out = scale;
    out.x = edges.x;
    out.y = edges.y;
    for (bool alongY : {false, true}) {
        const AxisOf a = axisOf(out, alongY);
        double raw = alongY ? edges.rawY : edges.rawX;
        const bool byEdges = std::isfinite(a.value) && need[alongY];
        // 3. What nothing measured: the text's rough value's choice.
        if (!std::isfinite(a.value)) {
            a.value = chosenByRough(a.rough, alongY ? out.x : out.y);
            raw = std::isfinite(a.value) && std::isfinite(a.rough) ? std::fabs(a.rough - a.value) : 0.0;
        }
        if (need[alongY]) {
            a.doubt = std::max(a.doubt, raw);
            a.basis = byEdges ? ScaleBasis::Boxes : ScaleBasis::Rough;
        }
    }
    // An axis the ink measured stands as the ink measured it.
    for (bool alongY : {false, true}) {
        const AxisOf a = axisOf(out, alongY), i = axisOf(ink, alongY);
        if (byInk[alongY]) {
            a.value = i.value;
            a.basis = ScaleBasis::Boxes;
            a.text = false;
            a.doubt = i.doubt;
            a.originDoubt = i.originDoubt;
        }
        if (std::isfinite(a.value))
            a.rough = kUnknown;
    }
    out.unknownAxis = unknownOf(out.x, out.y);
    return alikeAxesAsOne(out);
}

FrameCheck checkTemplateFrame(const cv::Mat &page, cv::Point2d origin, const QVector<PrintedBox> &boxes,
                              QSize pageSize, double turnLeft, const DrawnOver &drawn, bool mended, int byMarks)
{
    FrameCheck out;
    const bool marks = std::any_of(boxes.begin(), boxes.end(), [](const PrintedBox &b) { return !b.outline; });
    if (!marks || page.empty() || page.type() != CV_8UC1)
        return out;
    InkFinder finder(page, origin, boxes, pageSize, drawn);
    AxisFit fx, fy;
    // Held to the template's scale, as far as the seeds of a second search
    // may be off: the rows near the origin then tell a scale that was
    // missed before the farther ones are looked for.
    // The origin is what is checked: it holds no box in place.
    finder.find(1.0, 1.0, kSeedSlack, kSeedSlack, turnLeft, fx, fy, 0.0, false);
    auto judge = [&](AxisFit f, bool alongY, double &scale, double &shift, bool &off, double &doubt,
                     double &originDoubt, bool &told) {
        const double read = leverOf(boxes, alongY, false), all = leverOf(boxes, alongY, true);
        Verdict v = verdictOf(f, read, all);
        // A fit that does not place its boxes, too loose to place the
        // farthest or leaving one it kept beyond its tolerance: far rows
        // found on their neighbours' places, or blocks drawn off their
        // print (letters printed over the circles of the row above). It
        // tells neither the scale nor the origin: each block is placed
        // where its own bubbles are. Along an axis the anchors and corner
        // points did not measure, the axis is measured again as a page's
        // is, outward from every scale of the range: a scale that places
        // the boxes is what the frame missed. Along one they measured, the
        // frame is good to a tenth of a percent: a scale found percents off
        // it is a fit through the print about the bubbles.
        // A fit that moves the origin by a bubble or more may have put
        // each row on its neighbour (in rows of one pitch, that moves it a
        // pitch): it is measured again as a loose fit is, and the fit
        // placing more of the boxes is taken.
        double least = std::numeric_limits<double>::infinity();
        for (const PrintedBox &b : boxes)
            if (!b.outline)
                least = std::min(least, double(alongY ? b.rect.height() : b.rect.width()));
        const double tolerance = leastTolerance(boxes, alongY);
        const bool loose = v == Verdict::None || f.worst > tolerance;
        if (f.fitted && (loose || std::fabs(f.offset) >= least)) {
            if (loose)
                v = Verdict::None;
            if (!(byMarks & (alongY ? PrintedBox::AlongY : PrintedBox::AlongX))) {
                PageScale unknown;
                (alongY ? unknown.y : unknown.x) = kUnknown;
                const InkFits again = fitByInk(unknown, page, origin, boxes, pageSize, turnLeft, drawn);
                const AxisFit &g = alongY ? again.y : again.x;
                if (verdictOf(g, read, all) == Verdict::Scaled && g.worst <= tolerance
                    && (loose || g.count > f.count)) {
                    f = g;
                    v = Verdict::Scaled;
                }
            }
        }
        // A frame already mended by what its bubbles showed is refuted only
        // beyond all its fit cannot tell: the origin holds nothing, so a
        // template drawing its boxes a pixel off their print weighs over the
        // span of the boxes fitted, not over their distance from the origin.
        // The frame is off by what the bubbles show, and once mended by that
        // allowance too: the measure it replaced tells nothing of it.
        const double cannotTell = kClearly * f.spread + kTemplateOffset / std::max(f.span, 1.0);
        if (mended && v == Verdict::Scaled && std::fabs(f.scale - 1.0) <= cannotTell)
            v = Verdict::Unit;
        if (f.fitted)
            doubt = std::fabs(f.scale - 1.0) + (mended ? cannotTell : 0.0);
        told = f.fitted && v != Verdict::None;
        if (told)
            originDoubt = std::fabs(f.offset);
        if (v == Verdict::Scaled) {
            scale = f.scale;
            shift = f.offset;
            off = true;
            out.inPlace = false;
            return;
        }
        // In place along this axis, the bubbles may still show it clearly
        // off 1, by too little to move one off its box: where another axis
        // is mended, this one is mended to what they show with it, or the
        // check after could find it off by a hair more than it let pass.
        if (v == Verdict::Unit && std::fabs(f.scale - 1.0) > fitDoubt(f))
            scale = f.scale;
        // The origin: off by a quarter of the smallest bubble, beyond what a
        // template draws its boxes off their bubbles.
        if (f.fitted && v != Verdict::None && std::isfinite(least)
            && std::fabs(f.offset) > least / 4.0 + kTemplateOffset + kClearly * f.offsetSpread) {
            shift = f.offset;
            off = true;
            out.inPlace = false;
        }
    };
    judge(fx, false, out.x, out.shift.x, out.offX, out.doubtX, out.originDoubtX, out.toldX);
    judge(fy, true, out.y, out.shift.y, out.offY, out.doubtY, out.originDoubtY, out.toldY);
    return out;
}

QString frameOffText(int pageId, double x, double y, const FrameCheck &left)
{
    QStringList off;
    auto axis = [&off](const QString &name, bool isOff, double scale, double shift) {
        if (isOff)
            off << QStringLiteral("%1还差 %2%、%3 像素").arg(name, percent(scale - 1.0), QString::number(shift, 'f', 1));
    };
    axis(QStringLiteral("横向"), left.offX, left.x, left.shift.x);
    axis(QStringLiteral("纵向"), left.offY, left.y, left.shift.y);
    return QStringLiteral("第 %1 页答卷图片的大小测得与填涂项的位置不符：按横向 %2%、纵向 %3% 对齐后，填涂项%4，"
                          "不能可靠识别。")
               .arg(pageId)
               .arg(percent(x), percent(y), off.join(QStringLiteral("，")))
           + scaleAdvice();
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
    // Every scale of the range: a rough value, or outlines set aside as
    // telling no one scale, rule none out.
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
    const QString check = scaleAdvice();
    // An axis measured beyond the range is the cause, whatever the other.
    const bool xBeyond = std::isfinite(scale.x) && !inRange(scale.x);
    const bool yBeyond = std::isfinite(scale.y) && !inRange(scale.y);
    if ((xBeyond || yBeyond) && (!std::isfinite(scale.x) || !std::isfinite(scale.y))) {
        const bool xKnown = std::isfinite(scale.x);
        return QStringLiteral("第 %1 页答卷图片的大小%2是模板的 %3%，超出可识别的 %4% 至 %5%。")
                   .arg(pageId)
                   .arg(xKnown ? QStringLiteral("横向") : QStringLiteral("纵向"))
                   .arg(percent(xKnown ? scale.x : scale.y), percent(kMinReadableScale), percent(kMaxReadableScale))
               + check;
    }
    if (scale.conflict == 'x' || scale.conflict == 'y')
        return QStringLiteral("第 %1 页答卷图片的大小%2由填涂项测得是模板的 %3%，与印刷体文字测得的 %4% 不符，不能可靠识别。")
                   .arg(pageId)
                   .arg(scale.conflict == 'x' ? QStringLiteral("横向") : QStringLiteral("纵向"))
                   .arg(percent(scale.conflictBoxes), percent(scale.conflictText))
               + check;
    if (scale.conflict == 'l')
        return QStringLiteral("第 %1 页答卷图片的大小由填涂项测得与两个定位点之间的距离不符，不能可靠识别。").arg(pageId) + check;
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

QRect heldByDoubt(const QRect &r, const PageScale &scale)
{
    // An edge at distance e from the origin lies anywhere within e times
    // the doubt of where the scale read puts it, and the origin's doubt
    // beside that; a turn moves it by up to the block's reach across. A
    // block is held along an axis where that moves either edge beyond the
    // snap, and then at both: the near edge's doubt, under the snap alone,
    // is as real as the far one's.
    const double reachX = std::max(std::abs(r.x()), std::abs(r.x() + r.width()));
    const double reachY = std::max(std::abs(r.y()), std::abs(r.y() + r.height()));
    auto hold = [](int from, int to, double doubt, double originDoubt, double turned, int &lo, int &hi) {
        lo = from;
        hi = to;
        const double a = std::fabs(double(from)) * doubt + originDoubt + turned;
        const double b = std::fabs(double(to)) * doubt + originDoubt + turned;
        if (a > kSnapPixels || b > kSnapPixels) {
            lo = from - int(std::ceil(a));
            hi = to + int(std::ceil(b));
        }
    };
    int left, right, top, bottom;
    hold(r.x(), r.x() + r.width(), scale.doubtX, scale.originDoubtX, scale.turnDoubt * reachY, left, right);
    hold(r.y(), r.y() + r.height(), scale.doubtY, scale.originDoubtY, scale.turnDoubt * reachX, top, bottom);
    return QRect(left, top, right - left, bottom - top);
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
    // A subjective block is cut whole within the measure's doubt as well.
    auto block = [&s, &page](const QRect &r) {
        const QRect held = heldByDoubt(coveringRect(r, s, QRect()), s);
        return !page.isNull() && page.contains(scaledRect(r, s)) ? held.intersected(page) : held;
    };
    for (SubjectSection &section : out.subjectSections)
        if (section.page == pageId)
            section.rect = block(section.rect);
    for (OptionalGroup &group : out.optionalGroups) {
        if (group.page != pageId)
            continue;
        group.rect = scaledRect(group.rect, s);
        group.markPointWidth = scaled(group.markPointWidth, s.x);
        group.markPointHeight = scaled(group.markPointHeight, s.y);
    }
    for (OptionalSubjectSection &section : out.optionalSubjectSections)
        if (section.page == pageId)
            section.rect = block(section.rect);
    return out;
}
