/*
 * Builds the answer to the version argument and the reason a start is refused.
 */
#include "startup.h"

#include "settingswriter.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace Startup {

QByteArray versionJson()
{
    QJsonObject version;
    version.insert(QStringLiteral("version_code"), 2025052800);
    version.insert(QStringLiteral("version_name"), QStringLiteral("4.2"));
    return QString::fromUtf8(QJsonDocument(version).toJson(QJsonDocument::Compact)).toLocal8Bit();
}

QString refusal(const QString &applicationDir, int runningInstances)
{
    // Checked first, so a second instance is refused without the ini file being examined.
    if (runningInstances > 1)
        return QStringLiteral("程序已经在运行了！");
    return SettingsWriter::startProblem(QDir::toNativeSeparators(applicationDir + QStringLiteral("/Ardentiq.ini")));
}

} // namespace Startup
