#pragma once
// Answer key and roster records that the platform fills and recognition reads.

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

enum CompareType {
    SC = 0,
    MA = 1,
    TYPE1 = 2,
    TYPE2 = 3,
    TYPE3 = 4,
};

struct AnswerSetting {
    int itemId = 0;
    QString answer;
    bool multiple = false;
    float score = 0.0f;
    CompareType compareType = SC;
    float partScore = 0.0f;
};

struct StudentInfo {
    QString realname;
    QString code;
    QString className;
    int id = 0;
    QString idText;   // the id as the platform sent it, for messages when it is no number
};

using StudentHash = QHash<QString, StudentInfo>;
// Codes that the roster gives to more than one student, each with all of
// them in the roster's order. A sheet with such a code belongs to none of
// them until the roster is put right.
using RepeatedCodes = QHash<QString, QList<StudentInfo>>;
// Platform ids that the roster gives to more than one code, each with its
// students in the roster's order. Sheets of those codes would all be
// recorded under the one id.
using SharedIds = QHash<int, QList<StudentInfo>>;
