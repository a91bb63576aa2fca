// The scan form against the simulated manager: the device list, connecting,
// the lists of what a source offers, the checks before a batch, whole batches
// through the buttons, and what the form refuses while a batch runs.

#include "dialogfileexist.h"
#include "dialogwait.h"
#include "formstatusbar.h"
#include "mytablewidget.h"
#include "stationfixture.h"
#include "threadscan.h"

#include "desktopopener.h"
#include "managercallrunner.h"
#include "managerwaitbox.h"
#include "dsmbinding.h"
#include "messagebox.h"
#include "simsession.h"
#include "hostiletable.h"
#include "widgettestutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTextBrowser>
#include <QToolButton>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace StationFixture;

namespace {

// Settings common to every station here: with NamePrefix A and NumberLegnth 4, a batch starting at
// 1 writes A0001.jpg, A0002.jpg and so on, which is the naming the expected file lists rely on;
// ShowStopScanButton=1 is why wholeBatch expects the wait box's stop button to be visible.
const QByteArray kIni = "[Main]\nNamePrefix=A\nNumberLegnth=4\n[Other]\nShowStopScanButton=1\n";

// Records whether the wait box was shown and whether its stop button was
// visible then.
class ShowRecorder : public QObject
{
public:
    // The filter is installed on the dialog at construction, so only Show events that come after
    // the recorder exists are counted; a dialog already on screen is not counted.
    explicit ShowRecorder(DialogWait *dialog) : m_dialog(dialog) { dialog->installEventFilter(this); }
    // Counts every Show the dialog gets. wholeBatch expects one per batch, so two batches must
    // give 2.
    int shows = 0;
    // Holds the stop button's visibility as of the most recent Show. A later Show overwrites it.
    bool stopButtonShown = false;

protected:
    // The filter only watches: it returns false, so the dialog still handles every event, Show
    // included.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_dialog && event->type() == QEvent::Show) {
            ++shows;
            // The check is isVisibleTo the dialog and not isVisible, so it tells whether the
            // button would be visible once the dialog is, whatever has been painted at the moment
            // of the Show event.
            stopButtonShown = findNamed<QPushButton>(m_dialog, "pushButton")->isVisibleTo(m_dialog);
        }
        return false;
    }

private:
    DialogWait *m_dialog;
};


// Every call to the manager itself (opening it, listing its sources) takes
// 1.9 s: a little less than it takes to show one call.
void slowManager(TW_UINT32, TW_UINT16 dataArgType, TW_UINT16, void *)
{
    // Only calls with these three data argument types sleep; others, such as user-interface or
    // transfer calls, run at full speed. The hook only slows calls and never changes their result.
    if (dataArgType == DAT_PARENT || dataArgType == DAT_ENTRYPOINT || dataArgType == DAT_IDENTITY)
        std::this_thread::sleep_for(std::chrono::milliseconds(1900));
}

// Returns the item texts in combo order, so it can be compared against a QStringList of expected
// texts. An empty combo gives an empty list.
QStringList comboItems(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

// Each test builds a fresh MainWindow over the simulated manager. init and cleanup make sure that
// no window, scan thread or simulated handle from one test is left over for the next.
class FormScanTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sourceListAndDefault();
    void noSource();
    void connectDisconnectReconnect();
    void offeredLists_data();
    void offeredLists();
    void refusedBatchStarts_data();
    void refusedBatchStarts();
    void existingFirstFile();
    void wholeBatch_data();
    void wholeBatch();
    void controlsRefusedDuringBatch();
    void closeRequestBeforeAnyPage_data();
    void closeRequestBeforeAnyPage();
    void offerFromAnEndedEnable();
    void closeDuringBatch();
    void sourceNeverReady_data();
    void sourceNeverReady();
    void refusedDisableIsSaid_data();
    void refusedDisableIsSaid();
    void refusedResetStillScans_data();
    void refusedResetStillScans();
    void endlessDropIsBounded();
    void slowManagerAtStartUp();
    void boxNamesACallNotYetBegun();
    void stopWaitingAsTheLastPageArrives_data();
    void stopWaitingAsTheLastPageArrives();
    void untrustedManagerIsSaid();
    void negotiatedSettings_data();
    void negotiatedSettings();
    void settingsDialog_data();
    void settingsDialog();
    void stopFeederOnlyWhileTransferring();
    void formatAndQualityWidgets();
    void saveFolderButtons();

private:
    // Writes the sources list and the ini for this test, then builds the window. The window reads
    // them while it is being constructed, so prepare has to run first.
    std::unique_ptr<MainWindow> station(const QList<QByteArray> &list, const QByteArray &ini = kIni);
    // Looks up a named child of the scan form. m_window must already be set, and findNamed handles
    // a missing name.
    template <typename T>
    T *child(const char *name) const
    {
        return findNamed<T>(m_window->formScan, name);
    }
    // Selects the source at index and connects to it. Returns only after checking that the form
    // reached TWAIN state 4, source open.
    void connectSource(int index = 0);
    // Runs one whole batch through the Go button and returns once both the batch and its thread
    // are finished.
    void scanAndWait();

    // Held by pointer so that init can create a new temporary folder for each test and cleanup can
    // delete it after the window has gone.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Created in init, before any window exists, so every box a test triggers is recorded,
    // including boxes shown while the window is being built.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<MainWindow> m_window;
    // The pages folder inside m_dir. station writes it into the ini as SavePath, and tests compare
    // the save-path field and the saved files against it.
    QString m_saveFolder;
};

// Selects the simulated manager and loads its library once, before any test builds a window.
void FormScanTest::initTestCase()
{
    useSimulatedManager();
    SimSession::library();
}

void FormScanTest::init()
{
    // A new folder for each test, so file lists and the ini never carry over from an earlier test.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_saveFolder = m_dir->filePath(QStringLiteral("pages"));
    QVERIFY(QDir().mkpath(m_saveFolder));
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

// The order matters. The batch is stopped and its thread joined before the window is destroyed.
// The live-handle count is checked only after that, and the box recorder goes last so that boxes
// shown during teardown are still recorded.
void FormScanTest::cleanup()
{
    // m_window can already be null: sourceNeverReady resets it itself in one branch.
    if (m_window) {
        m_window->formScan->stopBatchAndWait();
        m_window.reset();
    }
    // Every handle the simulator opened has to be closed by the time the window is destroyed,
    // whichever path the test took.
    QCOMPARE(SimSession::liveHandles(), 0);
    m_boxes.reset();
    m_dir.reset();
}

// Appends a second [Main] section carrying SavePath to the given ini text. saveFolderButtons and
// refusedBatchStarts show that the form picks up m_saveFolder from it.
std::unique_ptr<MainWindow> FormScanTest::station(const QList<QByteArray> &list, const QByteArray &ini)
{
    // sources(list) turns the per-source JSON fragments into the list the simulated manager reads.
    // An empty list gives a manager that has no sources.
    prepare(*m_dir, sources(list), ini + "[Main]\nSavePath=" + m_saveFolder.toUtf8() + "\n");
    return std::make_unique<MainWindow>();
}

void FormScanTest::connectSource(int index)
{
    child<QComboBox>("comboBoxDataSource")->setCurrentIndex(index);
    child<QPushButton>("pushButtonLoadDS")->click();
    // In TWAIN terms 3 is the manager open and 4 is a source open. A connect that did not reach
    // state 4 fails here, inside the helper.
    QCOMPARE(int(m_window->formScan->m_DSMState), 4);
}

// Expects the form to move to state 5 or further during the batch and to come back to 4 at the
// end.
void FormScanTest::scanAndWait()
{
    FormScan *form = m_window->formScan;
    // The spy is created before the click, so a batchEnded emitted at any point after the click is
    // counted.
    QSignalSpy ended(form, &FormScan::batchEnded);
    child<QPushButton>("pushButtonGoScan")->click();
    // batchRunning is already true when the click returns, so the batch is marked as running
    // synchronously, before any page arrives.
    QVERIFY(form->batchRunning());
    QVERIFY(ended.wait(20000));
    QVERIFY(!form->batchRunning());
    // batchEnded can be emitted before the scan thread has returned, so the test polls until the
    // thread has finished too.
    QTRY_VERIFY(!form->scanThread->isRunning());
    QCOMPARE(int(form->m_DSMState), 4);
}

void FormScanTest::sourceListAndDefault()
{
    m_window = station({source("Alpha", true, 1), source("Beta", false, 1, QByteArray(), "1.9")});
    // Each entry shows the source name followed by its version in full-width parentheses. Beta's
    // version is passed as 1.9; Alpha shows 2.4 although no version is passed for it.
    QCOMPARE(comboItems(child<QComboBox>("comboBoxDataSource")), (QStringList{"Alpha（2.4）", "Beta（1.9）"}));
    FormScan *form = m_window->formScan;
    // The item data of each entry is the TW_IDENTITY Id of the matching entry in m_sources, in the
    // same order as the list.
    QCOMPARE(child<QComboBox>("comboBoxDataSource")->itemData(0).toUInt(), uint(form->m_sources[0].Id));
    QCOMPARE(child<QComboBox>("comboBoxDataSource")->itemData(1).toUInt(), uint(form->m_sources[1].Id));
    // The combo's starting selection is the manager's default source, compared by Id.
    const pTW_IDENTITY def = form->getDefaultDataSource();
    QVERIFY(def);
    QCOMPARE(child<QComboBox>("comboBoxDataSource")->currentData().toUInt(), uint(def->Id));
    QVERIFY(child<QPushButton>("pushButtonLoadDS")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonUnloadDS")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonDSSetting")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonGoScan")->isEnabled());
    // Controls that need an open source are hidden until one is connected.
    QVERIFY(!child<QWidget>("widgetDSLoaded")->isVisibleTo(form));
    QCOMPARE(m_window->windowTitle(), QStringLiteral("答卷扫描 Pellwyn 版本 1.0"));
}

// With no sources, every action that needs a source is disabled, and clicking Load shows no box.
void FormScanTest::noSource()
{
    m_window = station({});
    QCOMPARE(child<QComboBox>("comboBoxDataSource")->count(), 0);
    QVERIFY(!child<QPushButton>("pushButtonLoadDS")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonUnloadDS")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonDSSetting")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonGoScan")->isEnabled());
    child<QPushButton>("pushButtonLoadDS")->click();  // disabled: nothing happens
    QCOMPARE(m_boxes->count(), 0);
}

void FormScanTest::connectDisconnectReconnect()
{
    // The resolution starts at 200 out of a 100 to 600 range, so the combo shows 200 after the
    // connect.
    m_window = station({source("Alpha", true, 1, R"("capabilities": {"ICAP_XRESOLUTION": {"type": "FIX32",
        "range": {"min": 100, "max": 600, "step": 100}, "current": 200}})")});
    FormScan *form = m_window->formScan;
    connectSource();
    QVERIFY(child<QWidget>("widgetDSLoaded")->isVisibleTo(form));
    QVERIFY(!child<QComboBox>("comboBoxDataSource")->isEnabled());
    for (QPushButton *b : {child<QPushButton>("pushButtonLoadDS"), child<QPushButton>("pushButtonUnloadDS"), child<QPushButton>("pushButtonDSSetting"),
                           child<QPushButton>("pushButtonGoScan")})
        QVERIFY(b->isEnabled());
    QCOMPARE(child<QComboBox>("comboBoxResolution")->currentText(), QStringLiteral("200"));

    // "连接" again with the source open reads the source afresh.
    QCOMPARE(form->setCapabilityOneValueFix32(ICAP_XRESOLUTION, FloatToFIX32(400)), TW_UINT16(TWRC_SUCCESS));
    // The value was changed directly on the source to 400. The combo showing 400 proves that
    // reconnecting reads the capability again rather than keeping the cached 200.
    child<QPushButton>("pushButtonLoadDS")->click();
    QCOMPARE(int(form->m_DSMState), 4);
    QCOMPARE(child<QComboBox>("comboBoxResolution")->currentText(), QStringLiteral("400"));

    child<QPushButton>("pushButtonUnloadDS")->click();
    QCOMPARE(int(form->m_DSMState), 3);
    QVERIFY(!form->m_currentSource);
    QVERIFY(!child<QWidget>("widgetDSLoaded")->isVisibleTo(form));
    QVERIFY(child<QComboBox>("comboBoxDataSource")->isEnabled());
    QVERIFY(child<QPushButton>("pushButtonLoadDS")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonGoScan")->isEnabled());
    QVERIFY(!form->m_ICAP_XRESOLUTIONs.hContainer);

    connectSource();
    QVERIFY(child<QWidget>("widgetDSLoaded")->isVisibleTo(form));
    QCOMPARE(m_boxes->count(), 0);
}

// Each row gives capability JSON and what the form then offers: the resolution list and its
// current entry, the pixel types and the current one, and the sides and the current one.
void FormScanTest::offeredLists_data()
{
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<QStringList>("resolutions");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QStringList>("pixelTypes");
    QTest::addColumn<QString>("pixelType");
    QTest::addColumn<QStringList>("sides");
    QTest::addColumn<QString>("side");

    const QStringList bgc{"黑白", "灰度", "彩色"};
    // The range yields 75, 150, ..., 600, but only 150, 300 and 600 of those are expected, plus
    // the current 75, and the list is in string order, so "75" comes last.
    QTest::newRow("range 75..600 by 75, current 75")
        << QByteArray(R"("ICAP_XRESOLUTION": {"type": "FIX32", "range": {"min": 75, "max": 600, "step": 75}, "current": 75})")
        << QStringList{"150", "300", "600", "75"} << "75" << bgc << "灰度" << QStringList{"单面", "双面"} << "单面";
    // A step of 0 must not loop forever: only the minimum, 100, is offered.
    QTest::newRow("range with step 0 ends")
        << QByteArray(R"("ICAP_XRESOLUTION": {"type": "FIX32", "range": {"min": 100, "max": 600, "step": 0}, "current": 100})")
        << QStringList{"100"} << "100" << bgc << "灰度" << QStringList{"单面", "双面"} << "单面";
    // Fractional values keep their decimal in the text: 150.5 stays "150.5" rather than being
    // rounded.
    QTest::newRow("enumeration with a fraction")
        << QByteArray(R"("ICAP_XRESOLUTION": {"type": "FIX32", "enumeration": [150.5, 300], "current": 150.5})")
        << QStringList{"150.5", "300"} << "150.5" << bgc << "灰度" << QStringList{"单面", "双面"} << "单面";
    // Pixel type 4 is current and has no entry on the form, so the grey entry is selected. The
    // resolutions fall back to the six defaults, with 200 selected.
    QTest::newRow("pixel type CMY selects grey")
        << QByteArray(R"("ICAP_PIXELTYPE": {"type": "UINT16", "enumeration": [0, 1, 2, 4], "current": 4})")
        << QStringList{"100", "150", "200", "300", "400", "600"} << "200" << bgc << "灰度"
        << QStringList{"单面", "双面"} << "单面";
    // An enumeration with only colour gives a list with a single entry, and CAP_DUPLEXENABLED true
    // makes two-sided the current choice.
    QTest::newRow("colour only, duplex on")
        << QByteArray(R"("ICAP_PIXELTYPE": {"type": "UINT16", "enumeration": [2], "current": 2},
                         "CAP_DUPLEXENABLED": {"type": "BOOL", "value": true})")
        << QStringList{"100", "150", "200", "300", "400", "600"} << "200" << QStringList{"彩色"} << "彩色"
        << QStringList{"单面", "双面"} << "双面";
    // CAP_DUPLEX 2 and 0 both leave only the single-sided entry.
    QTest::newRow("two-pass duplex offers one side")
        << QByteArray(R"("CAP_DUPLEX": {"type": "UINT16", "value": 2, "readOnly": true})")
        << QStringList{"100", "150", "200", "300", "400", "600"} << "200" << bgc << "灰度" << QStringList{"单面"}
        << "单面";
    QTest::newRow("no duplex")
        << QByteArray(R"("CAP_DUPLEX": {"type": "UINT16", "value": 0, "readOnly": true})")
        << QStringList{"100", "150", "200", "300", "400", "600"} << "200" << bgc << "灰度" << QStringList{"单面"}
        << "单面";
}

void FormScanTest::offeredLists()
{
    QFETCH(QByteArray, caps);
    m_window = station({source("Alpha", true, 1, "\"capabilities\": {" + caps + "}")});
    connectSource();
    QTEST(comboItems(child<QComboBox>("comboBoxResolution")), "resolutions");
    QTEST(child<QComboBox>("comboBoxResolution")->currentText(), "resolution");
    QTEST(comboItems(child<QComboBox>("comboBoxPixelType")), "pixelTypes");
    QTEST(child<QComboBox>("comboBoxPixelType")->currentText(), "pixelType");
    QTEST(comboItems(child<QComboBox>("comboBoxDuplex")), "sides");
    QTEST(child<QComboBox>("comboBoxDuplex")->currentText(), "side");
}

// Each row is one refused start and the message box text it has to produce. "missing" points at a
// folder that does not exist, "<empty>" clears the field, "file" points at an ordinary file, and
// "" keeps the good folder while the start number is bad.
void FormScanTest::refusedBatchStarts_data()
{
    QTest::addColumn<QString>("folder");  // "" keeps the good one
    QTest::addColumn<QString>("startNumber");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing folder") << "missing" << "1" << "保存路径不合法";
    QTest::newRow("empty folder") << "<empty>" << "1" << "保存路径不合法";
    QTest::newRow("folder is a file") << "file" << "1" << "保存路径不合法";
    QTest::newRow("start 0") << "" << "0" << "起始编号范围为1-999999";
    QTest::newRow("start empty") << "" << "" << "起始编号范围为1-999999";
    QTest::newRow("start not a number") << "" << "x1" << "起始编号范围为1-999999";
    QTest::newRow("start past the last") << "" << "1000000" << "起始编号范围为1-999999";
}

// A refused start shows exactly one box with the given text, title and OK button. It does not
// enable the source (state stays 4), saves no file and leaves the ini byte for byte as before.
void FormScanTest::refusedBatchStarts()
{
    QFETCH(QString, folder);
    QFETCH(QString, startNumber);
    m_window = station({source("Alpha", true, 2)});
    connectSource();
    // The ini is read before the click so that it can be compared after the refusal.
    const QString ini = FormScan::settingsFilePath();
    QFile before(ini);
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray iniBefore = before.readAll();
    before.close();

    if (folder == QLatin1String("missing"))
        child<QLineEdit>("lineEditImageSavePath")->setText(m_dir->filePath(QStringLiteral("nowhere")));
    else if (folder == QLatin1String("<empty>"))
        child<QLineEdit>("lineEditImageSavePath")->clear();
    else if (folder == QLatin1String("file")) {
        QVERIFY(writeFile(m_dir->filePath(QStringLiteral("plain")), "x"));
        child<QLineEdit>("lineEditImageSavePath")->setText(m_dir->filePath(QStringLiteral("plain")));
    }
    child<QLineEdit>("lineEditStartNumber")->setText(startNumber);
    child<QPushButton>("pushButtonGoScan")->click();

    // One box and no more: each start refused here shows only its own message.
    QCOMPARE(m_boxes->count(), 1);
    QTEST(m_boxes->last().text, "message");
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    QCOMPARE(m_boxes->last().buttonText(QMessageBox::Ok), QStringLiteral("确定"));
    QVERIFY(!m_window->formScan->batchRunning());
    QCOMPARE(int(m_window->formScan->m_DSMState), 4);
    QVERIFY(filesIn(m_saveFolder).isEmpty());
    QFile after(ini);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), iniBefore);  // a refused start writes no settings
}

// The start number 7 with prefix A and length 4 gives A0007.jpg, which is placed in the folder
// before the click.
void FormScanTest::existingFirstFile()
{
    m_window = station({source("Alpha", true, 1)});
    FormScan *form = m_window->formScan;
    connectSource();
    const QString existing = QDir(m_saveFolder).filePath(QStringLiteral("A0007.jpg"));
    QVERIFY(writeFile(existing, "old"));
    child<QLineEdit>("lineEditStartNumber")->setText(QStringLiteral("7"));

    // Closed without a choice: nothing changes and no batch starts.
    {
        QString info;
        // Rejecting the dialog is the no-choice path. The label has to name the existing file by
        // its full native path.
        WidgetTest::WhenShown<DialogFileExist> answer([&info](DialogFileExist *d) {
            info = findNamed<QLabel>(d, "labelInfo")->text();
            d->reject();
        });
        child<QPushButton>("pushButtonGoScan")->click();
        QVERIFY(answer.seen);
        QCOMPARE(info, QStringLiteral("文件【%1】 已经存在,无法覆盖保存。").arg(QDir::toNativeSeparators(existing)));
    }
    QCOMPARE(child<QLineEdit>("lineEditImageSavePath")->text(), m_saveFolder);
    QVERIFY(!form->batchRunning());

    // Accepted with another folder: the field takes it, still no batch.
    const QString other = m_dir->filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkpath(other));
    {
        // Entering another folder in the dialog's text browser and pressing OK moves the save-path
        // field there, but does not start scanning from that same click.
        WidgetTest::WhenShown<DialogFileExist> answer([&other](DialogFileExist *d) {
            findNamed<QTextBrowser>(d, "textBrowser")->setPlainText(QDir::toNativeSeparators(other));
            findNamed<QDialogButtonBox>(d, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        });
        child<QPushButton>("pushButtonGoScan")->click();
        QVERIFY(answer.seen);
    }
    // The field takes the folder as entered, with native separators.
    QCOMPARE(child<QLineEdit>("lineEditImageSavePath")->text(), QDir::toNativeSeparators(other));
    QVERIFY(!form->batchRunning());
    QCOMPARE(int(form->m_DSMState), 4);
    // The existing file keeps its contents: neither answer overwrites it.
    QFile old(existing);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));

    // The next press starts the batch in the new folder.
    scanAndWait();
    QCOMPARE(filesIn(other), QStringList{"A0007.jpg"});
    QCOMPARE(m_boxes->count(), 0);
}

// callbacks selects whether the simulated source sends its messages by callback or has them
// fetched through events. Each row lists the names expected from the first batch and from the
// second.
void FormScanTest::wholeBatch_data()
{
    QTest::addColumn<bool>("callbacks");
    QTest::addColumn<QString>("side");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("second");
    // Three sheets scanned two-sided give six pages, A0001 to A0006, and the second batch carries
    // on from A0007.
    QTest::newRow("callbacks, duplex")
        << true << "双面" << QStringList{"A0001.jpg", "A0002.jpg", "A0003.jpg", "A0004.jpg", "A0005.jpg", "A0006.jpg"}
        << QStringList{"A0007.jpg", "A0008.jpg", "A0009.jpg", "A0010.jpg", "A0011.jpg", "A0012.jpg"};
    QTest::newRow("events fetched, one side")
        << false << "单面" << QStringList{"A0001.jpg", "A0002.jpg", "A0003.jpg"}
        << QStringList{"A0004.jpg", "A0005.jpg", "A0006.jpg"};
}

// Checks the state after each batch: files, wait box shows, start number field, table rows, status
// count and enabled buttons. The simulator log must not report overlapping calls or a call failing
// in the wrong state.
void FormScanTest::wholeBatch()
{
    QFETCH(bool, callbacks);
    QFETCH(QString, side);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    m_window = station({source("Alpha", callbacks, 3)});
    FormScan *form = m_window->formScan;
    connectSource();
    child<QComboBox>("comboBoxDuplex")->setCurrentText(side);
    QCOMPARE(child<QComboBox>("comboBoxDuplex")->currentText(), side);
    // The recorder is attached before the first batch, so shows counts exactly the wait boxes of
    // these two batches.
    ShowRecorder shown(form->dialogWait);
    // The log is opened before the scanning, so the checks at the end cover both batches.
    SimLog simLog;

    scanAndWait();
    QCOMPARE(filesIn(m_saveFolder), first);
    QCOMPARE(shown.shows, 1);
    QVERIFY(shown.stopButtonShown);  // auto-scan and auto-feed on, and the ini asks for it
    QVERIFY(!form->dialogWait->isVisible());
    // The start field is advanced past the last page: after 6 pages it reads 7, after 3 it reads
    // 4.
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QString::number(first.size() + 1));
    QCOMPARE(child<MyTableWidget>("tableWidget")->rowCount(), first.size());
    QCOMPARE(m_window->formStatusBar->labelCount->text().contains(QString::number(first.size())), true);
    for (QPushButton *b : {child<QPushButton>("pushButtonLoadDS"), child<QPushButton>("pushButtonUnloadDS"), child<QPushButton>("pushButtonDSSetting"),
                           child<QPushButton>("pushButtonGoScan")})
        QVERIFY(b->isEnabled());

    // The next batch goes on from the number the field shows.
    scanAndWait();
    // The second batch continues the numbering, so the folder holds both lists with no gap and no
    // overwrite.
    QCOMPARE(filesIn(m_saveFolder), first + second);
    QCOMPARE(shown.shows, 2);
    QCOMPARE(child<MyTableWidget>("tableWidget")->rowCount(), first.size() + second.size());
    QCOMPARE(m_boxes->count(), 0);
    QVERIFY(!simLog.contains(QStringLiteral("overlap")));
    QVERIFY(!simLog.contains(QStringLiteral("failed in state")));
}

// While a batch runs, the source combo and all four buttons are disabled, and calling their slots
// by name changes nothing either.
void FormScanTest::controlsRefusedDuringBatch()
{
    m_window = station({source("Alpha", true, 2)});
    FormScan *form = m_window->formScan;
    connectSource();
    // The spy is created before the click because the batch end could come before the checks below
    // have finished.
    QSignalSpy ended(form, &FormScan::batchEnded);
    child<QPushButton>("pushButtonGoScan")->click();
    QVERIFY(form->batchRunning());
    QVERIFY(!child<QComboBox>("comboBoxDataSource")->isEnabled());
    for (QPushButton *b : {child<QPushButton>("pushButtonLoadDS"), child<QPushButton>("pushButtonUnloadDS"), child<QPushButton>("pushButtonDSSetting"),
                           child<QPushButton>("pushButtonGoScan")})
        QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
    // Reached some other way, the actions are refused as well.
    for (const char *slot : {"btnUnloadDS", "DSSetting", "goScan", "btnLoadDS"})
        QVERIFY(QMetaObject::invokeMethod(form, slot));
    // State 5 or higher with the source still set shows that none of the four slots called above
    // disconnected or restarted anything. invokeMethod returning true only means the slot existed.
    QVERIFY(form->m_DSMState >= 5);
    QVERIFY(form->m_currentSource);
    QVERIFY(ended.wait(20000));
    QTRY_VERIFY(!form->scanThread->isRunning());
    // Two sheets in single-sided mode give two pages, and the batch finished despite the calls
    // made during it.
    QCOMPARE(filesIn(m_saveFolder), (QStringList{"A0001.jpg", "A0002.jpg"}));
    QCOMPARE(int(form->m_DSMState), 4);
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
    QCOMPARE(m_boxes->count(), 0);
}

void FormScanTest::closeRequestBeforeAnyPage_data()
{
    QTest::addColumn<bool>("callbacks");
    QTest::newRow("callbacks") << true;
    QTest::newRow("events fetched") << false;
}

// The close request is sent straight into the form while it sits at state 5. No event has been
// processed yet, so no transfer has begun.
void FormScanTest::closeRequestBeforeAnyPage()
{
    QFETCH(bool, callbacks);
    m_window = station({source("Alpha", callbacks, 2)});
    FormScan *form = m_window->formScan;
    connectSource();
    child<QPushButton>("pushButtonGoScan")->click();
    QCOMPARE(int(form->m_DSMState), 5);
    // Before any event is handled, the source asks to be closed: it is
    // disabled, and the transfer it had announced never starts.
    QVERIFY(QMetaObject::invokeMethod(form, "DataSourceSignal", Qt::DirectConnection, Q_ARG(int, MSG_CLOSEDSREQ)));
    // The source is disabled at once, within the direct call, before the event loop runs.
    QCOMPARE(int(form->m_DSMState), 4);
    QVERIFY(!form->batchRunning());
    // The operator hears why the batch ended with no page.
    QTRY_COMPARE(m_boxes->count(), 1);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("扫描仪请求关闭")), qPrintable(m_boxes->last().text));
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
    QTRY_VERIFY(!form->scanThread->isRunning());
    // Runs any events still queued, so that a late transfer would have had a chance to write a
    // file before the folder is checked.
    QCoreApplication::processEvents();
    QVERIFY(filesIn(m_saveFolder).isEmpty());
    QCOMPARE(int(form->m_DSMState), 4);

    // The source scans again afterwards.
    scanAndWait();
    QCOMPARE(filesIn(m_saveFolder), (QStringList{"A0001.jpg", "A0002.jpg"}));
}

// A source's message sent before it was disabled can still be on its way
// when it is enabled again (a callback queued behind the window's own
// calls). It belongs to the batch that ended: the new batch waits for its
// own offer. Before, it took the old MSG_XFERREADY as its own, started
// transferring before the source was ready and ended with no page.
void FormScanTest::offerFromAnEndedEnable()
{
    // The source offers nothing by itself: every message here is the test's.
    m_window = station({source("Alpha", true, 3, "\"faults\": {\"neverReady\": true}")});
    // neverReady means the source never offers a transfer by itself, so the only messages are the
    // ones the callback lambda sends.
    FormScan *form = m_window->formScan;
    connectSource();
    auto *go = child<QPushButton>("pushButtonGoScan");
    go->click();
    QCOMPARE(int(form->m_DSMState), 5);
    auto callback = [form](TW_UINT16 message) {
        // Calls the form's static callback directly, as the manager would, with the open source as
        // origin.
        return FormScan::dsmCallback(form->m_currentSource, nullptr, DG_CONTROL, DAT_NULL, message, nullptr);
    };
    // It asks to be closed, and its offer of a transfer, sent as it was
    // disabled, arrives after.
    QVERIFY(QMetaObject::invokeMethod(form, "DataSourceSignal", Qt::DirectConnection, Q_ARG(int, MSG_CLOSEDSREQ)));
    QCOMPARE(int(form->m_DSMState), 4);
    QVERIFY(!form->batchRunning());
    // This is the offer left over from the batch that has just ended. It is accepted by the
    // callback but must not be taken as the new batch's offer.
    QCOMPARE(callback(MSG_XFERREADY), TW_UINT16(TWRC_SUCCESS));
    // Enabled again before the window took the old offer; a message of the
    // new enable follows it, and once that is taken the old one was too.
    go->click();
    QVERIFY(form->batchRunning());
    QCOMPARE(callback(MSG_NULL), TW_UINT16(TWRC_SUCCESS));
    // The form has handled the new enable's MSG_NULL, and the old offer, queued before it, has
    // been handled by then too. The batch is still waiting, which shows the old offer was not
    // used.
    QTRY_COMPARE(form->m_lastDSMessage, TW_UINT16(MSG_NULL));
    QVERIFY(form->batchRunning());
    QCOMPARE(int(form->m_DSMState), 5);
    QVERIFY(form->dialogWait->isVisible());
    // Its own offer never comes: stopped from the wait box, nothing saved.
    findNamed<QPushButton>(form->dialogWait, "pushButton")->click();
    QVERIFY(!form->batchRunning());
    QCOMPARE(int(form->m_DSMState), 4);
    QVERIFY(filesIn(m_saveFolder).isEmpty());
    QTRY_COMPARE(m_boxes->count(), 1);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("扫描仪请求关闭")), qPrintable(m_boxes->last().text));
}

// The window is closed in the middle of a batch of 5000 sheets. After the close the manager is
// down to state 2, and the pages already fed are on disk, numbered without a gap.
void FormScanTest::closeDuringBatch()
{
    // Far more sheets than are fed before the window closes: only a feeder
    // that stopped leaves pages in it.
    constexpr int kSheets = 5000;
    SimLog log;
    m_window = station({source("Alpha", true, kSheets)});
    FormScan *form = m_window->formScan;
    connectSource();
    // The close question is answered Yes in advance, so closing goes ahead while the batch runs.
    m_boxes->queueAnswer(QMessageBox::Yes);
    child<QPushButton>("pushButtonGoScan")->click();
    // Once pages arrive, the window is closed.
    QTRY_VERIFY(child<MyTableWidget>("tableWidget")->rowCount() >= 2);
    // close returns true because the queued Yes accepts the close despite the running batch.
    QVERIFY(m_window->close());
    // The question says a batch runs; once it ended, from which page to
    // scan again.
    QCOMPARE(m_boxes->count(), 2);
    // The first box is the question about the running batch and the second is the notice. It names
    // the page after the last one saved: for example, 37 files on disk make it say 38.
    QVERIFY2(m_boxes->boxes().first().text.contains(QStringLiteral("扫描正在进行")),
             qPrintable(m_boxes->boxes().first().text));
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("第 %1 页起").arg(filesIn(m_saveFolder).size() + 1)),
             qPrintable(m_boxes->last().text));
    QVERIFY(!form->batchRunning());
    QVERIFY(!form->scanThread->isRunning());
    // The source and the manager are closed while the window can still
    // show that the scanner is working.
    QCOMPARE(int(form->m_DSMState), 2);
    // The feeder was told to stop. Together with fewer than 5000 files, this shows the pages came
    // to an end because of the stop.
    QVERIFY(log.contains(QStringLiteral("MSG_STOPFEEDER")));
    // Whatever was fed is on disk, numbered without a gap.
    const QStringList files = filesIn(m_saveFolder);
    QVERIFY(files.size() >= 2);
    QVERIFY2(files.size() < kSheets, qPrintable(QString::number(files.size())));
    // The files run A0001, A0002, ... up to the count, with none skipped.
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(files[i], QStringLiteral("A%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
    QCOMPARE(child<MyTableWidget>("tableWidget")->rowCount(), files.size());
}

void FormScanTest::sourceNeverReady_data()
{
    QTest::addColumn<bool>("callbacks");
    QTest::addColumn<bool>("stopButton");  // false: the program ends instead
    QTest::newRow("callbacks, stopped from the wait box") << true << true;
    QTest::newRow("events fetched, stopped from the wait box") << false << true;
    QTest::newRow("callbacks, program ends armed") << true << false;
    QTest::newRow("events fetched, program ends armed") << false << false;
}

// The source is enabled but never offers a page. The batch is ended either from the wait box's
// stop button or by destroying the whole window while the form is still waiting.
void FormScanTest::sourceNeverReady()
{
    QFETCH(bool, callbacks);
    QFETCH(bool, stopButton);
    m_window = station({source("Alpha", callbacks, 3, "\"faults\": {\"neverReady\": true}")});
    FormScan *form = m_window->formScan;
    connectSource();
    child<QPushButton>("pushButtonGoScan")->click();
    QVERIFY(form->batchRunning());
    QCOMPARE(int(form->m_DSMState), 5);
    // Armed with no page: the wait box offers its stop, whatever the ini says.
    QVERIFY(form->dialogWait->isVisible());
    // The stop button is visible here because the source is armed with no page yet, whatever
    // ShowStopScanButton says.
    auto *stop = findNamed<QPushButton>(form->dialogWait, "pushButton");
    QVERIFY(stop->isVisibleTo(form->dialogWait));
    // Destroying the window at this point must show no box. cleanup then finds m_window null,
    // skips stopBatchAndWait, and still requires every handle to be closed.
    if (!stopButton) {
        // The main window frees the wait box before the form goes; nothing
        // may reach it after.
        m_window.reset();
        QCOMPARE(m_boxes->count(), 0);
        return;
    }
    stop->click();
    QVERIFY(!form->batchRunning());
    QVERIFY(!form->dialogWait->isVisible());
    QCOMPARE(int(form->m_DSMState), 4);
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
    QVERIFY(filesIn(m_saveFolder).isEmpty());
    QCOMPARE(m_boxes->count(), 0);
}

void FormScanTest::refusedDisableIsSaid_data()
{
    QTest::addColumn<bool>("afterBatch");  // false: after the source's settings dialog
    QTest::addColumn<int>("refusals");
    // The batch's end tries three times (disable, reset, disable again).
    QTest::newRow("after a batch") << true << 3;
    QTest::newRow("after the settings dialog") << false << 1;
}

// The source refuses to be disabled. The form says so in one box and leaves only Disconnect
// enabled, which closes it without a second box.
void FormScanTest::refusedDisableIsSaid()
{
    QFETCH(bool, afterBatch);
    QFETCH(int, refusals);
    // The fault count is 3 after a batch, to cover the three attempts at its end, and 1 after the
    // settings dialog, which makes only one attempt.
    m_window = station({source("Alpha", true, 1,
                               "\"faults\": {\"disableFails\": " + QByteArray::number(refusals) + "}")});
    FormScan *form = m_window->formScan;
    connectSource();
    if (afterBatch) {
        QSignalSpy ended(form, &FormScan::batchEnded);
        child<QPushButton>("pushButtonGoScan")->click();
        QVERIFY(ended.wait(20000));
    } else {
        child<QPushButton>("pushButtonDSSetting")->click();
    }
    QTRY_COMPARE(m_boxes->count(), 1);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("未能停用")), qPrintable(m_boxes->last().text));
    // After a batch the single sheet is saved despite the refusal. After the dialog nothing was
    // scanned.
    QCOMPARE(filesIn(m_saveFolder).size(), afterBatch ? 1 : 0);
    // The controls follow the source: still enabled, it can only be closed.
    QCOMPARE(int(form->m_DSMState), 5);
    QVERIFY(!child<QPushButton>("pushButtonGoScan")->isEnabled());
    QVERIFY(!child<QPushButton>("pushButtonDSSetting")->isEnabled());
    QVERIFY(child<QPushButton>("pushButtonUnloadDS")->isEnabled());
    child<QPushButton>("pushButtonUnloadDS")->click();
    // Disconnecting from state 5 still reaches state 3, with no further box.
    QCOMPARE(int(form->m_DSMState), 3);
    QCOMPARE(m_boxes->count(), 1);
    QVERIFY(child<QPushButton>("pushButtonLoadDS")->isEnabled());
}

void FormScanTest::refusedResetStillScans_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::newRow("native") << QByteArray();
    QTest::newRow("in strips") << QByteArray(R"(, "capabilities": {"ICAP_XFERMECH": {"type": "UINT16", "enumeration": [0, 2], "current": 2}})");
}

void FormScanTest::refusedResetStillScans()
{
    // Page 2 is cancelled, and the source refuses every reset of the pages it
    // still holds: they are ended one by one, and the station scans again.
    QFETCH(QByteArray, capabilities);
    // Seven pages are left in the feeder after the cancelled one.
    m_window = station({source("Alpha", true, 9, R"("faults": {"cancelAtPage": 2, "resetRefused": true})" + capabilities)});
    // The first batch saves page 1 and asks for a rescan from page 2. The second batch saves
    // A0002. Neither box may report a refused disable, because refused resets are handled page by
    // page.
    FormScan *form = m_window->formScan;
    connectSource();
    scanAndWait();
    // The cancelled page 2 is not saved, so only A0001 is on disk.
    QCOMPARE(filesIn(m_saveFolder), QStringList{"A0001.jpg"});
    QTRY_COMPARE(m_boxes->count(), 1);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("请从第 2 页起重新扫描")), qPrintable(m_boxes->last().text));
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
    // The second scan numbers its page 2, continuing from the start field.
    scanAndWait();
    QCOMPARE(filesIn(m_saveFolder), (QStringList{"A0001.jpg", "A0002.jpg"}));
    QTRY_COMPARE(m_boxes->count(), 2);
    for (const MessageBoxSpec &box : m_boxes->boxes())
        QVERIFY2(!box.text.contains(QStringLiteral("未能停用")), qPrintable(box.text));
    child<QPushButton>("pushButtonUnloadDS")->click();
    QCOMPARE(int(form->m_DSMState), 3);
    QCOMPARE(m_boxes->count(), 2);
}

// kEndlessDrop makes the source's remaining pages never run out. The drop still has to end by
// itself, on the scan thread only, without marking the source as hung.
void FormScanTest::endlessDropIsBounded()
{
    // Page 2 is cancelled and the pages the source holds never run out: the
    // drop on the scan thread shows the box while it goes on, ends by itself,
    // and the station says that only a restart of the scanner ends them.
    // Neither the end of the batch nor 断开 starts another drop.
    m_window = station({source("Alpha", true, 4, "\"faults\": {" + kEndlessDrop + "}")});
    FormScan *form = m_window->formScan;
    connectSource();
    // EndCounter tells pages ended on the scan thread apart from pages ended anywhere else.
    // endsElsewhere has to stay 0 through the batch end and through the Disconnect click.
    const EndCounter counter(form->scanThread);
    QSignalSpy ended(form, &FormScan::batchEnded);
    child<QPushButton>("pushButtonGoScan")->click();
    QTRY_VERIFY_WITH_TIMEOUT(shownWaitBox(), 10000);
    QVERIFY2(shownWaitBox()->text().contains(QStringLiteral("处理余下的页面")), qPrintable(shownWaitBox()->text()));
    // batchEnded may already have been emitted while the test was polling for the wait box, so the
    // count is checked before waiting.
    QVERIFY(ended.count() > 0 || ended.wait(90000));
    QTRY_COMPARE(m_boxes->count(), 2);
    QVERIFY2(m_boxes->boxes()[0].text.contains(QStringLiteral("请从第 2 页起重新扫描")),
             qPrintable(m_boxes->boxes()[0].text));
    // The second box has to be exactly the engine's text for pages still held.
    QCOMPARE(m_boxes->last().text, BatchEngine::pagesHeldText());
    QVERIFY(!FormScan::sourceHung());
    QCOMPARE(filesIn(m_saveFolder), QStringList{"A0001.jpg"});
    QVERIFY(counter.ends() > 2);
    QCOMPARE(counter.endsElsewhere(), 0);
    QVERIFY(!child<QPushButton>("pushButtonGoScan")->isEnabled());
    child<QPushButton>("pushButtonUnloadDS")->click();
    QCOMPARE(counter.endsElsewhere(), 0);
    QTRY_COMPARE(m_boxes->count(), 3);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("重新启动扫描仪")), qPrintable(m_boxes->last().text));
    // The window still closes, with the source left as it is.
    m_window.reset();
    // Restarts the simulated scanner after the window is gone and before cleanup checks handles,
    // so the source's held pages are cleared first.
    SimSession::powerCycle();
}

void FormScanTest::slowManagerAtStartUp()
{
    // Opening the manager and listing its sources take 1.9 s a call: the
    // box shows within seconds of the start, not once they are all done.
    SimSession::setCallHook(&slowManager, nullptr);
    // The probe is created before the window, so it sees the waits made while the window is being
    // constructed.
    WaitBoxProbe probe;
    m_window = station({source("Alpha", true, 1)});
    // The hook is removed straight after construction, so the connect below runs at full speed.
    SimSession::setCallHook(nullptr, nullptr);
    checkWaitsAddUp(probe, kWaitsAddUpBoxMs, QStringLiteral("扫描仪管理程序"));
    // Stops early if the wait check already failed, so no later check runs on a station that did
    // not start as required.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!shownWaitBox());
    QCOMPARE(child<QComboBox>("comboBoxDataSource")->count(), 1);
    connectSource();
    QCOMPARE(m_boxes->count(), 0);
}

void FormScanTest::boxNamesACallNotYetBegun()
{
    // The window's call has not begun inside the manager when the action
    // has waited long enough to be shown: the box names what it waits for.
    m_window = station({source("Alpha", true, 1)});
    // A single shared runner. Creating the Action marks the call below as a user action for as
    // long as it is in scope.
    ManagerCallRunner *runner = ManagerCallRunner::instance();
    // Atomic because the timer sets the flag while the wait's lambda spins on it, and the two are
    // not known to run on the same thread.
    std::atomic<bool> shown{false};
    QTimer look;
    // Polls every 20 ms and records the first time a wait box is on screen.
    connect(&look, &QTimer::timeout, this, [&shown] {
        if (shownWaitBox())
            shown = true;
    });
    look.start(20);
    WaitBoxProbe probe;
    bool returned = false;
    {
        const ManagerCallRunner::Action action;
        // The lambda blocks until the box has been seen. The box therefore appears while the call
        // it names is still held back.
        returned = runner->wait(DAT_USERINTERFACE, MSG_DISABLEDS, [&shown] {
            while (!shown)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    QVERIFY(returned);
    // -1 means the probe recorded no time for the call running, which matches a box shown for a
    // call that had not begun.
    QCOMPARE(probe.callRanMs(), qint64(-1));
    QVERIFY2(probe.text().contains(QStringLiteral("扫描仪正在结束扫描（停用扫描仪）")), qPrintable(probe.text()));
    QVERIFY(!shownWaitBox());
    QVERIFY(!FormScan::sourceHung());
}

void FormScanTest::stopWaitingAsTheLastPageArrives_data()
{
    // Where the press lands as the last page arrives, call by call.
    LastPagePress::addRows();
}

// Each row is one moment, as the last page arrives, at which stop is pressed on the manager wait
// box. For every moment the batch must end normally with all three pages saved and one box that
// names nothing to rescan.
void FormScanTest::stopWaitingAsTheLastPageArrives()
{
    // Each page takes long enough to show the box; the operator stops
    // waiting as the last one arrives. Nothing the box stood for is still
    // waited for: nothing is given up, the station names no page to scan
    // again, no restart, and it goes on working with every page on disk.
    QFETCH(QString, moment);
    // Arms the press for the given moment, counting three pages.
    LastPagePress &last = LastPagePress::arm(moment, 3);
    // 2300 ms per page is long enough for the box to appear before each page.
    m_window = station({source("Alpha", true, 3, R"("faults": {"pageDelayMs": 2300})")});
    FormScan *form = m_window->formScan;
    connectSource();
    QSignalSpy ended(form, &FormScan::batchEnded);
    last.watch(form->managerWaitBox);
    child<QPushButton>("pushButtonGoScan")->click();
    last.pressAtMoment();
    // If arming or pressing failed, the press is disarmed before returning so that it cannot act
    // on a later test.
    if (QTest::currentTestFailed()) {
        last.disarm();
        return;
    }
    // The batch may already have ended during pressAtMoment.
    QVERIFY(ended.count() > 0 || ended.wait(20000));
    QTRY_VERIFY(last.pressed);
    last.disarm();
    QVERIFY(!FormScan::sourceHung());
    QCOMPARE(filesIn(m_saveFolder).size(), 3);
    QTRY_COMPARE(m_boxes->count(), 1);
    const QString said = m_boxes->last().text;
    QVERIFY2(said.contains(QStringLiteral("没有放弃等待")), qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("重新")) && !said.contains(QStringLiteral("没有响应"))
                 && !said.contains(QStringLiteral("没有保存")),
             qPrintable(said));
    QTRY_COMPARE(int(form->m_DSMState), 4);
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
    child<QPushButton>("pushButtonUnloadDS")->click();
    QCOMPARE(int(form->m_DSMState), 3);
    QCOMPARE(m_boxes->count(), 1);
}

void FormScanTest::untrustedManagerIsSaid()
{
    // The trust check is replaced only while the window is built. The refusal's reason has to
    // reach the box text word for word, and the source list stays empty.
    setDsmTrustCheck([](const QString &) { return DsmTrust{false, QStringLiteral("signed by nobody we know")}; });
    m_window = station({source("Alpha", true, 1)});
    // Puts back the default check so that later tests use it.
    setDsmTrustCheck(nullptr);
    QCOMPARE(child<QComboBox>("comboBoxDataSource")->count(), 0);
    QVERIFY(!child<QPushButton>("pushButtonLoadDS")->isEnabled());
    QTRY_COMPARE(m_boxes->count(), 1);
    QVERIFY2(m_boxes->last().text.contains(QStringLiteral("signed by nobody we know")),
             qPrintable(m_boxes->last().text));
}

// Each row sets resolution and sides through the form, scans, and then reads back what the source
// holds. The expected list of sides shows whether two-sided was offered.
void FormScanTest::negotiatedSettings_data()
{
    QTest::addColumn<QByteArray>("caps");
    QTest::addColumn<QString>("resolution");
    QTest::addColumn<QString>("sides");
    QTest::addColumn<QStringList>("offeredSides");
    QTest::addColumn<bool>("duplexEnabled");
    // The source starts with auto-scan off and indicators on, the opposite of what the test
    // expects to read back after a batch.
    const QByteArray quiet = "\"CAP_AUTOSCAN\": {\"type\": \"BOOL\", \"value\": false}, "
                             "\"CAP_INDICATORS\": {\"type\": \"BOOL\", \"value\": true}";
    QTest::newRow("one-pass duplex, 300 dpi") << quiet << "300" << "双面" << QStringList{"单面", "双面"} << true;
    QTest::newRow("one-pass simplex, 100 dpi") << quiet << "100" << "单面" << QStringList{"单面", "双面"} << false;
    // A two-pass duplex is not offered: pages would come back out of order.
    QTest::newRow("two-pass duplex refused")
        << quiet + ", \"CAP_DUPLEX\": {\"type\": \"UINT16\", \"value\": 2, \"readOnly\": true}" << "200"
        << "单面" << QStringList{"单面"} << false;
}

// The files saved and the values read back show what the form negotiated. In the two-pass row the
// two-sided text is not in the combo, so setCurrentText keeps single-sided and the single sheet
// gives one page.
void FormScanTest::negotiatedSettings()
{
    QFETCH(QByteArray, caps);
    QFETCH(QString, resolution);
    QFETCH(QString, sides);
    QFETCH(QStringList, offeredSides);
    QFETCH(bool, duplexEnabled);
    m_window = station({source("Alpha", true, 1, "\"capabilities\": {" + caps + "}")});
    FormScan *form = m_window->formScan;
    connectSource();
    QCOMPARE(comboItems(child<QComboBox>("comboBoxDuplex")), offeredSides);
    child<QComboBox>("comboBoxResolution")->setCurrentText(resolution);
    QCOMPARE(child<QComboBox>("comboBoxResolution")->currentText(), resolution);
    // No check follows, because for the two-pass row the text does not match any entry and the
    // combo stays on single-sided.
    child<QComboBox>("comboBoxDuplex")->setCurrentText(sides);
    scanAndWait();
    // One sheet gives 2 pages two-sided and 1 page single-sided.
    QCOMPARE(filesIn(m_saveFolder).size(), duplexEnabled ? 2 : 1);

    // What the source now holds, asked afresh.
    auto current = [form](TW_UINT16 id) {
        // TWON_DONTCARE16 lets the source pick the container type for its reply.
        TW_CAPABILITY cap = {id, TWON_DONTCARE16, nullptr};
        // 0xdead means getCap failed and 0xbad means the current value could not be read, so a
        // failed comparison shows which step went wrong.
        TW_UINT32 value = 0xdead;
        // getCap's result is compared against TWCC_SUCCESS, a condition code.
        if (form->getCap(cap, MSG_GETCURRENT) == TWCC_SUCCESS) {
            TW_FIX32 fix = {};
            // Resolutions are FIX32 and are truncated to whole dpi: 300.0 gives 300.
            if (id == ICAP_XRESOLUTION || id == ICAP_YRESOLUTION)
                value = GetCurrentFix32(cap, fix) ? TW_UINT32(FIX32ToFloat(fix)) : 0xbad;
            else if (!GetCurrent(cap, value))
                value = 0xbad;
        }
        // Frees the container the source allocated, whether or not reading it succeeded.
        if (cap.hContainer)
            dsmMemFree(cap.hContainer);
        return value;
    };
    QCOMPARE(current(ICAP_XRESOLUTION), resolution.toUInt());
    QCOMPARE(current(ICAP_YRESOLUTION), resolution.toUInt());
    // Indicators off and auto-scan on, after a batch that began with the opposite values.
    QCOMPARE(current(CAP_INDICATORS), TW_UINT32(0));
    QCOMPARE(current(CAP_AUTOSCAN), TW_UINT32(1));
    QCOMPARE(current(CAP_DUPLEXENABLED), TW_UINT32(duplexEnabled ? 1 : 0));
}

void FormScanTest::settingsDialog_data()
{
    QTest::addColumn<bool>("callbacks");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("resolution");
    QTest::newRow("callbacks, ok re-reads") << true << QByteArray("ok") << "300";
    QTest::newRow("callbacks, cancel") << true << QByteArray("cancel") << "200";
    QTest::newRow("events fetched, ok re-reads") << false << QByteArray("ok") << "300";
    QTest::newRow("events fetched, cancel") << false << QByteArray("cancel") << "200";
}

// The resolution is changed to 300 on the source behind the form's back. Only an accepted settings
// dialog makes the combo read it again; after a cancel it still shows 200.
void FormScanTest::settingsDialog()
{
    QFETCH(bool, callbacks);
    QFETCH(QByteArray, answer);
    m_window = station({source("Alpha", callbacks, 1, "\"settingsDialog\": \"" + answer + "\"")});
    FormScan *form = m_window->formScan;
    connectSource();
    QCOMPARE(child<QComboBox>("comboBoxResolution")->currentText(), QStringLiteral("200"));
    // Changed behind the form's back: only an accepted dialog shows it.
    form->setCapabilityOneValueFix32(ICAP_XRESOLUTION, FloatToFIX32(300));
    // The dialog returns the source to state 4 either way. The last message tells accept from
    // cancel.
    child<QPushButton>("pushButtonDSSetting")->click();
    QCOMPARE(int(form->m_DSMState), 4);
    // OK closes with MSG_CLOSEDSOK and cancel with MSG_CLOSEDSREQ.
    QCOMPARE(form->m_lastDSMessage, TW_UINT16(answer == "ok" ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ));
    QTEST(child<QComboBox>("comboBoxResolution")->currentText(), "resolution");
    QVERIFY(child<QPushButton>("pushButtonGoScan")->isEnabled());
    QCOMPARE(m_boxes->count(), 0);
}

// At state 4 nothing is transferring, so sendStopFeeder sends nothing and does not change the
// state.
void FormScanTest::stopFeederOnlyWhileTransferring()
{
    m_window = station({source("Alpha", true, 2)});
    FormScan *form = m_window->formScan;
    connectSource();
    SimLog simLog;
    // The log is opened only just before the call, so anything it records came from this call.
    form->sendStopFeeder();  // state 4: nothing is sent
    QVERIFY(!simLog.contains(QStringLiteral("STOPFEEDER")));
    QCOMPARE(int(form->m_DSMState), 4);
}

// Needs no source: the format and quality widgets and the hide and show buttons work without a
// connection.
void FormScanTest::formatAndQualityWidgets()
{
    m_window = station({});
    FormScan *form = m_window->formScan;
    // For each format, whether the quality widget and the TIFF compression widget should be
    // visible.
    struct Case {
        const char *format;
        bool quality, tiff;
    };
    // Only jpg shows quality and only tiff shows compression. png and bmp hide both.
    for (const Case &c : {Case{"png", false, false}, Case{"bmp", false, false}, Case{"tiff", false, true},
                          Case{"jpg", true, false}}) {
        child<QComboBox>("comboBoxFormat")->setCurrentText(QString::fromLatin1(c.format));
        QCOMPARE(child<QWidget>("widgetQuality")->isVisibleTo(form), c.quality);
        QCOMPARE(child<QWidget>("widgetTIFFCompression")->isVisibleTo(form), c.tiff);
    }
    // The label follows the slider's value, so 73 shows as "73".
    child<QSlider>("horizontalSliderQuality")->setValue(73);
    QCOMPARE(child<QLabel>("labelQuality")->text(), QStringLiteral("73"));

    // Hide collapses the main panel but keeps widget_2 and the table. Show reverses this and makes
    // the hide button visible again.
    child<QPushButton>("pushButtonHide")->click();
    QVERIFY(!child<QWidget>("widgetMain")->isVisibleTo(form));
    QVERIFY(child<QWidget>("widget_2")->isVisibleTo(form));
    QVERIFY(child<MyTableWidget>("tableWidget")->isVisibleTo(form));
    child<QPushButton>("pushButtonShow")->click();
    QVERIFY(child<QWidget>("widgetMain")->isVisibleTo(form));
    QVERIFY(!child<QWidget>("widget_2")->isVisibleTo(form));
    QVERIFY(child<QPushButton>("pushButtonHide")->isVisibleTo(form));
}

void FormScanTest::saveFolderButtons()
{
    m_window = station({});
    // Records the URLs the form asks the desktop to open, in place of opening them.
    DesktopOpenRecorder opened;
    child<QToolButton>("toolButtonOpenImageSaveFolder")->click();
    QCOMPARE(opened.urls.size(), 1);
    QCOMPARE(opened.urls[0], QUrl::fromLocalFile(m_saveFolder));

    // A cancelled chooser leaves the field as it was.
    WidgetTest::WhenShown<QFileDialog> cancel([](QFileDialog *d) { d->reject(); });
    // The chooser is rejected as soon as it is shown, and the save-path field must still hold
    // m_saveFolder.
    child<QToolButton>("toolButtonChangeImageSavePath")->click();
    QVERIFY(cancel.seen);
    QCOMPARE(child<QLineEdit>("lineEditImageSavePath")->text(), m_saveFolder);
}

// Builds a QApplication, since the tests create widgets, and runs every slot in order.
QTEST_MAIN(FormScanTest)
#include "formscan_test.moc"
