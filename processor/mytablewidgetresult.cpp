/*
 * Shows one row per recognised sheet, keyed by the code in column 0, and uploads the images held
 * in its other cells. Clicking a cell shows the matching page in the image list, found by code.
 * Deleting result rows sends every sheet carrying that code back to unprocessed. Uploading runs a
 * pool of workers, one per thread, that share the main window's claim mutex and a next-cell
 * counter and report back through blocking queued calls. claimServerPath marks a cell √ with its
 * server path and digest only while the cell is unchanged and no cell holding different bytes has
 * the path. uploadFinished retires each worker, and the last one clears uploading.
 */
#include "mytablewidgetresult.h"

#include "dialogabsentstudentstat.h"
#include "dialogeditobjectanswer.h"
#include "dialogsearchbycode.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "myimage.h"
#include "mytablewidgetimage.h"
#include "uploadsubjectimagethread.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

namespace {

QIcon menuIcon(const char *file)
{
    return QIcon(QStringLiteral(":/image/res/images/") + QLatin1String(file));
}

// QTableWidget::item yields null for an empty or out-of-range cell, which reads as empty text
// here.
QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *cell = table->item(row, column);
    return cell ? cell->text() : QString();
}

} // namespace

MyTableWidgetResult::MyTableWidgetResult(QWidget *parent) : QTableWidget(parent)
{
    // No main window may be found yet at construction; mainWindowNow looks again whenever it is
    // needed.
    mainWindow = findMainWindow(this);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(true);

    // The button child found here is treated as the corner button; clicking it fits every column
    // to its contents.
    cornerButton = findChild<QAbstractButton *>();
    if (cornerButton)
        connect(cornerButton, &QAbstractButton::clicked, this, &QTableView::resizeColumnsToContents);
    connect(this, &QTableWidget::itemDoubleClicked, this, &MyTableWidgetResult::showCellImages);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &MyTableWidgetResult::onHeaderClicked);
}

MainWindow *MyTableWidgetResult::mainWindowNow()
{
    if (!mainWindow)
        mainWindow = findMainWindow(this);
    return mainWindow;
}

// Only a bool true under ResultSheetStateRole counts as dropped. A missing value, or the string
// list that processThreadStartUpload looks for, gives false.
bool MyTableWidgetResult::isDropped(const QTableWidgetItem *codeItem)
{
    if (!codeItem)
        return false;
    const QVariant flag = codeItem->data(ResultSheetStateRole);
    return flag.type() == QVariant::Bool && flag.toBool();
}

// The selection comes one index per cell. Sorting and then removing adjacent duplicates leaves
// each row once in ascending order: cells in rows 3, 1 and 3 give [1, 3].
void MyTableWidgetResult::collectSelectedRows()
{
    selectedRows.clear();
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        selectedRows.push_back(index.row());
    std::sort(selectedRows.begin(), selectedRows.end());
    selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
}

// Returns false during recognition, so no menu appears; while uploading, the only entry stops the
// upload.
bool MyTableWidgetResult::fillContextMenu()
{
    if (!contextMenu)
        contextMenu = new QMenu(this);
    contextMenu->clear();

    // Workers read this table without locks while they run.
    MainWindow *mw = mainWindowNow();
    if (mw && mw->isProcessing())
        return false;

    if (uploading) {
        contextMenu->addAction(menuIcon("upload.png"), QStringLiteral("停止上传主观题图片(&S)"), this,
                               &MyTableWidgetResult::stopUpload);
        return true;
    }

    // This upload has no row limit and starts from cell 0.
    contextMenu->addAction(menuIcon("upload.png"), QStringLiteral("上传主观题图片(&U)"), this, [this] {
        if (uploading)
            return;
        // Whole-sheet images missing from the disk (a full disk kept them
        // back, or they were removed) are made first, so that they go up
        // with the rest of their students' images.
        if (MainWindow *w = mainWindowNow()) {
            const QList<MissingEntireSheet> missing = w->completeEntireSheets();
            if (!missing.isEmpty())
                w->addLog(EntireSheetCheck::imageUploadNote(missing));
        }
        startUpload(false, 0, 0);
    });
    contextMenu->addAction(menuIcon("code.png"), QStringLiteral("考号查找(&C)"), this,
                           &MyTableWidgetResult::searchByCode);
    contextMenu->addAction(menuIcon("edit.png"), QStringLiteral("修改客观题填涂(&M)"), this, [this] {
        if (rowCount() > 0)
            openEditObjectAnswer();
    });
    // The entry offers the opposite of the current filter.
    if (abnormalRowsOnly) {
        contextMenu->addAction(menuIcon("show.png"), QStringLiteral("显示所有行（正常）"), this, [this] {
            if (rowCount() > 0)
                filterRows(false);
        });
    } else {
        contextMenu->addAction(menuIcon("error.png"), QStringLiteral("仅显示客观题异常行(&E)"), this, [this] {
            if (rowCount() > 0)
                filterRows(true);
        });
    }
    contextMenu->addAction(menuIcon("no.png"), QStringLiteral("删除(&D)"), this,
                           &MyTableWidgetResult::deleteResultRows);
    contextMenu->addAction(menuIcon("hor.png"), QStringLiteral("自动调整表格列宽(&A)"), this,
                           &QTableView::resizeColumnsToContents);
    contextMenu->addAction(menuIcon("stat.png"), QStringLiteral("缺考统计(&S)"), this, [this] {
        DialogAbsentStudentStat dialog(this, this);
        dialog.exec();
    });
    return true;
}

void MyTableWidgetResult::contextMenuEvent(QContextMenuEvent *event)
{
    if (!fillContextMenu())
        return;
    contextMenu->exec(event->globalPos());
}

void MyTableWidgetResult::searchByCode()
{
    if (rowCount() == 0)
        return;
    DialogSearchByCode dialog;
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The first row whose code matches exactly becomes current; no match shows a warning naming
    // the code.
    for (int row = 0; row < rowCount(); ++row) {
        const QTableWidgetItem *codeItem = item(row, 0);
        if (codeItem && codeItem->text() == dialog.code) {
            setCurrentCell(row, 0);
            scrollToItem(codeItem);
            return;
        }
    }
    MessageBox::warning(this, QStringLiteral("提示"), QStringLiteral("没有找到考号：") + dialog.code);
}

void MyTableWidgetResult::deleteResultRows()
{
    MainWindow *mw = mainWindowNow();
    // Rows are addressed by index by the workers and the upload pool.
    if ((mw && mw->isProcessing()) || uploading)
        return;

    const auto answer = MessageBox::withButtonTexts(
        nullptr, QMessageBox::Warning, QStringLiteral("提示"),
        QStringLiteral("删除操作会同时将相应的答卷图片置为未处理状态"),
        {{QMessageBox::Ok, QStringLiteral("确 定")}, {QMessageBox::Cancel, QStringLiteral("取 消")}},
        QMessageBox::NoButton, QStringLiteral(":/image/res/images/no.png"));
    if (answer == QMessageBox::Ok) {
        collectSelectedRows();
        MyTableWidgetImage *images = mw ? mw->tableWidgetImages : nullptr;
        // Pages per sheet is at least 1, so each span passed on covers at least the sheet's first
        // row.
        const int pages = mw ? std::max(1, mw->pagesPerSheet) : 1;
        // Rows are removed from the bottom up, so earlier removals leave the remaining indexes
        // valid.
        for (auto it = selectedRows.rbegin(); it != selectedRows.rend(); ++it) {
            const int row = *it;
            const QString code = cellText(this, row, 0);
            // Dropping a code drops every result row of it, so every sheet
            // that carries the code goes back to unprocessed; a sheet left
            // "√" would never be recognised again. An empty code would match
            // every unprocessed page.
            if (images && !code.isEmpty()) {
                // Every image row carrying the code is taken as a sheet's first page. The span
                // passed is first and first + pages, cut at the row count: a match at row 4 with 2
                // pages passes 4 and 6.
                std::vector<int> firstPages;
                for (int r = 0; r < images->rowCount(); ++r) {
                    if (cellText(images, r, ImageListColumn::Code) == code)
                        firstPages.push_back(r);
                }
                for (int first : firstPages)
                    mw->setUnprocessed(first, std::min(first + pages, images->rowCount()));
            }
            removeRow(row);
        }
    }
    // The success count is refreshed even when the dialog was cancelled.
    if (mw)
        mw->refreshSuccessCount();
}

void MyTableWidgetResult::filterRows(bool onlyAbnormal)
{
    // A row is abnormal when any answer cell from either settings list reads X, or holds more than
    // one mark for a non-multiple item; AB under such a key is shown. Every row is hidden first,
    // and only abnormal rows are shown again.
    abnormalRowsOnly = onlyAbnormal;
    if (!onlyAbnormal) {
        for (int row = 0; row < rowCount(); ++row)
            showRow(row);
        return;
    }
    MainWindow *mw = mainWindowNow();
    for (int row = 0; row < rowCount(); ++row) {
        hideRow(row);
        if (!mw)
            continue;
        bool abnormal = false;
        for (const QVector<AnswerSetting> *keys : {&mw->answerSettings, &mw->optionalAnswerSettings}) {
            for (const AnswerSetting &key : *keys) {
                // Answer columns are found by item id through the main window; items without a
                // column or a cell are skipped.
                const int column = mw->resultColumnOf(QString::number(key.itemId));
                const QTableWidgetItem *cell = column >= 0 ? item(row, column) : nullptr;
                if (!cell)
                    continue;
                const QString mark = cell->text();
                if (mark == QLatin1String("X") || (!key.multiple && mark.size() > 1)) {
                    abnormal = true;
                    break;
                }
            }
            if (abnormal)
                break;
        }
        if (abnormal)
            showRow(row);
    }
}

void MyTableWidgetResult::openEditObjectAnswer()
{
    const int row = currentRow();
    const QTableWidgetItem *codeItem = row >= 0 ? item(row, 0) : nullptr;
    if (!codeItem)
        return;
    // Opened without blocking and deleted on close. The saved position and size are applied only
    // when remembered() returns true.
    auto *dialog = new DialogEditObjectAnswer(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (remembered(editAnswerPos, editAnswerSize)) {
        dialog->move(editAnswerPos);
        dialog->resize(editAnswerSize);
    }
    dialog->setWindowTitle(dialog->windowTitle() + QStringLiteral(" - ") + codeItem->text());
    dialog->resultRow = row;
    dialog->code = codeItem->text();
    dialog->show();
}

void MyTableWidgetResult::mousePressEvent(QMouseEvent *event)
{
    QTableWidget::mousePressEvent(event);
}

void MyTableWidgetResult::mouseReleaseEvent(QMouseEvent *event)
{
    QTableWidget::mouseReleaseEvent(event);
    // Only a left-button release on a cell of a row that has a code item shows a page.
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    const QTableWidgetItem *codeItem = item(index.row(), 0);
    if (!codeItem)
        return;

    int page = 1;
    const QTableWidgetItem *header = horizontalHeaderItem(index.column());
    // Headers such as 2-15 name page 2, with one to four digits on each side; any other header, or
    // none, shows page 1.
    static const QRegularExpression blockKey(QStringLiteral("^([0-9]{1,4})-[0-9]{1,4}$"));
    const QRegularExpressionMatch match = blockKey.match(header ? header->text() : QString());
    if (match.hasMatch())
        page = match.captured(1).toInt();
    showSheetPage(codeItem->text(), page);
}

void MyTableWidgetResult::showSheetPage(const QString &code, int page)
{
    MainWindow *mw = mainWindowNow();
    if (code.isEmpty() || !mw || !mw->tableWidgetImages)
        return;
    QTableWidget *images = mw->tableWidgetImages;
    // The first image row carrying the code is taken as the sheet's first page.
    int first = -1;
    for (int r = 0; r < images->rowCount() && first < 0; ++r) {
        if (cellText(images, r, ImageListColumn::Code) == code)
            first = r;
    }
    if (first < 0)
        return;
    // A block key names a page the sheet may not have (or the list may have
    // lost): fall back to the sheet's first page.
    int target = first + page - 1;
    // With first = 6, page 2 targets row 7. A page outside the sheet, such as page 3 of a 2-page
    // sheet, falls back to row 6, as does a target past the list's end or one without a path cell.
    const bool pageOutsideSheet = page < 1 || (mw->pagesPerSheet > 0 && page > mw->pagesPerSheet);
    if (pageOutsideSheet || target >= images->rowCount() || !images->item(target, ImageListColumn::Path))
        target = first;
    const QTableWidgetItem *pathItem = images->item(target, ImageListColumn::Path);
    if (!pathItem)
        return;
    // Setting the current cell does not emit clicked, so the image is loaded directly here.
    images->setCurrentCell(target, 0);
    images->selectRow(target);
    if (mw->myImage)
        mw->myImage->loadImage(pathItem->data(ImageListColumn::FilePathRole).toString());
}

void MyTableWidgetResult::addLog(QString str)
{
    if (MainWindow *mw = mainWindowNow())
        mw->addLog(str);
}

void MyTableWidgetResult::onHeaderClicked(int col)
{
    // Header clicks do nothing, and the table is not sorted from its header.
    Q_UNUSED(col)
}

// ---------------------------------------------------------------- upload pool

namespace {

// Marks an image not yet uploaded; decideServerPath accepts a reply only for a cell still showing
// it.
const QString kPendingImage = QStringLiteral("×");

// Threads get this long to end once their worker has returned or been told
// to give up; a thread that does not end is left alone rather than deleted
// while it runs.
constexpr int kThreadEndMs = 30000;

// True when the thread has ended and was deleted.
bool endThread(QThread *thread)
{
    // A null thread counts as ended.
    if (!thread)
        return true;
    thread->quit();
    if (thread->wait(kThreadEndMs)) {
        delete thread;
        return true;
    }
    // Detached from its parent so that deleting the table does not delete a running thread; the
    // thread is left undeleted.
    thread->setParent(nullptr);
    qWarning("upload thread %s did not end", qPrintable(thread->objectName()));
    return false;
}

} // namespace

MyTableWidgetResult::~MyTableWidgetResult()
{
    if (uploadThreads.isEmpty())
        return;
    // The workers call back into this table through blocking calls; cut them
    // off first, then release any call already waiting, so every worker ends
    // after (or during) its current transfer.
    for (UploadSubjectImageThread *worker : qAsConst(uploadWorkers)) {
        // stopRequested is the same flag stopUpload raises; both flags are set before the
        // connections are cut.
        worker->stopRequested = true;
        worker->abandoned = true;
        disconnect(worker, nullptr, this, nullptr);
        disconnect(this, nullptr, worker, nullptr);
    }
    for (QThread *thread : qAsConst(uploadThreads))
        thread->quit();
    // One deadline covers all the threads together, so the waiting below stops after about
    // kThreadEndMs in total.
    QDeadlineTimer deadline(kThreadEndMs);
    for (auto it = uploadThreads.cbegin(); it != uploadThreads.cend(); ++it) {
        QThread *thread = it.value();
        // While waiting, the blocking calls queued to this table are removed every 20 ms; a call
        // posted after one pass is caught by the next.
        while (!thread->wait(20) && !deadline.hasExpired())
            QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        if (thread->isFinished()) {
            // A worker is deleted only together with its finished thread; otherwise both are left
            // alive, with the thread detached.
            delete uploadWorkers.value(it.key());
            delete thread;
        } else {
            thread->setParent(nullptr);
            qWarning("upload thread %s did not end", qPrintable(it.key()));
        }
    }
    uploadWorkers.clear();
    uploadThreads.clear();
    // The flag is cleared even if some threads were left running.
    uploading = false;
}

void MyTableWidgetResult::startUpload(bool limitRows, int maxRow, int startCell)
{
    // One pool at a time. The running pool keeps `uploading` set: clearing
    // it here would let the window close (or a recognition worker hand over
    // its row) under running upload threads.
    if (!uploadThreads.isEmpty())
        return;
    MainWindow *mw = mainWindowNow();
    if (!mw || columnCount() == 0)
        return;

    // An explicit thread count is capped at 8; otherwise the ideal count is clamped to 4..8, so 2
    // cores give 4 threads and 16 give 8.
    const int count = uploadThreadCount > 0 ? std::min(uploadThreadCount, 8)
                                            : std::min(8, std::max(4, QThread::idealThreadCount()));
    // The shared counter is set before the workers are built, since each worker receives its
    // address and its own starting cell.
    nextUploadCell = startCell;
    // A new pool asks the store again for every image it uploads.
    m_disputedPaths.clear();

    UploadTarget target;
    // The connection settings are copied into one value that every worker of this pool receives.
    target.examId = mw->examId;
    target.localServer = mw->localServer;
    target.localServerAddress = mw->localServerAddress;
    target.localServerPassword = mw->localServerPassword;
    target.sheetUploadTimeout = mw->sheetUploadTimeout;

    for (int k = 1; k <= count; ++k) {
        const QString name = QStringLiteral("上传线程 %1").arg(k);
        auto *thread = new QThread(this);
        thread->setObjectName(name);
        auto *worker = new UploadSubjectImageThread(this, &mw->claimMutex, &nextUploadCell, columnCount(),
                                                   nextUploadCell, limitRows, maxRow);
        worker->setObjectName(name);
        worker->target = target;
        worker->upload.copyCredentialsFrom(mw->myUpload);
        worker->moveToThread(thread);
        uploadThreads.insert(name, thread);
        uploadWorkers.insert(name, worker);
        // Start cells are handed out one after another: startCell 0 with 4 threads gives 0, 1, 2
        // and 3, and leaves the counter at 3.
        if (k != count)
            ++nextUploadCell;

        // The workers live on other threads, so startUploadThread reaches each run slot as a
        // queued call.
        connect(this, &MyTableWidgetResult::startUploadThread, worker, &UploadSubjectImageThread::run);
        connect(worker, &UploadSubjectImageThread::finished, this, &MyTableWidgetResult::uploadFinished);
        // Blocking connections hold the worker until the GUI thread has logged the line or decided
        // the claim.
        connect(worker, &UploadSubjectImageThread::addLog, this, &MyTableWidgetResult::addLog,
                Qt::BlockingQueuedConnection);
        connect(worker, &UploadSubjectImageThread::setServerPath, this, &MyTableWidgetResult::claimServerPath,
                Qt::BlockingQueuedConnection);
    }

    // Emitted before the threads start: the queued run calls wait in each thread's queue and run
    // once its event loop begins.
    emit startUploadThread();
    // When cloudServer is 1 the upload client is initialised here; uploadFinished shuts it down
    // after the last worker.
    if (mw->myUpload.cloudServer == 1)
        mw->myUpload.initOss();
    for (QThread *thread : qAsConst(uploadThreads))
        thread->start();
    uploading = true;
}

void MyTableWidgetResult::processThreadStartUpload(int rowIndex, int startCellIndex, bool *startUploadOK)
{
    // Does nothing, and leaves *startUploadOK untouched, while a pool is uploading.
    if (uploading)
        return;
    // A sheet's images go up once it is whole. One that failed at its end
    // sends nothing: the next run reads it again and sends them then.
    const QTableWidgetItem *codeItem = rowIndex >= 0 && rowIndex < rowCount() ? item(rowIndex, 0) : nullptr;
    // Upload starts only for a row whose state role holds a string list, limited to rows up to
    // rowIndex and starting from startCellIndex. The flag is set whether or not an upload starts.
    if (codeItem && codeItem->data(ResultSheetStateRole).userType() == QMetaType::QStringList)
        startUpload(true, rowIndex, startCellIndex);
    *startUploadOK = true;
}

void MyTableWidgetResult::stopUpload()
{
    // Only raises each worker's flag. The workers end their own runs and come back through
    // uploadFinished.
    for (UploadSubjectImageThread *worker : qAsConst(uploadWorkers))
        worker->stopRequested = true;
}

void MyTableWidgetResult::uploadFinished(QString str)
{
    // The finished signal carries the worker's object name, which is the key of both maps. A
    // worker whose thread does not end stays undeleted.
    UploadSubjectImageThread *worker = uploadWorkers.take(str);
    QThread *thread = uploadThreads.take(str);
    if (worker) {
        disconnect(worker, nullptr, this, nullptr);
        disconnect(this, nullptr, worker, nullptr);
    }
    // The worker has left its run; its thread ends at once.
    if (endThread(thread))
        delete worker;
    // The last worker out shuts the upload client down when cloudServer is 1 and clears uploading,
    // which allows a new pool.
    if (uploadThreads.isEmpty()) {
        MainWindow *mw = mainWindowNow();
        if (mw && mw->myUpload.cloudServer == 1)
            mw->myUpload.shutdownOss();
        uploading = false;
    }
}

void MyTableWidgetResult::setServerPath(QTableWidgetItem *item, QString path, QByteArray contentDigest)
{
    if (!item)
        return;
    item->setText(QStringLiteral("√"));
    item->setData(ResultServerPathRole, path);
    item->setData(ResultContentDigestRole, contentDigest);
    item->setForeground(QColor(0, 0, 0));
    item->setBackground(QColor(255, 255, 255));
    // Remembering the path lets decideServerPath notice when the store later returns the same path
    // for another cell.
    m_markedPaths.insert(path);
    // The item may belong to another table, so it is scrolled to only when it belongs to this one.
    if (item->tableWidget() == this)
        scrollToItem(item);
}

void MyTableWidgetResult::setPending(QTableWidgetItem *item)
{
    // Clearing the server path and digest means the cell no longer counts as a holder of its path.
    item->setText(kPendingImage);
    item->setData(ResultServerPathRole, QVariant());
    item->setData(ResultContentDigestRole, QVariant());
    item->setForeground(QColor(255, 0, 0));
    item->setBackground(QColor(230, 230, 230));
}

// Labels a cell for log text by its code, its column header (or its 1-based number) and its local
// file name.
QString MyTableWidgetResult::cellName(int row, int column) const
{
    const QTableWidgetItem *header = horizontalHeaderItem(column);
    const QTableWidgetItem *cell = item(row, column);
    return QStringLiteral("考号 %1 的 %2（%3）")
        .arg(cellText(this, row, 0), header ? header->text() : QString::number(column + 1),
             cell ? QFileInfo(cell->data(ResultLocalPathRole).toString()).fileName() : QString());
}

void MyTableWidgetResult::claimServerPath(ServerPathClaim *claim)
{
    // Runs on the GUI thread while the worker is held by the blocking connection.
    decideServerPath(claim);
    const QString fileName = QFileInfo(claim->localPath).fileName();
    switch (claim->outcome) {
    case ServerPathClaim::Marked:
        addLog(QStringLiteral("上传成功：") + fileName);
        break;
    case ServerPathClaim::CellChanged:
        addLog(QStringLiteral("上传成功，但表格中的单元格已改变，未标记：") + fileName);
        break;
    case ServerPathClaim::PathTaken:
        addLog(QStringLiteral("上传失败：") + fileName + QLatin1Char('\n') + claim->reason);
        break;
    }
}

void MyTableWidgetResult::decideServerPath(ServerPathClaim *claim)
{
    // This default covers every early return below: a row that is gone, a replaced cell, a cell no
    // longer showing ×, or a cell pointing at another local file.
    claim->outcome = ServerPathClaim::CellChanged;
    const int row = claim->row, column = claim->column;
    // The row may have been removed or its cell replaced while the file
    // was on its way; the pointer is only compared, never followed, until
    // the table confirms it is still there.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return;
    QTableWidgetItem *now = item(row, column);
    if (!now || now != claim->item || now->text() != kPendingImage
        || now->data(ResultLocalPathRole).toString() != claim->localPath)
        return;

    const QString &path = claim->serverPath;
    // A path disputed earlier in this pool is refused outright; startUpload empties this set.
    if (m_disputedPaths.contains(path)) {
        claim->outcome = ServerPathClaim::PathTaken;
        claim->reason = QStringLiteral("图片存储返回的路径在本次上传中已给了内容不同的图片：%1\n%2保持“×”，下次上传时重新上传。")
                            .arg(path, cellName(row, column));
        return;
    }
    // The store names the image, so a stale or confused reply can name
    // another image's path. Two cells may share a path only when they hold
    // the same bytes; otherwise either reply may be the wrong one.
    if (m_markedPaths.contains(path)) {
        QList<QPair<int, int>> holders;
        bool sameBytes = true;
        // Scans every √ cell after column 0 that holds the same path. Sharing is allowed only if
        // each holder has a non-empty digest equal to the claim's. If no cell holds the path any
        // longer, the claim is marked.
        for (int r = 0; r < rowCount(); ++r) {
            for (int c = 1; c < columnCount(); ++c) {
                const QTableWidgetItem *cell = item(r, c);
                if (!cell || cell->text() != QStringLiteral("√") || cell->data(ResultServerPathRole).toString() != path)
                    continue;
                holders.append({r, c});
                const QByteArray held = cell->data(ResultContentDigestRole).toByteArray();
                if (held.isEmpty() || held != claim->contentDigest)
                    sameBytes = false;
            }
        }
        if (!sameBytes) {
            QStringList names;
            for (const auto &holder : qAsConst(holders)) {
                names << cellName(holder.first, holder.second);
                // Every holder goes back to × with its path cleared, and the path is refused for
                // the rest of this pool. A path on cell (2, 3) with one digest and a claim with
                // another leaves both cells ×.
                setPending(item(holder.first, holder.second));
            }
            names << cellName(row, column);
            m_disputedPaths.insert(path);
            claim->outcome = ServerPathClaim::PathTaken;
            claim->reason = QStringLiteral("图片存储返回的路径已属于另一张内容不同的图片：%1\n%2都改回“×”，下次上传时重新上传。")
                                .arg(path, names.join(QStringLiteral("、")));
            return;
        }
    }
    setServerPath(now, path, claim->contentDigest);
    claim->outcome = ServerPathClaim::Marked;
}
