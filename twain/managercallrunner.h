#pragma once
// The one runner of the window's calls into the data source manager, for
// the station and the scan panel alike. A call the window makes runs on a
// thread of its own while the window keeps painting and serving its timers.
// The runner reports the waits the operator must see, and each host shows
// them in a box of its own: the calls of one action of the operator (连接,
// 扫描, 停止, 断开, closing) that have waited kShowAfterMs in all, whatever
// the single calls, or one call of a batch's transfer that runs that long.
// Nothing gives up by itself: a late answer is used as if it had come at
// once. Giving up is the operator's, for good: the host is told the first
// page number not on disk, no page is written after it, and the host may end
// the process at once.

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;

class ManagerCallRunner : public QObject
{
    Q_OBJECT

public:
    // Time an action (or a batch's call) waits before the operator is shown
    // what it waits for.
    static constexpr int kShowAfterMs = 2000;

    // The runner of this process, made on the GUI thread by the first host;
    // from then on every call the GUI thread makes into the manager runs here.
    static ManagerCallRunner *instance();

    // One action of the operator, on the GUI thread: the waits of the calls
    // made while one lives add up. One made inside another belongs to it.
    class Action
    {
    public:
        Action();
        ~Action();
        Action(const Action &) = delete;
        Action &operator=(const Action &) = delete;

    private:
        ManagerCallRunner *m_runner;
    };

    // The first page number not on disk, as the host counts it, or 0 when no
    // batch runs; read while no page can be written. owner: the host, whose
    // going drops the function.
    void setNextPageSource(QObject *owner, std::function<int()> nextPage);

    // True while the GUI thread waits for a call of its own.
    bool waiting() const { return m_depth > 0; }
    // Runs call on a thread of its own as one of the window's calls into the
    // manager (dataArgType and message name it) and waits for it, the
    // window live meanwhile; false when the operator stopped waiting first.
    bool wait(unsigned short dataArgType, unsigned short message, const std::function<void()> &call);
    // What the manager does, in the operator's words.
    static QString callText(unsigned short dataArgType, unsigned short message);
    // The monotonic clock the reported waits count on, in ms.
    static qint64 clockMs();
    // What the operator is told once they gave up: with nextPage > 0 (a
    // batch ran) from which page to scan again.
    static QString noAnswerText(int nextPage);
    // What they are told when what they stopped waiting for had answered
    // meanwhile: nothing was given up, and every page the scanner handed
    // over (those before nextPage, when > 1) is on disk.
    static QString answeredText(int nextPage);

public slots:
    // The operator stops waiting for the call inside the manager.
    void stopWaiting();

signals:
    // A wait the operator must see: what the scanner is doing, since when
    // (clockMs) the wait counts, and whether the window waits for it (it
    // then takes no command but stopping to wait). Sent again while it lasts.
    void waitShown(const QString &what, qint64 since, bool windowWaits);
    // The wait shown is over.
    void waitOver();
    // The operator gave up: nextPage is the first page not on disk (0 or
    // less when no batch ran). Nothing is written from then on.
    void gaveUp(int nextPage);
    // The operator stopped waiting just as the scanner answered: nothing
    // was given up; nextPage as for gaveUp.
    void answered(int nextPage);

private:
    ManagerCallRunner();
    // Waited so far by the action or the window's call under way; -1: none.
    qint64 windowWaitedMs() const;
    // Something the box stood for still waits: the window's own call, or a
    // call inside the manager that has run long enough to be shown.
    bool stillWaited() const;
    void tick();
    void hideWait();

    QTimer *m_watch = nullptr;
    int m_depth = 0;
    qint64 m_waitStart = 0;    // clockMs: the outermost wait of the window began
    int m_actionDepth = 0;
    qint64 m_actionWaited = 0; // ms the action's finished waits took
    bool m_shown = false;
    QString m_lastWhat;        // what the last call shown was doing
    QString m_windowWhat;      // what the window's innermost call does
    std::shared_ptr<std::atomic<bool>> m_windowDone;  // that call has returned
    QPointer<QObject> m_pageOwner;
    std::function<int()> m_nextPage;
};
