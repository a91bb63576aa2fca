#pragma once
// A look at a PNG file's structure that needs no inflating, cheap enough to
// run on the window's thread for every whole-sheet image an upload takes.

#include <cstddef>

// True when `data` is one whole PNG file: the signature, then chunks each
// within the file and with a right CRC, IHDR first, at least one IDAT, and
// IEND last with nothing after it. A file cut short, any byte of a chunk
// changed, bytes added at the end or another kind of file fails. The pixels
// are not decoded: a file this program wrote passes, and one changed after
// the write fails with the odds of a CRC-32 collision.
bool isIntactPng(const unsigned char *data, size_t size);
