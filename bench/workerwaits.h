#pragma once
// Where a recognition worker's time goes besides its own work: from the
// kernel's account of each worker thread (/proc/thread-self/schedstat), the
// time it ran, the time it was ready but waited for a core (other programs,
// other workers), and the rest of its life, in which it was blocked: on a
// lock, a queue, a file, a sleep or the call into the window.

#include "recordingsink.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>

struct ThreadClock {
    double wallMs = 0;
    double runMs = 0;
    double readyMs = 0;   // waiting for a core

    static ThreadClock now()
    {
        ThreadClock c;
        c.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                       .count();
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (f.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = f.readAll().trimmed().split(' ');
            if (fields.size() >= 2) {
                c.runMs = fields[0].toDouble() / 1e6;
                c.readyMs = fields[1].toDouble() / 1e6;
            }
        }
        return c;
    }
};

// Shares of the workers' lives, summed over the workers of one run.
struct WorkerShares {
    double wallMs = 0;
    double runMs = 0;
    double readyMs = 0;
    double blockedMs() const { return std::max(0.0, wallMs - runMs - readyMs); }
};

// A recording sink that takes each worker's clock at its first claim and
// when it finishes; a worker that claimed nothing counts nothing.
class TimedSink : public RecordingSink {
public:
    using RecordingSink::RecordingSink;

    QVector<PageRowInput> sheetRows(int firstRow, int count) override
    {
        if (startedFor() != this) {
            startedFor() = this;
            startClock() = ThreadClock::now();
        }
        return RecordingSink::sheetRows(firstRow, count);
    }
    void finished(QString name) override
    {
        if (startedFor() == this) {
            startedFor() = nullptr;
            const ThreadClock end = ThreadClock::now();
            const ThreadClock &start = startClock();
            QMutexLocker lock(&m_clockMutex);
            m_shares.wallMs += end.wallMs - start.wallMs;
            m_shares.runMs += end.runMs - start.runMs;
            m_shares.readyMs += end.readyMs - start.readyMs;
        }
        RecordingSink::finished(name);
    }

    // Summed over the workers.
    WorkerShares shares() const
    {
        QMutexLocker lock(&m_clockMutex);
        return m_shares;
    }

private:
    static const TimedSink *&startedFor()
    {
        thread_local const TimedSink *sink = nullptr;
        return sink;
    }
    static ThreadClock &startClock()
    {
        thread_local ThreadClock clock;
        return clock;
    }

    mutable QMutex m_clockMutex;
    WorkerShares m_shares;
};
