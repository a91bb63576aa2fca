// The processing program as an operator uses it: start-up checks, an exam of
// synthetic scans opened in the real main window, recognition runs with one
// and several workers filling both tables, stop, and the refusals while
// workers run.

#include "mainwindow.h"
#include "messagebox.h"
#include "myimage.h"
#include "mylabel.h"
#include "mystatusbar.h"
#include "mytablewidgetimage.h"
#include "mytablewidgetresult.h"
#include "fulldisk.h"
#include "lockedfile.h"
#include "omrresources.h"
#include "otheruser.h"
#include "pipelinefixture.h"
#include "platformreplies.h"
#include "platformrequest.h"
#include "processthread.h"
#include "startup.h"
#include "testutil.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <algorithm>

namespace {

QString iniFile()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Ardentiq.ini");
}

void writeIni(const QMap<QString, QString> &values)
{
    QFile::remove(iniFile());
    // The file is created even when `values` is empty, because a `QSettings` that is never given a
    // key may leave no file on disk.
    QFile touch(iniFile()); // the program needs the file even without keys
    touch.open(QIODevice::WriteOnly);
    touch.close();
    // When `s` goes out of scope its destructor writes the keys, so the file is complete by the
    // time `writeIni` returns and a window built next sees them.
    QSettings s(iniFile(), QSettings::IniFormat);
    s.setIniCodec("UTF-8");
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s.setValue(it.key(), it.value());
}

// Returns an empty string for a cell that has no item, so checks treat an unset cell and an empty
// one alike.
QString cell(const QTableWidget *t, int row, int column)
{
    const QTableWidgetItem *item = t->item(row, column);
    return item ? item->text() : QString();
}

// An exam of `sheets` two-page answer sheets in a folder of scans.
struct Exam {
    // Each sheet `s` gets code 3000000000+s (sheet 2 is "3000000002") and roster id 500+s. Its two
    // page images use the shift and rotation below. When `failing` is 0 or more, the scan of that
    // sheet's first page is damaged after writing.
    Exam(const QString &root, int sheets, int failing = -1)
        : fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150),
             root + QStringLiteral("/fixture"))
    {
        for (int s = 0; s < sheets; ++s) {
            // A distinct number per sheet (40, 41, 42, …) gives each student different marks.
            StudentMarks m = StudentMarks::random(fx.spec(), quint32(40 + s));
            m.code = QStringLiteral("%1").arg(3000000000LL + s);
            marks << m;
            fx.addStudent(m.code, 500 + s);
            Distortion d;
            // Rotation cycles -1.2°, 0°, +1.2° as `s` goes 0, 1, 2, 3…; the shift cycles 0 to 3.
            d.rotationDegrees = (s % 3 - 1) * 1.2;
            d.dx = s % 4;
            fx.writeStudent(m, d, s);
        }
        scans = fx.examDir() + QStringLiteral("/scans");
        // Pages are numbered from 1 with six zero-padded digits, two per sheet, so sheet `s`
        // starts at scan(2s+1). For example, `failing` = 3 names scan000007.png, which is
        // image-list row 6.
        if (failing >= 0) {
            // Erase anchor A of the failing sheet's first page.
            const QString path = QStringLiteral("%1/scan%2.png").arg(scans).arg(failing * 2 + 1, 6, 10, QLatin1Char('0'));
            cv::Mat page = TestUtil::readGrey(path);
            const QRect a = fx.spec().anchors.at(0).blockA;
            // Paints anchor A's rectangle white, grown by 3 pixels on each side, so no edge of the
            // anchor remains to be found.
            cv::rectangle(page, cv::Rect(a.x() - 3, a.y() - 3, a.width() + 6, a.height() + 6), cv::Scalar(255), cv::FILLED);
            // `encodeName` gives the local file-system encoding, so a path with non-ASCII
            // characters still opens.
            cv::imwrite(QFile::encodeName(path).toStdString(), page);
        }
    }

    // Sets the template, answer keys and roster straight into the window's members. The roster
    // goes in twice: as the whole hash, and as a map keyed by student code. `testEmptyRosterAsks`
    // clears both to get an empty roster.
    void loadInto(MainWindow &w) const
    {
        w.templateDoc.Parse(fx.renderer().templateXml().constData());
        w.answerSettings = fx.answerSettings;
        w.optionalAnswerSettings = fx.optionalAnswerSettings;
        w.studentHash = fx.roster;
        for (const StudentInfo &s : fx.roster)
            w.studentMap.insert(s.code, s);
    }

    PipelineFixture fx;
    QVector<StudentMarks> marks;
    QString scans;
};

} // namespace

// QtTest runs the private slots in declaration order: `initTestCase` first and `cleanupTestCase`
// last. A slot with a `_data` twin runs once per row added there.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void testVersionThroughTheBinary();
    void testStartupRefusals_data();
    void testStartupRefusals();
    void testLogIsBounded();
    void testRun_data();
    void testRun();
    void testChangesArePaintedDuringARun();
    void testStopEndsTheRunCleanly();
    void testRefusalsWhileRunning();
    void testRosterCodes_data();
    void testRosterCodes();
    void testEmptyRosterAsks_data();
    void testEmptyRosterAsks();
    void testCloseAsks();

private:
    void openExam(MainWindow &w, const Exam &exam, const QString &id);
    void waitForRun(MainWindow &w);

    // Each recorded box becomes "title|text", so one comparison checks both parts.
    QStringList boxes() const
    {
        QStringList out;
        for (const MessageBoxSpec &b : m_recorder->boxes())
            out << b.title + QLatin1Char('|') + b.text;
        return out;
    }

    // The root folder for every `Exam`. Each test uses its own subfolder, so runs never share
    // scans.
    QTemporaryDir m_dir;
    // Made once in `initTestCase` and shared by all tests. Tests that look at boxes clear it
    // first, so earlier tests' boxes do not count.
    std::unique_ptr<MessageBoxRecorder> m_recorder;
};

void MainWindowTest::initTestCase()
{
    // The window checks the platform account when it is built: keep any such
    // request on this machine (nothing listens on port 1).
    qputenv("VOSTRA_PLATFORM_HOST", "127.0.0.1:1");
    // Called before any window is built in the slots below.
    initOmrResources();
    QVERIFY(m_dir.isValid());
    m_recorder.reset(new MessageBoxRecorder);
}

void MainWindowTest::cleanupTestCase()
{
    QFile::remove(iniFile());
    // Only this test's exams: other tests keep theirs in the same folder.
    const QDir sheets(QCoreApplication::applicationDirPath() + QStringLiteral("/sheets"));
    // Every exam id passed to `openExam` in this test starts with "exam-", which this pattern
    // matches.
    for (const QString &exam : sheets.entryList({QStringLiteral("exam-*")}, QDir::Dirs))
        QDir(sheets.filePath(exam)).removeRecursively();
}

void MainWindowTest::testVersionThroughTheBinary()
{
    // Runs the built program with the "version" argument and no display variables, so the command
    // must answer without a GUI.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(ARDENTIQ_BINARY), {QStringLiteral("version")});
    // `waitForFinished` returns false if 20 seconds pass first.
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // The comparison is byte for byte: any trailing newline or extra output fails it.
    QCOMPARE(p.readAllStandardOutput(), QByteArray(R"({"version_code":2025052800,"version_name":"4.2"})"));
}

void MainWindowTest::testStartupRefusals_data()
{
    // `setup` names how the application folder is prepared. `running` is the instance count handed
    // to `Startup::refusal`, where -1 means unknown. `message` is the expected refusal, and an
    // empty `message` means start-up is allowed.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("running");
    QTest::addColumn<QString>("message");
    QTest::newRow("ini present") << "file" << 1 << QString();
    QTest::newRow("count unknown") << "file" << -1 << QString();
    QTest::newRow("missing ini") << "none" << 1 << QStringLiteral("ini配置文件不存在");
    QTest::newRow("ini is a folder") << "folder" << 1 << QStringLiteral("ini配置文件不存在");
    QTest::newRow("second instance") << "file" << 2 << QStringLiteral("程序已经在运行了！");
    // A save replaces the file through its folder: a writable file there is
    // not enough.
    QTest::newRow("writable ini in a read-only folder")
        << "read-only folder" << 1 << QStringLiteral("ini配置文件不可写。请以【管理员】权限运行本程序。");
    // Anyone may write the file, but in a shared folder only its owner may
    // replace it.
    QTest::newRow("another user's ini in a shared folder")
        << "sticky folder" << 1 << QStringLiteral("ini配置文件不可写。请以【管理员】权限运行本程序。");
    // Root may write, yet no save can replace the file: no administrator
    // can save either, so the cause is named instead.
    const QString notPermitted = QString::fromLocal8Bit(std::strerror(EPERM));
    // These rows expect the error text of the platform's C library in the local encoding, built
    // the same way the message is compared.
    QTest::newRow("ini bound over its name")
        << "bound" << 1
        << QStringLiteral("ini配置文件不可写：文件是单独挂载在此处的，不能替换 (%1)")
               .arg(QString::fromLocal8Bit(std::strerror(EBUSY)));
    QTest::newRow("append-only folder")
        << "append-only folder" << 1
        << QStringLiteral("ini配置文件不可写：文件夹设为只能添加文件，其中的文件不能替换 (%1)").arg(notPermitted);
    QTest::newRow("append-only ini")
        << "append-only file" << 1
        << QStringLiteral("ini配置文件不可写：文件设为只能在末尾添加内容，不能替换 (%1)").arg(notPermitted);
    QTest::newRow("immutable ini")
        << "immutable file" << 1 << QStringLiteral("ini配置文件不可写：文件设为不可更改 (%1)").arg(notPermitted);
}

// Each branch prepares a folder and compares `Startup::refusal(folder, running)` with the row's
// message. The branches that build their own folder return early; the rest fall through to the
// check at the end.
void MainWindowTest::testStartupRefusals()
{
    QFETCH(QString, setup);
    QFETCH(int, running);
    QFETCH(QString, message);
    // A fresh, empty folder for this row. The "none" row creates nothing in it, so the settings
    // file is missing.
    QTemporaryDir app;
    FullDisk disk;
    // Kept only as a default: `kindNamed` overwrites it when `setup` names a locked-file kind.
    LockedFile::Kind kind = LockedFile::BoundOverName;
    if (setup == QLatin1String("file")) {
        // An empty file is enough. `f` closes when the branch ends, before the check runs.
        QFile f(app.filePath(QStringLiteral("Ardentiq.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (setup == QLatin1String("folder")) {
        QVERIFY(QDir(app.path()).mkdir(QStringLiteral("Ardentiq.ini")));
    } else if (setup == QLatin1String("read-only folder")) {
        QVERIFY(disk.isValid());
        QVERIFY(TestUtil::writeFile(disk.filePath(QStringLiteral("Ardentiq.ini")), "[Account]\nCustomerType=school\n"));
        if (!disk.makeReadOnlyKeepingFile(QStringLiteral("Ardentiq.ini")))
            QSKIP("no folder can be made read-only here");
        // The file itself stays writable, so only the folder can cause the refusal.
        QVERIFY(QFileInfo(disk.filePath(QStringLiteral("Ardentiq.ini"))).isWritable());
        // Root passes the folder's modes: there the folder is a read-only
        // disk with the file bound in from a writable one, which no rights
        // pass, and the cause is named.
        if (disk.realDisk())
            message = QStringLiteral("ini配置文件不可写：文件是单独挂载在此处的，不能替换 (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(EBUSY)));
        QCOMPARE(Startup::refusal(disk.path(), running), message);
        return;
    } else if (setup == QLatin1String("sticky folder")) {
        if (!SharedFolder::possible())
            QSKIP("only root can hand a file to another user");
        // Mode 01777 is the shared-folder case from the data: everyone may write, and the sticky
        // bit lets only the owner replace a file.
        SharedFolder folder(01777);
        QVERIFY(folder.isValid());
        QVERIFY(folder.addFile(QStringLiteral("Ardentiq.ini"), "[Account]\n", SharedFolder::kOtherUser));
        const QString appDir = QFileInfo(folder.filePath(QStringLiteral("Ardentiq.ini"))).path();
        QByteArray answer;
        // `refusal` runs under `runAsUser`. Its text comes back as UTF-8 bytes in `answer` and is
        // decoded before the comparison.
        QVERIFY(SharedFolder::runAsUser([&] { return Startup::refusal(appDir, running).toUtf8(); }, &answer));
        QCOMPARE(QString::fromUtf8(answer), message);
        return;
    } else if (LockedFile::kindNamed(setup, &kind)) {
        LockedFile locked(kind, QStringLiteral("Ardentiq.ini"), "[Account]\nCustomerType=school\n");
        if (!locked.skipReason().isEmpty())
            QSKIP(qPrintable(locked.skipReason()));
        QCOMPARE(Startup::refusal(locked.folder(), running), message);
        QCOMPARE(locked.entries(), QStringList{QStringLiteral("Ardentiq.ini")});   // the check left nothing
        return;
    }
    // Reached by the "file", "folder" and "none" rows, which all use the temporary `app` folder.
    QCOMPARE(Startup::refusal(app.path(), running), message);
}

void MainWindowTest::testLogIsBounded()
{
    writeIni({});
    MainWindow w;
    // Cleared first, so the count below includes only the lines added here and nothing the window
    // logged while being built.
    w.textEditLog->clear();
    for (int i = 0; i < 3001; ++i)
        w.addLog(QStringLiteral("行 %1").arg(i));
    // All 3001 lines are kept, each ending in a newline.
    QCOMPARE(w.textEditLog->toPlainText().count(QLatin1Char('\n')), 3001);
    w.addLog(QStringLiteral("最后一行"));
    QCOMPARE(w.textEditLog->toPlainText(), QStringLiteral("最后一行\n"));
}

void MainWindowTest::openExam(MainWindow &w, const Exam &exam, const QString &id)
{
    // The exam data must be in the window before `openExam`. The scans folder becomes the image
    // save path, which fills the image list with two rows per sheet.
    exam.loadInto(w);
    MainWindow::ExamSelection selection;
    selection.examId = id;
    selection.examName = QStringLiteral("期末考试");
    selection.gradeName = QStringLiteral("七年级");
    selection.subjectName = QStringLiteral("数学");
    selection.imageSavePath = exam.scans;
    QVERIFY(w.openExam(selection));
}

void MainWindowTest::waitForRun(MainWindow &w)
{
    // Polls for up to 120 seconds until no thread is listed. The worker list must then be empty
    // too, so a run empties both.
    QTRY_VERIFY_WITH_TIMEOUT(w.processThreads.isEmpty(), 120000);
    QVERIFY(w.processWorkers.isEmpty());
}

void MainWindowTest::testRun_data()
{
    // Value 0 asks for one worker and 1 for several; it is written to the settings file as
    // ProcessType.
    QTest::addColumn<int>("processType");
    QTest::newRow("one worker") << 0;
    QTest::newRow("several workers") << 1;
}

void MainWindowTest::testRun()
{
    QFETCH(int, processType);
    // Written before the window is built, since the window's settings reach the run.
    writeIni({{QStringLiteral("SettingAnchorAndProcess/ProcessType"), QString::number(processType)},
              {QStringLiteral("SettingImage/SubjectImageFormatIndex"), QStringLiteral("0")}});
    const int sheets = 5;
    const int failing = 3;
    // Each row gets its own folder and exam id, so the two rows never share scans or results.
    Exam exam(m_dir.filePath(QStringLiteral("run%1").arg(processType)), sheets, failing);
    MainWindow w;
    openExam(w, exam, QStringLiteral("exam-run-%1").arg(processType));
    QCOMPARE(w.tableWidgetImages->rowCount(), sheets * 2);
    QCOMPARE(w.resultHeaders.first(), QStringLiteral("考号"));

    w.startProcess();
    // With several workers the count is the machine's ideal thread count clamped to 2..6: 1 core
    // gives 2, 4 gives 4, 16 gives 6.
    QCOMPARE(w.processWorkers.size(), processType == 1 ? std::min(std::max(QThread::idealThreadCount(), 2), 6) : 1);
    QVERIFY(w.processThreads.first()->objectName() == QStringLiteral("识别处理线程 1"));
    // A worker is deleted only once its thread has ended.
    int deletedUnderRunningThread = 0;
    int deleted = 0;
    // Watches each worker's deletion. A thread already deleted, or one still running, counts as a
    // deletion under a running thread.
    for (int i = 0; i < w.processWorkers.size(); ++i) {
        QPointer<QThread> thread = w.processThreads.at(i);
        QCOMPARE(thread->objectName(), w.processWorkers.at(i)->objectName());
        // The lambda keeps references to the counters on this stack frame. `waitForRun` sees every
        // worker deleted before the function returns.
        connect(w.processWorkers.at(i), &QObject::destroyed, this, [&, thread] {
            ++deleted;
            if (!thread || !thread->isFinished())
                ++deletedUnderRunningThread;
        });
    }
    // Read before `waitForRun`, which ends with the worker list empty.
    const int workers = w.processWorkers.size();
    waitForRun(w);
    QCOMPARE(deleted, workers);
    QCOMPARE(deletedUnderRunningThread, 0);

    // Image list: every page "√" but the failing sheet's first page.
    for (int r = 0; r < sheets * 2; ++r) {
        const QString result = cell(w.tableWidgetImages, r, 5);
        if (r == failing * 2)
            QCOMPARE(result, QStringLiteral("定位点A查找失败"));
        else if (r == failing * 2 + 1)
            QVERIFY(result.isEmpty());
        else
            QCOMPARE(result, QStringLiteral("√"));
    }
    // Result table: one row per good sheet, with every cell the engine read.
    QCOMPARE(w.tableWidgetResults->rowCount(), sheets - 1);
    // Finds the sheet whose code fills column 0; the last match wins. `s` stays -1 for an unknown
    // code, which the next check rejects.
    for (int r = 0; r < w.tableWidgetResults->rowCount(); ++r) {
        const QString code = cell(w.tableWidgetResults, r, 0);
        int s = -1;
        for (int i = 0; i < exam.marks.size(); ++i)
            s = exam.marks[i].code == code ? i : s;
        QVERIFY2(s >= 0 && s != failing, qPrintable(code));
        // The code cell carries the student id in `UserRole+1` (500+s), and two entries in
        // `UserRole+2`, matching a sheet's two pages.
        QCOMPARE(w.tableWidgetResults->item(r, 0)->data(Qt::UserRole + 1).toInt(), 500 + s);
        QCOMPARE(w.tableWidgetResults->item(r, 0)->data(Qt::UserRole + 2).toStringList().size(), 2);
        float total = 0;
        // Each objective item's column shows the expected answer, and its score is stored as text
        // in `UserRole+1`.
        for (const ObjectItem &item : qAsConst(w.objectItems)) {
            const int column = w.resultColumnOf(QString::number(item.item));
            const QString expected = exam.fx.spec().expectedAnswer(exam.marks[s], item.item);
            QCOMPARE(cell(w.tableWidgetResults, r, column), expected);
            total += w.tableWidgetResults->item(r, column)->data(Qt::UserRole + 1).toString().toFloat();
        }
        // An optional item may have no cell in a row; only existing cells add to the total.
        for (const OptionalObjectItem &item : qAsConst(w.optionalObjectItems)) {
            const int column = w.resultColumnOf(QString::number(item.item));
            if (const QTableWidgetItem *c = w.tableWidgetResults->item(r, column))
                total += c->data(Qt::UserRole + 1).toString().toFloat();
        }
        // Column 1 holds the sum with two decimals: a total of 12.5 must read "12.50".
        QCOMPARE(cell(w.tableWidgetResults, r, 1), QString::number(total, 'f', 2));
        for (const SubjectSection &section : qAsConst(w.subjectSections)) {
            // Subjective columns are headed "page-sectionId", for example "1-3". Their
            // `UserRole+1` holds the path of a saved image file.
            const int column = w.resultColumnOf(QStringLiteral("%1-%2").arg(section.page).arg(section.sectionId));
            QCOMPARE(cell(w.tableWidgetResults, r, column), QStringLiteral("×"));
            QVERIFY(QFile::exists(w.tableWidgetResults->item(r, column)->data(Qt::UserRole + 1).toString()));
        }
    }
    // Status bar: pages in the list, students recognised, the exam summary.
    QCOMPARE(w.myStatusBar->findChild<QLabel *>(QStringLiteral("labelTotalSheetCount"))->text(),
             QString::number(sheets * 2));
    QCOMPARE(w.myStatusBar->findChild<QLabel *>(QStringLiteral("labelSuccessCount"))->text(),
             QString::number(sheets - 1));
    QVERIFY(w.myStatusBar->findChild<QLabel *>(QStringLiteral("labelTplFileInfo"))
                ->text()
                .startsWith(QStringLiteral("模板页数：2 客观题数：%1 主观题页块数：").arg(w.objectItems.size())));
    const QString log = w.textEditLog->toPlainText();
    QVERIFY(log.contains(QStringLiteral("定位点A查找失败")));
    QVERIFY(log.contains(QStringLiteral("识别出考号:") + exam.marks[0].code));
    // The run's handle is cleared once the run ends.
    QVERIFY(w.recognitionRun == nullptr);
    // Pages read during the run reach the image view (read off the GUI thread).
    QTRY_VERIFY(w.myImage->imageLabel->sourceImage);
    // The stored path uses native separators, so the scans folder is converted the same way before
    // comparing.
    QVERIFY(w.myImage->imageLabel->imagePath.startsWith(QDir::toNativeSeparators(exam.scans)));
}

void MainWindowTest::testRosterCodes_data()
{
    // Entries "code:id:name" as the platform sends them; "%0" and "%1" stand
    // for the codes of sheets 0 and 1 (whose own students are 500 and 501).
    QTest::addColumn<QStringList>("roster");
    // The three columns below are read per sheet: index 0 is sheet 0 (image row 0) and index 1 is
    // sheet 1 (image row 2).
    QTest::addColumn<QString>("typed");        // code typed for sheet 0 before the run
    QTest::addColumn<QStringList>("results");  // process result of each sheet's first row
    QTest::addColumn<QList<int>>("ids");       // student id of each sheet's result row, 0 for none
    QTest::addColumn<QString>("log");          // a line the roster reading or the run logs
    const QString sharedId = QStringLiteral("的学生编号 300025 在学生名单中重复：罗秀（考号 %0）、罗秀（考号 %1），"
                                            "不能确定是哪位学生。请在考试平台上更正学生名单，重新打开考试后再识别本答卷。");

    // The roster gave sheet 0's code to two students: the workers fail that
    // sheet instead of grading it as the last of them.
    QTest::newRow("a repeated code is no student's")
        << QStringList{"%0:300025:张三", "%1:501:李四", "%0:500:王五"} << QString()
        << QStringList{QStringLiteral("考号 %0 在学生名单中重复：张三（编号 300025）、王五（编号 500），不能确定是哪位学生。"
                                      "请在考试平台上更正学生名单，重新打开考试后再识别本答卷。"),
                       "√"}
        << QList<int>{0, 501} << QString();
    // One id for two codes would put two sheets under one student.
    QTest::newRow("one id for two codes") << QStringList{"%0:300025:罗秀", "%1:300025:罗秀"} << QString()
                                          << QStringList{QStringLiteral("考号 %0 ") + sharedId, QStringLiteral("考号 %1 ") + sharedId}
                                          << QList<int>{0, 0} << QString();
    // The same code, id and name twice is one student, so both sheets grade normally.
    QTest::newRow("one student listed twice") << QStringList{"%0:500:罗秀", "%1:501:李四", "%0:500:罗秀"} << QString()
                                              << QStringList{"√", "√"} << QList<int>{500, 501} << QString();
    QTest::newRow("codes with spaces round them") << QStringList{" %0 :500:张三", "%1\t:501:李四"} << QString()
                                                  << QStringList{"√", "√"} << QList<int>{500, 501}
                                                  << QStringLiteral("学生名单中有 2 个考号前后带空格，已去掉空格后使用");
    // What the operator typed stays for the next run.
    QTest::newRow("a typed code is kept when its sheet fails")
        << QStringList{"%0:500:张三", "%1:501:李四"} << QStringLiteral("3000009999")
        << QStringList{QStringLiteral("没有考号是 3000009999 的学生"), "√"} << QList<int>{0, 501} << QString();
    // Entries a person typed: "%F0" is sheet 0's code in full-width digits.
    QTest::newRow("a code in full-width digits") << QStringList{"%F0:500:张三", "%1:501:李四"} << QString()
                                                 << QStringList{"√", "√"} << QList<int>{500, 501}
                                                 << QStringLiteral("学生名单中有 1 个考号含全角数字，已按半角数字使用");
    // The same code and id under two names is read as one student, and the log names both
    // spellings.
    QTest::newRow("one student under two names")
        << QStringList{"%0:500:张三", "%1:501:李四", "%0:500:張三"} << QString() << QStringList{"√", "√"}
        << QList<int>{500, 501}
        << QStringLiteral("学生名单中考号 %0、编号 500 列在多个姓名下：张三、張三，按同一位学生读取（姓名记为“张三”）");
    // A non-numeric id leaves sheet 0 without a student, so only sheet 1's row (501) is recorded.
    QTest::newRow("an id that is no number")
        << QStringList{"%0:S500:张三", "%1:501:李四"} << QString()
        << QStringList{QStringLiteral("考号 %0 的学生（张三）在学生名单中的编号“S500”不是有效的学生编号，不能确定是哪位学生。"
                                      "请在考试平台上更正学生名单，重新打开考试后再识别本答卷。"),
                       "√"}
        << QList<int>{0, 501} << QString();
}

void MainWindowTest::testRosterCodes()
{
    QFETCH(QStringList, roster);
    QFETCH(QString, typed);
    QFETCH(QStringList, results);
    QFETCH(QList<int>, ids);
    QFETCH(QString, log);
    writeIni({});
    // The rows share this function, so a counter gives each row its own folder and exam id.
    static int run = 0;
    ++run;
    Exam exam(m_dir.filePath(QStringLiteral("roster-%1").arg(run)), 2);
    MainWindow w;
    openExam(w, exam, QStringLiteral("exam-roster-%1").arg(run));
    // `%F0` becomes sheet 0's code with every digit moved to its full-width form, U+FF10 plus the
    // digit ('3' becomes U+FF13); the other two placeholders become the plain codes.
    auto withCodes = [&exam](QString text) {
        QString fullWidth = exam.marks[0].code;
        for (QChar &c : fullWidth)
            c = QChar(ushort(0xFF10 + c.digitValue()));
        return text.replace(QStringLiteral("%F0"), fullWidth)
            .replace(QStringLiteral("%0"), exam.marks[0].code)
            .replace(QStringLiteral("%1"), exam.marks[1].code);
    };
    QJsonArray students;
    for (const QString &entry : roster) {
        // Fields are split on ':' as code, id, name. Spaces and tabs around a code are kept, for
        // the row that tests them.
        const QStringList f = withCodes(entry).split(QLatin1Char(':'));
        students.append(QJsonObject{{"code", f[0]}, {"id", f[1]}, {"realname", f[2]}, {"class", "一班"}});
    }
    // The roster goes through the same reply parsing as a platform answer: a 200 reply whose body
    // is the JSON array.
    w.takeRoster(PlatformReplies::readRoster(PlatformReply::fromBody(200, QJsonDocument(students).toJson())));
    // Puts the code on image row 0, column 1, with the role that marks it as typed by the
    // operator.
    if (!typed.isEmpty()) {
        auto *item = new QTableWidgetItem(typed);
        item->setData(ImageListColumn::TypedCodeRole, typed);
        w.tableWidgetImages->setItem(0, 1, item);
    }

    w.startProcess();
    waitForRun(w);
    QList<int> recorded;
    // A sheet's first image row is `s*2`. Any result other than "√" must also be in the log, where
    // the operator reads it.
    for (int s = 0; s < 2; ++s) {
        const QString result = withCodes(results[s]);
        QCOMPARE(cell(w.tableWidgetImages, s * 2, 5), result);
        if (result != QStringLiteral("√"))
            QVERIFY2(w.textEditLog->toPlainText().contains(result), qPrintable(w.textEditLog->toPlainText()));
    }
    // Hidden result rows are left out; only visible rows count as recorded students.
    for (int r = 0; r < w.tableWidgetResults->rowCount(); ++r) {
        if (!w.tableWidgetResults->isRowHidden(r))
            recorded << w.tableWidgetResults->item(r, 0)->data(Qt::UserRole + 1).toInt();
    }
    // Zeros mean "no student", so they are removed. The data lists the ids ascending, to match the
    // sorted recorded list.
    QList<int> expected = ids;
    expected.removeAll(0);
    std::sort(recorded.begin(), recorded.end());
    QCOMPARE(recorded, expected);
    // Expected text of sheet 0's code cell: empty when nothing was typed and no student was found;
    // the sheet's own code when nothing was typed and the student was found; otherwise the typed
    // code, even when the sheet failed.
    QCOMPARE(cell(w.tableWidgetImages, 0, 1), typed.isEmpty() && ids[0] == 0 ? QString() : typed.isEmpty() ? exam.marks[0].code : typed);
    if (!log.isEmpty())
        QVERIFY2(w.textEditLog->toPlainText().contains(withCodes(log)), qPrintable(w.textEditLog->toPlainText()));
}

void MainWindowTest::testChangesArePaintedDuringARun()
{
    // Repaints are held back while workers run; every change still reaches
    // the screen, however quickly the next one follows.
    writeIni({});
    MainWindow w;
    QTableWidget *t = w.tableWidgetResults;
    t->setColumnCount(2);
    t->setRowCount(1);
    int paints = 0;
    // Counts paint events on the table's viewport. Returning false lets each paint go through.
    struct PaintCounter : QObject {
        int *count;
        explicit PaintCounter(int *c) : count(c) {}
        bool eventFilter(QObject *, QEvent *e) override
        {
            *count += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter(&paints);
    t->viewport()->installEventFilter(&counter);
    // Listed only so `isProcessing` reports true; this test starts nothing in it.
    ProcessThread running;
    w.processWorkers << &running;
    QVERIFY(w.isProcessing());
    for (int i = 0; i < 3; ++i) {
        const int before = paints;
        t->setItem(0, 1, new QTableWidgetItem(QString::number(i)));
        // After each change, waits up to QTRY's default timeout for at least one more paint.
        QTRY_VERIFY(paints > before);
    }
    // Emptied before `running` is destroyed at the end of the scope, so the window never holds a
    // pointer to a destroyed object.
    w.processWorkers.clear();
}

void MainWindowTest::testStopEndsTheRunCleanly()
{
    writeIni({});
    // Six sheets leave enough work for the stop to land before the end.
    Exam exam(m_dir.filePath(QStringLiteral("stop")), 6);
    MainWindow w;
    openExam(w, exam, QStringLiteral("exam-stop"));
    w.startProcess();
    QVERIFY(w.isProcessing());
    // Waits until the first sheet is done, so at least one sheet is complete when the stop comes.
    QTRY_COMPARE_WITH_TIMEOUT(cell(w.tableWidgetImages, 0, 5), QStringLiteral("√"), 60000);
    w.startProcess(); // a second press stops after the sheet under way
    waitForRun(w);
    // The sheet under way was finished; not every sheet was started.
    int done = 0;
    // Counts only first-page rows (every second row), one per sheet.
    for (int r = 0; r < w.tableWidgetImages->rowCount(); r += 2)
        done += cell(w.tableWidgetImages, r, 5) == QStringLiteral("√") ? 1 : 0;
    QVERIFY(done >= 1);
    QVERIFY(done < 6);
    // Exactly one result row per completed sheet: the stop adds no partial rows.
    QCOMPARE(w.tableWidgetResults->rowCount(), done);
}

void MainWindowTest::testRefusalsWhileRunning()
{
    writeIni({});
    Exam exam(m_dir.filePath(QStringLiteral("refuse")), 3);
    MainWindow w;
    openExam(w, exam, QStringLiteral("exam-refuse"));
    // A copy of the answer keys, to show later that the settings command changed nothing while the
    // run was on.
    const QVector<AnswerSetting> keys = w.answerSettings;
    w.startProcess();
    QVERIFY(w.isProcessing());
    // Opening an exam and the settings command do nothing while workers run.
    MainWindow::ExamSelection other;
    other.examId = QStringLiteral("other");
    // `openExam` must report failure while workers run.
    QVERIFY(!w.openExam(other));
    w.setting();
    w.uploadData();
    // Cleared just before closing, so only a box raised by the close itself would count. None is
    // expected: the close is refused with a log line, without a question.
    m_recorder->clear();
    QCloseEvent close;
    w.closeEvent(&close);
    QVERIFY(!close.isAccepted());
    QVERIFY(boxes().isEmpty());
    QVERIFY(w.textEditLog->toPlainText().contains(QStringLiteral("识别线程未结束，不能退出程序")));
    waitForRun(w);
    QCOMPARE(w.answerSettings.size(), keys.size());
    // After the refusals the run still completes all 3 sheets.
    QCOMPARE(w.tableWidgetResults->rowCount(), 3);
}

void MainWindowTest::testEmptyRosterAsks_data()
{
    // `answer` is the button given to the question, and `logged` is the log line that answer
    // produces.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("problem");   // why the roster step left it empty
    QTest::addColumn<QString>("asked");     // how the question begins
    const QString none = QStringLiteral("学生名单为空：考试平台没有给出本考试的学生");
    QTest::newRow("no") << int(QMessageBox::No) << QStringLiteral("学生名单为空，未开始识别") << QString() << none;
    QTest::newRow("yes") << int(QMessageBox::Yes) << QStringLiteral("学生名单为空，仍开始识别") << QString() << none;
    // A reply refused for its size is no roster the platform sent empty.
    const QString refused = QStringLiteral("获取学生信息失败（%1）").arg(PlatformRequest::replyTooLargeText());
    QTest::newRow("reply refused") << int(QMessageBox::No) << QStringLiteral("学生名单为空，未开始识别") << refused
                                   << QStringLiteral("学生名单为空：") + refused + QStringLiteral("，每份答卷");
}

void MainWindowTest::testEmptyRosterAsks()
{
    // The platform gave no students: every sheet would fail on its code.
    QFETCH(int, answer);
    QFETCH(QString, logged);
    QFETCH(QString, problem);
    QFETCH(QString, asked);
    writeIni({});
    // Spaces become dashes so the data tag can name a folder and an exam id; "reply refused"
    // becomes "reply-refused".
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    Exam exam(m_dir.filePath(QStringLiteral("noroster-%1").arg(tag)), 1);
    MainWindow w;
    openExam(w, exam, QStringLiteral("exam-noroster-%1").arg(tag));
    // Cleared after `openExam`, so the run starts with an empty roster whatever the exam loaded.
    w.studentHash.clear();
    w.studentMap.clear();
    w.rosterProblem = problem;
    m_recorder->clear();
    // Queued before `startProcess`, so the question gets this button.
    m_recorder->queueAnswer(QMessageBox::StandardButton(answer));
    w.startProcess();
    // Exactly one box: a question that defaults to No, so a hasty Enter does not start a hopeless
    // run.
    QCOMPARE(m_recorder->count(), 1);
    QCOMPARE(m_recorder->last().icon, QMessageBox::Question);
    QVERIFY2(m_recorder->last().text.startsWith(asked), qPrintable(m_recorder->last().text));
    QCOMPARE(m_recorder->last().defaultButton, QMessageBox::No);
    QVERIFY(w.textEditLog->toPlainText().contains(logged));
    // On No, the log records the choice and no run starts.
    if (answer == QMessageBox::No) {
        QVERIFY(!w.isProcessing());
        return;
    }
    QVERIFY(w.isProcessing());
    waitForRun(w);
    // On Yes, the run goes through: no result rows, and the sheet's first image row shows why it
    // failed.
    QCOMPARE(w.tableWidgetResults->rowCount(), 0);
    QVERIFY(!cell(w.tableWidgetImages, 0, 5).isEmpty());
}

void MainWindowTest::testCloseAsks()
{
    writeIni({});
    MainWindow w;
    m_recorder->clear();
    QCloseEvent close;
    w.closeEvent(&close);
    // Closing when idle asks exactly this one question, with its title and text.
    QCOMPARE(boxes(), QStringList{QStringLiteral("提示|确定退出程序吗？")});
    // Nothing was queued, and the recorder's first recorded answer must be No.
    QCOMPARE(m_recorder->answers().first(), QMessageBox::No);
}

// `QTEST_MAIN` supplies `main()`. The moc include is needed because the `Q_OBJECT` class is
// declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
