/*
 * Renders synthetic answer sheets and the template that describes them. SheetSpec holds the layout
 * in page pixels, built by its factories from inch offsets at a given dpi; StudentMarks says what
 * one student filled in and, through the expected methods, what recognition should read back;
 * Distortion describes how a scan departs from the printed page. SheetRenderer draws each page's
 * blank form, adds the student's pencil from seeds derived from the variant so the same marks
 * always look the same, applies the distortion, and returns the image or writes numbered files.
 * templateXml writes the matching template from the same spec, embedding for printed-text anchors
 * the binarised text patches the constructor makes.
 */
#include "sheetrenderer.h"

#include "barcodeimage.h"
#include "templateformat.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

namespace {

// std::lround rounds halves away from zero: 22.5 gives 23 and -0.5 gives -1.
int roundi(double v) { return int(std::lround(v)); }

QRect pageRect(QSize size) { return QRect(QPoint(0, 0), size); }

cv::Rect toCv(const QRect &r) { return cv::Rect(r.x(), r.y(), r.width(), r.height()); }

// The part of r inside an image of that size (empty when nothing is).
QRect clipTo(const QRect &r, const cv::Mat &image)
{
    return r.intersected(QRect(0, 0, image.cols, image.rows));
}

// Deterministic random key for one mark, so the same student renders the same way.
quint64 mixKey(quint32 base, int a, int b, int c)
{
    // Mixes base and the three values by xor and multiply; negative values enter as their 32-bit
    // pattern, and a zero result is replaced by 1 so the key is never zero. The first value is
    // used as a tag per kind of mark, keeping keys of different kinds apart.
    quint64 h = 1469598103934665603ULL ^ base;
    for (int v : {a, b, c}) {
        h ^= quint64(quint32(v));
        h *= 1099511628211ULL;
    }
    return h ? h : 1;
}

// Ink colours for a grey or a BGR page.
struct Ink {
    bool colour = false;
    bool redPrint = false;
    cv::Scalar black() const { return cv::Scalar::all(0); }
    // In OpenCV's BGR order this ink has a red channel of 220, close to white, while black stays 0
    // in every channel; a page read through its red channel keeps the black anchors and loses most
    // red-printed form.
    cv::Scalar form() const { return redPrint ? cv::Scalar(40, 40, 220) : cv::Scalar::all(0); }
    cv::Scalar pencil(int v) const { return cv::Scalar::all(v); }
};

// Header text: each line gets its own Hershey face and size, so the block has
// plenty of distinct corners for feature matching.
struct LineStyle {
    int face;
    double scale;
    int thickness;
};

// Cycled by line index, so a sixth line reuses the first style; scale and thickness are given for
// 150 dpi and multiplied up in layoutText.
const LineStyle kLineStyles[] = {
    {cv::FONT_HERSHEY_TRIPLEX, 0.95, 2},
    {cv::FONT_HERSHEY_COMPLEX, 0.70, 1},
    {cv::FONT_HERSHEY_SIMPLEX, 0.55, 1},
    {cv::FONT_HERSHEY_DUPLEX | cv::FONT_ITALIC, 0.60, 1},
    {cv::FONT_HERSHEY_SCRIPT_COMPLEX, 0.75, 1},
};

struct PlacedLine {
    std::string text;
    cv::Point origin;   // baseline start, relative to the block's top-left
    LineStyle style;
};

QVector<PlacedLine> layoutText(const QStringList &lines, int dpi, QSize *size)
{
    // Everything scales from 150 dpi: at 300 dpi f is 2, stroke thickness doubles, and padding and
    // gap are 15 pixels each (0.05 of 300).
    const double f = dpi / 150.0;
    const int thick = std::max(1, roundi(f));
    const int pad = std::max(2, roundi(0.05 * dpi));
    const int gap = std::max(2, roundi(0.05 * dpi));
    QVector<PlacedLine> out;
    int y = pad;
    int width = 0;
    int i = 0;
    for (const QString &line : lines) {
        LineStyle st = kLineStyles[i++ % int(sizeof(kLineStyles) / sizeof(kLineStyles[0]))];
        st.scale *= f;
        st.thickness *= thick;
        const std::string text = line.toStdString();
        int baseline = 0;
        const cv::Size ts = cv::getTextSize(text, st.face, st.scale, st.thickness, &baseline);
        // y moves down by the text height plus the stroke to this line's baseline, then by the
        // descent and the gap to the next line's top, so each baseline depends on every line
        // above.
        y += ts.height + st.thickness;
        out.push_back({text, cv::Point(pad, y), st});
        y += baseline + gap;
        width = std::max(width, ts.width + st.thickness);
    }
    // The last gap is taken back and bottom padding added; the width is the widest line plus its
    // stroke plus padding on both sides. An empty list gives a block 2 pad wide and 2 pad minus
    // gap high.
    if (size)
        *size = QSize(width + 2 * pad, y - gap + pad);
    return out;
}

void drawTextBlock(cv::Mat &page, const QStringList &lines, QPoint topLeft, int dpi, const cv::Scalar &colour)
{
    // The layout is redone with the same rules textBlockSize uses, so the drawn text fills the
    // size the spec recorded for the block.
    for (const PlacedLine &l : layoutText(lines, dpi, nullptr))
        cv::putText(page, l.text, l.origin + cv::Point(topLeft.x(), topLeft.y()), l.style.face, l.style.scale,
                    colour, l.style.thickness, cv::LINE_AA);
}

void fillRect(cv::Mat &page, const QRect &r, const cv::Scalar &colour)
{
    // Clipped before taking the sub-image, since cv::Mat refuses a region that reaches outside the
    // image.
    const QRect c = clipTo(r, page);
    if (!c.isEmpty())
        page(toCv(c)).setTo(colour);
}

// Small print used for question numbers and option letters.
struct Labeller {
    cv::Mat &page;
    int dpi;
    cv::Scalar colour;

    // Scale 0.4 at 150 dpi, growing with dpi; thickness 1 pixel per 150 dpi, at least 1.
    double scale() const { return 0.4 * dpi / 150.0; }
    int thickness() const { return std::max(1, roundi(dpi / 150.0)); }
    cv::Size size(const QString &text) const
    {
        int baseline = 0;
        return cv::getTextSize(text.toStdString(), cv::FONT_HERSHEY_SIMPLEX, scale(), thickness(), &baseline);
    }
    // Text whose bounding box is centred on (cx, cy).
    void centred(const QString &text, int cx, int cy) const
    {
        const cv::Size s = size(text);
        // putText places text by the left end of its baseline, so the point is moved left by half
        // the width and put half the height below the centre.
        cv::putText(page, text.toStdString(), cv::Point(cx - s.width / 2, cy + s.height / 2),
                    cv::FONT_HERSHEY_SIMPLEX, scale(), colour, thickness(), cv::LINE_AA);
    }
    // Text ending `gap` pixels left of x, vertically centred on cy.
    void leftOf(const QString &text, int x, int cy, int gap) const
    {
        const cv::Size s = size(text);
        // The text's centre goes half its width left of x minus gap, so its right edge ends gap
        // pixels left of x.
        centred(text, x - gap - s.width / 2, cy);
    }
};

// Thin printed bubble outline around its reading box, in the sheet's shape;
// with the box drawn on the bubble it must stay far below the cover share
// the readers test. `text` goes inside a lettered circle.
// A letter about half of `d` high, centred.
void drawLetter(cv::Mat &page, const QString &text, cv::Point centre, int d, const cv::Scalar &colour)
{
    if (text.isEmpty())
        return;
    const std::string str = text.toStdString();
    int baseline = 0;
    const cv::Size unit = cv::getTextSize(str, cv::FONT_HERSHEY_SIMPLEX, 1.0, 1, &baseline);
    // Text measured at scale 1 gives the letter height, and scale makes it 45% of d: were that
    // height 20 pixels, d = 30 would give scale 0.675.
    const double scale = 0.45 * d / std::max(1, unit.height);
    const cv::Size ts = cv::getTextSize(str, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
    cv::putText(page, str, cv::Point(centre.x - ts.width / 2, centre.y + ts.height / 2), cv::FONT_HERSHEY_SIMPLEX,
                scale, colour, 1, cv::LINE_AA);
}

int ruleWidth(const SheetSpec &s)
{
    // 0.025 inch, at least 2 pixels: 4 pixels at 150 dpi (3.75 rounded).
    return std::max(2, s.px(0.025));
}

// The cells of a block printed as a table: one bubble's pitch to the next
// across and down, twice the bubble where it has one along that axis.
cv::Point2d cellSize(const SheetSpec::ObjectBlock &b)
{
    // The second option and the second item give the pitch; the min calls keep the indices in
    // range for a block of one option or one item, where the pitch comes out zero and twice the
    // bubble is used: bubbles 30 wide and 45 apart give a cell 45 wide, a single-option block one
    // 60 wide.
    const QRect first = b.bubbleRect(b.itemStart, 0);
    const QRect nextOption = b.bubbleRect(b.itemStart, std::min(1, b.optionCount - 1));
    const QRect nextItem = b.bubbleRect(std::min(b.itemStart + 1, b.itemEnd), 0);
    const bool across = b.direction == 0;
    const QPoint pitch = across ? QPoint(nextOption.x() - first.x(), nextItem.y() - first.y())
                                : QPoint(nextItem.x() - first.x(), nextOption.y() - first.y());
    return cv::Point2d(pitch.x() > 0 ? pitch.x() : 2.0 * first.width(),
                       pitch.y() > 0 ? pitch.y() : 2.0 * first.height());
}

// How far the rulings of a block printed as a table lie left of its first
// bubble, their width included.
int ruledMargin(const SheetSpec &s, const SheetSpec::ObjectBlock &b)
{
    // At 150 dpi a cell 45 wide and a bubble 30 wide give round(7.5) = 8, plus a 4-pixel rule, so
    // 12 pixels.
    return int(std::lround((cellSize(b).x - b.bubble.width()) / 2.0)) + ruleWidth(s);
}

// The rulings of a block printed as a table: about halfway between
// neighbouring bubbles along each axis, and as far beyond the first and the
// last.
void ruleCells(cv::Mat &page, const SheetSpec &s, const SheetSpec::ObjectBlock &b, const cv::Scalar &colour)
{
    const int items = b.itemEnd - b.itemStart + 1;
    const QRect first = b.bubbleRect(b.itemStart, 0);
    const bool across = b.direction == 0;
    // Across (direction 0) options are columns and items rows; otherwise the two swap.
    const int columns = across ? b.optionCount : items, rows = across ? items : b.optionCount;
    const cv::Point2d cell = cellSize(b);
    const double stepX = cell.x, stepY = cell.y;
    // Each bubble a little below its cell's middle, as under a question's
    // number printed in the cell's corner.
    const double x0 = first.x() + first.width() / 2.0 - stepX / 2.0;
    // x0 centres the first bubble in its cell; y0 puts the grid 0.025 inch higher, leaving each
    // bubble below its cell's middle. columns + 1 vertical and rows + 1 horizontal rules are
    // drawn, each spanning the whole grid.
    const double y0 = first.y() + first.height() / 2.0 - stepY / 2.0 - s.px(0.025);
    const int width = ruleWidth(s);
    for (int c = 0; c <= columns; ++c) {
        const int x = int(std::lround(x0 + c * stepX));
        cv::line(page, cv::Point(x, int(std::lround(y0))), cv::Point(x, int(std::lround(y0 + rows * stepY))), colour,
                 width, cv::LINE_8);
    }
    for (int r = 0; r <= rows; ++r) {
        const int y = int(std::lround(y0 + r * stepY));
        cv::line(page, cv::Point(int(std::lround(x0)), y), cv::Point(int(std::lround(x0 + columns * stepX)), y), colour,
                 width, cv::LINE_8);
    }
}

void drawBubble(cv::Mat &page, const SheetSpec &s, const QRect &box, const cv::Scalar &colour,
                const QString &text)
{
    // The outline follows the printed bubble, not the reading box; a bubble under 3 pixels either
    // way is not drawn at all.
    const QRect b = s.printedBubble(box);
    if (b.width() < 3 || b.height() < 3)
        return;
    const int t = s.outline();
    const cv::Point centre(b.x() + b.width() / 2, b.y() + b.height() / 2);
    switch (s.bubbleShape) {
    case SheetSpec::Oval:
    case SheetSpec::LetteredOval: {
        // The half-axes are cut by the outline so the centred stroke stays inside the bubble: a 50
        // by 30 bubble with a 1-pixel outline gives half-axes 24 and 14.
        const cv::Size axes(std::max(1, (b.width() - t) / 2), std::max(1, (b.height() - t) / 2));
        cv::ellipse(page, centre, axes, 0, 0, 360, colour, t, cv::LINE_8);
        if (s.bubbleShape == SheetSpec::LetteredOval)
            drawLetter(page, text, centre, std::min(b.width(), b.height()), colour);
        break;
    }
    case SheetSpec::Rectangle:
        // Drawn inwards from the bubble's edge, so a heavy outline stays inside it.
        for (int i = 0; i < t; ++i)
            cv::rectangle(page, cv::Point(b.x() + i, b.y() + i), cv::Point(b.right() - i, b.bottom() - i), colour,
                          1, cv::LINE_8);
        break;
    case SheetSpec::Circle:
    case SheetSpec::LetteredCircle: {
        const int d = std::min(b.width(), b.height());
        cv::circle(page, centre, std::max(1, (d - t) / 2), colour, t, cv::LINE_8);
        if (s.bubbleShape == SheetSpec::LetteredCircle)
            drawLetter(page, text, centre, d, colour);
        break;
    }
    case SheetSpec::Brackets: {
        // Brackets are a full-height bar at each side with short arms along the top and bottom; an
        // arm is a fifth of the width but at least one more than the outline, so 10 pixels on a
        // bubble 50 wide.
        const int arm = std::max(t + 1, b.width() / 5);
        fillRect(page, QRect(b.x(), b.y(), t, b.height()), colour);
        fillRect(page, QRect(b.x(), b.y(), arm, t), colour);
        fillRect(page, QRect(b.x(), b.bottom() - t + 1, arm, t), colour);
        fillRect(page, QRect(b.right() - t + 1, b.y(), t, b.height()), colour);
        fillRect(page, QRect(b.right() - arm + 1, b.y(), arm, t), colour);
        fillRect(page, QRect(b.right() - arm + 1, b.bottom() - t + 1, arm, t), colour);
        break;
    }
    }
}

// Any lets the seed choose between ellipse and rectangle; Rectangle always gives the inset
// rectangle.
enum class MarkShape { Any, Rectangle };

// A pencil mark over a box: dark grey 20..60 with some grain, covering most of
// the box (an oversized ellipse or an inset rectangle), kept close to the box.
void drawPencil(cv::Mat &page, const QRect &box, quint64 key, MarkShape shapeKind, double share = 1.0,
                double shareTo = 0.0)
{
    if (box.isEmpty())
        return;
    cv::RNG rng(key);
    const int w = box.width();
    const int h = box.height();
    // The region is the box grown by 6% of its shorter side (at least 1 pixel) and clipped to the
    // page; mask and centre are relative to it. A box 30 by 18 grows by 1 pixel.
    const int grow = std::max(1, roundi(0.06 * std::min(w, h)));
    const QRect region = clipTo(box.adjusted(-grow, -grow, grow, grow), page);
    if (region.isEmpty())
        return;
    cv::Mat mask(region.height(), region.width(), CV_8U, cv::Scalar(0));
    // The centre moves by up to a 25th of each side, at least one pixel either way.
    const int jx = rng.uniform(-std::max(1, w / 25), std::max(1, w / 25) + 1);
    const int jy = rng.uniform(-std::max(1, h / 25), std::max(1, h / 25) + 1);
    const cv::Point2d centre(box.x() - region.x() + w / 2.0 + jx, box.y() - region.y() + h / 2.0 + jy);
    // Two in three free marks are ellipses. The draw is made only for Any, so a Rectangle mark's
    // later draws come from a different point in the sequence than an Any mark with the same key.
    const bool ellipse = shapeKind == MarkShape::Any && rng.uniform(0, 3) < 2;
    if (share < 1.0) {
        // An ellipse of `share` of the box's area, or of a share drawn
        // between `share` and `shareTo`.
        const double k = std::sqrt(4.0 * (shareTo > share ? rng.uniform(share, shareTo) : share) / CV_PI);
        cv::ellipse(mask,
                    cv::RotatedRect(cv::Point2f(float(centre.x - 0.5), float(centre.y - 0.5)),
                                    cv::Size2f(float(w * k), float(h * k)), 0.0f),
                    cv::Scalar(255), cv::FILLED, cv::LINE_8);
    } else if (ellipse) {
        // A filled ellipse 6 to 16 percent larger than the box, turned by up to 4 degrees either
        // way.
        const double f = rng.uniform(1.06, 1.16);
        cv::ellipse(mask, cv::Point(roundi(centre.x), roundi(centre.y)),
                    cv::Size(roundi(w * f / 2), roundi(h * f / 2)), rng.uniform(-4.0, 4.0), 0, 360,
                    cv::Scalar(255), cv::FILLED, cv::LINE_8);
    } else {
        // A filled rectangle inset by 3 to 8 percent of the box on each side.
        const double ix = rng.uniform(0.03, 0.08) * w;
        const double iy = rng.uniform(0.03, 0.08) * h;
        cv::rectangle(mask, cv::Point(roundi(centre.x - w / 2.0 + ix), roundi(centre.y - h / 2.0 + iy)),
                      cv::Point(roundi(centre.x + w / 2.0 - ix) - 1, roundi(centre.y + h / 2.0 - iy) - 1),
                      cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
    // Graphite grain plus a soft stroke direction.
    const int base = rng.uniform(20, 61);
    cv::Mat grain(mask.size(), CV_16S);
    rng.fill(grain, cv::RNG::NORMAL, 0, 9);
    const double slope = rng.uniform(-12.0, 12.0) / std::max(1, region.width());
    cv::Mat view = page(toCv(region));
    const int channels = page.channels();
    for (int y = 0; y < mask.rows; ++y) {
        const uchar *m = mask.ptr<uchar>(y);
        const short *g = grain.ptr<short>(y);
        uchar *p = view.ptr<uchar>(y);
        for (int x = 0; x < mask.cols; ++x) {
            if (!m[x])
                continue;
            // Graphite darkens whatever lies under it, printed ink included.
            const int v = std::clamp(base + g[x] + int(slope * x), 0, 100);
            for (int c = 0; c < channels; ++c)
                p[x * channels + c] = uchar((p[x * channels + c] * v + 127) / 255);
        }
    }
}

// Handwriting-like pencil lines inside a subjective block.
void drawScribbles(cv::Mat &page, const QRect &block, int dpi, quint64 key)
{
    // An eighth of the width off each side and a sixth of the height off top and bottom; an inner
    // area under 10 pixels either way gets no scribbles.
    const QRect inner = clipTo(block.adjusted(block.width() / 8, block.height() / 6, -block.width() / 8,
                                              -block.height() / 6), page);
    if (inner.width() < 10 || inner.height() < 10)
        return;
    cv::RNG rng(key);
    // One line per 0.3 inch of inner height, 1 to 5 lines, each along the middle of its band: with
    // two lines, at a quarter and three quarters of the height.
    const int lines = std::max(1, std::min(5, inner.height() / std::max(1, roundi(0.3 * dpi))));
    const int thickness = std::max(2, roundi(dpi / 75.0));
    const int step = std::max(4, roundi(0.08 * dpi));
    for (int l = 0; l < lines; ++l) {
        const int rowY = inner.y() + (l * 2 + 1) * inner.height() / (2 * lines);
        std::vector<cv::Point> pts;
        int x = inner.x() + rng.uniform(0, std::max(1, inner.width() / 6));
        const int end = inner.right() - rng.uniform(0, std::max(1, inner.width() / 4));
        // Points step right by half to a full step with vertical jitter within amp, clamped to the
        // inner area; a line with fewer than two points is not drawn, and each line takes a grey
        // of 35 to 69.
        while (x < end) {
            const int amp = std::max(2, roundi(0.06 * dpi));
            const int y = std::clamp(rowY + rng.uniform(-amp, amp + 1), inner.top(), inner.bottom());
            pts.emplace_back(x, y);
            x += rng.uniform(step / 2, step + 1);
        }
        if (pts.size() >= 2)
            cv::polylines(page, pts, false, cv::Scalar::all(rng.uniform(35, 70)), thickness, cv::LINE_AA);
    }
}

// Binarisation of the printed-text patch: Otsu over the grey levels, but a
// very light patch is cut at 180 so faint print is not lost.
int patchOtsu(const cv::Mat &grey)
{
    // 256-bin histogram of the 8-bit patch.
    double hist[256] = {0};
    for (int y = 0; y < grey.rows; ++y) {
        const uchar *p = grey.ptr<uchar>(y);
        for (int x = 0; x < grey.cols; ++x)
            hist[p[x]] += 1;
    }
    const double total = double(grey.total());
    if (total <= 0)
        return 0;
    double mean = 0;
    for (int i = 0; i < 256; ++i)
        mean += i * hist[i] / total;
    double w0 = 0, s0 = 0, best = 0;
    int bestT = 0;
    // For each split t, with t itself in the lower class, the between-class variance is computed
    // and the first t with the greatest kept; splits that leave a class empty are skipped, so an
    // empty patch or one of a single grey gives 0.
    for (int t = 0; t < 256; ++t) {
        w0 += hist[t] / total;
        s0 += t * hist[t] / total;
        const double w1 = 1.0 - w0;
        if (w0 <= 0 || w1 <= 1e-12)
            continue;
        const double m0 = s0 / w0;
        const double m1 = (mean - s0) / w1;
        const double var = w0 * (m0 - mean) * (m0 - mean) + w1 * (m1 - mean) * (m1 - mean);
        if (var > best) {
            best = var;
            bestT = t;
        }
    }
    return bestT;
}

const char *utf8(const QString &s, QByteArray &keep)
{
    // The pointer points into keep and lasts only until keep is next assigned, so each result has
    // to be used before the next call with the same buffer.
    keep = s.toUtf8();
    return keep.constData();
}

void setRect(tinyxml2::XMLElement *e, const QRect &r)
{
    // Rectangles go into the template as X, Y, Width and Height attributes of the element.
    e->SetAttribute("X", r.x());
    e->SetAttribute("Y", r.y());
    e->SetAttribute("Width", r.width());
    e->SetAttribute("Height", r.height());
}

tinyxml2::XMLElement *section(tinyxml2::XMLElement *page, const char *type)
{
    // Each section is a Section child of the page, told apart by its Type attribute.
    tinyxml2::XMLElement *e = page->InsertNewChildElement("Section");
    e->SetAttribute("Type", type);
    return e;
}

QString letters(int optionCount, const QString &marked)
{
    // Letters past the last option are dropped, repeats collapse, and the result is alphabetical:
    // "CAC" with four options gives "AC", "E" with four gives an empty string.
    QVector<bool> on(optionCount, false);
    for (QChar c : marked) {
        const int i = c.unicode() - 'A';
        if (i >= 0 && i < optionCount)
            on[i] = true;
    }
    QString out;
    for (int i = 0; i < optionCount; ++i)
        if (on[i])
            out += QChar('A' + i);
    return out;
}

} // namespace

// ---------------------------------------------------------------- SheetSpec

QRect SheetSpec::Code::bubbleRect(int position, int digit) const
{
    // Direction 1 has positions down the rows and the ten digits across; otherwise positions run
    // across and digits down. Steps are recovered from the area: at 150 dpi an area 408 wide with
    // bubbles 30 wide gives 42 per digit. Offsets are truncated to whole pixels.
    const int bw = bubble.width();
    const int bh = bubble.height();
    int row = 0;
    int col = 0;
    if (direction == 1) {
        const float xStep = float(area.width() - bw) / 9.0f;
        const float yStep = length > 1 ? float(area.height() - bh) / float(length - 1) : 0.0f;
        row = int(float(position) * yStep);
        col = int(float(digit) * xStep);
    } else {
        const float xStep = length > 1 ? float(area.width() - bw) / float(length - 1) : 0.0f;
        const float yStep = float(area.height() - bh) / 9.0f;
        row = int(float(digit) * yStep);
        col = int(float(position) * xStep);
    }
    return QRect(area.x() + col, area.y() + row, bw, bh);
}

SheetSpec::Code SheetSpec::Code::bubbles(int length, int direction, QPoint topLeft, QSize bubble,
                                         int columnPitch, int rowPitch)
{
    Code c;
    c.kind = CodeBubbles;
    c.direction = direction;
    c.length = length;
    c.bubble = bubble;
    // At 150 dpi, ten positions across with bubbles 30 by 18, column pitch 42 and row pitch 30
    // give an area 408 by 288, from which bubbleRect gets the same pitches back.
    const int columns = direction == 1 ? 10 : length;
    const int rows = direction == 1 ? length : 10;
    c.area = QRect(topLeft, QSize((columns - 1) * columnPitch + bubble.width(),
                                  (rows - 1) * rowPitch + bubble.height()));
    return c;
}

SheetSpec::Code SheetSpec::Code::barcode(int length, int direction, QPoint topLeft, int module, int barHeight,
                                         int margin)
{
    Code c;
    c.kind = CodeBarcode;
    c.direction = direction;
    c.length = length;
    // The picture library may draw more than one pixel per module unit, so
    // measure its narrowest bar once and scale the arguments to hit the
    // requested pixel sizes.
    const cv::Mat probe = BarcodeImage::render(BarcodeImage::Code128, QStringLiteral("8"), 1, 8);
    // "8" drawn at module 1 and height 8 is scanned along its middle row for the shortest dark run
    // (below 128); if it is 2 pixels, a requested 4-pixel module becomes barModule 2. An empty
    // probe leaves the unit at 1.
    int unit = 1;
    if (!probe.empty()) {
        const uchar *row = probe.ptr<uchar>(probe.rows / 2);
        int best = probe.cols;
        for (int x = 0; x < probe.cols;) {
            if (row[x] >= 128) {
                ++x;
                continue;
            }
            int end = x;
            while (end < probe.cols && row[end] < 128)
                ++end;
            best = std::min(best, end - x);
            x = end;
        }
        unit = std::max(1, best);
    }
    c.barModule = std::max(1, roundi(double(module) / unit));
    c.barHeight = std::max(1, roundi(double(barHeight) / unit));
    // Odd digit counts need one more symbol than even ones; size for the larger.
    const cv::Mat sample = BarcodeImage::render(BarcodeImage::Code128, QString(std::max(1, length | 1), QChar('8')),
                                                c.barModule, c.barHeight);
    // The area is the sample plus the margin all round, turned for direction 1 because drawMarks
    // turns the barcode a quarter for that direction.
    QSize s(sample.cols + 2 * margin, sample.rows + 2 * margin);
    if (direction == 1)
        s.transpose();
    c.area = QRect(topLeft, s);
    return c;
}

QRect SheetSpec::ObjectBlock::itemRect(int item) const
{
    // Direction 0 stacks items as strips the full width of the area and one bubble high; otherwise
    // items are columns the full height. Ten items in an area 288 high with bubbles 18 high step
    // by 30; a single item has k = 0, so its step is never used.
    const int n = itemEnd - itemStart;
    const int k = item - itemStart;
    if (direction != 0) {
        const float step = n ? float(area.width() - bubble.width()) / float(n) : float(area.width());
        return QRect(area.x() + int(float(k) * step), area.y(), bubble.width(), area.height());
    }
    const float step = n ? float(area.height() - bubble.height()) / float(n) : float(area.height());
    return QRect(area.x(), area.y() + int(float(k) * step), area.width(), bubble.height());
}

QRect SheetSpec::ObjectBlock::bubbleRect(int item, int option) const
{
    const QRect strip = itemRect(item);
    const int n = optionCount;
    if (direction == 0) {
        // Options are spread evenly along the strip; a single option sits at its start.
        const float step = n > 1 ? float(strip.width() - bubble.width()) / float(n - 1) : 0.0f;
        return QRect(strip.x() + int(float(option) * step), strip.y(), bubble.width(), bubble.height());
    }
    const float step = n > 1 ? float(strip.height() - bubble.height()) / float(n - 1) : 0.0f;
    return QRect(strip.x(), strip.y() + int(float(option) * step), bubble.width(), bubble.height());
}

SheetSpec::ObjectBlock SheetSpec::ObjectBlock::regular(int page, int itemStart, int itemEnd, int optionCount,
                                                       int direction, QPoint topLeft, QSize bubble,
                                                       int optionPitch, int itemPitch, int optional)
{
    ObjectBlock b;
    b.page = page;
    b.itemStart = itemStart;
    b.itemEnd = itemEnd;
    b.optionCount = optionCount;
    b.direction = direction;
    b.bubble = bubble;
    b.optional = optional;
    // At 150 dpi, regular(1, 1, 10, 4, 0, ...) with option pitch 45, item pitch 30 and bubbles 30
    // by 18 gives an area 165 wide and 288 high.
    const int items = itemEnd - itemStart + 1;
    if (direction == 0)
        b.area = QRect(topLeft, QSize((optionCount - 1) * optionPitch + bubble.width(),
                                      (items - 1) * itemPitch + bubble.height()));
    else
        b.area = QRect(topLeft, QSize((items - 1) * itemPitch + bubble.width(),
                                      (optionCount - 1) * optionPitch + bubble.height()));
    return b;
}

SheetSpec::IrregularQuestion SheetSpec::IrregularQuestion::make(int page, int item, const QVector<QRect> &options,
                                                                int pad, int optional)
{
    IrregularQuestion q;
    q.page = page;
    q.item = item;
    q.options = options;
    q.optional = optional;
    QRect bound;
    // Starting from a null rectangle, the first union gives the first option's rectangle; the area
    // is the bounding box grown by pad on every side.
    for (const QRect &r : options)
        bound = bound.united(r);
    q.area = bound.adjusted(-pad, -pad, pad, pad);
    return q;
}

QRect SheetSpec::OptionalGroup::bubbleRect(int index) const
{
    // The bubble is cut to the area, and candidates are spread across it left to right.
    const int w = std::min(bubble.width(), area.width());
    const int h = std::min(bubble.height(), area.height());
    const int n = candidates.size();
    const float step = n > 1 ? float(area.width() - w) / float(n - 1) : 0.0f;
    return QRect(area.x() + int(float(index) * step), area.y(), w, h);
}

SheetSpec::OptionalGroup SheetSpec::OptionalGroup::make(int page, const QVector<int> &candidates,
                                                        int defaultCandidate, QPoint topLeft, QSize bubble,
                                                        int pitch)
{
    OptionalGroup g;
    g.page = page;
    g.candidates = candidates;
    g.defaultCandidate = defaultCandidate;
    g.bubble = bubble;
    // An empty candidate list still gives an area one bubble wide.
    g.area = QRect(topLeft, QSize((std::max(1, int(candidates.size())) - 1) * pitch + bubble.width(),
                                  bubble.height()));
    return g;
}

int SheetSpec::outline() const
{
    // Without an explicit width, one pixel per 150 dpi, rounded and at least 1: 2 pixels at 300
    // dpi.
    return outlineWidth > 0 ? outlineWidth : std::max(1, roundi(dpi / 150.0));
}

QRect SheetSpec::printedBubble(const QRect &box) const
{
    // Only when the box fills the whole bubble and the shape is not round is the printed bubble
    // the box itself.
    if (boxShare == 1.0 && bubbleShape != Circle && bubbleShape != LetteredCircle)
        return box;
    // Grown by whole pixels on both sides, so the centres stay where they are.
    const int gy = roundi((box.height() / boxShare - box.height()) / 2.0);
    const int h = box.height() + 2 * gy;
    int gx = roundi((box.width() / boxShare - box.width()) / 2.0);
    if (bubbleShape == Circle || bubbleShape == LetteredCircle)
        gx = (h - box.width()) / 2;
    return box.adjusted(-gx, -gy, gx, gy);
}

void SheetSpec::setBubbles(BubbleShape shape, double share)
{
    bubbleShape = shape;
    boxShare = share;
    // Sizes at the call are taken as printed bubbles and shrunk to reading boxes, which
    // printedBubble grows back by boxShare; a barcode's area is not touched.
    const bool round = shape == Circle || shape == LetteredCircle;
    // How much a box of this printed size shrinks on each side.
    auto inset = [&](QSize printed) {
        const double w = round ? printed.height() : printed.width();
        return QSize(roundi((printed.width() - w * share) / 2.0),
                     roundi(printed.height() * (1.0 - share) / 2.0));
    };
    auto shrink = [](const QRect &r, QSize in) {
        return r.adjusted(in.width(), in.height(), -in.width(), -in.height());
    };
    // A regular grid keeps its pitches when its area and its boxes shrink by
    // the same amount on every side.
    if (code.kind == CodeBubbles) {
        const QSize in = inset(code.bubble);
        code.area = shrink(code.area, in);
        code.bubble -= 2 * in;
    }
    for (ObjectBlock &b : objectBlocks) {
        const QSize in = inset(b.bubble);
        b.area = shrink(b.area, in);
        b.bubble -= 2 * in;
    }
    for (IrregularQuestion &q : irregularQuestions)
        for (QRect &o : q.options)
            o = shrink(o, inset(o.size()));
    for (OptionalGroup &g : optionalGroups) {
        const QSize in = inset(g.bubble);
        g.area = shrink(g.area, in);
        g.bubble -= 2 * in;
    }
}

QSize SheetSpec::a4(int dpi)
{
    // At 150 dpi, 1241 by 1754 pixels.
    return QSize(roundi(8.27 * dpi), roundi(11.69 * dpi));
}

int SheetSpec::px(double inches) const
{
    // px(0.15) at 150 dpi is 23, since 22.5 rounds up.
    return roundi(inches * dpi);
}

QSize SheetSpec::textBlockSize(const QStringList &lines, int dpi)
{
    QSize s;
    // The size comes from the same layout drawTextBlock draws, so the rectangle fits the printed
    // text.
    layoutText(lines, dpi, &s);
    return s;
}

SheetSpec SheetSpec::minimal(AnchorKind anchorKind, CodeKind codeKind, int pages, int dpi, int codeDirection)
{
    SheetSpec s;
    // At least one page, whatever was asked.
    s.pageCount = std::max(1, pages);
    s.dpi = dpi;
    s.pageSize = a4(dpi);
    s.anchorKind = anchorKind;
    const int W = s.pageSize.width();
    // Each coordinate is rounded on its own, so a rectangle's right edge need not equal px of its
    // right edge in inches.
    auto R = [&s](double x, double y, double w, double h) {
        return QRect(s.px(x), s.px(y), s.px(w), s.px(h));
    };
    // Integer division puts an odd leftover pixel on the right and bottom side.
    auto centred = [](const QRect &outer, QSize size) {
        return QRect(outer.x() + (outer.width() - size.width()) / 2,
                     outer.y() + (outer.height() - size.height()) / 2, size.width(), size.height());
    };

    for (int p = 0; p < s.pageCount; ++p) {
        PageAnchor a;
        // Only the page-number line differs between pages, so each page's text patch differs.
        a.textLines = QStringList{
            QStringLiteral("FINAL EXAMINATION 2024"),
            QStringLiteral("Mathematics - Paper II (Form B7)"),
            QStringLiteral("Use a 2B pencil; fill each bubble fully."),
            QStringLiteral("Page %1 of %2   Sheet No. 4711-Q").arg(p + 1).arg(s.pageCount),
        };
        const QSize ts = textBlockSize(a.textLines, dpi);
        // Centred across the page, 0.3 inch from the top.
        a.textRect = QRect(QPoint((W - ts.width()) / 2, s.px(0.3)), ts);
        if (anchorKind == PrintedText) {
            // A search area 1.75 times the text block, centred on it and clipped to the page.
            const QSize search(roundi(ts.width() * 1.75), roundi(ts.height() * 1.75));
            a.textSearch = centred(a.textRect, search).intersected(pageRect(s.pageSize));
        } else {
            const QSize block(s.px(0.3), s.px(0.18));
            // Room for a 3 degree turn plus a shift of a few millimetres.
            a.searchA = R(0.15, 0.15, 1.3, 1.0);
            // B mirrors A, its right edge 0.15 inch in from the page's right edge.
            a.searchB = QRect(W - s.px(0.15) - s.px(1.3), s.px(0.15), s.px(1.3), s.px(1.0));
            a.blockA = centred(a.searchA, block);
            a.blockB = centred(a.searchB, block);
        }
        s.anchors << a;

        const QSize square(s.px(0.16), s.px(0.16));
        CornerCheck left;
        left.page = p + 1;
        left.name = QStringLiteral("左下角");
        // Corner checks run before deskewing: far from the centre a turn moves
        // the points mostly sideways.
        left.search = R(0.15, 10.6, 1.3, 0.9);
        // Each page gets two corner checks near the bottom, a 0.16-inch square centred in a search
        // area 1.3 by 0.9 inch, named with fixed strings.
        left.block = centred(left.search, square);
        CornerCheck right = left;
        right.name = QStringLiteral("右下角");
        right.search = QRect(W - s.px(0.15) - s.px(1.3), s.px(10.6), s.px(1.3), s.px(0.9));
        right.block = centred(right.search, square);
        s.cornerChecks << left << right;
    }

    // The code starts 0.9 inch across and 1.75 inch down: ten barcode digits with a module of
    // dpi/75 (at least 2) and bars 0.45 inch high, or ten bubble positions of 0.2 by 0.12 inch at
    // pitches 0.28 and 0.2.
    const QPoint codeAt(s.px(0.9), s.px(1.75));
    if (codeKind == CodeBarcode)
        s.code = Code::barcode(10, codeDirection, codeAt, std::max(2, roundi(dpi / 75.0)), s.px(0.45),
                               s.px(0.15));
    else
        s.code = Code::bubbles(10, codeDirection, codeAt, QSize(s.px(0.2), s.px(0.12)), s.px(0.28), s.px(0.2));
    return s;
}

SheetSpec SheetSpec::standard(AnchorKind anchorKind, CodeKind codeKind, int pages, int dpi, int codeDirection)
{
    // On top of the minimal sheet: items 1 to 15 in two blocks and item 21 irregular on page 1,
    // items 16 to 20 and 24 to 27 (sixteen options) on page 2, and subjective blocks on every
    // page.
    SheetSpec s = minimal(anchorKind, codeKind, pages, dpi, codeDirection);
    auto P = [&s](double x, double y) { return QPoint(s.px(x), s.px(y)); };
    auto R = [&s](double x, double y, double w, double h) {
        return QRect(s.px(x), s.px(y), s.px(w), s.px(h));
    };
    const QSize bubble(s.px(0.2), s.px(0.12));
    auto B = [&](double x, double y) { return QRect(P(x, y), bubble); };

    s.hasAbsentMark = true;
    // The absent box sits on page 1 right of the code.
    s.absentMark = R(4.4, 1.75, 0.45, 0.3);

    s.objectBlocks << ObjectBlock::regular(1, 1, 10, 4, 0, P(1.0, 4.2), bubble, s.px(0.3), s.px(0.2));
    s.objectBlocks << ObjectBlock::regular(1, 11, 15, 6, 1, P(2.9, 4.4), bubble, s.px(0.2), s.px(0.35));
    s.irregularQuestions << IrregularQuestion::make(
        1, 21, {B(5.0, 4.4), B(5.45, 4.4), B(5.9, 4.55), B(5.0, 4.85), B(5.6, 5.0)}, s.px(0.06));
    s.subjectBlocks << SubjectBlock{1, 1, R(0.6, 8.9, 7.0, 1.5), 0};

    if (s.pageCount >= 2) {
        s.objectBlocks << ObjectBlock::regular(2, 16, 20, 2, 0, P(1.0, 1.7), bubble, s.px(0.3), s.px(0.2));
        s.objectBlocks << ObjectBlock::regular(2, 24, 27, 16, 0, P(2.5, 1.7), bubble, s.px(0.28), s.px(0.2));
        s.subjectBlocks << SubjectBlock{2, 1, R(0.6, 2.9, 7.0, 3.2), 0};
        s.subjectBlocks << SubjectBlock{2, 2, R(0.6, 8.9, 7.0, 1.5), 0};
    }
    // Pages from 3 on get one tall subjective block each and no objective questions.
    for (int p = 3; p <= s.pageCount; ++p)
        s.subjectBlocks << SubjectBlock{p, 1, R(0.6, 1.7, 7.0, 4.0), 0};

    // The optional group with its own questions and blocks.
    const int op = s.pageCount >= 2 ? 2 : 1;
    // The group goes on page 2 where there is one, else page 1; candidates 22 and 23 with 22 as
    // default. Items 31 to 33 belong to 22, items 34 and 35 to 37 to 23, and subjective sections 5
    // and 6 to 22 and 23.
    s.optionalGroups << OptionalGroup::make(op, {22, 23}, 22, P(1.6, 6.4), bubble, s.px(0.6));
    s.objectBlocks << ObjectBlock::regular(op, 31, 33, 4, 0, P(1.0, 6.95), bubble, s.px(0.3), s.px(0.2), 22);
    s.irregularQuestions << IrregularQuestion::make(op, 34, {B(3.0, 6.95), B(3.45, 7.1), B(3.9, 6.95)},
                                                    s.px(0.06), 23);
    s.objectBlocks << ObjectBlock::regular(op, 35, 37, 3, 1, P(4.5, 6.95), bubble, s.px(0.2), s.px(0.35), 23);
    s.subjectBlocks << SubjectBlock{op, 5, R(0.6, 7.65, 3.4, 1.1), 22};
    s.subjectBlocks << SubjectBlock{op, 6, R(4.2, 7.65, 3.4, 1.1), 23};
    return s;
}

void SheetSpec::dropMarks(int page)
{
    // The generic lambda serves every section type that has a page.
    auto onPage = [page](const auto &section) { return section.page == page; };
    objectBlocks.erase(std::remove_if(objectBlocks.begin(), objectBlocks.end(), onPage), objectBlocks.end());
    irregularQuestions.erase(std::remove_if(irregularQuestions.begin(), irregularQuestions.end(), onPage),
                             irregularQuestions.end());
    // Candidates are gathered before their groups are erased; subjective blocks of those groups
    // are removed whatever page they stand on, while plain subjective blocks stay, as does the
    // code on page 1.
    QVector<int> candidates;
    for (const OptionalGroup &g : optionalGroups)
        if (g.page == page)
            candidates << g.candidates;
    optionalGroups.erase(std::remove_if(optionalGroups.begin(), optionalGroups.end(), onPage), optionalGroups.end());
    subjectBlocks.erase(std::remove_if(subjectBlocks.begin(), subjectBlocks.end(),
                                       [&](const SubjectBlock &b) { return candidates.contains(b.optional); }),
                        subjectBlocks.end());
}

void SheetSpec::threeBlocksBesideAnchors(int page)
{
    auto R = [this](double x, double y, double w, double h) { return QRect(px(x), px(y), px(w), px(h)); };
    subjectBlocks.erase(std::remove_if(subjectBlocks.begin(), subjectBlocks.end(),
                                       [page](const SubjectBlock &b) { return b.page == page; }),
                        subjectBlocks.end());
    // Three blocks 4.9 by 2.6 inch, 3.1 inch apart from 1.6 inch down, starting 1.7 inch across.
    for (int i = 0; i < 3; ++i)
        subjectBlocks << SubjectBlock{page, i + 1, R(1.7, 1.6 + 3.1 * i, 4.9, 2.6), 0};
    // page must lie within the page count, since anchors is indexed directly.
    PageAnchor &a = anchors[page - 1];
    // The areas stand 0.15 inch from the top, an inch high.
    const int down = px(1.6 + 3.1 + 1.3) - px(0.65);
    for (QRect *r : {&a.searchA, &a.searchB, &a.blockA, &a.blockB})
        r->translate(0, down);
}

SheetSpec SheetSpec::compact(int dpi)
{
    SheetSpec s = minimal(PrintedText, CodeBubbles, 1, dpi);
    // One page with no corner checks and only two text lines.
    s.cornerChecks.clear();
    PageAnchor &a = s.anchors[0];
    a.textLines = a.textLines.mid(0, 2);
    const QSize size = textBlockSize(a.textLines, dpi);
    // The text is centred on the page, its search area is 1.75 times its size around it, clipped
    // to the page, and the code (six positions) and the block of three four-option questions are
    // placed 0.4 inch below the text's centre, to its right and left.
    a.textRect = QRect(QPoint((s.pageSize.width() - size.width()) / 2, (s.pageSize.height() - size.height()) / 2),
                       size);
    a.textSearch = QRect(0, 0, roundi(size.width() * 1.75), roundi(size.height() * 1.75));
    a.textSearch.moveCenter(a.textRect.center());
    a.textSearch = a.textSearch.intersected(pageRect(s.pageSize));
    const QPoint origin = a.textRect.center();
    const QSize bubble(s.px(0.2), s.px(0.12));
    s.code = Code::bubbles(6, 0, origin + QPoint(s.px(0.2), s.px(0.4)), bubble, s.px(0.28), s.px(0.16));
    s.objectBlocks << ObjectBlock::regular(1, 1, 3, 4, 0, origin + QPoint(-s.px(1.6), s.px(0.4)), bubble, s.px(0.3),
                                           s.px(0.25));
    return s;
}

SheetSpec SheetSpec::benchmark(AnchorKind anchorKind, int dpi)
{
    // Two pages of bubbles and no corner checks: three columns of 20 four-option questions (1 to
    // 20, 21 to 40, 41 to 60) 2.6 inch apart, two subjective blocks on page 1 and four on page 2.
    SheetSpec s = minimal(anchorKind, CodeBubbles, 2, dpi, 0);
    s.cornerChecks.clear();
    auto R = [&s](double x, double y, double w, double h) {
        return QRect(s.px(x), s.px(y), s.px(w), s.px(h));
    };
    const QSize bubble(s.px(0.2), s.px(0.12));
    s.hasAbsentMark = true;
    s.absentMark = R(4.4, 1.75, 0.45, 0.3);
    for (int c = 0; c < 3; ++c)
        s.objectBlocks << ObjectBlock::regular(1, 1 + 20 * c, 20 + 20 * c, 4, 0,
                                               QPoint(s.px(1.0 + 2.6 * c), s.px(4.2)), bubble, s.px(0.3),
                                               s.px(0.2));
    s.subjectBlocks << SubjectBlock{1, 1, R(0.6, 8.4, 3.4, 2.0), 0};
    s.subjectBlocks << SubjectBlock{1, 2, R(4.2, 8.4, 3.4, 2.0), 0};
    for (int i = 0; i < 4; ++i)
        s.subjectBlocks << SubjectBlock{2, i + 1, R(0.6, 1.5 + 2.3 * i, 7.0, 2.0), 0};
    return s;
}

QPoint SheetSpec::anchorCenterA(int page) const
{
    // A page without an anchor gets an empty rectangle, whose centre comes out as (0, 0).
    const QRect b = anchors.value(page - 1).blockA;
    return QPoint(b.x() + b.width() / 2, b.y() + b.height() / 2);
}

QPoint SheetSpec::anchorCenterB(int page) const
{
    const QRect b = anchors.value(page - 1).blockB;
    return QPoint(b.x() + b.width() / 2, b.y() + b.height() / 2);
}

QRect SheetSpec::patchRect(int page) const
{
    // The text rectangle clipped to the page; empty for a page without an anchor.
    return anchors.value(page - 1).textRect.intersected(pageRect(pageSize));
}

QPoint SheetSpec::textCenter(int page) const
{
    const QRect r = patchRect(page);
    return QPoint(r.x() + r.width() / 2, r.y() + r.height() / 2);
}

QPoint SheetSpec::pageOrigin(int page) const
{
    // The origin is the text's centre for printed-text anchors, anchor A's centre otherwise.
    return anchorKind == PrintedText ? textCenter(page) : anchorCenterA(page);
}

QVector<int> SheetSpec::objectiveItems() const
{
    QVector<int> out;
    // Plain questions first, then optional ones; in each pass regular blocks come before irregular
    // questions, so the standard sheet gives 1 to 20, 24 to 27, 21, then 31 to 33, 35 to 37, 34.
    for (bool optionalPass : {false, true}) {
        for (const ObjectBlock &b : objectBlocks)
            if ((b.optional != 0) == optionalPass)
                for (int i = b.itemStart; i <= b.itemEnd; ++i)
                    out << i;
        for (const IrregularQuestion &q : irregularQuestions)
            if ((q.optional != 0) == optionalPass)
                out << q.item;
    }
    return out;
}

bool SheetSpec::isOptionalItem(int item) const
{
    // The first section holding the item wins, regular blocks before irregular questions; an
    // unknown item is not optional, has 0 options and page 0, and gets empty rectangles.
    for (const ObjectBlock &b : objectBlocks)
        if (b.contains(item))
            return b.optional != 0;
    for (const IrregularQuestion &q : irregularQuestions)
        if (q.item == item)
            return q.optional != 0;
    return false;
}

int SheetSpec::optionCount(int item) const
{
    for (const ObjectBlock &b : objectBlocks)
        if (b.contains(item))
            return b.optionCount;
    for (const IrregularQuestion &q : irregularQuestions)
        if (q.item == item)
            return q.options.size();
    return 0;
}

int SheetSpec::itemPage(int item) const
{
    for (const ObjectBlock &b : objectBlocks)
        if (b.contains(item))
            return b.page;
    for (const IrregularQuestion &q : irregularQuestions)
        if (q.item == item)
            return q.page;
    return 0;
}

QRect SheetSpec::bubbleRect(int item, int option) const
{
    for (const ObjectBlock &b : objectBlocks)
        if (b.contains(item))
            return option >= 0 && option < b.optionCount ? b.bubbleRect(item, option) : QRect();
    for (const IrregularQuestion &q : irregularQuestions)
        if (q.item == item)
            return q.options.value(option);
    return QRect();
}

QRect SheetSpec::itemArea(int item) const
{
    for (const ObjectBlock &b : objectBlocks)
        if (b.contains(item))
            return b.itemRect(item);
    for (const IrregularQuestion &q : irregularQuestions)
        if (q.item == item)
            return q.area;
    return QRect();
}

const SheetSpec::SubjectBlock *SheetSpec::subjectBlock(int page, int sectionId) const
{
    // The pointer points into subjectBlocks and lasts only until that vector changes.
    for (const SubjectBlock &b : subjectBlocks)
        if (b.page == page && b.sectionId == sectionId)
            return &b;
    return nullptr;
}

QString SheetSpec::expectedAnswer(const StudentMarks &marks, int item) const
{
    // Marks "CAC" on a four-option item give "AC"; no valid mark gives "X".
    const QString l = letters(optionCount(item), marks.answers.value(item));
    return l.isEmpty() ? QStringLiteral("X") : l;
}

QString SheetSpec::expectedOptionalChoice(const StudentMarks &marks, int groupIndex) const
{
    const OptionalGroup &g = optionalGroups.at(groupIndex);
    QSet<int> marked;
    // Only real candidates count, and repeats collapse: {22, 22} gives 22, while {22, 23}, {99} or
    // no choice give the default.
    for (int c : marks.optionalChoices.value(groupIndex))
        if (g.candidates.contains(c))
            marked.insert(c);
    return QString::number(marked.size() == 1 ? *marked.begin() : g.defaultCandidate);
}

QString SheetSpec::expectedCode(const StudentMarks &marks) const
{
    if (code.kind == CodeBarcode)
        return marks.code;
    QString out;
    for (int p = 0; p < code.length; ++p) {
        // One character per position, anything but a digit or a missing character becoming X:
        // "12a" with length 5 gives "12XXX", and characters past the length are ignored.
        const QChar c = p < marks.code.size() ? marks.code.at(p) : QChar();
        out += (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? c : QChar('X');
    }
    return out;
}

// ------------------------------------------------------------- StudentMarks

StudentMarks StudentMarks::random(const SheetSpec &spec, quint32 variant)
{
    StudentMarks m;
    m.variant = variant;
    m.scribbles = true;
    // Seeded only by the variant, so the same variant on the same spec always gives the same
    // student.
    cv::RNG rng(mixKey(variant, 17, 29, 43));
    // A spec without bubble positions still gets a ten-digit code.
    const int digits = spec.code.length > 0 ? spec.code.length : 10;
    for (int i = 0; i < digits; ++i)
        m.code += QChar('0' + rng.uniform(0, 10));
    for (int item : spec.objectiveItems()) {
        const int n = spec.optionCount(item);
        if (n <= 0)
            continue;
        const double r = rng.uniform(0.0, 1.0);
        QString a;
        // About 6% of questions are left blank, 4% get two letters (only where there are two
        // options or more), and the rest one letter.
        if (r < 0.06) {
            // left blank
        } else if (r < 0.10 && n >= 2) {
            const int first = rng.uniform(0, n);
            // The second is drawn from n - 1 and moved past the first, so the two always differ;
            // letters then sorts them.
            int second = rng.uniform(0, n - 1);
            if (second >= first)
                ++second;
            a = letters(n, QString(QChar('A' + first)) + QChar('A' + second));
        } else {
            a = QChar('A' + rng.uniform(0, n));
        }
        m.answers.insert(item, a);
    }
    for (int g = 0; g < spec.optionalGroups.size(); ++g) {
        const QVector<int> &c = spec.optionalGroups.at(g).candidates;
        if (c.isEmpty())
            continue;
        const double r = rng.uniform(0.0, 1.0);
        // About 5% of groups get no choice, 5% both first candidates (where there are two), the
        // rest one candidate at random.
        if (r < 0.05)
            m.optionalChoices.insert(g, {});
        else if (r < 0.10 && c.size() >= 2)
            m.optionalChoices.insert(g, {c.at(0), c.at(1)});
        else
            m.optionalChoices.insert(g, {c.at(rng.uniform(0, c.size()))});
    }
    return m;
}

// --------------------------------------------------------------- Distortion

bool Distortion::movesGeometry() const
{
    // Only rotation, shift and scale move pixels; blur, noise and colour leave the geometry alone.
    return rotationDegrees != 0.0 || dx != 0.0 || dy != 0.0 || scale != 1.0 || scaleX != 1.0 || scaleY != 1.0;
}

cv::Mat Distortion::affine(QSize pageSize) const
{
    const cv::Point2f centre(float(pageSize.width() * 0.5), float(pageSize.height() * 0.5));
    // OpenCV's rotation matrix turns positive angles counter-clockwise on the image, about the
    // page's centre, with the uniform scale.
    cv::Mat m = cv::getRotationMatrix2D(centre, rotationDegrees, scale);
    if (scaleX != 1.0 || scaleY != 1.0) {
        // Stretch along the page's own axes first, then turn: the matrix's
        // columns take the per-axis factors, and the centre stays put.
        for (int r = 0; r < 2; ++r) {
            m.at<double>(r, 0) *= scaleX;
            m.at<double>(r, 1) *= scaleY;
            // Scaling the columns composes the per-axis stretch before the turn; the translation
            // is recomputed so the centre maps to itself, and dx and dy are added afterwards in
            // output pixels.
            m.at<double>(r, 2) = (r == 0 ? centre.x : centre.y) - m.at<double>(r, 0) * centre.x
                                 - m.at<double>(r, 1) * centre.y;
        }
    }
    m.at<double>(0, 2) += dx;
    m.at<double>(1, 2) += dy;
    return m;
}

QPointF Distortion::map(QPointF p, QSize pageSize) const
{
    // The matrix is rebuilt on each call.
    const cv::Mat m = affine(pageSize);
    return QPointF(m.at<double>(0, 0) * p.x() + m.at<double>(0, 1) * p.y() + m.at<double>(0, 2),
                   m.at<double>(1, 0) * p.x() + m.at<double>(1, 1) * p.y() + m.at<double>(1, 2));
}

QString Distortion::fileSuffix() const
{
    return jpegQuality > 0 ? QStringLiteral("jpg") : QStringLiteral("png");
}

// ------------------------------------------------------------ SheetRenderer

SheetRenderer::SheetRenderer(const SheetSpec &spec) : m_spec(spec)
{
    // One slot per page, left empty for rectangle anchors and for pages whose patch rectangle is
    // empty.
    m_patches.resize(m_spec.pageCount);
    if (m_spec.anchorKind != SheetSpec::PrintedText)
        return;
    for (int p = 0; p < m_spec.pageCount; ++p) {
        const QRect r = m_spec.patchRect(p + 1);
        if (r.isEmpty())
            continue;
        // The patch comes from a grey blank form, so no student's marks enter it; the threshold
        // keeps pixels above t white and sets the rest to 0, and a t of 200 or more is replaced by
        // 180.
        const cv::Mat blank = blankPage(p, false);
        cv::Mat patch = blank(toCv(r)).clone();
        int t = patchOtsu(patch);
        if (t >= 200)
            t = 180;
        cv::threshold(patch, patch, t, 255, cv::THRESH_BINARY);
        m_patches[p] = patch;
    }
}

cv::Mat SheetRenderer::textPatch(int pageIndex) const
{
    // A page index out of range gives an empty image.
    return m_patches.value(pageIndex);
}

void SheetRenderer::drawForm(cv::Mat &page, int pageIndex, bool redPrint) const
{
    const SheetSpec &s = m_spec;
    const int pageNo = pageIndex + 1;
    // Ink is chosen from the page's channel count and the red-print flag; labels use the form
    // colour.
    const Ink ink{page.channels() == 3, redPrint};
    const cv::Scalar form = ink.form();
    const Labeller label{page, s.dpi, form};
    const int gap = s.px(0.08);

    const SheetSpec::PageAnchor anchor = s.anchors.value(pageIndex);
    // The text block is black only when it serves as the anchor, and in form ink otherwise.
    drawTextBlock(page, anchor.textLines, anchor.textRect.topLeft(), s.dpi,
                  s.anchorKind == SheetSpec::PrintedText ? ink.black() : form);
    if (s.anchorKind == SheetSpec::BlackRectangles) {
        fillRect(page, anchor.blockA, ink.black());
        fillRect(page, anchor.blockB, ink.black());
    }
    for (const SheetSpec::CornerCheck &c : s.cornerChecks)
        if (c.page == pageNo)
            fillRect(page, c.block, ink.black());

    if (pageNo == 1) {
        const SheetSpec::Code &code = s.code;
        if (code.kind == SheetSpec::CodeBubbles) {
            const int t = s.outline();
            for (int p = 0; p < code.length; ++p) {
                // Each digit's bubble carries its digit, drawn when the shape is lettered.
                for (int d = 0; d < 10; ++d)
                    drawBubble(page, s, code.bubbleRect(p, d), form, QString::number(d));
                // A box per position for the written digit.
                const QRect first = s.printedBubble(code.bubbleRect(p, 0));
                QRect box;
                // The box for the written digit stands left of the area when positions run down
                // the rows, above it when they run across.
                if (code.direction == 1)
                    box = QRect(code.area.x() - s.px(0.38), first.y() - s.px(0.03), s.px(0.25),
                                first.height() + s.px(0.06));
                else
                    box = QRect(first.x() - s.px(0.02), code.area.y() - s.px(0.3), first.width() + s.px(0.04),
                                s.px(0.22));
                cv::rectangle(page, toCv(box), form, t, cv::LINE_8);
            }
            // Digit labels come from position 0: above each column for direction 1, left of each
            // row otherwise.
            for (int d = 0; d < 10; ++d) {
                const QRect b = code.bubbleRect(0, d);
                if (code.direction == 1)
                    label.centred(QString::number(d), b.center().x(), code.area.y() - s.px(0.08) - s.px(0.03));
                else
                    label.leftOf(QString::number(d), code.area.x(), b.center().y(), gap);
            }
        } else {
            // A barcode gets only an "ID" label at its left.
            label.leftOf(QStringLiteral("ID"), code.area.x(), code.area.center().y(), gap / 2);
        }
        if (s.hasAbsentMark) {
            const QRect a = s.absentMark;
            // The absent box is drawn inset by a twelfth of its shorter side, at least 2 pixels.
            const int inset = std::max(2, std::min(a.width(), a.height()) / 12);
            cv::rectangle(page, toCv(a.adjusted(inset, inset, -inset - 1, -inset - 1)), form, s.outline(),
                          cv::LINE_8);
            label.centred(QStringLiteral("ABSENT"), a.center().x(), a.y() - s.px(0.1));
        }
    }

    for (const SheetSpec::ObjectBlock &b : s.objectBlocks) {
        if (b.page != pageNo)
            continue;
        // A table gives the questions' numbers a column of their own.
        const int numberGap = s.ruledCells ? gap + ruledMargin(s, b) : gap;
        for (int item = b.itemStart; item <= b.itemEnd; ++item) {
            for (int o = 0; o < b.optionCount; ++o)
                drawBubble(page, s, b.bubbleRect(item, o), form, QString(QChar('A' + o)));
            const QRect strip = b.itemRect(item);
            // Numbers stand left of each strip for direction 0, above each column otherwise.
            if (b.direction == 0)
                label.leftOf(QString::number(item), strip.x(), strip.center().y(), numberGap);
            else
                label.centred(QString::number(item), strip.center().x(), b.area.y() - s.px(0.1));
        }
        if (s.ruledCells)
            ruleCells(page, s, b, form);
        // Letters above every bubble replace the single header row, so the loop moves on to the
        // next block.
        if (b.direction == 0 && s.lettersAboveBubbles) {
            for (int item = b.itemStart; item <= b.itemEnd; ++item)
                for (int o = 0; o < b.optionCount; ++o) {
                    const QRect r = s.printedBubble(b.bubbleRect(item, o));
                    label.centred(QString(QChar('A' + o)), r.center().x(), r.y() - s.px(0.04));
                }
            continue;
        }
        for (int o = 0; o < b.optionCount; ++o) {
            const QRect r = b.bubbleRect(b.itemStart, o);
            if (b.direction == 0)
                label.centred(QString(QChar('A' + o)), r.center().x(), b.area.y() - s.px(0.08));
            else
                label.leftOf(QString(QChar('A' + o)), b.area.x(), r.center().y(), gap / 2);
        }
    }
    for (const SheetSpec::IrregularQuestion &q : s.irregularQuestions) {
        if (q.page != pageNo)
            continue;
        // Option letters start again at A after Z.
        for (int o = 0; o < q.options.size(); ++o)
            drawBubble(page, s, q.options.at(o), form, QString(QChar('A' + o % 26)));
        label.leftOf(QString::number(q.item), q.area.x(), q.area.center().y(), gap);
    }
    for (const SheetSpec::OptionalGroup &g : s.optionalGroups) {
        if (g.page != pageNo)
            continue;
        for (int i = 0; i < g.candidates.size(); ++i) {
            const QRect r = g.bubbleRect(i);
            drawBubble(page, s, r, form, QString::number(g.candidates.at(i)));
            // Each candidate bubble is labelled with its number below the group.
            label.centred(QString::number(g.candidates.at(i)), r.center().x(), g.area.bottom() + s.px(0.1));
        }
        label.leftOf(QStringLiteral("CHOOSE"), g.area.x(), g.area.center().y(), gap);
    }
    for (const SheetSpec::SubjectBlock &b : s.subjectBlocks) {
        if (b.page != pageNo)
            continue;
        const int out = b.frameOutset;
        // A negative outset leaves the block unframed; the far corner is one pixel short because
        // cv::rectangle includes both corners.
        if (out >= 0)
            cv::rectangle(page, toCv(b.rect.adjusted(-out, -out, out - 1, out - 1)), form, s.outline(),
                          cv::LINE_8);
        const QString name = b.optional ? QStringLiteral("Q%1 (opt %2)").arg(b.sectionId).arg(b.optional)
                                        : QStringLiteral("Q%1").arg(b.sectionId);
        const cv::Size ls = label.size(name);
        // The section's name goes in the block's top-left corner, 0.08 inch in.
        label.centred(name, b.rect.x() + s.px(0.08) + ls.width / 2, b.rect.y() + s.px(0.08) + ls.height / 2);
    }
}

void SheetRenderer::drawMarks(cv::Mat &page, int pageIndex, const StudentMarks &marks) const
{
    const SheetSpec &s = m_spec;
    const int pageNo = pageIndex + 1;
    // The variant seeds every mark, so one student always renders the same way.
    const quint32 style = marks.variant;

    if (pageNo == 1) {
        const SheetSpec::Code &code = s.code;
        if (code.kind == SheetSpec::CodeBubbles) {
            for (int p = 0; p < code.length && p < marks.code.size(); ++p) {
                const QChar c = marks.code.at(p);
                // Positions holding no digit, and characters past the code's length, are left
                // unmarked; the pencil covers the printed bubble, not just the reading box.
                if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                    drawPencil(page, s.printedBubble(code.bubbleRect(p, c.unicode() - '0')), mixKey(style, 1, p, 0),
                               MarkShape::Any);
            }
        } else if (!marks.code.isEmpty()) {
            // The code label is printed black whatever the form colour is.
            cv::Mat bar = BarcodeImage::render(BarcodeImage::Code128, marks.code, code.barModule, code.barHeight);
            if (!bar.empty()) {
                if (code.direction == 1)
                    cv::rotate(bar, bar, cv::ROTATE_90_COUNTERCLOCKWISE);
                const QRect at(code.area.x() + (code.area.width() - bar.cols) / 2,
                               code.area.y() + (code.area.height() - bar.rows) / 2, bar.cols, bar.rows);
                const QRect c = clipTo(at, page);
                if (!c.isEmpty()) {
                    cv::Mat src = bar(cv::Rect(c.x() - at.x(), c.y() - at.y(), c.width(), c.height()));
                    if (page.channels() == 3)
                        cv::cvtColor(src, src, cv::COLOR_GRAY2BGR);
                    cv::Mat dst = page(toCv(c));
                    // The minimum keeps the darker of page and barcode, so the barcode's white
                    // background never hides printed form.
                    cv::min(dst, src, dst);
                }
            }
        }
        if (s.hasAbsentMark && marks.absent) {
            const QRect a = s.absentMark;
            // The absent mark is a rectangle inset by a 14th of the box's shorter side, at least 1
            // pixel.
            const int inset = std::max(1, std::min(a.width(), a.height()) / 14);
            drawPencil(page, a.adjusted(inset, inset, -inset, -inset), mixKey(style, 2, 0, 0), MarkShape::Rectangle);
        }
    }

    for (auto it = marks.answers.constBegin(); it != marks.answers.constEnd(); ++it) {
        const int item = it.key();
        // Answers to items not on this page are skipped; an item the spec does not know has page 0
        // and is never drawn.
        if (s.itemPage(item) != pageNo)
            continue;
        // letters drops letters past the last option and repeats, so each bubble is marked once.
        const QString l = letters(s.optionCount(item), it.value());
        for (QChar c : l) {
            const int o = c.unicode() - 'A';
            // fill and fillTo pass through to drawPencil, giving partial marks when fill is below
            // 1.
            drawPencil(page, s.printedBubble(s.bubbleRect(item, o)), mixKey(style, 3, item, o), MarkShape::Any,
                       marks.fill, marks.fillTo);
        }
    }

    for (auto it = marks.optionalChoices.constBegin(); it != marks.optionalChoices.constEnd(); ++it) {
        // Group indexes outside the spec's groups are ignored, and so below are candidates the
        // group does not list.
        if (it.key() < 0 || it.key() >= s.optionalGroups.size())
            continue;
        const SheetSpec::OptionalGroup &g = s.optionalGroups.at(it.key());
        if (g.page != pageNo)
            continue;
        for (int candidate : it.value()) {
            const int i = g.candidates.indexOf(candidate);
            if (i >= 0)
                drawPencil(page, s.printedBubble(g.bubbleRect(i)), mixKey(style, 4, it.key(), i), MarkShape::Any,
                           marks.fill, marks.fillTo);
        }
    }

    // Scribbles are keyed by page and section, so each block gets its own lines.
    if (marks.scribbles)
        for (const SheetSpec::SubjectBlock &b : s.subjectBlocks)
            if (b.page == pageNo)
                drawScribbles(page, b.rect, s.dpi, mixKey(style, 5, b.page, b.sectionId));
}

cv::Mat SheetRenderer::blankPage(int pageIndex, bool redPrint) const
{
    // Three channels only for red print, grey otherwise, starting white.
    cv::Mat page(m_spec.pageSize.height(), m_spec.pageSize.width(), redPrint ? CV_8UC3 : CV_8UC1,
                 cv::Scalar::all(255));
    drawForm(page, pageIndex, redPrint);
    return page;
}

cv::Mat SheetRenderer::renderPage(int pageIndex, const StudentMarks &marks, const Distortion &distortion) const
{
    cv::Mat page = blankPage(pageIndex, distortion.redPrint);
    drawMarks(page, pageIndex, marks);
    // Form first, then pencil, then the distortion, so blur and noise fall on the marks as on the
    // print.
    return distort(page, distortion, pageIndex);
}

cv::Mat SheetRenderer::scannedPage(int pageIndex, const StudentMarks &marks, const Distortion &distortion,
                                   Decode decode) const
{
    // The rendered page goes through encoding and decoding, as a stored scan would.
    return storedAndRead(renderPage(pageIndex, marks, distortion), distortion.jpegQuality, decode);
}

cv::Mat SheetRenderer::storedAndRead(const cv::Mat &image, int jpegQuality, Decode decode)
{
    std::vector<uchar> bytes;
    // JPEG quality is capped at 100; PNG is lossless, so only JPEG changes pixels.
    if (jpegQuality > 0)
        cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, std::min(100, jpegQuality)});
    else
        cv::imencode(".png", image, bytes, {cv::IMWRITE_PNG_COMPRESSION, 1});
    // Grey decodes straight to grey; RedChannel keeps channel 2 of the colour decode; any other
    // mode converts colour to grey. A grey image decoded as colour has three equal channels.
    if (decode == Decode::Grey)
        return cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    const cv::Mat colour = cv::imdecode(bytes, cv::IMREAD_COLOR);
    cv::Mat grey;
    if (decode == Decode::RedChannel)
        cv::extractChannel(colour, grey, 2);
    else
        cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    return grey;
}

cv::Mat SheetRenderer::distort(const cv::Mat &page, const Distortion &d, int pageIndex)
{
    cv::Mat out = page;
    // The warp keeps the page size and fills what comes in from outside with white.
    if (d.movesGeometry()) {
        cv::Mat warped;
        cv::warpAffine(page, warped, d.affine(QSize(page.cols, page.rows)), page.size(), cv::INTER_LINEAR,
                       cv::BORDER_CONSTANT, cv::Scalar::all(255));
        out = warped;
    }
    if (d.blurKernel > 1) {
        // An even kernel is made odd, 4 becoming 5, with the deviation derived from the kernel
        // size.
        const int k = d.blurKernel | 1;
        cv::Mat blurred;
        cv::GaussianBlur(out, blurred, cv::Size(k, k), 0);
        out = blurred;
    }
    if (d.noiseSigma > 0.0) {
        // Noise is seeded by noiseVariant and the page, so pages differ but repeat across runs;
        // 16-bit values avoid wrapping and the conversion back saturates to 0 to 255.
        cv::RNG rng(mixKey(d.noiseVariant, 6, pageIndex, 0));
        cv::Mat noise(out.size(), CV_16SC(out.channels()));
        rng.fill(noise, cv::RNG::NORMAL, 0, d.noiseSigma);
        cv::Mat wide;
        out.convertTo(wide, CV_16S);
        wide += noise;
        cv::Mat noisy;
        wide.convertTo(noisy, CV_8U);
        out = noisy;
    }
    // Only grey pages are widened to three channels; red-printed pages already have them.
    if (d.colourScan && out.channels() == 1)
        cv::cvtColor(out, out, cv::COLOR_GRAY2BGR);
    return out;
}

QByteArray SheetRenderer::templateXml() const
{
    using tinyxml2::XMLElement;
    const SheetSpec &s = m_spec;
    // One buffer serves every utf8 call, each result used by one SetAttribute before the next call
    // replaces it.
    QByteArray keep;
    tinyxml2::XMLDocument doc;
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement *root = doc.NewElement("Lumbrisk");
    doc.InsertEndChild(root);
    root->SetAttribute("Name", utf8(s.name, keep));
    root->SetAttribute("Version", utf8(s.version, keep));
    XMLElement *pages = root->InsertNewChildElement("Pages");

    for (int p = 0; p < s.pageCount; ++p) {
        const int pageNo = p + 1;
        XMLElement *page = pages->InsertNewChildElement("Page");
        page->SetAttribute("ID", pageNo);
        page->SetAttribute("Width", s.pageSize.width());
        page->SetAttribute("Height", s.pageSize.height());

        const SheetSpec::PageAnchor a = s.anchors.value(p);
        // Each page has one anchor section.
        XMLElement *anchor = section(page, "AnchorPoint");
        if (s.anchorKind == SheetSpec::PrintedText) {
            anchor->SetAttribute("AnchorType", "PrintText");
            // The patch rectangle is clipped to the page; MatX and MatY give its offset inside the
            // search area, and MatData holds the patch binarised in the constructor.
            const QRect r = s.patchRect(pageNo);
            XMLElement *t = anchor->InsertNewChildElement("PrintTextAnchor");
            setRect(t, a.textSearch);
            t->SetAttribute("CenterX", r.x() + r.width() / 2);
            t->SetAttribute("CenterY", r.y() + r.height() / 2);
            t->SetAttribute("MatX", r.x() - a.textSearch.x());
            t->SetAttribute("MatY", r.y() - a.textSearch.y());
            t->SetAttribute("MatRows", r.height());
            t->SetAttribute("MatCols", r.width());
            t->SetAttribute("MatData", utf8(TemplateFormat::encodeMatData(m_patches.value(p)), keep));
        } else {
            anchor->SetAttribute("AnchorType", "BlackRectangle");
            const QPoint ca = s.anchorCenterA(pageNo);
            const QPoint cb = s.anchorCenterB(pageNo);
            // AngleAB is taken from the two block centres.
            anchor->SetAttribute("AngleAB", utf8(TemplateFormat::formatAngleAB(ca.x(), ca.y(), cb.x(), cb.y()), keep));
            const struct { const char *name; QRect search, block; } blocks[] = {
                {"A", a.searchA, a.blockA}, {"B", a.searchB, a.blockB}};
            for (const auto &b : blocks) {
                XMLElement *e = anchor->InsertNewChildElement(b.name);
                setRect(e, b.search);
                // Anchor points are written relative to the search area, their centres in page
                // coordinates.
                e->SetAttribute("AnchorPointX", b.block.x() - b.search.x());
                e->SetAttribute("AnchorPointY", b.block.y() - b.search.y());
                e->SetAttribute("AnchorPointWidth", b.block.width());
                e->SetAttribute("AnchorPointHeight", b.block.height());
                e->SetAttribute("CenterX", b.block.x() + b.block.width() / 2);
                e->SetAttribute("CenterY", b.block.y() + b.block.height() / 2);
            }
        }

        // Corner checks give the block's offset and size in the search area, with no centre.
        for (const SheetSpec::CornerCheck &c : s.cornerChecks) {
            if (c.page != pageNo)
                continue;
            XMLElement *e = section(page, "CornerCheck");
            e->SetAttribute("Name", utf8(c.name, keep));
            setRect(e, c.search);
            e->SetAttribute("AnchorPointX", c.block.x() - c.search.x());
            e->SetAttribute("AnchorPointY", c.block.y() - c.search.y());
            e->SetAttribute("AnchorPointWidth", c.block.width());
            e->SetAttribute("AnchorPointHeight", c.block.height());
        }

        if (pageNo == 1) {
            XMLElement *e = section(page, "Code");
            // A barcode writes only its direction; bubbles write length, direction and bubble
            // size.
            if (s.code.kind == SheetSpec::CodeBarcode) {
                e->SetAttribute("CodeType", 1);
                e->SetAttribute("BarDirection", s.code.direction);
            } else {
                e->SetAttribute("CodeType", 0);
                e->SetAttribute("CodeLength", s.code.length);
                e->SetAttribute("NumberDirection", s.code.direction);
                e->SetAttribute("MarkPointWidth", s.code.bubble.width());
                e->SetAttribute("MarkPointHeight", s.code.bubble.height());
            }
            setRect(e, s.code.area);
            if (s.hasAbsentMark)
                setRect(section(page, "AbsentMark"), s.absentMark);
        }

        // Question sections, in a fixed order: plain regular and irregular
        // questions, then the optional groups with their questions and
        // blocks, then the subjective blocks.
        auto writeRegular = [&](const SheetSpec::ObjectBlock &b) {
            XMLElement *e = section(page, b.optional ? "OptionalObject" : "Object");
            // Abnormal is 0 for regular blocks and 1 for irregular questions; Optional is written
            // only when the block belongs to a group.
            e->SetAttribute("Abnormal", "0");
            if (b.optional)
                e->SetAttribute("Optional", b.optional);
            e->SetAttribute("ItemStart", b.itemStart);
            e->SetAttribute("ItemEnd", b.itemEnd);
            e->SetAttribute("OptionDirection", b.direction);
            e->SetAttribute("OptionCount", b.optionCount);
            e->SetAttribute("MarkPointWidth", b.bubble.width());
            e->SetAttribute("MarkPointHeight", b.bubble.height());
            setRect(e, b.area);
        };
        auto writeIrregular = [&](const SheetSpec::IrregularQuestion &q) {
            XMLElement *e = section(page, q.optional ? "OptionalObject" : "Object");
            e->SetAttribute("Abnormal", "1");
            if (q.optional)
                e->SetAttribute("Optional", q.optional);
            e->SetAttribute("Item", q.item);
            // A negative writtenOptionCount writes the number of option rectangles; otherwise the
            // given count is written, whatever rectangles follow.
            e->SetAttribute("OptionCount", q.writtenOptionCount < 0 ? int(q.options.size()) : q.writtenOptionCount);
            setRect(e, q.area);
            for (int i = 0; i < q.options.size(); ++i) {
                XMLElement *o = e->InsertNewChildElement("Option");
                o->SetAttribute("Index", i);
                // Option letters start again at A after Z, as on the drawn form.
                o->SetAttribute("Option", QString(QChar('A' + i % 26)).toLatin1().constData());
                setRect(o, q.options.at(i));
            }
        };
        for (const SheetSpec::ObjectBlock &b : s.objectBlocks)
            if (b.page == pageNo && !b.optional)
                writeRegular(b);
        for (const SheetSpec::IrregularQuestion &q : s.irregularQuestions)
            if (q.page == pageNo && !q.optional)
                writeIrregular(q);
        for (const SheetSpec::OptionalGroup &g : s.optionalGroups) {
            if (g.page != pageNo)
                continue;
            // A group lists its candidates comma-separated, its default and one item to be done,
            // with the mark size cut to the area as bubbleRect cuts it.
            XMLElement *e = section(page, "Optional");
            QStringList items;
            for (int c : g.candidates)
                items << QString::number(c);
            e->SetAttribute("Items", utf8(items.join(QLatin1Char(',')), keep));
            e->SetAttribute("DefaultItem", g.defaultCandidate);
            e->SetAttribute("MustDoItemCount", 1);
            setRect(e, g.area);
            e->SetAttribute("MarkPointWidth", std::min(g.bubble.width(), g.area.width()));
            e->SetAttribute("MarkPointHeight", std::min(g.bubble.height(), g.area.height()));
        }
        for (const SheetSpec::ObjectBlock &b : s.objectBlocks)
            if (b.page == pageNo && b.optional)
                writeRegular(b);
        for (const SheetSpec::IrregularQuestion &q : s.irregularQuestions)
            if (q.page == pageNo && q.optional)
                writeIrregular(q);
        // Optional subjective blocks are written before the plain ones.
        for (const SheetSpec::SubjectBlock &b : s.subjectBlocks) {
            if (b.page != pageNo || !b.optional)
                continue;
            XMLElement *e = section(page, "OptionalSubject");
            e->SetAttribute("Optional", b.optional);
            e->SetAttribute("SubjectSectionID", b.sectionId);
            setRect(e, b.rect);
        }
        for (const SheetSpec::SubjectBlock &b : s.subjectBlocks) {
            if (b.page != pageNo || b.optional)
                continue;
            XMLElement *e = section(page, "Subject");
            e->SetAttribute("SubjectSectionID", b.sectionId);
            setRect(e, b.rect);
        }
    }

    // A SubjectConfig element is written only when the spec has rows for it.
    if (!s.subjectConfig.isEmpty()) {
        XMLElement *config = root->InsertNewChildElement("SubjectConfig");
        config->SetAttribute("UpdateType", "1");
        for (const SheetSpec::SubjectConfigRow &r : s.subjectConfig) {
            XMLElement *e = config->InsertNewChildElement("Item");
            e->SetAttribute("ItemID", utf8(r.itemId, keep));
            e->SetAttribute("Alias", utf8(r.alias, keep));
            e->SetAttribute("Score", utf8(r.score, keep));
            e->SetAttribute("MarkCount", utf8(r.markCount, keep));
            e->SetAttribute("ErrorMargin", utf8(r.errorMargin, keep));
            e->SetAttribute("Pages", utf8(r.pages, keep));
            e->SetAttribute("Sections", utf8(r.sections, keep));
        }
    }

    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the closing null, so one byte is taken off.
    return QByteArray(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

bool SheetRenderer::writeTemplate(const QString &path, bool complemented, QString *errorText) const
{
    QByteArray bytes = templateXml();
    // When asked, the bytes are transformed by complementBytes before they are written.
    if (complemented)
        bytes = TemplateFormat::complementBytes(bytes);
    // QSaveFile writes elsewhere and replaces path only on commit, so a failed write leaves any
    // earlier file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (errorText)
            *errorText = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool SheetRenderer::writeImage(const QString &path, const cv::Mat &image, int jpegQuality, QString *errorText)
{
    std::vector<int> params;
    if (jpegQuality > 0)
        params = {cv::IMWRITE_JPEG_QUALITY, std::min(100, jpegQuality)};
    else
        params = {cv::IMWRITE_PNG_COMPRESSION, 3};
    bool ok = false;
    QString why;
    try {
        // An empty image fails without calling imwrite; an OpenCV exception is caught and its
        // message kept for errorText.
        ok = !image.empty() && cv::imwrite(QFile::encodeName(path).toStdString(), image, params);
    } catch (const cv::Exception &e) {
        why = QString::fromStdString(e.msg);
    }
    if (!ok && errorText)
        *errorText = QStringLiteral("cannot write image %1 %2").arg(path, why).trimmed();
    return ok;
}

QStringList SheetRenderer::writeSheet(const QString &folder, const StudentMarks &marks, const Distortion &distortion,
                                      const QString &prefix, int firstNumber, QString *errorText) const
{
    if (!QDir().mkpath(folder)) {
        if (errorText)
            *errorText = QStringLiteral("cannot create folder %1").arg(folder);
        return {};
    }
    QStringList paths;
    const QDir dir(folder);
    for (int p = 0; p < m_spec.pageCount; ++p) {
        // A six-digit zero-padded number: prefix "scan", first number 3 and PNG give
        // scan000003.png and scan000004.png for two pages.
        const QString path = dir.filePath(QStringLiteral("%1%2.%3")
                                              .arg(prefix)
                                              .arg(firstNumber + p, 6, 10, QLatin1Char('0'))
                                              .arg(distortion.fileSuffix()));
        // The first failing page ends the sheet with an empty list; pages written before it stay
        // on disk.
        if (!writeImage(path, renderPage(p, marks, distortion), distortion.jpegQuality, errorText))
            return {};
        paths << path;
    }
    return paths;
}
