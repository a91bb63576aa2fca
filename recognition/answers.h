#pragma once
// Answer evaluation, callable from any thread. An answer is a text of option
// letters in ascending order; "X" means nothing is marked.

#include "answerkey.h"
#include <QChar>
#include <QString>

float scoreObjectiveItem(QString answer, QString key, bool multiple, float fullScore, int compareType, float partScore);
int compareAnswerLetters(QString answer, QString key);
bool isAbnormalAnswer(QString answer, bool multiple);
// Options are named A to P; optionLetter wraps after them.
constexpr int kOptionLetterCount = 16;
QChar optionLetter(int index);
QString normalizeAnswer(QString answer, int optionCount);
int findStudentIndex(QString code, const StudentHash &roster);
// The roster's entries as every look-up takes them: each code without the
// white space round it (a sheet's code loses it too), and a student listed
// again with the same code, id and name kept once, where it first stood.
// `trimmed` counts the codes that had white space.
QList<StudentInfo> distinctStudents(const QList<StudentInfo> &students, int *trimmed = nullptr);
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
