// A driver call that never returns, against the scan panel: a stop says
// within a few seconds that the scanner does not answer, opening a source
// that never answers gives the window back, and closing ends the process in
// bounded time with every page received on disk. Each case runs the window
// in a child process (this program started again with --child), since a
// thread stuck in the driver can only end with its process.

#include "mainwindow.h"
#include "hangchild.h"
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

QByteArray hangingSource(const char *hangAt, int page)
{
    return QByteArray(R"({"sources": [{"productName": "Hangs", "twain2": true, "pageSize": [0.6, 0.8],)")
           + R"( "sheetCount": 4, "faults": {"hangAt": ")" + hangAt + R"(", "hangAtPage": )"
           + QByteArray::number(page) + "}}]}";
}

template <typename T>
T *widget(QObject *window, const char *name)
{
    T *found = window->findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

int runChild(const QString &scenario, const QString &pages)
{
    qputenv("VOSTRA_PLATFORM_HOST", "127.0.0.1:1");
    initOmrResources();
    MessageBoxRecorder boxes;
    MainWindow window;
    MainWindow *w = &window;
    QObject::connect(w, &MainWindow::customDataSourceSignal, w, &MainWindow::DataSourceSignal);
    QObject::connect(w, &MainWindow::getOneImageFromScanner, w, &MainWindow::getOneImageFromScannerSlot);
    QObject::connect(w, &MainWindow::addTransferImageLog, w, &MainWindow::addTransferImageLogSlot);
    widget<QLineEdit>(w, "lineEditImageSavePath")->setText(QDir::toNativeSeparators(pages));
    widget<QLineEdit>(w, "lineEditImageNamePrefix")->setText(QStringLiteral("P"));
    widget<QLineEdit>(w, "lineEditImageNumber")->setText(QStringLiteral("1"));
    widget<QComboBox>(w, "comboBoxImageNumberLength")->setCurrentText(QStringLiteral("4"));
    widget<QComboBox>(w, "comboBoxImageFormat")->setCurrentText(QStringLiteral("png"));
    window.findScanners();
    auto said = [w] { return w->textEditLog->toPlainText().contains(QStringLiteral("没有响应")); };
    QElapsedTimer clock;
    clock.start();
    const bool connected = window.connectScanner();
    if (scenario == QLatin1String("open")) {
        say(QStringLiteral("SAID %1 %2").arg(!connected && said()).arg(clock.elapsed()));
    } else {
        window.scan();
        if (!waitFor([&] { return QDir(pages).entryList(QDir::Files).size() >= 2; }))
            say(QStringLiteral("NO PAGES"));
        clock.restart();
        window.scan();  // 扫描 again stops
        waitFor(said);
        say(QStringLiteral("SAID %1 %2").arg(said()).arg(clock.elapsed()));
    }
    QCoreApplication::processEvents();
    boxes.queueAnswer(QMessageBox::Yes);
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
    QTest::addRow("image of the third page never comes, stopped, then closed")
        << "stop" << hangingSource("DAT_IMAGENATIVEXFER", 3) << 2;
    QTest::addRow("end of the third page's transfer never returns, stopped, then closed")
        << "stop" << hangingSource("MSG_ENDXFER", 3) << 3;
    QTest::addRow("opening the source never returns") << "open" << hangingSource("MSG_OPENDS", 0) << 0;
}

void ScanPanelHangTest::stuckCall()
{
    QFETCH(QString, scenario);
    QFETCH(QByteArray, sourcesJson);
    QFETCH(int, pagesOnDisk);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString pages = dir.filePath(QStringLiteral("pages"));
    QVERIFY(QDir().mkpath(pages));
    SimSession::writeSourcesFile(dir.path(), sourcesJson);
    qputenv("VOSTRA_TWAIN_DSM", TWAIN_SIM_LIBRARY);

    HangChild::runAndCheck({scenario, pages}, true);
    if (QTest::currentTestFailed())
        return;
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
