#pragma once
// Sources that break the standard or stretch it, run against both hosts of
// the batch engine (the station and the scan panel): every page on disk is
// exact and numbered without a gap, or the batch ends at the page that could
// not be read, with a Chinese message naming why.

#include "twain.h"

#include <QByteArray>
#include <QVector>

struct HostileRow
{
    const char *name;
    QByteArray faults;        // the source's "faults" members
    QByteArray capabilities;  // more members of its "capabilities"
    int pixelType;            // asked for the batch
    bool memory;              // the station transfers in strips (the panel always natively)
    int pagesWritten;         // -1: every page of the batch
    const char *says;         // part of the message of both hosts; empty: nothing said
};

inline QVector<HostileRow> hostileRows()
{
    const QByteArray bitDepth16 = R"("ICAP_BITDEPTH": {"type": "UINT16", "enumeration": [8, 16], "current": 16})";
    const QByteArray only16 = R"("ICAP_BITDEPTH": {"type": "UINT16", "enumeration": [16], "current": 16, "readOnly": true})";
    return {
        {"colour, only the first sample depth told", R"("infoLie": "firstSampleOnly")", {}, TWPT_RGB, true, -1, ""},
        {"rows aligned to 128 bytes", R"("rowAlign": 128)", {}, TWPT_GRAY, true, -1, ""},
        {"16-bit grey, 8 bits offered", {}, bitDepth16, TWPT_GRAY, true, -1, ""},
        {"16-bit grey, 8 bits offered, native", {}, bitDepth16, TWPT_GRAY, false, -1, ""},
        {"16-bit grey only", {}, only16, TWPT_GRAY, true, 0, "16 位"},
        {"flavour turns vanilla at page 3", R"("flavourFlipAtPage": 3)", {}, TWPT_GRAY, true, -1, ""},
        {"pixels past a palette of 16", R"("malformedAtPage": 2, "malformed": "palette16")", {}, TWPT_GRAY, false, 1,
         "只有 16 种颜色"},
    };
}
