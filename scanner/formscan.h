#pragma once
// The scan form: the left pane of the station. It lists the data sources,
// opens and closes one, shows what the open source offers, opens the
// source's own settings dialog, checks and starts a batch and receives the
// source's events. The page transfers run on the scan thread in the batch
// engine; the station's side of them lives in formscantransfer.cpp.

#include "batchengine.h"
#include "pagefile.h"
#include "twainapp.h"

#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <deque>


class QEventLoop;
class QThread;
class QTimer;
class DialogWait;
class ManagerWaitBox;
class MyTableWidget;
class ThreadScan;

namespace Ui
{
class FormScan;
}

class FormScan : public QWidget, public TwainApp, public BatchHost
{
    Q_OBJECT

public:
    explicit FormScan(QWidget *parent = nullptr);
    ~FormScan() override;

    // The TWAIN callback the manager calls for a source that takes one.
    static TW_UINT16 dsmCallback(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                                TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data);

    void fillIdentity(TW_IDENTITY &identity) override;

    void loadSettings();
    void saveSettings();
    void initCaps();
    void releaseCaps();
    void fillResolutionCombo();
    void fillPixelTypeCombo();
    void fillDuplexCombo();
    void logVendorCapability();
    // 停止: a batch armed with no page yet ends here; a transfer running
    // is asked to stop, and the scan thread asks the feeder to stop after
    // the page it holds (GUI thread; nothing reaches the source from here).
    void sendStopFeeder();
    // The running number left-filled with "0" to length digits, never cut.
    static QString numberText(int number, int length);

    // While the window closes, a source that took the stop request still
    // delivers the pages on their way: the batch waits for the next one
    // this long, and for all of them CloseCapMs at most.
    static constexpr int CloseDrainMs = 3000;
    static constexpr int CloseCapMs = 120000;

    // True from "扫描" until the end of the batch (or until enabling failed).
    bool batchRunning() const;
    // Ends a running batch before the form goes: the feeder is asked to
    // stop, pages on their way are written for a few seconds at most, a
    // page that never ends is dropped, and no message box opens meanwhile.
    // Returns within a few seconds whatever the source does between calls.
    // Called by the main window when it closes.
    void stopBatchAndWait();

    // The operator gave up on a call into the manager that had not
    // returned: the scanner does not answer, and nothing will end the call.
    static bool sourceHung();
    // What the operator is told then: nextPage is the first page not on disk
    // (0 or less when no batch ran).
    static QString noAnswerText(int nextPage);
    // The window closes: ends a batch as stopBatchAndWait does, then closes
    // the source and the manager; ends the process at once when the operator
    // gives up on a call meanwhile (every page received is on disk).
    void closeScanner();

    // The settings file; tests point it into a temporary folder.
    static QString settingsFilePath();
    static void setSettingsFilePathForTesting(const QString &path);

    Ui::FormScan *formUi() const { return ui; }

    QWidget *mainWindow = nullptr;

    // ---- transfers (scan thread) ----
public slots:
    void startScan();

public:
    TW_UINT16 getPageSide(TW_UINT16 &side);
    void rotateImage(QImage &image, int rotateFlag);
    // The batch engine's link to the source (scan thread).
    TW_UINT16 sourceCall(TW_UINT32 dataGroup, TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data) override;
    void traceSourceError(const QString &text) override;
    void setTwainState(int state) override;
    // The rotation of the page just transferred, by the side it shows; none
    // when the source cannot tell the side.
    int pageRotation(int rotateTop, int rotateBottom) override;
    bool askFeederToStop() override;
    bool stopRequested() const override;
    qint64 closingForMs() const override;
    void pageInformation() override;

    BatchEngine *batchEngine = nullptr;

private:
    void tellOperator(const QString &message);
private slots:
    void batchPageWritten(const QString &filePath, int number);
    void batchProblem(int problem, int number, const QString &detail);
public:
    // The settings of one batch, taken from the widgets by goScan.
    QString savePath;
    QString namePrefix;
    QString imageFormat;
    int imageQuality = 50;
    int startNumber = 1;
    int numberLength = 6;
    int rotateTop = 0;
    int rotateBottom = 0;
    bool isTiff = false;
    bool tiffLzw = false;
    // What the source settled on for memory-transfer pixels (read by the
    // scan thread after the batch started).
    BatchSettings m_stripLayout;
    // 停止 was pressed or the window is closing; the scan thread reads them.
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_closing{false};
    std::atomic<qint64> m_closingSince{0};  // steady clock, ms
    // ---- end of transfers ----

public:
    bool isAvision = false;
    bool showStopScanButton = false;
    bool uploadSetting = false;

    QThread *scanThread = nullptr;
    ThreadScan *threadScan = nullptr;
    // Owned by the main window, which may free it before the form goes.
    QPointer<DialogWait> dialogWait;
    // Says what a call into the manager that runs long waits for.
    ManagerWaitBox *managerWaitBox = nullptr;

    TW_CAPABILITY m_CAP_XFERCOUNT = {};
    TW_CAPABILITY m_ICAP_XFERMECH = {};
    TW_CAPABILITY m_ICAP_IMAGEFILEFORMAT = {};
    TW_CAPABILITY m_ICAP_COMPRESSION = {};
    TW_CAPABILITY m_ICAP_UNITS = {};
    TW_CAPABILITY m_ICAP_PIXELTYPE = {};
    TW_CAPABILITY m_ICAP_BITDEPTH = {};
    TW_CAPABILITY m_ICAP_XRESOLUTION = {};
    TW_CAPABILITY m_ICAP_YRESOLUTION = {};
    TW_CAPABILITY m_ICAP_FRAMES = {};
    TW_CAPABILITY m_CAP_AUTOSCAN = {};
    TW_CAPABILITY m_CAP_AUTOFEED = {};
    TW_CAPABILITY m_CAP_INDICATORS = {};
    TW_CAPABILITY m_ICAP_XRESOLUTIONs = {};
    TW_CAPABILITY m_ICAP_PIXELTYPEs = {};
    TW_CAPABILITY m_CAP_DUPLEX = {};
    TW_CAPABILITY m_CAP_DUPLEXENABLED = {};
    TW_CAPABILITY m_CAP_FEEDERLOADED = {};

signals:
    void customDataSourceSignal(int message);
    void xferData();
    void updateStartNumber(QString number);
    // A batch ended: the worker finished, or the source was disabled before
    // any page came.
    void batchEnded();

public slots:
    void addOneImage(QString filePath);
    void showMsg(QString message);
    void slotUpdateStartNumber(QString number);

private slots:
    void formatChange(const QString &format);
    void sliderChange(int value);
    void changeImageSavePath();
    void openImageSavePath();
    void btnLoadDS();
    void btnUnloadDS();
    void DSSetting();
    void goScan();
    void DataSourceSignal(int message);
    void slotDisableDS();
    void xferDataFinished();
    void pollSourceEvents();
    void managerGivenUp(int nextPage);

protected:
    bool nativeEvent(const QByteArray &eventType, void *message, long *result) override;

private:
    TW_UINT16 readCap(TW_CAPABILITY &cap, TW_UINT16 capId);
    void setBoolCapAndLog(TW_CAPABILITY &cap, TW_UINT16 capId, const char *name, bool value);
    void setResolution(TW_UINT16 capId, float value);
    void updateControls();
    void endBatch();
    // Disables a source enabled for a batch whose transfer never started.
    void disableUntransferred();
    void warn(const QString &text);
    // What to do about a source that stays enabled.
    QString disableFailedText() const;
    void startEventPump();
    void stopEventPump();
    // A source message as it arrives: `customDataSourceSignal`, stamped
    // with the enable it came in.
    void emitSourceMessage(TW_UINT16 message);
    // `enable`: the enable of the source the message came in.
    void handleSourceMessage(int message, quint64 enable);
    void takeHeldMessages();
    void takeSourceMessage(int message, quint64 enable);

    Ui::FormScan *ui = nullptr;
    QTimer *eventPump = nullptr;
    QEventLoop *settingsLoop = nullptr;
    bool m_windowClosing = false;  // the window closes: giving up ends the process
    bool inSettingsLoop = false;
    bool batchActive = false;
    bool transferStarted = false;  // MSG_XFERREADY taken: the scan thread owns the source
    // A drop left the source holding pages: another would do no better, and
    // only a restart of the scanner ends them.
    bool pagesHeld = false;
    // How often the source was enabled. A message the source sent before
    // it was disabled can still be on its way when it is enabled again (a
    // callback queued behind our own calls): it belongs to no batch of the
    // new enable. Each message emitted is stamped with the enable it came
    // in, in the order emitted.
    std::atomic<quint64> m_enables{0};
    QMutex m_stampsMutex;
    std::deque<quint64> m_stamps;
    // Messages that came while the window waited for a call of its own.
    struct HeldMessage {
        int message;
        quint64 enable;
    };
    std::deque<HeldMessage> m_held;
    QTimer *heldRetry = nullptr;
};

// The form the static callback reaches.
extern FormScan *gFormScan;
