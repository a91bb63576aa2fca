#pragma once
// One exam ready for recognition, built from a synthetic sheet description:
// the template loaded into a model (origins applied, printed-text features
// prepared), an answer key for every question, a roster, and an exam folder
// with its sub-folders under a directory the caller owns.

#include "recordingsink.h"
#include "sheetpipeline.h"
#include "sheetrenderer.h"

#include <QString>
#include <QStringList>

class PipelineFixture {
public:
    // examDir receives "codes", "objects", "subjects", "optionals"; scans go
    // to examDir + "/scans".
    PipelineFixture(const SheetSpec &spec, const QString &examDir,
                    const RecognitionSettings &settings = RecognitionSettings());

    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    const SheetRenderer &renderer() const { return m_renderer; }
    const SheetSpec &spec() const { return m_renderer.spec(); }
    TemplateModel &model() { return m_model; }
    QString examDir() const { return m_examDir; }
    QStringList loadLog() const { return m_log; }

    // Replaces the model with this template text (origins applied, features
    // prepared), for a template written by something other than the renderer.
    bool loadTemplate(const QByteArray &xml);

    // Gives every corner-check area of the model the point the renderer
    // printed in it (AnchorPointX, AnchorPointY), as a template written with
    // them has; false when the model already held a different one.
    bool knowCornerPoints();

    // The key of question `item` (every question has one; see the .cpp).
    AnswerSetting keyFor(int item) const;
    // Adds a roster entry; id must be positive to be found.
    void addStudent(const QString &code, int id);

    // Writes the pages of one student and returns their paths.
    QStringList writeStudent(const StudentMarks &marks, const Distortion &distortion, int sheetIndex);

    // Where the cut image of block `b` lies against the block: how far each
    // edge (left, top, right, bottom) stands out of the block's, negative
    // where rows of the block are left out, found by where the cut's writing
    // stands on the page rendered with `marks`, unturned (and, where the
    // page, `distortion` applied, was read at another scale and so cut in
    // the template's frame, at what the scale read leaves of its own); how
    // far each stands out of the block as the page was read; and how far
    // the doubt the page `pagePath` leaves when it is measured lets each
    // edge stand out of that (heldByDoubt).
    // `found` is false where the page or the cut could not be placed.
    struct CutEdges {
        bool found = false;
        int out[4] = {0, 0, 0, 0};
        // Out of the block where the page as read puts it: through the
        // origin, turn and scale measured.
        int beyond[4] = {0, 0, 0, 0};
        int allowed[4] = {0, 0, 0, 0};
        // Every edge holds the block, within the two pixels a turned or
        // resampled page's rounding may move it.
        bool whole() const;
        // No edge stands out of the block as read further than the doubt
        // allows, within the same rounding.
        bool withinDoubt() const;
        QString text() const;
    };
    CutEdges cutEdges(const cv::Mat &cut, const SheetSpec::SubjectBlock &b, const StudentMarks &marks,
                      const Distortion &distortion, const QString &pagePath);

    PipelineContext context(const RecognitionSettings &settings, int imageRows) const;
    PipelineContext context(int imageRows) const { return context(m_settings, imageRows); }

    // Runs `workers` claim loops (threads when more than one) over every row
    // of the sink; returns when all have finished.
    void run(RecordingSink &sink, int rows, int workers = 1, const RecognitionSettings *settings = nullptr,
             PipelineTimings *timings = nullptr);

    QVector<AnswerSetting> answerSettings;
    QVector<AnswerSetting> optionalAnswerSettings;
    StudentHash roster;
    RepeatedCodes repeatedCodes;
    SharedIds sharedIds;

private:
    SheetRenderer m_renderer;
    RecognitionSettings m_settings;
    TemplateModel m_model;
    QString m_examDir;
    QStringList m_log;
    QString m_error;
};
