// A settings save edits the file so that QSettings reads exactly the values
// saved and every key it did not name as before: the same bytes QSettings
// itself writes for a new file and for keys it replaces, the same values
// where QSettings would sort the whole file anew, and a hand-made file
// keeps its own lines.

#include "savedfile.h"
#include "settingswriter.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "lockedfile.h"
#include "otheruser.h"
#include "testutil.h"

using TestUtil::fileBytes;
using Values = QVector<std::pair<QString, QString>>;

Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(LockedFile::Kind)

namespace {

QVariant readBack(const QString &path, const QString &key)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    // Read whole: asked for one key of a file it read before, QSettings
    // misses the key's copy spelled in [General].
    settings.allKeys();
    return settings.value(key);
}

QMap<QString, QVariant> everything(const QString &path)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    QMap<QString, QVariant> values;
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

bool writeWithQSettings(const QString &path, const Values &values)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    for (const auto &v : values)
        settings.setValue(v.first, v.second);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Texts that need QSettings' quoting and escapes.
const Values kAwkward{
    {QStringLiteral("Account/SchoolName"), QStringLiteral("第一中学（高中部）")},
    {QStringLiteral("Scan/SavePath"), QStringLiteral("C:\\考试\\2026 期末")},
    {QStringLiteral("SettingSheetUpload/Password"), QStringLiteral(" p;a,s=s\"\t ")},
    {QStringLiteral("SettingSheetUpload/Address"), QStringLiteral("@http://10.0.0.1")},
    {QStringLiteral("Main/NamePrefix"), QStringLiteral("line\nbreak\x01" "2")},
    {QStringLiteral("Main/Empty"), QString()},
    {QStringLiteral("ImageEdit/Color"), QStringLiteral("255")},
};

} // namespace

class SettingsWriterTest : public QObject {
    Q_OBJECT
private slots:
    void testSameBytesAsQSettings_data();
    void testSameBytesAsQSettings();
    void testHandMadeFileKeepsItsLines();
    void testUnreadableFileIsKept();
    void testReadersSeeEverySave();
    void testQuoteLeftOpenByHand();
    void testGroupCalledGeneral_data();
    void testGroupCalledGeneral();
    void testFailedSaveSaysWhy_data();
    void testFailedSaveSaysWhy();
    void testStartCheckAgreesWithASave_data();
    void testStartCheckAgreesWithASave();
    void testNoSaveWhereNoneCanReplace_data();
    void testNoSaveWhereNoneCanReplace();
    void testReplacedFileKeepsItsOwner_data();
    void testReplacedFileKeepsItsOwner();
};

void SettingsWriterTest::testSameBytesAsQSettings_data()
{
    QTest::addColumn<Values>("before");
    QTest::addColumn<Values>("saved");
    QTest::addColumn<bool>("sameBytes");   // else the same values: QSettings sorts its keys anew
    const Values account{{QStringLiteral("Account/CustomerType"), QStringLiteral("school")},
                         {QStringLiteral("Account/CustomerCode"), QStringLiteral("c-01")},
                         {QStringLiteral("SettingMarkPoint/Threshold"), QStringLiteral("200")}};
    QTest::newRow("no file yet") << Values{} << kAwkward << true;
    QTest::newRow("keys replaced in place")
        << kAwkward
        << Values{{QStringLiteral("Scan/SavePath"), QStringLiteral("D:/答卷")},
                  {QStringLiteral("Main/Empty"), QStringLiteral("x")}}
        << true;
    QTest::newRow("new keys join their group, new groups follow")
        << account
        << Values{{QStringLiteral("Account/SchoolName"), QStringLiteral("实验学校")},
                  {QStringLiteral("Account/AAA"), QStringLiteral("1")},
                  {QStringLiteral("SettingMarkPoint/MarkPointAlgo"), QStringLiteral("1")},
                  {QStringLiteral("Scan/Type"), QStringLiteral("0")},
                  {QStringLiteral("CloudStorage/BucketName"), QStringLiteral("b")}}
        << false;
    // A group of that name is no [General], which holds the keys without one.
    QTest::newRow("a group called General")
        << Values{}
        << Values{{QStringLiteral("General/Mode"), QStringLiteral("1")}, {QStringLiteral("Mode"), QStringLiteral("2")},
                  {QStringLiteral("Account/CustomerType"), QStringLiteral("school")}}
        << true;
    QTest::newRow("a key joins the group called General")
        << Values{{QStringLiteral("General/Mode"), QStringLiteral("1")}}
        << Values{{QStringLiteral("General/Other"), QStringLiteral("x")}} << true;
}

void SettingsWriterTest::testSameBytesAsQSettings()
{
    QFETCH(Values, before);
    QFETCH(Values, saved);
    QFETCH(bool, sameBytes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString theirs = dir.filePath(QStringLiteral("qt.ini"));
    const QString ours = dir.filePath(QStringLiteral("ours.ini"));
    if (!before.isEmpty()) {
        QVERIFY(writeWithQSettings(theirs, before));
        QVERIFY(QFile::copy(theirs, ours));
    }
    QVERIFY(writeWithQSettings(theirs, saved));

    SettingsWriter writer(ours);
    for (const auto &v : saved)
        writer.setValue(v.first, v.second);
    QString reason;
    QVERIFY2(writer.save(&reason), qPrintable(reason));
    if (sameBytes)
        QCOMPARE(QString::fromUtf8(fileBytes(ours)), QString::fromUtf8(fileBytes(theirs)));
    QCOMPARE(everything(ours), everything(theirs));
    for (const auto &v : saved)
        QCOMPARE(readBack(ours, v.first).toString(), v.second);
}

void SettingsWriterTest::testHandMadeFileKeepsItsLines()
{
    // Written by hand on another system: a byte-order mark, CRLF, comments,
    // spaces round '=', a key of a group spelled in [General], a list, a
    // value continued on the next line.
    const QByteArray file = "\xEF\xBB\xBF; 配置\r\n"
                            "[General]\r\n"
                            "Account\\SchoolID = 77\r\n"
                            "\r\n"
                            "[Account]\r\n"
                            "CustomerType = union\r\n"
                            "SchoolName=旧名\r\n"
                            "[SettingSheetUpload]\r\n"
                            "Address=a,b\r\n"
                            "Password=one\\\r\n"
                            "Threshold=9\r\n";
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Ardentiq.ini"));
    QVERIFY(TestUtil::writeFile(path, file));
    const QVariant addressBefore = readBack(path, QStringLiteral("SettingSheetUpload/Address"));

    SettingsWriter writer(path);
    writer.setValue(QStringLiteral("Account/SchoolID"), QStringLiteral("78"));
    writer.setValue(QStringLiteral("Account/SchoolName"), QStringLiteral("新名"));
    writer.setValue(QStringLiteral("Account/DataKey"), QStringLiteral("k"));
    writer.setValue(QStringLiteral("SettingSheetUpload/Password"), QStringLiteral("two"));
    writer.setValue(QStringLiteral("SettingMarkPoint/Threshold"), 180);
    QString reason;
    QVERIFY2(writer.save(&reason), qPrintable(reason));

    QCOMPARE(QString::fromUtf8(fileBytes(path)),
             QString::fromUtf8("\xEF\xBB\xBF; 配置\r\n"
                               "[General]\r\n"
                               "Account\\SchoolID =78\r\n"
                               "\r\n"
                               "[Account]\r\n"
                               "CustomerType = union\r\n"
                               "SchoolName=新名\r\n"
                               "DataKey=k\r\n"
                               "[SettingSheetUpload]\r\n"
                               "Address=a,b\r\n"
                               "Password=two\r\n"
                               "\r\n"
                               "[SettingMarkPoint]\r\n"
                               "Threshold=180\r\n"));
    QCOMPARE(readBack(path, QStringLiteral("Account/SchoolID")).toString(), QStringLiteral("78"));
    QCOMPARE(readBack(path, QStringLiteral("Account/CustomerType")).toString(), QStringLiteral("union"));
    QCOMPARE(readBack(path, QStringLiteral("SettingSheetUpload/Address")), addressBefore);
    QVERIFY(!readBack(path, QStringLiteral("SettingSheetUpload/Threshold")).isValid());
}

void SettingsWriterTest::testUnreadableFileIsKept()
{
    if (::geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Pellwyn.ini"));
    QVERIFY(TestUtil::writeFile(path, "[Main]\nSavePath=/x\n"));
    QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    SettingsWriter writer(path);
    writer.setValue(QStringLiteral("Main/NamePrefix"), QStringLiteral("p"));
    QString reason;
    QVERIFY(!writer.save(&reason));
    QVERIFY(!reason.isEmpty());
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(fileBytes(path), QByteArray("[Main]\nSavePath=/x\n"));
}

void SettingsWriterTest::testReadersSeeEverySave()
{
    // Saves of the same size in quick turn, each read back at once in this
    // process, as a dialog's save is read by the window right after it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Ardentiq.ini"));
    QVERIFY(TestUtil::writeFile(path, "[SettingMarkPoint]\nMarkPointAlgo=0\nThreshold=200\n"));
    for (int i = 1; i <= 20; ++i) {
        QCOMPARE(readBack(path, QStringLiteral("SettingMarkPoint/Threshold")).toString(), QString::number(199 + i));
        SettingsWriter writer(path);
        writer.setValue(QStringLiteral("SettingMarkPoint/Threshold"), 200 + i);
        QString reason;
        QVERIFY2(writer.save(&reason), qPrintable(reason));
    }
}

void SettingsWriterTest::testQuoteLeftOpenByHand()
{
    // QSettings reads quoted text on over line ends: the key after it and
    // anything added at the end would vanish into the value.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Ardentiq.ini"));
    QVERIFY(TestUtil::writeFile(path, "[SettingSheetUpload]\nAddress=\"http://10.0.0.2\nPassword=x\n"));
    SettingsWriter writer(path);
    writer.setValue(QStringLiteral("SettingSheetUpload/Password"), QStringLiteral("y"));
    writer.setValue(QStringLiteral("Account/SchoolName"), QStringLiteral("第一中学"));
    QString reason;
    QVERIFY2(writer.save(&reason), qPrintable(reason));
    QCOMPARE(readBack(path, QStringLiteral("Account/SchoolName")).toString(), QStringLiteral("第一中学"));
    QCOMPARE(readBack(path, QStringLiteral("SettingSheetUpload/Password")).toString(), QStringLiteral("y"));
    QCOMPARE(readBack(path, QStringLiteral("SettingSheetUpload/Address")).toString(),
             QStringLiteral("http://10.0.0.2\nPassword=x\n"));
}

void SettingsWriterTest::testGroupCalledGeneral_data()
{
    QTest::addColumn<QString>("group");
    QTest::newRow("General") << QStringLiteral("General");
    QTest::newRow("general") << QStringLiteral("general");
    QTest::newRow("GENERAL") << QStringLiteral("GENERAL");
}

void SettingsWriterTest::testGroupCalledGeneral()
{
    // Any case of the name: the key stays in its group, the keys without a
    // group stay apart, and a later save finds the group again.
    QFETCH(QString, group);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Ardentiq.ini"));
    QVERIFY(TestUtil::writeFile(path, "Top=0\n"));
    for (const QString &value : {QStringLiteral("1"), QStringLiteral("2")}) {
        SettingsWriter writer(path);
        writer.setValue(group + QStringLiteral("/Key"), value);
        QString reason;
        QVERIFY2(writer.save(&reason), qPrintable(reason));
        QCOMPARE(everything(path), (QMap<QString, QVariant>{{QStringLiteral("Top"), QStringLiteral("0")},
                                                            {group + QStringLiteral("/Key"), value}}));
    }
    QCOMPARE(fileBytes(path).count('['), 1);
}

void SettingsWriterTest::testFailedSaveSaysWhy_data()
{
    // Places no one can write, root neither: said in the operator's words,
    // the system's after them.
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("reason");
    QTest::newRow("under a plain file")
        << "file/Ardentiq.ini" << QStringLiteral("不是文件夹 (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    QTest::newRow("folder gone")
        << "gone/Ardentiq.ini" << QStringLiteral("找不到文件夹 (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOENT)));
}

void SettingsWriterTest::testFailedSaveSaysWhy()
{
    QFETCH(QString, where);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestUtil::writeFile(dir.filePath(QStringLiteral("file")), "x"));
    SettingsWriter writer(dir.filePath(where));
    writer.setValue(QStringLiteral("Account/CustomerType"), QStringLiteral("school"));
    QString why;
    QVERIFY(!writer.save(&why));
    QCOMPARE(why, reason);
}

void SettingsWriterTest::testStartCheckAgreesWithASave_data()
{
    // A shared folder as a user finds it: the start check refuses exactly
    // where a save fails, whatever the file's write permissions say.
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<bool>("ownFile");
    QTest::addColumn<bool>("saves");
    QTest::newRow("another's file in a sticky folder") << 01777 << false << false;
    QTest::newRow("own file in a sticky folder") << 01777 << true << true;
    QTest::newRow("another's file in a plain shared folder") << 0777 << false << true;
}

void SettingsWriterTest::testStartCheckAgreesWithASave()
{
    QFETCH(int, folderMode);
    QFETCH(bool, ownFile);
    QFETCH(bool, saves);
    if (!SharedFolder::possible())
        QSKIP("only root can hand a file to another user");
    SharedFolder folder{mode_t(folderMode)};
    QVERIFY(folder.isValid());
    const QString ini = folder.filePath(QStringLiteral("Ardentiq.ini"));
    QVERIFY(folder.addFile(QStringLiteral("Ardentiq.ini"), "[Account]\nCustomerType=school\n",
                           ownFile ? SharedFolder::kUser : SharedFolder::kOtherUser));
    QByteArray answer;
    QVERIFY(SharedFolder::runAsUser(
        [&ini] {
            const QString problem = SettingsWriter::startProblem(ini);
            SettingsWriter writer(ini);
            writer.setValue(QStringLiteral("Account/CustomerCode"), QStringLiteral("c-01"));
            QString reason;
            const bool saved = writer.save(&reason);
            return (problem + QLatin1Char('|') + (saved ? QStringLiteral("saved") : reason)).toUtf8();
        },
        &answer));
    const QString permission = QStringLiteral("没有权限 (%1)").arg(QString::fromLocal8Bit(std::strerror(EPERM)));
    QCOMPARE(QString::fromUtf8(answer),
             saves ? QStringLiteral("|saved")
                   : QStringLiteral("ini配置文件不可写。请以【管理员】权限运行本程序。|") + permission);
    QCOMPARE(readBack(ini, QStringLiteral("Account/CustomerCode")).toString(), saves ? QStringLiteral("c-01") : QString());
}

void SettingsWriterTest::testNoSaveWhereNoneCanReplace_data()
{
    // Places whose permissions let root write, where a file still cannot be
    // replaced: the start check refuses them with the save's cause (more
    // rights would not help), and a save there fails, says why and leaves
    // the folder as it was, the file byte for byte.
    QTest::addColumn<LockedFile::Kind>("kind");
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("reason");
    const QString permission = QString::fromLocal8Bit(std::strerror(EPERM));
    const struct {
        const char *name;
        LockedFile::Kind kind;
        QString reason;
    } places[] = {
        {"ini bound over its name", LockedFile::BoundOverName,
         QStringLiteral("文件是单独挂载在此处的，不能替换 (%1)").arg(QString::fromLocal8Bit(std::strerror(EBUSY)))},
        {"append-only folder", LockedFile::AppendOnlyFolder,
         QStringLiteral("文件夹设为只能添加文件，其中的文件不能替换 (%1)").arg(permission)},
        {"append-only ini", LockedFile::AppendOnlyFile,
         QStringLiteral("文件设为只能在末尾添加内容，不能替换 (%1)").arg(permission)},
        {"immutable ini", LockedFile::ImmutableFile, QStringLiteral("文件设为不可更改 (%1)").arg(permission)},
    };
    // Settings go through the synced replacement, review images through
    // the other: neither leaves a temporary copy.
    for (const auto &place : places) {
        for (const char *writer : {"settings", "image"})
            QTest::addRow("%s, %s", place.name, writer) << place.kind << QString::fromLatin1(writer) << place.reason;
    }
}

void SettingsWriterTest::testNoSaveWhereNoneCanReplace()
{
    QFETCH(LockedFile::Kind, kind);
    QFETCH(QString, writer);
    QFETCH(QString, reason);
    const QByteArray before = "[Account]\nCustomerType=school\n";
    LockedFile locked(kind, QStringLiteral("Ardentiq.ini"), before);
    if (!locked.skipReason().isEmpty())
        QSKIP(qPrintable(locked.skipReason()));
    const QString ini = locked.filePath();
    QCOMPARE(SettingsWriter::startProblem(ini), QStringLiteral("ini配置文件不可写：") + reason);

    QString why;
    bool saved = false;
    if (writer == QLatin1String("settings")) {
        SettingsWriter settings(ini);
        settings.setValue(QStringLiteral("Account/CustomerCode"), QStringLiteral("c-01"));
        saved = settings.save(&why);
    } else {
        const QByteArray image(20000, 'p');
        saved = SavedFile::replaceUnsynced(ini, image.constData(), image.size(), &why);
    }
    QVERIFY(!saved);
    QCOMPARE(why, reason);
    QCOMPARE(fileBytes(ini), before);
    QCOMPARE(locked.entries(), QStringList{QStringLiteral("Ardentiq.ini")});
}

void SettingsWriterTest::testReplacedFileKeepsItsOwner_data()
{
    // A user's settings file that the user's group shares, in a folder
    // where both may add files, saved by someone else: the file keeps its
    // group and mode, and its owner where the saver may give it back.
    QTest::addColumn<bool>("byRoot");
    QTest::newRow("saved by root") << true;
    QTest::newRow("saved by another user of its group") << false;
}

void SettingsWriterTest::testReplacedFileKeepsItsOwner()
{
    QFETCH(bool, byRoot);
    if (!SharedFolder::possible())
        QSKIP("only root can hand a file to another user");
    SharedFolder folder(0777);
    QVERIFY(folder.isValid());
    const QString ini = folder.filePath(QStringLiteral("Ardentiq.ini"));
    const QByteArray native = QFile::encodeName(ini);
    QVERIFY(folder.addFile(QStringLiteral("Ardentiq.ini"), "[Account]\nCustomerType=school\n",
                           SharedFolder::kOtherUser));
    QCOMPARE(::chown(native.constData(), SharedFolder::kOtherUser, SharedFolder::kGroup), 0);
    QCOMPARE(::chmod(native.constData(), 0660), 0);

    auto save = [&ini] {
        SettingsWriter writer(ini);
        writer.setValue(QStringLiteral("Account/CustomerCode"), QStringLiteral("c-01"));
        QString reason;
        return writer.save(&reason) ? QByteArray("saved") : reason.toUtf8();
    };
    QByteArray answer;
    if (byRoot)
        answer = save();
    else
        QVERIFY(SharedFolder::runAs(SharedFolder::kUser, {SharedFolder::kGroup}, save, &answer));
    QCOMPARE(answer, QByteArray("saved"));
    QCOMPARE(readBack(ini, QStringLiteral("Account/CustomerCode")).toString(), QStringLiteral("c-01"));

    struct stat st = {};
    QCOMPARE(::stat(native.constData(), &st), 0);
    // Only root may hand a file to another user.
    QCOMPARE(st.st_uid, byRoot ? SharedFolder::kOtherUser : SharedFolder::kUser);
    QCOMPARE(st.st_gid, SharedFolder::kGroup);
    QCOMPARE(st.st_mode & 07777, mode_t(0660));
    // Its owner starts on it as before.
    QVERIFY(SharedFolder::runAs(SharedFolder::kOtherUser, {SharedFolder::kGroup},
                                [&ini] { return SettingsWriter::startProblem(ini).toUtf8(); }, &answer));
    QCOMPARE(QString::fromUtf8(answer), QString());
}

QTEST_MAIN(SettingsWriterTest)
#include "settingswriter_test.moc"
