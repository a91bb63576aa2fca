#include "batchengine.h"

#include "dsmbinding.h"
#include "twaincontainers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>

namespace {

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Pages a source still holding transfers has ended one by one, at most: more
// than any feeder holds, and a bound for one that never runs out.
constexpr int kMaxPendingEnds = 1000;
// And for this long at most: a feeder ejects a tray of sheets in less, and a
// source whose count never runs out would otherwise hold the batch for many
// minutes of short calls.
constexpr qint64 kMaxDropMs = 30000;

// The largest buffer a memory transfer takes, whatever the source prefers.
constexpr TW_UINT32 kMaxStripBuffer = 64u << 20;

// Handles a source hands over with an answer that does not end the page are
// not ours to keep: they go back at once.
void releaseHandedOver(TW_HANDLE &dib)
{
    if (dib)
        dsmMemFree(dib);
    dib = nullptr;
}

// The buffer of one memory-transfer page, given back however the page ends.
struct StripBuffer
{
    TW_HANDLE handle = nullptr;
    unsigned char *data = nullptr;
    TW_UINT32 size = 0;

    ~StripBuffer()
    {
        if (handle) {
            if (data)
                dsmMemUnlock(handle);
            dsmMemFree(handle);
        }
    }
};

// The current value of a capability, or fallback when the source has none.
TW_UINT32 currentValue(BatchHost *host, TW_UINT16 capId, TW_UINT32 fallback)
{
    TW_CAPABILITY cap = {capId, TWON_DONTCARE16, nullptr};
    TW_UINT32 value = fallback;
    if (host->sourceCall(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap) != TWRC_SUCCESS
        || !GetCurrent(cap, value))
        value = fallback;
    if (cap.hContainer)
        dsmMemFree(cap.hContainer);
    return value;
}

void setOneValue(BatchHost *host, TW_UINT16 capId, TW_UINT16 value)
{
    TW_CAPABILITY cap = {capId, TWON_ONEVALUE, dsmMemAllocate(sizeof(TW_ONEVALUE))};
    if (!cap.hContainer)
        return;
    if (auto *one = static_cast<TW_ONEVALUE *>(dsmMemLock(cap.hContainer))) {
        one->ItemType = TWTY_UINT16;
        one->Item = value;
        dsmMemUnlock(cap.hContainer);
        if (host->sourceCall(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap) == TWRC_FAILURE)
            host->traceSourceError(QStringLiteral("Could not set capability"));
    }
    dsmMemFree(cap.hContainer);
}

} // namespace

bool BatchHost::writeNativePage(const NativePage &page, int *problem, QString *why)
{
    return BatchEngine::saveNativePage(page, problem, why);
}

BatchEngine::BatchEngine(BatchHost *host, QObject *parent) : QObject(parent), m_host(host) {}

void BatchEngine::negotiateStripLayout(BatchHost *host, BatchSettings *settings)
{
    // What the source works in; a source without the capability works in
    // the standard's default, which is the one asked for here.
    auto settle = [host](TW_UINT16 capId, TW_UINT16 wanted) {
        if (currentValue(host, capId, wanted) == wanted)
            return TW_UINT32(wanted);
        setOneValue(host, capId, wanted);
        return currentValue(host, capId, wanted);
    };
    settings->vanilla = settle(ICAP_PIXELFLAVOR, TWPF_CHOCOLATE) == TWPF_VANILLA;
    settings->lsbFirst = settle(ICAP_BITORDER, TWBO_MSBFIRST) == TWBO_LSBFIRST;
    // A source that keeps compressing is refused page by page.
    settle(ICAP_COMPRESSION, TWCP_NONE);
}

void BatchEngine::negotiateBitDepth(BatchHost *host)
{
    const TW_UINT32 type = currentValue(host, ICAP_PIXELTYPE, TWON_DONTCARE16);
    const TW_UINT16 wanted = type == TWPT_BW ? 1 : type == TWPT_GRAY ? 8 : type == TWPT_RGB ? 24 : 0;
    if (wanted == 0)
        return;
    const TW_UINT32 depth = currentValue(host, ICAP_BITDEPTH, wanted);
    // Sources before 2.2 may give a colour depth per channel.
    if (depth == wanted || (type == TWPT_RGB && depth == 8))
        return;
    setOneValue(host, ICAP_BITDEPTH, wanted);
}

QImage BatchEngine::nativeImage(TW_HANDLE dib, const TW_IMAGEINFO *announced, QString *why)
{
    const auto *block = static_cast<const unsigned char *>(dsmMemLock(dib));
    if (!block) {
        why->clear();
        return QImage();
    }
    // The block's size when the manager can tell it; else only the header's
    // own arithmetic bounds the rows.
    const std::size_t size = dsmMemSize(dib);
    QImage image = dibBlockToImage(block, size ? size : DibView::UnknownSize, why, announced);
    dsmMemUnlock(dib);
    return image;
}

bool BatchEngine::saveNativePage(const NativePage &page, int *problem, QString *why)
{
    why->clear();
    if (!page.dib) {
        *problem = NoImage;
        return false;
    }
    QImage image = nativeImage(page.dib, page.announced, why);
    if (image.isNull()) {
        *problem = why->isEmpty() ? Unlockable : Unreadable;
        return false;
    }
    rotatePageImage(image, page.rotation);
    if (!writePageFile(image, page.path, page.quality, page.tiff, page.tiffLzw, why)) {
        *problem = WriteFailed;
        return false;
    }
    return true;
}

void BatchEngine::run(const BatchSettings &settings, int *number)
{
    m_settings = settings;
    m_number = number;
    m_feederAsked = false;
    m_feederStopped = false;
    m_pagesHeld = false;
    m_progressAt = steadyMs();
    try {
        if (settings.memory)
            runMemory();
        else
            runNative();
    } catch (const std::exception &e) {
        // No memory for a page, most likely: the batch stops where it is.
        report(OutOfMemory, *m_number, QString::fromLocal8Bit(e.what()));
        abandon();
    }
    m_host->setTwainState(5);
}

void BatchEngine::report(Problem what, int number, const QString &detail)
{
    // Once the operator gave up on the manager, every call fails unsent:
    // what they were told stands, and nothing is added to it.
    if (!dsmCallAbandoned())
        emit problem(what, number, detail);
}

bool BatchEngine::drainOver() const
{
    const qint64 closing = m_host->closingForMs();
    if (closing < 0)
        return false;
    if (closing >= policy.closeCapMs)
        return true;
    return std::min(closing, steadyMs() - m_progressAt) >= policy.closeDrainMs;
}

QString BatchEngine::pagesHeldText()
{
    return QStringLiteral("扫描仪一直没有结束余下的页面，无法停用，也无法断开。请关闭本程序，重新启动扫描仪后再扫描。");
}

bool BatchEngine::dropPendingTransfers(BatchHost *host, bool *keepsPages)
{
    // A source may refuse the reset until its page is ended, or refuse it
    // for good: then each page it still holds is ended in turn (an end may
    // leave one more, or an unknown number), the reset asked again between.
    // An end refused twice leaves the pages where they are. The calls are
    // waited for as one: a drop that goes on shows the box, which lets the
    // operator give up.
    const ManagerCallSpan span(DAT_PENDINGXFERS, MSG_RESET);
    const qint64 start = steadyMs();
    int refusedEnds = 0;
    bool stillHolds = false;  // the last end left pages
    if (keepsPages)
        *keepsPages = false;
    for (int ends = 0; ends <= kMaxPendingEnds; ++ends) {
        TW_PENDINGXFERS pending = {};
        if (host->sourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending) == TWRC_SUCCESS)
            return true;
        if (ends == kMaxPendingEnds || dsmCallAbandoned() || steadyMs() - start >= kMaxDropMs)
            break;
        pending = {};
        if (host->sourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) {
            stillHolds = false;
            if (++refusedEnds > 1)
                break;
            continue;
        }
        if (pending.Count == 0)
            return true;
        stillHolds = true;
    }
    // Ended at its bound while every end left more: the source keeps them.
    if (keepsPages)
        *keepsPages = stillHolds && !dsmCallAbandoned();
    host->traceSourceError(QStringLiteral("Failed to reset the pending transfers"));
    return false;
}

void BatchEngine::abandon(bool pageCurrent)
{
    printLog("app: Stop any transfer we may have started but could not finish...\n");
    // A page that did not arrive is ended first; the station ends the
    // batch's page even when none is current. Whatever the source still
    // holds is then dropped: a source that holds it can be neither disabled
    // nor closed, and would take no other batch.
    if (pageCurrent || !policy.resetFirst) {
        TW_PENDINGXFERS pending = {};
        if (m_host->sourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS
            && pending.Count == 0)
            return;
    }
    bool kept = false;
    dropPendingTransfers(m_host, &kept);
    m_pagesHeld = kept;
}

bool BatchEngine::stopsAfterPage(TW_UINT16 count)
{
    if (!m_host->stopRequested() || count == 0)
        return false;
    if (!m_feederAsked) {
        m_feederAsked = true;
        m_feederStopped = m_host->askFeederToStop();
        m_progressAt = steadyMs();
    }
    // A feeder that stopped delivers the pages on their way, but a closing
    // host waits for them only so long.
    if (m_feederStopped && !drainOver())
        return false;
    bool kept = false;
    dropPendingTransfers(m_host, &kept);
    m_pagesHeld = kept;
    if (!m_feederStopped)
        report(StopRefused, *m_number, QString());
    return true;
}

bool BatchEngine::readImageInfo()
{
    m_info = {};
    printLog("app: Getting the image info...\n");
    m_infoKnown = m_host->sourceCall(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &m_info) == TWRC_SUCCESS;
    if (m_infoKnown)
        m_progressAt = steadyMs();
    else
        m_host->traceSourceError(QStringLiteral("Error while trying to get the image information!"));
    return m_infoKnown;
}

bool BatchEngine::storePage(const std::function<bool(const QString &, int *, QString *)> &write)
{
    const QString path =
        scanFileName(m_settings.folder, m_settings.prefix, *m_number, m_settings.numberLength, m_settings.format);
    QString why;
    int problem = WriteFailed;
    int written = -1;
    {
        // The operator may give up on the manager meanwhile; either this page
        // is on disk before they are told where to scan again from, or it is
        // not written at all.
        std::lock_guard<std::mutex> lock(pageWriteMutex());
        if (dsmCallAbandoned())
            return false;
        if (write(path, &problem, &why))
            written = (*m_number)++;
    }
    if (written < 0) {
        report(Problem(problem), *m_number, why);
        return false;
    }
    m_progressAt = steadyMs();
    emit pageWritten(path, written);
    return true;
}

void BatchEngine::runNative()
{
    TW_PENDINGXFERS pending = {};
    if (policy.pendingCountFirst) {
        if (m_host->sourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending) != TWRC_SUCCESS) {
            m_host->traceSourceError(QStringLiteral("DG_CONTROL / DAT_PENDINGXFERS / MSG_GET"));
            abandon();
            return;
        }
        if (pending.Count == 0)
            return;
    }
    bool abandoned = false;
    bool pageCurrent = false;
    int idlePasses = 0;
    for (;;) {
        if (drainOver()) {
            abandoned = true;
            break;
        }
        if (!readImageInfo() && policy.imageInfoRequired) {
            report(NoImageInfo, *m_number, QString());
            abandoned = true;
            break;
        }
        if (policy.transferStateFirst)
            m_host->setTwainState(7);
        TW_HANDLE dib = nullptr;
        const TW_UINT16 rc = m_host->sourceCall(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
        if (rc == TWRC_XFERDONE) {
            idlePasses = 0;
            m_progressAt = steadyMs();
            m_host->setTwainState(7);
            bool stored = false;
            if (dib) {
                // The side is asked while the page is still the source's
                // current one, before its image is written and given back.
                const int rotation = m_host->pageRotation(m_settings.rotateTop, m_settings.rotateBottom);
                stored = storePage([&](const QString &path, int *problem, QString *why) {
                    NativePage page;
                    page.dib = dib;
                    page.announced = m_infoKnown ? &m_info : nullptr;
                    page.path = path;
                    page.rotation = rotation;
                    page.quality = m_settings.quality;
                    page.tiff = m_settings.tiff;
                    page.tiffLzw = m_settings.tiffLzw;
                    return m_host->writeNativePage(page, problem, why);
                });
                releaseHandedOver(dib);
            } else {
                // A page went through the scanner but brought no image: the
                // operator must know before the next sheet takes its number.
                report(NoImage, *m_number, QString());
            }
            if (!stored) {
                abandoned = true;
                pageCurrent = true;
                break;
            }
            pending = {};
            if (m_host->sourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) {
                m_host->traceSourceError(QStringLiteral("failed to properly end the transfer"));
                report(EndFailed, *m_number - 1, QString());
                abandoned = true;
                break;
            }
            m_progressAt = steadyMs();
            m_host->setTwainState(pending.Count == 0 ? 5 : 6);
            if (pending.Count == 0 || stopsAfterPage(pending.Count))
                break;
            continue;
        }
        releaseHandedOver(dib);
        if (rc == TWRC_CANCEL || rc == TWRC_FAILURE) {
            report(rc == TWRC_CANCEL ? Cancelled : Failed, *m_number, QString());
            abandoned = true;
            pageCurrent = true;
            break;
        }
        if (m_host->closingForMs() >= 0) {
            abandoned = true;
            break;
        }
        if (++idlePasses >= policy.maxIdlePasses) {
            report(NoResponse, *m_number, QString::number(rc));
            abandoned = true;
            break;
        }
    }
    if (abandoned)
        abandon(pageCurrent);
}

bool BatchEngine::pagePixels(StripPixels *pixels, QString *why)
{
    *pixels = StripPixels();
    const int type = m_info.PixelType;
    pixels->vanilla = m_settings.vanilla && (type == TWPT_BW || type == TWPT_GRAY);
    pixels->lsbFirst = m_settings.lsbFirst && m_info.BitsPerPixel == 1;
    if (type != TWPT_PALETTE)
        return true;
    // Indices mean nothing without their colours.
    TW_PALETTE8 palette = {};
    if (m_host->sourceCall(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette) != TWRC_SUCCESS) {
        m_host->traceSourceError(QStringLiteral("Error while trying to get the palette of the page!"));
        *why = QStringLiteral("扫描仪没有给出调色板图像的调色板。");
        return false;
    }
    return paletteColours(palette, &pixels->palette, why);
}

void BatchEngine::runMemory()
{
    printLog("app: Starting a TWSX_MEMORY transfer...\n");
    bool abandoned = false;
    for (;;) {
        if (!readImageInfo()) {
            report(NoImageInfo, *m_number, QString());
            abandoned = true;
            break;
        }
        // The flavour of this page: a source may change it within a batch.
        m_settings.vanilla =
            currentValue(m_host, ICAP_PIXELFLAVOR, m_settings.vanilla ? TWPF_VANILLA : TWPF_CHOCOLATE) == TWPF_VANILLA;
        // Strips are only read in the layout they were announced in.
        StripPixels pixels;
        QString why = announcedLayoutProblem(m_info);
        if (!why.isEmpty() || !pagePixels(&pixels, &why)) {
            report(Unreadable, *m_number, why);
            abandoned = true;
            break;
        }

        printLog("app: getting the buffer sizes...\n");
        TW_SETUPMEMXFER setup = {};
        if (m_host->sourceCall(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) {
            m_host->traceSourceError(QStringLiteral("Error while trying to get the buffer sizes from the source!"));
            abandoned = true;
            break;
        }
        StripAssembler page;
        if (!page.begin(m_info.ImageWidth, m_info.ImageLength, m_info.BitsPerPixel, &why, pixels)) {
            report(Unreadable, *m_number, why);
            abandoned = true;
            break;
        }
        // The preferred size, within what one row needs and what we allow;
        // a source that prefers nothing gets its largest, then its smallest.
        TW_UINT32 size = setup.Preferred;
        if (size == 0 || size == TWON_DONTCARE32)
            size = setup.MaxBufSize != 0 && setup.MaxBufSize != TWON_DONTCARE32 ? setup.MaxBufSize : setup.MinBufSize;
        size = std::min(std::max(size, TW_UINT32(page.rowBytes())), kMaxStripBuffer);

        StripBuffer buffer;
        buffer.handle = dsmMemAllocate(size);
        buffer.data = buffer.handle ? static_cast<unsigned char *>(dsmMemLock(buffer.handle)) : nullptr;
        if (!buffer.data) {
            printTraceError("app: Error allocating memory\n");
            abandoned = true;
            break;
        }
        buffer.size = size;
        TW_IMAGEMEMXFER prepared = {};
        prepared.Compression = TWON_DONTCARE16;
        prepared.BytesPerRow = prepared.Columns = prepared.Rows = TWON_DONTCARE32;
        prepared.XOffset = prepared.YOffset = prepared.BytesWritten = TWON_DONTCARE32;
        prepared.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        prepared.Memory.Length = size;
        prepared.Memory.TheMem = buffer.data;

        printLog("app: starting the memory transfer...\n");
        bool complete = false;
        int idlePasses = 0;
        while (!complete && !abandoned) {
            std::fill(buffer.data, buffer.data + buffer.size, 0);
            TW_IMAGEMEMXFER strip = prepared;
            const TW_UINT16 rc = m_host->sourceCall(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
            if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
                m_host->setTwainState(7);
                if (!page.addStrip(buffer.data, buffer.size, strip, &why)) {
                    report(Unreadable, *m_number, why);
                    abandoned = true;
                    break;
                }
                complete = rc == TWRC_XFERDONE;
                const bool movedOn = page.lastNewRows() > 0 || complete;
                if (movedOn)
                    m_progressAt = steadyMs();
                // A page of known length ends by itself; one without a length may never.
                const bool stopAsked = m_host->stopRequested() || m_host->closingForMs() >= 0;
                if (!complete && (drainOver() || (stopAsked && m_info.ImageLength < 0))) {
                    report(PageNeverEnds, *m_number, QString());
                    abandoned = true;
                    break;
                }
                // A strip that brings no row the page lacked has not moved
                // the page on: it counts as an idle answer.
                if (movedOn)
                    idlePasses = 0;
                else if (++idlePasses >= policy.maxIdlePasses) {
                    report(NoResponse, *m_number, QString::number(rc));
                    abandoned = true;
                }
            } else if (rc == TWRC_FAILURE) {
                m_host->traceSourceError(QStringLiteral("Error while trying to get a strip of data from the source!"));
                report(StripFailed, *m_number, QString());
                abandoned = true;
            } else if (rc == TWRC_CANCEL) {
                m_host->traceSourceError(
                    QStringLiteral("Canceled transfer while trying to get a strip of data from the source!"));
                report(StripCancelled, *m_number, QString());
                abandoned = true;
            } else if (m_host->closingForMs() >= 0) {
                abandoned = true;
            } else if (++idlePasses >= policy.maxIdlePasses) {
                report(NoResponse, *m_number, QString::number(rc));
                abandoned = true;
            }
        }
        if (abandoned)
            break;

        QImage image = page.finish(&why);
        if (image.isNull()) {
            report(Unreadable, *m_number, why);
            abandoned = true;
            break;
        }
        rotatePageImage(image, m_host->pageRotation(m_settings.rotateTop, m_settings.rotateBottom));
        if (!storePage([&](const QString &path, int *, QString *why) {
                return writePageFile(image, path, m_settings.quality, m_settings.tiff, m_settings.tiffLzw, why);
            })) {
            abandoned = true;
            break;
        }
        m_host->pageInformation();

        printLog("app: Checking to see if there are more images to transfer...\n");
        TW_PENDINGXFERS pending = {};
        if (m_host->sourceCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) {
            m_host->traceSourceError(QStringLiteral("failed to properly end the transfer"));
            report(EndFailed, *m_number - 1, QString());
            abandoned = true;
            break;
        }
        m_progressAt = steadyMs();
        printLog("app: Remaining images to transfer: %u\n", unsigned(pending.Count));
        m_host->setTwainState(pending.Count == 0 ? 5 : 6);
        if (pending.Count == 0 || stopsAfterPage(pending.Count))
            break;
    }
    if (abandoned)
        abandon();
    printLog("app: DONE!\n");
}
