// A driver call that never returns, against the station: the window keeps
// answering and shows what the scanner is doing; once the operator stops
// waiting, it says from which page to scan again (the first not on disk),
// writes nothing more, and closing ends the process at once with every page
// received on disk. Each case runs the station in a child process (this program started
// again with --child), since a thread stuck in the driver can only end with
// its process.

#include "stationfixture.h"

#include "hangchild.h"
#include "hostiletable.h"
#include "messagebox.h"
#include "omrresources.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

using namespace HangChild;
using namespace StationFixture;

namespace {

QByteArray hangingSource(const char *hangAt, int page, bool memory, const QByteArray &moreFaults = QByteArray())
{
    QByteArray extra = QByteArray("\"faults\": {\"hangAt\": \"") + hangAt + "\", \"hangAtPage\": "
                       + QByteArray::number(page) + moreFaults + "}";
    if (memory)
        extra += R"(, "capabilities": {"ICAP_XFERMECH": {"type": "UINT16", "enumeration": [0, 2], "current": 2}})";
    return sources({source("Hangs", true, 4, extra)});
}

// The manager's list of sources never comes.
void hangAtSourceList(TW_UINT32, TW_UINT16 dataArgType, TW_UINT16 message, void *)
{
    if (dataArgType == DAT_IDENTITY && message == MSG_GETFIRST)
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
}

// The station in this process, driven the way an operator would: the
// scenario names the step at which a call never returns, and the operator
// stops waiting once the runner's box shows; then the window is closed.
int runChild(const QString &scenario, const QString &dir)
{
    initOmrResources();
    FormScan::setSettingsFilePathForTesting(QDir(dir).filePath(QStringLiteral("Pellwyn.ini")));
    const QString pages = QDir(dir).filePath(QStringLiteral("pages"));
    MessageBoxRecorder boxes;
    sayBoxes(boxes);
    // At start-up the operator gives up while the window is being built.
    const bool startUp = scenario == QLatin1String("startup");
    std::unique_ptr<Watch> early;
    if (startUp) {
        SimSession::setCallHook(&hangAtSourceList, nullptr);
        early = std::make_unique<Watch>(true);
    }
    MainWindow window;
    FormScan *form = window.formScan;
    std::unique_ptr<Watch> late;
    if (!startUp)
        late = std::make_unique<Watch>(scenario != QLatin1String("close") && scenario != QLatin1String("closeAfterBatch"));
    Watch &watch = startUp ? *early : *late;
    if (startUp) {
        // The program goes on, with the window up.
        say(QStringLiteral("STARTED %1").arg(int(window.isVisible())));
    } else {
        findNamed<QComboBox>(form, "comboBoxDataSource")->setCurrentIndex(0);
        findNamed<QPushButton>(form, "pushButtonLoadDS")->click();
    }
    if (startUp) {
        // Nothing more reaches the manager.
    } else if (scenario == QLatin1String("disconnect")) {
        findNamed<QPushButton>(form, "pushButtonUnloadDS")->click();
    } else if (scenario != QLatin1String("open")) {
        findNamed<QLineEdit>(form, "lineEditNamePrefix")->setText(QStringLiteral("P"));
        findNamed<QComboBox>(form, "comboBoxLength")->setCurrentText(QStringLiteral("2"));
        findNamed<QComboBox>(form, "comboBoxFormat")->setCurrentText(QStringLiteral("png"));
        findNamed<QPushButton>(form, "pushButtonGoScan")->click();
        const int before = scenario == QLatin1String("stop")    ? 2
                           : scenario == QLatin1String("close") ? 3
                           : scenario == QLatin1String("scan")  ? 0
                           : scenario == QLatin1String("drop")  ? 1
                                                                : 4;
        if (!waitFor([&] { return filesIn(pages).size() >= before; }))
            say(QStringLiteral("NO PAGES %1").arg(filesIn(pages).size()));
        if (scenario == QLatin1String("stop"))
            form->sendStopFeeder();  // the transfer of the next page is stuck by now, or soon
        if (scenario == QLatin1String("closeAfterBatch"))
            waitFor([&] { return !form->batchRunning(); });
    }
    if (watch.boxShown() || scenario == QLatin1String("stop") || scenario == QLatin1String("disable")
        || scenario == QLatin1String("drop"))
        waitFor([&] { return FormScan::sourceHung(); });
    if (scenario == QLatin1String("drop") && !startUp) {
        // The drop looks at the give-up between its calls: the batch's
        // thread is free again at once.
        if (waitFor([&] { return !window.formScan->scanThread->isRunning(); }))
            say(QStringLiteral("BATCH THREAD ENDED"));
    }
    // The window stays usable: it paints and takes events meanwhile.
    QCoreApplication::processEvents();
    watch.sayGap();
    say(QStringLiteral("CLOSING"));
    // Closing waits for the call in the box; the operator stops waiting.
    watch.setGiveUp(true);
    window.close();
    say(QStringLiteral("ALIVE AFTER CLOSE"));
    return 3;
}

} // namespace

class HangTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stuckCall_data();
    void stuckCall();
};

void HangTest::initTestCase()
{
    useSimulatedManager();
}

void HangTest::stuckCall_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QByteArray>("sourcesJson");
    QTest::addColumn<int>("pagesOnDisk");
    QTest::addColumn<bool>("batchRan");
    // A page is on disk, or the operator is told to scan it again; before
    // any batch ran no page is named.
    QTest::addRow("end of the third page's transfer never returns, window closed")
        << "close" << hangingSource("MSG_ENDXFER", 3, false) << 3 << true;
    QTest::addRow("native image of the third page never comes, 停止, then closed")
        << "stop" << hangingSource("DAT_IMAGENATIVEXFER", 3, false) << 2 << true;
    QTest::addRow("strip of the third page never comes, 停止, then closed")
        << "stop" << hangingSource("DAT_IMAGEMEMXFER", 3, true) << 2 << true;
    QTest::addRow("opening the source never returns") << "open" << hangingSource("MSG_OPENDS", 0, false) << 0 << false;
    QTest::addRow("disabling the source after the batch never returns")
        << "disable" << hangingSource("MSG_DISABLEDS", 0, false) << 4 << true;
    QTest::addRow("closing the source never returns, 断开")
        << "disconnect" << hangingSource("MSG_CLOSEDS", 0, false) << 0 << false;
    QTest::addRow("closing the manager never returns, closed after a batch")
        << "closeAfterBatch" << hangingSource("MSG_CLOSEDSM", 0, false) << 4 << false;
    QTest::addRow("reading a capability never returns, 连接")
        << "open" << hangingSource("DAT_CAPABILITY/MSG_GET", 0, false) << 0 << false;
    QTest::addRow("setting a capability never returns, 扫描")
        << "scan" << hangingSource("DAT_CAPABILITY/MSG_SET", 0, false) << 0 << false;
    QTest::addRow("page 2 cancelled, the pages it holds never run out, given up in the drop")
        << "drop" << sources({source("Hangs", true, 4, "\"faults\": {" + kEndlessDrop + "}")}) << 1 << true;
    QTest::addRow("the manager's list of sources never comes at start-up")
        << "startup" << sources({source("Alpha", true, 1)}) << 0 << false;
}

void HangTest::stuckCall()
{
    QFETCH(QString, scenario);
    QFETCH(QByteArray, sourcesJson);
    QFETCH(int, pagesOnDisk);
    QFETCH(bool, batchRan);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pages = dir.filePath(QStringLiteral("pages"));
    QVERIFY(QDir().mkpath(pages));
    prepare(dir, sourcesJson, "[Main]\nSavePath=" + pages.toUtf8() + "\n");

    const HangChild::Run run = HangChild::runAndCheck({scenario, dir.path()}, batchRan ? pagesOnDisk + 1 : 0);
    if (QTest::currentTestFailed())
        return;
    if (scenario == QLatin1String("startup"))
        QVERIFY2(run.out.contains(QStringLiteral("STARTED 1")), qPrintable(run.out));
    if (scenario == QLatin1String("drop"))
        QVERIFY2(run.out.contains(QStringLiteral("BATCH THREAD ENDED")), qPrintable(run.out));
    // Every page received is on disk, numbered without a gap, and none after
    // the page the operator was told to scan again from.
    QStringList expected;
    for (int i = 1; i <= pagesOnDisk; ++i)
        expected << QStringLiteral("P%1.png").arg(i, 2, 10, QLatin1Char('0'));
    QCOMPARE(filesIn(pages), expected);
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        QApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QApplication app(argc, argv);
    HangTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "hang_test.moc"
