#pragma once
// Replacing a file the user owns (a template, a sheet image, a list): the
// new bytes go to a temporary file beside it, which takes the file's name
// only once every byte is on the disk. A failed write leaves the old file
// whole and says why, in the operator's words and the system's.
//
// QSaveFile alone is not enough: Qt 5.15's commit() returns true when the
// last flush of a small file fails (a full disk), after it has renamed the
// cut-off temporary file over the original. And it follows a link to a
// device and renames a regular file over the device node.

#include <QByteArray>
#include <QString>

class QFileDevice;
class QSaveFile;

namespace SavedFile {

// Opens `file` for writing. False, with the reason, when the target is no
// regular file or the temporary file cannot be made.
bool open(QSaveFile &file, QString *reason);

// Flushes what is buffered, syncs it to the disk and renames the temporary
// file over the target. On any failure the temporary file is dropped, the
// target keeps its old bytes and `reason` says why.
bool commit(QSaveFile &file, QString *reason);

// Drops the temporary file after a writer of the caller failed on it; the
// reason for that failure.
QString cancel(QSaveFile &file, const QString &writerReason = QString());

// Whether this process may rename a file over `path` where it stands: in a
// folder with the sticky bit (a shared folder such as /tmp) only the owner
// of the file or of the folder may, whatever the write permissions say.
// Links are followed, as a save follows them.
bool mayReplace(const QString &path);

// Why no save may replace `path` where it stands, asked without writing
// anything: its folder lets files be added but none renamed or removed
// (append-only, immutable), the file is append-only or immutable, or a
// file is mounted over its name (a bind mount), which no rename replaces.
// Links are followed, as a save follows them. Empty when none holds. Every
// save asks it before it makes its temporary file, so a failed save never
// leaves one behind in a folder that would keep it.
QString replaceProblem(const QString &path);

// What stops a save of `path`, asked the way a save goes: its temporary
// file is made beside the file and dropped again, and the rule of a shared
// folder is asked (mayReplace). Empty when a save can go through.
// `permission` is true where the cause is an access right that a user with
// more rights has (the modes of the file or its folder, another user's file
// in a shared folder), false where it is a rule that no user's rights pass
// (a read-only disk, an append-only or immutable file or folder, a file
// mounted over its name).
QString saveProblem(const QString &path, bool *permission);

// open, write and commit in one.
bool replace(const QString &path, const QByteArray &bytes, QString *reason);

// For a file the program makes again from what it keeps at every run (an
// item image of a sheet): replaced the same way, through a temporary file
// beside it that takes the name once every byte is written, but not synced
// first, which would cost a wait for the disk per file. A crash may lose
// the new file; no failure leaves a cut one under the name, or the
// temporary file. False, with the reason, when the file was not replaced.
bool replaceUnsynced(const QString &path, const char *data, qint64 size, QString *reason);

// For a file the program makes again at every run, hundreds to a page (an
// item image of a sheet): written over where it stands, neither renamed
// nor synced, each of which costs far more than the image. Room for the new
// bytes is taken before the first of them goes in, so a full disk or a file
// size limit leaves the earlier file whole; a write that still fails part
// way removes the file. No failure leaves a cut-off file under the name.
// A link at the name is replaced by the file, never written through; a
// file with other names is replaced as replaceUnsynced does, so they keep
// their bytes. A crash may leave a damaged file, which the next run makes
// again. False, with the reason, when the file was not written.
bool rewrite(const QString &path, const char *data, qint64 size, QString *reason);

// Why a write to `file` failed, in the operator's words with the system's
// after them ("磁盘已满 (No space left on device)"). `systemError` is errno right after the failed call (0 when not
// known); `fallback` when neither says more.
QString reasonOf(const QFileDevice &file, int systemError, const QString &fallback = QString());

} // namespace SavedFile
