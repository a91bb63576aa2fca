/*
 * Converts a scan-sheet template between its stored XML and the section widgets drawn on a page
 * canvas. readDocument walks each Page element and uses readerFor to pick a reader by the
 * Section's Type. Each reader builds a widget on the canvas, hangs a tree item under that page's
 * item and appends the widget to the canvas's section list; anything odd becomes a line in the
 * optional warnings list. writeXml lays out each page as corner checks, one anchor, the first
 * page's code and absent mark, then the questions, and can report which widget each element came
 * from. Stored bytes pass through TemplateFormat::complementBytes both ways.
 */
#include "templatedocument.h"

#include "anchorsections.h"
#include "questionsections.h"
#include "savedfile.h"
#include "sectionhost.h"
#include "templateformat.h"

#include <QFile>
#include <QHash>
#include <QTreeWidgetItem>
#include <QVariant>
#include <QWidget>

#include <tinyxml2.h>

#include <algorithm>
#include <climits>

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace TemplateDocument {

namespace {

// Widget geometry is kept within what Qt allows for a widget (and far beyond
// any page image), so a hostile coordinate can never overflow int in Qt's
// rectangle arithmetic or in a later zoom.
constexpr int kMaxGeometry = (1 << 24) - 1;

// An irregular question has at most the letters A to P.
constexpr int kMaxOptions = 16;

// More questions than this in one block is not a sheet but a broken number.
constexpr qint64 kMaxItemSpan = 10000;

// Warnings are optional; with a null list every warning is dropped and reading goes on the same
// way.
void warn(QStringList *warnings, const QString &text)
{
    if (warnings)
        warnings->append(text);
}

int clampInt(qint64 v, int lo, int hi)
{
    // The comparison runs in 64 bits, so clampInt(20000000, -kMaxGeometry, kMaxGeometry) gives
    // 16777215 without overflow.
    return int(std::max<qint64>(lo, std::min<qint64>(hi, v)));
}

// ---- reading -------------------------------------------------------------

// Decimal integer; a missing attribute or a text that is not a number gives 0.
int intAttr(const XMLElement *e, const char *name)
{
    // The whole text must be an int: "12" gives 12 and "-5" gives -5, while "12px", "3.0" or a
    // value beyond the int range give 0.
    const char *v = e->Attribute(name);
    return v ? QString::fromUtf8(v).toInt() : 0;
}

QString textAttr(const XMLElement *e, const char *name)
{
    // A missing attribute gives a null string, which the writer later stores as an empty
    // attribute.
    const char *v = e->Attribute(name);
    return v ? QString::fromUtf8(v) : QString();
}

void readArea(MySectionBase *s, const XMLElement *e)
{
    // The raw numbers are kept as read; only the widget geometry is clamped, later, in
    // placeWidget.
    s->X = intAttr(e, "X");
    s->Y = intAttr(e, "Y");
    s->Width = intAttr(e, "Width");
    s->Height = intAttr(e, "Height");
}

// A detected rectangle (relative to its search area) from four attributes,
// clamped so QRect's edge arithmetic stays within int.
QRect readRect(const XMLElement *e, const char *x, const char *y, const char *w, const char *h,
               bool *clamped)
{
    // Each value is held to ±16777215 before the rectangle is built, so width and height may still
    // be negative. Any change sets *clamped, which is never cleared here, so one flag can gather
    // several rectangles.
    const int vx = intAttr(e, x), vy = intAttr(e, y), vw = intAttr(e, w), vh = intAttr(e, h);
    const QRect r(clampInt(vx, -kMaxGeometry, kMaxGeometry), clampInt(vy, -kMaxGeometry, kMaxGeometry),
                  clampInt(vw, -kMaxGeometry, kMaxGeometry), clampInt(vh, -kMaxGeometry, kMaxGeometry));
    if (r.x() != vx || r.y() != vy || r.width() != vw || r.height() != vh)
        *clamped = true;
    return r;
}

QString kindName(TreeItemType kind)
{
    // TreeItemTypePage, and any value not listed, gives an empty name in warnings.
    switch (kind) {
    case TreeItemTypeCornerCheck: return QStringLiteral("边角检测");
    case TreeItemTypeAnchorPointA: return QStringLiteral("定位点");
    case TreeItemTypeAnchorPointB: return QStringLiteral("定位点B");
    case TreeItemTypeCode: return QStringLiteral("考号");
    case TreeItemTypeAbsentMark: return QStringLiteral("缺考标记");
    case TreeItemTypeObject: return QStringLiteral("客观题");
    case TreeItemTypeSubject: return QStringLiteral("主观题");
    case TreeItemTypeOptional: return QStringLiteral("选做题");
    case TreeItemTypeObjectOptional: return QStringLiteral("选做题客观题");
    case TreeItemTypeSubjectOptional: return QStringLiteral("选做题主观题");
    case TreeItemTypePage: break;
    }
    return QString();
}

// What every reader needs before it builds anything: the canvas as a host
// and a page item to hang the section under.
SectionHost *hostFor(int page, QTreeWidgetItem *pageItem, QWidget *canvas, QStringList *warnings)
{
    // A null canvas and one that is not a SectionHost both fail the cast, so the section is
    // skipped with a warning and nothing is created.
    SectionHost *host = dynamic_cast<SectionHost *>(canvas);
    if (!host) {
        warn(warnings, QStringLiteral("第%1页：没有画布，区域未读取").arg(page));
        return nullptr;
    }
    if (!pageItem) {
        warn(warnings, QStringLiteral("第%1页：没有对应的页面，区域未读取").arg(page));
        return nullptr;
    }
    return host;
}

// Places the widget at its page pixels, clamped to what a widget can hold.
void placeWidget(MySectionBase *s, int page, TreeItemType kind, QStringList *warnings)
{
    // Width and height also lose negative values: Width -5 gives a widget 0 wide. The warning is
    // built from the fields before move and resize, so it shows the values as read.
    const int x = clampInt(s->X, -kMaxGeometry, kMaxGeometry);
    const int y = clampInt(s->Y, -kMaxGeometry, kMaxGeometry);
    const int w = clampInt(s->Width, 0, kMaxGeometry);
    const int h = clampInt(s->Height, 0, kMaxGeometry);
    if (x != s->X || y != s->Y || w != s->Width || h != s->Height)
        warn(warnings, QStringLiteral("第%1页 %2：位置或大小 (%3, %4, %5, %6) 超出范围")
                           .arg(page).arg(kindName(kind)).arg(s->X).arg(s->Y).arg(s->Width).arg(s->Height));
    s->move(x, y);
    s->resize(w, h);
}

// The common end of every reader: geometry, tree item, canvas list.
void finishSection(MySectionBase *s, int page, TreeItemType kind, QTreeWidgetItem *pageItem,
                   SectionHost *host, QStringList *warnings)
{
    placeWidget(s, page, kind, warnings);
    // The tree item carries the kind and the widget itself in its roles, and the widget keeps a
    // pointer back to the item.
    auto *item = new QTreeWidgetItem(QStringList{s->sectionName()});
    item->setData(0, TreeItemTypeRole, QVariant::fromValue(kind));
    item->setData(0, TreeItemDataRole, QVariant::fromValue<QObject *>(s));
    s->treeItem = item;
    pageItem->addChild(item);
    // The widget joins the canvas's list only after its tree item exists.
    host->sectionList().append(s);
}

// The usual reader: the widget, its area, the kind's own fields, then the
// common end.
template <typename Section, typename Fill>
void readSimple(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                QStringList *warnings, TreeItemType kind, Fill fill)
{
    // hostFor runs before any widget exists, so a missing canvas or page item creates nothing.
    SectionHost *host = hostFor(page, pageItem, canvas, warnings);
    if (!host)
        return;
    auto *s = new Section(page, canvas);
    readArea(s, section);
    // fill runs after the area is read and before placement, so anything it sets is already in
    // place when finishSection builds the tree item.
    fill(s);
    finishSection(s, page, kind, pageItem, host, warnings);
}

template <typename Anchor>
void readAnchorChild(Anchor *s, const XMLElement *e, bool *clamped)
{
    readArea(s, e);
    // The detected rectangle goes through readRect, while the search area and the centre are taken
    // unclamped.
    s->anchorRect = readRect(e, "AnchorPointX", "AnchorPointY", "AnchorPointWidth", "AnchorPointHeight", clamped);
    s->CenterX = intAttr(e, "CenterX");
    s->CenterY = intAttr(e, "CenterY");
}

void warnClampedRect(bool clamped, int page, TreeItemType kind, QStringList *warnings)
{
    if (clamped)
        warn(warnings, QStringLiteral("第%1页 %2：检测到的矩形超出范围，已截取").arg(page).arg(kindName(kind)));
}

// ItemEnd - ItemStart + 1 must stay an int for the section; an absurd range
// is reported, and one whose count would overflow is cut to one question.
void checkItemRange(int page, int itemStart, int &itemEnd, TreeItemType kind, QStringList *warnings)
{
    // For example, 1 to 50 gives a span of 49 and passes silently, while 5 to 1 (span -4) and 0 to
    // 20000 are reported but kept.
    const qint64 span = qint64(itemEnd) - itemStart;
    if (span >= 0 && span <= kMaxItemSpan)
        return;
    // Only a count outside int is changed: from -2147483648 to 2147483647 the count would be
    // 4294967296, so ItemEnd becomes ItemStart.
    if (span + 1 > INT_MAX || span + 1 < INT_MIN) {
        warn(warnings, QStringLiteral("第%1页 %2：题号范围 %3-%4 无法使用，已改为第 %3 题")
                           .arg(page).arg(kindName(kind)).arg(itemStart).arg(itemEnd));
        itemEnd = itemStart;
        return;
    }
    warn(warnings, QStringLiteral("第%1页 %2：题号范围 %3-%4 不合理")
                       .arg(page).arg(kindName(kind)).arg(itemStart).arg(itemEnd));
}

// One question with its bubbles placed one by one. The bubbles are the
// section's child elements (at most A to P); each is numbered by its
// position, and the option count follows the bubbles read, so every option
// the count names exists.
void readIrregular(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                   SectionHost *host, bool isOptional, int optional, int item, int optionCount,
                   TreeItemType kind, QStringList *warnings)
{
    // Every child element is counted, whatever its name.
    int present = 0;
    for (const XMLElement *c = section->FirstChildElement(); c; c = c->NextSiblingElement())
        ++present;
    // With 20 child elements only the first 16 are read, and the question is built for 16 options
    // whatever OptionCount said.
    const int count = std::min(present, kMaxOptions);
    if (present > kMaxOptions)
        warn(warnings, QStringLiteral("第%1页 第%2题：有 %3 个选项，只读取前 %4 个")
                           .arg(page).arg(item).arg(present).arg(kMaxOptions));
    if (optionCount != count)
        warn(warnings, QStringLiteral("第%1页 第%2题：选项数 %3 与选项 %4 个不符，按 %4 个读取")
                           .arg(page).arg(item).arg(optionCount).arg(count));

    auto *q = new MySectionObjectAbnormal(page, canvas, isOptional, optional, item, count);
    readArea(q, section);
    // The question gets its tree item and list place before its bubbles; the bubbles join the
    // canvas list but get no tree item of their own.
    finishSection(q, page, kind, pageItem, host, warnings);

    bool renumbered = false;
    int position = 0;
    for (const XMLElement *c = section->FirstChildElement(); c && position < count;
         c = c->NextSiblingElement(), ++position) {
        // An Index that differs from the position only raises one warning; the bubble is still
        // numbered by its position.
        if (intAttr(c, "Index") != position)
            renumbered = true;
        auto *b = new ObjectAbnormalOption(page, item, position, q, canvas);
        readArea(b, c);
        // The offset from the question's corner is worked out in 64 bits and held to int: a bubble
        // at X 120 in a question at X 100 gets offsetX 20.
        b->offsetX = clampInt(qint64(b->X) - q->X, INT_MIN, INT_MAX);
        b->offsetY = clampInt(qint64(b->Y) - q->Y, INT_MIN, INT_MAX);
        // Bubble geometry warnings name the question's kind.
        placeWidget(b, page, kind, warnings);
        host->sectionList().append(b);
        q->options.append(b);
    }
    if (renumbered)
        warn(warnings, QStringLiteral("第%1页 第%2题：选项序号不连续，已按位置重新编号").arg(page).arg(item));
}

void readObjectKind(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                    QStringList *warnings, bool optionalGroup)
{
    SectionHost *host = hostFor(page, pageItem, canvas, warnings);
    if (!host)
        return;
    const TreeItemType kind = optionalGroup ? TreeItemTypeObjectOptional : TreeItemTypeObject;
    // Any nonzero Abnormal value means a single irregular question, for which Item is read and
    // ItemStart and ItemEnd are not.
    if (intAttr(section, "Abnormal") != 0) {
        const int item = intAttr(section, "Item");
        const int optional = optionalGroup ? intAttr(section, "Optional") : 0;
        const int optionCount = intAttr(section, "OptionCount");
        readIrregular(page, pageItem, section, canvas, host, optionalGroup, optional, item, optionCount, kind,
                      warnings);
        return;
    }
    // Optional is read only for the optional kind; a plain object block gets 0.
    const int optional = optionalGroup ? intAttr(section, "Optional") : 0;
    const int itemStart = intAttr(section, "ItemStart");
    int itemEnd = intAttr(section, "ItemEnd");
    const int optionDirection = intAttr(section, "OptionDirection");
    const int optionCount = intAttr(section, "OptionCount");
    const int markPointWidth = intAttr(section, "MarkPointWidth");
    const int markPointHeight = intAttr(section, "MarkPointHeight");
    // checkItemRange may move itemEnd before the block is built.
    checkItemRange(page, itemStart, itemEnd, kind, warnings);
    MySectionBase *s = nullptr;
    if (optionalGroup)
        s = new MySectionObjectOptional(page, canvas, optional, itemStart, itemEnd, optionDirection, optionCount,
                                        markPointWidth, markPointHeight);
    else
        s = new MySectionObject(page, canvas, itemStart, itemEnd, optionDirection, optionCount, markPointWidth,
                                markPointHeight);
    readArea(s, section);
    finishSection(s, page, kind, pageItem, host, warnings);
}

// ---- writing -------------------------------------------------------------

class Writer {
public:
    static XMLElement *section(XMLElement *page, const char *type)
    {
        // Each call appends a new Section element, with its Type, after the page's existing
        // children.
        XMLElement *e = page->InsertNewChildElement("Section");
        e->SetAttribute("Type", type);
        return e;
    }

    static void text(XMLElement *e, const char *name, const QString &value)
    {
        // Text attributes are written as UTF-8, and a null string is written as an empty
        // attribute.
        e->SetAttribute(name, value.toUtf8().constData());
    }

    static void area(XMLElement *e, const MySectionBase *s)
    {
        e->SetAttribute("X", s->X);
        e->SetAttribute("Y", s->Y);
        e->SetAttribute("Width", s->Width);
        e->SetAttribute("Height", s->Height);
    }

    static void detected(XMLElement *e, const QRect &r)
    {
        e->SetAttribute("AnchorPointX", r.x());
        e->SetAttribute("AnchorPointY", r.y());
        e->SetAttribute("AnchorPointWidth", r.width());
        e->SetAttribute("AnchorPointHeight", r.height());
    }

    template <typename Anchor>
    static void anchorChild(XMLElement *anchor, const char *name, const Anchor *s)
    {
        XMLElement *e = anchor->InsertNewChildElement(name);
        area(e, s);
        detected(e, s->anchorRect);
        e->SetAttribute("CenterX", s->CenterX);
        e->SetAttribute("CenterY", s->CenterY);
    }

    void printText(XMLElement *anchor, const MySectionPrintTextAnchor *s)
    {
        // MatRows/MatCols describe the patch that MatData holds.
        const bool hasPatch = !s->patch.empty() && s->patch.type() == CV_8UC1;
        XMLElement *e = anchor->InsertNewChildElement("PrintTextAnchor");
        area(e, s);
        e->SetAttribute("CenterX", s->CenterX);
        e->SetAttribute("CenterY", s->CenterY);
        e->SetAttribute("MatX", s->textRect.x());
        e->SetAttribute("MatY", s->textRect.y());
        // A patch counts only when it is non-empty and single-channel 8-bit; otherwise the sizes
        // come from textRect and MatData encodes an empty image. MatRows is the height and MatCols
        // the width, the same order readPrintTextAnchor reads them back in.
        e->SetAttribute("MatRows", hasPatch ? s->patch.rows : s->textRect.height());
        e->SetAttribute("MatCols", hasPatch ? s->patch.cols : s->textRect.width());
        text(e, "MatData", TemplateFormat::encodeMatData(hasPatch ? s->patch : cv::Mat()));
    }

    void cornerCheck(XMLElement *page, const MySectionCornerCheck *s)
    {
        // Each corner check is a Section of its own with name, area and detected rectangle, the
        // attributes readCornerCheck reads back.
        XMLElement *e = section(page, "CornerCheck");
        text(e, "Name", s->Name);
        area(e, s);
        detected(e, s->anchorRect);
    }

    void code(XMLElement *page, const MySectionCode *s)
    {
        XMLElement *e = section(page, "Code");
        e->SetAttribute("CodeType", s->CodeType);
        // Bubbles for 0, a barcode for any other value, as the reader takes it.
        if (s->CodeType != 0) {
            e->SetAttribute("BarDirection", s->BarDirection);
        } else {
            e->SetAttribute("CodeLength", s->CodeLength);
            e->SetAttribute("NumberDirection", s->NumberDirection);
            e->SetAttribute("MarkPointWidth", s->MarkPointWidth);
            e->SetAttribute("MarkPointHeight", s->MarkPointHeight);
        }
        area(e, s);
    }

    template <typename Block>
    void regular(XMLElement *e, const Block *s)
    {
        e->SetAttribute("ItemStart", s->ItemStart);
        e->SetAttribute("ItemEnd", s->ItemEnd);
        e->SetAttribute("OptionDirection", s->OptionDirection);
        e->SetAttribute("OptionCount", s->OptionCount);
        e->SetAttribute("MarkPointWidth", s->MarkPointWidth);
        e->SetAttribute("MarkPointHeight", s->MarkPointHeight);
        area(e, s);
    }

    void irregular(XMLElement *page, const MySectionObjectAbnormal *s)
    {
        // An optional irregular question becomes an OptionalObject element carrying Optional; a
        // plain one becomes Object.
        XMLElement *e = section(page, s->isOptional ? "OptionalObject" : "Object");
        e->SetAttribute("Abnormal", "1");
        if (s->isOptional)
            e->SetAttribute("Optional", s->Optional);
        e->SetAttribute("Item", s->Item);
        // Only bubbles that exist are written, and the count names exactly those.
        QVector<const ObjectAbnormalOption *> bubbles;
        for (const ObjectAbnormalOption *b : s->options) {
            // Bubbles are taken in order until OptionCount of them are found, with null entries
            // skipped and not counted. With OptionCount 3 and entries b0, null, b1, b2, b3, the
            // bubbles b0, b1 and b2 are written; a negative count writes none.
            if (bubbles.size() == std::max(s->OptionCount, 0))
                break;
            if (b)
                bubbles.append(b);
        }
        // The written count is the number of bubbles actually written, which can be less than
        // OptionCount.
        e->SetAttribute("OptionCount", int(bubbles.size()));
        for (int i = 0; i < bubbles.size(); ++i) {
            XMLElement *o = e->InsertNewChildElement("Option");
            // Indexes run 0, 1, 2 in written order, so the reader's position check finds no gap.
            // The letter is 'A' plus the index, wrapping after Z, so index 2 gives "C".
            o->SetAttribute("Index", i);
            const char letter[2] = {char('A' + i % 26), 0};
            o->SetAttribute("Option", letter);
            area(o, bubbles.at(i));
        }
        area(e, s);
    }

    void question(XMLElement *page, const MySectionBase *s)
    {
        // The first cast that matches decides the element; a widget that matches none writes
        // nothing, which writeXml sees as no new last child.
        if (const auto *subject = qobject_cast<const MySectionSubject *>(s)) {
            XMLElement *e = section(page, "Subject");
            e->SetAttribute("SubjectSectionID", subject->SubjectSectionID);
            area(e, s);
        } else if (const auto *object = qobject_cast<const MySectionObject *>(s)) {
            XMLElement *e = section(page, "Object");
            e->SetAttribute("Abnormal", "0");
            regular(e, object);
        } else if (const auto *abnormal = qobject_cast<const MySectionObjectAbnormal *>(s)) {
            irregular(page, abnormal);
        } else if (const auto *group = qobject_cast<const MySectionOptionalItem *>(s)) {
            XMLElement *e = section(page, "Optional");
            text(e, "Items", group->Items.join(QLatin1Char(',')));
            text(e, "DefaultItem", group->DefaultItem);
            // MustDoItemCount is always written as 1.
            e->SetAttribute("MustDoItemCount", 1);
            area(e, s);
            // The mark size written is held to the section's own size: MarkPointWidth 40 in a
            // section 30 wide is written as 30.
            e->SetAttribute("MarkPointWidth", std::min(group->MarkPointWidth, s->Width));
            e->SetAttribute("MarkPointHeight", std::min(group->MarkPointHeight, s->Height));
        } else if (const auto *objectOptional = qobject_cast<const MySectionObjectOptional *>(s)) {
            XMLElement *e = section(page, "OptionalObject");
            e->SetAttribute("Abnormal", "0");
            e->SetAttribute("Optional", objectOptional->Optional);
            regular(e, objectOptional);
        } else if (const auto *subjectOptional = qobject_cast<const MySectionSubjectOptional *>(s)) {
            XMLElement *e = section(page, "OptionalSubject");
            e->SetAttribute("Optional", subjectOptional->Optional);
            e->SetAttribute("SubjectSectionID", subjectOptional->SubjectSectionID);
            area(e, s);
        }
        // Anchors, corner checks, the code and the absent mark are written
        // ahead of the questions.
    }
};

} // namespace

// Widgets are placed by their page field, counted from 1, so one whose page is 0 or beyond
// pages.size() is not written.
QByteArray writeXml(const QString &templateName, const QVector<PageOut> &pages,
                    const QList<MySectionBase *> &sectionList, const QVector<SubjectItemRow> &rows,
                    QVector<QVector<const MySectionBase *>> *origins)
{
    // origins is emptied first, so afterwards it holds exactly one list per written page.
    if (origins)
        origins->clear();
    const QList<MySectionBase *> sections = sectionList;
    XMLDocument doc;
    Writer w;
    doc.InsertEndChild(doc.NewDeclaration());
    XMLElement *root = doc.NewElement("Lumbrisk");
    doc.InsertEndChild(root);
    w.text(root, "Name", templateName);
    // The Version attribute is always 4.1, whatever file was read.
    root->SetAttribute("Version", "4.1");
    XMLElement *pagesElement = root->InsertNewChildElement("Pages");

    for (int k = 0; k < pages.size(); ++k) {
        const PageOut &p = pages.at(k);
        // Pages are numbered from 1 here, to match each widget's page field.
        const int pageNo = k + 1;
        XMLElement *page = pagesElement->InsertNewChildElement("Page");
        // Which widget each Section element comes from, for messages that
        // point at it.
        QHash<const XMLElement *, const MySectionBase *> from;
        // note ties the element just appended to the widget it was written from; a page with no
        // child yet records nothing.
        auto note = [&](const MySectionBase *s) {
            if (const XMLElement *last = page->LastChildElement())
                from.insert(last, s);
        };
        page->SetAttribute("ID", p.id);
        page->SetAttribute("Width", p.width);
        page->SetAttribute("Height", p.height);

        // Corner checks come first, every one on the page, in section-list order.
        for (const MySectionBase *s : sections) {
            if (s && s->page == pageNo)
                if (const auto *c = qobject_cast<const MySectionCornerCheck *>(s)) {
                    w.cornerCheck(page, c);
                    note(c);
                }
        }

        XMLElement *anchor = doc.NewElement("Section");
        anchor->SetAttribute("Type", "AnchorPoint");
        // The anchor section is created after the corner checks but placed first on the page. It
        // is written even with no anchor widget, in which case it is a BlackRectangle anchor with
        // no children.
        page->InsertFirstChild(anchor);

        // The last of each kind on the page counts.
        const MySectionPrintTextAnchor *printText = nullptr;
        const MySectionAnchorPointA *a = nullptr;
        const MySectionAnchorPointB *b = nullptr;
        const MySectionCode *code = nullptr;
        const MySectionAbsentMark *absent = nullptr;
        for (const MySectionBase *s : sections) {
            if (!s || s->page != pageNo)
                continue;
            if (const auto *x = qobject_cast<const MySectionPrintTextAnchor *>(s))
                printText = x;
            else if (const auto *x = qobject_cast<const MySectionAnchorPointA *>(s))
                a = x;
            else if (const auto *x = qobject_cast<const MySectionAnchorPointB *>(s))
                b = x;
            else if (const auto *x = qobject_cast<const MySectionCode *>(s))
                code = x;
            else if (const auto *x = qobject_cast<const MySectionAbsentMark *>(s))
                absent = x;
        }

        // In messages, the anchor element points at the print-text anchor if there is one, else at
        // A, else at B.
        if (printText)
            from.insert(anchor, printText);
        else if (a || b)
            from.insert(anchor, a ? static_cast<const MySectionBase *>(a) : b);
        // A print-text anchor wins, and any A and B widgets on the same page are then not written.
        if (printText) {
            anchor->SetAttribute("AnchorType", "PrintText");
            w.printText(anchor, printText);
        } else {
            anchor->SetAttribute("AnchorType", "BlackRectangle");
            if (a)
                Writer::anchorChild(anchor, "A", a);
            if (b)
                Writer::anchorChild(anchor, "B", b);
            // AngleAB is written only when both A and B exist, from their centres.
            if (a && b)
                w.text(anchor, "AngleAB", TemplateFormat::formatAngleAB(a->CenterX, a->CenterY, b->CenterX, b->CenterY));
        }

        // The code and the absent mark are written for the first page only; on any later page they
        // are left out even when present.
        if (k == 0) {
            if (code) {
                w.code(page, code);
                note(code);
            }
            if (absent) {
                Writer::area(w.section(page, "AbsentMark"), absent);
                note(absent);
            }
        }

        // Questions follow the page's tree order in p.treeSections, not the canvas list.
        for (const MySectionBase *s : p.treeSections) {
            if (!s)
                continue;
            const XMLElement *before = page->LastChildElement();
            w.question(page, s);
            // A question is noted only if it added an element, so kinds that write nothing leave
            // no entry.
            if (page->LastChildElement() != before)
                note(s);
        }

        if (origins) {
            QVector<const MySectionBase *> order;
            // There is one entry per element in page order, and an element with no noted widget
            // gives a null entry.
            for (const XMLElement *e = page->FirstChildElement(); e; e = e->NextSiblingElement())
                order << from.value(e);
            origins->append(order);
        }
    }

    // The subject table is written only when there are rows, with UpdateType fixed at 1.
    if (!rows.isEmpty()) {
        XMLElement *config = root->InsertNewChildElement("SubjectConfig");
        config->SetAttribute("UpdateType", "1");
        for (const SubjectItemRow &r : rows) {
            XMLElement *e = config->InsertNewChildElement("Item");
            w.text(e, "ItemID", r.ItemID);
            w.text(e, "Alias", r.Alias);
            w.text(e, "Score", r.Score);
            w.text(e, "MarkCount", r.MarkCount);
            w.text(e, "ErrorMargin", r.ErrorMargin);
            w.text(e, "Pages", r.Pages);
            w.text(e, "Sections", r.Sections);
        }
    }

    // The printer's second argument turns compact mode off, so the output is indented.
    tinyxml2::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    // CStrSize counts the closing zero, which is left out of the returned bytes.
    return QByteArray(printer.CStr(), printer.CStrSize() - 1);
}

bool parseStoredBytes(const QByteArray &stored, XMLDocument &doc, QString *errorText)
{
    // The stored bytes go through complementBytes before parsing, the same step writeStoredFile
    // applies before saving.
    const QByteArray xml = TemplateFormat::complementBytes(stored);
    doc.Clear();
    // Parsing uses the explicit byte count, so the text need not end in a zero byte.
    if (doc.Parse(xml.constData(), size_t(xml.size())) != tinyxml2::XML_SUCCESS) {
        if (errorText)
            *errorText = QStringLiteral("模板文件内容无法解析：%1").arg(QString::fromUtf8(doc.ErrorStr()));
        return false;
    }
    return true;
}

bool parseStoredFile(const QString &path, XMLDocument &doc, QString *errorText)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = QStringLiteral("打开文件 %1 失败：%2").arg(path, f.errorString());
        return false;
    }
    const QByteArray stored = f.readAll();
    // A read error is checked apart from the open, so the two give different messages; a parse
    // failure is reported under the open message with the parser's reason.
    if (f.error() != QFileDevice::NoError) {
        if (errorText)
            *errorText = QStringLiteral("读取文件 %1 失败：%2").arg(path, f.errorString());
        return false;
    }
    QString why;
    if (!parseStoredBytes(stored, doc, &why)) {
        if (errorText)
            *errorText = QStringLiteral("打开文件 %1 失败：%2").arg(path, why);
        return false;
    }
    return true;
}

bool writeStoredFile(const QString &path, const QByteArray &xml, QString *errorText)
{
    QString why;
    // The XML goes through complementBytes and is handed whole to SavedFile::replace; on failure,
    // the reason is wrapped with the path.
    if (!SavedFile::replace(path, TemplateFormat::complementBytes(xml), &why)) {
        if (errorText)
            *errorText = QStringLiteral("写入文件 %1 失败：%2").arg(path, why);
        return false;
    }
    return true;
}

// ---- the readers -----------------------------------------------------------

void readAbsentMark(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                    QStringList *warnings)
{
    // An absent mark has only its area.
    readSimple<MySectionAbsentMark>(page, pageItem, section, canvas, warnings, TreeItemTypeAbsentMark,
                                    [](MySectionAbsentMark *) {});
}

void readAnchorPoints(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                      QStringList *warnings)
{
    SectionHost *host = hostFor(page, pageItem, canvas, warnings);
    if (!host)
        return;
    const XMLElement *ea = section->FirstChildElement("A");
    const XMLElement *eb = section->FirstChildElement("B");
    // Both children must be present; if either is missing, neither widget is made and the warning
    // names what is missing.
    if (!ea || !eb) {
        warn(warnings, QStringLiteral("第%1页：定位点缺少 %2，已跳过")
                           .arg(page).arg(!ea && !eb ? QStringLiteral("A 和 B") : !ea ? QStringLiteral("A")
                                                                                     : QStringLiteral("B")));
        return;
    }
    // One flag gathers clamping from both children and gives a single warning under the anchor's
    // name.
    bool clamped = false;
    auto *a = new MySectionAnchorPointA(page, canvas);
    readAnchorChild(a, ea, &clamped);
    finishSection(a, page, TreeItemTypeAnchorPointA, pageItem, host, warnings);
    auto *b = new MySectionAnchorPointB(page, canvas);
    readAnchorChild(b, eb, &clamped);
    finishSection(b, page, TreeItemTypeAnchorPointB, pageItem, host, warnings);
    warnClampedRect(clamped, page, TreeItemTypeAnchorPointA, warnings);
}

void readPrintTextAnchor(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                         QStringList *warnings)
{
    SectionHost *host = hostFor(page, pageItem, canvas, warnings);
    if (!host)
        return;
    // Only the first PrintTextAnchor child is read; without one, nothing is created.
    const XMLElement *e = section->FirstChildElement("PrintTextAnchor");
    if (!e) {
        warn(warnings, QStringLiteral("第%1页：印刷体文字定位缺少数据，已跳过").arg(page));
        return;
    }
    auto *s = new MySectionPrintTextAnchor(page, canvas);
    readArea(s, e);
    s->CenterX = intAttr(e, "CenterX");
    s->CenterY = intAttr(e, "CenterY");
    bool clamped = false;
    // MatCols gives the width and MatRows the height, matching what printText writes.
    s->textRect = readRect(e, "MatX", "MatY", "MatCols", "MatRows", &clamped);
    warnClampedRect(clamped, page, TreeItemTypeAnchorPointA, warnings);

    // The patch is taken whole or not at all; the text rectangle keeps its
    // size only together with a patch of that size.
    s->patch = cv::Mat();
    const int rows = s->textRect.height();
    const int cols = s->textRect.width();
    // The patch is decoded only when both sizes are positive; a failed decode keeps the position
    // but zeroes the size.
    if (rows > 0 && cols > 0) {
        QString why;
        cv::Mat patch;
        if (TemplateFormat::decodeMatData(textAttr(e, "MatData"), rows, cols, patch, &why)) {
            s->patch = patch;
        } else {
            s->textRect.setSize(QSize(0, 0));
            warn(warnings, QStringLiteral("第%1页：印刷体文字定位的图像数据无效（%2），请重新框选").arg(page).arg(why));
        }
    } else if (rows < 0 || cols < 0) {
        // A negative size is zeroed with a warning. A zero on one side with no negative one keeps
        // the rectangle as read, with no patch: 10 wide and 0 high stays 10 by 0.
        s->textRect.setSize(QSize(0, 0));
        warn(warnings, QStringLiteral("第%1页：印刷体文字定位的尺寸 %2×%3 无效，请重新框选").arg(page).arg(rows).arg(cols));
    }
    // The print-text anchor goes into the tree under the kind of anchor point A.
    finishSection(s, page, TreeItemTypeAnchorPointA, pageItem, host, warnings);
}

void readCornerCheck(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                     QStringList *warnings)
{
    readSimple<MySectionCornerCheck>(page, pageItem, section, canvas, warnings, TreeItemTypeCornerCheck,
                                     [&](MySectionCornerCheck *s) {
        // Name is read as it stands, and a missing one gives an empty name.
        s->Name = textAttr(section, "Name");
        bool clamped = false;
        s->anchorRect = readRect(section, "AnchorPointX", "AnchorPointY", "AnchorPointWidth",
                                 "AnchorPointHeight", &clamped);
        warnClampedRect(clamped, page, TreeItemTypeCornerCheck, warnings);
    });
}

void readCode(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
              QStringList *warnings)
{
    readSimple<MySectionCode>(page, pageItem, section, canvas, warnings, TreeItemTypeCode, [&](MySectionCode *s) {
        // Bubbles for 0; any other code type is read as a barcode.
        s->CodeType = intAttr(section, "CodeType");
        if (s->CodeType != 0) {
            s->BarDirection = intAttr(section, "BarDirection");
        } else {
            s->CodeLength = intAttr(section, "CodeLength");
            s->NumberDirection = intAttr(section, "NumberDirection");
            s->MarkPointWidth = intAttr(section, "MarkPointWidth");
            s->MarkPointHeight = intAttr(section, "MarkPointHeight");
        }
    });
}

void readObject(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                QStringList *warnings)
{
    readObjectKind(page, pageItem, section, canvas, warnings, false);
}

void readObjectOptional(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                        QStringList *warnings)
{
    readObjectKind(page, pageItem, section, canvas, warnings, true);
}

void readOptionalItem(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                      QStringList *warnings)
{
    readSimple<MySectionOptionalItem>(page, pageItem, section, canvas, warnings, TreeItemTypeOptional,
                                      [&](MySectionOptionalItem *s) {
        // The list is split on commas, the separator question joins it with when writing, and
        // empty parts are kept.
        s->Items = textAttr(section, "Items").split(QLatin1Char(','));
        s->DefaultItem = textAttr(section, "DefaultItem");
        s->MarkPointWidth = intAttr(section, "MarkPointWidth");
        s->MarkPointHeight = intAttr(section, "MarkPointHeight");
    });
}

void readSubject(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                 QStringList *warnings)
{
    readSimple<MySectionSubject>(page, pageItem, section, canvas, warnings, TreeItemTypeSubject,
                                 [&](MySectionSubject *s) {
        // subjectPage is set to the page being read, not taken from an attribute.
        s->subjectPage = page;
        s->SubjectSectionID = intAttr(section, "SubjectSectionID");
    });
}

void readSubjectOptional(int page, QTreeWidgetItem *pageItem, const XMLElement *section, QWidget *canvas,
                         QStringList *warnings)
{
    readSimple<MySectionSubjectOptional>(page, pageItem, section, canvas, warnings, TreeItemTypeSubjectOptional,
                                         [&](MySectionSubjectOptional *s) {
        s->SubjectSectionID = intAttr(section, "SubjectSectionID");
        s->Optional = intAttr(section, "Optional");
    });
}

SectionReader readerFor(const XMLElement *section)
{
    // A null section, or one without Type, has no reader.
    if (!section)
        return nullptr;
    const char *type = section->Attribute("Type");
    if (!type)
        return nullptr;
    const QByteArray t(type);
    if (t == "AnchorPoint") {
        const QByteArray anchorType(section->Attribute("AnchorType"));
        if (anchorType == "PrintText")
            return readPrintTextAnchor;
        // Any other kind, a missing one too, is read as black rectangles, as
        // the processing program reads it.
        return readAnchorPoints;
    }
    // Types are matched exactly and case-sensitively; a type not in the table has no reader.
    static const struct {
        const char *type;
        SectionReader reader;
    } readers[] = {
        {"CornerCheck", readCornerCheck},  {"AbsentMark", readAbsentMark},
        {"Code", readCode},                {"Object", readObject},
        {"Subject", readSubject},          {"Optional", readOptionalItem},
        {"OptionalObject", readObjectOptional}, {"OptionalSubject", readSubjectOptional},
    };
    for (const auto &r : readers) {
        if (t == r.type)
            return r.reader;
    }
    return nullptr;
}

DocumentInfo readDocument(const XMLDocument &doc, QWidget *canvas, const QList<QTreeWidgetItem *> &pageItems,
                          QStringList *warnings)
{
    DocumentInfo info;
    // The first child element is taken as the root, whatever its name.
    const XMLElement *root = doc.FirstChildElement();
    if (!root) {
        warn(warnings, QStringLiteral("模板文件没有内容"));
        return info;
    }
    // hasRoot is set as soon as there is a root, even if no page follows.
    info.hasRoot = true;
    info.name = textAttr(root, "Name");

    const XMLElement *pages = root->FirstChildElement("Pages");
    // With no Pages element the page loop does not run, but SubjectConfig is still read.
    if (!pages)
        warn(warnings, QStringLiteral("模板文件没有页面"));
    int k = 0;
    for (const XMLElement *page = pages ? pages->FirstChildElement() : nullptr; page;
         page = page->NextSiblingElement(), ++k) {
        // Page elements match page items by position, and any child element of Pages counts as a
        // page.
        QTreeWidgetItem *pageItem = pageItems.value(k);
        if (!pageItem) {
            // For example, four page elements and two page items stop at the third, with a warning
            // that 2 pages from page 3 on were not read.
            int extra = 0;
            for (const XMLElement *p = page; p; p = p->NextSiblingElement())
                ++extra;
            warn(warnings, QStringLiteral("模板文件比图片多 %1 页，第 %2 页起未读取").arg(extra).arg(k + 1));
            break;
        }
        bool anchorRead = false;
        for (const XMLElement *section = page->FirstChildElement(); section;
             section = section->NextSiblingElement()) {
            // The first anchor section is the page's anchor, for the
            // processing program too; a later one is passed over.
            const char *type = section->Attribute("Type");
            if (type && qstrcmp(type, "AnchorPoint") == 0) {
                if (anchorRead) {
                    warn(warnings, QStringLiteral("第%1页：多余的定位点已忽略").arg(k + 1));
                    continue;
                }
                anchorRead = true;
            }
            // Readers get page numbers counted from 1; an unknown or missing Type is reported with
            // its text, which is empty when missing.
            if (SectionReader reader = readerFor(section))
                reader(k + 1, pageItem, section, canvas, warnings);
            else
                warn(warnings, QStringLiteral("第%1页：不认识的区域类型 %2，已忽略")
                                   .arg(k + 1).arg(textAttr(section, "Type")));
        }
    }

    // The subject table is read whenever it is present, whatever happened to the pages.
    if (const XMLElement *config = root->FirstChildElement("SubjectConfig")) {
        for (const XMLElement *e = config->FirstChildElement("Item"); e; e = e->NextSiblingElement()) {
            SubjectItemRow r;
            r.ItemID = textAttr(e, "ItemID");
            r.Alias = textAttr(e, "Alias");
            r.Score = textAttr(e, "Score");
            r.MarkCount = textAttr(e, "MarkCount");
            r.ErrorMargin = textAttr(e, "ErrorMargin");
            r.Pages = textAttr(e, "Pages");
            r.Sections = textAttr(e, "Sections");
            info.rows.append(r);
        }
    }
    return info;
}

} // namespace TemplateDocument
