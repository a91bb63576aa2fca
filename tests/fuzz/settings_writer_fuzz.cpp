// A settings save into whatever a settings file holds, held against the
// reader the programs use. The input is a few keys and values to save, then
// the file's bytes. QSettings must read every saved value back as it reads
// its own save of it, and every other key as before; a save of nothing
// leaves the bytes alone; and where the file holds no quotes, escapes or '%'
// (so each of its lines is one line to QSettings), every line that names no
// saved key is still there, in order.

#include "fuzzsupport.h"
#include "settingswriter.h"

#include <QFile>
#include <QMap>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

using Values = QVector<std::pair<QString, QString>>;

// Keys as the programs name them, groups that QSettings treats apart
// ("General" in any case, a nested key) and keys that need escaping.
const char *const kKeys[] = {
    "General/Mode", "general/Mode", "GENERAL/Mode", "Mode",       "Top",
    "Grp/Key",      "grp/Key",      "Grp/sub/Deep", "g r/é Key",  "Account/SchoolName",
    "%General/Mode", "Grp/Other",
};
constexpr int kKeyCount = int(sizeof kKeys / sizeof kKeys[0]);

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "settings_writer: %s\n", what);
        std::abort();
    }
}

// A new name each time: QSettings keeps what it read of a file by name,
// size and time of change.
QString scratchPath()
{
    static QTemporaryDir dir;
    static int serial = 0;
    return dir.filePath(QStringLiteral("s%1.ini").arg(++serial));
}

QMap<QString, QVariant> readAll(const QByteArray &bytes);

// What QSettings reads back of a value it saved itself: a few texts do not
// come back whole (a byte-order mark after an escape is dropped, a
// character beyond U+FFFF is broken), and a save of ours need not do better
// than that. Saved under a plain key (QSettings
// itself would move a group "general" to "General"), and read from a file
// of another name: under the name it wrote, QSettings answers from memory.
QVariant qtRoundTrip(const QString &value)
{
    const QString path = scratchPath();
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        settings.setValue(QStringLiteral("Grp/Value"), value);
    }
    QFile file(path);
    require(file.open(QIODevice::ReadOnly), "cannot read the scratch file");
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return readAll(bytes).value(QStringLiteral("Grp/Value"));
}

QMap<QString, QVariant> readAll(const QByteArray &bytes)
{
    const QString path = scratchPath();
    QFile file(path);
    require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), "cannot write the scratch file");
    file.close();
    QMap<QString, QVariant> values;
    {
        QSettings settings(path, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        for (const QString &key : settings.allKeys())
            values.insert(key, settings.value(key));
    }
    QFile::remove(path);
    return values;
}

QList<QByteArray> linesOf(const QByteArray &bytes)
{
    QByteArray text = bytes;
    text.replace('\r', '\n');
    QList<QByteArray> lines = text.split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietQtLogging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // [count] then per value [key index][length][bytes], then the file.
    size_t pos = 0;
    auto next = [&]() -> int { return pos < size ? data[pos++] : 0; };
    const int count = next() % 4;
    Values values;
    for (int i = 0; i < count; ++i) {
        const QString key = QString::fromUtf8(kKeys[next() % kKeyCount]);
        const int length = std::min<int>(next() % 24, int(size - std::min(pos, size)));
        const QString value = QString::fromUtf8(reinterpret_cast<const char *>(data) + pos, length);
        pos += size_t(length);
        // As SettingsWriter::setValue keeps them: a later value replaces.
        auto same = std::find_if(values.begin(), values.end(), [&](const auto &v) { return v.first == key; });
        if (same != values.end())
            same->second = value;
        else
            values.append({key, value});
    }
    const QByteArray file = FuzzSupport::bytes(data + std::min(pos, size), size - std::min(pos, size));

    const QByteArray saved = SettingsWriter::merged(file, values);
    const bool plain = !file.contains('"') && !file.contains('\\') && !file.contains('%');
    if (values.isEmpty() && plain)
        require(saved == file, "a save of nothing changed the file");

    const QMap<QString, QVariant> before = readAll(file);
    const QMap<QString, QVariant> after = readAll(saved);
    QStringList savedKeys;
    for (const auto &v : values) {
        savedKeys << v.first;
        const QVariant back = after.value(v.first);
        require(back == QVariant(v.second) || back == qtRoundTrip(v.second), "a saved value does not read back");
    }
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // A key spelled with extra '/' is asked for as the key without them.
        const QString asked = it.key().split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
        if (savedKeys.contains(asked) || it.value() != it.value())   // or a value Qt cannot compare
            continue;
        require(after.contains(it.key()) && after.value(it.key()) == it.value(), "a key not saved changed or went");
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        require(before.contains(it.key()) || savedKeys.contains(it.key()), "a key came from nowhere");

    if (!plain)
        return 0;
    const QList<QByteArray> out = linesOf(saved);
    int at = 0;
    for (const QByteArray &line : linesOf(file)) {
        bool namesSavedKey = false;
        for (const QString &key : qAsConst(savedKeys))
            namesSavedKey = namesSavedKey || line.contains(key.mid(key.lastIndexOf(QLatin1Char('/')) + 1).toUtf8());
        if (namesSavedKey)
            continue;
        while (at < out.size() && out.at(at) != line)
            ++at;
        require(at < out.size(), "a line that names no saved key was lost");
        ++at;
    }
    return 0;
}
