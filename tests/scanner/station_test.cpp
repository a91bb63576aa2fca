// The station's frame: the start-up refusal, the close question and the two
// small dialogs of the scan form.

#include "dialogfileexist.h"
#include "dialogwait.h"
#include "stationfixture.h"

#include "desktopopener.h"
#include "fulldisk.h"
#include "lockedfile.h"
#include "messagebox.h"
#include "otheruser.h"
#include "simsession.h"
#include "widgettestutil.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTextBrowser>

#include <memory>
#include <unistd.h>

using namespace StationFixture;

// Each test builds its own window, dialog or files; the simulated manager is chosen once for the
// whole run.
class StationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void settingsFileRefusals_data();
    void settingsFileRefusals();
    void closeQuestion_data();
    void closeQuestion();
    void waitBox();
    void sameNameDialog();
};

void StationTest::initTestCase()
{
    useSimulatedManager();
}

void StationTest::settingsFileRefusals_data()
{
    // An empty problem means the path passes; every other row expects the exact text
    // settingsFileProblem returns.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("problem");
    QTest::newRow("writable file") << "file" << "";
    QTest::newRow("missing") << "missing" << "ini配置文件不存在";
    QTest::newRow("a folder of that name") << "folder" << "ini配置文件不存在";
    QTest::newRow("read-only") << "read-only" << "ini配置文件不可写。请以【管理员】权限运行本程序。";
    // A save replaces the file through its folder.
    QTest::newRow("writable file in a read-only folder")
        << "read-only folder" << "ini配置文件不可写。请以【管理员】权限运行本程序。";
    // Anyone may write the file, but in a shared folder only its owner may
    // replace it.
    QTest::newRow("another user's file in a shared folder")
        << "sticky folder" << "ini配置文件不可写。请以【管理员】权限运行本程序。";
    // Root may write, yet no save can replace the file: no administrator
    // can save either, so the cause is named instead.
    const QString notPermitted = QString::fromLocal8Bit(std::strerror(EPERM));
    QTest::newRow("file bound over its name")
        << "bound"
        << QStringLiteral("ini配置文件不可写：文件是单独挂载在此处的，不能替换 (%1)")
               .arg(QString::fromLocal8Bit(std::strerror(EBUSY)));
    QTest::newRow("append-only folder")
        << "append-only folder"
        << QStringLiteral("ini配置文件不可写：文件夹设为只能添加文件，其中的文件不能替换 (%1)").arg(notPermitted);
    QTest::newRow("append-only file")
        << "append-only file"
        << QStringLiteral("ini配置文件不可写：文件设为只能在末尾添加内容，不能替换 (%1)").arg(notPermitted);
    QTest::newRow("immutable file")
        << "immutable file" << QStringLiteral("ini配置文件不可写：文件设为不可更改 (%1)").arg(notPermitted);
}

void StationTest::settingsFileRefusals()
{
    QFETCH(QString, kind);
    // Root can write to a file whose mode says read-only, so the expected problem would never
    // appear.
    if (kind == QLatin1String("read-only") && ::geteuid() == 0)
        QSKIP("running as root: a read-only file is writable all the same");
    // This kind uses a FullDisk whose folder is made read-only while the file itself stays
    // writable, as checked below.
    if (kind == QLatin1String("read-only folder")) {
        FullDisk disk;
        QVERIFY(disk.isValid());
        const QString ini = disk.filePath(QStringLiteral("Pellwyn.ini"));
        QVERIFY(writeFile(ini, "[Main]\n"));
        if (!disk.makeReadOnlyKeepingFile(QStringLiteral("Pellwyn.ini")))
            QSKIP("no folder can be made read-only here");
        QVERIFY(QFileInfo(ini).isWritable());
        // Root passes the folder's modes: there the folder is a read-only
        // disk with the file bound in from a writable one, which no rights
        // pass, and the cause is named.
        QFETCH(QString, problem);
        // When the disk is a real one, the bound-file message is expected instead of the
        // permission one.
        if (disk.realDisk())
            problem = QStringLiteral("ini配置文件不可写：文件是单独挂载在此处的，不能替换 (%1)")
                          .arg(QString::fromLocal8Bit(std::strerror(EBUSY)));
        QCOMPARE(MainWindow::settingsFileProblem(QDir::toNativeSeparators(ini)), problem);
        return;
    }
    if (kind == QLatin1String("sticky folder")) {
        if (!SharedFolder::possible())
            QSKIP("only root can hand a file to another user");
        // Mode 01777 makes a world-writable folder with the sticky bit set, and the file added to
        // it belongs to a different user.
        SharedFolder folder(01777);
        QVERIFY(folder.isValid());
        QVERIFY(folder.addFile(QStringLiteral("Pellwyn.ini"), "[Main]\n", SharedFolder::kOtherUser));
        const QString ini = QDir::toNativeSeparators(folder.filePath(QStringLiteral("Pellwyn.ini")));
        QByteArray answer;
        // The check runs as the other user, and its answer comes back as UTF-8 bytes.
        QVERIFY(SharedFolder::runAsUser([&ini] { return MainWindow::settingsFileProblem(ini).toUtf8(); }, &answer));
        QTEST(QString::fromUtf8(answer), "problem");
        return;
    }
    // The starting kind is overwritten when kindNamed recognises the row; rows it does not know
    // fall through to the plain folder below.
    LockedFile::Kind lock = LockedFile::BoundOverName;
    if (LockedFile::kindNamed(kind, &lock)) {
        LockedFile locked(lock, QStringLiteral("Pellwyn.ini"), "[Main]\n");
        // A non-empty skip reason means this system cannot set up that lock, so the row is skipped
        // rather than failed.
        if (!locked.skipReason().isEmpty())
            QSKIP(qPrintable(locked.skipReason()));
        QTEST(MainWindow::settingsFileProblem(QDir::toNativeSeparators(locked.filePath())), "problem");
        QCOMPARE(locked.entries(), QStringList{QStringLiteral("Pellwyn.ini")});   // the check left nothing
        return;
    }
    // The remaining kinds use a plain temporary folder. For missing nothing is created, and for
    // folder a directory stands where the file should be.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath(QStringLiteral("Pellwyn.ini"));
    if (kind == QLatin1String("file") || kind == QLatin1String("read-only"))
        QVERIFY(writeFile(ini, "[Main]\n"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(ini));
    // The file gets read permission only, for owner, group and others.
    if (kind == QLatin1String("read-only"))
        QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    QTEST(MainWindow::settingsFileProblem(QDir::toNativeSeparators(ini)), "problem");
}

void StationTest::closeQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
    QTest::newRow("escape") << int(QMessageBox::NoButton) << false;
}

void StationTest::closeQuestion()
{
    QFETCH(int, answer);
    QTemporaryDir dir;
    prepare(dir, sources({}), QByteArray());
    MessageBoxRecorder boxes;
    // NoButton stands for pressing Escape: the recorder answers through MessageBox::escapeAnswer
    // instead of using a queued button.
    if (answer == QMessageBox::NoButton)
        boxes.setAnswerFunction([](const MessageBoxSpec &spec) { return MessageBox::escapeAnswer(spec); });
    else
        boxes.queueAnswer(QMessageBox::StandardButton(answer));
    MainWindow window;
    QVERIFY(window.isVisible());
    // close() returns whether the window closed, and that must agree with its visibility
    // afterwards.
    QTEST(window.close(), "closes");
    QTEST(!window.isVisible(), "closes");
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().title, QStringLiteral("提示"));
    QCOMPARE(boxes.last().text, QStringLiteral("确定退出程序吗？"));
    // No is the default button, so pressing Enter in the question does not quit.
    QCOMPARE(boxes.last().defaultButton, QMessageBox::No);
}

void StationTest::waitBox()
{
    QTemporaryDir dir;
    prepare(dir, sources({source("Alpha", true, 1)}), QByteArray());
    MessageBoxRecorder boxes;
    MainWindow window;
    // The wait dialog belongs to the scan form but is parented to the main window, and it starts
    // hidden.
    DialogWait *wait = window.formScan->dialogWait;
    QCOMPARE(wait->parentWidget(), &window);
    QVERIFY(wait->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!wait->isVisible());
    auto *stop = findNamed<QPushButton>(wait, "pushButton");

    wait->setStopButtonVisible(false);
    wait->show();
    // Escape must not close the dialog.
    QTest::keyClick(wait, Qt::Key_Escape);
    QVERIFY(wait->isVisible());  // only the end of the batch closes it
    QVERIFY(!stop->isVisibleTo(wait));

    // The stop button below a transfer asks nothing of the source.
    wait->setStopButtonVisible(true);
    QVERIFY(stop->isVisibleTo(wait));
    // collect is a plain function with a context pointer, so it casts the context back to the Log
    // that was registered.
    struct Log {
        QStringList lines;
        static void collect(const char *line, void *context) { static_cast<Log *>(context)->lines << line; }
    } log;
    // The sink is set only around the click and cleared right after, so no callback reaches log
    // once the click is done.
    SimSession::setTraceSink(&Log::collect, &log);
    stop->click();
    SimSession::setTraceSink(nullptr, nullptr);
    // No traced line sent to the simulated source may mention STOPFEEDER.
    QVERIFY(log.lines.filter(QStringLiteral("STOPFEEDER")).isEmpty());
    QVERIFY(wait->isVisible());
    wait->hide();
    QCOMPARE(boxes.count(), 0);
}

void StationTest::sameNameDialog()
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));

    // The dialog starts with the first folder as its save path and shows it in the text browser.
    DialogFileExist dialog(nullptr, QStringLiteral("文件【x】 已经存在,无法覆盖保存。"), first);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("提示"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    auto *browser = findNamed<QTextBrowser>(&dialog, "textBrowser");
    auto *buttons = findNamed<QDialogButtonBox>(&dialog, "buttonBox");
    QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(browser->toPlainText(), first);

    DesktopOpenRecorder opened;
    // The recorder captures the URL the open-folder button asks the desktop to open.
    findNamed<QPushButton>(&dialog, "pushButtonOpenFolder")->click();
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(first)});

    // A cancelled chooser keeps the folder; a chosen one replaces it.
    {
        // WhenShown acts on the file dialog as soon as it appears; rejecting it lets the modal
        // chooser return at once.
        WidgetTest::WhenShown<QFileDialog> cancel([](QFileDialog *d) { d->reject(); });
        findNamed<QPushButton>(&dialog, "pushButtonChangeFolder")->click();
        QVERIFY(cancel.seen);
    }
    QCOMPARE(browser->toPlainText(), first);
    {
        // The chooser is pointed at the second folder and accepted through a meta-call.
        WidgetTest::WhenShown<QFileDialog> choose([&second](QFileDialog *d) {
            d->setDirectory(second);
            QMetaObject::invokeMethod(d, "accept");
        });
        findNamed<QPushButton>(&dialog, "pushButtonChangeFolder")->click();
        QVERIFY(choose.seen);
    }
    // The chosen folder is shown with native separators.
    QCOMPARE(browser->toPlainText(), QDir::toNativeSeparators(second));

    // dialog.exec() blocks, so the OK click comes from WhenShown once the dialog is on screen.
    WidgetTest::WhenShown<DialogFileExist> accept([buttons](DialogFileExist *) {
        buttons->button(QDialogButtonBox::Ok)->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    // savePath takes the folder chosen last, not the one given to the constructor.
    QCOMPARE(dialog.savePath, QDir::toNativeSeparators(second));
}

QTEST_MAIN(StationTest)
#include "station_test.moc"
