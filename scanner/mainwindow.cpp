/*
 * Builds the main window with the scan form on the left and the image form on the right of a
 * horizontal splitter, plus a status bar holding the status form. Closing asks the operator first.
 * Once the operator confirms, the scanner is closed before the window goes, and after a running
 * batch the operator is told which page to scan from next.
 */
#include "mainwindow.h"

#include "formimage.h"
#include "formscan.h"
#include "formstatusbar.h"
#include "messagebox.h"
#include "settingswriter.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QSplitter>
#include <QStatusBar>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("答卷扫描 Pellwyn 版本 %1").arg(QStringLiteral("1.0")));

    formScan = new FormScan(this);
    formImage = new FormImage(this);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(4);
    splitter->addWidget(formScan);
    splitter->addWidget(formImage);
    // Extra width is shared 2 to 8 between the scan form and the image form.
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 8);
    setCentralWidget(splitter);

    auto *bar = new QStatusBar(this);
    formStatusBar = new FormStatusBar();
    // The status form is created without a parent; adding it to the bar reparents it, so the bar
    // owns it.
    bar->addWidget(formStatusBar, 0);
    setStatusBar(bar);

    showMaximized();
}

QString MainWindow::settingsFileProblem(const QString &iniPath)
{
    return SettingsWriter::startProblem(iniPath);
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Whether a batch was running is read before closeScanner, so the closing message still
    // follows the state at the moment of the question.
    const bool scanning = formScan && formScan->batchRunning();
    const QString question = scanning ? QStringLiteral("扫描正在进行。退出前将停止进纸，并保存扫描仪已经送出的答卷，"
                                                       "这可能需要一些时间。确定退出程序吗？")
                                      : QStringLiteral("确定退出程序吗？");
    // No is the default button, so pressing Enter keeps the program open.
    const auto answer = MessageBox::question(this, QStringLiteral("提示"), question,
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    // Pages on their way from the feeder are written before the window goes,
    // and the source and the manager are closed while it can still show
    // that the scanner is working.
    if (formScan)
        formScan->closeScanner();
    if (scanning) {
        MessageBox::withButtonTexts(this, QMessageBox::Information, QStringLiteral("提示"),
                                    QStringLiteral("扫描已停止。第 %1 页及以后的页面没有保存，下次请从第 %1 页起扫描。")
                                        .arg(formScan->startNumber),
                                    {{QMessageBox::Ok, QStringLiteral("确定")}});
    }
    event->accept();
}
