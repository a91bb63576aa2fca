#pragma once
// What syncing a replaced file to the disk costs a batch. Files of one size
// are written in turn through SavedFile (synced before they take their
// name) and plainly (written and closed, left to the system to flush), in a
// folder on the disk the batch writes to; the difference of the medians,
// times the files of a batch, is set against the batch's own time.

#include "benchreport.h"
#include "savedfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

struct SyncCost {
    double syncedMs = 0;   // median per file
    double plainMs = 0;
    bool ok = false;
};

inline SyncCost measureSyncCost(int fileBytes, int files)
{
    SyncCost cost;
    QTemporaryDir dir;
    if (!dir.isValid())
        return cost;
    QByteArray bytes(fileBytes, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 3);
    std::vector<double> synced, plain;
    cost.ok = true;
    for (int i = 0; i < files && cost.ok; ++i) {
        const QString a = dir.filePath(QStringLiteral("synced-%1.bin").arg(i));
        const QString b = dir.filePath(QStringLiteral("plain-%1.bin").arg(i));
        QString why;
        synced.push_back(timeMs([&] { cost.ok = SavedFile::replace(a, bytes, &why) && cost.ok; }));
        plain.push_back(timeMs([&] {
            QFile out(b);
            cost.ok = out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && cost.ok;
        }));
    }
    cost.syncedMs = medianOf(synced);
    cost.plainMs = medianOf(plain);
    return cost;
}

// One line: the sync's cost per file and for a batch of `filesPerBatch`
// files, against `batchSeconds` when it is known (> 0).
inline void reportSyncCost(const char *what, const SyncCost &cost, int filesPerBatch, double batchSeconds)
{
    if (!cost.ok) {
        std::printf("  %-40s could not be measured\n", what);
        return;
    }
    const double extra = (cost.syncedMs - cost.plainMs) * filesPerBatch / 1000.0;
    std::printf("  %-40s %6.2f ms a file synced, %.2f ms not: %+.1f s for %d files", what, cost.syncedMs,
                cost.plainMs, extra, filesPerBatch);
    if (batchSeconds > 0)
        std::printf(" (%.0f%% of the batch's %.1f s)", 100.0 * extra / batchSeconds, batchSeconds);
    std::printf("\n");
}
