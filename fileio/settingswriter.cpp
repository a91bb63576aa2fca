#include "settingswriter.h"

#include "savedfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QStringList>

#include <algorithm>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kHex[] = "0123456789ABCDEF";

// A key or group name as QSettings spells it in the file: letters, digits,
// '_', '-' and '.' as they are, '/' as '\', anything else %XX or %UXXXX.
QByteArray escapedKey(const QString &key)
{
    QByteArray out;
    for (const QChar c : key) {
        const ushort ch = c.unicode();
        if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            out += char(ch);
        } else if (ch <= 0xFF) {
            out += '%';
            out += kHex[ch / 16];
            out += kHex[ch % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(ch >> shift) & 0xF];
        }
    }
    return out;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The reverse of escapedKey, as QSettings reads a key of the file.
QString unescapedKey(const QByteArray &text)
{
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const char ch = text.at(i);
        if (ch == '\\') {
            out += QLatin1Char('/');
            continue;
        }
        if (ch == '%' && i + 1 < text.size()) {
            const bool wide = text.at(i + 1) == 'U';
            const int digits = wide ? 4 : 2;
            const int start = i + (wide ? 2 : 1);
            int value = 0;
            bool ok = start + digits <= text.size();
            for (int k = 0; ok && k < digits; ++k) {
                const int d = hexValue(text.at(start + k));
                ok = d >= 0;
                value = value * 16 + d;
            }
            if (ok) {
                out += QChar(ushort(value));
                i = start + digits - 1;
                continue;
            }
        }
        out += QLatin1Char(ch);
    }
    return out;
}

// A text value as QSettings writes it with the codec UTF-8: the C escapes
// for control characters, quotes and backslashes, and double quotes round
// a value that holds ';', ',' or '=' or starts or ends with a space. A
// leading '@' is doubled so that the text is not read as a typed value.
QByteArray escapedValue(QString text)
{
    if (text.startsWith(QLatin1Char('@')))
        text.prepend(QLatin1Char('@'));
    QByteArray out;
    bool quote = false;
    bool escapeNextIfHex = false;
    for (int i = 0; i < text.size(); ++i) {
        const ushort ch = text.at(i).unicode();
        if (ch == ';' || ch == ',' || ch == '=')
            quote = true;
        if (escapeNextIfHex
            && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) {
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfHex = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            // A byte-order mark is dropped where the reader starts decoding
            // text anew (after an escape): it is written as an escape too.
            if (ch <= 0x1F || ch == 0xFEFF) {
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHex = true;
            } else if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                out += text.mid(i, 2).toUtf8();
                ++i;
            } else {
                out += QString(text.at(i)).toUtf8();
            }
        }
    }
    if (quote || (!out.isEmpty() && (out.startsWith(' ') || out.endsWith(' '))))
        out = '"' + out + '"';
    return out;
}

// One line of the file as QSettings reads it (see lineEnd).
struct Line {
    QByteArray bytes;   // as in the file, with its line end
    QString group;      // the group it belongs to ("" before any header, or in [General])
    QString key;        // "Group/Key" of a key line, else empty
    bool header = false;
};

// How the file's last line ends, where that would take in what a save adds
// after it.
struct FileEnd {
    bool openQuote = false;   // inside double quotes
    // Line ends it needs to end: 1 after a backslash and a line end (the
    // line goes on), 2 after a lone backslash (it takes the first).
    int lineEndsWanted = 0;
};

// Where the line that starts at `pos` ends (past its line end), read as
// QSettings reads it: a backslash takes the next character with it (a line
// end too, which continues the line), text in double quotes runs on over
// line ends (a backslash in it takes the next character too), and ';'
// starts a comment up to the line's end. `end` tells how the file ends when
// this line reaches its end.
int lineEnd(const QByteArray &file, int pos, FileEnd *end)
{
    const int size = file.size();
    int i = pos;
    auto skipLineEnd = [&](char ch) {
        if (ch == '\r' && i < size && file.at(i) == '\n')
            ++i;
    };
    *end = FileEnd();
    while (i < size) {
        const char ch = file.at(i++);
        end->lineEndsWanted = 0;
        if (ch == '\n' || ch == '\r') {
            skipLineEnd(ch);
            return i;
        }
        if (ch == '\\') {
            if (i >= size) {
                end->lineEndsWanted = 2;
                break;
            }
            const char next = file.at(i++);
            // After a backslash "\n\r" is one line end too.
            if (next == '\n' && i < size && file.at(i) == '\r')
                ++i;
            skipLineEnd(next);
            if (next == '\n' || next == '\r')
                end->lineEndsWanted = 1;
        } else if (ch == '"') {
            while (i < size && file.at(i) != '"')
                i += file.at(i) == '\\' ? 2 : 1;
            end->openQuote = i >= size;
            i = std::min(i + 1, size);
        } else if (ch == ';') {
            while (i < size && file.at(i) != '\n' && file.at(i) != '\r')
                ++i;
        }
    }
    return size;
}

// Without the white space QSettings skips round a line and a key: spaces,
// tabs and line ends, not form feeds or vertical tabs.
QByteArray spaceTrimmed(const QByteArray &bytes)
{
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    int begin = 0;
    int end = bytes.size();
    while (begin < end && space(bytes.at(begin)))
        ++begin;
    while (end > begin && space(bytes.at(end - 1)))
        --end;
    return bytes.mid(begin, end - begin);
}

QString groupOfHeader(const QByteArray &trimmed)
{
    int close = trimmed.indexOf(']');
    if (close < 0)
        close = trimmed.size();
    const QByteArray name = trimmed.mid(1, close - 1).trimmed();
    if (name.compare("general", Qt::CaseInsensitive) == 0)
        return QString();
    // "[]" is no [General]: QSettings reads its keys with a leading '/',
    // which no key asked for has.
    if (name.isEmpty())
        return QStringLiteral("/");
    if (name.compare("%general", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(name.mid(1));
    return unescapedKey(name);
}

// How a group's header names it. "[General]" (any case) is the header of
// the keys without a group; a group of that name takes a '%' before it,
// which the reader drops again.
QByteArray headerName(const QString &group)
{
    if (group.isEmpty())
        return QByteArrayLiteral("General");
    const QByteArray name = escapedKey(group);
    return name.compare("general", Qt::CaseInsensitive) == 0 ? '%' + name : name;
}

// Where a key line's '=' stands, as QSettings finds it: the first one
// outside double quotes that no backslash takes with it; -1 when none.
int equalsOf(const QByteArray &line)
{
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const char ch = line.at(i);
        if (ch == '\\')
            ++i;
        else if (ch == '"')
            quoted = !quoted;
        else if (ch == '=' && !quoted)
            return i;
    }
    return -1;
}

QVector<Line> linesOf(const QByteArray &file, FileEnd *fileEnd)
{
    QVector<Line> lines;
    QString group;
    int pos = 0;
    while (pos < file.size()) {
        Line line;
        const int end = lineEnd(file, pos, fileEnd);
        line.bytes = file.mid(pos, end - pos);
        pos = end;
        QByteArray trimmed = spaceTrimmed(line.bytes);
        // QSettings looks for a header or comment past a byte-order mark
        // that opens the file, but reads a key there with the mark as part
        // of its name.
        if (lines.isEmpty() && trimmed.startsWith("\xEF\xBB\xBF")) {
            const QByteArray past = spaceTrimmed(trimmed.mid(3));
            if (past.startsWith('[') || past.startsWith(';') || past.isEmpty())
                trimmed = past;
        }
        if (trimmed.startsWith('[')) {
            group = groupOfHeader(trimmed);
            line.header = true;
        } else if (!trimmed.isEmpty() && !trimmed.startsWith(';')) {
            const int equals = equalsOf(trimmed);
            const QString name = unescapedKey(spaceTrimmed(equals < 0 ? trimmed : trimmed.left(equals)));
            if (!name.isEmpty())
                line.key = group.isEmpty() ? name : group + QLatin1Char('/') + name;
        }
        line.group = group;
        lines.append(line);
    }
    return lines;
}

bool endsInBackslash(const QByteArray &bytes)
{
    int run = 0;
    for (int i = bytes.size() - 1; i >= 0 && bytes.at(i) == '\\'; --i)
        ++run;
    return run % 2 == 1;
}

QByteArray lineEndOf(const QByteArray &file)
{
    const int lf = file.indexOf('\n');
    return lf > 0 && file.at(lf - 1) == '\r' ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
}

} // namespace

SettingsWriter::SettingsWriter(const QString &path) : m_path(path) {}

void SettingsWriter::setValue(const QString &key, const QString &value)
{
    for (auto &entry : m_values) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_values.append({key, value});
}

void SettingsWriter::setValue(const QString &key, int value)
{
    setValue(key, QString::number(value));
}

QByteArray SettingsWriter::merged(const QByteArray &file, const QVector<std::pair<QString, QString>> &values)
{
    const QByteArray eol = lineEndOf(file);
    FileEnd fileEnd;
    QVector<Line> lines = linesOf(file, &fileEnd);
    // A last line that a backslash continues would take in what a save adds
    // after it: it ends on an empty line, which reads as before.
    for (int k = 0; k < fileEnd.lineEndsWanted; ++k) {
        // A lone '\r' there would take a '\n' after it as its own.
        if (lines.last().bytes.endsWith('\r'))
            lines.last().bytes += '\n';
        lines.last().bytes += eol;
    }
    // A hand-edited file that ends inside quotes would take every key added
    // after it into its last value; closed, it reads as before. A lone
    // backslash before the quote would take it as text.
    if (fileEnd.openQuote) {
        if (endsInBackslash(lines.last().bytes))
            lines.last().bytes += eol;
        lines.last().bytes += '"';
    }

    // Keys already in the file take their new value where they stand (every
    // copy of a key written twice by hand, so no stale copy wins on reading).
    QHash<QString, QString> pending;
    for (const auto &entry : values)
        pending.insert(entry.first, entry.second);
    QHash<QString, int> lastLineOfGroup;
    for (int i = 0; i < lines.size(); ++i) {
        Line &line = lines[i];
        if (line.header || !line.key.isEmpty())
            lastLineOfGroup[line.group] = i;
        const auto found = pending.constFind(line.key);
        if (line.key.isEmpty() || found == pending.constEnd())
            continue;
        // The key as it was spelled (a byte-order mark before it included).
        const QByteArray text = line.bytes.trimmed();
        int equals = equalsOf(text);
        if (equals < 0)
            equals = text.size();
        const QByteArray keyText = line.bytes.left(line.bytes.indexOf(text) + equals);
        line.bytes = keyText + '=' + escapedValue(found.value()) + eol;
    }
    for (const Line &line : qAsConst(lines))
        pending.remove(line.key);

    // New keys, by group, in the order QSettings writes them.
    QMap<QString, QMap<QString, QString>> added;
    for (const auto &entry : values) {
        if (!pending.contains(entry.first))
            continue;
        const int slash = entry.first.indexOf(QLatin1Char('/'));
        const QString group = slash < 0 ? QString() : entry.first.left(slash);
        added[group].insert(entry.first.mid(slash + 1), entry.second);
    }
    auto keyLines = [&eol](const QMap<QString, QString> &keys) {
        QByteArray out;
        for (auto it = keys.constBegin(); it != keys.constEnd(); ++it)
            out += escapedKey(it.key()) + '=' + escapedValue(it.value()) + eol;
        return out;
    };
    QByteArray tail;
    for (auto group = added.constBegin(); group != added.constEnd(); ++group) {
        const auto last = lastLineOfGroup.constFind(group.key());
        if (last != lastLineOfGroup.constEnd()) {
            QByteArray &bytes = lines[last.value()].bytes;
            if (!bytes.endsWith('\n'))
                bytes += eol;
            bytes += keyLines(group.value());
            continue;
        }
        if (!tail.isEmpty() || !file.isEmpty())
            tail += eol;
        tail += '[' + headerName(group.key()) + ']' + eol;
        tail += keyLines(group.value());
    }

    QByteArray out;
    for (const Line &line : qAsConst(lines))
        out += line.bytes;
    if (!tail.isEmpty() && !out.isEmpty() && !out.endsWith('\n'))
        out += eol;
    return out + tail;
}

QString SettingsWriter::failedMessage(const QString &path, const QString &reason)
{
    return QStringLiteral("参数保存失败，无法写入配置文件：%1\n原因：%2").arg(QDir::toNativeSeparators(path), reason);
}

namespace {

// Why a program refuses its settings file: the advice to run as an
// administrator where more rights would let a save through; otherwise
// the cause itself, which no administrator's rights pass.
QString startRefusal(bool permission, const QString &cause)
{
    if (permission && ::geteuid() != 0)
        return QStringLiteral("ini配置文件不可写。请以【管理员】权限运行本程序。");
    return QStringLiteral("ini配置文件不可写：%1").arg(cause);
}

} // namespace

QString SettingsWriter::startProblem(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return QStringLiteral("ini配置文件不存在");
    // A save reads the file first: the keys it does not name are kept.
    QFile readable(path);
    errno = 0;
    if (!readable.open(QIODevice::ReadOnly)) {
        const int error = errno;
        return startRefusal(error == EACCES, SavedFile::reasonOf(readable, error));
    }
    readable.close();
    // Asked the way a save goes: a temporary file beside the file, which
    // then takes its name. A writable file in a folder that is not would
    // pass a look at the file alone, and every save would fail; so would a
    // file mounted over its name, or one that the file system keeps from
    // being replaced (append-only, in a folder of that kind too), which
    // the probe asks before it makes anything.
    bool permission = false;
    const QString problem = SavedFile::saveProblem(path, &permission);
    return problem.isEmpty() ? QString() : startRefusal(permission, problem);
}

bool SettingsWriter::save(QString *reason)
{
    QByteArray old;
    QFile file(m_path);
    if (QFileInfo(m_path).isFile()) {
        // Keys this save does not name are kept: a file that cannot be read
        // is not replaced.
        if (!file.open(QIODevice::ReadOnly)) {
            if (reason)
                *reason = SavedFile::reasonOf(file, 0);
            return false;
        }
        old = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            if (reason)
                *reason = SavedFile::reasonOf(file, 0);
            return false;
        }
        file.close();
    }
    const QFileInfo before(m_path);
    const QDateTime changed = before.lastModified();
    if (!SavedFile::replace(m_path, merged(old, m_values), reason))
        return false;
    // QSettings reads a file again only when its size or its time of change
    // differ from what it read; the system stamps that time in steps of a
    // few milliseconds, so a save of the same size just after a read would
    // stay unseen by every later reader in this process.
    const QFileInfo after(m_path);
    if (before.exists() && after.size() == before.size() && after.lastModified() == changed) {
        const qint64 ms = changed.toMSecsSinceEpoch() + 1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000L}};
        ::utimensat(AT_FDCWD, QFile::encodeName(after.absoluteFilePath()).constData(), times, 0);
    }
    return true;
}
