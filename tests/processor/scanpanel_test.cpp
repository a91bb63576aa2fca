// The main window's scan panel against the simulated scanner: refusals before
// a batch, whole batches written to disk (names, numbering, rotation by page
// side), scan-and-process hand-over of complete sheets, a page that cannot be
// written, and the commands refused while a batch runs. The panel's buttons
// stay unconnected in the program, so the tests call its slots and wire its
// signals the way a visible panel would.

#include "dialogscanandprocesstips.h"
#include "dsmbinding.h"
#include "dsmlibrary.h"
#include "hostiletable.h"
#include "mainwindow.h"
#include "managerwaitbox.h"
#include "messagebox.h"
#include "mytablewidgetimage.h"
#include "omrresources.h"
#include "simsession.h"
#include "twainsim.h"
#include "widgettestutil.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

// A page with a dark block in its top-left corner; the back pages are wider,
// so every file tells which side it came from and how it was turned.
QImage markedPage(int width)
{
    QImage page(width, 60, QImage::Format_Grayscale8);
    page.fill(255);
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x)
            page.setPixel(x, y, qRgb(0, 0, 0));
    return page;
}

// Size and the corner the dark block sits in: "40x60 TL".
QString pageLook(const QString &path)
{
    QImage image(path);
    if (image.isNull())
        return QStringLiteral("unreadable");
    image = image.convertToFormat(QImage::Format_Grayscale8);
    long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                sx += x, sy += y, ++n;
    if (n == 0)
        return QStringLiteral("%1x%2 blank").arg(image.width()).arg(image.height());
    const bool top = sy / n < image.height() / 2;
    const bool left = sx / n < image.width() / 2;
    return QStringLiteral("%1x%2 %3%4")
        .arg(image.width())
        .arg(image.height())
        .arg(top ? QLatin1Char('T') : QLatin1Char('B'))
        .arg(left ? QLatin1Char('L') : QLatin1Char('R'));
}

// Empty when the file shows the front page exactly, grey level by grey level.
QString differsFromFront(const QString &path)
{
    const QImage want = markedPage(40);
    const QImage got = QImage(path).convertToFormat(QImage::Format_Grayscale8);
    if (got.size() != want.size())
        return QStringLiteral("%1 is %2x%3").arg(path).arg(got.width()).arg(got.height());
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (qGray(got.pixel(x, y)) != qGray(want.pixel(x, y)))
                return QStringLiteral("%1 at %2,%3").arg(path).arg(x).arg(y);
    return QString();
}

QByteArray sourcesJson()
{
    const QByteArray duplexSheets = R"([{"front": "front.png", "back": "back.png"},
        {"front": "front.png", "back": "back.png"}, {"front": "front.png", "back": "back.png"}])";
    QByteArray nine = "[";
    for (int i = 0; i < 9; ++i)
        nine += QByteArray(i ? "," : "") + R"({"front": "front.png"})";
    nine += "]";
    auto duplex = [&](const char *name, int pixelType, bool pageSide) {
        return QByteArray(R"({"productName": ")") + name + R"(", "twain2": true, "pageSide": )"
               + (pageSide ? "true" : "false")
               + R"(, "capabilities": {"CAP_DUPLEXENABLED": {"type": "BOOL", "value": true},
                   "ICAP_PIXELTYPE": {"type": "UINT16", "enumeration": [0, 1, 2], "current": )"
               + QByteArray::number(pixelType) + R"(}}, "sheets": )" + duplexSheets + "}";
    };
    // Pages in a pixel layout of the source's own, three sheets of one side.
    const QByteArray fixedVanilla = R"(, "ICAP_PIXELFLAVOR": {"type": "UINT16", "value": 1, "readOnly": true})";
    auto layout = [&](const char *name, int pixelType, const QByteArray &caps) {
        return QByteArray(R"({"productName": ")") + name
               + R"(", "twain2": true, "capabilities": {"ICAP_PIXELTYPE": {"type": "UINT16", "enumeration": [)"
               + QByteArray::number(pixelType) + R"(], "current": )" + QByteArray::number(pixelType) + "}" + caps
               + R"(}, "sheets": [{"front": "front.png"}, {"front": "front.png"}, {"front": "front.png"}]})";
    };
    // A driver that breaks the standard in one way, nine sheets of one side.
    auto hostile = [&](const char *name, const char *faults) {
        return QByteArray(R"({"productName": ")") + name + R"(", "twain2": true, "sheets": )" + nine
               + R"(, "faults": {)" + faults + "}}";
    };
    // The sources both hosts of the batch engine meet, three sheets each.
    QByteArray table;
    const QVector<HostileRow> rows = hostileRows();
    for (int i = 0; i < rows.size(); ++i) {
        const HostileRow &r = rows[i];
        table += ",{\"productName\": \"Table " + QByteArray::number(i) + R"(", "twain2": true, "capabilities": {)"
                 + R"("ICAP_PIXELTYPE": {"type": "UINT16", "enumeration": [)" + QByteArray::number(r.pixelType)
                 + R"(], "current": )" + QByteArray::number(r.pixelType) + "}"
                 + (r.capabilities.isEmpty() ? QByteArray() : "," + r.capabilities)
                 + R"(}, "sheets": [{"front": "front.png"}, {"front": "front.png"}, {"front": "front.png"}],)"
                 + R"( "faults": {)" + r.faults + "}}";
    }
    const QVector<SlowRow> slow = slowRows();
    for (int i = 0; i < slow.size(); ++i) {
        QByteArray sheets = "[";
        for (int k = 0; k < kSlowSheets; ++k)
            sheets += QByteArray(k ? "," : "") + R"({"front": "front.png"})";
        table += ",{\"productName\": \"Slow " + QByteArray::number(i) + R"(", "twain2": true, "sheets": )" + sheets
                 + R"(], "faults": {)" + slow[i].faults + "}}";
    }
    return "{\"sources\": [" + duplex("Duplex Gray", TWPT_GRAY, true) + "," + duplex("Duplex BW", TWPT_BW, true)
           + "," + duplex("Duplex Colour", TWPT_RGB, true) + "," + duplex("No Side", TWPT_GRAY, false) + ","
           + R"({"productName": "Simplex Nine", "twain2": false, "sheets": )" + nine + "},"
           + R"({"productName": "Empty Feeder", "twain2": true, "sheets": []},)"
           + R"({"productName": "Stalls", "twain2": true, "sheets": )" + nine
           + R"(, "faults": {"stallAtPage": 2}},)" + hostile("Fails At Three", R"("failAtPage": 3)") + ","
           + hostile("Lying Height", R"("sizeUntold": true, "malformedAtPage": 2, "malformed": "heightLie")") + ","
           + hostile("Lying Size", R"("sizeUntold": true, "malformedAtPage": 2, "malformed": "sizeImageSmall")")
           + "," + hostile("Lying Info", R"("sizeUntold": true, "extInfoLie": "nullHandle")") + ","
           + hostile("Handles Kept", R"("sizeUntold": true, "handlesAtPage": 2)") + ","
           + hostile("Never Ready", R"("neverReady": true)") + ","
           + hostile("Stop Refused", R"("stopFeederRefused": true, "endlessFeeder": true)") + ","
           + hostile("Stops Once", R"("stopFeederOnce": true, "pagesInFlight": 2, "endlessFeeder": true)") + ","
           + hostile("Opens Never", R"("openFails": true)") + ","
           + hostile("Cancels At Two", R"("cancelAtPage": 2)") + ","
           + hostile("Cancels, End Refused", R"("cancelAtPage": 2, "endXferFailAtPage": 2)") + ","
           + hostile("Cancels, Reset Refused", R"("cancelAtPage": 2, "resetRefused": true)") + ","
           + hostile("Reset And Disable Refused", R"("cancelAtPage": 2, "resetRefused": true, "disableFails": 1)")
           + ","
           + hostile("Closes At Enable", R"("closeRequestAtEnable": true)") + ","
           + hostile("Endless Drop", kEndlessDrop.constData()) + ","
           + R"({"productName": "Slow Pages", "twain2": true, "sheets": [{"front": "front.png"}, {"front": "front.png"}],)"
           + R"( "faults": {"pageDelayMs": 2300}},)"
           + hostile("Disable Refused", R"("disableFails": 1)") + ","
           + hostile("Slow Capabilities", kSlowCapabilities.constData()) + "," + layout("Vanilla Grey", TWPT_GRAY, fixedVanilla)
           + "," + layout("Vanilla BW", TWPT_BW, fixedVanilla) + "," + layout("Palette", TWPT_PALETTE, QByteArray())
           + ","
           + R"({"productName": "Short Camera Text", "twain2": true, "cameraUnterminated": true, "sheets": )"
           + duplexSheets + R"(, "capabilities": {"CAP_DUPLEXENABLED": {"type": "BOOL", "value": true}},)"
           + R"( "faults": {"sizeUntold": true}})" + table + "]}";
}

// The sources sourcesJson lists.
int sourceCount()
{
    return 29 + hostileRows().size() + slowRows().size();
}

// The window's calls that end a batch, as the manager takes them.
struct EndingCalls
{
    QMutex mutex;
    QStringList calls;

    static void hook(TW_UINT32, TW_UINT16 dat, TW_UINT16 msg, void *context)
    {
        const char *name = nullptr;
        if (dat == DAT_IMAGENATIVEXFER)
            name = "NATIVEXFER";
        else if (dat == DAT_PENDINGXFERS && msg == MSG_ENDXFER)
            name = "ENDXFER";
        else if (dat == DAT_PENDINGXFERS && msg == MSG_RESET)
            name = "RESET";
        else if (dat == DAT_PENDINGXFERS && msg == MSG_STOPFEEDER)
            name = "STOPFEEDER";
        else if (dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS)
            name = "DISABLEDS";
        if (!name)
            return;
        auto *self = static_cast<EndingCalls *>(context);
        QMutexLocker lock(&self->mutex);
        self->calls << QString::fromLatin1(name);
    }
    // What followed the last page request.
    QStringList afterLastPage()
    {
        QMutexLocker lock(&mutex);
        return calls.mid(calls.lastIndexOf(QStringLiteral("NATIVEXFER")) + 1);
    }
};

// A window whose page writer counts the pages it is given.
class CountingWindow : public MainWindow
{
public:
    bool saveTwainImage(TW_HANDLE *dib, QString path, int rotation) override
    {
        written << QFileInfo(path).fileName();
        return MainWindow::saveTwainImage(dib, path, rotation);
    }
    QStringList written;  // transfer thread; read once the batch has ended
};

} // namespace

class ScanPanelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startScanRefusals_data();
    void startScanRefusals();
    void scanOnlyBatch_data();
    void scanOnlyBatch();
    void scanAndProcessHandsOverCompleteSheets_data();
    void scanAndProcessHandsOverCompleteSheets();
    void failedWriteStopsTheBatch();
    void stalledSourceEndsTheBatch();
    void earlyEndCalls_data();
    void earlyEndCalls();
    void pagesGoThroughTheWindowsWriter();
    void hostileSources_data();
    void hostileSources();
    void sourceThatNeverSendsAPage();
    void refusedStopEndsAfterThePage();
    void stopTakenOnceKeepsPagesInFlight();
    void sourceThatWillNotScanIsSaid();
    void hostileTable_data();
    void hostileTable();
    void slowSource_data();
    void slowSource();
    void failedDisableIsSaid_data();
    void failedDisableIsSaid();
    void waitsThatAddUp();
    void endlessDropIsBounded();
    void stopWaitingAsTheLastPageArrives_data();
    void stopWaitingAsTheLastPageArrives();
    void nativePixelLayouts_data();
    void nativePixelLayouts();
    void commandsRefusedDuringABatch();
    void sourceSettingsDialogEndsAtItsMessage_data();
    void sourceSettingsDialogEndsAtItsMessage();
    void emptyFeederIsReported();
    void dialogKeepsItsChoices();

private:
    template <typename T>
    T *widget(const char *name) const
    {
        T *w = m_window->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    // The panel's fields, then the named source connected.
    void prepare(const QString &source, const QString &prefix, int number, const QString &length,
                 const QString &format, int rotateTop = 0, int rotateBottom = 0);
    bool batchEnded() const { return m_window->state() == 4 && !m_window->transferRunning(); }
    QString log() const { return m_window->textEditLog->toPlainText(); }
    void wire();
    QStringList savedFiles() const { return QDir(m_images->path()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir m_simDir;
    std::unique_ptr<QTemporaryDir> m_images;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<MainWindow> m_window;
    QList<QStringList> m_received;
};

void ScanPanelTest::initTestCase()
{
    // The window checks the platform account when it is built: keep any such
    // request on this machine (nothing listens on port 1).
    qputenv("VOSTRA_PLATFORM_HOST", "127.0.0.1:1");
    initOmrResources();
    QVERIFY(m_simDir.isValid());
    QVERIFY(markedPage(40).save(m_simDir.filePath(QStringLiteral("front.png"))));
    QVERIFY(markedPage(44).save(m_simDir.filePath(QStringLiteral("back.png"))));
    SimSession::useSimulatedManager(m_simDir.path(), sourcesJson());
}

void ScanPanelTest::init()
{
    m_images = std::make_unique<QTemporaryDir>();
    QVERIFY(m_images->isValid());
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_window = std::make_unique<MainWindow>();
    m_boxes->clear();
    m_window->textEditLog->clear();
    m_received.clear();
    wire();
}

void ScanPanelTest::wire()
{
    MainWindow *w = m_window.get();
    // What a visible panel would wire.
    connect(w, &MainWindow::customDataSourceSignal, w, &MainWindow::DataSourceSignal);
    connect(w, &MainWindow::getOneImageFromScanner, w, &MainWindow::getOneImageFromScannerSlot);
    connect(w, &MainWindow::addTransferImageLog, w, &MainWindow::addTransferImageLogSlot);
    connect(w, &MainWindow::getOneImageFromScanner, this,
            [this](const QString &path, const QString &name) { m_received << QStringList{path, name}; });
}

void ScanPanelTest::cleanup()
{
    if (m_window)
        QTRY_VERIFY(!m_window->transferRunning());
    m_window.reset();
    m_boxes.reset();
    QCOMPARE(SimSession::liveHandles(), 0);
    m_images.reset();
}

void ScanPanelTest::prepare(const QString &source, const QString &prefix, int number, const QString &length,
                            const QString &format, int rotateTop, int rotateBottom)
{
    widget<QLineEdit>("lineEditImageSavePath")->setText(QDir::toNativeSeparators(m_images->path()));
    widget<QLineEdit>("lineEditImageNamePrefix")->setText(prefix);
    widget<QLineEdit>("lineEditImageNumber")->setText(QString::number(number));
    widget<QComboBox>("comboBoxImageNumberLength")->setCurrentText(length);
    widget<QComboBox>("comboBoxImageFormat")->setCurrentText(format);
    widget<QComboBox>("comboBoxRotateFlagTop")->setCurrentIndex(rotateTop);
    widget<QComboBox>("comboBoxRotateFlagBottom")->setCurrentIndex(rotateBottom);
    m_window->findScanners();
    auto *sources = widget<QComboBox>("comboBoxDataSource");
    QCOMPARE(sources->count(), sourceCount());
    QVERIFY(widget<QPushButton>("pushButtonConnectScanner")->isEnabled());
    const int index = sources->findText(source, Qt::MatchStartsWith);
    QVERIFY(index >= 0);
    sources->setCurrentIndex(index);
    QVERIFY(m_window->connectScanner());
    QCOMPARE(m_window->state(), 4);
    QVERIFY(!sources->isEnabled());
    QVERIFY(widget<QPushButton>("pushButtonScan")->isEnabled());
    QVERIFY(!widget<QPushButton>("pushButtonConnectScanner")->isEnabled());
}

void ScanPanelTest::startScanRefusals_data()
{
    QTest::addColumn<QString>("folder");  // "" empty, "missing", "ok"
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("connect");
    QTest::addColumn<QString>("existing"); // a file already in the folder
    QTest::addColumn<QString>("message");

    const QString badNumber = QStringLiteral("起始编号范围为1-999999");
    QTest::newRow("no folder") << "" << "1" << true << "" << QStringLiteral("保存路径不合法");
    QTest::newRow("missing folder") << "missing" << "1" << true << "" << QStringLiteral("保存路径不合法");
    QTest::newRow("number 0") << "ok" << "0" << true << "" << badNumber;
    QTest::newRow("empty number") << "ok" << "" << true << "" << badNumber;
    QTest::newRow("text") << "ok" << "abc" << true << "" << badNumber;
    QTest::newRow("1000000") << "ok" << "1000000" << true << "" << badNumber;
    QTest::newRow("first file exists") << "ok" << "7" << true << "S0007.jpg"
                                       << QStringLiteral("文件：%1 已经存在。\n请检查起存储路径或起始编号是否填写正确！");
    QTest::newRow("not connected") << "ok" << "7" << false << "" << QStringLiteral("请先连接扫描设备");
}

void ScanPanelTest::startScanRefusals()
{
    QFETCH(QString, folder);
    QFETCH(QString, number);
    QFETCH(bool, connect);
    QFETCH(QString, existing);
    QFETCH(QString, message);

    if (connect)
        prepare(QStringLiteral("Duplex Gray"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("jpg"));
    const QString path = folder == QLatin1String("ok")        ? m_images->path()
                         : folder == QLatin1String("missing") ? m_images->filePath(QStringLiteral("nowhere"))
                                                              : QString();
    widget<QLineEdit>("lineEditImageSavePath")->setText(QDir::toNativeSeparators(path));
    widget<QLineEdit>("lineEditImageNamePrefix")->setText(QStringLiteral("S"));
    widget<QLineEdit>("lineEditImageNumber")->setText(number);
    widget<QComboBox>("comboBoxImageNumberLength")->setCurrentText(QStringLiteral("4"));
    widget<QComboBox>("comboBoxImageFormat")->setCurrentText(QStringLiteral("jpg"));
    QString existingPath;
    if (!existing.isEmpty()) {
        existingPath = QDir::toNativeSeparators(m_images->filePath(existing));
        QFile file(existingPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kept");
        file.close();
        message = message.arg(existingPath);
    }
    const int stateBefore = m_window->state();

    m_window->scan();

    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().icon, QMessageBox::Warning);
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    QCOMPARE(m_boxes->last().text, message);
    QCOMPARE(m_window->state(), stateBefore);
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), number);
    if (!existingPath.isEmpty()) {
        QFile file(existingPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
    }
}

void ScanPanelTest::scanOnlyBatch_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("length");
    QTest::addColumn<int>("rotateTop");
    QTest::addColumn<int>("rotateBottom");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("looks");

    // Front pages are 40 x 60, back pages 44 x 60, both marked top left.
    QTest::newRow("grey, back turned 180")
        << "Duplex Gray" << "png" << 7 << "4" << 0 << 3
        << QStringList{"S0007.png", "S0008.png", "S0009.png", "S0010.png", "S0011.png", "S0012.png"}
        << QStringList{"40x60 TL", "44x60 BR", "40x60 TL", "44x60 BR", "40x60 TL", "44x60 BR"};
    // The camera text without its zero, in a block whose size the manager
    // cannot tell: still told apart, and not read past.
    QTest::newRow("camera text unterminated, size untold")
        << "Short Camera Text" << "png" << 7 << "4" << 0 << 3
        << QStringList{"S0007.png", "S0008.png", "S0009.png", "S0010.png", "S0011.png", "S0012.png"}
        << QStringList{"40x60 TL", "44x60 BR", "40x60 TL", "44x60 BR", "40x60 TL", "44x60 BR"};
    QTest::newRow("black and white, quarter turns")
        << "Duplex BW" << "png" << 99 << "5" << 1 << 2
        << QStringList{"S00099.png", "S00100.png", "S00101.png", "S00102.png", "S00103.png", "S00104.png"}
        << QStringList{"60x40 TR", "60x44 BL", "60x40 TR", "60x44 BL", "60x40 TR", "60x44 BL"};
    QTest::newRow("colour jpg, front turned 180")
        << "Duplex Colour" << "jpg" << 1 << "4" << 3 << 0
        << QStringList{"S0001.jpg", "S0002.jpg", "S0003.jpg", "S0004.jpg", "S0005.jpg", "S0006.jpg"}
        << QStringList{"40x60 BR", "44x60 TL", "40x60 BR", "44x60 TL", "40x60 BR", "44x60 TL"};
    // A number longer than its length is not cut.
    QTest::newRow("no page side: front rotation for all")
        << "No Side" << "png" << 123456 << "4" << 1 << 3
        << QStringList{"S123456.png", "S123457.png", "S123458.png", "S123459.png", "S123460.png", "S123461.png"}
        << QStringList{"60x40 TR", "60x44 TR", "60x40 TR", "60x44 TR", "60x40 TR", "60x44 TR"};
}

void ScanPanelTest::scanOnlyBatch()
{
    QFETCH(QString, source);
    QFETCH(QString, format);
    QFETCH(int, number);
    QFETCH(QString, length);
    QFETCH(int, rotateTop);
    QFETCH(int, rotateBottom);
    QFETCH(QStringList, names);
    QFETCH(QStringList, looks);

    prepare(source, QStringLiteral("S"), number, length, format, rotateTop, rotateBottom);
    QCOMPARE(m_window->pagesPerSheet, 0);
    m_window->scan();  // no exam: no question, only scanning
    QCOMPARE(m_boxes->count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_received.size() == names.size() && batchEnded(), 30000);

    QCOMPARE(savedFiles(), names);
    QStringList got;
    for (const QString &name : names)
        got << pageLook(m_images->filePath(name));
    QCOMPARE(got, looks);
    // Paths in the platform's separators, in order, each in the list.
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(m_received.at(i).at(1), names.at(i));
        QCOMPARE(m_received.at(i).at(0), QDir::toNativeSeparators(m_images->filePath(names.at(i))));
    }
    QCOMPARE(m_window->tableWidgetImages->rowCount(), names.size());
    QCOMPARE(m_window->transferredImageCount.load(), names.size());
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QString::number(number + names.size()));
    QVERIFY(log().contains(QStringLiteral("获取图片：") + names.first()));
    QCOMPARE(widget<QPushButton>("pushButtonScan")->text(), QStringLiteral("扫描"));
    QCOMPARE(SimSession::liveHandles(), 0);

    // The fields were kept for the next start of the program.
    QSettings ini(MainWindow::iniPath(), QSettings::IniFormat);
    ini.setIniCodec("UTF-8");
    QCOMPARE(ini.value(QStringLiteral("Scan/FileNamePrefix")).toString(), QStringLiteral("S"));
    QCOMPARE(ini.value(QStringLiteral("Scan/NumberLegnth")).toString(), length);
    QCOMPARE(ini.value(QStringLiteral("Scan/RotateTop")).toInt(), rotateTop);
    QCOMPARE(ini.value(QStringLiteral("Scan/RotateBottom")).toInt(), rotateBottom);

    // The source is back to open, and can be let go.
    QVERIFY(m_window->disconnectScanner());
    QCOMPARE(m_window->state(), 3);
    QVERIFY(widget<QComboBox>("comboBoxDataSource")->isEnabled());
    QCOMPARE(widget<QComboBox>("comboBoxDataSource")->count(), sourceCount());
}

void ScanPanelTest::scanAndProcessHandsOverCompleteSheets_data()
{
    QTest::addColumn<bool>("stopOnFailure");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<QList<int>>>("handedOver");  // start, end, rows when handed over

    // Two rows were in the list before; three pages a sheet, the scan
    // started at the second page of a sheet (skip 2).
    QTest::newRow("all sheets") << false << 9 << QList<QList<int>>{{4, 6, 7}, {7, 9, 10}};
    // The first sheet fails: the feeder stops, and the page under way when
    // the stop arrives is the last.
    QTest::newRow("stop when a sheet fails") << true << 6 << QList<QList<int>>{{4, 6, 7}};
}

void ScanPanelTest::scanAndProcessHandsOverCompleteSheets()
{
    QFETCH(bool, stopOnFailure);
    QFETCH(int, pages);
    QFETCH(QList<QList<int>>, handedOver);

    QTemporaryDir before;
    for (const char *name : {"old1.png", "old2.png"}) {
        const QString path = before.filePath(QLatin1String(name));
        QVERIFY(markedPage(40).save(path));
        m_window->tableWidgetImages->addImageRow(QFileInfo(path));
    }
    QList<QList<int>> got;
    connect(m_window.get(), QOverload<int, int, bool>::of(&MainWindow::scanAndProcess), this,
            [&](int start, int end, bool single) {
                QVERIFY(single);
                got << QList<int>{start, end, m_window->tableWidgetImages->rowCount()};
                // Recognition's verdict on the sheet's first page.
                m_window->setImageCellText(start, 5, stopOnFailure ? QStringLiteral("×") : QStringLiteral("√"));
            });

    prepare(QStringLiteral("Simplex Nine"), QStringLiteral("P"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->pagesPerSheet = 3;
    WidgetTest::WhenShown<DialogScanAndProcessTips> answer([&](DialogScanAndProcessTips *dialog) {
        auto *mode = dialog->findChild<QComboBox *>(QStringLiteral("comboBox"));
        mode->setCurrentIndex(1);
        auto *skip = dialog->findChild<QSpinBox *>(QStringLiteral("spinBox"));
        QCOMPARE(skip->maximum(), 2);
        skip->setValue(2);
        dialog->findChild<QCheckBox *>(QStringLiteral("checkBoxProcessFailedThenStopFeeder"))->setChecked(stopOnFailure);
        dialog->findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();
    });
    m_window->scan();
    QVERIFY(answer.seen);
    QCOMPARE(m_window->scanType, 1);
    QCOMPARE(m_window->scanSkipPageCount, 2);
    QTRY_VERIFY_WITH_TIMEOUT(m_received.size() == pages && batchEnded(), 30000);

    QCOMPARE(got, handedOver);
    QCOMPARE(savedFiles().size(), pages);
    QCOMPARE(m_window->tableWidgetImages->rowCount(), 2 + pages);
    QCOMPARE(log().contains(QStringLiteral("正在停止扫描，可能会有些许延迟，请稍候")), stopOnFailure);
    QSettings ini(MainWindow::iniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Scan/Type")).toInt(), 1);
    QCOMPARE(ini.value(QStringLiteral("Scan/ProcessFailedThenStopFeeder")).toInt(), stopOnFailure ? 1 : 0);
}

void ScanPanelTest::failedWriteStopsTheBatch()
{
    // Where the third page would go stands a folder: it cannot be written.
    QVERIFY(QDir(m_images->path()).mkdir(QStringLiteral("S0003.png")));
    prepare(QStringLiteral("Duplex Gray"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded() && log().contains(QStringLiteral("保存失败")), 30000);
    QTRY_COMPARE(widget<QPushButton>("pushButtonScan")->text(), QStringLiteral("扫描"));

    // Two pages arrived; nothing took the failed page's number or came after.
    QCOMPARE(m_received.size(), 2);
    QCOMPARE(savedFiles(), (QStringList{"S0001.png", "S0002.png"}));
    QVERIFY(QFileInfo(m_images->filePath(QStringLiteral("S0003.png"))).isDir());
    QCOMPARE(m_window->tableWidgetImages->rowCount(), 2);
    QCOMPARE(m_window->transferredImageCount.load(), 2);
    // One failure line: the batch ended at the page that failed.
    QCOMPARE(log().count(QStringLiteral("保存失败")), 1);
    QVERIFY(log().contains(QStringLiteral("S0003.png")));
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QStringLiteral("3"));
    QCOMPARE(SimSession::liveHandles(), 0);
}

void ScanPanelTest::stalledSourceEndsTheBatch()
{
    // From the second page on the source answers neither done, cancel nor
    // failure: the loop gives up instead of asking for ever.
    prepare(QStringLiteral("Stalls"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded() && log().contains(QStringLiteral("扫描仪多次返回异常结果")), 30000);
    QCOMPARE(m_received.size(), 1);
    QCOMPARE(savedFiles(), QStringList{QStringLiteral("S0001.png")});
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QStringLiteral("2"));
    QCOMPARE(SimSession::liveHandles(), 0);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::earlyEndCalls_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("calls");  // after the last page request
    QTest::addColumn<QString>("logged");
    // A page that did not arrive is ended first; what the source still
    // holds is then reset, also when it refuses to end the page.
    QTest::newRow("cancelled page")
        << "Cancels At Two" << QStringList{"S0001.png"} << QStringList{"ENDXFER", "RESET", "DISABLEDS"}
        << "S0002.png 的传输已取消";
    // The source refuses the reset while its page is not ended: the end
    // asked again is taken, and the reset after it.
    QTest::newRow("cancelled page, end refused once")
        << "Cancels, End Refused" << QStringList{"S0001.png"}
        << QStringList{"ENDXFER", "RESET", "ENDXFER", "RESET", "DISABLEDS"} << "S0002.png 的传输已取消";
    // The source refuses every reset: each of the seven pages it still
    // holds is ended in turn, and it can be disabled.
    QStringList endedOneByOne{"ENDXFER"};
    for (int i = 0; i < 7; ++i)
        endedOneByOne << "RESET" << "ENDXFER";
    QTest::newRow("cancelled page, every reset refused")
        << "Cancels, Reset Refused" << QStringList{"S0001.png"} << (endedOneByOne << "DISABLEDS")
        << "S0002.png 的传输已取消";
    // No page is current: the batch is reset at once.
    QTest::newRow("stalled source")
        << "Stalls" << QStringList{"S0001.png"} << QStringList{"RESET", "DISABLEDS"} << "扫描仪多次返回异常结果";
}

void ScanPanelTest::earlyEndCalls()
{
    QFETCH(QString, source);
    QFETCH(QStringList, saved);
    QFETCH(QStringList, calls);
    QFETCH(QString, logged);
    prepare(source, QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    EndingCalls ending;
    SimSession::setCallHook(&EndingCalls::hook, &ending);
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded(), 30000);
    SimSession::setCallHook(nullptr, nullptr);
    QCOMPARE(ending.afterLastPage(), calls);
    QCOMPARE(savedFiles(), saved);
    QVERIFY2(log().contains(logged), qPrintable(log()));
    QVERIFY2(!log().contains(QStringLiteral("未能停用")), qPrintable(log()));
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QString::number(saved.size() + 1));
    QCOMPARE(SimSession::liveHandles(), 0);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::pagesGoThroughTheWindowsWriter()
{
    auto counting = std::make_unique<CountingWindow>();
    CountingWindow *window = counting.get();
    m_window = std::move(counting);
    wire();
    // A page the writer refuses ends the batch at its number.
    QVERIFY(QDir(m_images->path()).mkdir(QStringLiteral("S0004.png")));
    prepare(QStringLiteral("Duplex Gray"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"), 3, 0);
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded() && log().contains(QStringLiteral("保存失败")), 30000);
    QCOMPARE(window->written, (QStringList{"S0001.png", "S0002.png", "S0003.png", "S0004.png"}));
    QCOMPARE(savedFiles(), (QStringList{"S0001.png", "S0002.png", "S0003.png"}));
    QVERIFY2(log().contains(QStringLiteral("图像文件写入失败")), qPrintable(log()));
    // Turned by the side each page shows: the front 180 degrees, the back not.
    QCOMPARE(pageLook(m_images->filePath(QStringLiteral("S0001.png"))), QStringLiteral("40x60 BR"));
    QCOMPARE(pageLook(m_images->filePath(QStringLiteral("S0002.png"))), QStringLiteral("44x60 TL"));
    // Outside a batch a missing image writes nothing.
    TW_HANDLE none = nullptr;
    QVERIFY(!window->saveTwainImage(&none, m_images->filePath(QStringLiteral("X.png")), 0));
    QVERIFY(!QFileInfo::exists(m_images->filePath(QStringLiteral("X.png"))));
    QCOMPARE(SimSession::liveHandles(), 0);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::hostileSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QString>("logged");  // empty: the batch went through
    // A page that does not arrive ends the batch at its number, so no later
    // sheet takes it.
    QTest::newRow("transfer fails at the third sheet")
        << "Fails At Three" << QStringList{"S0001.png", "S0002.png"} << "S0003.png 传输失败";
    QTest::newRow("header claims twice the rows, size untold")
        << "Lying Height" << QStringList{"S0001.png"} << "无法转换";
    QTest::newRow("header's image size too small, size untold")
        << "Lying Size" << QStringList{"S0001.png"} << "无法转换";
    QTest::newRow("successes with handles, never a page")
        << "Handles Kept" << QStringList{"S0001.png"} << "扫描仪多次返回异常结果";
    QStringList nine;
    for (int i = 1; i <= 9; ++i)
        nine << QStringLiteral("S%1.png").arg(i, 4, 10, QLatin1Char('0'));
    QTest::newRow("camera text with no block") << "Lying Info" << nine << "";
}

void ScanPanelTest::hostileSources()
{
    QFETCH(QString, source);
    QFETCH(QStringList, saved);
    QFETCH(QString, logged);
    prepare(source, QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded(), 30000);
    QTRY_COMPARE(widget<QPushButton>("pushButtonScan")->text(), QStringLiteral("扫描"));
    QCOMPARE(savedFiles(), saved);
    QCOMPARE(m_received.size(), saved.size());
    if (!logged.isEmpty())
        QVERIFY2(log().contains(logged), qPrintable(log()));
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QString::number(saved.size() + 1));
    QCOMPARE(SimSession::liveHandles(), 0);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::sourceThatNeverSendsAPage()
{
    // Enabled, the source never reports a page: 扫描 pressed again ends the
    // wait instead of leaving the panel armed for ever.
    prepare(QStringLiteral("Never Ready"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QCOMPARE(m_window->state(), 5);
    m_window->scan();
    QCOMPARE(m_window->state(), 4);
    QVERIFY2(log().contains(QStringLiteral("扫描仪没有送来图像")), qPrintable(log()));
    QCOMPARE(widget<QPushButton>("pushButtonScan")->text(), QStringLiteral("扫描"));
    QVERIFY(savedFiles().isEmpty());
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::refusedStopEndsAfterThePage()
{
    // The feeder never runs out and the source will not stop it: 扫描 as
    // stop ends the batch after the page it holds, and says so.
    prepare(QStringLiteral("Stop Refused"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY(m_received.size() >= 3);
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded(), 20000);
    QVERIFY2(log().contains(QStringLiteral("未能停止进纸")), qPrintable(log()));
    QTRY_COMPARE(widget<QPushButton>("pushButtonScan")->text(), QStringLiteral("扫描"));
    QCoreApplication::processEvents();
    const QStringList files = savedFiles();
    QCOMPARE(files.size(), m_received.size());
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(files[i], QStringLiteral("S%1.png").arg(i + 1, 4, 10, QLatin1Char('0')));
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QString::number(files.size() + 1));
    QCOMPARE(SimSession::liveHandles(), 0);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::stopTakenOnceKeepsPagesInFlight()
{
    // The source takes the first stop and refuses any repeat; the sheets
    // already in the feeder still arrive, all of them written in order.
    prepare(QStringLiteral("Stops Once"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY(m_received.size() >= 2);
    const int before = m_received.size();
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded(), 20000);
    QTRY_COMPARE(widget<QPushButton>("pushButtonScan")->text(), QStringLiteral("扫描"));
    QCoreApplication::processEvents();
    QVERIFY2(!log().contains(QStringLiteral("未能停止进纸")), qPrintable(log()));
    const QStringList files = savedFiles();
    QCOMPARE(files.size(), m_received.size());
    QVERIFY2(files.size() >= before + 2, qPrintable(QStringLiteral("%1 after %2").arg(files.size()).arg(before)));
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(files[i], QStringLiteral("S%1.png").arg(i + 1, 4, 10, QLatin1Char('0')));
    QCOMPARE(SimSession::liveHandles(), 0);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::sourceThatWillNotScanIsSaid()
{
    // A source that cannot be opened, and one that asks to be closed once
    // enabled instead of offering a page: the log says so both times.
    widget<QLineEdit>("lineEditImageSavePath")->setText(QDir::toNativeSeparators(m_images->path()));
    m_window->findScanners();
    auto *sources = widget<QComboBox>("comboBoxDataSource");
    sources->setCurrentIndex(sources->findText(QStringLiteral("Opens Never"), Qt::MatchStartsWith));
    QVERIFY(!m_window->connectScanner());
    QVERIFY2(log().contains(QStringLiteral("打开扫描设备失败")), qPrintable(log()));
    QCOMPARE(m_window->state(), 3);

    prepare(QStringLiteral("Closes At Enable"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY(m_window->state() == 4);
    QVERIFY2(log().contains(QStringLiteral("扫描仪请求关闭，扫描已结束，没有收到任何页面")), qPrintable(log()));
    QVERIFY(savedFiles().isEmpty());
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::hostileTable_data()
{
    QTest::addColumn<int>("row");
    const QVector<HostileRow> rows = hostileRows();
    for (int i = 0; i < rows.size(); ++i)
        QTest::addRow("%s", rows[i].name) << i;
}

void ScanPanelTest::hostileTable()
{
    QFETCH(int, row);
    const HostileRow r = hostileRows()[row];
    prepare(QStringLiteral("Table %1").arg(row), QStringLiteral("H"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded(), 20000);
    QTRY_COMPARE(widget<QPushButton>("pushButtonScan")->text(), QStringLiteral("扫描"));
    QCoreApplication::processEvents();
    const int pages = r.pagesWritten < 0 ? 3 : r.pagesWritten;
    QStringList expected;
    for (int i = 1; i <= pages; ++i)
        expected << QStringLiteral("H%1.png").arg(i, 4, 10, QLatin1Char('0'));
    QCOMPARE(savedFiles(), expected);
    QCOMPARE(m_received.size(), pages);
    if (QByteArray(r.says).isEmpty())
        QVERIFY2(!log().contains(QStringLiteral("扫描已停止")), qPrintable(log()));
    else
        QVERIFY2(log().contains(QString::fromUtf8(r.says)), qPrintable(log()));
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QString::number(pages + 1));
    for (const QString &name : expected) {
        const QString mismatch = differsFromFront(m_images->filePath(name));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QCOMPARE(SimSession::liveHandles(), 0);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::slowSource_data()
{
    QTest::addColumn<int>("row");
    const QVector<SlowRow> rows = slowRows();
    for (int i = 0; i < rows.size(); ++i)
        QTest::addRow("%s", rows[i].name) << i;
}

void ScanPanelTest::slowSource()
{
    QFETCH(int, row);
    const SlowRow r = slowRows()[row];
    const QString action = QString::fromLatin1(r.action);
    WindowPulse pulse;
    const StopLanding landing;
    prepare(QStringLiteral("Slow %1").arg(row), QStringLiteral("W"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    int pages = r.pagesWritten;
    if (action != QLatin1String("scan")) {
        // Page 2 is being scanned, inside the call, and the box says so.
        QTRY_VERIFY_WITH_TIMEOUT(savedFiles().size() == 1 && shownWaitBox(), 20000);
        if (action == QLatin1String("stop")) {
            m_window->scan();
        } else {
            // The panel is not closed while a batch runs, and says so; no
            // sheet is dropped.
            m_boxes->queueAnswer(QMessageBox::Yes);
            QVERIFY(!m_window->close());
            QVERIFY2(log().contains(QStringLiteral("不能退出程序")), qPrintable(log()));
            pages = kSlowSheets;
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded() && !shownWaitBox(), 40000);
    pulse.stop();
    if (action == QLatin1String("stop")) {
        // The box may still show page 1's call as it lands on disk: 停止
        // then comes before page 2 is fed. The feeder stops after the page
        // it had fed when asked, whichever that was.
        const int ended = landing.endedBeforeStop();
        QVERIFY2(ended >= 1 && ended < kSlowSheets, qPrintable(QString::number(ended)));
        pages = ended + 1;
    }
    QVERIFY2(pulse.maxGap() <= 2000, qPrintable(QString::number(pulse.maxGap())));
    QVERIFY(pulse.boxSeen());
    QVERIFY(!dsmHung());
    QVERIFY2(!log().contains(QStringLiteral("没有响应")), qPrintable(log()));
    QVERIFY2(!log().contains(QStringLiteral("扫描已停止")), qPrintable(log()));
    QStringList expected;
    for (int i = 1; i <= pages; ++i)
        expected << QStringLiteral("W%1.png").arg(i, 4, 10, QLatin1Char('0'));
    QCOMPARE(savedFiles(), expected);
    for (const QString &name : expected) {
        const QString mismatch = differsFromFront(m_images->filePath(name));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QCOMPARE(widget<QLineEdit>("lineEditImageNumber")->text(), QString::number(pages + 1));
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::failedDisableIsSaid_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("saved");
    QTest::addColumn<QString>("logged");
    QTest::newRow("disable refused once") << "Disable Refused" << 9 << "";
    QTest::newRow("page 2 cancelled, every reset refused, disable refused once")
        << "Reset And Disable Refused" << 1 << "S0002.png 的传输已取消";
}

void ScanPanelTest::failedDisableIsSaid()
{
    // The source refuses the disable after the batch: the panel says so in
    // its log, and 扫描, as it says, tries again and works.
    QFETCH(QString, source);
    QFETCH(int, saved);
    QFETCH(QString, logged);
    prepare(source, QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->transferRunning() && log().contains(QStringLiteral("扫描仪未能停用")), 20000);
    QVERIFY2(log().contains(QStringLiteral("扫描仪未能停用，点击“扫描”可再次尝试停用")), qPrintable(log()));
    QVERIFY2(log().contains(logged), qPrintable(log()));
    QCOMPARE(m_window->state(), 5);
    QCOMPARE(savedFiles().size(), saved);
    m_window->scan();
    QCOMPARE(m_window->state(), 4);
    QVERIFY2(log().contains(QStringLiteral("扫描仪已停用")), qPrintable(log()));
    // It scans again from the page named.
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded() && savedFiles().size() > saved, 20000);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::waitsThatAddUp()
{
    // 扫描 sets and reads the capabilities, each call taking 1.5 s: the
    // panel's box shows within the bound, while the single call under way
    // has run less than it takes to show one call.
    prepare(QStringLiteral("Slow Capabilities"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    WaitBoxProbe probe;
    m_window->scan();
    checkWaitsAddUp(probe, kWaitsAddUpBoxMs, QStringLiteral("扫描参数"));
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded() && !shownWaitBox(), 40000);
    QCOMPARE(savedFiles().size(), 9);
    QVERIFY(!dsmHung());
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::endlessDropIsBounded()
{
    // Page 2 is cancelled and the pages the source holds never run out: the
    // batch's drop shows the box while it goes on and ends by itself; the log
    // says that only a restart of the scanner ends them, 扫描 starts no other
    // drop, and the window closes.
    prepare(QStringLiteral("Endless Drop"), QStringLiteral("E"), 1, QStringLiteral("4"), QStringLiteral("png"));
    const EndCounter counter;
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(shownWaitBox(), 10000);
    QVERIFY2(shownWaitBox()->text().contains(QStringLiteral("处理余下的页面")), qPrintable(shownWaitBox()->text()));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->transferRunning() && log().contains(BatchEngine::pagesHeldText()), 90000);
    QVERIFY2(log().contains(QStringLiteral("图像 E0002.png 的传输已取消")), qPrintable(log()));
    QVERIFY2(!log().contains(QStringLiteral("再次尝试停用")), qPrintable(log()));
    QVERIFY(!dsmHung());
    QCOMPARE(savedFiles(), QStringList{"E0001.png"});
    const int ends = counter.ends();
    QVERIFY(ends > 2);
    m_window->scan();
    QCOMPARE(counter.ends(), ends);
    QCOMPARE(log().count(BatchEngine::pagesHeldText()), 2);
    m_boxes->queueAnswer(QMessageBox::Yes);
    QVERIFY(m_window->close());
    m_window.reset();
    SimSession::powerCycle();
}

void ScanPanelTest::stopWaitingAsTheLastPageArrives_data()
{
    LastPagePress::addRows();
}

void ScanPanelTest::stopWaitingAsTheLastPageArrives()
{
    // Each page takes long enough to show the box; the operator stops
    // waiting as the last one arrives. Nothing the box stood for is still
    // waited for: nothing is given up, the log names no page to scan again,
    // no restart, and the panel goes on working with every page on disk.
    QFETCH(QString, moment);
    LastPagePress &last = LastPagePress::arm(moment, 2);
    prepare(QStringLiteral("Slow Pages"), QStringLiteral("L"), 1, QStringLiteral("4"), QStringLiteral("png"));
    last.watch(m_window->findChild<ManagerWaitBox *>());
    m_window->scan();
    last.pressAtMoment();
    if (QTest::currentTestFailed()) {
        last.disarm();
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded() && last.pressed, 20000);
    last.disarm();
    QVERIFY(!dsmHung());
    QCOMPARE(savedFiles(), (QStringList{"L0001.png", "L0002.png"}));
    QTRY_VERIFY(log().contains(QStringLiteral("没有放弃等待")));
    QVERIFY2(!log().contains(QStringLiteral("重新")) && !log().contains(QStringLiteral("没有响应"))
                 && !log().contains(QStringLiteral("没有保存")),
             qPrintable(log()));
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::nativePixelLayouts_data()
{
    QTest::addColumn<QString>("source");
    QTest::addRow("grey, 0 is the lightest") << "Vanilla Grey";
    QTest::addRow("black and white, 0 is the lightest") << "Vanilla BW";
    QTest::addRow("palette of reversed greys") << "Palette";
}

void ScanPanelTest::nativePixelLayouts()
{
    // A native image carries its layout in its palette: every page exact.
    QFETCH(QString, source);
    prepare(source, QStringLiteral("L"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded(), 20000);
    QCOMPARE(savedFiles(), (QStringList{"L0001.png", "L0002.png", "L0003.png"}));
    for (const QString &name : savedFiles()) {
        const QString mismatch = differsFromFront(m_images->filePath(name));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::commandsRefusedDuringABatch()
{
    // The source without callbacks: its transfer-ready message waits for
    // the window's event pump, so the batch is still at "enabled" here.
    prepare(QStringLiteral("Simplex Nine"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QCOMPARE(m_window->state(), 5);
    QVERIFY(!m_window->disconnectScanner());
    QVERIFY(log().contains(QStringLiteral("扫描中，不能完成本操作")));
    QCOMPARE(m_window->state(), 5);
    m_boxes->queueAnswer(QMessageBox::Yes);
    QVERIFY(!m_window->close());
    // The scan button now stops instead of starting a batch: with no page
    // taken yet the source is disabled at once and nothing is written; once
    // the transfer runs, the feeder stops after the pages on their way.
    const bool transferring = m_window->transferRunning();
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(batchEnded(), 30000);
    if (transferring)
        QVERIFY(m_window->stopScan && m_received.size() >= 1);
    else
        QCOMPARE(m_received.size(), 0);
    QCOMPARE(savedFiles().size(), m_received.size());
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::sourceSettingsDialogEndsAtItsMessage_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("by callback") << QStringLiteral("Duplex Gray");
    QTest::newRow("by the event pump") << QStringLiteral("Simplex Nine");
}

void ScanPanelTest::sourceSettingsDialogEndsAtItsMessage()
{
    QFETCH(QString, source);
    prepare(source, QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scannerSetting();
    QVERIFY(m_window->settingsDialogShown());
    QCOMPARE(m_window->state(), 4);
    // The source's dialog answers OK; its message disables it again.
    QTRY_VERIFY(!m_window->settingsDialogShown());
    QCOMPARE(m_window->state(), 4);
    // A batch still starts after it.
    m_window->scan();
    QTRY_VERIFY_WITH_TIMEOUT(!m_received.isEmpty() && batchEnded(), 30000);
    QVERIFY(m_window->disconnectScanner());
}

void ScanPanelTest::emptyFeederIsReported()
{
    prepare(QStringLiteral("Empty Feeder"), QStringLiteral("S"), 1, QStringLiteral("4"), QStringLiteral("png"));
    m_window->scan();
    QCOMPARE(m_boxes->count(), 0);
    QCOMPARE(m_window->state(), 4);
    QVERIFY(log().contains(QStringLiteral("扫描仪未能开始扫描")));
    QVERIFY(savedFiles().isEmpty());
}

void ScanPanelTest::dialogKeepsItsChoices()
{
    {
        QSettings ini(MainWindow::iniPath(), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Scan/Type"), 1);
        ini.setValue(QStringLiteral("Scan/ProcessFailedThenStopFeeder"), 1);
    }
    DialogScanAndProcessTips dialog(m_window.get(), 4);
    QCOMPARE(dialog.scanType, 1);
    auto *mode = dialog.findChild<QComboBox *>(QStringLiteral("comboBox"));
    auto *box = dialog.findChild<QWidget *>(QStringLiteral("widget"));
    QCOMPARE(mode->currentIndex(), 1);
    QVERIFY(!box->isHidden());
    QVERIFY(dialog.findChild<QCheckBox *>(QStringLiteral("checkBoxProcessFailedThenStopFeeder"))->isChecked());
    QCOMPARE(dialog.findChild<QSpinBox *>(QStringLiteral("spinBox"))->maximum(), 3);
    mode->setCurrentIndex(0);
    QVERIFY(box->isHidden());
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.scanType, 0);
    QSettings ini(MainWindow::iniPath(), QSettings::IniFormat);
    QCOMPARE(ini.value(QStringLiteral("Scan/Type")).toInt(), 0);
}

QTEST_MAIN(ScanPanelTest)
#include "scanpanel_test.moc"
