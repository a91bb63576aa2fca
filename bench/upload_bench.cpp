// Image upload throughput of the result table's pool: 200 subjective block
// images of a 300 dpi scan (about 1200 x 400 pixels, JPEG) go to the local
// image server, the token service and the bucket service, all on 127.0.0.1
// over HTTPS, with 1 to 8 upload threads. Prints images per second and how
// well the pool keeps its threads busy: the rate with N threads against N
// times the single-thread rate (target 80%).
//
// Each store is measured twice: as it answers on loopback (no latency), and
// with a fixed latency per request, which stands in for a store across a
// network. Only the second says whether the pool keeps N transfers going;
// the first is bounded by whatever serialises (the one-threaded local
// service, the GUI thread's bookkeeping).

#include "benchreport.h"
#include "benchwindow.h"
#include "imageuploadservices.h"
#include "mainwindow.h"
#include "mytablewidgetresult.h"
#include "omrresources.h"
#include "platformrequest.h"
#include "settingsfile.h"
#include "unattended.h"

#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <cstdio>

using namespace ImageUploadServices;

namespace {

// A cut answer block: off-white paper with scanner noise, the printed frame,
// and a few lines of pen strokes.
QByteArray answerBlockJpeg(quint32 seed, int quality)
{
    // Each grey pixel starts at 236 plus a random 0 to 13, so the paper runs from 236 to 249 and
    // the JPEG encoder has noise to encode rather than a flat field.
    QImage image(1200, 400, QImage::Format_Grayscale8);
    // The seed fixes every random draw, so a given seed always yields the same image; main passes
    // 1000 + i, so every block differs.
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            line[x] = uchar(236 + random.bounded(14));
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 3));
    // The frame is inset by 4 pixels and shrunk by 9, so the 3-pixel pen stays inside the 1200 x
    // 400 image.
    painter.drawRect(4, 4, image.width() - 9, image.height() - 9);
    // The label is seed % 30 + 1: seed 1000 gives 10 + 1, drawn as "11.".
    painter.drawText(20, 36, QStringLiteral("%1.").arg(seed % 30 + 1));
    // There are four stroke rows, on baselines 80, 160, 240 and 320. Each row walks x from 60 to
    // 99 until it passes 1100.
    for (int row = 0; row < 4; ++row) {
        double x = 60 + random.bounded(40);
        const double baseline = 80 + row * 80;
        while (x < 1100) {
            QPainterPath stroke;
            stroke.moveTo(x, baseline + random.bounded(20) - 10);
            // Each stroke is four cubic segments, each advancing x by 6 to 19, so a stroke spans
            // about 24 to 76 pixels. A gap of 8 to 25 pixels follows it.
            for (int k = 0; k < 4; ++k) {
                const double nx = x + 6 + random.bounded(14);
                stroke.cubicTo(x + random.bounded(20), baseline - 30 + random.bounded(60), nx - random.bounded(10),
                               baseline - 30 + random.bounded(60), nx, baseline + random.bounded(24) - 12);
                x = nx;
            }
            painter.setPen(QPen(QColor(25 + int(random.bounded(40)), 25, 25), 2 + random.bounded(2.0)));
            painter.drawPath(stroke);
            x += 8 + random.bounded(18);
        }
    }
    // Painting is finished on the image before it is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The JPEG stays in memory; main writes it to disk and sums its size.
    image.save(&buffer, "JPG", quality);
    return bytes;
}

// Runs the event loop until `done` holds or the time is up.
template <class Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    // Every 2 ms the timer checks the predicate and the clock, and quits the loop once either is
    // met.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start(2);
    // If the condition already holds, exec is skipped. Otherwise the event loop runs the upload's
    // queued work while waiting.
    if (!done())
        loop.exec();
    // The predicate is checked once more, so false means the time ran out with the condition still
    // unmet.
    return done();
}

enum class Store { Local, Token, Bucket };

const char *storeLabel(Store s)
{
    switch (s) {
    case Store::Local: return "local image server";
    case Store::Token: return "token service";
    case Store::Bucket: return "bucket service";
    }
    // A value outside the three stores gets an empty label.
    return "";
}

} // namespace

int main(int argc, char **argv)
{
    preferOffscreen();
    QApplication app(argc, argv);
    initOmrResources();
    UnattendedBoxes boxes;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Image upload pool benchmark"));
    parser.addHelpOption();
    const QCommandLineOption imagesOption(QStringLiteral("images"), QStringLiteral("Images per run."),
                                          QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption latencyOption(QStringLiteral("latency"),
                                           QStringLiteral("Store latency per request for the second series (ms)."),
                                           QStringLiteral("ms"), QStringLiteral("20"));
    parser.addOption(imagesOption);
    parser.addOption(latencyOption);
    parser.process(app);
    const int columns = 4;
    // Rows are the requested image count divided by the four columns, rounded down and at least 1.
    // For example, --images 202 gives 50 rows and 200 images, and --images 3 still gives one row
    // of 4 images.
    const int rows = std::max(1, parser.value(imagesOption).toInt() / columns);
    const int images = rows * columns;
    // The second series always has some delay: --latency 0 or a non-number becomes 1 ms.
    const int latencyMs = std::max(1, parser.value(latencyOption).toInt());

    QTemporaryDir dir;
    PlatformSimulator sim;
    QString error;
    // Either failure ends the run with status 1 before any window or image exists.
    if (!dir.isValid() || !startLocalPlatform(sim, &error)) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("VOSTRA_TOKEN_QUERY_HOST", sim.host().toUtf8());
    // The key-check path on the simulator is answered with code 200.
    sim.setReply(QStringLiteral("/school/S01/client/key-check"),
                 PlatformSimulator::json(QJsonObject{{"code", 200}, {"message", "1001"}}));
    const QString ini = dir.filePath(QStringLiteral("Ardentiq.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(QStringLiteral("Account/CustomerType"), QStringLiteral("school"));
        settings.setValue(QStringLiteral("Account/CustomerCode"), QStringLiteral("S01"));
        settings.setValue(QStringLiteral("Account/DataKey"), QStringLiteral("k1"));
    }
    setSettingsFilePathForTesting(ini);

    LocalImageServer local;
    TokenService token;
    BucketService bucket;
    local.install(sim);
    token.install(sim);
    bucket.install(sim);

    // The images, as the recognition workers would have cut them.
    QStringList paths;
    qint64 totalBytes = 0;
    // The image files are written once and reused by every run; totalBytes gives the average size
    // printed below.
    for (int i = 0; i < images; ++i) {
        const QByteArray bytes = answerBlockJpeg(quint32(1000 + i), 75);
        const QString path = dir.filePath(QStringLiteral("block-%1.jpg").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        totalBytes += bytes.size();
        paths << path;
    }
    // The printed default is idealThreadCount clamped to 4..8, for example 2 cores give 4 and 16
    // give 8. The runs below set their own counts.
    printf("%d images of 1200x400, JPEG quality 75, %.1f KiB each on average; %d upload threads by default here\n",
           images, double(totalBytes) / images / 1024.0, std::min(8, std::max(4, QThread::idealThreadCount())));

    // The exam's folder, should the upload write one, is this run's own.
    const BenchExamFolder exam;
    MainWindow w;
    MyTableWidgetResult *t = w.tableWidgetResults;
    w.examId = exam.examId();
    // The header is the first column's key followed by "1-1" to "1-4", one column per image in a
    // row.
    QStringList keys{QStringLiteral("考号")};
    for (int c = 1; c <= columns; ++c)
        keys << QStringLiteral("1-%1").arg(c);
    w.resultHeaders = keys;
    t->setColumnCount(keys.size());
    t->setHorizontalHeaderLabels(keys);
    t->setRowCount(rows);
    // Each row's first cell is a number counting up from 100000.
    for (int r = 0; r < rows; ++r)
        t->setItem(r, 0, new QTableWidgetItem(QString::number(100000 + r)));

    // 1 must come first: its rate is the reference that the other counts are measured against.
    const int threadCounts[] = {1, 4, 6, 8};
    bool allStored = true;
    bool allBusy = true;
    for (Store store : {Store::Local, Store::Token, Store::Bucket}) {
        // Every store's fields are filled on each pass; localServer alone selects the local image
        // server.
        w.localServer = store == Store::Local;
        w.localServerAddress = sim.baseUrl();
        w.localServerPassword = local.password();
        w.sheetUploadTimeout = 10;
        w.myUpload.storageTimeoutSeconds = 30;
        if (store == Store::Token) {
            w.myUpload.cloudServer = 0;
            w.myUpload.uploadToken = token.issueToken();
            w.myUpload.qiniuDomain = QStringLiteral("https://img.example/t");
        } else if (store == Store::Bucket) {
            w.myUpload.cloudServer = 1;
            w.myUpload.ossBucketName = bucket.bucket();
            w.myUpload.accessKeyId = bucket.keyId();
            w.myUpload.accessKeySecret = bucket.secret();
            w.myUpload.endpoint = sim.host();
            w.myUpload.ossDomain = QStringLiteral("https://img.example/b");
        }
        // The chosen service is the one cleared, delayed and counted for each run.
        ServiceBase &service = store == Store::Local ? static_cast<ServiceBase &>(local)
            : store == Store::Token ? static_cast<ServiceBase &>(token) : static_cast<ServiceBase &>(bucket);

        for (int latency : {0, latencyMs}) {
            printf("\n%s, %d ms store latency\n", storeLabel(store), latency);
            printf("  threads   seconds   images/s   vs threads x single   busy\n");
            double single = 0;
            for (int threads : threadCounts) {
                // Clearing first makes objects().size() count only this run's uploads.
                service.clear();
                service.setDelay(latency);
                sim.clearRequests();
                w.textEditLog->clear();
                // Every run puts back a "×" cell carrying its local path, so all images are
                // uploaded again. Image i sits at row i/4, column 1 + i%4; for example, i = 9 goes
                // to row 2, column 2.
                for (int i = 0; i < images; ++i) {
                    auto *cell = new QTableWidgetItem(QStringLiteral("×"));
                    cell->setData(ResultLocalPathRole, paths[i]);
                    t->setItem(i / columns, 1 + i % columns, cell);
                }
                t->uploadThreadCount = threads;
                QElapsedTimer clock;
                clock.start();
                t->startUpload(false, 0, 0);
                // The wait is up to 600000 ms for the pool to stop and its thread list to empty. A
                // timeout leaves ended false.
                const bool ended = waitUntil([t] { return !t->uploading && t->uploadThreads.isEmpty(); }, 600000);
                const double seconds = clock.nsecsElapsed() / 1e9;

                int uploaded = 0;
                for (int i = 0; i < images; ++i)
                    uploaded += t->item(i / columns, 1 + i % columns)->text() == QStringLiteral("√") ? 1 : 0;
                // A run is complete only if it ended, every cell shows "√", and the service holds
                // exactly one object per image.
                const bool complete = ended && uploaded == images && service.objects().size() == images;
                allStored = allStored && complete;
                const double rate = images / seconds;
                if (threads == 1) {
                    single = rate;
                    printf("  %7d   %7.2f   %8.1f   %19s   %s\n", threads, seconds, rate, "(reference)",
                           complete ? "" : "INCOMPLETE");
                } else {
                    // Efficiency is the rate over threads times the single-thread rate. For
                    // example, 10/s single and 34/s with 4 threads give 34/40 = 85%, which counts
                    // as busy.
                    const double efficiency = rate / (threads * single);
                    const bool busy = efficiency >= 0.8;
                    // Only the latency series decides allBusy; the loopback figures are printed
                    // for reference.
                    if (latency > 0)
                        allBusy = allBusy && busy;
                    printf("  %7d   %7.2f   %8.1f   %18.0f%%   %s%s\n", threads, seconds, rate, efficiency * 100,
                           busy ? "yes" : "no", complete ? "" : "  INCOMPLETE");
                }
                fflush(stdout);
            }
        }
    }
    printf("\nevery image stored once per run: %s\n", allStored ? "yes" : "NO");
    printf("pool keeps every thread busy with store latency (>= 80%% of threads x single): %s\n",
           allBusy ? "yes" : "no");
    // The settings path is reset before exit.
    setSettingsFilePathForTesting(QString());
    // The verdict passes only if every run was complete and every latency run kept its threads
    // busy.
    return reportVerdict("upload", allStored && allBusy);
}
