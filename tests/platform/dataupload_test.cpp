// The results upload against a local HTTPS platform: the upload-record check
// and its outcomes, the duplicate-record choice, the libcurl post of the zip
// and every kind of reply, certificate trust, the refusals while recognition
// or image uploads run, and the whole upload command of the main window.

#include "bucketstorageclient.h"
#include "dataformatthread.h"
#include "datauploadfixture.h"
#include "dialogdatauploadduplicatecheck.h"
#include "dialogrecordconfirm.h"
#include "dialoguploaddata.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytablewidgetimage.h"
#include "omrresources.h"
#include "platformfixture.h"
#include "settingsfile.h"
#include "threaduploaddata.h"

#include "fulldisk.h"

#include <QDateTime>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <curl/curl.h>

#include <memory>

// Drives the results-upload dialog and the main window's upload command against a simulated HTTPS
// platform, and checks both what reaches the platform and what the operator is shown. Before each
// row, init points the settings file and the data folder into a fresh temporary directory, scripts
// the key check so a new MainWindow learns its school id, and wraps the shared simulator in a
// RecordPlatform that serves the record check and the data post. openExam then gives the window
// three result rows, and pressStart clicks Start and polls until the dialog is idle. Message boxes
// are captured by a MessageBoxRecorder, and modal dialogs are answered by answerModal callbacks
// registered before the code that opens them. The metatypes declared here let data-driven rows
// carry a scripted Reply or a Choice into QFETCH.
Q_DECLARE_METATYPE(PlatformSimulator::Reply)

using namespace UploadFixture;

namespace {

// Customer type and code written to the ini. Together they form the platform paths, such as
// /school/c9up/client/key-check, and kCode also starts the data file and zip names.
const QString kType = QStringLiteral("school");
const QString kCode = QStringLiteral("c9up");
// Multipart values travel as they are: nothing here may be encoded.
const QString kKey = QStringLiteral("k 1+&=%");
// Returned as the key check's message, so init can assert that it becomes the window's schoolID,
// and each request can be checked for it.
const QString kSchool = QStringLiteral("S-77");

// Builds a plain-text reply with any status and body. With drop set, the simulator cuts the
// connection instead of answering, which lets a test cause a transport error that carries no HTTP
// status.
PlatformSimulator::Reply rawReply(int status, const QByteArray &body, bool drop = false)
{
    PlatformSimulator::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = "text/plain";
    reply.dropConnection = drop;
    return reply;
}

// Builds the platform's usual JSON answer of a code and a message. messageKey lets the data-post
// rows use "msg", and since the message is any JSON value, a field of the wrong type can be sent.
PlatformSimulator::Reply codeReply(int code, const QJsonValue &message, const QString &messageKey = "message")
{
    return PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), code}, {messageKey, message}});
}

// Keeps the multipart part names in the order they were sent, so a comparison also fixes the field
// order.
QStringList partNames(const QList<PlatformSimulator::Part> &parts)
{
    QStringList names;
    for (const PlatformSimulator::Part &p : parts)
        names << p.name;
    return names;
}

// Reads the zipped data file as one JSON object per line and collects each student_id. Empty
// lines, such as after a trailing newline, are skipped; a line that is not an object yields an
// empty id instead of failing.
QStringList studentIdsOf(const QByteArray &content)
{
    QStringList ids;
    for (const QByteArray &line : content.split('\n')) {
        if (!line.isEmpty())
            ids << QJsonDocument::fromJson(line).object().value(QStringLiteral("student_id")).toString();
    }
    return ids;
}

// Texts of every recorded box in the order shown, so a test can assert which messages appeared and
// that no others did.
QStringList boxTexts(const MessageBoxRecorder &boxes)
{
    QStringList texts;
    for (const MessageBoxSpec &box : boxes.boxes())
        texts << box.text;
    return texts;
}

// What the operator chooses in the duplicate dialog.
enum class Choice { KeepLocal, KeepUploadedFirst, KeepUploadedAll, CancelNoThenOk, CancelYes };

} // namespace

// Registered so the duplicate-dialog choice can travel in a QTest data column.
Q_DECLARE_METATYPE(Choice)

class DataUploadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // QtTest calls init before every data row as well as every function, so each row gets a new
    // window, ini, data folder and platform wrapper.
    void init();
    void cleanup();

    void testRecordCheck_data();
    void testRecordCheck();
    void testDataPost();
    void testReplyOutcomes_data();
    void testReplyOutcomes();
    void testDuplicates_data();
    void testDuplicates();
    void testEveryStudentKeptOnPlatform();
    void testClosingWhileBusy();
    void testClosedRightAfterTheAnswer_data();
    void testClosedRightAfterTheAnswer();
    void testCancel_data();
    void testCancel();
    void testStalledUploadEnds();
    void testFailedDataFileIsNotPosted_data();
    void testFailedDataFileIsNotPosted();
    void testDestroyedWhilePosting();
    void testRefusalsWhileWorkersRun();
    void testUploadCommand_data();
    void testUploadCommand();
    void testUploadCommandWithoutResultsSaysWhy();
    // Last: it makes the Qt side trust a second platform for the rest of the run.
    void testUntrustedCertificate_data();
    void testUntrustedCertificate();

private:
    // A window with three recognised students 1001..1003 (ids 501..503).
    void openExam(const QString &examId);
    // Presses Start and waits until no step runs any more.
    bool pressStart(DialogUploadData &dialog);

    // Started once in initTestCase and kept for the whole run; init only clears its scripted
    // replies and recorded requests.
    PlatformSimulator m_sim;
    // Holds the ini and the data folder of the current row. It is reset last in cleanup, after the
    // redirected paths stop pointing into it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created before the window in init and dropped after it in cleanup, so the recorder covers
    // the window's whole life.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<MainWindow> m_window;
    // Scripts and records the record-check and data endpoints for kType and kCode. The tests read
    // its posts() and records() back.
    std::unique_ptr<RecordPlatform> m_platform;
};

// Resources are loaded once, and the simulator is started with a certificate that the Qt side
// trusts. If it cannot start, the error text is printed with the failure.
void DataUploadTest::initTestCase()
{
    initOmrResources();
    QString error;
    QVERIFY2(PlatformTest::startTrusted(m_sim, &error), qPrintable(error));
}

void DataUploadTest::init()
{
    // Replies and requests left over from the previous row are dropped before anything new is
    // scripted.
    m_sim.clearReplies();
    m_sim.clearRequests();
    m_sim.exportEnvironment();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString ini = m_dir->filePath(QStringLiteral("Ardentiq.ini"));
    // The settings path and the data folder are redirected before the window exists, so the window
    // reads the ini written here and writes its data file under the temporary directory.
    setSettingsFilePathForTesting(ini);
    DataFormatThread::setDataFolderForTesting(m_dir->filePath(QStringLiteral("data")));
    // These account values are sent with each upload. The spaces, plus, ampersand, equals and
    // percent signs in kKey show whether any field gets encoded on the way.
    PlatformTest::writeIni(ini, {{QStringLiteral("Account/CustomerType"), kType},
                                 {QStringLiteral("Account/CustomerCode"), kCode},
                                 {QStringLiteral("Account/DataKey"), kKey}});
    // Scripted before MainWindow is built, because the window takes its school id from this
    // answer's message, as the comparison below checks.
    m_sim.setReply(QStringLiteral("/%1/%2/client/key-check").arg(kType, kCode), codeReply(200, kSchool));
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->schoolID, kSchool);
    m_platform = std::make_unique<RecordPlatform>(m_sim, kType, kCode);
    // Forgets the key-check request, so the tests count only the requests made by their own steps.
    m_sim.clearRequests();
}

void DataUploadTest::cleanup()
{
    // The window goes first, so nothing it owns still uses the recorder, the platform wrapper or
    // the redirected paths. The paths are then restored to their defaults, and the temporary
    // directory is removed last.
    m_window.reset();
    m_boxes.reset();
    m_platform.reset();
    DataFormatThread::setDataFolderForTesting(QString());
    setSettingsFilePathForTesting(QString());
    m_dir.reset();
}

void DataUploadTest::openExam(const QString &examId)
{
    MainWindow &w = *m_window;
    // The exam id is sent as exam_id and names the data file and zip, for example c9up-du-post.txt
    // and c9up-du-post.zip.
    w.examId = examId;
    layOutExam(w, false);
    const QList<StudentInfo> roster{student(QStringLiteral("1001"), QStringLiteral("张三"), QStringLiteral("一班"), 501),
                                    student(QStringLiteral("1002"), QStringLiteral("李四"), QStringLiteral("一班"), 502),
                                    student(QStringLiteral("1003"), QStringLiteral("王五"), QStringLiteral("二班"), 503)};
    // Each student goes into both lookup containers and gets one result row under its code and id.
    // The row order 501, 502, 503 is the table order that later checks rely on.
    for (const StudentInfo &s : roster) {
        w.studentHash.insert(s.code, s);
        w.studentMap.insert(s.code, s);
        addResultRow(w, s.code, s.id,
                     {{QStringLiteral("客观题总分"), {QStringLiteral("5.00")}},
                      {QStringLiteral("1"), {QStringLiteral("A"), QStringLiteral("2.00"), QStringLiteral("2.00")}},
                      {QStringLiteral("1-1"), {QStringLiteral("√"), QStringLiteral("/l.jpg"), QStringLiteral("s/") + s.code}}});
    }
}

// Start can block while the record check runs, so the loop only has to outlast the later steps. It
// polls every 20 ms until the dialog is neither busy nor holding Start disabled, or until 30 s
// have passed. It returns false on timeout, and callers turn that into a failed QVERIFY.
bool DataUploadTest::pressStart(DialogUploadData &dialog)
{
    dialog.pushButtonStart->click();
    QElapsedTimer clock;
    clock.start();
    while ((dialog.busy() || !dialog.pushButtonStart->isEnabled()) && clock.elapsed() < 30000)
        QTest::qWait(20);
    return !dialog.busy() && dialog.pushButtonStart->isEnabled();
}

// ---------------------------------------------------------------- record check

void DataUploadTest::testRecordCheck_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<bool>("posts");
    QTest::addColumn<QString>("boxPattern"); // the box before any post; empty: none

    // A 200 answer to the record check lets the post go ahead, and the only box is then the post's
    // own answer.
    QTest::newRow("200") << codeReply(200, QStringLiteral("ok")) << true << QString();
    // A 201 lists ids the platform already holds. Neither 900 nor 9501 is one of 501 to 503, and
    // the empty entry between the commas is skipped, so no duplicate dialog opens and the post
    // follows.
    QTest::newRow("201 naming none of ours") << codeReply(201, QStringLiteral("[900,,9501]")) << true << QString();
    // Going on is what the platform's older servers need.
    QTest::newRow("not json") << rawReply(200, "<html>busy</html>") << true << QString();
    // Every stop says why: the platform's code and message, or what came instead.
    QTest::newRow("json array") << PlatformSimulator::json(QJsonArray{1}) << false
                                << QStringLiteral("^数据未上传。\n平台的回复无法读取（HTTP 200）：\\[1\\]$");
    // Any other code stops the upload and shows the code and the message joined by a colon.
    QTest::newRow("unknown code") << codeReply(404, QStringLiteral("?")) << false
                                  << QStringLiteral("^数据未上传。\n404:\\?$");
    QTest::newRow("wrong data key") << codeReply(403, QStringLiteral("数据密钥错误")) << false
                                    << QStringLiteral("^数据未上传。\n403:数据密钥错误$");
    // Fields of the wrong JSON type make the reply unreadable, and the raw body is quoted back.
    QTest::newRow("code as text, message a number")
        << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("200")}, {QStringLiteral("message"), 7}})
        << false << QStringLiteral("^数据未上传。\n平台的回复无法读取（HTTP 200）：\\{\"code\":\"200\",\"message\":7\\}$");
    // The redirect to plain HTTP is not followed. The stop box names the target and suggests
    // checking for an earlier failed upload.
    QTest::newRow("redirect") << PlatformTest::redirectReply(QStringLiteral("http://127.0.0.1:9/school/c9up/client/upload-record"))
                              << false
                              << QStringLiteral("^code:302 \ninfo:平台要求转到另一地址（http://127\\.0\\.0\\.1:9/school/"
                                                "c9up/client/upload-record），已拒绝跟随，请求未完成\n检查之前是否有过数据上传失败$");
    // For this row the test locks the platform instead of scripting a reply. The box must contain
    // exactly this escaped text, which names the earlier uploader's address and time and how to
    // delete that upload or allow appending.
    QTest::newRow("500") << PlatformSimulator::Reply() << false
                         << QRegularExpression::escape(
                                QStringLiteral("IP：10.0.0.8 的客户端于 2025-06-01 08:30:00 上传过数据了。\n"
                                               "如果要重新上传考试数据：管理员登录平台-》考试管理-》数据和答卷上传信息-》"
                                               "删除由Ardentiq上传的数据\n"
                                               "如果要追加上传数据：管理员登录平台-》考试管理-》数据和答卷上传信息-》"
                                               "设置为【允许】追加上传"));
    // A bare HTTP error, or a dropped connection reported as code 0, gives the status and some
    // description, with the same advice as the redirect.
    QTest::newRow("http error") << rawReply(503, "down") << false
                                << QStringLiteral("^code:503 \ninfo:.+\n检查之前是否有过数据上传失败$");
    QTest::newRow("dropped") << rawReply(200, QByteArray(), true) << false
                             << QStringLiteral("^code:0 \ninfo:.+\n检查之前是否有过数据上传失败$");
}

void DataUploadTest::testRecordCheck()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(bool, posts);
    QFETCH(QString, boxPattern);
    openExam(QStringLiteral("du-record"));
    // The data tag selects the locked-platform case; every other row scripts its reply for the
    // record check.
    if (QByteArray(QTest::currentDataTag()) == "500")
        m_platform->lock();
    else
        m_platform->scriptRecordReply(reply);

    DialogUploadData dialog(m_window.get());
    QVERIFY(pressStart(dialog));

    // The record check is a multipart post of exactly three plain fields, in this order.
    const QList<PlatformSimulator::Request> checks = m_sim.requestsTo(m_platform->recordPath);
    QVERIFY(!checks.isEmpty());
    QCOMPARE(partNames(checks.first().parts),
             (QStringList{QStringLiteral("key"), QStringLiteral("exam_id"), QStringLiteral("school_id")}));
    QCOMPARE(checks.first().field(QStringLiteral("key")), kKey);
    QCOMPARE(checks.first().field(QStringLiteral("exam_id")), QStringLiteral("du-record"));
    // Sent for a "school" customer too.
    QCOMPARE(checks.first().field(QStringLiteral("school_id")), kSchool);

    // Only rows whose check lets the upload continue reach the data endpoint, and then exactly
    // once.
    QCOMPARE(m_platform->posts().size(), posts ? 1 : 0);
    QStringList expectedBoxes;
    // An expected stop box must be the first and only box, a warning titled like the others, and
    // must match the row's pattern. A row that posts shows only the post's 200:ok answer.
    if (!boxPattern.isEmpty()) {
        QVERIFY(m_boxes->count() >= 1);
        const MessageBoxSpec box = m_boxes->boxes().first();
        QCOMPARE(box.title, QStringLiteral("提示"));
        QCOMPARE(box.icon, QMessageBox::Warning);
        QVERIFY2(QRegularExpression(boxPattern).match(box.text).hasMatch(), qPrintable(box.text));
        QCOMPARE(m_boxes->count(), 1);
    } else if (posts) {
        QCOMPARE(boxTexts(*m_boxes), QStringList{QStringLiteral("200:ok")});
    } else {
        QCOMPARE(m_boxes->count(), 0);
    }
    // A stopped check leaves the first page and Start as they were.
    if (!posts) {
        QCOMPARE(dialog.stackedWidget->currentIndex(), 0);
        QCOMPARE(dialog.pushButtonStart->text(), QStringLiteral("开始"));
        QCOMPARE(dialog.progressBarDataFormat->value(), 0);
    }
}

// ---------------------------------------------------------------- the post

void DataUploadTest::testDataPost()
{
    openExam(QStringLiteral("du-post"));
    DialogUploadData dialog(m_window.get());
    // A new dialog has a fixed title and size and shows only the first page's buttons. Back and
    // Close appear on the answer page.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("数据上传"));
    QCOMPARE(dialog.size(), QSize(590, 139));
    QVERIFY(dialog.pushButtonBack->isHidden());
    QVERIFY(dialog.pushButtonClose->isHidden());
    QVERIFY(pressStart(dialog));

    const QList<RecordPlatform::Post> posts = m_platform->posts();
    QCOMPARE(posts.size(), 1);
    const RecordPlatform::Post &post = posts.first();
    // Six plain fields in a fixed order, then the zip as the last part, the only one with a file
    // name. There is no student_ids_need_delete part, because the platform holds no records yet.
    QCOMPARE(partNames(post.parts),
             (QStringList{QStringLiteral("key"), QStringLiteral("code"), QStringLiteral("exam_id"),
                          QStringLiteral("school_id"), QStringLiteral("student_count"), QStringLiteral("version"),
                          QStringLiteral("file")}));
    // Expected bodies by index: the data key byte for byte, the customer code, the exam id, the
    // school id from the key check, the three counted students, and 4.2 as the version.
    const QStringList values{kKey, kCode, QStringLiteral("du-post"), kSchool, QStringLiteral("3"), QStringLiteral("4.2")};
    for (int i = 0; i < values.size(); ++i) {
        QCOMPARE(post.parts.at(i).body, values.at(i).toUtf8());
        QVERIFY(post.parts.at(i).fileName.isEmpty());
    }
    // The zip is named after code and exam id, holds one text entry with the same stem, and lists
    // the students in row order.
    QCOMPARE(post.parts.last().fileName, QStringLiteral("c9up-du-post.zip"));
    QCOMPARE(post.userAgent, QByteArray("Ardentiq/Talvenir"));
    QCOMPARE(post.entries.size(), 1);
    QCOMPARE(post.entries.first().name, QStringLiteral("c9up-du-post.txt"));
    QCOMPARE(studentIdsOf(post.entries.first().content),
             (QStringList{QStringLiteral("501"), QStringLiteral("502"), QStringLiteral("503")}));
    // What the platform stored from the zip, keyed by student id.
    QCOMPARE(m_platform->records().keys(),
             (QList<QString>{QStringLiteral("501"), QStringLiteral("502"), QStringLiteral("503")}));

    // The answer page, and the zip gone.
    QCOMPARE(dialog.stackedWidget->currentIndex(), 1);
    QCOMPARE(dialog.labelInfo->text(), QStringLiteral("200:ok"));
    QVERIFY(dialog.pushButtonBack->isHidden());
    QVERIFY(!dialog.pushButtonClose->isHidden());
    // The format bar counts written students, 3 here. The upload bar ends full, and its maximum is
    // above zero, so it was really set.
    QCOMPARE(dialog.progressBarDataFormat->value(), 3);
    QVERIFY(dialog.progressBarUpload->maximum() > 0);
    QCOMPARE(dialog.progressBarUpload->value(), dialog.progressBarUpload->maximum());
    QCOMPARE(dialog.pushButtonStart->text(), QStringLiteral("开始"));
    // The zip in the data folder is removed once the answer has come.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("data/c9up-du-post.zip"))));
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Information);
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    QCOMPARE(m_boxes->last().text, QStringLiteral("200:ok"));

    // Close ends the dialog once nothing runs.
    dialog.show();
    // The dialog was shown first so that Close has a visible state to change; it ends with
    // Accepted.
    dialog.pushButtonClose->click();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void DataUploadTest::testReplyOutcomes_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("success");
    // Anchors and escapes a literal, so a row can require the whole label text.
    auto exact = [](const QString &text) { return QLatin1Char('^') + QRegularExpression::escape(text) + '$'; };
    QTest::newRow("200 ok") << codeReply(200, QStringLiteral("ok"), QStringLiteral("msg")) << exact(QStringLiteral("200:ok"))
                            << true;
    // Without msg, the text after the colon is empty, and the upload still counts as a success.
    QTest::newRow("200 without msg") << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 200}})
                                     << exact(QStringLiteral("200:")) << true;
    QTest::newRow("refused") << codeReply(500, QStringLiteral("考试已锁定"), QStringLiteral("msg"))
                             << exact(QStringLiteral("500:考试已锁定")) << false;
    QTest::newRow("403 with message") << codeReply(403, QStringLiteral("数据密钥错误"))
                                      << exact(QStringLiteral("403:数据密钥错误")) << false;
    // When both keys are present, msg is shown rather than message.
    QTest::newRow("msg over message")
        << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 500}, {QStringLiteral("msg"), QStringLiteral("a")},
                                               {QStringLiteral("message"), QStringLiteral("b")}})
        << exact(QStringLiteral("500:a")) << false;
    // Anything but the platform's answer: told by its HTTP status and a short
    // form, and whenever the platform may hold the data, said so.
    const QString mayHave = QStringLiteral("\n数据文件已全部发出，平台可能已经收到，请先在平台上核对上传记录。");
    QTest::newRow("empty body") << rawReply(200, QByteArray())
                                << exact(QStringLiteral("平台的回复为空（HTTP 200）") + mayHave) << false;
    QTest::newRow("not json") << rawReply(502, "Bad gateway")
                              << exact(QStringLiteral("平台返回错误（HTTP 502）：Bad gateway") + mayHave) << false;
    // An HTML error page is shortened to its heading text, without markup.
    PlatformSimulator::Reply html = rawReply(502, "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
                                                  "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n"
                                                  "</body>\r\n</html>\r\n");
    html.contentType = "text/html";
    QTest::newRow("html 502") << html << exact(QStringLiteral("平台返回错误（HTTP 502）：502 Bad Gateway") + mayHave)
                              << false;
    // The short form turns runs of whitespace into single spaces and cuts the text at 100
    // characters, then adds an ellipsis. "Internal Server Error " is 22 characters, and 78 of the
    // 300 x's bring it to 100.
    QTest::newRow("text 500")
        << rawReply(500, "Internal Server Error\n\n" + QByteArray(300, 'x'))
        << exact(QStringLiteral("平台返回错误（HTTP 500）：Internal Server Error ") + QString(78, QLatin1Char('x'))
                 + QStringLiteral("……") + mayHave)
        << false;
    // A body cut off mid-JSON is quoted as it arrived.
    QTest::newRow("cut reply") << rawReply(200, "{\"code\":200,\"ms")
                               << exact(QStringLiteral("平台的回复无法读取（HTTP 200）：{\"code\":200,\"ms") + mayHave) << false;
    QTest::newRow("code as text")
        << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("200")}, {QStringLiteral("msg"), QStringLiteral("ok")}})
        << exact(QStringLiteral("平台的回复无法读取（HTTP 200）：{\"code\":\"200\",\"msg\":\"ok\"}") + mayHave) << false;
    // Only a 2xx status can be a success, whatever the body says.
    const QJsonObject okBody{{QStringLiteral("code"), 200}, {QStringLiteral("msg"), QStringLiteral("ok")}};
    // A 5xx status is an error even with a success body, and since the platform may have stored
    // the file, the operator is told to check.
    QTest::newRow("500 with a success body")
        << PlatformSimulator::json(okBody, 500)
        << exact(QStringLiteral("平台返回错误（HTTP 500）：{\"code\":200,\"msg\":\"ok\"}") + mayHave) << false;
    // A refusal is told as one: the file was turned away, not lost.
    const QString notUploaded = QStringLiteral("\n数据未上传。");
    // A 4xx status is a refusal even with a success body, so the text says the data was not
    // uploaded instead of saying the platform may have it.
    QTest::newRow("404 with a success body")
        << PlatformSimulator::json(okBody, 404)
        << exact(QStringLiteral("平台拒绝接收数据文件（HTTP 404）：{\"code\":200,\"msg\":\"ok\"}") + notUploaded) << false;
    PlatformSimulator::Reply tooBig = rawReply(413, "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n"
                                                    "<body>\r\n<center><h1>413 Request Entity Too Large</h1></center>\r\n"
                                                    "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n");
    tooBig.contentType = "text/html";
    QTest::newRow("413") << tooBig
                         << exact(QStringLiteral("平台拒绝接收数据文件（HTTP 413）：413 Request Entity Too Large") + notUploaded)
                         << false;
    QTest::newRow("413 without a body") << rawReply(413, QByteArray())
                                        << exact(QStringLiteral("平台拒绝接收数据文件（HTTP 413）") + notUploaded) << false;
    // A 5xx whose body is the platform's own JSON with a non-200 code is also a refusal, quoted as
    // code:msg. Compare the 500 with a success body above, which may still have stored the file.
    QTest::newRow("500 with a platform body")
        << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 500}, {QStringLiteral("msg"), QStringLiteral("数据格式错误")}},
                                   500)
        << exact(QStringLiteral("平台拒绝接收数据文件（HTTP 500）：500:数据格式错误") + notUploaded) << false;
    // Too busy, not refused: the operator waits as long as the platform asks.
    PlatformSimulator::Reply busy = rawReply(429, "Too Many Requests");
    // A Retry-After in seconds is shown as that many seconds.
    busy.headers = {{"Retry-After", "30"}};
    QTest::newRow("429 for 30 s")
        << busy
        << exact(QStringLiteral("平台暂时不接收数据文件（HTTP 429 请求过多）：Too Many Requests\n数据未上传，请等待 30 秒后再上传。"))
        << false;
    // A Retry-After given as an HTTP date 600 s ahead is shown as 10 minutes. httpDate produces
    // the header's date format.
    busy.headers = {{"Retry-After", BucketStorageClient::httpDate(QDateTime::currentDateTimeUtc().addSecs(600))}};
    QTest::newRow("429 until a time")
        << busy
        << exact(QStringLiteral("平台暂时不接收数据文件（HTTP 429 请求过多）：Too Many Requests\n数据未上传，请等待 10 分钟后再上传。"))
        << false;
    // A wait too large to be meaningful is not shown; the text only says to upload later.
    busy.headers = {{"Retry-After", "99999999999"}};
    QTest::newRow("429 for thousands of years")
        << busy
        << exact(QStringLiteral("平台暂时不接收数据文件（HTTP 429 请求过多）：Too Many Requests\n数据未上传，请稍后再上传。"))
        << false;
    // Without a body or a wait, both parts are left out of the text.
    QTest::newRow("429 without a wait")
        << rawReply(429, QByteArray())
        << exact(QStringLiteral("平台暂时不接收数据文件（HTTP 429 请求过多）\n数据未上传，请稍后再上传。")) << false;
    // Any 2xx status counts, so a 202 with a 200 body is a success.
    QTest::newRow("202 with a success body") << PlatformSimulator::json(okBody, 202) << exact(QStringLiteral("200:ok"))
                                             << true;
    // Valid JSON that is not an object with a numeric code is unreadable, and the body is quoted.
    QTest::newRow("json array") << PlatformSimulator::json(QJsonArray{1, 2})
                                << exact(QStringLiteral("平台的回复无法读取（HTTP 200）：[1,2]") + mayHave) << false;
    QTest::newRow("json without code")
        << PlatformSimulator::json(QJsonObject{{QStringLiteral("msg"), QStringLiteral("x")}})
        << exact(QStringLiteral("平台的回复无法读取（HTTP 200）：{\"msg\":\"x\"}") + mayHave) << false;
    // Never followed down to plain HTTP, and said so.
    QTest::newRow("redirect to http")
        << PlatformTest::redirectReply(QStringLiteral("http://127.0.0.1:9/school/c9up/client/data"))
        << exact(QStringLiteral("code:302 info:平台要求转到另一地址（http://127.0.0.1:9/school/c9up/client/data），"
                                "已拒绝跟随，请求未完成"))
        << false;
    // The reply buffer stops at the limit, whether the length is announced or not.
    PlatformSimulator::Reply tooLarge = rawReply(200, "{\"code\":200,\"msg\":\"" + QByteArray(int(PlatformRequest::kMaxReplyBytes), 'x') + "\"}");
    // The body is kMaxReplyBytes of padding plus the JSON around it, so it is a few bytes over the
    // limit. The first row announces the length; the second sends the same body chunked.
    QTest::newRow("too large, announced") << tooLarge
                                          << exact(QStringLiteral("平台回复过大（超过 32 MiB），已中止") + mayHave) << false;
    tooLarge.chunked = true;
    QTest::newRow("too large, chunked") << tooLarge
                                        << exact(QStringLiteral("平台回复过大（超过 32 MiB），已中止") + mayHave) << false;
    // Dropped after the whole file went out: the platform may have it.
    QTest::newRow("dropped") << rawReply(200, QByteArray(), true)
                             << QStringLiteral("^code:[1-9][0-9]* info:[^\n]+(\n数据文件已全部发出，平台可能已经收到[^\n]*)?$")
                             << false;
}

void DataUploadTest::testReplyOutcomes()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(QString, pattern);
    QFETCH(bool, success);
    openExam(QStringLiteral("du-reply"));
    // Only the post is scripted; the record check keeps RecordPlatform's own answer, so the post
    // is reached.
    m_platform->scriptDataReply(reply);
    DialogUploadData dialog(m_window.get());
    QVERIFY(pressStart(dialog));

    QVERIFY(!m_platform->posts().isEmpty());
    const QString text = dialog.labelInfo->text();
    QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    // Every outcome is told once, in an information box.
    QCOMPARE(boxTexts(*m_boxes), QStringList{text});
    QCOMPARE(m_boxes->last().icon, QMessageBox::Information);
    // Back is offered only after a failure, and Close after every outcome.
    QCOMPARE(dialog.pushButtonBack->isHidden(), success);
    QVERIFY(!dialog.pushButtonClose->isHidden());
    // Whatever came back, the zip is gone and Start works again.
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("data/c9up-du-reply.zip"))));
    QVERIFY(dialog.pushButtonStart->isEnabled());
    QCOMPARE(dialog.pushButtonStart->text(), QStringLiteral("开始"));

    // The retry goes back to the first page and posts again, so a failed upload does not leave the
    // dialog unable to try once more.
    if (!success) {
        // Back leads to another try, which posts again.
        dialog.pushButtonBack->click();
        QCOMPARE(dialog.stackedWidget->currentIndex(), 0);
        const int before = m_platform->posts().size();
        QVERIFY(pressStart(dialog));
        QVERIFY(m_platform->posts().size() > before);
    }
}

// ---------------------------------------------------------------- duplicates

void DataUploadTest::testDuplicates_data()
{
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<bool>("posts");
    QTest::addColumn<QString>("needDelete"); // null: the part is absent
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<int>("progress"); // the last written row + 1
    const QStringList all{QStringLiteral("501"), QStringLiteral("502"), QStringLiteral("503")};
    // The platform holds 501 and 503. Keeping the local copies writes all three students and asks
    // the platform to delete both stored ones, "501,503".
    QTest::newRow("keep local") << Choice::KeepLocal << true << QStringLiteral("501,503") << all << 3;
    // Keeping the uploaded copy of the first table row (1001, id 501) leaves 501 out of the file,
    // so only 503 is to be deleted.
    QTest::newRow("keep first uploaded") << Choice::KeepUploadedFirst << true << QStringLiteral("503")
                                         << QStringList{QStringLiteral("502"), QStringLiteral("503")} << 3;
    // Keeping every uploaded copy writes only 502 and sends no delete part. 502 is row 1, so the
    // progress bar stops at 2.
    QTest::newRow("keep all uploaded") << Choice::KeepUploadedAll << true << QString()
                                       << QStringList{QStringLiteral("502")} << 2;
    // Cancel answered with No keeps the dialog open, and the OK that follows acts like keeping the
    // local copies.
    QTest::newRow("cancel, then no, then OK") << Choice::CancelNoThenOk << true << QStringLiteral("501,503") << all << 3;
    // Cancel confirmed with Yes ends everything before the post.
    QTest::newRow("cancel") << Choice::CancelYes << false << QString() << QStringList() << 0;
}

void DataUploadTest::testDuplicates()
{
    QFETCH(Choice, choice);
    QFETCH(bool, posts);
    QFETCH(QString, needDelete);
    QFETCH(QStringList, written);
    QFETCH(int, progress);
    openExam(QStringLiteral("du-dup"));
    // Stored in reverse order, so the dialog listing 1001 before 1003 shows table order, not
    // storage order.
    m_platform->storeRecord(QStringLiteral("503"));
    m_platform->storeRecord(QStringLiteral("501"));
    // The answer to the cancel confirmation is queued before Start, because that box opens while
    // the duplicate dialog is modal.
    if (choice == Choice::CancelNoThenOk)
        m_boxes->queueAnswer(QMessageBox::No);
    if (choice == Choice::CancelYes)
        m_boxes->queueAnswer(QMessageBox::Yes);

    QStringList shown;
    bool stayedOpen = false;
    // Runs when the duplicate dialog opens modally. It reads the listed students, then acts out
    // the row's choice and presses OK unless the cancel was confirmed.
    PlatformTest::answerModal<DialogDataUploadDuplicateCheck>([&](DialogDataUploadDuplicateCheck *check) {
        const QTableWidget *table = check->tableForm->tableWidget;
        for (int row = 0; row < table->rowCount(); ++row)
            shown << table->item(row, 0)->text();
        switch (choice) {
        case Choice::KeepLocal:
            break;
        case Choice::KeepUploadedFirst:
            // Pressing the first row's uploaded cell keeps that student's platform copy.
            check->tableForm->itemPressed(table->item(0, FormDuplicateCheckTable::ColumnUploaded));
            break;
        case Choice::KeepUploadedAll:
            check->tableForm->pushButtonSelectAllUploaded->click();
            break;
        case Choice::CancelNoThenOk:
            // No is queued, so the confirmation leaves the dialog visible, and the OK below goes
            // on.
            check->pushButtonCancel->click();
            stayedOpen = check->isVisible();
            break;
        case Choice::CancelYes:
            check->pushButtonCancel->click();
            // Yes closes the dialog, so OK is not pressed.
            return;
        }
        check->pushButtonOK->click();
    });
    DialogUploadData dialog(m_window.get());
    QVERIFY(pressStart(dialog));

    // Only the students the platform already has, in table order.
    QCOMPARE(shown, (QStringList{QStringLiteral("1001-张三-一班"), QStringLiteral("1003-王五-二班")}));
    if (choice == Choice::CancelNoThenOk)
        QVERIFY(stayedOpen);
    if (choice == Choice::CancelNoThenOk || choice == Choice::CancelYes) {
        // The confirmation text and its Yes and No button labels are checked on the first recorded
        // box.
        QCOMPARE(m_boxes->boxes().first().text, QStringLiteral("确定取消本次上传吗？"));
        QCOMPARE(m_boxes->boxes().first().buttonText(QMessageBox::Yes), QStringLiteral("是"));
        QCOMPARE(m_boxes->boxes().first().buttonText(QMessageBox::No), QStringLiteral("否"));
    }
    const QList<RecordPlatform::Post> sent = m_platform->posts();
    QCOMPARE(sent.size(), posts ? 1 : 0);
    if (!posts)
        return;
    // A null expectation means the need-delete part must be absent. Otherwise it sits right after
    // the six fixed fields, at index 6, before the file.
    const PlatformSimulator::Request request = m_sim.requestsTo(m_platform->dataPath).first();
    QCOMPARE(request.field(QStringLiteral("student_ids_need_delete")), needDelete);
    if (!needDelete.isNull()) {
        QCOMPARE(partNames(request.parts).indexOf(QStringLiteral("student_ids_need_delete")), 6);
    }
    // The counted students are the table's rows, whatever was left out.
    QCOMPARE(request.field(QStringLiteral("student_count")), QStringLiteral("3"));
    QCOMPARE(studentIdsOf(sent.first().entries.first().content), written);
    // The format bar shows the last written row plus one, not the number of students written.
    QCOMPARE(dialog.progressBarDataFormat->value(), progress);
    // The platform now holds every student once.
    QCOMPARE(m_platform->records().size(), 3);
}

void DataUploadTest::testEveryStudentKeptOnPlatform()
{
    openExam(QStringLiteral("du-keepall"));
    // All three students are stored, and keeping every uploaded copy leaves nothing to write.
    for (const char *id : {"501", "502", "503"})
        m_platform->storeRecord(QString::fromLatin1(id));
    PlatformTest::answerModal<DialogDataUploadDuplicateCheck>([](DialogDataUploadDuplicateCheck *check) {
        check->tableForm->pushButtonSelectAllUploaded->click();
        check->pushButtonOK->click();
    });
    DialogUploadData dialog(m_window.get());
    QVERIFY(pressStart(dialog));
    // The upload ends with one box saying there is nothing to upload, makes no post, lists all
    // three ids in idsToLeaveOut, and leaves no data file or zip behind.
    QCOMPARE(boxTexts(*m_boxes), QStringList{QStringLiteral("上传记录为零，无需上传。")});
    QCOMPARE(m_platform->posts().size(), 0);
    QCOMPARE(dialog.idsToLeaveOut.size(), 3);
    QVERIFY(QDir(m_dir->filePath(QStringLiteral("data"))).entryList(QDir::Files).isEmpty());
}

// ---------------------------------------------------------------- closing, failures, refusals

void DataUploadTest::testClosingWhileBusy()
{
    openExam(QStringLiteral("du-busy"));
    // Both answers are delayed by 1.5 s, so the test can act while each request is open; the 300
    // ms timer below fires during the record check.
    PlatformSimulator::Reply slowRecord = codeReply(200, QStringLiteral("ok"));
    slowRecord.delayMs = 1500;
    m_platform->scriptRecordReply(slowRecord);
    PlatformSimulator::Reply slowData = codeReply(200, QStringLiteral("ok"), QStringLiteral("msg"));
    slowData.delayMs = 1500;
    m_platform->scriptDataReply(slowData);

    DialogUploadData dialog(m_window.get());
    dialog.show();
    // While the record check waits: Close is refused with a word, Start does nothing more.
    bool triedDuringCheck = false;
    // Runs from the event loop that the record check spins inside Start's click. currentReply
    // shows the check is in flight. OK and reject each show a box saying the request is not
    // finished, and the second Start sends no second check.
    QTimer::singleShot(300, &dialog, [&] {
        triedDuringCheck = dialog.currentReply != nullptr;
        dialog.pushButtonOK->click();
        dialog.reject();
        dialog.pushButtonStart->click();
    });
    // Returns once the check has been answered, while the file is being written or posted.
    dialog.pushButtonStart->click();
    QVERIFY(triedDuringCheck);
    QCOMPARE(boxTexts(*m_boxes), (QStringList{QStringLiteral("网络请求未完成"), QStringLiteral("网络请求未完成")}));
    QVERIFY(dialog.isVisible());
    QCOMPARE(m_sim.requestsTo(m_platform->recordPath).size(), 1);

    // While the file is written or posted: closing offers to cancel; kept
    // going, the upload ends as it would have.
    QVERIFY(dialog.busy());
    // The queued No answers the question that OK raises. reject then raises the same question with
    // nothing queued.
    m_boxes->queueAnswer(QMessageBox::No);
    dialog.pushButtonOK->click();
    dialog.reject(); // no answer queued: Escape, which is No
    QVERIFY(dialog.isVisible());
    // Two check-time boxes plus two questions, both answered No, so the dialog stays open.
    QCOMPARE(m_boxes->count(), 4);
    for (int i : {2, 3}) {
        QCOMPARE(m_boxes->boxes().at(i).icon, QMessageBox::Question);
        QCOMPARE(m_boxes->boxes().at(i).text, QStringLiteral("正在上传数据，是否取消本次上传？"));
        QCOMPARE(m_boxes->answers().at(i), QMessageBox::No);
    }

    // Once the upload has carried on, the delayed post still completes and shows its 200:ok
    // answer.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy() && dialog.pushButtonStart->isEnabled(), 30000);
    QCOMPARE(m_platform->posts().size(), 1);
    QCOMPARE(dialog.labelInfo->text(), QStringLiteral("200:ok"));
    dialog.pushButtonClose->click();
    QVERIFY(!dialog.isVisible());
}

void DataUploadTest::testClosedRightAfterTheAnswer_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<QString>("told");
    // One stored answer and one refused answer: both end the upload, so neither may lead to a
    // cancel question.
    QTest::newRow("stored") << codeReply(200, QStringLiteral("ok"), QStringLiteral("msg")) << QStringLiteral("200:ok");
    QTest::newRow("refused") << codeReply(500, QStringLiteral("考试已锁定"), QStringLiteral("msg"))
                             << QStringLiteral("500:考试已锁定");
}

// Once the platform has answered, the upload is over: Close pressed at once,
// while the worker still removes its zip and ends, closes without asking.
void DataUploadTest::testClosedRightAfterTheAnswer()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(QString, told);
    openExam(QStringLiteral("du-answered"));
    m_platform->scriptDataReply(reply);
    DialogUploadData dialog(m_window.get());
    dialog.show();

    // Queued after the dialog's own slot for the answer, so it runs before
    // the worker's end reaches the dialog.
    bool windingDown = false;
    // windingDown records that the upload thread is still running when Close is pressed, which
    // shows the close came before the worker finished.
    connect(dialog.uploadWorker, &ThreadUploadData::requestResponse, &dialog, [&] {
        windingDown = dialog.uploadThread->isRunning();
        dialog.pushButtonClose->click();
    }, Qt::QueuedConnection);
    // finished is emitted when the dialog closes. Waiting on it also spins the event loop that
    // carries the upload.
    QSignalSpy closed(&dialog, &QDialog::finished);
    dialog.pushButtonStart->click();
    QVERIFY(closed.wait(30000));

    QVERIFY(windingDown);
    // Accepted, and the answer is the only box, so Close asked nothing.
    QCOMPARE(closed.first().first().toInt(), int(QDialog::Accepted));
    QCOMPARE(boxTexts(*m_boxes), QStringList{told});
    QCOMPARE(m_platform->posts().size(), 1);
    // The worker still ends and removes its zip.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 10000);
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("data/c9up-du-answered.zip"))));
}

void DataUploadTest::testCancel_data()
{
    QTest::addColumn<bool>("beforePost");
    // Cancels once before anything is posted, and once after the file has gone out while the
    // platform holds back its answer.
    QTest::newRow("before the post") << true;
    QTest::newRow("while the platform keeps us waiting") << false;
}

void DataUploadTest::testCancel()
{
    QFETCH(bool, beforePost);
    openExam(QStringLiteral("du-cancel"));
    // Far longer than any wait below: only the cancel can end the post.
    PlatformSimulator::Reply stalled = codeReply(200, QStringLiteral("ok"), QStringLiteral("msg"));
    stalled.delayMs = 120000;
    // The same stalled answer serves both rows; what differs is when the cancel comes.
    m_platform->scriptDataReply(stalled);
    DialogUploadData dialog(m_window.get());
    dialog.show();

    dialog.pushButtonStart->click();
    // Start has checked the record and set the data file going; nothing is posted yet.
    QVERIFY(dialog.busy());
    QCOMPARE(m_boxes->count(), 0);
    // In the waiting row, the test waits until the post has arrived and the answer page shows, so
    // the cancel hits a request whose file has been sent in full.
    if (!beforePost) {
        QTRY_COMPARE_WITH_TIMEOUT(m_platform->posts().size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.stackedWidget->currentIndex(), 1, 10000);
    }
    // The operator closes the dialog and agrees to cancel.
    m_boxes->queueAnswer(QMessageBox::Yes);
    dialog.reject();
    // Exactly one question box is shown, and the dialog stays open while the cancel takes effect.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Question);
    QVERIFY(dialog.isVisible());
    // The upload ends long before the platform would answer.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy() && dialog.pushButtonStart->isEnabled(), 20000);

    // cancelledText takes whether the file was sent in full. With false it says the data was not
    // uploaded; with true it adds the advice to check the platform's records.
    const QString told = ThreadUploadData::cancelledText(!beforePost);
    QCOMPARE(told, beforePost ? QStringLiteral("上传已取消，数据未上传。")
                              : QStringLiteral("上传已取消。数据文件已全部发出，平台可能已经收到，请先在平台上核对上传记录。"));
    // Cancelled before the post, nothing reached the platform; cancelled while waiting, the one
    // post did.
    QCOMPARE(m_platform->posts().size(), beforePost ? 0 : 1);
    QCOMPARE(dialog.labelInfo->text(), told);
    // After the question, the only box is the cancel text.
    QCOMPARE(boxTexts(*m_boxes).mid(1), QStringList{told});
    // Told as a failure: Back offers another try.
    QVERIFY(!dialog.pushButtonBack->isHidden());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("data/c9up-du-cancel.zip"))));

    // A new start is not cancelled by the old request.
    m_platform->scriptDataReply(codeReply(200, QStringLiteral("ok"), QStringLiteral("msg")));
    // A fresh answer is scripted for the retry. The retry must succeed, which shows the earlier
    // cancel does not reach the new request.
    dialog.pushButtonBack->click();
    QVERIFY(pressStart(dialog));
    QCOMPARE(dialog.labelInfo->text(), QStringLiteral("200:ok"));
}

void DataUploadTest::testStalledUploadEnds()
{
    openExam(QStringLiteral("du-stall"));
    PlatformSimulator::Reply stalled = codeReply(200, QStringLiteral("ok"), QStringLiteral("msg"));
    stalled.delayMs = 120000;
    m_platform->scriptDataReply(stalled);
    DialogUploadData dialog(m_window.get());
    // stallSeconds defaults to 60. It is cut to 1 s so the 120 s delay trips the stall check,
    // which ends with libcurl's timeout code.
    QCOMPARE(dialog.uploadWorker->stallSeconds, 60L);
    dialog.uploadWorker->stallSeconds = 1;
    dialog.pushButtonStart->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy() && dialog.pushButtonStart->isEnabled(), 30000);

    QCOMPARE(m_platform->posts().size(), 1);
    const QString text = dialog.labelInfo->text();
    QVERIFY2(text.startsWith(QStringLiteral("code:%1 info:").arg(int(CURLE_OPERATION_TIMEDOUT))), qPrintable(text));
    // The text adds a stall note and, since the file went out, the advice that the platform may
    // have it.
    QVERIFY2(text.contains(QStringLiteral("\n网络传输停滞或超时，上传已中止。\n数据文件已全部发出")), qPrintable(text));
    QCOMPARE(boxTexts(*m_boxes), QStringList{text});
    QVERIFY(!dialog.pushButtonBack->isHidden());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("data/c9up-du-stall.zip"))));
}

void DataUploadTest::testFailedDataFileIsNotPosted_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::newRow("a folder in its place") << false;
    // Cut short, the file would be zipped and posted as if whole.
    QTest::newRow("full disk") << true;
}

void DataUploadTest::testFailedDataFileIsNotPosted()
{
    QFETCH(bool, fullDisk);
    openExam(QStringLiteral("du-nofile"));
    // Constructed in both rows, but only the full-disk row fills it.
    FullDisk disk;
    QString why;
    if (fullDisk) {
        QVERIFY(disk.isValid());
        // The data folder is moved onto the disk, which is then filled before Start. reason() is
        // the write error that the box must quote.
        DataFormatThread::setDataFolderForTesting(disk.filePath(QStringLiteral("data")));
        QVERIFY(QDir().mkpath(disk.filePath(QStringLiteral("data"))));
        QVERIFY(disk.fill());
        why = disk.reason();
    } else {
        // The data file's place is taken by a folder.
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("data/c9up-du-nofile.txt"))));
    }
    DialogUploadData dialog(m_window.get());
    const bool started = pressStart(dialog);
    // Released before any check can leave the test, so a failed check does not leave the disk
    // full.
    disk.release();
    QVERIFY(started);
    // No partial or hidden file may remain on the full disk.
    if (fullDisk)
        QCOMPARE(QDir(disk.filePath(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden), QStringList());
    // The record check ran, but the write failure stopped the upload before the post, with one
    // warning, and the dialog is back on the first page.
    QCOMPARE(m_sim.requestsTo(m_platform->recordPath).size(), 1);
    QCOMPARE(m_platform->posts().size(), 0);
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
    QVERIFY2(m_boxes->last().text.startsWith(QStringLiteral("数据文件没有生成，数据未上传。\n无法写入数据文件："))
                 && m_boxes->last().text.contains(why),
             qPrintable(m_boxes->last().text));
    QCOMPARE(dialog.pushButtonStart->text(), QStringLiteral("开始"));
    QCOMPARE(dialog.stackedWidget->currentIndex(), 0);
}

void DataUploadTest::testDestroyedWhilePosting()
{
    openExam(QStringLiteral("du-gone"));
    PlatformSimulator::Reply slow = codeReply(200, QStringLiteral("ok"), QStringLiteral("msg"));
    // Eight seconds, well beyond the 5 s bound checked after destruction below.
    slow.delayMs = 8000;
    m_platform->scriptDataReply(slow);
    auto dialog = std::make_unique<DialogUploadData>(m_window.get());
    dialog->pushButtonStart->click();
    // Wait until the file is sent and the platform keeps us waiting.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->stackedWidget->currentIndex(), 1, 10000);
    QVERIFY(dialog->busy());

    // Destroying the dialog mid-post must cancel the request. Finishing in under 5 s, against the
    // 8 s delay, shows it did not wait for the answer.
    QElapsedTimer clock;
    clock.start();
    dialog.reset();
    // The post was cancelled rather than waited for.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // The zip is still removed afterwards, possibly after a delay, and no box is shown.
    QTRY_VERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("data/c9up-du-gone.zip"))));
    QCOMPARE(m_boxes->count(), 0);
}

void DataUploadTest::testRefusalsWhileWorkersRun()
{
    openExam(QStringLiteral("du-refuse"));
    // Any dialog that opens although it must not is recorded and closed.
    QStringList opened;
    // Polls every 20 ms for an active modal widget. An empty list at the end shows that neither
    // refusal opened a dialog.
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, [&opened] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened << QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        }
    });
    watchdog.start(20);

    // A non-empty processWorkers list marks recognition as running, and the command refuses with a
    // log line.
    m_window->processWorkers.append(nullptr);
    m_window->uploadData();
    m_window->processWorkers.clear();
    QVERIFY(m_window->textEditLog->toPlainText().contains(QStringLiteral("正在识别处理，不能完成本操作")));

    // An image upload in progress is refused in the same way, in the log.
    m_window->tableWidgetResults->uploading = true;
    m_window->uploadData();
    QVERIFY(m_window->textEditLog->toPlainText().contains(QStringLiteral("图片上传未结束，不能上传数据")));

    // The dialog's Start refuses as well, before asking the platform.
    {
        // With uploading still set, Start shows the image-upload box. Then, with uploading cleared
        // and a worker listed, Start shows the recognition box, whose text differs from the log's.
        DialogUploadData dialog(m_window.get());
        dialog.pushButtonStart->click();
        m_window->tableWidgetResults->uploading = false;
        m_window->processWorkers.append(nullptr);
        dialog.pushButtonStart->click();
        m_window->processWorkers.clear();
    }
    QCOMPARE(boxTexts(*m_boxes),
             (QStringList{QStringLiteral("图片上传未结束，不能上传数据"), QStringLiteral("正在识别处理，不能上传数据")}));
    // Neither refusal reached the platform.
    QCOMPARE(m_sim.requestsTo(m_platform->recordPath).size(), 0);
    QCOMPARE(opened, QStringList());
}

// ---------------------------------------------------------------- the command

void DataUploadTest::testUploadCommand_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed") << true;
    QTest::newRow("cancelled") << false;
}

void DataUploadTest::testUploadCommand()
{
    QFETCH(bool, confirm);
    // The real data folder beside the program.
    DataFormatThread::setDataFolderForTesting(QString());
    const QString examId = QStringLiteral("du-command");
    // Removed first, so the closing check that the zip is gone depends only on this run.
    const QString zip = DataFormatThread::zipFilePath(DataFormatThread::dataFolder(), kCode, examId);
    QFile::remove(zip);
    openExam(examId);
    m_window->tableWidgetImages->setRowCount(7); // 7 pages of 2-page sheets: 3 expected records

    QString confirmText;
    QObject *confirmParent = nullptr;
    // The record-confirm dialog comes first. Its label reports the image count, the expected
    // records and the real ones, and the row presses OK or Cancel.
    PlatformTest::answerModal<DialogRecordConfirm>([&](DialogRecordConfirm *d) {
        confirmText = d->label->text();
        confirmParent = d->parent();
        if (confirm)
            d->pushButtonOK->click();
        else
            d->pushButtonCancel->click();
    });
    QObject *uploadParent = nullptr;
    bool finished = false;
    if (confirm) {
        // Registered for the upload dialog that opens after a confirmed record count.
        PlatformTest::answerModal<DialogUploadData>([&](DialogUploadData *d) {
            uploadParent = d->parent();
            d->pushButtonStart->click();
            // Close once every step is over; give up after 30 s.
            auto *poll = new QTimer(d);
            // The clock lives on the heap because the poll lambda outlives this callback, and
            // whichever branch ends the poll deletes it. The timer is the dialog's child and goes
            // with it.
            QElapsedTimer *clock = new QElapsedTimer;
            clock->start();
            connect(poll, &QTimer::timeout, d, [d, clock, &finished] {
                if (!d->busy() && d->pushButtonStart->isEnabled()) {
                    finished = true;
                    delete clock;
                    d->pushButtonClose->click();
                } else if (clock->elapsed() > 30000) {
                    delete clock;
                    d->done(QDialog::Rejected);
                }
            });
            poll->start(20);
        });
    }
    // Runs the whole command, which returns once its modal dialogs have closed.
    m_window->uploadData();

    QCOMPARE(confirmText, QStringLiteral("答卷列表中共 7 张图片，预期学生记录数为 3。\r\n实际成功的学生记录数为 3。"));
    QCOMPARE(confirmParent, m_window.get());
    if (!confirm) {
        QCOMPARE(m_sim.requestsTo(m_platform->recordPath).size(), 0);
        return;
    }
    QVERIFY(finished);
    QCOMPARE(uploadParent, m_window.get());
    QCOMPARE(m_platform->records().size(), 3);
    QCOMPARE(m_platform->posts().first().entries.first().name, QStringLiteral("c9up-du-command.txt"));
    // The real data folder exists afterwards, and the zip was removed from it.
    QVERIFY(QFileInfo(DataFormatThread::dataFolder()).isDir());
    QVERIFY(!QFileInfo::exists(zip));
}

void DataUploadTest::testUploadCommandWithoutResultsSaysWhy()
{
    // Every sheet failed (a full disk, say): nothing to send, and the
    // operator is told so instead of nothing happening.
    openExam(QStringLiteral("du-empty"));
    // With no result rows there is nothing to send. The command must explain this with one box and
    // not contact the platform.
    m_window->tableWidgetResults->setRowCount(0);
    m_window->uploadData();
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text,
             QStringLiteral("处理结果列表为空，没有可上传的数据。\n请先识别处理答卷，并查看日志中未能处理的原因。"));
    QCOMPARE(m_sim.requestsTo(m_platform->recordPath).size(), 0);
}

// ---------------------------------------------------------------- certificates

void DataUploadTest::testUntrustedCertificate_data()
{
    QTest::addColumn<QString>("curlCa"); // "other": the first platform's CA; "none"; "missing"
    QTest::addColumn<QString>("pattern");
    // A rejected peer gives libcurl's own code and message, escaped for use in the pattern.
    const QString untrusted = QStringLiteral("^code:%1 info:%2$")
                                  .arg(int(CURLE_PEER_FAILED_VERIFICATION))
                                  .arg(QRegularExpression::escape(
                                      QString::fromLatin1(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION))));
    QTest::newRow("another CA") << QStringLiteral("other") << untrusted;
    QTest::newRow("system store only") << QStringLiteral("none") << untrusted;
    // A CA path that does not exist gives libcurl's bad-CA-file code, with a second line ending in
    // "not readable".
    QTest::newRow("CA file missing") << QStringLiteral("missing")
                                     << QStringLiteral("^code:%1 info:.+\n.*not readable$")
                                            .arg(int(CURLE_SSL_CACERT_BADFILE));
}

void DataUploadTest::testUntrustedCertificate()
{
    QFETCH(QString, curlCa);
    QFETCH(QString, pattern);
    // A second platform that Qt trusts and libcurl does not.
    PlatformSimulator other;
    QString error;
    QVERIFY2(PlatformTest::startTrusted(other, &error), qPrintable(error));
    // Points the extra-CA environment variable at the first platform's CA, removes it, or names a
    // file that does not exist.
    if (curlCa == QStringLiteral("other"))
        qputenv("VOSTRA_EXTRA_CA", QFile::encodeName(m_sim.caPemPath()));
    else if (curlCa == QStringLiteral("none"))
        qunsetenv("VOSTRA_EXTRA_CA");
    else
        qputenv("VOSTRA_EXTRA_CA", QFile::encodeName(m_dir->filePath(QStringLiteral("absent.pem"))));
    // Paths and recorded posts for the second platform, the one this row uploads to.
    RecordPlatform platform(other, kType, kCode);

    openExam(QStringLiteral("du-untrusted"));
    DialogUploadData dialog(m_window.get());
    QVERIFY(pressStart(dialog));
    // The record check reached the second platform; the data post did not.
    QCOMPARE(other.requestsTo(platform.recordPath).size(), 1);
    // Refused before any HTTP reached the platform.
    QCOMPARE(other.requestsTo(platform.dataPath).size(), 0);
    const QString text = dialog.labelInfo->text();
    QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    QCOMPARE(boxTexts(*m_boxes), QStringList{text});
    // Back is offered, and the zip is removed, as after any failure.
    QVERIFY(!dialog.pushButtonBack->isHidden());
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("data/c9up-du-untrusted.zip"))));
}

// Creates the application and runs each private slot of the test class, with init and cleanup
// around every row.
QTEST_MAIN(DataUploadTest)
#include "dataupload_test.moc"
