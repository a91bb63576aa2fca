/*
 * Reads bubble marks from a page image for objective questions and for an optional-question
 * choice. Each area is given relative to an origin and must lie inside the image; it is cut out
 * and binarised so that ink is 0, and each bubble's dark pixels are counted against its nominal
 * area. A bubble counts as marked when that share reaches `coverShare`. On failure both readers
 * return an empty string with the error text set. After a read they hand an original JPEG and a
 * binarised PNG of the area to the writer queue, or write them directly. OpenCV and standard
 * exceptions thrown while processing are reported as a processing failure.
 */
#include "markreader.h"

#include "answers.h"
#include "debugflags.h"
#include "imagewritequeue.h"

#include <QtGlobal>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const char *const kObjectOutside = "题号 %1 客观题区域超出答卷图片范围，可能是定位异常，请检查答卷图片。";
const char *const kObjectBubbleSize = "题号 %1 客观题涂点大小不合法，请检查模板。";
const char *const kObjectFailed = "题号 %1 客观题识别时发生图像处理错误，请检查答卷图片。";
const char *const kOptionalOutside = "选做题区域超出答卷图片范围，可能是定位异常，请检查答卷图片。";
const char *const kOptionalBubbleSize = "选做题涂点大小不合法，请检查模板。";
const char *const kOptionalFailed = "选做题识别时发生图像处理错误，请检查答卷图片。";
const char *const kOptionalBadName = "选做题选项 %1 不能用作文件名，未保存选做题图片。";

// `errorText` may be null, in which case the message is dropped.
void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

// The area (relative rectangle plus origin) when it lies wholly inside the image.
bool areaInImage(const cv::Mat &image, const QRect &rect, int originX, int originY, cv::Rect &area)
{
    // Summed in 64 bits so that a large origin plus a template offset cannot overflow int before
    // the bounds test.
    const qint64 x = qint64(rect.x()) + originX;
    const qint64 y = qint64(rect.y()) + originY;
    const qint64 w = rect.width();
    const qint64 h = rect.height();
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > image.cols || y + h > image.rows)
        return false;
    area = cv::Rect(int(x), int(y), int(w), int(h));
    return true;
}

// Images with any channel count other than 3 or 4 come back as they are, sharing the caller's
// pixels.
cv::Mat toGrey(const cv::Mat &image)
{
    cv::Mat grey;
    switch (image.channels()) {
    case 3: cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY); return grey;
    case 4: cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY); return grey;
    default: return image;
    }
}

// Ink becomes 0, paper 255; the result never shares the page's pixels.
cv::Mat binarise(const cv::Mat &area, int markPointAlgo, int threshold)
{
    cv::Mat out;
    // Mode 0 lets Otsu choose the level and ignores `threshold`; any other mode sets pixels above
    // `threshold` to 255 and the rest to 0, so dark ink ends at 0.
    if (markPointAlgo == 0)
        cv::threshold(toGrey(area), out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    else
        cv::threshold(toGrey(area), out, threshold, 255, cv::THRESH_BINARY);
    return out;
}

// Dark pixels of rows [r0, r1) x columns [c0, c1), clamped to the area.
int darkPixels(const cv::Mat &bin, qint64 r0, qint64 r1, qint64 c0, qint64 c1)
{
    r0 = std::max<qint64>(r0, 0);
    c0 = std::max<qint64>(c0, 0);
    r1 = std::min<qint64>(r1, bin.rows);
    c1 = std::min<qint64>(c1, bin.cols);
    if (r1 <= r0 || c1 <= c0)
        return 0;
    // Ink is 0 after binarising, so pixels below 128 are the dark ones; a span clamped to nothing
    // counts 0.
    return cv::countNonZero(bin(cv::Range(int(r0), int(r1)), cv::Range(int(c0), int(c1))) < 128);
}

// A bubble at offset i * step along one axis covers the cells c with
// trunc(i * step) <= c and c < i * step + size; the span is clamped to
// [0, limit] so no bubble leaves its area.
void bubbleSpan(int i, float step, int size, int limit, int &begin, int &end)
{
    // Example: with step 26.5 and size 20, bubble 1 starts at 26.5 and stops at ceil(46.5) = 47,
    // so the int cast gives columns 26 to 46, which is 21 cells.
    const float start = float(i) * step;
    const float stop = std::ceil(start + float(size));
    begin = int(std::clamp(start, 0.0f, float(limit)));
    end = int(std::clamp(stop, 0.0f, float(limit)));
}

// Spreads `count` bubbles evenly so the last one ends at `length`. Example: length 100, bubble 20,
// count 5 gives (100 − 20) / 4 = 20 pixels per step.
float pitch(int length, int bubble, int count)
{
    // One bubble has nothing to step over.
    return count > 1 ? float(length - bubble) / float(count - 1) : 0.0f;
}

// `cut` is a view of the page; `bin` has pixels of its own.
void writeItemImages(const QString &folder, const QString &code, const QString &name,
                     const cv::Mat &cut, const cv::Mat &bin, ImageWriteQueue *queue)
{
    const QString base = QStringLiteral("%1/%2-%3").arg(folder, code, name);
    const QString original = base + QStringLiteral("-o.jpg");
    const QString binarised = base + QStringLiteral("-b.png");
    const std::vector<int> jpeg{cv::IMWRITE_JPEG_QUALITY, 60};
    const std::vector<int> png{cv::IMWRITE_PNG_COMPRESSION, 5};
    // `cut` is a view of the page, so it is cloned before queueing; `bin` already has pixels of
    // its own and is queued as it is.
    if (queue) {
        queue->write(original, cut.clone(), jpeg);
        queue->write(binarised, bin, png);
        return;
    }
    // Review images only: a failed write leaves the answer as read.
    QString ignored;
    writeItemImage(original, cut, jpeg, &ignored);
    writeItemImage(binarised, bin, png, &ignored);
}

// Accepts only non-empty ASCII letters, digits, '-' and '_', so the text cannot add a path
// separator or other special character to the file name.
bool isFileNamePart(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool allowed = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')
                             || u == '-' || u == '_';
        if (!allowed)
            return false;
    }
    return true;
}

// Nominal bubble area; 64-bit so absurd template sizes cannot overflow.
float nominalArea(int width, int height)
{
    return float(qint64(width) * qint64(height));
}

} // namespace

// Returns the letters of the marked options in option order, "X" when none is marked, or an empty
// string with `errorText` set when the area is outside the image, a bubble size is not positive,
// or processing throws.
QString readObjectiveItem(const cv::Mat &image, const ObjectItem &item, float coverShare,
                          int originX, int originY, int markPointAlgo, int threshold,
                          const QString &folder, const QString &code, QString *errorText,
                          ImageWriteQueue *writer)
{
    const QString number = QString::number(item.item);
    cv::Rect areaRect;
    if (!areaInImage(image, item.rect, originX, originY, areaRect)) {
        setError(errorText, QString::fromUtf8(kObjectOutside).arg(number));
        return QString();
    }

    // Fills divide by the nominal bubble size, so it must not be empty.
    if (!item.abnormal) {
        if (item.markPointWidth <= 0 || item.markPointHeight <= 0) {
            setError(errorText, QString::fromUtf8(kObjectBubbleSize).arg(number));
            return QString();
        }
    } else {
        // Listed boxes are checked one by one because each is divided by its own area.
        for (int i = 0; i < item.options.size(); ++i) {
            if (item.options.at(i).width <= 0 || item.options.at(i).height <= 0) {
                setError(errorText, QString::fromUtf8(kObjectBubbleSize).arg(number));
                return QString();
            }
        }
    }

    try {
        const cv::Mat cut = image(areaRect);
        const cv::Mat bin = binarise(cut, markPointAlgo, threshold);

        if (DebugView::enabled(debugObject)) {
            DebugView::show("image", bin);
            DebugView::waitKey();
        }

        QString answer;
        if (!item.abnormal) {
            const int n = item.optionCount;
            const int w = item.markPointWidth;
            const int h = item.markPointHeight;
            const float bubbleArea = nominalArea(w, h);
            const bool sideBySide = item.optionDirection == 0;
            // Bubbles step along the area's width when side by side, otherwise down its height.
            const float step = sideBySide ? pitch(item.rect.width(), w, n) : pitch(item.rect.height(), h, n);
            for (int i = 0; i < n; ++i) {
                int begin = 0;
                int end = 0;
                bubbleSpan(i, step, sideBySide ? w : h, sideBySide ? bin.cols : bin.rows, begin, end);
                // The cross axis uses the template's bubble size, and darkPixels clamps it to the
                // area. A bubble larger than its area therefore counts fewer pixels than
                // `bubbleArea` assumes.
                const int dark = sideBySide ? darkPixels(bin, 0, h, begin, end)
                                            : darkPixels(bin, begin, end, 0, w);
                if (float(dark) / bubbleArea >= coverShare)
                    answer += optionLetter(i);
            }
        } else {
            // Every bubble of the list counts, in its order, whatever the
            // option count says: a mark is never dropped.
            for (int i = 0; i < item.options.size(); ++i) {
                const OptionBox &box = item.options.at(i);
                // Box coordinates share the template frame of `item.rect`, so subtracting the
                // rectangle's corner places them within the cut area.
                const qint64 c0 = qint64(box.x) - item.rect.x();
                const qint64 r0 = qint64(box.y) - item.rect.y();
                const int dark = darkPixels(bin, r0, r0 + box.height, c0, c0 + box.width);
                if (float(dark) / nominalArea(box.width, box.height) >= coverShare)
                    answer += optionLetter(i);
            }
        }
        // "X" marks a read with no bubble filled, which sets it apart from the empty string
        // returned on an error.
        if (answer.isEmpty())
            answer = QStringLiteral("X");

        // Images are written only after a successful read; an early return above leaves no image
        // files.
        writeItemImages(folder, code, number, cut, bin, writer);
        return answer;
    } catch (const cv::Exception &) {
    } catch (const std::exception &) {
    }
    setError(errorText, QString::fromUtf8(kObjectFailed).arg(number));
    return QString();
}

// Bubbles lie in a single row across the group's area, one per candidate in `group.items`. The
// chosen candidate's text names the saved images.
QString readOptionalChoice(const cv::Mat &image, const QString &folder, const QString &code,
                           const OptionalGroup &group, int originX, int originY, float coverShare,
                           int markPointAlgo, int threshold, QString *errorText, ImageWriteQueue *writer)
{
    cv::Rect areaRect;
    if (!areaInImage(image, group.rect, originX, originY, areaRect)) {
        setError(errorText, QString::fromUtf8(kOptionalOutside));
        return QString();
    }
    // The bubble is clamped to the area, so the nominal area never exceeds what the area holds.
    const int w = std::min(group.markPointWidth, group.rect.width());
    const int h = std::min(group.markPointHeight, group.rect.height());
    if (w <= 0 || h <= 0) {
        setError(errorText, QString::fromUtf8(kOptionalBubbleSize));
        return QString();
    }

    try {
        const cv::Mat cut = image(areaRect);
        const cv::Mat bin = binarise(cut, markPointAlgo, threshold);

        const int n = group.items.size();
        const float step = pitch(group.rect.width(), w, n);
        const float bubbleArea = nominalArea(w, h);
        // `marked` holds the last filled bubble and is read only when exactly one was filled.
        int marked = -1;
        int markedCount = 0;
        for (int i = 0; i < n; ++i) {
            int begin = 0;
            int end = 0;
            bubbleSpan(i, step, w, bin.cols, begin, end);
            if (float(darkPixels(bin, 0, h, begin, end)) / bubbleArea >= coverShare) {
                marked = i;
                ++markedCount;
            }
        }
        // No filled bubble, or more than one, falls back to the template's default. Example: with
        // bubbles 0 and 2 both filled, `markedCount` is 2 and `defaultItem` is returned.
        const QString chosen = markedCount == 1 ? group.items.at(marked) : group.defaultItem;

        // The candidate texts come from the template and name files here.
        if (isFileNamePart(chosen))
            writeItemImages(folder, code, chosen, cut, bin, writer);
        else
            setError(errorText, QString::fromUtf8(kOptionalBadName).arg(chosen));
        return chosen;
    } catch (const cv::Exception &) {
    } catch (const std::exception &) {
    }
    setError(errorText, QString::fromUtf8(kOptionalFailed));
    return QString();
}
