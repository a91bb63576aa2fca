/*
 * A tips dialog shown before scanning. The operator picks a scan type, a count of pages to skip
 * and whether the feeder stops when processing fails. When the ini file exists, the constructor
 * fills the type and the feeder choice from it. accept copies all three choices into the public
 * fields and writes the type and the feeder choice back. The skip count is never stored, so it
 * starts from the spin box's own value each time.
 */
#include "dialogscanandprocesstips.h"
#include "ui_dialogscanandprocesstips.h"

#include "mainwindow.h"
#include "messagebox.h"
#include "settingswriter.h"

#include <QFileInfo>
#include <QSettings>

DialogScanAndProcessTips::DialogScanAndProcessTips(QWidget *parent, int pagesPerSheet)
    : QDialog(parent), ui(new Ui::DialogScanAndProcessTips)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // A count of 0 keeps the range set in the form; 4 pages per sheet gives 0 to 3.
    if (pagesPerSheet != 0)
        ui->spinBox->setRange(0, pagesPerSheet - 1);
    connect(ui->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { ui->widget->setVisible(index == 1); });
    connect(ui->pushButtonOK, &QPushButton::clicked, this, &DialogScanAndProcessTips::accept);

    ui->widget->hide();
    const QString ini = MainWindow::iniPath();
    if (QFileInfo::exists(ini)) {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setIniCodec("UTF-8");
        scanType = settings.value(QStringLiteral("Scan/Type"), QStringLiteral("0")).toInt();
        // Any stored type other than 0 selects the second entry and shows its extra widget.
        ui->comboBox->setCurrentIndex(scanType != 0 ? 1 : 0);
        ui->widget->setVisible(scanType != 0);
        stopFeederOnFailure = settings.value(QStringLiteral("Scan/ProcessFailedThenStopFeeder"), QStringLiteral("0")).toInt();
        ui->checkBoxProcessFailedThenStopFeeder->setChecked(stopFeederOnFailure == 1);
    }
}

DialogScanAndProcessTips::~DialogScanAndProcessTips()
{
    delete ui;
}

void DialogScanAndProcessTips::accept()
{
    scanType = ui->comboBox->currentIndex();
    skipPageCount = ui->spinBox->value();
    stopFeederOnFailure = ui->checkBoxProcessFailedThenStopFeeder->isChecked() ? 1 : 0;
    SettingsWriter settings(MainWindow::iniPath());
    settings.setValue(QStringLiteral("Scan/Type"), scanType);
    settings.setValue(QStringLiteral("Scan/ProcessFailedThenStopFeeder"), stopFeederOnFailure);
    // The scan goes on with the choice made; only its keeping failed.
    QString reason;
    if (!settings.save(&reason))
        MessageBox::warning(this, QStringLiteral("提示"), SettingsWriter::failedMessage(settings.fileName(), reason));
    QDialog::accept();
}
