// Whole-sheet images: a black-and-white PNG of every page of a student's
// sheet, made for the image upload and the results data file.

#include "dialoginitforentiresheetuploadtip.h"
#include "entiresheetcheck.h"
#include "mainwindow.h"
#include "mytablewidgetresult.h"
#include "pngcheck.h"
#include "pngencoder.h"
#include "resultitemrole.h"
#include "savedfile.h"
#include "threadinitforentiresheetupload.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Student codes and exam ids become file and folder names.
bool isSafeName(const QString &name)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return safe.match(name).hasMatch();
}

// The page as an Otsu-binarised PNG; empty when the page cannot be read.
QByteArray binaryPng(const QString &pagePath, int compressionLevel)
{
    try {
        cv::Mat grey = cv::imread(QFile::encodeName(pagePath).toStdString(), cv::IMREAD_GRAYSCALE);
        if (grey.empty())
            return QByteArray();
        cv::threshold(grey, grey, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
        std::vector<uchar> png;
        if (!encodeImage(".png", grey, png, {cv::IMWRITE_PNG_COMPRESSION, compressionLevel}))
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(png.data()), int(png.size()));
    } catch (const cv::Exception &) {
        return QByteArray();
    }
}

// Anything larger at an image's name is no page image of ours.
constexpr off_t kMaxImageBytes = off_t(256) << 20;

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What the operator calls what stands at a name where a file should be.
QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("文件夹");
    if (S_ISFIFO(mode))
        return QStringLiteral("管道（FIFO）");
    if (S_ISSOCK(mode))
        return QStringLiteral("套接字");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("设备文件");
    return QStringLiteral("特殊文件");
}

// Why the image file at `path` cannot go up as it is; empty when it is a
// whole PNG. Its chunks are walked, not decoded: this runs on the window's
// thread for every waiting image. Opened without following a link, and
// without waiting should a pipe have taken its place meanwhile.
QString imageFileProblem(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("整卷图片无法读取（%1）").arg(systemWords(errno));
    struct stat st = {};
    std::vector<uchar> bytes;
    bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxImageBytes;
    if (read) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        read = done == bytes.size();
    }
    ::close(fd);
    if (read && isIntactPng(bytes.data(), bytes.size()))
        return QString();
    return QStringLiteral("整卷图片已损坏，不是完整的 PNG 图片");
}

// A result cell of a whole-sheet page the upload can take as it is: sent
// already, or waiting with a whole PNG image file.
bool sendable(const QTableWidgetItem *item)
{
    if (!item)
        return false;
    if (item->text() == QStringLiteral("√"))
        return true;
    if (item->text() != QStringLiteral("×"))
        return false;
    const QString path = item->data(ResultLocalPathRole).toString();
    struct stat st = {};
    // A link is never followed, and nothing but a regular file is opened:
    // a pipe there would hold the window.
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode)
        && imageFileProblem(path).isEmpty();
}

// What is wrong with the file found at an image's name, for the operator;
// empty when nothing is there, or it is a good image, or something the
// image's own save names.
QString damageAt(const QString &path)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("整卷图片的位置上是一个链接：") + path;
    if (!S_ISREG(st.st_mode))
        return QString();
    const QString problem = imageFileProblem(path);
    return problem.isEmpty() ? QString() : problem + QStringLiteral("：") + path;
}

// The whole-sheet images of one result row, page by page. With `log` each
// failure is also told in the log as it happens (recognition and the
// preparation of existing rows); the upload checks say it themselves.
class SheetImages {
public:
    SheetImages(MainWindow &w, int row, bool log) : m_w(w), m_row(row), m_log(log)
    {
        const QTableWidgetItem *codeItem =
            row >= 0 && row < w.tableWidgetResults->rowCount() ? w.tableWidgetResults->item(row, 0) : nullptr;
        if (!codeItem)
            return;
        m_code = codeItem->text();
        // Until the sheet is complete the role holds the dropped flag, not paths.
        const QVariant pathsData = codeItem->data(ResultSheetStateRole);
        m_whole = pathsData.userType() == QMetaType::QStringList;
        if (m_whole)
            m_paths = pathsData.toStringList();
    }

    bool whole() const { return m_whole; }
    const QStringList &paths() const { return m_paths; }

    // The names can name files and the folder is there; otherwise no page
    // can have its image and `why` says so for the sheet.
    bool prepare(MissingEntireSheet *why)
    {
        if (!isSafeName(m_code)) {
            log(QStringLiteral("考号“%1”含有不能用于文件名的字符，没有生成整卷图片").arg(m_code));
            return fail(why, 0, MissingEntireSheet::CodeUnusable,
                        QStringLiteral("整卷图片无法生成：考号“%1”不能用作文件名").arg(m_code));
        }
        if (!isSafeName(m_w.examId)) {
            log(QStringLiteral("考试编号“%1”不能用于文件夹名，没有生成整卷图片").arg(m_w.examId));
            return fail(why, 0, MissingEntireSheet::ExamIdUnusable,
                        QStringLiteral("整卷图片无法生成：考试编号“%1”不能用作文件夹名").arg(m_w.examId));
        }
        m_folder = m_w.examFolder() + QStringLiteral("/entires");
        if (!QDir().mkpath(m_folder)) {
            log(QStringLiteral("创建文件夹失败，没有生成整卷图片：") + m_folder);
            return fail(why, 0, MissingEntireSheet::NotSaved,
                        QStringLiteral("整卷图片无法保存：创建文件夹失败：") + m_folder);
        }
        return true;
    }

    // Page `page` (1-based) binarised into its file, then its "×" cell. On
    // failure the cell stays as it was and `why` says what kept the page.
    bool makePage(int page, MissingEntireSheet *why)
    {
        const int column = m_w.resultColumnOf(QStringLiteral("e-%1").arg(page));
        if (column < 0)
            return true;
        if (page > m_paths.size())
            return fail(why, page, MissingEntireSheet::NoPageImage, QStringLiteral("整卷图片无法生成：没有答卷图片"));
        const QString target = imagePath(page);
        if (!nameFree(target, false, page, why))
            return false;
        const QString pagePath = m_paths.at(page - 1);
        const QByteArray png = binaryPng(pagePath, std::clamp(m_w.entrieSheetPNGCompressionLevel, 0, 9));
        if (png.isEmpty()) {
            log(QStringLiteral("整卷图片读取失败，已跳过：") + pagePath);
            fail(why, page, MissingEntireSheet::PageUnreadable, QStringLiteral("整卷图片无法生成：答卷图片读取失败"));
            why->detail = (QFileInfo::exists(pagePath) ? QStringLiteral("答卷图片无法读取：")
                                                       : QStringLiteral("答卷图片不存在："))
                + pagePath;
            return false;
        }
        if (!nameFree(target, true, page, why))
            return false;
        // Written beside the target and renamed over it only when every
        // byte is on disk, so a failed write never leaves a broken file.
        QString error;
        if (!SavedFile::replace(target, png, &error)) {
            log(QStringLiteral("整卷图片保存失败：%1（%2）").arg(target, error));
            fail(why, page, MissingEntireSheet::NotSaved, QStringLiteral("整卷图片无法保存：%1").arg(error));
            why->detail = target;
            return false;
        }
        auto *item = new QTableWidgetItem(QStringLiteral("×"));
        item->setData(ResultLocalPathRole, target);
        item->setForeground(QColor(255, 0, 0));
        item->setBackground(QColor(230, 230, 230));
        m_w.tableWidgetResults->setItem(m_row, column, item);
        return true;
    }

    // The file of page `page` (1-based), once prepared.
    QString imagePath(int page) const { return QStringLiteral("%1/%2-%3.png").arg(m_folder, m_code).arg(page); }

private:
    // Only regular files are written at an image's name; anything else
    // there is named. A link is removed (with `removeLink`, once the new
    // image is ready), never written through: the save would replace what
    // it points at, another student's image perhaps.
    bool nameFree(const QString &target, bool removeLink, int page, MissingEntireSheet *why)
    {
        const QByteArray name = QFile::encodeName(target);
        struct stat st = {};
        if (::lstat(name.constData(), &st) != 0 || S_ISREG(st.st_mode))
            return true;
        QString taken;
        if (!S_ISLNK(st.st_mode))
            taken = QStringLiteral("文件名已被一个%1占用").arg(kindOf(st.st_mode));
        else if (removeLink && ::unlink(name.constData()) != 0 && errno != ENOENT)
            taken = QStringLiteral("文件名被一个链接占用，删除链接失败（%1）").arg(systemWords(errno));
        if (taken.isEmpty())
            return true;
        log(QStringLiteral("整卷图片保存失败：%1（%2）").arg(target, taken));
        fail(why, page, MissingEntireSheet::NameTaken, QStringLiteral("整卷图片无法保存：") + taken);
        why->detail = target;
        return false;
    }
    void log(const QString &line)
    {
        if (m_log)
            m_w.addLog(line);
    }
    bool fail(MissingEntireSheet *why, int page, MissingEntireSheet::Cause cause, const QString &reason)
    {
        *why = MissingEntireSheet();
        why->code = m_code;
        why->page = page;
        why->cause = cause;
        why->reason = reason;
        return false;
    }

    MainWindow &m_w;
    const int m_row;
    const bool m_log;
    bool m_whole = false;
    QString m_code;
    QStringList m_paths;
    QString m_folder;
};

} // namespace

QString MainWindow::saveSheetsToBinaryPNG(int row, int *failedPage)
{
    if (failedPage)
        *failedPage = 1;
    SheetImages sheet(*this, row, true);
    if (!sheet.whole() || sheet.paths().isEmpty())
        return QString();
    MissingEntireSheet why;
    if (!sheet.prepare(&why))
        return why.reason;

    // A page that cannot be read is skipped; the first write that fails (a
    // full disk fails them all) ends the row.
    QString failure;
    for (int page = 1; page <= sheet.paths().size(); ++page) {
        if (sheet.makePage(page, &why))
            continue;
        if (failedPage && (failure.isEmpty() || why.cause == MissingEntireSheet::NotSaved))
            *failedPage = page;
        if (why.cause == MissingEntireSheet::NotSaved)
            return why.reason;
        if (failure.isEmpty())
            failure = why.reason;
    }
    return failure;
}

QList<MissingEntireSheet> MainWindow::completeEntireSheets()
{
    QList<MissingEntireSheet> missing;
    if (!entireSheetUpload)
        return missing;
    for (int r = 0; r < tableWidgetResults->rowCount(); ++r) {
        // Rows of complete sheets only: a dropped row waits for its removal.
        SheetImages sheet(*this, r, false);
        if (!sheet.whole())
            continue;
        // The files are checked, not only the cells: an image removed from
        // the disk, or one that is not a whole PNG, is made again from its page.
        QList<int> pages;
        for (int page = 1; page <= std::max<int>(sheet.paths().size(), pagesPerSheet); ++page) {
            const int column = resultColumnOf(QStringLiteral("e-%1").arg(page));
            if (column >= 0 && !sendable(tableWidgetResults->item(r, column)))
                pages << page;
        }
        if (pages.isEmpty())
            continue;
        MissingEntireSheet why;
        const bool prepared = sheet.prepare(&why);
        if (!prepared)
            missing << why;
        for (int page : qAsConst(pages)) {
            if (prepared && sheet.makePage(page, &why))
                continue;
            if (prepared) {
                // Where its page cannot make it again, what became of the file says why it was needed.
                const QString damaged = damageAt(sheet.imagePath(page));
                if (!damaged.isEmpty()
                    && (why.cause == MissingEntireSheet::PageUnreadable || why.cause == MissingEntireSheet::NoPageImage))
                    why.detail = why.detail.isEmpty() ? damaged : damaged + QStringLiteral("；") + why.detail;
                missing << why;
            }
            // A cell whose file is gone would only fail the image upload
            // again and again; the check names the page instead.
            const int column = resultColumnOf(QStringLiteral("e-%1").arg(page));
            if (QTableWidgetItem *stale = tableWidgetResults->item(r, column)) {
                if (stale->text() == QStringLiteral("×"))
                    delete tableWidgetResults->takeItem(r, column);
            }
        }
    }
    return missing;
}

void MainWindow::slotSaveSheetsToBinaryPNG(int row)
{
    saveSheetsToBinaryPNG(row);
    initForEntireSheetUploadTip->setValue(row + 1);
    initForEntireSheetUploadWorker->rowCount = tableWidgetResults->rowCount();
}

void MainWindow::initForEntireSheetUploadFinished()
{
    initForEntireSheetUploadThread->quit();
    // The worker has sent its last signal; waiting here means the next
    // preparation never finds the thread half-stopped and loses its start.
    initForEntireSheetUploadThread->wait();
    initForEntireSheetUploadTip->accept();
    tableWidgetResults->resizeColumnsToContents();
}
