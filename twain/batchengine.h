#pragma once
// One batch of pages from an enabled source to numbered files: the transfer
// loop (native images or buffered strips), when to stop the feeder and when
// to drop what the source still holds, the strip layout asked of the source,
// and the writing of every page under the next running number. The station
// and the processing program's scan panel both run their batches here; each
// host gives the engine its link to the source and turns the engine's
// signals into its own words.
//
// A page is never skipped silently and no later page takes the number of one
// that failed: a page that cannot be read or written ends the batch at its
// number.

#include "pagefile.h"
#include "twain.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// One native page to write: the source's image block, the layout the source
// announced for it (null when it did not), where and how.
struct NativePage
{
    TW_HANDLE dib = nullptr;
    const TW_IMAGEINFO *announced = nullptr;
    QString path;
    int rotation = 0;
    int quality = -1;
    bool tiff = false, tiffLzw = false;
};

// What a host lends the engine for one batch. Called on the batch's thread.
class BatchHost
{
public:
    virtual ~BatchHost() = default;
    // One triplet to the open source.
    virtual TW_UINT16 sourceCall(TW_UINT32 dataGroup, TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data) = 0;
    // A refused call, for the console trace (with the source's condition code).
    virtual void traceSourceError(const QString &text) = 0;
    // The TWAIN state the host shows (5 enabled, 6 ready, 7 transferring).
    virtual void setTwainState(int state) = 0;
    // The rotation flag of the page just transferred, by the side it shows.
    virtual int pageRotation(int rotateTop, int rotateBottom) = 0;
    // Sends the stop request to the feeder; true when the source took it.
    // Asked once per batch: a source that took it delivers the pages on
    // their way, and may refuse a repeat.
    virtual bool askFeederToStop() = 0;
    // 停止 was asked.
    virtual bool stopRequested() const = 0;
    // Milliseconds since the host began to close, or -1 while it does not.
    virtual qint64 closingForMs() const = 0;
    // After each page of a memory transfer: the extended image information
    // (console trace only).
    virtual void pageInformation() {}
    // Writes a native page; false with the reason (*problem a
    // BatchEngine::Problem) when nothing was written. The engine holds the
    // running number meanwhile and gives the block back afterwards.
    virtual bool writeNativePage(const NativePage &page, int *problem, QString *why);
};

// Where the two hosts part.
struct BatchPolicy
{
    // Answers that neither end a page nor fail it, in a row, before the
    // batch is given up.
    int maxIdlePasses = 300;
    // The panel asks for the pending count before the first page and ends
    // at once when there is none.
    bool pendingCountFirst = false;
    // The station refuses a page whose layout the source does not tell.
    bool imageInfoRequired = true;
    // A closing host still takes the pages on their way while they keep
    // coming: until none has moved on for closeDrainMs, closeCapMs at most.
    // A page the source answers for moves the batch on, however long the
    // source took to answer.
    int closeDrainMs = 3000;
    int closeCapMs = 120000;
    // The panel shows state 7 before it asks for each page.
    bool transferStateFirst = false;
    // Both hosts drop what the source still holds by a reset, by ending its
    // pages one by one when refused, and end a page that did not arrive first.
    // Without such a page the panel resets at once; the station ends the
    // transfer first, and resets when pages remain.
    bool resetFirst = false;
};

// What one batch writes, taken by the host when the batch starts.
struct BatchSettings
{
    QString folder, prefix, format;
    int quality = -1;
    int numberLength = 4;
    int rotateTop = 0, rotateBottom = 0;
    bool tiff = false, tiffLzw = false;
    bool memory = false;  // buffered strips (TWSX_MEMORY); else native images
    // What the source settled on for strips (negotiateStripLayout).
    bool vanilla = false, lsbFirst = false;
};

class BatchEngine : public QObject
{
    Q_OBJECT

public:
    // Why a batch ended before the source ran out of pages.
    enum Problem {
        NoImageInfo,      // the source did not describe the page
        NoImage,          // a page done without an image handle
        Unlockable,       // the page's image handle cannot be locked
        Unreadable,       // the page's data cannot be read (detail: why)
        WriteFailed,      // the file could not be written (detail: why)
        EndFailed,        // the transfer of a page could not be ended
        Cancelled,        // the source cancelled the page
        Failed,           // the source failed the page
        StripCancelled,   // a strip of a memory page was cancelled
        StripFailed,      // a strip of a memory page failed
        NoResponse,       // idle answers without end (detail: the last return code)
        StopRefused,      // 停止 refused by the feeder: the batch ends after the page
        PageNeverEnds,    // a page of unknown length went on after a stop
        OutOfMemory,      // no memory for a page (detail: why)
    };
    Q_ENUM(Problem)

    explicit BatchEngine(BatchHost *host, QObject *parent = nullptr);

    BatchPolicy policy;

    // Runs a batch the source is ready for (state 6) to its end, on the
    // calling thread; *number is the running number, advanced per file.
    // Leaves the host at state 5.
    void run(const BatchSettings &settings, int *number);

    // Before a memory batch: asks for the flavour, bit order and compression
    // the strips are read in, and keeps in settings what the source settles on.
    static void negotiateStripLayout(BatchHost *host, BatchSettings *settings);
    // Before any batch: asks for the depth pages are read at (1 bit black
    // and white, 8 bits grey, 24 bits colour) when the source is set to
    // another; a source that keeps it has its pages refused with the reason.
    static void negotiateBitDepth(BatchHost *host);
    // Drops what the source still holds (a reset; when refused, its pages
    // ended one by one, and the reset tried again), so that it can be
    // disabled; its calls are waited for as one, for a bounded time. False
    // when the source still holds pages; *keepsPages then tells whether it
    // kept them through every end it took until the bound, so that another
    // drop would do no better.
    static bool dropPendingTransfers(BatchHost *host, bool *keepsPages = nullptr);
    // What the operator is told of a source that kept its pages through a
    // drop: only a restart of the scanner ends them.
    static QString pagesHeldText();
    // The last run ended with a drop that left the source holding pages.
    bool pagesHeld() const { return m_pagesHeld; }

    // The image of a native transfer's block, checked against the layout the
    // source announced when there is one; null with the reason otherwise.
    static QImage nativeImage(TW_HANDLE dib, const TW_IMAGEINFO *announced, QString *why);
    // The one writer of native pages: the image, turned, to its file; false
    // with the reason (*problem: NoImage, Unlockable, Unreadable or
    // WriteFailed) when nothing was written.
    static bool saveNativePage(const NativePage &page, int *problem, QString *why);

signals:
    // A page is on disk under number (the next page takes number + 1).
    void pageWritten(const QString &path, int number);
    // The batch ends at page number (the page that was not written, or
    // after which the source would not stop) for this reason.
    void problem(int problem, int number, const QString &detail);

private:
    bool drainOver() const;
    bool stopsAfterPage(TW_UINT16 count);
    // Drops the rest of the batch; pageCurrent: a page that did not arrive
    // is still the source's current one.
    void abandon(bool pageCurrent = false);
    bool readImageInfo();
    bool pagePixels(StripPixels *pixels, QString *why);
    // Writes the page under the next number unless the operator gave up on
    // the manager; false when nothing was written. write: to the path, with
    // the reason when it fails.
    bool storePage(const std::function<bool(const QString &path, int *problem, QString *why)> &write);
    void report(Problem what, int number, const QString &detail);
    void runNative();
    void runMemory();

    BatchHost *m_host;
    BatchSettings m_settings;
    int *m_number = nullptr;
    TW_IMAGEINFO m_info = {};
    bool m_infoKnown = false;
    bool m_feederAsked = false;
    bool m_feederStopped = false;
    std::atomic<bool> m_pagesHeld{false};
    qint64 m_progressAt = 0;  // steady ms: the last strip or page that moved the batch on
};
