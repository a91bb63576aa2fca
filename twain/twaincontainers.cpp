/*
 * Reads TWAIN capability containers and converts their values. FIX32 and float convert both ways,
 * getTWTypeSize gives each item type's width in a container, and readInteger widens a stored item
 * to 32 bits. Every container read goes through withContainer, which locks the handle, passes the
 * block size (or kUnknownBlock when the memory layer reports 0) and unlocks afterwards. listItem
 * and currentItem check the declared item type and the block bounds before reading. The FIX32
 * variants reinterpret the four raw bytes through asFix32, and GetRangeValues expands a range into
 * at most maxCount values.
 */
#include "twaincontainers.h"

#include "dsmbinding.h"

#include <cstring>

float FIX32ToFloat(const TW_FIX32 &fix32)
{
    // Frac always adds: Whole 1 with Frac 32768 gives 1.5, and Whole -2 with Frac 32768 gives
    // -1.5.
    return float(fix32.Whole) + float(fix32.Frac) / 65536.0f;
}

TW_FIX32 FloatToFIX32(float value)
{
    const bool negative = value < 0;
    // Rounds half away from zero to the nearest 1/65536. For example, -1.5 gives -98304
    // (0xFFFE8000), so Whole is -2 and Frac is 0x8000.
    const auto whole = TW_INT32(double(value) * 65536.0 + (negative ? -0.5 : 0.5));
    TW_FIX32 fix32;
    fix32.Whole = TW_INT16(whole >> 16);
    fix32.Frac = TW_UINT16(whole & 0xffff);
    return fix32;
}

int getTWTypeSize(TW_UINT16 itemType)
{
    // The string widths include two bytes beyond the text length. Unknown types give 0; listItem
    // only asks for integer or FIX32 types, so it never divides by 0.
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
    case TWTY_HANDLE:
        return 4;
    case TWTY_FRAME:
        return 16;
    case TWTY_STR32:
        return 34;
    case TWTY_STR64:
        return 66;
    case TWTY_STR128:
        return 130;
    case TWTY_STR255:
        return 256;
    case TWTY_STR1024:
        return 1026;
    case TWTY_UNI512:
        return 1024;
    default:
        return 0;
    }
}

bool isIntegerType(TW_UINT16 type)
{
    // Relies on twain.h numbering TWTY_INT8 through TWTY_BOOL as the lowest consecutive codes.
    return type <= TWTY_BOOL;
}

void copyStr32(TW_STR32 to, const char *text)
{
    std::memset(to, 0, sizeof(TW_STR32));
    // Text longer than 33 characters is truncated.
    std::strncpy(to, text, sizeof(TW_STR32) - 1);
}

TW_UINT32 readInteger(const unsigned char *p, TW_UINT16 type)
{
    switch (type) {
    case TWTY_INT8: {
        TW_INT8 v;
        std::memcpy(&v, p, 1);
        // Signed items are sign-extended: an INT8 byte 0xFF gives 0xFFFFFFFF.
        return TW_UINT32(TW_INT32(v));
    }
    case TWTY_UINT8:
        return *p;
    case TWTY_INT16: {
        TW_INT16 v;
        std::memcpy(&v, p, 2);
        return TW_UINT32(TW_INT32(v));
    }
    case TWTY_UINT16:
    case TWTY_BOOL: {
        TW_UINT16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    default: {
        TW_UINT32 v;
        // Four raw bytes, used for INT32, UINT32 and FIX32 bits. memcpy keeps unaligned container
        // data readable.
        std::memcpy(&v, p, 4);
        return v;
    }
    }
}

namespace {

// Locks the container and hands it to read with the bytes that may be read:
// the block's size when the memory layer knows it, else unknownSize.
// Unlocked again whatever read did.
constexpr std::size_t kUnknownBlock = SIZE_MAX;

template <typename Read>
bool withContainer(const TW_CAPABILITY &cap, Read read)
{
    // A null handle or a failed lock returns false without calling read.
    if (!cap.hContainer)
        return false;
    auto *p = static_cast<const unsigned char *>(dsmMemLock(cap.hContainer));
    if (!p)
        return false;
    const std::size_t known = dsmMemSize(cap.hContainer);
    const bool ok = read(p, known == 0 ? kUnknownBlock : known);
    dsmMemUnlock(cap.hContainer);
    return ok;
}

bool acceptedType(TW_UINT16 type, bool fix32)
{
    return fix32 ? type == TWTY_FIX32 : isIntegerType(type);
}

// Item index of an array or enumeration, when the item type is accepted.
// The count the source states is believed only up to kMaxContainerItems and
// as far as the block goes.
bool listItem(const TW_CAPABILITY &cap, TW_UINT32 index, bool fix32, TW_UINT32 &value)
{
    return withContainer(cap, [&](const unsigned char *p, std::size_t size) {
        std::size_t header;
        if (cap.ConType == TWON_ARRAY)
            header = offsetof(TW_ARRAY, ItemList);
        else if (cap.ConType == TWON_ENUMERATION)
            header = offsetof(TW_ENUMERATION, ItemList);
        else
            return false;
        if (size < header)
            return false;
        TW_UINT16 type;
        TW_UINT32 count;
        // The ItemType and NumItems offsets of TW_ARRAY are used for enumerations too, since both
        // structures begin with these two fields.
        std::memcpy(&type, p + offsetof(TW_ARRAY, ItemType), sizeof type);
        std::memcpy(&count, p + offsetof(TW_ARRAY, NumItems), sizeof count);
        if (!acceptedType(type, fix32))
            return false;
        const std::size_t itemSize = std::size_t(getTWTypeSize(type));
        // With a known block, a count larger than the bytes allow is cut: header plus 8 bytes of
        // UINT16 items fits 4, so index 4 is refused even if NumItems is 10.
        const std::size_t fits = size == kUnknownBlock ? count : (size - header) / itemSize;
        if (index >= count || index >= kMaxContainerItems || index >= fits)
            return false;
        // FIX32 items are read as four raw bytes and reinterpreted by the caller.
        value = readInteger(p + header + std::size_t(index) * itemSize, fix32 ? TWTY_UINT32 : type);
        return true;
    });
}

bool currentItem(const TW_CAPABILITY &cap, bool fix32, TW_UINT32 &value)
{
    if (cap.ConType == TWON_ENUMERATION) {
        TW_UINT32 index = 0;
        if (!withContainer(cap, [&](const unsigned char *p, std::size_t size) {
                if (size < offsetof(TW_ENUMERATION, ItemList))
                    return false;
                // The enumeration's current index is only read here; listItem then checks it
                // against the count and the block.
                std::memcpy(&index, p + offsetof(TW_ENUMERATION, CurrentIndex), sizeof index);
                return true;
            }))
            return false;
        // listItem refuses an index at or past NumItems.
        return listItem(cap, index, fix32, value);
    }
    return withContainer(cap, [&](const unsigned char *p, std::size_t size) {
        TW_UINT16 type;
        if (size < sizeof type)
            return false;
        std::memcpy(&type, p, sizeof type);
        if (!acceptedType(type, fix32))
            return false;
        if (cap.ConType == TWON_ONEVALUE) {
            // The item may be narrower than the four bytes of Item; a block
            // shorter than the item it declares is refused.
            if (size < offsetof(TW_ONEVALUE, Item) + std::size_t(getTWTypeSize(type)))
                return false;
            value = readInteger(p + offsetof(TW_ONEVALUE, Item), fix32 ? TWTY_UINT32 : type);
            return true;
        }
        if (cap.ConType == TWON_RANGE) {
            if (size < sizeof(TW_RANGE))
                return false;
            // All TW_RANGE fields are 32 bits, so CurrentValue is copied whole, for FIX32 ranges
            // as raw bits.
            std::memcpy(&value, p + offsetof(TW_RANGE, CurrentValue), sizeof value);
            return true;
        }
        return false;
    });
}

TW_FIX32 asFix32(TW_UINT32 bits)
{
    TW_FIX32 f;
    // The bytes are laid back into Whole and Frac in memory order, undoing the raw UINT32 read of
    // a FIX32 item.
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

bool GetItem(const TW_CAPABILITY &cap, TW_UINT32 index, TW_UINT32 &value)
{
    return listItem(cap, index, false, value);
}

bool GetItemFix32(const TW_CAPABILITY &cap, TW_UINT32 index, TW_FIX32 &value)
{
    TW_UINT32 bits = 0;
    if (!listItem(cap, index, true, bits))
        return false;
    value = asFix32(bits);
    return true;
}

bool GetCurrent(const TW_CAPABILITY &cap, TW_UINT32 &value)
{
    return currentItem(cap, false, value);
}

bool GetCurrentFix32(const TW_CAPABILITY &cap, TW_FIX32 &value)
{
    TW_UINT32 bits = 0;
    if (!currentItem(cap, true, bits))
        return false;
    value = asFix32(bits);
    return true;
}

bool GetRangeValues(const TW_CAPABILITY &cap, std::vector<TW_UINT32> &values, std::size_t maxCount)
{
    values.clear();
    if (cap.ConType != TWON_RANGE)
        return false;
    TW_RANGE range = {};
    if (!withContainer(cap, [&](const unsigned char *p, std::size_t size) {
            if (size < sizeof range)
                return false;
            std::memcpy(&range, p, sizeof range);
            return true;
        }))
        return false;
    // 64 bits, so a last step cannot wrap past the largest 32-bit value.
    for (std::uint64_t v = range.MinValue; v <= range.MaxValue && values.size() < maxCount; v += range.StepSize) {
        values.push_back(TW_UINT32(v));
        // A zero step would never advance, so only MinValue is kept.
        if (range.StepSize == 0)
            break;
    }
    // Returns true even when MinValue exceeds MaxValue or maxCount is 0, with values then empty.
    return true;
}

bool containerItemType(const TW_CAPABILITY &cap, TW_UINT16 *type)
{
    // Every container type begins with ItemType, so ConType is not checked here.
    return withContainer(cap, [&](const unsigned char *p, std::size_t size) {
        if (size < sizeof *type)
            return false;
        std::memcpy(type, p, sizeof *type);
        return true;
    });
}
