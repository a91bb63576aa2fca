// The designer's window: start-up, new and open, saving, the pre-save
// check, the page tree's menu, the flash, stored orientations and closing.

#include "anchorsections.h"
#include "dialogabout.h"
#include "dialogeditfile.h"
#include "dialogencrypt.h"
#include "dialognewfile.h"
#include "dialogupgradeinfo.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "myimage.h"
#include "mylabel.h"
#include "myscrollarea.h"
#include "mystatusbar.h"
#include "mytreewidget.h"
#include "omrresources.h"
#include "platformrequest.h"
#include "platformsimulator.h"
#include "questionsections.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QtTest>

#include "designertestutil.h"
#include "fulldisk.h"
#include "templateformat.h"
#include "widgettestutil.h"

using namespace DesignerTest;

namespace {

// Shows and hides of a widget, in order: "S" and "H".
class VisibilityLog : public QObject {
public:
    // The filter is installed on the watched widget itself, so the log sees every event sent to it
    // from construction on; the log has no parent and lives as long as the test's local variable.
    explicit VisibilityLog(QWidget *watched) { watched->installEventFilter(this); }
    // Grows by one letter per show or hide, so for example a widget hidden and shown twice reads
    // "HSHS"; tests check its tail and its count of 'H'.
    QString events;
    // Called after the letter has been appended, so a callback that reads `events` already sees
    // the current show or hide.
    std::function<void(QEvent::Type)> onEvent;

protected:
    // Only ShowToParent and HideToParent are logged, so a visibility change of an ancestor, such
    // as the whole window, adds no letter.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            events += event->type() == QEvent::ShowToParent ? QLatin1Char('S') : QLatin1Char('H');
            if (onEvent)
                onEvent(event->type());
        }
        // Returning false passes the event on unchanged: the log only watches and never alters
        // what the widget does.
        return false;
    }
};

} // namespace

// Each private slot is one test; QtTest runs a slot's `_data` function first and then the slot
// once per row, and calls init() before each of those runs.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Clearing here, before every test and every data row, lets each check of `m_boxes.count()`
    // count only the boxes of that run.
    void init() { m_boxes.clear(); }
    void testVersionThroughTheBinary_data();
    void testVersionThroughTheBinary();
    void testNewTemplate();
    void testNewFileCommand();
    void testOpenWriterFile();
    void testBrokenTemplateFiles_data();
    void testBrokenTemplateFiles();
    void testNewTemplateDeletesOldSectionsAtOnce();
    void testValidation_data();
    void testValidation();
    void testSaveStartPathAndScoringStep();
    void testUnreadablePageRefusesSave();
    void testUnwritableTargetReported_data();
    void testUnwritableTargetReported();
    void testTreeMenu();
    void testFlash();
    void testFlashSurvivesDeletion_data();
    void testFlashSurvivesDeletion();
    void testStoredOrientation_data();
    void testStoredOrientation();
    void testOrientationFailureReported();
    void testCloseAsks_data();
    void testCloseAsks();
    void testAboutHiddenTool();
    void testUpgradeAsksForTheDesigner();

private:
    // Writes `count` blank 400×600 PNG pages into the shared temporary folder and returns their
    // paths in page order.
    QStringList pages(int count, const QString &prefix = QStringLiteral("page"));
    // Hangs a tree item for `section` under its page and links the two both ways.
    QTreeWidgetItem *addItem(MainWindow &w, MySectionBase *section, TreeItemType type);
    template <typename T, typename... Args>
    T *place(MainWindow &w, int page, const QRect &area, TreeItemType type, Args... args);
    // Places a question with `bubbles` option bubbles on `page`; only the question gets a tree
    // item.
    MySectionObjectAbnormal *placeIrregular(MainWindow &w, int page, int bubbles);
    // Gives the tree a right click on `item` (or at `pos` without one) and
    // picks `choice` from the menu; returns the menu's entries.
    QStringList rightClick(MainWindow &w, QTreeWidgetItem *item, const QString &choice = QString(),
                           QPoint pos = QPoint());
    // Page 1: anchors and code; further pages: anchors.
    void completeAnchors(MainWindow &w);

    // One folder for the whole test run: helpers write fixed names into it, so a later call with
    // the same name overwrites the earlier file, for example pages(1) and pages(2) both write
    // "page-1.png".
    QTemporaryDir m_dir;
    // Collects the message boxes the window shows, read through count(), last() and boxes(), and
    // hands out answers queued with queueAnswer().
    MessageBoxRecorder m_boxes;
};

// Runs once before all tests: resources and the scroll area's default variant are set before any
// MainWindow is built, so every window in the run gets them.
void MainWindowTest::initTestCase()
{
    initOmrResources();
    MyScrollArea::setDefaultVariant(MyScrollArea::Variant::Designer);
    // Every helper writes into this folder, so a failed folder ends the run here rather than in
    // scattered write failures.
    QVERIFY(m_dir.isValid());
}

// Files are named prefix-1.png, prefix-2.png and so on, so pages(2, "cmd") gives cmd-1.png and
// cmd-2.png; a failed write returns an empty list, and files already written stay on disk but are
// not listed.
QStringList MainWindowTest::pages(int count, const QString &prefix)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = m_dir.filePath(QStringLiteral("%1-%2.png").arg(prefix).arg(i + 1));
        if (!writePage(path, 400, 600))
            return {};
        paths << path;
    }
    return paths;
}

// The page number is 1-based, so a section on page 2 goes under topLevelItem(1); the page's
// top-level item must already exist, meaning loadTemplate must have run with at least that many
// pages.
QTreeWidgetItem *MainWindowTest::addItem(MainWindow &w, MySectionBase *section, TreeItemType type)
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, section->sectionName());
    item->setData(0, TreeItemTypeRole, int(type));
    // The section is stored as a QObject pointer, the form in which the window's tree handlers
    // read it back from TreeItemDataRole.
    item->setData(0, TreeItemDataRole, QVariant::fromValue<QObject *>(section));
    w.treeWidget->topLevelItem(section->page - 1)->addChild(item);
    // The back-pointer lets tests find a section's row again, for example to right-click it or to
    // read its visual rect.
    section->treeItem = item;
    return item;
}

// The section is built on the image label with any extra constructor arguments passed through, and
// its stored X, Y, Width and Height match the widget geometry, so saving and drawing agree.
template <typename T, typename... Args>
T *MainWindowTest::place(MainWindow &w, int page, const QRect &area, TreeItemType type, Args... args)
{
    auto *section = new T(page, w.myImage->label(), args...);
    section->X = area.x();
    section->Y = area.y();
    section->Width = area.width();
    section->Height = area.height();
    section->setGeometry(area);
    // What detection gives a drawn anchor: the black block inside its area.
    if constexpr (std::is_same_v<T, MySectionAnchorPointA> || std::is_same_v<T, MySectionAnchorPointB>) {
        // The anchor block is inset 5 pixels on each side and kept relative to the section, while
        // the centre is in page coordinates: area (10,10,40,40) gives anchorRect (5,5,30,30) and a
        // centre of 10+5+15 = 30 in both x and y.
        section->anchorRect = QRect(5, 5, area.width() - 10, area.height() - 10);
        section->CenterX = area.x() + 5 + section->anchorRect.width() / 2;
        section->CenterY = area.y() + 5 + section->anchorRect.height() / 2;
    }
    if constexpr (std::is_same_v<T, MySectionPrintTextAnchor>) {
        // The text is inset 10 pixels sideways and 5 up and down, and `patch` is an all-zero
        // single-channel image of that size: area (100,10,200,40) gives textRect (10,5,180,30), a
        // 30-row by 180-column patch and a centre of (200,30).
        section->textRect = QRect(10, 5, area.width() - 20, area.height() - 10);
        section->patch = cv::Mat(section->textRect.height(), section->textRect.width(), CV_8UC1, cv::Scalar(0));
        section->CenterX = area.x() + 10 + section->textRect.width() / 2;
        section->CenterY = area.y() + 5 + section->textRect.height() / 2;
    }
    // The section goes into both the window's list and the tree, the two places the window reads
    // its sections from.
    w.sectionList().append(section);
    addItem(w, section, type);
    return section;
}

// The question covers (50,300,200,60); its bubbles are 30×20, 40 pixels apart from x = 60 at y =
// 310, so three bubbles sit at x = 60, 100 and 140, inside the question's area.
MySectionObjectAbnormal *MainWindowTest::placeIrregular(MainWindow &w, int page, int bubbles)
{
    auto *question = place<MySectionObjectAbnormal>(w, page, QRect(50, 300, 200, 60), TreeItemTypeObject, false,
                                                    0, 41, bubbles);
    for (int i = 0; i < bubbles; ++i) {
        auto *bubble = new ObjectAbnormalOption(page, 41, i, question, w.myImage->label());
        bubble->setGeometry(60 + 40 * i, 310, 30, 20);
        bubble->X = 60 + 40 * i;
        bubble->Y = 310;
        bubble->Width = 30;
        bubble->Height = 20;
        question->options << bubble;
        // Bubbles join the section list and the question's `options` but get no tree item, so the
        // list holds one entry more per bubble than the tree, as testOpenWriterFile counts.
        w.sectionList().append(bubble);
    }
    return question;
}

// Adds two sections per page plus one, so two pages give 5 sections, the figure the old-sections
// test starts its count from.
void MainWindowTest::completeAnchors(MainWindow &w)
{
    for (int p = 1; p <= w.treeWidget->topLevelItemCount(); ++p) {
        place<MySectionAnchorPointA>(w, p, QRect(10, 10, 40, 40), TreeItemTypeAnchorPointA);
        place<MySectionAnchorPointB>(w, p, QRect(340, 10, 40, 40), TreeItemTypeAnchorPointB);
    }
    place<MySectionCode>(w, 1, QRect(100, 60, 200, 100), TreeItemTypeCode, 4, 1, 12, 8);
}

// A 10 ms timer looks for the active popup; sendEvent only returns after the window has handled
// the event, so the entries are collected only if the menu is already open when the timer fires
// during that call. An empty result means no popup was seen.
QStringList MainWindowTest::rightClick(MainWindow &w, QTreeWidgetItem *item, const QString &choice, QPoint pos)
{
    QWidget *viewport = w.treeWidget->viewport();
    // With an item, the click goes to the centre of its row and `pos` is ignored; its row must be
    // visible for the rect to be usable.
    if (item)
        pos = w.treeWidget->visualItemRect(item).center();
    QStringList texts;
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopping first keeps a later tick from reading another popup, such as a menu opened by
        // the picked action.
        timer.stop();
        QAction *picked = nullptr;
        for (QAction *action : menu->actions()) {
            texts << action->text();
            if (action->text() == choice)
                picked = action;
        }
        // A choice that matches no entry, including the default empty one, only closes the menu,
        // so the call just lists the entries.
        menu->close();
        if (picked)
            picked->trigger();
    });
    timer.start();
    // The event carries the viewport-local and the global position, and goes to the viewport,
    // where the tree receives its mouse events.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);
    return texts;
}

// --- start-up ---

void MainWindowTest::testVersionThroughTheBinary_data()
{
    // Each row passes these arguments to the built program.
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("version") << QStringList{QStringLiteral("version")};
    QTest::newRow("arguments after it are ignored") << QStringList{QStringLiteral("version"), QStringLiteral("x")};
}

// Runs the built program and expects exit code 0 and one exact line of version data on standard
// output.
void MainWindowTest::testVersionThroughTheBinary()
{
    QFETCH(QStringList, arguments);
    // No display and a platform that does not exist: the answer must come
    // before anything would need one.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display and a platform plugin that does not exist, the program cannot create a GUI
    // application, so the version answer must be printed before one is built.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUMBRISK_BINARY), arguments);
    // A program that hangs fails here after 20 seconds instead of stalling the run.
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // The bytes are compared exactly, so any extra space, newline or reordered key fails.
    QCOMPARE(p.readAllStandardOutput(), QByteArray(R"({"version_code":2025052800,"version_name":"4.1"})"));
}

// --- new and open ---

void MainWindowTest::testNewTemplate()
{
    // Three blank pages from the sheet renderer, loaded without a template file to read.
    SheetSpec spec = SheetSpec::minimal(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 3, 100);
    const SheetRenderer renderer(spec);
    QStringList images;
    for (int i = 0; i < 3; ++i) {
        images << m_dir.filePath(QStringLiteral("rendered-%1.png").arg(i + 1));
        QVERIFY(SheetRenderer::writeImage(images.last(), renderer.blankPage(i), 0));
    }

    MainWindow w;
    // Before any template is loaded, the title is the bare program title and no page is current.
    QCOMPARE(w.windowTitle(), MainWindow::programTitle());
    QCOMPARE(w.currentPage, -1);
    w.loadTemplate(QStringLiteral("期中 数学"), images, false, QString());

    QCOMPARE(w.templateName, QStringLiteral("期中 数学"));
    QCOMPARE(w.pageImages, images);
    // The title is the template name, " - ", then the program title, the same rule the open test
    // checks.
    QCOMPARE(w.windowTitle(), QStringLiteral("期中 数学 - Lumbrisk V 4.1 - Vostra答卷模板制作软件"));
    QCOMPARE(w.treeWidget->headerItem()->text(0), QStringLiteral("期中 数学"));
    QCOMPARE(w.myStatusBar->findChild<QLabel *>(QStringLiteral("labelFileName"))->text(), QStringLiteral("期中 数学"));
    QCOMPARE(w.treeWidget->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QTreeWidgetItem *item = w.treeWidget->topLevelItem(i);
        QCOMPARE(item->text(0), QStringLiteral("第%1页").arg(i + 1));
        // Page items carry type 1 in TreeItemTypeRole and a TreeItemPage with a 1-based id and the
        // image path.
        QCOMPARE(item->data(0, TreeItemTypeRole).toInt(), 1);
        const TreeItemPage page = item->data(0, TreeItemDataRole).value<TreeItemPage>();
        QCOMPARE(page.id, i + 1);
        QCOMPARE(page.imagePath, images.at(i));
        QCOMPARE(item->childCount(), 0);
    }
    QVERIFY(w.sectionList().isEmpty());
    QVERIFY(w.subjectItemRows.isEmpty());
    // Page 1 is selected and shown.
    QCOMPARE(w.treeWidget->currentItem(), w.treeWidget->topLevelItem(0));
    QCOMPARE(w.currentPage, 1);
    QCOMPARE(w.myImage->label()->page, 1);
    QCOMPARE(w.myImage->label()->imagePath, images.at(0));
    QCOMPARE(w.myStatusBar->findChild<QLabel *>(QStringLiteral("labelPage"))->text(), QStringLiteral("页:1"));
    // The width label shows the width of the page image, here the renderer's page width.
    QCOMPARE(w.myStatusBar->findChild<QLabel *>(QStringLiteral("labelWidth"))->text(),
             QStringLiteral("W:%1").arg(spec.pageSize.width()));
    QCOMPARE(m_boxes.count(), 0);
}

// Drives the "new" command through its dialog, first cancelled and then filled in.
void MainWindowTest::testNewFileCommand()
{
    const QStringList images = pages(2, QStringLiteral("cmd"));
    MainWindow w;
    {   // Closing the dialog changes nothing.
        // WhenShown runs the callback on the dialog once it is shown; `seen` tells whether it ran
        // at all.
        WidgetTest::WhenShown<DialogNewFile> answer([](DialogNewFile *d) { d->reject(); });
        w.newFile();
        QVERIFY(answer.seen);
        QCOMPARE(w.treeWidget->topLevelItemCount(), 0);
    }
    WidgetTest::WhenShown<DialogNewFile> answer([&images](DialogNewFile *d) {
        // Replaces the file chooser and hands back the pages in reverse order, to show that the
        // dialog sorts them: cmd-1 before cmd-2.
        d->chooseImages = [&images](QWidget *) { return QStringList{images.at(1), images.at(0)}; };
        // The spaces around the name are trimmed: the template ends up named without them.
        child<QLineEdit>(d, "lineEditFileName")->setText(QStringLiteral(" 月考 "));
        child<QPushButton>(d, "pushButtonLoadImages")->click();
        child<QPushButton>(d, "pushButtonOK")->click();
    });
    w.newFile();
    QVERIFY(answer.seen);
    QCOMPARE(w.templateName, QStringLiteral("月考"));
    QCOMPARE(w.pageImages, images);   // the list sorts them
    QCOMPARE(w.currentPage, 1);
}

// Opens a template and its pages written by the sheet renderer, checks what was loaded, and saves
// it twice unchanged.
void MainWindowTest::testOpenWriterFile()
{
    SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 100);
    // The second row has an empty alias, which must come back empty rather than be dropped or
    // filled in.
    spec.subjectConfig << SheetSpec::SubjectConfigRow{QStringLiteral("1"), QStringLiteral("作文"), QStringLiteral("50"),
                                                      QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("1,2"),
                                                      QStringLiteral("1,1")}
                       << SheetSpec::SubjectConfigRow{QStringLiteral("2"), QString(), QStringLiteral("10"),
                                                      QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("2"),
                                                      QStringLiteral("2")};
    const SheetRenderer renderer(spec);
    QTemporaryDir dir;
    RenderedTemplate t;
    QVERIFY(writeRendered(renderer, dir.path(), &t));
    // Kept to show that opening leaves the file's bytes untouched.
    const QByteArray stored = fileBytes(t.file);

    MainWindow w;
    w.subjectConfigStep = nullptr;      // the scoring step has tests of its own
    WidgetTest::WhenShown<DialogEditFile> answer([&t](DialogEditFile *d) {
        // Both choosers are replaced, then Browse, Load Images and OK are clicked in that order.
        d->chooseTemplate = [&t](QWidget *) { return t.file; };
        d->chooseImages = [&t](QWidget *) { return t.pages; };
        child<QPushButton>(d, "pushButtonBrowse")->click();
        child<QPushButton>(d, "pushButtonLoadImages")->click();
        child<QPushButton>(d, "pushButtonOk")->click();
    });
    w.openFile();
    QVERIFY(answer.seen);
    QCOMPARE(m_boxes.count(), 0);
    QCOMPARE(fileBytes(t.file), stored);     // opening never writes the file

    QCOMPARE(w.templateName, spec.name);
    QCOMPARE(w.windowTitle(), spec.name + QStringLiteral(" - ") + MainWindow::programTitle());
    int bubbles = 0;
    for (const SheetSpec::IrregularQuestion &q : spec.irregularQuestions)
        bubbles += q.options.size();
    // Two anchors per page, each corner check, one code, the absent mark if any, and one section
    // per block, question, group and subject block: for example 2 pages, no corner checks, an
    // absent mark and 3 object blocks give 4+0+1+1+3 = 9 tree rows. Bubbles appear only in the
    // section list.
    const int sections = 2 * spec.pageCount + spec.cornerChecks.size() + 1 + (spec.hasAbsentMark ? 1 : 0)
        + spec.objectBlocks.size() + spec.irregularQuestions.size() + spec.optionalGroups.size()
        + spec.subjectBlocks.size();
    int treeSections = 0;
    for (int p = 0; p < w.treeWidget->topLevelItemCount(); ++p)
        treeSections += w.treeWidget->topLevelItem(p)->childCount();
    QCOMPARE(treeSections, sections);
    QCOMPARE(w.sectionList().size(), sections + bubbles);
    QCOMPARE(w.subjectItemRows.size(), 2);
    QCOMPARE(w.subjectItemRows.at(0).Alias, QStringLiteral("作文"));
    QCOMPARE(w.subjectItemRows.at(0).Pages, QStringLiteral("1,2"));
    QCOMPARE(w.subjectItemRows.at(1).Alias, QString());
    QCOMPARE(w.currentPage, 1);
    // A template the renderer wrote passes the pre-save check without a message box.
    QVERIFY(w.validateTemplate());

    // Saved unchanged: the same document, and twice the same bytes.
    QStringList answers{dir.filePath(QStringLiteral("a.tpl")), dir.filePath(QStringLiteral("b.tpl"))};
    // Each save takes the next answer, so the first save writes a.tpl and the second b.tpl.
    w.chooseSaveFile = [&answers](QWidget *, const QString &) { return answers.takeFirst(); };
    w.saveFile();
    w.saveFile();
    QCOMPARE(m_boxes.count(), 0);
    const QByteArray a = fileBytes(dir.filePath(QStringLiteral("a.tpl")));
    QVERIFY(!a.isEmpty());
    QCOMPARE(fileBytes(dir.filePath(QStringLiteral("b.tpl"))), a);
    // complementBytes gives back the text of a stored template; the unwritable-target test runs it
    // on plain text to produce stored bytes.
    const QByteArray text = TemplateFormat::complementBytes(a);
    // Saved text uses bare newlines on every platform.
    QVERIFY(!text.contains('\r'));
    // Saving unchanged yields exactly the text the renderer wrote.
    QCOMPARE(text, t.xml);
}

// Each row gives the file's text, the page count, the expected message, and the sections and
// current page after loading.
void MainWindowTest::testBrokenTemplateFiles_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("images");
    QTest::addColumn<QString>("message");   // "%path" stands for the file; empty: any warning or none
    QTest::addColumn<int>("sections");
    QTest::addColumn<int>("currentPage");

    // A Subject section with the fields it needs, used to give each page one section.
    const QByteArray section = "<Section Type=\"Subject\" SubjectSectionID=\"1\" X=\"5\" Y=\"5\" Width=\"50\" Height=\"50\"/>";
    // Files that do not parse: one message naming the file, no sections, and no current page.
    QTest::newRow("no root element") << QByteArray("<?xml version=\"1.0\"?>\n<!-- 空 -->\n") << 2
                                     << QStringLiteral("打开文件 %path 失败") << 0 << -1;
    QTest::newRow("truncated") << QByteArray("<Lumbrisk Name=\"x\"><Pages><Page ID=\"1\"") << 2
                               << QStringLiteral("打开文件 %path 失败") << 0 << -1;
    // A template with no pages element loads as empty pages, and page 1 is shown; any message is
    // allowed.
    QTest::newRow("no Pages") << QByteArray("<Lumbrisk Name=\"无页\" Version=\"4.1\"/>") << 2 << QString() << 0 << 1;
    // Three pages in the file but two images: only the sections of pages 1 and 2 load, and at
    // least one warning appears.
    QTest::newRow("pages beyond the images")
        << QByteArray("<Lumbrisk Name=\"x\"><Pages><Page ID=\"1\">" + section + "</Page><Page ID=\"2\">" + section
                      + "</Page><Page ID=\"3\">" + section + "</Page></Pages></Lumbrisk>")
        << 2 << QStringLiteral("*") << 2 << 1;
}

// Loads a broken template over an earlier one and checks what is left, the messages, and that the
// file is unchanged.
void MainWindowTest::testBrokenTemplateFiles()
{
    QFETCH(QByteArray, xml);
    QFETCH(int, images);
    QFETCH(QString, message);
    QFETCH(int, sections);
    QFETCH(int, currentPage);

    const QString file = m_dir.filePath(QStringLiteral("broken.tpl"));
    // The text is written in stored form, the form loadTemplate reads when its third argument is
    // true.
    QVERIFY(writeStored(file, xml));
    const QByteArray before = fileBytes(file);
    MainWindow w;
    // A page of the previous template is on screen.
    w.loadTemplate(QStringLiteral("前"), pages(1, QStringLiteral("before")), false, QString());
    QVERIFY(!w.myImage->label()->pixmap(Qt::ReturnByValue).isNull());
    w.loadTemplate(QStringLiteral("名"), pages(images), true, file);
    // A failed parse, marked by a current page of -1, leaves no image of the earlier template in
    // the label.
    if (currentPage < 0)   // nothing of the previous template's page stays
        QVERIFY(w.myImage->label()->pixmap(Qt::ReturnByValue).isNull());

    QCOMPARE(fileBytes(file), before);
    // The tree holds one page item per image even when the file could not be read.
    QCOMPARE(w.treeWidget->topLevelItemCount(), images);
    QCOMPARE(w.sectionList().size(), sections);
    QCOMPARE(w.currentPage, currentPage);
    // "*" means at least one box; any other non-empty message must be the only box, with the
    // file's path put in for "%path".
    if (message == QLatin1String("*")) {
        QVERIFY(m_boxes.count() >= 1);
        QCOMPARE(m_boxes.last().title, QStringLiteral("提示"));
    } else if (!message.isEmpty()) {
        QCOMPARE(m_boxes.count(), 1);
        QCOMPARE(m_boxes.last().title, QStringLiteral("提示"));
        QCOMPARE(m_boxes.last().text, QString(message).replace(QStringLiteral("%path"), file));
    }
    // Whatever the row, every box shown has the same title.
    for (const MessageBoxSpec &box : m_boxes.boxes())
        QCOMPARE(box.title, QStringLiteral("提示"));
}

// Loads a second template while the first holds anchors, a question with bubbles and a subject
// block, then checks the old sections are gone.
void MainWindowTest::testNewTemplateDeletesOldSectionsAtOnce()
{
    MainWindow w;
    w.loadTemplate(QStringLiteral("旧"), pages(2), false, QString());
    completeAnchors(w);
    // A QPointer turns null once its object is deleted, so it shows deletion without keeping the
    // object alive.
    QPointer<MySectionObjectAbnormal> question = placeIrregular(w, 2, 3);
    QPointer<MySectionBase> bubble = question->options.first();
    QPointer<MySectionBase> subject = place<MySectionSubject>(w, 1, QRect(20, 400, 300, 100), TreeItemTypeSubject);
    // 5 from the anchors and code on two pages, 1 question, 3 bubbles and 1 subject block: 10
    // sections.
    QCOMPARE(w.sectionList().size(), 5 + 1 + 3 + 1);

    // No events are processed between the load and the checks, so deletion through deleteLater
    // would leave these pointers set; the old sections must be deleted during the call.
    w.loadTemplate(QStringLiteral("新"), pages(1, QStringLiteral("new")), false, QString());
    // Without the event loop running: nothing of the old template is left.
    QVERIFY(!question);
    QVERIFY(!bubble);
    QVERIFY(!subject);
    // No section widget is left as a child of the image label either.
    QVERIFY(w.myImage->label()->findChildren<MySectionBase *>().isEmpty());
    QVERIFY(w.sectionList().isEmpty());
    QCOMPARE(w.treeWidget->topLevelItemCount(), 1);
    QCOMPARE(w.treeWidget->topLevelItem(0)->childCount(), 0);
}

// --- the pre-save check and saving ---

void MainWindowTest::testValidation_data()
{
    // Each string lists what goes on that page, so "ABC" is anchor A, anchor B and the code.
    QTest::addColumn<QStringList>("pageSections");   // per page: A, B, P (printed text), C (code)
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("message");

    // With no pages there is nothing to check: the check fails without a box.
    QTest::newRow("no pages") << QStringList{} << false << QString();
    QTest::newRow("complete") << QStringList{"ABC", "AB"} << true << QString();
    // A printed-text anchor alone stands in for both anchors on a page.
    QTest::newRow("printed text instead of rectangles") << QStringList{"PC", "P"} << true << QString();
    QTest::newRow("page 2 has only anchor A") << QStringList{"ABC", "A"} << false << QStringLiteral("第2页 缺少定位点");
    QTest::newRow("page 1 without code") << QStringList{"AB", "AB"} << false << QStringLiteral("第1页 缺少考号");
    // A code on page 2 does not count for page 1.
    QTest::newRow("code on page 2 only") << QStringList{"AB", "ABC"} << false << QStringLiteral("第1页 缺少考号");
    // Page 1 lacks both anchors and code, and the anchor message is the one shown, so anchors are
    // checked first.
    QTest::newRow("anchors are asked before the code") << QStringList{"", "AB"} << false
                                                       << QStringLiteral("第1页 缺少定位点");
}

// Places the sections each row names, runs the pre-save check, then shows whether saving reaches
// the file chooser.
void MainWindowTest::testValidation()
{
    QFETCH(QStringList, pageSections);
    QFETCH(bool, valid);
    QFETCH(QString, message);

    MainWindow w;
    w.subjectConfigStep = nullptr;      // the scoring step has tests of its own
    // The "no pages" row leaves the window as built, with no template loaded.
    if (!pageSections.isEmpty())
        w.loadTemplate(QStringLiteral("查"), pages(pageSections.size()), false, QString());
    for (int p = 1; p <= pageSections.size(); ++p) {
        const QString kinds = pageSections.at(p - 1);
        if (kinds.contains(QLatin1Char('A')))
            place<MySectionAnchorPointA>(w, p, QRect(10, 10, 40, 40), TreeItemTypeAnchorPointA);
        if (kinds.contains(QLatin1Char('B')))
            place<MySectionAnchorPointB>(w, p, QRect(340, 10, 40, 40), TreeItemTypeAnchorPointB);
        if (kinds.contains(QLatin1Char('P')))
            place<MySectionPrintTextAnchor>(w, p, QRect(100, 10, 200, 40), TreeItemTypeAnchorPointA);
        if (kinds.contains(QLatin1Char('C')))
            place<MySectionCode>(w, p, QRect(100, 60, 200, 100), TreeItemTypeCode);
    }
    // Cleared so that only boxes from the check itself are counted.
    m_boxes.clear();
    QCOMPARE(w.validateTemplate(), valid);
    if (message.isEmpty()) {
        QCOMPARE(m_boxes.count(), 0);
    } else {
        QCOMPARE(m_boxes.count(), 1);
        QCOMPARE(m_boxes.last().title, QStringLiteral("提示"));
        QCOMPARE(m_boxes.last().text, message);
    }

    // A refused check ends the save before the file chooser.
    bool asked = false;
    // The chooser notes that it was asked and returns an empty path, which cancels the save.
    w.chooseSaveFile = [&asked](QWidget *, const QString &) {
        asked = true;
        return QString();
    };
    w.saveFile();
    // Only a template that passes the check reaches the chooser.
    QCOMPARE(asked, valid);
}

// Follows the start path the save chooser gets across four saves and checks that the scoring step
// runs before it.
void MainWindowTest::testSaveStartPathAndScoringStep()
{
    MainWindow w;
    w.loadTemplate(QStringLiteral("周测"), pages(1, QStringLiteral("start")), false, QString());
    completeAnchors(w);
    // The block the scoring row names.
    auto *block = place<MySectionSubject>(w, 1, QRect(20, 400, 300, 100), TreeItemTypeSubject);
    // Gives the block the ID the scoring row below uses.
    block->SubjectSectionID = 1;

    const QString folder = m_dir.filePath(QStringLiteral("saves"));
    QVERIFY(QDir().mkpath(folder));
    QStringList starts;
    QString answer;
    // Each save's start path is recorded; the answer is read at call time, so changing `answer`
    // between saves changes the chosen file.
    w.chooseSaveFile = [&](QWidget *, const QString &start) {
        starts << start;
        return answer;
    };
    int steps = 0;
    // Stands in for the scoring step: it counts its calls and sets one scoring row.
    w.subjectConfigStep = [&w, &steps] {
        ++steps;
        w.subjectItemRows = {SubjectItemRow{QStringLiteral("1"), QStringLiteral("简答"), QStringLiteral("8"),
                                            QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1"),
                                            QStringLiteral("1")}};
    };

    // A cancelled save keeps the rows the step set and records no save folder.
    w.saveFile();                            // cancelled: the new rows stay
    QCOMPARE(steps, 1);
    QCOMPARE(w.subjectItemRows.size(), 1);
    QVERIFY(w.lastSaveDirectory.isEmpty());

    // The first successful save records the folder it wrote to, and the step's alias reaches the
    // file.
    answer = folder + QStringLiteral("/周测.tpl");
    w.saveFile();
    QCOMPARE(w.lastSaveDirectory, folder);
    QVERIFY(TemplateFormat::complementBytes(fileBytes(answer)).contains("Alias=\"简答\""));

    // The third save is cancelled but already starts in the recorded folder; after the folder is
    // removed, the fourth starts from the bare name again.
    answer.clear();
    w.saveFile();
    QVERIFY(QDir(folder).removeRecursively());
    w.saveFile();
    // Start paths never carry the suffix: name only while there is no recorded folder or that
    // folder is gone, folder plus name otherwise.
    QCOMPARE(starts, (QStringList{QStringLiteral("周测"), QStringLiteral("周测"), folder + QStringLiteral("/周测"),
                                  QStringLiteral("周测")}));
}

// Corrupts page 2's image after loading, then saves; the save must name the page and the file, and
// write nothing.
void MainWindowTest::testUnreadablePageRefusesSave()
{
    MainWindow w;
    w.subjectConfigStep = nullptr;      // the scoring step has tests of its own
    const QStringList images = pages(2, QStringLiteral("unreadable"));
    w.loadTemplate(QStringLiteral("坏页"), images, false, QString());
    completeAnchors(w);
    // The page is overwritten after loading, so the window still lists it while its file can no
    // longer be read.
    QVERIFY(writeFile(images.at(1), QByteArray("not an image")));

    const QString target = m_dir.filePath(QStringLiteral("unreadable.tpl"));
    w.chooseSaveFile = [&target](QWidget *, const QString &) { return target; };
    w.saveFile();
    QCOMPARE(m_boxes.count(), 1);
    QCOMPARE(m_boxes.last().title, QStringLiteral("提示"));
    QVERIFY2(m_boxes.last().text.contains(QStringLiteral("第2页")), qPrintable(m_boxes.last().text));
    QVERIFY(m_boxes.last().text.contains(images.at(1)));
    QVERIFY(!QFile::exists(target));
}

// Each row names a target under the temporary folder; `blocker` puts an earlier template on a
// small disk and then fills it or makes its folder read-only.
void MainWindowTest::testUnwritableTargetReported_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("blocker");   // over an earlier template: "full" disk, "read-only" folder
    QTest::newRow("missing folder") << QStringLiteral("gone/模板.tpl") << QString();
    QTest::newRow("a folder") << QStringLiteral("folder.tpl") << QString();
    QTest::newRow("full disk") << QStringLiteral("模板.tpl") << QStringLiteral("full");
    QTest::newRow("read-only folder") << QStringLiteral("模板.tpl") << QStringLiteral("read-only");
}

// Each save must fail with one box naming the path, and with a blocker also the reason, while an
// earlier file stays whole.
void MainWindowTest::testUnwritableTargetReported()
{
    QFETCH(QString, target);
    QFETCH(QString, blocker);
    // mkpath succeeds when the folder already exists, so every row can run it; the "a folder" row
    // saves onto this folder.
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder.tpl")));
    MainWindow w;
    w.subjectConfigStep = nullptr;      // the scoring step has tests of its own
    w.loadTemplate(QStringLiteral("写"), pages(1), false, QString());
    completeAnchors(w);
    QString path = m_dir.filePath(target);
    FullDisk disk;
    QByteArray before;
    QString reason;
    if (!blocker.isEmpty()) {
        // A template saved there before: the failed save must leave it whole.
        QVERIFY(disk.isValid());
        // With a blocker, the target lives on the disk the test can fill or make read-only.
        path = disk.filePath(target);
        // An earlier template in stored form, compared byte for byte after the failed save.
        before = TemplateFormat::complementBytes(QByteArray("<?xml version=\"1.0\"?>\n<Lumbrisk Name=\"旧\"/>\n"));
        QVERIFY(writeFile(path, before));
        if (blocker == QLatin1String("full")) {
            QVERIFY(disk.fill());
            reason = disk.reason();
        } else {
            if (!disk.makeReadOnly())
                QSKIP("no read-only folder for root without a mount of its own");
            reason = disk.readOnlyReason();
        }
    }
    w.chooseSaveFile = [&path](QWidget *, const QString &) { return path; };
    w.saveFile();
    // Released before the checks, because a failing QCOMPARE returns from the test at once and
    // would otherwise leave the disk full or read-only.
    disk.release();
    QCOMPARE(m_boxes.count(), 1);
    QCOMPARE(m_boxes.last().title, QStringLiteral("提示"));
    QVERIFY2(m_boxes.last().text.contains(path), qPrintable(m_boxes.last().text));
    if (!blocker.isEmpty()) {
        QVERIFY2(m_boxes.last().text.contains(reason), qPrintable(m_boxes.last().text));
        QCOMPARE(fileBytes(path), before);
        // Only the target remains in the folder: a failed save leaves no other file beside it.
        QCOMPARE(disk.entries(), QStringList{target});
    }
}

// --- the page tree ---

void MainWindowTest::testTreeMenu()
{
    // Checks which entries the page tree's context menu offers and what each does.
    MainWindow w;
    // A right click on an empty tree opens no menu.
    QVERIFY(rightClick(w, nullptr, QString(), QPoint(20, 20)).isEmpty());   // empty tree
    w.loadTemplate(QStringLiteral("菜单"), pages(2, QStringLiteral("menu")), false, QString());
    QPointer<MySectionBase> anchorA = place<MySectionAnchorPointA>(w, 1, QRect(10, 10, 40, 40), TreeItemTypeAnchorPointA);
    QPointer<MySectionObjectAbnormal> question = placeIrregular(w, 2, 2);
    QPointer<MySectionBase> bubble = question->options.first();
    // Expanded so the section rows have rects to click; rows under a collapsed page have none.
    w.treeWidget->expandAll();
    // The window must be shown before rows have positions and a popup can open.
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    // A page item gets no menu.
    QVERIFY(rightClick(w, w.treeWidget->topLevelItem(0)).isEmpty());          // page item

    // Not the current item: it becomes current, and the entries follow its state.
    QTreeWidgetItem *questionItem = question->treeItem;
    // Right-clicking a row that is not current makes it current, and choosing hide hides the
    // question together with its bubbles.
    QCOMPARE(rightClick(w, questionItem, QStringLiteral("不可见(&H)")),
             (QStringList{QStringLiteral("删除(&D)"), QStringLiteral("不可见(&H)")}));
    QCOMPARE(w.treeWidget->currentItem(), questionItem);
    QVERIFY(question->hidden);
    QVERIFY(bubble->isHidden());
    // The entry now offers "show", so the menu follows the section's hidden flag.
    QCOMPARE(rightClick(w, questionItem, QStringLiteral("可见(&S)")),
             (QStringList{QStringLiteral("删除(&D)"), QStringLiteral("可见(&S)")}));
    QVERIFY(!question->hidden);

    // Refused while a section flashes.
    w.flashing = true;
    QVERIFY(rightClick(w, questionItem, QStringLiteral("删除(&D)")).isEmpty());
    w.flashing = false;
    QVERIFY(question);

    // Delete asks; No keeps the section.
    m_boxes.queueAnswer(QMessageBox::No);
    rightClick(w, anchorA->treeItem, QStringLiteral("删除(&D)"));
    QCOMPARE(m_boxes.last().text, QStringLiteral("确认删除吗？"));
    QCOMPARE(m_boxes.last().defaultButton, QMessageBox::No);
    QVERIFY(anchorA);
    // Only anchor A was placed on page 1, so the B query stays false throughout.
    QVERIFY(!w.hasSectionAnchorPointB(1));
    QVERIFY(w.hasSectionAnchorPointA(1));

    // Yes deletes at once: the section, its item, its place in the list, and
    // the question's bubbles with it.
    m_boxes.queueAnswer(QMessageBox::Yes);
    rightClick(w, anchorA->treeItem, QStringLiteral("删除(&D)"));
    QVERIFY(!anchorA);
    QVERIFY(!w.hasSectionAnchorPointA(1));
    QCOMPARE(w.treeWidget->topLevelItem(0)->childCount(), 0);
    m_boxes.queueAnswer(QMessageBox::Yes);
    // Deleting the question takes its bubbles with it, so the section list ends empty.
    rightClick(w, question->treeItem, QStringLiteral("删除(&D)"));
    QVERIFY(!question);
    QVERIFY(!bubble);
    QVERIFY(w.sectionList().isEmpty());
    QCOMPARE(w.treeWidget->topLevelItem(1)->childCount(), 0);
}

// Clicks a section on the other page and checks that the page switches and the section blinks
// twice, with menus refused meanwhile.
void MainWindowTest::testFlash()
{
    MainWindow w;
    // Short pauses keep the test quick; the timing check below scales with this value.
    w.flashPauseMs = 40;
    w.loadTemplate(QStringLiteral("闪"), pages(2, QStringLiteral("flash")), false, QString());
    MySectionObjectAbnormal *question = placeIrregular(w, 2, 2);
    QTreeWidgetItem *other = place<MySectionSubject>(w, 1, QRect(20, 400, 300, 100), TreeItemTypeSubject)->treeItem;
    w.treeWidget->expandAll();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    VisibilityLog questionLog(question);
    VisibilityLog bubbleLog(question->options.at(1));
    QStringList menuDuringFlash{QStringLiteral("not asked")};
    bool flashingSeen = false;
    // On the first hide, records whether the window says it is flashing and tries to delete
    // another section through the menu while the flash is still under way.
    questionLog.onEvent = [&](QEvent::Type type) {
        if (type != QEvent::HideToParent || flashingSeen)
            return;
        flashingSeen = w.flashing;
        menuDuringFlash = rightClick(w, other, QStringLiteral("删除(&D)"));
    };

    QElapsedTimer clock;
    clock.start();
    const QRect rect = w.treeWidget->visualItemRect(question->treeItem);
    // The click returns only after the whole flash has run.
    QTest::mouseClick(w.treeWidget->viewport(), Qt::LeftButton, {}, rect.center());
    // Four steps, HSHS, with three pauses of at least 40 ms between them: 120 ms at least.
    QVERIFY(clock.elapsed() >= 3 * w.flashPauseMs);

    // The other page is shown first, then the section blinks twice.
    QCOMPARE(w.currentPage, 2);
    QCOMPARE(w.myImage->label()->page, 2);
    QVERIFY2(questionLog.events.endsWith(QStringLiteral("HSHS")), qPrintable(questionLog.events));
    // Exactly two hides overall, so switching pages added no hide of its own.
    QCOMPARE(questionLog.events.count(QLatin1Char('H')), 2);
    QVERIFY2(bubbleLog.events.endsWith(QStringLiteral("HSHS")), qPrintable(bubbleLog.events));
    QVERIFY(!question->isHidden());
    // The flash hides only the widget; the section's own hidden flag stays false.
    QVERIFY(!question->hidden);              // the hidden flag is not the flash's
    QVERIFY(flashingSeen);
    QVERIFY(!w.flashing);
    QVERIFY(menuDuringFlash.isEmpty());      // no menu during the flash
    QVERIFY(other->treeWidget());            // and nothing deleted
}

// The section is removed during the flash either by deleting it directly or by loading a new
// template.
void MainWindowTest::testFlashSurvivesDeletion_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted through the tree") << QStringLiteral("delete");
    QTest::newRow("a new template") << QStringLiteral("new");
}

// Removes the section while the flash waits, and checks that the flash ends without touching it
// again.
void MainWindowTest::testFlashSurvivesDeletion()
{
    QFETCH(QString, how);
    MainWindow w;
    w.flashPauseMs = 40;
    const QStringList images = pages(1, QStringLiteral("survive"));
    w.loadTemplate(QStringLiteral("删"), images, false, QString());
    QPointer<MySectionObjectAbnormal> question = placeIrregular(w, 1, 3);
    QPointer<MySectionBase> bubble = question->options.first();
    w.treeWidget->setCurrentItem(question->treeItem);

    VisibilityLog log(question);
    log.onEvent = [&](QEvent::Type type) {
        if (type != QEvent::HideToParent)
            return;
        // Once the flash waits: the section goes away under it.
        QTimer::singleShot(0, &w, [&] {
            if (how == QLatin1String("new"))
                w.loadTemplate(QStringLiteral("另一个"), images, false, QString());
            else
                delete question.data();
        });
    };
    // Called directly with the question's row current, so it flashes the question without a mouse
    // click.
    w.onTreeItemSelected();
    QVERIFY(!question);
    QVERIFY(!bubble);
    QVERIFY(!w.flashing);
    // Only the first hide happened: once the section is gone, the flash does not go on.
    QCOMPARE(log.events.count(QLatin1Char('H')), 1);
}

// --- stored orientation ---

void MainWindowTest::testStoredOrientation_data()
{
    // Each row stores an 80×40 picture with an orientation tag and gives the expected size and
    // dark spot after loading.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("blackAt");      // where the stored top-left block ends up

    // Tags 0 and 1 need no turn, so the file stays byte for byte as it was.
    QTest::newRow("none") << 0 << false << QSize(80, 40) << QPoint(5, 5);
    QTest::newRow("upright tag") << 1 << false << QSize(80, 40) << QPoint(5, 5);
    // Mirroring moves the block from x = 5 to 80 − 5 = 75 and keeps y = 5; the 180-degree row
    // moves it to (75, 35).
    QTest::newRow("mirrored") << 2 << true << QSize(80, 40) << QPoint(75, 5);
    // Rows that turn by a quarter swap the size to 40×80.
    QTest::newRow("mirrored and turned") << 5 << true << QSize(40, 80) << QPoint(5, 5);
    QTest::newRow("180 degrees") << 3 << true << QSize(80, 40) << QPoint(75, 35);
    QTest::newRow("90 degrees") << 6 << true << QSize(40, 80) << QPoint(35, 5);
    QTest::newRow("270 degrees") << 8 << true << QSize(40, 80) << QPoint(5, 75);
}

// Loads one tagged page and checks that the file was rewritten upright when it needed turning.
void MainWindowTest::testStoredOrientation()
{
    QFETCH(int, orientation);
    QFETCH(bool, rewritten);
    QFETCH(QSize, size);
    QFETCH(QPoint, blackAt);

    const QString path = m_dir.filePath(QStringLiteral("oriented-%1.jpg").arg(orientation));
    const QByteArray original = orientedJpeg(80, 40, orientation);
    QVERIFY(writeFile(path, original));
    MainWindow w;
    w.loadTemplate(QStringLiteral("方向"), {path}, false, QString());
    QCOMPARE(m_boxes.count(), 0);
    if (!rewritten) {
        QCOMPARE(fileBytes(path), original);
        return;
    }
    // Upright on disk, with nothing left to turn by.
    QImageReader reader(path);
    // No transformation is left in the file, so its pixels are already upright.
    QCOMPARE(reader.transformation(), QImageIOHandler::TransformationNone);
    const QImage image = reader.read();
    QCOMPARE(image.size(), size);
    // Dark where the block should now be, and light in the middle, so the picture was turned and
    // not just retagged.
    QVERIFY(qGray(image.pixel(blackAt)) < 60);
    QVERIFY(qGray(image.pixel(size.width() / 2, size.height() / 2)) > 200);
}

// The file's content is a JPEG, so it can be read, but its ".page" suffix gives no writer for the
// upright copy, so the rewrite fails: one box naming the path, the file unchanged, and the page
// still loaded.
void MainWindowTest::testOrientationFailureReported()
{
    // Decodable by content, but no encoder for its suffix: the rewrite fails.
    const QString path = m_dir.filePath(QStringLiteral("turned.page"));
    const QByteArray original = orientedJpeg(80, 40, 6);
    QVERIFY(writeFile(path, original));
    MainWindow w;
    w.loadTemplate(QStringLiteral("方向"), {path}, false, QString());
    QCOMPARE(m_boxes.count(), 1);
    QCOMPARE(m_boxes.last().title, QStringLiteral("提示"));
    QVERIFY2(m_boxes.last().text.contains(path), qPrintable(m_boxes.last().text));
    QCOMPARE(fileBytes(path), original);
    QCOMPARE(w.treeWidget->topLevelItemCount(), 1);
}

// --- closing and the about box ---

void MainWindowTest::testCloseAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

// Sends a close event directly; the queued answer decides whether it is accepted, and the question
// defaults to No.
void MainWindowTest::testCloseAsks()
{
    QFETCH(int, answer);
    QFETCH(bool, accepted);
    MainWindow w;
    m_boxes.queueAnswer(QMessageBox::StandardButton(answer));
    QCloseEvent event;
    QApplication::sendEvent(&w, &event);
    QCOMPARE(event.isAccepted(), accepted);
    QCOMPARE(m_boxes.count(), 1);
    QCOMPARE(m_boxes.last().title, QStringLiteral("提示"));
    QCOMPARE(m_boxes.last().text, QStringLiteral("确定退出程序吗？"));
    QCOMPARE(m_boxes.last().defaultButton, QMessageBox::No);
}

// Clicks the about box's logo five times and checks that the fifth click, and not an earlier one,
// opens the hidden tool.
void MainWindowTest::testAboutHiddenTool()
{
    MainWindow w;
    WidgetTest::WhenShown<DialogEncrypt> tool([](DialogEncrypt *d) { d->reject(); });
    bool toolOpenedByFifth = false;
    WidgetTest::WhenShown<DialogAbout> about([&](DialogAbout *d) {
        auto *logo = d->findChild<QWidget *>(QStringLiteral("labelLogo"));
        QVERIFY(logo);
        for (int i = 0; i < 4; ++i)
            QTest::mouseClick(logo, Qt::LeftButton);
        // Noted after four clicks, so the result shows that the tool appeared on the fifth.
        const bool earlier = tool.seen;
        QTest::mouseClick(logo, Qt::LeftButton);
        toolOpenedByFifth = !earlier && tool.seen;
        d->reject();
    });
    w.about();
    QVERIFY(about.seen);
    QVERIFY(toolOpenedByFifth);
}

// Runs the upgrade check against a local simulator and checks the request the window sends.
void MainWindowTest::testUpgradeAsksForTheDesigner()
{
    PlatformSimulator sim;
    QString error;
    QVERIFY2(sim.start(&error), qPrintable(error));
    // Both setup steps must succeed before the window is built, so its request goes to the
    // simulator.
    sim.exportEnvironment();
    QVERIFY2(PlatformRequest::installExtraCa(&error), qPrintable(error));
    const QString path = QStringLiteral("/upgrade/online/lumbrisk");
    sim.setReply(path, PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 201},
                                                           {QStringLiteral("message"), QStringLiteral("最新")}}));
    MainWindow w;
    WidgetTest::WhenShown<DialogUpgradeInfo> shown([](DialogUpgradeInfo *d) { d->reject(); });
    w.upgrade();
    QVERIFY(shown.seen);
    const auto requests = sim.requestsTo(path);
    // Exactly one request, whose form-encoded body carries the same version fields as the version
    // command prints.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().body, QByteArray("version_code=2025052800&version_name=4.1"));
}

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
