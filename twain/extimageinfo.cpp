#include "extimageinfo.h"

#include "dsmbinding.h"
#include "twainapp.h"
#include "twaincontainers.h"
#include "twainnames.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace {

// Extended image information ids the query asks for; a source's list longer
// than this is cut, and so is a barcode count beyond kMaxBarcodes, so the
// record stays within what a manager accepts.
constexpr std::size_t kMaxInfoIds = 64;
constexpr TW_UINT32 kMaxBarcodes = 100;
// A barcode text longer than this is not a barcode of ours.
constexpr TW_UINT32 kMaxBarcodeText = 4096;

} // namespace

namespace {

// Items beyond this are not shown: the text is cut at 1024 characters anyway.
constexpr TW_UINT32 kMaxShownItems = 256;

} // namespace

bool itemsInHandle(const TW_INFO &info)
{
    switch (info.ItemType) {
    case TWTY_HANDLE:
    case TWTY_STR32:
    case TWTY_STR64:
    case TWTY_STR128:
    case TWTY_STR255:
        return true;  // never fits in Item, whatever NumItems says
    default:
        return std::size_t(getTWTypeSize(info.ItemType)) * info.NumItems > 4;
    }
}

bool cameraTextSide(const TW_INFO &info, int *side)
{
    if (!itemsInHandle(info) || info.ItemType == TWTY_HANDLE || !info.Item)
        return false;
    const auto block = reinterpret_cast<TW_HANDLE>(info.Item);
    const std::size_t typeSize = std::size_t(getTWTypeSize(info.ItemType));
    const std::size_t known = dsmMemSize(block);
    const std::size_t limit = known ? std::min(known, typeSize) : typeSize;
    const auto *text = static_cast<const char *>(dsmMemLock(block));
    if (!text)
        return false;
    static const char kBottom[] = "BOTTOM";
    std::size_t i = 0;
    while (i < sizeof kBottom - 1 && i < limit && text[i] == kBottom[i])
        ++i;
    // After "BOTTOM" the text must end: at the block's end, or at a zero
    // read only when the block is known to hold one more byte (an unknown
    // block may end right there).
    const bool bottom = i == sizeof kBottom - 1 && (i == limit || !known || text[i] == '\0');
    dsmMemUnlock(block);
    *side = bottom ? 2 : 1;
    return true;
}

namespace {

// The items of a returned entry: in Item itself (never more than its four
// bytes hold) or in the source's block, locked here: never more than max
// items, nor past the block when its size is known, and no more than
// maxUntold when it is not (a count the source states is no witness of the
// block behind it). Null for an entry whose block is missing; *handle is set
// when the caller must unlock it.
const unsigned char *lockInfoItems(const TW_INFO &info, TW_UINT32 max, TW_UINT32 maxUntold, TW_UINT32 *count,
                                   TW_HANDLE *handle)
{
    *handle = nullptr;
    *count = 0;
    const std::size_t size = std::size_t(getTWTypeSize(info.ItemType));
    if (size == 0)
        return nullptr;
    if (!itemsInHandle(info)) {
        *count = std::min<TW_UINT32>({info.NumItems, max, TW_UINT32(sizeof info.Item / size)});
        return reinterpret_cast<const unsigned char *>(&info.Item);
    }
    // A type that travels in a block with no block is not read from Item.
    if (!info.Item)
        return nullptr;
    const auto block = reinterpret_cast<TW_HANDLE>(info.Item);
    TW_UINT32 wanted = std::min<TW_UINT32>(info.NumItems, max);
    if (dsmMemSize(block) == 0)
        wanted = std::min(wanted, maxUntold);
    auto *items = static_cast<const unsigned char *>(dsmMemLock(block));
    if (!items)
        return nullptr;
    *handle = block;
    *count = TW_UINT32(readableBytes(block, std::size_t(wanted) * size) / size);
    return items;
}

} // namespace

QString ExtImageInfoItemToString(const TW_INFO &info)
{
    if (info.ReturnCode == TWRC_INFONOTSUPPORTED)
        return QStringLiteral("Unsupporetd");
    if (info.ReturnCode == TWRC_DATANOTAVAILABLE)
        return QStringLiteral("Data Not Available");
    if (info.ReturnCode != TWRC_SUCCESS)
        return QStringLiteral("unknown failure %1").arg(info.ReturnCode);
    if (info.ItemType == TWTY_HANDLE)
        return QString::asprintf("Handle 0x:%8X", unsigned(info.Item));

    const int size = getTWTypeSize(info.ItemType);
    if (size == 0 || info.ItemType == TWTY_UNI512)
        return QString::asprintf("Unsupporetd Type 0x:%04X", info.ItemType);
    TW_UINT32 count = 0;
    TW_HANDLE handle = nullptr;
    // Without the block's size only the first item is shown: the trace is
    // not worth a read past a driver's block.
    const unsigned char *items = lockInfoItems(info, kMaxShownItems, 1, &count, &handle);
    if (!items)
        return QStringLiteral("Data Not Available");
    QString text;
    for (TW_UINT32 i = 0; i < count && text.size() < 1024; ++i) {
        const unsigned char *p = items + std::size_t(i) * std::size_t(size);
        switch (info.ItemType) {
        case TWTY_INT8:
        case TWTY_INT16:
        case TWTY_INT32:
            text += QString::asprintf("%d ", int(TW_INT32(readInteger(p, info.ItemType))));
            break;
        case TWTY_UINT8:
            text += QString::asprintf("%u ", unsigned(*p));
            break;
        case TWTY_UINT16:
        case TWTY_UINT32: {
            const TW_UINT32 v = readInteger(p, info.ItemType);
            const char *name = ExtImageInfoValueToString(info.InfoID, v);
            text += *name ? QString::asprintf("%s ", name) : QString::asprintf("%u ", unsigned(v));
            break;
        }
        case TWTY_BOOL:
            text += readInteger(p, TWTY_BOOL) ? QStringLiteral("True ") : QStringLiteral("False ");
            break;
        case TWTY_FIX32: {
            TW_FIX32 f;
            std::memcpy(&f, p, sizeof f);
            text += QString::asprintf("%.2f ", double(FIX32ToFloat(f)));
            break;
        }
        case TWTY_FRAME: {
            TW_FRAME f;
            std::memcpy(&f, p, sizeof f);
            text += QString::asprintf("%0.2f  %.2f  %.2f  %.2f", double(FIX32ToFloat(f.Left)),
                                      double(FIX32ToFloat(f.Top)), double(FIX32ToFloat(f.Right)),
                                      double(FIX32ToFloat(f.Bottom)));
            break;
        }
        default:  // the string types, never past the type's size
            text += QString::fromLocal8Bit(reinterpret_cast<const char *>(p), int(qstrnlen(reinterpret_cast<const char *>(p), uint(size))));
            break;
        }
    }
    if (handle)
        dsmMemUnlock(handle);
    return text.left(1024);
}

namespace {

bool isBarcodeInfo(TW_UINT16 id)
{
    switch (id) {
    case TWEI_BARCODECOUNT:
    case TWEI_BARCODETYPE:
    case TWEI_BARCODETEXTLENGTH:
    case TWEI_BARCODETEXT:
    case TWEI_BARCODEX:
    case TWEI_BARCODEY:
    case TWEI_BARCODEROTATION:
    case TWEI_BARCODECONFIDENCE:
        return true;
    default:
        return false;
    }
}

// The items of a returned entry as 32-bit values (at most max of them).
std::vector<TW_UINT32> integerItems(const TW_INFO &info, TW_UINT32 max)
{
    std::vector<TW_UINT32> values;
    const int size = getTWTypeSize(info.ItemType);
    if (info.ReturnCode != TWRC_SUCCESS || !isIntegerType(info.ItemType) || size == 0)
        return values;
    TW_UINT32 count = 0;
    TW_HANDLE handle = nullptr;
    // The barcode lists hold one item per code the source counted (max).
    const unsigned char *items = lockInfoItems(info, max, max, &count, &handle);
    if (!items)
        return values;
    for (TW_UINT32 i = 0; i < count; ++i)
        values.push_back(readInteger(items + std::size_t(i) * std::size_t(size), info.ItemType));
    if (handle)
        dsmMemUnlock(handle);
    return values;
}

// The texts of a TWEI_BARCODETEXT block cut by the lengths before it.
QString barcodeTexts(const TW_INFO &info, const std::vector<TW_UINT32> &lengths)
{
    const auto handle = reinterpret_cast<TW_HANDLE>(info.Item);
    std::size_t total = 0;
    for (TW_UINT32 length : lengths)
        total += length;
    // A source that claims more text than its block holds is read only
    // as far as the block goes.
    const std::size_t available = readableBytes(handle, total);
    auto *bytes = static_cast<const unsigned char *>(dsmMemLock(handle));
    if (!bytes)
        return QStringLiteral("Data Not Available");
    QString text;
    std::size_t offset = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::size_t length = std::min<std::size_t>(lengths[i], available - offset);
        const unsigned char *code = bytes + offset;
        offset += length;
        bool printable = true;
        for (std::size_t k = 0; k < length && printable; ++k)
            printable = code[k] >= 0x20 && code[k] < 0x7f;
        if (i > 0)
            text += QStringLiteral("\r\n\t");
        if (printable) {
            text += QString::fromLatin1(reinterpret_cast<const char *>(code), int(std::min<std::size_t>(length, 255)));
        } else {
            for (std::size_t k = 0; k < std::min<std::size_t>(length, 60); ++k)
                text += QString::asprintf("%2.2X ", unsigned(code[k]));
        }
    }
    dsmMemUnlock(handle);
    return text;
}

} // namespace

void TwainApp::getExtImageInfo()
{
    m_extImageInfo.clear();
    const QString notSupported = QStringLiteral("Not Supported");

    TW_EXTIMAGEINFO countQuery = {};
    countQuery.NumInfos = 1;
    countQuery.Info[0].InfoID = TWEI_BARCODECOUNT;
    countQuery.Info[0].ItemType = TWTY_UINT32;
    if (dsmCall(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, &countQuery) != TWRC_SUCCESS) {
        m_extImageInfo = notSupported;
        return;
    }
    TW_INFO countInfo = countQuery.Info[0];
    const bool haveCount = countInfo.ReturnCode == TWRC_SUCCESS;
    TW_UINT32 barcodes = 0;
    if (haveCount) {
        const std::vector<TW_UINT32> count = integerItems(countInfo, 1);
        barcodes = count.empty() ? 0 : std::min(count.front(), kMaxBarcodes);
        if (itemsInHandle(countInfo) && countInfo.Item)
            dsmMemFree(reinterpret_cast<TW_HANDLE>(countInfo.Item));
        // The entry goes into the second query as a plain count.
        countInfo.ItemType = TWTY_UINT32;
        countInfo.NumItems = 1;
        countInfo.Item = barcodes;
    }

    std::vector<TW_UINT16> ids;
    TW_CAPABILITY supported = {ICAP_SUPPORTEDEXTIMAGEINFO, TWON_DONTCARE16, nullptr};
    bool listed = false;
    if (getCap(supported, MSG_GET) == TWCC_SUCCESS && supported.ConType == TWON_ARRAY) {
        TW_UINT16 type = 0;
        containerItemType(supported, &type);
        if (type == TWTY_UINT16) {
            listed = true;
            TW_UINT32 id = 0;
            for (TW_UINT32 i = 0; ids.size() < kMaxInfoIds && GetItem(supported, i, id); ++i)
                if (!isBarcodeInfo(TW_UINT16(id)))
                    ids.push_back(TW_UINT16(id));
        }
    }
    if (supported.hContainer)
        dsmMemFree(supported.hContainer);
    if (!listed)
        ids = {TWEI_BOOKNAME, TWEI_CHAPTERNUMBER, TWEI_DOCUMENTNUMBER, TWEI_PAGENUMBER, TWEI_PAGESIDE, TWEI_CAMERA,
               TWEI_FRAMENUMBER, TWEI_FRAME, TWEI_PIXELFLAVOR, TWEI_ENDORSEDTEXT, TWEI_MAGTYPE, TWEI_MAGDATA};

    const TW_UINT32 entries = TW_UINT32(ids.size()) + (haveCount ? 1 + 7 * barcodes : 0);
    if (entries == 0) {
        m_extImageInfo = notSupported;
        return;
    }
    const TW_UINT32 bytes = TW_UINT32(offsetof(TW_EXTIMAGEINFO, Info) + entries * sizeof(TW_INFO));
    TW_HANDLE handle = dsmMemAllocate(bytes);
    auto *ext = handle ? static_cast<pTW_EXTIMAGEINFO>(dsmMemLock(handle)) : nullptr;
    if (!ext) {
        if (handle)
            dsmMemFree(handle);
        printError(nullptr, QStringLiteral("Error allocating memory"));
        m_extImageInfo = notSupported;
        return;
    }
    ext->NumInfos = entries;
    TW_UINT32 n = 0;
    for (TW_UINT16 id : ids)
        ext->Info[n++].InfoID = id;
    if (haveCount) {
        ext->Info[n++] = countInfo;
        static const TW_UINT16 perCode[] = {TWEI_BARCODETYPE, TWEI_BARCODETEXTLENGTH, TWEI_BARCODETEXT,
                                            TWEI_BARCODEX,    TWEI_BARCODEY,          TWEI_BARCODEROTATION,
                                            TWEI_BARCODECONFIDENCE};
        for (TW_UINT32 b = 0; b < barcodes; ++b)
            for (TW_UINT16 id : perCode)
                ext->Info[n++].InfoID = id;
    }
    // The source may change ReturnCode and Item of every entry; only what
    // it returned successfully is ever freed.
    const TW_UINT16 rc = dsmCall(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, ext);
    if (rc != TWRC_SUCCESS) {
        m_extImageInfo = notSupported;
    } else {
        std::vector<TW_UINT32> lengths;
        TW_UINT16 lengthItems = 0;
        for (TW_UINT32 i = 0; i < entries; ++i) {
            const TW_INFO &info = ext->Info[i];
            if (info.ReturnCode == TWRC_INFONOTSUPPORTED)
                continue;
            QString value;
            if (info.InfoID == TWEI_BARCODETEXTLENGTH && info.ReturnCode == TWRC_SUCCESS) {
                lengths = integerItems(info, kMaxBarcodes);
                lengthItems = TW_UINT16(lengths.size());
                for (TW_UINT32 &length : lengths)
                    length = std::min(length, kMaxBarcodeText);
            }
            if (info.InfoID == TWEI_BARCODETEXT && info.ItemType == TWTY_HANDLE && info.ReturnCode == TWRC_SUCCESS
                && info.Item && info.NumItems != 0 && info.NumItems == lengthItems)
                value = barcodeTexts(info, lengths);
            else
                value = ExtImageInfoItemToString(info);
            m_extImageInfo += QString::fromLatin1(ExtImageInfoToString(info.InfoID)) + QStringLiteral(":\t")
                              + value.left(1024) + QStringLiteral("\r\n");
        }
        // Each block once, even when a source names it in two entries.
        std::vector<TW_UINTPTR> blocks;
        for (TW_UINT32 i = 0; i < entries; ++i) {
            const TW_INFO &info = ext->Info[i];
            const TW_UINTPTR item = info.Item;  // a packed field: copied, never bound
            if (info.ReturnCode == TWRC_SUCCESS && item && itemsInHandle(info)
                && std::find(blocks.begin(), blocks.end(), item) == blocks.end())
                blocks.push_back(item);
        }
        for (TW_UINTPTR block : blocks)
            dsmMemFree(reinterpret_cast<TW_HANDLE>(block));
    }
    dsmMemUnlock(handle);
    dsmMemFree(handle);
}
