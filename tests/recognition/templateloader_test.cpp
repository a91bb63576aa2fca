/*
 * Tests for the template loader. Small helpers build template XML as text, parseTemplateText turns
 * it into a TemplateModel and appends summary lines to a log list, and each test checks the
 * returned status and message, the model and the log. A refusal either leaves the model as it was
 * (version too low) or empties it (invalid document), which shows because most refusals start from
 * the filled model of earlierModel. Loaded coordinates are absolute on the page. applyPageOrigins
 * is a separate step that moves sections by the origin of their page, found with pageOrigin, while
 * page() looks up a page record by id.
 */
#include "templateloader.h"
#include "templateformat.h"

#include <QRegularExpression>
#include <QtTest>
#include <tinyxml2.h>


namespace {

// Small XML builders: a document is a root with Pages; a default page holds a
// rectangle anchor and, on the first page, a bubble-grid code section.

QString rectAnchor(QPoint a = QPoint(100, 100), QPoint b = QPoint(2300, 100),
                   const QString &extraAttrs = QStringLiteral(" AnchorType=\"BlackRectangle\" AngleAB=\"3.1416\""))
{
    // Builds one A or B child. Its search box starts at sx, 60 above the centre, and is 200 by
    // 150. For the default A at (100, 100), with sx = 100 - 80, that gives (20, 40, 200, 150), the
    // search rectangle testWholeDocument expects.
    auto block = [](const char *tag, QPoint c, int sx) {
        return QStringLiteral("<%1 X=\"%2\" Y=\"%3\" Width=\"200\" Height=\"150\" AnchorPointX=\"5\" AnchorPointY=\"6\""
                              " AnchorPointWidth=\"40\" AnchorPointHeight=\"30\" CenterX=\"%4\" CenterY=\"%5\"/>")
            .arg(QLatin1String(tag)).arg(sx).arg(c.y() - 60).arg(c.x()).arg(c.y());
    };
    // extraAttrs goes straight after the section type, so callers can drop AnchorType or AngleAB,
    // or give an unknown type. B gets sx = b.x() - 90, so the default B at (2300, 100) searches
    // (2210, 40, 200, 150).
    return QStringLiteral("<Section Type=\"AnchorPoint\"") + extraAttrs + QStringLiteral(">")
           + block("A", a, a.x() - 80) + block("B", b, b.x() - 90) + QStringLiteral("</Section>");
}

// Printed-text anchor page whose centre (760, 130) becomes the page origin. matAttrs supplies
// MatRows, MatCols and MatData, so tests can pass a good or a broken patch. Its AngleAB of 1.5 is
// there so testAnchorKinds can show that this kind keeps angle 0.
QString printTextAnchor(const QString &matAttrs)
{
    return QStringLiteral("<Section Type=\"AnchorPoint\" AnchorType=\"PrintText\" AngleAB=\"1.5\">"
                          "<PrintTextAnchor X=\"500\" Y=\"40\" Width=\"600\" Height=\"200\" CenterX=\"760\" CenterY=\"130\""
                          " MatX=\"20\" MatY=\"30\" ")
           + matAttrs + QStringLiteral("/></Section>");
}

// Bubble-grid student number: CodeType 0 with a length, a number direction and a bubble size. A
// first page without a code section is refused, so firstPage always includes one.
const char *const kBubbleCode =
    "<Section Type=\"Code\" CodeType=\"0\" CodeLength=\"8\" NumberDirection=\"1\" MarkPointWidth=\"22\""
    " MarkPointHeight=\"14\" X=\"300\" Y=\"400\" Width=\"500\" Height=\"320\"/>";
// Barcode variant: CodeType 1 with a bar direction and no length or bubble size, which leaves
// those model fields at 0 after a load.
const char *const kBarCode =
    "<Section Type=\"Code\" CodeType=\"1\" BarDirection=\"1\" X=\"310\" Y=\"410\" Width=\"520\" Height=\"120\"/>";
// An optional group with candidates 21 and 22, for the blocks that belong to one.
const QString kGroup21 = QStringLiteral("<Section Type=\"Optional\" Items=\"21,22\" DefaultItem=\"21\" MustDoItemCount=\"1\""
                                        " X=\"1000\" Y=\"100\" Width=\"200\" Height=\"40\" MarkPointWidth=\"24\" MarkPointHeight=\"18\"/>");
// Absent mark box. When present, hasAbsentMark is set, and applyPageOrigins later moves the box by
// the origin of its page, which is page 1 in these tests.
const char *const kAbsentMark = "<Section Type=\"AbsentMark\" X=\"900\" Y=\"420\" Width=\"40\" Height=\"25\"/>";

// Every page has the same sheet size, 2480 by 3508, which the page record, anchorData and
// sheetSize report back.
QString pageXml(const QString &id, const QString &sections)
{
    return QStringLiteral("<Page ID=\"%1\" Width=\"2480\" Height=\"3508\">").arg(id) + sections + QStringLiteral("</Page>");
}

// A valid first page (rectangle anchor, bubble code and any extra sections), so a test can add one
// section without building the rest.
QString firstPage(const QString &more = QString())
{
    return pageXml(QStringLiteral("1"), rectAnchor() + QLatin1String(kBubbleCode) + more);
}

// The default root attributes carry an escaped ampersand, so the loaded name shows that XML
// entities are decoded. Version 4.1 passes the version gate.
QByteArray docXml(const QString &pages, const QString &rootAttrs = QStringLiteral("Name=\"期中 &amp; 数学\" Version=\"4.1\""))
{
    // Wraps the pages in the root element and a Pages element and encodes them as UTF-8, the byte
    // form parseTemplateText takes.
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lumbrisk ") + rootAttrs
            + QStringLiteral(">\n<Pages>") + pages + QStringLiteral("</Pages>\n</Lumbrisk>\n"))
        .toUtf8();
}

// A model that holds something everywhere, to see what a load keeps.
TemplateModel earlierModel()
{
    // Each value differs from what any load here produces (for example codeLength 9 where the
    // bubble code gives 8, or codeRect (1, 2, 3, 4)). That way a check tells a kept value from a
    // loaded or cleared one.
    TemplateModel m;
    m.name = QStringLiteral("旧模板");
    m.version = QStringLiteral("4.1");
    m.templatePages.append(TemplatePage());
    m.templatePages[0].id = 1;
    m.pagesPerSheet = 1;
    m.cornerChecks.append(CornerCheckArea());
    m.codeType = 1;
    m.barDirection = 1;
    m.codeLength = 9;
    m.numberDirection = 1;
    m.codeMarkPointWidth = 11;
    m.codeMarkPointHeight = 12;
    m.codeRect = QRect(1, 2, 3, 4);
    m.hasAbsentMark = true;
    m.absentMarkRect = QRect(5, 6, 7, 8);
    m.objectItems.append(ObjectItem());
    m.subjectSections.append(SubjectSection());
    m.optionalGroups.append(OptionalGroup());
    m.optionalObjectItems.append(OptionalObjectItem());
    m.optionalSubjectSections.append(OptionalSubjectSection());
    return m;
}

// Compares the model with a default one, field by field. testRefused and testUnusablePatch use it
// to show that an Invalid result leaves nothing of the earlier model.
void verifyEmpty(const TemplateModel &m)
{
    QVERIFY(m.name.isEmpty());
    QVERIFY(m.version.isEmpty());
    QVERIFY(m.templatePages.isEmpty());
    QCOMPARE(m.pagesPerSheet, 0);
    QVERIFY(m.cornerChecks.isEmpty());
    QCOMPARE(m.codeType, 0);
    QCOMPARE(m.barDirection, 0);
    QCOMPARE(m.codeLength, 0);
    QCOMPARE(m.numberDirection, 0);
    QCOMPARE(m.codeMarkPointWidth, 0);
    QCOMPARE(m.codeMarkPointHeight, 0);
    QVERIFY(m.codeRect.isNull());
    QVERIFY(!m.hasAbsentMark);
    QVERIFY(m.absentMarkRect.isNull());
    QVERIFY(m.objectItems.isEmpty());
    QVERIFY(m.subjectSections.isEmpty());
    QVERIFY(m.optionalGroups.isEmpty());
    QVERIFY(m.optionalObjectItems.isEmpty());
    QVERIFY(m.optionalSubjectSections.isEmpty());
}

// Collects the rectangles alone, so a whole strip layout compares in one QCOMPARE against the
// expected list.
QVector<QRect> rectsOf(const QVector<ObjectItem> &items)
{
    QVector<QRect> r;
    for (const ObjectItem &i : items)
        r << i.rect;
    return r;
}

} // namespace

// Each slot with a _data partner runs once per row added there, and QFETCH reads that row's
// columns.
class TemplateLoaderTest : public QObject
{
    Q_OBJECT

private slots:
    void testWholeDocument();
    void testVersionGate_data();
    void testVersionGate();
    void testRefused_data();
    void testRefused();
    void testRegularStrips_data();
    void testRegularStrips();
    void testIrregularOptions_data();
    void testIrregularOptions();
    void testOptionalItems_data();
    void testOptionalItems();
    void testAnchorKinds_data();
    void testAnchorKinds();
    void testUnusablePatch_data();
    void testUnusablePatch();
    void testApplyPageOrigins();
    void testPageLookup();
    void testSecondLoadResetsCode_data();
    void testSecondLoadResetsCode();
};

// Loads a two-page document holding every section kind into a filled model. Page 1 also has an
// unknown section and a second anchor. The test then checks each field the loader fills.
void TemplateLoaderTest::testWholeDocument()
{
    // Page 1 adds a corner check whose name uses &quot; entities, the absent mark, a regular block
    // for questions 1 to 5, subjective block 3 and a section of an unknown type, which the loader
    // passes over without complaint.
    const QString page1 = firstPage(
        QStringLiteral("<Section Type=\"CornerCheck\" Name=\"左上 &quot;角&quot;\" X=\"10\" Y=\"20\" Width=\"60\" Height=\"50\""
                       " AnchorPointX=\"3\" AnchorPointY=\"4\" AnchorPointWidth=\"18\" AnchorPointHeight=\"16\"/>")
        + QLatin1String(kAbsentMark)
        + QStringLiteral("<Section Type=\"Object\" Abnormal=\"0\" ItemStart=\"1\" ItemEnd=\"5\" OptionDirection=\"0\" OptionCount=\"4\""
                         " MarkPointWidth=\"24\" MarkPointHeight=\"20\" X=\"100\" Y=\"200\" Width=\"300\" Height=\"260\"/>")
        + QStringLiteral("<Section Type=\"Subject\" SubjectSectionID=\"3\" X=\"100\" Y=\"900\" Width=\"800\" Height=\"400\"/>")
        + QStringLiteral("<Section Type=\"Mystery\" X=\"1\"/>")
        // A later anchor section on the same page is not the page's anchor.
        + rectAnchor(QPoint(7, 7), QPoint(9, 9)));
    // Page 2 holds group 21/22, a regular optional block for questions 30 to 31, an irregular
    // optional question 32, optional subjective block 4 and an irregular plain question 6.
    const QString page2 = pageXml(QStringLiteral("2"),
        rectAnchor(QPoint(150, 120), QPoint(2200, 130))
        + QStringLiteral("<Section Type=\"CornerCheck\" Name=\"右下\" X=\"2300\" Y=\"3300\" Width=\"80\" Height=\"70\""
                         " AnchorPointWidth=\"20\" AnchorPointHeight=\"22\"/>")
        + QStringLiteral("<Section Type=\"Optional\" Items=\"21,22\" DefaultItem=\"21\" MustDoItemCount=\"1\""
                         " X=\"100\" Y=\"100\" Width=\"200\" Height=\"40\" MarkPointWidth=\"24\" MarkPointHeight=\"18\"/>")
        + QStringLiteral("<Section Type=\"OptionalObject\" Abnormal=\"0\" Optional=\"21\" ItemStart=\"30\" ItemEnd=\"31\""
                         " OptionDirection=\"0\" OptionCount=\"4\" MarkPointWidth=\"24\" MarkPointHeight=\"20\""
                         " X=\"100\" Y=\"300\" Width=\"300\" Height=\"100\"/>")
        + QStringLiteral("<Section Type=\"OptionalObject\" Abnormal=\"1\" Optional=\"22\" Item=\"32\" OptionCount=\"2\""
                         " X=\"500\" Y=\"300\" Width=\"200\" Height=\"40\">"
                         "<Option Index=\"0\" Option=\"A\" X=\"510\" Y=\"305\" Width=\"20\" Height=\"15\"/>"
                         "<Option Index=\"1\" Option=\"B\" X=\"560\" Y=\"305\" Width=\"20\" Height=\"15\"/></Section>")
        + QStringLiteral("<Section Type=\"OptionalSubject\" Optional=\"22\" SubjectSectionID=\"4\" X=\"100\" Y=\"600\" Width=\"700\" Height=\"500\"/>")
        + QStringLiteral("<Section Type=\"Object\" Abnormal=\"1\" Item=\"6\" OptionCount=\"2\" X=\"700\" Y=\"800\" Width=\"100\" Height=\"40\">"
                         "<Option Index=\"0\" Option=\"A\" X=\"705\" Y=\"805\" Width=\"20\" Height=\"15\"/>"
                         "<Option Index=\"1\" Option=\"B\" X=\"745\" Y=\"805\" Width=\"20\" Height=\"15\"/></Section>"));
    // The subjective configuration is not the processing program's business:
    // an item that names a deleted block, as earlier designers kept them, or
    // whose lists differ in length, changes nothing here.
    QByteArray xml = docXml(page1 + page2);
    // SubjectConfig goes after Pages as a sibling. One item names block 9, which no page has, and
    // another has page and block lists of different lengths. The load still succeeds and no model
    // field reflects the config.
    xml.replace("</Pages>", "</Pages><SubjectConfig UpdateType=\"1\"><Item ItemID=\"1\" Alias=\"作文\" Pages=\"1\" Sections=\"3\"/>"
                            "<Item ItemID=\"2\" Alias=\"附加\" Pages=\"2\" Sections=\"9\"/>"
                            "<Item ItemID=\"3\" Alias=\"选做\" Pages=\"1,2\" Sections=\"3\"/></SubjectConfig>");

    // Starting from earlierModel, the sizes checked below (six objective items, one subjective
    // block, one corner check per page) show that a load replaces the old lists and does not
    // append to them.
    TemplateModel m = earlierModel();
    QStringList log;
    // A successful load gives ok() true and an empty message. The log receives the name line and
    // then one count line per section list.
    const TemplateLoadResult r = parseTemplateText(xml, m, log);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QVERIFY(r.message.isEmpty());

    // The order is name and version, then the counts of objective items, subjective blocks,
    // optional groups, optional objective items and optional subjective blocks. The objective
    // count of 6 is questions 1 to 5 plus question 6, and the optional objective count of 3 is 30,
    // 31 and 32.
    QCOMPARE(log, (QStringList{QStringLiteral("模板文件名 期中 & 数学 版本 4.1"), QStringLiteral("客观题 数量 6"),
                               QStringLiteral("主观题 数量 1"), QStringLiteral("选做题 数量 1"),
                               QStringLiteral("选做题 客观题 数量 3"), QStringLiteral("选做题 主观题 数量 1")}));
    QCOMPARE(m.name, QStringLiteral("期中 & 数学"));
    QCOMPARE(m.version, QStringLiteral("4.1"));

    // pagesPerSheet equals the number of Page elements: 2 here, 1 in the second load of
    // testSecondLoadResetsCode.
    QCOMPARE(m.pagesPerSheet, 2);
    QCOMPARE(m.templatePages.size(), 2);
    const TemplatePage &p1 = m.templatePages[0];
    QCOMPARE(p1.id, 1);
    QCOMPARE(p1.width, 2480);
    QCOMPARE(p1.height, 3508);
    QVERIFY(p1.isRectangleAnchor);
    // AngleAB is read as a float, hence the comparison with 3.1416f rather than a double.
    QCOMPARE(p1.angleAB, 3.1416f);
    QCOMPARE(p1.anchorA.centerX, 100);
    QCOMPARE(p1.anchorA.centerY, 100);
    QCOMPARE(p1.anchorA.anchorPointWidth, 40);
    QCOMPARE(p1.anchorA.anchorPointHeight, 30);
    // The search rectangle is the A element's X, Y, Width and Height: X = 100 - 80 = 20 and Y =
    // 100 - 60 = 40. AnchorPointX and AnchorPointY (5 and 6) do not shift it.
    QCOMPARE(p1.anchorA.searchRect, QRect(20, 40, 200, 150));
    QCOMPARE(p1.anchorB.centerX, 2300);
    QCOMPARE(p1.anchorB.searchRect, QRect(2210, 40, 200, 150));
    // A rectangle page has no printed-text patch, and loading does not prepare image features, so
    // featuresReady stays false and keyPoints stays empty.
    QVERIFY(!p1.featuresReady);
    QVERIFY(p1.printTextMat.empty());
    QVERIFY(p1.keyPoints.empty());
    QCOMPARE(m.templatePages[1].id, 2);

    // anchorData writes through its reference arguments. It fills both search rectangles, the
    // angle, the anchor point sizes of A and B, and the page size.
    cv::Rect sa, sb;
    float angle = 0;
    int aw = 0, ah = 0, bw = 0, bh = 0, pw = 0, ph = 0;
    p1.anchorData(sa, sb, angle, aw, ah, bw, bh, pw, ph);
    QCOMPARE(sa, cv::Rect(20, 40, 200, 150));
    QCOMPARE(sb, cv::Rect(2210, 40, 200, 150));
    QCOMPARE(angle, 3.1416f);
    // B's anchor point size is also 40 by 30, because rectAnchor gives both children the same size
    // attributes. The last pair is the page size, 2480 by 3508.
    QCOMPARE((QVector<int>{aw, ah, bw, bh, pw, ph}), (QVector<int>{40, 30, 40, 30, 2480, 3508}));
    pw = ph = 0;
    p1.sheetSize(pw, ph);
    QCOMPARE(pw, 2480);
    QCOMPARE(ph, 3508);

    // Corner checks from both pages go into one list in page order, each tagged with its page. The
    // &quot; entities in the first name come back as quote characters.
    QCOMPARE(m.cornerChecks.size(), 2);
    QCOMPARE(m.cornerChecks[0].page, 1);
    QCOMPARE(m.cornerChecks[0].name, QStringLiteral("左上 \"角\""));
    QCOMPARE(m.cornerChecks[0].rect, QRect(10, 20, 60, 50));
    QCOMPARE(m.cornerChecks[0].anchorPointWidth, 18);
    QCOMPARE(m.cornerChecks[0].anchorPointHeight, 16);
    QCOMPARE(m.cornerChecks[1].page, 2);
    QCOMPARE(m.cornerChecks[1].name, QStringLiteral("右下"));

    // These values come from kBubbleCode. barDirection drops from earlierModel's 1 to 0, because
    // the bubble section carries no bar direction.
    QCOMPARE(m.codeType, 0);
    QCOMPARE(m.codeLength, 8);
    QCOMPARE(m.numberDirection, 1);
    QCOMPARE(m.codeMarkPointWidth, 22);
    QCOMPARE(m.codeMarkPointHeight, 14);
    QCOMPARE(m.barDirection, 0);
    QCOMPARE(m.codeRect, QRect(300, 400, 500, 320));
    QVERIFY(m.hasAbsentMark);
    QCOMPARE(m.absentMarkRect, QRect(900, 420, 40, 25));

    // Index 0 to 4 hold questions 1 to 5 from page 1's regular block. Index 5 is question 6 from
    // page 2's irregular block.
    QCOMPARE(m.objectItems.size(), 6);
    QCOMPARE(m.objectItems[0].page, 1);
    QCOMPARE(m.objectItems[4].item, 5);
    QCOMPARE(m.objectItems[5].page, 2);
    QCOMPARE(m.objectItems[5].item, 6);
    // Abnormal="1" marks an irregular block whose option boxes come from its child elements.
    QVERIFY(m.objectItems[5].abnormal);

    QCOMPARE(m.subjectSections.size(), 1);
    QCOMPARE(m.subjectSections[0].page, 1);
    QCOMPARE(m.subjectSections[0].sectionId, 3);
    QCOMPARE(m.subjectSections[0].rect, QRect(100, 900, 800, 400));

    // Page 2's group is the only one. Its Items stay as strings in written order, and DefaultItem
    // stays text.
    QCOMPARE(m.optionalGroups.size(), 1);
    const OptionalGroup &g = m.optionalGroups[0];
    QCOMPARE(g.page, 2);
    QCOMPARE(g.items, (QStringList{QStringLiteral("21"), QStringLiteral("22")}));
    QCOMPARE(g.defaultItem, QStringLiteral("21"));
    QCOMPARE(g.markPointWidth, 24);
    QCOMPARE(g.markPointHeight, 18);
    QCOMPARE(g.rect, QRect(100, 100, 200, 40));

    // In the regular optional block 30 to 31, the Height of 100 less the bubble height of 20, over
    // one step, gives 80. So question 31 sits at Y 300 + 80 = 380, with height 20 and the full
    // width of 300.
    QCOMPARE(m.optionalObjectItems.size(), 3);
    QCOMPARE(m.optionalObjectItems[0].optional, 21);
    QCOMPARE(m.optionalObjectItems[1].optional, 21);
    QCOMPARE(m.optionalObjectItems[1].item, 31);
    QCOMPARE(m.optionalObjectItems[1].rect, QRect(100, 380, 300, 20));
    QCOMPARE(m.optionalObjectItems[2].optional, 22);
    QCOMPARE(m.optionalObjectItems[2].page, 2);
    QVERIFY(m.optionalObjectItems[2].abnormal);
    QCOMPARE(m.optionalObjectItems[2].options.size(), 2);
    // The second Option child of the irregular optional question 32 gives letter B.
    QCOMPARE(m.optionalObjectItems[2].options[1].letter, QChar('B'));

    // The optional subjective block keeps group 22, page 2, section id 4 and its rectangle as
    // written.
    QCOMPARE(m.optionalSubjectSections.size(), 1);
    QCOMPARE(m.optionalSubjectSections[0].optional, 22);
    QCOMPARE(m.optionalSubjectSections[0].page, 2);
    QCOMPARE(m.optionalSubjectSections[0].sectionId, 4);
    QCOMPARE(m.optionalSubjectSections[0].rect, QRect(100, 600, 700, 500));
}

// The minimum version is 4.0. The comparison is numeric, so "10" passes where a text comparison
// with "4.0" would not. Empty, missing, non-numeric and "nan" versions are all refused.
void TemplateLoaderTest::testVersionGate_data()
{
    QTest::addColumn<QString>("rootAttrs");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("message");

    // %1 receives the version text exactly; a missing attribute gives empty text, like Version="".
    const QString refused = QStringLiteral("当前模析文件版本 %1 低于Ardentiq所能加载最低版本要求 4.0\n程序将关闭");
    QTest::newRow("4.0") << QStringLiteral("Name=\"n\" Version=\"4.0\"") << true << QString();
    QTest::newRow("4.1") << QStringLiteral("Name=\"n\" Version=\"4.1\"") << true << QString();
    QTest::newRow("10") << QStringLiteral("Name=\"n\" Version=\"10\"") << true << QString();
    QTest::newRow("3.9") << QStringLiteral("Name=\"n\" Version=\"3.9\"") << false << refused.arg(QStringLiteral("3.9"));
    QTest::newRow("empty") << QStringLiteral("Name=\"n\" Version=\"\"") << false << refused.arg(QString());
    QTest::newRow("abc") << QStringLiteral("Name=\"n\" Version=\"abc\"") << false << refused.arg(QStringLiteral("abc"));
    QTest::newRow("missing") << QStringLiteral("Name=\"n\"") << false << refused.arg(QString());
    QTest::newRow("nan") << QStringLiteral("Name=\"n\" Version=\"nan\"") << false << refused.arg(QStringLiteral("nan"));
    // The version text goes into the box as it stands, markers included.
    QTest::newRow("marker in version") << QStringLiteral("Name=\"n\" Version=\"%2\"") << false
                                       << QStringLiteral("当前模析文件版本 %2 低于Ardentiq所能加载最低版本要求 4.0\n程序将关闭");
}

// The version is checked after the name line is logged and before any page is read or anything is
// stored.
void TemplateLoaderTest::testVersionGate()
{
    QFETCH(QString, rootAttrs);
    QFETCH(bool, loads);
    QFETCH(QString, message);

    TemplateModel m = earlierModel();
    QStringList log;
    const TemplateLoadResult r = parseTemplateText(docXml(firstPage(), rootAttrs), m, log);
    // The first log line is written even when the version is refused, so the log still records
    // which file was turned away.
    QVERIFY(!log.isEmpty());
    QVERIFY(log.first().startsWith(QStringLiteral("模板文件名 n 版本 ")));
    if (loads) {
        QCOMPARE(r.status, TemplateLoadResult::Loaded);
        QCOMPARE(m.templatePages.size(), 1);
        QCOMPARE(m.name, QStringLiteral("n"));
        return;
    }
    // VersionTooLow is a status separate from Invalid. It carries the message, and unlike Invalid
    // it leaves the earlier model as it was.
    QCOMPARE(r.status, TemplateLoadResult::VersionTooLow);
    QCOMPARE(r.message, message);
    // Exactly one log line: no count lines follow a version refusal.
    QCOMPARE(log.size(), 1);
    // Nothing of the earlier model was touched.
    QCOMPARE(m.name, QStringLiteral("旧模板"));
    QCOMPARE(m.codeType, 1);
    QCOMPARE(m.codeLength, 9);
    QCOMPARE(m.codeRect, QRect(1, 2, 3, 4));
    QVERIFY(m.hasAbsentMark);
    QCOMPARE(m.templatePages.size(), 1);
    QCOMPARE(m.objectItems.size(), 1);
    QCOMPARE(m.optionalSubjectSections.size(), 1);
}

// Each row is a document the loader must refuse as Invalid. The row gives either the full expected
// message, or an empty message where only the fixed frame of a parser error can be checked.
void TemplateLoaderTest::testRefused_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("message");

    // The rules themselves are one table shared with the designer; these rows
    // show the loader's frame around them and that a refusal keeps nothing.
    const QString refused = QStringLiteral("模板文件无法加载：");
    // There is only a declaration and a comment, so no root element exists.
    QTest::newRow("no root element") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- nothing -->\n")
                                     << refused + QStringLiteral("模板缺少根节点");
    // The root is present but Pages is not; a SubjectConfig element alone does not stand in for
    // it.
    QTest::newRow("no Pages element")
        << QByteArray("<?xml version=\"1.0\"?><Lumbrisk Name=\"n\" Version=\"4.1\"><SubjectConfig UpdateType=\"1\"/></Lumbrisk>")
        << refused + QStringLiteral("模板缺少 Pages 节点");
    // A Pages element with no Page children.
    QTest::newRow("no page") << docXml(QString()) << refused + QStringLiteral("模板不包含任何页面");
    // Page 2 has a subjective block but no AnchorPoint section. The message gives the page number.
    QTest::newRow("page without anchor")
        << docXml(firstPage() + pageXml(QStringLiteral("2"), QStringLiteral("<Section Type=\"Subject\" SubjectSectionID=\"1\""
                                                                          " X=\"10\" Y=\"10\" Width=\"100\" Height=\"100\"/>")))
        << refused + QStringLiteral("第2页 缺少定位点");
    // The regular expression removes the A child from the rectangle anchor and leaves B, so the
    // message names the missing A.
    QTest::newRow("anchor without A")
        << docXml(pageXml(QStringLiteral("1"), rectAnchor().replace(QRegularExpression(QStringLiteral("<A [^>]*/>")), QString())
                                                + QLatin1String(kBubbleCode)))
        << refused + QStringLiteral("第1页 定位点：缺少 A 节点");
    // A printed-text anchor that has A and B children but no PrintTextAnchor child is refused; A
    // and B do not take its place.
    QTest::newRow("printed text without its child")
        << docXml(firstPage() + pageXml(QStringLiteral("2"), QStringLiteral("<Section Type=\"AnchorPoint\" AnchorType=\"PrintText\">"
                                                                          "<A/><B/></Section>")))
        << refused + QStringLiteral("第2页 定位点：缺少 PrintTextAnchor 节点");
    // A kind neither program writes is named, not blamed on the angle a
    // rectangle anchor would carry.
    QTest::newRow("unknown anchor kind")
        << docXml(firstPage() + pageXml(QStringLiteral("2"), rectAnchor(QPoint(100, 100), QPoint(2300, 100),
                                                                         QStringLiteral(" AnchorType=\"PrintTxt\""))))
        << refused + QStringLiteral("第2页 定位点：定位方式 AnchorType=“PrintTxt” 未知（应为 BlackRectangle 或 PrintText）");
    // Page ids must run 1, 2, 3 in document order. A second page with id 3 is refused, and the
    // message gives the id it should have.
    QTest::newRow("page ids skip a number")
        << docXml(firstPage() + pageXml(QStringLiteral("3"), rectAnchor()))
        << refused + QStringLiteral("第2页 页号 ID 为“3”，应为 2");
    // The code section has to be on page 1; having it on page 2 instead does not satisfy the rule.
    QTest::newRow("first page without code")
        << docXml(pageXml(QStringLiteral("1"), rectAnchor()) + pageXml(QStringLiteral("2"), rectAnchor() + QLatin1String(kBubbleCode)))
        << refused + QStringLiteral("第1页 缺少考号");
    // Eleven regular blocks of 1000 questions each, numbered 1 to 11000 without overlap, so the
    // only rule broken is the total limit of 10000.
    QString manyBlocks;
    for (int i = 0; i < 11; ++i)
        manyBlocks += QStringLiteral("<Section Type=\"Object\" Abnormal=\"0\" ItemStart=\"%1\" ItemEnd=\"%2\" OptionDirection=\"0\""
                                     " OptionCount=\"4\" MarkPointWidth=\"20\" MarkPointHeight=\"2\""
                                     " X=\"100\" Y=\"100\" Width=\"300\" Height=\"2000\"/>")
                          .arg(i * 1000 + 1).arg(i * 1000 + 1000);
    QTest::newRow("too many questions in all")
        << docXml(firstPage(manyBlocks)) << refused + QStringLiteral("模板的客观题超过 10000 道");
    // A sound block before the broken one does not make the document loadable.
    auto regular = [](int start, int end) {
        return QStringLiteral("<Section Type=\"Object\" Abnormal=\"0\" ItemStart=\"%1\" ItemEnd=\"%2\""
                              " OptionDirection=\"0\" OptionCount=\"4\" MarkPointWidth=\"20\" MarkPointHeight=\"20\""
                              " X=\"100\" Y=\"100\" Width=\"300\" Height=\"200\"/>")
            .arg(start).arg(end);
    };
    // Block 1 to 5 is sound and block 7 to 6 ends before it starts. The refusal names the broken
    // block's range, and the sound block is not kept either.
    QTest::newRow("second block broken")
        << docXml(firstPage(regular(1, 5) + regular(7, 6)))
        << refused + QStringLiteral("第1页 客观题 7-6：结束题号 6 小于起始题号 7");
    // Questions listed twice would be scored twice.
    QTest::newRow("the same block twice")
        << docXml(firstPage(regular(21, 30) + regular(21, 30)))
        << refused + QStringLiteral("第1页 客观题 21-30：题号 21 与第1页 客观题 21-30 重复");
    // The blocks overlap across pages: 21 to 30 on page 2 meets 11 to 30 on page 1 at question 21,
    // and the message names both blocks with their pages.
    QTest::newRow("blocks overlapping")
        << docXml(firstPage(regular(11, 30)) + pageXml(QStringLiteral("2"), rectAnchor() + regular(21, 30)))
        << refused + QStringLiteral("第2页 客观题 21-30：题号 21 与第1页 客观题 11-30 重复");
    // Pages is never closed, so parsing fails. The parser's text varies, so the row leaves the
    // message empty and testRefused checks the fixed start and end.
    QTest::newRow("not XML")
        << QByteArray("<Lumbrisk Version=\"4.1\"><Pages></Lumbrisk>")
        << QString();   // the parser's own words follow; only the frame is fixed
}

void TemplateLoaderTest::testRefused()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, message);

    // The model starts filled so that verifyEmpty can show an Invalid refusal clears it, unlike
    // the version refusal in testVersionGate.
    TemplateModel m = earlierModel();
    QStringList log;
    const TemplateLoadResult r = parseTemplateText(xml, m, log);
    QCOMPARE(r.status, TemplateLoadResult::Invalid);
    if (message.isEmpty()) {
        QVERIFY2(r.message.startsWith(QStringLiteral("模板文件不是有效的 XML")), qPrintable(r.message));
        QVERIFY(r.message.endsWith(QStringLiteral("无法加载。")));
    } else {
        QCOMPARE(r.message, message);
    }
    verifyEmpty(m);
}

// Rows give the section kind, its attributes, the first question number and the expected strip
// rectangles. A regular block is cut into one strip per question. With OptionDirection 0 a strip
// is block-wide and bubble-tall; with 1 it is block-tall and bubble-wide. Strips are stepped by
// (block size - bubble size) / (questions - 1).
void TemplateLoaderTest::testRegularStrips_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("attrs");
    QTest::addColumn<int>("firstItem");
    QTest::addColumn<QVector<QRect>>("rects");

    // Five questions, Height 260, bubble height 20: the step is (260 - 20) / 4 = 60, giving Y 200,
    // 260, 320, 380 and 440.
    const QString horizontal = QStringLiteral("ItemStart=\"1\" ItemEnd=\"5\" OptionDirection=\"0\" OptionCount=\"4\""
                                              " MarkPointWidth=\"25\" MarkPointHeight=\"20\" X=\"100\" Y=\"200\" Width=\"300\" Height=\"260\"");
    const QVector<QRect> horizontalRects{QRect(100, 200, 300, 20), QRect(100, 260, 300, 20), QRect(100, 320, 300, 20),
                                         QRect(100, 380, 300, 20), QRect(100, 440, 300, 20)};
    // Five questions, Width 250, bubble width 30: the step is (250 - 30) / 4 = 55, giving X 100,
    // 155, 210, 265 and 320.
    const QString vertical = QStringLiteral("ItemStart=\"11\" ItemEnd=\"15\" OptionDirection=\"1\" OptionCount=\"4\""
                                            " MarkPointWidth=\"30\" MarkPointHeight=\"18\" X=\"100\" Y=\"200\" Width=\"250\" Height=\"120\"");
    const QVector<QRect> verticalRects{QRect(100, 200, 30, 120), QRect(155, 200, 30, 120), QRect(210, 200, 30, 120),
                                       QRect(265, 200, 30, 120), QRect(320, 200, 30, 120)};

    QTest::newRow("horizontal strips") << "Object" << horizontal << 1 << horizontalRects;
    QTest::newRow("vertical strips") << "Object" << vertical << 11 << verticalRects;
    // The same layouts read from an OptionalObject section, whose strips go to the optional list
    // instead of the plain one.
    QTest::newRow("optional vertical strips") << "OptionalObject" << vertical << 11 << verticalRects;
    QTest::newRow("optional horizontal strips") << "OptionalObject" << horizontal << 1 << horizontalRects;
    // 80 / 3 = 26.666...: each offset truncated, the last one ends at the edge.
    QTest::newRow("fractional step")
        << "Object"
        << QStringLiteral("ItemStart=\"7\" ItemEnd=\"10\" OptionDirection=\"1\" OptionCount=\"5\" MarkPointWidth=\"20\""
                          " MarkPointHeight=\"10\" X=\"10\" Y=\"50\" Width=\"100\" Height=\"90\"")
        << 7 << QVector<QRect>{QRect(10, 50, 20, 90), QRect(36, 50, 20, 90), QRect(63, 50, 20, 90), QRect(90, 50, 20, 90)};
    // The vertical counterpart of the truncation above: (100 - 20) / 3 gives offsets 0, 26, 53 and
    // 80 from Y 50.
    QTest::newRow("fractional step downwards")
        << "Object"
        << QStringLiteral("ItemStart=\"1\" ItemEnd=\"4\" OptionDirection=\"0\" OptionCount=\"4\" MarkPointWidth=\"20\""
                          " MarkPointHeight=\"20\" X=\"10\" Y=\"50\" Width=\"90\" Height=\"100\"")
        << 1 << QVector<QRect>{QRect(10, 50, 90, 20), QRect(10, 76, 90, 20), QRect(10, 103, 90, 20), QRect(10, 130, 90, 20)};
    // Counted without overflow up to the largest int.
    QTest::newRow("numbers up to the largest int")
        << "Object"
        << QStringLiteral("ItemStart=\"2147483645\" ItemEnd=\"2147483647\" OptionDirection=\"0\" OptionCount=\"4\""
                          " MarkPointWidth=\"25\" MarkPointHeight=\"20\" X=\"100\" Y=\"200\" Width=\"300\" Height=\"260\"")
        << 2147483645 << QVector<QRect>{QRect(100, 200, 300, 20), QRect(100, 320, 300, 20), QRect(100, 440, 300, 20)};
    // With a single question there is no step to divide by, and the strip starts at the block's
    // corner with the bubble's width and the block's height.
    QTest::newRow("one question")
        << "Object"
        << QStringLiteral("ItemStart=\"9\" ItemEnd=\"9\" OptionDirection=\"1\" OptionCount=\"4\" MarkPointWidth=\"30\""
                          " MarkPointHeight=\"18\" X=\"40\" Y=\"60\" Width=\"250\" Height=\"120\"")
        << 9 << QVector<QRect>{QRect(40, 60, 30, 120)};
}

// Puts the block on page 2 next to group 21, so the optional rows have a group to belong to. Plain
// rows carry Optional="21" as well and are still read as plain items.
void TemplateLoaderTest::testRegularStrips()
{
    QFETCH(QString, kind);
    QFETCH(QString, attrs);
    QFETCH(int, firstItem);
    QFETCH(QVector<QRect>, rects);

    const bool optional = kind == QLatin1String("OptionalObject");
    const QString section = QStringLiteral("<Section Type=\"%1\" Abnormal=\"0\" Optional=\"21\" ").arg(kind) + attrs + QStringLiteral("/>");
    TemplateModel m;
    QStringList log;
    const TemplateLoadResult r = parseTemplateText(docXml(firstPage() + pageXml(QStringLiteral("2"), rectAnchor() + kGroup21 + section)), m, log);
    QVERIFY2(r.ok(), qPrintable(r.message));

    QVector<ObjectItem> items;
    if (optional) {
        QVERIFY(m.objectItems.isEmpty());
        // Each optional item is copied into an ObjectItem, so one loop checks both kinds.
        for (const OptionalObjectItem &o : m.optionalObjectItems) {
            QCOMPARE(o.optional, 21);
            items << o;
        }
    } else {
        QVERIFY(m.optionalObjectItems.isEmpty());
        items = m.objectItems;
    }
    QCOMPARE(rectsOf(items), rects);
    // Both count lines are logged even when zero, so one list reports all the strips and the other
    // reports 0.
    QVERIFY(log.contains(QStringLiteral("客观题 数量 ") + QString::number(optional ? 0 : rects.size())));
    QVERIFY(log.contains(QStringLiteral("选做题 客观题 数量 ") + QString::number(optional ? rects.size() : 0)));

    // The same section text is parsed again with tinyxml2, so the per-question fields are compared
    // with the attributes as written.
    tinyxml2::XMLDocument doc;
    QCOMPARE(doc.Parse(section.toUtf8().constData()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement *e = doc.RootElement();
    // Question numbers rise by one from ItemStart. Every strip repeats the block's option count,
    // direction and bubble size, and has no option boxes of its own.
    for (int k = 0; k < items.size(); ++k) {
        const ObjectItem &q = items[k];
        QCOMPARE(q.page, 2);
        QCOMPARE(q.item, firstItem + k);
        QCOMPARE(q.optionCount, e->IntAttribute("OptionCount"));
        QCOMPARE(q.optionDirection, e->IntAttribute("OptionDirection"));
        QCOMPARE(q.markPointWidth, e->IntAttribute("MarkPointWidth"));
        QCOMPARE(q.markPointHeight, e->IntAttribute("MarkPointHeight"));
        QVERIFY(!q.abnormal);
        QVERIFY(q.options.isEmpty());
    }
}

// Irregular blocks with 2, 3, 4 and 16 options; the letters run from A in child order.
void TemplateLoaderTest::testIrregularOptions_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("optionCount");
    QTest::addColumn<int>("children");
    QTest::addColumn<QString>("letters");

    QTest::newRow("three options") << "Object" << 3 << 3 << QStringLiteral("ABC");
    QTest::newRow("sixteen options") << "Object" << 16 << 16 << QStringLiteral("ABCDEFGHIJKLMNOP");
    QTest::newRow("optional group question") << "OptionalObject" << 4 << 4 << QStringLiteral("ABCD");
    QTest::newRow("two options") << "Object" << 2 << 2 << QStringLiteral("AB");
}

void TemplateLoaderTest::testIrregularOptions()
{
    QFETCH(QString, kind);
    QFETCH(int, optionCount);
    QFETCH(int, children);
    QFETCH(QString, letters);

    // The block's OptionDirection and MarkPointWidth are set to show that an irregular block drops
    // them and keeps 0.
    QString section = kGroup21 + QStringLiteral("<Section Type=\"%1\" Abnormal=\"1\" Optional=\"21\" Item=\"42\" OptionCount=\"%2\""
                                     " X=\"300\" Y=\"700\" Width=\"900\" Height=\"50\" OptionDirection=\"1\" MarkPointWidth=\"9\">")
                          .arg(kind).arg(optionCount);
    // Child i sits at X 310 + 40i with height 15 + i, so each box can be matched to its position.
    // Index counts down and every Option letter is Z.
    for (int i = 0; i < children; ++i) {
        // Misleading Index and letter attributes and odd element names: the
        // position of the child decides.
        section += QStringLiteral("<%1 Index=\"%2\" Option=\"Z\" X=\"%3\" Y=\"710\" Width=\"20\" Height=\"%4\"/>")
                       .arg(i % 2 ? QStringLiteral("Bubble") : QStringLiteral("Option"))
                       .arg(children - i)
                       .arg(310 + 40 * i)
                       .arg(15 + i);
    }
    section += QStringLiteral("</Section>");

    TemplateModel m;
    QStringList log;
    const bool optional = kind == QLatin1String("OptionalObject");
    const TemplateLoadResult r = parseTemplateText(docXml(firstPage(section)), m, log);
    QVERIFY2(r.ok(), qPrintable(r.message));

    // q is a plain ObjectItem, so both kinds go through the same checks below.
    ObjectItem q;
    if (optional) {
        QCOMPARE(m.optionalObjectItems.size(), 1);
        QCOMPARE(m.optionalObjectItems[0].optional, 21);
        q = m.optionalObjectItems[0];
    } else {
        QCOMPARE(m.objectItems.size(), 1);
        q = m.objectItems[0];
    }
    QCOMPARE(q.page, 1);
    QCOMPARE(q.item, 42);
    // optionCount equals the number of children, which in every row here is also the OptionCount
    // attribute.
    QCOMPARE(q.optionCount, children);
    QVERIFY(q.abnormal);
    QCOMPARE(q.rect, QRect(300, 700, 900, 50));
    // Direction and bubble size belong to regular blocks only.
    QCOMPARE(q.optionDirection, 0);
    QCOMPARE(q.markPointWidth, 0);
    QCOMPARE(q.options.size(), children);
    // index is the child's position from 0, and the letter follows it (A for the first child), so
    // the Z written in each child never appears.
    QString got;
    for (int i = 0; i < q.options.size(); ++i) {
        const OptionBox &b = q.options[i];
        QCOMPARE(b.index, i);
        QCOMPARE(b.x, 310 + 40 * i);
        QCOMPARE(b.y, 710);
        QCOMPARE(b.width, 20);
        QCOMPARE(b.height, 15 + i);
        got += b.letter;
    }
    QCOMPARE(got, letters);
}

// Items keeps its written order and is not sorted: "5,3,4" stays 5, 3, 4.
void TemplateLoaderTest::testOptionalItems_data()
{
    QTest::addColumn<QString>("itemsAttr");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("two numbers") << QStringLiteral("Items=\"3,4\"") << QStringList{"3", "4"};
    QTest::newRow("three numbers") << QStringLiteral("Items=\"5,3,4\"") << QStringList{"5", "3", "4"};
}

void TemplateLoaderTest::testOptionalItems()
{
    QFETCH(QString, itemsAttr);
    QFETCH(QStringList, items);

    TemplateModel m;
    QStringList log;
    // DefaultItem is stored as the text "3", not checked here against the Items list.
    const QString section = QStringLiteral("<Section Type=\"Optional\" ") + itemsAttr
                            + QStringLiteral(" DefaultItem=\"3\" X=\"1\" Y=\"2\" Width=\"30\" Height=\"40\""
                                             " MarkPointWidth=\"10\" MarkPointHeight=\"10\"/>");
    const TemplateLoadResult r = parseTemplateText(docXml(firstPage(section)), m, log);
    QVERIFY2(r.ok(), qPrintable(r.message));
    QCOMPARE(m.optionalGroups.size(), 1);
    QCOMPARE(m.optionalGroups[0].items, items);
    QCOMPARE(m.optionalGroups[0].defaultItem, QStringLiteral("3"));
}

// Rows for each anchor kind: PrintText, no AnchorType, an unknown AnchorType, and BlackRectangle.
// The rectangle cases expect their AngleAB value, and printed text expects 0.
void TemplateLoaderTest::testAnchorKinds_data()
{
    QTest::addColumn<QString>("anchor");
    QTest::addColumn<bool>("rectangle");
    QTest::addColumn<float>("angle");

    // The 2 by 3 patch is written with TemplateFormat::encodeMatData, the encoding the loader
    // decodes. Row 0 is 0, 255, 255 and row 1 is 255, 0, 0.
    const QString patch = QStringLiteral("MatRows=\"2\" MatCols=\"3\" MatData=\"%1\"")
                              .arg(TemplateFormat::encodeMatData((cv::Mat_<uchar>(2, 3) << 0, 255, 255, 255, 0, 0)));
    QTest::newRow("printed text ignores its angle") << printTextAnchor(patch) << false << 0.0f;
    QTest::newRow("missing type is a rectangle page")
        << rectAnchor(QPoint(100, 100), QPoint(2300, 100), QStringLiteral(" AngleAB=\"-0.0125\"")) << true << -0.0125f;
    // With AngleAB present, an unknown AnchorType loads as a rectangle page. In testRefused,
    // PrintTxt without AngleAB is refused with a message that names the type.
    QTest::newRow("unknown type is a rectangle page")
        << rectAnchor(QPoint(100, 100), QPoint(2300, 100), QStringLiteral(" AnchorType=\"Circle\" AngleAB=\"0.5\"")) << true << 0.5f;
    QTest::newRow("black rectangles") << rectAnchor() << true << 3.1416f;
}

void TemplateLoaderTest::testAnchorKinds()
{
    QFETCH(QString, anchor);
    QFETCH(bool, rectangle);
    QFETCH(float, angle);

    TemplateModel m;
    QStringList log;
    const TemplateLoadResult r = parseTemplateText(
        docXml(pageXml(QStringLiteral("1"), anchor + QLatin1String(kBubbleCode))), m, log);
    QVERIFY2(r.ok(), qPrintable(r.message));
    const TemplatePage &p = m.templatePages[0];
    QCOMPARE(p.isRectangleAnchor, rectangle);
    QCOMPARE(p.angleAB, angle);
    // For a rectangle page the origin is anchor A's centre, (100, 100).
    if (rectangle) {
        QCOMPARE(p.anchorA.centerX, 100);
        QCOMPARE(p.anchorB.centerX, 2300);
        QVERIFY(p.printTextMat.empty());
        QCOMPARE(m.pageOrigin(1), QPoint(100, 100));
        return;
    }
    // The printed-text search box comes from X, Y, Width and Height, and MatX and MatY do not move
    // it. The centre (760, 130) is kept apart and becomes the origin, while anchor A stays at 0.
    QCOMPARE(p.printTextSearchRect, QRect(500, 40, 600, 200));
    QCOMPARE(p.printTextCenterX, 760);
    QCOMPARE(p.printTextCenterY, 130);
    QCOMPARE(p.anchorA.centerX, 0);
    QCOMPARE(p.printTextMat.type(), CV_8UC1);
    QCOMPARE(p.printTextMat.rows, 2);
    QCOMPARE(p.printTextMat.cols, 3);
    // Element (1, 0) is 255 and (1, 1) is 0, matching the patch's second row, so the image came
    // back with rows and columns in order and as CV_8UC1.
    QCOMPARE(int(p.printTextMat.at<uchar>(1, 0)), 255);
    QCOMPARE(int(p.printTextMat.at<uchar>(1, 1)), 0);
    QCOMPARE(m.pageOrigin(1), QPoint(760, 130));
}

// Each row keeps page 2 a printed-text page but gives a patch that cannot become a MatRows by
// MatCols image.
void TemplateLoaderTest::testUnusablePatch_data()
{
    QTest::addColumn<QString>("matAttrs");

    const QString good = TemplateFormat::encodeMatData((cv::Mat_<uchar>(2, 3) << 0, 255, 255, 255, 0, 0));
    // Good data for 2 × 3 = 6 values, labelled as 3 × 3 = 9.
    QTest::newRow("wrong value count") << QStringLiteral("MatRows=\"3\" MatCols=\"3\" MatData=\"%1\"").arg(good);
    QTest::newRow("bad Base64") << QStringLiteral("MatRows=\"2\" MatCols=\"3\" MatData=\"!!!\"");
    // Plain Base64 of text, without the compression that encodeMatData output has.
    QTest::newRow("not compressed")
        << QStringLiteral("MatRows=\"2\" MatCols=\"3\" MatData=\"%1\"").arg(QString::fromLatin1(QByteArray("0,1,2,3,4,5").toBase64()));
    QTest::newRow("zero rows") << QStringLiteral("MatRows=\"0\" MatCols=\"3\" MatData=\"%1\"").arg(good);
    QTest::newRow("negative size") << QStringLiteral("MatRows=\"-2\" MatCols=\"-3\" MatData=\"%1\"").arg(good);
    // The product of 2000000000 by 2000000000 is 4 × 10^18, far beyond both the six encoded values
    // and the range of an int.
    QTest::newRow("absurd size") << QStringLiteral("MatRows=\"2000000000\" MatCols=\"2000000000\" MatData=\"%1\"").arg(good);
    QTest::newRow("no data") << QStringLiteral("MatRows=\"2\" MatCols=\"3\"");
}

void TemplateLoaderTest::testUnusablePatch()
{
    QFETCH(QString, matAttrs);

    TemplateModel m;
    QStringList log;
    const TemplateLoadResult r = parseTemplateText(
        docXml(firstPage() + pageXml(QStringLiteral("2"), printTextAnchor(matAttrs))), m, log);
    // A page that could never be aligned is refused with the template, not
    // sheet by sheet on exam day.
    QCOMPARE(r.status, TemplateLoadResult::Invalid);
    // The frame names page 2 and its anchor. Something must follow it to give the reason.
    const QString frame = QStringLiteral("模板文件无法加载：第2页 定位点：印刷文字定位数据无法使用：");
    QVERIFY2(r.message.startsWith(frame) && r.message.size() > frame.size(), qPrintable(r.message));
    verifyEmpty(m);
}

// Three pages with origins (100, 90), (150, 120) and the printed-text centre (760, 130). After
// applyPageOrigins, each section's rectangle is the written one minus its page's origin.
void TemplateLoaderTest::testApplyPageOrigins()
{
    const QString page1 = pageXml(QStringLiteral("1"),
        rectAnchor(QPoint(100, 90), QPoint(2300, 95)) + QLatin1String(kBubbleCode) + QLatin1String(kAbsentMark)
        + QStringLiteral("<Section Type=\"CornerCheck\" Name=\"c1\" X=\"10\" Y=\"20\" Width=\"60\" Height=\"50\""
                       " AnchorPointWidth=\"20\" AnchorPointHeight=\"20\"/>"));
    const QString page2 = pageXml(QStringLiteral("2"),
        rectAnchor(QPoint(150, 120), QPoint(2200, 125))
        + QStringLiteral("<Section Type=\"CornerCheck\" Name=\"c2\" X=\"2300\" Y=\"3300\" Width=\"80\" Height=\"70\""
                         " AnchorPointWidth=\"20\" AnchorPointHeight=\"20\"/>")
        + QStringLiteral("<Section Type=\"Subject\" SubjectSectionID=\"1\" X=\"400\" Y=\"600\" Width=\"300\" Height=\"200\"/>")
        + QStringLiteral("<Section Type=\"Object\" Abnormal=\"1\" Item=\"3\" OptionCount=\"2\" X=\"500\" Y=\"500\" Width=\"100\" Height=\"30\">"
                         "<Option X=\"510\" Y=\"505\" Width=\"20\" Height=\"15\"/><Option X=\"550\" Y=\"506\" Width=\"20\" Height=\"15\"/></Section>")
        + QStringLiteral("<Section Type=\"OptionalObject\" Abnormal=\"0\" Optional=\"8\" ItemStart=\"8\" ItemEnd=\"8\" OptionCount=\"4\" OptionDirection=\"0\""
                         " MarkPointWidth=\"20\" MarkPointHeight=\"20\" X=\"300\" Y=\"1000\" Width=\"200\" Height=\"100\"/>")
        + QStringLiteral("<Section Type=\"Optional\" Items=\"8,9\" DefaultItem=\"8\" X=\"1000\" Y=\"1200\" Width=\"120\" Height=\"40\""
                         " MarkPointWidth=\"20\" MarkPointHeight=\"20\"/>")
        + QStringLiteral("<Section Type=\"OptionalSubject\" Optional=\"9\" SubjectSectionID=\"2\" X=\"160\" Y=\"130\" Width=\"10\" Height=\"10\"/>"));
    // Page 3 uses a 1 by 1 patch so that it is a valid printed-text page whose origin is the
    // centre from printTextAnchor.
    const QString page3 = pageXml(QStringLiteral("3"),
        printTextAnchor(QStringLiteral("MatRows=\"1\" MatCols=\"1\" MatData=\"%1\"").arg(TemplateFormat::encodeMatData(cv::Mat(1, 1, CV_8UC1, cv::Scalar(9)))))
        + QStringLiteral("<Section Type=\"Subject\" SubjectSectionID=\"1\" X=\"1000\" Y=\"1000\" Width=\"50\" Height=\"60\"/>"));

    TemplateModel m;
    QStringList log;
    QVERIFY(parseTemplateText(docXml(page1 + page2 + page3), m, log).ok());
    // A copy taken before the shift, for the page-record comparison at the end.
    const QVector<TemplatePage> pagesBefore = m.templatePages;
    applyPageOrigins(m);

    // The code at (300, 400) minus page 1's origin (100, 90) gives (200, 310); the absent mark at
    // (900, 420) gives (800, 330).
    QCOMPARE(m.codeRect, QRect(200, 310, 500, 320));
    QCOMPARE(m.absentMarkRect, QRect(800, 330, 40, 25));
    QCOMPARE(m.subjectSections[0].rect, QRect(250, 480, 300, 200));
    QCOMPARE(m.subjectSections[1].rect, QRect(240, 870, 50, 60));   // printed-text origin (760, 130)
    // Option boxes move with their block: (510, 505) - (150, 120) = (360, 385), and (550, 506)
    // becomes (400, 386). Sizes stay the same.
    QCOMPARE(m.objectItems[0].rect, QRect(350, 380, 100, 30));
    QCOMPARE(m.objectItems[0].options[0].x, 360);
    QCOMPARE(m.objectItems[0].options[0].y, 385);
    QCOMPARE(m.objectItems[0].options[1].x, 400);
    QCOMPARE(m.objectItems[0].options[1].y, 386);
    QCOMPARE(m.objectItems[0].options[1].width, 20);
    // The strip for single question 8, (300, 1000, 200, 20), moves by page 2's origin to (150,
    // 880).
    QCOMPARE(m.optionalObjectItems[0].rect, QRect(150, 880, 200, 20));
    QCOMPARE(m.optionalGroups[0].rect, QRect(850, 1080, 120, 40));
    // (160, 130) - (150, 120) = (10, 10); the tiny block shows that the shift can bring a box near
    // the page corner.
    QCOMPARE(m.optionalSubjectSections[0].rect, QRect(10, 10, 10, 10));

    // Corner checks and page records keep absolute coordinates.
    QCOMPARE(m.cornerChecks[0].rect, QRect(10, 20, 60, 50));
    QCOMPARE(m.cornerChecks[1].rect, QRect(2300, 3300, 80, 70));
    for (int i = 0; i < pagesBefore.size(); ++i) {
        QCOMPARE(m.templatePages[i].anchorA.searchRect, pagesBefore[i].anchorA.searchRect);
        QCOMPARE(m.templatePages[i].anchorA.centerX, pagesBefore[i].anchorA.centerX);
        QCOMPARE(m.templatePages[i].printTextSearchRect, pagesBefore[i].printTextSearchRect);
    }
}

// Two records share id 2, so each lookup shows which record it uses.
void TemplateLoaderTest::testPageLookup()
{
    TemplateModel m;
    TemplatePage a;
    a.id = 2;
    a.anchorA.centerX = 150;
    a.anchorA.centerY = 120;
    TemplatePage b;
    b.id = 2;
    b.isRectangleAnchor = false;
    b.printTextCenterX = 7;
    b.printTextCenterY = 8;
    m.templatePages << a << b;

    // The origin comes from the first record with the id, page() gives the last.
    QCOMPARE(m.pageOrigin(2), QPoint(150, 120));
    QVERIFY(m.page(2));
    QVERIFY(!m.page(2)->isRectangleAnchor);
    // An id with no record gives origin (0, 0) and a null page, on a filled model and on a default
    // one alike.
    QCOMPARE(m.pageOrigin(5), QPoint(0, 0));
    QVERIFY(!m.page(5));
    QVERIFY(!TemplateModel().page(1));
    QCOMPARE(TemplateModel().pageOrigin(1), QPoint(0, 0));

    // A section on a page nobody has keeps its coordinates.
    SubjectSection lost;
    lost.page = 5;
    lost.rect = QRect(400, 600, 300, 200);
    SubjectSection moved;
    moved.page = 2;
    moved.rect = QRect(400, 600, 300, 200);
    m.subjectSections << lost << moved;
    m.codeRect = QRect(40, 50, 10, 10);   // no page 1: origin (0, 0)
    applyPageOrigins(m);
    QCOMPARE(m.subjectSections[0].rect, QRect(400, 600, 300, 200));
    // Page 2's origin comes from its first record, (150, 120), so (400, 600) moves to (250, 480).
    // The same values on page 5 stay put.
    QCOMPARE(m.subjectSections[1].rect, QRect(250, 480, 300, 200));
    QCOMPARE(m.codeRect, QRect(40, 50, 10, 10));
}

// Each row loads one code kind and then the other into the same model.
void TemplateLoaderTest::testSecondLoadResetsCode_data()
{
    QTest::addColumn<QString>("firstCode");
    QTest::addColumn<QString>("secondCode");

    QTest::newRow("barcode then bubbles") << QString::fromLatin1(kBarCode) << QString::fromLatin1(kBubbleCode);
    QTest::newRow("bubbles then barcode") << QString::fromLatin1(kBubbleCode) << QString::fromLatin1(kBarCode);
}

void TemplateLoaderTest::testSecondLoadResetsCode()
{
    QFETCH(QString, firstCode);
    QFETCH(QString, secondCode);

    TemplateModel m;
    QStringList log;
    const QString cornerCheck = QStringLiteral("<Section Type=\"CornerCheck\" Name=\"c\" X=\"1\" Y=\"1\" Width=\"9\" Height=\"9\""
                                               " AnchorPointWidth=\"5\" AnchorPointHeight=\"5\"/>");
    // The first load fills an absent mark, a corner check and two pages. The second document has
    // none of these, so anything left over would show.
    QVERIFY(parseTemplateText(docXml(pageXml(QStringLiteral("1"), rectAnchor() + firstCode + QLatin1String(kAbsentMark) + cornerCheck)
                                     + pageXml(QStringLiteral("2"), rectAnchor())), m, log).ok());
    QVERIFY(m.hasAbsentMark);
    QCOMPARE(m.pagesPerSheet, 2);

    // Version 4.0, the lowest accepted, loads as well as 4.1.
    QVERIFY(parseTemplateText(docXml(pageXml(QStringLiteral("1"), rectAnchor() + secondCode),
                                     QStringLiteral("Name=\"第二\" Version=\"4.0\"")), m, log).ok());
    QCOMPARE(m.name, QStringLiteral("第二"));
    QCOMPARE(m.version, QStringLiteral("4.0"));
    // The second document has one page, so pagesPerSheet drops from 2 to 1. Corner checks and the
    // absent mark are cleared rather than kept from the first load.
    QCOMPARE(m.pagesPerSheet, 1);
    QVERIFY(m.cornerChecks.isEmpty());
    QVERIFY(!m.hasAbsentMark);
    QVERIFY(m.absentMarkRect.isNull());
    // After a barcode replaces bubbles, the length, number direction and bubble size go back to 0.
    // After bubbles replace a barcode, barDirection goes back to 0.
    if (secondCode == QLatin1String(kBarCode)) {
        QCOMPARE(m.codeType, 1);
        QCOMPARE(m.barDirection, 1);
        QCOMPARE(m.codeLength, 0);
        QCOMPARE(m.numberDirection, 0);
        QCOMPARE(m.codeMarkPointWidth, 0);
        QCOMPARE(m.codeMarkPointHeight, 0);
        QCOMPARE(m.codeRect, QRect(310, 410, 520, 120));
    } else {
        QCOMPARE(m.codeType, 0);
        QCOMPARE(m.barDirection, 0);
        QCOMPARE(m.codeLength, 8);
        QCOMPARE(m.codeRect, QRect(300, 400, 500, 320));
    }
}

// QTEST_APPLESS_MAIN creates no application object; these tests parse text and compare values, and
// none of them uses one.
QTEST_APPLESS_MAIN(TemplateLoaderTest)
#include "templateloader_test.moc"
