/*
 * Turns each platform reply into a plain struct. Every reader first checks the reply's shape (JSON
 * at all, then object or array) and sets an outcome or status, then reads only the fields it
 * needs. The two helpers below decide which values count as a set flag or a project id. The roster
 * goes through distinctStudents before repeated codes and shared ids are searched. The text
 * helpers turn reply bodies and Retry-After values into operator messages: waitThenUploadText
 * shows its general wording for the -1 that retryAfterSeconds gives when no wait is known.
 */
#include "platformreplies.h"

#include "answers.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QRegularExpression>

#include <algorithm>

namespace PlatformReplies {

namespace {

// A status flag counts only as the JSON text "1".
bool flagSet(const QJsonValue &value)
{
    // A JSON number 1, true or "yes" all read as not set; only a string holding exactly one '1'
    // counts.
    return value.isString() && value.toString() == QLatin1String("1");
}

// Project ids are decimal integers sent as text.
bool projectIdFrom(const QJsonValue &value, int *id)
{
    // A JSON number id such as 5 is refused along with empty text.
    const QString text = value.isString() ? value.toString() : QString();
    // Nine digits stay below 2147483647, so toInt cannot overflow once every character is a digit.
    if (text.isEmpty() || text.size() > 9)
        return false;
    // Only ASCII digits pass, so "-1", " 7" and full-width digits are refused rather than read as
    // numbers.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    *id = text.toInt();
    return true;
}

} // namespace

// Checks run in order: no JSON, no object, code, then whether the message can serve as a school
// id.
KeyCheck readKeyCheck(const PlatformReply &reply)
{
    KeyCheck check;
    if (!reply.json) {
        check.outcome = KeyCheck::NotJson;
        return check;
    }
    if (!reply.isObject()) {
        check.outcome = KeyCheck::NotObject;
        return check;
    }
    const QJsonObject object = reply.object();
    // The message is kept for every object reply, so a Refused outcome still carries the
    // platform's reason.
    check.message = PlatformReply::textValue(object, QStringLiteral("message"));
    if (PlatformReply::intValue(object, QStringLiteral("code")) != 200) {
        check.outcome = KeyCheck::Refused;
    } else if (PlatformRequest::isSafeIdentifier(check.message)) {
        // The school id goes into requests and file names.
        check.outcome = KeyCheck::Verified;
        check.schoolId = check.message;
    } else {
        check.outcome = KeyCheck::BadSchoolId;
    }
    return check;
}

ProjectList readProjects(const PlatformReply &reply)
{
    ProjectList list;
    // Copied before any check, so a caller can tell a body that is no JSON from one that is JSON
    // but unreadable.
    list.json = reply.json;
    if (!reply.json)
        return list;
    const QJsonObject object = reply.object();
    const QJsonValue code = object.value(QStringLiteral("code"));
    // A code sent as text ("200") leaves `readable` false.
    if (!code.isDouble())
        return list;
    list.code = code.toInt();
    if (list.code != 200) {
        list.readable = true;
        // anyText is used because a refusal's message may be of any JSON type.
        list.message = PlatformReply::anyText(object.value(QStringLiteral("message")));
        return list;
    }

    const QJsonObject message = PlatformReply::objectValue(object, QStringLiteral("message"));
    if (!message.value(QStringLiteral("projects")).isArray())
        return list;
    list.readable = true;
    // An element that is no object reads as an empty object; it has no valid id, so its (empty)
    // name lands in `refused`.
    for (const QJsonValue &value : PlatformReply::arrayValue(message, QStringLiteral("projects"))) {
        const QJsonObject project = value.toObject();
        ProjectList::Project p;
        p.name = PlatformReply::textValue(project, QStringLiteral("project"));
        if (projectIdFrom(project.value(QStringLiteral("id")), &p.id))
            list.projects.append(p);
        else
            list.refused << p.name;
    }
    const QJsonObject upgrade = PlatformReply::objectValue(message, QStringLiteral("upgrade"));
    list.upgradeOffered = PlatformReply::intValue(upgrade, QStringLiteral("upgrade")) == 1;
    // The version texts are read only when an upgrade is offered; otherwise they stay empty.
    if (list.upgradeOffered) {
        list.versionNow = PlatformReply::textValue(upgrade, QStringLiteral("version_name_now"));
        list.versionNew = PlatformReply::textValue(upgrade, QStringLiteral("version_name_new"));
    }
    return list;
}

QList<QJsonObject> readExams(const PlatformReply &reply)
{
    QList<QJsonObject> exams;
    if (!reply.isArray())
        return exams;
    for (const QJsonValue &value : reply.array()) {
        if (value.isObject())
            exams.append(value.toObject());
    }
    return exams;
}

ExamEntry readExamEntry(const QJsonObject &exam)
{
    ExamEntry e;
    e.id = PlatformReply::textValue(exam, QStringLiteral("id"));
    e.idAsSent = PlatformReply::anyText(exam.value(QStringLiteral("id")));
    e.gradeId = PlatformReply::textValue(exam, QStringLiteral("grade_id"));
    e.grade = PlatformReply::textValue(exam, QStringLiteral("grade"));
    e.subject = PlatformReply::textValue(exam, QStringLiteral("subject"));
    // A flag the platform leaves out is not set.
    e.objectAnswerOk = flagSet(exam.value(QStringLiteral("object_answer_ok")));
    e.optionalObjectAnswerOk = flagSet(exam.value(QStringLiteral("optional_object_answer_ok")));
    e.templateOk = flagSet(exam.value(QStringLiteral("sheet_template_ok")));
    e.uploadedBySchool = flagSet(exam.value(QStringLiteral("data_upload_ok_exam_school")));
    // "data_upload_ok" replaces the older "sheet_ok" when it is there.
    const QJsonValue dataUploaded = exam.value(QStringLiteral("data_upload_ok"));
    // The older flag is compared as a number: "sheet_ok": 1 counts, but the text "1" gives toInt 0
    // and counts as not uploaded. The newer flag needs the text "1".
    e.uploaded = dataUploaded.isUndefined() ? exam.value(QStringLiteral("sheet_ok")).toInt() == 1
                                            : flagSet(dataUploaded);
    // Only "data_upload_ok" can make this known: an exam marked uploaded through "sheet_ok" alone
    // leaves both allow flags false.
    e.allowUploadMoreKnown = flagSet(dataUploaded) && exam.contains(QStringLiteral("allow_upload_more"));
    e.allowUploadMore = e.allowUploadMoreKnown && flagSet(exam.value(QStringLiteral("allow_upload_more")));
    return e;
}

ExamInfo readExamInfo(const PlatformReply &reply)
{
    ExamInfo info;
    if (!reply.isObject())
        return info;
    info.object = true;
    const QJsonObject object = reply.object();
    auto answers = [&object](const QString &key) {
        // A present key is always parsed, and a value that is no string parses as empty text; an
        // absent key skips parsing.
        return object.contains(key) ? AnswerParsing::parseAnswerText(object.value(key).toString())
                                    : QVector<AnswerParsing::AnswerRow>();
    };
    info.answers = answers(QStringLiteral("object_answer"));
    info.optionalAnswers = answers(QStringLiteral("optional_object_answer"));
    // A null or empty template is one that was never uploaded, not one that
    // does not parse.
    const QJsonValue sheetTemplate = object.value(QStringLiteral("sheet_template"));
    // Any value other than an absent key, null or blank text counts as a template, so a
    // whitespace-only string such as "  " is treated as never uploaded.
    info.hasTemplate = !sheetTemplate.isUndefined() && !sheetTemplate.isNull()
        && !(sheetTemplate.isString() && sheetTemplate.toString().trimmed().isEmpty());
    if (info.hasTemplate)
        info.templateXml = PlatformReply::textValue(object, QStringLiteral("sheet_template")).toUtf8();
    return info;
}

Roster readRoster(const PlatformReply &reply)
{
    Roster roster;
    if (!reply.isArray()) {
        // A reply that is no array leaves `students` empty and explains why in `problem`.
        roster.problem = reply.unreadableText();
        return roster;
    }
    const QJsonArray elements = reply.array();
    QString firstLeftOut;
    for (const QJsonValue &element : elements) {
        const QJsonObject object = element.toObject();
        // An empty code would match every sheet whose code was not read; a
        // number would lose its leading zeros.
        const QJsonValue code = object.value(QStringLiteral("code"));
        if (!element.isObject() || !code.isString() || code.toString().trimmed().isEmpty()) {
            // The post-increment records only the first element left out, which the note below
            // quotes.
            if (roster.leftOut++ == 0)
                firstLeftOut = PlatformReply::anyText(element);
            continue;
        }
        StudentInfo student;
        student.realname = PlatformReply::textValue(object, QStringLiteral("realname"));
        student.code = code.toString();
        student.className = PlatformReply::textValue(object, QStringLiteral("class"));
        bool ok = false;
        student.idText = PlatformReply::textValue(object, QStringLiteral("id"));
        // The id is read as decimal; text such as "A12" gives id 0 while idText keeps "A12".
        student.id = student.idText.toInt(&ok, 10);
        if (!ok)
            student.id = 0;
        roster.students.append(student);
    }
    // Duplicates are merged first, so a student listed twice under one code and id is not reported
    // as a repeated code.
    roster.students = distinctStudents(roster.students, &roster.cleaning);
    roster.repeated = findRepeatedCodes(roster.students);
    roster.sharedIds = findSharedIds(roster.students);
    if (roster.leftOut > 0)
        roster.leftOutNote = QStringLiteral("不是学生记录，或考号不是文本、为空；第一项：%1")
                                 .arg(shortBodyText(firstLeftOut.toUtf8()));
    // `problem` is set only when nothing is usable; with 3 elements all left out it reads "名单中的 3
    // 项都无法使用（…）".
    if (elements.isEmpty())
        roster.problem = QStringLiteral("平台没有给出任何学生");
    else if (roster.students.isEmpty())
        roster.problem = QStringLiteral("名单中的 %1 项都无法使用（%2）").arg(roster.leftOut).arg(roster.leftOutNote);
    return roster;
}

UploadToken readUploadToken(const PlatformReply &reply)
{
    UploadToken token;
    if (!reply.isObject())
        return token;
    const QJsonObject object = reply.object();
    auto text = [&object](const char *name) { return PlatformReply::textValue(object, QLatin1String(name)); };
    token.cloudServer = PlatformReply::intValue(object, QStringLiteral("cloud_server"));
    // Any other kind returns at once with no credentials read and `missing` empty.
    if (token.cloudServer != 0 && token.cloudServer != 1) {
        token.status = UploadToken::UnknownKind;
        return token;
    }

    // Credentials count only when everything the store needs is there; a
    // half-filled reply would make every image upload fail later.
    auto require = [&token](const QString &value, const char *name) {
        if (value.trimmed().isEmpty())
            token.missing << QLatin1String(name);
    };
    // Bucket and domain are read for both kinds; the bucket is required only for kind 1, but is
    // checked below whenever it is present.
    token.bucketName = text("bucket_name");
    token.domain = text("domain_binded");
    if (token.cloudServer == 0) {
        token.uploadToken = text("upload_token");
        require(token.uploadToken, "upload_token");
        require(token.domain, "domain_binded");
    } else {
        token.accessKeyId = text("access_key_id");
        token.accessKeySecret = text("access_key_secret");
        token.endpoint = text("endpoint");
        require(token.bucketName, "bucket_name");
        require(token.accessKeyId, "access_key_id");
        require(token.accessKeySecret, "access_key_secret");
        require(token.endpoint, "endpoint");
        require(token.domain, "domain_binded");
    }
    // A bucket name becomes part of a host name or object path.
    if (!token.bucketName.isEmpty() && !PlatformRequest::isSafeIdentifier(token.bucketName))
        token.missing << QStringLiteral("bucket_name");
    token.status = token.missing.isEmpty() ? UploadToken::Complete : UploadToken::Incomplete;
    return token;
}

UploadRecord readUploadRecord(const PlatformReply &reply)
{
    UploadRecord record;
    if (!reply.json) {
        record.status = UploadRecord::NotJson;
        return record;
    }
    if (!reply.isObject()) {
        record.status = UploadRecord::NotObject;
        return record;
    }
    const QJsonObject object = reply.object();
    // Filled before the code's type is checked, so a NotObject status still has texts for a
    // message.
    record.codeText = PlatformReply::anyText(object.value(QStringLiteral("code")));
    record.messageText = PlatformReply::anyText(object.value(QStringLiteral("message")));
    // A code sent as text ("200") is not taken for the number: the reply
    // cannot be read.
    const QJsonValue code = object.value(QStringLiteral("code"));
    if (!code.isDouble()) {
        record.status = UploadRecord::NotObject;
        return record;
    }
    switch (code.toInt()) {
    case 200:
        record.status = UploadRecord::Clear;
        break;
    case 500: {
        record.status = UploadRecord::UploadedBefore;
        const QJsonObject message = PlatformReply::objectValue(object, QStringLiteral("message"));
        // Through QVariant, a number sent for ip or created_at still reads as text.
        record.ip = message.value(QStringLiteral("ip")).toVariant().toString();
        record.createdAt = message.value(QStringLiteral("created_at")).toVariant().toString();
        break;
    }
    case 201: {
        record.status = UploadRecord::SomeUploaded;
        // A list of ids as text: "[1,2,3]".
        QString list = PlatformReply::textValue(object, QStringLiteral("message"));
        // "[1,2,3]" becomes "1,2,3" and then {"1","2","3"}; spaces after commas stay, and "[]"
        // gives one empty string.
        list.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        record.studentIds = list.split(QLatin1Char(','));
        break;
    }
    default:
        record.status = UploadRecord::Other;
        break;
    }
    return record;
}

QString shortBodyText(const QByteArray &body)
{
    QString text = QString::fromUtf8(body);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // Text with no tag passes through unchanged apart from the folding below.
    if (tag.match(text).hasMatch()) {
        static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                              QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch m = title.match(text);
        // A non-blank title stands for the whole page; a blank one falls back to the stripped
        // text.
        if (m.hasMatch() && !m.captured(1).trimmed().isEmpty()) {
            text = m.captured(1);
        } else {
            // The back-reference makes <script> end only at </script>, and the lazy match keeps
            // text between two blocks.
            static const QRegularExpression hidden(QStringLiteral("<(script|style)[^>]*>.*?</\\1>"),
                                                   QRegularExpression::CaseInsensitiveOption
                                                       | QRegularExpression::DotMatchesEverythingOption);
            text.remove(hidden);
            text.replace(tag, QStringLiteral(" "));
        }
    }
    text = text.simplified();
    constexpr int kShown = 100;
    // A 150-character text becomes its first 100 characters followed by the ellipsis.
    if (text.size() > kShown)
        text = text.left(kShown) + QStringLiteral("……");
    return text;
}

QString unexpectedReplyText(const QString &server, int httpStatus, const QByteArray &body)
{
    const QString shortForm = shortBodyText(body);
    // A status outside 2xx is told as an error even when the body is empty.
    if (httpStatus < 200 || httpStatus >= 300)
        return shortForm.isEmpty() ? QStringLiteral("%1返回错误（HTTP %2）").arg(server).arg(httpStatus)
                                   : QStringLiteral("%1返回错误（HTTP %2）：%3").arg(server).arg(httpStatus).arg(shortForm);
    if (shortForm.isEmpty())
        return QStringLiteral("%1的回复为空（HTTP %2）").arg(server).arg(httpStatus);
    return QStringLiteral("%1的回复无法读取（HTTP %2）：%3").arg(server).arg(httpStatus).arg(shortForm);
}

qint64 retryAfterSeconds(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    // "120" gives 120 and "-5" gives -1; empty text is no number and then fails as a date, giving
    // -1.
    if (number)
        return seconds >= 0 ? seconds : -1;
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    QString date = QString::fromLatin1(text);
    if (date.endsWith(QLatin1String(" GMT")))
        date.replace(date.size() - 3, 3, QStringLiteral("+0000"));
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid())
        return -1;
    // A time already past gives 0, not a negative wait.
    return std::max<qint64>(0, now.secsTo(at));
}

QString waitThenUploadText(qint64 seconds)
{
    // Beyond a day the figure says nothing an operator can wait for.
    constexpr qint64 kDay = 24 * 3600;
    // A zero wait also gets the general text, since nothing definite can be said.
    if (seconds <= 0 || seconds > kDay)
        return QStringLiteral("请稍后再上传。");
    QString wait;
    // Minutes and hours round up: 90 gives "90 秒", 121 gives 3 分钟, 3601 gives 61 分钟, and 7200
    // gives 2 小时.
    if (seconds < 120)
        wait = QStringLiteral("%1 秒").arg(seconds);
    else if (seconds < 2 * 3600)
        wait = QStringLiteral("%1 分钟").arg((seconds + 59) / 60);
    else
        wait = QStringLiteral("%1 小时").arg((seconds + 3599) / 3600);
    return QStringLiteral("请等待 %1后再上传。").arg(wait);
}

} // namespace PlatformReplies
