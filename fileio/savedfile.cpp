#include "savedfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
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

// A rule of the file system that refuses a save, in the operator's words
// with the system's: the error a rename or a removal there meets.
QString refusedBy(const char *words, int error)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(words), systemWords(error));
}

// The attribute flags of `path` as the file system tells them (chattr's
// append-only and immutable, and whether a mount stands there); false when
// it cannot be asked.
bool attributesOf(const QString &path, struct statx *out)
{
    return ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_STATX_SYNC_AS_STAT, STATX_TYPE, out) == 0;
}

bool hasAttribute(const struct statx &st, quint64 attribute)
{
    return (st.stx_attributes_mask & attribute) && (st.stx_attributes & attribute);
}

} // namespace

QString replaceProblem(const QString &path)
{
    const QFileInfo target(QFileInfo(path).canonicalFilePath());
    const QString folder = target.exists() ? target.absolutePath() : QFileInfo(path).absolutePath();
    struct statx st = {};
    // The temporary file could be made there, but neither take the name nor
    // be removed again.
    if (attributesOf(folder, &st)) {
        if (hasAttribute(st, STATX_ATTR_IMMUTABLE))
            return refusedBy("文件夹设为不可更改", EPERM);
        if (hasAttribute(st, STATX_ATTR_APPEND))
            return refusedBy("文件夹设为只能添加文件，其中的文件不能替换", EPERM);
    }
    if (target.exists() && attributesOf(target.filePath(), &st)) {
        if (hasAttribute(st, STATX_ATTR_IMMUTABLE))
            return refusedBy("文件设为不可更改", EPERM);
        if (hasAttribute(st, STATX_ATTR_APPEND))
            return refusedBy("文件设为只能在末尾添加内容，不能替换", EPERM);
        if (hasAttribute(st, STATX_ATTR_MOUNT_ROOT))
            return refusedBy("文件是单独挂载在此处的，不能替换", EBUSY);
    }
    return QString();
}

namespace {

// Where a save of `path` writes: a link is followed to its target. Empty,
// with the reason, when something other than a regular file stands there
// (a device node would become a plain file) or no save may replace it.
QString targetOf(const QString &path, QString *reason)
{
    const QFileInfo given(path);
    const QString canonical = given.canonicalFilePath();
    if (!canonical.isEmpty() && !QFileInfo(canonical).isFile()) {
        setReason(reason, QStringLiteral("%1 不是普通文件").arg(canonical));
        return QString();
    }
    const QString target = canonical.isEmpty() ? given.absoluteFilePath() : canonical;
    const QString problem = replaceProblem(target);
    if (!problem.isEmpty()) {
        setReason(reason, problem);
        return QString();
    }
    return target;
}

// The replacement of `target`, open as `fd`, takes the owner, group and
// mode the file has, as far as this process may set them: another user's
// file stays that user's when root saves it, and keeps its group when a
// member of the group does. Ownership first: a change of owner clears the
// set-id bits. A new file keeps what it was made with.
void keepOwnerAndMode(int fd, const QString &target)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(target).constData(), &st) != 0)
        return;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        (void)::fchown(fd, uid_t(-1), st.st_gid);
    (void)::fchmod(fd, st.st_mode & 07777);
}

// Writes on until all is out: a write that stops part way (a disk filling
// up) reports no error of its own, the next one does. 0, or the error.
int writeAll(int fd, const char *data, qint64 size, qint64 *written)
{
    *written = 0;
    while (*written < size) {
        const ssize_t n = ::write(fd, data + *written, size_t(std::min<qint64>(size - *written, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        *written += n;
    }
    return 0;
}

// A failed write of `size` bytes, of which `written` went out.
QString writeFailure(qint64 written, qint64 size, int error)
{
    const QString why = systemText(error);
    return written > 0 && written < size ? QStringLiteral("只写入了 %1 / %2 字节：%3").arg(written).arg(size).arg(why)
                                         : why;
}

// Takes the room `size` bytes need in the open file `fd` (as `st` found
// it) before any of its bytes change: 0, or why there is none. Where the
// file system cannot reserve room, the write finds out.
int reserveRoom(int fd, const struct stat &st, qint64 size)
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && rlim_t(size) > limit.rlim_cur)
        return EFBIG;
    if (size <= qint64(st.st_blocks) * 512)
        return 0;
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0)
        return 0;
    const int error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS)
        return 0;
    // Room taken before it ran out lies past the end: given back.
    (void)::ftruncate(fd, st.st_size);
    return error;
}

// Why `path` could not be opened for writing where it stands.
QString openFailure(const QString &path, int error)
{
    if (error == ENXIO)   // a pipe that no one reads
        return QStringLiteral("%1 不是普通文件").arg(path);
    if (error == EPERM) {
        const QString problem = replaceProblem(path);
        if (!problem.isEmpty())
            return problem;
    }
    return systemText(error);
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

namespace {

// open(), with the system's error behind a failure: 0 where the file
// system's rules refuse it before any call (replaceProblem) or none is known.
bool openFor(QSaveFile &file, QString *reason, int *systemError)
{
    *systemError = 0;
    const QString target = targetOf(file.fileName(), reason);
    if (target.isEmpty())
        return false;
    file.setDirectWriteFallback(false);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        // Qt's own words ("Existing file ... is not writable") hide the
        // system's (a read-only file system, a folder that is gone).
        *systemError = errno;
        setReason(reason, *systemError != 0 ? systemText(*systemError) : reasonOf(file, 0));
        return false;
    }
    keepOwnerAndMode(file.handle(), target);
    return true;
}

} // namespace

bool open(QSaveFile &file, QString *reason)
{
    int systemError = 0;
    return openFor(file, reason, &systemError);
}

QString saveProblem(const QString &path, bool *permission)
{
    *permission = false;
    QSaveFile probe(path);
    QString reason;
    int systemError = 0;
    if (!openFor(probe, &reason, &systemError)) {
        *permission = systemError == EACCES;
        return reason;
    }
    cancel(probe);
    if (!mayReplace(path)) {
        *permission = true;   // the file's owner may, and root
        return systemText(EPERM);
    }
    return QString();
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

bool replaceUnsynced(const QString &path, const char *data, qint64 size, QString *reason)
{
    const QString target = targetOf(path, reason);
    if (target.isEmpty())
        return false;
    const QByteArray finalName = QFile::encodeName(target);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = finalName + '.' + QByteArray::number(QRandomGenerator::global()->bounded(1u << 30), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        setReason(reason, systemText(errno));
        return false;
    }
    keepOwnerAndMode(fd, target);
    qint64 written = 0;
    int error = writeAll(fd, data, size, &written);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), finalName.constData()) != 0)
        error = errno;
    if (error == 0)
        return true;
    ::unlink(temporary.constData());
    setReason(reason, writeFailure(written, size, error));
    return false;
}

bool rewrite(const QString &path, const char *data, qint64 size, QString *reason)
{
    const QByteArray name = QFile::encodeName(path);
    // Not blocking: a pipe at the name would wait for a reader.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.constData(), flags, 0666);
    struct stat st = {};
    if (fd < 0 && errno == ELOOP && ::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The program never makes a link there; where it points is not ours.
        if (::unlink(name.constData()) == 0)
            fd = ::open(name.constData(), flags, 0666);
    }
    if (fd < 0) {
        setReason(reason, openFailure(path, errno));
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setReason(reason, QStringLiteral("%1 不是普通文件").arg(path));
        return false;
    }
    if (st.st_nlink > 1) {
        ::close(fd);
        return replaceUnsynced(path, data, size, reason);
    }
    int error = reserveRoom(fd, st, size);
    if (error != 0) {
        ::close(fd);
        if (st.st_size == 0)
            ::unlink(name.constData());   // made by this write, or empty before
        setReason(reason, systemText(error));
        return false;
    }
    qint64 written = 0;
    error = writeAll(fd, data, size, &written);
    if (error == 0 && st.st_size > size && ::ftruncate(fd, size) != 0)
        error = errno;
    if (error != 0)
        (void)::ftruncate(fd, 0);   // where the name cannot go (a file mounted there), no cut-off bytes stay
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error == 0)
        return true;
    ::unlink(name.constData());
    setReason(reason, writeFailure(written, size, error));
    return false;
}

} // namespace SavedFile
