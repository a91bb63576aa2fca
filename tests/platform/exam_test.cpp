// Opening an exam end to end against the local platform: the key check at
// start-up, the version check, the exam dialog, roster, credentials, template,
// exam folder and the sheet search; then recognition of the listed sheets.

#include "dialogexam.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytablewidgetimage.h"
#include "mytablewidgetresult.h"
#include "omrresources.h"
#include "pipelinefixture.h"
#include "platformfixture.h"
#include "settingsfile.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Turns one answer key into the per-item object the exam-info reply carries; compareType indexes
// codes by its enum value, so it has to be one of the five listed.
QJsonObject answerItem(const AnswerSetting &key, int options)
{
    static const char *const codes[] = {"SC", "MA", "TYPE1", "TYPE2", "TYPE3"};
    return QJsonObject{{"item_id", key.itemId},
                       {"type", key.multiple ? "M" : "S"},
                       {"optioncount", options},
                       {"answer", key.answer},
                       {"score", double(key.score)},
                       {"comparetype", codes[int(key.compareType)]},
                       {"partscore", double(key.partScore)}};
}

// exam-info carries the answer arrays as compact JSON text inside string fields, not as nested
// arrays.
QString compact(const QJsonArray &a)
{
    return QString::fromUtf8(QJsonDocument(a).toJson(QJsonDocument::Compact));
}

// The click selects the first item, then the double click at the same centre activates it; the
// list needs at least one item.
void doubleClickFirst(QListWidget *list)
{
    const QPoint at = list->visualItemRect(list->item(0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Matches the CustomerType and CustomerCode that scriptExam writes to the ini, so every client
// path the program asks for starts with it.
const QString kBase = QStringLiteral("/school/S01/client/");

} // namespace

// Both tests share one PlatformSimulator and one temporary folder; each test scripts the simulator
// again through scriptExam.
class ExamOpeningTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void testOpenAndRecognise();
    void testOpeningRefusesASecondAndCloseEndsIt();

private:
    void scriptExam(PipelineFixture &fx, int rosterDelayMs = 0);
    void pickFirstExam();

    QTemporaryDir m_dir;
    PlatformSimulator m_sim;
};

void ExamOpeningTest::initTestCase()
{
    initOmrResources();
    QVERIFY(m_dir.isValid());
    QString error;
    // Every later request goes to m_sim, so the whole case stops here if it can't start; the error
    // text is shown on failure.
    QVERIFY2(PlatformTest::startTrusted(m_sim, &error), qPrintable(error));
}

void ExamOpeningTest::cleanupTestCase()
{
    // Removes the sheet folder left under the program's directory, named after the exam id the
    // exams reply gives.
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/sheets/E4001")).removeRecursively();
    // Undoes the settings override set in scriptExam.
    setSettingsFilePathForTesting(QString());
}

// Scripts the local platform with one project and one exam of three two-page
// sheets rendered from its template, and points the program at it.
void ExamOpeningTest::scriptExam(PipelineFixture &fx, int rosterDelayMs)
{
    // A QVERIFY here only returns from this helper, which is why callers check currentTestFailed
    // right after.
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    QJsonArray roster;
    for (int s = 0; s < 3; ++s) {
        // Seeds 70, 71 and 72 give each student different random marks that repeat from run to
        // run.
        StudentMarks marks = StudentMarks::random(fx.spec(), quint32(70 + s));
        // Codes run 4100000000 to 4100000002; the 64-bit literal keeps the sum from overflowing
        // int.
        marks.code = QStringLiteral("%1").arg(4100000000LL + s);
        QVERIFY(!fx.writeStudent(marks, Distortion(), s).isEmpty());
        roster.append(QJsonObject{{"realname", QStringLiteral("学生%1").arg(s)},
                                  {"code", marks.code},
                                  {"class", QStringLiteral("一班")},
                                  {"id", QString::number(800 + s)}});
    }
    QJsonArray objective, optional;
    // Option counts come from the sheet spec, so the keys match the rendered bubbles.
    for (const AnswerSetting &k : fx.answerSettings)
        objective.append(answerItem(k, fx.spec().optionCount(k.itemId)));
    for (const AnswerSetting &k : fx.optionalAnswerSettings)
        optional.append(answerItem(k, fx.spec().optionCount(k.itemId)));

    // Drops requests logged by an earlier test, so later counts see only this opening.
    m_sim.clearRequests();
    // The key check's message is what the window takes as its school id; testOpenAndRecognise
    // checks it is 1001.
    m_sim.setReply(kBase + "key-check", PlatformSimulator::json(QJsonObject{{"code", 200}, {"message", "1001"}}));
    m_sim.setReply(kBase + "version-check", PlatformSimulator::json(QJsonObject{{"code", 200}, {"message", "ok"}}));
    const QJsonObject project{{"project", QStringLiteral("期末")}, {"id", "7"}};
    const QJsonObject projects{{"projects", QJsonArray{project}}};
    m_sim.setReply(kBase + "projects", PlatformSimulator::json(QJsonObject{{"code", 200}, {"message", projects}}));
    m_sim.setReply(kBase + "exams", PlatformSimulator::json(QJsonArray{QJsonObject{
                                        {"id", "E4001"}, {"grade_id", "G1"}, {"grade", QStringLiteral("七年级")},
                                        {"subject", QStringLiteral("数学")}, {"object_answer_ok", "1"},
                                        {"sheet_template_ok", "1"}, {"sheet_ok", 0}}}));
    m_sim.setReply(kBase + "exam-info",
                   PlatformSimulator::json(QJsonObject{{"object_answer", compact(objective)},
                                                       {"optional_object_answer", compact(optional)},
                                                       {"sheet_template", QString::fromUtf8(fx.renderer().templateXml())}}));
    PlatformSimulator::Reply students = PlatformSimulator::json(roster);
    // A long delay holds the opening in its roster wait, which the second test depends on.
    students.delayMs = rosterDelayMs;
    m_sim.setReply(kBase + "student", students);
    m_sim.setReply(kBase + "upload-token",
                   PlatformSimulator::json(QJsonObject{{"cloud_server", 0}, {"bucket_name", "b1"},
                                                       {"upload_token", "tok"}, {"domain_binded", "https://img/"}}));

    const QString ini = m_dir.filePath(QStringLiteral("Ardentiq.ini"));
    // DataKey holds +, &, = and %, so it reaches exam-info intact only if it is form-encoded;
    // testOpenAndRecognise checks that.
    PlatformTest::writeIni(ini, {{"Account/CustomerType", "school"},
                                 {"Account/CustomerCode", "S01"},
                                 {"Account/DataKey", "k+&=%"},
                                 {"Scan/SavePath", fx.examDir() + QStringLiteral("/scans")},
                                 {"SettingSheetUpload/LocalServer", "1"},
                                 {"SettingSheetUpload/Address", QStringLiteral("https://") + m_sim.host()},
                                 {"SettingSheetUpload/Password", "pw"},
                                 {"SettingSheetUpload/SheetUploadTimeout", "10"}});
    // Each image under a path of its own: a server that named them all one
    // path would have its answers refused.
    auto uploads = std::make_shared<std::atomic<int>>(0);
    // The counter is shared with the simulator's thread, hence atomic; paths run exam/1.jpg,
    // exam/2.jpg and so on.
    m_sim.setHandler(QStringLiteral("/upload.php"), [uploads](const PlatformSimulator::Request &) {
        return PlatformSimulator::json(QJsonObject{{"code", 200}, {"path", QStringLiteral("exam/%1.jpg").arg(++*uploads)}});
    });
    // Set last, with every reply in place, so a MainWindow built afterwards reads this ini.
    setSettingsFilePathForTesting(ini);
}

// Picks the first project and exam in the exam dialog and presses OK, once
// the dialog shows.
void ExamOpeningTest::pickFirstExam()
{
    // The handling is registered before the caller's w.exam() opens the dialog modally.
    PlatformTest::answerModal<DialogExam>([](DialogExam *d) {
        auto *projects = d->findChild<QListWidget *>(QStringLiteral("listWidgetExamName"));
        QTRY_VERIFY(projects->count() > 0);
        // Double-clicking the project is what loads the exam list awaited next.
        doubleClickFirst(projects);
        auto *exams = d->findChild<QListWidget *>(QStringLiteral("listWidgetExam"));
        QTRY_VERIFY(exams->count() > 0);
        QTest::mouseClick(exams->viewport(), Qt::LeftButton, Qt::NoModifier,
                          exams->visualItemRect(exams->item(0)).center());
        // OK is pressed only once the exam info has loaded and no request is running, waiting up
        // to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(d->examInfoLoaded && !d->requestRunning(), 10000);
        QTest::mouseClick(d->findChild<QDialogButtonBox *>(QStringLiteral("buttonBoxOK"))->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
}

void ExamOpeningTest::testOpenAndRecognise()
{
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150),
                       m_dir.filePath(QStringLiteral("fixture")));
    scriptExam(fx);
    if (QTest::currentTestFailed())
        return;
    const QString base = kBase;
    MessageBoxRecorder boxes;

    MainWindow w;
    // Building the window runs the key check, whose message becomes schoolID.
    QCOMPARE(w.schoolID, QStringLiteral("1001"));

    pickFirstExam();
    w.exam();

    QCOMPARE(w.examId, QStringLiteral("E4001"));
    QCOMPARE(w.answerSettings.size(), fx.answerSettings.size());
    QCOMPARE(w.studentHash.size(), 3);
    QCOMPARE(w.myUpload.uploadToken, QStringLiteral("tok"));
    for (const char *sub : {"codes", "objects", "subjects", "optionals", "entires"})
        QVERIFY(QDir(w.examFolder() + QLatin1Char('/') + QLatin1String(sub)).exists());
    // Three students with two pages each give six image rows.
    QCOMPARE(w.tableWidgetImages->rowCount(), 6);
    const QString log = w.textEditLog->toPlainText();
    QVERIFY(log.contains(QStringLiteral("获取学生信息成功。数量：3")));
    QVERIFY(log.contains(QStringLiteral("获取上传令牌成功！")));
    QVERIFY(log.contains(QStringLiteral("找到图片数量：6")));
    // The key arrived intact in the exam information request.
    const QList<PlatformSimulator::Request> info = m_sim.requestsTo(base + "exam-info");
    QVERIFY(!info.isEmpty());
    // The key comes back whole from the form field, so its & and = didn't split it into other
    // fields.
    QCOMPARE(info.last().formValue(QStringLiteral("key")), QStringLiteral("k+&=%"));
    QCOMPARE(info.last().queryValue(QStringLiteral("exam_id")), QStringLiteral("E4001"));

    w.startProcess();
    // Recognition runs asynchronously; the test waits up to 60 s for it to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!w.isProcessing(), 60000);
    QStringList results;
    for (int r = 0; r < w.tableWidgetImages->rowCount(); ++r)
        results << (w.tableWidgetImages->item(r, 5) ? w.tableWidgetImages->item(r, 5)->text() : QString());
    // On failure the message shows column 5 of every image row and the whole log.
    QVERIFY2(w.tableWidgetResults->rowCount() == 3,
             qPrintable(results.join(QLatin1Char('|')) + QLatin1Char('\n') + w.textEditLog->toPlainText()));
    // An id of 800 or more shows the row was matched to a roster entry, whose ids run 800 to 802.
    QCOMPARE(w.tableWidgetResults->item(0, 0)->data(Qt::UserRole + 1).toInt() >= 800, true);

    // Every subjective image goes to the image server once and its cell turns "√".
    int pending = 0;
    for (int r = 0; r < w.tableWidgetResults->rowCount(); ++r)
        for (int c = 0; c < w.tableWidgetResults->columnCount(); ++c)
            pending += w.tableWidgetResults->item(r, c) && w.tableWidgetResults->item(r, c)->text() == QStringLiteral("×");
    // "×" cells count as images still to upload; with none, the upload check below would prove
    // nothing.
    QVERIFY(pending > 0);
    // Cleared so only requests from this upload are counted.
    m_sim.clearRequests();
    w.tableWidgetResults->startUpload(false, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!w.tableWidgetResults->uploading, 60000);
    // Each pending cell must cause exactly one upload.php request.
    QCOMPARE(m_sim.requestsTo(QStringLiteral("/upload.php")).size(), pending);
    for (int r = 0; r < w.tableWidgetResults->rowCount(); ++r)
        for (int c = 0; c < w.tableWidgetResults->columnCount(); ++c)
            QVERIFY(!w.tableWidgetResults->item(r, c) || w.tableWidgetResults->item(r, c)->text() != QStringLiteral("×"));
}

void ExamOpeningTest::testOpeningRefusesASecondAndCloseEndsIt()
{
    // The roster is slow: the opening waits for it in a local event loop,
    // where the operator presses the exam command again, then closes the
    // window and confirms.
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150),
                       m_dir.filePath(QStringLiteral("slow")));
    // A 120000 ms delay keeps the roster reply pending for the whole test.
    scriptExam(fx, 120000);
    if (QTest::currentTestFailed())
        return;
    MessageBoxRecorder boxes;
    MainWindow w;
    w.show();
    int quits = 0;
    // Quits are counted instead of ending the application.
    w.quitApplication = [&quits] { ++quits; };
    // Boxes shown while building the window are dropped, so only the close question is counted.
    boxes.clear();

    bool secondReturned = false;
    bool closed = false;
    // Queued, so the slot runs on the window's thread inside the opening's local event loop, once
    // the roster request has arrived.
    connect(&m_sim, &PlatformSimulator::requestReceived, &w, [&](const QString &path) {
        // Acts only on the first roster request; the flag keeps it from running twice.
        if (path != kBase + QStringLiteral("student") || secondReturned)
            return;
        w.exam(); // must refuse at once, asking the platform nothing
        secondReturned = true;
        // Yes is queued before close, so the close question is answered when it is asked.
        boxes.queueAnswer(QMessageBox::Yes);
        closed = w.close();
    }, Qt::QueuedConnection);
    pickFirstExam();
    // Returns only after the close has ended the roster wait.
    w.exam();

    QVERIFY(secondReturned);
    QVERIFY(closed);
    QVERIFY(!w.isVisible());
    QCOMPARE(quits, 1);
    QVERIFY(w.textEditLog->toPlainText().contains(QStringLiteral("正在打开考试，不能完成本操作")));
    // Only the close question was asked; the ended roster wait shows nothing.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, QStringLiteral("确定退出程序吗？"));
    // One opening only, and it went no further than the roster.
    QCOMPARE(m_sim.requestsTo(kBase + "version-check").size(), 1);
    QCOMPARE(m_sim.requestsTo(kBase + "student").size(), 1);
    QVERIFY(m_sim.requestsTo(kBase + "upload-token").isEmpty());
    QCOMPARE(w.tableWidgetImages->rowCount(), 0);
    QVERIFY(w.examId.isEmpty());
    QVERIFY(!w.examOpening);
    // The commands work again once the opening has unwound.
    w.quitRequested = false;
    QVERIFY(!w.refuseWhileOpeningExam());
}

QTEST_MAIN(ExamOpeningTest)
#include "exam_test.moc"
