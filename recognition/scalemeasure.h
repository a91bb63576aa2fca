#pragma once
// What the measures of a page's scale from its printed boxes share: the
// boxes' ink (pagescale.cpp) and, where the ink cannot serve, the boxes'
// edges against the paper (edgescale.cpp).

#include "pagescale.h"

#include <cmath>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#define OMR_SSE2 1
#include <emmintrin.h>
#endif
#ifdef _MSC_VER
#include <intrin.h>
#endif

// An axis nothing measured.
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
// Along the short side of a printed-text patch the match's scale wanders and
// leans by up to half a percent: only differences of a percent tell.
constexpr double kRoughTextScale = 0.01;
// A scale that moves the farthest printed box by no more than this many pixels
// reads 1; a doubt that moves a cut's edge no further leaves the cut as it is.
constexpr double kSnapPixels = 2.0;
// How far, in page pixels, the boxes may place the origin from where it was
// found.
constexpr double kOriginSlack = 3.0;
// How far, as a share, the anchors' line across the diagonal may differ in
// length from what the scale the boxes measure makes of it.
constexpr double kLineAgreement = 0.006;

// A measured scale within `band` of 1 reads 1.
inline double snapped(double s, double band = kScaleNoise)
{
    return std::fabs(s - 1.0) <= band ? 1.0 : s;
}

// How long the anchors' line across the diagonal (`scale.line`, on the
// template) is on a page scaled `x` across and `y` along the feed, over its
// length on the template.
inline double lineRatioAt(const PageScale &scale, double x, double y)
{
    const double l2 = scale.line.x * scale.line.x + scale.line.y * scale.line.y;
    return std::sqrt((x * x * scale.line.x * scale.line.x + y * y * scale.line.y * scale.line.y) / l2);
}
