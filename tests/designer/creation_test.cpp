// Section creation from the selection: where each kind goes in the page
// tree, its page-pixel geometry at zoom 1 and 2, the size checks of the
// objective kinds, the irregular bubble layout, the detectors' part (anchors,
// corner checks, smart mode) and what the dialogs' answers become.

#include "anchorsections.h"
#include "dialogcornercheckname.h"
#include "dialogprinttextanchor.h"
#include "dialogsectioncode.h"
#include "dialogsectionobject.h"
#include "dialogsectionobjectoptional.h"
#include "dialogsectionoptionalitem.h"
#include "dialogsectionsubject.h"
#include "dialogsectionsubjectoptional.h"
#include "messagebox.h"
#include "myscrollarea.h"
#include "omrresources.h"
#include "questionsections.h"
#include "selectionfixture.h"
#include "templaterules.h"
#include "widgettestutil.h"

#include <QtTest>

using namespace SelectionTest;

namespace {

// A page with black squares for anchors and corner checks.
const QRect kBlockA(40, 40, 30, 30);
// Sits near the top right, 480 pixels right of kBlockA on the same row, so each anchor test can
// pick either block by where it selects.
const QRect kBlockB(520, 40, 30, 30);
// A smaller 24 x 24 block at the lower left; its size reappears as the size of the corner check's
// found rect.
const QRect kCorner(40, 720, 24, 24);

// Starts from a white page and fills each of the three blocks solid black, so the anchor and
// corner-check detectors have dark squares to find.
cv::Mat markedPage()
{
    cv::Mat page = whitePage(600, 800);
    for (const QRect &r : {kBlockA, kBlockB, kCorner})
        cv::rectangle(page, cv::Rect(r.x(), r.y(), r.width(), r.height()), cv::Scalar(0), cv::FILLED);
    return page;
}

// A selection around a block, `margin` pixels on each side (zoom 1).
QRect around(const QRect &block, int margin)
{
    // adjusted grows every edge outward, so around(kBlockA, 10) is (30, 30) 50 x 50, with the
    // block lying 10 pixels inside on each side.
    return block.adjusted(-margin, -margin, margin, margin);
}

using Answer = std::function<void(QDialog *)>;

// Writes one set of answers into either objective dialog type through its public fields, as if the
// user had filled them in.
template <typename Dialog>
void fillObjectAnswer(Dialog *o, int start, int end, int item, int direction, int count)
{
    o->itemStart = start;
    o->itemEnd = end;
    o->item = item;
    o->optionDirection = direction;
    o->optionCount = count;
    // The remembered count index is count - 2, so a count of 6 is stored as index 4, the value
    // rememberedOptionChoices later reads back from the canvas.
    o->lastOptionCountIndex = count - 2;
    o->lastOptionDirectionIndex = direction;
}

// Fills either objective dialog; other dialogs are left alone.
void fillObject(QDialog *d, int start, int end, int item, int direction, int count, int group = 0)
{
    // qobject_cast picks the dialog's real type, and any other dialog passes through untouched, so
    // one answer can serve tests that may open several kinds; only the optional kind takes a
    // group.
    if (auto *o = qobject_cast<DialogSectionObject *>(d)) {
        fillObjectAnswer(o, start, end, item, direction, count);
    } else if (auto *o = qobject_cast<DialogSectionObjectOptional *>(d)) {
        fillObjectAnswer(o, start, end, item, direction, count);
        o->group = group;
    }
}

// Answers whatever modal dialog shows next: `fill` then accept, or reject
// without one. `seen` tells whether one showed.
class AnyDialog {
public:
    // Polls every 10 ms for a visible modal dialog. The creation calls open their dialog modally
    // and return once it closes, so the timer fires inside that dialog's own event loop. It stops
    // after the first dialog, so any later dialog goes unanswered.
    explicit AnyDialog(Answer fill)
    {
        m_timer.setInterval(10);
        // fill is captured by value, so the answer stays valid after the constructor returns.
        QObject::connect(&m_timer, &QTimer::timeout, [this, fill] {
            // activeModalWidget is null while nothing modal is open, and on the first tick the
            // dialog may not be shown yet, so those ticks just wait.
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            m_timer.stop();
            // The class name lets tests check which dialog opened; it stays empty if none showed,
            // which is how the refusal cases show that no dialog opened.
            seen = dialog->metaObject()->className();
            if (fill) {
                fill(dialog);
                // done(Accepted) closes with the Accepted result without running any accept()
                // override the dialog may have, so the fields just filled are what the caller
                // reads.
                dialog->done(QDialog::Accepted);
            } else {
                // With no answer given the dialog is rejected, which drives the cancel paths.
                dialog->reject();
            }
        });
        m_timer.start();
    }
    // Class name of the dialog answered, empty until one shows.
    QString seen;

private:
    // Held by value, so polling ends when the AnyDialog goes out of scope; tests put each one in
    // braces so it cannot answer a dialog meant for the next step.
    QTimer m_timer;
};

} // namespace

// Each private slot is one QtTest case, run in declaration order, and a slot with a _data twin
// runs once per row added there. Every case builds its own PageScene, so no state carries from one
// case to the next.
class CreationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Runs once before the first case; the resources and the scroll-area variant apply to all
        // cases, so they are set here and not per case.
        initOmrResources();
        MyScrollArea::setDefaultVariant(MyScrollArea::Variant::Designer);
    }

    void anchorsAndTreePlaces();
    void geometryAtZoom_data();
    void geometryAtZoom();
    void objectiveSizeChecks_data();
    void objectiveSizeChecks();
    void irregularBubbleLayout_data();
    void irregularBubbleLayout();
    void rememberedOptionChoices();
    void cancelledDialogsCreateNothing_data();
    void cancelledDialogsCreateNothing();
    void detectorNotFound_data();
    void detectorNotFound();
    void cornerCheck();
    void studentCode_data();
    void studentCode();
    void optionalGroupAndSubjectiveBlocks();
    void smartModeFitsTheBubbles_data();
    void smartModeFitsTheBubbles();
    void printTextSizeChecks_data();
    void printTextSizeChecks();
    void printTextAnchorFromTheDialog();
};

void CreationTest::anchorsAndTreePlaces()
{
    PageScene scene;
    // Page 2 is drawn first and page 1 last, which leaves page 1 shown for the selections below.
    scene.redraw(2, markedPage());
    scene.redraw(1, markedPage());
    MyLabel *canvas = scene.canvas;
    // The tree's current item on another page does not decide where items go.
    scene.window.tree->setCurrentItem(scene.pageItem(2));
    MessageBoxRecorder boxes;

    // The absent mark is made first, so the anchors must be placed ahead of an item that already
    // exists.
    scene.select(QRect(300, 300, 50, 30));
    canvas->addAbsentMark();
    scene.select(around(kBlockB, 10));
    canvas->addAnchorPointB();   // no anchor A yet: first
    // Anchor B lands above the absent mark although it was made after it.
    QCOMPARE(scene.treeTexts(1), (QStringList{QStringLiteral("定位点B"), QStringLiteral("缺考标记")}));
    scene.select(around(kBlockA, 10));
    canvas->addAnchorPointA();
    QCOMPARE(scene.treeTexts(1),
             (QStringList{QStringLiteral("定位点A"), QStringLiteral("定位点B"), QStringLiteral("缺考标记")}));
    QCOMPARE(boxes.count(), 0);

    // Anchor B made again after A (the first one deleted) goes right below A,
    // even with other items after A.
    delete scene.sections().at(1);
    QCOMPARE(scene.treeTexts(1), (QStringList{QStringLiteral("定位点A"), QStringLiteral("缺考标记")}));
    scene.select(around(kBlockB, 12));
    canvas->addAnchorPointB();
    QCOMPARE(scene.treeTexts(1),
             (QStringList{QStringLiteral("定位点A"), QStringLiteral("定位点B"), QStringLiteral("缺考标记")}));
    QVERIFY(scene.treeTexts(2).isEmpty());

    // After the deletion and the new anchor B, the list reads absent mark, anchor A, anchor B.
    auto *a = qobject_cast<MySectionAnchorPointA *>(scene.sections().at(1));
    auto *b = qobject_cast<MySectionAnchorPointB *>(scene.sections().at(2));
    QVERIFY(a && b);
    // anchorRect is the found block relative to the selection: the selection starts at (30, 30)
    // and the block at (40, 40), which gives (10, 10) with the block's 30 x 30 size.
    QCOMPARE(a->anchorRect, QRect(10, 10, 30, 30));
    // The centre is in page pixels: selection origin 30, plus the offset 10, plus half the block
    // 15, gives 55.
    QCOMPARE(QPoint(a->CenterX, a->CenterY), QPoint(30 + 10 + 15, 30 + 10 + 15));
    // Margin 12 puts the selection at (508, 28), so the block sits 12 in, and the centre still
    // comes out at the block's own centre, (535, 55).
    QCOMPARE(b->anchorRect, QRect(12, 12, 30, 30));
    QCOMPARE(QPoint(b->CenterX, b->CenterY), kBlockB.topLeft() + QPoint(15, 15));
    QCOMPARE(a->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(), TreeItemTypeAnchorPointA);
    QCOMPARE(b->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(), TreeItemTypeAnchorPointB);
    // The data role holds the section object itself, which is how a tree row leads back to its
    // section.
    QCOMPARE(a->treeItem->data(0, TreeItemDataRole).value<QObject *>(), a);
    QCOMPARE(scene.sections().at(0)->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(),
             TreeItemTypeAbsentMark);
    // Making a section uses up the selection, so the rubber band is hidden.
    QVERIFY(!canvas->rubberBand->isVisible());

    // Page 2 keeps its own order.
    scene.show(2);
    scene.select(around(kBlockA, 10));
    canvas->addAnchorPointA();
    QCOMPARE(scene.treeTexts(2), QStringList{QStringLiteral("定位点A")});
    QCOMPARE(scene.sections().last()->page, 2);
}

void CreationTest::geometryAtZoom_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QRect>("page");

    // Every coordinate is odd, so halving at zoom 2 lands on .5. Truncating (101 to 50) and
    // rounding (101 to 51) then give different rects, and the rows can tell the two apart.
    const QRect odd(101, 61, 181, 83);
    QTest::newRow("absent mark, zoom 1") << 1.0f << "absent" << odd << odd;
    // At zoom 2 each value is halved and truncated: 61 / 2 = 30.5 becomes 30 and 83 / 2 = 41.5
    // becomes 41.
    QTest::newRow("absent mark, zoom 2") << 2.0f << "absent" << odd << QRect(50, 30, 90, 41);
    QTest::newRow("subjective, zoom 2") << 2.0f << "subject" << odd << QRect(50, 30, 90, 41);
    QTest::newRow("objective, zoom 2") << 2.0f << "object" << odd << QRect(50, 30, 90, 41);
    // The optional objective kinds round instead of truncating.
    QTest::newRow("optional objective, zoom 2") << 2.0f << "optional object" << odd << QRect(51, 31, 91, 42);
    QTest::newRow("optional objective, zoom 1") << 1.0f << "optional object" << odd << odd;
    // The irregular optional kind rounds the same way as the plain optional kind.
    QTest::newRow("optional irregular, zoom 2") << 2.0f << "optional irregular" << odd << QRect(51, 31, 91, 42);
}

void CreationTest::geometryAtZoom()
{
    QFETCH(float, zoom);
    QFETCH(QString, kind);
    QFETCH(QRect, selection);
    QFETCH(QRect, page);
    PageScene scene;
    scene.show(1);
    // The zoom is set before selecting, so the selection is in zoomed widget pixels and the
    // section stores the page pixels derived from it.
    scene.setZoom(zoom);
    scene.select(selection);
    MyLabel *canvas = scene.canvas;
    MessageBoxRecorder boxes;
    // One answer covers every kind: the objective dialogs get items 1 to 2, four options across
    // and group 22, and the subjective dialog gets block 1. The absent mark opens no dialog, so
    // its timer just keeps polling until the function ends.
    AnyDialog answer([](QDialog *d) {
        fillObject(d, 1, 2, 1, 0, 4, 22);
        if (auto *s = qobject_cast<DialogSectionSubject *>(d))
            s->blockNumber = 1;
    });
    if (kind == QLatin1String("absent"))
        canvas->addAbsentMark();
    else if (kind == QLatin1String("subject"))
        canvas->addSubjectSection();
    else if (kind == QLatin1String("object"))
        canvas->addObjectSection(10, 8, false);
    else if (kind == QLatin1String("optional object"))
        canvas->addObjectOptionalSection(10, 8, false);
    else
        canvas->addObjectOptionalSection(10, 8, true);
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(scene.sections().size(), 1);
    MySectionBase *s = scene.sections().first();
    // X, Y, Width and Height are page pixels and are compared with the row's expected page rect.
    QCOMPARE(QRect(s->X, s->Y, s->Width, s->Height), page);
    // The widget covers the selection exactly.
    QCOMPARE(s->geometry(), selection);
    QCOMPARE(s->page, 1);
    QVERIFY(s->isVisible());
}

void CreationTest::objectiveSizeChecks_data()
{
    QTest::addColumn<bool>("optional");
    QTest::addColumn<bool>("irregular");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("options");
    QTest::addColumn<QSize>("bubble");
    QTest::addColumn<QSize>("selection");
    QTest::addColumn<QString>("message");   // empty: created
    QTest::addColumn<QSize>("sectionBubble");

    // Plain objective bubbles are 20 x 20, so each required size is 20 times a count.
    const QSize b(20, 20);
    // The placeholders are filled in order with the size drawn, the name of the count used, the
    // bubble size, that count and their product.
    const QString w = QStringLiteral("区域宽度 %1 设置偏小，应大于等于 涂点宽度 * %2（%3*%4=%5）。");
    const QString h = QStringLiteral("区域高度 %1 设置偏小，应大于等于 涂点高度 * %2（%3*%4=%5）。");
    const QString items = QStringLiteral("题目个数");
    const QString options = QStringLiteral("选项个数");

    // One question drawn lower than a bubble takes the height drawn.
    QTest::newRow("one question across, 0.8 high") << false << false << 0 << 1 << 4 << b << QSize(80, 16)
                                                   << QString() << QSize(20, 16);
    // 12 is too low for one 20-high bubble, and the message still asks for 20 x 1 = 20.
    QTest::newRow("one question across, 0.6 high")
        << false << false << 0 << 1 << 4 << b << QSize(80, 12) << h.arg(12).arg(items).arg(20).arg(1).arg(20)
        << QSize();
    // Across (direction 0), the width must hold every option side by side: 4 x 20 = 80, so 79
    // fails and 80 passes.
    QTest::newRow("five of four across, narrow")
        << false << false << 0 << 5 << 4 << b << QSize(79, 100) << w.arg(79).arg(options).arg(20).arg(4).arg(80)
        << QSize();
    // Across, the height must hold every question stacked: 5 x 20 = 100, so 99 fails.
    QTest::newRow("five of four across, low")
        << false << false << 0 << 5 << 4 << b << QSize(80, 99) << h.arg(99).arg(items).arg(20).arg(5).arg(100)
        << QSize();
    QTest::newRow("five of four across, fits") << false << false << 0 << 5 << 4 << b << QSize(80, 100) << QString()
                                               << QSize(20, 20);
    // Down (direction 1) swaps the two roles. One question drawn narrower than a bubble, but still
    // wide enough, takes the width drawn, 14, as the across case took the height.
    QTest::newRow("one question down, 0.7 wide") << false << false << 1 << 1 << 4 << b << QSize(14, 80)
                                                 << QString() << QSize(14, 20);
    QTest::newRow("one question down, too narrow")
        << false << false << 1 << 1 << 4 << b << QSize(13, 80) << w.arg(13).arg(items).arg(20).arg(1).arg(20)
        << QSize();
    // Down, the width holds the questions (3 x 20 = 60) and the height holds the options (4 x 20 =
    // 80).
    QTest::newRow("three down, narrow")
        << false << false << 1 << 3 << 4 << b << QSize(59, 80) << w.arg(59).arg(items).arg(20).arg(3).arg(60)
        << QSize();
    QTest::newRow("three down, low")
        << false << false << 1 << 3 << 4 << b << QSize(60, 79) << h.arg(79).arg(options).arg(20).arg(4).arg(80)
        << QSize();
    // The optional objective kind goes through the same check.
    QTest::newRow("optional, three down, low")
        << true << false << 1 << 3 << 4 << b << QSize(60, 79) << h.arg(79).arg(options).arg(20).arg(4).arg(80)
        << QSize();
    QTest::newRow("optional, five across, fits") << true << false << 0 << 5 << 4 << b << QSize(80, 100)
                                                 << QString() << QSize(20, 20);

    // Irregular bubbles are 30 x 20 with five options; the rows separate an area check from the
    // width and height checks.
    const QSize ib(30, 20);
    // 100 x 29 = 2900 falls short of five bubbles' 5 x 30 x 20 = 3000, while the 100 x 30 row
    // below reaches it exactly.
    QTest::newRow("irregular, area too small") << false << true << 0 << 1 << 5 << ib << QSize(100, 29)
                                               << QStringLiteral("区域设置偏小") << QSize();
    // 29 is under one bubble width of 30 although the area, 5800, is ample.
    QTest::newRow("irregular, too narrow") << false << true << 0 << 1 << 5 << ib << QSize(29, 200)
                                           << QStringLiteral("区域宽度设置偏小") << QSize();
    // 19 is under one bubble height of 20; this row goes through the optional kind.
    QTest::newRow("irregular, too low") << true << true << 0 << 1 << 5 << ib << QSize(200, 19)
                                        << QStringLiteral("区域高度设置偏小") << QSize();
    // When it fits, the irregular section keeps the bubble size given, 30 x 20.
    QTest::newRow("irregular, fits") << false << true << 0 << 1 << 5 << ib << QSize(100, 30) << QString()
                                     << QSize(30, 20);
}

void CreationTest::objectiveSizeChecks()
{
    QFETCH(bool, optional);
    QFETCH(bool, irregular);
    QFETCH(int, direction);
    QFETCH(int, items);
    QFETCH(int, options);
    QFETCH(QSize, bubble);
    QFETCH(QSize, selection);
    QFETCH(QString, message);
    QFETCH(QSize, sectionBubble);

    PageScene scene;
    scene.show(1);
    // The selection starts at (100, 100) with the row's size; only the size matters to the checks.
    scene.select(QRect(QPoint(100, 100), selection));
    MessageBoxRecorder boxes;
    // Items run from 7 to 7 + items - 1, so the item count the checks see is the row's items.
    AnyDialog answer([=](QDialog *d) { fillObject(d, 7, 7 + items - 1, 7, direction, options, 22); });
    if (optional)
        scene.canvas->addObjectOptionalSection(bubble.width(), bubble.height(), irregular);
    else
        scene.canvas->addObjectSection(bubble.width(), bubble.height(), irregular);

    // A refusal shows one Information box with a Yes button, makes nothing and leaves the rubber
    // band shown.
    if (!message.isEmpty()) {
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, message);
        QCOMPARE(boxes.last().title, QStringLiteral("提示"));
        QCOMPARE(boxes.last().icon, QMessageBox::Information);
        QCOMPARE(boxes.last().buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
        QVERIFY(scene.canvas->sectionList().isEmpty());
        QVERIFY(scene.canvas->rubberBand->isVisible());
        return;
    }
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(scene.sections().size(), 1);
    MySectionBase *s = scene.sections().first();
    QCOMPARE(s->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(),
             optional ? TreeItemTypeObjectOptional : TreeItemTypeObject);
    // made stays an invalid QSize if the section is none of the three kinds, so the final compare
    // also catches a wrong kind.
    QSize made;
    if (auto *o = qobject_cast<MySectionObject *>(s)) {
        made = QSize(o->MarkPointWidth, o->MarkPointHeight);
        QCOMPARE(QPoint(o->ItemStart, o->ItemEnd), QPoint(7, 7 + items - 1));
        QCOMPARE(o->OptionDirection, direction);
        QCOMPARE(o->OptionCount, options);
    } else if (auto *o = qobject_cast<MySectionObjectOptional *>(s)) {
        made = QSize(o->MarkPointWidth, o->MarkPointHeight);
        // 22 is the group that fillObject gave the optional dialog.
        QCOMPARE(o->Optional, 22);
        QCOMPARE(QPoint(o->ItemStart, o->ItemEnd), QPoint(7, 7 + items - 1));
    } else if (auto *o = qobject_cast<MySectionObjectAbnormal *>(s)) {
        // For the irregular kind the bubble size is read from the first option widget.
        made = QSize(o->options.first()->Width, o->options.first()->Height);
    }
    QCOMPARE(made, sectionBubble);
}

void CreationTest::irregularBubbleLayout_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<bool>("optional");
    QTest::newRow("zoom 1") << 1.0f << false;
    // Zoom 2 with the optional kind checks that the layout is worked out in page pixels and scaled
    // only for the widgets.
    QTest::newRow("zoom 2, optional group") << 2.0f << true;
}

void CreationTest::irregularBubbleLayout()
{
    QFETCH(float, zoom);
    QFETCH(bool, optional);
    PageScene scene;
    scene.show(1);
    scene.setZoom(zoom);
    // Page (50, 40) 100 x 60.
    scene.select(QRect(int(50 * zoom), int(40 * zoom), int(100 * zoom), int(60 * zoom)));
    MessageBoxRecorder boxes;
    // Item 9, five options across, group 23.
    AnyDialog answer([](QDialog *d) { fillObject(d, 0, 0, 9, 0, 5, 23); });
    if (optional)
        scene.canvas->addObjectOptionalSection(30, 20, true);
    else
        scene.canvas->addObjectSection(30, 20, true);
    QCOMPARE(boxes.count(), 0);

    const QList<MySectionBase *> &list = scene.canvas->sectionList();
    // One question section plus five option widgets, with the question first.
    QCOMPARE(list.size(), 6);
    auto *q = qobject_cast<MySectionObjectAbnormal *>(list.first());
    QVERIFY(q);
    QCOMPARE(q->Item, 9);
    QCOMPARE(q->OptionCount, 5);
    QCOMPARE(q->isOptional, optional);
    QCOMPARE(q->Optional, optional ? 23 : 0);
    // Only the question gets a tree row; the option widgets get none.
    QCOMPARE(scene.treeTexts(1), QStringList{q->sectionName()});
    // Three bubbles fit in a row of 100; the rest go to the next row.
    const QVector<QPoint> expected = {{50, 40}, {80, 40}, {110, 40}, {50, 60}, {80, 60}};
    QCOMPARE(q->options.size(), 5);
    // Bubble x steps by the 30 width: 50, 80, 110. A fourth would end at 170, past the right edge
    // at 150, so bubbles 4 and 5 start a new row 20 lower, at y 60.
    for (int i = 0; i < 5; ++i) {
        ObjectAbnormalOption *b = q->options.at(i);
        QCOMPARE(list.at(i + 1), b);
        QCOMPARE(b->index, i);
        QCOMPARE(b->item, 9);
        QCOMPARE(b->parentSection.data(), q);
        QCOMPARE(QPoint(b->X, b->Y), expected.at(i));
        QCOMPARE(QSize(b->Width, b->Height), QSize(30, 20));
        // The offsets are relative to the question's origin (50, 40).
        QCOMPARE(QPoint(b->offsetX, b->offsetY), expected.at(i) - QPoint(50, 40));
        // The widget rect is the page rect times the zoom: at zoom 2 the third bubble is (220, 80)
        // 60 x 40.
        QCOMPARE(b->geometry(), QRect(expected.at(i) * zoom, QSize(30, 20) * zoom));
        QVERIFY(b->isVisible());
    }
}

void CreationTest::rememberedOptionChoices()
{
    PageScene scene;
    scene.show(1);
    MyLabel *canvas = scene.canvas;
    MessageBoxRecorder boxes;
    scene.select(QRect(10, 10, 200, 200));
    // -2 differs from the canvas's -1 default, so a callback that never ran could not pass the
    // checks below.
    int countIndexShown = -2;
    int directionShown = -2;
    {
        // Cancelling the first objective dialog leaves both remembered indexes at -1.
        AnyDialog cancel(nullptr);
        canvas->addObjectSection(10, 10, false);
        QCOMPARE(cancel.seen, QStringLiteral("DialogSectionObject"));
    }
    QCOMPARE(canvas->lastOptionCountIndex, -1);
    QCOMPARE(canvas->lastDirectionIndex, -1);
    {
        // Accepting with 6 options down stores index 6 - 2 = 4 and direction 1 on the canvas.
        AnyDialog accept([](QDialog *d) { fillObject(d, 1, 2, 0, 1, 6); });
        canvas->addObjectSection(10, 10, false);
    }
    QCOMPARE(canvas->lastOptionCountIndex, 4);
    QCOMPARE(canvas->lastDirectionIndex, 1);
    // The next objective dialog of the other kind opens with them; cancelling
    // it keeps them.
    scene.select(QRect(300, 10, 200, 200));
    {
        // The callback reads the indexes the optional dialog opened with, then cancels it.
        WidgetTest::WhenShown<DialogSectionObjectOptional> cancel([&](DialogSectionObjectOptional *o) {
            countIndexShown = o->lastOptionCountIndex;
            directionShown = o->lastOptionDirectionIndex;
            o->reject();
        });
        canvas->addObjectOptionalSection(10, 10, true);
        QVERIFY(cancel.seen);
    }
    QCOMPARE(countIndexShown, 4);
    QCOMPARE(directionShown, 1);
    QCOMPARE(canvas->lastOptionCountIndex, 4);
    // Only the section from the accepted dialog exists.
    QCOMPARE(scene.sections().size(), 1);
}

void CreationTest::cancelledDialogsCreateNothing_data()
{
    // Each row names a rubber-band slot and the dialog class it must open; the irregular slot uses
    // the plain objective dialog.
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("code") << QByteArray("setSectionCode") << "DialogSectionCode";
    QTest::newRow("objective") << QByteArray("setSectionObject") << "DialogSectionObject";
    QTest::newRow("irregular") << QByteArray("setSectionObjectAbnormal") << "DialogSectionObject";
    QTest::newRow("optional objective") << QByteArray("setSectionObjectOptional") << "DialogSectionObjectOptional";
    QTest::newRow("candidates") << QByteArray("setSectionOptionalItem") << "DialogSectionOptionalItem";
    QTest::newRow("subjective") << QByteArray("setSectionSubject") << "DialogSectionSubject";
    QTest::newRow("optional subjective") << QByteArray("setSectionSubjectOptional") << "DialogSectionSubjectOptional";
    QTest::newRow("corner check") << QByteArray("setSectionCornerCheck") << "DialogCornerCheckName";
    QTest::newRow("printed text") << QByteArray("setPrintTextAnchor") << "DialogPrintTextAnchor";
}

void CreationTest::cancelledDialogsCreateNothing()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, dialog);
    PageScene scene;
    scene.redraw(1, markedPage());
    MyRubberBandContainer *band = scene.canvas->rubberBand;
    // Bubble size set on the band for the slots that pass it on.
    band->markPointWidth = 10;
    band->markPointHeight = 10;
    // Over the corner block and big enough for the printed-text check.
    const QRect selection(20, 500, 300, 250);
    // 300 x 250 is above the printed-text limits of more than 250 wide and 100 high, and the
    // selection spans y 500 to 750, which holds the corner block at y 720 to 744.
    scene.select(selection);
    MessageBoxRecorder boxes;
    AnyDialog cancel(nullptr);
    // invokeMethod calls the slot by name and returns false if there is no such invokable, so a
    // missing slot fails here and is not silently skipped.
    QVERIFY(QMetaObject::invokeMethod(band, slot.constData()));
    QCOMPARE(cancel.seen, dialog);
    QCOMPARE(boxes.count(), 0);
    QVERIFY(scene.canvas->sectionList().isEmpty());
    // After a cancel the band keeps its place and size, so the same selection can be used again.
    QVERIFY(band->isVisible());
    QCOMPARE(band->geometry(), selection);
    // No tree row was added under page 1.
    QCOMPARE(scene.pageItem(1)->childCount(), 0);
}

void CreationTest::detectorNotFound_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("anchor A") << 0 << QStringLiteral("设置定位点失败，请检查");
    QTest::newRow("anchor B") << 1 << QStringLiteral("设置定位点失败，请检查");
    QTest::newRow("corner check") << 2 << QStringLiteral("设置边角检测点失败，请检查");
}

void CreationTest::detectorNotFound()
{
    QFETCH(int, kind);
    QFETCH(QString, message);
    PageScene scene;
    scene.redraw(1, markedPage());
    // Beside the blocks: white paper only.
    scene.select(QRect(200, 200, 120, 80));
    MessageBoxRecorder boxes;
    // Detection has to fail before any dialog opens, so seen must stay empty.
    AnyDialog never(nullptr);
    if (kind == 0)
        scene.canvas->addAnchorPointA();
    else if (kind == 1)
        scene.canvas->addAnchorPointB();
    else
        scene.canvas->addCornerCheck();
    QVERIFY(never.seen.isEmpty());
    // A failed detection shows one Warning box with an Ok button, unlike the Information boxes
    // with Yes of the size checks.
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.last().text, message);
    QCOMPARE(boxes.last().title, QStringLiteral("提示"));
    QCOMPARE(boxes.last().icon, QMessageBox::Warning);
    QCOMPARE(boxes.last().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(scene.canvas->sectionList().isEmpty());
    QVERIFY(scene.canvas->rubberBand->isVisible());
}

void CreationTest::cornerCheck()
{
    PageScene scene;
    scene.redraw(1, markedPage());
    MyLabel *canvas = scene.canvas;
    // An absent mark comes first, to see where the corner check lands next to it.
    scene.select(QRect(300, 300, 40, 40));
    canvas->addAbsentMark();
    scene.setZoom(2.0f);
    // This zoom 2 selection is page rect (30, 700) 50 x 50, which holds the 24 x 24 corner block
    // at (40, 720).
    scene.select(QRect(2 * 30, 2 * 700, 2 * 50, 2 * 50));
    MessageBoxRecorder boxes;
    AnyDialog answer([](QDialog *d) { qobject_cast<DialogCornerCheckName *>(d)->name = QStringLiteral("左下"); });
    canvas->addCornerCheck();
    QCOMPARE(boxes.count(), 0);
    auto *c = qobject_cast<MySectionCornerCheck *>(scene.sections().last());
    QVERIFY(c);
    QCOMPARE(c->Name, QStringLiteral("左下"));
    // The found block relative to the selection, in page pixels: 40 - 30 = 10 and 720 - 700 = 20.
    QCOMPARE(c->anchorRect, QRect(10, 20, 24, 24));
    QCOMPARE(QRect(c->X, c->Y, c->Width, c->Height), QRect(30, 700, 50, 50));
    // Unlike the anchors, the corner check goes after the absent mark, and its tree text ends with
    // the name given in the dialog.
    QCOMPARE(scene.treeTexts(1), (QStringList{QStringLiteral("缺考标记"), QStringLiteral("边角检测 左下")}));
    QCOMPARE(c->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(), TreeItemTypeCornerCheck);
}

void CreationTest::studentCode_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QString>("tree");
    QTest::addColumn<QRect>("selection");
    QTest::addColumn<QString>("refusal");
    // Drawn at zoom 1, so the section rect equals this selection.
    const QRect drawn(60, 80, 300, 200);
    QTest::newRow("barcode, vertical") << 1 << 1 << QStringLiteral("条形码考号 垂直") << drawn << QString();
    QTest::newRow("bubbles, digits across") << 0 << 1 << QString() << drawn << QString();
    // What the save would refuse is refused when the section is made.
    QTest::newRow("bubbles, area narrower than one") << 0 << 1 << QString() << QRect(60, 80, 17, 200)
                                                     << QStringLiteral("涂点大小 18×12 大于区域 17×200");
    // Heights compare the same way: 11 is below the 12-high bubble.
    QTest::newRow("bubbles, area lower than one") << 0 << 1 << QString() << QRect(60, 80, 300, 11)
                                                  << QStringLiteral("涂点大小 18×12 大于区域 300×11");
    // An area exactly one bubble in size, 18 x 12, is accepted.
    QTest::newRow("bubbles, area of one") << 0 << 1 << QString() << QRect(60, 80, 18, 12) << QString();
}

void CreationTest::studentCode()
{
    QFETCH(int, type);
    QFETCH(int, direction);
    QFETCH(QString, tree);
    QFETCH(QRect, selection);
    QFETCH(QString, refusal);
    PageScene scene;
    scene.show(1);
    MyRubberBandContainer *band = scene.canvas->rubberBand;
    // The band's bubble size is passed to the code dialog, and widthGiven checks that 18 arrives.
    band->markPointWidth = 18;
    band->markPointHeight = 12;
    scene.select(selection);
    MessageBoxRecorder boxes;
    int widthGiven = 0;
    AnyDialog answer([&](QDialog *d) {
        auto *c = qobject_cast<DialogSectionCode *>(d);
        widthGiven = c->markPointWidth;
        c->codeType = type;
        c->codeLength = 8;
        c->numberDirection = direction;
        // Both directions are set, so each code type reads the one it uses.
        c->barDirection = direction;
    });
    band->setSectionCode();
    // The dialog shows in every row, so the size check comes after the answer, not before it.
    QCOMPARE(answer.seen, QStringLiteral("DialogSectionCode"));
    QCOMPARE(widthGiven, 18);
    if (!refusal.isEmpty()) {
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().title, QStringLiteral("提示"));
        QCOMPARE(boxes.last().text, refusal);
        QVERIFY(scene.canvas->sectionList().isEmpty());
        QVERIFY(band->isVisible());   // to be drawn again
        return;
    }
    QCOMPARE(boxes.count(), 0);
    auto *code = qobject_cast<MySectionCode *>(scene.sections().value(0));
    QVERIFY(code);
    QCOMPARE(code->CodeType, type);
    QCOMPARE(QRect(code->X, code->Y, code->Width, code->Height), selection);
    // A barcode keeps its bar direction and the tree text from the row; the bubble kind keeps the
    // length, the digit direction and the band's bubble size.
    if (type == 1) {
        QCOMPARE(code->BarDirection, direction);
        QCOMPARE(scene.treeTexts(1), QStringList{tree});
    } else {
        QCOMPARE(code->CodeLength, 8);
        QCOMPARE(code->NumberDirection, direction);
        QCOMPARE(QSize(code->MarkPointWidth, code->MarkPointHeight), QSize(18, 12));
        QCOMPARE(scene.treeTexts(1), QStringList{code->sectionName()});
    }
    QCOMPARE(code->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(), TreeItemTypeCode);
}

void CreationTest::optionalGroupAndSubjectiveBlocks()
{
    PageScene scene;
    // Everything is made on page 2, to check that the page number reaches each section and the
    // subjective dialog.
    scene.show(2);
    MyLabel *canvas = scene.canvas;
    MessageBoxRecorder boxes;

    scene.select(QRect(10, 10, 120, 30));
    {
        AnyDialog answer([](QDialog *d) {
            auto *o = qobject_cast<DialogSectionOptionalItem *>(d);
            o->items = QStringList{QStringLiteral("22"), QStringLiteral("23")};
            o->defaultItem = QStringLiteral("23");
        });
        // 16 x 11 is passed directly as the candidates' bubble size.
        canvas->addOptionalItemSection(16, 11);
    }
    scene.select(QRect(10, 100, 300, 200));
    int pageGiven = 0;
    {
        AnyDialog answer([&](QDialog *d) {
            auto *s = qobject_cast<DialogSectionSubject *>(d);
            // The subjective dialog is told the current page.
            pageGiven = s->page;
            s->blockNumber = 3;
        });
        canvas->addSubjectSection();
    }
    scene.select(QRect(10, 400, 300, 200));
    {
        AnyDialog answer([](QDialog *d) {
            auto *s = qobject_cast<DialogSectionSubjectOptional *>(d);
            s->blockNumber = 4;
            s->group = 23;
        });
        canvas->addSubjectOptionalSection();
    }
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(pageGiven, 2);
    // Creation order: the group, the subjective block, then the optional subjective block.
    const QList<MySectionBase *> made = scene.sections();
    QCOMPARE(made.size(), 3);
    auto *group = qobject_cast<MySectionOptionalItem *>(made.at(0));
    auto *subject = qobject_cast<MySectionSubject *>(made.at(1));
    auto *optional = qobject_cast<MySectionSubjectOptional *>(made.at(2));
    QVERIFY(group && subject && optional);
    QCOMPARE(group->Items, (QStringList{QStringLiteral("22"), QStringLiteral("23")}));
    QCOMPARE(group->DefaultItem, QStringLiteral("23"));
    QCOMPARE(QSize(group->MarkPointWidth, group->MarkPointHeight), QSize(16, 11));
    QCOMPARE(subject->SubjectSectionID, 3);
    QCOMPARE(subject->subjectPage, 2);
    QCOMPARE(optional->SubjectSectionID, 4);
    QCOMPARE(optional->Optional, 23);
    for (MySectionBase *s : made)
        QCOMPARE(s->page, 2);
    // The tree rows on page 2 follow the same order, each with its section's own name.
    QCOMPARE(scene.treeTexts(2),
             (QStringList{group->sectionName(), subject->sectionName(), optional->sectionName()}));
    QCOMPARE(optional->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(), TreeItemTypeSubjectOptional);
    QCOMPARE(group->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(), TreeItemTypeOptional);
}

void CreationTest::smartModeFitsTheBubbles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("bubbles");
    QTest::newRow("bubble code") << "code" << true;
    QTest::newRow("objective block") << "object" << true;
    QTest::newRow("candidates") << "group" << true;
    QTest::newRow("bubble code, nothing there") << "code" << false;
    QTest::newRow("objective block, nothing there") << "object" << false;
}

void CreationTest::smartModeFitsTheBubbles()
{
    QFETCH(QString, kind);
    QFETCH(bool, bubbles);
    PageScene scene;
    cv::Mat page = whitePage(600, 800);
    // A row of four dark bubbles, 16 x 10, 30 apart, from (211, 305).
    if (bubbles) {
        for (int i = 0; i < 4; ++i)
            cv::rectangle(page, cv::Rect(211 + 30 * i, 305, 16, 10), cv::Scalar(0), cv::FILLED);
    }
    scene.redraw(1, page);
    // At zoom 2 the widget selection below is twice the page rect.
    scene.setZoom(2.0f);
    MyRubberBandContainer *band = scene.canvas->rubberBand;
    // Smart mode replaces the drawn selection with the area the bubbles take up.
    band->smartMode = true;
    band->markPointWidth = 16;
    band->markPointHeight = 10;
    scene.select(QRect(400, 600, 300, 60));   // page (200, 300) 150 x 30
    MessageBoxRecorder boxes;
    // One question with four options across for the objective dialog, four digits for the bubble
    // code and two candidates for the group; each dialog picks out only its own fields.
    AnyDialog answer([](QDialog *d) {
        fillObject(d, 1, 1, 0, 0, 4);
        if (auto *c = qobject_cast<DialogSectionCode *>(d)) {
            c->codeType = 0;
            c->codeLength = 4;
        }
        if (auto *o = qobject_cast<DialogSectionOptionalItem *>(d)) {
            o->items = QStringList{QStringLiteral("1"), QStringLiteral("2")};
            o->defaultItem = QStringLiteral("1");
        }
    });
    if (kind == QLatin1String("code"))
        band->setSectionCode();
    else if (kind == QLatin1String("object"))
        band->setSectionObject();
    else
        band->setSectionOptionalItem();

    // The band is hidden in both outcomes, the failure included.
    QVERIFY(!band->isVisible());
    if (!bubbles) {
        // Nothing dark lies in the selection, so there is one Information box and nothing is made.
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, QStringLiteral("自动获取涂点区域失败"));
        QCOMPARE(boxes.last().icon, QMessageBox::Information);
        QCOMPARE(boxes.last().buttons, QMessageBox::StandardButtons(QMessageBox::Yes));
        QVERIFY(scene.canvas->sectionList().isEmpty());
        return;
    }
    QCOMPARE(boxes.count(), 0);
    QCOMPARE(scene.sections().size(), 1);
    MySectionBase *s = scene.sections().first();
    // The bounding box of the four bubbles: from x 211 to 317 is 3 x 30 + 16 = 106 wide, and it is
    // 10 high.
    const QRect found(211, 305, 3 * 30 + 16, 10);
    QCOMPARE(QRect(s->X, s->Y, s->Width, s->Height), found);
    // The widget rect is the page rect doubled: (422, 610) 212 x 20.
    QCOMPARE(s->geometry(), QRect(found.topLeft() * 2, found.size() * 2));
    // The bubbles fit the area found, as the save asks: the one question
    // takes its bubble height from that area, not from the selection drawn.
    QSize bubble;
    if (auto *o = qobject_cast<MySectionObject *>(s))
        bubble = QSize(o->MarkPointWidth, o->MarkPointHeight);
    else if (auto *c = qobject_cast<MySectionCode *>(s))
        bubble = QSize(c->MarkPointWidth, c->MarkPointHeight);
    else if (auto *g = qobject_cast<MySectionOptionalItem *>(s))
        bubble = QSize(g->MarkPointWidth, g->MarkPointHeight);
    QCOMPARE(bubble, QSize(16, 10));
    // An empty string from markSizeProblem means the 16 x 10 bubble fits the 106 x 10 area.
    QCOMPARE(TemplateRules::markSizeProblem(QStringLiteral("涂点大小"), bubble.width(), bubble.height(), found.size()),
             QString());
}

void CreationTest::printTextSizeChecks_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<QSize>("selection");
    QTest::addColumn<QString>("message");   // empty: the dialog opens
    // Exactly 250 is refused, because the width must be more than 250 page pixels.
    QTest::newRow("250 wide") << 1.0f << QSize(250, 150) << QStringLiteral("操作需要宽度大于250。当前值为：250");
    // 501 at zoom 2 is 250.5 page pixels and passes, so the check uses the page width before any
    // truncation.
    QTest::newRow("250.5 wide") << 2.0f << QSize(501, 300) << QString();
    // 251 passes the width check, and then exactly 100 high is refused.
    QTest::newRow("251 wide, 100 high") << 1.0f << QSize(251, 100)
                                        << QStringLiteral("操作需要高度大于100。当前值为：100");
    // 201 at zoom 2 is 100.5 high, which is enough.
    QTest::newRow("100.5 high") << 2.0f << QSize(600, 201) << QString();
}

void CreationTest::printTextSizeChecks()
{
    QFETCH(float, zoom);
    QFETCH(QSize, selection);
    QFETCH(QString, message);
    PageScene scene;
    scene.show(1);
    scene.setZoom(zoom);
    scene.select(QRect(QPoint(10, 10), selection));
    MessageBoxRecorder boxes;
    // The dialog is cancelled in the rows that pass, so no row creates a section.
    AnyDialog cancel(nullptr);
    scene.canvas->addPrintTextAnchor();
    if (message.isEmpty()) {
        QCOMPARE(cancel.seen, QStringLiteral("DialogPrintTextAnchor"));
        QCOMPARE(boxes.count(), 0);
    } else {
        // A refused size never opens the dialog.
        QVERIFY(cancel.seen.isEmpty());
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.last().text, message);
        QCOMPARE(boxes.last().icon, QMessageBox::Warning);
    }
    QVERIFY(scene.canvas->sectionList().isEmpty());
}

void CreationTest::printTextAnchorFromTheDialog()
{
    PageScene scene;
    scene.show(1);
    MyLabel *canvas = scene.canvas;
    MessageBoxRecorder boxes;
    // An absent mark comes first, to show where the printed-text anchor is placed in the tree.
    scene.select(QRect(300, 300, 40, 40));
    canvas->addAbsentMark();
    scene.select(QRect(50, 20, 400, 150));
    // A 30 x 220 white single-channel image handed back as the dialog's patch.
    const cv::Mat patch(30, 220, CV_8UC1, cv::Scalar(255));
    AnyDialog answer([&patch](QDialog *d) {
        auto *p = qobject_cast<DialogPrintTextAnchor *>(d);
        // textRect is relative to the selection at (50, 20).
        p->textRect = QRect(31, 40, 221, 30);
        p->patch = patch;
    });
    canvas->addPrintTextAnchor();
    QCOMPARE(boxes.count(), 0);
    auto *anchor = qobject_cast<MySectionPrintTextAnchor *>(scene.sections().last());
    QVERIFY(anchor);
    QCOMPARE(anchor->textRect, QRect(31, 40, 221, 30));
    // Equal data pointers show that the section shares the patch's pixel buffer and does not copy
    // it.
    QCOMPARE(anchor->patch.data, patch.data);
    // The centre is the selection origin plus the text rect's centre: 50 + 31 + 221 / 2 (110 in
    // integers) = 191, and 20 + 40 + 30 / 2 = 75.
    QCOMPARE(QPoint(anchor->CenterX, anchor->CenterY), QPoint(50 + 31 + 110, 20 + 40 + 15));
    // Like the anchors, the printed-text anchor goes ahead of the absent mark, and it uses the
    // anchor A tree type.
    QCOMPARE(scene.treeTexts(1), (QStringList{anchor->sectionName(), QStringLiteral("缺考标记")}));
    QCOMPARE(anchor->treeItem->data(0, TreeItemTypeRole).value<TreeItemType>(), TreeItemTypeAnchorPointA);
}

// QTEST_MAIN builds the application object and runs every slot; the moc include is needed because
// CreationTest is declared in this .cpp.
QTEST_MAIN(CreationTest)
#include "creation_test.moc"
