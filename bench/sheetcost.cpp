// One measuring process for the recognition benchmark: one worker over a
// list of rendered pages, with the program's own image settings (PNG cuts at
// level 3). Prints "<processor ms of the run> <sheets> <digest>"; the digest
// covers every result the worker reported, in order, and the decoded pixels
// of every file it wrote, so that two builds can be compared on what they
// read and wrote, whatever bytes their encoders chose. Kept to what the
// recognition engine has long offered, so that an older build of the engine
// can run it too.

#include "pagememory.h"
#include "pipelinefixture.h"
#include "recordingsink.h"
#include "sheetrenderer.h"

#include <QGuiApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <ctime>

namespace {

double processCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QByteArray digestOf(const RecordingSink &sink, const QString &examDir)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (const QString &event : sink.events())
        hash.addData(event.toUtf8() + '\n');
    for (const char *sub : {"codes", "objects", "subjects", "optionals"}) {
        const QDir dir(examDir + QLatin1Char('/') + QLatin1String(sub));
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            hash.addData(name.toUtf8());
            const cv::Mat pixels =
                cv::imread(QFile::encodeName(dir.filePath(name)).toStdString(), cv::IMREAD_UNCHANGED);
            if (pixels.empty())
                continue;
            const cv::Mat packed = pixels.isContinuous() ? pixels : pixels.clone();
            hash.addData(reinterpret_cast<const char *>(packed.data), int(packed.total() * packed.elemSize()));
        }
    }
    return hash.result().toHex().left(12);
}

} // namespace

int main(int argc, char **argv)
{
    // As the processing program starts.
    keepPageBlocksOnHeap();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: %s <page list> <dpi>\n", argv[0]);
        return 2;
    }
    QFile list(args.at(1));
    if (!list.open(QIODevice::ReadOnly))
        return 1;
    QStringList paths = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (paths.size() < 3)
        return 1;
    const QString examDir = paths.takeFirst();
    const int sheets = paths.size() / 2;
    const RecognitionSettings settings;   // PNG cuts at level 3, as an ini without those keys
    PipelineFixture fx(SheetSpec::benchmark(SheetSpec::BlackRectangles, args.at(2).toInt()), examDir, settings);
    if (!fx.ok())
        return 1;
    for (int s = 0; s < sheets; ++s)
        fx.addStudent(QStringLiteral("%1").arg(2026000000 + s), s + 1);
    RecordingSink sink(paths);
    const double start = processCpuMs();
    fx.run(sink, paths.size(), 1, &settings);
    const double spent = processCpuMs() - start;
    std::printf("%.1f %d %s\n", spent, sheets, digestOf(sink, examDir).constData());
    return 0;
}
