#pragma once
// The scale of a scanned page against its template. A scanner whose feed
// slips stretches the page along the feed; a sheet printed "fit to page" is
// smaller all over. Alignment takes away the turn and the shift; a page that
// is measurably scaled is then read with every section placed at its scale
// about the page origin, and a page scaled beyond what can be read safely is
// refused.

#include "drawnpage.h"
#include "featurealign.h"
#include "templatemodel.h"

#include <QSize>
#include <QString>
#include <QVector>
#include <opencv2/core.hpp>

#include <functional>
#include <limits>

// How many spreads, or times its own precision, a measure must lie from
// another to be told from it.
constexpr double kClearly = 3.0;
// Measured scales inside this band are read exactly as the template's scale.
// The measurement's own noise stays below 0.1%, and a page read unscaled is
// still read right up to about 0.6% off.
constexpr double kScaleNoise = 0.004;
// Pages are read between these scales, along either axis; beyond them the
// anchors run out of their search areas.
constexpr double kMinReadableScale = 0.935;
constexpr double kMaxReadableScale = 1.045;
// How far off, as a share, a page may be for its corner-check points to be
// looked for outside their areas.
constexpr double kScaleReach = 0.12;

// A point whose template position is known, as found on the page before it
// is deskewed (anchor centres, corner-check points, the printed text).
struct ScaleMark {
    cv::Point2d onTemplate;
    cv::Point2d onPage;
};

// What an axis's scale was measured from.
enum class ScaleBasis {
    Marks,      // anchors and corner-check points, or the line between the anchors
    Text,       // the printed text's match
    Boxes,      // the printed boxes on the deskewed page
    Rough,      // the text's rough value choosing between "unscaled" and "as the other axis"
    Estimated,  // nothing measured it: any scale between `low` and `high` is possible
};

// Size on the page over size on the template, along the page's x and y.
struct PageScale {
    double x = 1.0;
    double y = 1.0;
    // 'x' or 'y' when nothing measured that axis (its value is then NaN),
    // 'b' when neither axis was measured; 0 otherwise.
    char unknownAxis = 0;
    // Along an unknown axis, what the printed text's short match roughly
    // says; NaN where there is no match.
    double roughX = std::numeric_limits<double>::quiet_NaN();
    double roughY = std::numeric_limits<double>::quiet_NaN();
    // Pixels the text match's points span along each axis (0: not known):
    // it places either end no closer than kMatchReach, so what it tells of
    // the scale is that much off over this span.
    double textSpanX = 0.0, textSpanY = 0.0;
    // Measured by the printed text's match alone, which is good to about
    // half a percent: the printed boxes measure it again where they can.
    bool textX = false;
    bool textY = false;
    // Anchors across the diagonal: the turn is measured along the line
    // between them, so they tell only how much longer that line (`line`, on
    // the template) is on the page; NaN otherwise.
    double lineRatio = std::numeric_limits<double>::quiet_NaN();
    cv::Point2d line;
    // The deskew followed that line before the scale was known: the page is
    // left turned by as much as its unequal scale tilts the line.
    bool turnFollowsLine = false;
    ScaleBasis basisX = ScaleBasis::Marks;
    ScaleBasis basisY = ScaleBasis::Marks;
    // The turn the printed boxes show still left in the page about the
    // origin (radians, as atan2 grows), where it is clearly more than the
    // fit's spread; 0 otherwise.
    double turnLeft = 0.0;
    // The axis ('x', 'y') along which the printed boxes measured the page
    // (`conflictBoxes`) beyond what the printed text's match told of it
    // (`conflictText`) by more than both their spreads; 'l' where the two
    // axes the boxes measured make the anchors' line across the diagonal
    // longer or shorter than it is. The axis, or both, is then left
    // unknown: neither is taken over the other. 0 otherwise.
    char conflict = 0;
    double conflictBoxes = std::numeric_limits<double>::quiet_NaN();
    double conflictText = std::numeric_limits<double>::quiet_NaN();
    // Along an estimated axis, the least and the greatest scale possible.
    double lowX = 1.0, highX = 1.0;
    double lowY = 1.0, highY = 1.0;
    // How far, as a share, the page's own scale may lie from the value read
    // along a measured axis: a page read at 1 within the noise band, or by
    // a fit that could not tell it better, may be that much off; a scale the
    // printed boxes measured, by as much as their fit may be off.
    double doubtX = 0.0, doubtY = 0.0;
    // Page pixels the origin of a printed-text page may lie from where it
    // was placed: as far as the printed boxes show it off, within their
    // spread, where they measured the axis; kTextOriginDoubt where only the
    // text's match placed it along an axis read at 1 with doubt left; 0
    // otherwise, and on a page whose black blocks place it.
    double originDoubtX = 0.0, originDoubtY = 0.0;
    // How far, in radians, the page's own turn may lie from the turn taken
    // away: where the corner-check points measured it otherwise, by as
    // much as the two differ. A block is moved across each axis by this
    // much times its distance from the origin along the other.
    double turnDoubt = 0.0;

    bool estimated() const { return basisX == ScaleBasis::Estimated || basisY == ScaleBasis::Estimated; }
    bool isUnit() const { return unknownAxis == 0 && x == 1.0 && y == 1.0 && !estimated(); }
    bool readable() const;
    // The axes measured so far are readable; unknown ones are still open.
    bool readableSoFar() const;
};

// Per axis, the least-squares ratio of the marks' distances from `reference`
// on the page (turn `turnDegrees` taken away, as the deskew undoes it) to
// those on the template, counted where the marks span a third of the page
// along the axis; else the printed-text match's, where its points spread over
// a quarter of the page. `turnMark`, when given, is the mark whose line from
// `reference` the turn was measured along (anchor B): along an axis it
// measures that axis, across the diagonal only the line's length. An axis
// measured by none of these is left unknown, with the text match's rough
// value beside it: a rough value is never a scale. An axis within the noise
// band reads exactly 1.
PageScale measurePageScale(const ScaleMark &reference, const QVector<ScaleMark> &marks, float turnDegrees,
                           QSize pageSize, const FeatureMatchGeometry *features = nullptr,
                           const ScaleMark *turnMark = nullptr);

// Something the template prints on a page where the page can be seen to
// show it, relative to the page origin, and the axes along which its place
// tells the page's scale.
struct PrintedBox {
    enum Axes { AlongX = 1, AlongY = 2, AlongBoth = 3 };
    QRect rect;
    int axes = AlongBoth;
    // An edge of a subjective block's outline, which the page may print
    // elsewhere or not at all.
    bool outline = false;
    // Boxes laid out together, the code's bubbles (1) or the rest (0): a
    // template may draw one such group a few pixels off its printed
    // bubbles, never each box apart.
    int group = 0;
    // An outline's edge: 1 where the block lies after it (top, left), -1
    // where it lies before it (bottom, right); 0 for a bubble.
    int side = 0;
    // A question whose options are placed one by one (its number): its
    // boxes share whatever drag the template gave them, one error and not
    // one per box. -1: none.
    int piece = -1;
};

// What the template prints on page `pageId`: the bubbles of the code, the
// questions and the optional groups and the absent-mark box (along both
// axes), and the edges of
// the subjective blocks' outlines (the top and bottom edge along y, the left
// and right along x).
QVector<PrintedBox> printedBoxes(const TemplateModel &model, int pageId);

// The tolerance of the smallest bubble among `boxes` read along an axis,
// pixels: a quarter of its size, two pixels at least; infinite where no
// bubble is read along it.
double leastTolerance(const QVector<PrintedBox> &boxes, bool alongY);

// The one place the page's scale is decided, along the axes of `scale` (what
// the anchors, corner points and printed text measured) that those left
// unknown or only the printed text measured, on the deskewed `page` from the
// printed `boxes` (relative to `origin`). Each measure below only measures;
// the rule that chooses between them is here.
// The ink: where each box's ink lies about its centre is found, nearest the
// origin first, each box only once the boxes nearer place it within less
// than half its pitch, whatever share of its printed bubble it was drawn at;
// the scale and the origin along each axis are fitted to those places, and
// the fit's spread is its precision. An axis reads 1 unless the fit places
// the boxes better at another scale by clearly more than that spread and by
// enough to move the farthest box the page reads by a real part of its
// tolerance. A fit too loose to place the farthest box within its tolerance
// tells the axis nothing. What the boxes measure must agree with the
// printed text's value and the anchors' line within their spreads, else the
// axis is left unknown and the page refused (`conflict`). On a page that
// grades no marks the subjective blocks' outlines are the boxes, each edge
// a line.
// The edges: where the ink tells an axis nothing, and across the diagonal,
// the boxes are looked for where they stand out most clearly from the
// paper: a value that moves no box by more than two pixels from where the
// template puts it reads 1. A page deskewed along anchors across the
// diagonal before its scale was known is still turned by the tilt its
// unequal scale gives that line: the boxes are looked for turned as well,
// and the turn and the line's length must agree with the scales found, else
// both stay unknown.
// An axis the boxes cannot tell is settled by its rough value only where that
// clearly chooses between "unscaled" and "scaled as the other axis";
// otherwise it stays unknown. Two axes the boxes measured off 1 that lie
// within the doubt of each other (what a template's boxes drawn off the
// print's pitch leave in each fit) are both read at their mean, with the
// doubt grown by as much.
// `turnLeft` (radians, as atan2 grows) is a turn the deskew left in the
// page, known or estimated, about the origin: the boxes are looked for
// turned by it.
// `drawn`: draws a page drawn on demand where it is looked at (see
// DrawnOver; none: drawn all over).
PageScale settleFromPage(const PageScale &scale, const cv::Mat &page, cv::Point2d origin,
                         const QVector<PrintedBox> &boxes, QSize pageSize, double turnLeft = 0.0,
                         const DrawnOver &drawn = DrawnOver());

// A page that grades no marks is not refused for an axis nothing measured:
// the axis is estimated, as any scale of the readable range, or within the
// printed text's rough value's error of it, and the page's subjective blocks
// are cut to hold the block at every one of them. Unchanged when the page
// grades marks, when a measured axis is beyond the range, or when the rough
// value lies beyond it.
PageScale estimateUnknownAxes(const PageScale &scale, const QVector<PrintedBox> &boxes);

// The log line of a page whose scale was estimated.
QString scaleEstimatedText(int pageId, const PageScale &scale);

// On a page brought into the template's frame, what its printed bubbles
// show still left about the origin, each looked for where those nearer the
// origin place it: a page measured right shows nothing; one whose fit
// settled on a neighbouring row shows the scale that was missed. The origin
// holds no box here: a box alone of its kind (the absent mark) places
// nothing.
struct FrameCheck {
    bool inPlace = true;
    // Along each axis: whether the bubbles lie off, and what they show, the
    // scale and the origin's shift. An axis in place may still show a scale
    // clearly off 1, by too little to move a bubble: it is taken where
    // another axis is mended.
    bool offX = false, offY = false;
    double x = 1.0, y = 1.0;
    cv::Point2d shift;
    // How far, as a share, the page's own scale may lie from the frame's
    // along each axis the bubbles were fitted: what they show, and where the
    // frame was mended, what the fit cannot tell.
    double doubtX = 0.0, doubtY = 0.0;
    // Pixels the bubbles lie off the frame's origin along each axis, as a
    // fit that places them shows it: an axis in place may still show a
    // pixel or three, as its scale may show a hair off 1.
    double originDoubtX = 0.0, originDoubtY = 0.0;
    // Whether a fit placed the bubbles along each axis: where none did, the
    // check tells nothing there, in place or not.
    bool toldX = false, toldY = false;
};
// `turnLeft` (radians, as atan2 grows): a turn known to be left in the page.
// `drawn`: see DrawnOver (none: drawn all over). `mended`: the frame was
// mended once from what its bubbles showed. `byMarks` (PrintedBox::Axes):
// the axes the anchors and corner points measured, to a tenth of a
// percent: a fit that does not place the bubbles along them is not
// measured again from every scale of the range.
FrameCheck checkTemplateFrame(const cv::Mat &page, cv::Point2d origin, const QVector<PrintedBox> &boxes,
                              QSize pageSize, double turnLeft = 0.0, const DrawnOver &drawn = DrawnOver(),
                              bool mended = false, int byMarks = 0);

// The failure text for a page whose bubbles do not lie where its measured
// scale puts them, `left` what they still show (see checkTemplateFrame).
QString frameOffText(int pageId, double x, double y, const FrameCheck &left);

// How far, in degrees, scaling by `scale` turns a line of the template with
// this direction (positive as atan2 grows). A turn measured along such a line
// on a page scaled unequally along its axes holds this much besides the
// page's own turn.
double lineTurnByScale(cv::Point2d direction, const PageScale &scale);

// How far the printed text's match may place the origin from where the page
// has it, in page pixels: a pixel for the matched points' bounding boxes'
// centres, each taken to a whole pixel, and half a pixel for where the
// points themselves were found.
constexpr double kTextOriginDoubt = 1.5;

// Block `r` (relative to the origin) cut to hold the block at every scale
// within the doubt of `scale` along each axis, and wherever the origin's
// and the turn's doubts move it; unchanged where they together move no
// edge by more than the two pixels a cut may be off.
QRect heldByDoubt(const QRect &r, const PageScale &scale);

// The failure text for a page whose scale cannot be read safely.
QString scaleOutOfRangeText(int pageId, const PageScale &scale);

// A copy of the model's sections (code area, absent mark, questions, optional
// groups, subjective blocks) with those of page `pageId` placed at `scale`
// about the page origin: positions are relative to the origin already, so
// positions and sizes are scaled. Along an estimated axis the subjective
// blocks and the code area cover the block at every possible scale, within
// `page` (the page's rectangle relative to the origin) when given.
TemplateModel scaledSections(const TemplateModel &model, int pageId, const PageScale &scale,
                             const QRect &page = QRect());
