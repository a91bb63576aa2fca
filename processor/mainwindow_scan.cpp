// The scan panel of the main window: finding and connecting a scanner,
// starting a batch, and the panel's side of the batch engine that writes
// every page to a numbered file: in scan-and-process mode each complete
// sheet goes to recognition, and every early end is said in the log. The panel is built but kept out of reach: only the show and
// hide buttons are connected.

#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "desktopopener.h"
#include "dialogscanandprocesstips.h"
#include "folderchooser.h"
#include "managercallrunner.h"
#include "managerwaitbox.h"
#include "messagebox.h"
#include "myimage.h"
#include "mytablewidgetimage.h"
#include "pagefile.h"
#include "settingswriter.h"
#include "twainapp.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QIcon>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>
#include <QtDebug>

#include <memory>

namespace {

const QString kScanBusy = QStringLiteral("扫描中，不能完成本操作");
// A source left enabled can be neither disconnected nor closed: 扫描 is what
// tries again.
const QString kDisableRefused = QStringLiteral("扫描仪未能停用，点击“扫描”可再次尝试停用");
const QString kStopping = QStringLiteral("正在停止扫描，可能会有些许延迟，请稍候");
const QString kDone = QStringLiteral("√");
constexpr int kResultColumn = 5;

// A source that keeps answering a native transfer with an unexpected code is
// given up after this many answers in a row.
constexpr int kMaxUnexpectedAnswers = 20;
const QString kNoSaveText = QStringLiteral("图像 %1 保存失败，扫描已停止，请从这一页重新扫描");
// Recognition of one sheet takes seconds; this long means it hangs.
constexpr int kMaxRecognitionWaitMs = 10 * 60 * 1000;
constexpr int kRecognitionPollMs = 50;
// A source message that comes while the window waits for a call of its own
// is taken once that call has returned, in the order it came.
constexpr int kMessageRetryMs = 10;
// How often a source without callbacks is asked for its messages.
constexpr int kSourceEventIntervalMs = 20;

QIcon panelIcon(const char *name)
{
    return QIcon(QStringLiteral(":/image/res/images/") + QLatin1String(name));
}

// The scan goes on; the log says why its fields were not kept.
void keepScanSettings(MainWindow &window, SettingsWriter &settings)
{
    QString reason;
    if (!settings.save(&reason))
        window.addLog(SettingsWriter::failedMessage(settings.fileName(), reason));
}

} // namespace

// ---------------------------------------------------------------- panel

void MainWindow::setScanModuleShown(bool shown)
{
    ui->widgetScan->setVisible(shown);
    ui->pushButtonScanHide->setVisible(shown);
    ui->pushButtonScanShow->setVisible(!shown);
    SettingsWriter settings(iniPath());
    settings.setValue(QStringLiteral("Scan/ModuleShow"), shown ? QStringLiteral("1") : QStringLiteral("0"));
    keepScanSettings(*this, settings);
}

void MainWindow::setScanButtonIdle(bool idle)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, idle] { setScanButtonIdle(idle); }, Qt::QueuedConnection);
        return;
    }
    ui->pushButtonScan->setText(idle ? QStringLiteral("扫描") : QStringLiteral("接收图像中..."));
    ui->pushButtonScan->setIcon(panelIcon(idle ? "scan.png" : "accept.png"));
}

void MainWindow::useManagerCallRunner()
{
    // Every call this window makes into the manager runs off its thread.
    ManagerCallRunner *runner = ManagerCallRunner::instance();
    // A page to scan again from only while a batch runs (the source enabled).
    runner->setNextPageSource(this, [this] {
        return transferRunning() ? m_batchNumber : state() >= 5 ? imageNumber.load() : 0;
    });
    connect(runner, &ManagerCallRunner::gaveUp, this, &MainWindow::managerGivenUp, Qt::UniqueConnection);
    connect(runner, &ManagerCallRunner::answered, this, &MainWindow::managerAnswered, Qt::UniqueConnection);
    // The panel's own box says what a call that runs long waits for.
    if (!findChild<ManagerWaitBox *>(QString(), Qt::FindDirectChildrenOnly))
        ManagerWaitBox::following(runner, this);
}

void MainWindow::managerGivenUp(int nextPage)
{
    addLog(ManagerCallRunner::noAnswerText(nextPage));
    ui->pushButtonScannerSetting->setEnabled(false);
    ui->pushButtonDisconnectScanner->setEnabled(false);
    ui->pushButtonConnectScanner->setEnabled(false);
    ui->pushButtonScan->setEnabled(false);
    // The window closes: every page received is on disk.
    if (m_closingScan)
        endWithManagerHung();
}

void MainWindow::managerAnswered(int nextPage)
{
    addLog(ManagerCallRunner::answeredText(nextPage));
}

bool MainWindow::closeScanner()
{
    const ManagerCallRunner::Action action;
    if (dsmHung())
        endWithManagerHung();
    // A source that keeps its pages is never disabled: closing is the way out.
    if (transferRunning() || (state() > 4 && !m_pagesHeld)) {
        addLog(QStringLiteral("扫描中，不能退出程序：请先点击“扫描”停止扫描，已送出的答卷保存后再退出"));
        return false;
    }
    m_closingScan = true;
    if (m_sourceEventTimer)
        m_sourceEventTimer->stop();
    // Closing the source and the manager may take long, or never end: the
    // runner's box lets the operator stop waiting, and the process then ends.
    closeDS();
    closeDSM();
    if (dsmHung())
        endWithManagerHung();
    return true;
}

void MainWindow::findScanners()
{
    // The runner first: the action's waits add up only on a runner.
    useManagerCallRunner();
    const ManagerCallRunner::Action action;
    ui->comboBoxDataSource->clear();
    if (!parentWindow)
        parentWindow = reinterpret_cast<TW_HANDLE>(winId());
    if (!loadDSM())
        return;
    const QMap<TW_UINT32, QString> sources = getSources();
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        ui->comboBoxDataSource->addItem(it.value(), QVariant::fromValue<uint>(it.key()));
    ui->pushButtonConnectScanner->setEnabled(!sources.isEmpty());
}

bool MainWindow::connectScanner()
{
    const ManagerCallRunner::Action action;
    if (ui->comboBoxDataSource->currentIndex() < 0 || state() > 3)
        return false;
    const auto id = TW_UINT32(ui->comboBoxDataSource->currentData().toUInt());
    const bool opened = selectSourceById(id) && openDS();
    ui->pushButtonScannerSetting->setEnabled(opened);
    ui->pushButtonDisconnectScanner->setEnabled(opened);
    ui->pushButtonScan->setEnabled(opened);
    ui->pushButtonConnectScanner->setEnabled(!opened);
    if (!opened) {
        if (!dsmHung())
            addLog(QStringLiteral("打开扫描设备失败"));
        return false;
    }
    setScanButtonIdle(true);
    ui->comboBoxDataSource->setEnabled(false);
    if (!usesCallback()) {
        // No callback: the source's messages wait until they are asked for.
        if (!m_sourceEventTimer) {
            m_sourceEventTimer = new QTimer(this);
            m_sourceEventTimer->setInterval(kSourceEventIntervalMs);
            connect(m_sourceEventTimer, &QTimer::timeout, this, [this] {
                if (state() >= 4 && !transferRunning() && !ManagerCallRunner::instance()->waiting())
                    processSourceEvent(nullptr);
            });
        }
        m_sourceEventTimer->start();
    }
    return true;
}

bool MainWindow::disconnectScanner()
{
    const ManagerCallRunner::Action action;
    if (state() >= 5 || transferRunning()) {
        addLog(kScanBusy);
        return false;
    }
    if (!closeDS() || !closeDSM())
        return false;
    if (m_sourceEventTimer)
        m_sourceEventTimer->stop();
    ui->pushButtonScannerSetting->setEnabled(false);
    ui->pushButtonDisconnectScanner->setEnabled(false);
    ui->pushButtonConnectScanner->setEnabled(false);
    ui->pushButtonScan->setEnabled(false);
    setScanButtonIdle(true);
    ui->comboBoxDataSource->setEnabled(true);
    ui->comboBoxDataSource->clear();
    findScanners();
    return true;
}

void MainWindow::scannerSetting()
{
    const ManagerCallRunner::Action action;
    if (state() == 4 && !transferRunning())
        showSourceUI(reinterpret_cast<TW_HANDLE>(winId()));
}

void MainWindow::scan()
{
    const ManagerCallRunner::Action action;
    // Given up on: the log has said what to do, and nothing can stop now.
    if (dsmHung())
        return;
    if (state() < 5 && !transferRunning()) {
        startScan();
        return;
    }
    if (state() == 5 && !transferRunning()) {
        // Enabled, and no page has come: nothing runs that could stop, so
        // the source is disabled here, or the panel would wait for ever.
        // (or the disable after a batch was refused and is tried again).
        // A source that still holds pages cannot be disabled: they are
        // dropped first when it refuses.
        bool disabled = disableDS() == 0;
        if (!disabled && !dsmHung() && !m_pagesHeld) {
            bool kept = false;
            BatchEngine::dropPendingTransfers(this, &kept);
            m_pagesHeld = kept;
            disabled = disableDS() == 0;
        }
        if (disabled)
            m_pagesHeld = false;
        if (disabled)
            addLog(transferredImageCount > 0 ? QStringLiteral("扫描仪已停用")
                                             : QStringLiteral("扫描仪没有送来图像，扫描已停止"));
        else if (!dsmHung())
            addLog(m_pagesHeld ? BatchEngine::pagesHeldText() : kDisableRefused);
        setScanButtonIdle(true);
        return;
    }
    addLog(kStopping);
    // Read between two calls: the feeder is asked to stop after the page
    // whose call runs now, however long it takes; a call that runs long
    // shows the runner's box, which lets the operator stop waiting.
    stopScan = true;
}

void MainWindow::startScan()
{
    auto refuse = [this](const QString &text) {
        MessageBox::warning(this, QStringLiteral("提示"), text, QMessageBox::Ok);
    };
    if (transferRunning()) {
        addLog(kScanBusy);
        return;
    }
    imageSavePath = ui->lineEditImageSavePath->text();
    if (imageSavePath.isEmpty() || !QFileInfo(imageSavePath).isDir()) {
        refuse(QStringLiteral("保存路径不合法"));
        return;
    }
    imageNamePrefix = ui->lineEditImageNamePrefix->text();
    imageFormat = ui->comboBoxImageFormat->currentText();
    imageNumberLength = ui->comboBoxImageNumberLength->currentText().toInt();
    bool isNumber = false;
    int number = ui->lineEditImageNumber->text().toInt(&isNumber);
    if (!isNumber)
        number = 0;
    if (number < 1 || number > 999999) {
        refuse(QStringLiteral("起始编号范围为1-999999"));
        return;
    }
    imageNumber = number;
    const QString first = scanFileName(imageSavePath, imageNamePrefix, number, imageNumberLength, imageFormat);
    if (QFileInfo::exists(first)) {
        refuse(QStringLiteral("文件：%1 已经存在。\n请检查起存储路径或起始编号是否填写正确！").arg(first));
        return;
    }
    rotateFlagTop = ui->comboBoxRotateFlagTop->currentIndex();
    rotateFlagBottom = ui->comboBoxRotateFlagBottom->currentIndex();
    if (state() < 4) {
        refuse(QStringLiteral("请先连接扫描设备"));
        return;
    }
    saveScanSettings();
    if (pagesPerSheet > 0) {
        DialogScanAndProcessTips dialog(this, pagesPerSheet);
        if (dialog.exec() != QDialog::Accepted)
            return;
        scanType = dialog.scanType;
        scanSkipPageCount = dialog.skipPageCount;
        stopFeederOnFailure = dialog.stopFeederOnFailure != 0;
    } else {
        scanType = 0;
    }
    transferredImageCount = 0;
    BatchEngine::negotiateBitDepth(this);
    // The operator would otherwise wait for pages that never come.
    if (!enableDS() && !dsmHung())
        addLog(QStringLiteral("扫描仪未能开始扫描，请检查扫描设备和纸张"));
}

void MainWindow::saveScanSettings()
{
    SettingsWriter settings(iniPath());
    settings.setValue(QStringLiteral("Scan/SavePath"), ui->lineEditImageSavePath->text());
    settings.setValue(QStringLiteral("Scan/FileNamePrefix"), ui->lineEditImageNamePrefix->text());
    settings.setValue(QStringLiteral("Scan/NumberLegnth"), ui->comboBoxImageNumberLength->currentText());
    settings.setValue(QStringLiteral("Scan/ImageFormat"), ui->comboBoxImageFormat->currentIndex());
    settings.setValue(QStringLiteral("Scan/RotateTop"), ui->comboBoxRotateFlagTop->currentIndex());
    settings.setValue(QStringLiteral("Scan/RotateBottom"), ui->comboBoxRotateFlagBottom->currentIndex());
    keepScanSettings(*this, settings);
}

void MainWindow::changeImageSavePath()
{
    const QString chosen = chooseFolder(this, QStringLiteral("指定文件保存路径"), ui->lineEditImageSavePath->text());
    if (!chosen.isEmpty())
        ui->lineEditImageSavePath->setText(chosen);
}

void MainWindow::openImageSavePath()
{
    DesktopOpener::openLocalPath(ui->lineEditImageSavePath->text());
}

void MainWindow::getOneImageFromScannerSlot(QString filePath, QString fileName)
{
    ui->lineEditImageNumber->setText(QString::number(imageNumber.load()));
    myImage->loadImage(filePath);
    addLog(QStringLiteral("获取图片：") + fileName);
    tableWidgetImages->addImageRow(QFileInfo(filePath));
    refreshSheetCount();
}

void MainWindow::addTransferImageLogSlot(QString log)
{
    addLog(log);
}

// ---------------------------------------------------------------- source messages

void MainWindow::sourceMessage(int msg)
{
    // Possibly on the manager's thread: the signal carries it to receivers.
    emit customDataSourceSignal(msg);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(eventType);
    Q_UNUSED(result);
    if (state() <= 3)
        return false;
    return processSourceEvent(message);
}

void MainWindow::DataSourceSignal(int msg)
{
    // Taken after the window's own call has returned.
    if (ManagerCallRunner::instance()->waiting()) {
        QTimer::singleShot(kMessageRetryMs, this, [this, msg] { DataSourceSignal(msg); });
        return;
    }
    switch (msg) {
    case MSG_XFERREADY:
        // A late message of a batch already running or already disabled.
        if (transferRunning() || state() < 5)
            return;
        transferredImageCount = 0;
        setState(6);
        startNativeTransfer();
        break;
    case MSG_CLOSEDSREQ:
    case MSG_CLOSEDSOK:
        // The source cannot be disabled while pages are transferred: the
        // loop stops the feeder and ends with its own close message.
        if (transferRunning()) {
            stopScan = true;
            return;
        }
        // Enabled for a batch that never brought a page: the source ends it.
        if (msg == MSG_CLOSEDSREQ && state() == 5 && !settingsDialogShown() && transferredImageCount == 0)
            addLog(QStringLiteral("扫描仪请求关闭，扫描已结束，没有收到任何页面。"));
        if (msg == MSG_CLOSEDSREQ)
            onCloseDSRequest();
        else
            onCloseDSOK();
        // Still enabled, the source cannot be disconnected nor scan again
        // (unless the operator gave up on it: then nothing can).
        if (state() < 5)
            m_pagesHeld = false;
        else if (!dsmHung())
            addLog(m_pagesHeld ? BatchEngine::pagesHeldText() : kDisableRefused);
        break;
    case MSG_DEVICEEVENT: {
        addLog(QStringLiteral("收到消息 MSG_DEVICEEVENT"));
        TW_DEVICEEVENT event = {};
        if (call(DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, &event, true) != TWRC_SUCCESS)
            traceFailure("DG_CONTROL / DAT_DEVICEEVENT / MSG_GET");
        break;
    }
    default:
        break;
    }
}

// ---------------------------------------------------------------- transfers

void MainWindow::startNativeTransfer()
{
    if (transferRunning())
        return;
    // Everything the loop needs is taken here, so it never reads what the
    // GUI thread may change meanwhile (an exam opened during the batch).
    m_batch.folder = imageSavePath;
    m_batch.prefix = imageNamePrefix;
    m_batch.format = imageFormat;
    m_batch.numberLength = imageNumberLength;
    m_batch.rotateTop = rotateFlagTop;
    m_batch.rotateBottom = rotateFlagBottom;
    m_batch.scanType = scanType;
    m_batch.skipPages = scanSkipPageCount;
    m_batch.pagesPerSheet = pagesPerSheet;
    m_batch.stopFeederOnFailure = stopFeederOnFailure;
    // Nothing reaches a manager given up on, and its last loop may never end.
    if (dsmHung())
        return;
    // The previous loop has left the source; let it finish its last steps.
    m_transfer.waitForFinished();
    m_batchNumber = imageNumber;
    m_transferActive = true;
    m_transfer = QtConcurrent::run([this] { transferLoop(); });
}

void MainWindow::stopTransferAndWait()
{
    m_closingScan = true;
    stopScan = true;
    // The loop may sit in the call given up on, which never returns: nothing
    // waits for it, and every page received is on disk.
    if (dsmHung())
        endWithManagerHung();
    // The loop looks at the request between two calls into the source. The
    // window keeps its events meanwhile: a call that runs long shows the
    // runner's box, and giving up there ends the process.
    if (!m_transfer.isFinished()) {
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
            if (m_transfer.isFinished() || dsmHung())
                loop.quit();
        });
        poll.start(kRecognitionPollMs);
        loop.exec();
        if (dsmHung())
            endWithManagerHung();
    }
    if (m_sourceEventTimer)
        m_sourceEventTimer->stop();
    // The manager is shared by the process: leave it closed.
    if (state() >= 5) {
        TW_PENDINGXFERS pending = {};
        if (state() >= 6)
            call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending, true);
        setState(5);
        disableDS();
    } else if (state() == 4 && settingsDialogShown()) {
        disableDS();
    }
    closeDS();
    closeDSM();
}

bool MainWindow::runOnGuiThread(const std::function<void()> &fn)
{
    // The call is abandoned (and will not run) when the window is closing:
    // the GUI thread then waits for this loop and cannot serve it.
    struct Call {
        QMutex mutex;
        bool started = false;
        bool abandoned = false;
        QSemaphore done;
        std::function<void()> fn;
    };
    auto c = std::make_shared<Call>();
    c->fn = fn;
    QMetaObject::invokeMethod(
        this,
        [c] {
            {
                QMutexLocker lock(&c->mutex);
                if (c->abandoned)
                    return;
                c->started = true;
            }
            c->fn();
            c->done.release();
        },
        Qt::QueuedConnection);
    while (!c->done.tryAcquire(1, kRecognitionPollMs)) {
        if (!m_closingScan)
            continue;
        QMutexLocker lock(&c->mutex);
        if (!c->started) {
            c->abandoned = true;
            return false;
        }
    }
    return true;
}

bool MainWindow::waitForRecognitionIdle()
{
    for (int waited = 0;; waited += kRecognitionPollMs) {
        bool busy = true;
        if (!runOnGuiThread([this, &busy] { busy = isProcessing(); }))
            return false;
        if (!busy)
            return true;
        if (m_closingScan)
            return false;
        if (waited >= kMaxRecognitionWaitMs) {
            emit addTransferImageLog(QStringLiteral("等待识别处理结束超时，扫描已停止"));
            stopScan = true;
            return false;
        }
        QThread::msleep(kRecognitionPollMs);
    }
}

bool MainWindow::handOverSheet(const ScanBatch &batch, int receivedCount)
{
    const int pages = batch.pagesPerSheet;
    if (pages <= 0 || receivedCount < pages || (receivedCount - batch.skipPages) % pages != 0)
        return true;
    if (!waitForRecognitionIdle())
        return false;
    // The page rows arrive through queued signals sent before this call, so
    // they are in the list when it runs.
    int firstRow = -1;
    if (!runOnGuiThread([this, pages, &firstRow] {
            const int rows = tableWidgetImages->rowCount();
            firstRow = rows - pages;
            emit scanAndProcess(rows - pages, rows - 1, true);
        }))
        return false;
    if (stopScan || !batch.stopFeederOnFailure)
        return true;
    if (!waitForRecognitionIdle())
        return false;
    QString result;
    if (!runOnGuiThread([this, firstRow, &result] {
            const QTableWidgetItem *item =
                firstRow >= 0 ? tableWidgetImages->item(firstRow, kResultColumn) : nullptr;
            result = item ? item->text() : QString();
        }))
        return false;
    if (result != kDone) {
        emit addTransferImageLog(kStopping);
        stopScan = true;
    }
    return true;
}

TW_UINT16 MainWindow::sourceCall(TW_UINT32 dataGroup, TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data)
{
    return call(dataGroup, dataArgType, message, data, true);
}

void MainWindow::traceSourceError(const QString &text)
{
    traceFailure(text.toLocal8Bit().constData());
}

void MainWindow::setTwainState(int state)
{
    setState(state);
}

int MainWindow::pageRotation(int rotateTop, int rotateBottom)
{
    int side = 1;
    pageSide(&side);
    return side == 2 ? rotateBottom : rotateTop;
}

bool MainWindow::askFeederToStop()
{
    // Asked whatever CAP_AUTOSCAN says: a source that feeds by itself stops
    // or refuses, and the engine ends the batch after the page on refusal.
    TW_PENDINGXFERS pending = {};
    if (call(DG_CONTROL, DAT_PENDINGXFERS, MSG_STOPFEEDER, &pending, true) == TWRC_SUCCESS)
        return true;
    traceFailure("DG_CONTROL / DAT_PENDINGXFERS / MSG_STOPFEEDER");
    return false;
}

bool MainWindow::stopRequested() const
{
    return stopScan;
}

qint64 MainWindow::closingForMs() const
{
    return m_closingScan ? 0 : -1;
}

void MainWindow::transferLoop()
{
    const ScanBatch batch = m_batch;
    setState(7);
    setScanButtonIdle(false);

    BatchSettings settings;
    settings.folder = batch.folder;
    settings.prefix = batch.prefix;
    settings.format = batch.format;
    settings.numberLength = batch.numberLength;
    settings.rotateTop = batch.rotateTop;
    settings.rotateBottom = batch.rotateBottom;
    BatchEngine engine(this);
    engine.policy.maxIdlePasses = kMaxUnexpectedAnswers;
    engine.policy.pendingCountFirst = true;
    engine.policy.imageInfoRequired = false;
    engine.policy.closeDrainMs = 0;
    engine.policy.transferStateFirst = true;
    engine.policy.resetFirst = true;

    auto nameOf = [&batch](int number) {
        return batch.prefix + pageNumberText(number, batch.numberLength) + QLatin1Char('.') + batch.format;
    };
    QString lastSaved;
    // Both run on this thread: the hand-over waits for recognition before
    // the source is asked for the next page.
    connect(&engine, &BatchEngine::pageWritten, &engine,
            [&](const QString &path, int number) {
                imageNumber = number + 1;
                lastSaved = nameOf(number);
                emit getOneImageFromScanner(path, lastSaved);
                const int received = ++transferredImageCount;
                if (batch.scanType == 1)
                    handOverSheet(batch, received);
            },
            Qt::DirectConnection);
    connect(&engine, &BatchEngine::problem, &engine,
            [&](int problem, int number, const QString &detail) {
                const QString name = nameOf(number);
                const QString path =
                    scanFileName(batch.folder, batch.prefix, number, batch.numberLength, batch.format);
                switch (BatchEngine::Problem(problem)) {
                case BatchEngine::Failed:
                    emit addTransferImageLog(
                        QStringLiteral("图像 %1 传输失败 (TWRC_FAILURE)，扫描已停止，请从这一页重新扫描").arg(name));
                    break;
                case BatchEngine::Cancelled:
                    emit addTransferImageLog(
                        QStringLiteral("图像 %1 的传输已取消，扫描已停止，请从这一页重新扫描").arg(name));
                    break;
                case BatchEngine::EndFailed:
                    emit addTransferImageLog(
                        QStringLiteral("扫描仪未能结束图像 %1 之后的传输，扫描已停止，请检查已保存的图像，从下一页重新扫描")
                            .arg(lastSaved));
                    break;
                case BatchEngine::NoResponse:
                    emit addTransferImageLog(QStringLiteral("扫描仪多次返回异常结果（%1），扫描已停止").arg(detail));
                    return;
                case BatchEngine::StopRefused:
                    emit addTransferImageLog(
                        QStringLiteral("扫描仪未能停止进纸，扫描已在图像 %1 之后结束，已送入扫描仪的其余答卷请重新扫描")
                            .arg(lastSaved.isEmpty() ? QStringLiteral("（无）") : lastSaved));
                    return;
                case BatchEngine::Unlockable:
                    emit addTransferImageLog(QStringLiteral("无法读取扫描仪传来的图像：%1").arg(path));
                    emit addTransferImageLog(kNoSaveText.arg(name));
                    break;
                case BatchEngine::Unreadable:
                    emit addTransferImageLog(QStringLiteral("无法转换扫描仪传来的图像（%1）：%2").arg(detail, path));
                    emit addTransferImageLog(kNoSaveText.arg(name));
                    break;
                case BatchEngine::WriteFailed:
                    emit addTransferImageLog(QStringLiteral("图像文件写入失败（%1）：%2").arg(detail, path));
                    emit addTransferImageLog(kNoSaveText.arg(name));
                    break;
                default:
                    emit addTransferImageLog(kNoSaveText.arg(name));
                    break;
                }
                // The page did not arrive: the next sheet must not take its
                // number, so the batch ends here for a rescan from this page.
                stopScan = true;
            },
            Qt::DirectConnection);
    engine.run(settings, &m_batchNumber);
    m_pagesHeld = engine.pagesHeld();

    setState(5);
    m_transferActive = false;
    emit customDataSourceSignal(MSG_CLOSEDSOK);
    setScanButtonIdle(true);
}

bool MainWindow::writeNativePage(const NativePage &page, int *problem, QString *why)
{
    m_nativePage = &page;
    TW_HANDLE dib = page.dib;
    const bool saved = saveTwainImage(&dib, page.path, page.rotation);
    m_nativePage = nullptr;
    *problem = m_pageProblem;
    *why = m_pageWhy;
    return saved;
}

bool MainWindow::saveTwainImage(TW_HANDLE *dib, QString path, int rotation)
{
    // Within a batch the page carries the layout its source announced; the
    // reason a page was not written is the batch's to report.
    NativePage page;
    if (m_nativePage)
        page = *m_nativePage;
    page.dib = dib ? *dib : nullptr;
    page.path = path;
    page.rotation = rotation;
    return BatchEngine::saveNativePage(page, &m_pageProblem, &m_pageWhy);
}
