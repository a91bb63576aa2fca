/*
 * Builds platform POST bodies, sends them, waits for the reply and turns it into a PlatformReply.
 * PlatformForm and PlatformMultipart only collect ordered fields; encoded() and build() produce
 * the bytes or the QHttpMultiPart when a request is posted. postForm and postMultipart send
 * through baseRequest's timeout and redirect policy and attach limitReplySize's check to each
 * reply. waitForReply spins a local event loop for that one reply, and waitAndRead reads it,
 * schedules its deletion and parses the body, on a worker thread when it is large. The size
 * verdict travels from the check lambda to readUnparsed through the kTooLarge dynamic property on
 * the reply.
 */
#include "platformrequest.h"

#include <QFile>
#include <QFutureWatcher>
#include <QHttpMultiPart>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtConcurrent>
#include <QtGlobal>

// ---------------------------------------------------------------- bodies

PlatformForm &PlatformForm::add(const QString &name, const QString &value)
{
    // Text goes in as UTF-8 bytes; percent-encoding waits for encoded(), so the stored bytes are
    // exactly what arrives.
    return addBytes(name, value.toUtf8());
}

PlatformForm &PlatformForm::addBytes(const QString &name, const QByteArray &value)
{
    // Duplicate names are kept as separate pairs in insertion order; nothing merges or replaces
    // them.
    m_fields.append({name, value});
    return *this;
}

QByteArray PlatformForm::encoded() const
{
    QByteArray out;
    for (const auto &field : m_fields) {
        // The separator goes before every field but the first, so an empty form gives an empty
        // array and a single field gives "a=1" with no trailing '&'.
        if (!out.isEmpty())
            out += '&';
        // Example: name "k" with value "a+b&c" becomes "k=a%2Bb%26c", so the plus and ampersand
        // reach the server as data.
        out += PlatformRequest::percentEncode(field.first.toUtf8());
        out += '=';
        out += PlatformRequest::percentEncode(field.second);
    }
    return out;
}

PlatformMultipart &PlatformMultipart::add(const QString &name, const QString &value)
{
    // Unlike PlatformForm::add, text parts here use the local 8-bit code page, not UTF-8.
    return addBytes(name, value.toLocal8Bit());
}

PlatformMultipart &PlatformMultipart::addBytes(const QString &name, const QByteArray &value)
{
    Part part;
    part.name = name;
    part.value = value;
    m_parts.append(part);
    return *this;
}

PlatformMultipart &PlatformMultipart::addFile(const QString &name, const QString &fileName,
                                              const QString &localPath)
{
    Part part;
    part.name = name;
    part.fileName = fileName;
    part.localPath = localPath;
    // isFile picks the branch in build(); the path is not checked here, only when build() opens
    // it.
    part.isFile = true;
    m_parts.append(part);
    return *this;
}

namespace {

// A name inside the quotes of a Content-Disposition header.
QByteArray quoted(const QString &text)
{
    // Backslashes are doubled before quotes are escaped: the other order would double the
    // backslash just added, so a"b would become "a\\"b" and the quote would end the name early.
    QByteArray bytes = text.toUtf8();
    bytes.replace('\\', "\\\\");
    bytes.replace('"', "\\\"");
    // Line breaks become spaces so a name cannot end the header line and start a new header.
    bytes.replace('\r', ' ');
    bytes.replace('\n', ' ');
    return '"' + bytes + '"';
}

} // namespace

QHttpMultiPart *PlatformMultipart::build(QString *error) const
{
    // Every QFile below is a child of body, so deleting body on a failed open also closes and
    // frees the files opened for earlier parts.
    auto *body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const Part &p : m_parts) {
        QHttpPart part;
        if (p.isFile) {
            auto *file = new QFile(p.localPath, body);
            if (!file->open(QIODevice::ReadOnly)) {
                if (error)
                    *error = file->errorString();
                delete body;
                return nullptr;
            }
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QByteArray("form-data; name=") + quoted(p.name) + ";filename=" + quoted(p.fileName));
            part.setBodyDevice(file);
        } else {
            // File parts get no Content-Type header at all; text parts always say text/plain.
            part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QByteArray("form-data; name=") + quoted(p.name));
            part.setBody(p.value);
        }
        body->append(part);
    }
    return body;
}

// ---------------------------------------------------------------- replies

namespace {

// Dynamic properties of a reply under the size limit.
const char *const kSizeLimited = "omrSizeLimited";
// kSizeLimited marks a reply already wired by limitReplySize, so a second call connects nothing;
// kTooLarge is set just before the abort, so readUnparsed can tell a size abort from any other
// cancellation.
const char *const kTooLarge = "omrReplyTooLarge";

} // namespace

PlatformReply PlatformReply::read(QNetworkReply *reply)
{
    // Split in two so waitAndRead can run parseBody on a worker thread for large bodies.
    PlatformReply out = readUnparsed(reply);
    out.parseBody();
    return out;
}

PlatformReply PlatformReply::readUnparsed(QNetworkReply *reply)
{
    PlatformReply out;
    // waitAndRead passes null when the reply was deleted during the wait; httpStatus stays 0.
    if (!reply) {
        out.failed = true;
        out.errorText = QStringLiteral("网络请求已被取消");
        return out;
    }
    // toInt gives 0 when no HTTP status arrived (connection refused, timeout).
    out.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A reply that finished before anyone watched it is checked here.
    if (reply->property(kTooLarge).toBool() || reply->bytesAvailable() > PlatformRequest::kMaxReplyBytes) {
        out.failed = true;
        out.errorText = PlatformRequest::replyTooLargeText();
        return out;
    }
    // Redirects are followed only when asked, and never to plain HTTP;
    // one that was not followed is no answer to the request.
    const bool redirected = out.httpStatus >= 300 && out.httpStatus < 400;
    // Under the manual policy a 3xx arrives with NoError, caught by the second test: a 302 becomes
    // a failure naming its Location; InsecureRedirectError comes from the safe policy meeting an
    // HTTPS-to-HTTP hop.
    if (reply->error() == QNetworkReply::InsecureRedirectError || (redirected && reply->error() == QNetworkReply::NoError)) {
        out.failed = true;
        out.errorText = PlatformRequest::redirectRefusedText(
            QString::fromUtf8(reply->rawHeader(QByteArrayLiteral("Location"))));
        return out;
    }
    if (reply->error() != QNetworkReply::NoError) {
        out.failed = true;
        out.errorText = reply->errorString();
        // An error status still comes with a body that may say why.
        if (out.httpStatus >= 400)
            out.body = reply->readAll();
        return out;
    }
    out.body = reply->readAll();
    return out;
}

PlatformReply PlatformReply::fromBody(int httpStatus, const QByteArray &body)
{
    PlatformReply out;
    out.httpStatus = httpStatus;
    out.body = body;
    // No network checks apply here, so failed stays false and the body is always parsed.
    out.parseBody();
    return out;
}

void PlatformReply::parseBody()
{
    // A failed reply is never parsed, so json stays false even when an error body is JSON.
    if (failed)
        return;
    // The body is UTF-8 text; broken sequences become U+FFFD, not a refusal.
    QJsonParseError parseError;
    // Example: a body with one invalid byte inside a string still parses, that character turning
    // into U+FFFD.
    document = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8(), &parseError);
    json = parseError.error == QJsonParseError::NoError;
}

QString PlatformReply::codeFailureText() const
{
    // Example: status 500 with error "Internal Server Error" gives "code:500" on one line and the
    // error text on the next.
    return QStringLiteral("code:%1\n%2").arg(httpStatus).arg(errorText);
}

QString PlatformReply::uploadRecordFailureText() const
{
    return QStringLiteral("code:%1 \ninfo:%2").arg(httpStatus).arg(errorText) + QStringLiteral("\n")
        + QStringLiteral("检查之前是否有过数据上传失败");
}

QString PlatformReply::localServerFailureText() const
{
    return QStringLiteral("code:%1:%2").arg(httpStatus).arg(errorText);
}

QString PlatformReply::unreadableText() const
{
    // Trimmed first, so a body of only whitespace counts as empty.
    const QString text = QString::fromUtf8(body).trimmed();
    if (text.isEmpty())
        return QStringLiteral("平台的回复为空（HTTP %1）").arg(httpStatus);
    // Enough of the body to recognise it, not a whole page in a box.
    constexpr int kShown = 200;
    // Example: a 500-character HTML page shows its first 200 characters (UTF-16 units) followed by
    // "……".
    return QStringLiteral("平台的回复无法读取（HTTP %1）：").arg(httpStatus)
        + (text.size() > kShown ? text.left(kShown) + QStringLiteral("……") : text);
}

QString PlatformReply::anyText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return QString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Whole numbers without a fraction or exponent: 403, not 403.0.
        if (qAbs(number) < 1e15 && number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Only arrays and objects remain here: {"a": 1} becomes {"a":1}.
    const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

int PlatformReply::intValue(const QJsonObject &object, const QString &key)
{
    // A missing key, a string such as "5" or any other non-number gives 0.
    return object.value(key).toInt(0);
}

QString PlatformReply::textValue(const QJsonObject &object, const QString &key)
{
    // A non-string gives "": a number 7 under the key reads as "", so anyText is the way to show
    // it.
    return object.value(key).toString();
}

QJsonObject PlatformReply::objectValue(const QJsonObject &object, const QString &key)
{
    return object.value(key).toObject();
}

QJsonArray PlatformReply::arrayValue(const QJsonObject &object, const QString &key)
{
    return object.value(key).toArray();
}

// ---------------------------------------------------------------- host, TLS, URLs

const char *const PlatformRequest::kDefaultHost = "platform.vostra.example";

QString PlatformRequest::host()
{
    // Surrounding spaces are dropped; unset or blank falls back to the built-in host.
    const QString value = qEnvironmentVariable("VOSTRA_PLATFORM_HOST").trimmed();
    if (value.isEmpty())
        return QString::fromLatin1(kDefaultHost);
    // A host name or address, optionally ":port"; nothing that would change
    // the URL's meaning (user info, path, query).
    static const QRegularExpression wellFormed(
        QStringLiteral("^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]{1,5})?$"));
    if (!wellFormed.match(value).hasMatch()) {
        qWarning("VOSTRA_PLATFORM_HOST is not a host or host:port; using the built-in host");
        return QString::fromLatin1(kDefaultHost);
    }
    return value;
}

QString PlatformRequest::extraCaPath()
{
    return qEnvironmentVariable("VOSTRA_EXTRA_CA");
}

bool PlatformRequest::installExtraCa(QString *error)
{
    const QString path = extraCaPath();
    // With the variable unset or empty nothing changes and the call succeeds.
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const QList<QSslCertificate> extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // A file without any PEM certificate is refused rather than silently trusting nothing new.
    if (extra.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1: no PEM certificate").arg(path);
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = config.caCertificates();
    // With on-demand loading the default list is empty; setting a list ends
    // on-demand loading, so the system's CAs go in explicitly.
    if (cas.isEmpty())
        cas = QSslConfiguration::systemCaCertificates();
    bool added = false;
    for (const QSslCertificate &cert : extra) {
        // Certificates are compared by value, so a repeated call finds them all present, added
        // stays false and the default configuration is left alone.
        if (!cas.contains(cert)) {
            cas.append(cert);
            added = true;
        }
    }
    // Only the process-wide default changes, so this has to run before the requests that should
    // trust the extra CAs.
    if (added) {
        config.setCaCertificates(cas);
        QSslConfiguration::setDefaultConfiguration(config);
    }
    return true;
}

QByteArray PlatformRequest::percentEncode(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    // The worst case expands every byte to three.
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const uchar c = uchar(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            // Example: byte 0xE4 becomes "%E4", the high nibble picking 'E' and the low nibble
            // '4'; a space becomes "%20", never "+".
            out += hex[c >> 4];
            out += hex[c & 0x0f];
        }
    }
    return out;
}

bool PlatformRequest::isSafeIdentifier(const QString &text)
{
    // The anchors and + make "" fail, as well as "a/b" and "..".
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return safe.match(text).hasMatch();
}

QUrl PlatformRequest::customerUrl(const QString &customerType, const QString &customerCode, const QString &path,
                                  const PlatformForm &query)
{
    QByteArray url = "https://" + host().toUtf8() + '/' + percentEncode(customerType.toUtf8()) + '/'
        + percentEncode(customerCode.toUtf8()) + path.toUtf8();
    if (!query.isEmpty())
        url += '?' + query.encoded();
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

QUrl PlatformRequest::upgradeUrl(const QString &programWord)
{
    // Lower-cased before encoding: "Scanner" gives ".../upgrade/online/scanner".
    return QUrl::fromEncoded("https://" + host().toUtf8() + "/upgrade/online/"
                                 + percentEncode(programWord.toLower().toUtf8()),
                             QUrl::StrictMode);
}

// ---------------------------------------------------------------- posting and waiting

namespace {

QNetworkRequest baseRequest(const QUrl &url, bool followSafeRedirects)
{
    QNetworkRequest request(url);
    // The safe policy follows only same-or-safer hops; the manual policy leaves every 3xx to
    // readUnparsed, which turns it into a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         followSafeRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                             : QNetworkRequest::ManualRedirectPolicy);
    // The reply is aborted after 120 s with no bytes moving; any traffic restarts the count.
    request.setTransferTimeout(PlatformRequest::kTransferTimeoutMs);
    return request;
}

// Bodies from this size on are parsed on a worker thread.
constexpr int kParseInBackgroundBytes = 256 * 1024;

PlatformReply failedBeforeSending(const QString &text)
{
    PlatformReply reply;
    reply.failed = true;
    reply.errorText = text;
    return reply;
}

} // namespace

QNetworkReply *PlatformRequest::postForm(QNetworkAccessManager *manager, const QUrl &url, const PlatformForm &form,
                                         bool followSafeRedirects)
{
    QNetworkRequest request = baseRequest(url, followSafeRedirects);
    const QByteArray body = form.encoded();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    // The length is the byte count of the encoded body, not a character count.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    QNetworkReply *reply = manager->post(request, body);
    // Attached right after posting so the first header and data signals are already checked.
    limitReplySize(reply);
    return reply;
}

QNetworkReply *PlatformRequest::postMultipart(QNetworkAccessManager *manager, const QUrl &url,
                                              const PlatformMultipart &parts, QString *error)
{
    QHttpMultiPart *body = parts.build(error);
    if (!body)
        return nullptr;
    // Multipart posts always use the manual policy, so any redirect becomes a failure.
    QNetworkReply *reply = manager->post(baseRequest(url, false), body);
    // build() returns an orphan; as the reply's child the body and its open files go when the
    // reply is deleted.
    body->setParent(reply);
    limitReplySize(reply);
    return reply;
}

QString PlatformRequest::replyTooLargeText()
{
    // Integer division of 32 MiB in bytes gives 32.
    return QStringLiteral("平台回复过大（超过 %1 MiB），已中止").arg(kMaxReplyBytes / (1024 * 1024));
}

QString PlatformRequest::redirectRefusedText(const QString &location)
{
    if (location.trimmed().isEmpty())
        return QStringLiteral("平台要求转到另一地址，已拒绝跟随，请求未完成");
    return QStringLiteral("平台要求转到另一地址（%1），已拒绝跟随，请求未完成").arg(location.trimmed());
}

void PlatformRequest::limitReplySize(QNetworkReply *reply)
{
    if (!reply || reply->property(kSizeLimited).toBool())
        return;
    reply->setProperty(kSizeLimited, true);
    // The announced length stops a reply before its body comes; the bytes
    // held stop a chunked or lying one within one read of the limit.
    const auto check = [reply] {
        // After the reply finishes the check does nothing, so late progress signals cannot abort
        // it.
        if (!reply->isRunning())
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        // Example: Content-Length 40,000,000 exceeds 33,554,432, so the reply is aborted at its
        // headers, before any body arrives.
        if ((announced.isValid() && announced.toLongLong() > kMaxReplyBytes) || reply->bytesAvailable() > kMaxReplyBytes) {
            reply->setProperty(kTooLarge, true);
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QIODevice::readyRead, reply, check);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, check);
    // Run once now for data that arrived before the connections were made.
    check();
}

bool PlatformRequest::waitForReply(QNetworkReply *reply, QEventLoop::ProcessEventsFlags flags)
{
    if (!reply)
        return false;
    QPointer<QNetworkReply> alive(reply);
    if (reply->isFinished())
        return true;
    limitReplySize(reply);
    QEventLoop loop;
    // Tied to this reply's signals only, so other replies of the same manager finishing do not end
    // the wait.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec(flags);
    // When destroyed ended the loop, the pointer is null and the caller learns the reply is gone.
    return !alive.isNull();
}

PlatformReply PlatformRequest::waitAndRead(QNetworkReply *reply, QEventLoop::ProcessEventsFlags flags)
{
    QPointer<QNetworkReply> alive(reply);
    if (!waitForReply(reply, flags) || alive.isNull())
        return PlatformReply::read(nullptr);
    PlatformReply out = PlatformReply::readUnparsed(reply);
    // Deletion waits for the event loop; out already holds the body, so the reply is not touched
    // again.
    reply->deleteLater();
    // Example: a 100 KB body is parsed here, a 300 KB one on a worker thread.
    if (out.body.size() < kParseInBackgroundBytes) {
        out.parseBody();
        return out;
    }
    // Parsing megabytes takes a while: the window keeps answering meanwhile.
    QFutureWatcher<PlatformReply> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<PlatformReply>::finished, &loop, &QEventLoop::quit);
    // The lambda holds its own copy of out, parses it on the pool thread and returns it through
    // the future.
    watcher.setFuture(QtConcurrent::run([out]() mutable {
        out.parseBody();
        return out;
    }));
    // A future that already finished skips the loop.
    if (!watcher.isFinished())
        loop.exec(flags);
    return watcher.result();
}

PlatformReply PlatformRequest::postAndRead(QNetworkAccessManager *manager, const QUrl &url, const PlatformForm &form,
                                           bool followSafeRedirects)
{
    // Uses the default AllEvents flags, so the user can keep working on the window while this
    // waits.
    return waitAndRead(postForm(manager, url, form, followSafeRedirects));
}

PlatformReply PlatformRequest::postAndRead(QNetworkAccessManager *manager, const QUrl &url,
                                           const PlatformMultipart &parts)
{
    QString error;
    QNetworkReply *reply = postMultipart(manager, url, parts, &error);
    if (!reply)
        return failedBeforeSending(error);
    return waitAndRead(reply);
}
