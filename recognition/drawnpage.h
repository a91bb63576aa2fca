#pragma once
// A page drawn from another through an affine map, only where it is looked
// at, as cv::warpAffine would draw it whole: the turned page the searches
// and readers look at, and the template's frame a scaled page is read in.

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

// A page drawn on demand (DrawnPage): draws a rectangle of it before it is
// looked at; false where it could not be drawn.
using DrawnOver = std::function<bool(const cv::Rect &)>;
// The paper's grey is taken from every this many pixels of every this many
// rows, from the first: a page drawn in parts holds those too.
constexpr int kPaperSampleStep = 7;

// A page drawn from the page as loaded through an affine map, only where it
// is looked at: each pixel as cv::warpAffine (bilinear, white beyond the page
// as loaded) draws it over the whole page, in one resampling however many
// turns and scales the map holds. White where nothing was drawn, but for the
// pixels the paper's grey is sampled from (kPaperSampleStep), which are drawn
// from the start.
class DrawnPage {
public:
    // `toLoaded`: from this page's pixels to the page as loaded; `size`: this
    // page's.
    DrawnPage(const cv::Mat &loaded, const cv::Matx23d &toLoaded, cv::Size size);

    // Draws what is not drawn yet of `r` (this page's pixels); false where it
    // could not be drawn (nothing of `r` lies on the page: true).
    bool draw(const cv::Rect &r);
    // Draws `parts` again where they are drawn already, sharp at edges (see
    // sharpAtEdges): what is read. False where they could not be drawn.
    bool drawSharp(const std::vector<cv::Rect> &parts);
    // The page as drawn so far; empty where it could not be made.
    cv::Mat &page() { return m_page; }
    const cv::Mat &loaded() const { return m_loaded; }
    const cv::Matx23d &toLoaded() const { return m_toLoaded; }
    // For the searches that look at parts of the page (DrawnOver).
    DrawnOver drawing()
    {
        return [this](const cv::Rect &r) { return draw(r); };
    }

private:
    cv::Mat m_loaded;
    cv::Matx23d m_toLoaded;
    cv::Mat m_page;
    cv::Mat m_cells;    // 1 where a cell of the page is drawn
};

// Grey levels within which the 2x2 page pixels about a point count as flat.
constexpr int kFlat = 4;

// `frame`, drawn bilinearly from `page` at the positions `corner` (CV_16SC2,
// the top-left pixel of the 2x2 cell about each point) and `fraction`
// (CV_16UC1, remap's table index), made as sharp as the page: where the
// cell's pixels differ by more than kFlat an edge passes, and the pixel is
// drawn with the Lanczos kernel instead. Every pixel is then held between
// the least and the greatest of its cell (the last row and column repeated,
// white beyond the page), so that the kernel cannot ring about printed
// lines. Where the cell is flat, either kernel gives a value within it, no
// more than kFlat apart, and the sharp one costs five times as much.
void sharpAtEdges(const cv::Mat &page, const cv::Mat &corner, const cv::Mat &fraction, cv::Mat &frame);

// The cells of `cells` (CV_8U) within `within` that hold `value`: the runs
// along each row, stacked where the rows below repeat them, in cells.
std::vector<cv::Rect> cellRuns(const cv::Mat &cells, const cv::Rect &within, uchar value);
