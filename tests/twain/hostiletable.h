#pragma once
// Sources that break the standard or stretch it, run against both hosts of
// the batch engine (the station and the scan panel): every page on disk is
// exact and numbered without a gap, or the batch ends at the page that could
// not be read, with a Chinese message naming why.

#include "dsmbinding.h"
#include "managercallrunner.h"
#include "managerwaitbox.h"
#include "simsession.h"
#include "waitbox.h"
#include "twain.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

struct HostileRow
{
    const char *name;
    QByteArray faults;        // the source's "faults" members
    QByteArray capabilities;  // more members of its "capabilities"
    int pixelType;            // asked for the batch
    bool memory;              // the station transfers in strips (the panel always natively)
    int pagesWritten;         // -1: every page of the batch
    const char *says;         // part of the message of both hosts; empty: nothing said
};

inline QVector<HostileRow> hostileRows()
{
    const QByteArray bitDepth16 = R"("ICAP_BITDEPTH": {"type": "UINT16", "enumeration": [8, 16], "current": 16})";
    const QByteArray only16 = R"("ICAP_BITDEPTH": {"type": "UINT16", "enumeration": [16], "current": 16, "readOnly": true})";
    return {
        {"colour, only the first sample depth told", R"("infoLie": "firstSampleOnly")", {}, TWPT_RGB, true, -1, ""},
        {"rows aligned to 128 bytes", R"("rowAlign": 128)", {}, TWPT_GRAY, true, -1, ""},
        {"16-bit grey, 8 bits offered", {}, bitDepth16, TWPT_GRAY, true, -1, ""},
        {"16-bit grey, 8 bits offered, native", {}, bitDepth16, TWPT_GRAY, false, -1, ""},
        {"16-bit grey only", {}, only16, TWPT_GRAY, true, 0, "16 位"},
        {"flavour turns vanilla at page 3", R"("flavourFlipAtPage": 3)", {}, TWPT_GRAY, true, -1, ""},
        {"pixels past a palette of 16", R"("malformedAtPage": 2, "malformed": "palette16")", {}, TWPT_GRAY, false, 1,
         "只有 16 种颜色"},
    };
}

// Drivers that work, slowly, against both hosts: a late answer is used as
// if it had come at once (every page exact, numbered, the next number the
// first page not on disk), the window answers throughout and shows that the
// scanner works, and nobody is told the scanner does not answer.
struct SlowRow
{
    const char *name;
    QByteArray faults;  // of a source with kSlowSheets sheets of one side
    const char *action; // "scan": left alone; "stop": 停止 while page 2 is scanned; "close": the window closed then
    bool memory;        // the station transfers in strips
    int pagesWritten;   // a feeder asked to stop after page 2 still delivers page 3, already fed
};

// A source whose pending count never reaches 0 (its feeder goes round for
// ever and it refuses every reset), each of those calls taking 150 ms: page 2
// is cancelled, and the drop of what it still holds never ends by itself.
const QByteArray kEndlessDrop = R"("cancelAtPage": 2, "resetRefused": true, "endlessFeeder": true,)"
                                R"( "slowAt": "DAT_PENDINGXFERS", "slowMs": 150)";

// Counts the source's page ends from when it is made, and those made on
// another thread than the batch's (a drop the window starts).
class EndCounter
{
public:
    explicit EndCounter(QThread *batchThread = nullptr) : m_batchThread(batchThread)
    {
        SimSession::setCallHook(&EndCounter::hook, this);
    }
    ~EndCounter() { SimSession::setCallHook(nullptr, nullptr); }
    EndCounter(const EndCounter &) = delete;
    EndCounter &operator=(const EndCounter &) = delete;
    int ends() const { return m_ends; }
    int endsElsewhere() const { return m_elsewhere; }

private:
    static void hook(TW_UINT32, TW_UINT16 dataArgType, TW_UINT16 message, void *context)
    {
        auto *self = static_cast<EndCounter *>(context);
        if (dataArgType != DAT_PENDINGXFERS || message != MSG_ENDXFER)
            return;
        ++self->m_ends;
        if (QThread::currentThread() != self->m_batchThread)
            ++self->m_elsewhere;
    }
    QThread *m_batchThread;
    std::atomic<int> m_ends{0}, m_elsewhere{0};
};

// The operator presses 不再等待 as the last page of a batch arrives, at one
// call of its arrival: its image is in and its side asked ("side"), it is
// being written ("write"), the source ends its transfer ("end"), the host
// disables the source after the batch ("disable"). Each page must take long
// enough to show the box. A test arms it before the batch and presses once
// the batch runs; it lives as long as the process, since a call held in the
// hook may outlive the test.
class LastPagePress : public QObject
{
public:
    static std::vector<const char *> moments() { return {"side", "write", "end", "disable"}; }
    // A test's rows: one per moment, in a column "moment".
    static void addRows()
    {
        QTest::addColumn<QString>("moment");
        for (const char *moment : moments())
            QTest::newRow(momentName(moment)) << QString::fromLatin1(moment);
    }
    static const char *momentName(const char *moment)
    {
        const QByteArray m(moment);
        return m == "side"    ? "image in, side asked"
               : m == "write" ? "being written"
               : m == "end"   ? "transfer being ended"
                              : "source being disabled after the batch";
    }
    static LastPagePress &arm(const QString &moment, int pages)
    {
        static LastPagePress *last = new LastPagePress;
        last->m_moment = moment;
        last->seen = 0;
        last->reached = last->release = last->pressed = false;
        last->dat = moment == QLatin1String("end")       ? DAT_PENDINGXFERS
                    : moment == QLatin1String("disable") ? DAT_USERINTERFACE
                                                         : DAT_EXTIMAGEINFO;
        last->msg = moment == QLatin1String("end")       ? MSG_ENDXFER
                    : moment == QLatin1String("disable") ? MSG_DISABLEDS
                                                         : MSG_GET;
        last->nth = moment == QLatin1String("disable") ? 1 : pages;
        return *last;
    }
    // The host's box; the press is known once the runner has answered it.
    void watch(ManagerWaitBox *waitBox)
    {
        box = waitBox;
        ManagerCallRunner *runner = ManagerCallRunner::instance();
        m_connections << connect(runner, &ManagerCallRunner::answered, this, [this] { pressed = true; })
                      << connect(runner, &ManagerCallRunner::gaveUp, this, [this] { pressed = true; });
        SimSession::setCallHook(&LastPagePress::hook, this);
    }
    // Waits for the box and the moment, and presses (a disable is pressed
    // from inside the held call).
    void pressAtMoment()
    {
        QTRY_VERIFY_WITH_TIMEOUT(shownWaitBox(), 10000);
        if (m_moment == QLatin1String("disable"))
            return;
        QTRY_VERIFY_WITH_TIMEOUT(reached, 20000);
        if (m_moment == QLatin1String("write")) {
            // The page is written under this lock: the press waits for it.
            std::unique_lock<std::mutex> writing(pageWriteMutex());
            release = true;
            box->stopWaitingButton()->click();
            QVERIFY(!pressed);
            return;
        }
        box->stopWaitingButton()->click();
        QVERIFY(pressed);
        release = true;
    }
    void disarm()
    {
        release = true;
        SimSession::setCallHook(nullptr, nullptr);
        for (const QMetaObject::Connection &c : m_connections)
            disconnect(c);
        m_connections.clear();
    }

    std::atomic<bool> reached{false}, release{false}, pressed{false};

private:
    static void hook(TW_UINT32, TW_UINT16 dataArgType, TW_UINT16 message, void *context)
    {
        auto *self = static_cast<LastPagePress *>(context);
        if (dataArgType != self->dat || message != self->msg || ++self->seen != self->nth)
            return;
        if (message == MSG_DISABLEDS) {
            ManagerWaitBox *box = self->box;
            QMetaObject::invokeMethod(box, [box] { box->stopWaitingButton()->click(); }, Qt::QueuedConnection);
            for (int i = 0; i < 2000 && !self->pressed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return;
        }
        self->reached = true;
        while (!self->release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    QString m_moment;
    TW_UINT16 dat = 0, msg = 0;
    int nth = 0;
    std::atomic<int> seen{0};
    ManagerWaitBox *box = nullptr;
    QList<QMetaObject::Connection> m_connections;
};

// Where 停止 landed: how many pages the source had ended when its feeder was
// asked to stop. The feeder still delivers the one page already fed.
class StopLanding
{
public:
    StopLanding() { SimSession::setCallHook(&StopLanding::hook, this); }
    ~StopLanding() { SimSession::setCallHook(nullptr, nullptr); }
    StopLanding(const StopLanding &) = delete;
    StopLanding &operator=(const StopLanding &) = delete;
    // -1 while the feeder was not asked to stop.
    int endedBeforeStop() const { return m_atStop; }

private:
    static void hook(TW_UINT32, TW_UINT16 dataArgType, TW_UINT16 message, void *context)
    {
        auto *self = static_cast<StopLanding *>(context);
        if (dataArgType != DAT_PENDINGXFERS)
            return;
        if (message == MSG_ENDXFER && self->m_atStop < 0)
            ++self->m_ended;
        else if (message == MSG_STOPFEEDER && self->m_atStop < 0)
            self->m_atStop = self->m_ended.load();
    }

    std::atomic<int> m_ended{0}, m_atStop{-1};
};

constexpr int kSlowSheets = 5;

inline QVector<SlowRow> slowRows()
{
    return {
        {"opened in 7 s, a lamp warming", R"("slowAt": "MSG_OPENDS", "slowMs": 7000)", "scan", false, kSlowSheets},
        {"disabled in 6 s after the batch", R"("slowAt": "MSG_DISABLEDS", "slowMs": 6000)", "scan", false,
         kSlowSheets},
        {"6 s a page, 停止 while page 2 is scanned", R"("pageDelayMs": 6000)", "stop", false, 3},
        {"6 s a page in strips, 停止 while page 2 is scanned", R"("pageDelayMs": 6000)", "stop", true, 3},
        {"3 s a page, closed while page 2 is scanned", R"("pageDelayMs": 3000)", "close", false, 3},
    };
}

// A source whose every capability call takes 1.5 s, as some scanners' are:
// no single call waits long enough to be shown, but 连接 and 扫描 each wait
// for many of them. The box must show within kWaitsAddUpBoxMs of the action.
const QByteArray kSlowCapabilities = R"("slowAt": "DAT_CAPABILITY", "slowMs": 1500)";
constexpr int kWaitsAddUpBoxMs = 3000;

// The window's pulse: a timer it must serve every 50 ms; the longest time it
// did not, and whether the runner's box showed meanwhile.
class WindowPulse : public QObject
{
public:
    WindowPulse()
    {
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            m_maxGap = std::max(m_maxGap, now - m_last);
            m_last = now;
            if (shownWaitBox())
                m_boxSeen = true;
        });
        restart();
    }
    void restart()
    {
        m_clock.restart();
        m_last = 0;
        m_maxGap = 0;
        m_timer.start(50);
    }
    void stop() { m_timer.stop(); }
    qint64 maxGap() const { return m_maxGap; }
    bool boxSeen() const { return m_boxSeen; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_maxGap = 0;
    bool m_boxSeen = false;
};
