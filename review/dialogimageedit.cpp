/*
 * Lets the operator paint over a selection of a sheet image. loadSelection reads the file in grey
 * and shows the selection on the label, and exec refuses to open when that fails. accept reads the
 * file again, burns the label's strokes into the same selection with burnStrokes, and writes the
 * whole image back as a JPEG at quality 100. Only after that write succeeds is the pen copied into
 * the public fields and the settings file. editArea is a view into sheetImage, so drawing into it
 * changes sheetImage.
 */
#include "dialogimageedit.h"
#include "ui_dialogimageedit.h"

#include "imageconvert.h"
#include "imagefile.h"
#include "messagebox.h"
#include "settingswriter.h"

#include <QPixmap>
#include <QRegularExpressionValidator>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// The colour combo's text for a white pen; any other text is taken as black in setCursorParams.
const QString kWhite = QStringLiteral("白色");
// OpenCV's limit for a line's thickness.
constexpr int kMaxThickness = 32767;

// The selection cut back to the image; empty when none of it is inside.
QRect areaIn(const QRect &selection, const cv::Mat &image)
{
    // Example: selection (900,0,200,100) on a 1000-pixel-wide image gives (900,0,100,100). A
    // selection wholly outside the image, or an empty image, gives an empty rect.
    return image.empty() ? QRect() : selection.intersected(QRect(0, 0, image.cols, image.rows));
}

} // namespace

DialogImageEdit::DialogImageEdit(const QString &imagePath, const QRect &selection, int penGrey, int penWidth,
                                 const QString &iniPath, QWidget *parent)
    : QDialog(parent), imagePath(imagePath), imageEditColor(penGrey), imageEditWidth(penWidth),
      ui(new Ui::DialogImageEdit), m_selection(selection), m_iniPath(iniPath)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Offers the odd widths 5 to 99, 48 items in all.
    for (int width = 5; width <= 99; width += 2)
        ui->comboBoxWidth->addItem(QString::number(width));
    // Typed widths up to four digits are accepted, so 0 to 9999; chosenWidth raises 0 to 1.
    ui->comboBoxWidth->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,4}")), ui->comboBoxWidth));
    // The label is handed the combos' current pen whenever it reports the pointer entering, and
    // once more when the dialog is shown.
    connect(ui->labelImage, &MyImageEditLabel::pointerEntered, this, &DialogImageEdit::setCursorParams);
    connect(ui->toolButtonUndo, &QToolButton::clicked, this, &DialogImageEdit::undoStroke);
    connect(ui->pushButtonOK, &QPushButton::clicked, this, &DialogImageEdit::accept);
}

DialogImageEdit::~DialogImageEdit()
{
    delete ui;
}

bool DialogImageEdit::loadSelection(QString *error)
{
    // error is written without a null check, so callers must pass a string.
    if (imagePath.isEmpty()) {
        *error = QStringLiteral("没有可编辑的图片");
        return false;
    }
    sheetImage = ImageFile::read(imagePath, cv::IMREAD_GRAYSCALE, error);
    if (sheetImage.empty())
        return false;
    m_editRect = areaIn(m_selection, sheetImage);
    if (m_editRect.isEmpty()) {
        *error = QStringLiteral("选择区域不在图片内");
        return false;
    }
    // A cv::Mat region header: it shares sheetImage's pixels and copies none.
    editArea = sheetImage(cv::Rect(m_editRect.x(), m_editRect.y(), m_editRect.width(), m_editRect.height()));
    // copy() gives the pixmap its own pixels, independent of the buffer matToQImage returns.
    ui->labelImage->setPixmap(QPixmap::fromImage(matToQImage(editArea).copy()));
    return true;
}

int DialogImageEdit::exec()
{
    QString error;
    // The dialog never appears on failure; the warning goes to the parent, and callers see
    // Rejected as for a cancel.
    if (!loadSelection(&error)) {
        MessageBox::warning(parentWidget(), QStringLiteral("提示"), error);
        return QDialog::Rejected;
    }
    return QDialog::exec();
}

void DialogImageEdit::showEvent(QShowEvent *event)
{
    // Only the greys 0 and 255 select a colour; any other value leaves the combo as the form set
    // it.
    if (imageEditColor == 0)
        ui->comboBoxColor->setCurrentText(QStringLiteral("黑色"));
    else if (imageEditColor == 255)
        ui->comboBoxColor->setCurrentText(kWhite);
    ui->comboBoxWidth->setCurrentText(QString::number(imageEditWidth));
    setCursorParams();
    QDialog::showEvent(event);
}

int DialogImageEdit::chosenWidth() const
{
    // The field takes any four digits; a line needs at least one pixel.
    return std::max(ui->comboBoxWidth->currentText().toInt(), 1);
}

void DialogImageEdit::setCursorParams()
{
    const int grey = ui->comboBoxColor->currentText() == kWhite ? 255 : 0;
    ui->labelImage->setPen(grey, chosenWidth());
}

void DialogImageEdit::undoStroke()
{
    ui->labelImage->undoStroke();
}

void DialogImageEdit::burnStrokes(cv::Mat &area, const QList<QList<QPoint>> &strokes, const QList<int> &greys,
                                  const QList<int> &widths)
{
    // greys and widths are indexed in step with strokes and need at least as many entries.
    for (int i = 0; i < strokes.size(); ++i) {
        const QList<QPoint> &stroke = strokes.at(i);
        const cv::Scalar grey = cv::Scalar::all(greys.at(i));
        const int width = std::clamp(widths.at(i), 1, kMaxThickness);
        // One point, or two equal points, is drawn as a square. Width 25 gives half 12 and a
        // square from p-12 to p+12, 25 pixels a side; width 24 also gives 25. An empty stroke
        // draws nothing, because the line loop below does not run.
        if (stroke.size() == 1 || (stroke.size() == 2 && stroke.first() == stroke.last())) {
            const QPoint p = stroke.first();
            const int half = width / 2;
            cv::rectangle(area, cv::Point(p.x() - half, p.y() - half), cv::Point(p.x() + half, p.y() + half), grey,
                          cv::FILLED, cv::LINE_8);
            continue;
        }
        for (int k = 1; k < stroke.size(); ++k) {
            cv::line(area, cv::Point(stroke.at(k - 1).x(), stroke.at(k - 1).y()),
                     cv::Point(stroke.at(k).x(), stroke.at(k).y()), grey, width, cv::LINE_8);
        }
    }
}

void DialogImageEdit::accept()
{
    // The file again, as it is now: the strokes go into its present pixels.
    QString error;
    sheetImage = ImageFile::read(imagePath, cv::IMREAD_GRAYSCALE, &error);
    const QRect area = areaIn(m_selection, sheetImage);
    // An empty error with a readable file means the selection no longer lies inside the file's
    // image; the dialog stays open.
    if (sheetImage.empty() || area.isEmpty()) {
        MessageBox::warning(this, QStringLiteral("提示"),
                            error.isEmpty() ? QStringLiteral("选择区域不在图片内") : error);
        return;
    }
    m_editRect = area;
    editArea = sheetImage(cv::Rect(area.x(), area.y(), area.width(), area.height()));
    const MyImageEditLabel *canvas = ui->labelImage;
    burnStrokes(editArea, canvas->strokes, canvas->strokeGreys, canvas->strokeWidths);
    // On a failed write the dialog stays open and the pen is not stored.
    if (!ImageFile::write(imagePath, sheetImage, {cv::IMWRITE_JPEG_QUALITY, 100}, &error)) {
        MessageBox::warning(this, QStringLiteral("提示"), error);
        return;
    }

    // The colour is taken from the index here, so white must stay the combo's first item.
    imageEditColor = ui->comboBoxColor->currentIndex() == 0 ? 255 : 0;
    imageEditWidth = chosenWidth();
    saveEditSettings();
    QDialog::accept();
}

void DialogImageEdit::saveEditSettings()
{
    SettingsWriter settings(m_iniPath);
    settings.setValue(QStringLiteral("ImageEdit/Color"), QString::number(imageEditColor));
    settings.setValue(QStringLiteral("ImageEdit/Width"), QString::number(imageEditWidth));
    // The edited image is saved already; only the pen is not kept.
    QString reason;
    // A failed save only warns; accept still closes the dialog.
    if (!settings.save(&reason))
        MessageBox::warning(this, QStringLiteral("提示"),
                            SettingsWriter::failedMessage(settings.fileName(), reason));
}
