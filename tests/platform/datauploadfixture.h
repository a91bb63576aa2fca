/*
 * Reads zip archives from bytes or from a file into name and content pairs, fakes the platform's
 * two upload endpoints for one exam on a PlatformSimulator, and fills a MainWindow with a fixed
 * exam layout and result rows. RecordPlatform keeps its scripted replies, lock flag, stored
 * records and every data post in one mutex-guarded State. The registered handlers and the
 * test-side accessors share that State. The data handler unpacks the posted "file" part with
 * zipEntries and turns its lines into records, which the record handler then reports back.
 * addResultRow places cells through the result columns that layOutExam's buildResultHeaders call
 * sets up.
 */
#pragma once
// Helpers of the results upload tests: zips read in memory, a stand-in for
// the platform's upload record and data store on the simulator, and an exam
// laid out in a real main window.

#include "mainwindow.h"
#include "mytablewidgetresult.h"
#include "platformsimulator.h"

#include <JlCompress.h>
#include <quazip.h>
#include <quazipfile.h>

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>

#include <memory>
#include <optional>

namespace UploadFixture {

// One archive member: its name as stored in the zip and the bytes read back from it.
struct ZipEntry {
    QString name;
    QByteArray content;
};

// Every entry of a zip held in memory; empty when it is no zip.
inline QList<ZipEntry> zipEntries(const QByteArray &zip)
{
    QList<ZipEntry> entries;
    QBuffer buffer;
    buffer.setData(zip);
    QuaZip archive(&buffer);
    if (!archive.open(QuaZip::mdUnzip))
        return entries;
    // goToFirstFile is false for an archive with no members, so an empty zip gives an empty list,
    // the same as bytes that are no zip.
    for (bool more = archive.goToFirstFile(); more; more = archive.goToNextFile()) {
        QuaZipFile file(&archive);
        // One member that can't be opened drops the whole result, so callers never get a partial
        // list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        entries.append({archive.getCurrentFileName(), file.readAll()});
    }
    return entries;
}

// Same as zipEntries for a zip on disk; an unreadable path also gives an empty list, so it can't
// be told apart from an empty or broken archive.
inline QList<ZipEntry> zipEntriesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return zipEntries(file.readAll());
}

// The platform's side of one exam: the records uploaded so far, answered
// through "/<type>/<code>/client/upload-record" and stored by
// "/<type>/<code>/client/data" the way a platform would. Replies can be
// scripted instead; the handlers run on the simulator's thread.
class RecordPlatform {
public:
    // What the data handler saw in one request, kept even when the reply was scripted or refused.
    struct Post {
        QList<PlatformSimulator::Part> parts;
        QByteArray userAgent;
        QList<ZipEntry> entries; // of the "file" part
    };

    // Registers both handlers on sim right away, so the paths answer as soon as the object exists.
    RecordPlatform(PlatformSimulator &sim, const QString &type, const QString &code)
        : m_state(std::make_shared<State>())
    {
        recordPath = QStringLiteral("/%1/%2/client/upload-record").arg(type, code);
        dataPath = QStringLiteral("/%1/%2/client/data").arg(type, code);
        // The handlers capture this shared pointer by value instead of this, so they keep working
        // on the same State even if the RecordPlatform is gone first.
        const std::shared_ptr<State> state = m_state;
        sim.setHandler(recordPath, [state](const PlatformSimulator::Request &) {
            QMutexLocker lock(&state->mutex);
            // Precedence: a scripted reply beats the lock, the lock beats stored records, and only
            // with none of them does the platform answer 200.
            if (state->recordReply)
                return *state->recordReply;
            if (state->locked) {
                return PlatformSimulator::json(QJsonObject{
                    {QStringLiteral("code"), 500},
                    {QStringLiteral("message"), QJsonObject{{QStringLiteral("ip"), QStringLiteral("10.0.0.8")},
                                                            {QStringLiteral("created_at"),
                                                             QStringLiteral("2025-06-01 08:30:00")}}}});
            }
            // Code 201 lists the stored student ids in QMap key order, e.g. records "7" and "12"
            // give "[12,7]" because string keys sort character by character.
            if (!state->records.isEmpty()) {
                return PlatformSimulator::json(QJsonObject{
                    {QStringLiteral("code"), 201},
                    {QStringLiteral("message"),
                     QStringLiteral("[%1]").arg(QStringList(state->records.keys()).join(QLatin1Char(',')))}});
            }
            return PlatformSimulator::json(
                QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("message"), QStringLiteral("ok")}});
        });
        // Runs on the simulator's thread; the zip is unpacked before the mutex is taken, so
        // test-side reads aren't held up by it.
        sim.setHandler(dataPath, [state](const PlatformSimulator::Request &request) {
            Post post;
            post.parts = request.parts;
            post.userAgent = request.headers.value("user-agent");
            const PlatformSimulator::Part *file = request.part(QStringLiteral("file"));
            if (file)
                post.entries = zipEntries(file->body);
            QMutexLocker lock(&state->mutex);
            // The post is appended before any reply is chosen, so posts() also counts refused and
            // scripted uploads.
            state->posts.append(post);
            if (state->dataReply)
                return *state->dataReply;
            // A missing file part, bytes that are no zip, or a zip with zero or several members
            // all get 422 and leave the records untouched.
            if (post.entries.size() != 1) {
                return PlatformSimulator::json(QJsonObject{{QStringLiteral("code"), 422},
                                                           {QStringLiteral("msg"), QStringLiteral("one file please")}});
            }
            // Deletions happen before the new lines are read, so an id that is both removed and
            // re-uploaded ends up stored; removing an id that isn't stored does nothing.
            const QString remove = request.field(QStringLiteral("student_ids_need_delete"));
            if (!remove.isEmpty()) {
                for (const QString &id : remove.split(QLatin1Char(',')))
                    state->records.remove(id);
            }
            // The single member is read as JSON lines: each non-empty line is one record keyed by
            // its student_id, and a later line replaces an earlier one with the same id.
            for (const QByteArray &line : post.entries.first().content.split('\n')) {
                if (line.isEmpty())
                    continue;
                const QJsonObject record = QJsonDocument::fromJson(line).object();
                // toString gives an empty key for a line that isn't a JSON object and for a
                // numeric student_id, so such records all land under one empty id.
                state->records.insert(record.value(QStringLiteral("student_id")).toString(), record);
            }
            return PlatformSimulator::json(
                QJsonObject{{QStringLiteral("code"), 200}, {QStringLiteral("msg"), QStringLiteral("ok")}});
        });
    }

    // A scripted reply stays in force for every later request to that path.
    void scriptRecordReply(const PlatformSimulator::Reply &reply)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->recordReply = reply;
    }
    void scriptDataReply(const PlatformSimulator::Reply &reply)
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->dataReply = reply;
    }
    // Another client has uploaded this exam.
    void lock()
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->locked = true;
    }
    // Seeds a record as if it had been uploaded earlier; even the default empty object counts
    // toward the 201 reply.
    void storeRecord(const QString &studentId, const QJsonObject &record = {})
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->records.insert(studentId, record);
    }
    // Returns the map by value under the mutex, so the test can read it while the simulator thread
    // keeps handling requests.
    QMap<QString, QJsonObject> records() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->records;
    }
    QList<Post> posts() const
    {
        QMutexLocker lock(&m_state->mutex);
        return m_state->posts;
    }

    // Full paths the handlers answer, e.g. type "school" and code "S01" give
    // "/school/S01/client/upload-record".
    QString recordPath;
    QString dataPath;

private:
    // Everything the handlers and accessors touch; every read and write goes through mutex.
    struct State {
        QMutex mutex;
        std::optional<PlatformSimulator::Reply> recordReply;
        std::optional<PlatformSimulator::Reply> dataReply;
        bool locked = false;
        QMap<QString, QJsonObject> records;
        QList<Post> posts;
    };
    std::shared_ptr<State> m_state;
};

// One result cell: its text and the two data roles; rows name only the
// parts they need ({"8.00"}).
struct CellSpec {
    // Defaults are invalid QVariants, which addResultRow leaves off the item rather than storing.
    CellSpec(const QString &cellText = QString(), const QVariant &role1 = QVariant(), const QVariant &role2 = QVariant())
        : text(cellText), data1(role1), data2(role2)
    {
    }
    QString text;
    QVariant data1;
    QVariant data2;
};

// A two-page exam: objective questions 1 to 3 (keys worth 2, 3 and 5),
// subjective blocks 1-1 and 2-3, one optional group choosing between
// candidate 21 (question 31, worth 4) and 22 (question 32, worth 6, and
// block 2-5); whole-sheet columns when asked.
inline void layOutExam(MainWindow &w, bool entireSheet, const QString &defaultCandidate = QStringLiteral("21"))
{
    w.pagesPerSheet = 2;
    w.entireSheetUpload = entireSheet;
    w.objectItems.clear();
    // All three objective items sit on page 1 with four options each.
    for (int item = 1; item <= 3; ++item) {
        ObjectItem o;
        o.page = 1;
        o.item = item;
        o.optionCount = 4;
        w.objectItems.append(o);
    }
    w.subjectSections = {SubjectSection{1, 1, QRect()}, SubjectSection{2, 3, QRect()}};
    OptionalGroup group;
    group.page = 2;
    group.items = QStringList{QStringLiteral("21"), QStringLiteral("22")};
    group.defaultItem = defaultCandidate;
    w.optionalGroups = {group};
    OptionalObjectItem q31;
    q31.page = 2;
    q31.item = 31;
    q31.optional = 21;
    // q32 starts as a copy of q31 so it shares page 2, then takes its own item and candidate.
    OptionalObjectItem q32 = q31;
    q32.item = 32;
    q32.optional = 22;
    w.optionalObjectItems = {q31, q32};
    // Block 5 on page 2 belongs only to candidate 22, so it counts only when 22 is chosen.
    OptionalSubjectSection block;
    block.optional = 22;
    block.page = 2;
    block.sectionId = 5;
    w.optionalSubjectSections = {block};

    // Builds a key with every other AnswerSetting field at its default; "BD" names two options.
    auto key = [](int item, const char *answer, float score) {
        AnswerSetting s;
        s.itemId = item;
        s.answer = QString::fromLatin1(answer);
        s.score = score;
        return s;
    };
    w.answerSettings = {key(1, "A", 2.0f), key(2, "BD", 3.0f), key(3, "C", 5.0f)};
    w.optionalAnswerSettings = {key(31, "D", 4.0f), key(32, "AB", 6.0f)};
    // Called after every item, group and key is set, so the headers it builds can reflect them;
    // addResultRow finds its columns through these headers.
    w.buildResultHeaders();
}

// Appends a result row: the code cell with the platform id, then the cells
// named by their column keys.
inline int addResultRow(MainWindow &w, const QString &code, int studentId, const QMap<QString, CellSpec> &cells = {},
                        const QStringList &pagePaths = {})
{
    MyTableWidgetResult *table = w.tableWidgetResults;
    // The new row goes at the end, and its index is returned so the test can address its cells.
    const int row = table->rowCount();
    table->insertRow(row);
    auto *codeItem = new QTableWidgetItem(code);
    // On the code cell, UserRole+1 holds the platform's student id, and UserRole+2 holds the page
    // paths, or false when none are given.
    codeItem->setData(Qt::UserRole + 1, studentId);
    codeItem->setData(Qt::UserRole + 2, pagePaths.isEmpty() ? QVariant(false) : QVariant(pagePaths));
    table->setItem(row, 0, codeItem);
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        const int column = w.resultColumnOf(it.key());
        // Keys that name no column in the current headers are dropped silently.
        if (column < 0)
            continue;
        auto *item = new QTableWidgetItem(it.value().text);
        if (it.value().data1.isValid())
            item->setData(Qt::UserRole + 1, it.value().data1);
        if (it.value().data2.isValid())
            item->setData(Qt::UserRole + 2, it.value().data2);
        table->setItem(row, column, item);
    }
    return row;
}

// Builds a roster entry from four fields; other StudentInfo members keep their defaults.
inline StudentInfo student(const QString &code, const QString &name, const QString &className, int id)
{
    StudentInfo s;
    s.code = code;
    s.realname = name;
    s.className = className;
    s.id = id;
    return s;
}

} // namespace UploadFixture
