#pragma once
// Reading extended image information: which entries travel in a block of
// the source's, the side a camera text names, and the value texts.

#include "twain.h"

#include <QString>

// True when an extended image info entry's items travel in a block of the
// source's (a handle, or more than the four bytes of Item), which the
// application frees.
bool itemsInHandle(const TW_INFO &info);
// The side a TWEI_CAMERA text names: 2 for "BOTTOM", 1 for any other text.
// False when the entry carries no text block. The text is read one byte at
// a time and no further than it takes to tell, so a text without a closing
// zero in a block of its own length is not read past; when the block's size
// is not known, "BOTTOM" at the end of what can be read counts as bottom.
bool cameraTextSide(const TW_INFO &info, int *side);
// The value text of one item of extended image information; items held in
// a handle are read through dsmMemLock, never more than they declare.
QString ExtImageInfoItemToString(const TW_INFO &info);
