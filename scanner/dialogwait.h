#pragma once
// The box shown over the station while a batch is transferred; its optional
// button asks the source to stop feeding sheets.

#include <QDialog>

namespace Ui
{
class DialogWait;
}

class DialogWait : public QDialog
{
    Q_OBJECT

public:
    explicit DialogWait(QWidget *parent = nullptr);
    ~DialogWait() override;

    void setStopButtonVisible(bool visible);
    Ui::DialogWait *form() const { return ui; }

signals:
    // The stop button: the scan form asks the feeder to stop.
    void stopRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Ui::DialogWait *ui;
};
