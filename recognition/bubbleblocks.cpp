#include "bubbleblocks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Where the mark reader puts option `i` of `n` along `length` (see markreader).
int laidOut(int i, int length, int bubble, int n)
{
    const float step = n > 1 ? float(length - bubble) / float(n - 1) : 0.0f;
    return int(float(i) * step);
}

BubbleBlock questionBlock(const ObjectItem &item, BubbleBlock::Kind kind, int index)
{
    BubbleBlock b;
    b.kind = kind;
    b.index = index;
    b.area = item.rect;
    if (item.abnormal) {
        b.piece = item.item;
        for (const OptionBox &o : item.options)
            b.boxes << QRect(o.x, o.y, o.width, o.height);
        return b;
    }
    const int n = item.optionCount;
    const int w = item.markPointWidth;
    const int h = item.markPointHeight;
    if (n <= 0 || w <= 0 || h <= 0)
        return b;
    const bool sideBySide = item.optionDirection == 0;
    for (int i = 0; i < n; ++i) {
        const int at = laidOut(i, sideBySide ? item.rect.width() : item.rect.height(), sideBySide ? w : h, n);
        b.boxes << (sideBySide ? QRect(item.rect.x() + at, item.rect.y(), w, h)
                               : QRect(item.rect.x(), item.rect.y() + at, w, h));
    }
    return b;
}

// Nearest distance between two boxes' centres along x (or y) among boxes
// side by side across it; 0 where the block has one bubble along that axis.
double pitchOf(const QVector<QRect> &boxes, bool alongY)
{
    double pitch = 0;
    for (int i = 0; i < boxes.size(); ++i)
        for (int j = 0; j < boxes.size(); ++j) {
            const QRect &a = boxes.at(i);
            const QRect &b = boxes.at(j);
            const bool besides = alongY ? (a.left() <= b.right() && a.right() >= b.left())
                                        : (a.top() <= b.bottom() && a.bottom() >= b.top());
            const double d = alongY ? std::fabs(QRectF(a).center().y() - QRectF(b).center().y())
                                    : std::fabs(QRectF(a).center().x() - QRectF(b).center().x());
            if (i != j && besides && d > 0 && (pitch == 0 || d < pitch))
                pitch = d;
        }
    return pitch;
}

// The mean size of a block's boxes.
cv::Size2d meanBox(const QVector<QRect> &boxes)
{
    cv::Size2d m;
    for (const QRect &r : boxes) {
        m.width += r.width();
        m.height += r.height();
    }
    return boxes.isEmpty() ? m : cv::Size2d(m.width / boxes.size(), m.height / boxes.size());
}

// How far a block may be moved to where its bubbles lie: well within half
// the pitch to the neighbouring bubble, or within half its own size where it
// has none along that axis.
cv::Point2d limitsOf(const QVector<QRect> &boxes)
{
    const cv::Size2d box = meanBox(boxes);
    const double pitchX = pitchOf(boxes, false), pitchY = pitchOf(boxes, true);
    return cv::Point2d(pitchX > 0 ? 0.4 * pitchX : 0.5 * box.width, pitchY > 0 ? 0.4 * pitchY : 0.5 * box.height);
}

QString blockName(const BubbleBlock &b, const TemplateModel &model)
{
    switch (b.kind) {
    case BubbleBlock::Code:
        return QStringLiteral("考号区");
    case BubbleBlock::Question:
        return QStringLiteral("第 %1 题").arg(model.objectItems.at(b.index).item);
    case BubbleBlock::OptionalQuestion:
        return QStringLiteral("选做题第 %1 题").arg(model.optionalObjectItems.at(b.index).item);
    case BubbleBlock::OptionalGroup:
        return QStringLiteral("选做题组（%1）").arg(model.optionalGroups.at(b.index).items.join(QLatin1Char('/')));
    case BubbleBlock::AbsentMark:
        return QStringLiteral("缺考标记");
    }
    return QString();
}

// How much wider or taller for its height or width than its box a blob may
// be and still stand for a bubble.
constexpr double kJoined = 1.3;

struct Found {
    bool placed = false;   // one shift for the block was found
    cv::Point2d shift;
};

// Where most of the block's printed bubbles lie from its boxes: each box's
// bubble is the ink blob of a bubble's size (its box drawn at half of it to
// the whole) nearest where the box is, within half the pitch to its
// neighbour; the block is placed where more than half of its boxes agree.
// Lines of a table, letters and digits in or beside the bubbles are blobs of
// other sizes, or lie farther off; a bubble whose ink runs into a letter
// beside it is a blob of another shape than its box (kJoined).
Found locate(const cv::Mat &page, cv::Point origin, const QVector<QRect> &boxes,
            const std::function<bool(const cv::Rect &)> &drawn)
{
    Found out;
    if (boxes.size() < 2)
        return out;
    const double w = meanBox(boxes).width, h = meanBox(boxes).height;
    QRect all;
    for (const QRect &r : boxes)
        all |= r;
    const double pitchX = pitchOf(boxes, false);
    const double pitchY = pitchOf(boxes, true);
    const double reachX = pitchX > 0 ? 0.5 * pitchX : w;
    const double reachY = pitchY > 0 ? 0.5 * pitchY : h;
    const int marginX = int(std::ceil(reachX + w)) + 2;
    const int marginY = int(std::ceil(reachY + h)) + 2;
    const cv::Rect window = cv::Rect(origin.x + all.x() - marginX, origin.y + all.y() - marginY,
                                     all.width() + 2 * marginX, all.height() + 2 * marginY)
                            & cv::Rect(0, 0, page.cols, page.rows);
    if (window.width < 4 || window.height < 4 || (drawn && !drawn(window)))
        return out;
    cv::Mat ink, labels, stats, centroids;
    cv::threshold(page(window), ink, 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    // Labelled a 2x2 block at a time: the same components, in the same
    // order, at a third of the default's cost on one thread.
    const int n = cv::connectedComponentsWithStats(ink, labels, stats, centroids, 8, CV_32S, cv::CCL_BBDT);
    std::vector<cv::Point2d> offsets;
    for (const QRect &r : boxes) {
        const cv::Point2d want(origin.x + r.x() + r.width() / 2.0 - window.x,
                               origin.y + r.y() + r.height() / 2.0 - window.y);
        double best = std::numeric_limits<double>::infinity();
        cv::Point2d at;
        for (int j = 1; j < n; ++j) {
            const int bw = stats.at<int>(j, cv::CC_STAT_WIDTH);
            const int bh = stats.at<int>(j, cv::CC_STAT_HEIGHT);
            if (bw < 0.8 * r.width() || bw > 2.3 * r.width() || bh < 0.8 * r.height() || bh > 2.3 * r.height())
                continue;
            // Shaped unlike the box by a third: a bubble run into print
            // beside it, whose centre lies off the bubble's.
            if (double(bw) * r.height() > kJoined * bh * r.width()
                || double(bh) * r.width() > kJoined * bw * r.height())
                continue;
            const cv::Point2d c(stats.at<int>(j, cv::CC_STAT_LEFT) + bw / 2.0, stats.at<int>(j, cv::CC_STAT_TOP) + bh / 2.0);
            const cv::Point2d d = c - want;
            if (std::fabs(d.x) > reachX || std::fabs(d.y) > reachY)
                continue;
            const double dist = std::hypot(d.x, d.y);
            if (dist < best) {
                best = dist;
                at = d;
            }
        }
        if (std::isfinite(best))
            offsets.push_back(at);
    }
    if (offsets.size() < 2 || offsets.size() * 2 < size_t(boxes.size()))
        return out;
    auto median = [&offsets](bool y) {
        std::vector<double> v;
        for (const cv::Point2d &o : offsets)
            v.push_back(y ? o.y : o.x);
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const cv::Point2d mid(median(false), median(true));
    const double tolX = std::max(1.5, w / 8.0), tolY = std::max(1.5, h / 8.0);
    cv::Point2d sum;
    int agree = 0;
    for (const cv::Point2d &o : offsets)
        if (std::fabs(o.x - mid.x) <= tolX && std::fabs(o.y - mid.y) <= tolY) {
            sum += o;
            ++agree;
        }
    if (agree * 2 <= boxes.size() || agree < 2)
        return out;
    out.placed = true;
    out.shift = sum / agree;
    return out;
}

void moveRect(QRect &r, cv::Point by)
{
    r.translate(by.x, by.y);
}

void moveItem(ObjectItem &item, cv::Point by)
{
    moveRect(item.rect, by);
    for (OptionBox &o : item.options) {
        o.x += by.x;
        o.y += by.y;
    }
}

} // namespace

QVector<BubbleBlock> bubbleBlocks(const TemplateModel &model, int pageId)
{
    QVector<BubbleBlock> blocks;
    for (int i = 0; i < model.objectItems.size(); ++i)
        if (model.objectItems.at(i).page == pageId)
            blocks << questionBlock(model.objectItems.at(i), BubbleBlock::Question, i);
    for (int i = 0; i < model.optionalObjectItems.size(); ++i)
        if (model.optionalObjectItems.at(i).page == pageId)
            blocks << questionBlock(model.optionalObjectItems.at(i), BubbleBlock::OptionalQuestion, i);
    for (int i = 0; i < model.optionalGroups.size(); ++i) {
        const OptionalGroup &g = model.optionalGroups.at(i);
        if (g.page != pageId)
            continue;
        BubbleBlock b;
        b.kind = BubbleBlock::OptionalGroup;
        b.index = i;
        b.area = g.rect;
        const int n = g.items.size();
        const int w = std::min(g.markPointWidth, g.rect.width());
        const int h = std::min(g.markPointHeight, g.rect.height());
        if (n > 0 && w > 0 && h > 0)
            for (int k = 0; k < n; ++k)
                b.boxes << QRect(g.rect.x() + laidOut(k, g.rect.width(), w, n), g.rect.y(), w, h);
        blocks << b;
    }
    if (pageId == 1 && model.hasAbsentMark) {
        BubbleBlock b;
        b.kind = BubbleBlock::AbsentMark;
        b.area = model.absentMarkRect;
        b.boxes << model.absentMarkRect;
        blocks << b;
    }
    // Positions down (direction 1) or across, the ten digits the other way.
    const QRect &code = model.codeRect;
    const int w = model.codeMarkPointWidth;
    const int h = model.codeMarkPointHeight;
    if (pageId == 1 && model.codeType != 1 && model.codeLength > 0 && w > 0 && h > 0) {
        BubbleBlock b;
        b.kind = BubbleBlock::Code;
        b.area = code;
        const bool positionsDown = model.numberDirection == 1;
        const int rows = positionsDown ? model.codeLength : 10;
        const int columns = positionsDown ? 10 : model.codeLength;
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                b.boxes << QRect(code.x() + laidOut(column, code.width(), w, columns),
                                 code.y() + laidOut(row, code.height(), h, rows), w, h);
        blocks << b;
    }
    return blocks;
}

BlockPlacement placeBlocks(const cv::Mat &page, cv::Point origin, const TemplateModel &sections, int pageId,
                           const std::function<bool(const cv::Rect &)> &drawn)
{
    BlockPlacement out;
    if (page.empty() || page.type() != CV_8UC1)
        return out;
    for (const BubbleBlock &b : bubbleBlocks(sections, pageId)) {
        const Found f = locate(page, origin, b.boxes, drawn);
        if (!f.placed)
            continue;
        const double w = meanBox(b.boxes).width, h = meanBox(b.boxes).height;
        // A bubble lying within a quarter of its size reads as placed.
        if (std::fabs(f.shift.x) <= std::max(2.0, w / 4.0) && std::fabs(f.shift.y) <= std::max(2.0, h / 4.0))
            continue;
        const cv::Point by(int(std::lround(f.shift.x)), int(std::lround(f.shift.y)));
        const QString where = QStringLiteral("第 %1 页%2的填涂项").arg(pageId).arg(blockName(b, sections));
        const QString off = QStringLiteral("横向 %1 像素、纵向 %2 像素").arg(by.x).arg(by.y);
        const cv::Point2d limit = limitsOf(b.boxes);
        if (std::fabs(f.shift.x) > limit.x || std::fabs(f.shift.y) > limit.y) {
            out.failure = where + QStringLiteral("印在离模板位置%1处，超出可以校正的范围，不能可靠识别。"
                                                 "请检查模板是否与本批答卷相符。")
                                      .arg(off);
            return out;
        }
        out.moved << BlockShift{b.kind, b.index, by};
        out.notes << where + QStringLiteral("印在离模板位置%1处，已按答卷上印刷的位置识别。").arg(off);
    }
    return out;
}

void moveBlocks(TemplateModel &sections, const BlockPlacement &placement)
{
    for (const BlockShift &m : placement.moved) {
        switch (m.kind) {
        case BubbleBlock::Question:
            moveItem(sections.objectItems[m.index], m.shift);
            break;
        case BubbleBlock::OptionalQuestion:
            moveItem(sections.optionalObjectItems[m.index], m.shift);
            break;
        case BubbleBlock::OptionalGroup:
            moveRect(sections.optionalGroups[m.index].rect, m.shift);
            break;
        case BubbleBlock::AbsentMark:
            moveRect(sections.absentMarkRect, m.shift);
            break;
        case BubbleBlock::Code:
            moveRect(sections.codeRect, m.shift);
            break;
        }
    }
}
