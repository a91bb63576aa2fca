/*
 * Keeps the list of page images, one row per file, added from a folder, a file dialog or the main
 * window's image search. The Path cell holds both the file name and the absolute path in item
 * roles, and hidden columns hold times, a sort key, the corner flag and search areas. Consecutive
 * rows form a sheet of pagesPerSheet pages, and the sheet's code sits on its first page row. A
 * context menu, rebuilt on each right-click, offers deleting, moving, rotating, sorting and
 * processing. The entries that change rows or files first ask the main window and refuse while
 * recognition runs. Moving a row up can also exchange the two files' names on disk, so that name
 * order follows list order.
 */
#include "mytablewidgetimage.h"

#include "dialogaddimages.h"
#include "dialogdeletespecifiedsheetindex.h"
#include "dialogimagedelete.h"
#include "dialogrotate.h"
#include "dialogsearchsheetimagetip.h"
#include "dialogsetcode.h"
#include "desktopopener.h"
#include "dialogsort.h"
#include "imagefile.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "multipleselect.h"
#include "myimage.h"
#include "mytablewidgetresult.h"

#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <set>

using namespace ImageListColumn;

// Flipped after every header sort in slotHeaderClicked. The first click on any sortable column
// sorts ascending, and the next click sorts descending even when it lands on a different column.
bool headerSortAscending = true;

namespace {

// Marks both a finished Result cell and an active corner check; every test for processed rows in
// this file compares against this exact string.
const QString kDone = QStringLiteral("√");

// Builds an icon from the application's compiled resources under the images folder.
QIcon icon(const char *name)
{
    return QIcon(QStringLiteral(":/image/res/images/") + QLatin1String(name));
}

// Default for renameFile: a single QFile::rename, which fails rather than overwrite an existing
// target.
bool plainRename(const QString &from, const QString &to)
{
    return QFile::rename(from, to);
}

// True for text made only of ASCII digits. An empty string also passes, because all_of over no
// characters is true; sortImageRows deals with that case.
bool isDecimalDigits(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

// Every rename in exchangeFileNames goes through this pointer. An exchange makes up to five
// renames, when its last step fails and both undo steps run.
bool (*MyTableWidgetImage::renameFile)(const QString &from, const QString &to) = plainRename;

// The main window is looked up once from the widget's top-level window. If the cast fails, the
// helpers that guard on mainWindow log nothing, report no processing and treat pagesPerSheet as
// zero.
MyTableWidgetImage::MyTableWidgetImage(QWidget *parent) : QTableWidget(parent)
{
    mainWindow = qobject_cast<MainWindow *>(window());

    setColumnCount(Count);
    setHorizontalHeaderLabels({QStringLiteral("图片路径"), QStringLiteral("考号"), QStringLiteral("文本定位点"),
                               QStringLiteral("定位点A"), QStringLiteral("定位点B"), QStringLiteral("处理结果"),
                               QStringLiteral("图片名称"), QStringLiteral("图片名称-过滤后"),
                               QStringLiteral("创建时间"), QStringLiteral("修改时间"), QStringLiteral("边角检测"),
                               QStringLiteral("文本定位点搜索区域"), QStringLiteral("定位点A搜索区域"),
                               QStringLiteral("定位点B搜索区域"), QStringLiteral("定位点A"),
                               QStringLiteral("定位点B")});
    // Only the columns before BaseName (path, code, anchors and result) stay visible; the rest
    // hold data for sorting, corner checks and search areas.
    for (int c = BaseName; c < Count; ++c)
        setColumnHidden(c, true);
    verticalHeader()->setVisible(true);
    // The style's minimum would otherwise stretch rows beyond their 20 pixels.
    verticalHeader()->setMinimumSectionSize(20);
    verticalHeader()->setDefaultSectionSize(20);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(true);
    setStyleSheet(QStringLiteral("selection-background-color: rgb(255, 0, 0);"));
    setSortingEnabled(false);
    // Cells feed recognition and file names; they change only through the menu.
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    // Created once and refilled by fillContextMenu on each right-click. rotateMenu is only added
    // to it as a submenu, so clearing the menu keeps the rotation actions and their connections.
    contextMenu = new QMenu(this);
    rotateMenu = new QMenu(QStringLiteral("旋转"), this);
    rotateMenu->setIcon(icon("rotate.png"));
    rotateCurrentMenu = rotateMenu->addMenu(icon("image.png"), QStringLiteral("当前"));
    // The clockwise entry passes mode 0, the anticlockwise entry 2 and the 180-degree entry 1;
    // rotateRowImageFile acts on contextRow.
    connect(rotateCurrentMenu->addAction(icon("clockwise.png"), QStringLiteral("顺时针90度")), &QAction::triggered,
            this, [this] { rotateRowImageFile(0); });
    connect(rotateCurrentMenu->addAction(icon("anti-clockwise.png"), QStringLiteral("逆时针90度")),
            &QAction::triggered, this, [this] { rotateRowImageFile(2); });
    connect(rotateCurrentMenu->addAction(icon("180.png"), QStringLiteral("180度")), &QAction::triggered, this,
            [this] { rotateRowImageFile(1); });
    // Batch rotation opens a dialog that is handed this table.
    connect(rotateMenu->addAction(icon("files.png"), QStringLiteral("批量")), &QAction::triggered, this,
            &MyTableWidgetImage::rotateBatch);

    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &MyTableWidgetImage::slotHeaderClicked);
    // A click on any cell shows that row's image and, for a processed row, selects its sheet's
    // result row.
    connect(this, &QAbstractItemView::clicked, this, &MyTableWidgetImage::showRowImage);
    // A caller on another thread waits until the rows are in; a caller on the
    // list's own thread is served directly (a blocking queued call to the
    // own thread would wait forever).
    connect(
        this, &MyTableWidgetImage::signalGetImagesFromDir, this,
        [this](QString path) {
            if (QThread::currentThread() == thread())
                addImagesOfDir(path);
            else
                QMetaObject::invokeMethod(this, [this, path] { addImagesOfDir(path); },
                                          Qt::BlockingQueuedConnection);
        },
        Qt::DirectConnection);
}

// Bounds are checked here, so callers can pass computed rows such as r - 1 or a contextRow of -1
// and get empty text back.
QString MyTableWidgetImage::cellText(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return QString();
    const QTableWidgetItem *cell = item(row, column);
    return cell ? cell->text() : QString();
}

// Reads the absolute native path from FilePathRole, not the cell text, which toggleFullPath
// switches between name and full path.
QString MyTableWidgetImage::rowFilePath(int row) const
{
    if (row < 0 || row >= rowCount())
        return QString();
    const QTableWidgetItem *cell = item(row, Path);
    return cell ? cell->data(FilePathRole).toString() : QString();
}

// Without a main window nothing counts as processing, so the refusal checks let every action
// through.
bool MyTableWidgetImage::processing() const
{
    return mainWindow && mainWindow->isProcessing();
}

bool MyTableWidgetImage::refuseWhileProcessing()
{
    if (!processing())
        return false;
    addLog(QStringLiteral("正在识别处理，不能完成本操作"));
    return true;
}

void MyTableWidgetImage::addLog(const QString &line)
{
    if (mainWindow)
        mainWindow->addLog(line);
}

void MyTableWidgetImage::refreshSheetCount()
{
    if (mainWindow)
        mainWindow->refreshSheetCount();
}

// Negative settings clamp to zero. Zero hides the sheet entries of the context menu and turns off
// the result lookup in showRowImage.
int MyTableWidgetImage::pagesPerSheet() const
{
    return mainWindow ? std::max(mainWindow->pagesPerSheet, 0) : 0;
}

// A row outside 0..rowCount(), such as the default -1, appends. swapImageFileNames passes an index
// to rebuild a row in place.
void MyTableWidgetImage::addImageRow(QFileInfo file, int row)
{
    const int r = (row < 0 || row > rowCount()) ? rowCount() : row;
    insertRow(r);

    // The cell shows the bare file name and keeps both the name and the native absolute path in
    // roles. toggleFullPath can then switch the text without touching the file system.
    auto *pathItem = new QTableWidgetItem(file.fileName());
    pathItem->setData(FileNameRole, file.fileName());
    pathItem->setData(FilePathRole, QDir::toNativeSeparators(file.absoluteFilePath()));
    setItem(r, Path, pathItem);
    // Code through Result start as empty items, so later reads and writes find a cell.
    for (int c = Code; c <= Result; ++c)
        setItem(r, c, new QTableWidgetItem());
    setItem(r, BaseName, new QTableWidgetItem(file.baseName()));
    setItem(r, SortKey, new QTableWidgetItem());
    // Not every file system records a birth time; the modification time is
    // the closest stand-in.
    QDateTime born = file.birthTime();
    if (!born.isValid())
        born = file.lastModified();
    // Times are stored as millisecond counts in text, so cell comparison orders them as strings.
    // That matches numeric order while the counts have the same number of digits.
    setItem(r, Created, new QTableWidgetItem(QString::number(born.toMSecsSinceEpoch())));
    setItem(r, Modified, new QTableWidgetItem(QString::number(file.lastModified().toMSecsSinceEpoch())));
    // New rows start with corner detection on; toggleCornerCheck flips it per row.
    setItem(r, CornerCheck, new QTableWidgetItem(kDone));
    // The search-area columns start empty.
    for (int c = TextAnchorArea; c < Count; ++c)
        setItem(r, c, new QTableWidgetItem());

    setRowHeight(r, 20);
    // Scrolls to the bottom even when the row was inserted in the middle, as swapImageFileNames
    // does.
    scrollToBottom();
}

void MyTableWidgetImage::contextMenuEvent(QContextMenuEvent *event)
{
    fillContextMenu(event->pos());
    contextMenu->exec(event->globalPos());
}

void MyTableWidgetImage::fillContextMenu(const QPoint &pos)
{
    // Entries depend on the clicked row and the current modes, so the menu is rebuilt each time.
    // clear() deletes the actions the menu owns, and their connections go with them.
    contextMenu->clear();

    auto addAppend = [this] {
        connect(contextMenu->addAction(icon("add.png"), QStringLiteral("追加(&A)")), &QAction::triggered, this,
                &MyTableWidgetImage::addImages);
    };
    auto addExceptionEntry = [this] {
        QAction *a = exceptionMode ? contextMenu->addAction(icon("delete.png"), QStringLiteral("关闭异常处理模式"))
                                   : contextMenu->addAction(icon("error.png"), QStringLiteral("打开异常处理模式"));
        connect(a, &QAction::triggered, this, [this] { setExceptionMode(!exceptionMode); });
    };

    // Workers address rows by index: while they run, nothing but stopping.
    if (processing()) {
        connect(contextMenu->addAction(icon("stop.png"), QStringLiteral("停止识别处理(&S)")), &QAction::triggered,
                this, [this] {
                    if (mainWindow)
                        emit mainWindow->stop();
                });
        return;
    }
    // Clicking empty space, or a list with no rows, offers only appending and the exception-mode
    // switch.
    const QTableWidgetItem *under = rowCount() > 0 ? itemAt(pos) : nullptr;
    if (!under) {
        addAppend();
        addExceptionEntry();
        return;
    }

    // Remembers the clicked row for the entries that act on contextRow later: setting the code,
    // locating failures and rotating the current image.
    contextRow = under->row();
    const int r = contextRow;
    const int pages = pagesPerSheet();

    // Offered only on a sheet's first page row and only when all its pages are present. With 3
    // pages and 5 rows, row 3 qualifies by position, but 3 + 3 > 5 hides the entry.
    if (pages > 0 && r % pages == 0 && r + pages <= rowCount()) {
        connect(contextMenu->addAction(icon("start.png"), QStringLiteral("处理本份答卷(&P)")), &QAction::triggered,
                this, [this, r, pages] {
                    // Checks again when triggered and passes the sheet's last row inclusively: r =
                    // 3 with pages = 3 processes rows 3 to 5.
                    if (!refuseWhileProcessing() && mainWindow && r + pages <= rowCount())
                        mainWindow->startProcessThreads(r, r + pages - 1, true);
                });
    }
    if (pages > 0)
        connect(contextMenu->addAction(icon("code.png"), QStringLiteral("设定考号(&C)")), &QAction::triggered, this,
                &MyTableWidgetImage::setSheetCode);
    connect(contextMenu->addAction(icon("locate.png"), QStringLiteral("定位到失败行(&L)")), &QAction::triggered, this,
            &MyTableWidgetImage::locateFailedRow);
    contextMenu->addSeparator();
    connect(contextMenu->addAction(icon("no.png"), QStringLiteral("删除(&D)")), &QAction::triggered, this,
            &MyTableWidgetImage::deleteSelectedRows);
    contextMenu->addMenu(rotateMenu);
    connect(contextMenu->addAction(icon("up.png"), QStringLiteral("上移(&U)")), &QAction::triggered, this,
            &MyTableWidgetImage::moveImageRowUp);
    addAppend();
    QAction *pathToggle = showFullPath ? contextMenu->addAction(icon("name.png"), QStringLiteral("显示文件名"))
                                       : contextMenu->addAction(icon("path.png"), QStringLiteral("显示文件完整路径"));
    connect(pathToggle, &QAction::triggered, this, &MyTableWidgetImage::toggleFullPath);
    contextMenu->addSeparator();
    // The label reflects this row's current corner flag. The lambda captures the row, so the
    // toggle applies to the row that was clicked.
    QAction *corner = cellText(r, CornerCheck) == kDone
                          ? contextMenu->addAction(icon("rectangle.png"), QStringLiteral("忽略边角检测(&I)"))
                          : contextMenu->addAction(icon("rectangle.png"), QStringLiteral("开启边角检测"));
    connect(corner, &QAction::triggered, this, [this, r] { toggleCornerCheck(r); });
    contextMenu->addSeparator();
    connect(contextMenu->addAction(icon("sort.png"), QStringLiteral("排序(&S)")), &QAction::triggered, this,
            &MyTableWidgetImage::sortImageRows);
    QAction *columns = sortableColumnsHidden
                           ? contextMenu->addAction(icon("show.png"), QStringLiteral("显示可排序列"))
                           : contextMenu->addAction(icon("hide.png"), QStringLiteral("隐藏可排序列"));
    connect(columns, &QAction::triggered, this, &MyTableWidgetImage::toggleSortableColumns);
    contextMenu->addSeparator();
    connect(contextMenu->addAction(icon("images.png"), QStringLiteral("打开文件(&O)")), &QAction::triggered, this,
            &MyTableWidgetImage::openCurrentFile);
    connect(contextMenu->addAction(icon("folder.png"), QStringLiteral("打开目录(&F)")), &QAction::triggered, this,
            &MyTableWidgetImage::openCurrentFolder);
    contextMenu->addSeparator();
    connect(contextMenu->addAction(icon("no.png"), QStringLiteral("删除页序图片")), &QAction::triggered, this,
            &MyTableWidgetImage::deletePageIndexRows);
    contextMenu->addSeparator();
    addExceptionEntry();
}

void MyTableWidgetImage::setSheetCode()
{
    // The page count here comes from the template's page list, not from pagesPerSheet.
    if (refuseWhileProcessing() || !mainWindow)
        return;
    const int pages = mainWindow->templatePages.size();
    const int r = contextRow;
    if (pages <= 0 || r < 0 || r >= rowCount())
        return;
    // Steps back to the sheet's first page row, where the code lives: with 2 pages, right-clicking
    // row 5 edits row 4.
    const int first = r - r % pages;

    DialogSetCode dialog(this, autoStartProcess);
    dialog.code = cellText(first, Code);
    // The row count is checked again after the modal dialog returns.
    if (dialog.exec() != QDialog::Accepted || first >= rowCount())
        return;
    QTableWidgetItem *cell = item(first, Code);
    if (!cell) {
        cell = new QTableWidgetItem();
        setItem(first, Code, cell);
    }
    cell->setText(dialog.code);
    cell->setData(TypedCodeRole, dialog.code);
    // The dialog's auto-start choice is kept and passed to the dialog the next time it opens.
    autoStartProcess = dialog.autoStartProcess;
    if (!autoStartProcess || refuseWhileProcessing())
        return;
    // Auto-start needs every page of the sheet: with 2 pages and first = 4, a list of 5 rows stops
    // here with a log line.
    if (first + pages > rowCount()) {
        addLog(QStringLiteral("本份答卷的图片不全，不能开始处理"));
        return;
    }
    mainWindow->startProcessThreads(first, first + pages - 1, true);
}

void MyTableWidgetImage::selectOnlyRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    clearSelection();
    // NoUpdate moves the current cell without touching the selection, so the selectRow that
    // follows leaves exactly this row selected.
    setCurrentCell(row, Path, QItemSelectionModel::NoUpdate);
    selectRow(row);
    if (QTableWidgetItem *cell = item(row, Path))
        scrollToItem(cell);
}

void MyTableWidgetImage::locateFailedRow()
{
    // Searches forward from the last clicked row, inclusive, for any non-empty Result other than
    // √. With contextRow 10 and failures at rows 3 and 12, row 12 is selected; rows above the
    // start are not searched.
    for (int r = std::max(contextRow, 0); r < rowCount(); ++r) {
        const QString result = cellText(r, Result);
        if (!result.isEmpty() && result != kDone) {
            selectOnlyRow(r);
            return;
        }
    }
    MessageBox::information(this, QStringLiteral("提示"), QStringLiteral("未发现"));
}

void MyTableWidgetImage::deleteSelectedRows()
{
    if (refuseWhileProcessing())
        return;
    DialogImageDelete dialog(this);
    if (dialog.exec() != QDialog::Accepted || refuseWhileProcessing())
        return;

    // Selected indexes come one per cell; the set drops duplicate rows and orders the rest.
    std::set<int> rows;
    for (const QModelIndex &index : selectedIndexes())
        if (index.row() >= 0 && index.row() < rowCount())
            rows.insert(index.row());
    // Removing from the highest row down keeps the lower indexes still waiting to be removed
    // valid: for rows {2, 5}, row 5 goes first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int r = *it;
        // Processed rows are kept even when selected.
        if (cellText(r, Result) == kDone)
            continue;
        const QString path = rowFilePath(r);
        // A failed file removal is logged, but the row is still dropped from the list.
        if (dialog.deleteLocalFile && !path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
            addLog(QStringLiteral("删除文件失败：") + path);
        removeRow(r);
    }
    // A context row past the new end is reset, so later actions find no row.
    if (contextRow >= rowCount())
        contextRow = -1;
    refreshSheetCount();
}

void MyTableWidgetImage::deletePageIndexRows()
{
    if (rowCount() == 0 || refuseWhileProcessing())
        return;
    DialogDeleteSpecifiedSheetIndex dialog(this);
    if (dialog.exec() != QDialog::Accepted || refuseWhileProcessing())
        return;
    const int k = dialog.pageIndex;
    // Values below 1 are ignored, which also keeps the modulo below from dividing by zero.
    if (k < 1)
        return;
    // Removes every unprocessed row whose 1-based position is a multiple of k. Walking downward
    // keeps the positions as they were before any removal: k = 3 on 7 rows removes indexes 5 and
    // 2.
    for (int r = rowCount() - 1; r >= 0; --r) {
        if (cellText(r, Result) == kDone || (r + 1) % k != 0)
            continue;
        const QString path = rowFilePath(r);
        if (dialog.deleteLocalFile && !path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
            addLog(QStringLiteral("删除文件失败：") + path);
        removeRow(r);
    }
    if (contextRow >= rowCount())
        contextRow = -1;
    refreshSheetCount();
}

void MyTableWidgetImage::moveImageRowUp()
{
    if (refuseWhileProcessing())
        return;
    // Acts on the current row, not on contextRow.
    const int r = currentRow();
    if (r < 1 || r >= rowCount())
        return;
    // Processed rows stay where they are, whether as the row being moved or the row being
    // displaced.
    if (cellText(r, Result) == kDone || cellText(r - 1, Result) == kDone)
        return;

    // Swaps by insertion. With r = 4, a blank row goes in at 3 and the old rows 3 and 4 shift to 4
    // and 5. Row 5's items are then taken into row 3 and the emptied row 5 is removed, leaving the
    // old row 4 above the old row 3.
    insertRow(r - 1);
    setRowHeight(r - 1, 20);
    for (int c = 0; c < columnCount(); ++c)
        setItem(r - 1, c, takeItem(r + 1, c));
    removeRow(r + 1);

    // With name exchange on, the two files also trade names, so file-name order follows the new
    // list order.
    if (mainWindow && mainWindow->exchangeNameWhenRowsExchange)
        swapImageFileNames(r, r - 1);
    selectOnlyRow(r - 1);
    showRowImage();
}

bool MyTableWidgetImage::exchangeFileNames(const QString &a, const QString &b, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QFileInfo infoB(b);
    // The temporary name is the hash of b's absolute path, placed in b's folder with b's suffix.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(infoB.absoluteFilePath().toUtf8(), QCryptographicHash::Md5).toHex());
    // The temporary name never replaces an existing file, such as one left
    // behind by an earlier interrupted exchange.
    QString temp = QStringLiteral("%1/%2.%3").arg(infoB.absolutePath(), digest, infoB.suffix());
    // Adds a -1, -2 … suffix until the name is free, since QFile::rename refuses an existing
    // target.
    for (int n = 1; QFileInfo::exists(temp); ++n)
        temp = QStringLiteral("%1/%2-%3.%4").arg(infoB.absolutePath(), digest).arg(n).arg(infoB.suffix());

    // Three renames follow: b to the temporary name, a to b, then the temporary name to a. For
    // 1.jpg and 2.jpg, 2.jpg is parked first so that 1.jpg can take its name.
    if (!renameFile(b, temp))
        return fail(QStringLiteral("交换文件名失败：%1 无法改名").arg(b));
    // If a cannot move, b is put back. The message names b's current name only when putting it
    // back fails too.
    if (!renameFile(a, b)) {
        if (!renameFile(temp, b))
            return fail(QStringLiteral("交换文件名失败：%1 现名为 %2").arg(b, temp));
        return fail(QStringLiteral("交换文件名失败：%1 无法改名").arg(a));
    }
    // If the last step fails, the exchange is undone in reverse: b, now holding a's file, goes
    // back to a, then the temporary name goes back to b. Each message reports the names as they
    // stand after the failed undo step.
    if (!renameFile(temp, a)) {
        const bool backA = renameFile(b, a);
        const bool backB = backA && renameFile(temp, b);
        if (!backA)
            return fail(QStringLiteral("交换文件名失败：%1 现名为 %2，%3 现名为 %4").arg(a, b, b, temp));
        if (!backB)
            return fail(QStringLiteral("交换文件名失败：%1 现名为 %2").arg(b, temp));
        return fail(QStringLiteral("交换文件名失败：%1 无法改名").arg(temp));
    }
    return true;
}

void MyTableWidgetImage::swapImageFileNames(int a, int b)
{
    // Both rows must lie in range and differ. The processing check here also covers callers other
    // than moveImageRowUp.
    if (refuseWhileProcessing() || a < 0 || b < 0 || a >= rowCount() || b >= rowCount() || a == b)
        return;
    const QString pathA = rowFilePath(a);
    const QString pathB = rowFilePath(b);
    const QFileInfo infoA(pathA), infoB(pathB);
    // Only two distinct, existing files of one folder are exchanged, which matches the
    // single-folder temporary name in exchangeFileNames.
    if (pathA.isEmpty() || pathB.isEmpty() || infoA.absolutePath() != infoB.absolutePath() || !infoA.exists()
        || !infoB.exists() || infoA.absoluteFilePath() == infoB.absoluteFilePath())
        return;

    QString error;
    if (!exchangeFileNames(pathA, pathB, &error)) {
        // The rows have moved but every file kept its name: the list still
        // points at the right files.
        addLog(error);
        return;
    }
    // After the exchange each image lives under the other path, so row a is rebuilt for pathB and
    // row b for pathA. Each row keeps showing the same image under its new name, with name, times
    // and sort columns taken from the new path.
    removeRow(a);
    addImageRow(QFileInfo(pathB), a);
    removeRow(b);
    addImageRow(QFileInfo(pathA), b);
}

void MyTableWidgetImage::sortByColumn(int column, Qt::SortOrder order, bool showIndicator)
{
    // Sorting stays switched off, so rows added later go to the end.
    horizontalHeader()->setSortIndicatorShown(showIndicator);
    if (showIndicator)
        horizontalHeader()->setSortIndicator(column, order);
    sortItems(column, order);
    // In exception mode, which rows are hidden is worked out again from each row's Result once the
    // rows have been reordered.
    if (exceptionMode)
        for (int r = 0; r < rowCount(); ++r)
            setRowHidden(r, cellText(r, Result) == kDone);
}

void MyTableWidgetImage::sortImageRows()
{
    if (rowCount() == 0 || refuseWhileProcessing())
        return;
    DialogSort dialog(this);
    if (dialog.exec() != QDialog::Accepted || refuseWhileProcessing())
        return;

    QString filter = dialog.filterText;
    // Full-width commas are accepted as separators. Each non-empty part is removed wherever it
    // occurs in the base name, case-sensitively.
    filter.replace(QStringLiteral("，"), QStringLiteral(","));
    const QStringList parts = filter.split(QLatin1Char(','));
    for (int r = 0; r < rowCount(); ++r) {
        QString key = cellText(r, BaseName);
        if (!filter.isEmpty())
            for (const QString &part : parts)
                if (!part.isEmpty())
                    key.remove(part, Qt::CaseSensitive);
        QTableWidgetItem *cell = item(r, SortKey);
        if (!cell) {
            cell = new QTableWidgetItem();
            setItem(r, SortKey, cell);
        }
        // All-digit keys are stored as ints so that they compare as numbers, 9 before 10: base
        // name page012 with filter page gives 12. An empty key passes the digit test, fails toInt
        // and sorts as 0.
        if (isDecimalDigits(key)) {
            bool ok = false;
            const int value = key.toInt(&ok);
            cell->setData(Qt::DisplayRole, ok ? value : 0);
        } else {
            cell->setData(Qt::DisplayRole, key);
        }
    }
    // Choices 0, 1 and 2 pick SortKey, Created and Modified, which follow one another in the
    // column enum; other values are clamped into that range.
    const int column = SortKey + std::clamp(dialog.sortBy, 0, 2);
    // Order 1 sorts descending and anything else ascending; no header indicator is shown for this
    // sort.
    sortByColumn(column, dialog.sortOrder == 1 ? Qt::DescendingOrder : Qt::AscendingOrder, false);
}

void MyTableWidgetImage::slotHeaderClicked(int index)
{
    // Only BaseName through Modified sort from the header, and never during processing; any other
    // click clears the indicator.
    if (index < BaseName || index > Modified || processing()) {
        setSortingEnabled(false);
        horizontalHeader()->setSortIndicatorShown(false);
        return;
    }
    sortByColumn(index, headerSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder, true);
    headerSortAscending = !headerSortAscending;
}

void MyTableWidgetImage::showRowImage()
{
    const int r = currentRow();
    if (r < 0 || r >= rowCount())
        return;
    // Showing a row also makes it the context row, so rotating and locating act on the last row
    // viewed.
    contextRow = r;
    if (mainWindow && mainWindow->myImage)
        mainWindow->myImage->loadImage(rowFilePath(r));

    const int pages = pagesPerSheet();
    if (pages <= 0 || cellText(r, Result) != kDone || !mainWindow || !mainWindow->tableWidgetResults)
        return;
    // The sheet's code is read from its first page row: with 2 pages, row 7 reads row 6. Only
    // processed rows look up a result row, by exact match on column 0 of the result table.
    const QString code = cellText(r - r % pages, Code);
    if (code.isEmpty())
        return;
    QTableWidget *results = mainWindow->tableWidgetResults;
    for (int i = 0; i < results->rowCount(); ++i) {
        const QTableWidgetItem *cell = results->item(i, 0);
        if (cell && cell->text() == code) {
            // Selecting the row's first cell works in every selection mode.
            results->setCurrentCell(i, 0);
            results->selectRow(i);
            results->scrollToItem(cell);
            return;
        }
    }
}

void MyTableWidgetImage::rotateRowImageFile(int mode)
{
    // item() returns null for a contextRow of -1 or any row out of range, so with no row there is
    // nothing to rotate.
    if (!item(contextRow, Path) || refuseWhileProcessing())
        return;
    const QString path = rowFilePath(contextRow);
    QString error;
    // The file on disk is rotated and the viewer then reloads it to show the new orientation; the
    // row's cells stay as they are.
    if (!ImageFile::rotate(path, mode, -1, &error)) {
        addLog(error);
        return;
    }
    if (mainWindow && mainWindow->myImage)
        mainWindow->myImage->loadImage(path);
}

void MyTableWidgetImage::rotateBatch()
{
    if (refuseWhileProcessing())
        return;
    DialogRotate dialog(this);
    dialog.imageTable = this;
    dialog.exec();
}

void MyTableWidgetImage::setExceptionMode(bool on)
{
    if (on)
        addLog(QStringLiteral("异常处理模式已打开。答卷图片列表仅显示识别处理失败的记录。"));
    else
        addLog(QStringLiteral("异常处理模式已关闭。答卷图片列表已显示全部记录。"));
    // Turning the mode on hides processed rows and leaves the others as they are; turning it off
    // shows every row.
    exceptionMode = on;
    for (int r = 0; r < rowCount(); ++r) {
        if (!on)
            showRow(r);
        else if (cellText(r, Result) == kDone)
            hideRow(r);
    }
}

void MyTableWidgetImage::toggleFullPath()
{
    showFullPath = !showFullPath;
    const int role = showFullPath ? FilePathRole : FileNameRole;
    for (int r = 0; r < rowCount(); ++r)
        if (QTableWidgetItem *cell = item(r, Path))
            cell->setText(cell->data(role).toString());
}

void MyTableWidgetImage::toggleCornerCheck(int row)
{
    if (row < 0 || row >= rowCount() || refuseWhileProcessing())
        return;
    QTableWidgetItem *cell = item(row, CornerCheck);
    if (!cell) {
        cell = new QTableWidgetItem();
        setItem(row, CornerCheck, cell);
    }
    // Empty or any other text counts as off and becomes √, while √ becomes ×.
    cell->setText(cell->text() == kDone ? QStringLiteral("×") : kDone);
}

void MyTableWidgetImage::toggleSortableColumns()
{
    sortableColumnsHidden = !sortableColumnsHidden;
    // Shows or hides the name, sort-key and time columns together; the menu label follows
    // sortableColumnsHidden.
    for (int c = BaseName; c <= Modified; ++c)
        setColumnHidden(c, sortableColumnsHidden);
}

void MyTableWidgetImage::openCurrentFile()
{
    // rowFilePath returns empty for a current row of -1, so nothing opens when no row is current.
    const QString path = rowFilePath(currentRow());
    if (!path.isEmpty())
        DesktopOpener::openUrl(QUrl::fromLocalFile(path));
}

void MyTableWidgetImage::openCurrentFolder()
{
    const QString path = rowFilePath(currentRow());
    if (!path.isEmpty())
        DesktopOpener::showFile(path);
}

void MyTableWidgetImage::addImagesOfDir(QString path)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return;
    // Takes jpg, png, tif and tiff files lying directly in the folder, skips symbolic links, and
    // appends them in case-insensitive name order.
    const QFileInfoList entries = dir.entryInfoList({QStringLiteral("*.jpg"), QStringLiteral("*.png"),
                                                     QStringLiteral("*.tif"), QStringLiteral("*.tiff")},
                                                    QDir::Files | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries)
        if (entry.isFile())
            addImageRow(entry);
}

void MyTableWidgetImage::addImages()
{
    if (refuseWhileProcessing())
        return;
    // Appending is refused while the image search dialog reports a search in progress.
    DialogSearchSheetImageTip *tip = mainWindow ? mainWindow->searchSheetImageTip : nullptr;
    if (tip && tip->searching()) {
        MessageBox::information(this, QStringLiteral("提示"), QStringLiteral("正在查找图片，请等本次查找结束后再追加。"));
        return;
    }

    DialogAddImages chooseMode;
    if (chooseMode.exec() != QDialog::Accepted || refuseWhileProcessing())
        return;

    // Folder mode hands the chosen folders and files to the main window's image search instead of
    // adding rows here, while file mode adds the chosen files at once.
    if (chooseMode.mode == QLatin1String("folder")) {
        auto *chooser = new MultipleSelect(this);
        QStringList folders, files;
        if (chooser->exec() == QDialog::Accepted) {
            for (const QString &entry : chooser->selectedFiles()) {
                const QFileInfo info(entry);
                if (info.isDir())
                    folders << entry;
                else if (info.isFile())
                    files << entry;
            }
        }
        // Each chooser watches its folders; one left per use would pile up.
        chooser->deleteLater();
        // The search state is checked again after the modal chooser closes, before a new search is
        // started.
        if ((!folders.isEmpty() || !files.isEmpty()) && mainWindow && !refuseWhileProcessing()) {
            if (tip && tip->searching())
                MessageBox::information(this, QStringLiteral("提示"), QStringLiteral("正在查找图片，请等本次查找结束后再追加。"));
            else
                mainWindow->startImageSearch(folders, files);
        }
    } else if (chooseMode.mode == QLatin1String("file")) {
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, QStringLiteral("指定文件"), QString(), QStringLiteral("Images (*.png *.jpg *.tif *.tiff)"));
        for (const QString &file : chosen)
            addImageRow(QFileInfo(file));
    }
    // The sheet count is refreshed on every path, including a cancelled dialog.
    refreshSheetCount();
}
