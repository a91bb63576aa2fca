/*
 * Helpers shared by the section parameter dialogs: they read the section list from the dialog's
 * parent host, fill table, combo and list widgets from it, and check typed numbers against those
 * widgets. firstTakenQuestion and blockUses read the filled widgets, not the sections, so they
 * only give useful answers after fillQuestionTable or fillBlocks has run. Both fill functions turn
 * sorting off while adding rows, then turn it on and sort ascending.
 */
#include "sectiondialogcommon.h"

#include "formsize.h"
#include "messagebox.h"
#include "questionsections.h"
#include "sectionhost.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QListWidget>
#include <QScrollBar>
#include <QTableWidget>

namespace SectionDialogs {

QList<MySectionBase *> sections(const QWidget *dialog)
{
    // The cast gives null when the parent is missing or is not a SectionHost, and that case yields
    // an empty list.
    auto *host = dynamic_cast<SectionHost *>(dialog->parentWidget());
    return host ? host->sectionList() : QList<MySectionBase *>();
}

void refuse(QWidget *dialog, const QString &text)
{
    MessageBox::warning(dialog, QStringLiteral("提示"), text, QMessageBox::Ok);
}

int number(const QString &text)
{
    bool ok = false;
    // Base 10 only. Text such as "" or "12a" fails to convert and gives 0, which callers treat as
    // a missing number.
    const int n = text.toInt(&ok, 10);
    return ok ? n : 0;
}

void fixFrame(QDialog *dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    FormSize::fixAtLeastLayout(dialog);
}

void fillOptionCounts(QComboBox *box)
{
    // Entry i is the label for count i+2. The item's data holds the count itself, not the index.
    static const char *const texts[] = {"2(A|B)", "3(A|B|C)", "4(A|B|C|D)", "5(A|B|C|D|E)", "6(A|B|C|D|E|F)",
                                        "7(A|B|C|D|E|F|G)", "8(A|B|C|D|E|F|G|H)", "9(A-I)", "10(A-J)", "11(A-K)",
                                        "12(A-L)", "13(A-M)", "14(A-N)", "15(A-O)", "16(A-P)"};
    box->clear();
    for (int count = 2; count <= 16; ++count)
        box->addItem(QString::fromLatin1(texts[count - 2]), count);
    // Index 2 selects the count 4.
    box->setCurrentIndex(2);
}

namespace {

void addQuestionRow(QTableWidget *table, int item, const QString &direction, int optionCount,
                    const QString &group)
{
    const int row = table->rowCount();
    table->insertRow(row);
    auto *number = new QTableWidgetItem;
    number->setData(Qt::DisplayRole, item);   // an integer, so rows sort as numbers
    table->setItem(row, 0, number);
    table->setItem(row, 1, new QTableWidgetItem(direction));
    table->setItem(row, 2, new QTableWidgetItem(QString::number(optionCount)));
    // Column 3 exists only when withGroup added the fourth header.
    if (table->columnCount() > 3)
        table->setItem(row, 3, new QTableWidgetItem(group));
}

QString directionText(int optionDirection)
{
    // Any nonzero direction gives the first text.
    return optionDirection ? QStringLiteral("竖排") : QStringLiteral("横排");
}

} // namespace

int fillQuestionTable(QTableWidget *table, const QList<MySectionBase *> &sections, bool withGroup)
{
    QStringList headers{QStringLiteral("题号"), QStringLiteral("选项排列"), QStringLiteral("选项个数")};
    if (withGroup)
        headers << QStringLiteral("所属备选题");
    // Sorting stays off while rows are added. Otherwise the table could move a row after
    // insertRow, and the setItem calls that follow would fill the wrong row.
    table->setSortingEnabled(false);
    table->clear();
    table->setRowCount(0);
    table->setColumnCount(headers.size());
    table->setHorizontalHeaderLabels(headers);
    table->verticalHeader()->hide();

    int largest = 0;
    auto add = [&](int item, const QString &direction, int optionCount, const QString &group) {
        addQuestionRow(table, item, direction, optionCount, group);
        largest = qMax(largest, item);
    };
    for (MySectionBase *section : sections) {
        if (auto *plain = qobject_cast<MySectionObject *>(section)) {
            // Every number from ItemStart to ItemEnd inclusive gets a row, so 5..7 gives three
            // rows. A start above the end adds none.
            for (int n = plain->ItemStart; n <= plain->ItemEnd; ++n)
                add(n, directionText(plain->OptionDirection), plain->OptionCount, QString());
        } else if (auto *optional = qobject_cast<MySectionObjectOptional *>(section)) {
            for (int n = optional->ItemStart; n <= optional->ItemEnd; ++n)
                add(n, directionText(optional->OptionDirection), optional->OptionCount,
                    QString::number(optional->Optional));
        } else if (auto *irregular = qobject_cast<MySectionObjectAbnormal *>(section)) {
            // An irregular section is a single question with no direction, so its row shows "-".
            add(irregular->Item, QStringLiteral("-"), irregular->OptionCount,
                irregular->isOptional ? QString::number(irregular->Optional) : QString());
        }
    }
    table->setSortingEnabled(true);
    table->sortItems(0, Qt::AscendingOrder);
    // Every column as wide as its header and numbers, and the table as wide
    // as its columns: no header hides beyond a sideways scroll.
    table->resizeColumnsToContents();
    // The minimum width is both frame edges plus the vertical scroll bar plus every column. For
    // example, frame 1, bar 15 and columns 40, 60 and 60 give 177.
    int width = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < table->columnCount(); ++column)
        width += table->horizontalHeader()->sectionSize(column);
    table->setMinimumWidth(width);
    table->scrollToBottom();
    // The result is 0 when no question rows were added.
    return largest;
}

void fillCandidates(QComboBox *box, const QList<MySectionBase *> &sections)
{
    box->clear();
    for (MySectionBase *section : sections) {
        if (auto *group = qobject_cast<MySectionOptionalItem *>(section)) {
            for (const QString &candidate : group->Items)
                box->addItem(candidate, number(candidate));
        }
    }
}

int firstTakenQuestion(const QTableWidget *table, int first, int last)
{
    int smallest = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem *cell = table->item(row, 0);
        const int n = cell ? cell->data(Qt::DisplayRole).toInt() : 0;
        // Here 0 means nothing found yet. Every row is checked, so row order does not matter. For
        // rows 3, 8 and 5 with the range 4..9, the result becomes 8 and then 5.
        if (n >= first && n <= last && (smallest == 0 || n < smallest))
            smallest = n;
    }
    return smallest;
}

void fillBlocks(QListWidget *list, const QList<MySectionBase *> &sections, int page)
{
    list->setSortingEnabled(false);
    list->clear();
    for (MySectionBase *section : sections) {
        int blockPage = 0;
        int blockNumber = 0;
        // Sections of any other kind add nothing.
        if (auto *plain = qobject_cast<MySectionSubject *>(section)) {
            blockPage = plain->subjectPage;
            blockNumber = plain->SubjectSectionID;
        } else if (auto *optional = qobject_cast<MySectionSubjectOptional *>(section)) {
            blockPage = optional->page;
            blockNumber = optional->SubjectSectionID;
        } else {
            continue;
        }
        if (blockPage != page)
            continue;
        auto *item = new QListWidgetItem;
        // The number is stored as an integer so rows sort numerically, with 2 before 10.
        item->setData(Qt::DisplayRole, blockNumber);
        list->addItem(item);
    }
    list->setSortingEnabled(true);
    // After the ascending sort, the last row holds the largest block number on the page.
    list->sortItems(Qt::AscendingOrder);
}

int blockUses(const QListWidget *list, int blockNumber)
{
    int uses = 0;
    for (int row = 0; row < list->count(); ++row) {
        // Every row with that number is counted, so a number used twice gives 2.
        if (list->item(row)->data(Qt::DisplayRole).toInt() == blockNumber)
            ++uses;
    }
    return uses;
}

} // namespace SectionDialogs
