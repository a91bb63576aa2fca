#include "inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

QString &testPathOverride()
{
    static QString path;
    return path;
}

} // namespace

QString settingsFilePath()
{
    if (!testPathOverride().isEmpty())
        return testPathOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Ardentiq.ini");
}

void setSettingsFilePathForTesting(const QString &path)
{
    testPathOverride() = path;
}

QString settingText(const QSettings &settings, const SettingKey &key, bool dialogDefault)
{
    const QVariant value = settings.value(QLatin1String(key.path),
                                          QString::fromUtf8(dialogDefault ? key.dialogDefault : key.readDefault));
    // An unquoted value with commas, typed by hand into the file, comes back
    // as a list; keep it as the one text it was.
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

std::unique_ptr<QSettings> openSettingsFile(const QString &path)
{
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

namespace {

// Why the file cannot take a save: the settings layer keeps no reason, so
// the file and its folder are looked at again.
QString writeFailureReason(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists())
        return QStringLiteral("文件夹 %1 不存在").arg(QDir::toNativeSeparators(folder.absoluteFilePath()));
    if (!folder.isDir())
        return QStringLiteral("%1 不是文件夹").arg(QDir::toNativeSeparators(folder.absoluteFilePath()));
    if (file.exists()) {
        if (file.isDir())
            return QStringLiteral("同名的文件夹占用了这个位置");
        // Opened for writing without truncating: the system says what stops it.
        QFile probe(path);
        if (!probe.open(QIODevice::ReadWrite))
            return probe.errorString();
    }
    // A save is written beside the file and then renamed over it.
    if (!folder.isWritable())
        return QStringLiteral("文件夹 %1 不可写").arg(QDir::toNativeSeparators(folder.absoluteFilePath()));
    return QStringLiteral("磁盘空间可能已满，或文件正被其他程序使用");
}

} // namespace

QString settingsWriteFailedMessage(const QString &path)
{
    return QStringLiteral("参数保存失败，无法写入配置文件：%1\n原因：%2")
        .arg(QDir::toNativeSeparators(path), writeFailureReason(path));
}
