// Writes the seed corpora of the fuzz targets (corpus/<target>/) from what
// the tests use: templates of the synthetic sheet renderer, their printed-text
// patches, platform replies shaped like the local platform's, and
// whole-sheet images.
// Usage: fuzz_make_seeds <corpus folder>

#include "pngencoder.h"
#include "sheetrenderer.h"
#include "templateformat.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    // Makes the parent folders first, since every seed sits in a corpus subfolder that may not
    // exist yet. The mkpath result is not checked, so a folder that cannot be made shows up as the
    // open failing. A short write counts as failure too, and the path is printed so the caller can
    // go on to the next seed.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// Compact output, with no indentation or newlines, keeps each reply seed as small as the data
// allows.
QByteArray json(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The array overload is needed because some replies, such as exams and student, are top-level JSON
// arrays, not objects.
QByteArray json(const QJsonArray &a)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// The input layout is a 4-byte header, then the encoded patch text as Latin-1 bytes. Rows are a
// little-endian 16-bit value at offset 0 and cols are at offset 2. For example, the 6x9 gradient
// gives the header bytes 06 00 09 00. The patches here are at most 16 pixels a side, well inside
// 16 bits.
QByteArray matInput(const cv::Mat &patch)
{
    QByteArray out(4, '\0');
    qToLittleEndian<qint16>(qint16(patch.rows), out.data());
    qToLittleEndian<qint16>(qint16(patch.cols), out.data() + 2);
    return out + TemplateFormat::encodeMatData(patch).toLatin1();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Exit status is 2 for wrong usage, 1 if any seed failed to write, and 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Every write is ANDed into ok rather than returning early, so one bad path still lets all the
    // other seeds be written.
    bool ok = true;

    struct Named {
        const char *name;
        SheetSpec spec;
    };
    // Small sheets keep the printed-text patches, and so the inputs, short.
    const Named sheets[] = {
        {"minimal-rect-bubbles", SheetSpec::minimal(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 1, 50)},
        {"minimal-text-barcode", SheetSpec::minimal(SheetSpec::PrintedText, SheetSpec::CodeBarcode, 1, 30, 1)},
        {"standard-rect-2pages", SheetSpec::standard(SheetSpec::BlackRectangles, SheetSpec::CodeBubbles, 2, 50)},
    };
    // Keeps the first sheet's XML, the minimal-rect-bubbles one, to embed later as the
    // sheet_template string of the exam-info reply.
    QByteArray examTemplate;
    for (const Named &s : sheets) {
        const QByteArray xml = SheetRenderer(s.spec).templateXml();
        if (examTemplate.isEmpty())
            examTemplate = xml;
        ok &= write(out.filePath(QStringLiteral("template_xml/%1.xml").arg(QLatin1String(s.name))), xml);
        // The same complemented bytes go to both the template_file and template_designer corpora,
        // so the two targets start from identical inputs.
        ok &= write(out.filePath(QStringLiteral("template_file/%1.tpl").arg(QLatin1String(s.name))),
                    TemplateFormat::complementBytes(xml));
        ok &= write(out.filePath(QStringLiteral("template_designer/%1.tpl").arg(QLatin1String(s.name))),
                    TemplateFormat::complementBytes(xml));
    }
    // Documents the designer never writes: too many bubbles renumbered, an
    // anchor without B, a patch whose data does not fit its size, and more
    // pages than the designer has images for.
    const QByteArray broken[] = {
        "<Lumbrisk Name=\"b\"><Pages><Page><Section Type=\"Object\" Abnormal=\"1\" Item=\"3\" OptionCount=\"2\">"
        "<Option Index=\"4\" X=\"1\"/><Option Index=\"4\" X=\"2\"/><Option Index=\"9\" X=\"3\"/></Section>"
        "<Section Type=\"AnchorPoint\" AnchorType=\"BlackRectangle\"><A X=\"1\"/></Section></Page></Pages></Lumbrisk>",
        "<Lumbrisk><Pages><Page><Section Type=\"AnchorPoint\" AnchorType=\"PrintText\"><PrintTextAnchor MatRows=\"2\" "
        "MatCols=\"3\" MatData=\"AAAABXicMzAxMDAwAAAE5AFq\"/></Section></Page><Page/><Page/><Page/></Pages></Lumbrisk>",
    };
    // The names count from 1, giving broken-1.tpl and broken-2.tpl.
    for (size_t i = 0; i < sizeof(broken) / sizeof(broken[0]); ++i)
        ok &= write(out.filePath(QStringLiteral("template_designer/broken-%1.tpl").arg(i + 1)),
                    TemplateFormat::complementBytes(broken[i]));

    // Patches: one pixel, a gradient, and noise.
    cv::Mat gradient(6, 9, CV_8UC1);
    // The value r*40 + c*3 peaks at r=5, c=8, which is 200 + 24 = 224. It stays inside a byte, so
    // the cast never wraps.
    for (int r = 0; r < gradient.rows; ++r)
        for (int c = 0; c < gradient.cols; ++c)
            gradient.at<uchar>(r, c) = uchar(r * 40 + c * 3);
    cv::Mat noise(16, 12, CV_8UC1);
    // A fixed seed of 7 makes the noise patch, and so the corpus, identical on every run. The
    // fill's upper bound of 256 is exclusive, so values span 0 to 255.
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    ok &= write(out.filePath(QStringLiteral("matdata/one-pixel.bin")), matInput(cv::Mat(1, 1, CV_8UC1, cv::Scalar(255))));
    ok &= write(out.filePath(QStringLiteral("matdata/gradient.bin")), matInput(gradient));
    ok &= write(out.filePath(QStringLiteral("matdata/noise.bin")), matInput(noise));

    // Whole-sheet images behind the flags and position bytes: one as the
    // window writes it, one with a text chunk (its CRCs made right by the
    // flags), and one cut short.
    cv::Mat sheet = SheetRenderer(sheets[0].spec).blankPage(0);
    // With THRESH_OTSU the given threshold of 0 is ignored and one is picked from the histogram.
    // The rendered page then becomes pure 0/255.
    cv::threshold(sheet, sheet, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    std::vector<uchar> encoded;
    // A failed encode also clears ok, but the code below still runs on whatever bytes encoded
    // holds.
    ok &= encodeImage(".png", sheet, encoded, {cv::IMWRITE_PNG_COMPRESSION, 6});
    const QByteArray png(reinterpret_cast<const char *>(encoded.data()), int(encoded.size()));
    // Steps back 4 bytes from the "IDAT" type to its length field. This way the inserted chunk
    // lands on a chunk boundary, ahead of the first IDAT chunk.
    const int idat = png.indexOf("IDAT") - 4;
    // The explicit size of 19 is needed because the bytes contain NULs. It covers a 4-byte length
    // of 7, the type tEXt, the seven bytes of Comment and four zero bytes where the CRC goes.
    // fromRawData does not copy, which holds because the literal lives for the whole program.
    const QByteArray text = QByteArray::fromRawData("\0\0\0\x07tEXtComment\0\0\0\0", 19);
    // The three leading bytes are passed with an explicit size, since a plain char-pointer
    // constructor would stop at the first NUL and give an empty prefix.
    ok &= write(out.filePath(QStringLiteral("png_check/sheet.bin")), QByteArray("\0\0\x40", 3) + png);
    ok &= write(out.filePath(QStringLiteral("png_check/text-chunk.bin")),
                QByteArray("\x01\x01\0", 3) + png.left(idat) + text + png.mid(idat));
    // Keeps only the first half of the PNG, so later chunks and the end marker are missing.
    ok &= write(out.filePath(QStringLiteral("png_check/cut.bin")), QByteArray("\0\0\0", 3) + png.left(png.size() / 2));

    // Platform replies, one or two per request kind.
    const QJsonArray answers{
        QJsonObject{{"item_id", 1}, {"type", "S"}, {"optioncount", 4}, {"answer", "A"}, {"score", 2.0},
                    {"comparetype", "SC"}, {"partscore", 0.0}},
        QJsonObject{{"item_id", "2"}, {"type", "M"}, {"optioncount", 5}, {"answer", "BD"}, {"score", "3"},
                    {"comparetype", "MA"}, {"partscore", 1.5}}};
    // Each name becomes platform_replies/<name>.json. In exam-info the answers array and the
    // template XML are nested as JSON strings, not as objects.
    const struct {
        const char *name;
        QByteArray body;
    } replies[] = {
        {"key-check", json(QJsonObject{{"code", 200}, {"message", "1001"}})},
        {"key-check-refused", json(QJsonObject{{"code", 403}, {"message", QStringLiteral("密钥错误")}})},
        {"projects", json(QJsonObject{{"code", 200},
                                      {"message", QJsonObject{{"projects", QJsonArray{QJsonObject{{"project", QStringLiteral("期末")}, {"id", "7"}}}},
                                                              {"upgrade", QJsonObject{{"upgrade", 1}, {"version_name_now", "4.2"}, {"version_name_new", "4.3"}}}}}})},
        {"projects-501", json(QJsonObject{{"code", 501}, {"message", QStringLiteral("请升级")}})},
        {"exams", json(QJsonArray{QJsonObject{{"id", "E4001"}, {"grade_id", "G1"}, {"grade", QStringLiteral("七年级")},
                                              {"subject", QStringLiteral("数学")}, {"object_answer_ok", "1"},
                                              {"sheet_template_ok", "1"}, {"sheet_ok", 0},
                                              {"data_upload_ok", "1"}, {"allow_upload_more", "1"}}})},
        {"exam-info", json(QJsonObject{{"object_answer", QString::fromUtf8(json(answers))},
                                       {"optional_object_answer", "[]"},
                                       {"sheet_template", QString::fromUtf8(examTemplate)}})},
        {"student", json(QJsonArray{QJsonObject{{"realname", QStringLiteral("学生0")}, {"code", "4100000000"},
                                                {"class", QStringLiteral("一班")}, {"id", "800"}},
                                    QJsonObject{{"realname", QStringLiteral("学生1")}, {"code", ""}, {"id", "x"}}})},
        {"upload-token-0", json(QJsonObject{{"cloud_server", 0}, {"bucket_name", "b1"}, {"upload_token", "tok"},
                                            {"domain_binded", "https://img/"}})},
        {"upload-token-1", json(QJsonObject{{"cloud_server", 1}, {"bucket_name", "b1"}, {"access_key_id", "id"},
                                            {"access_key_secret", "secret"}, {"endpoint", "oss.example"},
                                            {"domain_binded", "https://img/"}})},
        {"upload-record-500", json(QJsonObject{{"code", 500}, {"message", QJsonObject{{"ip", "10.0.0.8"}, {"created_at", "2025-06-01 08:00:00"}}}})},
        {"upload-record-201", json(QJsonObject{{"code", 201}, {"message", "[800,801]"}})},
        {"upgrade-200", json(QJsonObject{{"code", 200}, {"message", QJsonObject{{"version_name", "4.3"}, {"created_at", "2025-06-01 08:00:00"},
                                                                               {"info", "<p>修复</p>"}, {"url", "https://dl.example/u.zip"}}}})},
        {"upgrade-201", json(QJsonObject{{"code", 201}, {"message", QStringLiteral("已是最新版本")}})},
    };
    // The reply bodies are already serialized when the table is built, so this loop only writes
    // them.
    for (const auto &r : replies)
        ok &= write(out.filePath(QStringLiteral("platform_replies/%1.json").arg(QLatin1String(r.name))), r.body);
    // Returns 1 if any write or the image encoding failed, even though the remaining seeds were
    // still written.
    return ok ? 0 : 1;
}
