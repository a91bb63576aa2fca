/*
 * Builds the absent-student view from the roster reached through the result table's window.
 * buildTables fills absentStudents with every roster student by code, removes each code found in
 * column 0 of the result table, then groups the rest by class into one tab for all and one tab per
 * class. exportAbsentList asks for a path, and saveAbsentList writes absentStudents to it in code
 * order through SavedFile::replace.
 */
#include "dialogabsentstudentstat.h"
#include "ui_dialogabsentstudentstat.h"

#include "examroster.h"
#include "messagebox.h"
#include "savedfile.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QStringList>
#include <QTableWidget>

DialogAbsentStudentStat::DialogAbsentStudentStat(QWidget *parent, QTableWidget *resultTable)
    : QDialog(parent), resultTable(resultTable), ui(new Ui::DialogAbsentStudentStat)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // removeTab does not delete the page widget, so each tab the form brings is removed and
    // deleted; afterwards only the tables buildTables adds remain.
    while (ui->tabWidget->count() > 0) {
        QWidget *placeholder = ui->tabWidget->widget(0);
        ui->tabWidget->removeTab(0);
        delete placeholder;
    }
    buildTables();
    connect(ui->pushButtonExport, &QPushButton::clicked, this, &DialogAbsentStudentStat::exportAbsentList);
    connect(ui->pushButtonOK, &QPushButton::clicked, this, &DialogAbsentStudentStat::accept);
}

DialogAbsentStudentStat::~DialogAbsentStudentStat()
{
    delete ui;
}

QTableWidget *DialogAbsentStudentStat::newTable(const QList<StudentInfo> &students) const
{
    // The table has no parent here; addTab in buildTables reparents it to the tab widget, which
    // then owns it. An empty list gives a table with headers only.
    auto *table = new QTableWidget(students.size(), 3);
    table->setHorizontalHeaderLabels({QStringLiteral("班级"), QStringLiteral("姓名"), QStringLiteral("考号")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int row = 0; row < students.size(); ++row) {
        const StudentInfo &student = students.at(row);
        table->setItem(row, 0, new QTableWidgetItem(student.className));
        table->setItem(row, 1, new QTableWidgetItem(student.realname));
        table->setItem(row, 2, new QTableWidgetItem(student.code));
    }
    table->resizeColumnsToContents();
    return table;
}

void DialogAbsentStudentStat::buildTables()
{
    // The roster is used only when the table's top-level window also implements ExamRoster; with
    // no table or another window absentStudents stays empty, the names stay empty, and only the
    // tab "全部-0" appears.
    const auto *roster = resultTable ? dynamic_cast<const ExamRoster *>(resultTable->window()) : nullptr;
    absentStudents.clear();
    if (roster) {
        m_gradeName = roster->rosterGradeName();
        m_subjectName = roster->rosterSubjectName();
        // Inserted last to first: the students of one code then come in the
        // roster's order.
        const QList<StudentInfo> &students = roster->rosterStudents();
        for (auto it = students.crbegin(); it != students.crend(); ++it)
            absentStudents.insert(it->code, *it);
    }
    if (resultTable) {
        // QMultiMap::remove drops every entry with that code, each student of a repeated code too;
        // a row with no item in column 0 removes nothing.
        for (int row = 0; row < resultTable->rowCount(); ++row) {
            if (const QTableWidgetItem *cell = resultTable->item(row, 0))
                absentStudents.remove(cell->text());
        }
    }

    // Classes in the order of their smallest absent code.
    QStringList classes;
    QMap<QString, QList<StudentInfo>> byClass;
    // absentStudents iterates in code order, so each class is listed when its first code appears.
    // Example: 001 in B, 002 in A, 003 in B gives classes [B, A] and the all-tab order 001, 003,
    // 002.
    for (const StudentInfo &student : qAsConst(absentStudents)) {
        if (!byClass.contains(student.className))
            classes << student.className;
        byClass[student.className] << student;
    }

    QList<StudentInfo> all;
    for (const QString &className : qAsConst(classes))
        all += byClass.value(className);
    // Each tab title carries its row count, e.g. "全部-3" for three absent students and "B-2" for
    // class B above.
    ui->tabWidget->addTab(newTable(all), QStringLiteral("全部-%1").arg(all.size()));
    for (const QString &className : qAsConst(classes)) {
        const QList<StudentInfo> &students = byClass[className];
        ui->tabWidget->addTab(newTable(students), className + QStringLiteral("-%1").arg(students.size()));
    }
}

bool DialogAbsentStudentStat::saveAbsentList(const QString &path, QString *error) const
{
    QByteArray text;
    // The file follows absentStudents, not the tabs: the example above is written as 001, 002,
    // 003.
    for (auto it = absentStudents.cbegin(); it != absentStudents.cend(); ++it)
        text += QStringLiteral("%1\t%2\t%3\n").arg(it->className, it->realname, it->code).toLocal8Bit();
    return SavedFile::replace(path, text, error);
}

void DialogAbsentStudentStat::exportAbsentList()
{
    // The names come from the platform: no folder separators in a suggestion.
    auto plain = [](QString name) { return name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_')); };
    // Grade and subject are joined with underscores, e.g. "高一" and "数学" give "/高一_数学_缺考名单"; empty
    // names still leave both underscores.
    const QString suggested = QStringLiteral("/") + plain(m_gradeName) + QStringLiteral("_") + plain(m_subjectName)
                              + QStringLiteral("_") + QStringLiteral("缺考名单");
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("保存缺考名单"), suggested,
                                                      QStringLiteral("文本文件(*.txt);"));
    // An empty path means the operator cancelled the file dialog; nothing is written.
    if (path.isEmpty())
        return;
    QString error;
    // On failure the warning shows the path and the reason, and the success message is skipped.
    if (!saveAbsentList(path, &error)) {
        MessageBox::warning(this, QStringLiteral("提示"),
                            QStringLiteral("保存缺考名单失败：") + path + QStringLiteral("\n") + error);
        return;
    }
    MessageBox::information(this, QStringLiteral("提示"), QStringLiteral("已保存至：") + path);
}
