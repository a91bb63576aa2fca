#pragma once
// A settings file where no save can replace it, whatever the permissions
// say, root included: a file mounted over its name (a bind mount), a folder
// marked append-only (files may be added, none renamed or removed), or the
// file marked append-only or immutable. Mounts and attribute flags need root and a file
// system that keeps the flags; skipReason() says why a set-up could not be
// made here. Undone when the object goes. Linux only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include "fulldisk.h"

class LockedFile {
public:
    enum Kind { BoundOverName, AppendOnlyFolder, AppendOnlyFile, ImmutableFile };

    // `name` with `bytes`, in a folder of its own, locked as `kind` says.
    LockedFile(Kind kind, const QString &name, const QByteArray &bytes)
    {
        m_folder = m_dir.path() + QStringLiteral("/app");
        m_file = m_folder + QLatin1Char('/') + name;
        if (!m_dir.isValid() || !QDir().mkpath(m_folder) || !writeFile(m_file, bytes)) {
            m_skip = QStringLiteral("no temporary folder");
            return;
        }
        switch (kind) {
        case BoundOverName: {
            if (::geteuid() != 0 || !FullDisk::ownMountNamespace()) {
                m_skip = QStringLiteral("a bind mount needs root in a mount namespace of its own");
                return;
            }
            // The same bytes from elsewhere, as a container binds a file in.
            const QString source = m_dir.path() + QStringLiteral("/bound-") + name;
            if (!writeFile(source, bytes)) {
                m_skip = QStringLiteral("no file to bind");
                return;
            }
            if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(m_file).constData(), nullptr,
                        MS_BIND, nullptr) != 0) {
                m_skip = QStringLiteral("mount --bind refused: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
            m_bound = true;
            break;
        }
        case AppendOnlyFolder:
        case AppendOnlyFile:
        case ImmutableFile: {
            const QString what = kind == AppendOnlyFolder ? m_folder : m_file;
            m_flag = kind == ImmutableFile ? FS_IMMUTABLE_FL : FS_APPEND_FL;
            const int error = setFlag(what, m_flag, true);
            if (error != 0) {
                m_skip = QStringLiteral("chattr +%1 refused: %2")
                             .arg(kind == ImmutableFile ? QLatin1Char('i') : QLatin1Char('a'))
                             .arg(QString::fromLocal8Bit(std::strerror(error)));
                return;
            }
            m_flagged = what;
            break;
        }
        }
    }

    ~LockedFile()
    {
        if (m_bound)
            ::umount2(QFile::encodeName(m_file).constData(), MNT_DETACH);
        if (!m_flagged.isEmpty())
            setFlag(m_flagged, m_flag, false);   // or the temporary folder stays
    }

    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    // The set-up named "bound", "append-only folder", "append-only file" or
    // "immutable file"; false for any other name.
    static bool kindNamed(const QString &name, Kind *kind)
    {
        const QStringList names{QStringLiteral("bound"), QStringLiteral("append-only folder"),
                                QStringLiteral("append-only file"), QStringLiteral("immutable file")};
        const int index = names.indexOf(name);
        if (index >= 0)
            *kind = Kind(index);
        return index >= 0;
    }

    // Empty when the set-up stands.
    QString skipReason() const { return m_skip; }
    QString filePath() const { return m_file; }
    QString folder() const { return m_folder; }
    // What the folder holds: a save that failed leaves only the file.
    QStringList entries() const
    {
        return QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

private:
    static bool writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // chattr +a / -a (FS_APPEND_FL), +i / -i (FS_IMMUTABLE_FL); 0 or the
    // system's error.
    static int setFlag(const QString &path, int flag, bool on)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return errno;
        int flags = 0;
        int error = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            error = errno;
        } else {
            flags = on ? (flags | flag) : (flags & ~flag);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
                error = errno;
        }
        ::close(fd);
        return error;
    }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_file;
    QString m_skip;
    QString m_flagged;
    int m_flag = 0;
    bool m_bound = false;
};
