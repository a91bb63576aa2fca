#pragma once
// The names of TWAIN codes for the console trace. A code without a name
// gets a fallback text in one of three buffers used in turn.

#include "twain.h"

const char *CapabilityToString(TW_UINT16 cap);
const char *ConditionCodeToString(TW_UINT16 conditionCode);
const char *ExtImageInfoToString(TW_UINT16 infoId);
const char *CapabilityValueToString(TW_UINT16 cap, TW_UINT16 itemType, const void *value);
const char *ExtImageInfoValueToString(TW_UINT16 infoId, TW_UINT32 value);
