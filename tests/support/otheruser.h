#pragma once
// A file in a folder that several users share, checked as one of those
// users. Tests run as root, which the folder's rules do not bind: the check
// runs in a forked child that has become another user. Linux only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <cerrno>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class SharedFolder {
public:
    // The user the checks run as, and the one who owns other people's files.
    static constexpr uid_t kUser = 65534;
    static constexpr uid_t kOtherUser = 4242;
    // A group that both may be members of (runAs).
    static constexpr gid_t kGroup = 4343;

    // `mode` is the shared folder's (01777: anyone may add files, only the
    // owner of a file may rename or remove it).
    explicit SharedFolder(mode_t mode)
    {
        if (!m_dir.isValid() || ::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) != 0)
            return;
        m_path = m_dir.path() + QStringLiteral("/shared");
        m_valid = QDir().mkpath(m_path) && ::chmod(QFile::encodeName(m_path).constData(), mode) == 0;
    }

    // Only root can hand files to other users and become one.
    static bool possible() { return ::geteuid() == 0; }

    bool isValid() const { return m_valid; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

    // A file of `owner` that every user may write.
    bool addFile(const QString &name, const QByteArray &bytes, uid_t owner)
    {
        const QString path = filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        const QByteArray native = QFile::encodeName(path);
        return ::chown(native.constData(), owner, owner) == 0 && ::chmod(native.constData(), 0666) == 0;
    }

    // What `check` answers when run as kUser. False when the child could not
    // become that user or did not answer.
    static bool runAsUser(const std::function<QByteArray()> &check, QByteArray *answer)
    {
        return runAs(kUser, {}, check, answer);
    }

    // What `check` answers when run as `user`, in the group of that number
    // and the further `groups`.
    static bool runAs(uid_t user, const std::vector<gid_t> &groups, const std::function<QByteArray()> &check,
                      QByteArray *answer)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (child == 0) {
            ::close(fds[0]);
            if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid_t(user)) != 0 || ::setuid(user) != 0)
                ::_exit(2);
            const QByteArray out = check();
            const bool written = ::write(fds[1], out.constData(), size_t(out.size())) == out.size();
            ::_exit(written ? 0 : 3);
        }
        ::close(fds[1]);
        answer->clear();
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            answer->append(buffer, int(n));
        }
        ::close(fds[0]);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_valid = false;
};
