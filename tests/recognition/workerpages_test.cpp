// One worker reading sheet after sheet keeps its memory from page to page: a
// page file cut short after a whole sheet was read must fail its sheet, never
// be read as the page the worker held before, and the next sheet reads as
// its own.

#include "pipelinefixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <vector>

namespace {

// The page file again in the format of `suffix`, beside it; empty when it
// cannot be written.
QString rewrittenAs(const QString &path, const QString &suffix, const std::vector<int> &params)
{
    const cv::Mat page = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
    const QFileInfo info(path);
    const QString target = info.path() + QLatin1Char('/') + info.completeBaseName() + QLatin1Char('.') + suffix;
    if (page.empty() || !cv::imwrite(QFile::encodeName(target).toStdString(), page, params))
        return QString();
    return target;
}

bool cutShort(const QString &path, double share)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.resize(qint64(double(file.size()) * share));
}

} // namespace

class WorkerPagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void testPageCutShortAfterAWholeSheet_data();
    void testPageCutShortAfterAWholeSheet();

private:
    QTemporaryDir m_dir;
};

void WorkerPagesTest::testPageCutShortAfterAWholeSheet_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<std::vector<int>>("params");
    QTest::addColumn<double>("share");

    // TIFF and WebP decoders give up before they touch the pixels; the JPEG
    // and PNG decoders would fill in what is missing.
    QTest::newRow("TIFF cut in its header") << "tif" << std::vector<int>() << 0.001;
    QTest::newRow("TIFF cut in its strips") << "tif" << std::vector<int>() << 0.5;
    QTest::newRow("WebP cut") << "webp" << std::vector<int>{cv::IMWRITE_WEBP_QUALITY, 101} << 0.3;
    QTest::newRow("BMP cut") << "bmp" << std::vector<int>() << 0.6;
    QTest::newRow("PNG cut") << "png" << std::vector<int>() << 0.6;
    QTest::newRow("JPEG cut") << "jpg" << std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 95} << 0.9;
    QTest::newRow("progressive JPEG cut")
        << "jpg" << std::vector<int>{cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_PROGRESSIVE, 1} << 0.9;
}

void WorkerPagesTest::testPageCutShortAfterAWholeSheet()
{
    QFETCH(QString, suffix);
    QFETCH(std::vector<int>, params);
    QFETCH(double, share);

    const QString exam = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150), exam);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));

    // Sheets A, B and C of one size, all in the row's format; B's first page
    // is cut short.
    QVector<StudentMarks> students;
    QStringList paths;
    for (int s = 0; s < 3; ++s) {
        StudentMarks marks = StudentMarks::random(fx.spec(), quint32(21 + s));
        students << marks;
        fx.addStudent(fx.spec().expectedCode(marks), 200 + s);
        for (const QString &png : fx.writeStudent(marks, Distortion(), s)) {
            const QString page = rewrittenAs(png, suffix, params);
            QVERIFY2(!page.isEmpty(), qPrintable(png));
            paths << page;
        }
    }
    QCOMPARE(paths.size(), 6);
    QVERIFY(cutShort(paths[2], share));

    RecordingSink sink(paths);
    fx.run(sink, paths.size(), 1);

    const QVector<RecordingSink::ImageRow> rows = sink.imageRows();
    const QString failure = rows.at(2).result;
    QVERIFY2(failure.startsWith(QStringLiteral("答卷图片")) && failure.contains(paths[2]), qPrintable(failure));
    QVERIFY2(rows.at(3).result.isEmpty(), qPrintable(rows.at(3).result));
    for (int r : {0, 1, 4, 5})
        QVERIFY2(rows.at(r).result == QStringLiteral("√"), qPrintable(rows.at(r).result));
    // Read as A's first page, B would have come out as A's duplicate.
    for (const QString &line : sink.logLines())
        QVERIFY2(!line.contains(QStringLiteral("重复")), qPrintable(line));
    QVERIFY(!sink.resultFor(fx.spec().expectedCode(students.at(1))));

    for (int s : {0, 2}) {
        const RecordingSink::ResultRow *result = sink.resultFor(fx.spec().expectedCode(students.at(s)));
        QVERIFY(result);
        QCOMPARE(result->studentId, 200 + s);
        QCOMPARE(result->pagePaths, paths.mid(s * 2, 2));
        QVERIFY(!result->objectives.isEmpty());
        for (auto o = result->objectives.cbegin(); o != result->objectives.cend(); ++o)
            QCOMPARE(o->marks, fx.spec().expectedAnswer(students.at(s), o.key()));
    }
}

QTEST_GUILESS_MAIN(WorkerPagesTest)
#include "workerpages_test.moc"
