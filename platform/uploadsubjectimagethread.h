#pragma once
// One worker of the result table's image upload pool. It lives on a thread of
// its own, walks the table's cells through the pool's shared cursor and
// uploads every cell that reads "×". It never touches the table itself: cells
// are read through a blocking call on the GUI thread and written through the
// signals below, which the table answers.

#include "myupload.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>

class QMutex;
class QTableWidget;
class QTableWidgetItem;

// What a pool needs of the main window, taken on the GUI thread when the pool
// starts.
struct UploadTarget {
    QString examId;
    bool localServer = false;
    QString localServerAddress;
    QString localServerPassword;
    int sheetUploadTimeout = 5;
};

// A worker's request to mark a cell uploaded, answered by the table on the
// GUI thread. The store chooses the path, so the table refuses one that
// another cell already holds for other bytes: either reply may be the stale
// one, and both cells go back to "×".
struct ServerPathClaim {
    QTableWidgetItem *item = nullptr; // compared, never followed, until found at (row, column)
    int row = 0;
    int column = 0;
    QString localPath;
    QString serverPath;
    QByteArray contentDigest;         // SHA-256 of the bytes that were sent

    enum Outcome {
        Marked,       // the cell reads "√" and holds the path
        CellChanged,  // the cell is no longer the one the worker read
        PathTaken,    // the path belongs to other bytes; `reason` says whose
    };
    Outcome outcome = CellChanged;
    QString reason;
};
Q_DECLARE_METATYPE(ServerPathClaim *)

class UploadSubjectImageThread : public QObject {
    Q_OBJECT
public:
    // `nextUploadCell` is the pool's shared cursor (row * columnCount +
    // column), advanced only under `claimMutex`; both outlive the worker.
    UploadSubjectImageThread(QTableWidget *table, QMutex *claimMutex, int *nextUploadCell, int columnCount,
                             int currentCell, bool limitRows, int lastRow);

    QTableWidget *table = nullptr;
    QMutex *claimMutex = nullptr;
    int *nextUploadCell = nullptr;
    int columnCount = 0;
    int currentCell = 0;
    bool limitRows = false;
    int lastRow = 0;
    // Set by the table's stop entry; tested before every cell.
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> running{false};
    // Set when the table goes away under the pool: the running transfer is
    // abandoned and nothing more is reported.
    std::atomic<bool> abandoned{false};

    // Filled by the pool before the thread starts.
    UploadTarget target;
    MyUpload upload;

signals:
    void finished(QString name);
    void addLog(QString str);
    // Asks the table to mark the claimed cell uploaded; the table does so
    // only when the cell at (row, column) is still that item, still "×",
    // with the same local path, and no other cell holds the path for other
    // bytes. The table logs the outcome; it comes back in the claim too.
    void setServerPath(ServerPathClaim *claim);

public slots:
    void run();

private:
    struct CellView {
        bool answered = false;
        int rowCount = 0;
        QTableWidgetItem *item = nullptr;
        QString text;
        QString localPath;
    };
    CellView readCell(int row, int column);
};
