#include "savedfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace SavedFile {

namespace {

void setReason(QString *out, const QString &text)
{
    if (out)
        *out = text;
}

// The failures a save meets, in the operator's words.
const struct {
    int error;
    const char *words;
} kReasons[] = {
    {ENOSPC, "磁盘已满"},
    {EDQUOT, "磁盘配额已用完"},
    {EACCES, "没有权限"},
    {EPERM, "没有权限"},
    {EROFS, "磁盘或文件系统只读"},
    {ENOTDIR, "不是文件夹"},
    {ENOENT, "找不到文件夹"},
    {EISDIR, "是文件夹，不是文件"},
    {EFBIG, "文件过大"},
    {EIO, "磁盘读写出错"},
    {ENAMETOOLONG, "路径过长"},
    {ELOOP, "链接层数过多"},
    {EMFILE, "打开的文件过多"},
    {ENFILE, "打开的文件过多"},
    {EBUSY, "文件正被占用"},
    {ETXTBSY, "文件正被占用"},
    {EXDEV, "不能跨磁盘改名"},
};

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The system's words for `error` after the operator's, when there are some.
QString systemText(int error)
{
    for (const auto &reason : kReasons) {
        if (reason.error == error)
            return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(reason.words), systemWords(error));
    }
    return systemWords(error);
}

// Qt says most failures in the system's words alone; said again with ours.
QString withOwnWords(const QString &qtText)
{
    for (const auto &reason : kReasons) {
        if (qtText == systemWords(reason.error))
            return systemText(reason.error);
    }
    return qtText;
}

} // namespace

QString reasonOf(const QFileDevice &file, int systemError, const QString &fallback)
{
    if (systemError == ENOSPC)
        return systemText(ENOSPC);
    // A device that never saw a system call says "Unknown error".
    const QString own = file.errorString();
    if (file.error() != QFileDevice::NoError && !own.isEmpty() && own != QLatin1String("Unknown error"))
        return withOwnWords(own);
    if (systemError != 0)
        return systemText(systemError);
    if (!fallback.isEmpty())
        return fallback;
    return own.isEmpty() ? QStringLiteral("未知错误") : own;
}

bool open(QSaveFile &file, QString *reason)
{
    // A link is followed to its target; only a regular file may be replaced
    // (a device node would become a plain file).
    const QFileInfo target(QFileInfo(file.fileName()).canonicalFilePath());
    if (target.exists() && !target.isFile()) {
        setReason(reason, QStringLiteral("%1 不是普通文件").arg(target.filePath()));
        return false;
    }
    file.setDirectWriteFallback(false);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        // Qt's own words ("Existing file ... is not writable") hide the
        // system's (a read-only file system, a folder that is gone).
        const int systemError = errno;
        setReason(reason, systemError != 0 ? systemText(systemError) : reasonOf(file, 0));
        return false;
    }
    return true;
}

QString cancel(QSaveFile &file, const QString &writerReason)
{
    const QString why = reasonOf(file, errno, writerReason);
    file.cancelWriting();
    file.commit();   // drops the temporary file; the target is not touched
    return why;
}

bool commit(QSaveFile &file, QString *reason)
{
    if (!file.isOpen()) {
        setReason(reason, reasonOf(file, 0));
        return false;
    }
    // The last bytes leave Qt's buffer here; this is where a full disk shows.
    errno = 0;
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        setReason(reason, cancel(file));
        return false;
    }
    // Some file systems report a full disk only when the data is synced.
    errno = 0;
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        const QString why = systemText(errno);
        file.cancelWriting();
        file.commit();
        setReason(reason, why);
        return false;
    }
    errno = 0;
    if (!file.commit()) {
        setReason(reason, reasonOf(file, errno));
        return false;
    }
    return true;
}

bool mayReplace(const QString &path)
{
    const QFileInfo target(QFileInfo(path).canonicalFilePath());
    if (!target.exists())
        return true;
    struct stat file = {};
    struct stat folder = {};
    if (::stat(QFile::encodeName(target.filePath()).constData(), &file) != 0
        || ::stat(QFile::encodeName(target.absolutePath()).constData(), &folder) != 0)
        return false;
    if (!(folder.st_mode & S_ISVTX))
        return true;
    // The rule is the kernel's, on the file system user; root passes it.
    const uid_t self = ::geteuid();
    return self == 0 || file.st_uid == self || folder.st_uid == self;
}

bool replace(const QString &path, const QByteArray &bytes, QString *reason)
{
    QSaveFile file(path);
    if (!open(file, reason))
        return false;
    errno = 0;
    if (file.write(bytes) != bytes.size()) {
        setReason(reason, cancel(file));
        return false;
    }
    return commit(file, reason);
}

} // namespace SavedFile
