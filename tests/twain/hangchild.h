#pragma once
// What the tests of driver calls that never return share: the child process
// that runs a host (this test program started again with --child), the
// child's waits and reports, and the parent's checks of how it ended.

#include "dsmbinding.h"
#include "managercallrunner.h"
#include "messagebox.h"
#include "waitbox.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace HangChild {

// The child gives up on any wait after this long.
constexpr int kWaitMs = 30000;
// The window answers within this long throughout.
constexpr int kLiveGapMs = 2000;
// The runner's box shows this long after a call began, at most (its own
// delay, and a loaded machine's margin).
constexpr int kBoxWithinMs = 6000;
// Start to end of a child whose close must not hang.
constexpr int kRunMs = 60000;
// How often the child's pulse timer fires.
constexpr int kPulseMs = 50;

// In the child: runs the window's events until done, kWaitMs at most.
inline bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > kWaitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return true;
}

// In the child: one line for the parent.
inline void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// In the child: the window's pulse and the operator at the host's wait box.
// A timer the window must serve every kPulseMs tells the longest time it did
// not answer ("GAP <ms>", said before anything that may end the process).
// Once a call into the manager has run, the box must show within
// kBoxWithinMs of its start: "WAITBOX <ms the call had run>" when it does,
// "NO WAITBOX <ms>" when the bound passed without it (the wait is then given
// up without the box, so that the child ends). Once the box has shown, the
// operator stops waiting when giveUp is set.
class Watch : public QObject
{
public:
    explicit Watch(bool giveUp) : m_giveUp(giveUp)
    {
        m_clock.start();
        connect(&m_pulse, &QTimer::timeout, this, [this] { beat(); });
        m_pulse.start(kPulseMs);
    }
    void setGiveUp(bool giveUp) { m_giveUp = giveUp; }
    bool boxShown() const { return m_boxAt >= 0; }
    void sayGap() const { say(QStringLiteral("GAP %1").arg(m_maxGap)); }
    void restart() { m_clock.restart(); m_last = 0; }

private:
    void beat()
    {
        const qint64 now = m_clock.elapsed();
        m_maxGap = std::max(m_maxGap, now - m_last);
        m_last = now;
        const qint64 callMs = dsmCallRunningForMs();
        ManagerWaitBox *box = shownWaitBox();
        if (!box) {
            if (m_boxAt < 0 && !m_missed && callMs > kBoxWithinMs && !dsmCallAbandoned()) {
                m_missed = true;
                say(QStringLiteral("NO WAITBOX %1").arg(callMs));
                ManagerCallRunner::instance()->stopWaiting();
            }
            return;
        }
        if (m_boxAt < 0) {
            m_boxAt = now;
            say(QStringLiteral("WAITBOX %1").arg(callMs));
        }
        if (m_giveUp && !m_pressed && now - m_boxAt >= 200) {
            m_pressed = true;
            sayGap();
            box->stopWaitingButton()->click();
        }
    }

    QTimer m_pulse;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_maxGap = 0, m_boxAt = -1;
    bool m_giveUp = false, m_pressed = false, m_missed = false;
};

// In the child: every message box is said ("BOX <text on one line>"); the
// question whether to quit is answered Yes, every other box as Escape would.
inline void sayBoxes(MessageBoxRecorder &boxes)
{
    boxes.setAnswerFunction([](const MessageBoxSpec &spec) {
        QString text = spec.text;
        say(QStringLiteral("BOX ") + text.replace(QLatin1Char('\n'), QLatin1Char(' ')));
        return spec.text.contains(QStringLiteral("退出")) ? QMessageBox::Yes : MessageBox::escapeAnswer(spec);
    });
}

// What the parent reads of a child's run.
struct Run
{
    QString out, err;
};

// In the parent: runs the child with arguments and checks that it ended by
// itself in time, through the quick exit of a manager given up; that the
// window never stopped answering for kLiveGapMs; that the wait box showed
// within kBoxWithinMs of the stuck call's start; and that the operator was
// told the scanner does not answer, once, with nothing said after it but the
// question whether to quit: when restartPage > 0 (a batch ran) to scan again
// from that page, otherwise naming no page.
inline Run runAndCheck(const QStringList &arguments, int restartPage)
{
    Run run;
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(QStringList{QStringLiteral("--child")} + arguments);
    child.start();
    if (!child.waitForStarted()) {
        QTest::qFail("the child did not start", __FILE__, __LINE__);
        return run;
    }
    const bool ended = child.waitForFinished(kRunMs);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    run.out = QString::fromUtf8(child.readAllStandardOutput());
    run.err = QString::fromUtf8(child.readAllStandardError());
    [&] {
        QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms\n%2").arg(kRunMs).arg(run.out)));
        QVERIFY2(!run.out.contains(QStringLiteral("ALIVE")), qPrintable(run.out));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(run.err.contains(QStringLiteral("never returned")), qPrintable(run.err.right(2000)));
        const QRegularExpression gap(QStringLiteral("GAP (\\d+)"));
        auto gaps = gap.globalMatch(run.out);
        QVERIFY2(gaps.hasNext(), qPrintable(run.out));
        while (gaps.hasNext()) {
            const int ms = gaps.next().captured(1).toInt();
            QVERIFY2(ms <= kLiveGapMs, qPrintable(run.out));
        }
        QVERIFY2(!run.out.contains(QStringLiteral("NO WAITBOX")), qPrintable(run.out));
        const QRegularExpressionMatch shown = QRegularExpression(QStringLiteral("WAITBOX (-?\\d+)")).match(run.out);
        QVERIFY2(shown.hasMatch(), qPrintable(run.out));
        QVERIFY2(shown.captured(1).toInt() <= kBoxWithinMs, qPrintable(run.out));
        const QStringList boxes = run.out.split(QLatin1Char('\n')).filter(QRegularExpression(QStringLiteral("^BOX ")));
        int told = -1;
        for (int i = 0; i < boxes.size(); ++i)
            if (boxes[i].contains(QStringLiteral("没有响应"))) {
                QVERIFY2(told < 0, qPrintable(run.out));
                told = i;
            }
        QVERIFY2(told >= 0, qPrintable(run.out));
        for (int i = told + 1; i < boxes.size(); ++i)
            QVERIFY2(boxes[i].contains(QStringLiteral("退出")), qPrintable(run.out));
        const QRegularExpression page(QStringLiteral("请从第 (\\d+) 页起重新扫描"));
        const QRegularExpressionMatch m = page.match(boxes[told]);
        if (restartPage <= 0) {
            QVERIFY2(!m.hasMatch() && !boxes[told].contains(QStringLiteral("页")), qPrintable(boxes[told]));
            return;
        }
        QVERIFY2(m.hasMatch(), qPrintable(boxes[told]));
        QCOMPARE(m.captured(1).toInt(), restartPage);
    }();
    return run;
}

} // namespace HangChild
