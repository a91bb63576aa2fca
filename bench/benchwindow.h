#pragma once
// The processing window on a rendered exam, as the benchmarks open it: the
// fixture's template, answers and roster, its scans folder as the exam's; and
// the folders a benchmark run writes its exams into.

#include "mainwindow.h"
#include "pipelinefixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

inline bool openFixtureExam(MainWindow &window, const PipelineFixture &fx, const QString &examId)
{
    window.templateDoc.Parse(fx.renderer().templateXml().constData());
    window.answerSettings = fx.answerSettings;
    window.optionalAnswerSettings = fx.optionalAnswerSettings;
    window.studentHash = fx.roster;
    MainWindow::ExamSelection exam;
    exam.examId = examId;
    exam.imageSavePath = fx.examDir() + QStringLiteral("/scans");
    return window.openExam(exam);
}

// A folder of this run's own where the window keeps its exams (the program's
// folder + "/sheets"), removed with the object: two benchmarks run side by
// side never remove each other's files, and what the engine alone writes goes
// to the same disk as what the window writes.
class BenchExamFolder {
public:
    BenchExamFolder() : m_dir(sheetsFolder() + QStringLiteral("/bench-XXXXXX")) {}

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // The folder's name, as the window's exam id: its exam folder is this one.
    QString examId() const { return QFileInfo(m_dir.path()).fileName(); }

private:
    static QString sheetsFolder()
    {
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/sheets");
        QDir().mkpath(folder);
        return folder;
    }

    QTemporaryDir m_dir;
};

// Empties the output folders of an exam folder (the scans stay), so that a
// run writes every file afresh, as a window run into a new exam folder does.
inline bool freshOutputFolders(const QString &examDir)
{
    for (const char *sub : {"codes", "objects", "subjects", "optionals"}) {
        QDir dir(examDir + QLatin1Char('/') + QLatin1String(sub));
        if (!dir.removeRecursively() || !QDir().mkpath(dir.path()))
            return false;
    }
    return true;
}
