#pragma once
// Where a scanned page lies against its template page: the origin the
// sections are placed from, the turn taken away, and the scale along each
// axis with what it was measured from. Corner checks, the size check, the
// anchors (black rectangles or printed text), the deskew and the page scale
// are this one stage; the sheet pipeline reads nothing of them but the
// result.

#include "pagescale.h"
#include "recognitionsettings.h"
#include "templatemodel.h"

#include <QPair>
#include <QString>
#include <QVector>
#include <opencv2/core.hpp>

#include <memory>
#include <optional>
#include <vector>

// What the image list says about the page.
struct PageGeometryInput {
    bool cornerCheck = false;                // the corner checks are switched on for the row
    std::optional<cv::Rect> printTextArea;   // search-area overrides
    std::optional<cv::Rect> anchorAArea;
    std::optional<cv::Rect> anchorBArea;
    int sheetRow = 0;                        // 1-based row of the sheet's first page, named in some texts
};

// One axis of the page's scale.
struct AxisGeometry {
    double scale = 1.0;
    ScaleBasis basis = ScaleBasis::Marks;
    // Estimated: the least and the greatest scale possible.
    double low = 1.0;
    double high = 1.0;
    // Measured: how far, as a share, the page's own scale may lie from it.
    double doubt = 0.0;
    // Pixels the origin may lie off along this axis (PageScale::originDoubtX).
    double originDoubt = 0.0;
};

struct PageGeometry {
    bool ok = false;

    // Refused: the text for the page's result cell, and the log line told
    // with it (before it, after it, or none).
    enum class LogOrder { Before, After, None };
    QString failure;
    QString failureLog;
    LogOrder logOrder = LogOrder::Before;

    // The anchor positions found, in the order they were found ("A", "B" or
    // "x", and "x,y" in page pixels); reported also when the page is refused.
    QVector<QPair<QString, QString>> anchorPoints;

    // A line for the log besides the result (the scale was estimated).
    QString note;

    cv::Point origin;            // page pixels of the deskewed page
    float turnDegrees = 0.0f;    // the turn taken away, all steps together
    double turnDoubt = 0.0;      // radians the page's turn may lie from it (PageScale::turnDoubt)
    AxisGeometry x, y;

    // The turns together: from the page as loaded to the deskewed page.
    cv::Matx23d deskew = cv::Matx23d(1, 0, 0, 0, 1, 0);
    // A page not read at 1 on both axes: the page as loaded, drawn in the
    // template's frame where the frame check looked, where what is read is
    // drawn (see readingFrame). None otherwise.
    std::shared_ptr<DrawnPage> framed;
    // A turned page: the page as deskewed, drawn where it is looked at. The
    // readers draw what they read (drawReadParts). None where the page was
    // not turned: it is read as loaded.
    std::shared_ptr<DrawnPage> deskewed;

    // The scale as the sections are placed at.
    PageScale scale() const;
};

// Measures `page` (8-bit grey) against template page `tp` of `model`. The
// page is left as it was loaded: a search may binarise parts of it, which
// are put back. A turned page is deskewed in `deskewed`, only where looked
// at. Never throws beyond what OpenCV throws on a broken image.
PageGeometry measurePageGeometry(cv::Mat &page, const TemplatePage &tp, const TemplateModel &model,
                                 const PageGeometryInput &input, const RecognitionSettings &settings);

// From the template's frame of page `g` to the page as loaded: about
// `templateOrigin`, placed where the origin was found, at the page's scale,
// with the turn undone. A page in the template's frame (with this map) is
// read with the template's own rectangles, as an unscaled page is.
cv::Matx23d frameToLoaded(const PageGeometry &g, cv::Point templateOrigin);

// What the readers read of page `pageId` of a page not read at 1, in the
// template's frame (see frameToLoaded), from the page as loaded, resampled once:
// the bubble blocks of `sections` (about the template's origin, each where
// its bubbles were found) drawn to be read, the subjective blocks drawn
// bilinearly, as pictures people look at; elsewhere white, or as the frame
// check drew it (`g.framed`, on which it draws). The bubbles keep
// each stroke's edges as narrow as the page has them, so that a fill moves
// no more than bringing the page to scale moves it. Empty when it could not
// be drawn.
cv::Mat readingFrame(const PageGeometry &g, const TemplateModel &sections, int pageId);

// What the readers read of page `pageId` of a page read at 1 and turned,
// drawn on `g.deskewed` (see readingFrame): the bubble blocks and the
// subjective blocks of `sections`, placed at `g.origin`. False where it
// could not be drawn.
bool drawReadParts(const PageGeometry &g, const TemplateModel &sections, int pageId);

// The failure text for a page that cannot be drawn at its measured scale.
QString unalignedText(int pageId);

// The sections the readers read page `pageId` with, at `scale` (1 on a page
// in the template's frame), `page` the page's rectangle relative to the
// origin: the model's own, or `scaled`, the model's placed at that scale
// and held to its doubt (see scaledSections).
const TemplateModel &readingSections(const TemplateModel &model, int pageId, const PageScale &scale,
                                     const QRect &page, TemplateModel &scaled);
