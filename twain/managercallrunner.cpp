#include "managercallrunner.h"

#include "dsmbinding.h"
#include "twain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// How often the runner looks at the call inside the manager.
constexpr int kWatchMs = 250;
// A page being written holds the give-up back this long before it is tried again.
constexpr int kGiveUpRetryMs = 20;

} // namespace

ManagerWaitBox::ManagerWaitBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("managerWaitBox"));
    setWindowTitle(QStringLiteral("提示"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setMinimumWidth(360);
    m_button = new QPushButton(QStringLiteral("不再等待"), this);
    m_button->setObjectName(QStringLiteral("pushButtonStopWaiting"));
    m_button->setAutoDefault(false);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_button, 0, Qt::AlignRight);
    connect(m_button, &QPushButton::clicked, this, &ManagerWaitBox::stopWaiting);
}

void ManagerWaitBox::showWork(const QString &what, qint64 ms)
{
    m_label->setText(QStringLiteral("扫描仪正在%1，已等待 %2 秒。\n"
                                    "扫描仪可能仍在工作（预热、扫描），它的回答到来后会照常使用。"
                                    "点击“不再等待”将放弃这次请求，之后须关闭本程序、重新启动扫描仪。")
                         .arg(what)
                         .arg(ms / 1000));
}

void ManagerWaitBox::keyPressEvent(QKeyEvent *event)
{
    // Only the button stops the waiting.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ManagerWaitBox::closeEvent(QCloseEvent *event)
{
    event->ignore();
}

ManagerCallRunner *ManagerCallRunner::instance()
{
    // Lives as long as the process: a call given up may still return into it.
    static ManagerCallRunner *runner = nullptr;
    if (!runner) {
        runner = new ManagerCallRunner();
        setGuiCallWaiter([](const std::function<void()> &call) { return runner->wait(call); });
    }
    return runner;
}

ManagerCallRunner::ManagerCallRunner()
{
    m_box = new ManagerWaitBox();
    connect(m_box, &ManagerWaitBox::stopWaiting, this, &ManagerCallRunner::tryGiveUp);
    m_watch = new QTimer(this);
    m_watch->setInterval(kWatchMs);
    connect(m_watch, &QTimer::timeout, this, &ManagerCallRunner::tick);
    m_watch->start();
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
    case DAT_EVENT: return QStringLiteral("报告它的消息");
    default: return QStringLiteral("处理一个请求");
    }
}

bool ManagerCallRunner::wait(const std::function<void()> &call)
{
    struct Job
    {
        std::atomic<bool> done{false};
        QPointer<QEventLoop> loop;  // GUI thread only
    };
    auto job = std::make_shared<Job>();
    const std::function<void()> work = call;
    ++m_depth;
    // The call's thread ends with the call; one given up keeps its thread
    // until the process ends.
    std::thread([this, job, work] {
        work();
        job->done = true;
        QMetaObject::invokeMethod(this, [job] {
            if (job->loop)
                job->loop->quit();
        }, Qt::QueuedConnection);
    }).detach();
    QEventLoop loop;
    job->loop = &loop;
    // Most calls end at once: meanwhile the window paints and serves its
    // timers, and keeps the operator's input for afterwards.
    QTimer::singleShot(kShowAfterMs, &loop, &QEventLoop::quit);
    if (!job->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!job->done && !dsmCallAbandoned()) {
        // A long one: the box says what the scanner does, and the window
        // takes no command until the call is answered or given up.
        const QMetaObject::Connection quit = connect(this, &ManagerCallRunner::gaveUp, &loop, &QEventLoop::quit);
        tick();
        if (!job->done && !dsmCallAbandoned())
            loop.exec();
        disconnect(quit);
    }
    --m_depth;
    tick();
    return job->done;
}

void ManagerCallRunner::tick()
{
    const qint64 ms = dsmCallRunningForMs();
    if (dsmCallAbandoned() || ms < kShowAfterMs) {
        if (m_box->isVisible())
            m_box->hide();
        return;
    }
    TW_UINT16 dataArgType = 0, message = 0;
    dsmCallRunning(&dataArgType, &message);
    m_box->showWork(callText(dataArgType, message), ms);
    const Qt::WindowModality modality = m_depth > 0 ? Qt::ApplicationModal : Qt::NonModal;
    if (m_box->isVisible() && m_box->windowModality() != modality)
        m_box->hide();
    if (!m_box->isVisible()) {
        m_box->setWindowModality(modality);
        m_box->show();
        m_box->raise();
    }
}

void ManagerCallRunner::tryGiveUp()
{
    if (dsmCallAbandoned())
        return;
    int nextPage = -1;
    const bool given = giveUpOnManager([this, &nextPage] {
        if (m_pageOwner && m_nextPage)
            nextPage = m_nextPage();
    });
    if (!given) {
        QTimer::singleShot(kGiveUpRetryMs, this, &ManagerCallRunner::tryGiveUp);
        return;
    }
    m_box->hide();
    emit gaveUp(nextPage);
}
