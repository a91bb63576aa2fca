/*
 * Checks a parsed template document against a fixed set of rules and collects a list of problems,
 * each tagged with its page, section and scoring-item positions and a message naming where it
 * lies. check() builds a Checker and calls run(), which reads the root's version, walks every Page
 * child in order, then rechecks the deferred optional-group members and the total question count,
 * and finally the scoring configuration when asked. The Checker's members m_page, m_section and
 * m_label hold the current place, so every add() call phrases its message for whatever element is
 * being checked at that moment. Facts gathered on the way (question owners, optional candidates,
 * block numbers per page, whether page 1 had a code) feed the checks that can only run once all
 * pages are seen. Once the list reaches its limit, add() drops further problems and the loops stop
 * early.
 */
#include "templaterules.h"

#include "templateformat.h"

#include <QHash>
#include <QRect>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <opencv2/core.hpp>
#include <tinyxml2.h>

#include <climits>
#include <cmath>

using tinyxml2::XMLElement;

namespace TemplateRules {

// run() parses this with QString::toFloat and refuses any document whose Version reads lower.
const char *const kMinimumVersion = "4.0";

namespace {

QString textAttr(const XMLElement *e, const char *name)
{
    // A missing attribute gives a null QString, which compares unequal to every non-empty expected
    // value.
    const char *v = e->Attribute(name);
    return v ? QString::fromUtf8(v) : QString();
}

bool isKind(const XMLElement *section, const char *kind)
{
    // A section without a Type attribute matches no kind, so the page loop passes it over.
    const char *type = section->Attribute("Type");
    return type && qstrcmp(type, kind) == 0;
}

QString kindOf(const XMLElement *section)
{
    return textAttr(section, "Type");
}

// Decimal integers as the designer writes them: an optional minus sign and
// digits, nothing around them. A blank, a sign alone or a fraction would
// read as some other number, or as 0, in one program or the other.
bool strictInt(const QString &text, int *out)
{
    // At most ten digits keeps the text near int size; toInt then still rejects values beyond int,
    // e.g. "9999999999" matches the pattern but fails the conversion, so the function returns
    // false and `out` is untouched.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,10}$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (ok && out)
        *out = v;
    return ok;
}

// What a section is called in a message: its kind and what the user typed
// for it, as the attributes say.
QString sectionLabel(const XMLElement *s)
{
    const QString kind = kindOf(s);
    // A missing Abnormal attribute also counts as irregular here, since its empty text differs
    // from "0"; the label then shows Item instead of the ItemStart-ItemEnd range.
    const bool irregular = textAttr(s, "Abnormal") != QLatin1String("0");
    auto range = [&] {
        return irregular ? textAttr(s, "Item")
                         : QStringLiteral("%1-%2").arg(textAttr(s, "ItemStart"), textAttr(s, "ItemEnd"));
    };
    if (kind == QLatin1String("AnchorPoint"))
        return QStringLiteral("定位点");
    if (kind == QLatin1String("CornerCheck"))
        return QStringLiteral("校验点“%1”").arg(textAttr(s, "Name"));
    if (kind == QLatin1String("Code"))
        return QStringLiteral("考号区域");
    if (kind == QLatin1String("AbsentMark"))
        return QStringLiteral("缺考标记");
    if (kind == QLatin1String("Object"))
        return QStringLiteral("客观题 %1").arg(range());
    if (kind == QLatin1String("OptionalObject"))
        return QStringLiteral("选做题 %1 的客观题 %2").arg(textAttr(s, "Optional"), range());
    if (kind == QLatin1String("Optional"))
        return QStringLiteral("选做题 %1").arg(textAttr(s, "Items"));
    if (kind == QLatin1String("Subject"))
        return QStringLiteral("主观题块 %1").arg(textAttr(s, "SubjectSectionID"));
    if (kind == QLatin1String("OptionalSubject"))
        return QStringLiteral("选做题 %1 的主观题块 %2").arg(textAttr(s, "Optional"), textAttr(s, "SubjectSectionID"));
    // Kinds with no label of their own are shown by their raw Type text.
    return kind;
}

// Holds the state of one check pass; the private helpers both test a value and report it,
// returning false so callers can skip checks that depend on it.
class Checker {
public:
    Checker(int limit, Scoring scoring) : m_limit(limit), m_scoring(scoring) {}

    QVector<Problem> problems;
    // Every loop over elements tests this, so a large broken document stops being walked once
    // `limit` problems are stored.
    bool full() const { return problems.size() >= m_limit; }

    void run(const tinyxml2::XMLDocument &doc);

private:
    // Context of the element being checked.
    int m_page = 0;
    int m_section = 0;
    QString m_label;
    // Stays invalid until both Width and Height of the page pass, so area() then checks only
    // positivity and not the page bounds.
    QSize m_pageSize;   // invalid when the page's own size is broken
    int m_limit;
    Scoring m_scoring;

    void add(const QString &text, int configItem = 0, bool versionTooLow = false)
    {
        // Problems past the limit are dropped silently; callers need not test full() before
        // adding.
        if (full())
            return;
        Problem p;
        p.page = m_page;
        p.section = m_section;
        p.configItem = configItem;
        p.versionTooLow = versionTooLow;
        // Page 0 marks a document-level or scoring-item problem, which carries no page prefix;
        // with a page but no label the text names the page only.
        if (m_page == 0)
            p.text = text;
        else if (m_label.isEmpty())
            p.text = QStringLiteral("第%1页 %2").arg(m_page).arg(text);
        else
            p.text = QStringLiteral("第%1页 %2：%3").arg(m_page).arg(m_label, text);
        problems << p;
    }

    // The attribute as an integer; a missing or malformed one is told.
    bool number(const XMLElement *e, const char *name, int *out, const char *element = nullptr)
    {
        const char *raw = e->Attribute(name);
        // `element` names a child node so the message says whose attribute is at fault, e.g. the A
        // block of an anchor.
        const QString where = element ? QStringLiteral("%1 的").arg(QLatin1String(element)) : QString();
        if (!raw) {
            add(QStringLiteral("%1属性 %2 缺失").arg(where, QLatin1String(name)));
            return false;
        }
        if (!strictInt(QString::fromUtf8(raw), out)) {
            add(QStringLiteral("%1属性 %2=“%3” 不是整数").arg(where, QLatin1String(name), QString::fromUtf8(raw)));
            return false;
        }
        return true;
    }

    // Range is inclusive on both ends; `out` is written only when the value passes, and a missing
    // or non-integer attribute is reported by number() rather than here.
    bool numberIn(const XMLElement *e, const char *name, int low, int high, int *out, const QString &what,
                  const char *element = nullptr)
    {
        int v = 0;
        if (!number(e, name, &v, element))
            return false;
        if (v < low || v > high) {
            add(QStringLiteral("%1为 %2，应为 %3 至 %4").arg(what).arg(v).arg(low).arg(high));
            return false;
        }
        if (out)
            *out = v;
        return true;
    }

    bool direction(const XMLElement *e, const char *name, const QString &what)
    {
        int v = 0;
        if (!number(e, name, &v))
            return false;
        if (v != 0 && v != 1) {
            add(QStringLiteral("%1为 %2，应为 0 或 1").arg(what).arg(v));
            return false;
        }
        return true;
    }

    // X, Y, Width, Height of `e`: of positive size and inside the page.
    bool area(const XMLElement *e, QRect *out = nullptr, const char *element = nullptr)
    {
        int x = 0, y = 0, w = 0, h = 0;
        // Each attribute is read even after an earlier one fails, so all four faults are reported
        // together rather than one per save.
        bool ok = number(e, "X", &x, element);
        ok = number(e, "Y", &y, element) && ok;
        ok = number(e, "Width", &w, element) && ok;
        ok = number(e, "Height", &h, element) && ok;
        if (!ok)
            return false;
        const QString what = element ? QStringLiteral("%1 的区域").arg(QLatin1String(element)) : QStringLiteral("区域");
        if (w <= 0 || h <= 0) {
            add(QStringLiteral("%1大小为 %2×%3，应大于 0").arg(what).arg(w).arg(h));
            return false;
        }
        // Sums are taken in 64 bits: with x and w each below INT_MAX their sum could still
        // overflow an int. Example with a 30000-wide page: x=29000, w=2000 gives 31000, so the
        // area is refused.
        if (m_pageSize.isValid()
            && (x < 0 || y < 0 || qint64(x) + w > m_pageSize.width() || qint64(y) + h > m_pageSize.height())) {
            add(QStringLiteral("%1（X=%2 Y=%3 宽=%4 高=%5）超出页面 %6×%7")
                    .arg(what).arg(x).arg(y).arg(w).arg(h).arg(m_pageSize.width()).arg(m_pageSize.height()));
            return false;
        }
        if (out)
            *out = QRect(x, y, w, h);
        return true;
    }

    // A mark or anchor size: positive and no larger than its area.
    bool markSize(const XMLElement *e, const char *wName, const char *hName, const QRect &within,
                  const QString &what, const char *element = nullptr)
    {
        int w = 0, h = 0;
        bool ok = number(e, wName, &w, element);
        ok = number(e, hName, &h, element) && ok;
        if (!ok)
            return false;
        // An invalid `within` passes an invalid size, and markSizeProblem then checks only that
        // the size is positive.
        const QString problem = markSizeProblem(what, w, h, within.isValid() ? within.size() : QSize());
        if (!problem.isEmpty()) {
            add(problem);
            return false;
        }
        return true;
    }

    bool centreInside(const XMLElement *e, const QRect &within, const char *element)
    {
        int cx = 0, cy = 0;
        bool ok = number(e, "CenterX", &cx, element);
        ok = number(e, "CenterY", &cy, element) && ok;
        if (!ok)
            return false;
        // QRect::contains counts only pixels inside, so for X=10, Width=20 a centre at 30 is
        // outside while 29 is inside.
        if (within.isValid() && !within.contains(cx, cy)) {
            add(QStringLiteral("%1 的中心 (%2, %3) 不在其区域内").arg(QLatin1String(element)).arg(cx).arg(cy));
            return false;
        }
        return true;
    }

    // Where the designer found a corner check's point, when the file says:
    // inside its area.
    void cornerPoint(const XMLElement *s, const QRect &area)
    {
        // Both point attributes absent means the file says nothing about the point; one present
        // and the other absent is reported by number().
        if (!s->Attribute("AnchorPointX") && !s->Attribute("AnchorPointY"))
            return;
        int x = 0, y = 0;
        bool ok = number(s, "AnchorPointX", &x);
        ok = number(s, "AnchorPointY", &y) && ok;
        if (!ok)
            return;
        // The point's width and height come from the same attributes markSize() has just checked,
        // so the caller runs this only after that passed.
        const QRect point(x, y, s->IntAttribute("AnchorPointWidth"), s->IntAttribute("AnchorPointHeight"));
        // The point is compared with the area's width and height, not its position, so its X and Y
        // are read as offsets from the area's corner.
        if (x < 0 || y < 0 || qint64(x) + point.width() > area.width() || qint64(y) + point.height() > area.height())
            add(QStringLiteral("校验点黑块（X=%1 Y=%2）不在其区域内").arg(x).arg(y));
    }

    // Question numbers first..last of the current section: each may stand
    // once in the template, among the objective questions of both kinds.
    void claimQuestions(int first, int last)
    {
        // The running count grows even for ranges that later prove duplicate, and is reported once
        // in run() when it passes kMaxQuestionsPerTemplate.
        m_questions += qint64(last) - first + 1;
        if (m_questions > kMaxQuestionsPerTemplate)
            return;   // refused as too many; nothing more to remember
        // Counted wide: the last number may be the largest int.
        for (qint64 n = first; n <= last; ++n) {
            const auto owner = m_questionOwners.constFind(int(n));
            if (owner != m_questionOwners.constEnd()) {
                // Only the first clash is told, and the whole range is then left unclaimed; e.g.
                // with 1-5 owned, a block 4-8 reports 4 and 6-8 stay free.
                add(QStringLiteral("题号 %1 与第%2页 %3 重复").arg(n).arg(owner->first).arg(owner->second));
                return;
            }
        }
        for (qint64 n = first; n <= last; ++n)
            m_questionOwners.insert(int(n), qMakePair(m_page, m_label));
    }

    void checkPage(const XMLElement *page, int position);
    void checkAnchor(const XMLElement *anchor);
    void checkCode(const XMLElement *s);
    void checkObject(const XMLElement *s);
    void checkOptional(const XMLElement *s);
    void checkSubject(const XMLElement *s, QSet<int> &blockNumbers);
    void checkSubjectConfig(const XMLElement *config);

    qint64 m_questions = 0;
    QHash<int, QPair<int, QString>> m_questionOwners;   // page and section of each question number
    bool m_hasCode = false;
    // Filled by checkOptional() from every page, so a member on an earlier page can name a group
    // defined later.
    QSet<int> m_candidates;                       // of every optional group
    QVector<const XMLElement *> m_optionalMembers;  // checked once every candidate is known
    // Kept in step with m_optionalMembers, one entry per member, so run() can restore each
    // member's place when it checks it.
    QVector<QPair<int, int>> m_memberPlaces;      // page and section of each member
    QHash<int, QSet<int>> m_blocksByPage;         // subjective block numbers of each page
};

void Checker::run(const tinyxml2::XMLDocument &doc)
{
    const XMLElement *root = doc.RootElement();
    if (!root) {
        add(QStringLiteral("模板缺少根节点"));
        return;
    }
    // Read as a number, leniently, as the processing program always has.
    const QString version = textAttr(root, "Version");
    // QString::toFloat yields 0 for text that is not a number, so a missing or garbled Version
    // falls below the minimum.
    float value = version.toFloat();
    if (!std::isfinite(value))
        value = 0.0f;
    if (value < QString::fromLatin1(kMinimumVersion).toFloat()) {
        // The third argument flags this problem so callers can tell a too-old template from a
        // broken one; nothing else is checked after it.
        add(QStringLiteral("模板版本 %1 低于可加载的最低版本 %2").arg(version, QLatin1String(kMinimumVersion)), 0, true);
        return;
    }

    const XMLElement *pages = root->FirstChildElement("Pages");
    if (!pages) {
        add(QStringLiteral("模板缺少 Pages 节点"));
        return;
    }
    const XMLElement *first = pages->FirstChildElement();
    if (!first) {
        add(QStringLiteral("模板不包含任何页面"));
        return;
    }
    int position = 0;
    // Positions count Page children from 1 whatever their element name, and each must carry the
    // matching ID.
    for (const XMLElement *page = first; page && !full(); page = page->NextSiblingElement())
        checkPage(page, ++position);

    m_section = 0;
    m_label.clear();
    // Reported against page 1, since only that page's code counts.
    if (!m_hasCode) {
        m_page = 1;
        add(QStringLiteral("缺少考号"));
    }

    // Members of optional groups, now that every candidate is known.
    for (int i = 0; i < m_optionalMembers.size() && !full(); ++i) {
        const XMLElement *s = m_optionalMembers.at(i);
        m_page = m_memberPlaces.at(i).first;
        m_section = m_memberPlaces.at(i).second;
        m_label = sectionLabel(s);
        int group = 0;
        if (number(s, "Optional", &group) && !m_candidates.contains(group))
            add(QStringLiteral("所属选做题 %1 不是任何选做题的候选题号").arg(group));
    }

    m_page = 0;
    m_section = 0;
    m_label.clear();
    // One problem for the whole template, however far past the limit; claimQuestions() stopped
    // recording owners at that point.
    if (m_questions > kMaxQuestionsPerTemplate)
        add(QStringLiteral("模板的客观题超过 %1 道").arg(kMaxQuestionsPerTemplate));

    // Runs last because it needs m_blocksByPage from every page.
    if (const XMLElement *config = root->FirstChildElement("SubjectConfig"); config && m_scoring == Scoring::Checked)
        checkSubjectConfig(config);
}

void Checker::checkPage(const XMLElement *page, int position)
{
    m_page = position;
    m_section = 0;
    m_label.clear();
    // Cleared so a broken size on this page cannot borrow the previous page's bounds.
    m_pageSize = QSize();

    const QString idText = textAttr(page, "ID");
    int id = 0;
    if (!strictInt(idText, &id) || id != position)
        add(QStringLiteral("页号 ID 为“%1”，应为 %2").arg(idText).arg(position));
    int width = 0, height = 0;
    // Bitwise & evaluates both sides, so a bad Height is still reported when Width has already
    // failed.
    if (numberIn(page, "Width", 1, kMaxPageSide, &width, QStringLiteral("页面宽度"))
        & numberIn(page, "Height", 1, kMaxPageSide, &height, QStringLiteral("页面高度")))
        m_pageSize = QSize(width, height);

    int anchors = 0;
    QSet<int> blockNumbers;
    // The code and the absent mark count on the first page only, the last
    // of each; elsewhere both programs pass them over.
    const XMLElement *code = nullptr;
    const XMLElement *absent = nullptr;
    int codeIndex = 0, absentIndex = 0;
    int index = 0;
    for (const XMLElement *s = page->FirstChildElement(); s && !full(); s = s->NextSiblingElement()) {
        m_section = ++index;
        m_label = sectionLabel(s);
        if (isKind(s, "AnchorPoint")) {
            // The first one is the page's anchor; later ones are passed over.
            if (++anchors == 1)
                checkAnchor(s);
        } else if (isKind(s, "CornerCheck")) {
            QRect r;
            if (area(s, &r) && markSize(s, "AnchorPointWidth", "AnchorPointHeight", r, QStringLiteral("校验点大小")))
                cornerPoint(s, r);
        } else if (isKind(s, "Code")) {
            code = s;
            codeIndex = index;
        } else if (isKind(s, "AbsentMark")) {
            absent = s;
            absentIndex = index;
        } else if (isKind(s, "Object") || isKind(s, "OptionalObject")) {
            checkObject(s);
        } else if (isKind(s, "Optional")) {
            checkOptional(s);
        } else if (isKind(s, "Subject") || isKind(s, "OptionalSubject")) {
            checkSubject(s, blockNumbers);
        }
        // Sections of other kinds are passed over by both programs.
    }
    // Stored even when empty, so a scoring item naming this page finds no block rather than
    // nothing at all.
    m_blocksByPage.insert(position, blockNumbers);

    // Checked after the other sections, so its problems follow theirs; m_section is set back to
    // the code's own position so the problem points at the right child.
    if (position == 1 && code && !full()) {
        m_hasCode = true;
        m_section = codeIndex;
        m_label = sectionLabel(code);
        checkCode(code);
    }
    if (position == 1 && absent && !full()) {
        m_section = absentIndex;
        m_label = sectionLabel(absent);
        // The absent mark is only checked to have a sound area.
        area(absent);
    }

    m_section = 0;
    m_label.clear();
    // Reported at page level: m_section and m_label were reset just above.
    if (anchors == 0)
        add(QStringLiteral("缺少定位点"));
}

void Checker::checkAnchor(const XMLElement *anchor)
{
    // A PrintText anchor is checked on its PrintTextAnchor child and returns; the A and B blocks
    // below apply only to the other kinds.
    if (textAttr(anchor, "AnchorType") == QLatin1String("PrintText")) {
        const XMLElement *pt = anchor->FirstChildElement("PrintTextAnchor");
        if (!pt) {
            add(QStringLiteral("缺少 PrintTextAnchor 节点"));
            return;
        }
        QRect search;
        if (!area(pt, &search, "PrintTextAnchor"))
            return;
        centreInside(pt, search, "PrintTextAnchor");
        int rows = 0, cols = 0;
        bool ok = number(pt, "MatRows", &rows, "PrintTextAnchor");
        ok = number(pt, "MatCols", &cols, "PrintTextAnchor") && ok;
        if (!ok)
            return;
        cv::Mat patch;
        QString why;
        // The decoded patch is discarded; the call only proves that MatData decodes to a rows x
        // cols matrix, and its reason is shown when it does not.
        if (!TemplateFormat::decodeMatData(textAttr(pt, "MatData"), rows, cols, patch, &why))
            add(QStringLiteral("印刷文字定位数据无法使用：%1").arg(why));
        return;
    }
    // Any other AnchorType, a missing one too, is a pair of black rectangles.
    const QString angle = textAttr(anchor, "AngleAB");
    bool ok = false;
    const float a = angle.toFloat(&ok);
    const QString type = textAttr(anchor, "AnchorType");
    // An unknown AnchorType is reported only when AngleAB is also unreadable; with a valid angle
    // the element is checked as black rectangles like a missing or BlackRectangle type.
    if ((!ok || !std::isfinite(a)) && !type.isEmpty() && type != QLatin1String("BlackRectangle"))
        add(QStringLiteral("定位方式 AnchorType=“%1” 未知（应为 BlackRectangle 或 PrintText）").arg(type));
    else if (!ok || !std::isfinite(a))
        add(QStringLiteral("属性 AngleAB=“%1” 不是数值").arg(angle));
    // Both A and B are checked even when one is missing, each with its own messages.
    for (const char *child : {"A", "B"}) {
        const XMLElement *block = anchor->FirstChildElement(child);
        if (!block) {
            add(QStringLiteral("缺少 %1 节点").arg(QLatin1String(child)));
            continue;
        }
        QRect search;
        if (!area(block, &search, child))
            continue;
        markSize(block, "AnchorPointWidth", "AnchorPointHeight", search,
                 QStringLiteral("%1 的黑块大小").arg(QLatin1String(child)), child);
        centreInside(block, search, child);
    }
}

void Checker::checkCode(const XMLElement *s)
{
    int type = 0;
    if (!number(s, "CodeType", &type))
        return;
    if (type != 0 && type != 1) {
        add(QStringLiteral("考号类型为 %1，应为 0（填涂）或 1（条形码）").arg(type));
        return;
    }
    QRect r;
    // The area is checked for both code types, before the barcode branch returns.
    const bool placed = area(s, &r);
    // A barcode code needs only its direction; length, digit direction and bubble size apply to
    // the filled-in kind.
    if (type == 1) {
        direction(s, "BarDirection", QStringLiteral("条形码方向"));
        return;
    }
    numberIn(s, "CodeLength", kMinCodeLength, kMaxCodeLength, nullptr, QStringLiteral("考号位数"));
    direction(s, "NumberDirection", QStringLiteral("考号数字方向"));
    if (placed)
        markSize(s, "MarkPointWidth", "MarkPointHeight", r, QStringLiteral("涂点大小"));
}

void Checker::checkObject(const XMLElement *s)
{
    // Recorded before any attribute check, so membership is checked in run() even when this
    // section is otherwise broken.
    if (isKind(s, "OptionalObject")) {
        m_optionalMembers << s;
        m_memberPlaces << qMakePair(m_page, m_section);
    }
    int abnormal = 0;
    if (!number(s, "Abnormal", &abnormal))
        return;
    QRect r;
    const bool placed = area(s, &r);
    if (abnormal != 0) {
        // One question whose bubbles are listed one by one.
        int item = 0;
        // One question: claimed as a range of one number.
        if (numberIn(s, "Item", 1, INT_MAX, &item, QStringLiteral("题号")))
            claimQuestions(item, item);
        int children = 0;
        for (const XMLElement *o = s->FirstChildElement(); o; o = o->NextSiblingElement())
            ++children;
        int count = 0;
        // When OptionCount is given and disagrees with the children, that mismatch is the only
        // count problem told; otherwise the actual number of children is held to the option range.
        if (number(s, "OptionCount", &count) && count != children)
            add(QStringLiteral("选项数写为 %1，实有 %2 个选项").arg(count).arg(children));
        else if (children < kMinOptionCount || children > kMaxOptionCount)
            add(QStringLiteral("有 %1 个选项，应为 %2 至 %3 个").arg(children).arg(kMinOptionCount).arg(kMaxOptionCount));
        int i = 0;
        for (const XMLElement *o = s->FirstChildElement(); o && !full(); o = o->NextSiblingElement()) {
            // Kept as UTF-8 bytes because area() takes the element name as a C string and turns it
            // back with QLatin1String.
            const QByteArray name = QStringLiteral("第 %1 个选项").arg(++i).toUtf8();
            area(o, nullptr, name.constData());
        }
        return;
    }

    int start = 0, end = 0;
    bool ok = numberIn(s, "ItemStart", 1, INT_MAX, &start, QStringLiteral("起始题号"));
    ok = numberIn(s, "ItemEnd", 1, INT_MAX, &end, QStringLiteral("结束题号")) && ok;
    if (ok) {
        if (end < start)
            add(QStringLiteral("结束题号 %1 小于起始题号 %2").arg(end).arg(start));
        else if (qint64(end) - start + 1 > kMaxQuestionsPerBlock)
            add(QStringLiteral("一块的题数超过 %1 道").arg(kMaxQuestionsPerBlock));
        else
            claimQuestions(start, end);
    }
    numberIn(s, "OptionCount", kMinOptionCount, kMaxOptionCount, nullptr, QStringLiteral("选项数"));
    direction(s, "OptionDirection", QStringLiteral("选项方向"));
    if (placed)
        markSize(s, "MarkPointWidth", "MarkPointHeight", r, QStringLiteral("涂点大小"));
}

void Checker::checkOptional(const XMLElement *s)
{
    const QString itemsText = textAttr(s, "Items");
    QStringList seen;
    bool ok = true;
    // An empty Items attribute splits into one empty piece, which fails strictInt and is reported
    // as not a positive integer.
    for (const QString &piece : itemsText.split(QLatin1Char(','))) {
        int n = 0;
        if (!strictInt(piece, &n) || n < 1) {
            add(QStringLiteral("候选题号“%1”不是正整数").arg(piece));
            ok = false;
            break;
        }
        // Compared as text; pieces read before a fault stay in m_candidates, e.g. "3,4,3" keeps 3
        // and 4 and reports 3 as repeated.
        if (seen.contains(piece)) {
            add(QStringLiteral("候选题号 %1 重复").arg(piece));
            ok = false;
            break;
        }
        seen << piece;
        m_candidates.insert(n);
    }
    if (ok && seen.size() < 2)
        add(QStringLiteral("只有 %1 个候选题号，至少应有 2 个").arg(seen.size()));
    const QString defaultItem = textAttr(s, "DefaultItem");
    // DefaultItem is matched against the pieces as typed, so it must be spelled as it appears in
    // Items.
    if (ok && !seen.contains(defaultItem))
        add(QStringLiteral("默认题号“%1”不在候选题号 %2 中").arg(defaultItem, itemsText));
    QRect r;
    if (area(s, &r))
        markSize(s, "MarkPointWidth", "MarkPointHeight", r, QStringLiteral("涂点大小"));
}

void Checker::checkSubject(const XMLElement *s, QSet<int> &blockNumbers)
{
    if (isKind(s, "OptionalSubject")) {
        m_optionalMembers << s;
        m_memberPlaces << qMakePair(m_page, m_section);
    }
    int id = 0;
    if (numberIn(s, "SubjectSectionID", 1, INT_MAX, &id, QStringLiteral("块号"))) {
        // The repeated number is told once per repetition; inserting it again changes nothing.
        if (blockNumbers.contains(id))
            add(QStringLiteral("块号 %1 在本页重复").arg(id));
        blockNumbers.insert(id);
    }
    area(s);
}

void Checker::checkSubjectConfig(const XMLElement *config)
{
    int position = 0;
    for (const XMLElement *item = config->FirstChildElement("Item"); item && !full();
         item = item->NextSiblingElement()) {
        ++position;
        const QString alias = textAttr(item, "Alias");
        // Scoring problems belong to the document, not a page, so m_page is cleared and the item's
        // position is stored in configItem.
        auto tell = [&](const QString &why) {
            m_page = 0;
            add(QStringLiteral("主观题评分设置第 %1 题（%2）：%3").arg(position).arg(alias, why), position);
        };
        // Pages and Sections are parallel lists: the k-th page goes with the k-th block number.
        // Example: Pages="1,2", Sections="3" differ in count and the item is reported once.
        const QStringList pages = textAttr(item, "Pages").split(QLatin1Char(','));
        const QStringList sections = textAttr(item, "Sections").split(QLatin1Char(','));
        if (pages.size() != sections.size()) {
            tell(QStringLiteral("页码“%1”与块号“%2”个数不同").arg(textAttr(item, "Pages"), textAttr(item, "Sections")));
            continue;
        }
        for (int k = 0; k < pages.size(); ++k) {
            int page = 0, block = 0;
            if (!strictInt(pages.at(k), &page) || !strictInt(sections.at(k), &block)) {
                tell(QStringLiteral("页码“%1”或块号“%2”不是整数").arg(pages.at(k), sections.at(k)));
                // Only the first bad pair of an item is told.
                break;
            }
            // value() yields an empty set for a page that was never walked, so a page number past
            // the last page is reported as having no such block.
            if (!m_blocksByPage.value(page).contains(block)) {
                tell(QStringLiteral("第%1页没有块号为 %2 的主观题").arg(page).arg(block));
                break;
            }
        }
    }
}

} // namespace

QVector<Problem> check(const tinyxml2::XMLDocument &doc, int limit, Scoring scoring)
{
    // A limit below 1 becomes 1, so a failing document always yields at least one problem.
    Checker checker(qMax(1, limit), scoring);
    checker.run(doc);
    return checker.problems;
}

QString markSizeProblem(const QString &what, int width, int height, const QSize &area)
{
    if (width <= 0 || height <= 0)
        return QStringLiteral("%1 %2×%3，应大于 0").arg(what).arg(width).arg(height);
    // An invalid area skips the fit test, leaving only the positivity rule.
    if (area.isValid() && (width > area.width() || height > area.height()))
        return QStringLiteral("%1 %2×%3 大于区域 %4×%5")
            .arg(what).arg(width).arg(height).arg(area.width()).arg(area.height());
    return QString();
}

QString listProblems(const QVector<Problem> &problems, int limit)
{
    QStringList lines;
    for (int i = 0; i < problems.size() && i < limit; ++i)
        lines << problems.at(i).text;
    // Example: 25 problems with a limit of 20 give 20 lines and a last line counting the other 5.
    if (problems.size() > limit)
        lines << QStringLiteral("……另有 %1 处").arg(problems.size() - limit);
    return lines.join(QLatin1Char('\n'));
}

} // namespace TemplateRules
