// A driver call that never returns, against the scan panel: the window keeps
// answering and shows what the scanner is doing; once the operator stops
// waiting, the log says from which page to scan again (the first not on
// disk), nothing more is written, and closing ends the process at once with
// every page received on disk. Each case runs the window
// in a child process (this program started again with --child), since a
// thread stuck in the driver can only end with its process.

#include "mainwindow.h"
#include "hangchild.h"
#include "hostiletable.h"
#include "dsmbinding.h"
#include "messagebox.h"
#include "omrresources.h"
#include "simsession.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <cstring>

using namespace HangChild;

namespace {

QByteArray hangingSource(const char *hangAt, int page, const QByteArray &more = QByteArray(),
                         const QByteArray &moreFaults = QByteArray())
{
    return QByteArray(R"({"sources": [{"productName": "Hangs", "twain2": true, "pageSize": [0.6, 0.8],)")
           + R"( "sheetCount": 4, "faults": {"hangAt": ")" + hangAt + R"(", "hangAtPage": )"
           + QByteArray::number(page) + moreFaults + "}" + more + "}]}";
}

template <typename T>
T *widget(QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// The panel in this process: the scenario names the step at which a call
// never returns; the operator stops waiting once the runner's box shows,
// and the window is closed.
int runChild(const QString &scenario, const QString &pages)
{
    qputenv("VOSTRA_PLATFORM_HOST", "127.0.0.1:1");
    initOmrResources();
    MessageBoxRecorder boxes;
    sayBoxes(boxes);
    MainWindow window;
    MainWindow *w = &window;
    QObject::connect(w, &MainWindow::customDataSourceSignal, w, &MainWindow::DataSourceSignal);
    QObject::connect(w, &MainWindow::getOneImageFromScanner, w, &MainWindow::getOneImageFromScannerSlot);
    QObject::connect(w, &MainWindow::addTransferImageLog, w, &MainWindow::addTransferImageLogSlot);
    // The panel says what it has to say in its log: each line for the parent.
    QObject::connect(w->textEditLog, &QTextEdit::textChanged, w, [w] {
        const QStringList lines = w->textEditLog->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            say(QStringLiteral("BOX ") + lines.last());
    });
    widget<QLineEdit>(w, "lineEditImageSavePath")->setText(QDir::toNativeSeparators(pages));
    widget<QLineEdit>(w, "lineEditImageNamePrefix")->setText(QStringLiteral("P"));
    widget<QLineEdit>(w, "lineEditImageNumber")->setText(QStringLiteral("1"));
    widget<QComboBox>(w, "comboBoxImageNumberLength")->setCurrentText(QStringLiteral("4"));
    widget<QComboBox>(w, "comboBoxImageFormat")->setCurrentText(QStringLiteral("png"));
    Watch watch(scenario != QLatin1String("closeAfterBatch"));
    window.findScanners();
    say(QStringLiteral("CONNECTED %1").arg(int(window.connectScanner())));
    if (scenario == QLatin1String("disconnect")) {
        window.disconnectScanner();
    } else if (scenario != QLatin1String("open")) {
        window.scan();
        const bool again = scenario == QLatin1String("scanAgain");
        const int before = scenario == QLatin1String("stop")                 ? 2
                           : scenario == QLatin1String("scan") || again      ? 0
                           : scenario == QLatin1String("drop")               ? 1
                                                                             : 4;
        if (!waitFor([&] { return QDir(pages).entryList(QDir::Files).size() >= before; }))
            say(QStringLiteral("NO PAGES"));
        if (scenario == QLatin1String("stop"))
            window.scan();  // 扫描 again stops
        if (scenario == QLatin1String("closeAfterBatch"))
            waitFor([&] { return !window.transferRunning() && window.state() <= 4; });
    }
    if (scenario != QLatin1String("closeAfterBatch"))
        waitFor([] { return dsmHung(); });
    if (scenario == QLatin1String("drop")) {
        // The drop looks at the give-up between its calls: the batch's
        // loop is over at once.
        if (waitFor([&] { return !window.transferRunning(); }))
            say(QStringLiteral("BATCH LOOP ENDED"));
    }
    if (scenario == QLatin1String("scanAgain")) {
        // 扫描 once more after giving up, while the batch's thread is still
        // inside the call given up on.
        window.scan();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    watch.sayGap();
    watch.setGiveUp(true);
    if (scenario == QLatin1String("scanAgain")) {
        // The window goes as it does when the program's event loop ends:
        // without a close event, through its destructor alone.
        say(QStringLiteral("DESTROYING"));
        return 3;
    }
    window.close();
    say(QStringLiteral("ALIVE AFTER CLOSE"));
    return 3;
}

} // namespace

class ScanPanelHangTest : public QObject
{
    Q_OBJECT

private slots:
    void stuckCall_data();
    void stuckCall();
};

void ScanPanelHangTest::stuckCall_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QByteArray>("sourcesJson");
    QTest::addColumn<int>("pagesOnDisk");
    QTest::addColumn<bool>("batchRan");
    const QByteArray depth16 =
        R"(, "capabilities": {"ICAP_BITDEPTH": {"type": "UINT16", "enumeration": [8, 16], "current": 16}})";
    QTest::addRow("image of the third page never comes, stopped, then closed")
        << "stop" << hangingSource("DAT_IMAGENATIVEXFER", 3) << 2 << true;
    QTest::addRow("end of the third page's transfer never returns, stopped, then closed")
        << "stop" << hangingSource("MSG_ENDXFER", 3) << 3 << true;
    QTest::addRow("opening the source never returns") << "open" << hangingSource("MSG_OPENDS", 0) << 0 << false;
    QTest::addRow("disabling the source after the batch never returns")
        << "disable" << hangingSource("MSG_DISABLEDS", 0) << 4 << true;
    QTest::addRow("closing the source never returns, disconnected")
        << "disconnect" << hangingSource("MSG_CLOSEDS", 0) << 0 << false;
    QTest::addRow("closing the manager never returns, closed after a batch")
        << "closeAfterBatch" << hangingSource("MSG_CLOSEDSM", 0) << 4 << false;
    // Page 2 is cancelled and the source refuses every reset: the third end
    // of a page after it never returns, inside the drop of what it holds.
    QTest::addRow("dropping the pages after a cancelled one never returns, 扫描 again, then closed")
        << "scanAgain" << hangingSource("MSG_ENDXFER", 4, QByteArray(), R"(, "cancelAtPage": 2, "resetRefused": true)")
        << 1 << true;
    QTest::addRow("page 2 cancelled, the pages it holds never run out, given up in the drop")
        << "drop"
        << QByteArray(R"({"sources": [{"productName": "Hangs", "twain2": true, "pageSize": [0.6, 0.8], "sheetCount": 4,)")
               + R"( "faults": {)" + kEndlessDrop + "}}]}"
        << 1 << true;
    QTest::addRow("reading a capability never returns, 扫描")
        << "scan" << hangingSource("DAT_CAPABILITY/MSG_GETCURRENT", 0) << 0 << false;
    QTest::addRow("setting a capability never returns, 扫描")
        << "scan" << hangingSource("DAT_CAPABILITY/MSG_SET", 0, depth16) << 0 << false;
}

void ScanPanelHangTest::stuckCall()
{
    QFETCH(QString, scenario);
    QFETCH(QByteArray, sourcesJson);
    QFETCH(int, pagesOnDisk);
    QFETCH(bool, batchRan);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pages = dir.filePath(QStringLiteral("pages"));
    QVERIFY(QDir().mkpath(pages));
    SimSession::writeSourcesFile(dir.path(), sourcesJson);
    qputenv("VOSTRA_TWAIN_DSM", TWAIN_SIM_LIBRARY);

    const HangChild::Run run = HangChild::runAndCheck({scenario, pages}, batchRan ? pagesOnDisk + 1 : 0);
    if (QTest::currentTestFailed())
        return;
    // Connecting fails only where opening the source never returned.
    const bool connects = scenario != QLatin1String("open");
    QVERIFY2(run.out.contains(QStringLiteral("CONNECTED %1").arg(int(connects))), qPrintable(run.out));
    if (scenario == QLatin1String("drop"))
        QVERIFY2(run.out.contains(QStringLiteral("BATCH LOOP ENDED")), qPrintable(run.out));
    // Every page received is on disk, and none after the page the operator
    // was told to scan again from.
    QStringList expected;
    for (int i = 1; i <= pagesOnDisk; ++i)
        expected << QStringLiteral("P%1.png").arg(i, 4, 10, QLatin1Char('0'));
    QCOMPARE(QDir(pages).entryList(QDir::Files, QDir::Name), expected);
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    ScanPanelHangTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "scanpanelhang_test.moc"
