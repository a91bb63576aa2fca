// The station's preview: loading, zoom limits, Ctrl+wheel, fitting, rotation
// of the shown file on disk (and a failed rewrite leaving it intact), and the
// status bar's texts.

#include "formimage.h"
#include "formstatusbar.h"
#include "messagebox.h"
#include "mylabel.h"
#include "omrresources.h"
#include "quadrantimage.h"
#include "myscrollarea.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>
#include "testutil.h"

namespace {

// Encodes the image into an in-memory buffer with QImageWriter at the given quality, so a test can
// compare the result byte for byte with a file on disk. A quality of -1 keeps the writer's
// default. The result of write is not checked, so a failed encode comes back as an empty array.
QByteArray encoded(const QImage &image, const QByteArray &format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

using TestUtil::fileBytes;
using TestUtil::writeFile;

// Turns the label's pixmap back into an image, so tests can check what is actually on screen
// rather than the label's shownImage or fullImage fields. A label with no pixmap gives a null
// image.
QImage pixmapImage(const QLabel *label)
{
    return label->pixmap(Qt::ReturnByValue).toImage();
}

} // namespace

// Each test gets a fresh form from init and loses it in cleanup, so the zoom factor, the loaded
// file and recorded boxes never carry over from one test to the next.
class PreviewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initOmrResources(); }
    void init();
    void cleanup();

    void testForm();
    void testLoad();
    void testLoadFailureKeepsPicture();
    void testZoomLimits();
    void testFit_data();
    void testFit();
    void testFactorCarriesOver();
    void testCtrlWheel();
    void testRotateButtons_data();
    void testRotateButtons();
    void testRotateKeepsDepth_data();
    void testRotateKeepsDepth();
    void testRotateFailureKeepsFile_data();
    void testRotateFailureKeepsFile();
    void testSizeText_data();
    void testSizeText();
    void testStatusBar();

private:
    QString page(const QString &name, const QImage &image);
    QToolButton *button(const char *name) { return m_form->findChild<QToolButton *>(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_window;
    FormImage *m_form = nullptr;
    MyLabel *m_label = nullptr;
    // The form's imageQuality callback reads this when it saves, so a test can change it after
    // init. The 37 set in testRotateButtons differs from this default, so the rewritten bytes show
    // which value was used.
    int m_quality = 50;
    // Records message boxes instead of showing them, so failure paths can be checked without a
    // modal dialog stopping the run.
    std::unique_ptr<MessageBoxRecorder> m_boxes;
};

void PreviewTest::init()
{
    // A new temporary folder for each test keeps names such as page.png from meeting a file left
    // by an earlier test.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_window = std::make_unique<QWidget>();
    // The window owns the form, and through it the label; m_form and m_label are plain pointers
    // that are valid only until cleanup destroys the window.
    m_form = new FormImage(m_window.get());
    // The lambda captures this and reads m_quality on every call instead of copying the value it
    // has now.
    m_form->imageQuality = [this] { return m_quality; };
    m_label = m_form->label;
    m_window->resize(800, 600);
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

void PreviewTest::cleanup()
{
    // The recorder goes first, then the window with the form and label, and the temporary folder
    // last, after the widgets that used its paths are gone.
    m_boxes.reset();
    m_window.reset();
    m_dir.reset();
}

QString PreviewTest::page(const QString &name, const QImage &image)
{
    // Native separators give the path in the form the label stores in filePath, which testLoad
    // compares exactly.
    const QString path = QDir::toNativeSeparators(m_dir->filePath(name));
    // QImage::save picks the format from the suffix, so the name chooses jpg, png, tif or bmp.
    // qFatal ends the whole run, not just one test, when a page cannot be written.
    if (!image.save(path))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void PreviewTest::testForm()
{
    QCOMPARE(m_label->text(), QStringLiteral("等待加载图片……"));
    QCOMPARE(m_form->findChild<MyScrollArea *>(QStringLiteral("scrollArea"))->widget(), static_cast<QWidget *>(m_label));
    QCOMPARE(m_form->findChild<MyScrollArea *>(QStringLiteral("scrollArea"))->variant(), MyScrollArea::Variant::Scanner);
    const char *names[] = {"toolButtonZoomIn", "toolButtonZoomOut", "toolButtonOriginal", "toolButtonFit",
                           "toolButtonRotate180", "toolButtonRotateRight", "toolButtonRotateLeft", "toolButtonAbout"};
    // Each of the eight toolbar buttons must exist, carry an icon and be a flat 24-by-24
    // auto-raise button.
    for (const char *name : names) {
        QToolButton *b = button(name);
        QVERIFY2(b, name);
        QVERIFY2(!b->icon().isNull(), name);
        QCOMPARE(b->iconSize(), QSize(24, 24));
        QVERIFY(b->autoRaise());
    }
    // Before the first image nothing zooms or fits.
    button("toolButtonZoomIn")->click();
    button("toolButtonFit")->click();
    // Neither click changed the factor or produced a shown image, because there is no full image
    // to scale.
    QCOMPARE(m_label->scale, 1.0f);
    QVERIFY(m_label->shownImage.isNull());
}

void PreviewTest::testLoad()
{
    // The name has a space and non-ASCII characters, so loading must work from the path exactly as
    // given.
    const QString path = page(QStringLiteral("第 1 页.png"), quadrants(640, 320));
    // signalRotate carries width, height and file size in bytes; the spy checks that one
    // successful load sends it exactly once.
    QSignalSpy info(m_label, &MyLabel::signalRotate);
    m_label->loadImage(path);
    QCOMPARE(m_label->filePath, path);
    QCOMPARE(m_label->fullImage.size(), QSize(640, 320));
    QCOMPARE(pixmapImage(m_label).size(), QSize(640, 320));
    QVERIFY(m_label->canLoad);
    QCOMPARE(info.count(), 1);
    // The third value is the file's byte count on disk, narrowed to int to match the signal's
    // argument.
    QCOMPARE(info.first(), (QVariantList{640, 320, int(QFileInfo(path).size())}));
}

// A failed load still records the new path and clears fullImage, but keeps the old pixmap and
// sends no signalRotate. This holds both for a file that cannot be read and for one that does not
// exist.
void PreviewTest::testLoadFailureKeepsPicture()
{
    m_label->loadImage(page(QStringLiteral("good.png"), quadrants(400, 200)));
    const QString broken = m_dir->filePath(QStringLiteral("broken.png"));
    // The file has a .png name but text content, so the read fails on its content, not on a
    // missing file.
    QVERIFY(writeFile(broken, "not an image"));
    QSignalSpy info(m_label, &MyLabel::signalRotate);
    for (const QString &path : {broken, m_dir->filePath(QStringLiteral("missing.png"))}) {
        m_label->loadImage(path);
        QCOMPARE(m_label->filePath, path);
        QVERIFY(m_label->fullImage.isNull());
        QVERIFY(m_label->canLoad);
        // The previous picture stays on screen; zooming has nothing to work on.
        QCOMPARE(pixmapImage(m_label).size(), QSize(400, 200));
        button("toolButtonZoomIn")->click();
        // With fullImage null, the zoom button leaves the factor at 1.
        QCOMPARE(m_label->scale, 1.0f);
    }
    QCOMPARE(info.count(), 0);
}

void PreviewTest::testZoomLimits()
{
    m_label->loadImage(page(QStringLiteral("wide.png"), quadrants(1000, 400)));
    // Forty clicks are more than enough to reach the upper bound, so the extra clicks check that
    // the limit holds.
    for (int i = 0; i < 40; ++i)
        button("toolButtonZoomIn")->click();
    // Stops at the last step that stays within five times the image width.
    const int widest = m_label->shownImage.width();
    // For this 1000-pixel page the bound is 5000. The last width must fit under it, and one more
    // 1.1 step must pass it. For example, a width of 4595 would qualify, since 4595 × 1.1 ≈ 5054.
    QVERIFY2(widest <= 5000 && widest * 1.1 > 5000, qPrintable(QString::number(widest)));
    // The shown width equals scale times the full width, to within rounding.
    QVERIFY(qAbs(m_label->scale * 1000 - widest) < 2);
    const float top = m_label->scale;
    // One more click at the top changes neither the factor nor the displayed pixmap.
    button("toolButtonZoomIn")->click();
    QCOMPARE(m_label->scale, top);
    QCOMPARE(pixmapImage(m_label).width(), widest);

    // The original-size button restores a factor of exactly 1 and the unscaled 1000 by 400 image.
    button("toolButtonOriginal")->click();
    QCOMPARE(m_label->scale, 1.0f);
    QCOMPARE(m_label->shownImage.size(), QSize(1000, 400));

    for (int i = 0; i < 40; ++i)
        button("toolButtonZoomOut")->click();
    // Stops before the shown width would fall under 300 pixels.
    const int narrowest = m_label->shownImage.width();
    // This mirrors the upper check. The width is at least 300, and one more division by 1.1 would
    // drop it below 300. For example, 320 would be final, since 320 / 1.1 ≈ 291.
    QVERIFY2(narrowest >= 300 && narrowest / 1.1 < 300, qPrintable(QString::number(narrowest)));
    // Every step scales the full image, so the picture is still the page.
    QCOMPARE(corners(m_label->shownImage), (QStringList{"r", "g", "b", "w"}));
}

void PreviewTest::testFit_data()
{
    // Each row gives the page size, the box passed to fitToSize, and the expected shown size and
    // factor.
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("shown");
    QTest::addColumn<float>("scale");
    // The factor is the smaller of the two box-to-page ratios. Here 500/1000 = 0.5 and 100/400 =
    // 0.25, so 0.25 wins and the 1000x400 page shows as 250x100.
    QTest::newRow("wide page, low window: height decides") << QSize(1000, 400) << QSize(500, 100) << QSize(250, 100)
                                                            << 0.25f;
    QTest::newRow("width decides") << QSize(1000, 400) << QSize(500, 300) << QSize(500, 200) << 0.5f;
    // The width ratio is 600/300 = 2 and the height ratio is 450/900 = 0.5. The factor is
    // therefore 0.5, and the page shows as 150x450.
    QTest::newRow("tall page") << QSize(300, 900) << QSize(600, 450) << QSize(150, 450) << 0.5f;
}

void PreviewTest::testFit()
{
    QFETCH(QSize, image);
    QFETCH(QSize, box);
    QFETCH(QSize, shown);
    QFETCH(float, scale);
    m_label->loadImage(page(QStringLiteral("page.png"), quadrants(image.width(), image.height())));
    // fitToSize is given the box directly, with no scroll area or window size involved.
    m_label->fitToSize(box.width(), box.height());
    QCOMPARE(m_label->shownImage.size(), shown);
    // Both the shown image and the pixmap on screen must take the fitted size.
    QCOMPARE(pixmapImage(m_label).size(), shown);
    QCOMPARE(m_label->scale, scale);
}

// The zoom factor belongs to the label, not to a file. After two zoom-ins on one page, a second
// page is shown at the same factor, so its 600 pixels become int(600 × factor).
void PreviewTest::testFactorCarriesOver()
{
    m_label->loadImage(page(QStringLiteral("1.png"), quadrants(1000, 400)));
    button("toolButtonZoomIn")->click();
    button("toolButtonZoomIn")->click();
    const float factor = m_label->scale;
    // Two steps must have moved the factor clearly above 1; otherwise the carry-over check would
    // pass trivially.
    QVERIFY(factor > 1.2f);
    m_label->loadImage(page(QStringLiteral("2.png"), quadrants(600, 600)));
    QCOMPARE(m_label->scale, factor);
    QCOMPARE(m_label->shownImage.width(), int(600 * factor));
}

void PreviewTest::testCtrlWheel()
{
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_label->loadImage(page(QStringLiteral("page.png"), quadrants(1000, 400)));

    // Every synthetic wheel event carries the Control modifier. Whether it zooms therefore depends
    // only on the label's own ctrlDown flag, which follows key presses, key releases and leaving.
    auto wheel = [this](int dy) {
        const QPointF at(10, 10);
        QWheelEvent event(at, m_label->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, dy), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_label, &event);
    };

    // The keyboard reaches the label only while the pointer is over it.
    QEvent enter(QEvent::Enter);
    // Entering makes the label grab the keyboard, which is why the Ctrl press sent next reaches
    // it.
    QApplication::sendEvent(m_label, &enter);
    QCOMPARE(QWidget::keyboardGrabber(), static_cast<QWidget *>(m_label));
    QTest::keyPress(m_label, Qt::Key_Control);
    QVERIFY(m_label->ctrlDown);

    const struct {
        int dy;
        float scale;
    } steps[] = {{120, 1.1f}, {120, 1.1f * 1.1f}, {-120, 1.1f}, {0, 1.0f}};
    for (const auto &step : steps) {
        wheel(step.dy);
        // Floats from repeated multiplication and division are compared within a small tolerance,
        // not exactly.
        QVERIFY2(qAbs(m_label->scale - step.scale) < 1e-4f, qPrintable(QString::number(step.dy)));
    }

    QTest::keyRelease(m_label, Qt::Key_Control);
    QVERIFY(!m_label->ctrlDown);
    // The event still carries Ctrl as a modifier, yet after the release the factor stays at 1.
    wheel(120);
    QCOMPARE(m_label->scale, 1.0f);

    QTest::keyPress(m_label, Qt::Key_Control);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m_label, &leave);
    // Leaving drops the keyboard grab, so no release reaches the label. The wheel below shows that
    // leaving itself cleared ctrlDown.
    QVERIFY(QWidget::keyboardGrabber() != m_label);
    // A Ctrl let go outside the label cannot leave it zooming.
    wheel(120);
    QCOMPARE(m_label->scale, 1.0f);
}

void PreviewTest::testRotateButtons_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QStringList>("expected"); // top left, top right, bottom left, bottom right
    // A right turn moves the bottom-left corner to the top left, so the page's r,g / b,w corners
    // become b,r / w,g and 400x200 becomes 200x400. A half turn gives w,b / g,r.
    QTest::newRow("right, jpg") << QByteArray("toolButtonRotateRight") << "jpg" << QStringList{"b", "r", "w", "g"};
    QTest::newRow("left, jpg") << QByteArray("toolButtonRotateLeft") << "jpg" << QStringList{"g", "w", "r", "b"};
    QTest::newRow("half, png") << QByteArray("toolButtonRotate180") << "png" << QStringList{"w", "b", "g", "r"};
    QTest::newRow("right, tif") << QByteArray("toolButtonRotateRight") << "tif" << QStringList{"b", "r", "w", "g"};
}

void PreviewTest::testRotateButtons()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, suffix);
    QFETCH(QStringList, expected);
    // 37 differs from the default 50, so matching bytes can only come from the callback's value.
    m_quality = 37;
    const QString path = page(QStringLiteral("扫描 0001.") + suffix, quadrants(400, 200));
    m_label->loadImage(path);
    // The spy starts after the load, so it counts only the reload that follows the turn.
    QSignalSpy info(m_label, &MyLabel::signalRotate);

    // this-> is needed because the fetched QByteArray named button hides the member function.
    this->button(button.constData())->click();

    QCOMPARE(m_boxes->count(), 0);
    const QImage onDisk(path);
    // Only the 180-degree button keeps width and height as they were.
    const bool quarter = !button.contains("180");
    const QSize turned = quarter ? QSize(200, 400) : QSize(400, 200);
    QCOMPARE(onDisk.size(), turned);
    QCOMPARE(corners(onDisk), expected);
    if (suffix == QLatin1String("jpg")) {
        // Rewritten with the scan form's quality: the same bytes as encoding
        // the turned page at that quality.
        const QImage original = QImage(page(QStringLiteral("copy.jpg"), quadrants(400, 200)));
        const QImage expectedImage =
            original.transformed(QTransform().rotate(button.contains("Left") ? 270 : 90), Qt::FastTransformation);
        QCOMPARE(fileBytes(path), encoded(expectedImage, "jpg", 37));
    }
    // The preview shows the turned file and the status bar hears of it.
    QCOMPARE(m_label->fullImage.size(), turned);
    QCOMPARE(info.count(), 1);
    QCOMPARE(info.first(), (QVariantList{turned.width(), turned.height(), int(QFileInfo(path).size())}));
    // Apart from the helper copy, the folder holds only the page itself, so no temporary or backup
    // file remains from the rewrite.
    QStringList left = QDir(m_dir->path()).entryList(QDir::Files);
    left.removeAll(QStringLiteral("copy.jpg"));
    QCOMPARE(left, QStringList{QFileInfo(path).fileName()});
}

void PreviewTest::testRotateKeepsDepth_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("black and white tif") << "bw.tif" << int(QImage::Format_Mono);
    QTest::newRow("grey jpg") << "grey.jpg" << int(QImage::Format_Grayscale8);
    QTest::newRow("grey bmp") << "grey.bmp" << int(QImage::Format_Grayscale8);
}

void PreviewTest::testRotateKeepsDepth()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    // A scanned page keeps its bit depth when turned: a black-and-white
    // batch must not grow into grey files.
    QImage image = quadrants(64, 32).convertToFormat(QImage::Format(format), Qt::ThresholdDither);
    const QString path = page(name, image);
    // The expected depth is read back from the saved file, so the check compares the file before
    // and after the turn, not the image in memory.
    const int depth = QImage(path).depth();
    m_label->loadImage(path);
    button("toolButtonRotateRight")->click();
    const QImage turned(path);
    // A right turn makes the 64x32 page 32x64.
    QCOMPARE(turned.size(), QSize(32, 64));
    QCOMPARE(turned.depth(), depth);
}

void PreviewTest::testRotateFailureKeepsFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message");
    // loads says whether the first load succeeds, so the failure lies either in writing or already
    // in reading.
    QTest::addColumn<bool>("loads");
    // JPEG holds at most 65500 pixels a side: the turned strip cannot be
    // written, after the new file was begun.
    QTest::newRow("write fails midway") << "strip.jpg" << encoded(quadrants(66000, 2), "png", -1)
                                        << QStringLiteral("无法保存图片：") << true;
    // The content loads, but no image writer handles the xyz suffix.
    QTest::newRow("no writer for the suffix") << "page.xyz" << encoded(quadrants(40, 20), "png", -1)
                                              << QStringLiteral("无法保存图片：") << true;
    // The file never loads, so the turn fails on reading and reports the read message.
    QTest::newRow("unreadable") << "page.jpg" << QByteArray("not an image") << QStringLiteral("无法读取图片：") << false;
}

void PreviewTest::testRotateFailureKeepsFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QFETCH(bool, loads);
    const QString path = m_dir->filePath(name);
    QVERIFY(writeFile(path, content));
    m_label->loadImage(path);
    QCOMPARE(!m_label->fullImage.isNull(), loads);
    QSignalSpy info(m_label, &MyLabel::signalRotate);

    button("toolButtonRotateRight")->click();

    // The original bytes must be untouched. Listing hidden files too shows that no temporary file
    // was left beside the page.
    QCOMPARE(fileBytes(path), content);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
    // The operator is told, and the preview is not reloaded.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    // The box text starts with the row's message followed directly by the path.
    QVERIFY2(m_boxes->last().text.startsWith(message + path), qPrintable(m_boxes->last().text));
    QCOMPARE(info.count(), 0);
    // Calling rotateImage directly fails the same way: it returns false, and lastError starts with
    // the same message.
    QVERIFY(!m_label->rotateImage(90, 50));
    QVERIFY(m_label->lastError.startsWith(message));
}

void PreviewTest::testSizeText_data()
{
    // Sizes below 1024 show whole bytes. Sizes below 1048576 show whole kilobytes, truncated, so
    // 1048575/1024 = 1023.999 shows as 1023 Kb. From 1048576 up, sizes show as megabytes with
    // three decimals.
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0 Byte";
    QTest::newRow("500") << 500 << "500 Byte";
    QTest::newRow("1023") << 1023 << "1023 Byte";
    QTest::newRow("1024") << 1024 << "1 Kb";
    QTest::newRow("153600") << 153600 << "150 Kb";
    QTest::newRow("1048575") << 1048575 << "1023 Kb";
    QTest::newRow("1048576") << 1048576 << "1.000 Mb";
    QTest::newRow("1.5 MiB") << 1572864 << "1.500 Mb";
    // The largest int, 2147483647 bytes, is 2047.999999 MiB, which rounds up to 2048.000 at three
    // decimals.
    QTest::newRow("largest") << 2147483647 << "2048.000 Mb";
}

void PreviewTest::testSizeText()
{
    QFETCH(int, size);
    QFETCH(QString, text);
    FormStatusBar bar;
    // Width and height are the same in every row, so each row checks the size text and that the
    // other labels show the numbers as given.
    bar.setFileInfo(2480, 3508, size);
    QCOMPARE(bar.labelSize->text(), text);
    QCOMPARE(bar.labelWidth->text(), QStringLiteral("2480"));
    QCOMPARE(bar.labelHeight->text(), QStringLiteral("3508"));
}

void PreviewTest::testStatusBar()
{
    FormStatusBar bar;
    // Object names and their expected starting texts are paired by index; the size label starts at
    // 0 Kb.
    const char *names[] = {"label", "labelCount", "label_3", "labelFilePath", "label_2",
                           "labelWidth", "label_4", "labelHeight", "label_5", "labelSize"};
    const QStringList texts{"数量", "0", "当前文件", "", "宽", "0", "高", "0", "大小", "0 Kb"};
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(bar.findChild<QLabel *>(names[i])->text(), texts[i]);
    QVERIFY(bar.labelCount->font().bold());

    bar.setCount(12);
    bar.setFilePath(QStringLiteral("/考试/扫描/0012.jpg"));
    QCOMPARE(bar.labelCount->text(), QStringLiteral("12"));
    QCOMPARE(bar.labelFilePath->text(), QStringLiteral("/考试/扫描/0012.jpg"));

    // A failed load keeps what the bar says about the last good file.
    connect(m_label, &MyLabel::signalRotate, &bar, &FormStatusBar::setFileInfo);
    m_label->loadImage(page(QStringLiteral("a.png"), quadrants(300, 100)));
    QCOMPARE(bar.labelWidth->text(), QStringLiteral("300"));
    // A missing file sends no signalRotate, so width and height keep the values from a.png.
    m_label->loadImage(m_dir->filePath(QStringLiteral("none.png")));
    QCOMPARE(bar.labelWidth->text(), QStringLiteral("300"));
    QCOMPARE(bar.labelHeight->text(), QStringLiteral("100"));
}

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
