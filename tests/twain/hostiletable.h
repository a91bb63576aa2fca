#pragma once
// Sources that break the standard or stretch it, run against both hosts of
// the batch engine (the station and the scan panel): every page on disk is
// exact and numbered without a gap, or the batch ends at the page that could
// not be read, with a Chinese message naming why.

#include "waitbox.h"
#include "twain.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVector>

#include <algorithm>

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
