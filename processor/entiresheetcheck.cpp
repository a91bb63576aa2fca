/*
 * Turns a list of sheets whose whole-sheet images are missing into text for the operator. It
 * builds one line per entry and one advice sentence per distinct cause. From those it makes the
 * two messages used by the data upload's refusal and by the image upload's note.
 */
#include "entiresheetcheck.h"

#include <QSet>

QString MissingEntireSheet::line() const
{
    // Example: code 1001, page 2, reason R and detail D give "考号 1001 第 2 页：R（D）"; page 0 drops
    // the page part, and an empty detail drops the brackets.
    QString text = page > 0 ? QStringLiteral("考号 %1 第 %2 页：%3").arg(code, QString::number(page), reason)
                            : QStringLiteral("考号 %1：%2").arg(code, reason);
    if (!detail.isEmpty())
        text += QStringLiteral("（%1）").arg(detail);
    return text;
}

namespace EntireSheetCheck {

QString lines(const QList<MissingEntireSheet> &missing, int shown)
{
    QStringList out;
    for (const MissingEntireSheet &m : missing) {
        // Checked before a line is added, so the ellipsis appears only when entries remain: with
        // shown 5, six entries give five lines and "……", while five entries give five lines alone.
        if (shown > 0 && out.size() == shown) {
            out << QStringLiteral("……");
            break;
        }
        out << m.line();
    }
    return out.join(QLatin1Char('\n'));
}

QStringList advice(const QList<MissingEntireSheet> &missing)
{
    QStringList out;
    // The set only filters repeats; the output list keeps the causes in order of first appearance.
    QSet<int> told;
    for (const MissingEntireSheet &m : missing) {
        if (told.contains(m.cause))
            continue;
        told.insert(m.cause);
        switch (m.cause) {
        case MissingEntireSheet::NotSaved:
            out << QStringLiteral("请检查磁盘空间和文件夹的写入权限后再上传。");
            break;
        case MissingEntireSheet::PageUnreadable:
            out << QStringLiteral("请把答卷图片放回原处后再上传；找不回的，请重新扫描该学生的答卷并识别处理。");
            break;
        case MissingEntireSheet::NoPageImage:
            out << QStringLiteral("请重新识别处理该学生的答卷后再上传。");
            break;
        case MissingEntireSheet::CodeUnusable:
            out << QStringLiteral("考号只能含有字母、数字、“-”和“_”：请改正考号，重新识别处理该学生的答卷后再上传。");
            break;
        case MissingEntireSheet::NameTaken:
            out << QStringLiteral("请把占用该文件名的文件夹、管道等删除、移走或改名后再上传。");
            break;
        case MissingEntireSheet::ExamIdUnusable:
            out << QStringLiteral("考试编号只能含有字母、数字、“-”和“_”：请在平台上核对本次考试。");
            break;
        }
    }
    return out;
}

QString uploadRefusal(const QList<MissingEntireSheet> &missing, int shown)
{
    // Students are counted by distinct code, so one student with two failing pages counts once
    // while both pages are listed.
    QSet<QString> students;
    for (const MissingEntireSheet &m : missing)
        students.insert(m.code);
    return QStringLiteral("有 %1 位学生的整卷图片没有生成，不能上传数据：\n%2\n%3")
        .arg(QString::number(students.size()), lines(missing, shown), advice(missing).join(QLatin1Char('\n')));
}

QString imageUploadNote(const QList<MissingEntireSheet> &missing)
{
    return QStringLiteral("以下学生的整卷图片仍未生成，本次不会上传：\n%1\n%2")
        .arg(lines(missing), advice(missing).join(QLatin1Char('\n')));
}

} // namespace EntireSheetCheck
