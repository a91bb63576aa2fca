/*
 * Shows one image file in a label that can zoom, fit and turn it. The file is kept whole in
 * fullImage and shown as shownImage, scaled by scale, which carries over when another file is
 * loaded. Ctrl with the wheel zooms in steps of 1.1, between 300 pixels wide and five times the
 * full width. The Ctrl state is tracked by grabbing the keyboard while the pointer is over the
 * label. Turning rewrites the file on disk through rotateImageFile and then reloads it.
 */
#include "mylabel.h"

#include "savedfile.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QKeyEvent>
#include <QSaveFile>
#include <QTransform>
#include <QWheelEvent>

#include <cerrno>

#include <climits>

namespace {

// With a 1000-pixel image at scale 1, one step in shows it 1100 wide; the upper limit is 5000 wide
// and the floor is 300 wide.
constexpr float kZoomStep = 1.1f;
constexpr int kMaxZoomFactor = 5;
constexpr int kMinShownWidth = 300;

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QImage readImage(const QString &path)
{
    QImageReader reader(path);
    // The format comes from the file's bytes, so a file whose suffix does not match its content is
    // still read.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

bool rotateImageFile(const QString &path, int angle, int quality, QString *error)
{
    const QImage image = readImage(path);
    if (image.isNull())
        return fail(error, QStringLiteral("无法读取图片：%1").arg(path));
    const QImage turned = image.transformed(QTransform().rotate(angle), Qt::FastTransformation);

    // The file is written back in the format its lowercase suffix names, so "PAGE.JPG" is written
    // as jpg whatever format was read.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return fail(error, QStringLiteral("无法保存图片：%1\n不支持的图片格式").arg(path));
    // The turned image goes to a temporary file beside the original, which
    // it replaces only once completely written.
    QSaveFile out(path);
    QString why;
    if (!SavedFile::open(out, &why))
        return fail(error, QStringLiteral("无法保存图片：%1\n%2").arg(path, why));
    QImageWriter writer(&out, format);
    writer.setQuality(quality);
    errno = 0;
    if (!writer.write(turned))
        return fail(error, QStringLiteral("无法保存图片：%1\n%2").arg(path, SavedFile::cancel(out, writer.errorString())));
    if (!SavedFile::commit(out, &why))
        return fail(error, QStringLiteral("无法保存图片：%1\n%2").arg(path, why));
    return true;
}

MyLabel::MyLabel(QWidget *parent) : QLabel(parent) {}

void MyLabel::showScaledToWidth(int width)
{
    // A width of 0 or less would give an empty image, so 1 pixel is the floor.
    shownImage = fullImage.scaledToWidth(qMax(1, width), Qt::FastTransformation);
    setPixmap(QPixmap::fromImage(shownImage));
}

void MyLabel::loadImage(const QString &path)
{
    // canLoad blocks a nested load while one is running; a file that cannot be read leaves the
    // previous image shown and sends no signal.
    if (!canLoad)
        return;
    canLoad = false;
    filePath = path;
    fullImage = readImage(path);
    if (fullImage.isNull()) {
        canLoad = true;
        return;
    }
    showScaledToWidth(int(float(fullImage.width()) * scale));
    canLoad = true;

    const QFileInfo info(path);
    // The signal is sent only for an existing regular file, with its size cut to INT_MAX to fit an
    // int.
    if (info.exists() && info.isFile())
        emit signalRotate(fullImage.width(), fullImage.height(), int(qMin<qint64>(info.size(), INT_MAX)));
}

bool MyLabel::rotateImage(int angle, int quality)
{
    lastError.clear();
    if (!rotateImageFile(filePath, angle, quality, &lastError))
        return false;
    // Reloading from disk shows the turned file and sends its new size and byte count.
    loadImage(filePath);
    return true;
}

void MyLabel::zoomIn()
{
    if (fullImage.isNull())
        return;
    const int width = int(float(fullImage.width()) * scale * kZoomStep);
    // The step is refused, and scale kept, when the new width would pass five times the full
    // width.
    if (width > kMaxZoomFactor * fullImage.width())
        return;
    scale *= kZoomStep;
    showScaledToWidth(width);
}

void MyLabel::zoomOut()
{
    if (fullImage.isNull())
        return;
    const int width = int(scale * float(fullImage.width()) / kZoomStep);
    // In the same way no step goes below 300 pixels: with a 1000-pixel image at scale 0.3 the next
    // step out would be 272 wide and is refused.
    if (width < kMinShownWidth)
        return;
    scale /= kZoomStep;
    showScaledToWidth(width);
}

void MyLabel::showFullSize()
{
    if (fullImage.isNull())
        return;
    scale = 1.0f;
    shownImage = fullImage.copy();
    setPixmap(QPixmap::fromImage(shownImage));
}

void MyLabel::fitToSize(int width, int height)
{
    if (fullImage.isNull())
        return;
    // The image is first fitted to the width; if that makes it taller than the space, it is fitted
    // to the height instead and scale follows that side.
    shownImage = fullImage.scaledToWidth(qMax(1, width), Qt::FastTransformation);
    scale = float(width) / float(fullImage.width());
    if (shownImage.height() > height) {
        shownImage = fullImage.scaledToHeight(qMax(1, height), Qt::FastTransformation);
        scale = float(height) / float(fullImage.height());
    }
    setPixmap(QPixmap::fromImage(shownImage));
}

void MyLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        setCursor(Qt::ClosedHandCursor);
    // Left unaccepted, so the scroll area behind pans the image.
    QLabel::mousePressEvent(event);
}

void MyLabel::mouseReleaseEvent(QMouseEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QLabel::mouseReleaseEvent(event);
}

void MyLabel::wheelEvent(QWheelEvent *event)
{
    if (!ctrlDown)
        return;
    // A wheel turned away from the user zooms in; a turn toward the user, or one with no vertical
    // part, zooms out.
    if (event->angleDelta().y() > 0)
        zoomIn();
    else
        zoomOut();
}

void MyLabel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Control)
        ctrlDown = true;
    QLabel::keyPressEvent(event);
}

void MyLabel::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Control)
        ctrlDown = false;
    QLabel::keyReleaseEvent(event);
}

void MyLabel::enterEvent(QEvent *event)
{
    // While the pointer is over the label it takes every key press, so Ctrl is seen even when the
    // label has no focus.
    grabKeyboard();
    QLabel::enterEvent(event);
}

void MyLabel::leaveEvent(QEvent *event)
{
    releaseKeyboard();
    // A Ctrl released elsewhere never reaches the label.
    ctrlDown = false;
    QLabel::leaveEvent(event);
}
