#pragma once
// Reading a scanned page from its file.

#include <QString>
#include <opencv2/core.hpp>

// The page decoded with `flags` (cv::IMREAD_GRAYSCALE or cv::IMREAD_COLOR).
// Empty, with *errorText set, when the file cannot be read or decoded, or when
// its data ends early: a JPEG cut off in transfer still decodes, its missing
// part grey, and would be scored as if it were whole.
cv::Mat readPageImage(const QString &path, int flags, QString *errorText);

// Whether page memory is kept: page-sized blocks stay on the heap (see
// keepPageMemory) and the pipeline searches a page in place instead of a
// copy. On unless the environment sets OMR_PAGE_MEMORY=fresh, which brings
// back a fresh block and copy for every page, to compare.
bool pageMemoryKept();

// The page the searches binarise parts of: the page itself, or with page
// memory switched off a copy of it, as every page had before.
cv::Mat scratchOf(const cv::Mat &page);

// Keeps blocks of page size (several MB each) on this process's heap once
// freed, when page memory is kept. Above glibc's mmap threshold every decoded
// page, the decoder's own buffers and every turned copy would be mapped afresh
// and faulted in page by page, twice the time of a progressive JPEG; freed
// heap memory goes back to the system only beyond hundreds of MB. A run calls
// it before its workers start, so the engine is as fast in any program that
// hosts it; calling it again does nothing.
void keepPageMemory();
