#include "managercallrunner.h"

#include "dsmbinding.h"
#include "twain.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// How often the runner looks at the call inside the manager.
constexpr int kWatchMs = 250;
// A page being written holds the give-up back this long before it is tried again.
constexpr int kGiveUpRetryMs = 20;

} // namespace

namespace {

// Lives as long as the process: a call given up may still return into it.
ManagerCallRunner *runner = nullptr;

} // namespace

ManagerCallRunner *ManagerCallRunner::instance()
{
    if (!runner) {
        runner = new ManagerCallRunner();
        setGuiCallWaiter([](TW_UINT16 dataArgType, TW_UINT16 message, const std::function<void()> &call) {
            return runner->wait(dataArgType, message, call);
        });
    }
    return runner;
}

ManagerCallRunner::ManagerCallRunner()
{
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, &ManagerCallRunner::tick);
    m_watch->start();
}

// Before a host made the runner, its calls run where they are made, and
// there is nothing to add up.
ManagerCallRunner::Action::Action() : m_runner(runner)
{
    if (m_runner && m_runner->m_actionDepth++ == 0)
        m_runner->m_actionWaited = 0;
}

ManagerCallRunner::Action::~Action()
{
    if (!m_runner || --m_runner->m_actionDepth > 0)
        return;
    m_runner->m_actionWaited = 0;
    m_runner->tick();
}

qint64 ManagerCallRunner::clockMs()
{
    // Qt's monotonic clock, which a host's box reads the same way.
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

QString ManagerCallRunner::noAnswerText(int nextPage)
{
    const QString gaveUp = QStringLiteral("扫描仪没有响应，已不再等待它。");
    if (nextPage <= 0)
        return gaveUp + QStringLiteral("请关闭本程序，重新启动扫描仪后再扫描。");
    return gaveUp
           + QStringLiteral("第 %1 页及以后的页面没有保存。请关闭本程序，重新启动扫描仪，之后请从第 %1 页起重新扫描。")
                 .arg(nextPage);
}

QString ManagerCallRunner::answeredText(int nextPage)
{
    const QString answered = QStringLiteral("扫描仪已经回答，没有放弃等待，本程序可以继续使用。");
    if (nextPage <= 1)
        return answered;
    return answered + QStringLiteral("扫描仪送出的页面都已保存（到第 %1 页为止）。").arg(nextPage - 1);
}

void ManagerCallRunner::setNextPageSource(QObject *owner, std::function<int()> nextPage)
{
    m_pageOwner = owner;
    m_nextPage = std::move(nextPage);
}

QString ManagerCallRunner::callText(unsigned short dataArgType, unsigned short message)
{
    switch (message) {
    case MSG_OPENDSM: return QStringLiteral("打开扫描仪管理程序");
    case MSG_CLOSEDSM: return QStringLiteral("关闭扫描仪管理程序");
    case MSG_OPENDS: return QStringLiteral("连接（打开扫描仪）");
    case MSG_CLOSEDS: return QStringLiteral("断开（关闭扫描仪）");
    case MSG_ENABLEDS:
    case MSG_ENABLEDSUIONLY: return QStringLiteral("准备扫描");
    case MSG_DISABLEDS: return QStringLiteral("结束扫描（停用扫描仪）");
    case MSG_ENDXFER: return QStringLiteral("结束一页的传送");
    case MSG_STOPFEEDER: return QStringLiteral("停止进纸");
    default: break;
    }
    switch (dataArgType) {
    case DAT_CAPABILITY:
        return message == MSG_SET || message == MSG_RESET ? QStringLiteral("设置扫描参数")
                                                          : QStringLiteral("读取扫描参数");
    case DAT_IMAGENATIVEXFER:
    case DAT_IMAGEMEMXFER: return QStringLiteral("扫描并传送一页图像");
    case DAT_IMAGEINFO:
    case DAT_EXTIMAGEINFO:
    case DAT_PALETTE8:
    case DAT_SETUPMEMXFER: return QStringLiteral("报告图像信息");
    case DAT_PENDINGXFERS: return QStringLiteral("处理余下的页面");
    case DAT_IDENTITY: return QStringLiteral("列出扫描设备");
    case DAT_ENTRYPOINT: return QStringLiteral("打开扫描仪管理程序");
    case DAT_EVENT: return QStringLiteral("报告它的消息");
    default: return QStringLiteral("处理一个请求");
    }
}

bool ManagerCallRunner::wait(unsigned short dataArgType, unsigned short message, const std::function<void()> &call)
{
    struct Job
    {
        std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
        QPointer<QEventLoop> loop;  // GUI thread only
    };
    auto job = std::make_shared<Job>();
    const std::function<void()> work = call;
    const qint64 start = clockMs();
    if (m_depth++ == 0)
        m_waitStart = start;
    // Known before the call's thread has even begun it: the box may show
    // the moment the call starts, when the action has waited long enough.
    const QString outerWhat = m_windowWhat;
    const std::shared_ptr<std::atomic<bool>> outerDone = m_windowDone;
    m_windowWhat = callText(dataArgType, message);
    m_windowDone = job->done;
    // The call's thread ends with the call; one given up keeps its thread
    // until the process ends.
    std::thread([this, job, work] {
        work();
        *job->done = true;
        QMetaObject::invokeMethod(this, [job] {
            if (job->loop)
                job->loop->quit();
        }, Qt::QueuedConnection);
    }).detach();
    QEventLoop loop;
    job->loop = &loop;
    // Most calls end at once: meanwhile the window paints and serves its
    // timers, and keeps the operator's input for afterwards, until the
    // action has waited long enough in all to be shown.
    const qint64 quiet = kShowAfterMs - std::max<qint64>(0, windowWaitedMs());
    if (!*job->done && quiet > 0) {
        QTimer::singleShot(int(quiet), &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!*job->done && !dsmCallAbandoned()) {
        // A long wait: the host's box says what the scanner does, and the
        // window takes no command until the call is answered or given up.
        const QMetaObject::Connection quit = connect(this, &ManagerCallRunner::gaveUp, &loop, &QEventLoop::quit);
        tick();
        if (!*job->done && !dsmCallAbandoned())
            loop.exec();
        disconnect(quit);
    }
    m_windowWhat = outerWhat;
    m_windowDone = outerDone;
    if (--m_depth == 0 && m_actionDepth > 0)
        m_actionWaited += clockMs() - start;
    // The box stays up while the action goes on with its next call; once
    // the window is back in an event loop, it shows what is still waited for.
    QTimer::singleShot(0, this, &ManagerCallRunner::tick);
    return *job->done;
}

bool ManagerCallRunner::stillWaited() const
{
    // Only a wait long enough to have been shown: the press was about it. A
    // call begun since (the disable after a batch's last page) is not what
    // the operator gave up on; pages then on disk are all there is.
    const bool windowCall = m_depth > 0 && m_windowDone && !*m_windowDone && windowWaitedMs() >= kShowAfterMs;
    return windowCall || dsmCallRunningForMs() >= kShowAfterMs;
}

qint64 ManagerCallRunner::windowWaitedMs() const
{
    if (m_depth == 0)
        return -1;
    return (m_actionDepth > 0 ? m_actionWaited : 0) + clockMs() - m_waitStart;
}

void ManagerCallRunner::tick()
{
    if (dsmCallAbandoned()) {
        hideWait();
        return;
    }
    const qint64 waited = windowWaitedMs();
    const bool windowWaits = waited >= kShowAfterMs;
    // Otherwise a batch's call, on the scan thread.
    const qint64 ms = windowWaits ? waited : dsmCallRunningForMs();
    if (ms < kShowAfterMs) {
        hideWait();
        return;
    }
    // The window's own call is named by the window, which knows it before
    // its thread has begun it; a batch's call by the manager's binding.
    QString what = windowWaits ? m_windowWhat : QString();
    if (what.isEmpty()) {
        TW_UINT16 dataArgType = 0, message = 0;
        dsmCallRunning(&dataArgType, &message);
        if (dataArgType != 0 || message != 0)
            what = callText(dataArgType, message);
    }
    if (!what.isEmpty())
        m_lastWhat = what;
    else if (m_lastWhat.isEmpty())
        m_lastWhat = callText(0, 0);
    m_shown = true;
    emit waitShown(m_lastWhat, clockMs() - ms, windowWaits);
}

void ManagerCallRunner::hideWait()
{
    if (!m_shown)
        return;
    m_shown = false;
    emit waitOver();
}

void ManagerCallRunner::stopWaiting()
{
    if (dsmCallAbandoned())
        return;
    int nextPage = 0;
    // A press that comes as the scanner answers gives nothing up: the
    // scanner works, and every page it handed over is on disk.
    const GiveUp result = giveUpOnManager([this] { return stillWaited(); },
                                          [this, &nextPage] {
                                              if (m_pageOwner && m_nextPage)
                                                  nextPage = m_nextPage();
                                          });
    if (result == GiveUp::PageBeingWritten) {
        QTimer::singleShot(kGiveUpRetryMs, this, &ManagerCallRunner::stopWaiting);
        return;
    }
    hideWait();
    if (result == GiveUp::Answered)
        emit answered(nextPage);
    else
        emit gaveUp(nextPage);
}
