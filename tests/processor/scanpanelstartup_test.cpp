// The scan panel's first 查找 against a slow manager: the calls that open it
// and list its sources each take less than it takes to show one, but the
// operator waits for all of them, so the box shows as for any other action.
// A program of its own: the panel makes the process's runner of manager calls
// at its first 查找, which is what is tested.

#include "dsmbinding.h"
#include "hostiletable.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "omrresources.h"
#include "simsession.h"
#include "twainsim.h"

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <thread>

namespace {

// Every call to the manager itself (opening it, listing its sources) takes
// 1.9 s: a little less than it takes to show one call.
constexpr int kManagerCallMs = 1900;

void slowManager(TW_UINT32, TW_UINT16 dataArgType, TW_UINT16, void *)
{
    if (dataArgType == DAT_PARENT || dataArgType == DAT_ENTRYPOINT || dataArgType == DAT_IDENTITY)
        std::this_thread::sleep_for(std::chrono::milliseconds(kManagerCallMs));
}

} // namespace

class ScanPanelStartUpTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findWaitsAddUp();

private:
    QTemporaryDir m_simDir;
};

void ScanPanelStartUpTest::initTestCase()
{
    qputenv("VOSTRA_PLATFORM_HOST", "127.0.0.1:1");
    initOmrResources();
    QVERIFY(m_simDir.isValid());
    SimSession::useSimulatedManager(m_simDir.path(),
                                    R"({"sources": [{"productName": "Alpha", "twain2": true, "sheetCount": 1}]})");
}

void ScanPanelStartUpTest::findWaitsAddUp()
{
    MessageBoxRecorder boxes;
    MainWindow window;
    SimSession::setCallHook(&slowManager, nullptr);
    WaitBoxProbe probe;
    window.findScanners();
    SimSession::setCallHook(nullptr, nullptr);
    checkWaitsAddUp(probe, kWaitsAddUpBoxMs, QStringLiteral("列出扫描设备"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!shownWaitBox());
    QVERIFY(!dsmHung());
    QCOMPARE(window.findChild<QComboBox *>(QStringLiteral("comboBoxDataSource"))->count(), 1);
    QVERIFY(window.closeScanner());
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ScanPanelStartUpTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "scanpanelstartup_test.moc"
