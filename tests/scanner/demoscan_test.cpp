// The demo's road starts at the station: the simulated scanner that make_demo
// describes holds the demo exam's rendered pages, and either of its sources
// brings them to disk in the exam's order, so that the processing program
// groups them into the right students' sheets.

#include "stationfixture.h"

#include "messagebox.h"
#include "simsession.h"

#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using namespace StationFixture;

namespace {

// Mean absolute grey difference of two pages of one size; -1 otherwise.
double meanDifference(const cv::Mat &a, const cv::Mat &b)
{
    if (a.empty() || a.size() != b.size())
        return -1;
    return cv::norm(a, b, cv::NORM_L1) / double(a.total());
}

} // namespace

class DemoScanTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void feedsTheExamInOrder_data();
    void feedsTheExamInOrder();

private:
    QTemporaryDir m_dir;
    QString m_sources;
    QVector<cv::Mat> m_rendered;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<MainWindow> m_window;
};

void DemoScanTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    useSimulatedManager();
    SimSession::library();
    m_sources = m_dir.filePath(QStringLiteral("station/sources.json"));
    QProcess demo;
    demo.start(QStringLiteral(MAKE_DEMO_BINARY),
               {m_dir.filePath(QStringLiteral("demo")), QStringLiteral("--sheets"), QStringLiteral("2"),
                QStringLiteral("--scanner"), m_sources});
    QVERIFY(demo.waitForFinished(60000));
    QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0, demo.readAllStandardError().constData());
    const QString scans = m_dir.filePath(QStringLiteral("demo/scans"));
    for (const QString &name : filesIn(scans))
        m_rendered << TestUtil::readGrey(QDir(scans).filePath(name));
    QCOMPARE(m_rendered.size(), 4);
}

void DemoScanTest::cleanup()
{
    if (m_window) {
        m_window->formScan->stopBatchAndWait();
        m_window.reset();
    }
    QCOMPARE(SimSession::liveHandles(), 0);
    m_boxes.reset();
}

void DemoScanTest::feedsTheExamInOrder_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("sides");
    QTest::newRow("duplex, both sides of a sheet in one pass") << 0 << "双面";
    QTest::newRow("simplex, page by page") << 1 << "单面";
}

void DemoScanTest::feedsTheExamInOrder()
{
    QFETCH(int, source);
    QFETCH(QString, sides);
    // The station's settings as the demo writes them.
    const QString pages = m_dir.filePath(QStringLiteral("pages-%1").arg(source));
    QVERIFY(QDir().mkpath(pages));
    const QString ini = m_dir.filePath(QStringLiteral("Pellwyn-%1.ini").arg(source));
    QVERIFY(writeFile(ini, "[Main]\nSavePath=" + pages.toUtf8()
                               + "\nNamePrefix=\nNumberLegnth=6\nImageFormat=0\nImageQuality=50\n"));
    FormScan::setSettingsFilePathForTesting(ini);
    qputenv("VOSTRA_TWAIN_SIM_SOURCES", QFile::encodeName(m_sources));
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_window = std::make_unique<MainWindow>();
    FormScan *form = m_window->formScan;

    findNamed<QComboBox>(form, "comboBoxDataSource")->setCurrentIndex(source);
    findNamed<QPushButton>(form, "pushButtonLoadDS")->click();
    QCOMPARE(int(form->m_DSMState), 4);
    QCOMPARE(findNamed<QComboBox>(form, "comboBoxDuplex")->currentText(), sides);
    QSignalSpy ended(form, &FormScan::batchEnded);
    findNamed<QPushButton>(form, "pushButtonGoScan")->click();
    QVERIFY(ended.wait(60000));
    QTRY_VERIFY(!form->scanThread->isRunning());
    QCOMPARE(m_boxes->count(), 0);

    QCOMPARE(filesIn(pages),
             (QStringList{"000001.jpg", "000002.jpg", "000003.jpg", "000004.jpg"}));
    // Each page on disk is the rendered page of its place and no other, up
    // to the station's JPEG compression.
    for (int i = 0; i < m_rendered.size(); ++i) {
        const cv::Mat scanned = TestUtil::readGrey(QDir(pages).filePath(filesIn(pages).at(i)));
        int closest = -1;
        double best = 1e9;
        for (int j = 0; j < m_rendered.size(); ++j) {
            const double d = meanDifference(scanned, m_rendered.at(j));
            QVERIFY2(d >= 0, qPrintable(QStringLiteral("page %1 is not of the rendered size").arg(i + 1)));
            if (d < best) {
                best = d;
                closest = j;
            }
        }
        QCOMPARE(closest, i);
        QVERIFY2(best < 4, qPrintable(QString::number(best)));
    }
}

QTEST_MAIN(DemoScanTest)
#include "demoscan_test.moc"
