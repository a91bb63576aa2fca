// Writes a demo exam for the local platform: the platform's replies as JSON
// files (account check, version check, one project with one exam, the exam's
// answer key and template, roster, upload credentials; the uploads are
// answered by the platform from what it keeps), a folder of scanned
// answer sheets rendered from the template, on request an ini file for the
// processing program pointing at a folder of sheets, and on request the
// sources of the simulated scanner, whose feeder holds those same sheets.

#include "sheetrenderer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cstdio>

namespace {

// Creates any missing folders above path first, since the platform replies go into nested folders
// such as platform/client. An array is written as a JSON array and anything else as an object, so
// a value that is neither becomes an empty object. Returns true only when the file opened and some
// bytes were written.
bool writeJson(const QString &path, const QJsonValue &value)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QJsonDocument doc = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return f.write(doc.toJson(QJsonDocument::Indented)) > 0;
}

// Builds one answer-key entry from the item number alone, so every run gives the same key. Every
// third item (item % 3 == 0) is a multiple-answer item worth 4 and the rest are single-answer
// items worth 2; the compare type cycles through the four names by item % 4.
QJsonObject answerItem(const SheetSpec &spec, int item)
{
    // Clamped to 1 so the modulo below never divides by zero when the spec reports no options for
    // an item.
    const int options = std::max(spec.optionCount(item), 1);
    const bool multiple = item % 3 == 0;
    QString answer(QChar('A' + item % options));
    if (multiple && options > 2) {
        const QChar second('A' + (item + 1) % options);
        // The two letters are kept in alphabetical order: for item 3 with four options the first
        // is 'D' (3 % 4) and the second 'A' (4 % 4), giving "AD"; item 6 gives "CD". With two
        // options or fewer a multiple item keeps its single letter.
        answer = answer < QString(second) ? answer + second : QString(second) + answer;
    }
    static const char *const compare[] = {"SC", "MA", "TYPE1", "TYPE2"};
    return QJsonObject{{"item_id", item},
                       {"type", multiple ? "M" : "S"},
                       {"optioncount", options},
                       {"answer", answer},
                       {"score", multiple ? 4 : 2},
                       {"comparetype", compare[item % 4]},
                       {"partscore", 1}};
}

// Two sources whose feeder holds the rendered pages: a duplex one that
// gives two pages of a sheet in one pass, and a simplex one fed page by
// page. Either way the pages leave the scanner in the exam's order. The
// pages are images at the template's resolution, which the simulator hands
// over as they are, so that is the only resolution offered.
QJsonObject scannerSources(const QStringList &pages, int dpi)
{
    // The same single resolution serves as the only enumeration item and the current value, for
    // both axes.
    const QJsonObject resolution{{"type", "FIX32"}, {"enumeration", QJsonArray{dpi}}, {"current", dpi}};
    QJsonArray duplexSheets, simplexSheets;
    // Pages are paired two by two in order: with five pages the duplex sheets are pages 1 and 2, 3
    // and 4, and a last sheet holding only page 5 as its front.
    for (int i = 0; i < pages.size(); i += 2) {
        QJsonObject sheet{{"front", pages.at(i)}};
        if (i + 1 < pages.size())
            sheet.insert(QStringLiteral("back"), pages.at(i + 1));
        duplexSheets.append(sheet);
    }
    for (const QString &page : pages)
        simplexSheets.append(QJsonObject{{"front", page}});
    const QJsonObject duplex{{"productName", "Vostra Sim Duplex"},
                             {"manufacturer", "Vostra Lab"},
                             {"productFamily", "Simulated"},
                             {"protocol", "2.4"},
                             {"twain2", true},
                             {"capabilities", QJsonObject{{"ICAP_XRESOLUTION", resolution},
                                                          {"ICAP_YRESOLUTION", resolution},
                                                          {"CAP_DUPLEXENABLED", QJsonObject{{"type", "BOOL"}, {"value", true}}}}},
                             {"sheets", duplexSheets},
                             {"countKnown", true}};
    // The simplex source pins both duplex capabilities read-only and off, and marks its sheet
    // count as not known.
    const QJsonObject simplex{{"productName", "Vostra Sim Simplex"},
                              {"manufacturer", "Vostra Lab"},
                              {"productFamily", "Simulated"},
                              {"protocol", "1.9"},
                              {"twain2", false},
                              {"capabilities", QJsonObject{{"ICAP_XRESOLUTION", resolution},
                                                           {"ICAP_YRESOLUTION", resolution},
                                                           {"CAP_DUPLEX", QJsonObject{{"type", "UINT16"}, {"value", 0}, {"readOnly", true}}},
                                                           {"CAP_DUPLEXENABLED", QJsonObject{{"type", "BOOL"}, {"value", false}, {"readOnly", true}}}}},
                              {"sheets", simplexSheets},
                              {"countKnown", false}};
    return QJsonObject{{"sources", QJsonArray{duplex, simplex}}};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes the demo exam into <demo folder>."));
    parser.addHelpOption();
    const QCommandLineOption iniOption(QStringLiteral("ini"), QStringLiteral("The processing program's ini file to set up."),
                                       QStringLiteral("file"));
    const QCommandLineOption sheetsOption(QStringLiteral("sheets"), QStringLiteral("Number of students (8)."),
                                          QStringLiteral("n"), QStringLiteral("8"));
    // The local platform also stands in for the school's image server.
    const QCommandLineOption imageServerOption(QStringLiteral("image-server"),
                                               QStringLiteral("host:port of the image server, in the ini file."),
                                               QStringLiteral("host:port"));
    const QCommandLineOption sheetFolderOption(
        QStringLiteral("sheet-folder"),
        QStringLiteral("The folder of sheets the ini file names (the rendered sheets unless given)."),
        QStringLiteral("folder"));
    const QCommandLineOption scannerOption(QStringLiteral("scanner"),
                                           QStringLiteral("Writes the simulated scanner's sources, fed with the sheets."),
                                           QStringLiteral("sources.json"));
    parser.addOptions({iniOption, sheetsOption, imageServerOption, sheetFolderOption, scannerOption});
    parser.addPositionalArgument(QStringLiteral("demo folder"), QStringLiteral("Where the exam is written."));
    parser.process(app);
    bool countOk = false;
    const int sheets = parser.value(sheetsOption).toInt(&countOk);
    // Bad usage prints the help and exits with 2, while the failures further down exit with 1. The
    // student count must parse as a whole number from 1 to 1000.
    if (parser.positionalArguments().size() != 1 || !countOk || sheets < 1 || sheets > 1000) {
        std::fprintf(stderr, "%s", qPrintable(parser.helpText()));
        return 2;
    }
    const QString root = QDir(parser.positionalArguments().first()).absolutePath();
    const QString ini = parser.value(iniOption);
    const QString imageServer = parser.value(imageServerOption);
    const QString data = root + QStringLiteral("/platform");
    const QString scans = root + QStringLiteral("/scans");
    // The scans folder is emptied first, so that pages from an earlier, larger run cannot stay
    // beside the new ones in the folder the ini file may name.
    QDir(scans).removeRecursively();
    // A new demo exam starts with nothing uploaded; the local platform keeps
    // results under "uploads" and images under "images".
    QDir(data + QStringLiteral("/uploads")).removeRecursively();
    QDir(data + QStringLiteral("/images")).removeRecursively();
    QDir().mkpath(scans);

    // Every sheet is rendered from this one spec, and its template XML goes to the platform below,
    // so the scans and the template the processing program receives agree.
    const SheetSpec spec = SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 150);
    const SheetRenderer renderer(spec);

    QJsonArray objective, optional, roster;
    QStringList pages;
    // The spec decides, item by item, whether an objective item goes to the optional key or the
    // ordinary one; the two keys are sent to the platform as separate lists.
    for (int item : spec.objectiveItems())
        (spec.isOptionalItem(item) ? optional : objective).append(answerItem(spec, item));
    for (int s = 0; s < sheets; ++s) {
        // The seed depends only on the student's index, so the same sheet count renders the same
        // marks on every run.
        StudentMarks marks = StudentMarks::random(spec, quint32(100 + s));
        // The codes are consecutive numbers, one per student, so each roster entry below matches
        // exactly one sheet's code.
        marks.code = QStringLiteral("%1").arg(2026070100LL + s);
        marks.scribbles = true;
        Distortion d;
        // The distortion varies with the index. Rotation steps through -1.4, -0.7, 0, 0.7 and 1.4
        // degrees over five sheets, dx through 0, 4 and 8, and dy through 0, 3, 6 and 9, so two
        // neighbouring sheets never share a rotation.
        d.rotationDegrees = (s % 5 - 2) * 0.7;
        d.dx = s % 3 * 4;
        d.dy = s % 4 * 3;
        d.noiseSigma = 2;
        d.jpegQuality = 90;
        // Page numbers continue across students: with two pages a sheet, the student at s = 3
        // starts at page 7. An empty result means nothing could be written.
        const QStringList written = renderer.writeSheet(scans, marks, d, QStringLiteral("scan"), s * spec.pageCount + 1);
        if (written.isEmpty()) {
            std::fprintf(stderr, "cannot write the scans\n");
            return 1;
        }
        // Pages collect in exam order, which is the order both scanner sources later feed them in.
        pages += written;
        roster.append(QJsonObject{{"realname", QStringLiteral("学生%1").arg(s + 1)},
                                  {"code", marks.code},
                                  {"class", QStringLiteral("七年级%1班").arg(s % 3 + 1)},
                                  {"id", QString::number(9000 + s)}});
    }

    const QString template_ = QString::fromUtf8(renderer.templateXml());
    bool ok = true;
    // Each write is attempted even after an earlier one fails; ok ends false if any write failed,
    // and the run then exits with 1.
    ok &= writeJson(data + "/client/key-check.json", QJsonObject{{"code", 200}, {"message", "1001"}});
    ok &= writeJson(data + "/client/version-check.json", QJsonObject{{"code", 200}, {"message", "ok"}});
    ok &= writeJson(data + "/client/projects.json",
                    QJsonObject{{"code", 200},
                                {"message", QJsonObject{{"projects", QJsonArray{QJsonObject{{"project", QStringLiteral("2026 春季期末考试")}, {"id", "7"}}}},
                                                        {"upgrade", QJsonObject{{"upgrade", 0}}}}}});
    // The file names carry the ids the other replies use: project 7 from projects.json, exam E1001
    // in the exam-info file name, and grade G7 in the roster file name.
    ok &= writeJson(data + "/client/exams@project_id=7.json",
                    QJsonArray{QJsonObject{{"id", "E1001"},
                                           {"grade_id", "G7"},
                                           {"grade", QStringLiteral("七年级")},
                                           {"subject", QStringLiteral("数学")},
                                           {"object_answer_ok", "1"},
                                           {"optional_object_answer_ok", "1"},
                                           {"sheet_template_ok", "1"},
                                           {"sheet_ok", 0},
                                           // A second upload meets the duplicate-record choice.
                                           {"allow_upload_more", "1"},
                                           {"data_upload_ok_exam_school", "0"}}});
    ok &= writeJson(data + "/client/exam-info@exam_id=E1001.json",
                    QJsonObject{{"object_answer", QString::fromUtf8(QJsonDocument(objective).toJson(QJsonDocument::Compact))},
                                {"optional_object_answer", QString::fromUtf8(QJsonDocument(optional).toJson(QJsonDocument::Compact))},
                                {"sheet_template", template_}});
    ok &= writeJson(data + "/client/student@grade_id=G7.json", roster);
    // An upload token of the token storage service's form, so that the local
    // platform can answer the lookup of its bucket.
    const QByteArray policy = QJsonDocument(QJsonObject{{"scope", "demo"}, {"deadline", 4102444800.0}})
                                  .toJson(QJsonDocument::Compact)
                                  .toBase64(QByteArray::Base64UrlEncoding);
    ok &= writeJson(data + "/client/upload-token.json",
                    QJsonObject{{"cloud_server", 0}, {"bucket_name", "demo"},
                                {"upload_token", QStringLiteral("demo-ak:ZGVtby1zaWdu:") + QString::fromLatin1(policy)},
                                {"domain_binded", "https://127.0.0.1/"}});
    ok &= writeJson(data + "/upgrade/online/ardentiq.json", QJsonObject{{"code", 201}, {"message", QStringLiteral("已是最新版本")}});
    if (!ok) {
        std::fprintf(stderr, "cannot write the platform data\n");
        return 1;
    }

    const QString scanner = parser.value(scannerOption);
    // Written only when --scanner names a file, with its folders created as needed by writeJson.
    if (!scanner.isEmpty() && !writeJson(scanner, scannerSources(pages, spec.dpi))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(scanner));
        return 1;
    }
    std::printf("demo exam: %d sheets in %s; platform data in %s (uploads kept in its uploads and images folders)\n",
                sheets, qPrintable(scans), qPrintable(data));
    if (ini.isEmpty())
        return 0;

    // A given --sheet-folder is made absolute against the current folder; without one, the ini
    // file points at the freshly rendered scans.
    const QString sheetFolder =
        parser.isSet(sheetFolderOption) ? QDir(parser.value(sheetFolderOption)).absolutePath() : scans;
    // Only the keys set here are changed; any other keys an existing ini file holds stay as they
    // are.
    QSettings settings(ini, QSettings::IniFormat);
    settings.setIniCodec("UTF-8");
    settings.setValue("Account/CustomerType", "school");
    settings.setValue("Account/CustomerCode", "demo01");
    settings.setValue("Account/DataKey", "demo-key");
    settings.setValue("Account/SchoolName", "");
    settings.setValue("Scan/SavePath", QDir::toNativeSeparators(sheetFolder));
    settings.setValue("SettingAnchorAndProcess/ProcessType", 1);
    settings.setValue("SettingImage/SubjectImageFormatIndex", 0);
    if (!imageServer.isEmpty()) {
        settings.setValue("SettingSheetUpload/LocalServer", 1);
        settings.setValue("SettingSheetUpload/Address", QStringLiteral("https://") + imageServer);
        settings.setValue("SettingSheetUpload/Password", "demo");
        settings.setValue("SettingSheetUpload/SheetUploadTimeout", 10);
    }
    // sync flushes the settings to disk so that status can report whether the ini file was
    // written, and that status decides the exit code.
    settings.sync();
    return settings.status() == QSettings::NoError ? 0 : 1;
}
