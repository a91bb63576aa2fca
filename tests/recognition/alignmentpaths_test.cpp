// The printed-text descriptor matching against cv::BFMatcher's own
// cross-check (OMR_REFERENCE_ALIGNMENT): the matches themselves, every
// search before and after the deskew, and whole sheets of both anchor kinds
// must come out the same to the last pixel, signal for signal.

#include "anchors.h"
#include "featurealign.h"
#include "pipelinefixture.h"
#include "recordingsink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

// Registering these types lets QTest data columns and QFETCH carry them; each row of
// testSheetsReadTheSame_data stores an anchor kind and a distortion.
Q_DECLARE_METATYPE(SheetSpec::AnchorKind)
Q_DECLARE_METATYPE(Distortion)

namespace {

// Switches the general routines on for its lifetime.
class ReferenceAlignment {
public:
    // The variable is set on construction and removed on destruction, so the tests open a nested
    // block around exactly the calls that must take the reference path; every call after the
    // closing brace runs with the variable absent.
    ReferenceAlignment() { qputenv("OMR_REFERENCE_ALIGNMENT", "1"); }
    ~ReferenceAlignment() { qunsetenv("OMR_REFERENCE_ALIGNMENT"); }
};

// Every file under `dir` (subjective cuts of the turned pages, item images)
// by its path relative to `dir`.
QMap<QString, QByteArray> filesUnder(const QString &dir)
{
    // Keys are the folder name, a slash and the file name, so equal names in different folders
    // stay apart; a file that cannot be opened is left out rather than stored empty.
    QMap<QString, QByteArray> files;
    const QDir root(dir);
    // Only these four folders are read, so anything else under `dir` takes no part in the
    // comparison.
    for (const char *sub : {"codes", "objects", "subjects", "optionals"}) {
        QDir d(root.filePath(QLatin1String(sub)));
        for (const QString &name : d.entryList(QDir::Files, QDir::Name)) {
            QFile f(d.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                files.insert(QLatin1String(sub) + QLatin1Char('/') + name, f.readAll());
        }
    }
    return files;
}

// Holds every output of one locateByFeatures call, defaulting to not found at angle 0, so two
// calls can be compared field by field.
struct Located {
    bool found = false;
    cv::Point offset;
    float angle = 0.0f;
    QString error;
    FeatureMatchGeometry geometry;
};

// All tuning values come from the one settings object, so two calls on equal pages differ only in
// whether OMR_REFERENCE_ALIGNMENT is set at the time.
Located locate(const TemplatePage &tp, const cv::Mat &page, const RecognitionSettings &s)
{
    Located r;
    locateByFeatures(tp, page, s.maxSceneFeaturePointCount, s.maxFeaturePointDistance, s.featurePointSearchScale,
                     s.featurePointSearchLevel, s.miniMatchFeaturePointCount, s.matchAreaErrorMargin, r.found,
                     r.offset, r.angle, r.error, nullptr, &r.geometry);
    return r;
}

// A failing QCOMPARE returns from this helper only; the calling test carries on to its next check.
void compareLocated(const Located &a, const Located &b)
{
    QCOMPARE(a.found, b.found);
    QCOMPARE(a.error, b.error);
    QCOMPARE(a.offset, b.offset);
    QCOMPARE(a.angle, b.angle);   // exact: the same matches give the same fit
    QCOMPARE(a.geometry.scaleX, b.geometry.scaleX);
    QCOMPARE(a.geometry.scaleY, b.geometry.scaleY);
    QCOMPARE(a.geometry.patchShift, b.geometry.patchShift);
    QCOMPARE(a.geometry.pointsMean, b.geometry.pointsMean);
    QCOMPARE(a.geometry.patchMeanShift, b.geometry.patchMeanShift);
    QCOMPARE(a.geometry.templateLineAngle, b.geometry.templateLineAngle);
}

// What cv::BFMatcher's cross-check gives, compared field by field. The
// caller stops at the first failure (QTest::currentTestFailed).
void compareWithGeneralMatcher(const cv::Mat &query, const cv::Mat &train)
{
    // With cross-check on, BFMatcher keeps a pair only when each descriptor is the other's
    // nearest; NORM_HAMMING2 sums differences over two-bit groups.
    std::vector<cv::DMatch> expected;
    cv::BFMatcher(cv::NORM_HAMMING2, true).match(query, train, expected);
    const std::vector<cv::DMatch> matches = matchDescriptors(query, train);
    // Sizes are compared before the loop so it never reads past `expected`, and entries are
    // compared by position, so the matches must come in the same order, not merely form the same
    // set.
    QCOMPARE(int(matches.size()), int(expected.size()));
    for (size_t i = 0; i < matches.size(); ++i) {
        QCOMPARE(matches[i].queryIdx, expected[i].queryIdx);
        QCOMPARE(matches[i].trainIdx, expected[i].trainIdx);
        QCOMPARE(matches[i].imgIdx, expected[i].imgIdx);
        QCOMPARE(matches[i].distance, expected[i].distance);
    }
}

// `rows` descriptors `width` bytes wide, each a copy of one of `pool` random
// rows (every row its own when `pool` is 0), bytes below `values`: few
// distinct rows and values make many equal distances.
cv::Mat randomDescriptors(cv::RNG &rng, int rows, int width, int values, int pool)
{
    // Both the rows and, for a pool, the row picks come from `rng`, so the result depends on the
    // seed and on the call order. RNG::UNIFORM fills integers in [0, values): with values 2 each
    // byte is 0 or 1, so descriptors differ in few bits and distances repeat.
    cv::Mat source(pool > 0 ? pool : rows, width, CV_8UC1);
    rng.fill(source, cv::RNG::UNIFORM, 0, values);
    if (pool <= 0)
        return source;
    cv::Mat out(rows, width, CV_8UC1);
    // Each output row copies a randomly picked source row; with pool 1 all rows are equal and
    // every distance is zero.
    for (int r = 0; r < rows; ++r)
        source.row(rng.uniform(0, pool)).copyTo(out.row(r));
    return out;
}

} // namespace

class AlignmentPathsTest : public QObject {
    Q_OBJECT

private slots:
    // All fixtures write below this directory, each data row into its own subfolder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void testRandomDescriptorsMatchTheSame_data();
    void testRandomDescriptorsMatchTheSame();
    void testScanDescriptorsMatchTheSame_data();
    void testScanDescriptorsMatchTheSame();
    void testSheetsReadTheSame_data();
    void testSheetsReadTheSame();

private:
    // Removed with its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

void AlignmentPathsTest::testRandomDescriptorsMatchTheSame_data()
{
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("trains");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("values");
    QTest::addColumn<int>("pool");

    // Narrow descriptors of few values tie on almost every distance; equal
    // rows tie at zero both ways.
    QTest::newRow("one against one") << 1 << 1 << 32 << 256 << 0;
    // With one query against 50 identical trains, the tie rule alone decides which train index is
    // reported.
    QTest::newRow("one query, all trains equal") << 1 << 50 << 4 << 256 << 1;
    QTest::newRow("all queries equal, one train") << 60 << 1 << 8 << 256 << 1;
    QTest::newRow("everything equal") << 40 << 70 << 32 << 256 << 1;
    QTest::newRow("one byte, two values") << 200 << 300 << 1 << 2 << 0;
    QTest::newRow("one byte, four values") << 300 << 200 << 1 << 4 << 0;
    QTest::newRow("two bytes, three values") << 250 << 250 << 2 << 3 << 0;
    QTest::newRow("odd width, few distinct rows") << 150 << 400 << 3 << 256 << 7;
    QTest::newRow("ORB width, two values") << 400 << 800 << 32 << 2 << 0;
    QTest::newRow("ORB width, twenty distinct rows") << 500 << 900 << 32 << 256 << 20;
    QTest::newRow("ORB width, all values") << 600 << 1200 << 32 << 256 << 0;
    QTest::newRow("more queries than trains") << 700 << 90 << 32 << 16 << 0;
    QTest::newRow("two ORB widths, few values") << 300 << 333 << 64 << 4 << 0;
    QTest::newRow("ORB width, ties across runs of queries") << 1100 << 1000 << 32 << 256 << 12;
}

void AlignmentPathsTest::testRandomDescriptorsMatchTheSame()
{
    QFETCH(int, queries);
    QFETCH(int, trains);
    QFETCH(int, width);
    QFETCH(int, values);
    QFETCH(int, pool);

    // Twenty seeds per row; folding in the row's sizes gives rows that share a seed number
    // different streams, e.g. seed 1 of "one against one" uses 7919 + 31 + 1 = 7951.
    for (int seed = 1; seed <= 20; ++seed) {
        cv::RNG rng(uint64(seed * 7919 + queries * 31 + trains));
        const cv::Mat query = randomDescriptors(rng, queries, width, values, pool);
        const cv::Mat train = randomDescriptors(rng, trains, width, values, pool);
        compareWithGeneralMatcher(query, train);
        // Swapping the roles changes which side must be nearest to which, so each pair is checked
        // both ways.
        compareWithGeneralMatcher(train, query);
        // Stopping at the first failed seed keeps one fault from being reported twenty times.
        if (QTest::currentTestFailed())
            return;
    }
}

void AlignmentPathsTest::testScanDescriptorsMatchTheSame_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("150 dpi") << 150;
    QTest::newRow("300 dpi") << 300;
}

// The template's descriptors against those of scanned search areas, and one
// scan's against another's, as the printed-text search meets them.
void AlignmentPathsTest::testScanDescriptorsMatchTheSame()
{
    QFETCH(int, dpi);

    // Default settings; a 300 dpi row uses the benchmark sheet, a 150 dpi row the standard one
    // with code bubbles.
    const RecognitionSettings s;
    const SheetSpec spec = dpi == 300 ? SheetSpec::benchmark(SheetSpec::PrintedText, 300)
                                      : SheetSpec::standard(SheetSpec::PrintedText, SheetSpec::CodeBubbles, 2, dpi);
    PipelineFixture fx(spec, m_dir.filePath(QStringLiteral("scenes%1").arg(dpi)), s);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const TemplatePage *tp = fx.model().page(1);
    QVERIFY(tp);
    QVERIFY(!tp->descriptors.empty());
    const QRect area = tp->printTextSearchRect;
    // The detector takes its feature count, scale and level count from the same settings fields
    // that locate passes on; edge threshold 3, first level 0, WTA_K 2, Harris score, patch 31 and
    // FAST threshold 20 are fixed here.
    const cv::Ptr<cv::ORB> orb = cv::ORB::create(s.maxSceneFeaturePointCount, s.featurePointSearchScale,
                                                 s.featurePointSearchLevel, 3, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
    std::vector<cv::Mat> scenes;
    for (int i = 0; i < 3; ++i) {
        Distortion d;
        // Three scenes: i = 0 turns 1.1° and shifts (-6, 4) without noise, i = 1 turns 0.2° and
        // shifts (-1, 1) with sigma 3, i = 2 turns -0.7° and shifts (4, -2) with sigma 6.
        d.rotationDegrees = 1.1 - 0.9 * i;
        d.dx = 5 * i - 6;
        d.dy = 4 - 3 * i;
        d.noiseSigma = 3 * i;
        d.noiseVariant = quint32(i + 1);
        const cv::Mat page = fx.renderer().renderPage(0, StudentMarks::random(fx.spec(), quint32(i + 1)), d);
        // Intersecting with the page keeps the crop valid if the template's search rectangle
        // reaches past the rendered page.
        const cv::Rect search = cv::Rect(area.x(), area.y(), area.width(), area.height())
                                & cv::Rect(0, 0, page.cols, page.rows);
        cv::Mat scene;
        // Otsu chooses the threshold itself, so the 0 passed is ignored; the scene is a
        // black-and-white crop.
        cv::threshold(page(search), scene, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        std::vector<cv::KeyPoint> keys;
        cv::Mat descriptors;
        orb->detectAndCompute(scene, cv::noArray(), keys, descriptors);
        // A scene with 100 or fewer descriptors fails the row instead of passing on a small
        // comparison.
        QVERIFY(descriptors.rows > 100);
        compareWithGeneralMatcher(tp->descriptors, descriptors);
        compareWithGeneralMatcher(descriptors, tp->descriptors);
        if (QTest::currentTestFailed())
            return;
        scenes.push_back(descriptors);
    }
    // Scene-against-scene pairs are reached only when all three scenes passed above.
    compareWithGeneralMatcher(scenes[0], scenes[1]);
    compareWithGeneralMatcher(scenes[2], scenes[0]);
}

void AlignmentPathsTest::testSheetsReadTheSame_data()
{
    QTest::addColumn<SheetSpec::AnchorKind>("anchor");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<Distortion>("distortion");

    // Four distortions, each used for both anchor kinds at 150 dpi; `turned` is also used at 300
    // dpi, giving five rows per kind.
    Distortion turned;
    turned.rotationDegrees = 1.4;
    turned.dx = 9;
    turned.dy = -6;
    Distortion noisy;
    noisy.rotationDegrees = -0.9;
    noisy.noiseSigma = 6;
    noisy.blurKernel = 3;
    noisy.jpegQuality = 80;
    Distortion scaled;
    scaled.rotationDegrees = 0.6;
    scaled.dx = -4;
    scaled.scale = 1.004;
    Distortion shifted;
    shifted.dx = 14;
    shifted.dy = 11;

    for (SheetSpec::AnchorKind kind : {SheetSpec::BlackRectangles, SheetSpec::PrintedText}) {
        const char *name = kind == SheetSpec::PrintedText ? "printed text" : "rectangles";
        QTest::newRow(qPrintable(QStringLiteral("%1, turned and shifted").arg(QLatin1String(name))))
            << kind << 150 << turned;
        QTest::newRow(qPrintable(QStringLiteral("%1, noisy JPEG").arg(QLatin1String(name)))) << kind << 150 << noisy;
        QTest::newRow(qPrintable(QStringLiteral("%1, scaled a little").arg(QLatin1String(name))))
            << kind << 150 << scaled;
        QTest::newRow(qPrintable(QStringLiteral("%1, shifted only").arg(QLatin1String(name)))) << kind << 150 << shifted;
        QTest::newRow(qPrintable(QStringLiteral("%1, 300 dpi, turned").arg(QLatin1String(name)))) << kind << 300 << turned;
    }
}

void AlignmentPathsTest::testSheetsReadTheSame()
{
    QFETCH(SheetSpec::AnchorKind, anchor);
    QFETCH(int, dpi);
    QFETCH(Distortion, distortion);

    const RecognitionSettings settings;
    // Each row writes into a folder named after its data tag, e.g. "printed text, noisy JPEG"
    // becomes printed_text_noisy_JPEG, so files of earlier rows never show up in filesUnder.
    const QString exam = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')).remove(QLatin1Char(',')));
    const SheetSpec spec = dpi == 300 ? SheetSpec::benchmark(anchor, 300)
                                      : SheetSpec::standard(anchor, SheetSpec::CodeBubbles, 2, dpi);
    PipelineFixture fx(spec, exam, settings);
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    QStringList paths;
    // Two students with scribbled marks and codes 200 and 201; the second student's pages turn
    // 0.3° more than the first's and use noise variant 6 instead of 5.
    for (int s = 0; s < 2; ++s) {
        StudentMarks marks = StudentMarks::random(fx.spec(), quint32(31 + s));
        marks.scribbles = true;
        fx.addStudent(fx.spec().expectedCode(marks), 200 + s);
        Distortion perPage = distortion;
        perPage.noiseVariant = quint32(s + 5);
        perPage.rotationDegrees += 0.3 * s;
        paths << fx.writeStudent(marks, perPage, s);
    }
    // The two writeStudent calls must have added four page paths between them.
    QCOMPARE(paths.size(), 4);

    // The searches themselves, page by page, before and after the deskew.
    if (anchor == SheetSpec::PrintedText) {
        for (int i = 0; i < paths.size(); ++i) {
            // Paths are paired with template pages by position: even indices against page 1, odd
            // against page 2.
            const TemplatePage *tp = fx.model().page(i % 2 + 1);
            QVERIFY(tp);
            cv::Mat fast = cv::imread(QFile::encodeName(paths.at(i)).toStdString(), cv::IMREAD_GRAYSCALE);
            // The clone gives each path its own pixels, since rotateImage turns the image in
            // place.
            cv::Mat general = fast.clone();
            Located a = locate(*tp, fast, settings);
            Located b;
            {
                ReferenceAlignment reference;
                b = locate(*tp, general, settings);
            }
            compareLocated(a, b);
            QVERIFY2(b.found, qPrintable(b.error));
            // The fast page is turned outside the reference block and the general one inside it,
            // so the two rotation routines must agree on every pixel before the second search.
            rotateImage(fast, a.angle, cv::INTER_LINEAR);
            {
                ReferenceAlignment reference;
                rotateImage(general, b.angle, cv::INTER_LINEAR);
                b = locate(*tp, general, settings);
            }
            // `fast != general` marks each differing pixel, so any non-zero count fails.
            QCOMPARE(cv::countNonZero(fast != general), 0);
            a = locate(*tp, fast, settings);
            compareLocated(a, b);
            QVERIFY2(b.found, qPrintable(b.error));
        }
    }

    // Whole sheets: every signal and every file written.
    RecordingSink general(paths);
    {
        ReferenceAlignment reference;
        // The reference run goes first and its files are read at once, because the second run
        // writes into the same exam folder.
        fx.run(general, paths.size(), 1, &settings);
    }
    const QMap<QString, QByteArray> generalFiles = filesUnder(exam);
    RecordingSink fast(paths);
    fx.run(fast, paths.size(), 1, &settings);
    const QMap<QString, QByteArray> fastFiles = filesUnder(exam);

    for (const RecordingSink::ImageRow &row : general.imageRows())
        QCOMPARE(row.result, QStringLiteral("√"));
    // Events are compared as whole lists, so order counts as well as content.
    QCOMPARE(fast.events(), general.events());
    // Keys first, so a file written by one run only is caught; the loop then names each file whose
    // bytes differ.
    QCOMPARE(fastFiles.keys(), generalFiles.keys());
    QVERIFY(!generalFiles.isEmpty());
    for (auto it = generalFiles.cbegin(); it != generalFiles.cend(); ++it)
        QVERIFY2(fastFiles.value(it.key()) == it.value(), qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(AlignmentPathsTest)
#include "alignmentpaths_test.moc"
