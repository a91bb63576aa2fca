/*
 * Aligns a loaded page to a template page in one of two ways: by printed-text features, or by two
 * black anchor blocks. The outcome comes back as an Aligned value. Each way measures a skew on a
 * scratch image of the page and turns the loaded image in place when the skew exceeds 0.01. It
 * then searches once more on the turned page to fix the origin, so `loaded` must be writable and
 * may come back rotated.
 */
#pragma once
// The anchor steps of the page pipeline, without the page's scale: the
// searches, the deskew of the loaded page and the search after it, on the
// page itself as the pipeline searches it (what a search binarises is put
// back).

#include "anchors.h"
#include "featurealign.h"
#include "pageimage.h"
#include "recognitionsettings.h"
#include "searchedareas.h"
#include "templatemodel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// Where the alignment put a page: the origin, the deskew angle and the
// second search's turn.
struct Aligned {
    // Set only when the search after the deskew succeeds; a failed first search leaves it false.
    bool ok = false;
    cv::Point origin;
    float deskew = 0.0f;
    float residual = 0.0f;
    bool operator==(const Aligned &o) const
    {
        return ok == o.ok && origin == o.origin && deskew == o.deskew && residual == o.residual;
    }
    bool operator!=(const Aligned &o) const { return !(*this == o); }
};

inline void locateText(const TemplatePage &tp, const cv::Mat &work, const RecognitionSettings &s, bool &found,
                       cv::Point &offset, float &angle)
{
    QString error;
    locateByFeatures(tp, work, s.maxSceneFeaturePointCount, s.maxFeaturePointDistance, s.featurePointSearchScale,
                     s.featurePointSearchLevel, s.miniMatchFeaturePointCount, s.matchAreaErrorMargin, found, offset,
                     angle, error);
}

inline Aligned alignByText(const TemplatePage &tp, cv::Mat &loaded, const RecognitionSettings &s)
{
    Aligned r;
    bool found = false;
    cv::Point offset;
    locateText(tp, scratchOf(loaded), s, found, offset, r.deskew);
    if (!found)
        return r;
    if (std::fabs(r.deskew) > 0.01f)
        rotateImage(loaded, r.deskew, cv::INTER_LINEAR);
    locateText(tp, scratchOf(loaded), s, found, offset, r.residual);
    const QRect area = tp.printTextSearchRect;
    // The offset is taken within the search rectangle, whose corner is clamped to 0: a rectangle
    // at (-20, 150) with offset (30, 40) gives the origin (30, 190).
    r.origin = offset + cv::Point(std::max(area.x(), 0), std::max(area.y(), 0));
    r.ok = found;
    return r;
}

// Integer centre of a block found inside a search area, in page coordinates: block (10, 20, 40,
// 30) in an area at (100, -5) gives (130, 35).
inline cv::Point anchorBlockCentre(const cv::Rect &block, const cv::Rect &area)
{
    return cv::Point(block.width / 2 + block.x + std::max(area.x, 0), block.height / 2 + block.y + std::max(area.y, 0));
}

inline Aligned alignByRectangles(const TemplatePage &tp, cv::Mat &loaded)
{
    Aligned r;
    cv::Rect areaA, areaB;
    float angleAB = 0.0f;
    int aw = 0, ah = 0, bw = 0, bh = 0, pw = 0, ph = 0;
    tp.anchorData(areaA, areaB, angleAB, aw, ah, bw, bh, pw, ph);
    cv::Mat work = scratchOf(loaded);
    SearchedAreas searched;
    searched.save(work, areaA);
    searched.save(work, areaB);
    bool found = false;
    const cv::Rect blockA = findAnchorBlock(work, areaA, found);
    if (!found)
        return r;
    const cv::Rect blockB = findAnchorBlock(work, areaB, found);
    if (!found)
        return r;
    searched.restore(work);
    const cv::Point a = anchorBlockCentre(blockA, areaA);
    const cv::Point b = anchorBlockCentre(blockB, areaB);
    // Angle of the line from B to A, less the template's angle between them, in degrees: a =
    // (2000, 119), b = (100, 100) and a template angle of 0 give about 0.57.
    r.deskew = (std::atan2(float(a.y - b.y), float(a.x - b.x)) - angleAB) * 180.0f / 3.1415927f;
    if (std::fabs(r.deskew) > 0.01f)
        rotateImage(loaded, r.deskew, cv::INTER_LINEAR);
    work = scratchOf(loaded);
    searched.save(work, areaA);
    const cv::Rect again = findAnchorBlock(work, areaA, found);
    searched.restore(work);
    // The origin comes from block A alone, found again on the turned page; residual stays 0 on
    // this path.
    r.origin = anchorBlockCentre(again, areaA);
    r.ok = found;
    return r;
}
