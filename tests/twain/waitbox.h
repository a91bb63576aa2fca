#pragma once
// The box a scanning host shows for a wait its manager-call runner reports,
// as a test finds it: whichever host made it.

#include "dsmbinding.h"
#include "managercallrunner.h"
#include "managerwaitbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <algorithm>

// The visible wait box, or null.
inline ManagerWaitBox *shownWaitBox()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<ManagerWaitBox *>(window))
            if (box->isVisible())
                return box;
    return nullptr;
}

// When the wait box first showed after the action's first call into the
// manager began, as a timer the window serves sees it (the action runs
// inside the window's own waits): the box must show within a bound,
// whatever the single calls took. Counted from that call, not from the
// probe's making: building a window on a loaded machine is no wait. At
// that moment the keys an impatient operator presses (Space, Return,
// Escape) are sent to the box, as the keyboard would; none may stop the
// waiting.
class WaitBoxProbe : public QObject
{
public:
    WaitBoxProbe()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { look(); });
        m_timer.start(20);
    }
    // ms from the first call seen under way to the box's first showing (from
    // the probe's start where none was seen); -1: never.
    qint64 shownAfterMs() const { return m_shownAt < 0 ? -1 : m_shownAt - std::max<qint64>(m_firstCallAt, 0); }
    // How long the call inside the manager had run then (-1: none ran).
    qint64 callRanMs() const { return m_callRan; }
    bool modal() const { return m_modal; }
    // The box was still up, and the manager not given up, after the keys.
    bool keptWaiting() const { return m_keptWaiting; }
    QString text() const { return m_text; }

private:
    void look()
    {
        if (m_firstCallAt < 0) {
            const qint64 ran = dsmCallRunningForMs();
            if (ran >= 0)
                m_firstCallAt = std::max<qint64>(m_clock.elapsed() - ran, 0);
        }
        ManagerWaitBox *box = shownWaitBox();
        if (!box || m_shownAt >= 0)
            return;
        m_shownAt = m_clock.elapsed();
        m_callRan = dsmCallRunningForMs();
        m_modal = box->windowModality() == Qt::ApplicationModal;
        m_text = box->text();
        QWidget *focus = QApplication::focusWidget();
        QWidget *target = focus && focus->window() == box ? focus : box;
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape})
            QTest::keyClick(target, key);
        m_keptWaiting = box->isVisible() && !dsmCallAbandoned();
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_shownAt = -1, m_callRan = -1, m_firstCallAt = -1;
    bool m_modal = false, m_keptWaiting = false;
    QString m_text;
};

// The probe of an action whose calls each wait less than it takes to show
// one: the box showed within bound ms of the action, while the call under
// way had run less than that, said what the scanner was doing (what), held
// the window, and no key stopped the waiting.
inline void checkWaitsAddUp(const WaitBoxProbe &probe, int bound, const QString &what)
{
    const QString said = QStringLiteral("box after %1 ms, the call under way had run %2 ms")
                             .arg(probe.shownAfterMs())
                             .arg(probe.callRanMs());
    QVERIFY2(probe.shownAfterMs() >= 0 && probe.shownAfterMs() <= bound, qPrintable(said));
    QVERIFY2(probe.callRanMs() < ManagerCallRunner::kShowAfterMs, qPrintable(said));
    QVERIFY2(probe.text().contains(what), qPrintable(probe.text()));
    QVERIFY(probe.modal());
    QVERIFY(probe.keptWaiting());
}
