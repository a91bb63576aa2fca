// The station's settings file: what the form shows for what the file holds,
// and what a batch start writes back.

#include "stationfixture.h"

#include "messagebox.h"
#include "settingswriter.h"

#include "fulldisk.h"
#include "testutil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>

#include <memory>

using namespace StationFixture;

// Each test writes its own settings file into a temporary folder through prepare, then builds a
// FormScan, which reads the file during construction.
class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reading_data();
    void reading();
    void missingFile();
    void writingRoundTrip();
    void writingOnFullDisk();

private:
    // Looks up a child of the current form by object name, so a form must have been built first.
    template <typename T>
    T *child(const char *name) const
    {
        return findNamed<T>(m_form.get(), name);
    }
    // The fixture folder gets an empty source list and the given ini bytes. An empty QByteArray
    // means an existing but empty file, not a missing one.
    void build(const QByteArray &ini);
    // This is the file prepare writes; missingFile deletes it to test the case where it is absent.
    QString iniPath() const { return m_dir->filePath(QStringLiteral("Pellwyn.ini")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<QWidget> m_parent;
    // The form is owned by the unique_ptr yet parented to m_parent. cleanup deletes it first,
    // which removes it from its parent, so deleting the parent cannot delete it a second time.
    std::unique_ptr<FormScan> m_form;
};

void SettingsTest::initTestCase()
{
    useSimulatedManager();
}

void SettingsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_boxes = std::make_unique<MessageBoxRecorder>();
}

void SettingsTest::cleanup()
{
    m_form.reset();
    m_parent.reset();
    m_boxes.reset();
    m_dir.reset();
}

void SettingsTest::build(const QByteArray &ini)
{
    prepare(*m_dir, sources({}), ini);
    m_parent = std::make_unique<QWidget>();
    m_form = std::make_unique<FormScan>(m_parent.get());
}

void SettingsTest::reading_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("savePath");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("length");
    QTest::addColumn<int>("rotateTop");
    QTest::addColumn<int>("rotateBottom");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("qualityShown");
    QTest::addColumn<bool>("tiffShown");
    QTest::addColumn<int>("quality");      // the member
    QTest::addColumn<QString>("qualityLabel");
    QTest::addColumn<bool>("lzw");
    QTest::addColumn<bool>("avision");
    QTest::addColumn<bool>("stopButton");
    QTest::addColumn<bool>("upload");

    // With no keys the defaults apply: no path or prefix, length 6, jpg with its quality panel,
    // and quality 50.
    QTest::newRow("empty file: every default") << QByteArray() << "" << "" << "6" << 0 << 0 << "jpg" << true << false
                                               << 50 << "50" << false << false << false << false;
    // ImageFormat 1 selects png, which shows neither the quality panel nor the TIFF panel.
    // ShowStopScanButton=2 still reads as true.
    QTest::newRow("every key set")
        << QByteArray("[Main]\nSavePath=/data/考试 1\nNamePrefix=七年级\nNumberLegnth=4\nRotateTop=1\nRotateBottom=3\n"
                      "ImageFormat=1\nImageQuality=80\nTiffLZW=1\n[Other]\nIsAvision=1\nShowStopScanButton=2\nUpload=1\n")
        << "/data/考试 1" << "七年级" << "4" << 1 << 3 << "png" << false << false << 80 << "80" << true << true << true
        << true;
    // 8 is not among the length items, so the combo keeps the item it was built with, 2, rather
    // than the default 6.
    QTest::newRow("length 8 selects nothing") << QByteArray("[Main]\nNumberLegnth=8\n") << "" << "" << "2" << 0 << 0
                                              << "jpg" << true << false << 50 << "50" << false << false << false << false;
    // Index 3 is tiff: the TIFF compression panel shows and the quality panel hides.
    QTest::newRow("tiff") << QByteArray("[Main]\nImageFormat=3\nTiffLZW=1\n") << "" << "" << "6" << 0 << 0 << "tiff"
                          << false << true << 50 << "50" << true << false << false << false;
    // An index past the end of the list leaves the combo empty and shows neither panel.
    QTest::newRow("format index outside") << QByteArray("[Main]\nImageFormat=7\n") << "" << "" << "6" << 0 << 0 << ""
                                          << false << false << 50 << "50" << false << false << false << false;
    // RotateTop=5 has no item, so its index becomes -1 while the bottom combo keeps 0.
    QTest::newRow("rotation outside") << QByteArray("[Main]\nRotateTop=5\n") << "" << "" << "6" << -1 << 0 << "jpg"
                                      << true << false << 50 << "50" << false << false << false << false;
    // The member keeps the 150 it read, while the slider and label show 100, the slider's maximum.
    QTest::newRow("quality 150 shows 100") << QByteArray("[Main]\nImageQuality=150\n") << "" << "" << "6" << 0 << 0
                                           << "jpg" << true << false << 150 << "100" << false << false << false << false;
    // Text that is not an integer reads as 0. Length 0 finds no item and keeps 2, format 0 is jpg,
    // quality is 0 and Upload is off.
    QTest::newRow("not integers read as 0")
        << QByteArray("[Main]\nNumberLegnth=six\nImageQuality=high\nRotateTop=x\nImageFormat=png\n[Other]\nUpload=yes\n")
        << "" << "" << "2" << 0 << 0 << "jpg" << true << false << 0 << "0" << false << false << false << false;
}

void SettingsTest::reading()
{
    QFETCH(QByteArray, ini);
    build(ini);
    QCOMPARE(m_boxes->count(), 0);
    QTEST(child<QLineEdit>("lineEditImageSavePath")->text(), "savePath");
    QTEST(m_form->savePath, "savePath");
    QTEST(child<QLineEdit>("lineEditNamePrefix")->text(), "prefix");
    QTEST(child<QComboBox>("comboBoxLength")->currentText(), "length");
    QTEST(child<QComboBox>("comboBoxRotateFlagTop")->currentIndex(), "rotateTop");
    QTEST(child<QComboBox>("comboBoxRotateFlagBottom")->currentIndex(), "rotateBottom");
    QTEST(child<QComboBox>("comboBoxFormat")->currentText(), "format");
    QTEST(m_form->imageFormat, "format");
    QTEST(child<QWidget>("widgetQuality")->isVisibleTo(m_form.get()), "qualityShown");
    QTEST(child<QWidget>("widgetTIFFCompression")->isVisibleTo(m_form.get()), "tiffShown");
    QTEST(m_form->imageQuality, "quality");
    QTEST(child<QLabel>("labelQuality")->text(), "qualityLabel");
    // The slider must hold the same number as its label, so the fetched label text also serves as
    // the expected slider value.
    QFETCH(QString, qualityLabel);
    QCOMPARE(child<QSlider>("horizontalSliderQuality")->value(), qualityLabel.toInt());
    QTEST(child<QCheckBox>("checkBoxTIFFLZW")->isChecked(), "lzw");
    QTEST(m_form->isAvision, "avision");
    QTEST(m_form->showStopScanButton, "stopButton");
    QTEST(m_form->uploadSetting, "upload");
    // Whatever the file holds, the main panel is visible, widget_2 is hidden and the start number
    // is 1.
    QVERIFY(child<QWidget>("widgetMain")->isVisibleTo(m_form.get()));
    QVERIFY(!child<QWidget>("widget_2")->isVisibleTo(m_form.get()));
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QStringLiteral("1"));
}

void SettingsTest::missingFile()
{
    prepare(*m_dir, sources({}), QByteArray());
    // prepare creates the file; deleting it here means the constructor finds none.
    QVERIFY(QFile::remove(iniPath()));
    m_parent = std::make_unique<QWidget>();
    m_form = std::make_unique<FormScan>(m_parent.get());
    // Exactly one box reports the missing file during construction.
    QCOMPARE(m_boxes->count(), 1);
    QCOMPARE(m_boxes->last().text, QStringLiteral("ini配置文件不存在"));
    QCOMPARE(m_boxes->last().title, QStringLiteral("提示"));
    // The form keeps what it was built with; nothing was created.
    QCOMPARE(child<QComboBox>("comboBoxLength")->currentText(), QStringLiteral("2"));
    QCOMPARE(child<QLabel>("labelQuality")->text(), QStringLiteral("50"));
    // Reading a missing file does not create one.
    QVERIFY(!QFileInfo::exists(iniPath()));
}

void SettingsTest::writingRoundTrip()
{
    // The file starts with an out-of-range rotation and quality 150, so the round trip shows how
    // such values are written back.
    build("[Main]\nRotateTop=5\nImageQuality=150\n[Other]\nIsAvision=1\nUpload=1\n");
    child<QLineEdit>("lineEditImageSavePath")->setText(QStringLiteral("/srv/扫描"));
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("B班"));
    child<QComboBox>("comboBoxLength")->setCurrentText(QStringLiteral("3"));
    child<QComboBox>("comboBoxFormat")->setCurrentText(QStringLiteral("tiff"));
    child<QComboBox>("comboBoxRotateFlagBottom")->setCurrentIndex(2);
    child<QCheckBox>("checkBoxTIFFLZW")->setChecked(true);
    child<QLineEdit>("lineEditStartNumber")->setText(QStringLiteral("42"));
    m_form->saveSettings();

    QSettings written(iniPath(), QSettings::IniFormat);
    // The values contain non-ASCII text, so the reader must decode the file as UTF-8.
    written.setIniCodec("UTF-8");
    QCOMPARE(written.value("Main/SavePath").toString(), QStringLiteral("/srv/扫描"));
    QCOMPARE(written.value("Main/NamePrefix").toString(), QStringLiteral("B班"));
    QCOMPARE(written.value("Main/NumberLegnth").toString(), QStringLiteral("3"));
    QCOMPARE(written.value("Main/ImageFormat").toInt(), 3);
    QCOMPARE(written.value("Main/ImageQuality").toString(), QStringLiteral("100"));  // as the label shows it
    QCOMPARE(written.value("Main/RotateTop").toInt(), -1);  // no item was selected
    QCOMPARE(written.value("Main/RotateBottom").toInt(), 2);
    QCOMPARE(written.value("Main/TiffLZW").toInt(), 1);
    // Only the Main keys are written; the hand-set ones stay as they were.
    QCOMPARE(written.value("Other/IsAvision").toInt(), 1);
    QCOMPARE(written.value("Other/Upload").toInt(), 1);
    QVERIFY(!written.contains("Other/ShowStopScanButton"));
    QVERIFY(!written.contains("Main/StartNumber"));
    // No group appears beyond the two the file started with.
    QCOMPARE(written.childGroups(), (QStringList{"Main", "Other"}));

    // A new form reads back what was written.
    m_form.reset();
    m_parent = std::make_unique<QWidget>();
    m_form = std::make_unique<FormScan>(m_parent.get());
    QCOMPARE(child<QLineEdit>("lineEditImageSavePath")->text(), QStringLiteral("/srv/扫描"));
    QCOMPARE(child<QLineEdit>("lineEditNamePrefix")->text(), QStringLiteral("B班"));
    QCOMPARE(child<QComboBox>("comboBoxLength")->currentText(), QStringLiteral("3"));
    QCOMPARE(child<QComboBox>("comboBoxFormat")->currentText(), QStringLiteral("tiff"));
    QCOMPARE(child<QComboBox>("comboBoxRotateFlagTop")->currentIndex(), -1);
    QCOMPARE(child<QComboBox>("comboBoxRotateFlagBottom")->currentIndex(), 2);
    QCOMPARE(child<QLabel>("labelQuality")->text(), QStringLiteral("100"));
    QVERIFY(child<QCheckBox>("checkBoxTIFFLZW")->isChecked());
    QCOMPARE(child<QLineEdit>("lineEditStartNumber")->text(), QStringLiteral("1"));
    QCOMPARE(m_boxes->count(), 0);
}

void SettingsTest::writingOnFullDisk()
{
    const QByteArray before = "[Main]\nSavePath=/srv/扫描\nNamePrefix=A班\nImageQuality=80\n[Other]\nUpload=1\n";
    build(before);
    // The disk is filled just before the save and released before the checks read and list its
    // files.
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString ini = disk.filePath(QStringLiteral("Pellwyn.ini"));
    QVERIFY(TestUtil::writeFile(ini, before));
    // From here on the form saves to the file on the full disk instead of the one build prepared.
    FormScan::setSettingsFilePathForTesting(ini);
    // Changing the prefix gives the save something different to write.
    child<QLineEdit>("lineEditNamePrefix")->setText(QStringLiteral("B班"));
    QVERIFY(disk.fill());
    m_form->saveSettings();
    disk.release();

    // The operator's file is whole, and a box says why nothing was kept.
    QCOMPARE(TestUtil::fileBytes(ini), before);
    // No temporary file is left beside the ini after the failed save.
    QCOMPARE(disk.entries(), QStringList{QStringLiteral("Pellwyn.ini")});
    QCOMPARE(m_boxes->count(), 1);
    // The box must begin with the writer's failure text for this path and also name the disk's
    // reason for failing.
    QVERIFY2(m_boxes->last().text.startsWith(SettingsWriter::failedMessage(ini, QString()))
                 && m_boxes->last().text.contains(disk.reason()),
             qPrintable(m_boxes->last().text));
}

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
