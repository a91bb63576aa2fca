#pragma once
// FIX32 conversions and the readers of capability containers.

#include "twain.h"

#include <cstddef>
#include <vector>

float FIX32ToFloat(const TW_FIX32 &fix32);
TW_FIX32 FloatToFIX32(float value);

// The readers never read past the container's block when the memory layer
// knows its size, and never believe more than kMaxContainerItems items nor a
// current index at or past NumItems, so every walk over a list ends.
constexpr TW_UINT32 kMaxContainerItems = 4096;

bool GetItem(const TW_CAPABILITY &cap, TW_UINT32 index, TW_UINT32 &value);
bool GetItemFix32(const TW_CAPABILITY &cap, TW_UINT32 index, TW_FIX32 &value);
bool GetCurrent(const TW_CAPABILITY &cap, TW_UINT32 &value);
bool GetCurrentFix32(const TW_CAPABILITY &cap, TW_FIX32 &value);
// The values of a TWON_RANGE from MinValue by StepSize up to MaxValue, as
// their 32-bit patterns. The walk always ends: a step of 0 gives MinValue
// only, no value passes the largest 32-bit one, and at most maxCount are
// given. False for any other container.
bool GetRangeValues(const TW_CAPABILITY &cap, std::vector<TW_UINT32> &values, std::size_t maxCount = kMaxContainerItems);
int getTWTypeSize(TW_UINT16 itemType);
// Writes text into a TW_STR32, cut to fit and zero-filled.
void copyStr32(TW_STR32 to, const char *text);
// The integer item types, TWTY_INT8 to TWTY_BOOL.
bool isIntegerType(TW_UINT16 type);
// One integer item at p, signed types sign-extended.
TW_UINT32 readInteger(const unsigned char *p, TW_UINT16 type);
// The item type of an array, enumeration or one-value (its first field).
bool containerItemType(const TW_CAPABILITY &cap, TW_UINT16 *type);
