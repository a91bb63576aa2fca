// The student roster and the image-storage credentials of the main window,
// against a local HTTPS platform: requests, how replies fill the roster and
// `MyUpload`, and the refusal of incomplete credentials.

#include "mainwindow.h"
#include "messagebox.h"
#include "omrresources.h"
#include "platformfixture.h"
#include "settingsfile.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// Registers the reply type with Qt's meta-type system. The data columns of testRosterFailures and
// testToken carry a whole reply per row through QTest::addColumn and QFETCH, and both need the
// type registered.
Q_DECLARE_METATYPE(PlatformSimulator::Reply)

using IniValues = QMap<QString, QString>;

namespace {

// Builds one roster entry in the platform's JSON shape. The id is a QJsonValue so that a row can
// send it as text ("501") or as a JSON number (504); testRosterContents expects the two to be read
// differently.
QJsonObject student(const QString &name, const QString &code, const QString &className, const QJsonValue &id)
{
    return QJsonObject{{QStringLiteral("realname"), name},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("class"), className},
                       {QStringLiteral("id"), id}};
}

// Builds a reply with a literal body and status, for bodies that PlatformSimulator::json cannot
// produce: non-JSON text, an empty body, an oversized body. When drop is true, the simulator is
// asked to drop the connection instead of answering cleanly. The "dropped" roster row and
// testTokenNetworkFailure use this.
PlatformSimulator::Reply rawReply(int status, const QByteArray &body, bool drop = false)
{
    PlatformSimulator::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.dropConnection = drop;
    return reply;
}

// A `MyUpload` as text, for whole-object comparisons.
QStringList fieldsOf(const MyUpload &u)
{
    // The order here is cloudServer, then qiniuBucketName, uploadToken and qiniuDomain, then the
    // five OSS-side fields. Every expected list in testToken_data and testTokenKeepsOtherKind is
    // written in this order, so changing it means changing all of them together.
    return {QString::number(u.cloudServer), u.qiniuBucketName, u.uploadToken, u.qiniuDomain, u.ossBucketName,
            u.accessKeyId,  u.accessKeySecret, u.endpoint, u.ossDomain};
}

} // namespace

// QtTest runs initTestCase once, then init, a test slot and cleanup for every slot and every data
// row. Each *_data slot supplies the rows for the slot of the same name without the suffix.
class RosterTokenTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void testRosterRequest_data();
    void testRosterRequest();
    void testRosterContents();
    void testRosterFailures_data();
    void testRosterFailures();
    void testRosterFullWidthCodes_data();
    void testRosterFullWidthCodes();

    void testTokenRequest_data();
    void testTokenRequest();
    void testToken_data();
    void testToken();
    void testTokenKeepsOtherKind();
    void testTokenNetworkFailure();

private:
    // A window whose start-up check passed, with this account.
    void openWindow(const QString &type, const QString &code, const QString &key,
                    const QMap<QString, QString> &extra = {});
    // Reads the window's log widget as plain text. The tests match whole log lines by including
    // their trailing '\n', so a line that is merely a prefix of a longer one does not match.
    QString log() const { return m_window->textEditLog->toPlainText(); }

    // One simulator serves the whole run. It is started once in initTestCase, and its canned
    // replies and recorded requests are cleared in init before each test.
    PlatformSimulator m_sim;
    QString m_host;
    // A fresh temporary directory for each test holds that test's settings file. It is released in
    // cleanup only after the window that reads the file is gone.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
    // Created again for each test, so count() starts at zero. The tests read count() and last() to
    // see which boxes the window raised, and with what icon, title and text.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    // Reset first in cleanup, before the recorder, the settings path and the directory it may
    // still use.
    std::unique_ptr<MainWindow> m_window;
};

void RosterTokenTest::initTestCase()
{
    initOmrResources();
    QString error;
    // Any failure to start aborts the whole run, with the simulator's own error text. Unlike the
    // plain start() used for the stranger in testTokenNetworkFailure, this start is expected to
    // leave the client trusting the simulator's HTTPS.
    QVERIFY2(PlatformTest::startTrusted(m_sim, &error), qPrintable(error));
    // Cached because init writes the host into the environment for every test.
    // testTokenNetworkFailure points the variable elsewhere, and the next init must restore it.
    m_host = m_sim.host();
}

void RosterTokenTest::init()
{
    // Canned replies from one test must not answer the requests of the next one.
    m_sim.clearReplies();
    m_sim.clearRequests();
    // Points the window at the simulator. This is set again for every test, because
    // testTokenNetworkFailure leaves it pointing at another server.
    qputenv("VOSTRA_PLATFORM_HOST", m_host.toUtf8());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_ini = m_dir->filePath(QStringLiteral("Ardentiq.ini"));
    // Redirects the application's settings into this test's temporary directory.
    // PlatformTest::writeIni fills the file before the window is built.
    setSettingsFilePathForTesting(m_ini);
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

void RosterTokenTest::cleanup()
{
    // The window is destroyed before the recorder it reports to and before the settings file it
    // reads are taken away.
    m_window.reset();
    m_boxes.reset();
    setSettingsFilePathForTesting(QString());
    m_dir.reset();
}

void RosterTokenTest::openWindow(const QString &type, const QString &code, const QString &key,
                                 const QMap<QString, QString> &extra)
{
    // The account the window reads at start-up. `extra` is merged afterwards, and QMap::insert
    // replaces existing keys, so a caller can override these four values or add CloudStorage keys.
    QMap<QString, QString> values{{QStringLiteral("Account/CustomerType"), type},
                                  {QStringLiteral("Account/CustomerCode"), code},
                                  {QStringLiteral("Account/DataKey"), key},
                                  {QStringLiteral("Account/SchoolName"), QStringLiteral("某校")}};
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        values.insert(it.key(), it.value());
    PlatformTest::writeIni(m_ini, values);
    // The start-up key check for this account answers with code 200 and "S-42" as its message. The
    // window is expected to adopt that message as its school id, which the next checks confirm.
    m_sim.setReply(QStringLiteral("/%1/%2/client/key-check").arg(type, code),
                   PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 200},
                                                       {QStringLiteral("message"), QStringLiteral("S-42")}}));
    // Building the window runs its start-up check against the simulator. A passing check must
    // raise no box.
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->schoolID, QStringLiteral("S-42"));
    QCOMPARE(m_boxes->count(), 0);
    // Drops the key-check request, so each test counts only the requests its own calls make.
    m_sim.clearRequests();
}

// ---------------------------------------------------------------- roster

void RosterTokenTest::testRosterRequest_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("gradeId");
    QTest::addColumn<bool>("sendsSchool");
    // Only the "school" type leaves school_id out of the query.
    QTest::newRow("school") << QStringLiteral("school") << QStringLiteral("c1") << QStringLiteral("12") << false;
    QTest::newRow("union") << QStringLiteral("union") << QStringLiteral("u1") << QStringLiteral("12") << true;
    // Anything but "school" sends the school id.
    QTest::newRow("other type") << QStringLiteral("district") << QStringLiteral("d1") << QStringLiteral("12") << true;
    // A grade id containing '&', '=' and '+' must arrive as one intact query value. If the client
    // did not encode it, the server would split it into more items and the list comparison would
    // fail.
    QTest::newRow("reserved grade") << QStringLiteral("union") << QStringLiteral("u1") << QStringLiteral("1&x=2+3")
                                    << true;
}

void RosterTokenTest::testRosterRequest()
{
    QFETCH(QString, type);
    QFETCH(QString, code);
    QFETCH(QString, gradeId);
    QFETCH(bool, sendsSchool);
    // The data key also contains form-reserved characters. The test checks that it arrives as the
    // single urlencoded field "key", unchanged.
    openWindow(type, code, QStringLiteral("k+&="));
    const QString path = QStringLiteral("/%1/%2/client/student").arg(type, code);
    // An empty roster is enough here, because only the outgoing request is examined.
    m_sim.setReply(path, PlatformSimulator::json(QJsonArray{}));

    m_window->getStudentInfo(gradeId);
    // getStudentInfo is expected to return after the exchange has finished, so the request is
    // already recorded and exactly one was sent.
    QCOMPARE(m_sim.requests().size(), 1);
    const PlatformSimulator::Request r = m_sim.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, path);
    // Expected query: grade_id first, then school_id when the type sends it. The comparison covers
    // order and count, not just presence.
    QList<QPair<QString, QString>> query{{QStringLiteral("grade_id"), gradeId}};
    if (sendsSchool)
        query.append({QStringLiteral("school_id"), QStringLiteral("S-42")});
    QCOMPARE(r.queryItems, query);
    // The key goes in the urlencoded body, never in the query string.
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    const QList<QPair<QString, QString>> fields{{QStringLiteral("key"), QStringLiteral("k+&=")}};
    QCOMPARE(r.formFields, fields);
}

void RosterTokenTest::testRosterContents()
{
    openWindow(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"));
    // Twelve entries: nine usable ones carrying seven distinct codes, and three that no sheet can
    // match (an empty code, a plain string, an empty array). Traced: 1001 twice, 01001 twice
    // (identical), plus 1002, 1004, 1005, 1006 and 1007.
    const QJsonArray roster{
        student(QStringLiteral("张三"), QStringLiteral("1001"), QStringLiteral("一班"), QStringLiteral("501")),
        student(QStringLiteral("李四"), QStringLiteral("1002"), QStringLiteral("二班"), QStringLiteral("x7")),
        // Same code again: the later entry wins in both containers, and the
        // code is named as repeated.
        student(QStringLiteral("王五"), QStringLiteral("1001"), QStringLiteral("三班"), QStringLiteral("503")),
        // Leading zeros make another code.
        student(QStringLiteral("钱七"), QStringLiteral("01001"), QStringLiteral("二班"), QStringLiteral("506")),
        // An id sent as a number is not a decimal text.
        student(QStringLiteral("赵六"), QStringLiteral("1004"), QStringLiteral("一班"), 504),
        // Listed again alike: one student, not a repeated code.
        student(QStringLiteral("钱七"), QStringLiteral("01001"), QStringLiteral("二班"), QStringLiteral("506")),
        // White space round a code is no part of it.
        student(QStringLiteral("孙八"), QStringLiteral(" 1005\t"), QStringLiteral("一班"), QStringLiteral("507")),
        // One id for two codes is named too.
        student(QStringLiteral("周九"), QStringLiteral("1006"), QStringLiteral("一班"), QStringLiteral("508")),
        student(QStringLiteral("周九"), QStringLiteral("1007"), QStringLiteral("一班"), QStringLiteral("508")),
        // Entries no sheet can ever match.
        student(QStringLiteral("无号"), QString(), QStringLiteral("一班"), QStringLiteral("505")),
        QStringLiteral("not a student"),
        QJsonArray{},
    };
    m_sim.setReply(QStringLiteral("/school/c1/client/student"), PlatformSimulator::json(roster));
    // Left over from an earlier exam: must be gone.
    m_window->studentHash.insert(QStringLiteral("9999"), StudentInfo());
    m_window->studentMap.insert(QStringLiteral("9999"), StudentInfo());
    m_window->repeatedCodes.insert(QStringLiteral("9999"), {StudentInfo(), StudentInfo()});

    m_window->getStudentInfo(QStringLiteral("3"));
    QCOMPARE(m_boxes->count(), 0);
    // Seven codes, one for each distinct usable code after trimming: 01001, 1001, 1002, 1004,
    // 1005, 1006, 1007.
    QCOMPARE(m_window->studentHash.size(), 7);
    // QMap keeps its keys in string order, which is why "01001" sorts before "1001".
    QCOMPARE(m_window->studentMap.keys(),
             (QList<QString>{QStringLiteral("01001"), QStringLiteral("1001"), QStringLiteral("1002"), QStringLiteral("1004"),
                             QStringLiteral("1005"), QStringLiteral("1006"), QStringLiteral("1007")}));
    // The code " 1005\t" is stored trimmed, and the text id "507" is read as the number 507.
    QCOMPARE(m_window->studentHash.value(QStringLiteral("1005")).id, 507);
    // The absent-student statistics read this list: each student once.
    QStringList listed;
    for (const StudentInfo &s : m_window->rosterList)
        listed << s.code;
    // Eight entries: both students holding code 1001 are listed, the identical 01001 entry only
    // once, and the three unusable entries not at all.
    QCOMPARE(listed, (QStringList{"1001", "1002", "1001", "01001", "1004", "1005", "1006", "1007"}));
    // Only id 508 is held by two different codes. The identical 01001 entries share id 506 but
    // count as one student.
    QCOMPARE(m_window->sharedIds.keys(), QList<int>{508});
    QCOMPARE(m_window->studentHash.value(QStringLiteral("01001")).id, 506);
    QCOMPARE(m_window->repeatedCodes.keys(), QList<QString>{QStringLiteral("1001")});
    QList<int> repeatedIds;
    for (const StudentInfo &s : m_window->repeatedCodes.value(QStringLiteral("1001")))
        repeatedIds << s.id;
    // The clashing entries are kept in roster order: 501 first, then 503.
    QCOMPARE(repeatedIds, (QList<int>{501, 503}));
    const StudentInfo a = m_window->studentHash.value(QStringLiteral("1001"));
    QCOMPARE(a.realname, QStringLiteral("王五"));
    QCOMPARE(a.className, QStringLiteral("三班"));
    QCOMPARE(a.code, QStringLiteral("1001"));
    QCOMPARE(a.id, 503);
    // "x7" is not decimal text, so the id becomes 0. The numeric 504 on code 1004 gives 0 as well.
    QCOMPARE(m_window->studentHash.value(QStringLiteral("1002")).id, 0);
    QCOMPARE(m_window->studentHash.value(QStringLiteral("1004")).id, 0);
    // For every code, the map and the hash must hold the same student.
    for (const QString &code : m_window->studentMap.keys()) {
        const StudentInfo m = m_window->studentMap.value(code);
        const StudentInfo h = m_window->studentHash.value(code);
        QCOMPARE(m.realname, h.realname);
        QCOMPARE(m.className, h.className);
        QCOMPARE(m.id, h.id);
    }
    const QString text = log();
    QVERIFY(text.contains(QStringLiteral("开始获取学生信息...\n")));
    QVERIFY(text.contains(QStringLiteral("获取学生信息成功。数量：7\n")));
    QVERIFY2(text.contains(QStringLiteral("学生名单中考号 1001 重复：张三（编号 501）、王五（编号 503）。此考号的答卷不会记到"
                                          "其中任何一位学生名下，请在考试平台上更正学生名单后重新打开考试。\n")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("学生名单中编号 508 重复：周九（考号 1006）、周九（考号 1007）。这些考号的答卷不会记到"
                                          "此编号名下，请在考试平台上更正学生名单后重新打开考试。\n")),
             qPrintable(text));
    // Exactly two repeat messages are logged, one for code 1001 and one for id 508. The identical
    // 01001 entries produce none.
    QCOMPARE(text.count(QStringLiteral("重复")), 2);
    QVERIFY(text.contains(QStringLiteral("学生名单中有 1 个考号前后带空格，已去掉空格后使用\n")));
    // The log text runs on after this prefix with the first unusable entry.
    QVERIFY(text.contains(QStringLiteral("已略过学生名单中无法使用的 3 项（不是学生记录，或考号不是文本、为空；第一项：")));
    QVERIFY(text.indexOf(QStringLiteral("开始获取学生信息")) < text.indexOf(QStringLiteral("获取学生信息成功")));
}

void RosterTokenTest::testRosterFailures_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<bool>("box");
    QTest::addColumn<QString>("logged"); // without a box: why the roster is empty
    // A non-JSON body is logged with its HTTP status and the body itself.
    QTest::newRow("not json") << rawReply(200, "<html/>") << false
                              << QStringLiteral("获取学生信息失败：平台的回复无法读取（HTTP 200）：<html/>");
    // A JSON object is just as unreadable as HTML here, because a roster must be an array.
    QTest::newRow("object") << PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 500}}) << false
                            << QStringLiteral("获取学生信息失败：平台的回复无法读取（HTTP 200）：{\"code\":500}");
    QTest::newRow("empty 200") << rawReply(200, QByteArray()) << false
                               << QStringLiteral("获取学生信息失败：平台的回复为空（HTTP 200）");
    // A valid but empty array is still a failure, not a success with zero students.
    QTest::newRow("empty list") << PlatformSimulator::json(QJsonArray{}) << false
                                << QStringLiteral("获取学生信息失败：平台没有给出任何学生");
    // Three entries, all unusable: a numeric code, a code inside an array, and a bare string. The
    // first entry is quoted as compact JSON.
    QTest::newRow("fields of the wrong types")
        << PlatformSimulator::json(QJsonArray{QJsonObject{{QStringLiteral("code"), 1001}, {QStringLiteral("id"), 501}},
                                              QJsonObject{{QStringLiteral("code"), QJsonArray{QStringLiteral("1002")}}},
                                              QStringLiteral("1003")})
        << false
        << QStringLiteral("获取学生信息失败：名单中的 3 项都无法使用（不是学生记录，或考号不是文本、为空；"
                          "第一项：{\"code\":1001,\"id\":501}）");
    // Transport-level failures raise a box instead of writing a log line, so their `logged` value
    // is empty.
    QTest::newRow("http error") << rawReply(500, "[]") << true << QString();
    // The body is a valid JSON array of kMaxReplyBytes + 2 bytes, just over the limit. Only the
    // size check can refuse it, not the JSON parser.
    QTest::newRow("too large") << rawReply(200, "[" + QByteArray(int(PlatformRequest::kMaxReplyBytes), ' ') + "]") << true
                               << QString();
    QTest::newRow("dropped") << rawReply(200, QByteArray(), true) << true << QString();
}

void RosterTokenTest::testRosterFailures()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(bool, box);
    QFETCH(QString, logged);
    openWindow(QStringLiteral("union"), QStringLiteral("u1"), QStringLiteral("k"));
    m_sim.setReply(QStringLiteral("/union/u1/client/student"), reply);
    // Stale entries that every failure must also clear.
    m_window->studentHash.insert(QStringLiteral("9999"), StudentInfo());
    m_window->studentMap.insert(QStringLiteral("9999"), StudentInfo());
    m_window->repeatedCodes.insert(QStringLiteral("9999"), {StudentInfo(), StudentInfo()});

    m_window->getStudentInfo(QStringLiteral("3"));
    QVERIFY(m_window->studentHash.isEmpty());
    QVERIFY(m_window->studentMap.isEmpty());
    QVERIFY(m_window->repeatedCodes.isEmpty());
    // The start of recognition says why the roster is empty.
    QVERIFY(m_window->rosterProblem.startsWith(QStringLiteral("获取学生信息失败（")));
    // When a box was raised, its text must appear in rosterProblem. Otherwise the logged line,
    // with its common prefix removed, must appear there.
    if (box && m_boxes->count() > 0)
        QVERIFY2(m_window->rosterProblem.contains(m_boxes->last().text), qPrintable(m_window->rosterProblem));
    else
        QVERIFY2(m_window->rosterProblem.contains(logged.mid(QStringLiteral("获取学生信息失败：").size())),
                 qPrintable(m_window->rosterProblem));
    // The too-large case must also carry the request library's own size message.
    if (QByteArray(QTest::currentDataTag()) == "too large")
        QVERIFY(m_window->rosterProblem.contains(PlatformRequest::replyTooLargeText()));
    QVERIFY(log().contains(QStringLiteral("开始获取学生信息...")));
    // An empty roster is never told as a success.
    QVERIFY(!log().contains(QStringLiteral("获取学生信息成功")));
    // Rows without a box end here: nothing was shown, and the exact line was logged.
    if (!box) {
        QCOMPARE(m_boxes->count(), 0);
        QVERIFY2(log().contains(logged + QLatin1Char('\n')), qPrintable(log()));
        return;
    }
    // The error text alone.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    QVERIFY(!m_boxes->last().text.isEmpty());
    QVERIFY(!m_boxes->last().text.startsWith(QStringLiteral("code:")));
}

void RosterTokenTest::testRosterFullWidthCodes_data()
{
    // Codes typed in a full-width input mode: read as the sheet's code
    // holds them, and told in the log.
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("logged");
    const QString digits = QStringLiteral("学生名单中有 1 个考号含全角数字，已按半角数字使用");
    const QString letters = QStringLiteral("学生名单中有 1 个考号含全角字母，已按半角字母使用");
    // A plain code is kept as it is and logs nothing about full-width characters.
    QTest::newRow("as typed") << QStringLiteral("S20250602") << QStringLiteral("S20250602") << QStringList();
    QTest::newRow("full-width digits") << QStringLiteral("２０２５０６０２") << QStringLiteral("20250602")
                                       << QStringList{digits};
    QTest::newRow("full-width capital") << QStringLiteral("Ｓ20250602") << QStringLiteral("S20250602")
                                        << QStringList{letters};
    QTest::newRow("full-width small letter") << QStringLiteral("ｓ20250602") << QStringLiteral("s20250602")
                                             << QStringList{letters};
    // Both digits and letters are converted, and each kind is logged once.
    QTest::newRow("full-width letters and digits") << QStringLiteral("ＡＺ０９") << QStringLiteral("AZ09")
                                                   << QStringList{digits, letters};
    // Only letters and digits: other full-width signs stay, and match no sheet.
    QTest::newRow("full-width hyphen") << QStringLiteral("S－01") << QStringLiteral("S－01") << QStringList();
}

void RosterTokenTest::testRosterFullWidthCodes()
{
    QFETCH(QString, sent);
    QFETCH(QString, code);
    QFETCH(QStringList, logged);
    openWindow(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"));
    m_sim.setReply(QStringLiteral("/school/c1/client/student"),
                   PlatformSimulator::json(QJsonArray{
                       student(QStringLiteral("张三"), sent, QStringLiteral("一班"), QStringLiteral("501"))}));
    m_window->getStudentInfo(QStringLiteral("3"));
    // The converted code is the only key, so a sheet holding the half-width code finds the
    // student.
    QCOMPARE(m_window->studentHash.keys(), QList<QString>{code});
    QCOMPARE(m_window->studentHash.value(code).id, 501);
    QCOMPARE(m_window->studentMap.keys(), QList<QString>{code});
    for (const QString &line : logged)
        QVERIFY2(log().contains(line + QLatin1Char('\n')), qPrintable(log()));
    // Counts every mention of full-width characters in the log, so no extra line can slip in
    // besides the expected ones.
    QCOMPARE(log().count(QStringLiteral("全角")), logged.size());
}

// ---------------------------------------------------------------- credentials

void RosterTokenTest::testTokenRequest_data()
{
    QTest::addColumn<IniValues>("ini");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("bucket");
    // With no stored CloudStorage settings, the request sends "-1" as the server and an empty
    // bucket name.
    QTest::newRow("defaults") << IniValues() << QStringLiteral("-1") << QString();
    // A stored bucket name with spaces, '+', '&' and non-ASCII text must reach its multipart part
    // unchanged.
    QTest::newRow("stored") << IniValues{{QStringLiteral("CloudStorage/CloudStorageServer"),
                                                       QStringLiteral("1")},
                                                      {QStringLiteral("CloudStorage/BucketName"),
                                                       QStringLiteral("桶 a+b&c")}}
                            << QStringLiteral("1") << QStringLiteral("桶 a+b&c");
}

void RosterTokenTest::testTokenRequest()
{
    // The alias keeps the comma of QMap<QString, QString> out of the QFETCH macro's arguments.
    QFETCH(IniValues, ini);
    QFETCH(QString, server);
    QFETCH(QString, bucket);
    // The window's own account (school/c1/ini-key) differs from the one passed to getUploadToken,
    // so the path and key show which one was used.
    openWindow(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("ini-key"), ini);
    const QString path = QStringLiteral("/union/u9/client/upload-token");
    // A reply with only the unknown kind 7 is refused, so the call returns false. Only the
    // outgoing request matters here.
    m_sim.setReply(path, PlatformSimulator::json(QJsonObject{{QStringLiteral("cloud_server"), 7}}));

    // The account comes from the arguments, not from the window.
    MyUpload upload;
    QVERIFY(!m_window->getUploadToken(QStringLiteral("union"), QStringLiteral("u9"), QStringLiteral("a+b&c=d"), &upload));
    QCOMPARE(m_sim.requests().size(), 1);
    const PlatformSimulator::Request r = m_sim.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, path);
    QVERIFY(r.query.isEmpty());
    QVERIFY(r.headers.value("content-type").startsWith("multipart/form-data"));
    // Three text/plain parts, checked by position: key, cloud_storage_server, bucket_name.
    QCOMPARE(r.parts.size(), 3);
    const QStringList names{QStringLiteral("key"), QStringLiteral("cloud_storage_server"), QStringLiteral("bucket_name")};
    const QStringList values{QStringLiteral("a+b&c=d"), server, bucket};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(r.parts.at(i).name, names.at(i));
        QCOMPARE(r.parts.at(i).contentType, QByteArray("text/plain"));
        QCOMPARE(r.parts.at(i).text(), values.at(i));
    }
}

void RosterTokenTest::testToken_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("fields"); // expected MyUpload afterwards (fieldsOf)
    QTest::addColumn<QString>("logged");     // a log line on refusal

    // The values testToken writes into the window's MyUpload before each call, in fieldsOf order.
    // Every refusal row expects all nine unchanged, so a refusal must write nothing.
    const QStringList untouched{QStringLiteral("5"), QStringLiteral("qb0"), QStringLiteral("t0"), QStringLiteral("qd0"),
                                QStringLiteral("ob0"), QStringLiteral("id0"), QStringLiteral("sec0"),
                                QStringLiteral("ep0"), QStringLiteral("od0")};
    // A kind-0 reply fills only qiniuBucketName, uploadToken and qiniuDomain. The five OSS-side
    // values keep their preset contents.
    const QJsonObject qiniu{{QStringLiteral("cloud_server"), 0},
                            {QStringLiteral("bucket_name"), QStringLiteral("sheets-1")},
                            {QStringLiteral("upload_token"), QStringLiteral("tok:en=")},
                            {QStringLiteral("domain_binded"), QStringLiteral("https://img.example")}};
    const QJsonObject oss{{QStringLiteral("cloud_server"), 1},
                          {QStringLiteral("bucket_name"), QStringLiteral("oss_b")},
                          {QStringLiteral("access_key_id"), QStringLiteral("AK")},
                          {QStringLiteral("access_key_secret"), QStringLiteral("SK/+=")},
                          {QStringLiteral("endpoint"), QStringLiteral("oss-cn.example")},
                          {QStringLiteral("domain_binded"), QStringLiteral("https://oss.example")}};

    QTest::newRow("qiniu") << PlatformSimulator::json(qiniu) << true
                           << QStringList{QStringLiteral("0"), QStringLiteral("sheets-1"), QStringLiteral("tok:en="),
                                          QStringLiteral("https://img.example"), QStringLiteral("ob0"),
                                          QStringLiteral("id0"), QStringLiteral("sec0"), QStringLiteral("ep0"),
                                          QStringLiteral("od0")}
                           << QString();
    QTest::newRow("oss") << PlatformSimulator::json(oss) << true
                         << QStringList{QStringLiteral("1"), QStringLiteral("qb0"), QStringLiteral("t0"),
                                        QStringLiteral("qd0"), QStringLiteral("oss_b"), QStringLiteral("AK"),
                                        QStringLiteral("SK/+="), QStringLiteral("oss-cn.example"),
                                        QStringLiteral("https://oss.example")}
                         << QString();
    // Without cloud_server the reply is read as kind 0. Without bucket_name it is still accepted,
    // leaving qiniuBucketName empty.
    QJsonObject noKind = qiniu;
    noKind.remove(QStringLiteral("cloud_server"));
    noKind.remove(QStringLiteral("bucket_name"));
    QTest::newRow("no kind reads as qiniu") << PlatformSimulator::json(noKind) << true
                                            << QStringList{QStringLiteral("0"), QString(), QStringLiteral("tok:en="),
                                                           QStringLiteral("https://img.example"),
                                                           QStringLiteral("ob0"), QStringLiteral("id0"),
                                                           QStringLiteral("sec0"), QStringLiteral("ep0"),
                                                           QStringLiteral("od0")}
                                            << QString();

    QJsonObject unknown = qiniu;
    unknown.insert(QStringLiteral("cloud_server"), 2);
    QTest::newRow("unknown kind") << PlatformSimulator::json(unknown) << false << untouched
                                  << QStringLiteral("上传令牌的存储类型未知：2");
    QJsonObject noToken = qiniu;
    noToken.remove(QStringLiteral("upload_token"));
    QTest::newRow("qiniu without token") << PlatformSimulator::json(noToken) << false << untouched
                                         << QStringLiteral("上传令牌不完整或无效：upload_token");
    QJsonObject noDomain = qiniu;
    // A domain of blanks counts as missing.
    noDomain.insert(QStringLiteral("domain_binded"), QStringLiteral("  "));
    QTest::newRow("qiniu blank domain") << PlatformSimulator::json(noDomain) << false << untouched
                                        << QStringLiteral("上传令牌不完整或无效：domain_binded");
    QJsonObject noSecret = oss;
    noSecret.remove(QStringLiteral("access_key_secret"));
    noSecret.remove(QStringLiteral("endpoint"));
    // Every missing field is named, in this order, joined by ", ".
    QTest::newRow("oss incomplete") << PlatformSimulator::json(noSecret) << false << untouched
                                    << QStringLiteral("上传令牌不完整或无效：access_key_secret, endpoint");
    QJsonObject badBucket = oss;
    // A bucket name containing "../" is refused as not being a name.
    badBucket.insert(QStringLiteral("bucket_name"), QStringLiteral("../b"));
    QTest::newRow("oss bucket not a name") << PlatformSimulator::json(badBucket) << false << untouched
                                           << QStringLiteral("上传令牌不完整或无效：bucket_name");
    // A reply with the kind alone is refused. The log check only needs the text to contain this
    // phrase.
    QTest::newRow("kind only") << PlatformSimulator::json(QJsonObject{{QStringLiteral("cloud_server"), 1}}) << false
                               << untouched << QStringLiteral("上传令牌不完整或无效");
    // Non-JSON text and a JSON array are both refused as unrecognized replies.
    QTest::newRow("not json") << rawReply(200, "oops") << false << untouched << QStringLiteral("上传令牌的回复无法识别");
    QTest::newRow("array") << PlatformSimulator::json(QJsonArray{qiniu}) << false << untouched
                           << QStringLiteral("上传令牌的回复无法识别");
}

void RosterTokenTest::testToken()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(bool, ok);
    QFETCH(QStringList, fields);
    QFETCH(QString, logged);
    openWindow(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"));
    m_sim.setReply(QStringLiteral("/school/c1/client/upload-token"), reply);

    // A reference to the window's own MyUpload, which is then passed back in as the target. The
    // expected lists therefore describe the window's state after the call.
    MyUpload &upload = m_window->myUpload;
    upload.cloudServer = 5;
    upload.qiniuBucketName = QStringLiteral("qb0");
    upload.uploadToken = QStringLiteral("t0");
    upload.qiniuDomain = QStringLiteral("qd0");
    upload.ossBucketName = QStringLiteral("ob0");
    upload.accessKeyId = QStringLiteral("id0");
    upload.accessKeySecret = QStringLiteral("sec0");
    upload.endpoint = QStringLiteral("ep0");
    upload.ossDomain = QStringLiteral("od0");

    QCOMPARE(m_window->getUploadToken(m_window->customerType, m_window->customerCode, m_window->dataKey, &upload), ok);
    QCOMPARE(fieldsOf(upload), fields);
    // None of these rows raises a box: content refusals go to the log only.
    QCOMPARE(m_boxes->count(), 0);
    if (!logged.isEmpty())
        QVERIFY2(log().contains(logged), qPrintable(log()));
}

void RosterTokenTest::testTokenKeepsOtherKind()
{
    openWindow(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"));
    MyUpload upload;
    // A default MyUpload has cloudServer 0 and every string empty.
    QCOMPARE(fieldsOf(upload), (QStringList{QStringLiteral("0"), QString(), QString(), QString(), QString(), QString(),
                                            QString(), QString(), QString()}));
    m_sim.setReply(QStringLiteral("/school/c1/client/upload-token"),
                   PlatformSimulator::json(QJsonObject{{QStringLiteral("cloud_server"), 1},
                                                       {QStringLiteral("bucket_name"), QStringLiteral("b1")},
                                                       {QStringLiteral("access_key_id"), QStringLiteral("a")},
                                                       {QStringLiteral("access_key_secret"), QStringLiteral("s")},
                                                       {QStringLiteral("endpoint"), QStringLiteral("e")},
                                                       {QStringLiteral("domain_binded"), QStringLiteral("d")}}));
    QVERIFY(m_window->getUploadToken(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), &upload));
    m_sim.setReply(QStringLiteral("/school/c1/client/upload-token"),
                   PlatformSimulator::json(QJsonObject{{QStringLiteral("cloud_server"), 0},
                                                       {QStringLiteral("upload_token"), QStringLiteral("t")},
                                                       {QStringLiteral("domain_binded"), QStringLiteral("q")}}));
    // The kind-0 reply has no bucket_name, so qiniuBucketName stays empty. The OSS values written
    // by the first call are not cleared.
    QVERIFY(m_window->getUploadToken(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), &upload));
    // The OSS values of the earlier exam stay beside the new Qiniu ones.
    QCOMPARE(fieldsOf(upload), (QStringList{QStringLiteral("0"), QString(), QStringLiteral("t"), QStringLiteral("q"),
                                            QStringLiteral("b1"), QStringLiteral("a"), QStringLiteral("s"),
                                            QStringLiteral("e"), QStringLiteral("d")}));
}

void RosterTokenTest::testTokenNetworkFailure()
{
    openWindow(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"));
    // The connection is dropped without a reply.
    m_sim.setReply(QStringLiteral("/school/c1/client/upload-token"), rawReply(200, QByteArray(), true));
    MyUpload upload;
    upload.uploadToken = QStringLiteral("keep");
    QVERIFY(!m_window->getUploadToken(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), &upload));
    // A failed exchange leaves the caller's values untouched.
    QCOMPARE(upload.uploadToken, QStringLiteral("keep"));
    // Unlike the refusals in testToken, a network failure raises a warning box.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    QVERIFY(!m_boxes->last().text.isEmpty());
    QVERIFY(!m_boxes->last().text.startsWith(QStringLiteral("code:")));

    // No platform at all (an untrusted one): the same.
    PlatformSimulator stranger;
    QString error;
    QVERIFY2(stranger.start(&error), qPrintable(error));
    // Redirects the client to the stranger. The next init restores the main host.
    qputenv("VOSTRA_PLATFORM_HOST", stranger.host().toUtf8());
    QVERIFY(!m_window->getUploadToken(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), &upload));
    QCOMPARE(m_boxes->count(), 2);
    // Nothing reaches the stranger's handlers: the client gives up before sending a request.
    QVERIFY(stranger.requests().isEmpty());
}

// Creates the application object, runs every slot of RosterTokenTest, and turns failures into the
// process exit status. The .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_MAIN(RosterTokenTest)
#include "rostertoken_test.moc"
