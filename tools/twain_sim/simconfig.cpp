/*
 * Reads a JSON file of simulated TWAIN sources into SimSourceConfig values and rejects any source
 * that breaks a rule, naming it by its position in the file. readSimSources walks the "sources"
 * array and hands each object to readSource. readSource starts from the table
 * simBuiltInCapabilities builds and lays the file's capabilities over it through capabilityId and
 * readCapability. It then reads each listed sheet side through readSide, appends blank sheets, and
 * reads the page size, the faults and the remaining flags. Page image paths are resolved against
 * the folder of the sources file, and the first failing check stops the whole read with its
 * message in error.
 */
#include "simconfig.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Pairs a name accepted in the sources file with the TWAIN constant it stands for; both tables
// below are searched by exact name.
struct Named
{
    const char *name;
    TW_UINT16 value;
};

// Only these capability names are recognised; any other capability has to be given by its number.
const Named kCapabilities[] = {
    {"CAP_XFERCOUNT", CAP_XFERCOUNT},
    {"ICAP_COMPRESSION", ICAP_COMPRESSION},
    {"ICAP_PIXELTYPE", ICAP_PIXELTYPE},
    {"ICAP_UNITS", ICAP_UNITS},
    {"ICAP_XFERMECH", ICAP_XFERMECH},
    {"CAP_FEEDERENABLED", CAP_FEEDERENABLED},
    {"CAP_AUTOFEED", CAP_AUTOFEED},
    {"CAP_INDICATORS", CAP_INDICATORS},
    {"CAP_PAPERDETECTABLE", CAP_PAPERDETECTABLE},
    {"CAP_UICONTROLLABLE", CAP_UICONTROLLABLE},
    {"CAP_DEVICEONLINE", CAP_DEVICEONLINE},
    {"CAP_AUTOSCAN", CAP_AUTOSCAN},
    {"CAP_DUPLEX", CAP_DUPLEX},
    {"CAP_DUPLEXENABLED", CAP_DUPLEXENABLED},
    {"CAP_CAMERASIDE", CAP_CAMERASIDE},
    {"ICAP_IMAGEFILEFORMAT", ICAP_IMAGEFILEFORMAT},
    {"ICAP_XRESOLUTION", ICAP_XRESOLUTION},
    {"ICAP_YRESOLUTION", ICAP_YRESOLUTION},
    {"ICAP_PIXELFLAVOR", ICAP_PIXELFLAVOR},
    {"ICAP_BITORDER", ICAP_BITORDER},
    {"ICAP_BITDEPTH", ICAP_BITDEPTH},
    {"ICAP_SUPPORTEDBARCODETYPES", ICAP_SUPPORTEDBARCODETYPES},
};

const Named kTypes[] = {
    {"INT8", TWTY_INT8},     {"INT16", TWTY_INT16}, {"INT32", TWTY_INT32}, {"UINT8", TWTY_UINT8},
    {"UINT16", TWTY_UINT16}, {"UINT32", TWTY_UINT32}, {"BOOL", TWTY_BOOL},  {"FIX32", TWTY_FIX32},
};

// Tries the names first. Otherwise the key is read as an unsigned number with base 0, so "0x8001"
// is read as hex and a leading 0 means octal. Zero and anything above 0xffff are refused, because
// ids are 16 bits wide, and id is written only on success.
bool capabilityId(const QString &name, TW_UINT16 *id)
{
    for (const Named &n : kCapabilities)
        if (name == QLatin1String(n.name)) {
            *id = n.value;
            return true;
        }
    bool ok = false;
    const uint value = name.toUInt(&ok, 0);
    if (ok && value > 0 && value <= 0xffff) {
        *id = TW_UINT16(value);
        return true;
    }
    return false;
}

// Sets both the current and the default value to current, so a built-in capability starts at its
// default; the range limits and step are not set here.
SimCapability make(TW_UINT16 id, TW_UINT16 type, SimCapability::Kind kind, std::vector<CapValue> items,
                   CapValue current, bool readOnly = false)
{
    SimCapability cap;
    cap.id = id;
    cap.itemType = type;
    cap.kind = kind;
    cap.items = std::move(items);
    cap.current = cap.defaultValue = current;
    cap.readOnly = readOnly;
    return cap;
}

// Converts one JSON value to the capability's item type. FIX32 goes through simFix32, and BOOL
// takes true/false or a number, where any nonzero number is true. Every other type takes the
// number as it stands, so a JSON string reads as 0.
CapValue jsonValue(const QJsonValue &value, TW_UINT16 type)
{
    if (type == TWTY_FIX32)
        return simFix32(value.toDouble());
    if (type == TWTY_BOOL)
        return value.isBool() ? CapValue(value.toBool()) : CapValue(value.toDouble() != 0);
    return CapValue(value.toDouble());
}

// Fills cap from one capability object and checks it. The container is chosen by the first key
// found, in the order value, array, enumeration, range. A one-value or array capability returns
// before the current/default check, and an array is made read-only whatever readOnly said.
bool readCapability(const QString &name, const QJsonObject &o, SimCapability *cap, QString *error)
{
    // 0xffff matches no entry of kTypes, so it marks a missing or unknown "type".
    TW_UINT16 type = 0xffff;
    for (const Named &n : kTypes)
        if (o.value(QStringLiteral("type")).toString() == QLatin1String(n.name))
            type = n.value;
    if (type == 0xffff) {
        *error = QStringLiteral("%1: \"type\" must be one of INT8, INT16, INT32, UINT8, UINT16, UINT32, BOOL, FIX32")
                     .arg(name);
        return false;
    }
    cap->itemType = type;
    cap->readOnly = o.value(QStringLiteral("readOnly")).toBool(false);
    // Every list item is converted with the one item type read above.
    auto list = [&](const QJsonArray &a) {
        std::vector<CapValue> items;
        for (const QJsonValue &v : a)
            items.push_back(jsonValue(v, type));
        return items;
    };
    if (o.contains(QStringLiteral("value"))) {
        cap->kind = SimCapability::OneValue;
        cap->current = cap->defaultValue = jsonValue(o.value(QStringLiteral("value")), type);
        return true;
    }
    if (o.contains(QStringLiteral("array"))) {
        cap->kind = SimCapability::Array;
        cap->items = list(o.value(QStringLiteral("array")).toArray());
        cap->readOnly = true;
        return true;
    }
    if (o.contains(QStringLiteral("enumeration"))) {
        cap->kind = SimCapability::Enumeration;
        cap->items = list(o.value(QStringLiteral("enumeration")).toArray());
        if (cap->items.empty()) {
            *error = QStringLiteral("%1: an enumeration needs at least one item").arg(name);
            return false;
        }
    } else if (o.value(QStringLiteral("range")).isObject()) {
        const QJsonObject r = o.value(QStringLiteral("range")).toObject();
        cap->kind = SimCapability::Range;
        cap->minValue = jsonValue(r.value(QStringLiteral("min")), type);
        cap->maxValue = jsonValue(r.value(QStringLiteral("max")), type);
        cap->step = jsonValue(r.value(QStringLiteral("step")), type);
        // A step of 0 passes, while an inverted range such as min 600 and max 100 is refused.
        if (cap->minValue > cap->maxValue || cap->step < 0) {
            *error = QStringLiteral("%1: a range needs min <= max and a step of 0 or more").arg(name);
            return false;
        }
    } else {
        *error = QStringLiteral("%1: give \"value\", \"enumeration\", \"range\" or \"array\"").arg(name);
        return false;
    }
    // Without "current", an enumeration starts at its first item and a range at its minimum;
    // without "default", the default copies current. An enumeration [300, 600] with neither key
    // gives 300 for both.
    const CapValue first = cap->kind == SimCapability::Range ? cap->minValue : cap->items.front();
    cap->current = o.contains(QStringLiteral("current")) ? jsonValue(o.value(QStringLiteral("current")), type) : first;
    cap->defaultValue =
        o.contains(QStringLiteral("default")) ? jsonValue(o.value(QStringLiteral("default")), type) : cap->current;
    // Both values must be ones the capability allows, so a current of 150 in an enumeration of 300
    // and 600 fails the read.
    if (!cap->allows(cap->current) || !cap->allows(cap->defaultValue)) {
        *error = QStringLiteral("%1: the current and default values must be allowed values").arg(name);
        return false;
    }
    return true;
}

// Reads the front or back of one sheet. A side without an image name keeps no file. A named image
// is resolved against the sources file's folder and cleaned, so "../scans/scan1.jpg" beside
// /demo/sim becomes /demo/scans/scan1.jpg, and it must exist as a regular file.
bool readSide(const QJsonObject &sheet, const QString &side, const QDir &base, SimSide *out, QString *error)
{
    const QString file = sheet.value(side).toString();
    if (!file.isEmpty()) {
        out->file = QDir::cleanPath(base.absoluteFilePath(file));
        if (!QFileInfo(out->file).isFile()) {
            *error = QStringLiteral("the page image %1 does not exist").arg(out->file);
            return false;
        }
    }
    // Barcodes come from frontBarcodes or backBarcodes. Missing fields default to a QR code, no
    // rotation, confidence 100 and a claimedLength of -1.
    for (const QJsonValue &v : sheet.value(side + QStringLiteral("Barcodes")).toArray()) {
        const QJsonObject b = v.toObject();
        SimBarcode code;
        code.type = TW_UINT32(b.value(QStringLiteral("type")).toInt(TWBT_QRCODE));
        code.text = b.value(QStringLiteral("text")).toString();
        code.x = TW_UINT32(b.value(QStringLiteral("x")).toInt());
        code.y = TW_UINT32(b.value(QStringLiteral("y")).toInt());
        code.rotation = TW_UINT32(b.value(QStringLiteral("rotation")).toInt(TWBCOR_ROT0));
        code.confidence = TW_UINT32(b.value(QStringLiteral("confidence")).toInt(100));
        code.claimedLength = b.value(QStringLiteral("claimedLength")).toInt(-1);
        out->barcodes.append(code);
    }
    return true;
}

// Fills one source and stops at the first broken rule, with error naming the key at fault;
// productName is the only key that must be given.
bool readSource(const QJsonObject &o, const QDir &base, SimSourceConfig *source, QString *error)
{
    source->productName = o.value(QStringLiteral("productName")).toString();
    if (source->productName.isEmpty()) {
        *error = QStringLiteral("a source needs a \"productName\"");
        return false;
    }
    source->manufacturer = o.value(QStringLiteral("manufacturer")).toString(QStringLiteral("Vostra Lab"));
    source->productFamily = o.value(QStringLiteral("productFamily")).toString(QStringLiteral("Simulated"));
    // "2.4" gives major 2 and minor 4, and "3" gives minor 0 because the missing part converts to
    // 0. twain2 then defaults to true for a major version of 2 or more.
    const QStringList protocol = o.value(QStringLiteral("protocol")).toString(QStringLiteral("2.4")).split(QLatin1Char('.'));
    source->protocolMajor = TW_UINT16(protocol.value(0).toUInt());
    source->protocolMinor = TW_UINT16(protocol.value(1).toUInt());
    source->twain2 = o.value(QStringLiteral("twain2")).toBool(source->protocolMajor >= 2);
    // The file's capabilities are laid over the built-in table. A null removes a capability, and
    // an object replaces the whole built-in entry rather than changing single fields of it.
    source->capabilities = simBuiltInCapabilities();
    const QJsonObject caps = o.value(QStringLiteral("capabilities")).toObject();
    for (auto it = caps.begin(); it != caps.end(); ++it) {
        TW_UINT16 id = 0;
        if (!capabilityId(it.key(), &id)) {
            *error = QStringLiteral("unknown capability %1").arg(it.key());
            return false;
        }
        if (it.value().isNull()) {
            source->capabilities.erase(id);
            continue;
        }
        SimCapability cap;
        cap.id = id;
        if (!readCapability(it.key(), it.value().toObject(), &cap, error))
            return false;
        source->capabilities[id] = cap;
    }
    // Listed sheets come first and sheetCount blank sheets, with no image, follow them: three
    // listed sheets and a sheetCount of 2 give five sheets.
    for (const QJsonValue &v : o.value(QStringLiteral("sheets")).toArray()) {
        SimSheet sheet;
        if (!readSide(v.toObject(), QStringLiteral("front"), base, &sheet.front, error)
            || !readSide(v.toObject(), QStringLiteral("back"), base, &sheet.back, error))
            return false;
        source->sheets.append(sheet);
    }
    const int synthesised = o.value(QStringLiteral("sheetCount")).toInt(0);
    if (synthesised < 0 || synthesised > 100000) {
        *error = QStringLiteral("\"sheetCount\" must be between 0 and 100000");
        return false;
    }
    for (int i = 0; i < synthesised; ++i)
        source->sheets.append(SimSheet());
    // An absent or empty pageSize keeps the existing size, and a one-item array gives a height of
    // 0, which is refused. Width must be above 0.5 and at most 20 inches, height above 0.5 and at
    // most 30.
    const QJsonArray size = o.value(QStringLiteral("pageSize")).toArray();
    if (!size.isEmpty()) {
        source->pageWidth = size.at(0).toDouble();
        source->pageHeight = size.at(1).toDouble();
        if (!(source->pageWidth > 0.5 && source->pageWidth <= 20 && source->pageHeight > 0.5 && source->pageHeight <= 30)) {
            *error = QStringLiteral("\"pageSize\" must be [width, height] in inches");
            return false;
        }
    }
    // countKnown and pageSide default to true; the other source flags read further down default to
    // false.
    source->countKnown = o.value(QStringLiteral("countKnown")).toBool(true);
    source->pageSide = o.value(QStringLiteral("pageSide")).toBool(true);
    // A missing faults object gives the same defaults as missing keys: every page number 0 and
    // stripFailAtStrip 1.
    const QJsonObject faults = o.value(QStringLiteral("faults")).toObject();
    source->faults.cancelAtPage = faults.value(QStringLiteral("cancelAtPage")).toInt(0);
    source->faults.failAtPage = faults.value(QStringLiteral("failAtPage")).toInt(0);
    source->faults.stripFailAtPage = faults.value(QStringLiteral("stripFailAtPage")).toInt(0);
    source->faults.stripFailAtStrip = faults.value(QStringLiteral("stripFailAtStrip")).toInt(1);
    source->faults.nullImageAtPage = faults.value(QStringLiteral("nullImageAtPage")).toInt(0);
    source->faults.stallAtPage = faults.value(QStringLiteral("stallAtPage")).toInt(0);
    source->faults.malformedAtPage = faults.value(QStringLiteral("malformedAtPage")).toInt(0);
    source->faults.malformed = faults.value(QStringLiteral("malformed")).toString(QStringLiteral("headerSize"));
    // The malformation name is checked even when no page asks for one, so an unknown name fails
    // the read on its own; an absent one defaults to headerSize.
    static const QStringList malformations = {
        QStringLiteral("headerSize"), QStringLiteral("shortBlock"),     QStringLiteral("bits16"),
        QStringLiteral("bits32"),     QStringLiteral("compressed"),     QStringLiteral("hugeWidth"),
        QStringLiteral("heightLie"),  QStringLiteral("sizeImageSmall"), QStringLiteral("widerThanInfo"),
        QStringLiteral("palette24"),  QStringLiteral("palette16")};
    if (!malformations.contains(source->faults.malformed)) {
        *error = QStringLiteral("\"malformed\" must be one of %1").arg(malformations.join(QStringLiteral(", ")));
        return false;
    }
    SimFaults &f = source->faults;
    f.sizeUntold = faults.value(QStringLiteral("sizeUntold")).toBool(false);
    f.handlesAtPage = faults.value(QStringLiteral("handlesAtPage")).toInt(0);
    f.stripLieAtPage = faults.value(QStringLiteral("stripLieAtPage")).toInt(0);
    f.stripLie = faults.value(QStringLiteral("stripLie")).toString();
    f.hugePageAtPage = faults.value(QStringLiteral("hugePageAtPage")).toInt(0);
    f.imageInfoFailAtPage = faults.value(QStringLiteral("imageInfoFailAtPage")).toInt(0);
    f.endXferFailAtPage = faults.value(QStringLiteral("endXferFailAtPage")).toInt(0);
    f.disableFails = faults.value(QStringLiteral("disableFails")).toInt(0);
    f.resetRefused = faults.value(QStringLiteral("resetRefused")).toBool(false);
    f.neverReady = faults.value(QStringLiteral("neverReady")).toBool(false);
    f.floodCallbacks = faults.value(QStringLiteral("floodCallbacks")).toInt(0);
    f.extInfoLie = faults.value(QStringLiteral("extInfoLie")).toString();
    f.stopFeederRefused = faults.value(QStringLiteral("stopFeederRefused")).toBool(false);
    f.endlessFeeder = faults.value(QStringLiteral("endlessFeeder")).toBool(false);
    f.stopFeederOnce = faults.value(QStringLiteral("stopFeederOnce")).toBool(false);
    f.pagesInFlight = faults.value(QStringLiteral("pagesInFlight")).toInt(0);
    f.endlessPageAtPage = faults.value(QStringLiteral("endlessPageAtPage")).toInt(0);
    f.infoLie = faults.value(QStringLiteral("infoLie")).toString();
    f.rowAlign = faults.value(QStringLiteral("rowAlign")).toInt(0);
    f.hangAt = faults.value(QStringLiteral("hangAt")).toString();
    f.hangAtPage = faults.value(QStringLiteral("hangAtPage")).toInt(0);
    f.slowAt = faults.value(QStringLiteral("slowAt")).toString();
    // Both delays are clamped to 0 through 60000 ms rather than failing the read: 90000 reads as
    // 60000 and -5 as 0.
    f.slowMs = std::max(0, std::min(60000, faults.value(QStringLiteral("slowMs")).toInt(0)));
    f.openFails = faults.value(QStringLiteral("openFails")).toBool(false);
    f.closeRequestAtEnable = faults.value(QStringLiteral("closeRequestAtEnable")).toBool(false);
    f.pageDelayMs = std::max(0, std::min(60000, faults.value(QStringLiteral("pageDelayMs")).toInt(0)));
    f.flavourFlipAtPage = faults.value(QStringLiteral("flavourFlipAtPage")).toInt(0);
    // The lie's capability is named the way a capabilities key is, so a number is accepted as
    // well; a containerLie without a known cap fails the read.
    const QJsonObject containerLie = faults.value(QStringLiteral("containerLie")).toObject();
    if (!containerLie.isEmpty()) {
        f.containerLie = containerLie.value(QStringLiteral("kind")).toString();
        if (!capabilityId(containerLie.value(QStringLiteral("cap")).toString(), &f.containerLieCap)) {
            *error = QStringLiteral("\"containerLie\" names no capability");
            return false;
        }
    }
    // Each list begins with a null QString, which is what toString gives for an absent key, so
    // leaving a lie out passes the check below.
    static const QStringList stripLies = {QString(), QStringLiteral("zeroRows"), QStringLiteral("repeatRowZero"),
                                          QStringLiteral("doneEarly"), QStringLiteral("gap")};
    static const QStringList containerLies = {QString(), QStringLiteral("hugeCount"), QStringLiteral("indexPastCount"),
                                              QStringLiteral("arrayCountLies"), QStringLiteral("shortOneValue")};
    static const QStringList extInfoLies = {QString(), QStringLiteral("nullHandle"), QStringLiteral("longFrame"),
                                            QStringLiteral("cameraFull"), QStringLiteral("sharedHandle")};
    static const QStringList infoLies = {QString(), QStringLiteral("samples"), QStringLiteral("compression"),
                                        QStringLiteral("firstSampleOnly")};
    // One message covers all of these checks and names only the source; floodCallbacks must also
    // lie between 0 and 100000.
    if (!stripLies.contains(f.stripLie) || !containerLies.contains(f.containerLie)
        || !extInfoLies.contains(f.extInfoLie) || !infoLies.contains(f.infoLie) || f.floodCallbacks < 0 || f.floodCallbacks > 100000) {
        *error = QStringLiteral("a hostile fault of source \"%1\" is not one the simulator knows")
                     .arg(source->productName);
        return false;
    }
    source->lengthUnknown = o.value(QStringLiteral("lengthUnknown")).toBool(false);
    source->nativeTopDown = o.value(QStringLiteral("nativeTopDown")).toBool(false);
    source->cameraUnterminated = o.value(QStringLiteral("cameraUnterminated")).toBool(false);
    // Only the exact string "cancel" makes settingsOk false; any other value, or none, keeps it
    // true.
    source->settingsOk = o.value(QStringLiteral("settingsDialog")).toString(QStringLiteral("ok")) != QLatin1String("cancel");
    source->closeRequestAfterBatch = o.value(QStringLiteral("closeRequestAfterBatch")).toBool(false);
    // Defaults to 65536 and must be at least 64 bytes.
    const int buffer = o.value(QStringLiteral("preferredBufferSize")).toInt(65536);
    if (buffer < 64) {
        *error = QStringLiteral("\"preferredBufferSize\" must be at least 64 bytes");
        return false;
    }
    source->preferredBufferSize = TW_UINT32(buffer);
    return true;
}

} // namespace

// The capabilities every source starts from before its file's own are applied. Resolution offers
// 100 to 600 with 200 current, transfer is native, pixels are gray, files are BMP, and the feeder,
// auto-feed, auto-scan and indicators are on. The transfer count is -1.
std::map<TW_UINT16, SimCapability> simBuiltInCapabilities()
{
    using K = SimCapability;
    std::map<TW_UINT16, SimCapability> caps;
    auto add = [&](SimCapability cap) { caps[cap.id] = cap; };
    add(make(CAP_XFERCOUNT, TWTY_INT16, K::OneValue, {}, -1));
    add(make(ICAP_XFERMECH, TWTY_UINT16, K::Enumeration, {TWSX_NATIVE, TWSX_MEMORY}, TWSX_NATIVE));
    add(make(ICAP_PIXELTYPE, TWTY_UINT16, K::Enumeration, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, TWPT_GRAY));
    add(make(ICAP_COMPRESSION, TWTY_UINT16, K::Enumeration, {TWCP_NONE}, TWCP_NONE));
    add(make(ICAP_UNITS, TWTY_UINT16, K::Enumeration, {TWUN_INCHES}, TWUN_INCHES));
    add(make(ICAP_IMAGEFILEFORMAT, TWTY_UINT16, K::Enumeration, {TWFF_TIFF, TWFF_BMP}, TWFF_BMP));
    add(make(ICAP_PIXELFLAVOR, TWTY_UINT16, K::Enumeration, {TWPF_CHOCOLATE}, TWPF_CHOCOLATE));
    std::vector<CapValue> dpi;
    for (double v : {100.0, 150.0, 200.0, 300.0, 400.0, 600.0})
        dpi.push_back(simFix32(v));
    add(make(ICAP_XRESOLUTION, TWTY_FIX32, K::Enumeration, dpi, simFix32(200)));
    add(make(ICAP_YRESOLUTION, TWTY_FIX32, K::Enumeration, dpi, simFix32(200)));
    add(make(CAP_AUTOSCAN, TWTY_BOOL, K::OneValue, {}, 1));
    add(make(CAP_AUTOFEED, TWTY_BOOL, K::OneValue, {}, 1));
    add(make(CAP_INDICATORS, TWTY_BOOL, K::OneValue, {}, 1));
    add(make(CAP_FEEDERENABLED, TWTY_BOOL, K::OneValue, {}, 1));
    // UI control, paper detection, device online and the duplex kind are read-only; the duplex
    // kind says one-pass duplex, while duplex itself starts disabled and can be changed.
    add(make(CAP_UICONTROLLABLE, TWTY_BOOL, K::OneValue, {}, 1, true));
    add(make(CAP_PAPERDETECTABLE, TWTY_BOOL, K::OneValue, {}, 1, true));
    add(make(CAP_DEVICEONLINE, TWTY_BOOL, K::OneValue, {}, 1, true));
    add(make(CAP_DUPLEX, TWTY_UINT16, K::OneValue, {}, TWDX_1PASSDUPLEX, true));
    add(make(CAP_DUPLEXENABLED, TWTY_BOOL, K::OneValue, {}, 0));
    add(make(ICAP_SUPPORTEDBARCODETYPES, TWTY_UINT16, K::Array,
             {TWBT_3OF9, TWBT_2OF5INTERLEAVED, TWBT_CODE128, TWBT_EAN13, TWBT_PDF417, TWBT_QRCODE}, 0, true));
    return caps;
}

// Reads the whole file and clears sources before filling it. When a source fails, sources keeps
// the ones before it and error reads as the path, then "source 2" counted from 1, then the reason.
// A file without a "sources" array yields no sources and still succeeds.
bool readSimSources(const QString &path, QVector<SimSourceConfig> *sources, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the source file %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parse);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parse.errorString());
        return false;
    }
    // Image paths in the file are resolved against the folder that holds it, not the current
    // folder.
    const QDir base = QFileInfo(path).absoluteDir();
    sources->clear();
    const QJsonArray list = doc.object().value(QStringLiteral("sources")).toArray();
    for (int i = 0; i < list.size(); ++i) {
        SimSourceConfig source;
        QString why;
        if (!readSource(list.at(i).toObject(), base, &source, &why)) {
            *error = QStringLiteral("%1, source %2: %3").arg(path).arg(i + 1).arg(why);
            return false;
        }
        sources->append(source);
    }
    return true;
}
