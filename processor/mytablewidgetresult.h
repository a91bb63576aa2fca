#pragma once
// The table of recognised students: one row per sheet whose student code was
// read, one column per result key of the main window. Besides the texts, its
// cells carry the data the reviews and the uploads work from (ResultItemRole).

#include "resultitemrole.h"
#include "resultreviewhost.h"
#include "tablewidgetdisabledoubleclick.h"

#include <QHash>
#include <QSet>
#include <QTableWidget>

#include <atomic>
#include <vector>

class MainWindow;
class QAbstractButton;
class QMenu;
class QThread;
class UploadSubjectImageThread;
struct ServerPathClaim;

// As the review host it hands the cell viewers and the answers editor the
// exam's answer keys and keeps their review memory (subjectImageScale,
// objectImagePos, ... editAnswerScroll) for the table's life.
class MyTableWidgetResult : public QTableWidget, public ResultReviewHost {
    Q_OBJECT
public:
    explicit MyTableWidgetResult(QWidget *parent = nullptr);
    // Stops a pool still running (its workers must not outlive the table).
    ~MyTableWidgetResult() override;

    // True only for a "考号" cell whose results were dropped; the page-path
    // list that replaces the flag reads as not dropped.
    static bool isDropped(const QTableWidgetItem *codeItem);

    void collectSelectedRows();
    void deleteResultRows();
    void searchByCode();
    void filterRows(bool onlyAbnormal);
    void openEditObjectAnswer();
    // Refills the context menu for the current state; false (and an empty
    // menu) while recognition runs.
    bool fillContextMenu();

    // Upload pool: 4 to 8 workers over every "×" cell from startCell on,
    // not beyond row maxRow when limitRows is set. Starts nothing while a
    // pool exists.
    void startUpload(bool limitRows, int maxRow, int startCell);

    MainWindow *mainWindow = nullptr;
    QHash<QString, QThread *> uploadThreads;
    QHash<QString, UploadSubjectImageThread *> uploadWorkers;
    QAbstractButton *cornerButton = nullptr;
    std::vector<int> selectedRows;
    QMenu *contextMenu = nullptr;
    int nextUploadCell = 0;
    // Pool size: 0 takes the processor's ideal thread count kept within 4 to
    // 8; a positive value (at most 8) is used as it is (measurements).
    int uploadThreadCount = 0;
    // Read by recognition workers from their threads.
    std::atomic<bool> uploading{false};
    bool abnormalRowsOnly = false;

    // Review host.
    QTableWidget *reviewTable() override { return this; }
    const QVector<AnswerSetting> &objectiveKeys() const override;
    const QVector<AnswerSetting> &optionalKeys() const override;

signals:
    void startUploadThread();

public slots:
    void uploadFinished(QString str);
    void addLog(QString str);
    // Marks the cell uploaded to `path`; `contentDigest` is that of the bytes
    // stored there (empty when not known).
    void setServerPath(QTableWidgetItem *item, QString path, QByteArray contentDigest = QByteArray());
    void onHeaderClicked(int col);
    // A recognition worker hands over its sheet's row. While a pool runs it
    // is refused (the worker asks again); a row whose sheet is not whole
    // (it failed at its end) is accepted with nothing sent.
    void processThreadStartUpload(int rowIndex, int startCellIndex, bool *startUploadOK);
    // An upload worker's result: marks the claimed cell only when the cell
    // at (row, column) is still that item, still "×", with the same local
    // path, and the path holds no other bytes for another cell; logs the
    // outcome.
    void claimServerPath(ServerPathClaim *claim);
    // Opens the viewer that fits the cell's column (review dialogs).
    void showCellImages(QTableWidgetItem *item);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    MainWindow *mainWindowNow();
    void stopUpload();
    // "考号 1001 的 1-2（1001-1-2.jpg）"
    QString cellName(int row, int column) const;
    // Sets an image cell back to "to upload".
    void setPending(QTableWidgetItem *item);
    // claimServerPath without its log line.
    void decideServerPath(ServerPathClaim *claim);

    // Every path a cell was marked with; a path outside it is held by no cell.
    QSet<QString> m_markedPaths;
    // Paths the store gave to different bytes during the running pool: none
    // of them can be trusted for any image until a new pool asks again.
    QSet<QString> m_disputedPaths;
    // Shows page `page` (1-based) of the sheet whose student code is `code`.
    void showSheetPage(const QString &code, int page);
};
