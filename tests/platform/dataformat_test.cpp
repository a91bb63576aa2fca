// The results data file over a result table in the real main window: the
// exact JSON Lines text, the zip around it, students left out, the full
// objective score, and every way the file can fail to come about.

#include "dataformatthread.h"
#include "datauploadfixture.h"
#include "dialoguploaddata.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "omrresources.h"
#include "platformfixture.h"
#include "settingsfile.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace UploadFixture;

namespace {

// Customer code from the ini that init writes; with the exam id it names the zip and its entry,
// e.g. "c9du" and "du-format" give c9du-du-format.zip holding c9du-du-format.txt.
const QString kCode = QStringLiteral("c9du");

// The three students of the golden table, as the platform must receive them.
const QByteArray kLine1 =
    R"({"entire_sheet":[{"page":1,"path":"e/1001-1.png"}],)"
    R"("object":[{"answer":"A","full_score":"2.00","id":1,"mark":"A","score":"2.00"},)"
    R"({"answer":"BD","full_score":"3.00","id":2,"mark":"BC","score":"0.00"},)"
    R"({"answer":"D","full_score":"4.00","id":31,"mark":"D","score":"4.00"}],)"
    R"("object_total_score":{"object_total_full_score":"14.00","object_total_score":"8.00"},)"
    R"("optional":["21"],"student_id":"501",)"
    R"("subject":[{"page":1,"path":"https://img.example/数学/a.jpg","section":1},)"
    R"({"page":2,"path":"x/b.jpg","section":3}]})";
// Each line is compact JSON with keys in alphabetical order, scores as two-decimal strings and
// question ids as numbers. Student 1002 has no objective total cell, so object_total_score is ""
// while the full score is still 14.00, and its arrays stay present but empty.
const QByteArray kLine2 =
    R"({"entire_sheet":[],"object":[],)"
    R"("object_total_score":{"object_total_full_score":"14.00","object_total_score":""},)"
    R"("optional":[],"student_id":"502","subject":[]})";
// Question 3 scores 0.00 on mark X, and the 3.50 total is taken from the table cell rather than
// summed from the questions, since 0.00 plus 6.00 would give 6.00.
const QByteArray kLine3 =
    R"({"entire_sheet":[{"page":2,"path":"e/1003-2.png"}],)"
    R"("object":[{"answer":"C","full_score":"5.00","id":3,"mark":"X","score":"0.00"},)"
    R"({"answer":"AB","full_score":"6.00","id":32,"mark":"AB","score":"6.00"}],)"
    R"("object_total_score":{"object_total_full_score":"14.00","object_total_score":"3.50"},)"
    R"("optional":["22"],"student_id":"503",)"
    R"("subject":[{"page":2,"path":"opt/c.jpg","section":5}]})";

// Student 1001 answered and chose candidate 21, 1002 has nothing but its
// code, 1003 chose 22; the whole-sheet page 2 of 1001 is not uploaded.
void fillGoldenTable(MainWindow &w)
{
    // Objective cells hold mark, score and full score. Block cells "page-section" and whole-sheet
    // cells "e-page" hold a status, a local path and the uploaded link, and only the link reaches
    // the file, e.g. "2-3" becomes page 2, section 3, path x/b.jpg. A "×" cell with no link is
    // dropped from entire_sheet.
    addResultRow(w, QStringLiteral("1001"), 501,
                 {{QStringLiteral("客观题总分"), {QStringLiteral("8.00")}},
                  {QStringLiteral("1"), {QStringLiteral("A"), QStringLiteral("2.00"), QStringLiteral("2.00")}},
                  {QStringLiteral("2"), {QStringLiteral("BC"), QStringLiteral("0.00"), QStringLiteral("3.00")}},
                  {QStringLiteral("1-1"),
                   {QStringLiteral("√"), QStringLiteral("/l/1.jpg"), QStringLiteral("https://img.example/数学/a.jpg")}},
                  {QStringLiteral("2-3"), {QStringLiteral("√"), QStringLiteral("/l/2.jpg"), QStringLiteral("x/b.jpg")}},
                  {QStringLiteral("o-21"), {QStringLiteral("√")}},
                  {QStringLiteral("31"), {QStringLiteral("D"), QStringLiteral("4.00"), QStringLiteral("4.00")}},
                  {QStringLiteral("e-1"), {QStringLiteral("√"), QStringLiteral("/l/e1.png"), QStringLiteral("e/1001-1.png")}},
                  {QStringLiteral("e-2"), {QStringLiteral("×"), QStringLiteral("/l/e2.png"), QVariant()}}});
    // A row with only its code and platform id 502 still yields a full line (kLine2).
    addResultRow(w, QStringLiteral("1002"), 502);
    // Cells are given out of column order, and the output still lists objects by id and blocks in
    // the order kLine3 shows.
    addResultRow(w, QStringLiteral("1003"), 503,
                 {{QStringLiteral("客观题总分"), {QStringLiteral("3.50")}},
                  {QStringLiteral("3"), {QStringLiteral("X"), QStringLiteral("0.00"), QStringLiteral("5.00")}},
                  {QStringLiteral("o-22"), {QStringLiteral("√")}},
                  {QStringLiteral("32"), {QStringLiteral("AB"), QStringLiteral("6.00"), QStringLiteral("6.00")}},
                  {QStringLiteral("2-5"), {QStringLiteral("√"), QStringLiteral("/l/c.jpg"), QStringLiteral("opt/c.jpg")}},
                  {QStringLiteral("e-2"), {QStringLiteral("√"), QStringLiteral("/l/e.png"), QStringLiteral("e/1003-2.png")}}});
}

// Collects the first argument of each progress signal. These are the 1-based table rows actually
// written, so a left-out row leaves a gap.
QList<int> progressValues(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &args : spy)
        values.append(args.at(0).toInt());
    return values;
}

} // namespace

// Each test builds a fresh window and temporary data folder in init, fills the result table, runs
// the formatting worker synchronously through run() and reads the resulting zip back.
class DataFormatTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void testGoldenFile();
    void testLeftOutStudents_data();
    void testLeftOutStudents();
    void testMembersFollowTheExam_data();
    void testMembersFollowTheExam();
    void testFullScoreCountsDefaultCandidate_data();
    void testFullScoreCountsDefaultCandidate();
    void testMissingDataFolderIsCreated();
    void testFailuresAreReported_data();
    void testFailuresAreReported();
    void testLinksLeavingTheImageFolderRefused_data();
    void testLinksLeavingTheImageFolderRefused();

private:
    // Runs the worker on this thread over the window's table; returns the zip path.
    QString run(const QStringList &leaveOut = {});
    // Data folder inside the temporary directory, installed as the worker's folder in init. A test
    // that installs another folder does not change what this returns.
    QString folder() const { return m_dir->filePath(QStringLiteral("data")); }

    // Simulated platform started once in initTestCase and shared by all tests. init only changes
    // its key-check reply.
    PlatformSimulator m_sim;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<MainWindow> m_window;
    // Replaced on every run() call, so after a second run they hold only that run's signals.
    std::unique_ptr<QSignalSpy> m_progress;
    std::unique_ptr<QSignalSpy> m_failed;
};

// Starts the simulator once, and QVERIFY2 reports its error text if it fails to start.
void DataFormatTest::initTestCase()
{
    initOmrResources();
    QString error;
    QVERIFY2(PlatformTest::startTrusted(m_sim, &error), qPrintable(error));
}

// The temporary directory is created before the settings and data-folder hooks point into it, and
// the ini is written before the window is built.
void DataFormatTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString ini = m_dir->filePath(QStringLiteral("Ardentiq.ini"));
    setSettingsFilePathForTesting(ini);
    DataFormatThread::setDataFolderForTesting(folder());
    PlatformTest::writeIni(ini, {{QStringLiteral("Account/CustomerType"), QStringLiteral("school")},
                                 {QStringLiteral("Account/CustomerCode"), kCode},
                                 {QStringLiteral("Account/DataKey"), QStringLiteral("k")}});
    // The key-check path is built from the same customer code that the ini holds.
    m_sim.setReply(QStringLiteral("/school/%1/client/key-check").arg(kCode),
                   PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 200},
                                                       {QStringLiteral("message"), QStringLiteral("S-1")}}));
    m_boxes = std::make_unique<MessageBoxRecorder>();
    // The exam id set here gives the "du-format" part of every expected file name, unless a test
    // overrides it.
    m_window = std::make_unique<MainWindow>();
    m_window->examId = QStringLiteral("du-format");
}

// Resets in reverse dependence order: the spies and window go first, the hooks are cleared so no
// later test points into a removed folder, and the temporary directory is deleted last.
void DataFormatTest::cleanup()
{
    m_progress.reset();
    m_failed.reset();
    m_window.reset();
    m_boxes.reset();
    DataFormatThread::setDataFolderForTesting(QString());
    setSettingsFilePathForTesting(QString());
    m_dir.reset();
}

// A fresh dialog and worker are built per call. Left-out ids are passed through the dialog.
QString DataFormatTest::run(const QStringList &leaveOut)
{
    DialogUploadData dialog(m_window.get());
    dialog.idsToLeaveOut = leaveOut;
    DataFormatThread worker;
    worker.setSources(m_window.get(), &dialog);
    // The spies are attached before runDataFormat, which runs to completion on this thread, so
    // every signal is recorded by the time it returns.
    m_progress = std::make_unique<QSignalSpy>(&worker, &DataFormatThread::setDataFormatProgress);
    m_failed = std::make_unique<QSignalSpy>(&worker, &DataFormatThread::failedDataFormat);
    QSignalSpy finished(&worker, &DataFormatThread::finishedDataFormat);
    worker.runDataFormat();
    // Returns a marker instead of a path when finishedDataFormat is missing or repeated, so the
    // caller's QCOMPARE shows the count. A failure still emits it once, with an empty path.
    if (finished.size() != 1)
        return QStringLiteral("<finishedDataFormat emitted %1 times>").arg(finished.size());
    return finished.first().at(0).toString();
}

void DataFormatTest::testGoldenFile()
{
    layOutExam(*m_window, true);
    fillGoldenTable(*m_window);
    // A zip of an earlier run must not survive into this one.
    QVERIFY(QDir().mkpath(folder()));
    // Pre-creating a junk file at the exact zip path shows the run replaces it rather than failing
    // or appending.
    const QString zipPath = folder() + QStringLiteral("/c9du-du-format.zip");
    QFile stale(zipPath);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("not a zip");
    stale.close();

    QCOMPARE(run(), zipPath);
    // One progress value per student row, 1 to 3, all emitted before finishing.
    QCOMPARE(progressValues(*m_progress), (QList<int>{1, 2, 3}));
    QCOMPARE(m_failed->size(), 0);
    const QList<ZipEntry> entries = zipEntriesOf(zipPath);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().name, QStringLiteral("c9du-du-format.txt"));
    // Exactly one entry, with a newline after every line including the last.
    QCOMPARE(entries.first().content, kLine1 + '\n' + kLine2 + '\n' + kLine3 + '\n');
    // Only the zip stays behind.
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList{QStringLiteral("c9du-du-format.zip")});
}

void DataFormatTest::testLeftOutStudents_data()
{
    // Each row gives the ids to leave out, the expected file text and the progress rows still
    // reported.
    QTest::addColumn<QStringList>("leaveOut");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<int>>("progress");
    // The first row goes, yet the full score on the others is unchanged.
    QTest::newRow("first") << QStringList{QStringLiteral("501")} << kLine2 + '\n' + kLine3 + '\n' << QList<int>{2, 3};
    // Order of the ids does not matter: 501 and 503 both go, and only row 2 is reported.
    QTest::newRow("first and last") << QStringList{QStringLiteral("503"), QStringLiteral("501")} << kLine2 + '\n'
                                    << QList<int>{2};
    // Ids match whole, never in part.
    QTest::newRow("no exact match") << QStringList{QStringLiteral("50"), QStringLiteral("5011"), QString()}
                                    << kLine1 + '\n' + kLine2 + '\n' + kLine3 + '\n' << QList<int>{1, 2, 3};
}

// Uses the same golden table as testGoldenFile, so only the left-out ids change the result.
void DataFormatTest::testLeftOutStudents()
{
    QFETCH(QStringList, leaveOut);
    QFETCH(QByteArray, content);
    QFETCH(QList<int>, progress);
    layOutExam(*m_window, true);
    fillGoldenTable(*m_window);
    const QString zipPath = run(leaveOut);
    QCOMPARE(progressValues(*m_progress), progress);
    const QList<ZipEntry> entries = zipEntriesOf(zipPath);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().content, content);
}

void DataFormatTest::testMembersFollowTheExam_data()
{
    QTest::addColumn<bool>("keys");
    QTest::addColumn<bool>("optionalKeys");
    QTest::addColumn<bool>("subjects");
    QTest::addColumn<bool>("optionalSubjects");
    QTest::addColumn<bool>("groups");
    QTest::addColumn<QByteArray>("line");
    // Template for the total member; "%1" is replaced per case with the expected full score, while
    // the row's own total stays 1.00.
    const QByteArray total = R"("object_total_score":{"object_total_full_score":"%1","object_total_score":"1.00"})";
    QTest::newRow("bare exam") << false << false << false << false << false
                               << R"({)" + QByteArray(total).replace("%1", "0.00") + R"(,"student_id":"7"})";
    // Groups without a marked candidate still give the (empty) array.
    QTest::newRow("groups only") << false << false << false << false << true
                                 << R"({)" + QByteArray(total).replace("%1", "0.00")
            + R"(,"optional":[],"student_id":"7"})";
    // With the groups cleared there is no default candidate, so the optional key is written to
    // "object" yet adds nothing to the full score, which stays 0.00.
    QTest::newRow("optional keys only")
        << false << true << false << false << false
        << R"({"object":[{"answer":"D","full_score":"4.00","id":31,"mark":"D","score":"4.00"}],)"
            + QByteArray(total).replace("%1", "0.00") + R"(,"student_id":"7"})";
    QTest::newRow("optional blocks only") << false << false << false << true << false
                                          << R"({)" + QByteArray(total).replace("%1", "0.00")
            + R"(,"student_id":"7","subject":[{"page":2,"path":"p/5.jpg","section":5}]})";
    // The row has cells for 31 and 2-5, yet "object" is empty and "subject" holds only 1-1:
    // members follow the exam's settings, not the table's columns.
    QTest::newRow("keys and blocks") << true << false << true << false << false
                                     << R"({"object":[],)" + QByteArray(total).replace("%1", "10.00")
            + R"(,"student_id":"7","subject":[{"page":1,"path":"p/1.jpg","section":1}]})";
}

// The five flags clear parts of the exam layout before the headers are built. The expected line
// shows which members appear, and entire_sheet is absent in every case.
void DataFormatTest::testMembersFollowTheExam()
{
    QFETCH(bool, keys);
    QFETCH(bool, optionalKeys);
    QFETCH(bool, subjects);
    QFETCH(bool, optionalSubjects);
    QFETCH(bool, groups);
    QFETCH(QByteArray, line);
    MainWindow &w = *m_window;
    layOutExam(w, false);
    if (!keys)
        w.answerSettings.clear();
    if (!optionalKeys)
        w.optionalAnswerSettings.clear();
    if (!subjects)
        w.subjectSections.clear();
    if (!optionalSubjects)
        w.optionalSubjectSections.clear();
    if (!groups)
        w.optionalGroups.clear();
    // Columns of an optional group come with the group; keep them for the
    // cases that drop the group but keep its questions or blocks.
    w.buildResultHeaders();
    // buildResultHeaders is rerun on the cleared layout, so when groups are gone the 31 and 2-5
    // columns are added by hand and the table widened to match.
    if (!groups) {
        w.resultHeaders << QStringLiteral("31") << QStringLiteral("2-5");
        w.tableWidgetResults->setColumnCount(w.resultHeaders.size());
    }
    addResultRow(w, QStringLiteral("0007"), 7,
                 {{QStringLiteral("客观题总分"), {QStringLiteral("1.00")}},
                  {QStringLiteral("31"), {QStringLiteral("D"), QStringLiteral("4.00"), QStringLiteral("4.00")}},
                  {QStringLiteral("1-1"), {QStringLiteral("√"), QStringLiteral("/l/1.jpg"), QStringLiteral("p/1.jpg")}},
                  {QStringLiteral("2-5"), {QStringLiteral("√"), QStringLiteral("/l/5.jpg"), QStringLiteral("p/5.jpg")}}});
    // A single student with platform id 7 gives exactly one line.
    const QList<ZipEntry> entries = zipEntriesOf(run());
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().content, line + '\n');
}

void DataFormatTest::testFullScoreCountsDefaultCandidate_data()
{
    QTest::addColumn<QString>("defaultCandidate");
    QTest::addColumn<QString>("fullScore");
    QTest::newRow("21") << QStringLiteral("21") << QStringLiteral("14.00");
    QTest::newRow("22") << QStringLiteral("22") << QStringLiteral("16.00");
    QTest::newRow("no questions") << QStringLiteral("23") << QStringLiteral("10.00");
}

void DataFormatTest::testFullScoreCountsDefaultCandidate()
{
    QFETCH(QString, defaultCandidate);
    QFETCH(QString, fullScore);
    layOutExam(*m_window, false, defaultCandidate);
    // Raising the first key to 2.25 shows the full score is summed from the key settings and
    // printed with two decimals.
    m_window->answerSettings[0].score = 2.25f;
    addResultRow(*m_window, QStringLiteral("1001"), 501);
    addResultRow(*m_window, QStringLiteral("1002"), 502);
    const QList<ZipEntry> entries = zipEntriesOf(run());
    QCOMPARE(entries.size(), 1);
    // Two records split on their trailing newlines give three parts, the last one empty.
    const QList<QByteArray> lines = entries.first().content.split('\n');
    QCOMPARE(lines.size(), 3);
    // For example, case "21" expects 14.00 + 0.25 printed as "14.25" on both rows, even though
    // neither row has any objective cells.
    const QString expected = QString::number(fullScore.toDouble() + 0.25, 'f', 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject record = QJsonDocument::fromJson(lines.at(i)).object();
        QCOMPARE(record.value(QStringLiteral("object_total_score"))
                     .toObject()
                     .value(QStringLiteral("object_total_full_score"))
                     .toString(),
                 expected);
    }
}

// Neither "app" nor "app/data" exists beforehand, so the worker must create the whole path.
void DataFormatTest::testMissingDataFolderIsCreated()
{
    layOutExam(*m_window, false);
    addResultRow(*m_window, QStringLiteral("1001"), 501);
    const QString nested = m_dir->filePath(QStringLiteral("app/data"));
    DataFormatThread::setDataFolderForTesting(nested);
    QVERIFY(!QFileInfo::exists(nested));
    const QString zipPath = run();
    QCOMPARE(zipPath, nested + QStringLiteral("/c9du-du-format.zip"));
    QCOMPARE(zipEntriesOf(zipPath).size(), 1);
}

void DataFormatTest::testFailuresAreReported_data()
{
    QTest::addColumn<QString>("examId");
    QTest::addColumn<QString>("blocker");  // a folder made where a file must go, relative to the data folder
    QTest::addColumn<bool>("folderIsFile");
    QTest::addColumn<QString>("reasonStart");
    // A folder with the data file's name makes writing it fail.
    QTest::newRow("data file cannot be written") << QStringLiteral("du-f1") << QStringLiteral("c9du-du-f1.txt")
                                                 << false << QStringLiteral("无法写入数据文件：");
    // A folder with the old zip's name makes removing it fail.
    QTest::newRow("old zip cannot go") << QStringLiteral("du-f2") << QStringLiteral("c9du-du-f2.zip") << false
                                       << QStringLiteral("无法删除旧的数据压缩文件：");
    // A plain file where the data folder should be makes creating the folder fail.
    QTest::newRow("folder cannot be made") << QStringLiteral("du-f3") << QString() << true
                                           << QStringLiteral("无法创建数据文件夹：");
    // An exam id containing "../" is refused because of the name itself, with this exact reason.
    QTest::newRow("exam id leaves the folder") << QStringLiteral("../du-f4") << QString() << false
                                               << QStringLiteral("客户代码或考试编号含有不能用于文件名的字符");
}

// Each case sets up one obstacle and expects exactly one failure whose reason starts with the
// given text.
void DataFormatTest::testFailuresAreReported()
{
    QFETCH(QString, examId);
    QFETCH(QString, blocker);
    QFETCH(bool, folderIsFile);
    QFETCH(QString, reasonStart);
    layOutExam(*m_window, false);
    addResultRow(*m_window, QStringLiteral("1001"), 501);
    m_window->examId = examId;
    // QFile creates the empty file on open, and it is closed when it leaves scope.
    if (folderIsFile) {
        QFile file(folder());
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(folder()));
    }
    if (!blocker.isEmpty())
        QVERIFY(QDir(folder()).mkdir(blocker));

    // Empty path from finishedDataFormat together with exactly one failedDataFormat.
    QCOMPARE(run(), QString());
    QCOMPARE(m_failed->size(), 1);
    const QString reason = m_failed->first().at(0).toString();
    QVERIFY2(reason.startsWith(reasonStart), qPrintable(reason));
    // No progress at all: every failure here happens before the first row is reported.
    QCOMPARE(m_progress->size(), 0);
    // Nothing that could be posted is left, here or above the folder.
    if (!folderIsFile)
        QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList());
    // The parent directory is checked too, so the "../" exam id wrote nothing outside the data
    // folder.
    QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("*.zip"), QStringLiteral("*.txt")}, QDir::Files),
             QStringList());
}

// Six links that each try to climb out of the image folder: plain "..", percent-encoded dots,
// backslashes without a scheme, ";" after "..", overlong UTF-8 encodings and full-width dots.
void DataFormatTest::testLinksLeavingTheImageFolderRefused_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("link");
    QTest::newRow("subjective block") << QStringLiteral("2-5") << QStringLiteral("https://img.example/img/../../../etc/passwd");
    QTest::newRow("encoded") << QStringLiteral("2-5") << QStringLiteral("https://img.example/img/%2E%2E/%2e%2e/x.jpg");
    QTest::newRow("whole-sheet page") << QStringLiteral("e-2") << QStringLiteral("img.example/e/..\\..\\x.png");
    QTest::newRow("up with parameter") << QStringLiteral("2-5") << QStringLiteral("https://img.example/img/..;/..;/etc/passwd");
    QTest::newRow("overlong utf-8") << QStringLiteral("2-5") << QStringLiteral("https://img.example/img/%c0%ae%c0%ae/x.jpg");
    QTest::newRow("full-width dots") << QStringLiteral("e-2") << QStringLiteral("https://img.example/img/．．/．．/x.png");
}

void DataFormatTest::testLinksLeavingTheImageFolderRefused()
{
    // A link kept from an earlier session, before uploads checked them.
    QFETCH(QString, column);
    QFETCH(QString, link);
    layOutExam(*m_window, true);
    fillGoldenTable(*m_window);
    // Appended after the three golden rows, so it becomes table row 4 with code 1004 and platform
    // id 504.
    addResultRow(*m_window, QStringLiteral("1004"), 504,
                 {{column, {QStringLiteral("√"), QStringLiteral("/l/d.jpg"), link}}});

    // One bad link fails the whole file even though the three rows before it are valid.
    QCOMPARE(run(), QString());
    QCOMPARE(m_failed->size(), 1);
    const QString reason = m_failed->first().at(0).toString();
    // The reason names the 1-based row, the student code and the column, and it quotes the link.
    QVERIFY2(reason.startsWith(QStringLiteral("第4行（考号 1004）列 %1 的图片链接不可用（").arg(column)), qPrintable(reason));
    QVERIFY2(reason.contains(link), qPrintable(reason));
    // No data file or zip is left in the folder after the refusal.
    QCOMPARE(QDir(folder()).entryList(QDir::Files), QStringList());

    // Left out of the file, the row stops nothing.
    const QString zip = run({QStringLiteral("504")});
    // Links are checked only on rows that are written, so leaving out 504 gives exactly the golden
    // file.
    QVERIFY(!zip.isEmpty());
    QCOMPARE(zipEntriesOf(zip).first().content, kLine1 + '\n' + kLine2 + '\n' + kLine3 + '\n');
}

QTEST_MAIN(DataFormatTest)
#include "dataformat_test.moc"
