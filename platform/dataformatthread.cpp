/*
 * DataFormatInput::take copies what the upload needs from the exam window and its result table
 * into a plain value, so the worker later reads no widgets; setSources must run before
 * runDataFormat. writeAndZip checks the two identifiers, makes the data folder, removes an old zip
 * and checks every kept row's image links before it writes anything. It then writes one compact
 * JSON record per kept row through QSaveFile, zips the same bytes in memory, deletes the text file
 * and puts the zip in place through SavedFile::replace. runDataFormat reports the zip path, or the
 * reason and an empty path.
 */
#include "dataformatthread.h"

#include "dialoguploaddata.h"
#include "examsession.h"
#include "myupload.h"
#include "platformrequest.h"
#include "savedfile.h"

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTableWidget>

// ---------------------------------------------------------------- input

DataFormatInput DataFormatInput::take(const ExamSession &window, const QStringList &idsToLeaveOut)
{
    DataFormatInput in;
    in.dataFolder = DataFormatThread::dataFolder();
    in.customerCode = window.customerCode;
    in.examId = window.examId;
    in.answerSettings = window.answerSettings;
    in.optionalAnswerSettings = window.optionalAnswerSettings;
    in.subjectSections = window.templateModel.subjectSections;
    in.optionalSubjectSections = window.templateModel.optionalSubjectSections;
    in.optionalGroups = window.templateModel.optionalGroups;
    in.optionalObjectItems = window.templateModel.optionalObjectItems;
    in.entireSheetUpload = window.entireSheetUpload;
    in.pagesPerSheet = window.templateModel.pagesPerSheet;
    in.columnKeys = window.resultHeaders;
    in.idsToLeaveOut = idsToLeaveOut;

    // Cells are appended, never written through an index: every write lands
    // in storage the vector itself has grown.
    const QTableWidget *table = window.resultTable();
    // Every row gets exactly columnCount cells, so a column index found by key addresses the same
    // column in each row.
    const int rowCount = table->rowCount();
    const int columnCount = table->columnCount();
    in.rows.reserve(rowCount);
    for (int r = 0; r < rowCount; ++r) {
        QVector<Cell> row;
        row.reserve(columnCount);
        for (int c = 0; c < columnCount; ++c) {
            Cell cell;
            // A table position without an item stays a Cell with present false; cell() and
            // studentIdOf treat it as missing, not as empty text.
            if (const QTableWidgetItem *item = table->item(r, c)) {
                cell.present = true;
                cell.text = item->text();
                cell.data1 = item->data(Qt::UserRole + 1);
                cell.data2 = item->data(Qt::UserRole + 2);
            }
            row.append(cell);
        }
        in.rows.append(row);
    }
    return in;
}

const DataFormatInput::Cell *DataFormatInput::cell(int row, const QString &key) const
{
    // Null for a row or column out of range and for an absent cell, so callers test the pointer
    // rather than the text.
    const int column = columnOf(key);
    if (row < 0 || row >= rows.size() || column < 0 || column >= rows[row].size())
        return nullptr;
    const Cell &c = rows[row][column];
    return c.present ? &c : nullptr;
}

QString DataFormatInput::studentIdOf(int row) const
{
    // The student id is column 0's UserRole+1 data, not its shown text; badLinkOf shows that text
    // instead.
    if (row < 0 || row >= rows.size() || rows[row].isEmpty() || !rows[row][0].present)
        return QString();
    return rows[row][0].data1.toString();
}

float DataFormatInput::objectTotalFullScore() const
{
    // Each fixed setting's score is added, then for each optional group the optional settings of
    // items whose optional number equals the group's default. Example: fixed scores 2 and 2,
    // default "1", an item with optional 1 and item 5, a setting for item 5 scoring 3: 7.
    float sum = 0.0f;
    for (const AnswerSetting &setting : answerSettings)
        sum += setting.score;
    for (const OptionalGroup &group : optionalGroups) {
        // A default that is not a number reads as 0.
        const int defaultItem = group.defaultItem.toInt();
        for (const OptionalObjectItem &item : optionalObjectItems) {
            if (item.optional != defaultItem)
                continue;
            for (const AnswerSetting &setting : optionalAnswerSettings) {
                if (setting.itemId == item.item)
                    sum += setting.score;
            }
        }
    }
    return sum;
}

QByteArray DataFormatInput::recordOf(int row, const QString &fullScore) const
{
    QJsonObject record;
    record.insert(QStringLiteral("student_id"), studentIdOf(row));

    // With no total cell the score is written as an empty string, not left out.
    const Cell *total = cell(row, QStringLiteral("客观题总分"));
    record.insert(QStringLiteral("object_total_score"),
                  QJsonObject{{QStringLiteral("object_total_full_score"), fullScore},
                              {QStringLiteral("object_total_score"), total ? total->text : QString()}});

    // "object" is present only when some answer setting exists; each entry comes from the column
    // named by the item id's number, and items without a cell are skipped.
    if (!answerSettings.isEmpty() || !optionalAnswerSettings.isEmpty()) {
        QJsonArray objects;
        for (const QVector<AnswerSetting> *keys : {&answerSettings, &optionalAnswerSettings}) {
            for (const AnswerSetting &setting : *keys) {
                const Cell *c = cell(row, QString::number(setting.itemId));
                if (!c)
                    continue;
                objects.append(QJsonObject{{QStringLiteral("id"), setting.itemId},
                                           {QStringLiteral("answer"), setting.answer},
                                           {QStringLiteral("mark"), c->text},
                                           {QStringLiteral("score"), c->data1.toString()},
                                           {QStringLiteral("full_score"), c->data2.toString()}});
            }
        }
        record.insert(QStringLiteral("object"), objects);
    }

    if (!subjectSections.isEmpty() || !optionalSubjectSections.isEmpty()) {
        QJsonArray subjects;
        // Subject columns are named "page-section", e.g. page 2 section 3 reads column "2-3"; its
        // UserRole+2 data is the image path.
        auto add = [&](int page, int section) {
            const Cell *c = cell(row, QStringLiteral("%1-%2").arg(page).arg(section));
            if (!c)
                return;
            subjects.append(QJsonObject{{QStringLiteral("page"), page},
                                        {QStringLiteral("section"), section},
                                        {QStringLiteral("path"), c->data2.toString()}});
        };
        for (const SubjectSection &s : subjectSections)
            add(s.page, s.sectionId);
        for (const OptionalSubjectSection &s : optionalSubjectSections)
            add(s.page, s.sectionId);
        record.insert(QStringLiteral("subject"), subjects);
    }

    if (!optionalGroups.isEmpty()) {
        QJsonArray chosen;
        for (const OptionalGroup &group : optionalGroups) {
            for (const QString &name : group.items) {
                const Cell *c = cell(row, QStringLiteral("o-") + name);
                // An optional item counts as chosen only when its "o-" column shows the check
                // mark.
                if (c && c->text == QStringLiteral("√"))
                    chosen.append(name);
            }
        }
        record.insert(QStringLiteral("optional"), chosen);
    }

    if (entireSheetUpload) {
        QJsonArray sheets;
        // Whole-sheet columns run "e-1" to "e-N" for N pages per sheet; only checked pages are
        // listed.
        for (int page = 1; page <= pagesPerSheet; ++page) {
            const Cell *c = cell(row, QStringLiteral("e-%1").arg(page));
            if (c && c->text == QStringLiteral("√"))
                sheets.append(QJsonObject{{QStringLiteral("page"), page}, {QStringLiteral("path"), c->data2.toString()}});
        }
        record.insert(QStringLiteral("entire_sheet"), sheets);
    }

    // Compact output lists the members in ascending key order.
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

bool DataFormatInput::leftOut(int row) const
{
    // With no ids to leave out no row's id is even looked up.
    return !idsToLeaveOut.isEmpty() && idsToLeaveOut.contains(studentIdOf(row));
}

QString DataFormatInput::badLinkOf(int row) const
{
    // These are the same columns recordOf takes image paths from, so every path that would be
    // uploaded is checked.
    QStringList keys;
    for (const SubjectSection &s : subjectSections)
        keys << QStringLiteral("%1-%2").arg(s.page).arg(s.sectionId);
    for (const OptionalSubjectSection &s : optionalSubjectSections)
        keys << QStringLiteral("%1-%2").arg(s.page).arg(s.sectionId);
    if (entireSheetUpload) {
        for (int page = 1; page <= pagesPerSheet; ++page)
            keys << QStringLiteral("e-%1").arg(page);
    }
    for (const QString &key : qAsConst(keys)) {
        const Cell *c = cell(row, key);
        const QString link = c ? c->data2.toString() : QString();
        // An empty link is not checked; a non-empty answer from linkProblem stops at the first bad
        // link, in column order.
        const QString problem = link.isEmpty() ? QString() : MyUpload::linkProblem(link);
        if (!problem.isEmpty()) {
            // The message gives the row 1-based and column 0's shown text as the exam number.
            const Cell *code = row < rows.size() && !rows[row].isEmpty() && rows[row][0].present ? &rows[row][0] : nullptr;
            return QStringLiteral("第%1行（考号 %2）列 %3 的图片链接不可用（%4）：%5\n请重新上传该图片后再上传数据。")
                .arg(row + 1)
                .arg(code ? code->text : QString(), key, problem, link);
        }
    }
    return QString();
}

// ---------------------------------------------------------------- worker

namespace {

// The zip of one file, made in memory so that it reaches the disk through
// the same checked replacement as the file; empty, with the reason, when it
// cannot be made.
QByteArray zipOf(const QString &filePath, const QByteArray &bytes, QString *why)
{
    QByteArray out;
    QBuffer buffer(&out);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate)) {
        *why = QStringLiteral("ZIP 错误 %1").arg(zip.getZipError());
        return QByteArray();
    }
    QuaZipFile entry(&zip);
    // The archive holds one entry named by the file's name without its folder, written from the
    // given bytes rather than read from disk.
    const bool written = entry.open(QIODevice::WriteOnly, QuaZipNewInfo(QFileInfo(filePath).fileName(), filePath))
        && entry.write(bytes) == bytes.size();
    entry.close();
    // The entry's error is taken before the archive closes; the first of entry and archive errors
    // is the one reported.
    const int entryError = entry.getZipError();
    zip.close();
    if (!written || entryError != ZIP_OK || zip.getZipError() != ZIP_OK) {
        *why = QStringLiteral("ZIP 错误 %1").arg(entryError != ZIP_OK ? entryError : zip.getZipError());
        return QByteArray();
    }
    return out;
}

} // namespace

DataFormatThread::DataFormatThread(QObject *parent) : QObject(parent) {}

void DataFormatThread::setSources(ExamSession *window, DialogUploadData *uploadDialog)
{
    mainWindow = window;
    dialog = uploadDialog;
    // Each call replaces the snapshot; without a dialog no id is left out.
    m_input = DataFormatInput::take(*window, uploadDialog ? uploadDialog->idsToLeaveOut : QStringList());
}

namespace {
QString &dataFolderOverride()
{
    // Empty means the folder beside the program is used.
    static QString folder;
    return folder;
}
} // namespace

QString DataFormatThread::dataFolder()
{
    if (!dataFolderOverride().isEmpty())
        return dataFolderOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/data");
}

void DataFormatThread::setDataFolderForTesting(const QString &folder)
{
    dataFolderOverride() = folder;
}

QString DataFormatThread::dataFilePath(const QString &folder, const QString &customerCode, const QString &examId)
{
    // Example: code "C1", exam "E2" gives folder + "/C1-E2.txt"; the zip differs only in its
    // extension.
    return folder + QStringLiteral("/%1-%2.txt").arg(customerCode, examId);
}

QString DataFormatThread::zipFilePath(const QString &folder, const QString &customerCode, const QString &examId)
{
    return folder + QStringLiteral("/%1-%2.zip").arg(customerCode, examId);
}

void DataFormatThread::runDataFormat()
{
    QString reason;
    const QString zip = writeAndZip(reason);
    if (zip.isEmpty())
        emit failedDataFormat(reason);
    // Emitted on failure too, then with an empty path, right after failedDataFormat.
    emit finishedDataFormat(zip);
}

QString DataFormatThread::writeAndZip(QString &reason)
{
    // Only the snapshot is read, so a table edited meanwhile does not change this run.
    const DataFormatInput &in = m_input;
    // Both values become a file name.
    if (!PlatformRequest::isSafeIdentifier(in.customerCode) || !PlatformRequest::isSafeIdentifier(in.examId)) {
        reason = QStringLiteral("客户代码或考试编号含有不能用于文件名的字符（只允许字母、数字、“-”和“_”）。");
        return QString();
    }
    if (!QDir().mkpath(in.dataFolder)) {
        reason = QStringLiteral("无法创建数据文件夹：%1").arg(QDir::toNativeSeparators(in.dataFolder));
        return QString();
    }
    const QString textPath = dataFilePath(in.dataFolder, in.customerCode, in.examId);
    const QString zipPath = zipFilePath(in.dataFolder, in.customerCode, in.examId);
    // A zip left from an earlier run must never stand in for this one.
    if (QFileInfo::exists(zipPath) && !QFile::remove(zipPath)) {
        reason = QStringLiteral("无法删除旧的数据压缩文件：%1").arg(QDir::toNativeSeparators(zipPath));
        return QString();
    }

    // A link that points elsewhere never reaches the platform.
    for (int row = 0; row < in.rows.size(); ++row) {
        if (in.leftOut(row))
            continue;
        reason = in.badLinkOf(row);
        if (!reason.isEmpty())
            return QString();
    }

    // The file reaches the disk whole or not at all: one cut short by a full
    // disk is never zipped and uploaded.
    const QString cannotWrite = QStringLiteral("无法写入数据文件：%1\n%2");
    QSaveFile file(textPath);
    QString why;
    if (!SavedFile::open(file, &why)) {
        reason = cannotWrite.arg(QDir::toNativeSeparators(textPath), why);
        return QString();
    }
    QByteArray records;
    bool fullScoreKnown = false;
    QString fullScore;
    for (int row = 0; row < in.rows.size(); ++row) {
        if (in.leftOut(row))
            continue;
        // Worked out once and only if some row is kept; two decimals, e.g. 7 gives "7.00".
        if (!fullScoreKnown) {
            fullScore = QString::number(double(in.objectTotalFullScore()), 'f', 2);
            fullScoreKnown = true;
        }
        const QByteArray line = in.recordOf(row, fullScore) + '\n';
        // A short write discards the temporary file; cancel's answer becomes the reason.
        if (file.write(line) != line.size()) {
            reason = cannotWrite.arg(QDir::toNativeSeparators(textPath), SavedFile::cancel(file));
            return QString();
        }
        // The same bytes are kept in memory so the zip is made without reading the file back.
        records += line;
        // Progress is the row index plus one, rows left out included, so it can jump.
        emit setDataFormatProgress(row + 1);
    }
    if (!SavedFile::commit(file, &why)) {
        reason = cannotWrite.arg(QDir::toNativeSeparators(textPath), why);
        return QString();
    }

    const QByteArray zip = zipOf(textPath, records, &why);
    // The text file is removed whether or not zipping worked; only the zip is meant to stay.
    QFile::remove(textPath);
    // A zip that could not be made is never written; replace keeps any earlier file whole on
    // failure, though none is left by now.
    if (zip.isEmpty() || !SavedFile::replace(zipPath, zip, &why)) {
        reason = QStringLiteral("数据文件压缩失败：%1\n%2").arg(QDir::toNativeSeparators(zipPath), why);
        return QString();
    }
    return zipPath;
}
