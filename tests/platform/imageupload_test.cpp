// Image uploads of the result table against the three stores running
// locally over HTTPS: the local image server, the bucket service (signed PUT)
// and the token service (form upload, after its region lookup). What is posted, what the cells say
// afterwards, the failure texts, a pool of several threads, the hand-off with
// the recognition workers, a cell that changes under an upload, the stop
// entry, the commands refused while a pool runs, and a window that goes away
// under a running pool.

#include "bucketstorageclient.h"
#include "imageuploadservices.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "myupload.h"
#include "mytablewidgetimage.h"
#include "mytablewidgetresult.h"
#include "omrresources.h"
#include "pipelinefixture.h"
#include "platformfixture.h"
#include "settingsfile.h"
#include "tokenstorageclient.h"
#include "uploadsubjectimagethread.h"

#include <QAction>
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

using namespace ImageUploadServices;

namespace {

// Drives the result table's image upload from a real MainWindow against stores served by
// PlatformSimulator. Each test builds an Env, points it at one store with configure, lays out
// columns with setColumns, and fills rows with addRow and pendingCell. It then starts a pool and
// waits for it with waitPoolEnd. A cell waits while its text is kPending and counts as uploaded
// once it reads kDone with a server path in ResultServerPathRole, which storedAt checks against
// what the matching service holds. posts and lookups read back what the simulator received; init
// resets those records, the region cache and every service before each test. m_serial and m_seed
// keep exam ids and image seeds distinct across the run.
const QString kPending = QStringLiteral("×");
const QString kDone = QStringLiteral("√");
const QString kTokenDomain = QStringLiteral("https://img.example/t");
const QString kBucketDomain = QStringLiteral("https://img.example/b");

enum class Store { Local, Token, Bucket };

// Names the rows of the data-driven tests and part of the image file names in testEveryFileOnce;
// the return after the switch only gives a value to an enum value outside the three listed.
QString storeName(Store s)
{
    switch (s) {
    case Store::Local: return QStringLiteral("local");
    case Store::Token: return QStringLiteral("token");
    case Store::Bucket: return QStringLiteral("bucket");
    }
    return QString();
}

// A small JPEG whose bytes differ with the seed.
QByteArray jpegBytes(quint32 seed)
{
    // Every pixel gets noise between 200 and 255 (bounded(56) yields 0 to 55), and the seed is
    // drawn as text on top, so each seed gives different image content; testEveryFileOnce checks
    // the resulting content hashes are all distinct.
    QImage image(240, 80, QImage::Format_Grayscale8);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            line[x] = uchar(200 + random.bounded(56));
    }
    QPainter painter(&image);
    painter.drawText(10, 40, QString::number(seed));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG at quality 80 into the in-memory buffer; if encoding fails the array stays empty and
    // writeImage then reports the write as failed by returning an empty path.
    image.save(&buffer, "JPG", 80);
    return bytes;
}

using TestUtil::fileBytes;

QString logText(MainWindow &w)
{
    return w.textEditLog->toPlainText();
}

// "127.0.0.1:<port>" where nothing listens: a connection there is refused.
QString deadHost()
{
    // Listening with no port given lets the system choose a free one on localhost; closing the
    // listener at once leaves that port with nothing behind it. An empty string means no port
    // could be had, and callers check for that.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return QString();
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

} // namespace

// Registering Store lets QTest::addColumn<Store> and QFETCH carry it through the data tables.
Q_DECLARE_METATYPE(Store)

class ImageUploadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void testProtocolPieces();
    void testObjectKey();
    // Each slot ending in _data fills the rows that QtTest then runs, one at a time, through the
    // slot of the same name.
    void testStoredPathRule_data();
    void testStoredPathRule();
    void testPendingCellsUploaded_data();
    void testPendingCellsUploaded();
    void testFailuresKeepCell_data();
    void testFailuresKeepCell();
    void testUnreadableFilesNeverSent_data();
    void testUnreadableFilesNeverSent();
    void testCertificateChecked_data();
    void testCertificateChecked();
    void testRegionHostsInOrder();
    void testRegionLookupKeptPerBucket();
    void testRegionLookupFailures_data();
    void testRegionLookupFailures();
    void testEveryFileOnce_data();
    void testEveryFileOnce();
    void testRecognitionHandOff();
    void testLostWholeSheetImage_data();
    void testLostWholeSheetImage();
    void testImmediateUploadAfterFailedWholeSheet();
    void testCellChangedUnderUpload();
    void testOnePathOneImage_data();
    void testOnePathOneImage();
    void testStopEntry();
    void testCommandsRefusedWhileUploading();
    void testWindowGoesAwayUnderPool();

private:
    // A window whose result table is filled by hand and pointed at one store.
    struct Env {
        MessageBoxRecorder boxes;
        MainWindow w;
        MyTableWidgetResult *t = nullptr;
        Env() : t(w.tableWidgetResults) {}
        // The destructor body runs before the members are destroyed, so a pool that is still
        // running gets up to 30 s to finish while its window and table still exist.
        ~Env()
        {
            // Never leave a pool behind for the next test.
            (void)QTest::qWaitFor([this] { return t->uploadThreads.isEmpty(); }, 30000);
        }
    };

    void configure(MainWindow &w, Store store);
    void setColumns(MainWindow &w, const QStringList &keys);
    QString writeImage(const QString &name, quint32 seed);
    QTableWidgetItem *pendingCell(const QString &path);
    int addRow(MainWindow &w, const QString &code, const QMap<QString, QTableWidgetItem *> &cells);
    QList<PlatformSimulator::Request> posts(Store store) const;
    // Region lookups the token service was asked for.
    QList<PlatformSimulator::Request> lookups() const { return m_sim.requestsTo(QStringLiteral("/v4/query")); }
    // True when the server path names an object of `store` holding `bytes`.
    bool storedAt(Store store, const QString &examId, const QString &serverPath, const QString &localPath) const;
    // The context menu's image upload, to its end.
    bool uploadFromMenu(MyTableWidgetResult *t);
    // The pool is over only when the flag is cleared and the thread map is empty; checking just
    // one of them could pass while threads are still finishing.
    static bool waitPoolEnd(MyTableWidgetResult *t, int ms = 30000)
    {
        return QTest::qWaitFor([t] { return !t->uploading && t->uploadThreads.isEmpty(); }, ms);
    }

    // Holds the settings file and every image the tests write, for as long as the test object
    // lives.
    QTemporaryDir m_dir;
    PlatformSimulator m_sim;
    LocalImageServer m_local;
    TokenService m_token;
    BucketService m_bucket;
    // Raised by configure, so each Env gets its own exam id.
    int m_serial = 0;
    // Seed for the next jpegBytes image; tests take it with m_seed++ so no two images in the run
    // share a seed.
    quint32 m_seed = 1;
};

void ImageUploadTest::initTestCase()
{
    initOmrResources();
    QVERIFY(m_dir.isValid());
    QString error;
    // startTrusted fills error when the simulator cannot be started, and that text becomes the
    // failure message.
    QVERIFY2(PlatformTest::startTrusted(m_sim, &error), qPrintable(error));
    const QString ini = m_dir.filePath(QStringLiteral("Ardentiq.ini"));
    // The account is a school with customer code S01, which is why init answers the
    // /school/S01/client/ routes.
    PlatformTest::writeIni(ini, {{"Account/CustomerType", "school"},
                                 {"Account/CustomerCode", "S01"},
                                 {"Account/DataKey", "k1"}});
    setSettingsFilePathForTesting(ini);
}

void ImageUploadTest::init()
{
    // The token service's region lookup goes to the simulator, and nothing
    // a previous test looked up is still known.
    qputenv(TokenStorageClient::kQueryHostVariable, m_sim.host().toUtf8());
    TokenStorageClient::clearRegionCache();
    TokenStorageClient::setClockForTesting({});
    m_sim.clearReplies();
    // Any key or version check the window makes against these routes gets code 200, so it cannot
    // fail a test.
    m_sim.setReply(QStringLiteral("/school/S01/client/key-check"),
                   PlatformSimulator::json(QJsonObject{{"code", 200}, {"message", "1001"}}));
    m_sim.setReply(QStringLiteral("/school/S01/client/version-check"),
                   PlatformSimulator::json(QJsonObject{{"code", 200}, {"message", "ok"}}));
    // Each service is cleared of what the previous test left and installed again, since
    // clearReplies has just dropped every route it had set.
    for (ServiceBase *s : std::initializer_list<ServiceBase *>{&m_local, &m_token, &m_bucket})
        s->clear();
    m_local.install(m_sim);
    m_token.install(m_sim);
    m_bucket.install(m_sim);
    // Requests made during setup are dropped, so the counts from posts and lookups in each test
    // start at zero.
    m_sim.clearRequests();
}

void ImageUploadTest::cleanupTestCase()
{
    // Points the settings back at the default path, so nothing after the run reads the temporary
    // file.
    setSettingsFilePathForTesting(QString());
}

// The local server is chosen with localServer; otherwise cloudServer selects the token store (0)
// or the bucket store (1), and for the bucket store the endpoint is the simulator's host. Both
// time limits are kept short so a failing case ends within the tests' waits, and
// testFailuresKeepCell lowers them further for its time-out rows.
void ImageUploadTest::configure(MainWindow &w, Store store)
{
    // Tests of the processing program share the application folder.
    w.examId = QStringLiteral("IMGUP%1").arg(++m_serial);
    w.localServer = store == Store::Local;
    w.localServerAddress = m_sim.baseUrl();
    w.localServerPassword = m_local.password();
    w.sheetUploadTimeout = 5;
    MyUpload &u = w.myUpload;
    u.storageTimeoutSeconds = 10;
    if (store == Store::Token) {
        u.cloudServer = 0;
        u.qiniuBucketName = m_token.bucket();
        u.uploadToken = m_token.issueToken();
        u.qiniuDomain = kTokenDomain;
    } else if (store == Store::Bucket) {
        u.cloudServer = 1;
        u.ossBucketName = m_bucket.bucket();
        u.accessKeyId = m_bucket.keyId();
        u.accessKeySecret = m_bucket.secret();
        u.endpoint = m_sim.host();
        u.ossDomain = kBucketDomain;
    }
}

// resultHeaders and the table's columns must agree, because addRow places cells with
// resultColumnOf and the tests read them back by position: with {考号, 1-1}, item(r, 1) is the 1-1
// cell.
void ImageUploadTest::setColumns(MainWindow &w, const QStringList &keys)
{
    w.resultHeaders = keys;
    w.tableWidgetResults->setColumnCount(keys.size());
    w.tableWidgetResults->setHorizontalHeaderLabels(keys);
}

// Returns an empty path when the file cannot be opened or nothing is written; writing the same
// name twice replaces the earlier image.
QString ImageUploadTest::writeImage(const QString &name, quint32 seed)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpegBytes(seed)) <= 0)
        return QString();
    return path;
}

// A cell waiting for upload: the pending mark, its image file in ResultLocalPathRole, and red
// text, which the failure tests expect to find unchanged after an upload that did not succeed.
QTableWidgetItem *ImageUploadTest::pendingCell(const QString &path)
{
    auto *item = new QTableWidgetItem(kPending);
    item->setData(ResultLocalPathRole, path);
    item->setForeground(QColor(255, 0, 0));
    item->setBackground(QColor(230, 230, 230));
    return item;
}

// Appends a row with the student code in column 0, puts each cell in the column its header key
// names, and returns the new row's index; the table takes ownership of every item passed in.
int ImageUploadTest::addRow(MainWindow &w, const QString &code, const QMap<QString, QTableWidgetItem *> &cells)
{
    MyTableWidgetResult *t = w.tableWidgetResults;
    const int row = t->rowCount();
    t->insertRow(row);
    t->setItem(row, 0, new QTableWidgetItem(code));
    for (auto it = cells.cbegin(); it != cells.cend(); ++it)
        t->setItem(row, w.resultColumnOf(it.key()), it.value());
    return row;
}

// Local uploads are posts to /upload.php and token uploads are form posts to the root path. Bucket
// uploads are matched by a path that starts with the bucket name, which is the path-style URL.
QList<PlatformSimulator::Request> ImageUploadTest::posts(Store store) const
{
    switch (store) {
    case Store::Local: return m_sim.requestsTo(QStringLiteral("/upload.php"));
    case Store::Token: return m_sim.requestsTo(QStringLiteral("/"));
    case Store::Bucket: {
        QList<PlatformSimulator::Request> out;
        for (const PlatformSimulator::Request &r : m_sim.requests()) {
            if (r.path.startsWith(QLatin1Char('/') + m_bucket.bucket() + QLatin1Char('/')))
                out << r;
        }
        return out;
    }
    }
    return {};
}

// The expected server path differs per store: the local server's base URL plus the object's name,
// the token domain plus the file's content hash, or the bucket domain plus makeObjectKey of the
// local file. In each case the service must also hold exactly the local file's current bytes, so a
// cell pointing at another image's object fails.
bool ImageUploadTest::storedAt(Store store, const QString &examId, const QString &serverPath,
                               const QString &localPath) const
{
    const QByteArray bytes = fileBytes(localPath);
    switch (store) {
    case Store::Local: {
        const QString prefix = m_sim.baseUrl() + QLatin1Char('/');
        return serverPath.startsWith(prefix) && m_local.objects().value(serverPath.mid(prefix.size())) == bytes;
    }
    case Store::Token: {
        const QString hash = TokenService::contentHash(bytes);
        return serverPath == kTokenDomain + QLatin1Char('/') + hash && m_token.objects().value(hash) == bytes;
    }
    case Store::Bucket: {
        const QString key = MyUpload::makeObjectKey(examId, localPath);
        return serverPath == kBucketDomain + QLatin1Char('/') + key && m_bucket.objects().value(key) == bytes;
    }
    }
    return false;
}

// ---------------------------------------------------------------- protocol pieces

void ImageUploadTest::testProtocolPieces()
{
    // HMAC-SHA1 (RFC 2202, case 2) and the HTTP date (RFC 7231's example).
    QCOMPARE(BucketStorageClient::sign("Jefe", "what do ya want for nothing?"),
             QByteArray::fromHex("effcdf6ae5eb2fa2d27416d5f184df9c259a7c79").toBase64());
    // The time is given in UTC, and the result must carry the weekday name, a zero-padded day and
    // GMT.
    QCOMPARE(BucketStorageClient::httpDate(QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC)),
             QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"));
    // Four newlines are added after the method, MD5, type and date; the canonical-headers argument
    // brings its own trailing newline, so the resource follows it directly.
    QCOMPARE(BucketStorageClient::stringToSign("PUT", "md5", "image/jpeg", "D", "x-h:1\n", "/b/k"),
             QByteArray("PUT\nmd5\nimage/jpeg\nD\nx-h:1\n/b/k"));

    // Content hash against the service's own computation, across the 4 MiB block edge.
    for (int size : {1, 1000, 4 * 1024 * 1024, 4 * 1024 * 1024 + 1, 9 * 1024 * 1024}) {
        // Setting every 4093rd byte makes the blocks of a large input differ, so a hash that
        // reused or skipped a block would not match; 4 MiB and 4 MiB + 1 put the input exactly at,
        // and one byte past, one block.
        QByteArray data(size, '\0');
        for (int i = 0; i < size; i += 4093)
            data[i] = char(i * 31);
        QCOMPARE(TokenStorageClient::contentHash(data), TokenService::contentHash(data));
    }

    // A named host carries the bucket; an IP address or localhost cannot.
    struct UrlCase { const char *endpoint; const char *url; };
    // A scheme or trailing slash on the endpoint is dropped, and even an http endpoint yields an
    // https URL; the space in the key becomes %20 while its slash is kept.
    const UrlCase cases[] = {
        {"store.example.com", "https://b1.store.example.com/ab%20c/d.jpg"},
        {"https://store.example.com", "https://b1.store.example.com/ab%20c/d.jpg"},
        {"http://store.example.com/", "https://b1.store.example.com/ab%20c/d.jpg"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443/b1/ab%20c/d.jpg"},
        {"localhost:99", "https://localhost:99/b1/ab%20c/d.jpg"},
    };
    for (const UrlCase &c : cases) {
        BucketStorageClient client(QLatin1String(c.endpoint), QStringLiteral("id"), QStringLiteral("secret"));
        QCOMPARE(client.objectUrl(QStringLiteral("b1"), QStringLiteral("ab c/d.jpg")), QByteArray(c.url));
    }

    // An endpoint or bucket that would turn part of itself into user info,
    // a path or another host is refused before anything is sent.
    const int before = m_sim.requests().size();
    // The three inputs are a user-info prefix before the host, a bucket with a dot-dot segment,
    // and a host containing a space.
    for (const auto &bad : {qMakePair(QStringLiteral("a.example.com@") + m_sim.host(), QStringLiteral("b1")),
                            qMakePair(m_sim.host(), QStringLiteral("b1/../x")),
                            qMakePair(m_sim.host() + QStringLiteral(" x"), QStringLiteral("b1"))}) {
        BucketStorageClient client(bad.first, m_bucket.keyId(), m_bucket.secret());
        const BucketStorageClient::Result r = client.putObject(bad.second, QStringLiteral("k.jpg"), "data", "image/jpeg");
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("invalid endpoint or bucket name"));
    }
    // The simulator's request count is unchanged, so each refusal came before any connection.
    QCOMPARE(m_sim.requests().size(), before);
}

void ImageUploadTest::testObjectKey()
{
    const QString path = writeImage(QStringLiteral("key sample.jpg"), 77);
    const QByteArray bytes = fileBytes(path);
    const QString key = MyUpload::makeObjectKey(QStringLiteral("E9"), path);
    // The key is the first 16 hex digits of the file's MD5, the exam id, a number of one to three
    // digits, and the file size in bytes. For example, a 20480-byte file under E9 gives <16
    // hex>-E9-<n>-20480.jpg; only the shape of the middle number is checked.
    const QRegularExpression shape(QStringLiteral("^([0-9a-f]{16})-E9-([0-9]{1,3})-([0-9]+)\\.jpg$"));
    const QRegularExpressionMatch m = shape.match(key);
    QVERIFY2(m.hasMatch(), qPrintable(key));
    QCOMPARE(m.captured(1), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().left(16)));
    QCOMPARE(m.captured(3).toInt(), bytes.size());
    // A file that cannot be read gives the literal key failed, which testUnreadableFilesNeverSent
    // makes sure never reaches the bucket.
    QCOMPARE(MyUpload::makeObjectKey(QStringLiteral("E9"), m_dir.filePath(QStringLiteral("missing.jpg"))),
             QStringLiteral("failed"));
}

// ---------------------------------------------------------------- one pool per store

void ImageUploadTest::testStoredPathRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    // Rows with an empty problem must be accepted; every other row names the one reason
    // storedPathProblem must return.
    QTest::newRow("folder and name") << "E1/2026/0001-1-2.jpg" << QString();
    // Dots inside a name are not a dot segment and are allowed, unlike the three-dot segment
    // further down.
    QTest::newRow("dots inside a name") << "E1/a..b.jpg" << QString();
    QTest::newRow("content hash") << "FnQ-9zJ_kE4cD7cP1-w3u1cBqz2a" << QString();
    QTest::newRow("long path") << QStringLiteral("img/2026/05/28/exam-E1/school_S-42/subjects/")
            + QString(120, QLatin1Char('a')) + QStringLiteral("-1-2.jpg")
                               << QString();
    QTest::newRow("object key") << "0123456789abcdef-E1-417-20480.png" << QString();
    // Beyond the named dangers, only what an image name of ours is made of.
    QTest::newRow("space encoded") << "E1/a%20b.jpg" << "含有不允许的字符";
    // Percent encoding is refused even for a plain letter. Encoded dots or slashes, however, are
    // reported as leaving the folder or as absolute, so those reasons win over the character rule.
    QTest::newRow("encoded letter") << "E1/%61.jpg" << "含有不允许的字符";
    QTest::newRow("chinese folder") << "图片/x.jpg" << "含有不允许的字符";
    QTest::newRow("full-width letters") << "ｅ１/x.jpg" << "含有不允许的字符";
    QTest::newRow("parameter") << "E1/x.jpg;v=1" << "含有不允许的字符";
    QTest::newRow("query") << "E1/x.jpg?a=b" << "含有不允许的字符";
    // A doubled or trailing slash makes an empty segment, which has its own reason.
    QTest::newRow("empty segment") << "E1//x.jpg" << "含有空的路径段";
    QTest::newRow("trailing slash") << "E1/" << "含有空的路径段";
    // Read as ".." by one server or another.
    QTest::newRow("up with parameter") << "..;/..;/etc/passwd" << "指向图片文件夹之外";
    QTest::newRow("up with parameter value") << "E1/..;x=1/..;/etc/passwd" << "指向图片文件夹之外";
    QTest::newRow("overlong utf-8 dots") << "%c0%ae%c0%ae/" << "指向图片文件夹之外";
    QTest::newRow("overlong utf-8, three bytes") << "%e0%80%ae%e0%80%ae/x.jpg" << "指向图片文件夹之外";
    QTest::newRow("full-width dots") << "．．/．．/" << "指向图片文件夹之外";
    QTest::newRow("full-width dots encoded") << "%ef%bc%8e%ef%bc%8e/x.jpg" << "指向图片文件夹之外";
    QTest::newRow("dot leader") << "\u2025/x.jpg" << "指向图片文件夹之外";
    QTest::newRow("three dots") << "E1/.../x.jpg" << "指向图片文件夹之外";
    QTest::newRow("empty") << "" << "路径为空";
    QTest::newRow("up") << "../x.jpg" << "指向图片文件夹之外";
    QTest::newRow("up inside") << "E1/../../x.jpg" << "指向图片文件夹之外";
    QTest::newRow("dot") << "./x.jpg" << "指向图片文件夹之外";
    QTest::newRow("encoded up") << "%2e%2e/x.jpg" << "指向图片文件夹之外";
    QTest::newRow("encoded twice") << "%252e%252e/x.jpg" << "指向图片文件夹之外";
    QTest::newRow("encoded slash") << "..%2fx.jpg" << "指向图片文件夹之外";
    QTest::newRow("absolute") << "/etc/passwd" << "是绝对路径";
    QTest::newRow("encoded absolute") << "%2fetc/passwd" << "是绝对路径";
    QTest::newRow("network path") << "//elsewhere.example/x.jpg" << "是绝对路径";
    QTest::newRow("scheme") << "https://elsewhere.example/x.jpg" << "是完整地址";
    QTest::newRow("other scheme") << "javascript:alert(1)" << "是完整地址";
    QTest::newRow("backslash") << "E1\\x.jpg" << "含有不允许的字符";
    QTest::newRow("encoded backslash") << "E1%5cx.jpg" << "含有不允许的字符";
    QTest::newRow("line break") << "E1/x.jpg\nfoo" << "含有不允许的字符";
}

void ImageUploadTest::testStoredPathRule()
{
    QFETCH(QString, path);
    QFETCH(QString, problem);
    QCOMPARE(MyUpload::storedPathProblem(path), problem);
}

// The same three stores also drive testUnreadableFilesNeverSent and testEveryFileOnce.
void ImageUploadTest::testPendingCellsUploaded_data()
{
    QTest::addColumn<Store>("store");
    for (Store s : {Store::Local, Store::Token, Store::Bucket})
        QTest::newRow(qPrintable(storeName(s))) << s;
}

void ImageUploadTest::testPendingCellsUploaded()
{
    QFETCH(Store, store);
    Env env;
    configure(env.w, store);
    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("客观题总分"), QStringLiteral("1"),
                       QStringLiteral("1-1"), QStringLiteral("1-2"), QStringLiteral("e-1")});
    const QString a = writeImage(QStringLiteral("a.jpg"), m_seed++);
    const QString b = writeImage(QStringLiteral("b.jpg"), m_seed++);
    const QString c = writeImage(QStringLiteral("c.png"), m_seed++);
    const QString d = writeImage(QStringLiteral("d.jpg"), m_seed++);

    // A done cell that already carries a server path, and a blank cell that has a local path but
    // no mark: neither may be posted, even though both point at an existing file.
    auto *done = new QTableWidgetItem(kDone);
    done->setData(ResultLocalPathRole, b);
    done->setData(ResultServerPathRole, QStringLiteral("https://before/b"));
    auto *blank = new QTableWidgetItem(QString());
    blank->setData(ResultLocalPathRole, b);
    // Row 0 mixes a score column, an answer letter, two pending images (one a PNG) and the done
    // cell. Row 1 has one pending image and the blank cell, so exactly three posts are expected.
    addRow(env.w, QStringLiteral("1001"),
           {{QStringLiteral("客观题总分"), new QTableWidgetItem(QStringLiteral("3.00"))},
            {QStringLiteral("1"), new QTableWidgetItem(QStringLiteral("X"))},
            {QStringLiteral("1-1"), pendingCell(a)},
            {QStringLiteral("1-2"), done},
            {QStringLiteral("e-1"), pendingCell(c)}});
    addRow(env.w, QStringLiteral("1002"),
           {{QStringLiteral("1"), new QTableWidgetItem(QStringLiteral("A"))},
            {QStringLiteral("1-2"), pendingCell(d)},
            {QStringLiteral("e-1"), blank}});

    env.t->startUpload(false, 0, 0);
    QVERIFY(env.t->uploading);
    // With the table's default thread count, the pool takes the ideal thread count clamped to 4
    // through 8: two cores give 4 threads, sixteen give 8.
    const int expectedThreads = std::min(8, std::max(4, QThread::idealThreadCount()));
    QCOMPARE(env.t->uploadThreads.size(), expectedThreads);
    // Threads and workers are keyed by the same name, 上传线程 1 to N, which is also each object's
    // name and the name that appears in the log lines checked below.
    for (int k = 1; k <= expectedThreads; ++k) {
        const QString name = QStringLiteral("上传线程 %1").arg(k);
        QVERIFY(env.t->uploadThreads.contains(name));
        QCOMPARE(env.t->uploadThreads.value(name)->objectName(), name);
        QCOMPARE(env.t->uploadWorkers.value(name)->objectName(), name);
    }
    QVERIFY(waitPoolEnd(env.t));
    // The worker map empties along with the thread map when the pool ends.
    QVERIFY(env.t->uploadWorkers.isEmpty());

    // Exactly the three "×" cells were posted; the threads of the pool
    // asked for the token bucket's upload hosts once between them.
    QCOMPARE(posts(store).size(), 3);
    QCOMPARE(lookups().size(), store == Store::Token ? 1 : 0);
    const QList<QPair<QTableWidgetItem *, QString>> uploaded = {
        {env.t->item(0, 3), a}, {env.t->item(0, 5), c}, {env.t->item(1, 4), d}};
    for (const auto &cell : uploaded) {
        QCOMPARE(cell.first->text(), kDone);
        QVERIFY2(storedAt(store, env.w.examId, cell.first->data(ResultServerPathRole).toString(), cell.second),
                 qPrintable(cell.first->data(ResultServerPathRole).toString()));
        QVERIFY(logText(env.w).contains(QStringLiteral("上传成功：") + QFileInfo(cell.second).fileName()));
    }
    // The done cell still has the server path it was given, so it was skipped rather than uploaded
    // again.
    QCOMPARE(env.t->item(0, 4)->data(ResultServerPathRole).toString(), QStringLiteral("https://before/b"));
    QCOMPARE(env.t->item(0, 2)->text(), QStringLiteral("X"));
    QCOMPARE(env.t->item(1, 5)->text(), QString());
    QVERIFY(logText(env.w).contains(QStringLiteral("上传线程 1 结束")));

    if (store == Store::Local) {
        // Every post carries the password and exam id, and the file as "temp.jpg" (the PNG too).
        for (const PlatformSimulator::Request &r : posts(store)) {
            QCOMPARE(r.field(QStringLiteral("password")), m_local.password());
            QCOMPARE(r.field(QStringLiteral("exam_id")), env.w.examId);
            QCOMPARE(r.part(QStringLiteral("file"))->fileName, QStringLiteral("temp.jpg"));
        }
    }
    // A pool that succeeds shows no message box.
    QVERIFY(env.boxes.boxes().isEmpty());
}

// ---------------------------------------------------------------- failures

void ImageUploadTest::testFailuresKeepCell_data()
{
    QTest::addColumn<Store>("store");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("reason"); // fragments of the logged reason, in order

    // The local server's refusals are reported as the code and info fields of its JSON answer.
    QTest::newRow("local refused") << Store::Local << "refused" << QStringList{"code:500:info:磁盘已满"};
    QTest::newRow("local wrong password") << Store::Local << "password" << QStringList{"code:403:info:密码错误"};
    // Anything but the server's own answer is told by its HTTP status and a
    // short form of the body; an error status is never a success.
    QTest::newRow("local not json") << Store::Local << "notjson" << QStringList{"图片服务器的回复无法读取（HTTP 200）：ok\n"};
    QTest::newRow("local http error") << Store::Local << "http500" << QStringList{"图片服务器返回错误（HTTP 500）：{}\n"};
    QTest::newRow("local login page")
        << Store::Local << "raw:200:<html><head><title>用户登录</title></head><body><form>密码</form></body></html>"
        << QStringList{"图片服务器的回复无法读取（HTTP 200）：用户登录\n"};
    QTest::newRow("local error page")
        << Store::Local << "raw:502:<html><head><title>502 Bad Gateway</title></head><body><h1>502</h1></body></html>"
        << QStringList{"图片服务器返回错误（HTTP 502）：502 Bad Gateway\n"};
    QTest::newRow("local success body with error status")
        << Store::Local << "raw:500:{\"code\":200,\"path\":\"E1/x.jpg\"}"
        << QStringList{"图片服务器返回错误（HTTP 500）：{\"code\":200,\"path\":\"E1/x.jpg\"}\n"};
    // An empty body and a JSON body without code are both failures, even under HTTP 200.
    QTest::newRow("local empty body") << Store::Local << "raw:200:" << QStringList{"图片服务器的回复为空（HTTP 200）\n"};
    QTest::newRow("local json without code")
        << Store::Local << "raw:200:{\"path\":\"E1/x.jpg\"}"
        << QStringList{"图片服务器的回复无法读取（HTTP 200）：{\"path\":\"E1/x.jpg\"}\n"};
    // Too busy: the operator waits as long as the server asks, then uploads again.
    QTest::newRow("local busy for 30 s")
        << Store::Local << "busy:30" << QStringList{"图片服务器暂时不接收图片（HTTP 429 请求过多），请等待 30 秒后再上传。"};
    // +600 sends Retry-After as an HTTP date 600 s ahead, which must read as 10 minutes; a plain
    // 86400 must read as 24 hours.
    QTest::newRow("local busy until a time")
        << Store::Local << "busy:+600" << QStringList{"图片服务器暂时不接收图片（HTTP 429 请求过多），请等待 10 分钟后再上传。"};
    QTest::newRow("local busy for a day")
        << Store::Local << "busy:86400" << QStringList{"图片服务器暂时不接收图片（HTTP 429 请求过多），请等待 24 小时后再上传。"};
    // Beyond a day no figure helps the operator.
    QTest::newRow("local busy for thousands of years")
        << Store::Local << "busy:99999999999" << QStringList{"图片服务器暂时不接收图片（HTTP 429 请求过多），请稍后再上传。"};
    QTest::newRow("local busy until next week")
        << Store::Local << "busy:+604800" << QStringList{"图片服务器暂时不接收图片（HTTP 429 请求过多），请稍后再上传。"};
    QTest::newRow("local busy without a wait")
        << Store::Local << "busy:" << QStringList{"图片服务器暂时不接收图片（HTTP 429 请求过多），请稍后再上传。"};
    // Both time-out rows log the same text; the zero row sets the sheet time limit to 0 and may
    // post nothing at all.
    QTest::newRow("local time-out") << Store::Local << "timeout" << QStringList{"网络链接超时"};
    QTest::newRow("local zero time-out") << Store::Local << "zero" << QStringList{"网络链接超时"};
    // A path that would make the link point elsewhere fails that image.
    const QString unusable = QStringLiteral("图片存储返回的路径不可用（%1）：%2");
    QTest::newRow("local path leaves the folder")
        << Store::Local << "path:../../../etc/passwd"
        << QStringList{unusable.arg(QStringLiteral("指向图片文件夹之外"), QStringLiteral("../../../etc/passwd"))};
    QTest::newRow("local path encoded")
        << Store::Local << "path:a/%2e%2E/%2e%2e/x.jpg"
        << QStringList{unusable.arg(QStringLiteral("指向图片文件夹之外"), QStringLiteral("a/%2e%2E/%2e%2e/x.jpg"))};
    QTest::newRow("local path absolute")
        << Store::Local << "path:/etc/passwd" << QStringList{unusable.arg(QStringLiteral("是绝对路径"), QStringLiteral("/etc/passwd"))};
    QTest::newRow("local path with scheme")
        << Store::Local << "path:https://elsewhere.example/x.jpg"
        << QStringList{unusable.arg(QStringLiteral("是完整地址"), QStringLiteral("https://elsewhere.example/x.jpg"))};
    QTest::newRow("local path with backslashes")
        << Store::Local << "path:img\\..\\x.jpg"
        << QStringList{unusable.arg(QStringLiteral("含有不允许的字符"), QStringLiteral("img\\..\\x.jpg"))};
    // These three repeat rows of testStoredPathRule, this time as paths arriving from the server.
    for (const QString &path : {QStringLiteral("..;/..;/etc/passwd"), QStringLiteral("%c0%ae%c0%ae/"),
                                QStringLiteral("．．/．．/")}) {
        QTest::newRow(qPrintable(QStringLiteral("local path %1").arg(path)))
            << Store::Local << QStringLiteral("path:") + path
            << QStringList{unusable.arg(QStringLiteral("指向图片文件夹之外"), path)};
    }
    QTest::newRow("local path with a space")
        << Store::Local << "path:E1/a b.jpg" << QStringList{unusable.arg(QStringLiteral("含有不允许的字符"), QStringLiteral("E1/a b.jpg"))};
    QTest::newRow("local path empty")
        << Store::Local << "path:" << QStringList{"图片服务器回复成功，但没有给出图片路径（path 为空）"};
    // Store reasons follow 原因：; the time-out rows only require their second fragment to appear
    // somewhere after it.
    QTest::newRow("token bad token") << Store::Token << "badtoken" << QStringList{"原因：bad token"};
    QTest::newRow("token expired") << Store::Token << "expired" << QStringList{"原因：expired token"};
    QTest::newRow("token refused") << Store::Token << "refused" << QStringList{"原因：service unavailable"};
    QTest::newRow("token time-out") << Store::Token << "timeout" << QStringList{"原因：", "timed out"};
    // The lookup row fails before any upload, with the token service's bucket name inside the
    // reason.
    QTest::newRow("token lookup refused") << Store::Token << "lookup"
                                          << QStringList{"原因：查询存储空间“exam-forms”的上传地址失败", "no such bucket"};
    // The bucket service's error code and message are joined with no separator, as in AccessDenied
    // followed by bucket closed.
    QTest::newRow("bucket bad signature") << Store::Bucket << "badsignature"
                                          << QStringList{"原因：SignatureDoesNotMatchThe request signature"};
    QTest::newRow("bucket unknown key id") << Store::Bucket << "keyid" << QStringList{"原因：InvalidAccessKeyId"};
    QTest::newRow("bucket refused") << Store::Bucket << "refused" << QStringList{"原因：AccessDeniedbucket closed"};
    QTest::newRow("bucket time-out") << Store::Bucket << "timeout" << QStringList{"原因：ClientError:28", "timed out"};
}

void ImageUploadTest::testFailuresKeepCell()
{
    QFETCH(Store, store);
    QFETCH(QString, scenario);
    QFETCH(QStringList, reason);
    Env env;
    configure(env.w, store);
    MyUpload &u = env.w.myUpload;
    // Both branches of a conditional need a common type, hence the casts to the shared
    // ServiceBase.
    ServiceBase &service = store == Store::Local ? static_cast<ServiceBase &>(m_local)
        : store == Store::Token ? static_cast<ServiceBase &>(m_token) : static_cast<ServiceBase &>(m_bucket);

    // Each branch changes one thing from a working setup: a forced reply from the service, a wrong
    // credential, a shorter time limit, or a failing region lookup.
    if (scenario == QLatin1String("refused")) {
        if (store == Store::Local) {
            service.force(PlatformSimulator::json(QJsonObject{{"code", 500}, {"info", QStringLiteral("磁盘已满")}}));
        } else if (store == Store::Token) {
            service.force(PlatformSimulator::json(QJsonObject{{"error", "service unavailable"}}, 503));
        } else {
            PlatformSimulator::Reply reply;
            reply.status = 403;
            reply.contentType = "application/xml";
            reply.body = BucketService::errorXml(QStringLiteral("AccessDenied"), QStringLiteral("bucket closed"),
                                                 QStringLiteral("R1"));
            service.force(reply);
        }
    } else if (scenario.startsWith(QLatin1String("path:"))) {
        // The store answers success with whatever follows path: as its path.
        service.force(PlatformSimulator::json(QJsonObject{{"code", 200}, {"path", scenario.mid(5)}}));
    } else if (scenario == QLatin1String("password")) {
        env.w.localServerPassword = QStringLiteral("wrong");
    } else if (scenario == QLatin1String("notjson")) {
        PlatformSimulator::Reply reply;
        reply.contentType = "text/html";
        reply.body = "<html>ok</html>";
        service.force(reply);
    } else if (scenario.startsWith(QLatin1String("raw:"))) {
        // "raw:<status>:<body>", sent as an HTML page.
        const int colon = scenario.indexOf(QLatin1Char(':'), 4);
        PlatformSimulator::Reply reply;
        reply.status = scenario.mid(4, colon - 4).toInt();
        reply.contentType = "text/html";
        reply.body = scenario.mid(colon + 1).toUtf8();
        service.force(reply);
    } else if (scenario.startsWith(QLatin1String("busy:"))) {
        // "busy:<seconds>", "busy:+<seconds>" as a date that far ahead, or "busy:" without a wait.
        PlatformSimulator::Reply reply;
        reply.status = 429;
        reply.body = "Too Many Requests";
        const QString wait = scenario.mid(5);
        // The + form turns the seconds into a date; a bare number is sent as it is; an empty wait
        // sends no Retry-After header.
        if (wait.startsWith(QLatin1Char('+')))
            reply.headers = {{"Retry-After", BucketStorageClient::httpDate(QDateTime::currentDateTimeUtc().addSecs(wait.mid(1).toInt()))}};
        else if (!wait.isEmpty())
            reply.headers = {{"Retry-After", wait.toLatin1()}};
        service.force(reply);
    } else if (scenario == QLatin1String("http500")) {
        PlatformSimulator::Reply reply;
        reply.status = 500;
        reply.body = "{}";
        service.force(reply);
    } else if (scenario == QLatin1String("timeout")) {
        // Both limits are 1 s and the service answers after 3 s, so only the limit can end the
        // upload before 2.9 s.
        env.w.sheetUploadTimeout = 1;
        u.storageTimeoutSeconds = 1;
        service.setDelay(3000);
    } else if (scenario == QLatin1String("zero")) {
        // Only the sheet time limit becomes 0; storageTimeoutSeconds stays at 10.
        env.w.sheetUploadTimeout = 0;
    } else if (scenario == QLatin1String("badtoken")) {
        // The token is signed with a secret the service never issued but is valid for another
        // hour, so only the signature is wrong.
        u.uploadToken = TokenService::makeToken(QStringLiteral("AK1"), QStringLiteral("not the issued secret"),
                                                m_token.bucket(), QDateTime::currentSecsSinceEpoch() + 3600);
    } else if (scenario == QLatin1String("expired")) {
        // Issued with -60, a token the service must reject as expired.
        u.uploadToken = m_token.issueToken(-60);
    } else if (scenario == QLatin1String("badsignature")) {
        u.accessKeySecret = QStringLiteral("not the issued secret");
    } else if (scenario == QLatin1String("keyid")) {
        u.accessKeyId = QStringLiteral("nobody");
    } else if (scenario == QLatin1String("lookup")) {
        // Status 631 with this error text is what the lookup row's reason must quote.
        m_sim.setHandler(QStringLiteral("/v4/query"), [](const PlatformSimulator::Request &) {
            return PlatformSimulator::json(QJsonObject{{"error", "no such bucket"}}, 631);
        });
    }

    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1")});
    // The name uses m_seed before it is raised, so the file's name and its content come from the
    // same seed.
    const QString path = writeImage(QStringLiteral("fail-%1.jpg").arg(m_seed), m_seed);
    ++m_seed;
    addRow(env.w, QStringLiteral("2001"), {{QStringLiteral("1-1"), pendingCell(path)}});

    QElapsedTimer clock;
    clock.start();
    env.t->startUpload(false, 0, 0);
    QVERIFY(waitPoolEnd(env.t));
    if (scenario == QLatin1String("timeout"))
        QVERIFY2(clock.elapsed() < 2900, "the time limit did not end the upload");

    // The cell must be untouched: still the pending mark, no server path, and still red.
    QTableWidgetItem *cell = env.t->item(0, 1);
    QCOMPARE(cell->text(), kPending);
    QVERIFY(cell->data(ResultServerPathRole).toString().isEmpty());
    QCOMPARE(cell->foreground().color(), QColor(255, 0, 0));
    const QString log = logText(env.w);
    const QString head = QStringLiteral("上传失败：") + QFileInfo(path).fileName() + QStringLiteral("\n");
    // The head ends in a line break, so reasons are searched only after it, and each fragment must
    // come after the one before.
    const int at = log.indexOf(head);
    QVERIFY2(at >= 0, qPrintable(log));
    int from = at + head.size();
    for (const QString &fragment : reason) {
        const int found = log.indexOf(fragment, from);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(fragment, log)));
        from = found + fragment.size();
    }
    QVERIFY(!log.contains(QStringLiteral("上传成功")));
    // A failed lookup must stop the upload before any post; every other row reached the store at
    // least once, except the zero time limit.
    if (scenario == QLatin1String("lookup"))
        QVERIFY(posts(store).isEmpty());
    else
        QVERIFY(posts(store).size() >= 1 || scenario == QLatin1String("zero"));
}

void ImageUploadTest::testUnreadableFilesNeverSent_data()
{
    testPendingCellsUploaded_data();
}

void ImageUploadTest::testUnreadableFilesNeverSent()
{
    QFETCH(Store, store);
    Env env;
    configure(env.w, store);
    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1"), QStringLiteral("1-2"), QStringLiteral("1-3"),
                       QStringLiteral("1-4"), QStringLiteral("1-5"), QStringLiteral("1-6")});
    const QString missing = m_dir.filePath(QStringLiteral("gone.jpg"));
    const QString empty = m_dir.filePath(QStringLiteral("empty.jpg"));
    // The temporary QFile is opened for writing and closed at the end of the statement, leaving an
    // empty file.
    QFile(empty).open(QIODevice::WriteOnly);
    // A directory bearing an image's name.
    const QString folder = m_dir.filePath(QStringLiteral("folder.jpg"));
    QVERIFY(QDir().mkpath(folder));
    // A link put at an image's name, to another image that decodes, and a
    // pipe that no one writes: neither is followed nor waited on.
    const QString link = m_dir.filePath(QStringLiteral("link-%1.jpg").arg(m_seed));
    QVERIFY(QFile::link(writeImage(QStringLiteral("linked-%1.jpg").arg(m_seed), m_seed + 1), link));
    ++m_seed;
    const QString pipe = m_dir.filePath(QStringLiteral("pipe-%1.jpg").arg(m_seed++));
    // mkfifo with mode 0600 makes a named pipe; opening it for reading would wait for a writer,
    // and none is started here.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString good = writeImage(QStringLiteral("good.jpg"), m_seed++);
    addRow(env.w, QStringLiteral("3001"),
           {{QStringLiteral("1-1"), pendingCell(missing)},
            {QStringLiteral("1-2"), pendingCell(empty)},
            {QStringLiteral("1-3"), pendingCell(folder)},
            {QStringLiteral("1-4"), pendingCell(good)},
            {QStringLiteral("1-5"), pendingCell(link)},
            {QStringLiteral("1-6"), pendingCell(pipe)}});

    env.t->startUpload(false, 0, 0);
    QVERIFY(waitPoolEnd(env.t));

    // Only the readable file went out; nothing is stored under a key made
    // from a failed read.
    QCOMPARE(posts(store).size(), 1);
    QCOMPARE(env.t->item(0, 4)->text(), kDone);
    QVERIFY(logText(env.w).contains(QStringLiteral("文件的位置上是一个链接，不上传")));
    QVERIFY(logText(env.w).contains(QStringLiteral("不是普通文件，不上传")));
    // Columns 1, 2, 3, 5 and 6 hold the missing, empty, folder, link and pipe files; each stays
    // pending and gets a failure line under its own name.
    for (int column : {1, 2, 3, 5, 6}) {
        QCOMPARE(env.t->item(0, column)->text(), kPending);
        const QString name = QFileInfo(env.t->item(0, column)->data(ResultLocalPathRole).toString()).fileName();
        QVERIFY(logText(env.w).contains(QStringLiteral("上传失败：") + name));
    }
    // No object carries the key makeObjectKey returns for an unreadable file, and no stored object
    // is empty.
    QVERIFY(!m_bucket.objects().contains(QStringLiteral("failed")));
    for (const QByteArray &bytes : m_bucket.objects())
        QVERIFY(!bytes.isEmpty());
}

void ImageUploadTest::testCertificateChecked_data()
{
    QTest::addColumn<Store>("store");
    QTest::newRow("token") << Store::Token;
    QTest::newRow("bucket") << Store::Bucket;
}

void ImageUploadTest::testCertificateChecked()
{
    // Without the test CA the local stores' certificates are not trusted, and
    // the storage clients refuse them.
    QFETCH(Store, store);
    // The variable is saved and put back after the block; the Env is scoped inside it so its pool
    // has ended before the CA returns.
    const QByteArray ca = qgetenv("VOSTRA_EXTRA_CA");
    qunsetenv("VOSTRA_EXTRA_CA");
    {
        Env env;
        configure(env.w, store);
        setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1")});
        addRow(env.w, QStringLiteral("4001"),
               {{QStringLiteral("1-1"), pendingCell(writeImage(QStringLiteral("tls.jpg"), m_seed++))}});
        env.t->startUpload(false, 0, 0);
        QVERIFY(waitPoolEnd(env.t));
        QCOMPARE(env.t->item(0, 1)->text(), kPending);
        QVERIFY(logText(env.w).contains(QStringLiteral("上传失败：tls.jpg\n原因：")));
        // The failure reason must mention the certificate, in any case of letters.
        QVERIFY(logText(env.w).contains(QStringLiteral("certificate"), Qt::CaseInsensitive));
    }
    qputenv("VOSTRA_EXTRA_CA", ca);
    // Nothing reached the store's upload path, so the connection failed before any post.
    QVERIFY(posts(store).isEmpty());
}

// ---------------------------------------------------------------- token region lookup

void ImageUploadTest::testRegionHostsInOrder()
{
    // The bucket's own region comes first in the reply and lists its upload
    // hosts, then older ones; a replica region after it is not used. The
    // lookup takes "https://" hosts too; schemes are dropped (the transfer is
    // HTTPS anyway), repeats and malformed names skipped.
    qputenv(TokenStorageClient::kQueryHostVariable, "https://" + m_sim.host().toUtf8() + '/');
    const QString dead = deadHost();
    QVERIFY(!dead.isEmpty());
    const QString host = m_sim.host();
    m_sim.setHandler(QStringLiteral("/v4/query"), [dead, host](const PlatformSimulator::Request &) {
        const QJsonObject own{{"region", "z1"},
                              {"ttl", 600},
                              {"up", QJsonObject{{"domains", QJsonArray{QStringLiteral("https://") + dead, host}},
                                                 {"old", QJsonArray{host, "bad host/x", "old.example"}}}}};
        const QJsonObject replica{{"region", "z2"}, {"ttl", 600}, {"up", QJsonObject{{"domains", QJsonArray{"replica.example"}}}}};
        return PlatformSimulator::json(QJsonObject{{"hosts", QJsonArray{own, replica}}});
    });

    TokenStorageClient client;
    client.setTimeoutSeconds(10);
    const QString token = m_token.issueToken();
    const TokenStorageClient::Hosts hosts = client.uploadHosts(token);
    QVERIFY2(hosts.ok, qPrintable(hosts.error));
    // So the expected list is the dead address without its scheme, then host, then old.example.
    QCOMPARE(hosts.hosts, QStringList({dead, host, QStringLiteral("old.example")}));

    // The lookup is a GET with the token's access key and bucket.
    QCOMPARE(lookups().size(), 1);
    const PlatformSimulator::Request query = lookups().first();
    QCOMPARE(query.method, QByteArray("GET"));
    QCOMPARE(query.queryValue(QStringLiteral("ak")), m_token.accessKey());
    QCOMPARE(query.queryValue(QStringLiteral("bucket")), m_token.bucket());

    // The first host refuses the connection; the file goes to the next one
    // and nowhere else.
    const QByteArray bytes = jpegBytes(m_seed++);
    // The dead address refuses the connection, so putFile moves on to host, and the store sees a
    // single post.
    const TokenStorageClient::Result result = client.putFile(token, QString(), bytes, QStringLiteral("order.jpg"));
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.hash, TokenService::contentHash(bytes));
    QCOMPARE(posts(Store::Token).size(), 1);
    QCOMPARE(m_token.objects().value(result.hash), bytes);
    // Still one lookup: the hosts found above are reused for the upload.
    QCOMPARE(lookups().size(), 1);

    // A host that answers, even with a refusal, is the answer: the next
    // host is not tried.
    m_token.force(PlatformSimulator::json(QJsonObject{{"error", "service unavailable"}}, 503));
    m_sim.clearRequests();
    const TokenStorageClient::Result refused = client.putFile(token, QString(), bytes, QStringLiteral("order.jpg"));
    QVERIFY(!refused.ok);
    QCOMPARE(refused.httpStatus, 503L);
    QCOMPARE(refused.error, QStringLiteral("service unavailable"));
    QCOMPARE(posts(Store::Token).size(), 1);
}

void ImageUploadTest::testRegionLookupKeptPerBucket()
{
    // The test clock counts in thousandths of a second: the 100 s ttl below runs out between 99 *
    // 1000 and 101 * 1000 added to now.
    qint64 now = 5000000;
    TokenStorageClient::setClockForTesting([&now] { return now; });
    // Puts the real clock back however the test leaves, so later tests see real time.
    const auto realClock = qScopeGuard([] { TokenStorageClient::setClockForTesting({}); });
    // Every bucket lives here for 100 s, except "no-ttl", whose answer
    // carries no ttl and so serves one upload only.
    const QString host = m_sim.host();
    m_sim.setHandler(QStringLiteral("/v4/query"), [host](const PlatformSimulator::Request &r) {
        if (r.queryValue(QStringLiteral("bucket")) == QLatin1String("no-ttl"))
            return PlatformSimulator::json(QJsonObject{
                {"hosts", QJsonArray{QJsonObject{{"up", QJsonObject{{"domains", QJsonArray{host}}}}}}}});
        return PlatformSimulator::storageRegion({host}, {}, 100);
    });
    // Tokens differ only in their bucket; all are signed with the service's own key and valid for
    // an hour.
    auto tokenFor = [this](const QString &bucket) {
        return TokenService::makeToken(m_token.accessKey(), m_token.secret(), bucket,
                                       QDateTime::currentSecsSinceEpoch() + 3600);
    };
    auto askedFor = [this] {
        QStringList buckets;
        for (const PlatformSimulator::Request &r : lookups())
            buckets << r.queryValue(QStringLiteral("bucket"));
        return buckets;
    };
    const QString own = m_token.bucket();

    // Two uploads to one bucket, from two clients (two upload threads), ask once.
    TokenStorageClient first, second;
    const TokenStorageClient::Result a = first.putFile(tokenFor(own), QString(), jpegBytes(m_seed++), QStringLiteral("a.jpg"));
    QVERIFY2(a.ok, qPrintable(a.error));
    const TokenStorageClient::Result b = second.putFile(tokenFor(own), QString(), jpegBytes(m_seed++), QStringLiteral("b.jpg"));
    QVERIFY2(b.ok, qPrintable(b.error));
    QCOMPARE(posts(Store::Token).size(), 2);
    QCOMPARE(askedFor(), QStringList({own}));

    // Another bucket asks again; the first one's answer still holds.
    QVERIFY(first.uploadHosts(tokenFor(QStringLiteral("other"))).ok);
    QVERIFY(second.uploadHosts(tokenFor(own)).ok);
    QCOMPARE(askedFor(), QStringList({own, QStringLiteral("other")}));

    // Until the ttl runs out.
    now += 99 * 1000;
    QVERIFY(first.uploadHosts(tokenFor(own)).ok);
    QCOMPARE(lookups().size(), 2);
    // At 101 s it has run out: the next call asks once more, and the call after it reuses that new
    // answer.
    now += 2 * 1000;
    QVERIFY(first.uploadHosts(tokenFor(own)).ok);
    QVERIFY(first.uploadHosts(tokenFor(own)).ok);
    QCOMPARE(askedFor(), QStringList({own, QStringLiteral("other"), own}));

    // Without a ttl nothing is kept.
    QVERIFY(first.uploadHosts(tokenFor(QStringLiteral("no-ttl"))).ok);
    QVERIFY(first.uploadHosts(tokenFor(QStringLiteral("no-ttl"))).ok);
    QCOMPARE(askedFor().count(QStringLiteral("no-ttl")), 2);
}

void ImageUploadTest::testRegionLookupFailures_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QStringList>("reason"); // fragments of the error, in order
    QTest::addColumn<int>("asked");          // lookups made
    QTest::addColumn<bool>("retry");         // the same token works once the lookup is mended

    const QString failed = QStringLiteral("查询存储空间“exam-forms”的上传地址失败：");
    QTest::newRow("unknown bucket") << "elsewhere" << QStringList{"查询存储空间“elsewhere”的上传地址失败：HTTP 631 no such bucket"}
                                    << 1 << false;
    QTest::newRow("server error") << "http500" << QStringList{failed + "HTTP 500"} << 1 << true;
    QTest::newRow("not json") << "notjson" << QStringList{failed + "应答不是 JSON 对象"} << 1 << true;
    QTest::newRow("no region") << "empty" << QStringList{failed + "应答中没有上传地址"} << 1 << true;
    QTest::newRow("no usable host") << "badhosts" << QStringList{failed + "应答中没有上传地址"} << 1 << true;
    // -1 leaves the number of lookups unchecked for a dropped connection.
    QTest::newRow("dropped connection") << "dropped" << QStringList{failed} << -1 << true;
    // The plain http query host is refused before anything is sent, so no lookup is counted.
    QTest::newRow("plain http query host") << "plainhttp" << QStringList{failed + "区域查询地址不是 HTTPS，已拒绝：http://"}
                                           << 0 << true;
    // Both token rows fail before any lookup, and retrying the same token cannot help, so retry is
    // false.
    QTest::newRow("unreadable token") << "badtoken" << QStringList{"上传凭证无法读取"} << 0 << false;
    QTest::newRow("token without scope") << "noscope" << QStringList{"上传凭证无法读取"} << 0 << false;
}

void ImageUploadTest::testRegionLookupFailures()
{
    // A lookup that fails fails the upload with a reason naming the bucket;
    // nothing is posted anywhere and the failure is not kept.
    QFETCH(QString, scenario);
    QFETCH(QStringList, reason);
    QFETCH(int, asked);
    QFETCH(bool, retry);

    QString token = m_token.issueToken();
    auto answer = [this](const PlatformSimulator::Reply &reply) {
        // Replaces the /v4/query handler with one that returns this reply to every lookup.
        m_sim.setHandler(QStringLiteral("/v4/query"), [reply](const PlatformSimulator::Request &) { return reply; });
    };
    if (scenario == QLatin1String("elsewhere")) {
        token = TokenService::makeToken(m_token.accessKey(), m_token.secret(), QStringLiteral("elsewhere"),
                                        QDateTime::currentSecsSinceEpoch() + 3600);
    } else if (scenario == QLatin1String("http500")) {
        PlatformSimulator::Reply reply;
        reply.status = 500;
        reply.body = "{}";
        answer(reply);
    } else if (scenario == QLatin1String("notjson")) {
        PlatformSimulator::Reply reply;
        reply.contentType = "text/html";
        reply.body = "<html>ok</html>";
        answer(reply);
    } else if (scenario == QLatin1String("empty")) {
        answer(PlatformSimulator::json(QJsonObject{{"hosts", QJsonArray{}}}));
    } else if (scenario == QLatin1String("badhosts")) {
        // Every host offered is malformed or empty, so the reply counts as having no upload
        // address.
        answer(PlatformSimulator::storageRegion({QStringLiteral("evil.example/x@y"), QString()},
                                                {QStringLiteral("a b")}));
    } else if (scenario == QLatin1String("dropped")) {
        PlatformSimulator::Reply reply;
        reply.dropConnection = true;
        answer(reply);
    } else if (scenario == QLatin1String("plainhttp")) {
        qputenv(TokenStorageClient::kQueryHostVariable, "http://" + m_sim.host().toUtf8());
    } else if (scenario == QLatin1String("badtoken")) {
        token = QStringLiteral("demo-token");
    } else if (scenario == QLatin1String("noscope")) {
        // A token whose policy has a deadline but no scope, which the client must refuse to read.
        const QByteArray policy = QByteArray(R"({"deadline":4102444800})").toBase64(QByteArray::Base64UrlEncoding);
        token = QStringLiteral("AK1:c2lnbg==:") + QString::fromLatin1(policy);
    }

    TokenStorageClient client;
    client.setTimeoutSeconds(10);
    const TokenStorageClient::Result result = client.putFile(token, QString(), jpegBytes(m_seed++), QStringLiteral("f.jpg"));
    QVERIFY(!result.ok);
    int from = 0;
    for (const QString &fragment : reason) {
        const int found = result.error.indexOf(fragment, from);
        QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing \"%1\" in \"%2\"").arg(fragment, result.error)));
        from = found + fragment.size();
    }
    // A failed lookup posts nothing anywhere.
    QVERIFY(posts(Store::Token).isEmpty());
    if (asked >= 0)
        QCOMPARE(lookups().size(), asked);

    if (!retry)
        return;
    // Once the lookup answers again, the same token asks again and uploads.
    qputenv(TokenStorageClient::kQueryHostVariable, m_sim.host().toUtf8());
    m_token.install(m_sim);
    m_sim.clearRequests();
    const TokenStorageClient::Result again = client.putFile(token, QString(), jpegBytes(m_seed++), QStringLiteral("g.jpg"));
    QVERIFY2(again.ok, qPrintable(again.error));
    QCOMPARE(lookups().size(), 1);
    QCOMPARE(posts(Store::Token).size(), 1);
}

// ---------------------------------------------------------------- several threads

void ImageUploadTest::testEveryFileOnce_data()
{
    testPendingCellsUploaded_data();
}

void ImageUploadTest::testEveryFileOnce()
{
    QFETCH(Store, store);
    Env env;
    configure(env.w, store);
    // Eight threads for 120 cells, so several threads take cells at the same time.
    env.t->uploadThreadCount = 8;
    const int rows = 24, blocks = 5;
    QStringList keys{QStringLiteral("考号")};
    for (int b = 1; b <= blocks; ++b)
        keys << QStringLiteral("1-%1").arg(b);
    setColumns(env.w, keys);
    // Keyed by content hash, so a duplicate image would shrink the map; the size check below rules
    // that out.
    QHash<QString, QString> pathOf; // content hash -> local path
    for (int r = 0; r < rows; ++r) {
        QMap<QString, QTableWidgetItem *> cells;
        for (int b = 1; b <= blocks; ++b) {
            const QString path =
                writeImage(QStringLiteral("many-%1-%2-%3.jpg").arg(storeName(store)).arg(r).arg(b), m_seed++);
            pathOf.insert(TokenService::contentHash(fileBytes(path)), path);
            cells.insert(QStringLiteral("1-%1").arg(b), pendingCell(path));
        }
        addRow(env.w, QString::number(5000 + r), cells);
    }
    QCOMPARE(pathOf.size(), rows * blocks);

    env.t->startUpload(false, 0, 0);
    // uploadThreadCount overrides the default pool size.
    QCOMPARE(env.t->uploadThreads.size(), 8);
    QVERIFY(waitPoolEnd(env.t, 60000));

    // Each file went out exactly once.
    const QList<PlatformSimulator::Request> sent = posts(store);
    QCOMPARE(sent.size(), rows * blocks);
    QCOMPARE(lookups().size(), store == Store::Token ? 1 : 0);
    QSet<QString> seen;
    for (const PlatformSimulator::Request &r : sent) {
        // Bucket PUTs carry the file as the whole body; the other stores send it in the form's
        // file part.
        const QByteArray body = store == Store::Bucket ? r.body : r.part(QStringLiteral("file"))->body;
        const QString hash = TokenService::contentHash(body);
        QVERIFY(pathOf.contains(hash));
        QVERIFY2(!seen.contains(hash), "a file was posted twice");
        seen.insert(hash);
    }
    for (int r = 0; r < rows; ++r) {
        for (int b = 1; b <= blocks; ++b) {
            QTableWidgetItem *cell = env.t->item(r, b);
            QCOMPARE(cell->text(), kDone);
            QVERIFY(storedAt(store, env.w.examId, cell->data(ResultServerPathRole).toString(),
                             cell->data(ResultLocalPathRole).toString()));
        }
    }
    // Each of the eight threads logs its own end.
    for (int k = 1; k <= 8; ++k)
        QVERIFY(logText(env.w).contains(QStringLiteral("上传线程 %1 结束").arg(k)));
}

// ---------------------------------------------------------------- recognition hand-off

void ImageUploadTest::testRecognitionHandOff()
{
    Env env;
    configure(env.w, Store::Token);
    env.t->uploadThreadCount = 4;
    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1"), QStringLiteral("1-2"), QStringLiteral("2-1")});
    for (int r = 0; r < 4; ++r) {
        const int row = addRow(env.w, QString::number(6000 + r),
               {{QStringLiteral("1-1"), pendingCell(writeImage(QStringLiteral("h%1a.jpg").arg(r), m_seed++))},
                {QStringLiteral("1-2"), pendingCell(writeImage(QStringLiteral("h%1b.jpg").arg(r), m_seed++))},
                {QStringLiteral("2-1"), pendingCell(writeImage(QStringLiteral("h%1c.jpg").arg(r), m_seed++))}});
        // Rows 0 to 2 are whole sheets (their page paths in place); row 3's
        // sheet failed at its end and waits for the next run.
        env.t->item(row, 0)->setData(ResultSheetStateRole, r < 3 ? QVariant(QStringList{QStringLiteral("p.jpg")})
                                                                 : QVariant(true));
    }

    // The failed sheet is accepted with nothing sent: the next run reads it
    // again and sends its images then.
    const int columns = env.t->columnCount();
    bool ok = false;
    env.t->processThreadStartUpload(3, 3 * columns, &ok);
    QVERIFY(ok);
    QVERIFY(!env.t->uploading);
    QVERIFY(env.t->uploadThreads.isEmpty());
    // A 400 ms delay keeps row 1's pool running while the next two calls are made.
    m_token.setDelay(400);

    // A worker hands over row 1; the pool is limited to that row.
    ok = false;
    env.t->processThreadStartUpload(1, 1 * columns, &ok);
    QVERIFY(ok);
    QVERIFY(env.t->uploading);

    // While it runs, another worker's request and the table's own command
    // start nothing and leave the flag set.
    ok = false;
    env.t->processThreadStartUpload(2, 2 * columns, &ok);
    QVERIFY(!ok);
    env.t->startUpload(false, 0, 0);
    QVERIFY(env.t->uploading);
    // The pool size stays at 4, so neither refused call added threads.
    QCOMPARE(env.t->uploadThreads.size(), 4);

    QVERIFY(waitPoolEnd(env.t));
    // Only row 1's three cells were posted: rows 0 and 2 were never handed over, and row 3 was
    // accepted without sending.
    QCOMPARE(posts(Store::Token).size(), 3);
    for (int c = 1; c <= 3; ++c) {
        QCOMPARE(env.t->item(0, c)->text(), kPending);
        QCOMPARE(env.t->item(1, c)->text(), kDone);
        QCOMPARE(env.t->item(2, c)->text(), kPending);
        QCOMPARE(env.t->item(3, c)->text(), kPending);
    }
    // A pool for one student ends quietly.
    QVERIFY(!logText(env.w).contains(QStringLiteral(" 结束")));
}

// Finds the upload entry by its exact text, triggers it and waits for the pool; returns false when
// the entry is missing or the pool does not end within 30 s.
bool ImageUploadTest::uploadFromMenu(MyTableWidgetResult *t)
{
    t->fillContextMenu();
    for (QAction *action : t->contextMenu->actions()) {
        if (action->text() == QStringLiteral("上传主观题图片(&U)")) {
            action->trigger();
            return waitPoolEnd(t);
        }
    }
    return false;
}

// ---------------------------------------------------------------- whole-sheet images lost or damaged on the disk

namespace {

// The image the program makes of a page: its grey image binarised with Otsu.
cv::Mat wholeSheetOf(const QString &pagePath)
{
    cv::Mat grey = TestUtil::readGrey(pagePath);
    // With THRESH_OTSU the threshold argument 0 is ignored and the level is computed from the
    // image.
    cv::threshold(grey, grey, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    return grey;
}

// A pipe's other end, held open for writing on a thread of its own: that
// open returns only once someone opens the pipe for reading, which is then
// known, and the reader sees the pipe end instead of waiting on it.
class PipeReaderWatch {
public:
    // The thread's blocking open is the detector: it returns only once some reader opens the pipe.
    explicit PipeReaderWatch(const QString &path) : m_path(QFile::encodeName(path))
    {
        m_thread = std::thread([this] {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
            if (fd >= 0) {
                // Set only if the open returned before finish began, so the wake-up caused by
                // finish's own read open is not counted.
                if (!m_ending)
                    m_opened = true;
                ::close(fd);
            }
        });
    }
    ~PipeReaderWatch() { finish(); }
    // Whether anybody opened the pipe for reading; ends the watch.
    bool finish()
    {
        if (m_thread.joinable()) {
            // m_ending is set before finish opens the pipe itself, so its own open cannot pass for
            // the reader being watched; the non-blocking read open then releases the writer's open
            // so that join returns.
            m_ending = true;
            const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            m_thread.join();
            if (fd >= 0)
                ::close(fd);
        }
        // Once joined, the thread is no longer joinable, so a second call, such as the
        // destructor's, just returns the stored answer.
        return m_opened;
    }

private:
    QByteArray m_path;
    std::thread m_thread;
    // Both flags are written by the watching thread and read here, hence atomic.
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_opened{false};
};

} // namespace

void ImageUploadTest::testLostWholeSheetImage_data()
{
    // What stands at the name of student 8102's second whole-sheet image
    // when the upload starts, and whether its page image is still there.
    QTest::addColumn<QString>("found");
    // pageGone also removes student 8102's second page image, so the whole-sheet image cannot be
    // made again from it.
    QTest::addColumn<bool>("pageGone");
    QTest::newRow("page image kept") << "removed" << false;
    QTest::newRow("page image gone too") << "removed" << true;
    QTest::newRow("cut short") << "cut" << false;
    QTest::newRow("cut short, page image gone") << "cut" << true;
    QTest::newRow("garbled in place, same size") << "garbled" << false;
    QTest::newRow("link to another student's image") << "link" << false;
    QTest::newRow("link, page image gone") << "link" << true;
    QTest::newRow("folder in its place") << "folder" << false;
    QTest::newRow("pipe in its place") << "pipe" << false;
}

void ImageUploadTest::testLostWholeSheetImage()
{
    QFETCH(QString, found);
    QFETCH(bool, pageGone);
    Env env;
    configure(env.w, Store::Token);
    // Whole-sheet upload with two pages per sheet; after buildResultHeaders, the tests read the
    // e-1 and e-2 columns.
    env.w.entireSheetUpload = true;
    env.w.pagesPerSheet = 2;
    env.w.buildResultHeaders();
    // The exam folder is the program's, beside its executable: whatever an
    // earlier run left in the way is gone first.
    QVERIFY(QDir(env.w.examFolder() + QStringLiteral("/entires")).removeRecursively());
    QVERIFY(env.w.createExamFolder());
    const QStringList codes{QStringLiteral("8101"), QStringLiteral("8102")};
    QStringList pages;
    for (const QString &code : codes) {
        const QStringList sheet{writeImage(code + QStringLiteral("-p1.jpg"), m_seed++),
                                writeImage(code + QStringLiteral("-p2.jpg"), m_seed++)};
        int row = -1;
        // row comes back from setCode and is passed to processForOneStudentSuccessed with the
        // student's two pages.
        env.w.setCode(-1, code, 7, &row);
        env.w.processForOneStudentSuccessed(-1, -1, row, sheet);
        pages << sheet;
    }
    const int e2 = env.w.resultColumnOf(QStringLiteral("e-2"));
    // Both students must have an e-2 cell: row 1's file is the one damaged, and row 0's is the
    // link target whose bytes are checked at the end.
    QVERIFY(env.t->item(0, e2) && env.t->item(1, e2));
    const QString lost = env.t->item(1, e2)->data(ResultLocalPathRole).toString();
    const QString other = env.t->item(0, e2)->data(ResultLocalPathRole).toString();
    const QByteArray otherBytes = fileBytes(other);
    const QByteArray lostBytes = fileBytes(lost);
    std::unique_ptr<PipeReaderWatch> pipeWatch;
    if (found == QLatin1String("garbled")) {
        // Its middle third overwritten: the same file, the same size.
        const int third = lostBytes.size() / 3;
        QFile garbled(lost);
        QVERIFY(garbled.open(QIODevice::ReadWrite) && garbled.seek(third));
        QCOMPARE(garbled.write(QByteArray(third, '\x55')), qint64(third));
    } else {
        // Every other case starts from the file removed, then puts its replacement at the same
        // name.
        QVERIFY(QFile::remove(lost));
    }
    if (found == QLatin1String("cut")) {
        // Cut by hand to its first 2,000 bytes.
        QFile cut(lost);
        QVERIFY(lostBytes.size() > 2000 && cut.open(QIODevice::WriteOnly));
        QCOMPARE(cut.write(lostBytes.left(2000)), qint64(2000));
    } else if (found == QLatin1String("link")) {
        QVERIFY(QFile::link(other, lost));
    } else if (found == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(lost));
    } else if (found == QLatin1String("pipe")) {
        QCOMPARE(::mkfifo(QFile::encodeName(lost).constData(), 0600), 0);
        pipeWatch.reset(new PipeReaderWatch(lost));
    }
    if (pageGone)
        QVERIFY(QFile::remove(pages.at(3)));
    env.w.textEditLog->clear();

    QVERIFY(uploadFromMenu(env.t));
    // The image can be made again only when its page exists and no folder or pipe holds the name;
    // a removed, cut, garbled or linked file does not prevent that.
    const bool remade = !pageGone && found != QLatin1String("folder") && found != QLatin1String("pipe");
    QString line;
    QString advice = QStringLiteral("请把答卷图片放回原处后再上传；找不回的，请重新扫描该学生的答卷并识别处理。");
    const QString pageLost = QStringLiteral("答卷图片不存在：") + pages.at(3);
    if (found == QLatin1String("removed"))
        line = QStringLiteral("考号 8102 第 2 页：整卷图片无法生成：答卷图片读取失败（%1）").arg(pageLost);
    else if (found == QLatin1String("cut"))
        line = QStringLiteral("考号 8102 第 2 页：整卷图片无法生成：答卷图片读取失败（整卷图片已损坏，不是完整的 PNG 图片：%1；%2）")
                   .arg(lost, pageLost);
    else if (found == QLatin1String("link"))
        line = QStringLiteral("考号 8102 第 2 页：整卷图片无法生成：答卷图片读取失败（整卷图片的位置上是一个链接：%1；%2）")
                   .arg(lost, pageLost);
    if (found == QLatin1String("folder") || found == QLatin1String("pipe")) {
        line = QStringLiteral("考号 8102 第 2 页：整卷图片无法保存：文件名已被一个%1占用（%2）")
                   .arg(found == QLatin1String("folder") ? QStringLiteral("文件夹") : QStringLiteral("管道（FIFO）"), lost);
        advice = QStringLiteral("请把占用该文件名的文件夹、管道等删除、移走或改名后再上传。");
    }
    // Nothing fails to read: the image is made again, or its page is named
    // once, with what helps.
    QVERIFY2(!logText(env.w).contains(QStringLiteral("上传失败")), qPrintable(logText(env.w)));
    // Four images when remade, two per student; otherwise three, with 8102's second image left
    // out.
    QCOMPARE(posts(Store::Token).size(), remade ? 4 : 3);
    if (remade) {
        QVERIFY(!logText(env.w).contains(QStringLiteral("整卷图片")));
        QCOMPARE(env.t->item(1, e2)->data(ResultLocalPathRole).toString(), lost);
        // The link has been replaced by a real file at the same name.
        QVERIFY(!QFileInfo(lost).isSymLink());
        QVERIFY(env.w.completeEntireSheets().isEmpty());
    } else {
        // Named exactly once in the log, followed by the advice for that case.
        QCOMPARE(logText(env.w).count(QStringLiteral("考号 8102 第 2 页")), 1);
        QVERIFY2(logText(env.w).contains(QStringLiteral("以下学生的整卷图片仍未生成，本次不会上传：\n") + line
                                          + QLatin1Char('\n') + advice),
                 qPrintable(logText(env.w)));
        // 8102's e-2 cell does not exist until its image has been made.
        QVERIFY(!env.t->item(1, e2));
        // What could not be made again is left as it was; the link is followed by nothing.
        if (pageGone)
            QCOMPARE(QFileInfo(lost).isSymLink(), found == QLatin1String("link"));

        // The data upload says the same, once, and sends nothing.
        env.w.textEditLog->clear();
        // uploadData refuses with one message box that quotes the same line and advice.
        env.w.uploadData();
        QCOMPARE(env.boxes.count(), 1);
        QCOMPARE(env.boxes.last().text,
                 QStringLiteral("有 1 位学生的整卷图片没有生成，不能上传数据：\n") + line + QLatin1Char('\n') + advice);
        QCOMPARE(logText(env.w).count(QStringLiteral("考号 8102 第 2 页")), 1);

        // What was in the way is left to the operator; once it has gone (or
        // the page is back), the next upload makes the image and sends it.
        if (pipeWatch)
            QVERIFY2(!pipeWatch->finish(), "the pipe was opened for reading");
        if (found == QLatin1String("folder"))
            QVERIFY(QFileInfo(lost).isDir() && QDir().rmdir(lost));
        else if (found == QLatin1String("pipe"))
            QVERIFY(QFile::remove(lost));
        if (pageGone)
            QVERIFY(QFile::copy(pages.at(2), pages.at(3)));
        QVERIFY(uploadFromMenu(env.t));
        QCOMPARE(posts(Store::Token).size(), 4);
    }
    // Each student's cells hold what went up for them: the image of their own page.
    for (int r = 0; r < 2; ++r) {
        for (int page = 1; page <= 2; ++page) {
            const QTableWidgetItem *cell = env.t->item(r, env.w.resultColumnOf(QStringLiteral("e-%1").arg(page)));
            QCOMPARE(cell->text(), kDone);
            const QString local = cell->data(ResultLocalPathRole).toString();
            QVERIFY(storedAt(Store::Token, env.w.examId, cell->data(ResultServerPathRole).toString(), local));
            const QByteArray bytes = fileBytes(local);
            const cv::Mat sent = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
            // Pixel for pixel, each sent image must equal the Otsu image of the page it was made
            // from.
            QCOMPARE(TestUtil::differingPixels(sent, wholeSheetOf(pages.at(r * 2 + page - 1))), 0);
        }
    }
    // The other student's image is never written through a link.
    QCOMPARE(fileBytes(other), otherBytes);
}

// ---------------------------------------------------------------- immediate upload and a sheet failed at its end

void ImageUploadTest::testImmediateUploadAfterFailedWholeSheet()
{
    PipelineFixture fx(SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150),
                       m_dir.filePath(QStringLiteral("immediate")));
    QVERIFY2(fx.ok(), qPrintable(fx.error()));
    const int sheets = 6;
    QStringList codes;
    for (int s = 0; s < sheets; ++s) {
        StudentMarks m = StudentMarks::random(fx.spec(), quint32(90 + s));
        m.code = QString::number(3200000000LL + s);
        codes << m.code;
        fx.addStudent(m.code, 700 + s);
        fx.writeStudent(m, Distortion(), s);
    }
    Env env;
    configure(env.w, Store::Token);
    env.t->uploadThreadCount = 4;
    env.w.sheetUpload = true;
    env.w.entireSheetUpload = true;
    env.w.templateDoc.Parse(fx.renderer().templateXml().constData());
    env.w.answerSettings = fx.answerSettings;
    env.w.optionalAnswerSettings = fx.optionalAnswerSettings;
    env.w.studentHash = fx.roster;
    MainWindow::ExamSelection selection;
    selection.examId = env.w.examId;
    selection.imageSavePath = fx.examDir() + QStringLiteral("/scans");
    QVERIFY(env.w.openExam(selection));
    // Each sheet contributes two page images to the image table.
    QCOMPARE(env.w.tableWidgetImages->rowCount(), sheets * 2);

    // Page 2's whole-sheet image of every other sheet cannot be written
    // (a folder holds its name): those sheets fail at their very end.
    const QString entires = env.w.examFolder() + QStringLiteral("/entires");
    // The exam folder is the program's, beside its executable: left from an
    // earlier run of this test, it starts empty.
    QVERIFY(QDir(entires).removeRecursively() && QDir().mkpath(entires));
    QStringList blocked;
    for (int s = 0; s < sheets; s += 2) {
        // For each blocked sheet, the path entires/<code>-2.png is created as a folder, so that
        // sheet's page-2 whole-sheet image cannot be saved.
        blocked << QStringLiteral("%1/%2-2.png").arg(entires, codes.at(s));
        QVERIFY(QDir().mkpath(blocked.last()));
    }
    // The run must actually start; then every process thread must finish within 120 s, and the
    // upload pool must end.
    auto runRecognition = [&] {
        env.w.startProcess();
        return env.w.isProcessing()
            && QTest::qWaitFor([&] { return env.w.processThreads.isEmpty(); }, 120000) && waitPoolEnd(env.t);
    };
    QVERIFY(runRecognition());
    // The first run keeps only the three sheets whose names were free; once the folders are gone,
    // the second run adds the other three.
    QCOMPARE(env.t->rowCount(), sheets - blocked.size());
    for (const QString &path : qAsConst(blocked))
        QVERIFY(QDir(path).removeRecursively());
    QVERIFY(runRecognition());
    QCOMPARE(env.t->rowCount(), sheets);

    // Every image of every sheet went up once, by the runs themselves: as
    // many posts as image cells, the same bytes, and every cell "√".
    QMap<QString, int> cellsByContent;
    int images = 0;
    for (int r = 0; r < env.t->rowCount(); ++r) {
        for (int c = 1; c < env.t->columnCount(); ++c) {
            // Image cells: objective cells keep their score in the same role.
            const QTableWidgetItem *cell = env.t->item(r, c);
            if (!cell || (cell->text() != kDone && cell->text() != kPending))
                continue;
            const QString local = cell->data(ResultLocalPathRole).toString();
            if (local.isEmpty())
                continue;
            ++images;
            QCOMPARE(cell->text(), kDone);
            ++cellsByContent[TokenService::contentHash(fileBytes(local))];
        }
    }
    QVERIFY(images >= sheets * 5); // three answer blocks and two pages a sheet
    QMap<QString, int> postsByContent;
    const QList<PlatformSimulator::Request> sent = posts(Store::Token);
    for (const PlatformSimulator::Request &r : sent)
        ++postsByContent[TokenService::contentHash(r.part(QStringLiteral("file"))->body)];
    QCOMPARE(sent.size(), images);
    // Equal maps of content hash to count mean every image went up as many times as there are
    // cells holding it: nothing sent twice and none skipped.
    QCOMPARE(postsByContent, cellsByContent);
}

// ---------------------------------------------------------------- cells changing under a worker

void ImageUploadTest::testCellChangedUnderUpload()
{
    Env env;
    configure(env.w, Store::Local);
    env.t->uploadThreadCount = 4;
    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1")});
    QStringList images;
    for (int r = 0; r < 3; ++r) {
        images << writeImage(QStringLiteral("ch%1.jpg").arg(r), m_seed++);
        addRow(env.w, QString::number(7000 + r), {{QStringLiteral("1-1"), pendingCell(images.last())}});
    }
    // Long enough that no answer comes back before the table is changed.
    m_local.setDelay(3000);

    env.t->startUpload(false, 0, 0);
    // Rows 0 and 1 are on their way (their own files have reached the
    // store, whatever row 2 does); replace row 0's cell and remove row 1.
    auto sent = [this](const QString &path) {
        const QByteArray bytes = fileBytes(path);
        for (const PlatformSimulator::Request &r : posts(Store::Local))
            for (const PlatformSimulator::Part &part : r.parts)
                if (part.body == bytes)
                    return true;
        return false;
    };
    // Once both posts are in the simulator's record, both workers hold their cells while the
    // answers are still delayed.
    QVERIFY(QTest::qWaitFor([&] { return sent(images[0]) && sent(images[1]); }, 10000));
    const QString replacement = writeImage(QStringLiteral("ch-new.jpg"), m_seed++);
    QTableWidgetItem *fresh = pendingCell(replacement);
    // Row 0's cell is replaced by a new pending one and row 1 is removed while their answers are
    // still on the way.
    env.t->setItem(0, 1, fresh);
    env.t->removeRow(1);
    QVERIFY(waitPoolEnd(env.t));

    // Neither answer lands on a cell it does not belong to.
    QCOMPARE(env.t->item(0, 1), fresh);
    QCOMPARE(fresh->text(), kPending);
    QVERIFY(logText(env.w).contains(QStringLiteral("未标记")));
    // After the removal, any row that reads as done must point at its own bytes.
    for (int r = 0; r < env.t->rowCount(); ++r) {
        QTableWidgetItem *cell = env.t->item(r, 1);
        if (cell->text() == kDone)
            QVERIFY(storedAt(Store::Local, env.w.examId, cell->data(ResultServerPathRole).toString(),
                             cell->data(ResultLocalPathRole).toString()));
    }

    // A second pool picks up what is still pending.
    m_local.setDelay(0);
    env.t->startUpload(false, 0, 0);
    QVERIFY(waitPoolEnd(env.t));
    for (int r = 0; r < env.t->rowCount(); ++r) {
        QTableWidgetItem *cell = env.t->item(r, 1);
        QCOMPARE(cell->text(), kDone);
        QVERIFY(storedAt(Store::Local, env.w.examId, cell->data(ResultServerPathRole).toString(),
                         cell->data(ResultLocalPathRole).toString()));
    }
}

// The store chooses every path, so a stale or confused reply may name the
// image of another cell. A path two cells hold must hold the same bytes for
// both; otherwise both go back to "×" and the next upload asks again.
void ImageUploadTest::testOnePathOneImage_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("refused"); // cells left "×" by the first upload
    // one: all nine answers name the first image, so all nine clash. stale: only the third answer
    // does, leaving the first and third pending. content: identical bytes share a path, which is
    // allowed.
    QTest::newRow("one path for all") << "one" << 9;
    QTest::newRow("one stale path") << "stale" << 2;
    QTest::newRow("byte-identical files, one path") << "content" << 0;
}

void ImageUploadTest::testOnePathOneImage()
{
    QFETCH(QString, server);
    QFETCH(int, refused);
    Env env;
    configure(env.w, Store::Local);
    env.t->uploadThreadCount = 4;
    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1"), QStringLiteral("1-2"), QStringLiteral("2-1")});
    // Three students, three blocks each; with "content", the blocks 1-2 of
    // the first two students are byte for byte the same (two blank answers).
    const quint32 blank = m_seed++;
    for (int r = 0; r < 3; ++r) {
        QMap<QString, QTableWidgetItem *> cells;
        for (const QString &block : {QStringLiteral("1-1"), QStringLiteral("1-2"), QStringLiteral("2-1")}) {
            const bool same = server == QLatin1String("content") && block == QLatin1String("1-2") && r < 2;
            const QString name = QStringLiteral("op-%1-%2-%3.jpg").arg(server).arg(1001 + r).arg(block);
            cells.insert(block, pendingCell(writeImage(name, same ? blank : m_seed++)));
        }
        addRow(env.w, QString::number(1001 + r), cells);
    }

    // What the server answered for each upload, and with which bytes.
    struct Answered {
        QMutex mutex;
        QString firstPath;
        QMap<int, QByteArray> bodies;
    };
    auto answered = std::make_shared<Answered>();
    m_local.choosePaths([server, answered](int serial, const QString &examId, const QByteArray &body) {
        QMutexLocker lock(&answered->mutex);
        const QString fresh = QStringLiteral("images/%1/%2.jpg").arg(examId).arg(serial);
        // nth counts answers in the order the store gives them, starting at 1, and each body is
        // kept under it.
        const int nth = answered->bodies.size() + 1;
        answered->bodies.insert(nth, body);
        // In the content row the path is the SHA-1 of the body, so the two identical blank images
        // get the same path.
        if (server == QLatin1String("content"))
            return QStringLiteral("images/%1/%2.jpg")
                .arg(examId, QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex()));
        if (nth == 1)
            answered->firstPath = fresh;
        // "one": every answer names the first image; "stale": the third does.
        if (server == QLatin1String("one") || nth == 3)
            return answered->firstPath;
        return fresh;
    });

    env.t->startUpload(false, 0, 0);
    QVERIFY(waitPoolEnd(env.t));
    // All nine were posted: the clashes are found on the answers, not before sending.
    QCOMPARE(posts(Store::Local).size(), 9);

    // Every link shows the image its cell holds, and only the expected cells
    // wait for another upload.
    const QString log = logText(env.w);
    QStringList pending;
    for (int r = 0; r < 3; ++r) {
        for (int c = 1; c <= 3; ++c) {
            QTableWidgetItem *cell = env.t->item(r, c);
            const QString local = cell->data(ResultLocalPathRole).toString();
            if (cell->text() == kDone) {
                QVERIFY2(storedAt(Store::Local, env.w.examId, cell->data(ResultServerPathRole).toString(), local),
                         qPrintable(local));
                continue;
            }
            QCOMPARE(cell->text(), kPending);
            QVERIFY(cell->data(ResultServerPathRole).toString().isEmpty());
            QCOMPARE(cell->foreground().color(), QColor(255, 0, 0));
            pending << QFileInfo(local).fileName();
        }
    }
    QCOMPARE(pending.size(), refused);
    if (server == QLatin1String("stale")) {
        // The two are the first image and the one whose answer named it.
        QMutexLocker lock(&answered->mutex);
        QStringList expected;
        // The cells whose bytes were answered first and third are the two names that must be
        // pending.
        for (int nth : {1, 3}) {
            for (int r = 0; r < 3; ++r) {
                for (int c = 1; c <= 3; ++c) {
                    const QString local = env.t->item(r, c)->data(ResultLocalPathRole).toString();
                    if (fileBytes(local) == answered->bodies.value(nth))
                        expected << QFileInfo(local).fileName();
                }
            }
        }
        std::sort(expected.begin(), expected.end());
        std::sort(pending.begin(), pending.end());
        QCOMPARE(pending, expected);
        // One line fails the later answer and names both.
        const QString line = QStringLiteral("图片存储返回的路径已属于另一张内容不同的图片：");
        QCOMPARE(log.count(line), 1);
        // The names are given on the line after the heading.
        const QString told = log.mid(log.indexOf(line)).section(QLatin1Char('\n'), 1, 1);
        for (const QString &name : qAsConst(pending))
            QVERIFY2(told.contains(QStringLiteral("（%1）").arg(name)), qPrintable(told));
        QVERIFY(told.endsWith(QStringLiteral("都改回“×”，下次上传时重新上传。")));
    }
    if (server == QLatin1String("content")) {
        QCOMPARE(env.t->item(0, 2)->data(ResultServerPathRole), env.t->item(1, 2)->data(ResultServerPathRole));
        QVERIFY(!log.contains(QStringLiteral("上传失败")));
    }
    // A cell left to upload again is never last told as uploaded.
    for (const QString &name : qAsConst(pending)) {
        const int success = log.lastIndexOf(QStringLiteral("上传成功：") + name);
        const int failure = std::max(log.lastIndexOf(QStringLiteral("上传失败：") + name),
                                     log.lastIndexOf(QStringLiteral("（%1）").arg(name)));
        QVERIFY2(failure > success, qPrintable(name + QStringLiteral("\n") + log));
    }
    // The data upload is not offered while any image waits.
    if (refused > 0) {
        // Cancel is queued for the warning, so uploadData returns without uploading.
        env.boxes.queueAnswer(QMessageBox::Cancel);
        env.w.uploadData();
        QCOMPARE(env.boxes.count(), 1);
        QVERIFY(env.boxes.last().text.startsWith(QStringLiteral("发现还有未上传的主观题图片")));
    }

    // The next upload asks again for exactly those cells, of a sound server.
    m_local.choosePaths(nullptr);
    m_sim.clearRequests();
    env.t->startUpload(false, 0, 0);
    QVERIFY(waitPoolEnd(env.t));
    QCOMPARE(posts(Store::Local).size(), refused);
    for (int r = 0; r < 3; ++r) {
        for (int c = 1; c <= 3; ++c) {
            QTableWidgetItem *cell = env.t->item(r, c);
            QCOMPARE(cell->text(), kDone);
            QVERIFY(storedAt(Store::Local, env.w.examId, cell->data(ResultServerPathRole).toString(),
                             cell->data(ResultLocalPathRole).toString()));
        }
    }
}

void ImageUploadTest::testStopEntry()
{
    Env env;
    configure(env.w, Store::Local);
    env.t->uploadThreadCount = 4;
    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1")});
    const int rows = 30;
    for (int r = 0; r < rows; ++r)
        addRow(env.w, QString::number(8000 + r),
               {{QStringLiteral("1-1"), pendingCell(writeImage(QStringLiteral("st%1.jpg").arg(r), m_seed++))}});
    // At 300 ms per answer across 4 threads, the 30 uploads take about 2.25 s, far longer than
    // reaching the menu.
    m_local.setDelay(300);

    env.t->startUpload(false, 0, 0);
    // The first request shows the pool is running before the menu is filled.
    QVERIFY(m_sim.waitForRequests(1, 10000));
    // The table's menu while a pool runs holds only the stop entry.
    QVERIFY(env.t->fillContextMenu());
    const QList<QAction *> actions = env.t->contextMenu->actions();
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first()->text(), QStringLiteral("停止上传主观题图片(&S)"));
    actions.first()->trigger();
    QVERIFY(waitPoolEnd(env.t));

    for (int k = 1; k <= 4; ++k)
        QVERIFY(logText(env.w).contains(QStringLiteral("上传线程 %1 停止上传").arg(k)));
    int done = 0;
    for (int r = 0; r < rows; ++r)
        done += env.t->item(r, 1)->text() == kDone ? 1 : 0;
    QVERIFY2(done < rows, "the stop entry did not stop the pool");
    // The number of done cells must equal the number of posts made before the stop took effect.
    QCOMPARE(done, posts(Store::Local).size());
}

// ---------------------------------------------------------------- commands while a pool runs

void ImageUploadTest::testCommandsRefusedWhileUploading()
{
    Env env;
    configure(env.w, Store::Local);
    // A 10 s limit outlasts the 3 s delay, so the single upload still succeeds after the refused
    // commands.
    env.w.sheetUploadTimeout = 10;
    setColumns(env.w, {QStringLiteral("考号"), QStringLiteral("1-1")});
    addRow(env.w, QStringLiteral("9001"),
           {{QStringLiteral("1-1"), pendingCell(writeImage(QStringLiteral("busy.jpg"), m_seed++))}});
    m_local.setDelay(3000);
    env.t->startUpload(false, 0, 0);
    QVERIFY(m_sim.waitForRequests(1, 10000));

    // Any dialog a refused command opened would be closed here and noted.
    QStringList opened;
    QTimer watchdog;
    // A modal dialog's exec runs its own event loop, so this timer still fires inside it, records
    // the dialog's class and closes it, letting the command return.
    QObject::connect(&watchdog, &QTimer::timeout, [&opened] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            opened << QString::fromLatin1(modal->metaObject()->className());
            modal->close();
        }
    });
    watchdog.start(50);

    const QString refused = QStringLiteral("正在上传图片，不能完成本操作");
    struct Command { const char *name; std::function<void()> run; };
    const Command commands[] = {
        {"setting", [&] { env.w.setting(); }},
        {"exam", [&] { env.w.exam(); }},
        {"account", [&] { env.w.account(); }},
    };
    for (const Command &command : commands) {
        env.w.textEditLog->clear();
        command.run();
        QVERIFY2(logText(env.w).contains(refused), command.name);
    }
    env.w.textEditLog->clear();
    // close() returns false while the pool runs, so the window stays open.
    QVERIFY(!env.w.close());
    QVERIFY(logText(env.w).contains(QStringLiteral("上传线程未结束，不能退出程序")));
    QVERIFY(env.t->uploading);
    QVERIFY2(opened.isEmpty(), qPrintable(opened.join(QLatin1Char(','))));
    QVERIFY(env.boxes.boxes().isEmpty());
    QVERIFY(waitPoolEnd(env.t));
    QCOMPARE(env.t->item(0, 1)->text(), kDone);
}

void ImageUploadTest::testWindowGoesAwayUnderPool()
{
    // The window (and its table) is destroyed while every worker waits for
    // a slow store: the workers give up their transfers and the threads end.
    auto boxes = std::make_unique<MessageBoxRecorder>();
    auto w = std::make_unique<MainWindow>();
    configure(*w, Store::Local);
    w->sheetUploadTimeout = 10;
    w->tableWidgetResults->uploadThreadCount = 4;
    setColumns(*w, {QStringLiteral("考号"), QStringLiteral("1-1")});
    for (int r = 0; r < 6; ++r)
        addRow(*w, QString::number(9100 + r),
               {{QStringLiteral("1-1"), pendingCell(writeImage(QStringLiteral("gone%1.jpg").arg(r), m_seed++))}});
    m_local.setDelay(5000);
    w->tableWidgetResults->startUpload(false, 0, 0);
    // Three requests in the record mean the workers are waiting on the 5 s store.
    QVERIFY(m_sim.waitForRequests(3, 10000));

    QElapsedTimer clock;
    clock.start();
    w.reset();
    // 4 s is less than the 5 s delay, so destroying the window must not wait for any answer.
    QVERIFY2(clock.elapsed() < 4000, "destroying the window waited for the slow store");
}

// QTEST_MAIN creates the application object that the window and the tests' event loops need.
QTEST_MAIN(ImageUploadTest)
#include "imageupload_test.moc"
