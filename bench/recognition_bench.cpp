// Recognition throughput: renders two-page A4 answer sheets as JPEG scans,
// runs the recognition workers over them with 1 to N workers and prints
// sheets per second, where the time of a page goes, and peak memory; and in
// fresh processes, how the page memory is kept: by the program, by the engine
// itself, or not at all.

#include "anchorsteps.h"
#include "benchreport.h"
#include "benchwindow.h"
#include "cutencoding.h"
#include "mainwindow.h"
#include "markreader.h"
#include "mytablewidgetimage.h"
#include "mytablewidgetresult.h"
#include "omrresources.h"
#include "pageimage.h"
#include "pagegeometry.h"
#include "pagememory.h"
#include "pipelinefixture.h"
#include "settingsfile.h"
#include "synccost.h"
#include "unattended.h"
#include "workerwaits.h"

#include <QApplication>
#include <QDir>
#include <QMap>
#include <QSettings>

#include <QFile>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <limits>
#include <numeric>
#include <memory>
#include <thread>

namespace {

long peakMemoryMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024; // kilobytes on Linux
}

double ms(long long ns, int pages)
{
    return pages > 0 ? double(ns) / 1e6 / pages : 0.0;
}

struct ItemFile {
    QByteArray path;   // local 8-bit, as the engine hands it to OpenCV
    QByteArray bytes;
};

// The objective item images the engine wrote, as they are on disk, grouped
// by sheet (the student code starts every name).
QVector<QVector<ItemFile>> itemFilesBySheet(const QString &folder)
{
    QMap<QString, QVector<ItemFile>> bySheet;
    const QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        bySheet[name.section(QLatin1Char('-'), 0, 0)].append({QFile::encodeName(f.fileName()), f.readAll()});
    }
    return bySheet.values().toVector();
}

// Sheets per second of a plain loop that rewrites those files in place, one
// sheet per claim, as the workers do: open, write, close, nothing else.
double writeLoopRate(const QVector<QVector<ItemFile>> &sheets, int threads)
{
    std::atomic<int> next {0};
    std::atomic<int> failed {0};
    auto work = [&] {
        for (int s = next++; s < sheets.size(); s = next++) {
            for (const ItemFile &file : sheets.at(s)) {
                std::FILE *out = std::fopen(file.path.constData(), "wb");
                const bool ok = out && std::fwrite(file.bytes.constData(), 1, size_t(file.bytes.size()), out)
                                           == size_t(file.bytes.size());
                if (!out || std::fclose(out) != 0 || !ok)
                    ++failed;
            }
        }
    };
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    const double seconds = clock.nsecsElapsed() / 1e9;
    return failed ? 0.0 : sheets.size() / seconds;
}

// "1.23 0.98 0.75": the machine's load averages over 1, 5 and 15 minutes.
QString machineLoad()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// What the engine made of the sheets: the rows, the results and every file
// in the exam folder's output folders, as one digest.
QByteArray resultDigest(const RecordingSink &sink, const QString &examDir)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const RecordingSink::ImageRow &row : sink.imageRows())
        hash.addData(QStringList{row.path, row.code, row.result, row.anchorA, row.anchorB, row.printText}
                         .join(QLatin1Char('|')).toUtf8());
    for (const RecordingSink::ResultRow &r : sink.results()) {
        QStringList fields{r.code, QString::number(r.total), r.optionals.join(QLatin1Char(','))};
        for (auto o = r.objectives.cbegin(); o != r.objectives.cend(); ++o)
            fields << QStringLiteral("%1:%2:%3").arg(o.key()).arg(o->marks).arg(o->score);
        for (auto j = r.subjects.cbegin(); j != r.subjects.cend(); ++j)
            fields << j.key() + QLatin1Char('=') + j.value();
        hash.addData(fields.join(QLatin1Char('|')).toUtf8());
    }
    for (const char *sub : {"codes", "objects", "subjects", "optionals"}) {
        const QDir dir(examDir + QLatin1Char('/') + QLatin1String(sub));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly)) {
                hash.addData(name.toUtf8());
                hash.addData(f.readAll());
            }
        }
    }
    return hash.result().toHex().left(12);
}

// The page memory figures of one fresh process.
struct PageMemoryFigures {
    double single = 0;     // sheets/s, one worker
    double several = 0;    // sheets/s, the most workers
    double faults = 0;     // minor page faults per page, one worker
    double faultsSeveral = 0;
    QByteArray digest;
};

// How a measuring process holds its page memory.
struct MemoryMode {
    const char *name;
    bool fresh;       // OMR_PAGE_MEMORY=fresh: a fresh block and copy for every page, as before
    bool hostHeap;    // the program's main keeps page blocks on the heap, as the processing program's does
};
const MemoryMode kMemoryModes[] = {
    {"fresh", true, false},
    {"host", false, true},
    {"engine", false, false},
};

// Runs this program again over the rendered pages (listed in `listFile`) in
// one memory mode; empty figures when the run failed.
PageMemoryFigures pageMemoryRun(const QString &listFile, const MemoryMode &mode, int workers, int dpi)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (mode.fresh)
        env.insert(QStringLiteral("OMR_PAGE_MEMORY"), QStringLiteral("fresh"));
    else
        env.remove(QStringLiteral("OMR_PAGE_MEMORY"));
    env.insert(QStringLiteral("OMR_BENCH_HOST_HEAP"), mode.hostHeap ? QStringLiteral("1") : QStringLiteral("0"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--page-memory-child"), listFile, QStringLiteral("--max-workers"),
                 QString::number(workers), QStringLiteral("--dpi"), QString::number(dpi)});
    PageMemoryFigures f;
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return f;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 5)
        return f;
    f.single = fields[0].toDouble();
    f.several = fields[1].toDouble();
    f.faults = fields[2].toDouble();
    f.faultsSeveral = fields[3].toDouble();
    f.digest = fields[4];
    return f;
}

long minorFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Processor time of every thread of this process.
double processCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
           + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Processor time this process spent in the kernel.
double systemCpuMs()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

// The child of pageMemoryRun: as the processing program, a fresh process
// whose allocator has seen no rendering, every worker on a thread of its own.
// Prints "one-worker k-worker faults-per-page(1) faults-per-page(k) digest".
int pageMemoryChild(const QString &listFile, int workers, int dpi)
{
    QFile list(listFile);
    if (!list.open(QIODevice::ReadOnly))
        return 1;
    QStringList lines = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() < 3)
        return 1;
    const QString examDir = lines.takeFirst();
    const QStringList paths = lines;
    const int sheets = paths.size() / 2;
    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    PipelineFixture fx(SheetSpec::benchmark(SheetSpec::BlackRectangles, dpi), examDir, settings);
    if (!fx.ok())
        return 1;
    for (int s = 0; s < sheets; ++s)
        fx.addStudent(QStringLiteral("%1").arg(2026000000 + s), s + 1);
    auto timed = [&](int k, QByteArray *digest, double *faults) {
        RecordingSink sink(paths);
        const long before = minorFaults();
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QThread> thread(QThread::create([&] { fx.run(sink, paths.size(), k, &settings); }));
        thread->start();
        thread->wait();
        const double rate = sheets / (clock.nsecsElapsed() / 1e9);
        if (faults)
            *faults = double(minorFaults() - before) / paths.size();
        if (digest)
            *digest = resultDigest(sink, examDir);
        return rate;
    };
    QByteArray digest;
    double faults = 0;
    double faultsSeveral = 0;
    const double single = timed(1, &digest, &faults);
    const double several = workers > 1 ? timed(workers, nullptr, &faultsSeveral) : single;
    std::printf("%.3f %.3f %.1f %.1f %s\n", single, several, faults, faultsSeveral, digest.constData());
    return 0;
}

} // namespace

namespace {

// How sheet `s` is scanned: turned by up to two steps of `turnStep` degrees
// either way, shifted a few pixels, noisy, JPEG.
Distortion benchScan(int s, double turnStep)
{
    Distortion d;
    d.rotationDegrees = (s % 5 - 2) * turnStep;
    d.dx = s % 7 - 3;
    d.dy = s % 5 - 2;
    d.noiseSigma = 2;
    d.noiseVariant = quint32(s);
    d.jpegQuality = 85;
    return d;
}

// What the page geometry stage costs against decoding the same pages, on
// sheets without corner checks, in processor time (OpenCV on one thread).
// Part of the stage is what reading the page needs whatever its scale: the
// anchors' searches, the deskew of the whole page and the search after it.
// What the stage adds to that, the page's scale, is held to a share of the
// decode: a page that shows nothing wrong is measured at little cost.
struct GeometryCost {
    double decodeMs = 0;
    double geometryMs = 0;
    double anchorsMs = 0;  // searches and deskew alone
    double pageMs = 0;     // the whole page through the pipeline, one worker
    int failed = 0;
};

// `printed`: how the sheets were printed (scale only), besides the scan.
GeometryCost geometryCost(SheetSpec::AnchorKind kind, int dpi, int sheets, int rounds,
                          const Distortion &printed = Distortion())
{
    GeometryCost out;
    QTemporaryDir exam;
    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0;
    PipelineFixture fx(SheetSpec::benchmark(kind, dpi), exam.filePath(QStringLiteral("exam")), settings);
    if (!exam.isValid() || !fx.ok()) {
        out.failed = -1;
        return out;
    }
    QStringList paths;
    QVector<int> pageIds;
    for (int s = 0; s < sheets; ++s) {
        StudentMarks marks = StudentMarks::random(fx.spec(), quint32(100 + s));
        marks.code = QStringLiteral("%1").arg(2027000000 + s);
        marks.scribbles = true;
        fx.addStudent(marks.code, s + 1);
        Distortion scan = benchScan(s, 0.3);
        scan.scale = printed.scale;
        scan.scaleX = printed.scaleX;
        scan.scaleY = printed.scaleY;
        const QStringList pages = fx.writeStudent(marks, scan, s);
        for (int p = 0; p < pages.size(); ++p) {
            paths << pages.at(p);
            pageIds << p + 1;
        }
    }
    {
        // Every page is read, no corner checks on any row.
        RecordingSink sink(paths);
        fx.run(sink, paths.size(), 1, &settings);
        for (const RecordingSink::ImageRow &row : sink.imageRows())
            out.failed += row.result != QStringLiteral("√");
    }
    // One thread, whose processor time is then all of it: what the deskew's
    // warp spreads over the cores costs as much.
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    // Each page's least time over the rounds: the work is the same every
    // round, what varies is what else the machine does.
    const double unset = std::numeric_limits<double>::max();
    QVector<double> decode(paths.size(), unset), geometry(paths.size(), unset), anchors(paths.size(), unset);
    // The whole pages through the pipeline, one worker: decode, geometry,
    // reading and the images written, on every thread. The least of the
    // rounds.
    out.pageMs = unset;
    for (int r = 0; r < rounds; ++r) {
        RecordingSink sink(paths);
        const double start = processCpuMs();
        fx.run(sink, paths.size(), 1, &settings);
        out.pageMs = std::min(out.pageMs, (processCpuMs() - start) / std::max(1, int(paths.size())));
    }
    PageGeometryInput input;
    input.sheetRow = 1;
    for (int r = 0; r < rounds; ++r) {
        for (int i = 0; i < paths.size(); ++i) {
            const TemplatePage *tp = fx.model().page(pageIds.at(i));
            if (!tp)
                continue;
            double start = threadCpuMs();
            const cv::Mat page = readPageImage(paths.at(i), cv::IMREAD_GRAYSCALE, nullptr);
            decode[i] = std::min(decode[i], threadCpuMs() - start);
            cv::Mat measured = page.clone();
            start = threadCpuMs();
            if (!measurePageGeometry(measured, *tp, fx.model(), input, settings).ok && r == 0)
                ++out.failed;
            geometry[i] = std::min(geometry[i], threadCpuMs() - start);
            cv::Mat searched = page.clone();
            start = threadCpuMs();
            if (tp->isRectangleAnchor)
                alignByRectangles(*tp, searched);
            else
                alignByText(*tp, searched, settings);
            anchors[i] = std::min(anchors[i], threadCpuMs() - start);
        }
    }
    cv::setNumThreads(threads);
    auto perPage = [](const QVector<double> &v) {
        return v.isEmpty() || v.contains(std::numeric_limits<double>::max())
                   ? 0.0
                   : std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    };
    out.decodeMs = perPage(decode);
    out.geometryMs = perPage(geometry);
    out.anchorsMs = perPage(anchors);
    return out;
}

// Page geometry on sheets without corner checks, where nothing but the
// anchors and what the page prints tells its place and scale; whether every
// row is met.
bool reportGeometryCost(int dpi)
{
    // The page scale beyond the searches and the deskew, as a share of the decode.
    const double target = 0.3;
    // A page printed off scale is read from the page as loaded, brought to
    // the template's scale only where it is read: it costs little more
    // than a page printed to scale.
    const double scaledTarget = 1.1;
    // The geometry of an untouched 300-dpi page at 27b5e48, in ms: this
    // program built against that commit in a throwaway worktree
    // (RelWithDebInfo), its --geometry-only rows on the 8-core build
    // machine with nothing else running, the median of three runs (a run
    // under load read 29.0 and 50.0). An untouched page's geometry is to
    // cost at most 0.6x that.
    const double untouchedTarget = 0.6;
    const double rectanglesAt27b5e48 = 20.6, textAt27b5e48 = 34.5;
    struct Printed {
        const char *name;
        double scale, scaleX, scaleY;
    };
    const Printed printings[] = {
        {"untouched", 1.0, 1.0, 1.0},
        {"97 %", 0.97, 1.0, 1.0},
        {"102 % feed", 1.0, 1.0, 1.02},
        {"103 %", 1.03, 1.0, 1.0},
    };
    std::printf("\nPage geometry without corner checks, %d dpi, processor time per page (OpenCV on one thread), "
                "each page's least of 5 runs; the whole page (decode, geometry, reading and images written, "
                "one worker) the least of 5 runs:\n", dpi);
    std::printf("%-14s %-11s %10s %12s %8s %16s %10s %8s %8s %10s %8s %8s\n", "anchors", "printed", "decode ms",
                "geometry ms", "ratio", "anchors+deskew", "scale ms", "ratio", "x still", "page ms", "x still",
                "failed");
    bool geometryTarget = true;
    for (const auto &[kind, name] : {std::pair{SheetSpec::BlackRectangles, "rectangles"},
                                     std::pair{SheetSpec::PrintedText, "printed text"}}) {
        GeometryCost still;
        double worst = 0.0;
        bool read = true;
        for (const Printed &p : printings) {
            Distortion printed;
            printed.scale = p.scale;
            printed.scaleX = p.scaleX;
            printed.scaleY = p.scaleY;
            const GeometryCost cost = geometryCost(kind, dpi, 6, 5, printed);
            const bool untouched = &p == &printings[0];
            if (untouched)
                still = cost;
            const double scaleMs = std::max(0.0, cost.geometryMs - cost.anchorsMs);
            const double whole = cost.decodeMs > 0 ? cost.geometryMs / cost.decodeMs : 0.0;
            const double ratio = cost.decodeMs > 0 ? scaleMs / cost.decodeMs : 0.0;
            const double geometryTimes = still.geometryMs > 0 ? cost.geometryMs / still.geometryMs : 0.0;
            const double pageTimes = still.pageMs > 0 ? cost.pageMs / still.pageMs : 0.0;
            std::printf("%-14s %-11s %10.1f %12.1f %8.2f %16.1f %10.1f %8.2f %8.2f %10.1f %8.2f %8d\n", name, p.name,
                        cost.decodeMs, cost.geometryMs, whole, cost.anchorsMs, scaleMs, ratio, geometryTimes,
                        cost.pageMs, pageTimes, cost.failed);
            if (untouched) {
                const bool met = cost.failed == 0 && cost.decodeMs > 0 && ratio <= target;
                geometryTarget = geometryTarget && met;
                std::printf("Target, %s: the page scale at most %.2f x the page's decode beyond the searches and the "
                            "deskew (those alone %.2f x), every page read: %.2f, %s\n",
                            name, target, cost.decodeMs > 0 ? cost.anchorsMs / cost.decodeMs : 0.0, ratio,
                            met ? "met" : "missed");
                std::printf("Geometry of an untouched %d-dpi page, %s: %.1f ms\n", dpi, name, cost.geometryMs);
                if (dpi == 300) {
                    const double before = kind == SheetSpec::BlackRectangles ? rectanglesAt27b5e48 : textAt27b5e48;
                    const double times = cost.geometryMs / before;
                    const bool cheaper = cost.failed == 0 && times <= untouchedTarget;
                    geometryTarget = geometryTarget && cheaper;
                    std::printf("Target, %s: the geometry of an untouched page at most %.1fx its cost at 27b5e48 "
                                "(%.1f ms): %.2fx, %s\n",
                                name, untouchedTarget, before, times, cheaper ? "met" : "missed");
                }
            } else {
                worst = std::max(worst, pageTimes);
                read = read && cost.failed == 0;
            }
        }
        const bool met = read && still.failed == 0 && still.pageMs > 0 && worst <= scaledTarget;
        geometryTarget = geometryTarget && met;
        std::printf("Target, %s: a scaled page at most %.1fx an unscaled one (the whole page, the most of the "
                    "scaled rows), every page read: %.2fx, %s\n",
                    name, scaledTarget, worst, met ? "met" : "missed");
    }
    return geometryTarget;
}

// Workers over the same sheets with OpenCV held to one thread (each worker's
// stages on its own thread only) and with OpenCV's own threads, the two
// configurations and the worker counts alternating from round to round.
// Besides the rates, where the workers' time went: running, ready but
// waiting for a core (the machine's other load), and blocked (a lock, the
// write queue, a file, a sleep). Whether k workers read at least 0.85 k
// times one worker's rate with OpenCV on one thread.
// As in the program, every worker (one alone too) runs on a thread started
// for the run; a worker on the main thread would use the main heap, warm
// from everything before, while new threads draw malloc arenas that may
// never have held a page, and fault their first sheet's pages in (about
// 4,900 faults at 300 dpi). A long run pays that once per worker; one
// untimed run with the most workers first grows the arenas, as a run of
// thousands of sheets has, and the rows show what faults remain.
bool reportWorkerScaling(PipelineFixture &fx, const QStringList &paths, int sheets, int maxWorkers, int rounds)
{
    RecognitionSettings png;   // the program's own image settings: PNG cuts at level 3
    png.subjectImageFormatIndex = 1;
    struct Cell {
        QVector<double> rates;
        QVector<double> cpuPerSheet;
        QVector<double> sysPerSheet;
        QVector<double> faultsPerSheet;
        WorkerShares shares;
        PipelineTimings timings;
    };
    auto runOnThreads = [&](RecordingSink &sink, int k, PipelineTimings *timings) {
        std::unique_ptr<QThread> thread(
            QThread::create([&] { fx.run(sink, paths.size(), k, &png, timings); }));
        thread->start();
        thread->wait();
    };
    const int ownThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    {
        RecordingSink warmUp(paths);
        runOnThreads(warmUp, maxWorkers, nullptr);
    }
    std::vector<std::array<Cell, 2>> cells(size_t(maxWorkers + 1));
    const QString load = machineLoad();
    for (int round = 0; round < rounds; ++round) {
        for (int i = 1; i <= maxWorkers; ++i) {
            const int k = round % 2 == 0 ? i : maxWorkers + 1 - i;
            for (int c : {round % 2, 1 - round % 2}) {
                cv::setNumThreads(c == 0 ? 1 : ownThreads);
                TimedSink sink(paths);
                const double cpuStart = processCpuMs();
                const double sysStart = systemCpuMs();
                const long faultsStart = minorFaults();
                QElapsedTimer clock;
                clock.start();
                Cell &cell = cells[size_t(k)][size_t(c)];
                runOnThreads(sink, k, &cell.timings);
                cell.rates << sheets / (clock.nsecsElapsed() / 1e9);
                cell.cpuPerSheet << (processCpuMs() - cpuStart) / sheets;
                cell.sysPerSheet << (systemCpuMs() - sysStart) / sheets;
                cell.faultsPerSheet << double(minorFaults() - faultsStart) / sheets;
                const WorkerShares s = sink.shares();
                cell.shares.wallMs += s.wallMs;
                cell.shares.runMs += s.runMs;
                cell.shares.readyMs += s.readyMs;
            }
        }
    }
    cv::setNumThreads(ownThreads);
    auto median = [](QVector<double> v) { return medianOf(std::vector<double>(v.begin(), v.end())); };
    bool met = true;
    const int cores = QThread::idealThreadCount();
    for (int c : {0, 1}) {
        std::printf("\nWorkers, OpenCV %s, PNG cuts, %d rounds alternating (load before: %s):\n",
                    c == 0 ? "held to one thread per worker" : "with its own threads (the default)", rounds,
                    qPrintable(load));
        std::printf("%7s %9s %8s %8s %12s %8s %9s %8s %8s %8s %14s %16s\n", "workers", "sheets/s", "speedup",
                    "wanted", "cpu ms/sheet", "of it sys", "faults/sh", "running", "ready", "blocked",
                    "on free cores", "item wait ms/sh");
        const double single = median(cells[1][size_t(c)].rates);
        for (int k = 1; k <= maxWorkers; ++k) {
            const Cell &cell = cells[size_t(k)][size_t(c)];
            const double rate = median(cell.rates);
            const WorkerShares &s = cell.shares;
            const double wall = std::max(1e-9, s.wallMs);
            // Had no other program wanted the cores: the time ready given back.
            const double freeCores = s.wallMs > s.readyMs ? rate * s.wallMs / (s.wallMs - s.readyMs) : 0.0;
            const double speedup = single > 0 ? rate / single : 0.0;
            const bool rowMet = c != 0 || k > cores || speedup >= 0.85 * k;
            met = met && rowMet;
            // Waiting for the sheet's item images to be written, per sheet.
            const double itemWait = double(cell.timings.drained) / 1e6 / std::max(1, sheets * cell.rates.size());
            std::printf("%7d %9.2f %8.2f %8s %12.1f %9.1f %9.0f %7.0f%% %7.0f%% %7.0f%% %14.2f %16.1f%s\n", k, rate,
                        speedup, c == 0 ? qPrintable(QString::number(0.85 * k, 'f', 2)) : "-",
                        median(cell.cpuPerSheet), median(cell.sysPerSheet), median(cell.faultsPerSheet),
                        100 * s.runMs / wall, 100 * s.readyMs / wall, 100 * s.blockedMs() / wall, freeCores,
                        itemWait, c == 0 && !rowMet ? "  MISSED" : "");
        }
    }
    std::printf("Shares are of the workers' lives summed over the workers; \"ready\" is time the kernel had them "
                "ready to run while the cores ran something else, which other programs cause; \"on free cores\" "
                "gives that time back. \"cpu ms/sheet\" is the process's processor time per sheet, \"of it "
                "sys\" its part in the kernel, \"faults/sh\" the minor page faults per sheet (memory touched for "
                "the first time). The target needs %d otherwise idle cores.\n",
                maxWorkers);
    std::printf("Target, k workers (OpenCV on one thread each) at least 0.85 k times one worker, k up to %d: %s\n",
                maxWorkers, met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

// The cost of a sheet against another build's: this build's and the given
// build's measuring programs alternate over the same pages, each in a
// process of its own, one worker, processor time of the run; every result
// and every decoded pixel must agree.
bool reportSheetCost(const QStringList &paths, const QString &examDir, int dpi, const QString &baseline, int rounds)
{
    std::printf("\nA sheet's processor time, one worker, PNG cuts, against the build at %s:\n",
                baseline.isEmpty() ? "(none given)" : qPrintable(baseline));
    if (baseline.isEmpty()) {
        std::printf("Target, a sheet at most 0.75 of the earlier build's processor time: not measured "
                    "(--baseline-sheetcost <the earlier build's recognition_sheetcost>)\n");
        return true;
    }
    QTemporaryDir listDir;
    const QString listFile = listDir.filePath(QStringLiteral("pages.txt"));
    {
        QFile list(listFile);
        if (!list.open(QIODevice::WriteOnly))
            return false;
        list.write((QStringList{examDir} + paths).join(QLatin1Char('\n')).toUtf8());
    }
    const QString own = QCoreApplication::applicationDirPath() + QStringLiteral("/recognition_sheetcost");
    QVector<double> ownMs, baseMs, ratios;
    QStringList ownDigests, baseDigests;
    bool ran = true;
    auto runOne = [&](const QString &program, QVector<double> &ms, QStringList &digests) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(program, {listFile, QString::number(dpi)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            ran = false;
            return;
        }
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        if (f.size() != 3 || f[1].toInt() <= 0) {
            ran = false;
            return;
        }
        ms << f[0].toDouble() / f[1].toInt();
        digests << QString::fromLatin1(f[2]);
        digests.removeDuplicates();
    };
    for (int r = 0; r < rounds && ran; ++r) {
        if (r % 2 == 0) {
            runOne(baseline, baseMs, baseDigests);
            runOne(own, ownMs, ownDigests);
        } else {
            runOne(own, ownMs, ownDigests);
            runOne(baseline, baseMs, baseDigests);
        }
        if (ran)
            ratios << ownMs.back() / baseMs.back();
    }
    if (!ran) {
        std::printf("Target, a sheet at most 0.75 of the earlier build's processor time: a measuring process "
                    "failed, missed\n");
        return false;
    }
    auto median = [](QVector<double> v) { return medianOf(std::vector<double>(v.begin(), v.end())); };
    const bool same = ownDigests.size() == 1 && ownDigests == baseDigests;
    std::printf("  earlier build %.1f ms/sheet, this build %.1f ms/sheet (medians of %d alternated runs); "
                "ratio of each pair:", median(baseMs), median(ownMs), rounds);
    for (double r : qAsConst(ratios))
        std::printf(" %.2f", r);
    std::printf("\n  results and decoded pixels: %s (%s against %s)\n", same ? "the same" : "DIFFERENT",
                qPrintable(ownDigests.join(QLatin1Char(','))), qPrintable(baseDigests.join(QLatin1Char(','))));
    const bool met = reportTarget("a sheet's processor time against the earlier build", median(ratios), 0.75, false,
                                  "x")
                     && same;
    std::printf("Target, a sheet at most 0.75 of the earlier build's processor time, every result the same: %s\n",
                met ? "met" : "missed");
    std::fflush(stdout);
    return met;
}

// The subjective cuts and the whole-sheet images of the rendered pages,
// encoded by today's call and by each candidate; whether the product's call
// meets its targets.
bool reportCutEncoding(PipelineFixture &fx, const QStringList &paths, int sheets)
{
    RecognitionSettings png;
    png.subjectImageFormatIndex = 1;   // PNG cuts, as an ini without the key
    const QString subjects = fx.examDir() + QStringLiteral("/subjects");
    for (const QString &name : QDir(subjects).entryList({QStringLiteral("*.png")}, QDir::Files))
        QFile::remove(subjects + QLatin1Char('/') + name);
    {
        RecordingSink sink(paths);
        fx.run(sink, paths.size(), 1, &png);
    }
    std::vector<cv::Mat> cuts;
    for (const QString &name : QDir(subjects).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        cuts.push_back(cv::imread(QFile::encodeName(subjects + QLatin1Char('/') + name).toStdString(),
                                  cv::IMREAD_UNCHANGED));
    // Whole-sheet images: each page Otsu-binarised, as the upload makes them.
    std::vector<cv::Mat> wholeSheets;
    const int wholePages = std::min(int(paths.size()), 8);
    for (int i = 0; i < wholePages; ++i) {
        cv::Mat grey = cv::imread(QFile::encodeName(paths.at(i)).toStdString(), cv::IMREAD_GRAYSCALE);
        cv::threshold(grey, grey, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        wholeSheets.push_back(grey);
    }
    const int threads = cv::getNumThreads();
    cv::setNumThreads(1);
    const bool cutsMet = !cuts.empty()
                         && reportEncodingTable("Subjective cuts (grey)", cuts, png.subjectImagePNGCompressionLevel,
                                                sheets * 2, 5, 0.4, 1.15);
    const bool wholeMet = reportEncodingTable("Whole-sheet images (black and white)", wholeSheets, 4, wholePages, 3,
                                              0.4, 1.15);
    cv::setNumThreads(threads);
    std::printf("Target, cut images at most 0.4 of today's processor time, at most 1.15 of its bytes, the same "
                "pixels: subjective %s, whole-sheet %s\n", cutsMet ? "met" : "missed", wholeMet ? "met" : "missed");
    std::fflush(stdout);
    return cutsMet && wholeMet;
}

} // namespace

int main(int argc, char **argv)
{
    // As the processing program does, unless OMR_PAGE_MEMORY=fresh, or a
    // measuring process plays a program that sets nothing (OMR_BENCH_HOST_HEAP=0).
    if (pageMemoryKept() && qgetenv("OMR_BENCH_HOST_HEAP") != "0")
        keepPageBlocksOnHeap();
    preferOffscreen();
    QApplication app(argc, argv);
    initOmrResources();
    useUnreachablePlatform();
    bool missed = false;  // any target not met fails the run
    UnattendedBoxes boxes;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Recognition engine benchmark"));
    parser.addHelpOption();
    const QCommandLineOption sheetsOption(QStringLiteral("sheets"), QStringLiteral("Answer sheets to render."),
                                          QStringLiteral("n"), QStringLiteral("24"));
    const QCommandLineOption workersOption(QStringLiteral("max-workers"),
                                           QStringLiteral("Largest number of workers (1..6)."), QStringLiteral("k"),
                                           QStringLiteral("6"));
    const QCommandLineOption dpiOption(QStringLiteral("dpi"), QStringLiteral("Scan resolution."), QStringLiteral("dpi"),
                                       QStringLiteral("300"));
    const QCommandLineOption roundsOption(QStringLiteral("window-rounds"),
                                          QStringLiteral("Pairs of engine-only and main-window runs per worker count."),
                                          QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption memoryRoundsOption(QStringLiteral("memory-rounds"),
                                                QStringLiteral("Rounds of fresh processes, one per page memory mode and scan format."),
                                                QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption tableRoundsOption(QStringLiteral("table-rounds"),
                                               QStringLiteral("Runs of each worker count in the worker table."),
                                               QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption childOption(QStringLiteral("page-memory-child"),
                                         QStringLiteral("Internal: one measuring process over a list of pages."),
                                         QStringLiteral("list"));
    const QCommandLineOption geometryOnlyOption(QStringLiteral("geometry-only"),
                                                QStringLiteral("Measure only the page geometry rows."));
    const QCommandLineOption costOnlyOption(
        QStringLiteral("cost-only"),
        QStringLiteral("Measure only the cut images' encoding, a sheet's cost against an earlier build and the "
                       "worker scaling rows."));
    const QCommandLineOption baselineOption(
        QStringLiteral("baseline-sheetcost"),
        QStringLiteral("An earlier build's recognition_sheetcost, to set a sheet's cost against."),
        QStringLiteral("program"));
    const QCommandLineOption scalingRoundsOption(QStringLiteral("scaling-rounds"),
                                                 QStringLiteral("Rounds of the worker scaling rows."),
                                                 QStringLiteral("n"), QStringLiteral("3"));
    parser.addOptions({sheetsOption, workersOption, dpiOption, roundsOption, memoryRoundsOption, tableRoundsOption,
                       childOption, geometryOnlyOption, costOnlyOption, baselineOption, scalingRoundsOption});
    parser.process(app);
    if (parser.isSet(childOption))
        return pageMemoryChild(parser.value(childOption), std::clamp(parser.value(workersOption).toInt(), 1, 6),
                               std::clamp(parser.value(dpiOption).toInt(), 100, 600));
    const int memoryRounds = std::clamp(parser.value(memoryRoundsOption).toInt(), 0, 15);
    const int sheets = std::max(1, parser.value(sheetsOption).toInt());
    const int maxWorkers = std::clamp(parser.value(workersOption).toInt(), 1, 6);
    const int dpi = std::clamp(parser.value(dpiOption).toInt(), 100, 600);
    const int windowRounds = std::clamp(parser.value(roundsOption).toInt(), 1, 15);
    const int tableRounds = std::clamp(parser.value(tableRoundsOption).toInt(), 1, 15);
    if (parser.isSet(geometryOnlyOption)) {
        const bool met = reportGeometryCost(dpi);
        std::printf("\nAll page geometry targets: %s\n", met ? "met" : "missed");
        return met ? 0 : 1;
    }

    // The scans and what the engine alone writes, and the window's exam: each
    // a folder of this run's own on the same disk.
    QTemporaryDir dir;
    const BenchExamFolder engineExam;
    const BenchExamFolder windowExam;
    if (!dir.isValid() || !engineExam.isValid() || !windowExam.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    RecognitionSettings settings;
    settings.subjectImageFormatIndex = 0; // JPEG cut images, as for grey scans
    PipelineFixture fx(SheetSpec::benchmark(SheetSpec::BlackRectangles, dpi), engineExam.path(), settings);
    if (!fx.ok()) {
        std::fprintf(stderr, "template not loaded: %s\n", qPrintable(fx.error()));
        return 1;
    }

    std::printf("Rendering %d two-page sheets at %d dpi as JPEG...\n", sheets, dpi);
    std::fflush(stdout);
    QVector<int> indexes(sheets);
    std::iota(indexes.begin(), indexes.end(), 0);
    QVector<StudentMarks> students(sheets);
    for (int s = 0; s < sheets; ++s) {
        students[s] = StudentMarks::random(fx.spec(), quint32(s + 1));
        students[s].code = QStringLiteral("%1").arg(2026000000 + s);
        students[s].scribbles = true;
        fx.addStudent(students[s].code, s + 1);
    }
    QVector<QStringList> written(sheets);
    QtConcurrent::blockingMap(indexes, [&](int s) {
        written[s] = fx.writeStudent(students[s], benchScan(s, 0.6), s);
    });
    QStringList paths;
    for (const QStringList &p : written)
        paths << p;
    if (paths.size() != sheets * 2) {
        std::fprintf(stderr, "rendering failed\n");
        return 1;
    }
    // The same pages as colour progressive JPEG, as some scanners write them:
    // the decoder then holds the whole page's coefficients of all three
    // components besides the grey pixels read.
    const QString progressiveDir = fx.examDir() + QStringLiteral("/progressive");
    QStringList progressivePaths;
    for (const QString &path : qAsConst(paths))
        progressivePaths << progressiveDir + QLatin1Char('/') + QFileInfo(path).fileName();
    std::atomic<int> unwritten {0};
    QDir().mkpath(progressiveDir);
    QVector<int> pageIndexes(paths.size());
    std::iota(pageIndexes.begin(), pageIndexes.end(), 0);
    QtConcurrent::blockingMap(pageIndexes, [&](int i) {
        const cv::Mat page = cv::imread(QFile::encodeName(paths.at(i)).toStdString(), cv::IMREAD_COLOR);
        if (page.empty()
            || !cv::imwrite(QFile::encodeName(progressivePaths.at(i)).toStdString(), page,
                            {cv::IMWRITE_JPEG_QUALITY, 85, cv::IMWRITE_JPEG_PROGRESSIVE, 1}))
            ++unwritten;
    });
    if (unwritten) {
        std::fprintf(stderr, "cannot write the progressive pages\n");
        return 1;
    }

    // Cut images, a sheet against the earlier build, workers that scale.
    auto costRows = [&] {
        bool met = reportCutEncoding(fx, paths, sheets);
        met = reportSheetCost(paths, dir.filePath(QStringLiteral("sheetcost")), dpi,
                              parser.value(baselineOption), 5)
              && met;
        return reportWorkerScaling(fx, paths, sheets, maxWorkers,
                                   std::clamp(parser.value(scalingRoundsOption).toInt(), 1, 15))
               && met;
    };
    if (parser.isSet(costOnlyOption))
        return reportVerdict("recognition cost", costRows());

    // One untimed pass, so every run finds the item image files already there
    // and the page files in the cache.
    {
        RecordingSink warmUp(paths);
        fx.run(warmUp, paths.size(), std::min(maxWorkers, 4), &settings);
    }

    std::printf("Machine: %d cores; exam folders %s (engine) and %s (window)\n\n", QThread::idealThreadCount(),
                qPrintable(fx.examDir()), qPrintable(windowExam.path()));

    // Page memory. This process rendered the pages: freeing those large
    // blocks raised glibc's moving mmap and trim thresholds far above a page,
    // so here pages stay on the heap whatever the program sets. A program
    // starts with neither, so each figure comes from a fresh process reading
    // the same files, its workers on threads of their own as the window's are:
    // "fresh" as before page memory (OMR_PAGE_MEMORY=fresh), "host" with the
    // heap setting in main as the processing program has it, "engine" in a
    // program that sets nothing, where the engine keeps its page memory
    // itself. Each round runs every mode on the grey scans and on the same
    // pages as progressive JPEG, in an order that turns from round to round,
    // so that all modes see the same load.
    if (memoryRounds > 0) {
        struct Format {
            const char *name;
            QString listFile;
        };
        QVector<Format> formats{{"grey", dir.filePath(QStringLiteral("pages.txt"))},
                                {"colour prog.", dir.filePath(QStringLiteral("progressive.txt"))}};
        const QStringList lists[2] = {QStringList{fx.examDir()} + paths, QStringList{fx.examDir()} + progressivePaths};
        for (int f = 0; f < formats.size(); ++f) {
            QFile list(formats[f].listFile);
            if (!list.open(QIODevice::WriteOnly) || list.write(lists[f].join(QLatin1Char('\n')).toUtf8()) < 0) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(formats[f].listFile));
                return 1;
            }
        }
        const int modeCount = int(sizeof kMemoryModes / sizeof kMemoryModes[0]);
        std::printf("Page memory, fresh processes, %d rounds (sheets/s and minor page faults per page with 1 and %d "
                    "workers):\n", memoryRounds, maxWorkers);
        std::printf("%5s %-12s %-7s %10s %10s %10s %10s %14s  %s\n", "round", "scans", "memory", "1 worker",
                    "k workers", "faults 1", "faults k", "results", "load 1/5/15 min before");
        // figures[format][mode] over the rounds
        QVector<PageMemoryFigures> figures[2][3];
        for (int round = 0; round < memoryRounds; ++round) {
            for (int f = 0; f < formats.size(); ++f) {
                for (int i = 0; i < modeCount; ++i) {
                    const int m = (i + round) % modeCount;
                    const QString load = machineLoad();
                    const PageMemoryFigures r = pageMemoryRun(formats[f].listFile, kMemoryModes[m], maxWorkers, dpi);
                    if (r.single <= 0) {
                        std::fprintf(stderr, "a measuring process failed\n");
                        return 1;
                    }
                    figures[f][m] << r;
                    std::printf("%5d %-12s %-7s %10.2f %10.2f %10.0f %10.0f %14s  %s\n", round + 1, formats[f].name,
                                kMemoryModes[m].name, r.single, r.several, r.faults, r.faultsSeveral,
                                r.digest.constData(), qPrintable(load));
                    std::fflush(stdout);
                }
            }
        }
        auto spread = [](QVector<double> v) {
            std::sort(v.begin(), v.end());
            return QStringLiteral("min %1 median %2 max %3")
                .arg(v.first(), 0, 'f', 2)
                .arg(v[v.size() / 2], 0, 'f', 2)
                .arg(v.last(), 0, 'f', 2);
        };
        auto median = [](QVector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        // One figure of one mode over the rounds, or its ratio to another
        // mode's in the same round.
        auto series = [&](int f, int m, double PageMemoryFigures::*field, int over = -1) {
            QVector<double> v;
            for (int r = 0; r < memoryRounds; ++r)
                v << figures[f][m][r].*field / (over < 0 ? 1.0 : figures[f][over][r].*field);
            return v;
        };
        enum { Fresh, Host, Engine };
        std::printf("\n");
        for (int f = 0; f < formats.size(); ++f) {
            for (int m = 0; m < modeCount; ++m)
                std::printf("%-12s %-7s sheets/s, 1 worker: %s; %d workers: %s\n", formats[f].name,
                            kMemoryModes[m].name, qPrintable(spread(series(f, m, &PageMemoryFigures::single))),
                            maxWorkers, qPrintable(spread(series(f, m, &PageMemoryFigures::several))));
        }
        for (int f = 0; f < formats.size(); ++f) {
            bool identical = true;
            for (int m = 0; m < modeCount; ++m) {
                for (const PageMemoryFigures &r : qAsConst(figures[f][m]))
                    identical = identical && r.digest == figures[f][0].first().digest;
            }
            std::printf("Target, %s: results of every mode and round identical: %s\n", formats[f].name,
                        identical ? "met" : "MISSED");
            missed = missed || !identical;
            // Page faults do not move with the load: the same memory work
            // shows as the same count.
            const QVector<double> faults = series(f, Engine, &PageMemoryFigures::faults, Host);
            const bool faultsMet = median(faults) <= 1.1;
            std::printf("Target, %s, 1 worker: page faults per page of a program that sets nothing at most 1.1 "
                        "times one with the heap setting: %.3f (rounds: %s), %s\n",
                        formats[f].name, median(faults), qPrintable(spread(faults)), faultsMet ? "met" : "missed");
            missed = missed || !faultsMet;
            for (auto field : {&PageMemoryFigures::single, &PageMemoryFigures::several}) {
                const QVector<double> ratios = series(f, Engine, field, Host);
                const bool met = median(ratios) >= 0.9;
                std::printf("Target, %s, %s: a program that sets nothing at least 0.9 of one with the heap "
                            "setting (engine / host): %.3f (rounds: %s), %s\n",
                            formats[f].name, field == &PageMemoryFigures::single ? "1 worker" : "k workers",
                            median(ratios), qPrintable(spread(ratios)), met ? "met" : "missed");
                missed = missed || !met;
            }
        }
        const QVector<double> kept = series(0, Host, &PageMemoryFigures::single, Fresh);
        QVector<double> scaling;
        for (int r = 0; r < memoryRounds; ++r)
            scaling << figures[0][Host][r].several / figures[0][Host][r].single;
        const bool keptMet = median(kept) >= 1.8;
        const bool scalingMet = median(scaling) >= 0.7 * maxWorkers;
        std::printf("Target, grey, one worker with page memory kept (host) at least 1.8 times fresh: %.3f "
                    "(rounds: %s), %s\n", median(kept), qPrintable(spread(kept)), keptMet ? "met" : "missed");
        std::printf("Target, grey, %d workers at least 0.7 x %d times one worker (host): %.3f times, at least "
                    "%.1f wanted (%s), %s\n"
                    "        (this needs %d free cores: compare the load above with the cores)\n",
                    maxWorkers, maxWorkers, median(scaling), 0.7 * maxWorkers, qPrintable(spread(scaling)),
                    scalingMet ? "met" : "missed", maxWorkers);
        missed = missed || !keptMet || !scalingMet;
        std::printf("\n");
        std::fflush(stdout);
    }

    // The worker table. Untimed first, with one worker and with the most,
    // so that no row pays for a cold cache or a first start; then every
    // worker count once per round, upwards and downwards in turn, so that a
    // change in the machine's load reaches all rows alike. The speedups and
    // the verdicts use the medians printed.
    for (int k : {1, maxWorkers}) {
        RecordingSink warmUp(paths);
        fx.run(warmUp, paths.size(), k, &settings);
    }
    struct WorkerRow {
        QVector<double> rates;
        PipelineTimings timings;
        int failed = 0;
        QString firstFailure;
        QString originOfSheet;
    };
    std::vector<WorkerRow> table(size_t(maxWorkers + 1));
    const QString tableLoad = machineLoad();
    for (int round = 0; round < tableRounds; ++round) {
        for (int i = 1; i <= maxWorkers; ++i) {
            const int k = round % 2 == 0 ? i : maxWorkers + 1 - i;
            WorkerRow &row = table[size_t(k)];
            RecordingSink sink(paths);
            QElapsedTimer clock;
            clock.start();
            fx.run(sink, paths.size(), k, &settings, &row.timings);
            row.rates << sheets / (clock.nsecsElapsed() / 1e9);
            for (const RecordingSink::ImageRow &r : sink.imageRows()) {
                if (r.result != QStringLiteral("√")) {
                    if (row.firstFailure.isEmpty())
                        row.firstFailure = r.path + QStringLiteral(": ") + r.result;
                    ++row.failed;
                }
            }
            row.originOfSheet = sink.imageRows().value(std::min(2, sheets - 1) * 2).anchorA;
        }
    }
    auto medianRate = [](QVector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("Workers, %d rounds in alternating order (load 1/5/15 min before: %s); sheets/s min, median, max; "
                "stage times per page over all rounds:\n",
                tableRounds, qPrintable(tableLoad));
    std::printf("%7s %8s %8s %8s %8s %10s %10s %10s %10s %9s %8s\n", "workers", "min", "median", "max", "speedup",
                "decode ms", "align ms", "marks ms", "write ms", "failed", "peak MiB");
    const double single = medianRate(table[size_t(1)].rates);
    bool scalingTarget = true;
    QStringList speedups;
    double fastestRate = 0;
    for (int k = 1; k <= maxWorkers; ++k) {
        const WorkerRow &row = table[size_t(k)];
        const double rate = medianRate(row.rates);
        fastestRate = std::max(fastestRate, rate);
        const int pages = row.timings.pages;
        std::printf("%7d %8.2f %8.2f %8.2f %8.2f %10.1f %10.1f %10.1f %10.1f %9d %8ld\n", k,
                    *std::min_element(row.rates.begin(), row.rates.end()), rate,
                    *std::max_element(row.rates.begin(), row.rates.end()), rate / single,
                    ms(row.timings.decode, pages), ms(row.timings.alignment, pages), ms(row.timings.marks, pages),
                    ms(row.timings.writing, pages), row.failed, peakMemoryMiB());
        if (!row.firstFailure.isEmpty())
            std::printf("        first failure: %s\n", qPrintable(row.firstFailure));
        if (k <= QThread::idealThreadCount() && rate < 0.7 * k * single)
            scalingTarget = false;
        speedups << QString::number(rate / single, 'f', 3);
    }
    std::fflush(stdout);
    const int singlePages = table[size_t(1)].timings.pages;
    const double singleMarks = ms(table[size_t(1)].timings.marks, singlePages);
    const double singleAlign = ms(table[size_t(1)].timings.alignment, singlePages);
    const double singleDecode = ms(table[size_t(1)].timings.decode, singlePages);
    const QString originOfSheet = table[size_t(1)].originOfSheet;
    // Each objective question writes two small item images into one folder.
    // How far several workers can scale is bounded by how well the disk takes
    // those files from several threads, so the engine's scaling is compared
    // with that of a plain loop writing the very same files. Best of a few
    // alternating rounds, since other programs share the machine.
    bool itemImageTarget = true;
    // Scaling needs two worker counts to compare.
    if (maxWorkers < 2) {
        std::printf("\nItem images: scaling not measured with one worker (--max-workers 2 or more)\n");
    } else {
        const QVector<QVector<ItemFile>> files = itemFilesBySheet(fx.examDir() + QStringLiteral("/objects"));
        int count = 0;
        qint64 bytes = 0;
        for (const QVector<ItemFile> &sheet : files) {
            count += sheet.size();
            for (const ItemFile &f : sheet)
                bytes += f.bytes.size();
        }
        double engine1 = 0.0, engineK = 0.0, loop1 = 0.0, loopK = 0.0;
        for (int round = 0; round < 3; ++round) {
            for (int k : {1, maxWorkers}) {
                RecordingSink sink(paths);
                QElapsedTimer clock;
                clock.start();
                fx.run(sink, paths.size(), k, &settings);
                double &best = k == 1 ? engine1 : engineK;
                best = std::max(best, sheets / (clock.nsecsElapsed() / 1e9));
                double &bestLoop = k == 1 ? loop1 : loopK;
                bestLoop = std::max(bestLoop, writeLoopRate(files, k));
            }
        }
        const double engineScaling = engine1 > 0 ? engineK / engine1 : 0.0;
        const double loopScaling = loop1 > 0 ? loopK / loop1 : 0.0;
        const double ratio = loopScaling > 0 ? engineScaling / loopScaling : 0.0;
        itemImageTarget = files.size() == sheets && ratio >= 0.8;
        std::printf("\nItem images: %d files of %.1f KiB on average in one folder, %d sheets\n", count,
                    count ? bytes / 1024.0 / count : 0.0, int(files.size()));
        std::printf("%-28s %10s %10s %9s\n", "sheets/s", "1", QByteArray::number(maxWorkers).constData(),
                    "scaling");
        std::printf("%-28s %10.2f %10.2f %9.2f\n", "engine (workers)", engine1, engineK, engineScaling);
        std::printf("%-28s %10.2f %10.2f %9.2f\n", "plain write loop (threads)", loop1, loopK, loopScaling);
        std::printf("Target, engine scaling (%d / 1 workers) at least 0.8 of the write loop's: %s (ratio %.3f)\n",
                    maxWorkers, itemImageTarget ? "met" : "missed", ratio);
        missed = missed || !itemImageTarget;
        std::fflush(stdout);
    }

    // The same sheets through the real main window and its workers: the
    // tables, the log and the blocking signals on top of the engine. Each
    // window run is paired with an engine-only run of as many workers just
    // before it, so that a change in the machine's load moves both; the ratio
    // is the median over the pairs.
    std::printf("\nThrough the main window (offscreen), %d pairs of runs each:\n", windowRounds);
    std::printf("%7s %10s %14s %8s   %s\n", "workers", "sheets/s", "engine only", "ratio", "ratio of each pair");
    struct WindowFigure {
        int workers = 0;
        double ratio = 0.0;
    };
    QVector<WindowFigure> windowFigures;
    {
        const QString ini = dir.filePath(QStringLiteral("Ardentiq.ini"));
        setSettingsFilePathForTesting(ini);
        auto median = [](QVector<double> v) {
            std::sort(v.begin(), v.end());
            return v.isEmpty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        // Sheets per second through a fresh window; 0 when the exam cannot be opened.
        auto windowRun = [&](int processType, int *workers, bool last) {
            {
                QSettings s(ini, QSettings::IniFormat);
                s.setIniCodec("UTF-8");
                s.setValue(QStringLiteral("SettingAnchorAndProcess/ProcessType"), processType);
                s.setValue(QStringLiteral("SettingImage/SubjectImageFormatIndex"), 0);
            }
            MainWindow window;
            if (!openFixtureExam(window, fx, windowExam.examId()))
                return 0.0;
            QElapsedTimer clock;
            clock.start();
            window.startProcess();
            *workers = window.processWorkers.size();
            // Sleeps until the next event, as the program's own event loop does
            // (the overload with a time limit would poll without sleeping).
            while (window.isProcessing())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double rate = sheets / (clock.nsecsElapsed() / 1e9);
            if (window.tableWidgetResults->rowCount() != sheets)
                std::printf("        %d result rows instead of %d\n", window.tableWidgetResults->rowCount(), sheets);
            if (last)
                QDir(window.examFolder()).removeRecursively();
            return rate;
        };
        const QVector<int> processTypes = maxWorkers == 1 ? QVector<int>{0} : QVector<int>{0, 1};
        for (int t = 0; t < processTypes.size(); ++t) {
            const int processType = processTypes[t];
            // Untimed: learns the window's worker count; the first one also
            // creates the exam folder's files, which the timed runs then
            // overwrite, as in the engine-only runs.
            int workers = 0;
            if (windowRun(processType, &workers, false) <= 0) {
                std::printf("the exam could not be opened\n");
                break;
            }
            QVector<double> windowRates, engineRates, ratios;
            for (int round = 0; round < windowRounds; ++round) {
                // Each run starts without the previous run's files still being
                // written back.
                ::sync();
                RecordingSink sink(paths);
                QElapsedTimer clock;
                clock.start();
                fx.run(sink, paths.size(), workers, &settings);
                const double engine = sheets / (clock.nsecsElapsed() / 1e9);
                const bool last = t == processTypes.size() - 1 && round == windowRounds - 1;
                ::sync();
                const double rate = windowRun(processType, &workers, last);
                windowRates << rate;
                engineRates << engine;
                ratios << rate / engine;
            }
            QStringList each;
            for (double r : qAsConst(ratios))
                each << QString::number(r, 'f', 2);
            const double ratio = median(ratios);
            windowFigures.push_back({workers, ratio});
            std::printf("%7d %10.2f %14.2f %8.2f   %s\n", workers, median(windowRates), median(engineRates), ratio,
                        qPrintable(each.join(QLatin1Char(' '))));
            std::fflush(stdout);
        }
        setSettingsFilePathForTesting(QString());
    }

    // Mark reading proper, without writing the item images: the objective
    // questions of an unturned page read into a folder that does not exist,
    // so every image write fails at once.
    double readingOnly = 0.0;
    {
        const int sheet = std::min(2, sheets - 1);
        const cv::Mat page = cv::imread(QFile::encodeName(paths[sheet * 2]).toStdString(), cv::IMREAD_GRAYSCALE);
        const QStringList origin = originOfSheet.split(QLatin1Char(','));
        const int ox = origin.value(0).toInt();
        const int oy = origin.value(1).toInt();
        const int rounds = 20;
        QElapsedTimer clock;
        clock.start();
        for (int r = 0; r < rounds; ++r) {
            for (const ObjectItem &item : fx.model().objectItems) {
                if (item.page == 1)
                    readObjectiveItem(page, item, 0.5f, ox, oy, 0, 200, QStringLiteral("/nonexistent"),
                                      QStringLiteral("0"));
            }
        }
        // Page 1 holds every question; spread over both pages like the other figures.
        readingOnly = double(clock.nsecsElapsed()) / 1e6 / rounds / 2.0;
    }
    const bool alignmentTarget = singleAlign + readingOnly < singleDecode;
    std::printf("\nOne worker, per page: decode %.1f ms, alignment %.1f ms, mark reading %.1f ms, "
                "item images %.1f ms\n",
                singleDecode, singleAlign, readingOnly, std::max(0.0, singleMarks - readingOnly));
    std::printf("Times are per page and summed over workers; \"marks\" in the table include writing the item "
                "images (two files per question) and the absent mark and code.\n");
    std::printf("Target, alignment + mark reading (without item images) below decoding (1 worker): %s\n", alignmentTarget ? "met" : "missed");
    std::printf("Target, k workers on k free cores at least 0.7 k times one worker (median speedups of the table: "
                "%s): %s\n",
                qPrintable(speedups.join(QLatin1Char(' '))), scalingTarget ? "met" : "missed");
    for (const WindowFigure &f : qAsConst(windowFigures))
        std::printf("Target, through the main window with %d worker%s at least 0.85 of the engine-only throughput: "
                    "%.3f, %s\n",
                    f.workers, f.workers == 1 ? "" : "s", f.ratio, f.ratio >= 0.85 ? "met" : "missed");
    for (const WindowFigure &f : qAsConst(windowFigures))
        missed = missed || f.ratio < 0.85;
    missed = missed || !alignmentTarget || !scalingTarget;

    // What syncing each file before it takes its name adds to a 1,000-sheet
    // run at the fastest worker count: the item images (two per objective
    // question, made again from the page at every run) and the whole-sheet
    // images (one per page, made again too).
    std::printf("\nSync cost, 1,000 sheets:\n");
    const double runSeconds = fastestRate > 0 ? 1000.0 / fastestRate : 0;
    const int itemFiles = int(fx.model().objectItems.size()) * 2 * 1000;
    reportSyncCost("item images of 4 KB", measureSyncCost(4 * 1024, 100), itemFiles, runSeconds);
    reportSyncCost("whole-sheet images of 150 KB", measureSyncCost(150 * 1024, 60), 2 * 1000, runSeconds);

    const bool geometryTarget = reportGeometryCost(dpi);
    missed = missed || !geometryTarget;
    missed = !costRows() || missed;

    // A missed target fails the run, as in the other benchmarks.
    return reportVerdict("recognition", !missed);
}
