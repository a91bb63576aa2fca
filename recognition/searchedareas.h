#pragma once
// The pixels of the areas a search binarises in place, kept to be put back
// once it is done, so that the page itself can be searched instead of a copy.

#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

class SearchedAreas {
public:
    // The part of `area` a search changes: its start clipped at 0, its size
    // at the page.
    void save(const cv::Mat &page, const cv::Rect &area)
    {
        const cv::Rect changed = cv::Rect(std::max(area.x, 0), std::max(area.y, 0), area.width, area.height)
                                 & cv::Rect(0, 0, page.cols, page.rows);
        if (changed.area() > 0)
            m_saved.push_back({changed, page(changed).clone()});
    }
    // Newest first: where areas overlap, the first one's pixels come last.
    void restore(cv::Mat &page)
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            it->pixels.copyTo(page(it->area));
        m_saved.clear();
    }
    void clear() { m_saved.clear(); }

private:
    struct Saved {
        cv::Rect area;
        cv::Mat pixels;
    };
    std::vector<Saved> m_saved;
};
