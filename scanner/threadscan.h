#pragma once
// The worker of the scan thread: one batch per xferData, then the signals
// that let the scan form disable the source and end the batch.

#include <QObject>
#include <QString>

#include <functional>

class ThreadScan : public QObject
{
    Q_OBJECT

public:
    explicit ThreadScan(QObject *parent = nullptr);

    // Set by the scan form right after construction: one batch on this
    // thread, and the stop the wait window asks for (GUI thread).
    std::function<void()> runBatch;
    std::function<void()> stopBatch;

    // The wait window's stop button, on the GUI thread.
    void stopFeederNow();

signals:
    void updateStartNumber(QString number);
    void signalDisableDS();
    void signalStopFeeder();
    void finished();

public slots:
    void xferData();
    void stopFeeder();
};
