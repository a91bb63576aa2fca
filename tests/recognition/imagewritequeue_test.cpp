// The item image writer of a recognition worker: what was queued is on disk
// after a drain, in the order queued, and a failed file stops nothing.

#include "fulldisk.h"
#include "imagewritequeue.h"
#include "testutil.h"

#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

cv::Mat patch(int width, int height, int grey)
{
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(grey));
}

// Pixels no encoder shrinks much: a file of several pages.
cv::Mat noise(int width, int height)
{
    cv::Mat image(height, width, CV_8UC1);
    cv::randu(image, 0, 256);
    return image;
}

QByteArray encodedPng(const cv::Mat &image)
{
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

} // namespace

class ImageWriteQueueTest : public QObject {
    Q_OBJECT
private slots:
    void testDrainWaitsForEveryFile();
    void testFailedWritesStopNothing();
    void testShortWriteTellsWhy();
    void testItemImageOverWhatStandsThere_data();
    void testItemImageOverWhatStandsThere();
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
    // A disk with no room left for an image larger than the one of an
    // earlier run: that one stays whole.
    const QString full = disk.filePath(QStringLiteral("full.png"));
    queue.write(full, patch(30, 30, 90), {});
    queue.drain();
    const QByteArray earlier = TestUtil::fileBytes(full);
    QVERIFY(disk.fill());
    queue.write(full, noise(100, 100), {});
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

void ImageWriteQueueTest::testItemImageOverWhatStandsThere_data()
{
    // An item image is written over the one of an earlier run where it
    // stands. `left` is what the name holds afterwards: "new" the image
    // written, "earlier" the earlier file, byte for byte, "none" nothing.
    QTest::addColumn<QString>("there");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("reason");   // the failure's words; empty: written
    QTest::newRow("nothing") << "none" << "new" << QString();
    QTest::newRow("a larger image") << "larger" << "new" << QString();
    QTest::newRow("a smaller image") << "smaller" << "new" << QString();
    // A full disk where the new image fits into the earlier one's room.
    QTest::newRow("a larger image, disk full") << "larger, full" << "new" << QString();
    QTest::newRow("a smaller image, disk full") << "smaller, full" << "earlier" << "disk";
    QTest::newRow("nothing, disk full") << "none, full" << "none" << "disk";
    QTest::newRow("a smaller image, file size limit below the new one")
        << "smaller, limit" << "earlier" << QStringLiteral("文件过大 (%1)").arg(QString::fromLocal8Bit(std::strerror(EFBIG)));
    // Where another file's bytes are reached through the name, they stay.
    QTest::newRow("a link to another student's image") << "link" << "new" << QString();
    QTest::newRow("a second name of the image") << "hard link" << "new" << QString();
    QTest::newRow("a folder") << "folder" << "earlier"
                              << QStringLiteral("是文件夹，不是文件 (%1)").arg(QString::fromLocal8Bit(std::strerror(EISDIR)));
    QTest::newRow("a pipe") << "pipe" << "earlier" << QStringLiteral("不是普通文件");
}

void ImageWriteQueueTest::testItemImageOverWhatStandsThere()
{
    QFETCH(QString, there);
    QFETCH(QString, left);
    QFETCH(QString, reason);
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString path = disk.filePath(QStringLiteral("2026001-7-b.png"));
    const QString other = disk.filePath(QStringLiteral("2026002-7-b.png"));
    // Of two pages' room and of a few bytes.
    const cv::Mat large = noise(80, 80);
    const cv::Mat small = patch(40, 12, 0);
    const cv::Mat image = there.startsWith(QLatin1String("larger")) ? small : large;
    QByteArray earlier;
    if (there.startsWith(QLatin1String("larger")) || there.startsWith(QLatin1String("smaller"))) {
        earlier = encodedPng(there.startsWith(QLatin1String("larger")) ? large : small);
        QVERIFY(TestUtil::writeFile(path, earlier));
    } else if (there == QLatin1String("link")) {
        earlier = encodedPng(small);
        QVERIFY(TestUtil::writeFile(other, earlier));
        QVERIFY(QFile::link(other, path));
    } else if (there == QLatin1String("hard link")) {
        earlier = encodedPng(small);
        QVERIFY(TestUtil::writeFile(other, earlier));
        QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    } else if (there == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (there == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    if (there.endsWith(QLatin1String(", full"))) {
        if (!disk.realDisk() && left == QLatin1String("new"))
            QSKIP("a file size limit stands in for a full disk here: no write fits under it");
        QVERIFY(disk.fill());
        if (reason == QLatin1String("disk"))
            reason = disk.reason();
    }
    rlimit before {};
    const bool limited = there.endsWith(QLatin1String(", limit"));
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    if (limited) {
        QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
        rlimit tight = before;
        tight.rlim_cur = rlim_t(encodedPng(image).size() - 1);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
    }
    QString why;
    const bool written = writeItemImage(path, image, {}, &why);
    if (limited)
        setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    disk.release();

    QCOMPARE(written, reason.isEmpty());
    QVERIFY2(why.endsWith(reason), qPrintable(why));
    if (left == QLatin1String("new"))
        QCOMPARE(TestUtil::fileBytes(path), encodedPng(image));
    else if (left == QLatin1String("earlier") && !earlier.isEmpty())
        QCOMPARE(TestUtil::fileBytes(path), earlier);
    else if (left == QLatin1String("none"))
        QVERIFY(!QFileInfo::exists(path));
    if (there == QLatin1String("link") || there == QLatin1String("hard link")) {
        QCOMPARE(TestUtil::fileBytes(other), earlier);
        QVERIFY(!QFileInfo(path).isSymLink());
    }
    // Nothing beside it: no temporary file, no second copy.
    QStringList expected;
    if (left != QLatin1String("none") && there != QLatin1String("folder"))
        expected << QFileInfo(path).fileName();
    if (there.contains(QLatin1String("link")))
        expected << QFileInfo(other).fileName();
    QCOMPARE(disk.entries(), expected);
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
