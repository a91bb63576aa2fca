#include "managerwaitbox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

ManagerWaitBox::ManagerWaitBox(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("managerWaitBox"));
    setWindowTitle(QStringLiteral("提示"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Keys the operator pressed while the window held its input reach the
    // box when it shows: the box takes them itself, so none of them stops
    // the waiting; Tab reaches the button.
    setFocusPolicy(Qt::StrongFocus);
    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setMinimumWidth(360);
    m_button = new QPushButton(QStringLiteral("不再等待"), this);
    m_button->setObjectName(QStringLiteral("pushButtonStopWaiting"));
    m_button->setAutoDefault(false);
    m_button->setFocusPolicy(Qt::TabFocus);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    layout->addWidget(m_button, 0, Qt::AlignRight);
    connect(m_button, &QPushButton::clicked, this, &ManagerWaitBox::stopWaiting);
}

QString ManagerWaitBox::text() const
{
    return m_label->text();
}

void ManagerWaitBox::showWait(const QString &what, qint64 since, bool windowWaits)
{
    QElapsedTimer now;
    now.start();
    const qint64 waited = std::max<qint64>(0, now.msecsSinceReference() - since);
    m_label->setText(QStringLiteral("扫描仪正在%1，已等待 %2 秒。\n"
                                    "扫描仪可能仍在工作（预热、扫描），它的回答到来后会照常使用。"
                                    "点击“不再等待”将放弃这次请求，之后须关闭本程序、重新启动扫描仪。")
                         .arg(what)
                         .arg(waited / 1000));
    const Qt::WindowModality modality = windowWaits ? Qt::ApplicationModal : Qt::NonModal;
    if (isVisible() && windowModality() != modality)
        hide();
    if (isVisible())
        return;
    setWindowModality(modality);
    show();
    raise();
    // A batch's call leaves the operator at the window.
    if (windowWaits) {
        activateWindow();
        setFocus(Qt::OtherFocusReason);
    }
}

void ManagerWaitBox::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // The keyboard goes back to the window the box stood over, also where
    // no window manager hands it back.
    // Asked once the box is gone, or the focus would go down with it.
    QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
    QWidget *active = QApplication::activeWindow();
    if (owner && (!active || active == this))
        QTimer::singleShot(0, owner, [owner] {
            if (owner->isVisible() && !QApplication::activeWindow())
                owner->activateWindow();
        });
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
