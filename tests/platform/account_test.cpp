// The platform account: the account dialog's key check and save, the
// start-up key check of the main window with its question, and the account
// command, against a local HTTPS platform and an ini file of the test's own.

#include "dialogaccount.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytablewidgetresult.h"
#include "omrresources.h"
#include "platformfixture.h"
#include "settingsfile.h"
#include "settingswriter.h"

#include "fulldisk.h"
#include "testutil.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

// Registers the simulator's reply type with Qt's meta-type system so that data columns and QFETCH
// can carry whole replies from the _data slots into the tests.
Q_DECLARE_METATYPE(PlatformSimulator::Reply)

namespace {

// The school and union key-check paths are built as /type/code/client/key-check from the codes
// "c1" and "u1" that the tests store with writeAccount; a reply set for one path does not answer
// the other.
const QString kKeyCheckSchool = QStringLiteral("/school/c1/client/key-check");
const QString kKeyCheckUnion = QStringLiteral("/union/u1/client/key-check");

// Builds the JSON body {"code": code, "message": message}. On code 200 the message carries the
// school id the client takes: keyReply(200, "S1") leads to schoolID "S1". Other codes are
// refusals.
PlatformSimulator::Reply keyReply(int code, const QString &message)
{
    return PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

// Builds a reply whose status and body go out as given, for bodies that are not JSON and for HTTP
// errors. With drop set, the simulator closes the connection instead, and the client reports it as
// code 0.
PlatformSimulator::Reply rawReply(int status, const QByteArray &body, bool drop = false)
{
    PlatformSimulator::Reply reply;
    reply.status = status;
    reply.body = body;
    reply.dropConnection = drop;
    return reply;
}

// Finds a widget by its object name. A missing name stops the whole run with qFatal instead of
// handing a null pointer to the test, so renaming a widget fails loudly.
template <class T>
T *child(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("missing child %s", name);
    return widget;
}

} // namespace

// Tests the account dialog, the main window's start-up check and the account command. Each test
// slot runs between init and cleanup, so it gets a fresh ini file, an empty simulator log and a
// new message-box recorder.
class AccountTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void testLoad_data();
    void testLoad();
    void testVerifyRequest_data();
    void testVerifyRequest();
    void testVerifyOutcomes_data();
    void testVerifyOutcomes();
    void testVerifyUntrustedPlatform();
    void testOkNeedsVerify();
    void testSave();
    void testCustomerCodeMustNameAFile();
    void testSaveFailureKeepsDialogOpen_data();
    void testSaveFailureKeepsDialogOpen();

    void testStartupCheck_data();
    void testStartupCheck();
    void testStartupCheckWithoutAccount();
    void testStartupCheckSchoolName_data();
    void testStartupCheckSchoolName();
    void testStartupQuestionOpensDialog_data();
    void testStartupQuestionOpensDialog();

    void testAccountCommand();
    void testAccountCommandRefusals();

private:
    void writeAccount(const QString &type, const QString &code, const QString &key, const QString &schoolName,
                      const QString &schoolId = QString());

    // Started once in initTestCase and shared by every test. Its replies and recorded requests are
    // cleared in init, so each test sets the replies it needs.
    PlatformSimulator m_sim;
    QString m_host;
    // Owns the folder that holds m_ini. It is recreated per test so that no test reads another
    // test's account.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
    // Records each message box instead of showing it and gives it an answer. Answers are queued
    // with queueAnswer; with none queued, testStartupCheck relies on the answer being No.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
};

// startTrusted makes the client accept the simulator's certificate. testVerifyUntrustedPlatform
// starts a second simulator without this. The host is kept so init can set it again after that
// test overwrites the variable.
void AccountTest::initTestCase()
{
    initOmrResources();
    QString error;
    QVERIFY2(PlatformTest::startTrusted(m_sim, &error), qPrintable(error));
    m_host = m_sim.host();
}

// Points the client at the simulator and redirects the settings file before any dialog or window
// is built, since both read them when they are constructed. The host variable is reset here
// because testVerifyUntrustedPlatform points it elsewhere.
void AccountTest::init()
{
    m_sim.clearReplies();
    m_sim.clearRequests();
    qputenv("VOSTRA_PLATFORM_HOST", m_host.toUtf8());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_ini = m_dir->filePath(QStringLiteral("Ardentiq.ini"));
    setSettingsFilePathForTesting(m_ini);
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

// Clears the settings path before the folder goes, so nothing written later lands in a deleted
// directory.
void AccountTest::cleanup()
{
    m_boxes.reset();
    setSettingsFilePathForTesting(QString());
    m_dir.reset();
}

// Writes the four account keys every time. SchoolID is written only for a non-null schoolId, so
// the default leaves it absent rather than empty.
void AccountTest::writeAccount(const QString &type, const QString &code, const QString &key,
                               const QString &schoolName, const QString &schoolId)
{
    QMap<QString, QString> values{{QStringLiteral("Account/CustomerType"), type},
                                  {QStringLiteral("Account/CustomerCode"), code},
                                  {QStringLiteral("Account/DataKey"), key},
                                  {QStringLiteral("Account/SchoolName"), schoolName}};
    if (!schoolId.isNull())
        values.insert(QStringLiteral("Account/SchoolID"), schoolId);
    PlatformTest::writeIni(m_ini, values);
}

// ---------------------------------------------------------------- dialog

void AccountTest::testLoad_data()
{
    // Columns: the stored customer type, the type the combo box shows, and whether the school-name
    // row is visible. An unknown type and an empty ini both show as "school".
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("shownType");
    QTest::addColumn<bool>("nameRow");
    QTest::newRow("school") << QStringLiteral("school") << QStringLiteral("school") << false;
    QTest::newRow("union") << QStringLiteral("union") << QStringLiteral("union") << true;
    QTest::newRow("unknown type") << QStringLiteral("district") << QStringLiteral("school") << false;
    QTest::newRow("absent") << QString() << QStringLiteral("school") << false;
}

void AccountTest::testLoad()
{
    QFETCH(QString, type);
    QFETCH(QString, shownType);
    QFETCH(bool, nameRow);
    // An empty ini stands for a fresh installation with no account keys.
    if (type.isNull())
        PlatformTest::writeIni(m_ini, {});
    else
        writeAccount(type, QStringLiteral("c1"), QStringLiteral("k+1"), QStringLiteral("第一中学"));

    DialogAccount dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("帐号设置"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto *combo = child<QComboBox>(&dialog, "comboBoxCustomerType");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->currentText(), shownType);
    QCOMPARE(!child<QLabel>(&dialog, "labelSchoolName")->isHidden(), nameRow);
    QCOMPARE(!child<QLineEdit>(&dialog, "lineEditSchoolName")->isHidden(), nameRow);
    // customerType() returns the stored text as it is, even "district", while the combo box falls
    // back to "school".
    QCOMPARE(dialog.customerType(), type.isNull() ? QString() : type);
    const QString code = type.isNull() ? QString() : QStringLiteral("c1");
    QCOMPARE(child<QLineEdit>(&dialog, "lineEditCustomerCode")->text(), code);
    QCOMPARE(child<QLineEdit>(&dialog, "lineEditDataKey")->text(), type.isNull() ? QString() : QStringLiteral("k+1"));
    QCOMPARE(child<QLineEdit>(&dialog, "lineEditSchoolName")->text(),
             type.isNull() ? QString() : QStringLiteral("第一中学"));
    // Loading a stored account does not count as a check: the dialog starts unverified with no
    // school id.
    QVERIFY(!dialog.isVerified());
    QVERIFY(dialog.schoolID().isEmpty());

    // The row follows the combo box both ways.
    combo->setCurrentText(QStringLiteral("union"));
    QVERIFY(!child<QLabel>(&dialog, "labelSchoolName")->isHidden());
    combo->setCurrentText(QStringLiteral("school"));
    QVERIFY(child<QLineEdit>(&dialog, "lineEditSchoolName")->isHidden());
}

void AccountTest::testVerifyRequest_data()
{
    // The "reserved key" row fills the key and name with &, =, +, %, / and a space. Any of these
    // could split or change a form field if sent unencoded.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("sendsName");
    // A school customer never sends its name, even when one is stored.
    QTest::newRow("school") << QStringLiteral("school") << QStringLiteral("c1") << QStringLiteral("key1")
                            << QStringLiteral("第一中学") << false;
    QTest::newRow("union") << QStringLiteral("union") << QStringLiteral("u1") << QStringLiteral("key1")
                           << QStringLiteral("第一中学（初中部）") << true;
    QTest::newRow("reserved key") << QStringLiteral("union") << QStringLiteral("u1")
                                  << QStringLiteral("a+b&c=d%2F e") << QStringLiteral("A&B=C+D") << true;
}

void AccountTest::testVerifyRequest()
{
    QFETCH(QString, type);
    QFETCH(QString, code);
    QFETCH(QString, key);
    QFETCH(QString, name);
    QFETCH(bool, sendsName);
    // An empty ini, so the request can only carry what the test types into the fields.
    PlatformTest::writeIni(m_ini, {});
    const QString path = QStringLiteral("/%1/%2/client/key-check").arg(type, code);
    m_sim.setReply(path, keyReply(200, QStringLiteral("S1")));

    DialogAccount dialog;
    child<QComboBox>(&dialog, "comboBoxCustomerType")->setCurrentText(type);
    child<QLineEdit>(&dialog, "lineEditCustomerCode")->setText(code);
    child<QLineEdit>(&dialog, "lineEditDataKey")->setText(key);
    child<QLineEdit>(&dialog, "lineEditSchoolName")->setText(name);
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonVerify"), Qt::LeftButton);

    // One click on the verify button sends exactly one POST.
    QCOMPARE(m_sim.requests().size(), 1);
    const PlatformSimulator::Request r = m_sim.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, path);
    // The dialog's check sends the key both in the query string and in the form body. The start-up
    // check in testStartupCheck sends it in the body only.
    const QList<QPair<QString, QString>> query{{QStringLiteral("key"), key}};
    QCOMPARE(r.queryItems, query);
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    QList<QPair<QString, QString>> fields{{QStringLiteral("key"), key}};
    if (sendsName)
        fields.append({QStringLiteral("school_name"), name});
    // The list comparison also checks order: key first, then school_name, and school_name only for
    // a union customer.
    QCOMPARE(r.formFields, fields);
    QVERIFY(dialog.isVerified());
}

// Each row describes the second check of one dialog. The school id is "-1" after a reply that was
// read but refused or unreadable. It stays "S1" when no reply was read at all (HTTP error or
// dropped connection), and those cases show a Warning box instead of Information.
void AccountTest::testVerifyOutcomes_data()
{
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<int>("icon"); // QMessageBox::Icon; NoIcon: no box
    QTest::addColumn<QString>("text"); // the box's text, or its beginning for "code:" texts
    QTest::addColumn<QString>("schoolId");
    QTest::addColumn<bool>("verified");

    // Every row follows a successful check that left the school id "S1".
    QTest::newRow("accepted") << keyReply(200, QStringLiteral("S-2_b")) << int(QMessageBox::Information)
                              << QStringLiteral("验证成功") << QStringLiteral("S-2_b") << true;
    QTest::newRow("refused 201") << keyReply(201, QStringLiteral("bad key")) << int(QMessageBox::Information)
                                 << QStringLiteral("验证失败") << QStringLiteral("-1") << false;
    QTest::newRow("refused 500") << keyReply(500, QString()) << int(QMessageBox::Information)
                                 << QStringLiteral("验证失败") << QStringLiteral("-1") << false;
    QTest::newRow("not json") << rawReply(200, "<html/>") << int(QMessageBox::Information)
                              << QStringLiteral("未知错误，验证失败！") << QStringLiteral("-1") << false;
    // Told, not left looking like a check that never ran.
    QTest::newRow("array") << PlatformSimulator::json(QJsonArray{200}) << int(QMessageBox::Information)
                           << QStringLiteral("未知错误，验证失败！\n平台的回复无法读取（HTTP 200）：[200]")
                           << QStringLiteral("-1") << false;
    QTest::newRow("http error") << rawReply(500, "{}") << int(QMessageBox::Warning) << QStringLiteral("code:500\n")
                                << QStringLiteral("S1") << false;
    QTest::newRow("dropped") << rawReply(200, QByteArray(), true) << int(QMessageBox::Warning)
                             << QStringLiteral("code:0\n") << QStringLiteral("S1") << false;
    // A school id that could not name a file is no answer.
    QTest::newRow("unsafe school id") << keyReply(200, QStringLiteral("../etc")) << int(QMessageBox::Information)
                                      << QStringLiteral("未知错误，验证失败！") << QStringLiteral("-1") << false;
    QTest::newRow("empty school id") << keyReply(200, QString()) << int(QMessageBox::Information)
                                     << QStringLiteral("未知错误，验证失败！") << QStringLiteral("-1") << false;
}

// The first check sets the state to verified with "S1"; the recorder is then cleared so only the
// box from the second check is counted.
void AccountTest::testVerifyOutcomes()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(QString, schoolId);
    QFETCH(bool, verified);
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), QString());

    DialogAccount dialog;
    m_sim.setReply(kKeyCheckSchool, keyReply(200, QStringLiteral("S1")));
    dialog.verifyKey();
    QVERIFY(dialog.isVerified());
    QCOMPARE(dialog.schoolID(), QStringLiteral("S1"));
    m_boxes->clear();

    m_sim.setReply(kKeyCheckSchool, reply);
    dialog.verifyKey();
    QCOMPARE(dialog.isVerified(), verified);
    QCOMPARE(dialog.schoolID(), schoolId);
    if (icon == QMessageBox::NoIcon) {
        QCOMPARE(m_boxes->count(), 0);
        return;
    }
    QCOMPARE(m_boxes->count(), 1);
    const MessageBoxSpec box = m_boxes->last();
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.title, QStringLiteral("提示"));
    QCOMPARE(box.parent.data(), static_cast<QWidget *>(&dialog));
    if (text.startsWith(QLatin1String("code:"))) {
        QVERIFY2(box.text.startsWith(text), qPrintable(box.text));
        QVERIFY(box.text.size() > text.size());
    } else {
        QCOMPARE(box.text, text);
    }
}

// The second simulator's certificate is not trusted. The TLS handshake must fail before any
// request is sent, so the stranger logs nothing and the box starts with "code:0". ignoreMessage
// also makes the test fail if the "handleSslErrors" debug message never comes.
void AccountTest::testVerifyUntrustedPlatform()
{
    PlatformSimulator stranger;
    QString error;
    QVERIFY2(stranger.start(&error), qPrintable(error));
    stranger.setReply(kKeyCheckSchool, keyReply(200, QStringLiteral("S1")));
    qputenv("VOSTRA_PLATFORM_HOST", stranger.host().toUtf8());
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), QString());

    DialogAccount dialog;
    QTest::ignoreMessage(QtDebugMsg, "handleSslErrors");
    dialog.verifyKey();
    QVERIFY(!dialog.isVerified());
    QVERIFY(dialog.schoolID().isEmpty());
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
    QVERIFY(m_boxes->last().text.startsWith(QStringLiteral("code:0\n")));
    QVERIFY(stranger.requests().isEmpty());
}

// The ini bytes are read before the dialog opens so the end of the test can prove that a refused
// OK wrote nothing.
void AccountTest::testOkNeedsVerify()
{
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), QString(), QStringLiteral("S0"));
    const QByteArray before = [this] {
        QFile f(m_ini);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();

    // Never checked, then checked and refused: OK refuses both times.
    m_sim.setReply(kKeyCheckSchool, keyReply(201, QString()));
    DialogAccount dialog;
    dialog.show();
    // Round 0 clicks OK on a dialog never checked; round 1 first runs a check the platform refuses
    // with code 201. Both times OK must warn, leave the dialog open and keep the result Rejected.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            dialog.verifyKey();
        m_boxes->clear();
        QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);
        QCOMPARE(m_boxes->count(), 1);
        QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
        QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
        QCOMPARE(m_boxes->last().text, QStringLiteral("验证未通过"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QFile f(m_ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// Starts from a stored union account with school id "S0". The key typed holds &, =, + and % to
// show it is saved exactly as typed.
void AccountTest::testSave()
{
    writeAccount(QStringLiteral("union"), QStringLiteral("u1"), QStringLiteral("old"), QStringLiteral("旧校名"),
                 QStringLiteral("S0"));
    m_sim.setReply(kKeyCheckUnion, keyReply(200, QStringLiteral("S5")));

    DialogAccount dialog;
    dialog.show();
    QVERIFY(!child<QLabel>(&dialog, "labelSchoolName")->isHidden());
    child<QLineEdit>(&dialog, "lineEditDataKey")->setText(QStringLiteral("k&=+%"));
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonVerify"), Qt::LeftButton);
    QVERIFY(dialog.isVerified());

    // Edits after a successful check are saved with that check's school id;
    // the hidden school name is saved as well.
    child<QComboBox>(&dialog, "comboBoxCustomerType")->setCurrentText(QStringLiteral("school"));
    QVERIFY(child<QLineEdit>(&dialog, "lineEditSchoolName")->isHidden());
    child<QLineEdit>(&dialog, "lineEditCustomerCode")->setText(QStringLiteral("c-2_x"));
    child<QLineEdit>(&dialog, "lineEditSchoolName")->setText(QStringLiteral("第二中学"));
    m_boxes->clear();
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);
    QCOMPARE(m_boxes->count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());

    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/CustomerType")), QStringLiteral("school"));
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/CustomerCode")), QStringLiteral("c-2_x"));
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/DataKey")), QStringLiteral("k&=+%"));
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/SchoolName")), QStringLiteral("第二中学"));
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/SchoolID")), QStringLiteral("S5"));
    QCOMPARE(dialog.customerCode(), QStringLiteral("c-2_x"));

    // What the main window reads back.
    ProcessorSettings values;
    QVERIFY(readSettingsFile(m_ini, values));
    QCOMPARE(values.dataKey, QStringLiteral("k&=+%"));
    QCOMPARE(values.schoolID, QStringLiteral("S5"));
}

// "../c1" is refused inside verifyKey before any request goes out. Later, a verified dialog whose
// code was edited to "c1/x" refuses accept() and leaves the stored code and school id as they
// were.
void AccountTest::testCustomerCodeMustNameAFile()
{
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), QString(), QStringLiteral("S0"));
    m_sim.setReply(kKeyCheckSchool, keyReply(200, QStringLiteral("S1")));
    DialogAccount dialog;
    dialog.show();

    // The code becomes part of the results file's name: refused before any request.
    child<QLineEdit>(&dialog, "lineEditCustomerCode")->setText(QStringLiteral("../c1"));
    dialog.verifyKey();
    QVERIFY(!dialog.isVerified());
    QVERIFY(m_sim.requests().isEmpty());
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);

    // Verified with a good code, then edited: OK refuses and saves nothing.
    child<QLineEdit>(&dialog, "lineEditCustomerCode")->setText(QStringLiteral("c1"));
    dialog.verifyKey();
    QVERIFY(dialog.isVerified());
    child<QLineEdit>(&dialog, "lineEditCustomerCode")->setText(QStringLiteral("c1/x"));
    m_boxes->clear();
    dialog.accept();
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
    QVERIFY(dialog.isVisible());
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/CustomerCode")), QStringLiteral("c1"));
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/SchoolID")), QStringLiteral("S0"));
}

// Two ways a save can fail: a path whose parent is a plain file (ENOTDIR), and a disk that fills
// after the check.
void AccountTest::testSaveFailureKeepsDialogOpen_data()
{
    QTest::addColumn<bool>("fullDisk");
    // A path under a plain file can never be written, even by root.
    QTest::newRow("under a plain file") << false;
    QTest::newRow("full disk") << true;
}

// The disk is filled only after verifyKey, so the check itself runs normally and only the save
// meets the full disk.
void AccountTest::testSaveFailureKeepsDialogOpen()
{
    QFETCH(bool, fullDisk);
    FullDisk disk;
    QString unwritable;
    QString why;
    if (fullDisk) {
        QVERIFY(disk.isValid());
        unwritable = disk.filePath(QStringLiteral("Ardentiq.ini"));
        QVERIFY(TestUtil::writeFile(unwritable, "[Account]\nCustomerType=school\nCustomerCode=c0\nSchoolName=第一中学\n"
                                                "[SettingMarkPoint]\nThreshold=180\n"));
        why = disk.reason();
    } else {
        const QString blocker = m_dir->filePath(QStringLiteral("not-a-folder"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        unwritable = blocker + QStringLiteral("/Ardentiq.ini");
        why = QStringLiteral("不是文件夹 (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    }
    const QByteArray before = TestUtil::fileBytes(unwritable);
    setSettingsFilePathForTesting(unwritable);
    m_sim.setReply(kKeyCheckSchool, keyReply(200, QStringLiteral("S1")));

    DialogAccount dialog;
    dialog.show();
    child<QLineEdit>(&dialog, "lineEditCustomerCode")->setText(QStringLiteral("c1"));
    dialog.verifyKey();
    QVERIFY(dialog.isVerified());
    m_boxes->clear();
    if (fullDisk)
        QVERIFY(disk.fill());
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);
    // The disk is released before any comparison, because a failing QCOMPARE returns at once and
    // would leave it full.
    disk.release();
    QCOMPARE(m_boxes->count(), 1);
    // The box says why, not only which file.
    const QString text = m_boxes->last().text;
    // The box must start with the writer's failure message for that path and must also contain the
    // system's reason: the ENOTDIR text, or the reason FullDisk reports.
    QVERIFY2(text.startsWith(SettingsWriter::failedMessage(unwritable, QString())) && text.contains(why),
             qPrintable(text));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // A failed save must not leave a partly written file; the bytes match what was there before
    // the click.
    QCOMPARE(TestUtil::fileBytes(unwritable), before);
}

// ---------------------------------------------------------------- start-up check

void AccountTest::testStartupCheck_data()
{
    // The ini holds "S0". Replies that were read but refused (201, or the unknown code 0) set "-1"
    // and ask. Unreadable bodies and an unsafe id keep "S0" without a box. An HTTP error or a
    // dropped connection keeps "S0" but still asks.
    QTest::addColumn<PlatformSimulator::Reply>("reply");
    QTest::addColumn<QString>("schoolId");
    QTest::addColumn<bool>("asks");

    // The ini holds the school id "S0".
    QTest::newRow("accepted") << keyReply(200, QStringLiteral("S7")) << QStringLiteral("S7") << false;
    QTest::newRow("refused") << keyReply(201, QString()) << QStringLiteral("-1") << true;
    QTest::newRow("unknown code") << keyReply(0, QString()) << QStringLiteral("-1") << true;
    QTest::newRow("not json") << rawReply(200, "busy") << QStringLiteral("S0") << false;
    QTest::newRow("array") << PlatformSimulator::json(QJsonArray{}) << QStringLiteral("S0") << false;
    QTest::newRow("http error") << rawReply(404, "{}") << QStringLiteral("S0") << true;
    QTest::newRow("dropped") << rawReply(200, QByteArray(), true) << QStringLiteral("S0") << true;
    QTest::newRow("unsafe school id") << keyReply(200, QStringLiteral("a/b")) << QStringLiteral("S0") << false;
}

void AccountTest::testStartupCheck()
{
    QFETCH(PlatformSimulator::Reply, reply);
    QFETCH(QString, schoolId);
    QFETCH(bool, asks);
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("key+1"), QStringLiteral("某校"),
                 QStringLiteral("S0"));
    m_sim.setReply(kKeyCheckSchool, reply);

    // The check runs while the window is being constructed, so its request is already logged when
    // the constructor returns. The comparisons that follow look only at the first request.
    MainWindow w;
    QVERIFY(m_sim.requests().size() >= 1);
    const PlatformSimulator::Request r = m_sim.requests().first();
    QCOMPARE(r.path, kKeyCheckSchool);
    QVERIFY(r.query.isEmpty());
    const QList<QPair<QString, QString>> fields{{QStringLiteral("key"), QStringLiteral("key+1")}};
    QCOMPARE(r.formFields, fields);
    QCOMPARE(w.schoolID, schoolId);

    // Rows that do not ask must show no box at all, not even an error box: unlike the dialog, the
    // start-up check stays silent on an unreadable reply.
    if (!asks) {
        QCOMPARE(m_boxes->count(), 0);
        return;
    }
    QCOMPARE(m_boxes->count(), 1);
    const MessageBoxSpec box = m_boxes->last();
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.parent.isNull());
    QCOMPARE(box.title, QStringLiteral("提示"));
    QCOMPARE(box.text, QStringLiteral("发现还没有正确设置上传密钥，是否立即设置？"));
    QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.buttonText(QMessageBox::Yes), QStringLiteral("是"));
    QCOMPARE(box.buttonText(QMessageBox::No), QStringLiteral("不"));
    // The recorder said No: no dialog, the window goes on.
    QCOMPARE(m_boxes->answers().last(), QMessageBox::No);
}

// With no account stored, no request reaches the platform. The question still comes, and the
// window has no school id.
void AccountTest::testStartupCheckWithoutAccount()
{
    // A fresh installation: no account, so the question comes without asking
    // the platform anything.
    PlatformTest::writeIni(m_ini, {});
    MainWindow w;
    QVERIFY(m_sim.requests().isEmpty());
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, QStringLiteral("发现还没有正确设置上传密钥，是否立即设置？"));
    QVERIFY(w.schoolID.isEmpty());
}

void AccountTest::testStartupCheckSchoolName_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("sendsName");
    QTest::newRow("school") << QStringLiteral("school") << QStringLiteral("c1") << false;
    QTest::newRow("union") << QStringLiteral("union") << QStringLiteral("u1") << true;
}

void AccountTest::testStartupCheckSchoolName()
{
    QFETCH(QString, type);
    QFETCH(QString, code);
    QFETCH(bool, sendsName);
    // The name mixes & = + and a space, and the key holds a literal "%1" (no arg() is applied).
    // Both must reach the form unchanged.
    const QString name = QStringLiteral("第一中学 A&B=C+D");
    writeAccount(type, code, QStringLiteral("k%1"), name, QStringLiteral("S0"));
    const QString path = QStringLiteral("/%1/%2/client/key-check").arg(type, code);
    m_sim.setReply(path, keyReply(200, QStringLiteral("S8")));

    MainWindow w;
    QCOMPARE(m_sim.requests().size(), 1);
    const PlatformSimulator::Request r = m_sim.requests().first();
    QCOMPARE(r.path, path);
    QList<QPair<QString, QString>> fields{{QStringLiteral("key"), QStringLiteral("k%1")}};
    // The local 8-bit code page is UTF-8 here, so the name arrives as typed.
    if (sendsName)
        fields.append({QStringLiteral("school_name"), name});
    QCOMPARE(r.formFields, fields);
    QCOMPARE(w.schoolID, QStringLiteral("S8"));
    QCOMPARE(m_boxes->count(), 0);
}

void AccountTest::testStartupQuestionOpensDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("schoolId");
    QTest::newRow("dialog accepted") << true << QStringLiteral("S9");
    QTest::newRow("dialog closed") << false << QStringLiteral("-1");
}

// The handler counts calls. The first, the start-up check, is refused with 201 so the window asks.
// The second, the dialog's own check, succeeds with "S9". The counter is held through a shared_ptr
// so the handler's copy keeps it alive.
void AccountTest::testStartupQuestionOpensDialog()
{
    QFETCH(bool, accept);
    QFETCH(QString, schoolId);
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k"), QString(), QStringLiteral("S0"));
    // The start-up check is refused; the dialog's own check then succeeds.
    auto calls = std::make_shared<std::atomic<int>>(0);
    m_sim.setHandler(kKeyCheckSchool, [calls](const PlatformSimulator::Request &) {
        return ++*calls == 1 ? keyReply(201, QString()) : keyReply(200, QStringLiteral("S9"));
    });
    // The queued Yes answers the start-up question, so the window opens the account dialog
    // modally, and answerModal runs the lambda on it.
    m_boxes->queueAnswer(QMessageBox::Yes);

    bool seen = false;
    PlatformTest::answerModal<DialogAccount>([&seen, accept](DialogAccount *dialog) {
        seen = true;
        // The dialog's parent is the window still being constructed, reached through
        // currentMainWindow.
        QCOMPARE(dialog->parentWidget(), static_cast<QWidget *>(currentMainWindow));
        if (!accept) {
            dialog->reject();
            return;
        }
        dialog->verifyKey();
        dialog->accept();
    });
    MainWindow w;
    QVERIFY(seen);
    QCOMPARE(m_boxes->boxes().first().text, QStringLiteral("发现还没有正确设置上传密钥，是否立即设置？"));
    // Accepted: the window reads the saved account again.
    QCOMPARE(w.schoolID, schoolId);
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/SchoolID")),
             accept ? QStringLiteral("S9") : QStringLiteral("S0"));
}

// ---------------------------------------------------------------- account command

void AccountTest::testAccountCommand()
{
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k1"), QString(), QStringLiteral("S0"));
    m_sim.setReply(kKeyCheckSchool, keyReply(200, QStringLiteral("S1")));
    MainWindow w;
    QCOMPARE(w.dataKey, QStringLiteral("k1"));

    // Closed: nothing is read again.
    PlatformTest::answerModal<DialogAccount>([](DialogAccount *dialog) {
        child<QLineEdit>(dialog, "lineEditDataKey")->setText(QStringLiteral("k2"));
        dialog->reject();
    });
    w.account();
    QCOMPARE(w.dataKey, QStringLiteral("k1"));
    QCOMPARE(PlatformTest::iniValue(m_ini, QStringLiteral("Account/DataKey")), QStringLiteral("k1"));

    // Verified and accepted: the window takes the new account.
    PlatformTest::answerModal<DialogAccount>([](DialogAccount *dialog) {
        child<QLineEdit>(dialog, "lineEditDataKey")->setText(QStringLiteral("k2"));
        dialog->verifyKey();
        dialog->accept();
    });
    w.account();
    QCOMPARE(w.dataKey, QStringLiteral("k2"));
    QCOMPARE(w.schoolID, QStringLiteral("S1"));
}

// A non-empty list of workers, even with a null entry, or the results table's uploading flag makes
// account() log a refusal and open no dialog. Each is reset right after its call, so the second
// refusal is caused by uploading alone.
void AccountTest::testAccountCommandRefusals()
{
    writeAccount(QStringLiteral("school"), QStringLiteral("c1"), QStringLiteral("k1"), QString());
    m_sim.setReply(kKeyCheckSchool, keyReply(200, QStringLiteral("S1")));
    MainWindow w;

    // While recognition or image uploads run, no dialog opens.
    w.processWorkers.append(nullptr);
    w.account();
    w.processWorkers.clear();
    QVERIFY(w.textEditLog->toPlainText().contains(QStringLiteral("正在识别处理，不能完成本操作")));
    w.tableWidgetResults->uploading = true;
    w.account();
    w.tableWidgetResults->uploading = false;
    QVERIFY(w.textEditLog->toPlainText().contains(QStringLiteral("正在上传图片，不能完成本操作")));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Creates the application object the widgets need and runs every private slot in order, each data
// row as its own run.
QTEST_MAIN(AccountTest)
#include "account_test.moc"
