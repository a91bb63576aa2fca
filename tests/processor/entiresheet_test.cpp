// Whole-sheet images in the real main window: the binarised PNGs and their
// "e-%1" cells for one student, the columns that come and go with the
// setting, the preparation of existing rows behind the progress tip, and the
// pages, codes and writes that must not turn into files or cells.

#include "dialoginitforentiresheetuploadtip.h"
#include "fulldisk.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytablewidgetimage.h"
#include "mytablewidgetresult.h"
#include "omrresources.h"
#include "pipelinefixture.h"
#include "processthread.h"
#include "settingsfile.h"
#include "testutil.h"
#include "threadinitforentiresheetupload.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QAction>
#include <QMenu>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Returns the text of the item at the given cell, or an empty string when the cell has no item, so
// a missing cell and an empty one compare the same.
QString cell(const QTableWidget *t, int row, int column)
{
    const QTableWidgetItem *item = t->item(row, column);
    return item ? item->text() : QString();
}

// A scan-like page: a grey gradient with dark strokes and noise, in colour so
// the grey conversion is exercised too.
void writePage(const QString &path, int variant)
{
    // 420 rows by 300 columns, three 8-bit channels, so the code under test has to convert it to
    // grey itself.
    cv::Mat page(420, 300, CV_8UC3);
    // Seeding from the variant gives each variant its own noise, and the same noise on every run,
    // so a page rewritten with the same variant gives the same pixels.
    cv::RNG rng(quint64(variant) + 1);
    for (int y = 0; y < page.rows; ++y)
        for (int x = 0; x < page.cols; ++x) {
            // A diagonal ramp from 170 to 229 plus noise in [-12, 12) keeps v in 158..240, so v -
            // 5 and v + 5 stay inside 0..255 and never wrap in the uchar casts. For example, x = y
            // = 0 with noise -12 gives 158, 153, 163.
            const int v = 170 + (x + y) % 60 + rng.uniform(-12, 12);
            page.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(v), uchar(v - 5), uchar(v + 5));
        }
    // Twelve filled 14 by 18 boxes at x = 20, 40, ... 240. Since % binds before +, y is 30 + (25 *
    // (i + variant)) % 300, which stays in 30..305. For example, i = 0 and variant 4 put the box
    // at y = 130.
    for (int i = 0; i < 12; ++i)
        cv::rectangle(page, cv::Rect(20 + 20 * i, 30 + 25 * (i + variant) % 300, 14, 18), cv::Scalar(40, 40, 40),
                      cv::FILLED);
    cv::putText(page, "A B C 123", cv::Point(30, 380), cv::FONT_HERSHEY_SIMPLEX, 1.0, cv::Scalar(20, 20, 20), 2);
    // A failed write fails the test here and returns from this helper only; encodeName gives
    // OpenCV the path in the local 8-bit encoding.
    QVERIFY(cv::imwrite(QFile::encodeName(path).toStdString(), page));
}

// What the PNG of a page must hold: its grey image binarised with Otsu.
cv::Mat expectedBinary(const QString &pagePath)
{
    // Otsu picks the threshold itself, so the 0 passed is ignored and every pixel of the result is
    // 0 or 255.
    cv::Mat grey = TestUtil::readGrey(pagePath);
    cv::threshold(grey, grey, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return grey;
}

using TestUtil::fileBytes;

} // namespace

// Drives a real MainWindow against a temporary settings file and page folder. Exam folders are
// created under the program's own folder and removed by id at the end.
class EntireSheetTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void testOneStudent();
    void testPagesAndCodesThatMakeNoFile_data();
    void testPagesAndCodesThatMakeNoFile();
    void testRunAgainReplacesCells();
    void testRunAgainNeverWritesThroughALink();
    void testSwitchingOnPreparesEveryRow();
    void testSwitchingOnWithoutRows();
    void testPreparationRefusedWhileWorkersRun_data();
    void testPreparationRefusedWhileWorkersRun();
    void testTipForm();
    void testRecognitionRunMakesImages();
    void testFullDiskDuringRecognition();
    void testUploadAdviceFollowsCause_data();
    void testUploadAdviceFollowsCause();

private:
    // Replaces the ini file with one that holds only the two whole-sheet keys, so no setting from
    // an earlier test carries over.
    void writeIni(bool entireSheetUpload, int level = 4);
    // A window with an exam of `pages` pages open (no template content) and
    // the whole-sheet setting read from the ini file.
    void openExam(MainWindow &w, int pages);
    // An exam of `sheets` two-page sheets, scanned, opened for recognition;
    // their codes.
    QStringList openRecognitionExam(MainWindow &w, PipelineFixture &fx, int sheets);
    // Starts recognition and waits until every processing thread has gone.
    void runRecognition(MainWindow &w);
    void checkWholeSheets(MainWindow &w, const QStringList &codes);
    // A result row as recognition leaves it; returns the row.
    int addStudent(MainWindow &w, const QString &code, const QStringList &pages);
    // Source pages live in the temporary folder's pages/ subfolder.
    QString pagePath(const QString &name) const { return m_dir.filePath(QStringLiteral("pages/") + name); }
    // The whole-sheet images' folder of the open exam; the spelling "entires" is the folder name
    // the checks expect.
    QString entires(const MainWindow &w) const { return w.examFolder() + QStringLiteral("/entires"); }
    // Runs the modal preparation with a watchdog, so a tip that never closes
    // fails the test instead of hanging it.
    void runUpdateColumns(MainWindow &w, bool *timedOut);

    // Holds the ini file and every source page; it is removed with the test object.
    QTemporaryDir m_dir;
    // Created in initTestCase and cleared before each test, so counts and last() see only that
    // test's boxes.
    std::unique_ptr<MessageBoxRecorder> m_recorder;
    // Every exam id handed out, so cleanupTestCase can delete each exam folder under the program's
    // folder.
    QStringList m_examIds;
    // Incremented for each exam opened, so no two tests share an exam folder.
    int m_nextExam = 0;
};

void EntireSheetTest::initTestCase()
{
    // The window checks the platform account when built; nothing listens on port 1.
    qputenv("VOSTRA_PLATFORM_HOST", "127.0.0.1:1");
    // Resources are loaded before any window is built.
    initOmrResources();
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("pages"))));
    // Points the settings at the temporary ini before any window reads it.
    setSettingsFilePathForTesting(m_dir.filePath(QStringLiteral("Ardentiq.ini")));
    m_recorder.reset(new MessageBoxRecorder);
    // p0.png to p3.png get variants 0 to 3, so pages with different numbers have different
    // strokes.
    for (int i = 0; i < 4; ++i)
        writePage(pagePath(QStringLiteral("p%1.png").arg(i)), i);
    // A JPEG page as scanners deliver them.
    writePage(pagePath(QStringLiteral("p4.jpg")), 4);
    // A file with a .png name whose bytes are no image, used to make the page read fail.
    QFile garbage(pagePath(QStringLiteral("garbage.png")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("not an image at all");
}

void EntireSheetTest::cleanupTestCase()
{
    // Exam folders sit outside the temporary dir, so each one this run created is removed
    // explicitly.
    for (const QString &id : qAsConst(m_examIds))
        QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/sheets/") + id).removeRecursively();
    // An empty path is passed back so later code no longer writes to the removed temporary ini.
    setSettingsFilePathForTesting(QString());
}

void EntireSheetTest::init()
{
    // Each test starts with no recorded message boxes.
    m_recorder->clear();
}

void EntireSheetTest::writeIni(bool entireSheetUpload, int level)
{
    const QString path = m_dir.filePath(QStringLiteral("Ardentiq.ini"));
    // The old file is removed and an empty one created, so the QSettings below starts from no keys
    // at all.
    QFile::remove(path);
    QFile touch(path);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    touch.close();
    QSettings s(path, QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    // Both values are stored as strings; the second key name is used with the spelling the program
    // reads. QSettings writes them out when s is destroyed at the end of this function.
    s.setValue(QStringLiteral("SettingSheetUpload/EntireSheetUpload"), entireSheetUpload ? "1" : "0");
    s.setValue(QStringLiteral("SettingSheetUpload/EntrieSheetPNGCompressionLevel"), QString::number(level));
}

void EntireSheetTest::openExam(MainWindow &w, int pages)
{
    // Process id plus counter keeps ids apart across concurrent runs and across the tests of one
    // run.
    const QString id = QStringLiteral("entire-%1-%2").arg(QCoreApplication::applicationPid()).arg(m_nextExam++);
    m_examIds << id;
    // The settings are read before the headers are built, so the e-N columns follow the ini just
    // written.
    w.readSettings();
    w.examId = id;
    w.pagesPerSheet = pages;
    w.buildResultHeaders();
    // Fails the test, returning from this helper, if the exam folder cannot be created.
    QVERIFY(w.createExamFolder());
}

int EntireSheetTest::addStudent(MainWindow &w, const QString &code, const QStringList &pages)
{
    // setCode reports the new result row through the pointer; that row is then handed to the
    // success step together with the page paths, which is where the whole-sheet images are made.
    int row = -1;
    w.setCode(-1, code, 7, &row);
    w.processForOneStudentSuccessed(-1, -1, row, pages);
    return row;
}

void EntireSheetTest::runUpdateColumns(MainWindow &w, bool *timedOut)
{
    *timedOut = false;
    // The timer is parented to nothing and dies when this function returns, so it can only fire
    // during the modal run below.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Using the tip as context ties the lambda to the tip's lifetime. Rejecting the tip ends its
    // exec, so updateEntireSheetColumns returns and timedOut reports the hang.
    connect(&watchdog, &QTimer::timeout, w.initForEntireSheetUploadTip, [&] {
        *timedOut = true;
        w.initForEntireSheetUploadTip->done(QDialog::Rejected);
    });
    // 60 seconds is far more than the few rows in these tests need.
    watchdog.start(60000);
    w.updateEntireSheetColumns();
}

void EntireSheetTest::testOneStudent()
{
    // Compression level 9, the highest zlib level, still has to give the exact pixels back.
    writeIni(true, 9);
    MainWindow w;
    openExam(w, 2);
    // One e-N column per page is added after the code and objective total columns.
    QCOMPARE(w.resultHeaders, (QStringList{QStringLiteral("考号"), QStringLiteral("客观题总分"),
                                           QStringLiteral("e-1"), QStringLiteral("e-2")}));
    // The first page is the JPEG and the second a PNG, so both input formats are read.
    const QStringList pages{pagePath(QStringLiteral("p4.jpg")), pagePath(QStringLiteral("p1.png"))};
    const int row = addStudent(w, QStringLiteral("123"), pages);

    // sheets/<exam id>/entires/123-1.png and 123-2.png under the program's folder.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/sheets/") + w.examId
                           + QStringLiteral("/entires");
    for (int page = 1; page <= 2; ++page) {
        const QString file = folder + QStringLiteral("/123-%1.png").arg(page);
        QVERIFY2(QFile::exists(file), qPrintable(file));
        const cv::Mat png = cv::imread(QFile::encodeName(file).toStdString(), cv::IMREAD_UNCHANGED);
        // One 8-bit channel: the PNG is stored grey, not as three equal channels.
        QCOMPARE(png.type(), CV_8UC1);
        // Two grey levels only, both present, and exactly the Otsu image of the page.
        QCOMPARE(cv::countNonZero(png == 0) + cv::countNonZero(png == 255), int(png.total()));
        QVERIFY(cv::countNonZero(png == 0) > 0);
        QVERIFY(cv::countNonZero(png == 255) > 0);
        // Pixel-exact against Otsu on the same page; page 1 of the loop is pages.at(0).
        QCOMPARE(TestUtil::differingPixels(png, expectedBinary(pages.at(page - 1))), 0);

        const QTableWidgetItem *item = w.tableWidgetResults->item(row, w.resultColumnOf(QStringLiteral("e-%1").arg(page)));
        QVERIFY(item);
        // A new image is marked "×" in red on light grey, with its file path under UserRole + 1.
        QCOMPARE(item->text(), QStringLiteral("×"));
        QCOMPARE(item->foreground().color(), QColor(255, 0, 0));
        QCOMPARE(item->background().color(), QColor(230, 230, 230));
        QCOMPARE(item->data(Qt::UserRole + 1).toString(), file);
    }
    // The page paths stay where the data file reads them, and nothing else landed in the folder.
    QCOMPARE(w.tableWidgetResults->item(row, 0)->data(Qt::UserRole + 2).toStringList(), pages);
    // Hidden files are listed as well, so no leftover temporary file can go unnoticed.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             (QStringList{QStringLiteral("123-1.png"), QStringLiteral("123-2.png")}));
    // The objective total column gets no item from this step.
    QVERIFY(!w.tableWidgetResults->item(row, 1));
}

void EntireSheetTest::testPagesAndCodesThatMakeNoFile_data()
{
    QTest::addColumn<QString>("code");
    // An empty row of pages is written as QStringList{} in the rows below.
    QTest::addColumn<QStringList>("pages");       // names under pages/, "" for an empty list
    // For example, "10" means page 1 gets a file and a cell and page 2 gets neither.
    QTest::addColumn<QString>("written");         // one flag per page: 1 file and cell, 0 neither
    QTest::addColumn<QString>("log");

    // The missing second page is skipped and logged; the first page is still written.
    QTest::newRow("missing page") << "S-001" << QStringList{"p0.png", "gone.png"} << "10"
                                  << QStringLiteral("整卷图片读取失败，已跳过：") + pagePath("gone.png");
    // A first page that cannot be decoded does not stop the second.
    QTest::newRow("not an image") << "S_002" << QStringList{"garbage.png", "p2.png"} << "01"
                                  << QStringLiteral("整卷图片读取失败，已跳过：") + pagePath("garbage.png");
    // No pages means no files and no cells; an empty log string skips the log check.
    QTest::newRow("no pages") << "S003" << QStringList{} << "00" << QString();
    // Written under sheets/<id>/entires, "../../x-1.png" would land in sheets/, which the test
    // checks stays empty.
    QTest::newRow("code leads out of the folder")
        << "../../x" << QStringList{"p0.png", "p1.png"} << "00"
        << QStringLiteral("考号“../../x”含有不能用于文件名的字符，没有生成整卷图片");
    QTest::newRow("code with a space") << "12 3" << QStringList{"p0.png", "p1.png"} << "00"
                                       << QStringLiteral("考号“12 3”含有不能用于文件名的字符");
    // An empty code is refused like any other name that cannot be a file name.
    QTest::newRow("empty code") << "" << QStringList{"p0.png", "p1.png"} << "00"
                                << QStringLiteral("考号“”含有不能用于文件名的字符");
}

void EntireSheetTest::testPagesAndCodesThatMakeNoFile()
{
    QFETCH(QString, code);
    QFETCH(QStringList, pages);
    QFETCH(QString, written);
    QFETCH(QString, log);
    writeIni(true);
    MainWindow w;
    openExam(w, 2);
    // Where a code leading out of the folder would write.
    const QString escaped = QCoreApplication::applicationDirPath() + QStringLiteral("/sheets/x-1.png");
    // A file left by an earlier run is removed first, so its absence afterwards proves nothing was
    // written.
    QFile::remove(escaped);
    QStringList paths;
    for (const QString &p : qAsConst(pages))
        paths << pagePath(p);
    const int row = addStudent(w, code, paths);

    QStringList expectedFiles;
    for (int page = 1; page <= 2; ++page) {
        // The flag for page 1 is character 0 of the string, and so on.
        const bool made = written.at(page - 1) == QLatin1Char('1');
        // The name is built from the raw code even when the code is refused; it is only compared
        // when the page was made.
        const QString file = entires(w) + QStringLiteral("/%1-%2.png").arg(code).arg(page);
        if (made)
            expectedFiles << QFileInfo(file).fileName();
        const QTableWidgetItem *item = w.tableWidgetResults->item(row, w.resultColumnOf(QStringLiteral("e-%1").arg(page)));
        // A cell exists exactly when the file was made.
        QCOMPARE(item != nullptr, made);
        if (made)
            QCOMPARE(item->data(Qt::UserRole + 1).toString(), file);
    }
    // No empty, broken or stray file, and nothing outside the folder.
    QCOMPARE(QDir(entires(w)).entryList(QDir::Files | QDir::Hidden), expectedFiles);
    QVERIFY(!QFile::exists(escaped));
    // An empty log column means the row expects no particular line.
    if (!log.isEmpty())
        QVERIFY2(w.textEditLog->toPlainText().contains(log), qPrintable(w.textEditLog->toPlainText()));
}

void EntireSheetTest::testRunAgainReplacesCells()
{
    writeIni(true);
    MainWindow w;
    openExam(w, 2);
    const QString page1 = pagePath(QStringLiteral("again-1.png"));
    const QString page2 = pagePath(QStringLiteral("again-2.png"));
    // Fresh variants 11 and 12 keep these pages apart from the shared ones, which are changed and
    // deleted below.
    writePage(page1, 11);
    writePage(page2, 12);
    const int row = addStudent(w, QStringLiteral("777"), {page1, page2});
    const int e1 = w.resultColumnOf(QStringLiteral("e-1"));
    const int e2 = w.resultColumnOf(QStringLiteral("e-2"));
    const QString file1 = entires(w) + QStringLiteral("/777-1.png");
    const QString file2 = entires(w) + QStringLiteral("/777-2.png");

    // Page 1 was uploaded meanwhile; page 2 is then deleted from the disk.
    w.tableWidgetResults->setServerPath(w.tableWidgetResults->item(row, e1), QStringLiteral("https://store/777-1.png"));
    QCOMPARE(cell(w.tableWidgetResults, row, e1), QStringLiteral("√"));
    const QByteArray before2 = fileBytes(file2);
    // Page 1 is rewritten with variant 13, so the new PNG must differ from the first one and match
    // the new page.
    writePage(page1, 13);
    QVERIFY(QFile::remove(page2));

    // Runs the whole-sheet step again for this row alone.
    w.saveSheetsToBinaryPNG(row);
    // Page 1: a new "×" cell and the new image; page 2: the last good file and cell stay.
    QCOMPARE(cell(w.tableWidgetResults, row, e1), QStringLiteral("×"));
    // The replacing cell carries nothing under UserRole + 2, so nothing from the uploaded state
    // survives.
    QVERIFY(w.tableWidgetResults->item(row, e1)->data(Qt::UserRole + 2).isNull());
    const cv::Mat png1 = cv::imread(QFile::encodeName(file1).toStdString(), cv::IMREAD_UNCHANGED);
    QCOMPARE(TestUtil::differingPixels(png1, expectedBinary(page1)), 0);
    // The unreadable page 2 leaves its earlier file byte for byte, and its cell still names it.
    QCOMPARE(fileBytes(file2), before2);
    QCOMPARE(w.tableWidgetResults->item(row, e2)->data(Qt::UserRole + 1).toString(), file2);
    QVERIFY(w.textEditLog->toPlainText().contains(QStringLiteral("整卷图片读取失败，已跳过：") + page2));

    // A write that cannot land (the name is taken by a folder) is reported and leaves no cell or temp file.
    QVERIFY(QFile::remove(file1));
    // A folder now holds page 1's file name, so saving there has to fail.
    QVERIFY(QDir().mkdir(file1));
    // With the cell removed first, its absence after the run shows the failed save created none.
    delete w.tableWidgetResults->takeItem(row, e1);
    // Page 2 is back with variant 12, so its file is written again normally.
    writePage(page2, 12);
    w.saveSheetsToBinaryPNG(row);
    QVERIFY(!w.tableWidgetResults->item(row, e1));
    QVERIFY(w.textEditLog->toPlainText().contains(QStringLiteral("整卷图片保存失败：") + file1));
    // QDir::Files leaves out the folder itself; any temporary file from the failed save would show
    // up here.
    QCOMPARE(QDir(entires(w)).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("777-2.png")});
    // The folder is removed so the exam folder can be deleted at the end.
    QVERIFY(QDir(file1).removeRecursively());
}

void EntireSheetTest::testRunAgainNeverWritesThroughALink()
{
    writeIni(true);
    MainWindow w;
    openExam(w, 2);
    const int row = addStudent(w, QStringLiteral("611"), {pagePath(QStringLiteral("p0.png")), pagePath(QStringLiteral("p1.png"))});
    addStudent(w, QStringLiteral("612"), {pagePath(QStringLiteral("p2.png")), pagePath(QStringLiteral("p3.png"))});
    // The first page's image of 611 is a link to 612's when its row is made again.
    const QString mine = entires(w) + QStringLiteral("/611-1.png");
    const QString theirs = entires(w) + QStringLiteral("/612-1.png");
    const QByteArray theirBytes = fileBytes(theirs);
    // 611's first image is swapped for a symbolic link to 612's first image.
    QVERIFY(QFile::remove(mine));
    QVERIFY(QFile::link(theirs, mine));

    // An empty return string is what the success case of this call gives.
    QCOMPARE(w.saveSheetsToBinaryPNG(row), QString());
    // 612's image is untouched, so the write did not follow the link.
    QCOMPARE(fileBytes(theirs), theirBytes);
    // The link is replaced by a regular file that holds 611's own image.
    QVERIFY(!QFileInfo(mine).isSymLink());
    const cv::Mat png = cv::imread(QFile::encodeName(mine).toStdString(), cv::IMREAD_UNCHANGED);
    QCOMPARE(TestUtil::differingPixels(png, expectedBinary(pagePath(QStringLiteral("p0.png")))), 0);
}

void EntireSheetTest::testSwitchingOnPreparesEveryRow()
{
    // With the setting off, rows are added without whole-sheet images.
    writeIni(false);
    MainWindow w;
    openExam(w, 2);
    QCOMPARE(w.resultHeaders, (QStringList{QStringLiteral("考号"), QStringLiteral("客观题总分")}));
    const int students = 5;
    QVector<QStringList> pages;
    for (int s = 0; s < students; ++s) {
        // Student s gets pages s mod 4 and (s + 1) mod 4. For example, s = 3 gets p3 and p0, and s
        // = 4 gets p0 and p1.
        pages << QStringList{pagePath(QStringLiteral("p%1.png").arg(s % 4)), pagePath(QStringLiteral("p%1.png").arg((s + 1) % 4))};
        // Codes are 200 to 204.
        addStudent(w, QStringLiteral("20%1").arg(s), pages.last());
    }
    QVERIFY(QDir(entires(w)).entryList(QDir::Files).isEmpty());

    // Progress as the tip shows it, and whether the tip was up meanwhile.
    auto *bar = w.initForEntireSheetUploadTip->findChild<QProgressBar *>();
    QVERIFY(bar);
    QVector<int> values;
    QVector<bool> tipShown;
    QVector<bool> onGuiThread;
    connect(bar, &QProgressBar::valueChanged, this, [&](int v) {
        // A 0 also arrives at the start, so only the steps after it are recorded.
        if (v == 0) // the reset before each preparation
            return;
        values << v;
        tipShown << w.initForEntireSheetUploadTip->isVisible();
        onGuiThread << (QThread::currentThread() == qApp->thread());
    });

    // The setting is turned on in the ini and read into the window, then the columns are updated.
    writeIni(true);
    w.readSettings();
    bool timedOut = false;
    runUpdateColumns(w, &timedOut);
    QVERIFY(!timedOut);

    QCOMPARE(w.resultHeaders, (QStringList{QStringLiteral("考号"), QStringLiteral("客观题总分"),
                                           QStringLiteral("e-1"), QStringLiteral("e-2")}));
    QCOMPARE(w.tableWidgetResults->columnCount(), 4);
    QCOMPARE(w.tableWidgetResults->horizontalHeaderItem(3)->text(), QStringLiteral("e-2"));
    // The bar's maximum equals the number of rows, one step per row.
    QCOMPARE(bar->maximum(), students);
    // Exactly one step per row, in order, with no repeats.
    QCOMPARE(values, (QVector<int>{1, 2, 3, 4, 5}));
    QVERIFY(!tipShown.contains(false));
    // Every progress update reaches the bar on the GUI thread, although the work belongs to the
    // worker thread.
    QVERIFY(!onGuiThread.contains(false));
    QVERIFY(!w.initForEntireSheetUploadTip->isVisible());
    QVERIFY(!w.initForEntireSheetUploadThread->isRunning());
    // The worker is still attached to its thread object after the thread has stopped.
    QCOMPARE(w.initForEntireSheetUploadWorker->thread(), w.initForEntireSheetUploadThread);
    for (int r = 0; r < students; ++r) {
        for (int page = 1; page <= 2; ++page) {
            const QString file = entires(w) + QStringLiteral("/20%1-%2.png").arg(r).arg(page);
            // e-1 and e-2 sit at columns 2 and 3, right after the two fixed columns.
            QCOMPARE(cell(w.tableWidgetResults, r, 1 + page), QStringLiteral("×"));
            QCOMPARE(w.tableWidgetResults->item(r, 1 + page)->data(Qt::UserRole + 1).toString(), file);
            const cv::Mat png = cv::imread(QFile::encodeName(file).toStdString(), cv::IMREAD_UNCHANGED);
            // pages[r] holds exactly the pages row r was given, so each image is checked against
            // its own source.
            QCOMPARE(TestUtil::differingPixels(png, expectedBinary(pages[r][page - 1])), 0);
        }
    }

    // Switching off removes the two columns and only them; on again prepares
    // again at once (the thread was stopped for good in between).
    writeIni(false);
    w.readSettings();
    // Switching off shows no tip, so this call needs no watchdog.
    w.updateEntireSheetColumns();
    QCOMPARE(w.resultHeaders, (QStringList{QStringLiteral("考号"), QStringLiteral("客观题总分")}));
    QCOMPARE(w.tableWidgetResults->columnCount(), 2);
    // The rows survive the column removal; row 4 still holds code 204.
    QCOMPARE(cell(w.tableWidgetResults, 4, 0), QStringLiteral("204"));
    values.clear();
    writeIni(true);
    w.readSettings();
    runUpdateColumns(w, &timedOut);
    QVERIFY(!timedOut);
    // The second switch-on goes through every row again.
    QCOMPARE(values, (QVector<int>{1, 2, 3, 4, 5}));
    QCOMPARE(cell(w.tableWidgetResults, 4, 3), QStringLiteral("×"));

    // With the columns already there nothing is prepared again.
    values.clear();
    // The columns are already there, so this call does no work and moves the bar not at all.
    runUpdateColumns(w, &timedOut);
    QVERIFY(values.isEmpty());
    QCOMPARE(w.tableWidgetResults->columnCount(), 4);
}

void EntireSheetTest::testSwitchingOnWithoutRows()
{
    writeIni(false);
    MainWindow w;
    // Three pages, so three e-N columns are expected.
    openExam(w, 3);
    writeIni(true);
    w.readSettings();
    bool timedOut = false;
    runUpdateColumns(w, &timedOut);
    QVERIFY(!timedOut);
    QCOMPARE(w.resultHeaders.mid(2), (QStringList{QStringLiteral("e-1"), QStringLiteral("e-2"), QStringLiteral("e-3")}));
    // With no rows the maximum is 0, and nothing is prepared.
    QCOMPARE(w.initForEntireSheetUploadTip->maximum(), 0);
    QVERIFY(!w.initForEntireSheetUploadTip->isVisible());
    QVERIFY(!w.initForEntireSheetUploadThread->isRunning());
    QVERIFY(QDir(entires(w)).entryList(QDir::Files).isEmpty());

    // The operator cannot close the tip: Escape leaves it open.
    DialogInitForEntireSheetUploadTip &tip = *w.initForEntireSheetUploadTip;
    tip.reset();
    bool stillOpen = false;
    // A zero timeout runs once exec's event loop has shown the tip. It presses Escape, records
    // whether the tip is still up, then accepts it.
    QTimer::singleShot(0, &tip, [&] {
        QTest::keyClick(&tip, Qt::Key_Escape);
        stillOpen = tip.isVisible();
        tip.accept();
    });
    // If the accept never lands, this rejects after 30 seconds, so the compare below fails instead
    // of hanging.
    QTimer::singleShot(30000, &tip, [&] { tip.done(QDialog::Rejected); });
    QCOMPARE(tip.exec(), int(QDialog::Accepted));
    QVERIFY(stillOpen);
    // An end that came before the tip was shown closes it at once.
    tip.reset();
    tip.accept();
    // exec still returns Accepted, and the tip ends closed.
    QCOMPARE(tip.exec(), int(QDialog::Accepted));
    QVERIFY(!tip.isVisible());
}

void EntireSheetTest::testPreparationRefusedWhileWorkersRun_data()
{
    QTest::addColumn<bool>("recognition");
    QTest::addColumn<QString>("log");
    QTest::newRow("recognition runs") << true << QStringLiteral("正在识别处理，不能为上传整卷整理数据");
    QTest::newRow("images upload") << false << QStringLiteral("正在上传图片，不能为上传整卷整理数据");
}

void EntireSheetTest::testPreparationRefusedWhileWorkersRun()
{
    QFETCH(bool, recognition);
    QFETCH(QString, log);
    writeIni(false);
    MainWindow w;
    openExam(w, 2);
    addStudent(w, QStringLiteral("55"), {pagePath(QStringLiteral("p0.png")), pagePath(QStringLiteral("p1.png"))});
    // The thread is never started; only its presence in processWorkers counts.
    ProcessThread worker;
    if (recognition)
        w.processWorkers << &worker;
    else
        w.tableWidgetResults->uploading = true;

    writeIni(true);
    w.readSettings();
    bool timedOut = false;
    runUpdateColumns(w, &timedOut);
    // Both are cleared at once, before any check can return. The window then holds no pointer to
    // the local worker, which is destroyed before the window.
    w.processWorkers.clear();
    w.tableWidgetResults->uploading = false;

    QVERIFY(!timedOut);
    // The refused step adds no columns and starts no thread.
    QCOMPARE(w.resultHeaders.size(), 2);
    QCOMPARE(w.tableWidgetResults->columnCount(), 2);
    QVERIFY(!w.initForEntireSheetUploadThread->isRunning());
    QVERIFY(QDir(entires(w)).entryList(QDir::Files).isEmpty());
    QVERIFY(w.textEditLog->toPlainText().contains(log));

    // Once they have ended, the same step prepares the rows.
    runUpdateColumns(w, &timedOut);
    QVERIFY(!timedOut);
    QCOMPARE(cell(w.tableWidgetResults, 0, 3), QStringLiteral("×"));
}

void EntireSheetTest::testTipForm()
{
    DialogInitForEntireSheetUploadTip tip;
    // Size, title, style and flags are pinned exactly.
    QCOMPARE(tip.size(), QSize(625, 143));
    QCOMPARE(tip.windowTitle(), QStringLiteral("Dialog"));
    QCOMPARE(tip.styleSheet(), QStringLiteral("background-color: rgb(85, 170, 255);"));
    QVERIFY(tip.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(tip.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(!tip.parent());
    bool textFound = false;
    bool pictureFound = false;
    // The text label and the picture label are found among all labels.
    for (QLabel *label : tip.findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("正在为上传整卷进行数据整理操作，请稍候……")) {
            textFound = true;
            QCOMPARE(label->font().pointSize(), 14);
        }
        if (!label->pixmap(Qt::ReturnByValue).isNull()) {
            pictureFound = true;
            QVERIFY(label->hasScaledContents());
            // The scaled picture is kept at least 48 by 48.
            QVERIFY(label->minimumSize().width() >= 48 && label->minimumSize().height() >= 48);
        }
    }
    QVERIFY(textFound);
    QVERIFY(pictureFound);
    // A new tip has a maximum of 100 and a value of 0.
    QCOMPARE(tip.maximum(), 100);
    QCOMPARE(tip.value(), 0);
    tip.setMaximum(7);
    tip.setValue(3);
    // The tip's setters reach its one progress bar.
    QCOMPARE(tip.findChild<QProgressBar *>()->maximum(), 7);
    QCOMPARE(tip.findChild<QProgressBar *>()->value(), 3);
}

QStringList EntireSheetTest::openRecognitionExam(MainWindow &w, PipelineFixture &fx, int sheets)
{
    QStringList codes;
    for (int s = 0; s < sheets; ++s) {
        // Marks are random but seeded from 70 + s, so every run draws the same sheets.
        StudentMarks m = StudentMarks::random(fx.spec(), quint32(70 + s));
        // The codes 3100000000 + s are beyond the 32-bit int range, so a 64-bit literal is used; s
        // = 1 gives "3100000001".
        m.code = QStringLiteral("%1").arg(3100000000LL + s);
        codes << m.code;
        fx.addStudent(m.code, 600 + s);
        fx.writeStudent(m, Distortion(), s);
    }
    // The window takes the fixture's template, answers and roster directly, in place of loading
    // them itself.
    w.templateDoc.Parse(fx.renderer().templateXml().constData());
    w.answerSettings = fx.answerSettings;
    w.optionalAnswerSettings = fx.optionalAnswerSettings;
    w.studentHash = fx.roster;
    MainWindow::ExamSelection selection;
    // Ids get the same pid and counter scheme as openExam, and are kept for cleanup.
    selection.examId = QStringLiteral("entire-run-%1-%2").arg(QCoreApplication::applicationPid()).arg(m_nextExam++);
    m_examIds << selection.examId;
    selection.imageSavePath = fx.examDir() + QStringLiteral("/scans");
    // If the exam fails to open, an empty list is returned, so the caller's size check fails.
    if (!w.openExam(selection))
        return QStringList();
    return codes;
}

void EntireSheetTest::runRecognition(MainWindow &w)
{
    w.startProcess();
    // Recognition has to actually have started before the wait below.
    QVERIFY(w.isProcessing());
    // The wait ends when the processing threads are gone, and gives up after 120 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(w.processThreads.isEmpty(), 120000);
}

// Every result row has its whole-sheet images, each the Otsu image of its page.
void EntireSheetTest::checkWholeSheets(MainWindow &w, const QStringList &codes)
{
    QCOMPARE(w.tableWidgetResults->rowCount(), codes.size());
    for (int r = 0; r < codes.size(); ++r) {
        // Result rows are not assumed to follow the code order; each row's code only has to be one
        // of the sheets'.
        const QString code = cell(w.tableWidgetResults, r, 0);
        QVERIFY(codes.contains(code));
        const QStringList pages = w.tableWidgetResults->item(r, 0)->data(Qt::UserRole + 2).toStringList();
        // Each row has exactly two page paths, one per page of the sheet.
        QCOMPARE(pages.size(), 2);
        for (int page = 1; page <= 2; ++page) {
            const int column = w.resultColumnOf(QStringLiteral("e-%1").arg(page));
            const QString file = entires(w) + QStringLiteral("/%1-%2.png").arg(code).arg(page);
            QCOMPARE(cell(w.tableWidgetResults, r, column), QStringLiteral("×"));
            QCOMPARE(w.tableWidgetResults->item(r, column)->data(Qt::UserRole + 1).toString(), file);
            const cv::Mat png = cv::imread(QFile::encodeName(file).toStdString(), cv::IMREAD_UNCHANGED);
            QCOMPARE(TestUtil::differingPixels(png, expectedBinary(pages.at(page - 1))), 0);
        }
    }
}

void EntireSheetTest::testRecognitionRunMakesImages()
{
    writeIni(true);
    {
        // This is a scope of its own, so the extra setting is written to the ini before the window
        // is built and reads it.
        QSettings s(m_dir.filePath(QStringLiteral("Ardentiq.ini")), QSettings::IniFormat);
        s.setIniCodec("UTF-8");
        s.setValue(QStringLiteral("SettingImage/SubjectImageFormatIndex"), QStringLiteral("0"));
    }
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150),
                       m_dir.filePath(QStringLiteral("run")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    MainWindow w;
    const QStringList codes = openRecognitionExam(w, fx, 2);
    QCOMPARE(codes.size(), 2);
    // The two whole-sheet columns are the last headers.
    QCOMPARE(w.resultHeaders.mid(w.resultHeaders.size() - 2), (QStringList{QStringLiteral("e-1"), QStringLiteral("e-2")}));
    runRecognition(w);
    checkWholeSheets(w, codes);
}

void EntireSheetTest::testFullDiskDuringRecognition()
{
    // Only the whole-sheet images' folder is on the disk that fills: every
    // other image of the sheets is written.
    writeIni(true);
    FullDisk disk;
    QVERIFY(disk.isValid());
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150),
                       m_dir.filePath(QStringLiteral("full")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    MainWindow w;
    const QStringList codes = openRecognitionExam(w, fx, 3);
    QCOMPARE(codes.size(), 3);
    // The exam's whole-sheet folder is replaced by a link to the disk that will fill, so only
    // those images meet the full disk.
    QVERIFY(QDir(entires(w)).removeRecursively());
    QVERIFY(QFile::link(disk.path(), entires(w)));
    // The test is skipped, not failed, when no separate disk is available.
    if (!disk.realDisk())
        QSKIP("no disk of its own here: a file size limit would fail every image, not only the whole-sheet ones");
    QVERIFY(disk.fill());

    runRecognition(w);
    // Each sheet failed as on a subjective image it cannot save, told once,
    // and no student is left to upload.
    const QString failure = QStringLiteral("整卷图片无法保存：") + disk.reason();
    for (int s = 0; s < codes.size(); ++s) {
        // The images table has two rows per sheet, 2s and 2s + 1. Only the first row of each sheet
        // shows the failure in column 5, and its column 1 stays empty.
        QCOMPARE(cell(w.tableWidgetImages, s * 2, 5), failure);
        QCOMPARE(cell(w.tableWidgetImages, s * 2 + 1, 5), QString());
        QCOMPARE(cell(w.tableWidgetImages, s * 2, 1), QString());
    }
    // No sheet reached the results, so none can be uploaded.
    QCOMPARE(w.tableWidgetResults->rowCount(), 0);
    const QString log = w.textEditLog->toPlainText();
    // The failure is logged once per sheet, and the reason once per sheet.
    QCOMPARE(log.count(QStringLiteral("整卷图片保存失败")), codes.size());
    QCOMPARE(log.count(disk.reason()), codes.size());
    QVERIFY(!log.contains(QStringLiteral("题目图片无法写入")));

    // Room again: the next run reads the same sheets, whole.
    disk.release();
    // After the release, a second run reads the same sheets; all six image rows show "√".
    runRecognition(w);
    for (int r = 0; r < codes.size() * 2; ++r)
        QCOMPARE(cell(w.tableWidgetImages, r, 5), QStringLiteral("√"));
    checkWholeSheets(w, codes);

    // A whole-sheet image lost since (a page's cell gone while the disk is
    // full again) keeps the data upload back until it is made.
    const int e2 = w.resultColumnOf(QStringLiteral("e-2"));
    // Row 1's page 2 loses both its cell and its file while the disk is full again.
    delete w.tableWidgetResults->takeItem(1, e2);
    QVERIFY(QFile::remove(entires(w) + QStringLiteral("/%1-2.png").arg(cell(w.tableWidgetResults, 1, 0))));
    QVERIFY(disk.fill());
    m_recorder->clear();
    // The data upload refuses with one message box that names the code, page and cause.
    w.uploadData();
    QCOMPARE(m_recorder->count(), 1);
    QVERIFY2(m_recorder->last().text.startsWith(QStringLiteral("有 1 位学生的整卷图片没有生成，不能上传数据：\n考号 %1 第 2 页：整卷图片无法保存：%2")
                                                    .arg(cell(w.tableWidgetResults, 1, 0), disk.reason())),
             qPrintable(m_recorder->last().text));
    // The failed attempt leaves no cell behind.
    QVERIFY(!w.tableWidgetResults->item(1, e2));
    // The image upload says so too, and sends what there is (to an image
    // server that is not there).
    w.localServer = true;
    // Nothing listens on port 1, so the image upload cannot reach any server.
    w.localServerAddress = QStringLiteral("https://127.0.0.1:1");
    // The context menu is filled first, then the upload action is found by its text.
    w.tableWidgetResults->fillContextMenu();
    QAction *upload = nullptr;
    for (QAction *action : w.tableWidgetResults->contextMenu->actions()) {
        if (action->text() == QStringLiteral("上传主观题图片(&U)"))
            upload = action;
    }
    QVERIFY(upload);
    upload->trigger();
    // The wait ends when the upload has finished, and gives up after 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!w.tableWidgetResults->uploading, 60000);
    QVERIFY2(w.textEditLog->toPlainText().contains(QStringLiteral("以下学生的整卷图片仍未生成，本次不会上传：\n考号 %1 第 2 页：整卷图片无法保存：%2")
                                                       .arg(cell(w.tableWidgetResults, 1, 0), disk.reason())),
             qPrintable(w.textEditLog->toPlainText()));
    QVERIFY(!w.tableWidgetResults->item(1, e2));
    disk.release();
    m_recorder->clear();
    // The next box is answered with Cancel, so the upload goes no further than that question.
    m_recorder->queueAnswer(QMessageBox::Cancel);
    w.uploadData();
    // Made now; the images go up before the data.
    QCOMPARE(m_recorder->count(), 1);
    // This box asks about subjective images not yet uploaded, which shows the whole-sheet check
    // passed and the image was made.
    QVERIFY(m_recorder->last().text.startsWith(QStringLiteral("发现还有未上传的主观题图片")));
    checkWholeSheets(w, codes);
}

void EntireSheetTest::testUploadAdviceFollowsCause_data()
{
    // Each entry is one student; the kinds are full, gone, short, code, folder and pipe.
    QTest::addColumn<QStringList>("students"); // what became of each student's whole-sheet images
    QTest::addColumn<QStringList>("advice");
    const QString disk = QStringLiteral("请检查磁盘空间和文件夹的写入权限后再上传。");
    const QString page = QStringLiteral("请把答卷图片放回原处后再上传；找不回的，请重新扫描该学生的答卷并识别处理。");
    const QString read = QStringLiteral("请重新识别处理该学生的答卷后再上传。");
    const QString code = QStringLiteral("考号只能含有字母、数字、“-”和“_”：请改正考号，重新识别处理该学生的答卷后再上传。");
    QTest::newRow("disk full") << QStringList{"full"} << QStringList{disk};
    QTest::newRow("page image gone") << QStringList{"gone"} << QStringList{page};
    QTest::newRow("page never read") << QStringList{"short"} << QStringList{read};
    QTest::newRow("code cannot name a file") << QStringList{"code"} << QStringList{code};
    // Repeated causes give one advice line each, in the order the causes first appear.
    QTest::newRow("each cause advised once") << QStringList{"gone", "short", "gone"} << QStringList{page, read};
    const QString taken = QStringLiteral("请把占用该文件名的文件夹、管道等删除、移走或改名后再上传。");
    QTest::newRow("folder in the image's place") << QStringList{"folder"} << QStringList{taken};
    QTest::newRow("pipe in the image's place") << QStringList{"pipe"} << QStringList{taken};
    // The order follows first appearance: the pipe gives the taken-name advice, the page comes
    // next, and the folder adds nothing.
    QTest::newRow("name taken, page gone") << QStringList{"pipe", "gone", "folder"} << QStringList{taken, page};
}

void EntireSheetTest::testUploadAdviceFollowsCause()
{
    QFETCH(QStringList, students);
    QFETCH(QStringList, advice);
    writeIni(true);
    MainWindow w;
    openExam(w, 2);
    FullDisk disk;
    QStringList lines;
    for (int s = 0; s < students.size(); ++s) {
        const QString kind = students.at(s);
        // The "code" kind uses "12 3", which cannot name a file; the others use "90" followed by
        // the index.
        const QString code = kind == QLatin1String("code") ? QStringLiteral("12 3") : QStringLiteral("90%1").arg(s);
        QStringList pages;
        // A "short" student is given one page of two.
        for (int page = 1; page <= (kind == QLatin1String("short") ? 1 : 2); ++page) {
            // Each student gets private copies of p1.png and p2.png, so deleting a page touches no
            // shared file.
            pages << pagePath(QStringLiteral("advice-%1-%2.png").arg(code).arg(page));
            QFile::remove(pages.last());
            QVERIFY(QFile::copy(pagePath(QStringLiteral("p%1.png").arg(page)), pages.last()));
        }
        // The images are made while the disk still has room.
        addStudent(w, code, pages);
        // arg(code) fills %1 and leaves %2 for the page. For example, code "901" and page 2 give
        // .../901-2.png.
        const QString target = entires(w) + QStringLiteral("/%1-%2.png").arg(code);
        if (kind == QLatin1String("full")) {
            QVERIFY(disk.isValid());
            QVERIFY(QDir(entires(w)).removeRecursively());
            QVERIFY(QFile::link(disk.path(), entires(w)));
            QVERIFY(disk.fill());
            // Both pages of a full-disk student are expected, each with the reason and the file
            // path.
            for (int page = 1; page <= 2; ++page)
                lines << QStringLiteral("考号 %1 第 %2 页：整卷图片无法保存：%3（%4）")
                             .arg(code, QString::number(page), disk.reason(), target.arg(page));
        } else if (kind == QLatin1String("gone")) {
            // Both the image and its source page are removed, so the image cannot be made again.
            QVERIFY(QFile::remove(target.arg(2)));
            QVERIFY(QFile::remove(pages.at(1)));
            lines << QStringLiteral("考号 %1 第 2 页：整卷图片无法生成：答卷图片读取失败（答卷图片不存在：%2）").arg(code, pages.at(1));
        } else if (kind == QLatin1String("folder") || kind == QLatin1String("pipe")) {
            // Something the program never makes stands at the image's name.
            QVERIFY(QFile::remove(target.arg(2)));
            if (kind == QLatin1String("folder"))
                QVERIFY(QDir().mkdir(target.arg(2)));
            else
                QCOMPARE(::mkfifo(QFile::encodeName(target.arg(2)).constData(), 0600), 0);
            lines << QStringLiteral("考号 %1 第 2 页：整卷图片无法保存：文件名已被一个%2占用（%3）")
                         .arg(code, kind == QLatin1String("folder") ? QStringLiteral("文件夹") : QStringLiteral("管道（FIFO）"),
                              target.arg(2));
        } else if (kind == QLatin1String("short")) {
            // Only page 2 is reported, because page 1 was given.
            lines << QStringLiteral("考号 %1 第 2 页：整卷图片无法生成：没有答卷图片").arg(code);
        } else {
            // A code that cannot name a file is reported once for the student, with no page.
            lines << QStringLiteral("考号 12 3：整卷图片无法生成：考号“12 3”不能用作文件名");
        }
    }
    // The box count and the log are cleared, so only the upload's own output is counted.
    m_recorder->clear();
    w.textEditLog->clear();
    w.uploadData();

    // Who, which page and why, then what helps for each cause, once.
    const QString expected = QStringLiteral("有 %1 位学生的整卷图片没有生成，不能上传数据：\n%2\n%3")
                                 .arg(QString::number(students.size()), lines.join(QLatin1Char('\n')),
                                      advice.join(QLatin1Char('\n')));
    QCOMPARE(m_recorder->count(), 1);
    QCOMPARE(m_recorder->last().text, expected);
    // The same text appears in the log exactly once.
    QCOMPARE(w.textEditLog->toPlainText().count(expected), 1);
    // Nothing else in the log speaks of them: the check makes no lines of its own.
    QCOMPARE(w.textEditLog->toPlainText().count(QStringLiteral("整卷图片")), lines.size() + 1);
}

// Builds the main function that creates the application object and runs every slot above.
QTEST_MAIN(EntireSheetTest)
#include "entiresheet_test.moc"
