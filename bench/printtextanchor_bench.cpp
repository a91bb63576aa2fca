// The printed-text anchor dialog on a 300-dpi A4 page: opening it on the
// header's search area (the region cut from the page file) and OK (the page
// read again in grey, the patch binarised and its features counted). Then
// the alignment of one scanned page as the page pipeline runs it, for both
// anchor kinds.

#include "anchorsteps.h"
#include "benchreport.h"
#include "unattended.h"
#include "dialogprinttextanchor.h"
#include "mylabel.h"
#include "omrresources.h"
#include "anchors.h"
#include "featurealign.h"
#include "pipelinefixture.h"
#include "sheetrenderer.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

void send(QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The machine's load, since other programs share it: the three averages of
// /proc/loadavg.
QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QList<QByteArray> parts = file.readAll().split(' ');
    return parts.size() < 3 ? QStringLiteral("unknown")
                            : QString::fromLatin1(parts[0] + ' ' + parts[1] + ' ' + parts[2]);
}

// Scans as a sheet feeder gives them: turned, shifted, a little noisy, one
// slightly off the template's scale.
std::vector<cv::Mat> scans(const SheetRenderer &renderer)
{
    const double turns[] = {0.8, -1.3, 0.35, -0.6};
    std::vector<cv::Mat> pages;
    for (int i = 0; i < 4; ++i) {
        Distortion d;
        d.rotationDegrees = turns[i];
        d.dx = 7 - 5 * i;
        d.dy = 3 * i - 4;
        d.noiseSigma = 2;
        d.noiseVariant = quint32(i + 1);
        d.scale = i == 3 ? 1.003 : 1.0;
        StudentMarks marks = StudentMarks::random(renderer.spec(), quint32(i + 1));
        pages.push_back(renderer.renderPage(0, marks, d));
    }
    return pages;
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreen();
    QApplication app(argc, argv);
    initOmrResources();
    UnattendedBoxes boxes;
    const int rounds = benchRounds(app, QStringLiteral("Printed-text anchor dialog benchmark"));

    QTemporaryDir dir;
    const SheetRenderer renderer(SheetSpec::benchmark(SheetSpec::PrintedText, 300));
    const QString page = dir.filePath(QStringLiteral("page.png"));
    QString error;
    if (!dir.isValid() || !SheetRenderer::writeImage(page, renderer.blankPage(0), 0, &error)) {
        std::fprintf(stderr, "cannot write the page: %s\n", qPrintable(error));
        return 1;
    }
    MyLabel canvas;
    canvas.loadImage(page, 1);
    const QRect search = renderer.spec().anchors.at(0).textSearch;
    const QRect text = renderer.spec().patchRect(1).translated(-search.topLeft());
    canvas.showSelection(search);

    std::vector<double> open, ok;
    for (int r = 0; r < rounds; ++r) {
        DialogPrintTextAnchor *dialog = nullptr;
        open.push_back(timeMs([&] {
            dialog = new DialogPrintTextAnchor(&canvas);
            dialog->labelImage->showImage();
        }));
        send(dialog->labelImage, QEvent::MouseButtonPress, text.topLeft(), Qt::LeftButton);
        send(dialog->labelImage, QEvent::MouseMove, text.bottomRight(), Qt::LeftButton);
        send(dialog->labelImage, QEvent::MouseButtonRelease, text.bottomRight(), Qt::NoButton);
        ok.push_back(timeMs([&] { dialog->accept(); }));
        const bool accepted = dialog->result() == QDialog::Accepted;
        delete dialog;
        if (!accepted || boxes.count() > 0) {
            std::fprintf(stderr, "the patch was refused\n");
            return 1;
        }
    }
    std::printf("printed-text anchor: search area %dx%d, text %dx%d on a %dx%d page; median of %d runs\n",
                search.width(), search.height(), text.width(), text.height(), renderer.spec().pageSize.width(),
                renderer.spec().pageSize.height(), rounds);
    // Both happen while the user waits for the dialog or its answer.
    bool allMet = reportMs("open on the selection", medianOf(open), 150);
    allMet = reportMs("OK: patch and features", medianOf(ok), 150) && allMet;

    // Alignment: the same scans through both ways, in processor time (all
    // threads of the process), the way that goes first alternating from
    // round to round, so that neither always pays for a cold cache or sees
    // other load alone. The old way matches the printed-text descriptors by
    // cv::BFMatcher's cross-check, the new one from a single
    // cv::batchDistance table. The rectangle anchors match no descriptors, so
    // both ways run the same code there: that control row shows how far two
    // runs of the same code differ, and a control outside its band makes the
    // printed-text figure untrusted (a miss).
    const double controlBand = 0.10;
    std::printf("\nalignment of one page at 300 dpi as the page pipeline runs it (two searches, deskew, the page\n"
                "searched in place); processor time, median of %d rounds of 4 scans, each round's ratio of its\n"
                "own pair, the first way alternating; old: cross-checking matcher, new: one distance table;\n"
                "load average before: %s\n",
                rounds, qPrintable(loadAverage()));
    std::printf("  %-22s %12s %12s %8s\n", "anchor kind", "old ms", "new ms", "new/old");
    // Instruction counts under callgrind follow only the calling thread:
    // BENCH_OPENCV_THREADS=1 runs OpenCV's parallel loops on it.
    if (qEnvironmentVariableIsSet("BENCH_OPENCV_THREADS"))
        cv::setNumThreads(qEnvironmentVariableIntValue("BENCH_OPENCV_THREADS"));
    const RecognitionSettings settings;
    bool controlHeld = true;
    for (SheetSpec::AnchorKind kind : {SheetSpec::BlackRectangles, SheetSpec::PrintedText}) {
        QTemporaryDir examDir;
        PipelineFixture fx(SheetSpec::benchmark(kind, 300), examDir.path(), settings);
        const TemplatePage *tp = fx.model().page(1);
        if (!fx.ok() || !tp) {
            std::fprintf(stderr, "cannot load the template: %s\n", qPrintable(fx.error()));
            return 1;
        }
        const std::vector<cv::Mat> pages = scans(fx.renderer());
        std::vector<double> old, now, ratios;
        std::vector<Aligned> oldResults, newResults;
        for (int r = 0; r < rounds; ++r) {
            const bool oldFirst = r % 2 == 0;
            for (bool reference : {oldFirst, !oldFirst}) {
                if (reference)
                    qputenv("OMR_REFERENCE_ALIGNMENT", "1");
                else
                    qunsetenv("OMR_REFERENCE_ALIGNMENT");
                double total = 0.0;
                std::vector<Aligned> results;
                for (const cv::Mat &page : pages) {
                    cv::Mat loaded = page.clone();
                    Aligned a;
                    total += cpuMs([&] {
                        a = kind == SheetSpec::PrintedText ? alignByText(*tp, loaded, settings)
                                                           : alignByRectangles(*tp, loaded);
                    });
                    results.push_back(a);
                }
                (reference ? old : now).push_back(total / double(pages.size()));
                (reference ? oldResults : newResults) = results;
            }
            ratios.push_back(now.back() / old.back());
            if (newResults != oldResults || !newResults.front().ok) {
                std::fprintf(stderr, "the two ways aligned a page differently\n");
                return 1;
            }
        }
        qunsetenv("OMR_REFERENCE_ALIGNMENT");
        const double g = medianOf(old);
        const double n = medianOf(now);
        const double ratio = medianOf(ratios);
        if (kind != SheetSpec::PrintedText) {
            const bool held = std::abs(ratio - 1.0) <= controlBand;
            controlHeld = controlHeld && held;
            std::printf("  %-22s %12.1f %12.1f %8.2f   control, the same code both ways: within 1 +- %.2f: %s\n",
                        "anchor rectangles", g, n, ratio, controlBand, held ? "yes" : "NO");
            continue;
        }
        const bool met = controlHeld && ratio <= 0.75;
        allMet = allMet && met;
        std::printf("  %-22s %12.1f %12.1f %8.2f   target <= 0.75: %s%s\n", "printed text", g, n, ratio,
                    met ? "met" : "MISSED", controlHeld ? "" : " (the control row is outside its band)");
    }
    std::printf("  same origins and angles both ways on every scan; load average after: %s\n",
                qPrintable(loadAverage()));
    return reportVerdict("printed-text anchor", allMet);
}
