// The station's settings file "Pellwyn.ini" beside the program: read once
// into the scan form, its Main group written back at every batch start.

#include "formscan.h"
#include "messagebox.h"
#include "settingswriter.h"
#include "ui_formscan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

// Function-local static, so the override lasts for the whole run; an empty value means no
// override.
QString &settingsPathOverride()
{
    static QString path;
    return path;
}

// Integers are read as text first, so anything that is not one reads as 0.
int readInt(const QSettings &settings, const QString &key, const QString &fallback)
{
    // The value is taken as text and converted whole, so a missing key gives the fallback's number
    // ("6" gives 6, an empty fallback gives 0), and text such as "6a" gives 0.
    return settings.value(key, fallback).toString().toInt();
}

} // namespace

QString FormScan::settingsFilePath()
{
    // Once setSettingsFilePathForTesting has stored a non-empty path, every later load and save
    // uses it instead of Pellwyn.ini in the program's folder.
    if (!settingsPathOverride().isEmpty())
        return settingsPathOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Pellwyn.ini");
}

void FormScan::setSettingsFilePathForTesting(const QString &path)
{
    settingsPathOverride() = path;
}

void FormScan::loadSettings()
{
    // startProblem checks the path with native separators, and its message shows it the same way.
    const QString path = QDir::toNativeSeparators(settingsFilePath());
    const QString problem = SettingsWriter::startProblem(path);
    // With no file, the warning is shown and nothing is read, so the form and every member keep
    // the values they already had.
    if (!QFileInfo(path).isFile()) {
        warn(problem);
        return;
    }
    QSettings settings(path, QSettings::IniFormat);
    // A problem found for an existing file does not stop the load below, so the form is filled
    // before the queued exit is reached.
    if (!problem.isEmpty()) {
        warn(problem);
        // Takes effect once the event loop runs; the form is built meanwhile.
        QMetaObject::invokeMethod(qApp, "exit", Qt::QueuedConnection, Q_ARG(int, 0));
    }
    // The codec is set before the first value is read.
    settings.setIniCodec("UTF-8");

    ui->pushButtonHide->show();
    ui->widgetMain->show();
    ui->pushButtonShow->hide();
    ui->widget_2->hide();

    savePath = settings.value(QStringLiteral("Main/SavePath"), QString()).toString();
    namePrefix = settings.value(QStringLiteral("Main/NamePrefix"), QString()).toString();
    // When the combo box has no entry for the number read, numberLength keeps that number while
    // the box keeps its current choice, and saveSettings later writes the box's text.
    numberLength = readInt(settings, QStringLiteral("Main/NumberLegnth"), QStringLiteral("6"));
    const int lengthIndex = ui->comboBoxLength->findText(QString::number(numberLength));
    if (lengthIndex >= 0)
        ui->comboBoxLength->setCurrentIndex(lengthIndex);
    rotateTop = readInt(settings, QStringLiteral("Main/RotateTop"), QString());
    rotateBottom = readInt(settings, QStringLiteral("Main/RotateBottom"), QString());

    ui->lineEditImageSavePath->setText(savePath);
    ui->lineEditNamePrefix->setText(namePrefix);

    ui->comboBoxFormat->setCurrentIndex(readInt(settings, QStringLiteral("Main/ImageFormat"), QStringLiteral("0")));
    // formatChange runs on the chosen entry before imageFormat copies the box's text.
    formatChange(ui->comboBoxFormat->currentText());
    imageFormat = ui->comboBoxFormat->currentText();

    imageQuality = readInt(settings, QStringLiteral("Main/ImageQuality"), QStringLiteral("50"));
    ui->labelQuality->setText(QString::number(imageQuality));
    ui->horizontalSliderQuality->setValue(imageQuality);

    ui->comboBoxRotateFlagTop->setCurrentIndex(rotateTop);
    ui->comboBoxRotateFlagBottom->setCurrentIndex(rotateBottom);

    // Any nonzero integer counts as on; "true" or "yes" read as 0 and so count as off.
    tiffLzw = readInt(settings, QStringLiteral("Main/TiffLZW"), QStringLiteral("0")) != 0;
    ui->checkBoxTIFFLZW->setChecked(tiffLzw);
    isAvision = readInt(settings, QStringLiteral("Other/IsAvision"), QStringLiteral("0")) != 0;
    showStopScanButton = readInt(settings, QStringLiteral("Other/ShowStopScanButton"), QStringLiteral("0")) != 0;
    uploadSetting = readInt(settings, QStringLiteral("Other/Upload"), QStringLiteral("0")) != 0;
}

void FormScan::saveSettings()
{
    // The Main values come from the widgets, not from the members, and are saved in one go; a
    // failed save only warns.
    SettingsWriter settings(settingsFilePath());
    settings.setValue(QStringLiteral("Main/SavePath"), ui->lineEditImageSavePath->text());
    settings.setValue(QStringLiteral("Main/NamePrefix"), ui->lineEditNamePrefix->text());
    settings.setValue(QStringLiteral("Main/NumberLegnth"), ui->comboBoxLength->currentText());
    settings.setValue(QStringLiteral("Main/ImageFormat"), ui->comboBoxFormat->currentIndex());
    // Quality is stored as the label's text, which loadSettings sets from the same number it gives
    // the slider.
    settings.setValue(QStringLiteral("Main/ImageQuality"), ui->labelQuality->text());
    settings.setValue(QStringLiteral("Main/RotateTop"), ui->comboBoxRotateFlagTop->currentIndex());
    settings.setValue(QStringLiteral("Main/RotateBottom"), ui->comboBoxRotateFlagBottom->currentIndex());
    settings.setValue(QStringLiteral("Main/TiffLZW"), ui->checkBoxTIFFLZW->isChecked() ? 1 : 0);
    QString reason;
    if (!settings.save(&reason))
        warn(SettingsWriter::failedMessage(settings.fileName(), reason));
}
