#include "myupload.h"

#include "bucketstorageclient.h"
#include "curlglobal.h"
#include "myreplytimeout.h"
#include "platformreplies.h"
#include "platformrequest.h"
#include "tokenstorageclient.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MyUpload::MyUpload(QObject *parent)
    : QObject(parent)
{
}

MyUpload::~MyUpload()
{
    if (cloudServer == 1)
        shutdownOss();
}

void MyUpload::copyCredentialsFrom(const MyUpload &other)
{
    cloudServer = other.cloudServer;
    qiniuBucketName = other.qiniuBucketName;
    uploadToken = other.uploadToken;
    qiniuDomain = other.qiniuDomain;
    ossBucketName = other.ossBucketName;
    accessKeyId = other.accessKeyId;
    accessKeySecret = other.accessKeySecret;
    endpoint = other.endpoint;
    ossDomain = other.ossDomain;
    storageTimeoutSeconds = other.storageTimeoutSeconds;
}

void MyUpload::initOss()
{
    m_ossReady = CurlGlobal::ensure();
}

void MyUpload::shutdownOss()
{
    // libcurl stays initialised for the process (another thread may be
    // transferring); there is nothing else to release.
    m_ossReady = false;
}

bool MyUpload::readImageFile(const QString &localPath, QByteArray *content, QString *reason)
{
    // The programs write their images as plain files: a link put at the name
    // is not followed (it would send another file under this one's name),
    // and a pipe is not waited on.
    const int fd = ::open(QFile::encodeName(localPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        *reason = error == ELOOP ? QStringLiteral("文件的位置上是一个链接，不上传")
                                 : QStringLiteral("无法读取文件：%1").arg(QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("不是普通文件，不上传");
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = QStringLiteral("无法读取文件：%1").arg(file.errorString());
        return false;
    }
    const qint64 expected = file.size();
    *content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *reason = QStringLiteral("无法读取文件：%1").arg(file.errorString());
        return false;
    }
    if (content->isEmpty()) {
        *reason = QStringLiteral("文件为空");
        return false;
    }
    if (content->size() != expected) {
        *reason = QStringLiteral("文件读取不完整");
        return false;
    }
    return true;
}

QString MyUpload::objectKeyFor(const QString &examId, const QString &localPath, const QByteArray &content)
{
    const QFileInfo info(localPath);
    QDateTime created = info.birthTime();
    if (!created.isValid())
        created = info.metadataChangeTime();
    if (!created.isValid())
        created = info.lastModified();
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().left(16));
    const int millisecond = created.isValid() ? created.time().msec() : 0;
    return QStringLiteral("%1-%2-%3-%4.%5")
        .arg(digest, examId)
        .arg(millisecond)
        .arg(content.size())
        .arg(info.suffix());
}

QString MyUpload::makeObjectKey(QString examId, QString localPath)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("failed");
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return QStringLiteral("failed");
    return objectKeyFor(examId, localPath, content);
}

QByteArray MyUpload::contentDigest(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

void MyUpload::uploadFileToServer(QString url, QString password, QString examId, int timeoutSeconds,
                                  QString localPath, bool *ok, QString *result, QByteArray *sentDigest)
{
    *ok = false;
    QByteArray content;
    QString reason;
    if (!readImageFile(localPath, &content, &reason)) {
        *result = reason;
        return;
    }

    PlatformMultipart fields;
    fields.add(QStringLiteral("password"), password);
    fields.add(QStringLiteral("exam_id"), examId);
    QHttpMultiPart *body = fields.build();
    // The bytes checked above are the bytes sent; the server always sees "temp.jpg".
    QHttpPart filePart;
    filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=\"file\";filename=\"temp.jpg\""));
    filePart.setBody(content);
    body->append(filePart);

    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Backstop for a guard that cannot fire (the configured limit rules).
    request.setTransferTimeout(PlatformRequest::kTransferTimeoutMs);
    QNetworkReply *reply = manager.post(request, body);
    body->setParent(reply);

    bool timedOut = false;
    auto *guard = new MyReplyTimeout(reply, std::max(0, timeoutSeconds) * 1000);
    QObject::connect(guard, &MyReplyTimeout::timeout, [&timedOut] { timedOut = true; });
    // The pool going away abandons the transfer rather than waiting for it.
    QTimer cancelWatch;
    if (cancel) {
        QPointer<QNetworkReply> watched(reply);
        const std::atomic<bool> *flag = cancel;
        QObject::connect(&cancelWatch, &QTimer::timeout, [watched, flag] {
            if (watched && flag->load() && watched->isRunning())
                watched->abort();
        });
        cancelWatch.start(50);
    }

    QPointer<QNetworkReply> alive(reply);
    PlatformRequest::waitForReply(reply);
    cancelWatch.stop();
    if (timedOut) {
        *result = QStringLiteral("网络链接超时");
        return;
    }
    const QByteArray retryAfter = alive ? alive->rawHeader("Retry-After") : QByteArray();
    const PlatformReply answer = PlatformReply::read(alive.data());
    if (alive)
        alive->deleteLater();
    // Whatever is not the server's own answer (an error status, a login
    // page, an empty body) is told by its status and what it said.
    const QString server = QStringLiteral("图片服务器");
    if (answer.httpStatus == PlatformReplies::kTooManyRequests) {
        *result = QStringLiteral("图片服务器暂时不接收图片（HTTP 429 请求过多），")
            + PlatformReplies::waitThenUploadText(
                PlatformReplies::retryAfterSeconds(retryAfter, QDateTime::currentDateTimeUtc()));
        return;
    }
    if (answer.failed) {
        *result = answer.httpStatus >= 400 ? PlatformReplies::unexpectedReplyText(server, answer.httpStatus, answer.body)
                                           : answer.localServerFailureText();
        return;
    }
    const QJsonObject object = answer.object();
    if (!answer.isObject() || !object.value(QStringLiteral("code")).isDouble()) {
        *result = PlatformReplies::unexpectedReplyText(server, answer.httpStatus, answer.body);
        return;
    }
    const int code = PlatformReply::intValue(object, QStringLiteral("code"));
    if (code != 200) {
        const QString infoText = PlatformReply::anyText(object.value(QStringLiteral("info")));
        *result = QStringLiteral("code:%1:info:%2").arg(code).arg(infoText);
        return;
    }
    const QString path = PlatformReply::textValue(object, QStringLiteral("path"));
    // A success without a path names no stored image.
    if (path.isEmpty()) {
        *result = QStringLiteral("图片服务器回复成功，但没有给出图片路径（path 为空）");
        return;
    }
    *ok = true;
    *result = path;
    if (sentDigest)
        *sentDigest = contentDigest(content);
}

namespace {

// UTF-8 as a lenient server decodes it: an overlong form ("%c0%ae") gives
// the character it spells instead of being refused.
QString decodeLenientUtf8(const QByteArray &bytes)
{
    QString out;
    int i = 0;
    while (i < bytes.size()) {
        const uchar lead = uchar(bytes.at(i));
        int extra = 0;
        uint code = lead;
        if (lead >= 0xC0 && lead < 0xE0) {
            extra = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            extra = 3;
            code = lead & 0x07;
        } else if (lead >= 0x80) {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        bool whole = i + extra < bytes.size();
        for (int k = 1; whole && k <= extra; ++k) {
            const uchar next = uchar(bytes.at(i + k));
            whole = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        if (!whole || code > 0x10FFFF) {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        out += QString::fromUcs4(&code, 1);
        i += extra + 1;
    }
    return out;
}

// Every form a path may take on its way to a file: as sent, after each round
// of percent-decoding (web server, proxy, browser), and each of these with
// look-alike characters folded ("．" is read as ".").
QStringList decodedForms(const QString &path)
{
    QStringList forms;
    QString form = path;
    for (int round = 0; round < 5; ++round) {
        forms << form << form.normalized(QString::NormalizationForm_KC);
        const QString decoded = decodeLenientUtf8(QByteArray::fromPercentEncoding(form.toUtf8()));
        if (decoded == form)
            break;
        form = decoded;
    }
    forms.removeDuplicates();
    return forms;
}

// A segment that some server reads as "." or "..": dots alone, also in front
// of a ";parameter" ("..;" is ".." to them).
bool isDotSegment(const QString &segment)
{
    const QString name = segment.left(segment.indexOf(QLatin1Char(';')));
    return !name.isEmpty() && name.count(QLatin1Char('.')) == name.size();
}

// What is wrong with the path in any of its decoded forms; a `relative` path
// may neither begin at the root nor carry a scheme.
QString formsProblem(const QString &path, bool relative)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    for (const QString &form : decodedForms(path)) {
        for (const QChar c : form) {
            if (c.category() == QChar::Other_Control || c == QLatin1Char('\\'))
                return QStringLiteral("含有不允许的字符");
        }
        if (relative && form.startsWith(QLatin1Char('/')))
            return QStringLiteral("是绝对路径");
        if (relative && scheme.match(form).hasMatch())
            return QStringLiteral("是完整地址");
        for (const QString &segment : form.split(QLatin1Char('/'))) {
            if (isDotSegment(segment))
                return QStringLiteral("指向图片文件夹之外");
        }
    }
    return QString();
}

} // namespace

QString MyUpload::storedPathProblem(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("路径为空");
    const QString problem = formsProblem(path, true);
    if (!problem.isEmpty())
        return problem;
    // Beyond the named dangers, only what an image name of ours (or a
    // store's content hash) is made of passes; anything else may be read
    // some other way by a server on the road.
    static const QRegularExpression nameChars(QStringLiteral("^[A-Za-z0-9._-]+$"));
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty())
            return QStringLiteral("含有空的路径段");
        if (!nameChars.match(segment).hasMatch())
            return QStringLiteral("含有不允许的字符");
    }
    return QString();
}

QString MyUpload::linkProblem(const QString &link)
{
    // Only the part after "scheme://host" is a path on the server.
    QString rest = link;
    const int authority = rest.indexOf(QStringLiteral("://"));
    if (authority >= 0) {
        const int pathStart = rest.indexOf(QLatin1Char('/'), authority + 3);
        rest = pathStart < 0 ? QString() : rest.mid(pathStart);
    }
    return formsProblem(rest, false);
}

bool MyUpload::putFileToQiniu(TokenStorageClient *client, QString key, QString localPath, QString *result,
                              QByteArray *sentDigest)
{
    QByteArray content;
    QString reason;
    if (!readImageFile(localPath, &content, &reason)) {
        *result = QStringLiteral("原因：%1").arg(reason);
        return false;
    }
    std::unique_ptr<TokenStorageClient> own;
    if (!client) {
        own.reset(new TokenStorageClient);
        client = own.get();
    }
    client->setTimeoutSeconds(storageTimeoutSeconds);
    client->setCancelFlag(cancel);
    const TokenStorageClient::Result answer =
        client->putFile(uploadToken, key, content, QFileInfo(localPath).fileName());
    if (!answer.ok) {
        *result = QStringLiteral("原因：%1").arg(answer.error);
        return false;
    }
    *result = answer.hash;
    if (sentDigest)
        *sentDigest = contentDigest(content);
    return true;
}

bool MyUpload::putObjectToOss(QString localPath, QString examId, QString *result, BucketStorageClient *client,
                              QByteArray *sentDigest)
{
    QByteArray content;
    QString reason;
    // The key comes from the same bytes that are stored, so a failed read
    // never names (or overwrites) an object.
    if (!readImageFile(localPath, &content, &reason)) {
        *result = QStringLiteral("原因：%1").arg(reason);
        return false;
    }
    const QString key = objectKeyFor(examId, localPath, content);
    std::unique_ptr<BucketStorageClient> own;
    if (!client) {
        own.reset(new BucketStorageClient(endpoint, accessKeyId, accessKeySecret));
        client = own.get();
    }
    client->setTimeoutSeconds(storageTimeoutSeconds);
    client->setCancelFlag(cancel);
    const BucketStorageClient::Result answer = client->putObject(
        ossBucketName, key, content, BucketStorageClient::contentTypeForSuffix(QFileInfo(localPath).suffix()));
    if (!answer.ok) {
        const QByteArray line = "PutObject fail,code:" + answer.errorCode.toUtf8() + ",message:"
            + answer.message.toUtf8() + ",requestId:" + answer.requestId.toUtf8() + '\n';
        fwrite(line.constData(), 1, size_t(line.size()), stdout);
        fflush(stdout);
        *result = QStringLiteral("原因：%1%2").arg(answer.errorCode, answer.message);
        return false;
    }
    *result = key;
    if (sentDigest)
        *sentDigest = contentDigest(content);
    return true;
}
