/*
 * Scores objective answers against the key, turns marked letters into sorted answer text, and
 * cleans and checks the roster. scoreObjectiveItem depends on compareAnswerLetters for the
 * letter-subset relation that the MA and TYPE1 rules score. distinctStudents runs before both
 * roster checks, so findRepeatedCodes and findSharedIds group codes that were already trimmed and
 * converted from full-width digits and letters. The two text functions format lists of students
 * for messages. No function keeps state between calls.
 */
#include "answers.h"

#include <QLatin1Char>
#include <QStringList>

#include <algorithm>

float scoreObjectiveItem(QString answer, QString key, bool multiple, float fullScore, int compareType, float partScore)
{
    // Single choice is scored by exact text whatever the compare type says.
    if (!multiple || compareType == SC)
        return answer == key ? fullScore : 0.0f;

    switch (compareType) {
    case MA: {
        // Key "ABC": answer "ABC" gives full score, "AB" gives partScore, and "ABD" or "ABCD" give
        // 0.
        const int relation = compareAnswerLetters(answer, key);
        if (relation == 0)
            return fullScore;
        return relation == 1 ? partScore : 0.0f;
    }
    case TYPE1: {
        const int relation = compareAnswerLetters(answer, key);
        if (relation == 0)
            return fullScore;
        // relation 1 implies a non-empty answer shorter than the key, so the key is not empty.
        if (relation == 1)
            return (fullScore / float(key.length())) * float(answer.length());
        return 0.0f;
    }
    case TYPE2: {
        // Answers of four or more letters score nothing. Shorter ones gain partScore for each
        // letter found in the key, and wrong letters cost nothing: key "AB", answer "AC",
        // partScore 1 gives 1.
        if (answer.length() > 3)
            return 0.0f;
        if (answer == key)
            return fullScore;
        float score = 0.0f;
        for (const QChar letter : answer) {
            if (key.contains(letter))
                score += partScore;
        }
        return score;
    }
    default:
        // TYPE3 and unknown types have no scoring rule: nothing is awarded.
        return 0.0f;
    }
}

int compareAnswerLetters(QString answer, QString key)
{
    // Returns -1 for an empty answer, one longer than the key, or one with a letter the key lacks.
    // Returns 1 for a shorter subset and 0 for a subset of equal length, which means the same
    // letters when each letter appears once.
    if (answer.isEmpty() || answer.length() > key.length())
        return -1;
    for (const QChar letter : answer) {
        if (!key.contains(letter))
            return -1;
    }
    return answer.length() < key.length() ? 1 : 0;
}

bool isAbnormalAnswer(QString answer, bool multiple)
{
    // "X" (nothing marked) is always abnormal, and so is more than one letter on a single-choice
    // item.
    if (answer == QLatin1String("X"))
        return true;
    return !multiple && answer.length() > 1;
}

QChar optionLetter(int index)
{
    // Index 16 gives 'A' again.
    return QChar(ushort('A' + index % kOptionLetterCount));
}

QString normalizeAnswer(QString answer, int optionCount)
{
    // With optionCount 4, "DBB" becomes "BD", while "E" keeps no letter and becomes "X". An 'X'
    // anywhere gives "X" at once.
    QString letters;
    for (const QChar c : answer) {
        const int offset = int(c.unicode()) - int('A');
        if (offset >= 0 && offset < optionCount) {
            if (!letters.contains(c))
                letters.append(c);
        } else if (c == QLatin1Char('X')) {
            return QStringLiteral("X");
        }
    }
    std::sort(letters.begin(), letters.end());
    return letters.isEmpty() ? QStringLiteral("X") : letters;
}

int findStudentIndex(QString code, const StudentHash &roster)
{
    const auto it = roster.constFind(code);
    // A code listed with an id of 0 or below counts as missing, the same as an absent code.
    if (it == roster.constEnd())
        return -1;
    return it->id > 0 ? it->id : -1;
}

namespace {

// "２０２５" as "2025": digits a person typed in a full-width input mode.
QString asciiDigits(QString code)
{
    for (QChar &c : code) {
        if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19)
            c = QChar(ushort('0' + (c.unicode() - 0xFF10)));
    }
    return code;
}

// "Ｓ" as "S": letters typed the same way, as the sheet's code holds them.
QString asciiLetters(QString code)
{
    for (QChar &c : code) {
        if (c.unicode() >= 0xFF21 && c.unicode() <= 0xFF3A)
            c = QChar(ushort('A' + (c.unicode() - 0xFF21)));
        else if (c.unicode() >= 0xFF41 && c.unicode() <= 0xFF5A)
            c = QChar(ushort('a' + (c.unicode() - 0xFF41)));
    }
    return code;
}

} // namespace

QList<StudentInfo> distinctStudents(const QList<StudentInfo> &students, RosterCleaning *cleaning)
{
    QList<StudentInfo> out;
    QHash<QString, QList<int>> byCode;   // positions in `out`
    QHash<int, QStringList> names;       // position in `out` -> every name it was listed under
    RosterCleaning notes;
    // Taken by value so its code can be rewritten before it is stored and grouped.
    for (StudentInfo student : students) {
        const QString trimmed = student.code.trimmed();
        if (trimmed != student.code)
            ++notes.trimmed;
        const QString digits = asciiDigits(trimmed);
        if (digits != trimmed)
            ++notes.fullWidth;
        student.code = asciiLetters(digits);
        if (student.code != digits)
            ++notes.fullWidthLetters;
        QList<int> &same = byCode[student.code];
        // One platform student, whatever name it was typed under; without
        // an id, only the same name says that.
        const auto listedBefore = std::find_if(same.cbegin(), same.cend(), [&](int k) {
            // Entries with ids above 0 merge on code and id alone. Entries without an id also need
            // the same name, so two id-less students sharing a code both stay.
            return out.at(k).id == student.id && (student.id > 0 || out.at(k).realname == student.realname);
        });
        if (listedBefore != same.cend()) {
            QStringList &listed = names[*listedBefore];
            // The kept entry's own name is recorded first, so the list starts with the name the
            // student is kept under.
            if (listed.isEmpty())
                listed << out.at(*listedBefore).realname;
            if (!listed.contains(student.realname))
                listed << student.realname;
            continue;
        }
        same.append(out.size());
        out.append(student);
    }
    for (int k = 0; k < out.size(); ++k) {
        // Only students seen under two or more different names are reported.
        if (names.value(k).size() > 1)
            notes.namesOfOneStudent.append({out.at(k), names.value(k)});
    }
    // Notes are written only when the caller asks for them.
    if (cleaning)
        *cleaning = notes;
    return out;
}

RepeatedCodes findRepeatedCodes(const QList<StudentInfo> &students)
{
    QHash<QString, QList<StudentInfo>> byCode;
    for (const StudentInfo &student : distinctStudents(students))
        byCode[student.code].append(student);
    RepeatedCodes repeated;
    for (auto it = byCode.cbegin(); it != byCode.cend(); ++it) {
        if (it->size() > 1)
            repeated.insert(it.key(), *it);
    }
    return repeated;
}

SharedIds findSharedIds(const QList<StudentInfo> &students)
{
    SharedIds byId;
    for (const StudentInfo &student : distinctStudents(students)) {
        if (student.id > 0)
            byId[student.id].append(student);
    }
    SharedIds shared;
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
        // After distinctStudents, equal id and code never appear twice, so one entry under an id
        // yields no other code and is skipped.
        const bool otherCode = std::any_of(it->cbegin(), it->cend(),
                                           [&](const StudentInfo &s) { return s.code != it->first().code; });
        if (otherCode)
            shared.insert(it.key(), *it);
    }
    return shared;
}

QString studentCodesText(const QList<StudentInfo> &students)
{
    QStringList names;
    for (const StudentInfo &student : students)
        names << QStringLiteral("%1（考号 %2）").arg(student.realname, student.code);
    return names.join(QStringLiteral("、"));
}

QString studentsText(const QList<StudentInfo> &students)
{
    QStringList names;
    for (const StudentInfo &student : students)
        names << QStringLiteral("%1（编号 %2）").arg(student.realname).arg(student.id);
    return names.join(QStringLiteral("、"));
}

const AnswerSetting *findAnswerSetting(const QVector<AnswerSetting> &keys, int itemId)
{
    // Linear search. The pointer refers into `keys` and is valid only while that vector is not
    // changed.
    for (const AnswerSetting &setting : keys) {
        if (setting.itemId == itemId)
            return &setting;
    }
    return nullptr;
}
