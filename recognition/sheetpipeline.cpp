#include "sheetpipeline.h"

#include "answers.h"
#include "bubbleblocks.h"
#include "codereader.h"
#include "imagewritequeue.h"
#include "markreader.h"
#include "pagegeometry.h"
#include "pageimage.h"
#include "searchedareas.h"
#include "subjectcutter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <exception>

RecognitionRun::RecognitionRun(QMutex &mutex, int &nextRow, int workerCount)
    : claimMutex(mutex)
    , processNextRow(nextRow)
    , m_count(workerCount > 0 ? workerCount : 1)
    , m_rows(new std::atomic<int>[size_t(m_count)])
    , m_waiting(new std::atomic<bool>[size_t(m_count)])
{
    for (int i = 0; i < m_count; ++i) {
        m_rows[size_t(i)] = -1;
        m_waiting[size_t(i)] = false;
    }
    // Before any worker runs: the workers' pages, the decoder's buffers and
    // turned copies then reuse heap blocks, whatever the hosting program set.
    keepPageMemory();
}

void WorkerState::configure(const RecognitionSettings &settings)
{
    extension = settings.subjectImageFormatIndex != 0 ? QStringLiteral("png") : QStringLiteral("jpg");
    jpegQuality = settings.subjectImageQuality;
    pngCompressionLevel = settings.subjectImagePNGCompressionLevel;
    imwriteParams.clear();
    if (extension == QLatin1String("jpg"))
        imwriteParams = {cv::IMWRITE_JPEG_QUALITY, jpegQuality};
    else
        imwriteParams = {cv::IMWRITE_PNG_COMPRESSION, pngCompressionLevel};
}

cv::Rect parseRect(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        v[i] = parts.at(i).toInt();
    return cv::Rect(v[0], v[1], v[2], v[3]);
}

bool saveOriginalJpg(const cv::Mat &image, const QString &code, const QString &dir)
{
    const QString path = QStringLiteral("%1/%2-o.jpg").arg(dir, code);
    // Through a temporary file: a full disk never leaves a cut-off image.
    QString ignored;
    return writeImageFile(path, image, {cv::IMWRITE_JPEG_QUALITY, 30}, &ignored);
}

namespace {

// A student code becomes part of file names: only letters, digits, '-' and '_'.
bool isSafeCode(const QString &code)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return pattern.match(code).hasMatch();
}

// Adds the time of a scope to one counter, when timings are wanted.
class StageClock {
public:
    explicit StageClock(std::atomic<long long> *counter) : m_counter(counter)
    {
        if (m_counter)
            m_timer.start();
    }
    ~StageClock() { stop(); }
    void stop()
    {
        if (m_counter)
            *m_counter += m_timer.nsecsElapsed();
        m_counter = nullptr;
    }

private:
    std::atomic<long long> *m_counter;
    QElapsedTimer m_timer;
};

class SheetJob {
public:
    SheetJob(const PipelineContext &ctx, RecognitionRun &run, WorkerState &worker, int firstRow,
             const QVector<PageRowInput> &rows, PipelineSink &sink)
        : m_ctx(ctx), m_model(*ctx.model), m_s(ctx.settings), m_run(run), m_worker(worker),
          m_firstRow(firstRow), m_rows(rows), m_sink(sink),
          m_pages(ctx.model->pagesPerSheet),
          m_codesDir(ctx.sheetDir + QStringLiteral("/codes")),
          m_objectsDir(ctx.sheetDir + QStringLiteral("/objects")),
          m_subjectsDir(ctx.sheetDir + QStringLiteral("/subjects")),
          m_optionalsDir(ctx.sheetDir + QStringLiteral("/optionals"))
    {
    }

    void run()
    {
        m_row = m_firstRow;
        try {
            for (int i = 0; i < m_pages; ++i) {
                m_row = m_firstRow + i;
                if (!processPage(i))
                    return;
            }
            finishSheet();
        } catch (const cv::Exception &e) {
            fail(QStringLiteral("答卷识别时发生图像处理错误：%1").arg(QString::fromStdString(e.msg)));
        } catch (const std::exception &e) {
            fail(QStringLiteral("答卷识别时发生未知错误：%1").arg(QString::fromLocal8Bit(e.what())));
        } catch (...) {
            fail(QStringLiteral("答卷识别时发生未知错误。"));
        }
    }

private:
    // The sheet goes back to unprocessed; the code registry follows what the
    // receiver does to the tables.
    void unprocessed(int start)
    {
        // The sheet is read again: what its review images met is no news
        // beside why it failed.
        drainItemImages(false);
        m_run.codes.releaseSheet(start);
        m_sink.setUnprocessed(start, start + m_pages);
    }

    // The answer images for review: a write that failed is told, with its
    // file and the system's reason, the answers stand as read.
    void drainItemImages(bool tell = true)
    {
        StageClock clock(counter(&PipelineTimings::drained));
        m_itemImages.drain();
        const QStringList failed = m_itemImages.takeFailures();
        if (!tell || failed.isEmpty())
            return;
        // A full disk fails every one of them: said once, with the first.
        QString text = QStringLiteral("考号：%1 题目图片无法写入文件 %2").arg(m_code, failed.first());
        if (failed.size() > 1)
            text += QStringLiteral("（本份答卷共 %1 张题目图片未能写入）").arg(failed.size());
        m_sink.addLog(text);
    }

    // log, unprocessed, result: the usual way a sheet fails.
    void fail(const QString &text)
    {
        m_sink.addLog(text);
        unprocessed(m_firstRow);
        m_sink.setProcessResult(m_row, text);
    }

    bool processPage(int i)
    {
        if (i >= m_rows.size()) {
            fail(QStringLiteral("答卷图片行不完整，请检查图片列表。"));
            return false;
        }
        const PageRowInput &in = m_rows.at(i);
        const int pageId = i % m_pages + 1;
        const TemplatePage *tp = m_model.page(pageId);
        if (!tp) {
            fail(QStringLiteral("模板中没有第 %1 页").arg(pageId));
            return false;
        }
        if (in.processed)
            return false;

        m_originalPaths << in.path;
        m_sink.loadImage(in.path);

        cv::Mat loaded;
        QString loadError;
        {
            StageClock clock(counter(&PipelineTimings::decode));
            loaded = loadPage(in.path, loadError);
        }
        if (m_ctx.timings)
            ++m_ctx.timings->pages;
        if (loaded.empty()) {
            fail(loadError);
            return false;
        }
        // The searches and readers work on `work`: the page itself, with what
        // they binarise put back.
        m_searched.clear();
        cv::Mat work = scratchOf(loaded);

        if (m_worker.classifyImageModeOnce && !m_worker.classifyDone) {
            m_isBinary = isBinaryImage(work);
            m_worker.classifyDone = true;
        } else if (m_worker.extension == QLatin1String("png")) {
            m_isBinary = isBinaryImage(work);
        }

        StageClock alignClock(counter(&PipelineTimings::alignment));
        const PageGeometry geometry = measurePageGeometry(loaded, *tp, m_model, geometryInput(in), m_s);
        for (const auto &point : geometry.anchorPoints)
            m_sink.setAnchorPointData(m_row, point.first, point.second);
        if (!geometry.ok) {
            refuse(geometry);
            return false;
        }
        alignClock.stop();
        if (!geometry.note.isEmpty())
            m_sink.addLog(geometry.note);
        int ox = geometry.origin.x;
        int oy = geometry.origin.y;
        PageScale left = geometry.scale();
        // A turned page is drawn as deskewed only where it is looked at.
        const cv::Mat deskewed = geometry.deskewed ? geometry.deskewed->page() : loaded;
        // Each block is read where its printed bubbles lie, within what a
        // template drawn on another scanner's page may be off in one block:
        // they are looked for on the page as deskewed, at its scale.
        BlockPlacement placement;
        {
            TemplateModel atScale;
            placement = placeBlocks(deskewed, geometry.origin,
                                    readingSections(m_model, pageId, left, QRect(-ox, -oy, loaded.cols, loaded.rows),
                                                    atScale),
                                    pageId, geometry.deskewed ? geometry.deskewed->drawing() : DrawnOver());
        }
        if (!placement.failure.isEmpty()) {
            fail(placement.failure);
            return false;
        }
        // A scaled page is read as its twin brought to the template's scale:
        // in the template's frame, with the template's own rectangles, where
        // a block moves by its shift brought to that scale; only what is
        // read is drawn. A page read at 1 is read as deskewed, where a turned
        // one is drawn only where it is read.
        const bool framed = geometry.framed != nullptr;
        QRect pageRect(-ox, -oy, loaded.cols, loaded.rows);
        if (framed) {
            const TemplatePage *tp = m_model.page(pageId);
            const QPoint o = m_model.pageOrigin(pageId);
            ox = o.x();
            oy = o.y();
            pageRect = QRect(-ox, -oy, tp->width, tp->height);
            for (BlockShift &m : placement.moved)
                m.shift = cv::Point(int(std::lround(m.shift.x / left.x)), int(std::lround(m.shift.y / left.y)));
            left.x = left.y = 1.0;
        }
        m_sections = &readingSections(m_model, pageId, left, pageRect, m_scaledSections);
        if (!placement.moved.isEmpty()) {
            if (m_sections != &m_scaledSections) {
                m_scaledSections = m_model;
                m_sections = &m_scaledSections;
            }
            moveBlocks(m_scaledSections, placement);
        }
        if (framed) {
            StageClock drawClock(counter(&PipelineTimings::alignment));
            loaded = readingFrame(geometry, sections(), pageId);
            if (loaded.empty()) {
                fail(unalignedText(pageId));
                return false;
            }
        } else if (geometry.deskewed) {
            StageClock drawClock(counter(&PipelineTimings::alignment));
            if (!drawReadParts(geometry, sections(), pageId)) {
                fail(unalignedText(pageId));
                return false;
            }
            loaded = deskewed;
        }
        work = scratchOf(loaded);
        for (const QString &note : placement.notes)
            m_sink.addLog(note);

        if (pageId == 1 && !readCodePage(in, work, ox, oy))
            return false;

        m_sink.setProcessResult(m_row, QStringLiteral("√"));

        return readObjectives(pageId, work, ox, oy) && cutSubjects(pageId, loaded, ox, oy)
            && readOptionals(pageId, work, loaded, ox, oy);
    }

    std::atomic<long long> *counter(std::atomic<long long> PipelineTimings::*member) const
    {
        return m_ctx.timings ? &(m_ctx.timings->*member) : nullptr;
    }

    cv::Mat loadPage(const QString &path, QString &error) const
    {
        if (!m_s.redFilter)
            return readPageImage(path, cv::IMREAD_GRAYSCALE, &error);
        cv::Mat colour = readPageImage(path, cv::IMREAD_COLOR, &error);
        if (colour.empty())
            return colour;
        std::vector<cv::Mat> channels;
        cv::split(colour, channels);
        if (channels.size() > 2)
            return channels[2];
        error = QStringLiteral("答卷图片读取失败：%1").arg(path);
        return cv::Mat();
    }

    PageGeometryInput geometryInput(const PageRowInput &in) const
    {
        PageGeometryInput g;
        g.cornerCheck = in.cornerCheck;
        if (!in.printTextArea.isEmpty())
            g.printTextArea = parseRect(in.printTextArea);
        if (!in.anchorAArea.isEmpty())
            g.anchorAArea = parseRect(in.anchorAArea);
        if (!in.anchorBArea.isEmpty())
            g.anchorBArea = parseRect(in.anchorBArea);
        g.sheetRow = m_firstRow + 1;
        return g;
    }

    // A page whose place or scale cannot be read fails the sheet, with the
    // log line where that failure tells it.
    void refuse(const PageGeometry &g)
    {
        if (g.logOrder == PageGeometry::LogOrder::Before)
            m_sink.addLog(g.failureLog);
        unprocessed(m_firstRow);
        m_sink.setProcessResult(m_row, g.failure);
        if (g.logOrder == PageGeometry::LogOrder::After)
            m_sink.addLog(g.failureLog);
    }

    const TemplateModel &sections() const { return *m_sections; }

    // Absent mark, student code, duplicate and roster checks, result row.
    bool readCodePage(const PageRowInput &in, cv::Mat &work, int ox, int oy)
    {
        StageClock clock(counter(&PipelineTimings::marks));
        if (!m_s.ignorAbsentMark && sections().hasAbsentMark) {
            bool ok = false;
            bool absent = false;
            QString error;
            const QRect &box = sections().absentMarkRect;
            m_searched.save(work, cv::Rect(ox + box.x(), oy + box.y(), box.width(), box.height()));
            checkAbsentMark(work, box, m_s.coverPercentageAbsent, ox, oy, ok, error, absent);
            // The check binarises the box for itself only: a question or block
            // under it is read from the page as scanned, as with the check off.
            m_searched.restore(work);
            if (!ok) {
                m_sink.addLog(error);
                unprocessed(m_firstRow);
                m_sink.setProcessResult(m_row, QStringLiteral("检测缺考标记失败"));
                return false;
            }
            if (absent) {
                unprocessed(m_firstRow);
                m_sink.setProcessResult(m_row, QStringLiteral("缺考"));
                m_sink.addLog(QStringLiteral("检测出缺考"));
                return false;
            }
        }

        QString code;
        cv::Mat barcodeArea;
        if (!in.typedCode.isEmpty()) {
            code = in.typedCode;
        } else {
            const QRect &r = sections().codeRect;
            const int x = std::max(ox + r.x(), 0);
            const int y = std::max(oy + r.y(), 0);
            const int w = std::min(r.width(), work.cols - x);
            const int h = std::min(r.height(), work.rows - y);
            if (w <= 0 || h <= 0) {
                fail(QStringLiteral("考号区域超出答卷图片范围，可能是定位异常，请检查答卷图片。"));
                return false;
            }
            const cv::Mat area = work(cv::Rect(x, y, w, h));
            if (sections().codeType == 1) {
                QString symbology;
                if (!readBarcodeCode(area, sections().barDirection, symbology, code)) {
                    fail(QStringLiteral("识别考号失败"));
                    return false;
                }
                barcodeArea = area;
            } else {
                QString error;
                readCodeBubbles(area, m_codesDir, sections().numberDirection, sections().codeLength,
                                sections().codeMarkPointWidth, sections().codeMarkPointHeight, m_s.coverPercentageCode,
                                m_s.markPointAlgo, m_s.threshold, code, &error);
                if (!error.isEmpty()) {
                    fail(error);
                    return false;
                }
                if (code.contains(QLatin1Char('X'))) {
                    fail(QStringLiteral("考号有未涂位：") + code);
                    return false;
                }
            }
        }

        code = code.trimmed();
        // The code names files in the exam folder: nothing may lead out of it.
        if (!isSafeCode(code)) {
            fail(QStringLiteral("考号“%1”含有不能用于文件名的字符，请检查答卷。").arg(code));
            return false;
        }
        if (!barcodeArea.empty())
            saveOriginalJpg(barcodeArea, code, m_codesDir);

        const CodeRegistry::Claim claim = m_run.codes.claim(code, m_firstRow);
        if (claim.duplicateRow >= 0) {
            handleDuplicate(code, claim.duplicateRow);
            return false;
        }

        // A code the roster gives to several students is none of theirs:
        // picking one by the roster's order would grade another student.
        const auto repeated = m_ctx.repeatedCodes.constFind(code);
        if (repeated != m_ctx.repeatedCodes.constEnd()) {
            m_run.codes.undo(claim, code, m_firstRow);
            fail(QStringLiteral("考号 %1 在学生名单中重复：%2，不能确定是哪位学生。请在考试平台上更正学生名单，"
                                "重新打开考试后再识别本答卷。")
                     .arg(code, studentsText(*repeated)));
            return false;
        }
        m_studentID = findStudentIndex(code, m_ctx.studentHash);
        if (m_studentID == -1) {
            m_run.codes.undo(claim, code, m_firstRow);
            // Listed, but under an id the platform cannot take.
            const auto listed = m_ctx.studentHash.constFind(code);
            if (listed != m_ctx.studentHash.constEnd()) {
                fail(QStringLiteral("考号 %1 的学生（%2）在学生名单中的编号“%3”不是有效的学生编号，不能确定是哪位学生。"
                                    "请在考试平台上更正学生名单，重新打开考试后再识别本答卷。")
                         .arg(code, listed->realname, listed->idText.isEmpty() ? QString::number(listed->id)
                                                                              : listed->idText));
                return false;
            }
            fail(QStringLiteral("没有考号是 %1 的学生").arg(code));
            return false;
        }
        // An id the roster gives to several codes would hold the sheets of
        // each of them: the data file would carry two records for one
        // student and none for the other.
        const auto shared = m_ctx.sharedIds.constFind(m_studentID);
        if (shared != m_ctx.sharedIds.constEnd()) {
            m_run.codes.undo(claim, code, m_firstRow);
            fail(QStringLiteral("考号 %1 的学生编号 %2 在学生名单中重复：%3，不能确定是哪位学生。"
                                "请在考试平台上更正学生名单，重新打开考试后再识别本答卷。")
                     .arg(code)
                     .arg(m_studentID)
                     .arg(studentCodesText(*shared)));
            return false;
        }
        m_code = code;
        m_resultRowIndex = -1;
        m_sink.setCode(m_firstRow, code, m_studentID, &m_resultRowIndex);
        return true;
    }

    void handleDuplicate(const QString &code, int other)
    {
        const QString message = QStringLiteral("考号 %1 重复 相关行 %2").arg(code).arg(other + 1);
        if (m_s.processType == 1) {
            // Let the worker that holds the other sheet finish it first. No lock
            // is held here, and a worker never waits for one that is itself
            // waiting, so two duplicates cannot wait for each other forever.
            m_run.waiting(m_worker.index) = true;
            for (;;) {
                bool busy = false;
                for (int w = 0; w < m_run.workerCount(); ++w) {
                    if (w != m_worker.index && m_run.currentRow(w) == other && !m_run.waiting(w))
                        busy = true;
                }
                if (!busy)
                    break;
                QThread::msleep(100);
            }
            m_run.waiting(m_worker.index) = false;
        }
        m_sink.addLog(message);
        unprocessed(m_firstRow);
        unprocessed(other);
        m_run.codes.removeResultCode(code);
        m_sink.deleteResultByCode(code);
        m_sink.setProcessResult(m_row, message);
        m_sink.setProcessResult(other, QStringLiteral("考号 %1 重复 相关行 %2").arg(code).arg(m_row + 1));
    }

    // Reads, scores and reports one question; false when it could not be read.
    bool readAndScore(const ObjectItem &item, const QVector<AnswerSetting> &keys, const cv::Mat &work, int ox,
                      int oy)
    {
        StageClock clock(counter(&PipelineTimings::marks));
        QString error;
        const QString marks = readObjectiveItem(work, item, m_s.coverPercentageObject, ox, oy, m_s.markPointAlgo,
                                                m_s.threshold, m_objectsDir, m_code, &error, &m_itemImages);
        if (marks.isEmpty()) {
            fail(error.isEmpty() ? QStringLiteral("题号 %1 的客观题无法识别").arg(item.item) : error);
            return false;
        }
        const AnswerSetting *key = findAnswerSetting(keys, item.item);
        if (!key) {
            fail(QStringLiteral("没有找到题号 %1 的答案设置，请检查").arg(item.item));
            return false;
        }
        const float score = scoreObjectiveItem(marks, key->answer, key->multiple, key->score, key->compareType,
                                               key->partScore);
        m_sink.object(m_resultRowIndex, item.item, marks, item.optionCount, key->multiple ? 1 : 0, score,
                      key->score);
        m_total += score;
        m_sink.objectTotalScore(m_resultRowIndex, m_total);
        return true;
    }

    bool readObjectives(int pageId, const cv::Mat &work, int ox, int oy)
    {
        for (const ObjectItem &item : sections().objectItems) {
            if (item.page == pageId && !readAndScore(item, m_ctx.answerSettings, work, ox, oy))
                return false;
        }
        if (m_model.objectItems.isEmpty())
            m_sink.objectTotalScore(m_resultRowIndex, 0.0f);
        return true;
    }

    bool cutOne(cv::Mat &loaded, int pageId, int block, const QRect &rect, int ox, int oy, bool adviseFormat)
    {
        StageClock clock(counter(&PipelineTimings::writing));
        bool ok = false;
        QString message;
        QString writeFailure;
        // The cutter binarises a black-and-white page's block in place; the
        // readers after it read the page as scanned.
        if (m_isBinary)
            m_searched.save(loaded, cv::Rect(ox + rect.x(), oy + rect.y(), rect.width(), rect.height()));
        const QString path = cutSubjectImage(loaded, m_subjectsDir, m_code, pageId, block, rect.x(), rect.y(),
                                             rect.width(), rect.height(), ox, oy, m_worker.extension,
                                             m_worker.imwriteParams, m_isBinary, m_s.subjectImageScaleDown, ok,
                                             message, &writeFailure);
        m_searched.restore(loaded);
        if (adviseFormat)
            formatAdvice();
        if (!message.isEmpty())
            m_sink.addLog(message);
        if (!ok || path.isEmpty()) {
            unprocessed(m_firstRow);
            // A full disk fails every sheet alike: the cell says so.
            m_sink.setProcessResult(m_row, writeFailure.isEmpty()
                                               ? QStringLiteral("主观题切割异常")
                                               : QStringLiteral("主观题图片无法保存：%1").arg(writeFailure));
            return false;
        }
        m_sink.subjectSection(m_resultRowIndex, QStringLiteral("%1-%2").arg(pageId).arg(block), path, m_studentID);
        return true;
    }

    bool cutSubjects(int pageId, cv::Mat &loaded, int ox, int oy)
    {
        for (const SubjectSection &section : sections().subjectSections) {
            if (section.page == pageId && !cutOne(loaded, pageId, section.sectionId, section.rect, ox, oy, true))
                return false;
        }
        return true;
    }

    void formatAdvice()
    {
        if (!m_worker.classifyImageModeOnce || !m_worker.adviceNotYetLogged)
            return;
        m_worker.adviceNotYetLogged = false;
        if (m_worker.extension == QLatin1String("jpg") && m_isBinary)
            m_sink.addLog(QStringLiteral("答卷图片为二值（黑白）模式，建议修改主观题图片格式为 PNG。\r\n"
                                         "软件-》设置-》图片参数-》主观题图片格式-》PNG"));
        else if (m_worker.extension == QLatin1String("png") && !m_isBinary)
            m_sink.addLog(QStringLiteral("答卷图片为灰度模式，建议修改主观题图片格式为 JPG。\r\n"
                                         "软件-》设置-》图片参数-》主观题图片格式-》JPG"));
    }

    bool readOptionals(int pageId, const cv::Mat &work, cv::Mat &loaded, int ox, int oy)
    {
        for (const OptionalGroup &group : sections().optionalGroups) {
            if (group.page != pageId)
                continue;
            StageClock clock(counter(&PipelineTimings::marks));
            QString error;
            const QString chosen = readOptionalChoice(work, m_optionalsDir, m_code, group, ox, oy,
                                                      m_s.coverPercentageOptional, m_s.markPointAlgo,
                                                      m_s.threshold, &error, &m_itemImages);
            if (chosen.isEmpty() && !error.isEmpty()) {
                fail(error);
                return false;
            }
            if (!error.isEmpty()) // read, but its item images could not be named
                m_sink.addLog(error);
            m_chosenItems << chosen;
            m_sink.optionalItem(m_resultRowIndex, QStringLiteral("o-%1").arg(chosen));
        }
        for (const OptionalObjectItem &item : sections().optionalObjectItems) {
            if (item.page != pageId)
                continue;
            for (const QString &c : qAsConst(m_chosenItems)) {
                if (c.toInt() == item.optional && !readAndScore(item, m_ctx.optionalAnswerSettings, work, ox, oy))
                    return false;
            }
        }
        for (const OptionalSubjectSection &section : sections().optionalSubjectSections) {
            if (section.page != pageId)
                continue;
            for (const QString &c : qAsConst(m_chosenItems)) {
                if (c.toInt() == section.optional
                    && !cutOne(loaded, pageId, section.sectionId, section.rect, ox, oy, false))
                    return false;
            }
        }
        return true;
    }

    void waitForUploadPool()
    {
        while (m_sink.uploadPoolRunning())
            QThread::msleep(1);
    }

    void finishSheet()
    {
        if (m_originalPaths.size() != m_pages)
            return;
        // Nothing of the sheet is reported done before its files are on disk.
        drainItemImages();
        // The receiver makes the sheet whole (its whole-sheet images) or
        // fails it; its images go up only after that, so a sheet read again
        // never sends them twice.
        m_sink.processForOneStudentSuccessed(m_firstRow, m_firstRow + m_pages - 1, m_resultRowIndex,
                                             m_originalPaths);
        if (m_s.sheetUpload) {
            // Another worker may start the pool between our poll and our
            // request: a refused worker waits for that pool to end before it
            // asks again, instead of asking the GUI thread in a tight loop.
            bool accepted = false;
            while (!accepted) {
                waitForUploadPool();
                m_sink.startUpload(m_resultRowIndex, m_resultRowIndex * m_ctx.resultCols, &accepted);
            }
            waitForUploadPool();
        }
    }

    const PipelineContext &m_ctx;
    const TemplateModel &m_model;
    const RecognitionSettings &m_s;
    RecognitionRun &m_run;
    WorkerState &m_worker;
    const int m_firstRow;
    const QVector<PageRowInput> &m_rows;
    PipelineSink &m_sink;
    const int m_pages;
    const QString m_codesDir;
    const QString m_objectsDir;
    const QString m_subjectsDir;
    const QString m_optionalsDir;

    int m_row = 0;
    // Areas a reader binarises in place, and the sections the readers use:
    // the model's, or a copy placed at the page's scale.
    SearchedAreas m_searched;
    TemplateModel m_scaledSections;
    const TemplateModel *m_sections = &m_model;
    QStringList m_originalPaths;
    QStringList m_chosenItems;
    bool m_isBinary = false;
    QString m_code;
    int m_studentID = -1;
    int m_resultRowIndex = -1;
    float m_total = 0.0f;
    // Item images are encoded and written while the next questions are read;
    // drained before the sheet is reported done or failed, and on leaving.
    ImageWriteQueue m_itemImages;
};

} // namespace

void processStudent(const PipelineContext &ctx, RecognitionRun &run, WorkerState &worker, int firstRow,
                    const QVector<PageRowInput> &rows, PipelineSink &sink)
{
    if (!ctx.model || ctx.model->pagesPerSheet <= 0)
        return;
    SheetJob(ctx, run, worker, firstRow, rows, sink).run();
}
