#include "drawnpage.h"

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace {

// The frame's pixels are drawn from the page as loaded at the source
// positions warpAffine takes for them (with WARP_INVERSE_MAP), worked out
// the same way in fixed point: a part drawn alone comes out as the whole
// frame would have it there.
constexpr int kPositionBits = 10;  // warpAffine's: the larger of 10 and INTER_BITS
static_assert(cv::INTER_BITS <= kPositionBits, "positions finer than warpAffine's");
constexpr int kPositionScale = 1 << kPositionBits;

// Where frame pixels (xs[i], ys[j]) lie on the page under `m` (frame to
// page): whole pixels in `xy` (CV_16SC2), the top-left one of the 2x2 cell
// about each point, and the fraction of a pixel in `fraction` (CV_16UC1,
// remap's table index).
void sourcePositions(const cv::Matx23d &m, const std::vector<int> &xs, const std::vector<int> &ys, cv::Mat &xy,
                     cv::Mat &fraction)
{
    const int w = int(xs.size()), h = int(ys.size());
    xy.create(h, w, CV_16SC2);
    fraction.create(h, w, CV_16UC1);
    const int roundDelta = kPositionScale / cv::INTER_TAB_SIZE / 2;
    std::vector<int> ax(static_cast<size_t>(w)), bx(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        ax[size_t(i)] = cv::saturate_cast<int>(m(0, 0) * xs[size_t(i)] * kPositionScale);
        bx[size_t(i)] = cv::saturate_cast<int>(m(1, 0) * xs[size_t(i)] * kPositionScale);
    }
    for (int j = 0; j < h; ++j) {
        const int y = ys[size_t(j)];
        const int x0 = cv::saturate_cast<int>((m(0, 1) * y + m(0, 2)) * kPositionScale) + roundDelta;
        const int y0 = cv::saturate_cast<int>((m(1, 1) * y + m(1, 2)) * kPositionScale) + roundDelta;
        short *p = xy.ptr<short>(j);
        ushort *f = fraction.ptr<ushort>(j);
        int i = 0;
#if CV_SIMD128
        // Eight points at a time, in the same integers as one by one.
        const cv::v_int32x4 vx0 = cv::v_setall_s32(x0), vy0 = cv::v_setall_s32(y0);
        const cv::v_int32x4 cell = cv::v_setall_s32(cv::INTER_TAB_SIZE - 1);
        for (; i + 8 <= w; i += 8) {
            constexpr int toTable = kPositionBits - cv::INTER_BITS;
            const cv::v_int32x4 xa = cv::v_shr<toTable>(vx0 + cv::v_load(ax.data() + i));
            const cv::v_int32x4 xb = cv::v_shr<toTable>(vx0 + cv::v_load(ax.data() + i + 4));
            const cv::v_int32x4 ya = cv::v_shr<toTable>(vy0 + cv::v_load(bx.data() + i));
            const cv::v_int32x4 yb = cv::v_shr<toTable>(vy0 + cv::v_load(bx.data() + i + 4));
            const cv::v_int16x8 px = cv::v_pack(cv::v_shr<cv::INTER_BITS>(xa), cv::v_shr<cv::INTER_BITS>(xb));
            const cv::v_int16x8 py = cv::v_pack(cv::v_shr<cv::INTER_BITS>(ya), cv::v_shr<cv::INTER_BITS>(yb));
            cv::v_store_interleave(reinterpret_cast<ushort *>(p + 2 * i), cv::v_reinterpret_as_u16(px),
                                   cv::v_reinterpret_as_u16(py));
            const cv::v_int32x4 fa = cv::v_shl<cv::INTER_BITS>(ya & cell) + (xa & cell);
            const cv::v_int32x4 fb = cv::v_shl<cv::INTER_BITS>(yb & cell) + (xb & cell);
            cv::v_store(f + i, cv::v_pack_u(fa, fb));
        }
#endif
        for (; i < w; ++i) {
            const int x = (x0 + ax[size_t(i)]) >> (kPositionBits - cv::INTER_BITS);
            const int yy = (y0 + bx[size_t(i)]) >> (kPositionBits - cv::INTER_BITS);
            p[2 * i] = cv::saturate_cast<short>(x >> cv::INTER_BITS);
            p[2 * i + 1] = cv::saturate_cast<short>(yy >> cv::INTER_BITS);
            f[i] = ushort((yy & (cv::INTER_TAB_SIZE - 1)) * cv::INTER_TAB_SIZE + (x & (cv::INTER_TAB_SIZE - 1)));
        }
    }
}

std::vector<int> span(int from, int to)
{
    std::vector<int> out(size_t(std::max(0, to - from)));
    std::iota(out.begin(), out.end(), from);
    return out;
}

} // namespace

std::vector<cv::Rect> cellRuns(const cv::Mat &cells, const cv::Rect &within, uchar value)
{
    std::vector<cv::Rect> out;
    std::map<std::pair<int, int>, size_t> open, next;
    for (int r = within.y; r < within.y + within.height; ++r) {
        const uchar *row = cells.ptr<uchar>(r);
        next.clear();
        for (int c = within.x; c < within.x + within.width;) {
            if (row[c] != value) {
                ++c;
                continue;
            }
            const int from = c;
            while (c < within.x + within.width && row[c] == value)
                ++c;
            const auto run = std::make_pair(from, c);
            const auto at = open.find(run);
            if (at != open.end()) {
                ++out[at->second].height;
                next[run] = at->second;
            } else {
                next[run] = out.size();
                out.emplace_back(from, r, c - from, 1);
            }
        }
        open.swap(next);
    }
    return out;
}

namespace {

// The cells a page is drawn in: about a bubble's size, so that little is
// drawn that no search looks at.
constexpr int kDrawnCell = 16;

// Draws `part` of `page` from `loaded` through `toLoaded` (see DrawnPage), a
// strip of rows at a time: the positions take more memory than the pixels.
// Bilinear, or, over what is drawn bilinearly already, sharp at edges.
// `xy` and `fraction` hold the positions, kept between parts.
void drawStrips(const cv::Mat &loaded, const cv::Matx23d &toLoaded, cv::Mat &page, const cv::Rect &part, bool sharp,
                cv::Mat &xy, cv::Mat &fraction)
{
    constexpr int kStrip = 64;
    for (int y = part.y; y < part.y + part.height; y += kStrip) {
        const int rows = std::min(kStrip, part.y + part.height - y);
        cv::Mat strip = page(cv::Rect(part.x, y, part.width, rows));
        sourcePositions(toLoaded, span(part.x, part.x + part.width), span(y, y + rows), xy, fraction);
        if (sharp)
            sharpAtEdges(loaded, xy, fraction, strip);
        else
            cv::remap(loaded, strip, xy, fraction, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    }
}

} // namespace

DrawnPage::DrawnPage(const cv::Mat &loaded, const cv::Matx23d &toLoaded, cv::Size size)
    : m_loaded(loaded), m_toLoaded(toLoaded)
{
    if (loaded.empty() || loaded.type() != CV_8UC1 || size.empty())
        return;
    try {
        m_page.create(size, CV_8UC1);
        m_page.setTo(cv::Scalar(255));
        m_cells = cv::Mat::zeros((size.height + kDrawnCell - 1) / kDrawnCell, (size.width + kDrawnCell - 1) / kDrawnCell,
                                 CV_8U);
        // The pixels the paper's grey is taken from, all over the page.
        std::vector<int> xs, ys;
        for (int x = 0; x < m_page.cols; x += kPaperSampleStep)
            xs.push_back(x);
        for (int y = 0; y < m_page.rows; y += kPaperSampleStep)
            ys.push_back(y);
        cv::Mat xy, fraction, sample;
        sourcePositions(m_toLoaded, xs, ys, xy, fraction);
        cv::remap(m_loaded, sample, xy, fraction, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
        for (size_t j = 0; j < ys.size(); ++j) {
            const uchar *from = sample.ptr<uchar>(int(j));
            uchar *to = m_page.ptr<uchar>(ys[j]);
            for (size_t i = 0; i < xs.size(); ++i)
                to[xs[i]] = from[i];
        }
    } catch (const cv::Exception &) {
        m_page.release();
    }
}

bool DrawnPage::draw(const cv::Rect &r)
{
    if (m_page.empty())
        return false;
    const cv::Rect in = r & cv::Rect(0, 0, m_page.cols, m_page.rows);
    if (in.empty())
        return true;
    const int c0 = in.x / kDrawnCell, c1 = (in.x + in.width - 1) / kDrawnCell + 1;
    const int r0 = in.y / kDrawnCell, r1 = (in.y + in.height - 1) / kDrawnCell + 1;
    // The cells not drawn yet: a few large parts, each drawn at once.
    const std::vector<cv::Rect> parts = cellRuns(m_cells, cv::Rect(c0, r0, c1 - c0, r1 - r0), 0);
    for (const cv::Rect &cells : parts)
        m_cells(cells).setTo(1);
    try {
        cv::Mat xy, fraction;
        for (const cv::Rect &cells : parts)
            drawStrips(m_loaded, m_toLoaded, m_page,
                       cv::Rect(cells.x * kDrawnCell, cells.y * kDrawnCell, cells.width * kDrawnCell,
                                cells.height * kDrawnCell)
                           & cv::Rect(0, 0, m_page.cols, m_page.rows),
                       false, xy, fraction);
    } catch (const cv::Exception &) {
        // Cells taken as drawn may not be: nothing more is drawn.
        m_page.release();
        return false;
    }
    return true;
}

bool DrawnPage::drawSharp(const std::vector<cv::Rect> &parts)
{
    if (m_page.empty())
        return false;
    try {
        cv::Mat xy, fraction;
        for (const cv::Rect &r : parts)
            drawStrips(m_loaded, m_toLoaded, m_page, r & cv::Rect(0, 0, m_page.cols, m_page.rows), true, xy, fraction);
    } catch (const cv::Exception &) {
        return false;
    }
    return true;
}

namespace {

// remap's Lanczos-4 weights for 8-bit pages, in its fixed point: one 8x8
// table for each fraction of a pixel it tells apart, made as it makes them
// (each axis's kernel normalised in float, their products rounded, what
// the rounding left over made up on the least or the largest of four taps
// below and right of the middle). A point drawn here is the grey remap
// draws there, summed eight pixels at a time; the tests hold the two alike.
constexpr int kWeightBits = 15;
struct LanczosWeights {
    short w[cv::INTER_TAB_SIZE * cv::INTER_TAB_SIZE][64];
    LanczosWeights()
    {
        static const double s45 = std::sqrt(0.5);
        static const double cs[8][2] = {{1, 0}, {-s45, -s45}, {0, 1}, {s45, -s45},
                                        {-1, 0}, {s45, s45},   {0, -1}, {-s45, s45}};
        float axis[cv::INTER_TAB_SIZE][8];
        for (int f = 0; f < cv::INTER_TAB_SIZE; ++f) {
            const float x = float(f) * (1.f / cv::INTER_TAB_SIZE);
            const double y0 = -(x + 3) * CV_PI * 0.25, s0 = std::sin(y0), c0 = std::cos(y0);
            float sum = 0;
            for (int i = 0; i < 8; ++i) {
                const float at = x + 3 - float(i);
                const double y = -at * CV_PI * 0.25;
                axis[f][i] = std::fabs(at) >= 1e-6f ? float((cs[i][0] * s0 + cs[i][1] * c0) / (y * y)) : 1e30f;
                sum += axis[f][i];
            }
            for (float &c : axis[f])
                c *= 1.f / sum;
        }
        for (int fy = 0; fy < cv::INTER_TAB_SIZE; ++fy)
            for (int fx = 0; fx < cv::INTER_TAB_SIZE; ++fx) {
                short *t = w[fy * cv::INTER_TAB_SIZE + fx];
                int sum = 0;
                for (int k = 0; k < 64; ++k)
                    sum += t[k] = cv::saturate_cast<short>(axis[fy][k / 8] * axis[fx][k % 8] * (1 << kWeightBits));
                int least = 4 * 8 + 4, most = least;
                for (int k : {4 * 8 + 4, 4 * 8 + 5, 5 * 8 + 4, 5 * 8 + 5}) {
                    if (t[k] < t[least])
                        least = k;
                    else if (t[k] > t[most])
                        most = k;
                }
                const int excess = sum - (1 << kWeightBits);
                t[excess < 0 ? most : least] = short(t[excess < 0 ? most : least] - excess);
            }
    }
};

// The Lanczos value at a point whose 8x8 pixels, from `from` on, all lie on
// the page.
inline int lanczosAt(const uchar *from, size_t step, const short *w)
{
#if CV_SIMD128
    cv::v_int32x4 sum = cv::v_setzero_s32();
    for (int r = 0; r < 8; ++r, from += step, w += 8)
        sum += cv::v_dotprod(cv::v_reinterpret_as_s16(cv::v_load_expand(from)), cv::v_load(w));
    const int total = cv::v_reduce_sum(sum);
#else
    int total = 0;
    for (int r = 0; r < 8; ++r, from += step, w += 8)
        for (int c = 0; c < 8; ++c)
            total += from[c] * w[c];
#endif
    return cv::saturate_cast<uchar>((total + (1 << (kWeightBits - 1))) >> kWeightBits);
}

} // namespace

void sharpAtEdges(const cv::Mat &page, const cv::Mat &corner, const cv::Mat &fraction, cv::Mat &frame)
{
    static const LanczosWeights weights;
    const int cols = page.cols, rows = page.rows;
    // The kernel's corners from which all its 8x8 pixels lie on the page;
    // beyond them remap draws, with its border.
    const cv::Size_<unsigned> inside(unsigned(std::max(cols - 7, 0)), unsigned(std::max(rows - 7, 0)));
    std::vector<cv::Vec2s> edgeAt;
    std::vector<ushort> edgeFraction;
    std::vector<uchar *> edgePixel;
    std::vector<std::pair<uchar, uchar>> edgeCell;
    for (int j = 0; j < frame.rows; ++j) {
        const short *at = corner.ptr<short>(j);
        const ushort *part = fraction.ptr<ushort>(j);
        uchar *out = frame.ptr<uchar>(j);
        for (int i = 0; i < frame.cols; ++i) {
            const int x = at[2 * i], y = at[2 * i + 1];
            int least = 255, most = 255;
            if (unsigned(x) < unsigned(cols) && unsigned(y) < unsigned(rows)) {
                const uchar *top = page.ptr<uchar>(y);
                const uchar *below = page.ptr<uchar>(std::min(y + 1, rows - 1));
                const int x1 = std::min(x + 1, cols - 1);
                least = std::min({top[x], top[x1], below[x], below[x1]});
                most = std::max({top[x], top[x1], below[x], below[x1]});
            }
            out[i] = uchar(std::max(std::min(int(out[i]), most), least));
            if (most - least <= kFlat)
                continue;
            if (unsigned(x - 3) < inside.width && unsigned(y - 3) < inside.height) {
                out[i] = uchar(std::clamp(lanczosAt(page.ptr<uchar>(y - 3) + (x - 3), page.step[0], weights.w[part[i]]),
                                          least, most));
            } else {
                edgeAt.emplace_back(at[2 * i], at[2 * i + 1]);
                edgeFraction.push_back(part[i]);
                edgePixel.push_back(out + i);
                edgeCell.emplace_back(uchar(least), uchar(most));
            }
        }
    }
    // remap takes maps narrower than SHRT_MAX.
    constexpr int kRun = 1 << 14;
    const int n = int(edgeAt.size());
    cv::Mat sharp;
    for (int from = 0; from < n; from += kRun) {
        const int run = std::min(kRun, n - from);
        cv::remap(page, sharp, cv::Mat(1, run, CV_16SC2, edgeAt.data() + from),
                  cv::Mat(1, run, CV_16UC1, edgeFraction.data() + from), cv::INTER_LANCZOS4, cv::BORDER_CONSTANT,
                  cv::Scalar(255));
        const uchar *value = sharp.ptr<uchar>(0);
        for (int k = 0; k < run; ++k) {
            const size_t i = size_t(from + k);
            *edgePixel[i] = std::clamp(value[k], edgeCell[i].first, edgeCell[i].second);
        }
    }
}
