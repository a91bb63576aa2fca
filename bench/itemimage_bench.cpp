// Item images: what writing the two images of every objective question of
// a 200-question page costs a worker, through its write queue as the
// engine does, over the files of an earlier run (the images are made again
// at every run). Processor time of the whole process, the kernel's share
// included: that is where file opens and renames cost.

#include "benchreport.h"
#include "imagewritequeue.h"
#include "pngencoder.h"
#include "sheetrenderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <vector>

namespace {

// The processor time of one page's item images at 3bab561, the last build
// that wrote them straight over their names (opened with truncation), in
// ms: this program built against that commit in a throwaway worktree
// (RelWithDebInfo), run nine times on the 8-core build machine under a load
// of 8 to 13, the median of the runs' medians of 31 rounds (49 to 80 ms).
constexpr double kCostAt3bab561Ms = 63.0;

// A page of 200 questions of four options in four columns of 50, as a
// large form prints them, at 300 dpi.
SheetSpec twoHundredQuestions()
{
    SheetSpec s = SheetSpec::minimal(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 300);
    s.cornerChecks.clear();
    const QSize bubble(s.px(0.2), s.px(0.12));
    for (int c = 0; c < 4; ++c)
        s.objectBlocks << SheetSpec::ObjectBlock::regular(1, 1 + 50 * c, 50 + 50 * c, 4, 0,
                                                          QPoint(s.px(0.6 + 1.9 * c), s.px(3.4)), bubble,
                                                          s.px(0.3), s.px(0.15));
    return s;
}

struct Item {
    QString original;    // "-o.jpg": the question as scanned
    QString binarised;   // "-b.png": as the reader saw it
    cv::Mat cut;
    cv::Mat bin;
};

const std::vector<int> kJpeg{cv::IMWRITE_JPEG_QUALITY, 60};
const std::vector<int> kPng{cv::IMWRITE_PNG_COMPRESSION, 5};

// Queues the page's item images as a worker does, and waits for them.
bool writePage(const std::vector<Item> &items)
{
    ImageWriteQueue queue;
    for (const Item &item : items) {
        queue.write(item.original, item.cut.clone(), kJpeg);
        queue.write(item.binarised, item.bin, kPng);
    }
    queue.drain();
    return queue.takeFailures().isEmpty();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = benchRounds(app, QStringLiteral("Item images of a 200-question page."), 31);
    reportMachineLoad();

    const SheetSpec spec = twoHundredQuestions();
    const SheetRenderer renderer(spec);
    Distortion scan;
    scan.noiseSigma = 6;
    scan.jpegQuality = 85;

    QTemporaryDir dir;
    if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("objects"))) {
        std::printf("no temporary folder\n");
        return 1;
    }
    // Two students' pages under one student's names, in turn: a run after
    // the scans or the settings changed, where most files change size.
    std::vector<Item> pages[2];
    qint64 bytes = 0;
    for (int p = 0; p < 2; ++p) {
        const cv::Mat page = renderer.scannedPage(0, StudentMarks::random(spec, quint32(p + 1)), scan,
                                                  SheetRenderer::Decode::Grey);
        for (int number : spec.objectiveItems()) {
            const QRect r = spec.itemArea(number);
            Item item;
            const QString base = dir.filePath(QStringLiteral("objects/2026000001-%1").arg(number));
            item.original = base + QStringLiteral("-o.jpg");
            item.binarised = base + QStringLiteral("-b.png");
            item.cut = page(cv::Rect(r.x(), r.y(), r.width(), r.height()));
            cv::threshold(item.cut, item.bin, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
            std::vector<uchar> encoded;
            encodeImage(".jpg", item.cut, encoded, kJpeg);
            bytes += qint64(encoded.size());
            encodeImage(".png", item.bin, encoded, kPng);
            bytes += qint64(encoded.size());
            pages[p].push_back(item);
        }
    }
    const int questions = int(pages[0].size());
    std::printf("%d questions, %d files of %.1f KiB on average\n", questions, questions * 2,
                bytes / 1024.0 / (4.0 * questions));

    // The first run makes the files; the timed ones find them there.
    if (!writePage(pages[1])) {
        std::printf("the item images could not be written\n");
        return 1;
    }
    std::vector<double> cpu, wall, encoding;
    for (int r = 0; r < rounds; ++r) {
        const std::vector<Item> &items = pages[r % 2];
        double elapsed = 0;
        cpu.push_back(cpuMs([&] { elapsed = timeMs([&] { writePage(items); }); }));
        wall.push_back(elapsed);
        // The encoding alone, the part no way of writing the files changes.
        encoding.push_back(cpuMs([&] {
            std::vector<uchar> encoded;
            for (const Item &item : items) {
                encodeImage(".jpg", item.cut, encoded, kJpeg);
                encodeImage(".png", item.bin, encoded, kPng);
            }
        }));
    }
    const double cost = medianOf(cpu);
    const double encode = medianOf(encoding);
    std::printf("Per page, median of %d rounds:\n", rounds);
    reportMs("wall time", medianOf(wall), 0);
    reportMs("processor time", cost, 0);
    reportMs("  of it encoding", encode, 0);
    reportMs("  of it writing the files", cost - encode, 0);
    const double ratio = cost / kCostAt3bab561Ms;
    const bool met = ratio <= 1.2;
    std::printf("Target, item images at most 1.2x of the cost at 3bab561 (%.1f ms): ratio %.2f, %s\n",
                kCostAt3bab561Ms, ratio, met ? "met" : "missed");
    return reportVerdict("item image", met);
}
