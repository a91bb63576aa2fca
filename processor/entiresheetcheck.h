#pragma once
// What keeps a student's whole-sheet images from the upload, said so that
// the operator knows whose sheet, which page, why, and what helps.

#include <QList>
#include <QString>
#include <QStringList>

struct MissingEntireSheet {
    // The advice follows the cause.
    enum Cause {
        NotSaved,       // the image could not be written (disk, rights)
        PageUnreadable, // the scanned page is gone or no image
        NoPageImage,    // the row holds no scanned page for it
        CodeUnusable,   // the student code cannot name a file
        ExamIdUnusable, // the exam id cannot name a folder
        NameTaken,      // a folder, a pipe or the like stands at the image's name
    };
    QString code;
    int page = 0;     // 1-based; 0 when every page of the sheet is concerned
    Cause cause = NotSaved;
    QString reason;   // as the process-result cell says it
    QString detail;   // which file and what became of it; may be empty

    // "考号 1001 第 2 页：整卷图片无法生成：答卷图片读取失败（答卷图片不存在：…）"
    QString line() const;
};

namespace EntireSheetCheck {

// One line per student page, at most `shown` of them (then "……"); all when
// `shown` is 0.
QString lines(const QList<MissingEntireSheet> &missing, int shown = 0);
// One sentence per cause, in the order the causes first appear.
QStringList advice(const QList<MissingEntireSheet> &missing);
// The data upload's refusal.
QString uploadRefusal(const QList<MissingEntireSheet> &missing, int shown = 0);
// The image upload's note on what it leaves out.
QString imageUploadNote(const QList<MissingEntireSheet> &missing);

} // namespace EntireSheetCheck
