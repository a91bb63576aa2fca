#pragma once
// What the tests of driver calls that never return share: the child process
// that runs a host (this test program started again with --child), the
// child's waits and reports, and the parent's checks of how it ended.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <functional>

namespace HangChild {

// The child gives up on any wait after this long.
constexpr int kWaitMs = 20000;
// What "within a few seconds" means for the operator: the engine gives a
// call five seconds, and a loaded machine (two cores, sanitizers) its margin.
constexpr int kSayWithinMs = 12000;
// Start to end of a child whose close must not hang.
constexpr int kRunMs = 45000;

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

// In the parent: runs the child with arguments and checks that it ended by
// itself in time, through the quick exit of a hung manager; when says, that
// it told the operator within kSayWithinMs ("SAID 1 <ms>").
inline void runAndCheck(const QStringList &arguments, bool says)
{
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(QStringList{QStringLiteral("--child")} + arguments);
    child.start();
    QVERIFY(child.waitForStarted());
    const bool ended = child.waitForFinished(kRunMs);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QString err = QString::fromUtf8(child.readAllStandardError());
    QVERIFY2(ended, qPrintable(QStringLiteral("still running after %1 ms\n%2").arg(kRunMs).arg(out)));
    QVERIFY2(!out.contains(QStringLiteral("ALIVE")), qPrintable(out));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(err.contains(QStringLiteral("never returned")), qPrintable(err.right(2000)));
    if (!says)
        return;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("SAID 1 (\\d+)")).match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out));
    QVERIFY2(m.captured(1).toInt() <= kSayWithinMs, qPrintable(out));
}

} // namespace HangChild
