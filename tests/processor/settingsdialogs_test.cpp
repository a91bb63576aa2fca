// The settings dialog and the threshold dialog against a real ini file in a
// temporary folder: loading, saving, refusals that must leave the file alone,
// and the binarisation preview on a small synthetic sheet.

#include "desktopopener.h"
#include "dialogscanandprocesstips.h"
#include "dialogsetting.h"
#include "dialogthreshold.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "myimage.h"
#include "mylabel.h"
#include "myrubberbandcontainer.h"
#include "settingsfile.h"
#include "settingswriter.h"

#include "fulldisk.h"
#include "testutil.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Looks up a widget by object name and by class at once, so a widget of the right name but another
// class counts as missing. A missing widget ends the whole test process through qFatal instead of
// handing back null, so no caller needs its own check before dereferencing.
template <typename T>
T *child(QWidget *parent, const char *name)
{
    T *widget = parent->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no widget %s", name);
    return widget;
}

// Shorthand for the many line-edit lookups below, with the same fatal stop when the name is not
// found.
QLineEdit *edit(QWidget *dialog, const char *name) { return child<QLineEdit>(dialog, name); }

// The 28 keys the settings dialog owns, in its save order.
const QStringList &dialogKeys()
{
    // A function-local static, built once on the first call, so the returned reference stays valid
    // for the rest of the process. testOkWithDefaultsWritesAllKeys walks it to prove that a plain
    // OK leaves every key present in the file.
    static const QStringList keys = {
        QStringLiteral("SettingAnchorAndProcess/ProcessType"),
        QStringLiteral("SettingAnchorAndProcess/SheetSizeErrorMargin"),
        QStringLiteral("SettingAnchorAndProcess/AnchorPointErrorMargin"),
        QStringLiteral("SettingAnchorAndProcess/MaxObjectFeaturePointCount"),
        QStringLiteral("SettingAnchorAndProcess/MaxSceneFeaturePointCount"),
        QStringLiteral("SettingAnchorAndProcess/MaxFeaturePointDistance"),
        QStringLiteral("SettingAnchorAndProcess/FeaturePointSearchLevel"),
        QStringLiteral("SettingAnchorAndProcess/FeaturePointSearchScale"),
        QStringLiteral("SettingAnchorAndProcess/MiniMatchFeaturePointCount"),
        QStringLiteral("SettingAnchorAndProcess/MatchAreaErrorMargin"),
        QStringLiteral("SettingAnchorAndProcess/IgnorAbsentMark"),
        QStringLiteral("SettingMarkPoint/CoverPercentageCode"),
        QStringLiteral("SettingMarkPoint/CoverPercentageAbsent"),
        QStringLiteral("SettingMarkPoint/CoverPercentageObject"),
        QStringLiteral("SettingMarkPoint/CoverPercentageOptional"),
        QStringLiteral("SettingImage/RedFilter"),
        QStringLiteral("SettingImage/SubjectImageFormatIndex"),
        QStringLiteral("SettingImage/SubjectImageQuality"),
        QStringLiteral("SettingImage/SubjectImagePNGCompressionLevel"),
        QStringLiteral("SettingImage/SubjectImageScaleDown"),
        QStringLiteral("SettingSheetUpload/SheetUploadTimeout"),
        QStringLiteral("SettingSheetUpload/SheetUpload"),
        QStringLiteral("SettingSheetUpload/EntireSheetUpload"),
        QStringLiteral("SettingSheetUpload/EntrieSheetPNGCompressionLevel"),
        QStringLiteral("SettingSheetUpload/LocalServer"),
        QStringLiteral("SettingSheetUpload/Address"),
        QStringLiteral("SettingSheetUpload/Password"),
        QStringLiteral("SettingOther/ExchangeNameWhenRowsExchange"),
    };
    // Each entry is a full "Group/Key" path, the same form that stored() hands to the settings
    // handle.
    return keys;
}

// A grey sheet: a left-to-right ramp with a dark filled bubble, so the
// automatic threshold and a fixed one give different pictures.
cv::Mat syntheticSheet()
{
    // Forty rows by sixty columns, one 8-bit channel. Each pixel is 120 plus twice its column plus
    // its row, so the ramp rises 2 per column and 1 per row: the top-left pixel is 120, and x =
    // 30, y = 10 gives 190.
    cv::Mat sheet(40, 60, CV_8UC1);
    for (int y = 0; y < sheet.rows; ++y)
        for (int x = 0; x < sheet.cols; ++x)
            sheet.at<uchar>(y, x) = uchar(120 + x * 2 + y);
    // A filled disc of value 40 centred at (20, 20) with radius 6. It sits far below the ramp's
    // values, so both algorithms turn it black; the two pictures differ only across the ramp.
    cv::circle(sheet, cv::Point(20, 20), 6, cv::Scalar(40), cv::FILLED);
    return sheet;
}

// Mirrors the dialog's two algorithms for the expected pictures. Algorithm 0 uses Otsu, which
// picks its own cut, so the threshold argument is ignored and 0 is passed. Any other value is a
// fixed cut with THRESH_BINARY: a pixel above the cut becomes 255 and the rest become 0. With a
// cut of 180, a pixel of 190 becomes 255 and a pixel of exactly 180 becomes 0.
cv::Mat binarised(const cv::Mat &grey, int algo, int threshold)
{
    cv::Mat out;
    if (algo == 0)
        cv::threshold(grey, out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    else
        cv::threshold(grey, out, threshold, 255, cv::THRESH_BINARY);
    return out;
}

// What a label shows, as an 8-bit grey image; empty when it shows no picture.
cv::Mat shownImage(QLabel *label)
{
    // A label that shows only text returns a null pixmap. That becomes an empty Mat, which is what
    // the unreadable-image test expects.
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull())
        return cv::Mat();
    // Converting to Grayscale8 lets the result be compared with the CV_8UC1 images built here.
    // Rows are copied one at a time because QImage pads each scan line to a multiple of four
    // bytes: a width of 30 gives 32 bytes per line, which a single block copy would carry into the
    // next row.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_Grayscale8);
    cv::Mat out(image.height(), image.width(), CV_8UC1);
    for (int y = 0; y < image.height(); ++y)
        memcpy(out.ptr(y), image.constScanLine(y), size_t(image.width()));
    return out;
}

bool sameImage(const cv::Mat &a, const cv::Mat &b)
{
    // Size and type are checked first because the element-wise != only works on matching matrices.
    // The != yields a mask of the differing pixels, and the images are equal when that mask has no
    // non-zero entry.
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

} // namespace

// Each test function runs against its own temporary folder and settings path, which init() sets up
// and cleanup() tears down. The private helpers read and write that file directly, bypassing the
// dialogs under test.
class SettingsDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function and before every data row of a data-driven one, so no state
    // carries over between rows.
    void init();
    // Undoes init() in reverse order after every test function and every data row.
    void cleanup();

    // DialogSetting
    void testLoadDefaultsFromEmptyFile();
    void testOkWithDefaultsWritesAllKeys();
    void testLoadShowsStoredValuesAndOkKeepsThem();
    void testFormatChoiceOnLoad_data();
    void testFormatChoiceOnLoad();
    void testRefusedValueWritesNothing_data();
    void testRefusedValueWritesNothing();
    void testBoundariesAccepted_data();
    void testBoundariesAccepted();
    void testFailedWriteKeepsDialogOpen_data();
    void testFailedWriteKeepsDialogOpen();
    void testListClickTurnsPage();
    void testLocalServerFieldsFollowCheckBox();
    void testFormatChoiceSwitchesRows();
    void testServerTestPage();
    void testExchangeNameHelp();
    void testThresholdButtonOpensDialog();

    // DialogThreshold
    void testThresholdWithoutKeys();
    void testThresholdStoredValuesAndSlider();
    void testThresholdAutomaticPreview();
    void testThresholdHandEditedValues();
    void testThresholdCloseWritesNothing();
    void testSelectionInFilePixels_data();
    void testSelectionInFilePixels();
    void testThresholdSelectionSharesPixels();
    void testThresholdUnreadableImage_data();
    void testThresholdUnreadableImage();
    void testThresholdTakesMainWindowSelection();

private:
    // Replaces the whole ini file with the given bytes.
    void writeRaw(const QByteArray &text);
    // Returns the raw bytes now on disk, for byte-for-byte comparisons before and after a refused
    // or failed save.
    QByteArray fileBytes() const;
    // Returns one key as any reader in this process sees it, or "<absent>" when the key is
    // missing.
    QString stored(const QString &key) const;
    // Writes a sheet image into the temporary folder and returns its path.
    QString writeSheet(const cv::Mat &sheet);

    // Held by pointer so each test can get a fresh folder. Resetting it removes the folder
    // together with the ini file and any sheet images written there.
    std::unique_ptr<QTemporaryDir> dir;
    // The path that setSettingsFilePathForTesting points the code under test at. Every helper
    // reads and writes this same path.
    QString ini;
    // Collects the message boxes the dialogs raise, read back through count(), last() and clear().
    // Being rebuilt in init() means count() starts at zero in every test.
    std::unique_ptr<MessageBoxRecorder> boxes;
};

void SettingsDialogsTest::init()
{
    // A new folder for every test function and data row, so no ini file or sheet image survives
    // into the next one.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The file does not exist yet. Tests that need it start with writeRaw; the rest depend on how
    // the code under test behaves with a missing file.
    ini = dir->filePath(QStringLiteral("Ardentiq.ini"));
    setSettingsFilePathForTesting(ini);
    // Created after the path is redirected, so every box raised during the test lands in this
    // recorder.
    boxes = std::make_unique<MessageBoxRecorder>();
}

void SettingsDialogsTest::cleanup()
{
    // The recorder goes first, then the settings path is cleared, then the folder is deleted. This
    // is the reverse of init(), so nothing still points into the folder when it is removed.
    boxes.reset();
    setSettingsFilePathForTesting(QString());
    dir.reset();
}

void SettingsDialogsTest::writeRaw(const QByteArray &text)
{
    // Truncate makes writeRaw(QByteArray()) leave an existing, empty file rather than keep older
    // content. A failed QVERIFY here records the failure but returns only from this helper, not
    // from the test.
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray SettingsDialogsTest::fileBytes() const
{
    // A missing file and an empty file both come back as an empty array, so comparisons through
    // this helper cannot tell them apart.
    QFile file(ini);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// What any reader in this process would now see, including writes not yet on disk.
QString SettingsDialogsTest::stored(const QString &key) const
{
    // The "<absent>" sentinel separates a missing key from one stored as an empty string. The
    // stored Address in testOkWithDefaultsWritesAllKeys is an empty string, not the sentinel.
    const auto handle = openSettingsFile(ini);
    return handle->contains(key) ? handle->value(key).toString() : QStringLiteral("<absent>");
}

QString SettingsDialogsTest::writeSheet(const cv::Mat &sheet)
{
    // The file name holds non-ASCII characters and a space. QFile::encodeName turns the path into
    // local 8-bit bytes for OpenCV's narrow-character API. A failed write is fatal because every
    // preview check afterwards would compare against a missing file.
    const QString path = dir->filePath(QStringLiteral("答卷 1.png"));
    if (!cv::imwrite(QFile::encodeName(path).toStdString(), sheet))
        qFatal("cannot write the synthetic sheet");
    return path;
}

// ------------------------------------------------------------- DialogSetting

void SettingsDialogsTest::testLoadDefaultsFromEmptyFile()
{
    // An empty file has no keys, so every control below must show the dialog's own default.
    writeRaw(QByteArray());
    DialogSetting dialog;

    QCOMPARE(dialog.windowTitle(), QStringLiteral("参数设置"));
    // The context-help button is removed from the title bar.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(child<QStackedWidget>(&dialog, "stackedWidget")->currentIndex(), 0);
    // Five entries in the list on the left, one for each page of the stacked widget.
    QCOMPARE(child<QListWidget>(&dialog, "listWidget")->count(), 5);
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxProcessType")->currentText(), QStringLiteral("快速"));
    QCOMPARE(edit(&dialog, "lineEditAnchorPointErrorMargin")->text(), QStringLiteral("0.20"));
    QCOMPARE(edit(&dialog, "lineEditSheetSizeErrorMargin")->text(), QStringLiteral("0.05"));
    QCOMPARE(edit(&dialog, "lineEditMaxObjectFeaturePointCount")->text(), QStringLiteral("1500"));
    QCOMPARE(edit(&dialog, "lineEditMaxSceneFeaturePointCount")->text(), QStringLiteral("3000"));
    QCOMPARE(edit(&dialog, "lineEditMaxFeaturePointDistance")->text(), QStringLiteral("50"));
    QCOMPARE(edit(&dialog, "lineEditFeaturePointSearchLevel")->text(), QStringLiteral("2"));
    QCOMPARE(edit(&dialog, "lineEditFeaturePointSearchScale")->text(), QStringLiteral("1.05"));
    QCOMPARE(edit(&dialog, "lineEditMiniMatchFeaturePointCount")->text(), QStringLiteral("10"));
    QCOMPARE(edit(&dialog, "lineEditMatchAreaErrorMargin")->text(), QStringLiteral("0.25"));
    QCOMPARE(edit(&dialog, "lineEditCoverPercentageObject")->text(), QStringLiteral("0.5"));
    QCOMPARE(edit(&dialog, "lineEditImageQuality")->text(), QStringLiteral("75"));
    QCOMPARE(edit(&dialog, "lineEditSubjectImageScaleDown")->text(), QStringLiteral("1.0"));
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxSubjectImageFormat")->currentText(), QStringLiteral("JPG"));
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxSubjectImagePNGCompressionLevel")->currentText(), QStringLiteral("3"));
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxEntireSheetPNGCompressionLevel")->currentText(), QStringLiteral("4"));
    QCOMPARE(edit(&dialog, "lineEditSheetUploadTimeout")->text(), QStringLiteral("5"));
    QVERIFY(!child<QCheckBox>(&dialog, "checkBoxIgnorAbsentMark")->isChecked());
    QVERIFY(!child<QCheckBox>(&dialog, "checkBoxLocalServer")->isChecked());
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxExchangeName")->isChecked());
    // The whole-sheet upload row starts hidden. With the JPG format chosen, the JPG row is shown
    // and the PNG row is hidden.
    QVERIFY(child<QWidget>(&dialog, "widgetEntireSheetUpload")->isHidden());
    QVERIFY(!child<QWidget>(&dialog, "widgetForJPG")->isHidden());
    QVERIFY(child<QWidget>(&dialog, "widgetForPNG")->isHidden());
}

void SettingsDialogsTest::testOkWithDefaultsWritesAllKeys()
{
    writeRaw(QByteArray());
    DialogSetting dialog;
    dialog.show();
    // OK on untouched defaults must pass every range check: no box is raised, the dialog is
    // accepted, and it hides.
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);

    QCOMPARE(boxes->count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());
    // Every one of the dialog's keys must now exist, including those whose value is the default.
    for (const QString &key : dialogKeys())
        QVERIFY2(stored(key) != QStringLiteral("<absent>"), qPrintable(key));
    // The default process type, the first entry in its combo box, is stored as 1.
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/ProcessType")), QStringLiteral("1"));
    QCOMPARE(stored(QStringLiteral("SettingImage/SubjectImageFormatIndex")), QStringLiteral("0"));
    QCOMPARE(stored(QStringLiteral("SettingImage/SubjectImagePNGCompressionLevel")), QStringLiteral("3"));
    QCOMPARE(stored(QStringLiteral("SettingSheetUpload/EntrieSheetPNGCompressionLevel")), QStringLiteral("4"));
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/IgnorAbsentMark")), QStringLiteral("0"));
    QCOMPARE(stored(QStringLiteral("SettingOther/ExchangeNameWhenRowsExchange")), QStringLiteral("1"));
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/CoverPercentageCode")), QStringLiteral("0.5"));
    // An empty address field is written as an empty string, not left out of the file.
    QCOMPARE(stored(QStringLiteral("SettingSheetUpload/Address")), QString());
    // The dialog's own handle reaches the disk when it goes; the threshold keys are not its own.
    QVERIFY(!fileBytes().contains("MarkPointAlgo"));

    // From now on recognition runs fast and writes JPG cut images.
    ProcessorSettings read;
    // Read back through the same parser the rest of the program uses, which shows that the raw
    // values above become the typed fields.
    QVERIFY(readSettingsFile(ini, read));
    QCOMPARE(read.recognition.processType, 1);
    QCOMPARE(read.recognition.subjectImageFormatIndex, 0);
}

void SettingsDialogsTest::testLoadShowsStoredValuesAndOkKeepsThem()
{
    // Every key is given a value that differs from its default, so a control that ignored the file
    // would show its default and fail one of the checks below.
    writeRaw(QStringLiteral("[SettingAnchorAndProcess]\n"
                            "ProcessType=0\nAnchorPointErrorMargin=0.15\nSheetSizeErrorMargin=0.08\n"
                            "MaxObjectFeaturePointCount=800\nMaxSceneFeaturePointCount=5000\n"
                            "MaxFeaturePointDistance=70\nFeaturePointSearchLevel=4\nFeaturePointSearchScale=1.2\n"
                            "MiniMatchFeaturePointCount=20\nMatchAreaErrorMargin=0.3\nIgnorAbsentMark=1\n"
                            "[SettingMarkPoint]\nCoverPercentageCode=0.41\nCoverPercentageAbsent=0.42\n"
                            "CoverPercentageObject=0.43\nCoverPercentageOptional=0.44\n"
                            "[SettingImage]\nRedFilter=true\nSubjectImageFormatIndex=1\nSubjectImageQuality=60\n"
                            "SubjectImagePNGCompressionLevel=5\nSubjectImageScaleDown=0.8\n"
                            "[SettingSheetUpload]\nSheetUpload=1\nEntireSheetUpload=1\nEntrieSheetPNGCompressionLevel=2\n"
                            "LocalServer=1\nAddress=http://192.168.0.9\nPassword=口令 1\nSheetUploadTimeout=7\n"
                            "[SettingOther]\nExchangeNameWhenRowsExchange=0\n")
                 .toUtf8());
    DialogSetting dialog;
    // ProcessType=0 selects the other entry of the combo box.
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxProcessType")->currentText(), QStringLiteral("普通"));
    QCOMPARE(edit(&dialog, "lineEditAnchorPointErrorMargin")->text(), QStringLiteral("0.15"));
    QCOMPARE(edit(&dialog, "lineEditMatchAreaErrorMargin")->text(), QStringLiteral("0.3"));
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxIgnorAbsentMark")->isChecked());
    QCOMPARE(edit(&dialog, "lineEditCoverPercentageOptional")->text(), QStringLiteral("0.44"));
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxRedFilter")->isChecked());
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxSubjectImageFormat")->currentText(), QStringLiteral("PNG"));
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxSubjectImagePNGCompressionLevel")->currentText(), QStringLiteral("5"));
    QVERIFY(child<QCheckBox>(&dialog, "checkBoxEntireSheetUpload")->isChecked());
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxEntireSheetPNGCompressionLevel")->currentText(), QStringLiteral("2"));
    QCOMPARE(edit(&dialog, "lineEditPassword")->text(), QStringLiteral("口令 1"));
    QVERIFY(!child<QCheckBox>(&dialog, "checkBoxExchangeName")->isChecked());

    // The address field is enabled only once the dialog is shown, following LocalServer=1.
    dialog.show();
    QVERIFY(edit(&dialog, "lineEditAddress")->isEnabled());
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // Every value goes back as it was; the hidden whole-sheet option keeps its 1.
    ProcessorSettings read;
    QVERIFY(readSettingsFile(ini, read));
    QCOMPARE(read.recognition.processType, 0);
    QCOMPARE(read.recognition.maxSceneFeaturePointCount, 5000);
    // The cover ratio is a float field, so it is compared with a float literal: 0.43 as a double
    // would not match 0.43f exactly.
    QCOMPARE(read.recognition.coverPercentageObject, 0.43f);
    QCOMPARE(read.recognition.subjectImageFormatIndex, 1);
    QCOMPARE(read.recognition.subjectImagePNGCompressionLevel, 5);
    QCOMPARE(read.entireSheetUpload, true);
    QCOMPARE(read.entrieSheetPNGCompressionLevel, 2);
    QCOMPARE(read.localServerPassword, QStringLiteral("口令 1"));
    QCOMPARE(read.sheetUploadTimeout, 7);
    QCOMPARE(read.exchangeNameWhenRowsExchange, false);
    // The hand-written "true" comes back as "1", so boolean values are normalised when saved.
    QCOMPARE(stored(QStringLiteral("SettingImage/RedFilter")), QStringLiteral("1"));
    // A decimal keeps its written form: "1.2" is not padded to "1.20".
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/FeaturePointSearchScale")), QStringLiteral("1.2"));
}

void SettingsDialogsTest::testFormatChoiceOnLoad_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("jpgShown");
    QTest::addColumn<bool>("pngShown");
    QTest::addColumn<QString>("savedAs");

    // Columns: the raw stored index, the combo box index it selects, whether each format row is
    // visible, and what saveSettings() writes back.
    QTest::newRow("0: JPG") << QByteArray("0") << 0 << true << false << QStringLiteral("0");
    QTest::newRow("1: PNG") << QByteArray("1") << 1 << false << true << QStringLiteral("1");
    // The readers' PNG default shows as JPG with both rows, and OK makes it JPG.
    QTest::newRow("65: JPG, both rows") << QByteArray("65") << 0 << true << true << QStringLiteral("0");
    QTest::newRow("2: JPG, both rows") << QByteArray("2") << 0 << true << true << QStringLiteral("0");
    // A negative index selects no entry at all, leaves both rows visible, and is written back
    // unchanged as -1.
    QTest::newRow("negative: no choice") << QByteArray("-1") << -1 << true << true << QStringLiteral("-1");
}

void SettingsDialogsTest::testFormatChoiceOnLoad()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, index);
    QFETCH(bool, jpgShown);
    QFETCH(bool, pngShown);
    QFETCH(QString, savedAs);

    // Only this one key is present, so every other control loads its default and cannot block the
    // save.
    writeRaw("[SettingImage]\nSubjectImageFormatIndex=" + stored + "\n");
    DialogSetting dialog;
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxSubjectImageFormat")->currentIndex(), index);
    QCOMPARE(!child<QWidget>(&dialog, "widgetForJPG")->isHidden(), jpgShown);
    QCOMPARE(!child<QWidget>(&dialog, "widgetForPNG")->isHidden(), pngShown);
    // saveSettings() is called directly, without showing the dialog. It returns true when the
    // values pass their checks and the write succeeds.
    QVERIFY(dialog.saveSettings());
    QCOMPARE(this->stored(QStringLiteral("SettingImage/SubjectImageFormatIndex")), savedAs);
}

void SettingsDialogsTest::testRefusedValueWritesNothing_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("takesFocus");

    // takesFocus defaults to false. Only the image quality and scale-down rows pass true, because
    // only for those does the dialog move the focus to the refused field.
    auto row = [](const char *name, const char *field, const QString &text, const QString &message,
                  bool focus = false) {
        QTest::newRow(name) << QByteArray(field) << text << message << focus;
    };
    // One message is shared by the too-large and empty rows, so an empty field is refused with the
    // same range text as an out-of-range one.
    const QString sheetSize = QStringLiteral("答卷大小允许误差值范围为 0.0 - 1.0");
    row("sheet size above 1", "lineEditSheetSizeErrorMargin", QStringLiteral("1.5"), sheetSize);
    row("sheet size empty", "lineEditSheetSizeErrorMargin", QString(), sheetSize);
    row("anchor size above 1", "lineEditAnchorPointErrorMargin", QStringLiteral("1.5"),
        QStringLiteral("定位点大小允许误差值范围为 0.0 - 1.0"));
    row("anchor size negative", "lineEditAnchorPointErrorMargin", QStringLiteral("-0.1"),
        QStringLiteral("定位点大小允许误差值范围为 0.0 - 1.0"));
    const QString objectPoints = QStringLiteral("目标特征点数范围为 200 - 4999");
    row("object points 5000", "lineEditMaxObjectFeaturePointCount", QStringLiteral("5000"), objectPoints);
    row("object points 199", "lineEditMaxObjectFeaturePointCount", QStringLiteral("199"), objectPoints);
    // Would pass as a decimal but read back as 0.
    row("object points with fraction", "lineEditMaxObjectFeaturePointCount", QStringLiteral("1500.5"), objectPoints);
    row("scene points 399", "lineEditMaxSceneFeaturePointCount", QStringLiteral("399"),
        QStringLiteral("场景特征点数范围为 400 - 10000"));
    row("scene points 10001", "lineEditMaxSceneFeaturePointCount", QStringLiteral("10001"),
        QStringLiteral("场景特征点数范围为 400 - 10000"));
    row("distance 101", "lineEditMaxFeaturePointDistance", QStringLiteral("101"),
        QStringLiteral("距离匹配阈值范围 20 - 100"));
    row("search level 0", "lineEditFeaturePointSearchLevel", QStringLiteral("0"), QStringLiteral("搜索层级范围 1 - 8"));
    row("search level 9", "lineEditFeaturePointSearchLevel", QStringLiteral("9"), QStringLiteral("搜索层级范围 1 - 8"));
    row("search scale 2.01", "lineEditFeaturePointSearchScale", QStringLiteral("2.01"),
        QStringLiteral("层级变化比例范围 1 - 2"));
    row("search scale empty", "lineEditFeaturePointSearchScale", QString(), QStringLiteral("层级变化比例范围 1 - 2"));
    row("mini match 4", "lineEditMiniMatchFeaturePointCount", QStringLiteral("4"),
        QStringLiteral("最少匹配特征点数 取值范围 5 - 10000"));
    row("match area 0.009", "lineEditMatchAreaErrorMargin", QStringLiteral("0.009"),
        QStringLiteral("匹配区域面积允许误差 取值范围 0.01 - 0.5"));
    row("match area 0.51", "lineEditMatchAreaErrorMargin", QStringLiteral("0.51"),
        QStringLiteral("匹配区域面积允许误差 取值范围 0.01 - 0.5"));
    row("cover code empty", "lineEditCoverPercentageCode", QString(), QStringLiteral("涂点覆盖率-考号 值范围为 0.0 - 1.0"));
    row("cover absent 1.1", "lineEditCoverPercentageAbsent", QStringLiteral("1.1"),
        QStringLiteral("涂点覆盖率-缺考标记 值范围为 0.0 - 1.0"));
    // An empty ratio stored as 0 would count every bubble as marked.
    row("cover object empty", "lineEditCoverPercentageObject", QString(),
        QStringLiteral("涂点覆盖率-客观题 值范围为 0.0 - 1.0"));
    row("cover optional letters", "lineEditCoverPercentageOptional", QStringLiteral("abc"),
        QStringLiteral("涂点覆盖率-选做题 值范围为 0.0 - 1.0"));
    // Rows from here on pass true for takesFocus.
    row("quality 0", "lineEditImageQuality", QStringLiteral("0"), QStringLiteral("图片质量值范围为 1 - 100"), true);
    row("quality 101", "lineEditImageQuality", QStringLiteral("101"), QStringLiteral("图片质量值范围为 1 - 100"), true);
    row("scale down 0.29", "lineEditSubjectImageScaleDown", QStringLiteral("0.29"),
        QStringLiteral("主观题图片缩小比例范围为 0.3 - 1"), true);
    row("scale down 1.01", "lineEditSubjectImageScaleDown", QStringLiteral("1.01"),
        QStringLiteral("主观题图片缩小比例范围为 0.3 - 1"), true);
    row("timeout 11", "lineEditSheetUploadTimeout", QStringLiteral("11"), QStringLiteral("上传超时（秒）值范围为 0 - 10"));
    row("timeout 99", "lineEditSheetUploadTimeout", QStringLiteral("99"), QStringLiteral("上传超时（秒）值范围为 0 - 10"));
    row("timeout empty", "lineEditSheetUploadTimeout", QString(), QStringLiteral("上传超时（秒）值范围为 0 - 10"));
}

void SettingsDialogsTest::testRefusedValueWritesNothing()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, takesFocus);

    // Values the user had before; the refused OK must leave every one of them.
    writeRaw("[SettingAnchorAndProcess]\nProcessType=0\nSheetSizeErrorMargin=0.06\n"
             "[SettingMarkPoint]\nCoverPercentageObject=0.45\n");
    // A snapshot of the file before any click, so the later byte comparisons can show that it was
    // not touched.
    const QByteArray before = fileBytes();

    DialogSetting dialog;
    dialog.show();
    // Waits for the window to appear, so the focus check further down is about a real, shown
    // window.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Fields before the refused one hold new, valid values: none may be written either.
    child<QCheckBox>(&dialog, "checkBoxIgnorAbsentMark")->setChecked(true);
    child<QComboBox>(&dialog, "comboBoxProcessType")->setCurrentIndex(1);
    QLineEdit *refused = edit(&dialog, field.constData());
    refused->setText(text);
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);

    // Exactly one warning box, with only an OK button and the dialog as its parent. A second box
    // would mean a second check fired on the same click.
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().icon, QMessageBox::Warning);
    QCOMPARE(boxes->last().title, QStringLiteral("提示"));
    QCOMPARE(boxes->last().text, message);
    QCOMPARE(boxes->last().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes->last().parent.data(), static_cast<QWidget *>(&dialog));
    QVERIFY(dialog.isVisible());
    // The dialog was never accepted, so result() keeps QDialog's initial value, Rejected.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    if (takesFocus)
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget *>(refused));

    // Nothing reached the file, nor the view other readers in this process get.
    QCOMPARE(fileBytes(), before);
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/ProcessType")), QStringLiteral("0"));
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/SheetSizeErrorMargin")), QStringLiteral("0.06"));
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/CoverPercentageObject")), QStringLiteral("0.45"));
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/IgnorAbsentMark")), QStringLiteral("<absent>"));
    // The upload timeout key stays absent as well, so none of the keys that the save order puts
    // after the refused field was written either.
    QCOMPARE(stored(QString::fromLatin1(SettingKeys::SheetUploadTimeout.path)), QStringLiteral("<absent>"));

    // Closing the window now rejects and still writes nothing.
    dialog.reject();
    QCOMPARE(fileBytes(), before);

    // Mended, the same dialog saves.
    boxes->clear();
    dialog.show();
    // 0.5 is valid for most of the ratio fields. The chain below overrides it for fields whose
    // range leaves out 0.5 or that need a whole number: for example, the search level (1 to 8)
    // gets 2 and the quality (1 to 100) gets 10.
    refused->setText(QStringLiteral("0.5"));
    if (field == "lineEditMaxObjectFeaturePointCount" || field == "lineEditMaxSceneFeaturePointCount")
        refused->setText(QStringLiteral("3000"));
    else if (field == "lineEditMaxFeaturePointDistance")
        refused->setText(QStringLiteral("50"));
    else if (field == "lineEditFeaturePointSearchLevel")
        refused->setText(QStringLiteral("2"));
    else if (field == "lineEditFeaturePointSearchScale" || field == "lineEditSubjectImageScaleDown")
        refused->setText(QStringLiteral("1.0"));
    else if (field == "lineEditMiniMatchFeaturePointCount" || field == "lineEditImageQuality")
        refused->setText(QStringLiteral("10"));
    else if (field == "lineEditSheetUploadTimeout")
        refused->setText(QStringLiteral("5"));
    else if (field == "lineEditMatchAreaErrorMargin")
        refused->setText(QStringLiteral("0.25"));
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);
    QCOMPARE(boxes->count(), 0);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // The valid changes made before the refusal are now saved, so the refused click discarded
    // nothing the user had typed.
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/IgnorAbsentMark")), QStringLiteral("1"));
    QCOMPARE(stored(QStringLiteral("SettingAnchorAndProcess/ProcessType")), QStringLiteral("1"));
}

void SettingsDialogsTest::testBoundariesAccepted_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");

    // Each row is named "field=text", so a failing boundary shows which field and value broke.
    auto row = [](const char *field, const char *text, const SettingKey &key) {
        QTest::newRow(qPrintable(QStringLiteral("%1=%2").arg(QLatin1String(field), QLatin1String(text))))
            << QByteArray(field) << QString::fromLatin1(text) << QString::fromLatin1(key.path);
    };
    namespace K = SettingKeys;
    // Every value here is an endpoint of its range, including cases like 0.0 and 1 for the
    // sheet-size margin. All must be accepted, so each range is closed at both ends.
    row("lineEditSheetSizeErrorMargin", "0.0", K::SheetSizeErrorMargin);
    row("lineEditSheetSizeErrorMargin", "1", K::SheetSizeErrorMargin);
    row("lineEditAnchorPointErrorMargin", "0.0001", K::AnchorPointErrorMargin);
    row("lineEditMaxObjectFeaturePointCount", "200", K::MaxObjectFeaturePointCount);
    row("lineEditMaxObjectFeaturePointCount", "4999", K::MaxObjectFeaturePointCount);
    row("lineEditMaxSceneFeaturePointCount", "10000", K::MaxSceneFeaturePointCount);
    row("lineEditMaxFeaturePointDistance", "20", K::MaxFeaturePointDistance);
    row("lineEditFeaturePointSearchLevel", "8", K::FeaturePointSearchLevel);
    row("lineEditFeaturePointSearchScale", "2", K::FeaturePointSearchScale);
    row("lineEditMiniMatchFeaturePointCount", "5", K::MiniMatchFeaturePointCount);
    row("lineEditMatchAreaErrorMargin", "0.01", K::MatchAreaErrorMargin);
    row("lineEditMatchAreaErrorMargin", "0.5", K::MatchAreaErrorMargin);
    row("lineEditCoverPercentageCode", "0", K::CoverPercentageCode);
    row("lineEditCoverPercentageCode", "1.0", K::CoverPercentageCode);
    row("lineEditImageQuality", "1", K::SubjectImageQuality);
    row("lineEditImageQuality", "100", K::SubjectImageQuality);
    row("lineEditSubjectImageScaleDown", "0.3", K::SubjectImageScaleDown);
    row("lineEditSheetUploadTimeout", "0", K::SheetUploadTimeout);
    row("lineEditSheetUploadTimeout", "10", K::SheetUploadTimeout);
}

void SettingsDialogsTest::testBoundariesAccepted()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QFETCH(QString, key);

    writeRaw(QByteArray());
    DialogSetting dialog;
    edit(&dialog, field.constData())->setText(text);
    // Only the one field is changed; every other control holds its valid default.
    QVERIFY(dialog.saveSettings());
    QCOMPARE(boxes->count(), 0);
    // Written exactly as typed.
    QCOMPARE(stored(key), text);
}

void SettingsDialogsTest::testFailedWriteKeepsDialogOpen_data()
{
    // Paths that can never be written, even by root; the box says why, not
    // only which file.
    QTest::addColumn<QString>("blockedBy");
    // The reason may hold "%1", which is replaced with the ini path later. The full-disk row
    // leaves it empty and takes its reason from the disk itself.
    QTest::addColumn<QString>("reason");
    QTest::newRow("under a plain file") << QStringLiteral("file")
                                        << QStringLiteral("不是文件夹 (%1)").arg(QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    QTest::newRow("ini is a folder") << QStringLiteral("folder") << QStringLiteral("%1 不是普通文件");
    // The operator's file on a disk with no room left: kept byte for byte.
    QTest::newRow("full disk") << QStringLiteral("full disk") << QString();
}

void SettingsDialogsTest::testFailedWriteKeepsDialogOpen()
{
    QFETCH(QString, blockedBy);
    QFETCH(QString, reason);
    // Each row gets its own blocker name in the temporary folder.
    const QString blocker = dir->filePath(QStringLiteral("blocker-") + blockedBy);
    QString unwritable;
    // Built for every row but used only by the full-disk row.
    FullDisk disk;
    // A complete file with sections the settings dialog never writes, including the threshold
    // keys, so the full-disk row can show that a failed save leaves all of it intact.
    const QByteArray before = "[Account]\nCustomerType=school\nSchoolName=第一中学\n\n"
                              "[SettingMarkPoint]\nMarkPointAlgo=1\nThreshold=180\n"
                              "CoverPercentageObject=0.45\n\n[SettingSheetUpload]\nAddress=http://10.0.0.2\n";
    if (blockedBy == QLatin1String("full disk")) {
        QVERIFY(disk.isValid());
        unwritable = disk.filePath(QStringLiteral("Ardentiq.ini"));
        // The file is written first and the disk filled afterwards, so the file exists with its
        // content and only the rewrite can fail.
        QVERIFY(TestUtil::writeFile(unwritable, before));
        QVERIFY(disk.fill());
        reason = disk.reason();
    } else if (blockedBy == QLatin1String("file")) {
        // A plain file named like a folder. The ini path beneath it can never be created.
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        unwritable = blocker + QStringLiteral("/Ardentiq.ini");
    } else {
        unwritable = blocker + QStringLiteral("/Ardentiq.ini");
        // mkpath creates a folder at the ini path itself, so the target exists but is not a
        // regular file.
        QVERIFY(QDir().mkpath(unwritable));
    }
    setSettingsFilePathForTesting(unwritable);
    // Only rows whose reason holds "%1" get the path put in. The plain-file row's reason is used
    // as it stands.
    const QString why = reason.contains(QLatin1String("%1")) ? reason.arg(unwritable) : reason;
    const QString expected = QStringLiteral("\n原因：") + why;

    // The box names the file and says why, in the system's words.
    auto saidWhy = [&](const QString &text) {
        return text.startsWith(SettingsWriter::failedMessage(unwritable, QString()))
            && (blockedBy == QLatin1String("full disk") ? text.contains(why) : text.endsWith(expected));
    };

    DialogSetting dialog;
    dialog.show();
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);
    QCOMPARE(boxes->count(), 1);
    QVERIFY2(saidWhy(boxes->last().text), qPrintable(boxes->last().text));
    QVERIFY(dialog.isVisible());
    // A failed write leaves the dialog open and never accepted, so the user can try again.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // The threshold dialog writes to the same blocked path and must fail the same way, raising a
    // second box and staying visible.
    DialogThreshold threshold(SheetSelection(), nullptr);
    threshold.show();
    QTest::mouseClick(child<QPushButton>(&threshold, "pushButtonOK"), Qt::LeftButton);
    QCOMPARE(boxes->count(), 2);
    QVERIFY2(saidWhy(boxes->last().text), qPrintable(boxes->last().text));
    QVERIFY(threshold.isVisible());

    // The scan starts with the mode chosen; only keeping the choice failed.
    DialogScanAndProcessTips tips(nullptr, 2);
    tips.findChild<QComboBox *>(QStringLiteral("comboBox"))->setCurrentIndex(1);
    tips.accept();
    QCOMPARE(boxes->count(), 3);
    QVERIFY2(saidWhy(boxes->last().text), qPrintable(boxes->last().text));
    QCOMPARE(tips.result(), int(QDialog::Accepted));
    QCOMPARE(tips.scanType, 1);

    if (blockedBy == QLatin1String("full disk")) {
        // Once the disk has room again, the file holds exactly its old bytes, and it is the only
        // entry, so no partly written copy was left behind.
        disk.release();
        QCOMPARE(TestUtil::fileBytes(unwritable), before);
        QCOMPARE(disk.entries(), QStringList{QStringLiteral("Ardentiq.ini")});
    }
}

void SettingsDialogsTest::testListClickTurnsPage()
{
    writeRaw(QByteArray());
    DialogSetting dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *list = child<QListWidget>(&dialog, "listWidget");
    auto *pages = child<QStackedWidget>(&dialog, "stackedWidget");

    // The rows are visited out of order, so every click has to move the page away from where the
    // last one left it.
    for (int row : {2, 4, 0, 3, 1}) {
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QCOMPARE(pages->currentIndex(), row);
    }
    // The keys move the selection but not the page.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentRow(), 2);
    QCOMPARE(pages->currentIndex(), 1);
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("page_mark_point"));
}

void SettingsDialogsTest::testLocalServerFieldsFollowCheckBox()
{
    writeRaw(QByteArray());
    DialogSetting dialog;
    dialog.show();
    auto *box = child<QCheckBox>(&dialog, "checkBoxLocalServer");
    const QList<QLineEdit *> fields = {edit(&dialog, "lineEditAddress"), edit(&dialog, "lineEditPassword"),
                                       edit(&dialog, "lineEditSheetUploadTimeout")};
    // With an empty file the local server box is unchecked, so all three fields start disabled.
    for (QLineEdit *f : fields)
        QVERIFY(!f->isEnabled());
    // The page holding the check box is made current, so the box is visible and can receive the
    // click.
    child<QStackedWidget>(&dialog, "stackedWidget")->setCurrentIndex(3);
    // Clicks 5 pixels in from the left edge, halfway down, on the box's indicator.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, box->height() / 2));
    QVERIFY(box->isChecked());
    for (QLineEdit *f : fields)
        QVERIFY(f->isEnabled());
}

void SettingsDialogsTest::testFormatChoiceSwitchesRows()
{
    writeRaw(QByteArray());
    DialogSetting dialog;
    auto *format = child<QComboBox>(&dialog, "comboBoxSubjectImageFormat");
    // Each change of the format choice swaps the JPG and PNG rows at once, with no need to save
    // first.
    format->setCurrentIndex(1);
    QVERIFY(child<QWidget>(&dialog, "widgetForJPG")->isHidden());
    QVERIFY(!child<QWidget>(&dialog, "widgetForPNG")->isHidden());
    format->setCurrentIndex(0);
    QVERIFY(!child<QWidget>(&dialog, "widgetForJPG")->isHidden());
    QVERIFY(child<QWidget>(&dialog, "widgetForPNG")->isHidden());
}

void SettingsDialogsTest::testServerTestPage()
{
    // Only the address matters here. The button opens it with "/test.php" appended, through the
    // recorder instead of a real browser.
    writeRaw("[SettingSheetUpload]\nLocalServer=1\nAddress=http://192.168.1.20:8080\n");
    DesktopOpenRecorder opened;
    DialogSetting dialog;
    auto *button = child<QPushButton>(&dialog, "pushButtonLocalServerTest");
    button->click();
    QCOMPARE(opened.urls.size(), 1);
    QCOMPARE(opened.urls.at(0), QUrl(QStringLiteral("http://192.168.1.20:8080/test.php")));

    // With the address cleared, the button opens nothing but stays enabled.
    edit(&dialog, "lineEditAddress")->clear();
    button->click();
    QCOMPARE(opened.urls.size(), 1);
    QVERIFY(button->isEnabled());
}

void SettingsDialogsTest::testExchangeNameHelp()
{
    writeRaw(QByteArray());
    DialogSetting dialog;
    auto *help = child<QPushButton>(&dialog, "pushButtonHelpExchangeSheetImageName");
    // The help button shows an icon rather than relying on text alone.
    QVERIFY(!help->icon().isNull());
    help->click();
    QCOMPARE(boxes->count(), 1);
    QCOMPARE(boxes->last().icon, QMessageBox::Information);
    QCOMPARE(boxes->last().title, QStringLiteral("提示"));
    QVERIFY(boxes->last().text.startsWith(QStringLiteral("如果因为答卷图片顺序错误")));
    // The help text ends with a carriage return and line feed, and the check keeps them.
    QVERIFY(boxes->last().text.endsWith(QStringLiteral("这个功能就是防止这种情况的。\r\n")));
}

void SettingsDialogsTest::testThresholdButtonOpensDialog()
{
    writeRaw(QByteArray());
    DialogSetting dialog;
    dialog.show();
    QPointer<DialogThreshold> opened;
    bool wasModal = false;
    // Answer the modal dialog from inside its own event loop.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, &dialog, [&]() {
        if (auto *threshold = qobject_cast<DialogThreshold *>(QApplication::activeModalWidget())) {
            opened = threshold;
            wasModal = threshold->isModal();
            // A failing QCOMPARE here returns only from the lambda. The failure is still recorded
            // for the test.
            QCOMPARE(threshold->parentWidget(), static_cast<QWidget *>(&dialog));
            threshold->reject();
            closer.stop();
        }
    });
    closer.start();
    child<QPushButton>(&dialog, "pushButtonThreshold")->click();
    // Stopped again in case the timer never found the dialog, so it cannot fire after the test has
    // moved on.
    closer.stop();

    QVERIFY(wasModal);
    // Destroyed when the reaction ends, having written nothing.
    QVERIFY(opened.isNull());
    QCOMPARE(stored(QString::fromLatin1(SettingKeys::MarkPointAlgo.path)), QStringLiteral("<absent>"));
}

// ----------------------------------------------------------- DialogThreshold

void SettingsDialogsTest::testThresholdWithoutKeys()
{
    // With no keys in the file, the threshold dialog shows the adaptive algorithm at index 0,
    // hides the slider and its label, and sets the slider to 220 within 0 to 255.
    writeRaw(QByteArray());
    // An empty selection means there is no sheet to preview.
    DialogThreshold dialog(SheetSelection(), nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("涂点二值化算法"));
    auto *algo = child<QComboBox>(&dialog, "comboBoxAlgo");
    auto *slider = child<QSlider>(&dialog, "horizontalSliderThreshold");
    auto *label = child<QLabel>(&dialog, "labelThreshold");
    QCOMPARE(algo->currentText(), QStringLiteral("自适应"));
    QVERIFY(slider->isHidden());
    QVERIFY(label->isHidden());
    QCOMPARE(slider->value(), 220);
    QCOMPARE(slider->minimum(), 0);
    QCOMPARE(slider->maximum(), 255);
    // No sheet: no picture, both labels keep their instruction texts.
    QVERIFY(child<QLabel>(&dialog, "labelImage")->text().contains(QStringLiteral("框选出部分涂点区域")));
    QCOMPARE(child<QLabel>(&dialog, "labelImageOriginal")->text(), QStringLiteral("原图"));
    QVERIFY(child<QTextEdit>(&dialog, "textEdit")->toPlainText().startsWith(QStringLiteral("    【自适应】")));

    // Switching to the fixed algorithm shows the slider, and the label reads the slider's value.
    algo->setCurrentIndex(1);
    QVERIFY(!slider->isHidden());
    QCOMPARE(label->text(), QStringLiteral("220"));
    dialog.show();
    QTest::mouseClick(child<QPushButton>(&dialog, "pushButtonOK"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // OK writes both keys, and the shared parser reads them back as numbers.
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/MarkPointAlgo")), QStringLiteral("1"));
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/Threshold")), QStringLiteral("220"));
    ProcessorSettings read;
    QVERIFY(readSettingsFile(ini, read));
    QCOMPARE(read.recognition.markPointAlgo, 1);
    QCOMPARE(read.recognition.threshold, 220);
}

void SettingsDialogsTest::testThresholdStoredValuesAndSlider()
{
    writeRaw("[SettingMarkPoint]\nMarkPointAlgo=1\nThreshold=180\n");
    // The file already chooses the fixed algorithm at 180, so the preview must use that threshold
    // from the start.
    const cv::Mat sheet = syntheticSheet();
    SheetSelection selection;
    selection.imagePath = writeSheet(sheet);
    selection.scale = 2.0f;
    // The box is given in label pixels at zoom 2, so each value is halved: 10/2 = 5, 6/2 = 3, 60/2
    // = 30, 40/2 = 20.
    selection.box = QRect(10, 6, 60, 40);     // file pixels (5, 3, 30, 20)
    // A view into the sheet with no copy, covering columns 5 to 34 and rows 3 to 22.
    const cv::Mat crop = sheet(cv::Rect(5, 3, 30, 20));

    DialogThreshold dialog(selection, nullptr);
    auto *slider = child<QSlider>(&dialog, "horizontalSliderThreshold");
    auto *effect = child<QLabel>(&dialog, "labelImage");
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxAlgo")->currentIndex(), 1);
    QVERIFY(!slider->isHidden());
    QCOMPARE(slider->value(), 180);
    // The left label shows the crop unchanged; the right one shows it cut at 180.
    QVERIFY(sameImage(shownImage(child<QLabel>(&dialog, "labelImageOriginal")), crop));
    QVERIFY(sameImage(shownImage(effect), binarised(crop, 1, 180)));

    // Moving the slider updates the dialog's threshold field, the number label, and the preview
    // together.
    slider->setValue(200);
    QCOMPARE(dialog.threshold, 200);
    QCOMPARE(child<QLabel>(&dialog, "labelThreshold")->text(), QStringLiteral("200"));
    QVERIFY(sameImage(shownImage(effect), binarised(crop, 1, 200)));
    // The crop's values run from 133 to 210, so pixels between 181 and 200 differ at the two cuts.
    // Without that difference the redraw check above would prove nothing.
    QVERIFY(!sameImage(binarised(crop, 1, 180), binarised(crop, 1, 200)));

    // OK writes the values shown.
    QVERIFY(dialog.saveSettings());
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/MarkPointAlgo")), QStringLiteral("1"));
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/Threshold")), QStringLiteral("200"));
}

void SettingsDialogsTest::testThresholdAutomaticPreview()
{
    writeRaw(QByteArray());
    const cv::Mat sheet = syntheticSheet();
    SheetSelection selection;
    selection.imagePath = writeSheet(sheet);
    // At zoom 1 the box is already in file pixels, so the crop uses the same rectangle.
    selection.scale = 1.0f;
    selection.box = QRect(8, 8, 30, 24);
    const cv::Mat crop = sheet(cv::Rect(8, 8, 30, 24));

    DialogThreshold dialog(selection, nullptr);
    auto *effect = child<QLabel>(&dialog, "labelImage");
    // With no keys stored, the preview starts with Otsu.
    QVERIFY(sameImage(shownImage(effect), binarised(crop, 0, 0)));
    // Switching the algorithm redraws at once.
    child<QComboBox>(&dialog, "comboBoxAlgo")->setCurrentIndex(1);
    // Switching to the fixed algorithm redraws at the default 220; switching back redraws with
    // Otsu again.
    QVERIFY(sameImage(shownImage(effect), binarised(crop, 1, 220)));
    child<QComboBox>(&dialog, "comboBoxAlgo")->setCurrentIndex(0);
    QVERIFY(sameImage(shownImage(effect), binarised(crop, 0, 0)));
}

void SettingsDialogsTest::testThresholdHandEditedValues()
{
    // Values no control offers: shown and saved as the nearest the controls can
    // hold, the way recognition reads them (any algorithm but 0 is the fixed one).
    writeRaw("[SettingMarkPoint]\nMarkPointAlgo=2\nThreshold=300\n");
    DialogThreshold dialog(SheetSelection(), nullptr);
    QCOMPARE(child<QComboBox>(&dialog, "comboBoxAlgo")->currentIndex(), 1);
    QVERIFY(!child<QSlider>(&dialog, "horizontalSliderThreshold")->isHidden());
    QCOMPARE(child<QLabel>(&dialog, "labelThreshold")->text(), QStringLiteral("255"));
    QVERIFY(dialog.saveSettings());
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/MarkPointAlgo")), QStringLiteral("1"));
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/Threshold")), QStringLiteral("255"));
}

void SettingsDialogsTest::testThresholdCloseWritesNothing()
{
    // An unsaved change of algorithm and slider, followed by closing the window, must leave the
    // file exactly as it was.
    writeRaw("[SettingMarkPoint]\nMarkPointAlgo=0\nThreshold=190\n");
    const QByteArray before = fileBytes();
    DialogThreshold dialog(SheetSelection(), nullptr);
    dialog.show();
    child<QComboBox>(&dialog, "comboBoxAlgo")->setCurrentIndex(1);
    child<QSlider>(&dialog, "horizontalSliderThreshold")->setValue(10);
    // Closing rejects the dialog, so no save runs.
    dialog.close();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(fileBytes(), before);
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/Threshold")), QStringLiteral("190"));
}

void SettingsDialogsTest::testSelectionInFilePixels_data()
{
    QTest::addColumn<QRect>("box");
    QTest::addColumn<float>("scale");
    QTest::addColumn<QSize>("image");
    // In every row, the box's x, y, width and height are each divided by the zoom and truncated,
    // then the result is cut to the image. For example, 33 / 2 = 16.5 becomes 16.
    QTest::addColumn<QRect>("expected");   // empty: no selection

    const QSize a4(1000, 1400);
    QTest::newRow("inside, zoom 1") << QRect(10, 20, 30, 40) << 1.0f << a4 << QRect(10, 20, 30, 40);
    QTest::newRow("zoomed out, truncated") << QRect(5, 7, 33, 21) << 0.5f << a4 << QRect(10, 14, 66, 42);
    QTest::newRow("zoomed in, truncated toward zero") << QRect(5, 7, 33, 21) << 2.0f << a4 << QRect(2, 3, 16, 10);
    // 516 / 0.25 = 2064 is cut to the width of 1000, and 222 / 0.25 = 888 fits.
    QTest::newRow("start box, cut to the image") << QRect(0, 0, 516, 222) << 0.25f << a4 << QRect(0, 0, 1000, 888);
    QTest::newRow("past right and bottom") << QRect(900, 1300, 300, 300) << 1.0f << a4 << QRect(900, 1300, 100, 100);
    // Cutting at the top-left corner: x runs from -20 to 30 and becomes 0 to 30; y runs from -10
    // to 30 and becomes 0 to 30.
    QTest::newRow("starts left of and above the image") << QRect(-20, -10, 50, 40) << 1.0f << a4 << QRect(0, 0, 30, 30);
    QTest::newRow("starts past the right edge") << QRect(1200, 10, 50, 50) << 1.0f << a4 << QRect();
    // y = 1400 equals the image's height, so the box starts just past the last row.
    QTest::newRow("starts past the bottom edge") << QRect(10, 1400, 50, 50) << 1.0f << a4 << QRect();
    QTest::newRow("empty box") << QRect(10, 10, 0, 0) << 1.0f << a4 << QRect();
    // At zoom 4 a 1-pixel box becomes 0.25 and truncates to a width of 0.
    QTest::newRow("box smaller than a file pixel") << QRect(10, 10, 1, 1) << 4.0f << a4 << QRect();
    QTest::newRow("zoom 0") << QRect(10, 10, 50, 50) << 0.0f << a4 << QRect();
    QTest::newRow("negative zoom") << QRect(10, 10, 50, 50) << -1.0f << a4 << QRect();
    QTest::newRow("zoom not a number") << QRect(10, 10, 50, 50) << std::numeric_limits<float>::quiet_NaN() << a4
                                       << QRect();
    // Dividing by 1e-30 gives values far past any int, so no selection is returned.
    QTest::newRow("tiny zoom") << QRect(1, 1, 50, 50) << 1e-30f << a4 << QRect();
    // An image of zero size leaves nothing to select.
    QTest::newRow("no image") << QRect(0, 0, 50, 50) << 1.0f << QSize(0, 0) << QRect();
}

void SettingsDialogsTest::testSelectionInFilePixels()
{
    QFETCH(QRect, box);
    QFETCH(float, scale);
    QFETCH(QSize, image);
    QFETCH(QRect, expected);

    const cv::Rect r = selectionInFilePixels(box, scale, cv::Size(image.width(), image.height()));
    // For rows that expect no selection, only emptiness is checked. The message prints what was
    // returned instead.
    if (expected.isEmpty()) {
        QVERIFY2(r.empty(), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(r.x).arg(r.y).arg(r.width).arg(r.height)));
        return;
    }
    QCOMPARE(QRect(r.x, r.y, r.width, r.height), expected);
}

void SettingsDialogsTest::testThresholdSelectionSharesPixels()
{
    writeRaw(QByteArray());
    const cv::Mat sheet = syntheticSheet();
    SheetSelection selection;
    selection.imagePath = writeSheet(sheet);
    // Cut to the 60 by 40 sheet, this box keeps columns 50 to 59 and rows 30 to 39, which gives
    // the 10 by 10 below.
    selection.box = QRect(50, 30, 100, 100);   // reaches past the right and bottom edges

    DialogThreshold dialog(selection, nullptr);
    // The sheet is loaded as a single grey channel.
    QCOMPARE(dialog.sheetImage.type(), CV_8UC1);
    QCOMPARE(dialog.selectionImage.cols, 10);
    QCOMPARE(dialog.selectionImage.rows, 10);
    // The selection's first pixel is the sheet's pixel at row 30, column 50, so the selection is a
    // view into the loaded sheet, not a copy.
    QCOMPARE(static_cast<const void *>(dialog.selectionImage.data),
             static_cast<const void *>(dialog.sheetImage.ptr(30) + 50));
}

void SettingsDialogsTest::testThresholdUnreadableImage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << QStringLiteral("missing");
    QTest::newRow("not an image") << QStringLiteral("text");
    QTest::newRow("selection off the image") << QStringLiteral("outside");
}

void SettingsDialogsTest::testThresholdUnreadableImage()
{
    QFETCH(QString, kind);
    writeRaw("[SettingMarkPoint]\nMarkPointAlgo=1\nThreshold=180\n");
    SheetSelection selection;
    // The box used for the missing and unreadable files. The "outside" case replaces it with one
    // that lies beyond the 60 by 40 sheet.
    selection.box = QRect(0, 0, 516, 222);
    if (kind == QLatin1String("missing")) {
        selection.imagePath = dir->filePath(QStringLiteral("gone.png"));
    } else if (kind == QLatin1String("text")) {
        selection.imagePath = dir->filePath(QStringLiteral("notes.png"));
        QFile file(selection.imagePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    } else {
        selection.imagePath = writeSheet(syntheticSheet());
        selection.box = QRect(500, 500, 50, 50);
    }

    DialogThreshold dialog(selection, nullptr);
    // In all three cases there is no selection, and the preview label keeps its instruction text
    // instead of showing a picture.
    QVERIFY(dialog.selectionImage.empty());
    auto *effect = child<QLabel>(&dialog, "labelImage");
    QVERIFY(shownImage(effect).empty());
    QVERIFY(effect->text().contains(QStringLiteral("框选出部分涂点区域")));
    const QString original = child<QLabel>(&dialog, "labelImageOriginal")->text();
    // A sheet that loads but lies outside the box keeps the original label's default text. Only an
    // unreadable file replaces it with an error.
    if (kind == QLatin1String("outside"))
        QCOMPARE(original, QStringLiteral("原图"));
    else
        QVERIFY2(original.contains(QStringLiteral("无法读取答卷图片")), qPrintable(original));
    // The controls still work.
    child<QSlider>(&dialog, "horizontalSliderThreshold")->setValue(90);
    QVERIFY(dialog.saveSettings());
    QCOMPARE(stored(QStringLiteral("SettingMarkPoint/Threshold")), QStringLiteral("90"));
    QCOMPARE(boxes->count(), 0);
}

void SettingsDialogsTest::testThresholdTakesMainWindowSelection()
{
    writeRaw("[SettingMarkPoint]\nMarkPointAlgo=1\nThreshold=170\n");
    const cv::Mat sheet = syntheticSheet();
    MainWindow window;
    // The threshold dialog is opened with the settings dialog as its parent, and it takes the
    // sheet and selection from the main window's image label.
    DialogSetting settings(&window);
    MyLabel *label = window.myImage->imageLabel;

    {
        // Nothing loaded yet: no preview.
        DialogThreshold threshold(&settings);
        QVERIFY(threshold.selectionImage.empty());
    }
    {
        // No box drawn since start: the box's start geometry, cut back to the image.
        window.myImage->loadImage(writeSheet(sheet));
        QCOMPARE(label->imagePath, dir->filePath(QStringLiteral("答卷 1.png")));
        DialogThreshold threshold(&settings);
        // The box's starting geometry covers more than the 60 by 40 sheet, so cutting it to the
        // sheet keeps the whole sheet.
        QCOMPARE(threshold.selectionImage.cols, sheet.cols);
        QCOMPARE(threshold.selectionImage.rows, sheet.rows);
    }
    {
        // A box drawn at zoom 2: label pixels halved, then the preview at 170.
        label->scale = 2.0f;
        label->rubberBand->setGeometry(QRect(10, 6, 40, 30));
        DialogThreshold threshold(&settings);
        const cv::Mat crop = sheet(cv::Rect(5, 3, 20, 15));
        QVERIFY(sameImage(threshold.selectionImage, crop));
        // The stored fixed threshold of 170 drives the preview of this crop.
        QVERIFY(sameImage(shownImage(child<QLabel>(&threshold, "labelImage")), binarised(crop, 1, 170)));
    }
}

// Creates the application, then runs every private slot in declaration order, with init() before
// each and cleanup() after each.
QTEST_MAIN(SettingsDialogsTest)
#include "settingsdialogs_test.moc"
