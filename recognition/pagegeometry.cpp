#include "pagegeometry.h"

#include "anchors.h"
#include "bubbleblocks.h"
#include "featurealign.h"
#include "pageimage.h"
#include "searchedareas.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

PageScale PageGeometry::scale() const
{
    PageScale s;
    s.x = x.scale;
    s.y = y.scale;
    s.basisX = x.basis;
    s.basisY = y.basis;
    s.lowX = x.low;
    s.highX = x.high;
    s.lowY = y.low;
    s.highY = y.high;
    s.doubtX = x.doubt;
    s.doubtY = y.doubt;
    s.originDoubtX = x.originDoubt;
    s.originDoubtY = y.originDoubt;
    s.turnDoubt = turnDoubt;
    return s;
}

namespace {

bool outsideMargin(int found, int expected, float margin)
{
    if (expected <= 0)
        return true;
    return std::fabs(float(found - expected) / float(expected)) > margin;
}

// The found rectangle is relative to the search area clipped at the image's
// top-left corner, so its page position starts from the clipped corner.
cv::Point clippedCorner(const cv::Rect &area)
{
    return cv::Point(std::max(area.x, 0), std::max(area.y, 0));
}

cv::Point blockCentre(const cv::Rect &found, const cv::Rect &area)
{
    const cv::Point c = clippedCorner(area);
    return cv::Point(found.width / 2 + found.x + c.x, found.height / 2 + found.y + c.y);
}

cv::Point2d toPoint(const QPoint &p)
{
    return cv::Point2d(p.x(), p.y());
}

QString pointText(int x, int y)
{
    return QStringLiteral("%1,%2").arg(x).arg(y);
}

// Angles differ by whole turns when the line between the anchors points
// almost straight left; the rotation wanted is the smallest equivalent one.
float normalisedDegrees(float degrees)
{
    while (degrees > 180.0f)
        degrees -= 360.0f;
    while (degrees < -180.0f)
        degrees += 360.0f;
    return degrees;
}

// `after` applied to what `before` gives.
cv::Matx23d compose(const cv::Matx23d &after, const cv::Matx23d &before)
{
    const cv::Matx33d a(after(0, 0), after(0, 1), after(0, 2), after(1, 0), after(1, 1), after(1, 2), 0, 0, 1);
    const cv::Matx33d b(before(0, 0), before(0, 1), before(0, 2), before(1, 0), before(1, 1), before(1, 2), 0, 0, 1);
    const cv::Matx33d c = a * b;
    return cv::Matx23d(c(0, 0), c(0, 1), c(0, 2), c(1, 0), c(1, 1), c(1, 2));
}

// The map that undoes `m`, as cv::warpAffine works it out for itself.
cv::Matx23d inverseOf(const cv::Matx23d &m)
{
    cv::Mat back;
    cv::invertAffineTransform(cv::Mat(m), back);
    return cv::Matx23d(back);
}

// A turn left in the page that moves the farthest box by more than this
// many pixels is taken away.
constexpr double kTurnLeftPixels = 0.75;

// How far from the origin, along either axis, the farthest printed box or
// block reaches.
double reachOf(const QVector<PrintedBox> &boxes)
{
    double reach = 0;
    for (const PrintedBox &b : boxes)
        reach = std::max({reach, std::fabs(double(b.rect.left())), std::fabs(double(b.rect.right())),
                          std::fabs(double(b.rect.top())), std::fabs(double(b.rect.bottom()))});
    return reach;
}

// The turn of `page` by `degrees` about its centre, as rotateImage turns it.
cv::Matx23d turnOf(const cv::Mat &page, double degrees)
{
    return cv::Matx23d(cv::getRotationMatrix2D(cv::Point2f(page.cols * 0.5f, page.rows * 0.5f), degrees, 1.0));
}

// Where `at` lies on `page` once turned by `degrees`.
cv::Point2d turnedPoint(const cv::Mat &page, cv::Point2d at, double degrees)
{
    const cv::Matx23d m = turnOf(page, degrees);
    return cv::Point2d(m(0, 0) * at.x + m(0, 1) * at.y + m(0, 2), m(1, 0) * at.x + m(1, 1) * at.y + m(1, 2));
}


// Frame pixels in cells of kCell: the parts of a frame that are drawn.
class FrameParts {
public:
    explicit FrameParts(cv::Size frame)
        : m_frame(frame), m_cells(cv::Mat::zeros((frame.height + kCell - 1) / kCell,
                                                  (frame.width + kCell - 1) / kCell, CV_8U))
    {
    }

    // `r` (frame pixels) and `margin` pixels about it, within the frame.
    void add(cv::Rect r, int margin)
    {
        r = cv::Rect(r.x - margin, r.y - margin, r.width + 2 * margin, r.height + 2 * margin)
            & cv::Rect(cv::Point(), m_frame);
        if (r.empty())
            return;
        m_cells(cellsOf(r)).setTo(1);
    }

    // The parts as rectangles of frame pixels: the runs of cells along each
    // row, stacked where the rows below repeat them.
    std::vector<cv::Rect> rects() const
    {
        std::vector<cv::Rect> out = cellRuns(m_cells, cv::Rect(0, 0, m_cells.cols, m_cells.rows), 1);
        for (cv::Rect &r : out)
            r = cv::Rect(r.x * kCell, r.y * kCell, r.width * kCell, r.height * kCell)
                & cv::Rect(cv::Point(), m_frame);
        return out;
    }

private:
    static constexpr int kCell = 8;

    static cv::Rect cellsOf(const cv::Rect &r)
    {
        const int x0 = r.x / kCell, y0 = r.y / kCell;
        return cv::Rect(x0, y0, (r.x + r.width - 1) / kCell + 1 - x0, (r.y + r.height - 1) / kCell + 1 - y0);
    }

    cv::Size m_frame;
    cv::Mat m_cells;
};

// Pixels about each section read that the frame draws besides: a reader
// reads its rectangle alone, and a cut may be a pixel off its edge.
constexpr int kReadMargin = 2;

// A rectangle relative to the origin, in frame pixels, within an int.
cv::Rect inFrame(const QRect &r, cv::Point origin)
{
    auto at = [](qint64 v) { return int(std::clamp<qint64>(v, -(1 << 24), 1 << 24)); };
    const int x0 = at(qint64(origin.x) + r.x()), y0 = at(qint64(origin.y) + r.y());
    const int x1 = at(qint64(origin.x) + r.x() + r.width()), y1 = at(qint64(origin.y) + r.y() + r.height());
    return cv::Rect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

// What the readers read of page `pageId` of `sections` placed at `origin`:
// the bubble blocks (`marks`) and the subjective blocks (`pictures`).
void partsRead(const TemplateModel &sections, int pageId, cv::Point origin, FrameParts &marks, FrameParts &pictures)
{
    const auto add = [&](FrameParts &parts, const QRect &r) { parts.add(inFrame(r, origin), kReadMargin); };
    if (pageId == 1) {
        add(marks, sections.codeRect);
        if (sections.hasAbsentMark)
            add(marks, sections.absentMarkRect);
    }
    for (const ObjectItem &item : sections.objectItems)
        if (item.page == pageId)
            add(marks, item.rect);
    for (const OptionalGroup &group : sections.optionalGroups)
        if (group.page == pageId)
            add(marks, group.rect);
    for (const OptionalObjectItem &item : sections.optionalObjectItems)
        if (item.page == pageId)
            add(marks, item.rect);
    for (const SubjectSection &section : sections.subjectSections)
        if (section.page == pageId)
            add(pictures, section.rect);
    for (const OptionalSubjectSection &section : sections.optionalSubjectSections)
        if (section.page == pageId)
            add(pictures, section.rect);
}

class GeometryJob {
public:
    GeometryJob(cv::Mat &page, const TemplatePage &tp, const TemplateModel &model, const PageGeometryInput &in,
                const RecognitionSettings &settings)
        : m_loaded(page), m_tp(tp), m_model(model), m_in(in), m_s(settings)
    {
    }

    PageGeometry run()
    {
        m_work = scratchOf(m_loaded);
        if (measure()) {
            m_out.x = AxisGeometry{m_scale.x, m_scale.basisX, m_scale.lowX, m_scale.highX, m_scale.doubtX,
                                   m_scale.originDoubtX};
            m_out.y = AxisGeometry{m_scale.y, m_scale.basisY, m_scale.lowY, m_scale.highY, m_scale.doubtY,
                                   m_scale.originDoubtY};
            m_out.ok = frame();
            // Corner-check points across the page measure its turn as well:
            // where they tell another turn than the one taken away, the true
            // one may be either.
            if (const auto byPoints = turnOfMarks())
                m_out.turnDoubt = std::fabs(std::remainder(byPoints->degrees - double(m_out.turnDegrees), 360.0))
                                  * CV_PI / 180.0;
        }
        m_out.deskewed = m_deskewed;
        if (m_out.ok) {
            if (m_scale.estimated())
                m_out.note = scaleEstimatedText(m_tp.id, m_scale);
        }
        return m_out;
    }

private:
    bool measure()
    {
        // A page of another size than the template's is told as such before
        // any search: scanned at another resolution every search misses.
        if (!checkSize(m_work.cols, m_tp.width, QStringLiteral("答卷图片宽超出允许误差"))
            || !checkSize(m_work.rows, m_tp.height, QStringLiteral("答卷图片高超出允许误差")))
            return false;

        const int pageId = m_tp.id;
        QVector<FoundCornerPoint> corners;
        if (m_in.cornerCheck) {
            QString error;
            if (!checkCorners(m_model.cornerChecks, pageId, m_work, error, m_s.anchorPointErrorMargin, &corners))
                return fail(error);
        } else if (hasKnownCornerPoints(pageId)) {
            // A point far off its area still tells how far off the page is.
            corners = findCornerPoints(m_model.cornerChecks, pageId, m_work, m_s.anchorPointErrorMargin, kScaleReach);
        }
        for (const FoundCornerPoint &f : qAsConst(corners)) {
            const CornerCheckArea &a = m_model.cornerChecks.at(f.area);
            if (a.pointKnown())
                m_scaleMarks << ScaleMark{toPoint(a.pointCentre()), cv::Point2d(f.centre)};
        }

        return m_tp.isRectangleAnchor ? alignByRectangles() : alignByPrintText();
    }

    // The page's bubbles must lie where the template puts them about the
    // origin, near it and far from it: a page not read at 1 is checked in
    // the template's frame, a page read at 1 as it is deskewed where its
    // corner-check points show it off (see originShownOff). Where they
    // still show a scale or a shift, a fit that settled on a neighbouring
    // row, or a text match that settled on a neighbouring letter, is mended
    // once from what the rows nearest the origin show; a page still off is
    // refused, never graded.
    bool frame()
    {
        const QPoint o = m_model.pageOrigin(m_tp.id);
        const cv::Point origin(o.x(), o.y());
        const QSize size(m_tp.width, m_tp.height);
        const auto unaligned = [this] { return fail(unalignedText(m_tp.id)); };
        const int byMarks = (m_out.x.basis == ScaleBasis::Marks ? PrintedBox::AlongX : 0)
                            | (m_out.y.basis == ScaleBasis::Marks ? PrintedBox::AlongY : 0);
        for (int round = 0;; ++round) {
            FrameCheck left;
            if (m_out.x.scale == 1.0 && m_out.y.scale == 1.0) {
                if (round == 0 && !originShownOff())
                    return true;
                left = checkTemplateFrame(m_work, cv::Point2d(m_out.origin), printed(), size, 0.0, drawing(),
                                          round > 0, byMarks);
                if (left.inPlace)
                    return settled(left);
            } else {
                // In the template's frame, drawn where the check looks.
                auto framed = std::make_shared<DrawnPage>(m_loaded, frameToLoaded(m_out, origin),
                                                          cv::Size(size.width(), size.height()));
                if (framed->page().empty())
                    return unaligned();
                left = checkTemplateFrame(framed->page(), cv::Point2d(origin), printed(), size, 0.0,
                                          framed->drawing(), round > 0, byMarks);
                if (left.inPlace) {
                    // What is read is drawn where it is read (see readingFrame).
                    m_out.framed = std::move(framed);
                    return settled(left);
                }
            }
            if (round > 0 || m_out.x.basis == ScaleBasis::Estimated || m_out.y.basis == ScaleBasis::Estimated) {
                return fail(frameOffText(m_tp.id, m_out.x.scale, m_out.y.scale, left));
            }
            // What the frame still shows, taken into the page's own measure;
            // the origin only where a text match placed it, and only along
            // the text's lines: on a soft page it may settle a letter along
            // them, never a line across (a black block's centre is not that
            // far off). A shift across is the check's own (rulings or
            // letters about a grid may lead it a row off): not taken.
            if (!m_tp.isRectangleAnchor)
                m_movedBy = cv::Point(m_textAlongY ? 0 : int(std::lround(left.shift.x * m_out.x.scale)),
                                      m_textAlongY ? int(std::lround(left.shift.y * m_out.y.scale)) : 0);
            m_out.origin += m_movedBy;
            m_mended = cv::Point2d(left.x, left.y);
            m_out.x.scale *= left.x;
            m_out.y.scale *= left.y;
            m_scale.x = m_out.x.scale;
            m_scale.y = m_out.y.scale;
            if (!m_scale.readable()) {
                return fail(scaleOutOfRangeText(m_tp.id, m_scale));
            }
        }
    }

    // A frame found in place: the page's scale is known no closer than its
    // bubbles show it (once mended, no closer than the check after the mend
    // tells it), and a text page's origin no closer than they place it
    // (a black block's centre places it to a pixel); what is cut is held by
    // that.
    bool settled(const FrameCheck &left)
    {
        m_out.x.doubt = std::max(m_out.x.doubt, left.doubtX);
        m_out.y.doubt = std::max(m_out.y.doubt, left.doubtY);
        if (!m_tp.isRectangleAnchor) {
            m_out.x.originDoubt = std::max(m_out.x.originDoubt, left.originDoubtX);
            m_out.y.originDoubt = std::max(m_out.y.originDoubt, left.originDoubtY);
        }
        // A mend the check after places no bubbles along: the page may lie
        // as the frame had it before the mend or after it.
        auto unconfirmed = [](AxisGeometry &a, bool told, double mended, int moved) {
            if (told)
                return;
            a.doubt = std::max(a.doubt, std::fabs(mended - 1.0));
            a.originDoubt = std::max(a.originDoubt, double(std::abs(moved)));
        };
        unconfirmed(m_out.x, left.toldX, m_mended.x, m_movedBy.x);
        unconfirmed(m_out.y, left.toldY, m_mended.y, m_movedBy.y);
        return true;
    }

    // On a page read at 1, whether its corner-check points, where the
    // deskew took them, lie off where the origin and the turn put them by
    // more than a bubble may lie. A soft page's short text line may be
    // matched a letter along, or turned with it; the black blocks are not.
    bool originShownOff()
    {
        if (m_tp.isRectangleAnchor)
            return false;
        const QPoint o = m_model.pageOrigin(m_tp.id);
        const double tolerance[2] = {leastTolerance(printed(), false), leastTolerance(printed(), true)};
        for (const ScaleMark &m : qAsConst(m_scaleMarks)) {
            const cv::Vec2d q = m_out.deskew * cv::Vec3d(m.onPage.x, m.onPage.y, 1.0);
            if (std::fabs(q[0] - m_out.origin.x - (m.onTemplate.x - o.x())) > tolerance[0]
                || std::fabs(q[1] - m_out.origin.y - (m.onTemplate.y - o.y())) > tolerance[1])
                return true;
        }
        return false;
    }

    bool fail(const QString &text, const QString &log, PageGeometry::LogOrder order)
    {
        m_out.failure = text;
        m_out.failureLog = log;
        m_out.logOrder = order;
        return false;
    }
    bool fail(const QString &text) { return fail(text, text, PageGeometry::LogOrder::Before); }

    void anchorFound(const QString &which, cv::Point at)
    {
        m_out.anchorPoints << qMakePair(which, pointText(at.x, at.y));
    }

    bool checkSize(int actual, int expected, const QString &text)
    {
        if (!outsideMargin(actual, expected, m_s.sheetSizeErrorMargin))
            return true;
        const QString told = text
                             + QStringLiteral("：答卷图片 %1 x %2 像素，模板第 %3 页 %4 x %5 像素。"
                                              "请检查扫描分辨率是否与模板相同。")
                                   .arg(m_work.cols)
                                   .arg(m_work.rows)
                                   .arg(m_tp.id)
                                   .arg(m_tp.width)
                                   .arg(m_tp.height);
        return fail(told, told, PageGeometry::LogOrder::After);
    }

    // Turns the page by `degrees` more: the searches look at the deskewed
    // page from here on, drawn from the page as loaded, in one resampling,
    // only where it is looked at.
    void turn(float degrees)
    {
        m_out.turnDegrees += degrees;
        const cv::Matx23d deskew = compose(turnOf(m_loaded, degrees), m_out.deskew);
        auto turned = std::make_shared<DrawnPage>(m_loaded, inverseOf(deskew), m_loaded.size());
        if (turned->page().empty())
            return; // left as it was; the second search then reports the failure
        m_out.deskew = deskew;
        m_deskewed = std::move(turned);
        m_work = m_deskewed->page();
    }

    // Draws `r` of the deskewed page before a search looks at it.
    bool look(const cv::Rect &r) { return !m_deskewed || m_deskewed->draw(r); }
    DrawnOver drawing() { return m_deskewed ? m_deskewed->drawing() : DrawnOver(); }

    bool alignByRectangles()
    {
        cv::Rect areaA, areaB;
        float angleAB = 0.0f;
        int aw = 0, ah = 0, bw = 0, bh = 0, pw = 0, ph = 0;
        m_tp.anchorData(areaA, areaB, angleAB, aw, ah, bw, bh, pw, ph);
        if (m_in.anchorAArea)
            areaA = *m_in.anchorAArea;
        if (m_in.anchorBArea)
            areaB = *m_in.anchorBArea;

        cv::Rect blockA, blockB;
        const cv::Point atA(m_tp.anchorA.centerX, m_tp.anchorA.centerY);
        const cv::Point atB(m_tp.anchorB.centerX, m_tp.anchorB.centerY);
        if (!findAnchor(areaA, aw, ah, m_in.anchorAArea ? nullptr : &atA, blockA, QStringLiteral("A"))
            || !findAnchor(areaB, bw, bh, m_in.anchorBArea ? nullptr : &atB, blockB, QStringLiteral("B")))
            return false;
        const cv::Point a = blockCentre(blockA, areaA);
        const cv::Point b = blockCentre(blockB, areaB);
        anchorFound(QStringLiteral("A"), a);
        anchorFound(QStringLiteral("B"), b);

        const float measured = std::atan2(float(a.y - b.y), float(a.x - b.x));
        float angle = normalisedDegrees((measured - angleAB) * 180.0f / 3.1415927f);
        const cv::Point2d templateA(m_tp.anchorA.centerX, m_tp.anchorA.centerY);
        const cv::Point2d templateB(m_tp.anchorB.centerX, m_tp.anchorB.centerY);
        const ScaleMark markB{templateB, cv::Point2d(b)};
        if (!measureScale(ScaleMark{templateA, cv::Point2d(a)}, angle, templateA - templateB, nullptr, &markB))
            return false;
        if (std::fabs(angle) > 0.01f)
            turn(angle);

        auto findAgain = [&]() {
            bool found = false;
            // The deskew turns the page about its centre and carries A with
            // it, out of an area drawn tight about it: the area goes along.
            // An area the image list gives is searched as it is.
            cv::Rect area = areaA;
            if (!m_in.anchorAArea) {
                const cv::Vec2d to = m_out.deskew * cv::Vec3d(a.x, a.y, 1.0);
                area += cv::Point(int(std::lround(to[0] - a.x)), int(std::lround(to[1] - a.y)));
            }
            look(area);
            m_searched.save(m_work, area);
            const cv::Rect again = findAnchorBlock(m_work, area, found);
            if (!found) {
                return fail(QStringLiteral("行%1二次查找定位点A失败").arg(m_in.sheetRow), QString(),
                            PageGeometry::LogOrder::None);
            }
            // The search left A's area binarised; later readers need the clean pixels.
            m_searched.restore(m_work);
            const cv::Point a2 = blockCentre(again, area);
            anchorFound(QStringLiteral("A"), a2);
            m_out.origin = a2;
            return true;
        };
        const PageScale atDeskew = m_scale;
        if (!findAgain() || !settleScale())
            return false;
        // Anchors across the diagonal: the turn was measured along a line
        // that this page's unequal scale tilts, which the deskew followed.
        const float tilt = atDeskew.unknownAxis && !m_scale.estimated()
                               ? float(lineTurnByScale(templateA - templateB, m_scale))
                               : 0.0f;
        if (std::fabs(tilt) <= 0.01f)
            return true;
        turn(-tilt);
        m_scale = atDeskew;
        m_scale.turnFollowsLine = false;
        m_tiltedLine.reset();
        return findAgain() && settleScale();
    }

    // Anchor `which`, `w` x `h` large, in `area`. A page a little off scale
    // may carry the anchor out of its area, or cut it at the area's edge:
    // where the area holds no block of its size, the block is looked for
    // where the area lies on such a page, and `area` moves with it, so that
    // the block lies in it as the template's block (centred at `at`) lies in
    // the template's area. An area the image list gives for the row is
    // searched as it is. The page is left as it was.
    bool findAnchor(cv::Rect &area, int w, int h, const cv::Point *at, cv::Rect &block, const QString &which)
    {
        auto search = [&](const cv::Rect &in, bool &found) {
            m_searched.save(m_work, in);
            block = findAnchorBlock(m_work, in, found);
            m_searched.restore(m_work);
            return found && !outsideMargin(block.width, w, m_s.anchorPointErrorMargin)
                   && !outsideMargin(block.height, h, m_s.anchorPointErrorMargin);
        };
        bool found = false;
        if (search(area, found))
            return true;
        const auto centre = at ? blockBeyondArea(m_work, area, w, h, m_s.anchorPointErrorMargin, kScaleReach)
                               : std::nullopt;
        if (centre) {
            const cv::Rect moved = area + (*centre - *at);
            bool again = false;
            if (search(moved, again)) {
                area = moved;
                return true;
            }
        }
        return fail(found ? QStringLiteral("定位点%1宽或者高超出允许误差").arg(which)
                          : QStringLiteral("定位点%1查找失败").arg(which));
    }

    bool alignByPrintText()
    {
        const cv::Rect *overridePtr = m_in.printTextArea ? &*m_in.printTextArea : nullptr;
        const QRect base = overridePtr ? QRect(overridePtr->x, overridePtr->y, overridePtr->width, overridePtr->height)
                                       : m_tp.printTextSearchRect;
        const cv::Point corner(std::max(base.x(), 0), std::max(base.y(), 0));

        bool found = false;
        cv::Point offset;
        float angle = 0.0f;
        QString error;
        FeatureMatchGeometry geometry;
        locate(found, offset, angle, error, overridePtr, &geometry);
        if (!found)
            return fail(error.isEmpty() ? QStringLiteral("印刷体定位区域超出答卷图片范围，定位失败") : error);
        // Whether `better`, placed within `within` degrees, turns the page
        // clearly otherwise than `angle`, by enough to move the farthest box
        // more than `pixels`.
        const double reach = reachOf(printed());
        auto clearlyOff = [&](double better, double within, double pixels) {
            const double off = std::fabs(better - double(angle));
            return off > kClearly * within && off * CV_PI / 180.0 * reach > pixels;
        };
        // The direction of the template's fitted text line; along the
        // patch's longer axis, a direction a scale along the page's axes
        // does not tilt.
        const double slope = std::tan(double(geometry.templateLineAngle) * CV_PI / 180.0);
        cv::Point2d line = geometry.transposed ? cv::Point2d(slope, 1.0) : cv::Point2d(1.0, slope);
        const cv::Point2d axis = geometry.transposed ? cv::Point2d(0.0, 1.0) : cv::Point2d(1.0, 0.0);
        // Corner points across the page measure its turn more closely than a
        // small text patch, which may be a degree off: where the two differ
        // clearly beyond the points' own precision, and by enough to move
        // the farthest box off its bubble, the page is turned as the points
        // say, and the text line's tilt has no part in it.
        bool byMarks = false;
        if (const auto byPoints = turnOfMarks()) {
            byMarks = clearlyOff(byPoints->degrees, byPoints->within, bubbleTolerance());
            if (byMarks) {
                angle = float(byPoints->degrees);
                line = axis;
            }
        }
        m_textAlongY = geometry.transposed;
        // The scale is measured from the matched points' mean, which is the
        // same point of the print on both sides however the page is turned or
        // scaled; the patch's centre placed by their bounding boxes is that
        // only on a page neither turned nor scaled (a degree's turn moves it
        // pixels).
        const ScaleMark origin{cv::Point2d(m_tp.printTextCenterX, m_tp.printTextCenterY) + geometry.patchMeanShift,
                               cv::Point2d(corner) + geometry.pointsMean};
        if (!measureScale(origin, angle, line, &geometry))
            return false;
        // A line fitted through points spread over several lines of text
        // turns by less than the page (1.4 degrees for 1.5), which the far
        // blocks show by pixels; the patch's longer axis turns as the page,
        // and keeps its direction on a page scaled along its axes.
        if (!byMarks && clearlyOff(geometry.axisTurn, geometry.axisTurnWithin, kTurnLeftPixels)) {
            angle = float(geometry.axisTurn);
            if (!measureScale(origin, angle, axis, &geometry))
                return false;
        }
        // The text is looked for again on the turned page. A page not turned
        // is the page searched, where the search finds what it found.
        cv::Point searchedFrom = corner;
        if (std::fabs(angle) > 0.01f) {
            // Where the first search found the patch's centre, carried by the turn.
            const cv::Point2d placed = turnedPoint(m_loaded, cv::Point2d(offset + corner), angle);
            const double level = geometry.sceneLevel;
            turn(angle);
            error.clear();
            locate(found, offset, angle, error, overridePtr, &geometry);
            if (!found) {
                // A small patch keeps few keypoints, and on the turned page
                // other print in the area may take some of them: the text is
                // looked for again where the first search found it.
                const cv::Rect around = patchOnPage(placed);
                QString unused;
                locate(found, offset, angle, unused, &around, &geometry);
                searchedFrom = around.tl();
            }
            if (!found) {
                // Where black marks fill much of the area, Otsu's method may
                // fall between them and a grey text that it kept before the
                // turn: the text is looked for at the grey the first search
                // found it at, the page's own.
                QString unused;
                locate(found, offset, angle, unused, overridePtr, &geometry, level);
                searchedFrom = corner;
            }
        }
        if (!found) {
            const QString t = QStringLiteral("行%1二次定位失败").arg(m_in.sheetRow);
            return fail(t, t + QStringLiteral("\r\n") + error, PageGeometry::LogOrder::Before);
        }
        const cv::Point matched = offset + searchedFrom;
        m_out.origin = matched;
        if (!settleScale())
            return false;
        // The text places the origin. At the template's scale it is the
        // match's own, as such a page was always read; off scale, the mean
        // of the matched points less the template's side of it at the page's
        // scale, which many points place to a fraction of a pixel. The
        // printed boxes never place it: print beside a bubble (a letter above
        // each) pulls its ink off its centre, and their fit's origin with it.
        cv::Point2d textOrigin(matched);
        if (!m_scale.isUnit())
            textOrigin = cv::Point2d(searchedFrom) + geometry.pointsMean
                         - cv::Point2d(m_scale.x * geometry.patchMeanShift.x, m_scale.y * geometry.patchMeanShift.y);
        // On a scaled page the text's short lines place the turn to a tenth
        // of a degree or so, which over the page's height moves a block by
        // pixels: what the printed boxes show left of it is taken away. The
        // scale stands, measured with that turn allowed for; the origin is
        // where the turn takes it. An unscaled page keeps the text's turn, as
        // it was always read, unless the turn the boxes show left moves the
        // farthest box further than a bubble may lie off: a small patch may
        // measure the turn a degree off, and the far rows would be read off
        // their bubbles.
        const double turnMoves = std::fabs(m_scale.turnLeft) * reachOf(printed());
        if (m_scale.isUnit() ? turnMoves > bubbleTolerance() : turnMoves > kTurnLeftPixels) {
            const double left = m_scale.turnLeft * 180.0 / CV_PI;
            textOrigin = turnedPoint(m_loaded, textOrigin, left);
            turn(float(left));
        }
        m_out.origin = cv::Point(int(std::lround(textOrigin.x)), int(std::lround(textOrigin.y)));
        // Along an axis read at 1 with doubt left that the printed boxes did
        // not measure, the origin is the text match's, good to a pixel and a
        // half; where they did, they tell how far off it may be.
        if (m_scale.x == 1.0 && m_scale.doubtX > 0 && m_scale.basisX != ScaleBasis::Estimated
            && m_scale.basisX != ScaleBasis::Boxes)
            m_scale.originDoubtX = kTextOriginDoubt;
        if (m_scale.y == 1.0 && m_scale.doubtY > 0 && m_scale.basisY != ScaleBasis::Estimated
            && m_scale.basisY != ScaleBasis::Boxes)
            m_scale.originDoubtY = kTextOriginDoubt;
        anchorFound(QStringLiteral("x"), m_out.origin);
        return true;
    }

    // The printed text's place on the deskewed page about `centre`, where
    // the first search put the patch's centre: as far as the patch reaches
    // on a page at the largest readable scale, and twice the doubt a text
    // match leaves its origin in beyond that, within the page.
    cv::Rect patchOnPage(cv::Point2d centre) const
    {
        const double halfW = m_tp.printTextMat.cols * kMaxReadableScale / 2.0 + 2.0 * kTextOriginDoubt;
        const double halfH = m_tp.printTextMat.rows * kMaxReadableScale / 2.0 + 2.0 * kTextOriginDoubt;
        const cv::Point from(int(std::floor(centre.x - halfW)), int(std::floor(centre.y - halfH)));
        const cv::Point to(int(std::ceil(centre.x + halfW)), int(std::ceil(centre.y + halfH)));
        return cv::Rect(from, to) & cv::Rect(0, 0, m_work.cols, m_work.rows);
    }

    // The page's turn in degrees (as atan2 grows, the turn the deskew takes
    // away) along the lines between corner-check points a third of the page
    // or more apart, and how closely the longest line places it (a pixel
    // at either end); none where no two points are.
    struct MarksTurn {
        double degrees = 0;
        double within = 0;
    };
    std::optional<MarksTurn> turnOfMarks() const
    {
        const double least = std::max(m_tp.width, m_tp.height) / 3.0;
        double sum = 0, weights = 0, longest = 0;
        for (int i = 0; i < m_scaleMarks.size(); ++i)
            for (int j = i + 1; j < m_scaleMarks.size(); ++j) {
                const cv::Point2d t = m_scaleMarks.at(j).onTemplate - m_scaleMarks.at(i).onTemplate;
                const cv::Point2d p = m_scaleMarks.at(j).onPage - m_scaleMarks.at(i).onPage;
                const double length = std::hypot(t.x, t.y);
                if (length < least || std::hypot(p.x, p.y) <= 0)
                    continue;
                // A longer line places its direction more closely.
                sum += std::remainder(std::atan2(p.y, p.x) - std::atan2(t.y, t.x), 2.0 * CV_PI) * length * length;
                weights += length * length;
                longest = std::max(longest, length);
            }
        if (weights <= 0)
            return std::nullopt;
        return MarksTurn{sum / weights * 180.0 / CV_PI, 2.0 / longest * 180.0 / CV_PI};
    }

    void locate(bool &found, cv::Point &offset, float &angle, QString &error, const cv::Rect *area,
                FeatureMatchGeometry *geometry, double level = -1.0)
    {
        const QRect &r = m_tp.printTextSearchRect;
        look(area ? *area : cv::Rect(r.x(), r.y(), r.width(), r.height()));
        locateByFeatures(m_tp, m_work, m_s.maxSceneFeaturePointCount, m_s.maxFeaturePointDistance,
                         m_s.featurePointSearchScale, m_s.featurePointSearchLevel, m_s.miniMatchFeaturePointCount,
                         m_s.matchAreaErrorMargin, found, offset, angle, error, area, geometry, level);
    }

    // What the template prints on this page, listed once.
    const QVector<PrintedBox> &printed()
    {
        if (!m_printed)
            m_printed = printedBoxes(m_model, m_tp.id);
        return *m_printed;
    }

    // How far the smallest bubble the page reads may lie off, along either
    // axis; infinite on a page without bubbles.
    double bubbleTolerance()
    {
        return std::min(leastTolerance(printed(), false), leastTolerance(printed(), true));
    }

    bool hasKnownCornerPoints(int pageId) const
    {
        for (const CornerCheckArea &a : m_model.cornerChecks) {
            if (a.page == pageId && a.pointKnown())
                return true;
        }
        return false;
    }

    // The page's scale from the marks found so far and the page origin's
    // mark, before deskewing; a page too far off the template's scale fails.
    // The turn was measured along `line` of the template: on a page scaled
    // unequally that line is tilted, which the deskew must not follow.
    bool measureScale(const ScaleMark &origin, float &angle, cv::Point2d line, const FeatureMatchGeometry *features,
                      const ScaleMark *turnMark = nullptr)
    {
        const QSize size(m_tp.width, m_tp.height);
        m_scale = measurePageScale(origin, m_scaleMarks, angle, size, features, turnMark);
        if (m_scale.unknownAxis == 0 && !m_scale.isUnit()) {
            // Once more with the page's own turn taken away.
            const float measured = angle;
            m_scale = measurePageScale(origin, m_scaleMarks, float(measured - lineTurnByScale(line, m_scale)), size,
                                       features, turnMark);
            if (m_scale.unknownAxis == 0)
                angle = normalisedDegrees(float(measured - lineTurnByScale(line, m_scale)));
        }
        // With an axis unknown, the turn keeps the tilt the page's unequal
        // scale gives the line it was measured along (across the diagonal
        // the boxes look for that turn themselves).
        m_tiltedLine = m_scale.unknownAxis && !m_scale.turnFollowsLine ? std::optional<cv::Point2d>(line)
                                                                       : std::nullopt;
        // An axis still unknown is measured once the page is deskewed.
        if (m_scale.readable() || (m_scale.unknownAxis && m_scale.readableSoFar()))
            return true;
        return fail(scaleOutOfRangeText(m_tp.id, m_scale));
    }

    // An axis the anchors and the corner-check points could not measure, or
    // only the printed text did, is measured on the deskewed page from its
    // printed boxes about the origin; a page whose scale stays unknown is
    // refused, never read as unscaled.
    bool settleScale()
    {
        const QVector<PrintedBox> &boxes = printed();
        if (m_scale.unknownAxis || m_scale.textX || m_scale.textY) {
            const PageScale before = m_scale;
            auto settle = [&](double turnLeft) {
                return settleFromPage(before, m_work, cv::Point2d(m_out.origin), boxes, QSize(m_tp.width, m_tp.height),
                                      turnLeft, drawing());
            };
            // The turn left in the page: its tilt of the line at the
            // scale the text roughly tells, then at the scale the boxes
            // measure. Left uncorrected, it shifts every box across an axis
            // by as much as the box lies off the origin along the other, and
            // the boxes tell that axis's scale a few pixels wrong.
            auto turnLeftAt = [this](PageScale s) {
                if (!m_tiltedLine)
                    return 0.0;
                auto filled = [](double value, double rough) {
                    return std::isfinite(value) ? value : std::isfinite(rough) ? rough : 1.0;
                };
                s.x = filled(s.x, s.roughX);
                s.y = filled(s.y, s.roughY);
                return -lineTurnByScale(*m_tiltedLine, s) * CV_PI / 180.0;
            };
            const double first = turnLeftAt(before);
            m_scale = settle(first);
            const double second = turnLeftAt(m_scale);
            if (second != first)
                m_scale = settle(second);
            // Where the boxes do not show the turn left themselves, it is
            // the tilt the scale found gives the line the turn was measured
            // along; along an axis nothing measured, the text's rough value
            // tells it closely enough.
            if (m_scale.turnLeft == 0.0 && m_scale.readableSoFar())
                m_scale.turnLeft = turnLeftAt(m_scale);
        }
        m_scale = estimateUnknownAxes(m_scale, boxes);
        if (m_scale.readable()) {
            // A black block's centre places the origin to a pixel, and the
            // boxes' fit would move it by however far the template drew its
            // boxes off their bubbles: the anchors place it.
            if (m_tp.isRectangleAnchor)
                m_scale.originDoubtX = m_scale.originDoubtY = 0.0;
            return true;
        }
        return fail(scaleOutOfRangeText(m_tp.id, m_scale));
    }

    const cv::Mat &m_loaded;
    const TemplatePage &m_tp;
    const TemplateModel &m_model;
    const PageGeometryInput &m_in;
    const RecognitionSettings &m_s;

    cv::Mat m_work;
    // The page as turned, once it is.
    std::shared_ptr<DrawnPage> m_deskewed;
    SearchedAreas m_searched;
    QVector<ScaleMark> m_scaleMarks;
    PageScale m_scale;
    std::optional<cv::Point2d> m_tiltedLine;
    // The printed text's lines run down the page (an upright patch).
    bool m_textAlongY = false;
    // What the frame check mended: the origin's move and the scale taken in.
    cv::Point m_movedBy;
    cv::Point2d m_mended = cv::Point2d(1.0, 1.0);
    std::optional<QVector<PrintedBox>> m_printed;
    PageGeometry m_out;
};

} // namespace


PageGeometry measurePageGeometry(cv::Mat &page, const TemplatePage &tp, const TemplateModel &model,
                                 const PageGeometryInput &input, const RecognitionSettings &settings)
{
    return GeometryJob(page, tp, model, input, settings).run();
}

cv::Matx23d frameToLoaded(const PageGeometry &g, cv::Point templateOrigin)
{
    // Template frame to deskewed page: about the origin at the page's scale.
    const double sx = g.x.scale, sy = g.y.scale;
    const cv::Matx23d placed(sx, 0, g.origin.x - sx * templateOrigin.x, 0, sy, g.origin.y - sy * templateOrigin.y);
    return compose(inverseOf(g.deskew), placed);
}

cv::Mat readingFrame(const PageGeometry &g, const TemplateModel &sections, int pageId)
{
    const TemplatePage *tp = sections.page(pageId);
    if (!tp || !g.framed || g.framed->page().empty() || tp->width <= 0 || tp->height <= 0)
        return cv::Mat();
    const cv::Mat &loaded = g.framed->loaded();
    const QPoint o = sections.pageOrigin(pageId);
    const cv::Point origin(o.x(), o.y());
    const cv::Rect frame(0, 0, tp->width, tp->height);
    FrameParts marks(frame.size()), pictures(frame.size());
    partsRead(sections, pageId, origin, marks, pictures);
    const cv::Matx23d toPage = frameToLoaded(g, origin);
    // What the frame check drew through the same map is drawn as this
    // would draw it: only the rest is drawn.
    std::shared_ptr<DrawnPage> drawn = g.framed;
    if (drawn->page().size() != frame.size() || drawn->toLoaded() != toPage)
        drawn = std::make_shared<DrawnPage>(loaded, toPage, frame.size());
    // To read, the sharpest: a fill counts the pixels darker than the
    // area's threshold, which on an area of mostly paper lies nearer the
    // paper than the ink, so every pixel a kernel smears an edge over adds
    // to it, and a wide kernel grows a partial tick into a mark at some
    // scales. Held between the four page pixels about each point, it
    // keeps the edges as narrow as the page has them and cannot ring about
    // printed lines; where those four are flat, bilinear gives as much (see
    // sharpAtEdges). For the pictures people read, bilinear all over: it
    // cannot ring either.
    for (const FrameParts *parts : {&pictures, &marks})
        for (const cv::Rect &part : parts->rects())
            if (!drawn->draw(part))
                return cv::Mat();
    // The bubbles made sharp, over the pictures where the two meet.
    return drawn->drawSharp(marks.rects()) ? drawn->page() : cv::Mat();
}

bool drawReadParts(const PageGeometry &g, const TemplateModel &sections, int pageId)
{
    if (!g.deskewed || g.deskewed->page().empty())
        return false;
    const cv::Size size = g.deskewed->page().size();
    FrameParts marks(size), pictures(size);
    partsRead(sections, pageId, g.origin, marks, pictures);
    // A turn moves no stroke's width: all of it as the whole page is drawn.
    for (const FrameParts *parts : {&marks, &pictures})
        for (const cv::Rect &r : parts->rects())
            if (!g.deskewed->draw(r))
                return false;
    return true;
}

QString unalignedText(int pageId)
{
    return QStringLiteral("第 %1 页答卷图片无法按测得的大小对齐，请检查答卷图片。").arg(pageId);
}

const TemplateModel &readingSections(const TemplateModel &model, int pageId, const PageScale &scale,
                                     const QRect &page, TemplateModel &scaled)
{
    if (scale.isUnit() && heldByDoubt(page, scale) == page)
        return model;
    // Along an estimated axis the blocks are cut to hold every scale the
    // page may have; elsewhere every scale the measure's doubt leaves open.
    scaled = scaledSections(model, pageId, scale, page);
    return scaled;
}
