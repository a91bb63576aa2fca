// The item image writer of a recognition worker: what was queued is on disk
// after a drain, in the order queued, and a failed file stops nothing.

#include "fulldisk.h"
#include "imagewritequeue.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <sys/resource.h>

namespace {

cv::Mat patch(int width, int height, int grey)
{
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(grey));
}

} // namespace

class ImageWriteQueueTest : public QObject {
    Q_OBJECT
private slots:
    void testDrainWaitsForEveryFile();
    void testFailedWritesStopNothing();
    void testShortWriteTellsWhy();
    void testDestructionWritesWhatIsQueued();
};

void ImageWriteQueueTest::testDrainWaitsForEveryFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ImageWriteQueue queue;
    const int count = 150;
    for (int i = 0; i < count; ++i) {
        const QString base = dir.filePath(QStringLiteral("题-%1").arg(i));
        queue.write(base + QStringLiteral("-o.jpg"), patch(40 + i, 20, 128), {cv::IMWRITE_JPEG_QUALITY, 60});
        queue.write(base + QStringLiteral("-b.png"), patch(40 + i, 20, 0), {cv::IMWRITE_PNG_COMPRESSION, 5});
    }
    // The same file twice: the later image is the one left.
    queue.write(dir.filePath(QStringLiteral("same.png")), patch(5, 5, 10), {});
    queue.write(dir.filePath(QStringLiteral("same.png")), patch(7, 3, 200), {});
    queue.drain();

    for (int i = 0; i < count; ++i) {
        const QString base = dir.filePath(QStringLiteral("题-%1").arg(i));
        QCOMPARE(TestUtil::readGrey(base + QStringLiteral("-o.jpg")).cols, 40 + i);
        QCOMPARE(TestUtil::readGrey(base + QStringLiteral("-b.png")).cols, 40 + i);
    }
    const cv::Mat same = TestUtil::readGrey(dir.filePath(QStringLiteral("same.png")));
    QCOMPARE(same.cols, 7);
    QCOMPARE(int(same.at<uchar>(0, 0)), 200);

    // A drain with nothing queued returns at once, and the queue goes on.
    queue.drain();
    queue.write(dir.filePath(QStringLiteral("later.png")), patch(3, 3, 0), {});
    queue.drain();
    QVERIFY(!TestUtil::readGrey(dir.filePath(QStringLiteral("later.png"))).empty());
}

void ImageWriteQueueTest::testFailedWritesStopNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The disk is mounted in this thread's own mount namespace: made before
    // the queue starts its thread, that thread sees it too (one started
    // earlier would write beneath it, on the real disk).
    FullDisk disk;
    QVERIFY(disk.isValid());
    ImageWriteQueue queue;
    queue.write(dir.filePath(QStringLiteral("missing/a.png")), patch(4, 4, 0), {});   // no such folder
    queue.write(dir.filePath(QStringLiteral("a.unknown")), patch(4, 4, 0), {});       // OpenCV throws
    queue.write(dir.filePath(QStringLiteral("empty.png")), cv::Mat(), {});            // OpenCV throws
    queue.write(dir.filePath(QStringLiteral("b.png")), patch(6, 4, 0), {});
    queue.drain();
    // A disk with no room left: the image of an earlier run stays whole.
    const QString full = disk.filePath(QStringLiteral("full.png"));
    queue.write(full, patch(30, 30, 90), {});
    queue.drain();
    const QByteArray earlier = TestUtil::fileBytes(full);
    QVERIFY(disk.fill());
    queue.write(full, patch(40, 40, 0), {});
    queue.drain();
    disk.release();
    QCOMPARE(TestUtil::readGrey(dir.filePath(QStringLiteral("b.png"))).cols, 6);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("a.unknown"))));
    QCOMPARE(TestUtil::fileBytes(full), earlier);
    QCOMPARE(disk.entries(), QStringList{QStringLiteral("full.png")});   // no temporary file left

    // Each failure is kept with its file and reason, once.
    const QStringList failures = queue.takeFailures();
    QCOMPARE(failures.size(), 4);
    QVERIFY(failures.at(0).startsWith(dir.filePath(QStringLiteral("missing/a.png")) + QStringLiteral("：")));
    QVERIFY2(failures.at(0).contains(QStringLiteral("找不到文件夹 (")), qPrintable(failures.at(0)));
    QVERIFY(failures.at(1).startsWith(dir.filePath(QStringLiteral("a.unknown")) + QStringLiteral("：图片无法编码")));
    QVERIFY(failures.at(3).startsWith(full + QStringLiteral("：")));
    QVERIFY2(failures.at(3).endsWith(disk.reason()), qPrintable(failures.at(3)));
    QVERIFY(queue.takeFailures().isEmpty());
}

void ImageWriteQueueTest::testShortWriteTellsWhy()
{
    // A disk that fills up part way through a file: the first write ends
    // short without an error of its own. A file size limit does the same.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    rlimit before{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    if (before.rlim_cur != RLIM_INFINITY && before.rlim_cur < 100000)
        QSKIP("the file size limit is already low");
    const QString path = dir.filePath(QStringLiteral("big.png"));
    const std::vector<uchar> bytes(50000, 7);
    QString reason;
    bool written = false;
    {
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = 1000;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        written = writeFileBytes(path, bytes, &reason);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);
    }
    QVERIFY(!written);
    QVERIFY2(reason.startsWith(QStringLiteral("只写入了 1000 / 50000 字节：")), qPrintable(reason));
    QVERIFY2(reason.size() > QStringLiteral("只写入了 1000 / 50000 字节：").size(), qPrintable(reason));
    QVERIFY2(!reason.contains(QStringLiteral("Unknown error")) && !reason.contains(QStringLiteral("未知错误")),
             qPrintable(reason));
    // Nothing is left under the name, nor beside it.
    QVERIFY(!QFile::exists(path));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void ImageWriteQueueTest::testDestructionWritesWhatIsQueued()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        ImageWriteQueue queue;
        for (int i = 0; i < 50; ++i)
            queue.write(dir.filePath(QStringLiteral("%1.png").arg(i)), patch(10, 10, i), {});
    }
    for (int i = 0; i < 50; ++i)
        QVERIFY(!TestUtil::readGrey(dir.filePath(QStringLiteral("%1.png").arg(i))).empty());
    {
        ImageWriteQueue unused;   // never started a thread; ends without one
    }
}

QTEST_GUILESS_MAIN(ImageWriteQueueTest)
#include "imagewritequeue_test.moc"
