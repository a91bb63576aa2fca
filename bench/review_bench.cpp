// Review viewers: recognises one student of the benchmark sheet (two A4
// pages at 300 dpi, 60 objective questions, six subjective blocks, an
// optional group) in the main window, then opens each viewer kind from the
// result table and the objective answers editor, and prints how long each
// takes until it is on screen and painted.

#include "benchreport.h"
#include "benchwindow.h"
#include "unattended.h"
#include "dialogeditobjectanswer.h"
#include "dialogsubjectimageshow.h"
#include "mylabelforsheetshow.h"
#include "inifile.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytablewidgetresult.h"
#include "omrresources.h"
#include "pipelinefixture.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Opens each viewer kind for the single recognised student and judges it against the 100 ms target
// in kTargetMs, measured on the worst opening. The application-wide OpenTimer filter does the
// timing: the caller starts its clock just before asking the result table to open a cell. The
// filter then stamps the elapsed time once the dialog has been painted and rejects the dialog. For
// a measurement to count, the dialog must be shown and closed before the table's call returns.
// After all openings, each figure is printed with its first, median and worst times.
constexpr double kTargetMs = 100.0;

// Times dialogs from a start mark until their first showing has been
// painted, then closes them.
class OpenTimer : public QObject {
public:
    QElapsedTimer clock;
    double lastMs = -1.0;
    QSize shownImage; // the image a subjective viewer loaded

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        // Only the first programmatic showing of a top-level dialog is timed; spontaneous show
        // events from the window system and shows of child widgets pass through untouched.
        if (event->type() != QEvent::Show || !dialog || !dialog->isWindow() || event->spontaneous())
            return false;
        // Deferring to a zero timer lets the show finish before painting. With the dialog as
        // context, the callback is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [this, dialog] {
            dialog->grab(); // paints the whole dialog as it now stands
            // Elapsed time since the caller's clock.start(), so it covers the table's own work
            // plus construction, showing and painting.
            lastMs = double(clock.nsecsElapsed()) / 1e6;
            if (auto *subject = qobject_cast<DialogSubjectImageShow *>(dialog))
                shownImage = subject->labelImage->originalPixmap.size();
            // Rejecting ends the dialog, which lets the table's opening call return so the caller
            // can read lastMs.
            dialog->reject();
        });
        // Always false, so the show event still reaches the dialog.
        return false;
    }
};

struct Figure {
    QString name;
    QVector<double> ms;
    QSize image;
    // Figures marked this way are printed without a verdict and never change the overall result.
    bool before = false; // how it was before: shown for comparison, not judged
};

// Takes a copy, so sorting leaves the caller's order intact (first is still the first opening).
// For an even count it picks the upper middle: {10, 20, 30, 40} gives index 2, so 30. Empty gives
// 0.
double median(QVector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreen();
    QApplication app(argc, argv);
    initOmrResources();
    useUnreachablePlatform();
    UnattendedBoxes boxes;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Review viewers benchmark"));
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"), QStringLiteral("Openings of each kind."),
                                          QStringLiteral("n"), QStringLiteral("7"));
    parser.addOption(roundsOption);
    parser.process(app);
    // A non-numeric value converts to 0 and is raised to 1, so at least one opening of each kind
    // is made.
    const int rounds = std::max(1, parser.value(roundsOption).toInt());

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const QString ini = dir.filePath(QStringLiteral("Ardentiq.ini"));
    {
        // Scoped so the settings are written to the file before its path is handed over below.
        QSettings s(ini, QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        s.setValue(QStringLiteral("SettingImage/SubjectImageFormatIndex"), 0);
        s.setValue(QStringLiteral("SettingSheetUpload/EntireSheetUpload"), 1);
    }
    setSettingsFilePathForTesting(ini);

    SheetSpec spec = SheetSpec::benchmark(SheetSpec::BlackRectangles, 300);
    spec.optionalGroups << SheetSpec::OptionalGroup::make(1, {61, 62}, 61, QPoint(spec.px(1.0), spec.px(10.7)),
                                                          QSize(spec.px(0.2), spec.px(0.12)), spec.px(0.6));
    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    PipelineFixture fx(spec, dir.filePath(QStringLiteral("exam")), settings);
    if (!fx.ok()) {
        std::fprintf(stderr, "template not loaded: %s\n", qPrintable(fx.error()));
        return 1;
    }
    StudentMarks marks = StudentMarks::random(fx.spec(), 3);
    marks.code = QStringLiteral("2026000001");
    marks.scribbles = true;
    fx.addStudent(marks.code, 1);
    Distortion scan;
    scan.jpegQuality = 85;
    // Exactly two written pages are required, one per sheet page.
    if (fx.writeStudent(marks, scan, 0).size() != 2) {
        std::fprintf(stderr, "rendering failed\n");
        return 1;
    }

    const BenchExamFolder exam;
    MainWindow window;
    if (!exam.isValid() || !openFixtureExam(window, fx, exam.examId())) {
        std::fprintf(stderr, "the exam could not be opened\n");
        return 1;
    }
    window.startProcess();
    // Polls until recognition ends, waiting at most 50 ms per pass for new events.
    while (window.isProcessing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    window.show();
    MyTableWidgetResult *results = window.tableWidgetResults;
    // One student was written, so anything other than one result row means recognition failed.
    if (results->rowCount() != 1) {
        std::fprintf(stderr, "the sheet was not recognised: %d result rows\n", results->rowCount());
        return 1;
    }

    OpenTimer timer;
    app.installEventFilter(&timer);
    // The first cell of each kind in the student's row.
    auto firstColumn = [&](const std::function<bool(const QString &)> &isKind) {
        // Returns the first column whose header matches and whose cell in row 0 exists, or -1 when
        // there is none.
        for (int c = 0; c < results->columnCount(); ++c) {
            if (isKind(results->horizontalHeaderItem(c)->text()) && results->item(0, c))
                return c;
        }
        return -1;
    };
    const QVector<QPair<QString, int>> kinds{
        {QStringLiteral("student code"), firstColumn([](const QString &k) { return k == QStringLiteral("考号"); })},
        {QStringLiteral("objective question"), firstColumn([](const QString &k) { return k == QLatin1String("60"); })},
        {QStringLiteral("optional choice"), firstColumn([](const QString &k) { return k.startsWith("o-"); })},
        {QStringLiteral("subjective block"), firstColumn([](const QString &k) { return k == QLatin1String("2-1"); })},
        {QStringLiteral("whole-sheet page"), firstColumn([](const QString &k) { return k == QLatin1String("e-1"); })},
    };
    // Each opening of a kind, timed; `forget` runs untimed before each one.
    auto openings = [&](const QString &name, int column, const std::function<void()> &forget) {
        Figure f{name, {}, {}};
        // A column of -1 skips every round, leaving no times. The report then shows "not measured"
        // and counts it as missed.
        for (int r = 0; r < rounds && column >= 0; ++r) {
            if (forget)
                forget();
            // Reset before each round, so a dialog that never shows leaves -1 and adds no time.
            timer.lastMs = -1.0;
            timer.shownImage = QSize();
            timer.clock.start();
            results->showCellImages(results->item(0, column));
            if (timer.lastMs >= 0)
                f.ms << timer.lastMs;
            // Keeps the image size of the last round only.
            f.image = timer.shownImage;
        }
        return f;
    };
    QVector<Figure> figures;
    for (const auto &kind : kinds) {
        // Every viewer's first opening finds nothing kept yet.
        figures << openings(kind.first + QStringLiteral(" viewer"), kind.second, nullptr);
        // The whole-sheet page as before the table kept it: read at every opening.
        if (kind.first == QLatin1String("whole-sheet page")) {
            // Clearing the table's kept page before every round makes each opening read the page
            // again, as the first one does.
            figures << openings(QStringLiteral("whole-sheet page viewer, read every time (before)"), kind.second,
                                [&] { results->sheetPage.clear(); });
            figures.last().before = true;
        }
    }

    Figure editor{QStringLiteral("objective answers editor (60 questions)"), {}, {}};
    // Selects the student's row, which the editor opening below works from.
    results->setCurrentCell(0, 0);
    for (int r = 0; r < rounds; ++r) {
        timer.clock.start();
        results->openEditObjectAnswer();
        // The editor is still alive after the call returns, so it is found among the table's
        // children and timed here rather than by the filter.
        auto *dialog = results->findChild<DialogEditObjectAnswer *>();
        if (!dialog)
            break;
        dialog->grab();
        editor.ms << double(timer.clock.nsecsElapsed()) / 1e6;
        dialog->close();
        // Deleting it ensures the next round's findChild finds that round's new editor, not this
        // one.
        delete dialog;
    }
    figures << editor;
    app.removeEventFilter(&timer);
    // Clears the settings path given at the start, before the temporary folder goes away.
    setSettingsFilePathForTesting(QString());

    reportMachineLoad();
    std::printf("One student of the benchmark sheet (2 A4 pages at 300 dpi, 60 objective questions), %d openings "
                "each; time from the double click (or menu action) until the dialog is shown and painted.\n\n",
                rounds);
    // Only the viewers as they are count; the "before" line shows what the
    // kept page saves.
    bool allMet = true;
    for (const Figure &f : figures) {
        if (f.before) {
            // A comparison figure with no times prints nothing.
            if (!f.ms.isEmpty())
                std::printf("For comparison, %s: first %.1f ms, median %.1f ms, worst %.1f ms (no target)\n",
                            qPrintable(f.name), f.ms.first(), median(f.ms),
                            *std::max_element(f.ms.begin(), f.ms.end()));
            continue;
        }
        // A kind with no times cannot show it met the target, so it fails the overall result.
        if (f.ms.isEmpty()) {
            std::printf("Target, %s opens < %.0f ms: not measured (no such cell)\n", qPrintable(f.name), kTargetMs);
            allMet = false;
            continue;
        }
        const double m = median(f.ms);
        const double worst = *std::max_element(f.ms.begin(), f.ms.end());
        // Judged on the worst opening, not the median: one slow opening of 120 ms misses even if
        // the rest take 20 ms.
        const bool met = worst < kTargetMs;
        allMet = allMet && met;
        // Only subjective viewers record an image size, so other kinds print no image part.
        const QString image = f.image.isValid() ? QStringLiteral(", image %1 x %2").arg(f.image.width()).arg(f.image.height())
                                                : QString();
        // The ratio is worst over target: a worst of 85 ms prints 0.85, and any value of 1 or more
        // is a miss.
        std::printf("Target, %s opens < %.0f ms: %s (first %.1f ms, median %.1f ms, worst %.1f ms, ratio %.2f%s)\n",
                    qPrintable(f.name), kTargetMs, met ? "met" : "missed", f.ms.first(), m, worst,
                    worst / kTargetMs, qPrintable(image));
    }
    std::printf("Later openings of an image find it in Qt's pixmap cache; a whole-sheet page (35 MB as shown) is "
                "too large for it and is kept by the result table instead, so only its first opening reads it "
                "(the \"before\" line, shown for comparison, drops it before each opening). Times include the "
                "load of this machine.\n");
    return reportVerdict("viewer", allMet);
}
