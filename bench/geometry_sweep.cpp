// Two-page sheets rendered a little off scale, turned, shifted, noisy and
// JPEG-encoded, every question and block written in, read through the
// pipeline one form at a time: prints each sheet that is refused, read
// wrong, or has a subjective block's cut leave more than 2 px of the block
// out, and a TOTAL line. Thousands of such sheets show what a handful of
// test rows cannot: how often a page the engine should read is lost.
// geometry_sweep.sh runs every form of a set side by side.

#include "pagegeometry.h"
#include "pageimage.h"
#include "pipelinefixture.h"
#include "recordingsink.h"
#include "sheetrenderer.h"
#include "testutil.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

// Form `c` of a set: "bands" holds 18 (lettered circles, brackets, ruled
// cells; rectangles or printed text; 150, 200, 300 dpi), "shapes" 24 (six
// bubble shapes; rectangles or text; 200, 300 dpi).
SheetSpec formOf(const QString &set, int c, QString &name)
{
    const bool shapes = set == QLatin1String("shapes");
    const int kinds = shapes ? 6 : 3;
    // The kind cycles fastest and the anchor kind flips every `kinds` forms. For example, bands
    // form 7 gives kind 1 (brackets), text (7/3)%2 = 0 (rectangles) and dpi 200 (7/6 = 1), named
    // "brackets R 200"; shapes form 13 gives "rect R 300".
    const int kind = c % kinds, text = (c / kinds) % 2;
    const int dpi = shapes ? (c / 12 == 0 ? 200 : 300) : (c / 6 == 0 ? 150 : c / 6 == 1 ? 200 : 300);
    const SheetSpec::AnchorKind anchor = text ? SheetSpec::PrintedText : SheetSpec::BlackRectangles;
    // Only the ruled bands form reads its code from a barcode; every other form uses code bubbles.
    const SheetSpec::CodeKind code = !shapes && kind == 2 ? SheetSpec::CodeBarcode : SheetSpec::CodeBubbles;
    SheetSpec spec = SheetSpec::standard(anchor, code, 2, dpi);
    if (shapes) {
        static const char *names[] = {"oval", "rect", "circle", "lcircle", "brackets", "loval"};
        // Both tables are indexed by kind in the same order, and each share is passed with its
        // shape to setBubbles.
        static const double shares[] = {0.8, 0.8, 0.75, 0.75, 1.0, 0.8};
        spec.setBubbles(SheetSpec::BubbleShape(kind), shares[kind]);
        name = QString::fromLatin1(names[kind]);
    } else if (kind == 0) {
        spec.setBubbles(SheetSpec::Circle, 1.0);
        spec.lettersAboveBubbles = true;
        name = QStringLiteral("lettered");
    } else if (kind == 1) {
        spec.setBubbles(SheetSpec::Brackets, 1.0);
        name = QStringLiteral("brackets");
    } else {
        spec.ruledCells = true;
        name = QStringLiteral("ruled");
    }
    // The suffix is T for printed-text anchors or R for rectangles, then the dpi.
    name += QStringLiteral(" %1 %2").arg(text ? "T" : "R").arg(dpi);
    return spec;
}

// Where the engine placed a block's corners against where the page has
// them, for a sheet whose cut left part of it out.
void printGeometry(PipelineFixture &fx, const SheetSpec::SubjectBlock &b, const Distortion &d, const QString &path)
{
    // Reads the written page file again in grey and measures its geometry afresh with default
    // input and settings, apart from the pipeline's own run.
    cv::Mat page = readPageImage(path, cv::IMREAD_GRAYSCALE, nullptr);
    const PageGeometry g =
        measurePageGeometry(page, *fx.model().page(b.page), fx.model(), PageGeometryInput(), RecognitionSettings());
    std::printf("  page %d origin %d,%d turn %.4f x %.5f doubt %.5f origin doubt %.2f  y %.5f doubt %.5f origin "
                "doubt %.2f block %d,%d %dx%d\n",
                b.page, g.origin.x, g.origin.y, g.turnDegrees, g.x.scale, g.x.doubt, g.x.originDoubt, g.y.scale,
                g.y.doubt, g.y.originDoubt, b.rect.x(), b.rect.y(), b.rect.width(), b.rect.height());
    const QPoint o = fx.model().pageOrigin(b.page);
    cv::Matx23d back;
    // `placed` lies in the frame the deskew maps onto, so the inverse carries it back to page
    // coordinates, where it can be compared with where the distortion put the point.
    cv::invertAffineTransform(g.deskew, back);
    for (const QPointF c : {QPointF(o), QPointF(b.rect.topLeft()), QPointF(b.rect.bottomRight())}) {
        const QPointF truth = d.map(c, fx.spec().pageSize);
        // Each axis scales the corner's offset from the template origin. With origin x 100,
        // template origin 50, corner 300 and scale 1.003, placed x is 100 + 250 * 1.003 = 350.75.
        const cv::Point2d placed(g.origin.x + (c.x() - o.x()) * g.x.scale, g.origin.y + (c.y() - o.y()) * g.y.scale);
        const cv::Vec3d at(placed.x, placed.y, 1.0);
        const cv::Vec2d read = back * at;
        // `off` is read minus truth, in page pixels, per axis.
        std::printf("    template %.0f,%.0f page %.2f,%.2f read %.2f,%.2f off %.2f,%.2f\n", c.x(), c.y(), truth.x(),
                    truth.y(), read[0], read[1], read[0] - truth.x(), read[1] - truth.y());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Qt's test mode sends standard locations to test folders instead of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Rendered sheets off scale, read and judged"));
    parser.addHelpOption();
    const QCommandLineOption setOption(QStringLiteral("set"), QStringLiteral("bands (18 forms) or shapes (24)."),
                                       QStringLiteral("set"), QStringLiteral("bands"));
    const QCommandLineOption formOption(QStringLiteral("form"), QStringLiteral("The form to read."),
                                        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the sheets' distortions."),
                                        QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption bandOption(
        QStringLiteral("band"),
        QStringLiteral("low, high (0.32-0.45 % under or over scale) or wide (up to 3.5 % either way)."),
        QStringLiteral("band"), QStringLiteral("wide"));
    const QCommandLineOption sheetsOption(QStringLiteral("sheets"), QStringLiteral("Sheets of the form."),
                                          QStringLiteral("n"), QStringLiteral("30"));
    const QCommandLineOption turnOption(QStringLiteral("turn"), QStringLiteral("Largest turn, degrees."),
                                        QStringLiteral("degrees"), QStringLiteral("1"));
    const QCommandLineOption shiftOption(QStringLiteral("shift"), QStringLiteral("Largest shift, pixels."),
                                         QStringLiteral("px"), QStringLiteral("8"));
    const QCommandLineOption onlyOption(QStringLiteral("only"), QStringLiteral("Read only this sheet."),
                                        QStringLiteral("n"), QStringLiteral("-1"));
    const QCommandLineOption geometryOption(QStringLiteral("geometry"),
                                            QStringLiteral("Print the geometry read for each cut left short."));
    parser.addOptions({setOption, formOption, seedOption, bandOption, sheetsOption, turnOption, shiftOption, onlyOption,
                       geometryOption});
    // Exits on --help or on options it cannot parse.
    parser.process(app);
    const QString set = parser.value(setOption), band = parser.value(bandOption);
    const int form = parser.value(formOption).toInt(), sheets = parser.value(sheetsOption).toInt();
    const int only = parser.value(onlyOption).toInt();
    const double turn = parser.value(turnOption).toDouble(), shift = parser.value(shiftOption).toDouble();
    // The temporary folder and everything left in it go away when `dir` is destroyed.
    QTemporaryDir dir;
    QString name;
    PipelineFixture fx(formOf(set, form, name), dir.filePath(QStringLiteral("form")));
    // Either a missing folder or a template the fixture could not build ends the run with status
    // 1.
    if (!dir.isValid() || !fx.ok()) {
        std::fprintf(stderr, "form %d: %s\n", form, qPrintable(fx.error()));
        return 1;
    }
    // Seed and form are mixed so each form of one seed draws its own stream; seed 0, form 2 starts
    // from 15838.
    std::mt19937 rng(parser.value(seedOption).toUInt() * 1000003u + quint32(form) * 7919u);
    std::uniform_real_distribution<double> u(0, 1);
    int refused = 0, wrong = 0, cutShort = 0, total = 0;
    for (int i = 0; i < sheets; ++i) {
        // Every draw is made for every sheet, so that one sheet read alone
        // (--only) is the sheet it is among the others.
        const quint32 variant = rng() % 1000000;
        const double fill = 0.6 + 0.2 * u(rng);
        const bool wide = band == QLatin1String("wide");
        // Wide draws 0 to 3.5 %, the other bands 0.32 % to 0.45 %. For example, u = 0.5 under low
        // gives off 0.00385 and s 0.99615.
        const double off = wide ? 0.035 * u(rng) : 0.0032 + 0.0013 * u(rng);
        // The coin is drawn only in the wide band, and high is never below, so the stream stays
        // the same for a given band.
        const bool below = band == QLatin1String("low") || (wide && u(rng) < 0.5);
        const double s = below ? 1.0 - off : 1.0 + off;
        // Mode picks whether s scales both axes, only x or only y.
        const int mode = int(rng() % 3);
        Distortion d;
        d.rotationDegrees = (u(rng) * 2 - 1) * turn;
        d.dx = (u(rng) * 2 - 1) * shift;
        d.dy = (u(rng) * 2 - 1) * shift;
        d.noiseSigma = 2;
        d.noiseVariant = rng() % 100;
        d.jpegQuality = u(rng) < 0.5 ? 60 : 85;
        (mode == 0 ? d.scale : mode == 1 ? d.scaleX : d.scaleY) = s;
        // The skip comes after all draws, so the stream is at the same point for every sheet
        // whether or not --only is given.
        if (only >= 0 && i != only)
            continue;
        StudentMarks marks = StudentMarks::random(fx.spec(), variant);
        // The code is form * 1000 + i + 1 padded to ten digits; form 3, sheet 4 gives
        // "0000003005".
        marks.code = QStringLiteral("%1").arg(form * 1000 + i + 1, 10, 10, QLatin1Char('0'));
        marks.absent = false;
        marks.fill = fill;
        marks.fillTo = fill + 0.15;
        marks.scribbles = true;
        // The student is registered under the same code and number, so the result can be found by
        // that code.
        fx.addStudent(marks.code, form * 1000 + i + 1);
        const QStringList paths = fx.writeStudent(marks, d, i);
        RecordingSink sink(paths);
        fx.run(sink, paths.size());
        ++total;
        QString what;
        // Any image row whose result is neither empty nor "√" marks a refusal; the last such
        // result is kept as the reason.
        for (const RecordingSink::ImageRow &row : sink.imageRows())
            if (!row.result.isEmpty() && row.result != QStringLiteral("√"))
                what = row.result;
        const RecordingSink::ResultRow *result = sink.resultFor(marks.code);
        // Without such a row, the sheet still counts as refused when no result carries its code or
        // the result was dropped.
        if (what.isEmpty() && (!result || result->dropped))
            what = QStringLiteral("not read");
        const bool isRefused = !what.isEmpty();
        bool isWrong = false;
        int worst = 0;
        if (!isRefused) {
            // Optional questions are not checked; each other mismatch adds " qN got/want" to the
            // line.
            for (int item : fx.spec().objectiveItems()) {
                const QString want = fx.spec().expectedAnswer(marks, item);
                if (!fx.spec().isOptionalItem(item) && result->objectives.value(item).marks != want) {
                    what += QStringLiteral(" q%1 %2/%3").arg(item).arg(result->objectives.value(item).marks, want);
                    isWrong = true;
                }
            }
            for (auto it = result->subjects.constBegin(); it != result->subjects.constEnd(); ++it) {
                // Keys are two integers joined by a hyphen, passed in order to subjectBlock; keys
                // it does not know are skipped.
                const QStringList key = it.key().split(QLatin1Char('-'));
                const SheetSpec::SubjectBlock *b = fx.spec().subjectBlock(key.at(0).toInt(), key.at(1).toInt());
                if (!b)
                    continue;
                const PipelineFixture::CutEdges e =
                    fx.cutEdges(TestUtil::readGrey(it.value()), *b, marks, d, paths.at(b->page - 1));
                // A negative edge value counts the pixels of the block that the cut left out, and
                // a cut that was not found counts as -99. Up to 2 px is let pass, so out {3, -1,
                // 0, -4} makes this sheet short at -4.
                const int least = e.found ? *std::min_element(e.out, e.out + 4) : -99;
                if (least >= -2)
                    continue;
                // `worst` starts at 0 and keeps the most negative edge over all blocks of the
                // sheet.
                worst = std::min(worst, least);
                what += QStringLiteral(" [%1: %2]").arg(it.key(), e.text());
                if (parser.isSet(geometryOption))
                    printGeometry(fx, *b, d, paths.at(b->page - 1));
            }
        }
        // Refused sheets skip the checks, so they never also count as wrong or short; a wrong
        // sheet may also count as short.
        refused += isRefused;
        wrong += isWrong;
        cutShort += worst < -2;
        // The label prefers REFUSED, then WRONG, then SHORT, and %.17g prints each double with
        // enough digits to rebuild the sheet's distortion exactly.
        if (isRefused || isWrong || worst < -2)
            std::printf("%s #%d s=%.17g x=%.17g y=%.17g t=%.17g dx=%.17g dy=%.17g q=%d n=%u v=%u f=%.17g: %s%s\n",
                        qPrintable(name), i, d.scale, d.scaleX, d.scaleY, d.rotationDegrees, d.dx, d.dy,
                        d.jpegQuality, d.noiseVariant, variant, fill,
                        isRefused ? "REFUSED " : isWrong ? "WRONG " : "SHORT ", qPrintable(what));
        // Flushing after every sheet keeps each line whole and in order when the output is piped
        // or the run is cut off.
        std::fflush(stdout);
        // The sheet's page files are deleted at once, so thousands of sheets never pile up in the
        // temporary folder.
        for (const QString &p : paths)
            QFile::remove(p);
    }
    // `total` counts only the sheets actually read, which is one under --only.
    std::printf("TOTAL %d refused %d wrong %d cutshort %d\n", total, refused, wrong, cutShort);
    return 0;
}
