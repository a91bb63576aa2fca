#pragma once
// Saving keys into a settings file in the INI format that QSettings reads
// (codec UTF-8). QSettings::sync() replaces the file through a save that can
// report success after a full disk has cut it, so the programs never write
// a settings file through QSettings: they read with it and save here.
//
// The file's bytes are edited, not rebuilt: the lines of the keys a save
// does not name stay byte for byte as they were (hand-made comments too), a
// key already in the file gets its value on its own line, a new key joins
// its group, a new group comes after the others. The result goes to the
// disk through SavedFile, so a failed save leaves the old file whole.

#include <QByteArray>
#include <QString>
#include <QVector>

#include <utility>

class SettingsWriter {
public:
    explicit SettingsWriter(const QString &path);

    QString fileName() const { return m_path; }

    // "Group/Key" takes `value` at the next save. A later value of the same
    // key replaces an earlier one.
    void setValue(const QString &key, const QString &value);
    void setValue(const QString &key, int value);

    // Writes every value set so far into the file (made when it is missing).
    // False, with the reason (SavedFile::reasonOf), when the file cannot be
    // read or replaced; the file then keeps its old bytes.
    bool save(QString *reason);

    // What a dialog shows when a save of `path` failed for `reason`.
    static QString failedMessage(const QString &path, const QString &reason);

    // Why a program must not start on its settings file `path`: it is
    // missing (a folder of that name counts as missing), or a save could
    // not replace it. Where more rights would let a save through (the file,
    // or the folder the save writes through, cannot be written; another
    // user's file in a shared folder) the advice is to run as an
    // administrator; where none would (a read-only disk, a file mounted
    // over its name, an append-only or immutable file or folder) it names
    // the cause, in a save's words (SavedFile::saveProblem). Empty when
    // saves can go through.
    static QString startProblem(const QString &path);

    // `file` with `values` written in, as QSettings will read them.

    static QByteArray merged(const QByteArray &file, const QVector<std::pair<QString, QString>> &values);

private:
    QString m_path;
    QVector<std::pair<QString, QString>> m_values;
};
