// Choosing an exam: the version check that comes first, the exam dialog from
// the project list to an accepted exam against a local HTTPS platform, and
// what reaches the main window (only an accepted choice does).

#include "answerparsing.h"
#include "dialogexam.h"
#include "dialogupgradeinfo.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "omrresources.h"
#include "platformfixture.h"
#include "settingsfile.h"
#include "settingswriter.h"

#include "fulldisk.h"
#include "testutil.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Registers the simulator's reply type as a metatype, so data-driven rows can carry whole replies
// through QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(PlatformSimulator::Reply)

namespace {

// Reserved URL and form characters and a non-ASCII letter: the key must
// arrive exactly as stored.
const QString kKey = QStringLiteral("k+1&x=%2F 键?#");
// The school name written to the ini for union customers. testProjects expects this text on
// labelSchoolName, not the school id "S9", and it is empty for school customers.
const QString kUnionSchool = QStringLiteral("第一中学（初中部）");
// The one project served by serveStandardExam. It appears as the first list row, on labelExamName
// after opening, and in dialog.examName after OK.
const QString kProject = QStringLiteral("2025春季期中考试");
// The template's name attribute holds an escaped ampersand. testAcceptHandsExamToMainWindow reads
// back "期中 & 数学", which shows the entity was decoded once and not left escaped.
const QByteArray kTemplate =
    R"(<?xml version="1.0" encoding="UTF-8"?><Template name="期中 &amp; 数学"><Page id="1"/></Template>)";

// Only the exact text "union" selects /union/u1; any other type, "school" included, gives
// /school/c1. The codes u1 and c1 match the CustomerCode that openWindow writes to the ini.
QString prefixOf(const QString &type)
{
    return type == QLatin1String("union") ? QStringLiteral("/union/u1") : QStringLiteral("/school/c1");
}

// Sends the body as given, without the JSON envelope. drop=true makes the simulator close the
// connection without answering, which the rows report as "code:0". delayMs holds the reply back,
// so a test can act while the request is still running.
PlatformSimulator::Reply raw(int status, const QByteArray &body, bool drop = false, int delayMs = 0)
{
    PlatformSimulator::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.dropConnection = drop;
    reply.delayMs = delayMs;
    return reply;
}

// Wraps code and message in the platform's envelope. The message may be text or an object, e.g.
// codeReply(200, {"projects": [...]}) for the project list.
PlatformSimulator::Reply codeReply(int code, const QJsonValue &message)
{
    return PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

// `changes` adds or replaces keys; a null value removes the key.
QJsonObject changed(QJsonObject base, const QJsonObject &changes)
{
    // Worked example: changed({a:1,b:2}, {b:null,c:3}) gives {a:1,c:3}. Because null always
    // removes a key, a JSON null can't be sent through this helper; nullTemplate inserts its null
    // afterwards for that reason.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            base.remove(it.key());
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

// Describes an exam as the exam list sends it. By default the answer, optional-answer and template
// flags are the text "1", so an accept can pass, and the upload flags are off. sheet_ok alone is
// the number 0; testStatusFlags relies on that mix of text and number flags.
QJsonObject examObject(const QString &id, const QString &subject, const QJsonObject &changes = {})
{
    const QJsonObject base{
        {QStringLiteral("id"), id},
        {QStringLiteral("grade_id"), QStringLiteral("g7")},
        {QStringLiteral("grade"), QStringLiteral("七年级")},
        {QStringLiteral("subject"), subject},
        {QStringLiteral("object_answer_ok"), QStringLiteral("1")},
        {QStringLiteral("optional_object_answer_ok"), QStringLiteral("1")},
        {QStringLiteral("sheet_template_ok"), QStringLiteral("1")},
        {QStringLiteral("sheet_ok"), 0},
        {QStringLiteral("data_upload_ok"), QStringLiteral("0")},
        {QStringLiteral("allow_upload_more"), QStringLiteral("0")},
        {QStringLiteral("data_upload_ok_exam_school"), QStringLiteral("0")},
    };
    return changed(base, changes);
}

// Builds one objective-question row with optioncount fixed at 4. The type (S or M) and the
// comparetype become the table texts and the CompareType that testCompareTypes checks.
QJsonObject answerItem(int id, const QString &type, const QString &answer, double score, const QString &compare,
                       double partScore)
{
    return QJsonObject{{QStringLiteral("item_id"), id},       {QStringLiteral("type"), type},
                       {QStringLiteral("optioncount"), 4},    {QStringLiteral("answer"), answer},
                       {QStringLiteral("score"), score},      {QStringLiteral("comparetype"), compare},
                       {QStringLiteral("partscore"), partScore}};
}

// The platform sends the answer lists as JSON text inside the info object, not as nested arrays.
// The client therefore has to decode them a second time, which is what parseAnswerText is tested
// for.
QString jsonText(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A null QByteArray, as in the "template missing" row, leaves sheet_template out altogether.
// QByteArray(" \n") keeps a blank text instead. The refusal table checks absent, null and blank
// templates separately.
QJsonObject infoObject(const QJsonArray &objectAnswer, const QJsonArray &optionalAnswer = {},
                       const QByteArray &xml = kTemplate)
{
    QJsonObject info{{QStringLiteral("object_answer"), jsonText(objectAnswer)},
                     {QStringLiteral("optional_object_answer"), jsonText(optionalAnswer)}};
    if (!xml.isNull())
        info.insert(QStringLiteral("sheet_template"), QString::fromUtf8(xml));
    return info;
}

// Exam E-1_a has items 1 and 2 plus optional item 21, so its table shows 3 rows. After OK the
// window holds 2 answer settings, and item 2 at index 1 has the answer "BD".
const QJsonArray kAnswersA{answerItem(1, QStringLiteral("S"), QStringLiteral("A"), 2, QStringLiteral("SC"), 0),
                           answerItem(2, QStringLiteral("M"), QStringLiteral("BD"), 3, QStringLiteral("MA"), 1.5)};
const QJsonArray kOptionalA{answerItem(21, QStringLiteral("S"), QStringLiteral("C"), 5, QStringLiteral("SC"), 0)};
// Exam E2 has the single item 7. The later-click tests recognise E2 by the "7" in cell (0,0).
const QJsonArray kAnswersB{answerItem(7, QStringLiteral("S"), QStringLiteral("D"), 1, QStringLiteral("SC"), 0)};

// qFatal ends the whole test binary, not just the current function. A wrong object name therefore
// stops every later test instead of being reported as one failure.
template <class T>
T *child(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("missing child %s", name);
    return widget;
}

// Clicks the centre of the item's visual rect on the viewport, so the list's own mouse handling
// and its click signals run, not a programmatic selection. scrollToItem comes first because an
// item out of view has a rect outside the viewport. twice=true is what opens a project.
void clickItem(QListWidget *list, int row, bool twice = false)
{
    QListWidgetItem *item = list->item(row);
    if (!item) {
        QTest::qFail("no such list row", __FILE__, __LINE__);
        return;
    }
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    // A double click is a click followed by the second press.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    if (twice)
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Runs `action` once `ready` holds, polling every 20 ms for up to 10 s.
void whenReady(QObject *context, std::function<bool()> ready, std::function<void()> action, int tries = 500)
{
    // Each poll arms a new singleShot tied to context, so the polls stop when that object is
    // destroyed. If ready never holds within the tries, action silently never runs, and only the
    // test's later checks notice. The timers need a running event loop, so they fire during
    // blocking calls such as pick.
    QTimer::singleShot(20, context, [=] {
        if (ready())
            action();
        else if (tries > 0)
            whenReady(context, ready, action, tries - 1);
    });
}

void pressOk(DialogExam &dialog)
{
    // A real mouse click on the Ok button, so the dialog's accept checks and their message boxes
    // run as they would for an operator.
    QTest::mouseClick(child<QDialogButtonBox>(&dialog, "buttonBoxOK")->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

QString cell(const QTableWidget *table, int row, int column)
{
    // Returns an empty string for a missing cell, so a comparison fails with a readable value
    // instead of dereferencing null.
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

QStringList texts(const QList<MessageBoxSpec> &boxes)
{
    // Collects the box texts in the order shown, so a whole sequence can be compared with one
    // QCOMPARE.
    QStringList out;
    for (const MessageBoxSpec &box : boxes)
        out << box.text;
    return out;
}

} // namespace

// QtTest runs each private slot as one test, with the matching _data slot supplying its rows.
// initTestCase runs once; init and cleanup run around every row. The simulator lives for the whole
// run, while the temporary folder, the ini path and the message recorder are renewed for each row.
class ExamTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void testVersionCheck_data();
    void testVersionCheck();

    void testProjects_data();
    void testProjects();
    void testProjectFailures_data();
    void testProjectFailures();
    void testExams();
    void testExamFailures_data();
    void testExamFailures();
    void testManyExamsShareBadges();
    void testStatusFlags_data();
    void testStatusFlags();

    void testAcceptHandsExamToMainWindow_data();
    void testAcceptHandsExamToMainWindow();
    void testAcceptOnFullDiskKeepsSettings();
    void testCompareTypes();
    void testAnswerTextShapes();
    void testAcceptRefusals_data();
    void testAcceptRefusals();
    void testUnchosenExamLeavesMainWindow_data();
    void testUnchosenExamLeavesMainWindow();
    void testLaterExamReplacesEarlier();
    void testReplyOfEarlierClickIsDropped();

private:
    // Account in the ini file, the key check answered, then the window.
    std::unique_ptr<MainWindow> openWindow(const QString &type = QStringLiteral("school"));
    // One project (id 12) with exams E-1_a (数学) and E2 (英语) and their information.
    void serveStandardExam(const QString &type, const QJsonObject &examChanges = {},
                           const PlatformSimulator::Reply &infoA = PlatformSimulator::json(infoObject(kAnswersA,
                                                                                                     kOptionalA)));
    // The exam list is served only for project_id exactly "12"; any other project gets an empty
    // array. A later call for the same path replaces the handler, which testExams and
    // testManyExamsShareBadges rely on.
    void serveExams(const QString &type, const QJsonArray &exams);
    // Looks up the reply by exam_id. An id with no entry gets HTTP 404 with "{}".
    void serveInfos(const QString &type, const QMap<QString, PlatformSimulator::Reply> &infos);
    // Shows the dialog and picks the first project and the given exam.
    void pick(DialogExam &dialog, int examRow);

    // One HTTPS simulator shared by all tests. init clears its replies and recorded requests, so
    // requestsTo counts only the current row.
    PlatformSimulator m_sim;
    // The simulator's host. init exports it in an environment variable before any window is built.
    QString m_host;
    // A fresh temporary folder for each row. Resetting it in cleanup deletes the ini and the scan
    // folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
    // The scan folder name contains a space and CJK characters, so path handling is exercised by
    // every test that saves or compares the folder.
    QString m_scans;
    // Records each message box. Tests read it through count, boxes and last, and clear it to count
    // only later boxes.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
};

void ExamTest::initTestCase()
{
    // Registers the resources. testExams and testManyExamsShareBadges load the subject badges from
    // ":/image/res/images/subjects/", so this must come first.
    initOmrResources();
    QString error;
    // If the simulator can't start, the error text is reported. A failing initTestCase makes
    // QtTest skip every test.
    QVERIFY2(PlatformTest::startTrusted(m_sim, &error), qPrintable(error));
    m_host = m_sim.host();
}

void ExamTest::init()
{
    // Replies left over from the previous row are removed, so each row sets up its own endpoints.
    m_sim.clearReplies();
    m_sim.clearRequests();
    // Exported before any MainWindow or dialog is created in the row.
    qputenv("VOSTRA_PLATFORM_HOST", m_host.toUtf8());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_ini = m_dir->filePath(QStringLiteral("Ardentiq.ini"));
    m_scans = m_dir->filePath(QStringLiteral("扫描 图片"));
    QVERIFY(QDir().mkpath(m_scans));
    // The settings are redirected to the temporary ini before MainWindow reads them. cleanup
    // resets the path to empty.
    setSettingsFilePathForTesting(m_ini);
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

void ExamTest::cleanup()
{
    // The recorder goes first, then the settings path is reset, and only then is the folder
    // deleted, so nothing still points at the removed ini.
    m_boxes.reset();
    setSettingsFilePathForTesting(QString());
    m_dir.reset();
}

// The ini is written and key-check is answered before MainWindow is built, because construction
// asks for the key check. The requests and boxes are cleared afterwards, so tests see only their
// own traffic. A union account gets kUnionSchool as its school name; a school account gets an
// empty name.
std::unique_ptr<MainWindow> ExamTest::openWindow(const QString &type)
{
    const bool isUnion = type == QLatin1String("union");
    PlatformTest::writeIni(m_ini, {{QStringLiteral("Account/CustomerType"), type},
                                   {QStringLiteral("Account/CustomerCode"), isUnion ? QStringLiteral("u1") : QStringLiteral("c1")},
                                   {QStringLiteral("Account/DataKey"), kKey},
                                   {QStringLiteral("Account/SchoolName"), isUnion ? kUnionSchool : QString()},
                                   {QStringLiteral("Account/SchoolID"), QStringLiteral("S9")},
                                   {QStringLiteral("Scan/SavePath"), m_scans}});
    m_sim.setReply(prefixOf(type) + QStringLiteral("/client/key-check"), codeReply(200, QStringLiteral("S9")));
    auto window = std::make_unique<MainWindow>();
    m_sim.clearRequests();
    m_boxes->clear();
    return window;
}

void ExamTest::serveExams(const QString &type, const QJsonArray &exams)
{
    // Captures exams by value, so the handler stays valid after serveExams returns.
    m_sim.setHandler(prefixOf(type) + QStringLiteral("/client/exams"), [exams](const PlatformSimulator::Request &r) {
        if (r.queryValue(QStringLiteral("project_id")) == QLatin1String("12"))
            return PlatformSimulator::json(exams);
        return PlatformSimulator::json(QJsonArray());
    });
}

void ExamTest::serveInfos(const QString &type, const QMap<QString, PlatformSimulator::Reply> &infos)
{
    m_sim.setHandler(prefixOf(type) + QStringLiteral("/client/exam-info"), [infos](const PlatformSimulator::Request &r) {
        // A missing exam_id falls back to HTTP 404.
        return infos.value(r.queryValue(QStringLiteral("exam_id")), raw(404, "{}"));
    });
}

// The project list holds only project 12, named kProject. examChanges and infoA apply only to exam
// E-1_a at row 0. E2 at row 1 always keeps its default flags and kAnswersB.
void ExamTest::serveStandardExam(const QString &type, const QJsonObject &examChanges,
                                 const PlatformSimulator::Reply &infoA)
{
    const QJsonArray projects{QJsonObject{{QStringLiteral("project"), kProject}, {QStringLiteral("id"), QStringLiteral("12")}}};
    m_sim.setReply(prefixOf(type) + QStringLiteral("/client/projects"),
                   codeReply(200, QJsonObject{{QStringLiteral("projects"), projects}}));
    serveExams(type, {examObject(QStringLiteral("E-1_a"), QStringLiteral("数学"), examChanges),
                      examObject(QStringLiteral("E2"), QStringLiteral("英语"))});
    serveInfos(type, {{QStringLiteral("E-1_a"), infoA},
                      {QStringLiteral("E2"), PlatformSimulator::json(infoObject(kAnswersB))}});
}

// A double click on project row 0 opens the exam page, whose index must be 1. A single click on an
// exam asks for its information, and the click returns only after the reply. A failing QVERIFY
// here returns from pick only, so the caller goes on.
void ExamTest::pick(DialogExam &dialog, int examRow)
{
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *projects = child<QListWidget>(&dialog, "listWidgetExamName");
    QVERIFY(projects->count() > 0);
    clickItem(projects, 0, true);
    QCOMPARE(child<QStackedWidget>(&dialog, "stackedWidget")->currentIndex(), 1);
    clickItem(child<QListWidget>(&dialog, "listWidgetExam"), examRow);
}

// ---------------------------------------------------------------- version check

void ExamTest::testVersionCheck_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("box");        // text, or its start when it ends in "*"
    QTest::addColumn<bool>("upgradeDialog"); // the upgrade check ran and its dialog was answered

    // versionCheck returns 0 for code 200, 1 for code 500, and -1 otherwise. Code 500 shows the
    // platform message and runs the upgrade check. An unknown code or a non-object body gives -1
    // with no box. An unreadable body or a transport error gives -1 with a box.
    QTest::newRow("200") << "school" << codeReply(200, QStringLiteral("ok")) << 0 << QString() << false;
    QTest::newRow("200 union") << "union" << codeReply(200, QStringLiteral("ok")) << 0 << QString() << false;
    QTest::newRow("500 must upgrade") << "school" << codeReply(500, QStringLiteral("此版本已停用，请升级"))
                                      << 1 << QStringLiteral("此版本已停用，请升级") << true;
    QTest::newRow("other code") << "school" << codeReply(300, QStringLiteral("?")) << -1 << QString() << false;
    QTest::newRow("array") << "school" << PlatformSimulator::json(QJsonArray{1}) << -1 << QString() << false;
    QTest::newRow("not JSON") << "school" << raw(200, "<html>busy</html>") << -1 << QStringLiteral("版本检查失败！")
                              << false;
    // A dropped connection shows "code:0" and a line break, then the error text. HTTP 502 shows
    // "code:502" the same way. Only the prefix is fixed.
    QTest::newRow("no response") << "school" << raw(200, QByteArray(), true) << -1 << QStringLiteral("code:0\n*")
                                 << false;
    QTest::newRow("HTTP 502") << "school" << raw(502, "{}") << -1 << QStringLiteral("code:502\n*") << false;
}

void ExamTest::testVersionCheck()
{
    QFETCH(QString, type);
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(int, result);
    QFETCH(QString, box);
    QFETCH(bool, upgradeDialog);

    auto w = openWindow(type);
    m_sim.setReply(prefixOf(type) + QStringLiteral("/client/version-check"), reply);
    // The upgrade endpoint answers code 201, so the upgrade dialog has a message to show.
    // answerModal is armed before versionCheck because the dialog opens inside that call.
    m_sim.setReply(QStringLiteral("/upgrade/online/ardentiq"), codeReply(201, QStringLiteral("已是最新版本")));
    bool answered = false;
    if (upgradeDialog) {
        PlatformTest::answerModal<DialogUpgradeInfo>([&answered](DialogUpgradeInfo *d) {
            answered = true;
            d->reject();
        });
    }

    QCOMPARE(w->versionCheck(), result);

    // Checks the request itself: a multipart POST whose key part is text/plain and equal to kKey
    // byte for byte, plus the version code and name. school_id is sent only for union accounts.
    const auto requests = m_sim.requestsTo(prefixOf(type) + QStringLiteral("/client/version-check"));
    QVERIFY(!requests.isEmpty());
    const PlatformSimulator::Request &r = requests.first();
    QCOMPARE(r.method, QByteArray("POST"));
    QVERIFY(r.headers.value("content-type").startsWith("multipart/form-data"));
    QCOMPARE(r.part(QStringLiteral("key"))->text(), kKey);
    QCOMPARE(r.part(QStringLiteral("key"))->contentType, QByteArray("text/plain"));
    QCOMPARE(r.part(QStringLiteral("version_code"))->text(), QStringLiteral("2025052800"));
    QCOMPARE(r.part(QStringLiteral("version_name"))->text(), QStringLiteral("4.2"));
    if (type == QLatin1String("union"))
        QCOMPARE(r.part(QStringLiteral("school_id"))->text(), QStringLiteral("S9"));
    else
        QVERIFY(!r.part(QStringLiteral("school_id")));

    if (box.isEmpty()) {
        QCOMPARE(m_boxes->count(), 0);
    } else {
        QCOMPARE(m_boxes->count(), 1);
        const MessageBoxSpec shown = m_boxes->boxes().first();
        QCOMPARE(shown.title, QStringLiteral("提示"));
        // With a trailing "*" the box must start with the prefix, carry more text after it, and
        // use the warning icon. An exact text uses the information icon.
        if (box.endsWith(QLatin1Char('*'))) {
            QVERIFY2(shown.text.startsWith(box.chopped(1)), qPrintable(shown.text));
            QVERIFY(shown.text.size() > box.size()); // the error text follows
            QCOMPARE(shown.icon, QMessageBox::Warning);
        } else {
            QCOMPARE(shown.text, box);
            QCOMPARE(shown.icon, QMessageBox::Information);
        }
    }
    QCOMPARE(answered, upgradeDialog);
    // The upgrade endpoint is asked exactly once in the must-upgrade row and never in the others.
    QCOMPARE(m_sim.requestsTo(QStringLiteral("/upgrade/online/ardentiq")).size(), upgradeDialog ? 1 : 0);
}

// ---------------------------------------------------------------- projects and exams

void ExamTest::testProjects_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("school") << "school";
    QTest::newRow("union") << "union";
}

void ExamTest::testProjects()
{
    QFETCH(QString, type);
    const bool isUnion = type == QLatin1String("union");
    auto w = openWindow(type);
    // Ids "12" and "7" are numeric. "1 OR 1" and the empty id are rejected, and the warning names
    // those projects.
    const QJsonArray projects{
        QJsonObject{{QStringLiteral("project"), kProject}, {QStringLiteral("id"), QStringLiteral("12")}},
        QJsonObject{{QStringLiteral("project"), QStringLiteral("坏编号")}, {QStringLiteral("id"), QStringLiteral("1 OR 1")}},
        QJsonObject{{QStringLiteral("project"), QStringLiteral("第二次月考")}, {QStringLiteral("id"), QStringLiteral("7")}},
        QJsonObject{{QStringLiteral("project"), QStringLiteral("空编号")}, {QStringLiteral("id"), QString()}},
    };
    // The upgrade object in the projects reply shows widgetUpgrade with "4.2 => 4.3" on
    // labelUpgrade.
    const QJsonObject upgrade{{QStringLiteral("upgrade"), 1},
                              {QStringLiteral("version_name_now"), QStringLiteral("4.2")},
                              {QStringLiteral("version_name_new"), QStringLiteral("4.3")}};
    m_sim.setReply(prefixOf(type) + QStringLiteral("/client/projects"),
                   codeReply(200, QJsonObject{{QStringLiteral("projects"), projects},
                                              {QStringLiteral("upgrade"), upgrade}}));

    // Building DialogExam asks for the projects itself, before show, so one request has already
    // been recorded on the next lines.
    DialogExam dialog(w.get());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("考试"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(child<QDialogButtonBox>(&dialog, "buttonBoxOK")->button(QDialogButtonBox::Ok)->text(),
             QStringLiteral("确定"));

    const auto requests = m_sim.requestsTo(prefixOf(type) + QStringLiteral("/client/projects"));
    QCOMPARE(requests.size(), 1);
    const PlatformSimulator::Request &r = requests.first();
    QCOMPARE(r.part(QStringLiteral("key"))->text(), kKey);
    QCOMPARE(r.part(QStringLiteral("version_code"))->text(), QStringLiteral("2025052800"));
    QCOMPARE(r.part(QStringLiteral("version_name"))->text(), QStringLiteral("4.2"));
    // school_id is present only for union accounts.
    QCOMPARE(r.part(QStringLiteral("school_id")) != nullptr, isUnion);

    // Only projects whose id is a number are listed; the others are named in one warning.
    auto *list = child<QListWidget>(&dialog, "listWidgetExamName");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->text(), kProject);
    // UserRole holds the id as the integer 12, not as the text "12".
    QCOMPARE(list->item(0)->data(Qt::UserRole), QVariant(12));
    QCOMPARE(list->item(1)->data(Qt::UserRole), QVariant(7));
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(m_boxes->count(), 1);
    QVERIFY(m_boxes->last().text.contains(QStringLiteral("坏编号")));
    QVERIFY(m_boxes->last().text.contains(QStringLiteral("空编号")));

    // The banner is shown and the dialog starts on page 0. The allow-upload-more box stays hidden
    // until an exam is chosen. The save path comes from the ini's Scan/SavePath.
    QVERIFY(!child<QWidget>(&dialog, "widgetUpgrade")->isHidden());
    QCOMPARE(child<QLabel>(&dialog, "labelUpgrade")->text(), QStringLiteral("发现新版本：4.2 => 4.3"));
    QCOMPARE(child<QStackedWidget>(&dialog, "stackedWidget")->currentIndex(), 0);
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxAllowUploadMore")->isHidden());
    QCOMPARE(child<QLineEdit>(&dialog, "lineEditImageSavePath")->text(), m_scans);
    // The school name of a union customer, not the school id.
    QCOMPARE(child<QLabel>(&dialog, "labelSchoolName")->isHidden(), !isUnion);
    QCOMPARE(child<QLabel>(&dialog, "labelSchoolName")->text(), isUnion ? kUnionSchool : QString());
    QCOMPARE(child<QCheckBox>(&dialog, "checkBoxSheetUploadSchool")->isHidden(), !isUnion);

    // Refresh asks again and comes back to the first page.
    m_boxes->clear();
    // Clicking refresh sends a second project request, and the list is rebuilt to the same two
    // rows rather than growing.
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonRefresh"), Qt::LeftButton);
    QCOMPARE(m_sim.requestsTo(prefixOf(type) + QStringLiteral("/client/projects")).size(), 2);
    QCOMPARE(list->count(), 2);
}

void ExamTest::testProjectFailures_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("upgradeDialog");
    // A dropped connection gives "code:0" and the error text. A body that isn't JSON is quoted
    // with its HTTP status. An empty body has its own text.
    QTest::newRow("no response") << raw(200, QByteArray(), true) << QStringLiteral("code:0\n*") << false;
    QTest::newRow("not JSON") << raw(200, "projects") << QStringLiteral("未知错误！\n平台的回复无法读取（HTTP 200）：projects")
                              << false;
    QTest::newRow("empty body") << raw(200, QByteArray()) << QStringLiteral("未知错误！\n平台的回复为空（HTTP 200）") << false;
    // Each says what really came: a code as text is no code.
    QTest::newRow("flipped types")
        << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), QStringLiteral("200")},
                                               {QStringLiteral("message"), QJsonArray{QStringLiteral("x")}}})
        << QStringLiteral("平台的回复无法读取（HTTP 200）：{\"code\":\"200\",\"message\":[\"x\"]}") << false;
    // A projects value of 5 is reported as unreadable, with the reply quoted after the colon. Only
    // that prefix is compared.
    QTest::newRow("projects not a list")
        << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 200},
                                               {QStringLiteral("message"), QJsonObject{{QStringLiteral("projects"), 5}}}})
        << QStringLiteral("平台的回复无法读取（HTTP 200）：*") << false;
    // A redirect to plain http is not followed. The box shows code 302 and the target.
    QTest::newRow("redirect to http")
        << PlatformTest::redirectReply(QStringLiteral("http://127.0.0.1:9/school/c1/client/projects"))
        << QStringLiteral("code:302\n平台要求转到另一地址（http://127.0.0.1:9/school/c1/client/projects），已拒绝跟随，请求未完成")
        << false;
    // Code 501 shows the platform message and runs the upgrade check, like code 500 in the version
    // check.
    QTest::newRow("501 too old") << codeReply(501, QStringLiteral("版本过旧，请升级后使用")) << QStringLiteral("版本过旧，请升级后使用")
                                 << true;
    // Other codes are shown as "code:message".
    QTest::newRow("other code") << codeReply(404, QStringLiteral("无")) << QStringLiteral("404:无") << false;
}

void ExamTest::testProjectFailures()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(QString, box);
    QFETCH(bool, upgradeDialog);
    auto w = openWindow();
    m_sim.setReply(QStringLiteral("/school/c1/client/projects"), reply);
    m_sim.setReply(QStringLiteral("/upgrade/online/ardentiq"), codeReply(201, QStringLiteral("已是最新版本")));
    bool answered = false;
    if (upgradeDialog) {
        // Armed before the dialog is built, because the dialog's constructor asks for the projects
        // and so opens the upgrade dialog itself.
        PlatformTest::answerModal<DialogUpgradeInfo>([&answered](DialogUpgradeInfo *d) {
            answered = true;
            d->reject();
        });
    }

    DialogExam dialog(w.get());
    // Every failure leaves the project list empty.
    QCOMPARE(child<QListWidget>(&dialog, "listWidgetExamName")->count(), 0);
    QCOMPARE(answered, upgradeDialog);
    if (box.isEmpty()) {
        QCOMPARE(m_boxes->count(), 0);
        return;
    }
    QCOMPARE(m_boxes->count(), 1);
    if (box.endsWith(QLatin1Char('*')))
        QVERIFY2(m_boxes->last().text.startsWith(box.chopped(1)), qPrintable(m_boxes->last().text));
    else
        QCOMPARE(m_boxes->last().text, box);
}

void ExamTest::testExams()
{
    auto w = openWindow();
    serveStandardExam(QStringLiteral("school"));
    // Replaces the exam list from serveStandardExam with three exams: 数学 has a badge of its own,
    // while Zoology and the empty subject do not.
    serveExams(QStringLiteral("school"), {examObject(QStringLiteral("E-1_a"), QStringLiteral("数学")),
                                          examObject(QStringLiteral("E9"), QStringLiteral("Zoology")),
                                          examObject(QStringLiteral("E10"), QString())});
    DialogExam dialog(w.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Cleared after show, so only the request made by opening the project is counted.
    m_sim.clearRequests();
    clickItem(child<QListWidget>(&dialog, "listWidgetExamName"), 0, true);

    const auto requests = m_sim.requestsTo(QStringLiteral("/school/c1/client/exams"));
    QCOMPARE(requests.size(), 1);
    // The project id goes in the query, and the form carries the key alone, with no school_id for
    // a school account.
    QCOMPARE(requests.first().query, QStringLiteral("project_id=12"));
    QCOMPARE(requests.first().formFields, (QList<QPair<QString, QString>>{{QStringLiteral("key"), kKey}}));

    QCOMPARE(child<QStackedWidget>(&dialog, "stackedWidget")->currentIndex(), 1);
    QCOMPARE(child<QLabel>(&dialog, "labelExamName")->text(), kProject);
    auto *exams = child<QListWidget>(&dialog, "listWidgetExam");
    QCOMPARE(exams->count(), 3);
    // The item text is grade, a space, a line break, a space and the subject.
    QCOMPARE(exams->item(0)->text(), QStringLiteral("七年级 \n 数学"));
    QVERIFY(exams->selectedItems().isEmpty());
    // Icons are compared as rendered 32×32 images. Here the badge file is named by the subject's
    // first character, 数学 getting 数.png; subjects without a file get 考.png.
    const auto image = [](const QIcon &icon) { return icon.pixmap(32, 32).toImage(); };
    const QImage math = image(QIcon(QStringLiteral(":/image/res/images/subjects/数.png")));
    const QImage fallback = image(QIcon(QStringLiteral(":/image/res/images/subjects/考.png")));
    // Makes sure the two images differ, so the icon checks can't pass trivially.
    QVERIFY(!math.isNull() && !fallback.isNull() && math != fallback);
    QCOMPARE(image(exams->item(0)->icon()), math);
    QCOMPARE(image(exams->item(1)->icon()), fallback);
    QCOMPARE(image(exams->item(2)->icon()), fallback);
    // UserRole holds the whole exam object.
    QCOMPARE(exams->item(0)->data(Qt::UserRole).toJsonObject().value(QStringLiteral("id")).toString(),
             QStringLiteral("E-1_a"));

    // Back: first page, exams gone, lamps off.
    clickItem(exams, 0);
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxLumbrisk")->isChecked());
    QTest::mouseClick(child<QWidget>(&dialog, "toolButtonBack"), Qt::LeftButton);
    QCOMPARE(child<QStackedWidget>(&dialog, "stackedWidget")->currentIndex(), 0);
    QCOMPARE(exams->count(), 0);
    for (const char *name : {"checkBoxObjectAnswer", "checkBoxOptionalObjectAnswer", "checkBoxLumbrisk",
                             "checkBoxSheetUpload"})
        QVERIFY2(!child<QCheckBox>(&dialog, name)->isChecked(), name);
    QVERIFY(dialog.examId.isEmpty());
    QVERIFY(!dialog.examInfoLoaded);
    QCOMPARE(m_boxes->count(), 0);
}

void ExamTest::testExamFailures_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<bool>("networkError");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("page");
    // In the networkError rows the dialog stays on page 0 and the box holds the error text without
    // a "code:" prefix, unlike the project failures. Unreadable bodies and refusals still go to
    // page 1 with an empty list.
    QTest::newRow("no response") << raw(200, QByteArray(), true) << true << QString() << 0;
    // The body is kMaxReplyBytes spaces between two brackets, so it is 2 bytes over the limit.
    // Chunked encoding sends no Content-Length, so the client only learns the size as the bytes
    // arrive.
    PlatformSimulator::Reply tooLarge = raw(200, "[" + QByteArray(int(PlatformRequest::kMaxReplyBytes), ' ') + "]");
    tooLarge.chunked = true;
    QTest::newRow("too large") << tooLarge << true << QStringLiteral("平台回复过大（超过 32 MiB），已中止") << 0;
    QTest::newRow("not JSON") << raw(200, "[oops") << false
                              << QStringLiteral("未知错误！\n平台的回复无法读取（HTTP 200）：[oops") << 1;
    QTest::newRow("empty body") << raw(200, QByteArray()) << false << QStringLiteral("未知错误！\n平台的回复为空（HTTP 200）")
                                << 1;
    // A refusal code is shown as "code:message", here "500:无权限".
    QTest::newRow("refusal") << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 500},
                                                                    {QStringLiteral("message"), QStringLiteral("无权限")}})
                             << false << QStringLiteral("500:无权限") << 1;
    QTest::newRow("redirect to http")
        << PlatformTest::redirectReply(QStringLiteral("http://127.0.0.1:9/school/c1/client/exams")) << true
        << QStringLiteral("平台要求转到另一地址（http://127.0.0.1:9/school/c1/client/exams），已拒绝跟随，请求未完成") << 0;
}

void ExamTest::testExamFailures()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(bool, networkError);
    QFETCH(QString, box);
    QFETCH(int, page);
    auto w = openWindow();
    serveStandardExam(QStringLiteral("school"));
    // Replaces the exam handler set by serveStandardExam, so every exam request gets this row's
    // reply.
    m_sim.setHandler(QStringLiteral("/school/c1/client/exams"), [reply](const PlatformSimulator::Request &) { return reply; });
    DialogExam dialog(w.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    clickItem(child<QListWidget>(&dialog, "listWidgetExamName"), 0, true);

    QCOMPARE(child<QListWidget>(&dialog, "listWidgetExam")->count(), 0);
    QCOMPARE(child<QStackedWidget>(&dialog, "stackedWidget")->currentIndex(), page);
    if (networkError) {
        // The exam list shows the error text alone.
        QCOMPARE(m_boxes->count(), 1);
        QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
        QVERIFY(!m_boxes->last().text.isEmpty());
        QVERIFY2(!m_boxes->last().text.startsWith(QStringLiteral("code:")), qPrintable(m_boxes->last().text));
        if (!box.isEmpty())
            QCOMPARE(m_boxes->last().text, box);
    } else if (box.isEmpty()) {
        QCOMPARE(m_boxes->count(), 0);
    } else {
        QCOMPARE(texts(m_boxes->boxes()), QStringList{box});
    }
}

void ExamTest::testManyExamsShareBadges()
{
    // Thousands of exams of a few subjects, two of them without a badge of
    // their own: one decoded picture per badge serves them all.
    const QStringList subjects{QStringLiteral("数学"), QStringLiteral("英语"), QStringLiteral("物理"),
                               QStringLiteral("Zoology"), QString()};
    // 3000 exams with ids E0 to E2999 cycle through the five subjects, so each subject gets 600
    // exams.
    QJsonArray many;
    for (int i = 0; i < 3000; ++i)
        many.append(examObject(QStringLiteral("E%1").arg(i), subjects.at(i % subjects.size())));
    auto w = openWindow();
    serveStandardExam(QStringLiteral("school"));
    serveExams(QStringLiteral("school"), many);
    DialogExam dialog(w.get());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    clickItem(child<QListWidget>(&dialog, "listWidgetExamName"), 0, true);

    auto *exams = child<QListWidget>(&dialog, "listWidgetExam");
    QCOMPARE(exams->count(), many.size());
    QMap<QString, QSet<qint64>> badgesBySubject;
    QSet<qint64> badges;
    for (int i = 0; i < exams->count(); ++i) {
        const QJsonObject exam = exams->item(i)->data(Qt::UserRole).toJsonObject();
        QCOMPARE(exam.value(QStringLiteral("id")).toString(), QStringLiteral("E%1").arg(i));
        // Equal cacheKey values mean the items share one icon, not 3000 separate decodes.
        const qint64 key = exams->item(i)->icon().cacheKey();
        badgesBySubject[exam.value(QStringLiteral("subject")).toString()].insert(key);
        badges.insert(key);
    }
    for (const QString &subject : subjects)
        QCOMPARE(badgesBySubject.value(subject).size(), 1);
    // 数, 英, 物 and the shared fallback.
    QCOMPARE(badges.size(), 4);
    // Zoology and the empty subject share one key: the fallback badge.
    QCOMPARE(*badgesBySubject.value(QStringLiteral("Zoology")).begin(), *badgesBySubject.value(QString()).begin());
    const QImage math = QIcon(QStringLiteral(":/image/res/images/subjects/数.png")).pixmap(32, 32).toImage();
    // Item 0 has subject 数学 because 0 % 5 is 0.
    QCOMPARE(exams->item(0)->icon().pixmap(32, 32).toImage(), math);
    QCOMPARE(m_boxes->count(), 0);
}

void ExamTest::testStatusFlags_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<QString>("expected"); // object, optional, template, upload, allow shown, allow, school: 0/1

    // On top of the defaults, the three answer and template lamps are lit and the upload lamp is
    // off. The allow box is hidden, and the school lamp is lit for the union account.
    QTest::newRow("texts \"1\"") << QJsonObject{{QStringLiteral("data_upload_ok_exam_school"), QStringLiteral("1")}}
                               << "1110001";
    // Only the text "1" sets a lamp, except "sheet_ok", which is a number.
    QTest::newRow("numbers 1") << QJsonObject{{QStringLiteral("object_answer_ok"), 1},
                                              {QStringLiteral("optional_object_answer_ok"), 1},
                                              {QStringLiteral("sheet_template_ok"), 1},
                                              {QStringLiteral("data_upload_ok_exam_school"), 1},
                                              {QStringLiteral("sheet_ok"), 1},
                                              {QStringLiteral("data_upload_ok"), QJsonValue::Null}}
                               << "0001000";
    // With data_upload_ok removed, the text "1" in sheet_ok does not light the upload lamp. In the
    // "numbers 1" row the number 1 does.
    QTest::newRow("sheet_ok as text") << QJsonObject{{QStringLiteral("sheet_ok"), QStringLiteral("1")},
                                                     {QStringLiteral("data_upload_ok"), QJsonValue::Null}}
                                      << "1110000";
    // data_upload_ok "0" is present and wins over sheet_ok 1. sheet_ok decides only when
    // data_upload_ok is absent.
    QTest::newRow("data_upload_ok decides") << QJsonObject{{QStringLiteral("sheet_ok"), 1}} << "1110000";
    // The allow box shows only when the exam is uploaded and allow_upload_more is present. "1"
    // ticks it, "0" leaves it unticked, and an absent key hides it.
    QTest::newRow("uploaded, more allowed") << QJsonObject{{QStringLiteral("data_upload_ok"), QStringLiteral("1")},
                                                           {QStringLiteral("allow_upload_more"), QStringLiteral("1")}}
                                            << "1111110";
    QTest::newRow("uploaded, no more") << QJsonObject{{QStringLiteral("data_upload_ok"), QStringLiteral("1")}}
                                       << "1111100";
    QTest::newRow("uploaded, allow absent") << QJsonObject{{QStringLiteral("data_upload_ok"), QStringLiteral("1")},
                                                           {QStringLiteral("allow_upload_more"), QJsonValue::Null}}
                                            << "1111000";
    // Lamps of the exam clicked before never stay lit for keys left out.
    QTest::newRow("keys absent") << QJsonObject{{QStringLiteral("object_answer_ok"), QJsonValue::Null},
                                                {QStringLiteral("optional_object_answer_ok"), QJsonValue::Null},
                                                {QStringLiteral("sheet_template_ok"), QJsonValue::Null},
                                                {QStringLiteral("sheet_ok"), QJsonValue::Null},
                                                {QStringLiteral("data_upload_ok"), QJsonValue::Null},
                                                {QStringLiteral("allow_upload_more"), QJsonValue::Null},
                                                {QStringLiteral("data_upload_ok_exam_school"), QJsonValue::Null}}
                                 << "0000000";
}

void ExamTest::testStatusFlags()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QString, expected);
    // A union account, so the school lamp is in use.
    auto w = openWindow(QStringLiteral("union"));
    serveStandardExam(QStringLiteral("union"));
    // First an exam with every lamp lit, then the exam under test.
    const QJsonObject allLit{{QStringLiteral("data_upload_ok"), QStringLiteral("1")},
                             {QStringLiteral("allow_upload_more"), QStringLiteral("1")},
                             {QStringLiteral("data_upload_ok_exam_school"), QStringLiteral("1")}};
    // E2 at row 0 has every lamp lit. The exam under test is at row 1.
    serveExams(QStringLiteral("union"), {examObject(QStringLiteral("E2"), QStringLiteral("英语"), allLit),
                                         examObject(QStringLiteral("E-1_a"), QStringLiteral("数学"), changes)});
    DialogExam dialog(w.get());
    pick(dialog, 0);
    // The first exam really lit the school lamp, so a 0 afterwards shows it was cleared.
    QCOMPARE(child<QCheckBox>(&dialog, "checkBoxSheetUploadSchool")->isChecked(), true);
    clickItem(child<QListWidget>(&dialog, "listWidgetExam"), 1);

    QString actual;
    for (const char *name : {"checkBoxObjectAnswer", "checkBoxOptionalObjectAnswer", "checkBoxLumbrisk",
                             "checkBoxSheetUpload"})
        actual += child<QCheckBox>(&dialog, name)->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    auto *allow = child<QCheckBox>(&dialog, "checkBoxAllowUploadMore");
    actual += allow->isHidden() ? QLatin1Char('0') : QLatin1Char('1');
    actual += allow->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    actual += child<QCheckBox>(&dialog, "checkBoxSheetUploadSchool")->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    QCOMPARE(actual, expected);
    // The lamps listed here are read-only for the operator.
    for (const char *name : {"checkBoxObjectAnswer", "checkBoxLumbrisk", "checkBoxSheetUpload",
                             "checkBoxAllowUploadMore", "checkBoxSheetUploadSchool"})
        QVERIFY2(!child<QCheckBox>(&dialog, name)->isEnabled(), name);
}

// ---------------------------------------------------------------- accepting

void ExamTest::testAcceptHandsExamToMainWindow_data()
{
    QTest::addColumn<QString>("type");
    QTest::newRow("school") << "school";
    QTest::newRow("union") << "union";
}

void ExamTest::testAcceptHandsExamToMainWindow()
{
    QFETCH(QString, type);
    auto w = openWindow(type);
    serveStandardExam(type);
    DialogExam dialog(w.get());
    // Drops the projects request made by the constructor, so only the requests from pick are
    // counted.
    m_sim.clearRequests();
    pick(dialog, 0);

    const auto infos = m_sim.requestsTo(prefixOf(type) + QStringLiteral("/client/exam-info"));
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().query, QStringLiteral("exam_id=E-1_a"));
    // The exam information is asked for with the key alone.
    QCOMPARE(infos.first().formFields, (QList<QPair<QString, QString>>{{QStringLiteral("key"), kKey}}));
    const auto exams = m_sim.requestsTo(prefixOf(type) + QStringLiteral("/client/exams"));
    QCOMPARE(exams.size(), 1);
    // formValue gives "S9" for a union account and an empty text for a school account.
    QCOMPARE(exams.first().formValue(QStringLiteral("school_id")),
             type == QLatin1String("union") ? QStringLiteral("S9") : QString());

    // Nothing reaches the window before OK.
    QVERIFY(w->answerSettings.isEmpty());
    QVERIFY(!w->templateDoc.RootElement());
    // The dialog already holds the two answer settings and the parsed template before OK.
    QCOMPARE(dialog.answerSettings.size(), 2);
    QVERIFY(dialog.templateParsed);

    auto *path = child<QLineEdit>(&dialog, "lineEditImageSavePath");
    // A second folder, whose name has a space and CJK characters, so the test can tell the new
    // save path from m_scans.
    const QString other = m_dir->filePath(QStringLiteral("其他 文件夹"));
    QVERIFY(QDir().mkpath(other));
    path->setText(other);
    pressOk(dialog);
    // A valid choice shows no box at all.
    QCOMPARE(texts(m_boxes->boxes()), QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    QCOMPARE(dialog.examId, QStringLiteral("E-1_a"));
    QCOMPARE(dialog.examName, kProject);
    QCOMPARE(dialog.subject, QStringLiteral("数学"));
    QCOMPARE(dialog.gradeId, QStringLiteral("g7"));
    QCOMPARE(dialog.grade, QStringLiteral("七年级"));
    // imageSavePath uses native separators, while the ini keeps the path as typed. On Windows the
    // two differ.
    QCOMPARE(dialog.imageSavePath, QDir::toNativeSeparators(other));
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Scan/SavePath")), other);

    // Only after OK does the window hold the answers, the optional answer 21 and the template,
    // with its entity decoded.
    QCOMPARE(w->answerSettings.size(), 2);
    QCOMPARE(w->answerSettings.at(1).itemId, 2);
    QCOMPARE(w->answerSettings.at(1).answer, QStringLiteral("BD"));
    QCOMPARE(w->optionalAnswerSettings.size(), 1);
    QCOMPARE(w->optionalAnswerSettings.at(0).itemId, 21);
    QVERIFY(w->templateDoc.RootElement());
    QCOMPARE(QString::fromUtf8(w->templateDoc.RootElement()->Attribute("name")), QStringLiteral("期中 & 数学"));
}

void ExamTest::testAcceptOnFullDiskKeepsSettings()
{
    auto w = openWindow(QStringLiteral("school"));
    serveStandardExam(QStringLiteral("school"));
    DialogExam dialog(w.get());
    pick(dialog, 0);
    const QString other = m_dir->filePath(QStringLiteral("其他 文件夹"));
    QVERIFY(QDir().mkpath(other));
    child<QLineEdit>(&dialog, "lineEditImageSavePath")->setText(other);

    // The steps: copy the ini onto the disk, point the settings there, fill the disk, press OK,
    // release the disk. The other checks come after release.
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString ini = disk.filePath(QStringLiteral("Ardentiq.ini"));
    QVERIFY(QFile::copy(m_ini, ini));
    // Kept so the test can check that the ini was neither truncated nor partly rewritten.
    const QByteArray before = TestUtil::fileBytes(ini);
    // Redirected only after pick, so the dialog's earlier reads used the normal ini.
    setSettingsFilePathForTesting(ini);
    QVERIFY(disk.fill());
    pressOk(dialog);
    disk.release();

    // The exam is opened with the folder chosen; the box says why the folder
    // is not kept for next time, and the operator's file is whole.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(w->answerSettings.size(), 2);
    QCOMPARE(m_boxes->boxes().size(), 1);
    const QString text = m_boxes->boxes().last().text;
    // The box starts with SettingsWriter::failedMessage for this ini and contains the disk's
    // reason.
    QVERIFY2(text.startsWith(SettingsWriter::failedMessage(ini, QString())) && text.contains(disk.reason()),
             qPrintable(text));
    QCOMPARE(TestUtil::fileBytes(ini), before);
}

void ExamTest::testCompareTypes()
{
    // Each case pairs the type and comparetype sent with the expected CompareType and the table
    // texts.
    struct Case {
        const char *type;
        const char *compare;
        CompareType value;
        const char *typeText;
        const char *compareText;
    };
    // Matching is case-sensitive. "ma" with type M gives SC and an empty compare text; "X" and "s"
    // give an empty type text and SC. Type "M" keeps the text 多选 even when its comparetype isn't
    // known.
    const Case cases[] = {
        {"S", "SC", SC, "单选", "严格判断"},  {"M", "MA", MA, "多选", "允许漏选"},
        {"M", "TYPE1", TYPE1, "多选", "类型1"}, {"M", "TYPE2", TYPE2, "多选", "类型2"},
        {"M", "TYPE3", TYPE3, "多选", "类型3"}, {"M", "ma", SC, "多选", ""},
        {"X", "", SC, "", ""},                {"s", "TYPE4", SC, "", ""},
    };
    QJsonArray items;
    int id = 1;
    for (const Case &c : cases) {
        // Each item has score 2.5. Item 2 has part score 1; the others have 0.75.
        items.append(answerItem(id, QString::fromUtf8(c.type), QStringLiteral("ABC"), 2.5, QString::fromUtf8(c.compare),
                                id == 2 ? 1 : 0.75));
        ++id;
    }
    auto w = openWindow();
    serveStandardExam(QStringLiteral("school"), {}, PlatformSimulator::json(infoObject(items)));
    DialogExam dialog(w.get());
    pick(dialog, 0);

    auto *table = child<QTableWidget>(&dialog, "tableWidget");
    // Six columns, with the comparison text in column 4.
    QCOMPARE(table->columnCount(), 6);
    QCOMPARE(table->horizontalHeaderItem(4)->text(), QStringLiteral("判断方式"));
    QCOMPARE(table->rowCount(), int(std::size(cases)));
    for (int row = 0; row < table->rowCount(); ++row) {
        const Case &c = cases[row];
        const QByteArray what = QByteArray(c.type) + '/' + c.compare;
        // Column 0 is the item id, column 3 the score, and column 5 the part score, where 1 is
        // shown as "1".
        QVERIFY2(cell(table, row, 0) == QString::number(row + 1), what.constData());
        QVERIFY2(cell(table, row, 1) == QString::fromUtf8(c.typeText), what.constData());
        QVERIFY2(cell(table, row, 2) == QStringLiteral("ABC"), what.constData());
        QVERIFY2(cell(table, row, 3) == QStringLiteral("2.5"), what.constData());
        QVERIFY2(cell(table, row, 4) == QString::fromUtf8(c.compareText), what.constData());
        QVERIFY2(cell(table, row, 5) == (row == 1 ? QStringLiteral("1") : QStringLiteral("0.75")), what.constData());
    }

    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(w->answerSettings.size(), int(std::size(cases)));
    for (int i = 0; i < w->answerSettings.size(); ++i) {
        const AnswerSetting &s = w->answerSettings.at(i);
        const QByteArray what = QByteArray(cases[i].type) + '/' + cases[i].compare;
        QVERIFY2(s.itemId == i + 1, what.constData());
        QVERIFY2(s.compareType == cases[i].value, what.constData());
        // multiple is true for any type other than exactly "S", so "X" and "s" count as multiple
        // choice.
        QVERIFY2(s.multiple == (QByteArray(cases[i].type) != "S"), what.constData());
        // Exact float comparisons are sound here because 2.5, 1 and 0.75 are exactly representable
        // in binary.
        QVERIFY2(s.score == 2.5f, what.constData());
        QVERIFY2(s.partScore == (i == 1 ? 1.0f : 0.75f), what.constData());
    }
}

void ExamTest::testAnswerTextShapes()
{
    // isArray starts true, so the checks below show the call set it to false.
    bool isArray = true;
    // A JSON object and text that isn't JSON both give an empty list with isArray false.
    QVERIFY(AnswerParsing::parseAnswerText(QStringLiteral("{\"item_id\":1}"), &isArray).isEmpty());
    QVERIFY(!isArray);
    QVERIFY(AnswerParsing::parseAnswerText(QStringLiteral("not json"), &isArray).isEmpty());
    QVERIFY(!isArray);
    // Elements that are no objects are left out; the rest keep their order.
    const auto rows = AnswerParsing::parseAnswerText(
        QStringLiteral(R"([3, {"item_id":4,"type":"S","answer":"A","score":1}, "x", {"item_id":5,"type":"M"}])"), &isArray);
    QVERIFY(isArray);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).setting.itemId, 4);
    QCOMPARE(rows.at(1).setting.itemId, 5);
    // Item 5 has no score, so its score cell shows "0".
    QCOMPARE(rows.at(1).cells.at(3), QStringLiteral("0"));
}

void ExamTest::testAcceptRefusals_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("examChanges");
    QTest::addColumn<PlatformSimulator::Reply>("info");
    QTest::addColumn<QString>("path");     // "scans", "missing", "file" or "empty"
    QTest::addColumn<bool>("chooseExam");
    QTest::addColumn<QStringList>("loadBoxes"); // shown while choosing
    QTest::addColumn<QString>("refusal");       // empty: accepted

    // The normal information for E-1_a, used by the rows that test something else.
    const PlatformSimulator::Reply good = PlatformSimulator::json(infoObject(kAnswersA, kOptionalA));
    const QString uploaded = QStringLiteral("%1\n%2\n%3").arg(
        QStringLiteral("该考试已经上传过数据了,且不允许追加上传。"),
        QStringLiteral("如果要重新上传考试数据：管理员登录平台-》该考试管理-》数据和答卷上传信息-》删除由Ardentiq上传的数据"),
        QStringLiteral("如果要追加上传数据：管理员登录平台-》该考试管理-》数据和答卷上传信息-》设置为【允许】追加上传"));
    const QString schoolUploaded =
        QStringLiteral("该考试本学校已经上传过数据了。\n如果要重新上传本次考试数据，管理员需在网页端删除本次上传数据。");

    // "no exam chosen" only shows the dialog, so OK is pressed with no exam picked.
    QTest::newRow("accepted") << "school" << QJsonObject() << good << "scans" << true << QStringList() << QString();
    QTest::newRow("no exam chosen") << "school" << QJsonObject() << good << "scans" << false << QStringList()
                                    << QStringLiteral("请选择考试信息");
    QTest::newRow("template not uploaded")
        << "school" << QJsonObject{{QStringLiteral("sheet_template_ok"), QStringLiteral("0")}} << good << "scans" << true
        << QStringList() << QStringLiteral("答卷模板文件未上传。");
    // An id containing "../" is refused once while loading and again at OK, with the same text
    // both times.
    QTest::newRow("exam id names no folder")
        << "school" << QJsonObject{{QStringLiteral("id"), QStringLiteral("../E1")}} << good << "scans" << true
        << QStringList{QStringLiteral("考试编号不合法：../E1")} << QStringLiteral("考试编号不合法：../E1");
    // A numeric id is refused with a note that it isn't text.
    QTest::newRow("exam id a number")
        << "school" << QJsonObject{{QStringLiteral("id"), 123}} << good << "scans" << true
        << QStringList{QStringLiteral("考试编号不合法：123（平台发来的考试编号不是文本）")}
        << QStringLiteral("考试编号不合法：123（平台发来的考试编号不是文本）");
    // Loading quotes the bad reply, while the refusal at OK is a generic request to choose the
    // exam again.
    QTest::newRow("information not an object")
        << "school" << QJsonObject() << PlatformSimulator::json(QJsonArray()) << "scans" << true
        << QStringList{QStringLiteral("考试信息未能获取：平台的回复无法读取（HTTP 200）：[]")}
        << QStringLiteral("考试信息未能获取，请重新选择考试。");
    QTest::newRow("information redirected")
        << "school" << QJsonObject() << PlatformTest::redirectReply(QStringLiteral("http://127.0.0.1:9/info"))
        << "scans" << true
        << QStringList{QStringLiteral("code:302\n平台要求转到另一地址（http://127.0.0.1:9/info），已拒绝跟随，请求未完成")}
        << QStringLiteral("考试信息未能获取，请重新选择考试。");
    // A dropped connection while loading gives a "code:0" box. The refusal at OK is the same
    // generic text.
    QTest::newRow("information unreachable")
        << "school" << QJsonObject() << raw(200, QByteArray(), true) << "scans" << true
        << QStringList{QStringLiteral("code:0\n*")} << QStringLiteral("考试信息未能获取，请重新选择考试。");
    QTest::newRow("template missing")
        << "school" << QJsonObject() << PlatformSimulator::json(infoObject(kAnswersA, {}, QByteArray())) << "scans"
        << true << QStringList() << QStringLiteral("答卷模板文件未上传。");
    // Null or empty: never uploaded, not unparsable.
    QJsonObject nullTemplate = infoObject(kAnswersA, {}, QByteArray());
    nullTemplate.insert(QStringLiteral("sheet_template"), QJsonValue::Null);
    QTest::newRow("template null")
        << "school" << QJsonObject() << PlatformSimulator::json(nullTemplate) << "scans" << true << QStringList()
        << QStringLiteral("答卷模板文件未上传。");
    QTest::newRow("template empty text")
        << "school" << QJsonObject() << PlatformSimulator::json(infoObject(kAnswersA, {}, QByteArray(" \n"))) << "scans"
        << true << QStringList() << QStringLiteral("答卷模板文件未上传。");
    // An unclosed Page element fails to parse. The failure is shown when loading and again at OK.
    QTest::newRow("template does not parse")
        << "school" << QJsonObject() << PlatformSimulator::json(infoObject(kAnswersA, {}, "<Template><Page></Template>"))
        << "scans" << true << QStringList{QStringLiteral("解析模板文件失败")} << QStringLiteral("解析模板文件失败");
    QTest::newRow("uploaded, no more allowed")
        << "school" << QJsonObject{{QStringLiteral("data_upload_ok"), QStringLiteral("1")}} << good << "scans" << true
        << QStringList() << uploaded;
    // With data_upload_ok absent, sheet_ok 1 refuses the choice the same way data_upload_ok "1"
    // does.
    QTest::newRow("sheets uploaded (old flag)")
        << "school" << QJsonObject{{QStringLiteral("sheet_ok"), 1}, {QStringLiteral("data_upload_ok"), QJsonValue::Null}}
        << good << "scans" << true << QStringList() << uploaded;
    // When more uploads are allowed, an uploaded exam is accepted.
    QTest::newRow("uploaded, more allowed")
        << "school" << QJsonObject{{QStringLiteral("data_upload_ok"), QStringLiteral("1")},
                                   {QStringLiteral("allow_upload_more"), QStringLiteral("1")}}
        << good << "scans" << true << QStringList() << QString();
    // data_upload_ok_exam_school refuses the choice for a union account only. A school account
    // ignores it.
    QTest::newRow("union school uploaded")
        << "union" << QJsonObject{{QStringLiteral("data_upload_ok_exam_school"), QStringLiteral("1")}} << good << "scans"
        << true << QStringList() << schoolUploaded;
    QTest::newRow("school customer ignores school flag")
        << "school" << QJsonObject{{QStringLiteral("data_upload_ok_exam_school"), QStringLiteral("1")}} << good
        << "scans" << true << QStringList() << QString();
    // A folder that is missing, a plain file, or empty gets the same refusal.
    QTest::newRow("folder missing") << "school" << QJsonObject() << good << "missing" << true << QStringList()
                                    << QStringLiteral("指定的路径不合法");
    QTest::newRow("folder is a file") << "school" << QJsonObject() << good << "file" << true << QStringList()
                                      << QStringLiteral("指定的路径不合法");
    QTest::newRow("folder empty") << "school" << QJsonObject() << good << "empty" << true << QStringList()
                                  << QStringLiteral("指定的路径不合法");
}

void ExamTest::testAcceptRefusals()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, examChanges);
    QFETCH(PlatformSimulator::Reply, info);
    QFETCH(QString, path);
    QFETCH(bool, chooseExam);
    QFETCH(QStringList, loadBoxes);
    QFETCH(QString, refusal);

    auto w = openWindow(type);
    serveStandardExam(type, examChanges, info);
    DialogExam dialog(w.get());
    if (chooseExam) {
        pick(dialog, 0);
    } else {
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    }
    // The boxes shown while choosing must match the row in count and order, and a trailing "*"
    // compares by prefix.
    QCOMPARE(m_boxes->count(), loadBoxes.size());
    for (int i = 0; i < loadBoxes.size(); ++i) {
        const QString &expected = loadBoxes.at(i);
        const QString shown = m_boxes->boxes().at(i).text;
        if (expected.endsWith(QLatin1Char('*')))
            QVERIFY2(shown.startsWith(expected.chopped(1)), qPrintable(shown));
        else
            QCOMPARE(shown, expected);
    }
    // Cleared so the next checks see only the boxes from OK.
    m_boxes->clear();

    QString folder = m_scans;
    if (path == QLatin1String("missing")) {
        folder = m_dir->filePath(QStringLiteral("不存在"));
    } else if (path == QLatin1String("file")) {
        folder = m_dir->filePath(QStringLiteral("a-file"));
        // Opening the file write-only creates it empty. It closes when f goes out of scope.
        QFile f(folder);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (path == QLatin1String("empty")) {
        folder.clear();
    }
    child<QLineEdit>(&dialog, "lineEditImageSavePath")->setText(folder);
    // A sentinel value: an accepted choice must replace it with the folder, and a refusal must
    // leave it as it is.
    PlatformTest::writeIni(m_ini, {{QStringLiteral("Scan/SavePath"), QStringLiteral("unchanged")}});

    pressOk(dialog);
    if (refusal.isEmpty()) {
        QCOMPARE(texts(m_boxes->boxes()), QStringList());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(w->answerSettings.size(), kAnswersA.size());
        QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Scan/SavePath")), folder);
        return;
    }
    QCOMPARE(texts(m_boxes->boxes()), QStringList{refusal});
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
    // A refused choice keeps the dialog open. result() is still QDialog::Rejected, its value
    // before any done().
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // A refused choice changes nothing outside the dialog.
    QVERIFY(w->answerSettings.isEmpty());
    QVERIFY(w->optionalAnswerSettings.isEmpty());
    QVERIFY(!w->templateDoc.RootElement());
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Scan/SavePath")), QStringLiteral("unchanged"));
}

void ExamTest::testUnchosenExamLeavesMainWindow_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("info");
    QTest::addColumn<int>("delayMs"); // > 0: close while the information is on its way
    QTest::newRow("cancelled after choosing") << PlatformSimulator::json(infoObject(kAnswersA, kOptionalA)) << 0;
    // "<Template>" is never closed, so it doesn't parse.
    QTest::newRow("cancelled after a broken template")
        << PlatformSimulator::json(infoObject(kAnswersA, kOptionalA, "<Template>")) << 0;
    QTest::newRow("closed while loading") << PlatformSimulator::json(infoObject(kAnswersA, kOptionalA)) << 1500;
}

void ExamTest::testUnchosenExamLeavesMainWindow()
{
    QFETCH(PlatformSimulator::Reply, info);
    QFETCH(int, delayMs);
    auto w = openWindow();
    // The exam that is open now.
    AnswerSetting open;
    open.itemId = 99;
    open.answer = QStringLiteral("Z");
    w->answerSettings = {open};
    w->optionalAnswerSettings = {open, open};
    // The window already holds an exam, so the checks at the end can show it survives.
    QCOMPARE(w->templateDoc.Parse("<Old page=\"1\"/>"), tinyxml2::XML_SUCCESS);

    // The delay is set on this row's copy of the reply before it is served.
    info.delayMs = delayMs;
    serveStandardExam(QStringLiteral("school"), {}, info);
    DialogExam dialog(w.get());
    int refusedWhileLoading = 0;
    if (delayMs > 0) {
        // Both ways out are refused while the reply runs.
        whenReady(&dialog, [this] { return !m_sim.requestsTo(QStringLiteral("/school/c1/client/exam-info")).isEmpty(); },
                  [&] {
            // While the reply is still running, both accept and reject are refused, each with a
            // box, and the dialog stays open.
            QVERIFY(dialog.requestRunning());
            dialog.accept();
            dialog.reject();
            refusedWhileLoading = m_boxes->count();
                  });
    }
    // pick waits for the exam information. The timer armed above fires during that wait.
    pick(dialog, 0);
    if (delayMs > 0) {
        QCOMPARE(refusedWhileLoading, 2);
        QCOMPARE(texts(m_boxes->boxes()).mid(0, 2),
                 (QStringList{QStringLiteral("网络请求未完成"), QStringLiteral("网络请求未完成")}));
        QVERIFY(dialog.isVisible());
    }
    // Once the reply has arrived, reject goes through.
    QVERIFY(!dialog.requestRunning());
    dialog.reject();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // The window still holds the earlier exam: item 99, two optional entries and the "Old"
    // template.
    QCOMPARE(w->answerSettings.size(), 1);
    QCOMPARE(w->answerSettings.first().itemId, 99);
    QCOMPARE(w->optionalAnswerSettings.size(), 2);
    QVERIFY(w->templateDoc.RootElement());
    QCOMPARE(QByteArray(w->templateDoc.RootElement()->Name()), QByteArray("Old"));
}

void ExamTest::testLaterExamReplacesEarlier()
{
    auto w = openWindow();
    serveStandardExam(QStringLiteral("school"));
    DialogExam dialog(w.get());
    pick(dialog, 0);
    auto *table = child<QTableWidget>(&dialog, "tableWidget");
    // Three rows: E-1_a's two items plus one optional item.
    QCOMPARE(table->rowCount(), 3);
    clickItem(child<QListWidget>(&dialog, "listWidgetExam"), 1);
    // Choosing E2 replaces the table rather than adding to it.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(cell(table, 0, 0), QStringLiteral("7"));
    QCOMPARE(dialog.examId, QStringLiteral("E2"));

    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(w->answerSettings.size(), 1);
    QCOMPARE(w->answerSettings.first().itemId, 7);
    // E2 has no optional answers, so the earlier exam's optional item 21 must not remain.
    QVERIFY(w->optionalAnswerSettings.isEmpty());
}

void ExamTest::testReplyOfEarlierClickIsDropped()
{
    auto w = openWindow();
    PlatformSimulator::Reply slowA = PlatformSimulator::json(infoObject(kAnswersA, kOptionalA));
    // Exam A's information is held back for 1500 ms.
    slowA.delayMs = 1500;
    serveStandardExam(QStringLiteral("school"), {}, slowA);
    DialogExam dialog(w.get());
    // While exam A's information is on its way, the operator clicks exam B.
    whenReady(&dialog, [this] { return !m_sim.requestsTo(QStringLiteral("/school/c1/client/exam-info")).isEmpty(); },
              [&dialog] { clickItem(child<QListWidget>(&dialog, "listWidgetExam"), 1); });
    // pick asks for A's information. During that wait the timer clicks E2, whose reply arrives
    // first, and A's late reply must not replace it.
    pick(dialog, 0);
    QVERIFY(!dialog.requestRunning());
    // Both exams were asked for.
    QCOMPARE(m_sim.requestsTo(QStringLiteral("/school/c1/client/exam-info")).size(), 2);

    auto *table = child<QTableWidget>(&dialog, "tableWidget");
    // The dialog holds only E2: item 7, examId E2, and no optional answers.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(cell(table, 0, 0), QStringLiteral("7"));
    QCOMPARE(dialog.examId, QStringLiteral("E2"));
    QCOMPARE(dialog.answerSettings.size(), 1);
    QVERIFY(dialog.optionalAnswerSettings.isEmpty());
    pressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(w->answerSettings.size(), 1);
    QCOMPARE(w->answerSettings.first().itemId, 7);
}

// QTEST_MAIN creates the application object and runs ExamTest. Because a Q_OBJECT class is
// declared in this .cpp, the moc output is included at the end.
QTEST_MAIN(ExamTest)
#include "examdialog_test.moc"
