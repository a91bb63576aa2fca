// One table of damaged templates, each run through the processing program's
// loader and through the designer's open and save: both programs give the
// same verdict with the same words, and nothing the designer saves is refused
// by the processing program.

#include "mainwindow.h"
#include "mytreewidget.h"
#include "messagebox.h"
#include "myscrollarea.h"
#include "omrresources.h"
#include "questionsections.h"
#include "sheetrenderer.h"
#include "templateformat.h"
#include "templateloader.h"
#include "templaterules.h"

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>

#include <tinyxml2.h>

#include "designertestutil.h"

using namespace DesignerTest;
using tinyxml2::XMLElement;

namespace {

// The `nth` (from 0) section of kind `type` on page `page` (from 1); the
// page itself for an empty type, the root for page 0.
XMLElement *findElement(tinyxml2::XMLDocument &doc, int page, const QString &type, int nth = 0)
{
    // Page 0 addresses the root itself, so rows that edit Version or the scoring configuration
    // never reach the Pages element.
    XMLElement *root = doc.RootElement();
    if (page == 0)
        return root;
    // The first child of Pages is page 1, and the loop steps page − 1 siblings forward. With fewer
    // pages the loop stops early and the null result is returned below.
    XMLElement *p = root->FirstChildElement("Pages")->FirstChildElement();
    for (int i = 1; p && i < page; ++i)
        p = p->NextSiblingElement();
    // An empty type addresses the page element itself, which is how rows edit a page's ID, Width
    // or Height.
    if (!p || type.isEmpty())
        return p;
    // nth counts down only on sections of the asked type, and the decrement comes after the
    // compare. For nth 1, the first match compares 1 with 0 and leaves 0, so the second match is
    // returned.
    for (XMLElement *s = p->FirstChildElement(); s; s = s->NextSiblingElement()) {
        if (QString::fromUtf8(s->Attribute("Type")) == type && nth-- == 0)
            return s;
    }
    // No such section yields null, which every caller stops on with QVERIFY.
    return nullptr;
}

// Serialises the edited document, so the loader and the designer both read exactly the bytes the
// row produced.
QByteArray print(const tinyxml2::XMLDocument &doc)
{
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    // CStrSize counts the terminating null, so one byte is dropped to keep it out of the array.
    return QByteArray(printer.CStr(), printer.CStrSize() - 1);
}

// What one row does to the document. `child` names a child element of the
// section (A, B, PrintTextAnchor, or an option's position as a number).
struct Change {
    // Page 0 means the root element, as in findElement.
    int page = 1;
    // Section Type attribute to match; empty addresses the page rather than a section.
    QString type;
    // Which match of that type on the page, counted from 0.
    int nth = 0;
    QString child;
    // An empty attribute with bubbles < 0 means the document is left as rendered.
    QString attribute;
    QString value;          // "-" removes the attribute
    int bubbles = -1;       // >= 0: the irregular question gets that many bubbles, and says so
};

} // namespace
// Needed so QTest columns and QFETCH can carry a Change by value.
Q_DECLARE_METATYPE(Change)

class TemplateRulesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void testBothProgramsAgree_data();
    void testBothProgramsAgree();
    void testScoringRowsOfChangedBlocksRefusedAtSave();

private:
    QByteArray templateXml(SheetSpec::AnchorKind anchor);
    QStringList pageFiles(SheetSpec::AnchorKind anchor);

    // Holds every rendered page image and every template written during the run. Images are shared
    // between rows, so it must outlive all of them.
    QTemporaryDir m_dir;
    // Collects the message boxes the designer raises; tests compare its count and last text, and
    // clear it before each step they check.
    MessageBoxRecorder m_boxes;
};

void TemplateRulesTest::initTestCase()
{
    initOmrResources();
    // Silences debug output so test logs show only verdicts.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    MyScrollArea::setDefaultVariant(MyScrollArea::Variant::Designer);
    // Every file path below is built inside this directory, so nothing else can run without it.
    QVERIFY(m_dir.isValid());
}

namespace {

SheetSpec baseSpec(SheetSpec::AnchorKind anchor)
{
    // One standard sheet for the given anchor kind. Both the template XML and the page images come
    // from this same spec, so they always match each other.
    SheetSpec spec = SheetSpec::standard(anchor, SheetSpec::CodeBubbles, 2, 100);
    // A single scoring row. Its last two fields are a page list and a block-number list matched
    // pair by pair, which the scoring rows below break.
    spec.subjectConfig = {{QStringLiteral("1"), QStringLiteral("作文"), QStringLiteral("40"), QStringLiteral("2"),
                           QStringLiteral("5"), QStringLiteral("1,2"), QStringLiteral("1,2")}};
    return spec;
}

} // namespace

QByteArray TemplateRulesTest::templateXml(SheetSpec::AnchorKind anchor)
{
    // Renders afresh on every call, so each row starts from an unedited template.
    return SheetRenderer(baseSpec(anchor)).templateXml();
}

QStringList TemplateRulesTest::pageFiles(SheetSpec::AnchorKind anchor)
{
    const SheetRenderer renderer(baseSpec(anchor));
    QStringList files;
    // One image per page of the spec. The file name carries the anchor kind as a number and the
    // page from 1, so the two kinds never share images.
    for (int i = 0; i < renderer.spec().pageCount; ++i) {
        const QString path = m_dir.filePath(QStringLiteral("page-%1-%2.png").arg(int(anchor)).arg(i + 1));
        // Images are written only when missing, so each kind is rendered once per run and reused
        // by later rows.
        if (!QFile::exists(path))
            SheetRenderer::writeImage(path, renderer.blankPage(i), 0);
        files << path;
    }
    return files;
}

void TemplateRulesTest::testBothProgramsAgree_data()
{
    // Anchor kind stored as int, cast back in the test body.
    QTest::addColumn<int>("anchor");
    QTest::addColumn<Change>("change");
    QTest::addColumn<QString>("rule");      // in the message of both; empty: a good template
    QTest::addColumn<bool>("keptByDesigner");   // the designer's sections still break the rule
    QTest::addColumn<QString>("atSave");    // what the designer's save says instead, when it reads the value its own way

    // Short names so the rows below stay readable; both are stored in the int column.
    const int R = SheetSpec::BlackRectangles;
    const int T = SheetSpec::PrintedText;
    // Builds a Change that sets or removes one attribute; nth and child default to the first
    // section and to the section itself.
    auto c = [](int page, const char *type, const char *attribute, const char *value, int nth = 0,
                const char *child = "") {
        Change x;
        x.page = page;
        x.type = QString::fromLatin1(type);
        x.nth = nth;
        x.child = QString::fromLatin1(child);
        x.attribute = QString::fromLatin1(attribute);
        x.value = QString::fromUtf8(value);
        return x;
    };

    // An empty Change leaves the template untouched: no rule, no box on opening, and the save must
    // succeed and reload.
    QTest::newRow("as designed") << R << Change() << QString() << false << QString();
    QTest::newRow("printed text as designed") << T << Change() << QString() << false << QString();
    // Lenient readings the processing program always had.
    QTest::newRow("version read as a number") << R << c(0, "", "Version", "1e9") << QString() << false << QString();
    QTest::newRow("anchor kind unknown: black rectangles")
        << R << c(1, "AnchorPoint", "AnchorType", "Circle") << QString() << false << QString();

    // A low version is checked by status in the loader, not by message text; see the versionTooLow
    // branch below.
    QTest::newRow("old version") << R << c(0, "", "Version", "3.9") << QStringLiteral("模板版本 3.9 低于") << false << QString();
    // Page IDs must run 1, 2, … in order, so page 2 set to 1 is reported as a wrong ID, not as a
    // duplicate.
    QTest::newRow("page id 0") << R << c(1, "", "ID", "0") << QStringLiteral("第1页 页号 ID 为“0”，应为 1") << false << QString();
    QTest::newRow("page id repeated") << R << c(2, "", "ID", "1") << QStringLiteral("第2页 页号 ID 为“1”，应为 2") << false << QString();
    QTest::newRow("page id negative") << R << c(2, "", "ID", "-2") << QStringLiteral("页号 ID 为“-2”") << false << QString();
    QTest::newRow("page width 0") << R << c(1, "", "Width", "0") << QStringLiteral("第1页 页面宽度为 0") << false << QString();
    QTest::newRow("page height huge") << R << c(2, "", "Height", "100000") << QStringLiteral("页面高度为 100000") << false << QString();

    // keptByDesigner true: after opening, the designer's own sections still hold the bad value, so
    // its save must refuse with the same words.
    QTest::newRow("option count 1") << R << c(1, "Object", "OptionCount", "1")
                                    << QStringLiteral("选项数为 1，应为 2 至 16") << true << QString();
    QTest::newRow("option count 100") << R << c(1, "Object", "OptionCount", "100")
                                      << QStringLiteral("选项数为 100，应为 2 至 16") << true << QString();
    // The leading blank makes the value unreadable as an integer. keptByDesigner is false because
    // the designer reads the value its own way and has nothing to refuse at save.
    QTest::newRow("option count with a blank") << R << c(1, "Object", "OptionCount", " 7")
                                               << QStringLiteral("属性 OptionCount=“ 7” 不是整数") << false << QString();
    QTest::newRow("option direction 2") << R << c(1, "Object", "OptionDirection", "2")
                                        << QStringLiteral("选项方向为 2，应为 0 或 1") << true << QString();
    QTest::newRow("bubble wider than its block") << R << c(1, "Object", "MarkPointWidth", "5000")
                                                 << QStringLiteral("涂点大小 5000×") << true << QString();
    // Placeholder only: the test body recognises this tag and applies its own edit and rule.
    QTest::newRow("irregular count disagrees") << R << c(1, "Object", "OptionCount", "3", 0, "")
                                               << QString() << false << QString();   // replaced below
    QTest::newRow("code length 0") << R << c(1, "Code", "CodeLength", "0")
                                   << QStringLiteral("第1页 考号区域：考号位数为 0，应为 2 至 50") << true << QString();
    QTest::newRow("code length 1") << R << c(1, "Code", "CodeLength", "1")
                                   << QStringLiteral("考号位数为 1，应为 2 至 50") << true << QString();
    QTest::newRow("code length 1000") << R << c(1, "Code", "CodeLength", "1000")
                                      << QStringLiteral("考号位数为 1000，应为 2 至 50") << true << QString();
    QTest::newRow("code length 2000000000") << R << c(1, "Code", "CodeLength", "2000000000")
                                            << QStringLiteral("考号位数为 2000000000") << true << QString();
    QTest::newRow("code type unknown") << R << c(1, "Code", "CodeType", "3")
                                       << QStringLiteral("考号类型为 3，应为 0（填涂）或 1（条形码）") << true << QString();
    QTest::newRow("code off the page") << R << c(1, "Code", "X", "5000") << QStringLiteral("超出页面") << true << QString();
    QTest::newRow("subjective block beyond the page") << R << c(1, "Subject", "X", "3114")
                                                      << QStringLiteral("第1页 主观题块 1：区域（X=3114") << true << QString();
    QTest::newRow("subjective block of no width") << R << c(1, "Subject", "Width", "0")
                                                  << QStringLiteral("第1页 主观题块 1：区域大小为 0×") << true << QString();
    // nth 1 picks the second subjective block on page 2; giving it id 1 repeats the first block's
    // number.
    QTest::newRow("subjective block number repeated") << R << c(2, "Subject", "SubjectSectionID", "1", 1)
                                                      << QStringLiteral("第2页 主观题块 1：块号 1 在本页重复") << true << QString();
    QTest::newRow("no candidates") << R << c(2, "Optional", "Items", "")
                                   << QStringLiteral("候选题号“”不是正整数") << true << QString();
    QTest::newRow("only commas") << R << c(2, "Optional", "Items", ",,")
                                 << QStringLiteral("候选题号“”不是正整数") << true << QString();
    QTest::newRow("one candidate") << R << c(2, "Optional", "Items", "22")
                                   << QStringLiteral("只有 1 个候选题号，至少应有 2 个") << true << QString();
    QTest::newRow("default not a candidate") << R << c(2, "Optional", "DefaultItem", "9")
                                             << QStringLiteral("默认题号“9”不在候选题号 22,23 中") << true << QString();
    QTest::newRow("member of no candidate") << R << c(2, "OptionalSubject", "Optional", "99")
                                            << QStringLiteral("所属选做题 99 不是任何选做题的候选题号") << true << QString();
    // The child "A" addresses the anchor point's A block rather than the AnchorPoint section.
    QTest::newRow("anchor block of no size") << R << c(1, "AnchorPoint", "AnchorPointWidth", "0", 0, "A")
                                             << QStringLiteral("第1页 定位点：A 的黑块大小 0×") << true << QString();
    QTest::newRow("anchor angle no number") << R << c(2, "AnchorPoint", "AngleAB", "abc")
                                            << QStringLiteral("第2页 定位点：属性 AngleAB=“abc” 不是数值") << false << QString();
    QTest::newRow("corner check off the page") << R << c(2, "CornerCheck", "Y", "-5")
                                               << QStringLiteral("超出页面") << true << QString();
    QTest::newRow("corner point outside its area") << R << c(2, "CornerCheck", "AnchorPointX", "5000")
                                                   << QStringLiteral("校验点黑块（X=5000") << true << QString();
    // Uses the printed-text anchor kind, where the AnchorPoint section carries the PrintTextAnchor
    // child edited here.
    QTest::newRow("printed text patch unreadable") << T << c(1, "AnchorPoint", "MatData", "!!!", 0, "PrintTextAnchor")
                                                   << QStringLiteral("印刷文字定位数据无法使用") << true << QString();
    // The scoring configuration is the designer's alone: the processing
    // program loads such a template, the designer does not save it.
    QTest::newRow("scoring item names no block") << R << c(0, "SubjectConfig", "Sections", "1,9")
                                                 << QStringLiteral("主观题评分设置第 1 题（作文）：第2页没有块号为 9 的主观题")
                                                 << true << QString();
    // The pages list stays "1,2" while the blocks list shrinks to "1", so the counts differ (2
    // against 1).
    QTest::newRow("scoring lists of different lengths") << R << c(0, "SubjectConfig", "Sections", "1")
                                                        << QStringLiteral("页码“1,2”与块号“1”个数不同") << true << QString();

    // A question number may stand once among the objective questions of
    // both kinds: each would be scored as often as it is listed.
    QTest::newRow("block repeats part of another") << R << c(1, "Object", "ItemStart", "5", 1)
                                                   << QStringLiteral("第1页 客观题 5-15：题号 5 与第1页 客观题 1-10 重复")
                                                   << true << QString();
    // Extending the first block to 15 swallows the second block, which starts at 11.
    QTest::newRow("block inside another") << R << c(1, "Object", "ItemEnd", "15")
                                          << QStringLiteral("第1页 客观题 11-15：题号 11 与第1页 客观题 1-15 重复")
                                          << true << QString();
    // nth 2 on page 1 is the irregular question, as the bubbles rows assert through its Abnormal
    // attribute.
    QTest::newRow("irregular question repeats a block's") << R << c(1, "Object", "Item", "7", 2)
                                                          << QStringLiteral("题号 7 与第1页 客观题 1-10 重复")
                                                          << true << QString();
    QTest::newRow("optional block repeats a plain one") << R << c(2, "OptionalObject", "ItemStart", "17")
                                                        << QStringLiteral("题号 17 与第2页") << true << QString();
    QTest::newRow("two candidates share a number") << R << c(2, "OptionalObject", "Item", "31", 2)
                                                   << QStringLiteral("题号 31 与第2页 选做题 22 的客观题 31-33 重复")
                                                   << true << QString();

    // Values that would become file names, indexes or sums beyond an int.
    QTest::newRow("candidate that would leave its folder") << R << c(2, "Optional", "Items", "22,../x")
                                                           << QStringLiteral("候选题号“../x”不是正整数") << true << QString();
    QTest::newRow("default candidate with a slash") << R << c(2, "Optional", "DefaultItem", "a/b")
                                                    << QStringLiteral("默认题号“a/b”不在候选题号 22,23 中") << true
                                                    << QString();
    // The extreme ints must be reported as values, not wrapped into small numbers by later
    // arithmetic.
    QTest::newRow("section at the largest int") << R << c(1, "Subject", "X", "2147483647")
                                                << QStringLiteral("第1页 主观题块 1：区域（X=2147483647") << true
                                                << QString();
    QTest::newRow("anchor centre at the smallest int")
        << R << c(2, "AnchorPoint", "CenterX", "-2147483648", 0, "A")
        << QStringLiteral("第2页 定位点：A 的中心 (-2147483648, ") << true << QString();
    // A start at the largest int is caught as an end below the start, so no range size is ever
    // computed from it.
    QTest::newRow("question number at the largest int") << R << c(1, "Object", "ItemStart", "2147483647")
                                                        << QStringLiteral("第1页 客观题 2147483647-10：结束题号 10 小于起始题号 2147483647")
                                                        << true << QString();
    QTest::newRow("block of 1001 questions") << R << c(1, "Object", "ItemEnd", "1001")
                                             << QStringLiteral("第1页 客观题 1-1001：一块的题数超过 1000 道") << true
                                             << QString();
    {
        // An attribute-less Change with bubbles set takes the bubble-rebuilding branch; 0 removes
        // every bubble.
        Change none = c(1, "Object", "", "", 2);
        none.bubbles = 0;
        QTest::newRow("irregular question without bubbles") << R << none
                                                            << QStringLiteral("第1页 客观题 21：有 0 个选项，应为 2 至 16 个")
                                                            << true << QString();
        // 17 is one above the allowed 16. The designer keeps only 16 bubbles, so it has nothing
        // left to refuse at save.
        Change many = c(2, "OptionalObject", "", "", 2);
        many.bubbles = 17;
        QTest::newRow("irregular question with 17 bubbles") << R << many
                                                            << QStringLiteral("第2页 选做题 23 的客观题 34：有 17 个选项，应为 2 至 16 个")
                                                            << false << QString();   // the designer keeps 16
    }
    // The designer reads a missing count as 0 and says so at saving.
    QTest::newRow("option count missing") << R << c(1, "Object", "OptionCount", "-")
                                          << QStringLiteral("第1页 客观题 1-10：属性 OptionCount 缺失") << true
                                          << QStringLiteral("第1页 客观题 1-10：选项数为 0，应为 2 至 16");
    // A negative count is read as a number and fails the 2 to 16 range rather than the integer
    // parse.
    QTest::newRow("negative option count") << R << c(2, "OptionalObject", "OptionCount", "-4")
                                           << QStringLiteral("第2页 选做题 22 的客观题 31-33：选项数为 -4，应为 2 至 16")
                                           << true << QString();
}

void TemplateRulesTest::testBothProgramsAgree()
{
    QFETCH(int, anchor);
    QFETCH(Change, change);
    QFETCH(QString, rule);
    QFETCH(bool, keptByDesigner);
    QFETCH(QString, atSave);
    const auto kind = SheetSpec::AnchorKind(anchor);

    tinyxml2::XMLDocument doc;
    const QByteArray original = templateXml(kind);
    QCOMPARE(doc.Parse(original.constData(), size_t(original.size())), tinyxml2::XML_SUCCESS);
    // This row needs an edit the Change cannot describe: one irregular question whose count and
    // bubbles disagree.
    if (QByteArray(QTest::currentDataTag()) == "irregular count disagrees") {
        // The irregular question lists five bubbles and says three.
        XMLElement *s = findElement(doc, 1, QStringLiteral("Object"));
        // Walks from the first objective section across siblings of any type until one is marked
        // irregular.
        while (s && QByteArray(s->Attribute("Abnormal")) != "1")
            s = s->NextSiblingElement();
        QVERIFY(s);
        s->SetAttribute("OptionCount", "3");
        // Overwrites the row's placeholder verdict with the real one.
        rule = QStringLiteral("选项数写为 3，实有 5 个选项");
        // The designer rebuilds the count from the bubbles it finds, so its sections no longer
        // break the rule.
        keptByDesigner = false;   // the designer keeps the bubbles and counts them
    } else if (change.bubbles >= 0) {
        // The irregular question gets that many bubbles, and its count says so.
        XMLElement *s = findElement(doc, change.page, change.type, change.nth);
        QVERIFY(s);
        QCOMPARE(QByteArray(s->Attribute("Abnormal")), QByteArray("1"));
        // The first bubble is kept as the model; all later ones are deleted from the end.
        XMLElement *first = s->FirstChildElement();
        QVERIFY(first);
        while (s->LastChildElement() != first)
            s->DeleteChild(s->LastChildElement());
        // Adds bubbles − 1 clones with Index 1 upward; 17 gives the original plus 16 clones.
        for (int i = 1; i < change.bubbles; ++i) {
            XMLElement *copy = first->DeepClone(&doc)->ToElement();
            copy->SetAttribute("Index", i);
            s->InsertEndChild(copy);
        }
        // With 0 bubbles the model itself goes too, leaving the question empty while its count
        // says 0.
        if (change.bubbles == 0)
            s->DeleteChild(first);
        s->SetAttribute("OptionCount", change.bubbles);
    } else if (!change.attribute.isEmpty()) {
        // Scoring rows live under the root's SubjectConfig, not on a page, so the first Item
        // element there is edited instead.
        XMLElement *e = change.type == QLatin1String("SubjectConfig")
                            ? doc.RootElement()->FirstChildElement("SubjectConfig")->FirstChildElement("Item")
                            : findElement(doc, change.page, change.type, change.nth);
        QVERIFY(e);
        // Descends to the named child (A, PrintTextAnchor, …) before editing; a missing child
        // stops the row.
        if (!change.child.isEmpty())
            e = e->FirstChildElement(change.child.toLatin1().constData());
        QVERIFY(e);
        if (change.value == QLatin1String("-"))
            e->DeleteAttribute(change.attribute.toLatin1().constData());
        else
            e->SetAttribute(change.attribute.toLatin1().constData(), change.value.toUtf8().constData());
    }
    // These exact bytes are what both programs are given.
    const QByteArray xml = print(doc);

    // The processing program.
    TemplateModel model;
    QStringList log;
    // The processing program's loader; its result must agree with the shared rule check on the
    // same document.
    const TemplateLoadResult loaded = parseTemplateText(xml, model, log);
    const QVector<TemplateRules::Problem> problems = TemplateRules::check(doc);
    // A first problem tied to a scoring row (configItem > 0) concerns only the designer, so the
    // loader must still accept the template.
    const bool scoringOnly = !problems.isEmpty() && problems.first().configItem > 0;
    if (rule.isEmpty() || scoringOnly) {
        QVERIFY2(loaded.ok(), qPrintable(loaded.message));
        // With scoring ignored, nothing may remain, so the scoring row really is the only problem.
        QVERIFY(TemplateRules::check(doc, 1000, TemplateRules::Scoring::Ignored).isEmpty());
        if (scoringOnly)
            QVERIFY2(problems.first().text.contains(rule), qPrintable(problems.first().text));
        else
            QVERIFY(problems.isEmpty());
    } else {
        QVERIFY(!loaded.ok());
        QVERIFY(!problems.isEmpty());
        QVERIFY2(problems.first().text.contains(rule), qPrintable(problems.first().text));
        // For a low version the loader reports a status, not a message, so only the status is
        // compared.
        if (problems.first().versionTooLow)
            QCOMPARE(loaded.status, TemplateLoadResult::VersionTooLow);
        else
            QCOMPARE(loaded.message, QStringLiteral("模板文件无法加载：") + problems.first().text);
    }

    // The designer opens it: a broken rule is said at once, in the same words.
    const QString file = m_dir.filePath(QStringLiteral("%1.tpl").arg(QString::fromUtf8(QTest::currentDataTag())));
    QVERIFY(writeStored(file, xml));
    MainWindow w;
    // Cleared so no scoring-configuration step runs during this save; the second test counts those
    // calls instead.
    w.subjectConfigStep = nullptr;
    m_boxes.clear();
    // Opens with the page images rendered for the same anchor kind as the template.
    w.loadTemplate(QStringLiteral("规则"), pageFiles(kind), true, file);
    if (rule.isEmpty()) {
        QCOMPARE(m_boxes.count(), 0);
    } else {
        // Exactly one box on opening, and it contains the very text the shared check produced.
        QCOMPARE(m_boxes.count(), 1);
        QVERIFY2(m_boxes.last().text.contains(problems.first().text), qPrintable(m_boxes.last().text));
    }

    // ... and saves it: refused with the same words while its sections still
    // break the rule; whatever it does save, the processing program loads.
    const QString saved = m_dir.filePath(QStringLiteral("%1-saved.tpl").arg(QString::fromUtf8(QTest::currentDataTag())));
    // Replaces the save dialog with a fixed path, so the test can check whether a file appeared.
    w.chooseSaveFile = [&saved](QWidget *, const QString &) { return saved; };
    m_boxes.clear();
    w.saveFile();
    // Refusal means exactly one box, with either the shared rule or the designer's own wording,
    // and no file written.
    if (keptByDesigner) {
        QCOMPARE(m_boxes.count(), 1);
        const QString said = atSave.isEmpty() ? rule : atSave;
        QVERIFY2(m_boxes.last().text.contains(said), qPrintable(m_boxes.last().text));
        QVERIFY(!QFile::exists(saved));
        // The offending section is the one shown and picked in the tree.
        const TemplateRules::Problem &problem = problems.first();
        // When the problem belongs to a section, saving must also have selected that section in
        // the tree and moved to its page.
        if (problem.section > 0) {
            QTreeWidgetItem *current = w.treeWidget->currentItem();
            QVERIFY(current);
            // The tree item keeps its section object under TreeItemDataRole; the cast fails for
            // items that are not sections.
            auto *section = qobject_cast<MySectionBase *>(current->data(0, TreeItemDataRole).value<QObject *>());
            QVERIFY(section);
            QCOMPARE(section->page, problem.page);
            QCOMPARE(w.currentPage, problem.page);
            QCOMPARE(section->sectionName(), current->text(0));
        }
        // Nothing was saved, so there is nothing to reload.
        return;
    }
    QVERIFY2(m_boxes.count() == 0, qPrintable(m_boxes.last().text));
    QVERIFY(QFile::exists(saved));
    TemplateModel again;
    // The saved bytes pass through TemplateFormat::complementBytes before parsing, so the loader
    // receives template text.
    const TemplateLoadResult reloaded =
        parseTemplateText(TemplateFormat::complementBytes(fileBytes(saved)), again, log);
    QVERIFY2(reloaded.ok(), qPrintable(reloaded.message));
}

void TemplateRulesTest::testScoringRowsOfChangedBlocksRefusedAtSave()
{
    const QString file = m_dir.filePath(QStringLiteral("scoring.tpl"));
    QVERIFY(writeStored(file, templateXml(SheetSpec::BlackRectangles)));
    MainWindow w;
    m_boxes.clear();
    // The unedited template opens without any box, so every box below comes from the edits made
    // here.
    w.loadTemplate(QStringLiteral("评分"), pageFiles(SheetSpec::BlackRectangles), true, file);
    QCOMPARE(m_boxes.count(), 0);
    QCOMPARE(w.subjectItemRows.size(), 1);      // names block 1 of page 1 and block 2 of page 2

    // Finds a subjective block by page and number among the designer's sections; null when none
    // matches.
    auto blockOf = [&w](int page, int id) -> MySectionSubject * {
        for (MySectionBase *s : w.sectionList()) {
            auto *block = qobject_cast<MySectionSubject *>(s);
            if (block && block->page == page && block->SubjectSectionID == id)
                return block;
        }
        return nullptr;
    };
    const QString saved = m_dir.filePath(QStringLiteral("scoring-saved.tpl"));
    w.chooseSaveFile = [&saved](QWidget *, const QString &) { return saved; };
    // Counts how often saving runs the scoring-configuration step.
    int configSteps = 0;
    w.subjectConfigStep = [&configSteps] { ++configSteps; };

    // Renumbered: block 2 of page 2 becomes 7.
    MySectionSubject *block = blockOf(2, 2);
    QVERIFY(block);
    // The row still names block 2 on page 2, which no longer exists after the renumbering.
    block->SubjectSectionID = 7;
    w.saveFile();
    // The step runs once, before the check, so rows mended there would count.
    QCOMPARE(configSteps, 1);       // the user had the chance to mend the rows first
    QCOMPARE(m_boxes.count(), 1);
    QVERIFY2(m_boxes.last().text.contains(QStringLiteral("主观题评分设置第 1 题（作文）：第2页没有块号为 2 的主观题")),
             qPrintable(m_boxes.last().text));
    QVERIFY(!QFile::exists(saved));

    // Deleted: block 1 of page 1.
    block->SubjectSectionID = 2;
    // Deleting block 1 of page 1 leaves the row's first pair pointing at nothing.
    delete blockOf(1, 1);
    m_boxes.clear();
    w.saveFile();
    QCOMPARE(m_boxes.count(), 1);
    QVERIFY2(m_boxes.last().text.contains(QStringLiteral("第1页没有块号为 1 的主观题")), qPrintable(m_boxes.last().text));
    QVERIFY(!QFile::exists(saved));

    // Mended rows save.
    w.subjectConfigStep = [&w] { w.subjectItemRows[0].Pages = QStringLiteral("2");
                                 w.subjectItemRows[0].Sections = QStringLiteral("2"); };
    m_boxes.clear();
    w.saveFile();
    QCOMPARE(m_boxes.count(), 0);
    QVERIFY(QFile::exists(saved));
}

// Generates main for this class; the moc include is needed because the Q_OBJECT class is declared
// in this .cpp.
QTEST_MAIN(TemplateRulesTest)
#include "templaterules_test.moc"
