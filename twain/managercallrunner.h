#pragma once
// The one runner of the window's calls into the data source manager, for
// the station and the scan panel alike. A call the window makes runs on a
// thread of its own while the window keeps painting and serving its timers;
// a call that runs longer than kShowAfterMs, the window's own or one of a
// batch's transfer, shows a box that says what the scanner is doing and for
// how long, with a button to stop waiting. Nothing gives up by itself: a
// late answer is used as if it had come at once. Giving up is the
// operator's, for good: the host is told the first page number not on disk,
// no page is written after it, and the host may end the process at once.

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

// The box of a call that runs long.
class ManagerWaitBox : public QDialog
{
    Q_OBJECT

public:
    explicit ManagerWaitBox(QWidget *parent = nullptr);
    void showWork(const QString &what, qint64 ms);
    QPushButton *stopWaitingButton() const { return m_button; }

signals:
    void stopWaiting();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_label;
    QPushButton *m_button;
};

class ManagerCallRunner : public QObject
{
    Q_OBJECT

public:
    // Time a call runs before the box shows.
    static constexpr int kShowAfterMs = 2000;

    // The runner of this process, made on the GUI thread by the first host;
    // from then on every call the GUI thread makes into the manager runs here.
    static ManagerCallRunner *instance();

    // The first page number not on disk, as the host counts it; read while no
    // page can be written. owner: the host, whose going drops the function.
    void setNextPageSource(QObject *owner, std::function<int()> nextPage);

    // True while the GUI thread waits for a call of its own.
    bool waiting() const { return m_depth > 0; }
    // What the manager does, in the operator's words.
    static QString callText(unsigned short dataArgType, unsigned short message);

    ManagerWaitBox *box() const { return m_box; }

signals:
    // The operator gave up: nextPage is the first page not on disk (-1 when
    // the host told none). Nothing is written from then on.
    void gaveUp(int nextPage);

private:
    ManagerCallRunner();
    bool wait(const std::function<void()> &call);
    void tick();
    void tryGiveUp();

    ManagerWaitBox *m_box = nullptr;
    QTimer *m_watch = nullptr;
    int m_depth = 0;
    bool m_givingUp = false;
    QPointer<QObject> m_pageOwner;
    std::function<int()> m_nextPage;
};
