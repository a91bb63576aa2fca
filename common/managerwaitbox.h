#pragma once
// The box a scanning host shows while it waits for the scanner: what the
// scanner is doing and for how long, with a button to stop waiting. The host
// feeds it the waits its manager-call runner reports; while the window waits
// for the call, the box is modal and is the only way out of the wait.

#include <QDialog>

class QLabel;
class QPushButton;

class ManagerWaitBox : public QDialog
{
    Q_OBJECT

public:
    explicit ManagerWaitBox(QWidget *parent = nullptr);
    // The host's box for the waits runner reports (the manager-call
    // runner of the scanning layer): shown and hidden as it says, and its
    // button stops the waiting there.
    template <typename Runner>
    static ManagerWaitBox *following(Runner *runner, QWidget *parent)
    {
        auto *box = new ManagerWaitBox(parent);
        connect(runner, &Runner::waitShown, box, &ManagerWaitBox::showWait);
        connect(runner, &Runner::waitOver, box, &QWidget::hide);
        connect(box, &ManagerWaitBox::stopWaiting, runner, &Runner::stopWaiting);
        return box;
    }

    QPushButton *stopWaitingButton() const { return m_button; }
    QString text() const;

public slots:
    // since: when the wait began, on Qt's monotonic clock (ms since its
    // reference); windowWaits: the window takes no command meanwhile.
    void showWait(const QString &what, qint64 since, bool windowWaits);

signals:
    void stopWaiting();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLabel *m_label;
    QPushButton *m_button;
};
