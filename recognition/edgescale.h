#pragma once
// The page's scale where its printed boxes stand out most clearly from the
// paper about them, over every scale the range holds. The boxes' ink
// measures a page first (settleFromPage); this measure serves where the ink
// cannot: a page deskewed along anchors across the diagonal, whose turn it
// looks for as well; a page of blocks only whose frames' ink could not tell
// the scale; an axis whose bubbles the ink could not place surely.

#include "scalemeasure.h"

#include <QSize>
#include <QVector>
#include <opencv2/core.hpp>

// What the boxes' edges told of each axis wanted: the value read, NaN where
// they told nothing clearly (or contradicted the anchors' line across the
// diagonal), and how far the value measured lies from the value read. An
// axis not wanted keeps the scale's value.
struct EdgeScale {
    double x = kUnknown, y = kUnknown;
    double rawX = 0, rawY = 0;
};

// `scale`: what the anchors, corner points and printed text measured; the
// page deskewed, `origin` its anchor origin, `turnLeft` the turn left in it,
// `drawn` draws it where it is looked at (see DrawnOver).
EdgeScale scaleByEdges(const PageScale &scale, const cv::Mat &page, cv::Point2d origin,
                       const QVector<PrintedBox> &boxes, QSize pageSize, double turnLeft, bool needX, bool needY,
                       const DrawnOver &drawn = DrawnOver());
