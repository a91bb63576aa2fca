#pragma once
// Answer evaluation, callable from any thread. An answer is a text of option
// letters in ascending order; "X" means nothing is marked.

#include "answerkey.h"
#include <QChar>
#include <QPair>
#include <QStringList>
#include <QString>

float scoreObjectiveItem(QString answer, QString key, bool multiple, float fullScore, int compareType, float partScore);
int compareAnswerLetters(QString answer, QString key);
bool isAbnormalAnswer(QString answer, bool multiple);
// Options are named A to P; optionLetter wraps after them.
constexpr int kOptionLetterCount = 16;
QChar optionLetter(int index);
QString normalizeAnswer(QString answer, int optionCount);
int findStudentIndex(QString code, const StudentHash &roster);
// What distinctStudents did to entries a person typed, for the log.
struct RosterCleaning {
    int trimmed = 0;            // codes that had white space round them
    int fullWidth = 0;          // codes written with full-width digits
    int fullWidthLetters = 0;   // codes written with full-width letters
    // A code and id listed under more than one name: the student as kept
    // (the first name) and every name it was listed under.
    QList<QPair<StudentInfo, QStringList>> namesOfOneStudent;
};
// The roster's entries as every look-up takes them: each code without the
// white space round it (a sheet's code loses it too) and with full-width
// digits and letters as the digits and letters they are, and a student
// listed again with the same code and id kept once, where it first stood,
// under its first name.
QList<StudentInfo> distinctStudents(const QList<StudentInfo> &students, RosterCleaning *cleaning = nullptr);
// The codes given to more than one of these students (after
// distinctStudents). Codes are compared as texts: "0012" and "12" are two
// codes.
RepeatedCodes findRepeatedCodes(const QList<StudentInfo> &students);
// The ids (above 0) given to more than one code (after distinctStudents).
SharedIds findSharedIds(const QList<StudentInfo> &students);
// "张三（编号 300025）、李四（编号 399001）", for messages that name students.
QString studentsText(const QList<StudentInfo> &students);
// "张三（考号 1001）、张三（考号 1002）", for messages that name codes.
QString studentCodesText(const QList<StudentInfo> &students);

// The first key entry for that question number, or null.
const AnswerSetting *findAnswerSetting(const QVector<AnswerSetting> &keys, int itemId);
