#include "threaduploaddata.h"

#include "curlglobal.h"
#include "dialoguploaddata.h"
#include "examsession.h"
#include "platformreplies.h"
#include "platformrequest.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTableWidget>

#include <memory>

namespace {

const char *const kVersionName = "4.2";

QString curlFailure(CURLcode code)
{
    return QStringLiteral("code:%1 info:%2").arg(int(code)).arg(QString::fromLocal8Bit(curl_easy_strerror(code)));
}

// What a failure after the whole file went out means for the operator.
const char *const kMayHaveArrived = "数据文件已全部发出，平台可能已经收到，请先在平台上核对上传记录。";

} // namespace

QString ThreadUploadData::cancelledText(bool fileSent)
{
    return fileSent ? QStringLiteral("上传已取消。") + QString::fromUtf8(kMayHaveArrived)
                    : QStringLiteral("上传已取消，数据未上传。");
}

ThreadUploadData::ThreadUploadData(QObject *parent) : QObject(parent) {}

void ThreadUploadData::prepare(ExamSession *window, DialogUploadData *uploadDialog, const QString &url,
                               const QString &zip)
{
    mainWindow = window;
    dialog = uploadDialog;
    uploadUrl = url;
    zipPath = zip;
    // Multipart values go as they are, in the local 8-bit code page.
    m_fields = {
        {"key", window->dataKey.toLocal8Bit()},
        {"code", window->customerCode.toLocal8Bit()},
        {"exam_id", window->examId.toLocal8Bit()},
        {"school_id", window->schoolID.toLocal8Bit()},
        {"student_count", QByteArray::number(window->resultTable()->rowCount())},
        {"version", QByteArray(kVersionName)},
    };
    if (uploadDialog && !uploadDialog->idsToDelete.isEmpty())
        m_fields.append({"student_ids_need_delete", uploadDialog->idsToDelete.join(QLatin1Char(',')).toLocal8Bit()});
}

void ThreadUploadData::upload()
{
    if (zipPath.isEmpty()) {
        emit finishedUpload();
        return;
    }
    QString message;
    const int status = post(message);
    emit requestResponse(status, message);
    QFile::remove(zipPath);
    emit finishedUpload();
}

int ThreadUploadData::post(QString &message)
{
    m_fileSent = false;
    // A cancel that came before the transfer holds: nothing is sent.
    if (m_cancelled) {
        message = cancelledText(false);
        return Failure;
    }
    if (!CurlGlobal::ensure()) {
        message = curlFailure(CURLE_FAILED_INIT);
        return Failure;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) {
        message = curlFailure(CURLE_FAILED_INIT);
        return Failure;
    }
    CURL *curl = handle.get();
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime(curl_mime_init(curl), &curl_mime_free);
    for (const auto &field : qAsConst(m_fields)) {
        curl_mimepart *part = curl_mime_addpart(mime.get());
        curl_mime_name(part, field.first.constData());
        curl_mime_data(part, field.second.constData(), size_t(field.second.size()));
    }
    curl_mimepart *filePart = curl_mime_addpart(mime.get());
    curl_mime_name(filePart, "file");
    const CURLcode fileResult = curl_mime_filedata(filePart, QFile::encodeName(zipPath).constData());
    if (fileResult != CURLE_OK) {
        message = curlFailure(fileResult);
        return Failure;
    }
    curl_mime_filename(filePart, QFileInfo(zipPath).fileName().toLocal8Bit().constData());

    CurlGlobal::ReplyBuffer reply(PlatformRequest::kMaxReplyBytes);
    const QByteArray url = uploadUrl.toLocal8Bit();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 60L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 60L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &ThreadUploadData::progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    reply.attach(curl);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
    QString tlsError;
    if (!CurlGlobal::applyTls(curl, &tlsError)) {
        message = curlFailure(CURLE_SSL_CACERT_BADFILE) + QLatin1Char('\n') + tlsError;
        return Failure;
    }

    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_ABORTED_BY_CALLBACK && m_cancelled) {
        message = cancelledText(m_fileSent);
        return Failure;
    }
    long httpStatus = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    // Whenever the platform may hold the data, the operator must check
    // there before sending it again.
    const bool answered = httpStatus >= 200 && httpStatus < 300;
    auto mayHaveArrived = [this, answered](QString text) {
        if (m_fileSent || answered)
            text += QLatin1Char('\n') + QString::fromUtf8(kMayHaveArrived);
        return text;
    };
    if (reply.exceeded(result)) {
        message = mayHaveArrived(PlatformRequest::replyTooLargeText());
        return Failure;
    }
    if (result != CURLE_OK) {
        message = curlFailure(result);
        if (result == CURLE_OPERATION_TIMEDOUT)
            message += QLatin1Char('\n') + QStringLiteral("网络传输停滞或超时，上传已中止。");
        message = mayHaveArrived(message);
        return Failure;
    }
    if (httpStatus >= 300 && httpStatus < 400) {
        // Not followed (HTTPS only): the data went nowhere it should.
        char *location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        message = QStringLiteral("code:%1 info:%2")
                      .arg(httpStatus)
                      .arg(PlatformRequest::redirectRefusedText(location ? QString::fromUtf8(location) : QString()));
        return Failure;
    }
    curl_off_t retryAfter = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RETRY_AFTER, &retryAfter) != CURLE_OK)
        retryAfter = 0;
    const ReplyReading reading = readReply(int(httpStatus), reply.data, retryAfter > 0 ? qint64(retryAfter) : -1);
    message = reading.platformAnswer || reading.refused ? reading.text : mayHaveArrived(reading.text);
    return reading.success ? Success : Failure;
}

ThreadUploadData::ReplyReading ThreadUploadData::readReply(int httpStatus, const QByteArray &body, qint64 retryAfter)
{
    ReplyReading reading;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    const QJsonObject object = document.object();
    const bool platformBody = parseError.error == QJsonParseError::NoError && document.isObject()
        && object.value(QStringLiteral("code")).isDouble();
    const int code = platformBody ? object.value(QStringLiteral("code")).toInt(0) : 0;
    const QString key = object.contains(QStringLiteral("msg")) ? QStringLiteral("msg") : QStringLiteral("message");
    const QString platformText = QStringLiteral("%1:%2").arg(code).arg(PlatformReply::anyText(object.value(key)));
    // Only a 2xx reply with an object holding a number "code" is the
    // platform's answer: an error status means the data was not taken,
    // whatever its body says.
    const bool answered = httpStatus >= 200 && httpStatus < 300;
    if (answered && platformBody) {
        reading.text = platformText;
        reading.platformAnswer = true;
        reading.success = code == 200;
        return reading;
    }
    // Turned away on purpose: by the web server in front of the platform
    // (too large, forbidden, no such address) or by the platform itself,
    // which says why. A gateway's error page or a bare 500 may come after
    // the platform took the data, and is shown for what it is.
    const bool clientError = httpStatus >= 400 && httpStatus < 500;
    const bool platformError = httpStatus >= 500 && platformBody && code != 200;
    if (clientError || platformError) {
        const QString detail = platformBody && code != 200 ? platformText : PlatformReplies::shortBodyText(body);
        // Too busy now, not refused: the same file goes through later.
        if (httpStatus == PlatformReplies::kTooManyRequests) {
            reading.text = (detail.isEmpty() ? QStringLiteral("平台暂时不接收数据文件（HTTP 429 请求过多）")
                                             : QStringLiteral("平台暂时不接收数据文件（HTTP 429 请求过多）：%1").arg(detail))
                + QStringLiteral("\n数据未上传，") + PlatformReplies::waitThenUploadText(retryAfter);
            reading.refused = true;
            return reading;
        }
        reading.text = (detail.isEmpty() ? QStringLiteral("平台拒绝接收数据文件（HTTP %1）").arg(httpStatus)
                                         : QStringLiteral("平台拒绝接收数据文件（HTTP %1）：%2").arg(httpStatus).arg(detail))
            + QStringLiteral("\n数据未上传。");
        reading.refused = true;
        return reading;
    }
    reading.text = PlatformReplies::unexpectedReplyText(QStringLiteral("平台"), httpStatus, body);
    return reading;
}

int ThreadUploadData::progressCallback(void *self, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow)
{
    auto *worker = static_cast<ThreadUploadData *>(self);
    // Noted before a cancel is obeyed: the cancel's message depends on it.
    // libcurl keeps calling while it waits for the reply; the page turns once.
    const bool justSent = ulnow != 0 && ulnow == ultotal && !worker->m_fileSent;
    if (justSent)
        worker->m_fileSent = true;
    if (worker->m_cancelled)
        return 1;
    if (ultotal == 0 && ulnow == 0)
        return 0;
    emit worker->uploadProgress(int(ulnow), int(ultotal));
    if (justSent)
        emit worker->uploadFileFinished();
    return 0;
}
