/*
 * Builds one synthetic exam and runs recognition over it for tests. The constructor makes the exam
 * folders, loads the renderer's template into m_model and derives an answer key for every
 * objective question; the caller then adds students and writes their scanned pages with
 * writeStudent. context packs the keys, roster and a pointer to the model into a PipelineContext,
 * and run hands that context to one or more worker claim loops that share a mutex, a row counter,
 * a stop flag and the sink. cutEdges checks a cut image against its block by rendering the page
 * again and finding the cut on it. A failing set-up step leaves m_error set and ends the
 * constructor early, so ok() has to be checked before anything else.
 */
#include "pipelinefixture.h"

#include "featurealign.h"
#include "pagegeometry.h"
#include "pageimage.h"
#include "recognitionworker.h"
#include "templateloader.h"

#include <QDir>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <memory>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

PipelineFixture::PipelineFixture(const SheetSpec &spec, const QString &examDir, const RecognitionSettings &settings)
    : m_renderer(spec), m_settings(settings), m_examDir(examDir)
{
    // Creation stops at the first sub-folder that fails, and the error then names only the exam
    // folder, not the sub-folder.
    for (const char *sub : {"codes", "objects", "subjects", "optionals", "scans"}) {
        if (!QDir().mkpath(examDir + QLatin1Char('/') + QLatin1String(sub))) {
            m_error = QStringLiteral("cannot create ") + examDir;
            return;
        }
    }
    // A template that fails here leaves m_error as loadTemplate set it, and no answer keys are
    // made at all.
    if (!loadTemplate(m_renderer.templateXml()))
        return;
    // Keys: single choice "B"-like letters for most questions, multiple choice
    // with every compare rule for every third one.
    for (int item : spec.objectiveItems()) {
        // Keys are appended in the order objectiveItems gives, so plain questions come before
        // those of optional groups in each list.
        const AnswerSetting key = keyFor(item);
        (spec.isOptionalItem(item) ? optionalAnswerSettings : answerSettings) << key;
    }
}

bool PipelineFixture::loadTemplate(const QByteArray &xml)
{
    // The log is cleared first so that loadLog shows only the messages of this load.
    m_log.clear();
    const TemplateLoadResult loaded = parseTemplateText(xml, m_model, m_log);
    if (!loaded.ok()) {
        m_error = loaded.message;
        return false;
    }
    applyPageOrigins(m_model);
    for (TemplatePage &page : m_model.templatePages) {
        // Pages anchored by black rectangles have no printed-text patch, so only the other pages
        // get features, with the count, search scale and level taken from the fixture's settings.
        if (page.isRectangleAnchor)
            continue;
        bool prepared = false;
        QString text;
        prepareTemplateFeatures(page, m_settings.maxObjectFeaturePointCount, m_settings.featurePointSearchScale,
                                m_settings.featurePointSearchLevel, prepared, text);
        // The first page that cannot be prepared ends the load with that page's text as the error;
        // later pages are left unprepared.
        if (!prepared) {
            m_error = text;
            return false;
        }
    }
    return true;
}

bool PipelineFixture::knowCornerPoints()
{
    bool agree = true;
    // Model areas and spec checks are paired by index, up to the shorter list; entries beyond it
    // on either side are left as they are.
    for (int i = 0; i < m_model.cornerChecks.size() && i < spec().cornerChecks.size(); ++i) {
        CornerCheckArea &a = m_model.cornerChecks[i];
        const SheetSpec::CornerCheck &c = spec().cornerChecks.at(i);
        // The printed point is the block's top-left relative to its search area, the same offset
        // templateXml writes; at 150 dpi the search at (23, 1590) and the block at (108, 1645)
        // give (85, 55).
        const QPoint point = c.block.topLeft() - c.search.topLeft();
        // A point the model already had lowers the result only when it differs; it is replaced by
        // the printed point either way.
        if (a.pointKnown())
            agree = agree && QPoint(a.anchorPointX, a.anchorPointY) == point;
        a.anchorPointX = point.x();
        a.anchorPointY = point.y();
    }
    return agree;
}

AnswerSetting PipelineFixture::keyFor(int item) const
{
    // A question with no options (one the spec does not know) counts as having one, so the modulo
    // below never divides by zero and the letter is A.
    const int options = std::max(spec().optionCount(item), 1);
    AnswerSetting key;
    key.itemId = item;
    // Worked key: item 6 of four options is multiple (6 % 3 == 0), scores 4, takes compare rule 2
    // (6 % 4), and its letters C (6 % 4) and D (7 % 4) give "CD"; item 7 is single with "D".
    key.multiple = item % 3 == 0;
    key.score = key.multiple ? 4.0f : 2.0f;
    key.partScore = 1.0f;
    key.compareType = CompareType(item % 4);
    key.answer = QString(QChar('A' + item % options));
    // With one or two options a multiple-choice key keeps one letter: item 9 of two options gets
    // "B". The two letters are put in alphabetical order: item 3 of four gets D and A, written
    // "AD".
    if (key.multiple && options > 2) {
        const QChar second('A' + (item + 1) % options);
        key.answer = key.answer < QString(second) ? key.answer + second : QString(second) + key.answer;
    }
    return key;
}

void PipelineFixture::addStudent(const QString &code, int id)
{
    StudentInfo info;
    info.code = code;
    info.id = id;
    // The name is a fixed prefix followed by the code; the entry is inserted under the code.
    info.realname = QStringLiteral("学生") + code;
    roster.insert(code, info);
}

QStringList PipelineFixture::writeStudent(const StudentMarks &marks, const Distortion &distortion, int sheetIndex)
{
    // Scan numbers run on from sheet to sheet: with two pages per sheet, sheet 0 writes numbers 1
    // and 2, sheet 1 writes 3 and 4.
    const int pages = spec().pageCount;
    return m_renderer.writeSheet(m_examDir + QStringLiteral("/scans"), marks, distortion, QStringLiteral("scan"),
                                 sheetIndex * pages + 1);
}

namespace {
// Shared by whole and withinDoubt so both edge tests allow the same slack.
constexpr int kCutRounding = 2;
}

bool PipelineFixture::CutEdges::whole() const
{
    // Edges may stand out of the block by any amount; only an edge more than two pixels inside it,
    // such as out = -3, fails.
    return std::all_of(out, out + 4, [](int o) { return o >= -kCutRounding; });
}

bool PipelineFixture::CutEdges::withinDoubt() const
{
    // Edge by edge: beyond 5 against allowed 3 passes, beyond 6 against allowed 3 fails.
    for (int edge = 0; edge < 4; ++edge) {
        if (beyond[edge] > allowed[edge] + kCutRounding)
            return false;
    }
    return true;
}

QString PipelineFixture::CutEdges::text() const
{
    // All twelve numbers in edge order left, top, right, bottom, for the message of a failing
    // test.
    return QStringLiteral("edges out of the block by %1 %2 %3 %4, of the block as read by %5 %6 %7 %8, "
                          "the doubt allows %9 %10 %11 %12")
        .arg(out[0]).arg(out[1]).arg(out[2]).arg(out[3])
        .arg(beyond[0]).arg(beyond[1]).arg(beyond[2]).arg(beyond[3])
        .arg(allowed[0]).arg(allowed[1]).arg(allowed[2]).arg(allowed[3]);
}

PipelineFixture::CutEdges PipelineFixture::cutEdges(const cv::Mat &cut, const SheetSpec::SubjectBlock &b,
                                                    const StudentMarks &marks, const Distortion &distortion,
                                                    const QString &pagePath)
{
    // Each early return below hands back e with found false and every edge zero.
    CutEdges e;
    // The page measured as the pipeline measures it: a page read at another
    // scale is cut in the template's frame, where only the doubt is left; a
    // page read at 1 is cut from the page as it lies, its turn taken away.
    cv::Mat page;
    // With the red filter the page is read in colour and only channel 2, red in OpenCV's BGR
    // order, is kept; a read with fewer than three channels leaves page empty and nothing is
    // found.
    if (m_settings.redFilter) {
        std::vector<cv::Mat> channels;
        cv::split(readPageImage(pagePath, cv::IMREAD_COLOR, nullptr), channels);
        if (channels.size() > 2)
            page = channels[2];
    } else {
        page = readPageImage(pagePath, cv::IMREAD_GRAYSCALE, nullptr);
    }
    const TemplatePage *tp = m_model.page(b.page);
    if (cut.empty() || page.empty() || !tp)
        return e;
    // Measured with a default input and the fixture's own settings, so the geometry is the one the
    // pipeline would find for this page.
    const PageGeometry g = measurePageGeometry(page, *tp, m_model, PageGeometryInput(), m_settings);
    if (!g.ok)
        return e;
    PageScale s = g.scale();
    // framed is decided from the scale read before that scale is reset; the doubt below is then
    // always taken at scale 1.
    const bool framed = s.x != 1.0 || s.y != 1.0;
    s.x = s.y = 1.0;
    const QPoint o = m_model.pageOrigin(b.page);
    // The block is taken relative to the page's origin before heldByDoubt; each allowed value is
    // how far the held rectangle reaches past the block on that side, positive where it reaches
    // out.
    const QRect r = b.rect.translated(-o);
    const QRect held = heldByDoubt(r, s);
    e.allowed[0] = r.left() - held.left();
    e.allowed[1] = r.top() - held.top();
    e.allowed[2] = held.right() - r.right();
    e.allowed[3] = held.bottom() - r.bottom();

    // Where the block lies on the page rendered still, and where the cut's
    // writing stands on it. Read at 1, the page is cut at its own scale;
    // read at another, in the template's frame drawn at the scale read,
    // where the writing lies at what that leaves of the page's own: a cut
    // found on a page rendered at the template's size would stand half the
    // difference off at either edge.
    Distortion still;
    // Unframed, the still page keeps the distortion's scale and shift and drops only the turn.
    // Framed, it keeps just the per-axis scale the measured scale leaves: scale 1.1 read as 1.1
    // leaves 1.0, read as 1.05 leaves about 1.048.
    if (!framed) {
        still.scale = distortion.scale;
        still.scaleX = distortion.scaleX;
        still.scaleY = distortion.scaleY;
        still.dx = distortion.dx;
        still.dy = distortion.dy;
    } else {
        still.scaleX = distortion.scale * distortion.scaleX / g.x.scale;
        still.scaleY = distortion.scale * distortion.scaleY / g.y.scale;
    }
    // The ink is kept so a red-printed page renders in red again and is reduced like the page that
    // was read.
    still.redPrint = distortion.redPrint;
    cv::Mat grey = m_renderer.renderPage(b.page - 1, marks, still);
    // A colour render is cut down to its red channel, as the read page was; with fewer than three
    // channels grey becomes empty and nothing is found.
    if (grey.channels() != 1) {
        std::vector<cv::Mat> channels;
        cv::split(grey, channels);
        grey = channels.size() > 2 ? channels[2] : cv::Mat();
    }
    if (grey.empty())
        return e;
    const QPointF tl = still.map(QPointF(b.rect.topLeft()), m_renderer.spec().pageSize);
    const QPointF br = still.map(QPointF(b.rect.x() + b.rect.width(), b.rect.y() + b.rect.height()),
                                 m_renderer.spec().pageSize);
    // The mapped bottom-right corner is exclusive, hence the one taken off: corners mapped to
    // (100, 200) and (300, 260) give a block 200 wide and 60 high.
    const QRect block(QPoint(int(std::lround(tl.x())), int(std::lround(tl.y()))),
                      QPoint(int(std::lround(br.x())) - 1, int(std::lround(br.y())) - 1));
    // Looked for within a few rows of the block, and as far again as the
    // cut is larger.
    const int reach = 24;
    // Example: a block 200 wide and a cut 230 wide give rx = 24 + 30 = 54.
    const int rx = reach + std::max(0, cut.cols - block.width());
    const int ry = reach + std::max(0, cut.rows - block.height());
    // The & clips the area to the rendered page; an area left smaller than the cut could not be
    // searched, so the cut counts as not found.
    const cv::Rect area = cv::Rect(block.x() - rx, block.y() - ry, block.width() + 2 * rx, block.height() + 2 * ry)
                          & cv::Rect(0, 0, grey.cols, grey.rows);
    if (area.width < cut.cols || area.height < cut.rows)
        return e;
    cv::Mat score;
    // With TM_SQDIFF the best match scores lowest, so the minimum's place is the cut's top-left
    // inside the area, then moved back to page coordinates.
    cv::matchTemplate(grey(area), cut, score, cv::TM_SQDIFF);
    cv::Point at;
    cv::minMaxLoc(score, nullptr, nullptr, &at);
    at += area.tl();
    e.found = true;
    // out is positive where the cut reaches past the block: a block at x 100 matched at x 97 gives
    // out[0] = 3.
    e.out[0] = block.x() - at.x;
    e.out[1] = block.y() - at.y;
    e.out[2] = at.x + cut.cols - (block.x() + block.width());
    e.out[3] = at.y + cut.rows - (block.y() + block.height());
    // Where the page as read puts the block: its corners taken through the
    // measured geometry to the page as loaded, and from there, through the
    // distortion undone, to the page rendered still. Where the origin or the
    // turn was measured a little off, so is this.
    const QSize size = m_renderer.spec().pageSize;
    // Each template point goes to the page as loaded through the measured geometry, back to the
    // template by the inverse of the whole applied distortion (turn included), then onto the still
    // page; any error in the measured origin or turn therefore shows as a gap between read and
    // block.
    const cv::Matx23d read2loaded = frameToLoaded(g, cv::Point(o.x(), o.y()));
    cv::Matx23d loaded2template;
    cv::invertAffineTransform(cv::Matx23d(distortion.affine(size)), loaded2template);
    const cv::Matx23d template2still(still.affine(size));
    auto asRead = [&](QPoint p) {
        const cv::Vec3d t(p.x(), p.y(), 1.0);
        const cv::Vec2d l = read2loaded * t;
        const cv::Vec2d c = loaded2template * cv::Vec3d(l[0], l[1], 1.0);
        const cv::Vec2d q = template2still * cv::Vec3d(c[0], c[1], 1.0);
        return QPoint(int(std::lround(q[0])), int(std::lround(q[1])));
    };
    // The far corner is exclusive here too, so one pixel is taken off each way.
    const QRect read(asRead(b.rect.topLeft()), asRead(b.rect.topLeft() + QPoint(b.rect.width(), b.rect.height()))
                                                   - QPoint(1, 1));
    // Same sign rule as out, measured against the block where the page as read puts it.
    e.beyond[0] = read.x() - at.x;
    e.beyond[1] = read.y() - at.y;
    e.beyond[2] = at.x + cut.cols - (read.x() + read.width());
    e.beyond[3] = at.y + cut.rows - (read.y() + read.height());
    return e;
}

PipelineContext PipelineFixture::context(const RecognitionSettings &settings, int imageRows) const
{
    PipelineContext ctx;
    // The context holds a pointer to the fixture's model, so the fixture has to outlive every use
    // of the context.
    ctx.model = &m_model;
    ctx.settings = settings;
    ctx.answerSettings = answerSettings;
    ctx.optionalAnswerSettings = optionalAnswerSettings;
    ctx.studentHash = roster;
    ctx.repeatedCodes = repeatedCodes;
    ctx.sharedIds = sharedIds;
    ctx.sheetDir = m_examDir;
    ctx.imageRowCount = imageRows;
    ctx.resultCols = 64;
    return ctx;
}

void PipelineFixture::run(RecordingSink &sink, int rows, int workers, const RecognitionSettings *settings,
                          PipelineTimings *timings)
{
    // A null settings pointer means the fixture's own settings; timings are attached after the
    // context is built.
    PipelineContext ctx = context(settings ? *settings : m_settings, rows);
    ctx.timings = timings;
    QMutex claimMutex;
    int nextRow = 0;
    // The mutex and row counter are locals handed to RecognitionRun; every worker claims rows
    // through them, and they outlive the threads because run waits for all of them before
    // returning.
    RecognitionRun run(claimMutex, nextRow, workers);
    std::atomic<bool> stop{false};
    std::vector<WorkerState> states(static_cast<size_t>(workers));
    for (int w = 0; w < workers; ++w) {
        states[size_t(w)].index = w;
        states[size_t(w)].name = QStringLiteral("识别处理线程 %1").arg(w + 1);
        // Workers are named with a fixed prefix and a number from 1; only worker 0 has
        // classifyImageModeOnce set.
        states[size_t(w)].classifyImageModeOnce = w == 0;
    }
    // One worker runs on the calling thread, with no QThread.
    if (workers == 1) {
        runRecognitionWorker(ctx, run, states[0], 0, rows - 1, stop, sink);
        return;
    }
    std::vector<std::unique_ptr<QThread>> threads;
    for (int w = 0; w < workers; ++w) {
        // The lambda takes everything by reference and w by value, so each thread gets its own
        // WorkerState while ctx, run, stop and sink are shared; each is given the full row range,
        // and rows are split only by claiming.
        threads.emplace_back(QThread::create(
            [&, w] { runRecognitionWorker(ctx, run, states[size_t(w)], 0, rows - 1, stop, sink); }));
        threads.back()->start();
    }
    // Nothing here sets stop, so every loop runs until its claims run out.
    for (auto &t : threads)
        t->wait();
}
