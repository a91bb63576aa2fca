#pragma once
// A folder on a disk that the test fills, for what a failed write leaves
// behind. Where the test may mount (root, in a mount namespace of its own,
// so nothing shows outside the test), the folder is a small tmpfs and
// fill() takes its last free byte: writes fail with ENOSPC as on a real full
// disk. Elsewhere it is a plain temporary folder and fill() sets a file size
// limit of one byte until release(): writes fail with EFBIG at the same
// step. Linux only.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class FullDisk {
public:
    FullDisk()
    {
        if (!m_dir.isValid())
            return;
        m_path = m_dir.path() + QStringLiteral("/disk");
        if (!QDir().mkpath(m_path))
            return;
        m_valid = true;
        const QByteArray where = QFile::encodeName(m_path);
        m_mounted = ownMountNamespace()
            && ::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") == 0;
    }

    ~FullDisk()
    {
        release();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
    }

    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }
    // A real file system that runs out of room, not a size limit.
    bool realDisk() const { return m_mounted; }
    // What a failed write here is said as: the operator's words, then the
    // system's.
    QString reason() const
    {
        return QStringLiteral("%1 (%2)").arg(m_mounted ? QStringLiteral("磁盘已满") : QStringLiteral("文件过大"),
                                             QString::fromLocal8Bit(std::strerror(m_mounted ? ENOSPC : EFBIG)));
    }

    // From now on every write that needs room fails.
    bool fill()
    {
        if (!m_valid || m_full)
            return m_full;
        if (m_mounted) {
            const QByteArray filler = QFile::encodeName(filePath(QStringLiteral(".filler")));
            const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                return false;
            static const char block[4096] = {};
            int error = 0;
            for (size_t size = sizeof block; size > 0;) {
                if (::write(fd, block, size) < 0) {
                    error = errno;
                    if (error != ENOSPC)
                        break;
                    size /= 2;   // the last pages, then the last bytes
                }
            }
            ::close(fd);
            m_full = error == ENOSPC;
            return m_full;
        }
        if (::getrlimit(RLIMIT_FSIZE, &m_oldLimit) != 0)
            return false;
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_oldLimit;
        small.rlim_cur = 1;
        m_full = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
        if (!m_full)
            std::signal(SIGXFSZ, m_oldSignal);
        return m_full;
    }

    // Room again.
    void release()
    {
        if (!m_full)
            return;
        m_full = false;
        if (m_mounted) {
            QFile::remove(filePath(QStringLiteral(".filler")));
            return;
        }
        ::setrlimit(RLIMIT_FSIZE, &m_oldLimit);
        std::signal(SIGXFSZ, m_oldSignal);
    }

    // What a write into the folder made read-only is said as.
    QString readOnlyReason() const
    {
        return QStringLiteral("%1 (%2)").arg(m_mounted ? QStringLiteral("磁盘或文件系统只读") : QStringLiteral("没有权限"),
                                             QString::fromLocal8Bit(std::strerror(m_mounted ? EROFS : EACCES)));
    }

    // Makes the folder read-only for this process, root included; false when
    // that cannot be done here (root without a mount of its own).
    bool makeReadOnly()
    {
        const QByteArray where = QFile::encodeName(m_path);
        if (m_mounted)
            return ::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                           nullptr) == 0;
        return ::geteuid() != 0 && ::chmod(where.constData(), 0555) == 0;
    }

    // Makes the folder read-only for this process, root included, while the
    // file `name` in it stays writable: a file a user may write in a folder
    // the user may not. On the small disk the file is bound over its name
    // from a writable place. False when that cannot be done here.
    bool makeReadOnlyKeepingFile(const QString &name)
    {
        const QByteArray file = QFile::encodeName(filePath(name));
        if (!m_mounted)
            return ::geteuid() != 0 && ::chmod(QFile::encodeName(m_path).constData(), 0555) == 0;
        const QString outside = m_dir.path() + QStringLiteral("/kept-") + name;
        QFile::remove(outside);
        if (!QFile::copy(filePath(name), outside) || !makeReadOnly())
            return false;
        return ::mount(QFile::encodeName(outside).constData(), file.constData(), nullptr, MS_BIND, nullptr) == 0;
    }

    // The entries of the folder but the filler: what a failed write left.
    QStringList entries() const
    {
        QStringList names = QDir(m_path).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        names.removeAll(QStringLiteral(".filler"));
        return names;
    }

    // The calling thread's own mount namespace whose mounts do not reach
    // the system's; tried once per process.
    static bool ownMountNamespace()
    {
        static const bool own = [] {
            if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0)
                return false;
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        }();
        return own;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_valid = false;
    bool m_mounted = false;
    bool m_full = false;
    struct rlimit m_oldLimit = {};
    void (*m_oldSignal)(int) = SIG_DFL;
};
