// The main window's platform requests: the start-up key check, the account
// command, the student roster and the image-storage credentials.

#include "mainwindow.h"

#include "answers.h"
#include "dialogaccount.h"
#include "messagebox.h"
#include "mytablewidgetresult.h"
#include "platformreplies.h"
#include "platformrequest.h"
#include "settingsfile.h"

#include <QNetworkAccessManager>
#include <QSet>
#include <QSettings>

namespace {

// Compared with customerType throughout: a customer of this type is identified by its key alone,
// while any other type also sends a school name (key check) or its schoolID (roster query).
const QString kSchool = QStringLiteral("school");

} // namespace

QTableWidget *MainWindow::resultTable() const
{
    return tableWidgetResults;
}

// False before the result table exists, so callers need no null check of their own.
bool MainWindow::imagesUploading() const
{
    return tableWidgetResults && tableWidgetResults->uploading;
}

// Asks the operator to set the key only when the customer code is unusable, the request fails, or
// the platform refuses the key; a verified key just updates schoolID and returns quietly.
void MainWindow::checkUploadKey()
{
    bool ask = false;
    // A customer code that cannot name the data file is no account; the
    // platform would refuse it as well.
    if (!PlatformRequest::isSafeIdentifier(customerCode)) {
        ask = true;
    } else {
        // postAndRead hands back the whole reply as its return value, so this short-lived manager
        // is released with deleteLater as soon as it returns.
        auto *manager = new QNetworkAccessManager(this);
        PlatformForm form;
        form.add(QStringLiteral("key"), dataKey);
        if (customerType != kSchool)
            form.addBytes(QStringLiteral("school_name"), schoolName.toLocal8Bit());
        const PlatformReply reply = PlatformRequest::postAndRead(
            manager, PlatformRequest::customerUrl(customerType, customerCode, QStringLiteral("/client/key-check")),
            form);
        manager->deleteLater();

        if (reply.failed) {
            ask = true;
        } else {
            const PlatformReplies::KeyCheck check = PlatformReplies::readKeyCheck(reply);
            switch (check.outcome) {
            case PlatformReplies::KeyCheck::Refused:
                // A refused key leaves "-1" as the school id; BadSchoolId, NotJson and NotObject
                // keep whatever id was stored before.
                schoolID = QStringLiteral("-1");
                ask = true;
                break;
            case PlatformReplies::KeyCheck::Verified:
                schoolID = check.schoolId;
                break;
            case PlatformReplies::KeyCheck::BadSchoolId:
                // Unusable as a school id: keep the stored one, as for an unreadable reply.
                addLog(QStringLiteral("考试平台返回的学校编号无效：%1").arg(check.message));
                break;
            case PlatformReplies::KeyCheck::NotJson:
            case PlatformReplies::KeyCheck::NotObject:
                break;
            }
        }
    }
    if (!ask)
        return;

    // A null parent lets the box show even before the window itself is up.
    const auto answer = MessageBox::withButtonTexts(
        nullptr, QMessageBox::Warning, QStringLiteral("提示"),
        QStringLiteral("发现还没有正确设置上传密钥，是否立即设置？"),
        {{QMessageBox::Yes, QStringLiteral("是")}, {QMessageBox::No, QStringLiteral("不")}});
    if (answer != QMessageBox::Yes)
        return;
    DialogAccount dialog(this);
    // Settings are read again only when the dialog is accepted; a cancelled dialog leaves every
    // member as it was.
    if (dialog.exec() == QDialog::Accepted)
        readSettings();
}

// Opens the account dialog only when no exam is opening, no recognition is running and no image
// upload is under way, because accepting it rereads the settings.
void MainWindow::account()
{
    if (refuseWhileOpeningExam())
        return;
    // Settings members must not change under running workers.
    if (isProcessing()) {
        addLog(QStringLiteral("正在识别处理，不能完成本操作"));
        return;
    }
    if (tableWidgetResults->uploading) {
        addLog(QStringLiteral("正在上传图片，不能完成本操作"));
        return;
    }
    DialogAccount dialog(this);
    if (dialog.exec() == QDialog::Accepted)
        readSettings();
}

void MainWindow::getStudentInfo(QString gradeId)
{
    addLog(QStringLiteral("开始获取学生信息..."));
    // Cleared before the request, so a failed fetch leaves an empty roster whose rosterProblem
    // says why.
    clearRoster();

    PlatformForm query;
    query.add(QStringLiteral("grade_id"), gradeId);
    if (customerType != kSchool)
        query.add(QStringLiteral("school_id"), schoolID);
    PlatformForm form;
    form.add(QStringLiteral("key"), dataKey);
    const PlatformReply reply = PlatformRequest::postAndRead(
        networkManager, PlatformRequest::customerUrl(customerType, customerCode, QStringLiteral("/client/student"), query),
        form);
    if (reply.failed) {
        rosterProblem = QStringLiteral("获取学生信息失败（%1）").arg(reply.bareFailureText());
        if (!quitRequested) // the window was closed: no box for the ended wait
            MessageBox::warning(this, QStringLiteral("提示"), reply.bareFailureText());
        return;
    }

    // takeRoster clears the roster again before filling it, which also drops rosterProblem, so an
    // earlier failure text never outlives a good roster.
    takeRoster(PlatformReplies::readRoster(reply));
}

void MainWindow::clearRoster()
{
    studentMap.clear();
    studentHash.clear();
    rosterList.clear();
    repeatedCodes.clear();
    sharedIds.clear();
    rosterProblem.clear();
}

void MainWindow::takeRoster(const PlatformReplies::Roster &roster)
{
    clearRoster();
    for (const StudentInfo &student : roster.students) {
        // Both containers are keyed by code, and insert replaces an existing key, so for a
        // repeated code only the last student listed stays in studentMap and studentHash;
        // rosterList keeps them all.
        studentMap.insert(student.code, student);
        studentHash.insert(student.code, student);
    }
    rosterList = roster.students;
    // No roster is no success: every sheet would fail on its code. The
    // start of recognition asks again.
    if (studentHash.isEmpty()) {
        // rosterProblem is left non-empty here, which is what marks the roster as missing.
        rosterProblem = QStringLiteral("获取学生信息失败（%1）").arg(roster.problem);
        addLog(QStringLiteral("获取学生信息失败：%1").arg(roster.problem));
        return;
    }
    if (roster.leftOut > 0)
        addLog(QStringLiteral("已略过学生名单中无法使用的 %1 项（%2）").arg(roster.leftOut).arg(roster.leftOutNote));
    if (roster.cleaning.trimmed > 0)
        addLog(QStringLiteral("学生名单中有 %1 个考号前后带空格，已去掉空格后使用").arg(roster.cleaning.trimmed));
    if (roster.cleaning.fullWidth > 0)
        addLog(QStringLiteral("学生名单中有 %1 个考号含全角数字，已按半角数字使用").arg(roster.cleaning.fullWidth));
    if (roster.cleaning.fullWidthLetters > 0)
        addLog(QStringLiteral("学生名单中有 %1 个考号含全角字母，已按半角字母使用").arg(roster.cleaning.fullWidthLetters));
    for (const auto &student : roster.cleaning.namesOfOneStudent) {
        addLog(QStringLiteral("学生名单中考号 %1、编号 %2 列在多个姓名下：%3，按同一位学生读取（姓名记为“%4”）")
                   .arg(student.first.code)
                   .arg(student.first.id)
                   .arg(student.second.join(QStringLiteral("、")), student.first.realname));
    }
    // A code given to several students is no student's, and an id given to
    // several codes holds none of their sheets: such sheets fail until the
    // platform's roster is put right. Each is named once, in the roster's
    // order.
    repeatedCodes = roster.repeated;
    sharedIds = roster.sharedIds;
    // Remember which codes and ids were already logged: a code shared by three students is named
    // once, at its first place in the roster, not three times.
    QSet<QString> namedCodes;
    QSet<int> namedIds;
    for (const StudentInfo &student : roster.students) {
        if (repeatedCodes.contains(student.code) && !namedCodes.contains(student.code)) {
            namedCodes.insert(student.code);
            addLog(QStringLiteral("学生名单中考号 %1 重复：%2。此考号的答卷不会记到其中任何一位学生名下，"
                                  "请在考试平台上更正学生名单后重新打开考试。")
                       .arg(student.code, studentsText(repeatedCodes.value(student.code))));
        }
        if (sharedIds.contains(student.id) && !namedIds.contains(student.id)) {
            namedIds.insert(student.id);
            addLog(QStringLiteral("学生名单中编号 %1 重复：%2。这些考号的答卷不会记到此编号名下，"
                                  "请在考试平台上更正学生名单后重新打开考试。")
                       .arg(QString::number(student.id), studentCodesText(sharedIds.value(student.id))));
        }
    }
    // The count is studentHash.size(), the number of distinct codes: a roster of 3 students where
    // two share a code reports 2.
    addLog(QStringLiteral("获取学生信息成功。数量：") + QString::number(studentHash.size()));
}

// Fills upload only when the platform returns a complete token; on every failure it returns false
// and leaves upload as it was.
bool MainWindow::getUploadToken(QString customerType, QString customerCode, QString key, MyUpload *upload)
{
    if (!upload)
        return false;
    QString server;
    QString bucket;
    {
        const auto settings = openSettingsFile();
        server = settingText(*settings, SettingKeys::CloudStorageServer);
        bucket = settingText(*settings, SettingKeys::BucketName);
    }

    PlatformMultipart parts;
    parts.add(QStringLiteral("key"), key);
    parts.add(QStringLiteral("cloud_storage_server"), server);
    parts.add(QStringLiteral("bucket_name"), bucket);
    const PlatformReply reply = PlatformRequest::postAndRead(
        networkManager, PlatformRequest::customerUrl(customerType, customerCode, QStringLiteral("/client/upload-token")),
        parts);
    if (reply.failed) {
        if (!quitRequested) // the window was closed: no box for the ended wait
            MessageBox::warning(this, QStringLiteral("提示"), reply.bareFailureText());
        return false;
    }
    const PlatformReplies::UploadToken token = PlatformReplies::readUploadToken(reply);
    // Each status other than Complete is logged and ends the call before any field of upload is
    // written.
    switch (token.status) {
    case PlatformReplies::UploadToken::Unreadable:
        addLog(QStringLiteral("上传令牌的回复无法识别"));
        return false;
    case PlatformReplies::UploadToken::UnknownKind:
        addLog(QStringLiteral("上传令牌的存储类型未知：%1").arg(token.cloudServer));
        return false;
    case PlatformReplies::UploadToken::Incomplete:
        addLog(QStringLiteral("上传令牌不完整或无效：%1").arg(token.missing.join(QStringLiteral(", "))));
        return false;
    case PlatformReplies::UploadToken::Complete:
        break;
    }
    upload->cloudServer = token.cloudServer;
    // Kind 0 takes the upload token plus its own bucket and domain fields; any other kind takes
    // the access key pair, endpoint and the other bucket and domain fields, and the set not chosen
    // keeps its old values.
    if (token.cloudServer == 0) {
        upload->uploadToken = token.uploadToken;
        upload->qiniuBucketName = token.bucketName;
        upload->qiniuDomain = token.domain;
    } else {
        upload->ossBucketName = token.bucketName;
        upload->accessKeyId = token.accessKeyId;
        upload->accessKeySecret = token.accessKeySecret;
        upload->endpoint = token.endpoint;
        upload->ossDomain = token.domain;
    }
    return true;
}
