// A subjective block that cannot be written (a full disk, something in the
// way) is a failure whose message names the file and the system's reason,
// and leaves the file as it was.

#include "fulldisk.h"
#include "subjectcutter.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

class SubjectWriteTest : public QObject {
    Q_OBJECT
private slots:
    void testWriteFailureNamed_data();
    void testWriteFailureNamed();
};

void SubjectWriteTest::testWriteFailureNamed_data()
{
    QTest::addColumn<QString>("blocker");   // what stands where the file goes
    QTest::addColumn<QString>("reason");    // the system's words; "disk" for the full disk's
    // The disk fills up: the image of an earlier run stays whole.
    QTest::newRow("full disk") << "full" << "disk";
    QTest::newRow("folder in the way") << "folder" << QString();
    // A link to a device is not followed into it.
    QTest::newRow("link to a device") << "device" << QStringLiteral("/dev/full 不是普通文件");
}

void SubjectWriteTest::testWriteFailureNamed()
{
    QFETCH(QString, blocker);
    QFETCH(QString, reason);
    if (blocker == QLatin1String("device") && !QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("this system has no /dev/full");
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString target = disk.filePath(QStringLiteral("2026001-1-3.png"));
    QByteArray earlier;
    if (blocker == QLatin1String("full")) {
        earlier = QByteArray(300, 'e');
        QVERIFY(TestUtil::writeFile(target, earlier));
        QVERIFY(disk.fill());
        reason = disk.reason();
    } else if (blocker == QLatin1String("device")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), target));
    } else {
        QVERIFY(QDir().mkdir(target));
    }

    cv::Mat page(400, 300, CV_8UC1);
    cv::randu(page, 0, 256);
    bool ok = true;
    QString message;
    cutSubjectImage(page, disk.path(), QStringLiteral("2026001"), 1, 3, 10, 10, 200, 300, 0, 0,
                    QStringLiteral("png"), {}, false, 1.0f, ok, message);
    disk.release();
    QVERIFY(!ok);
    const QString head = QStringLiteral("考号：2026001 页：1 块：3 主观题图片无法写入文件 %1：").arg(target);
    QVERIFY2(message.startsWith(head), qPrintable(message));
    QVERIFY2(message.size() > head.size(), "no reason given");
    if (!reason.isEmpty())
        QVERIFY2(message.endsWith(reason), qPrintable(message));
    if (!earlier.isEmpty()) {
        QCOMPARE(TestUtil::fileBytes(target), earlier);
        QCOMPARE(disk.entries(), QStringList{QStringLiteral("2026001-1-3.png")});   // no temporary file left
    }
}

QTEST_GUILESS_MAIN(SubjectWriteTest)
#include "subjectwrite_test.moc"
