/*
 * Wraps the wait form. Its push button emits stopRequested, setStopButtonVisible shows or hides
 * that button, and Escape is ignored.
 */
#include "dialogwait.h"

#include "ui_dialogwait.h"

#include <QKeyEvent>

DialogWait::DialogWait(QWidget *parent) : QDialog(parent), ui(new Ui::DialogWait)
{
    ui->setupUi(this);
    connect(ui->pushButton, &QPushButton::clicked, this, &DialogWait::stopRequested);
}

DialogWait::~DialogWait()
{
    delete ui;
}

void DialogWait::setStopButtonVisible(bool visible)
{
    ui->pushButton->setVisible(visible);
}

void DialogWait::keyPressEvent(QKeyEvent *event)
{
    // The box ends with the batch, never by a key.
    if (event->key() == Qt::Key_Escape) {
        // The key is ignored rather than passed to QDialog, whose handler would reject and close
        // the box on Escape.
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}
