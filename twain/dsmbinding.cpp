/*
 * Keeps the one process-wide binding to the data source manager in a lazily built static record:
 * the loaded library, the entry table whose memory functions replace the process's own, the trace
 * sink and the trust check. Every triplet goes through callDSMEntry, which either calls directly
 * under a recursive timed mutex or, on the GUI thread once a waiter is set, hands a copy of the
 * call's records to the waiter and copies the results back. callDirect records the outermost
 * call's triplet and start time, and ManagerCallSpan can record a longer span in its place;
 * dsmCallRunningForMs and dsmCallRunning read whichever is set. giveUpOnManager sets the abandoned
 * flag under the page-write mutex, after which every call fails without being sent.
 */
#include "dsmbinding.h"

#include "twainmemory.h"

#include <QByteArray>
#include <QFile>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

bool gUseCallbacks = false;

namespace {

// Steady clock, so the elapsed times computed from these readings do not jump when the wall clock
// is changed.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Binding
{
    // Calls never overlap; a callback may call again. Nobody waits for it
    // without a bound: a driver may never return from a call.
    std::recursive_timed_mutex callMutex;
    // Lets a callback that calls again on the same thread nest: only the outermost call sets and
    // clears callSince and callTriplet.
    int callDepth = 0;                  // under callMutex
    std::atomic<qint64> callSince{0};   // steady ms the outermost call began; 0: none
    std::atomic<unsigned> callTriplet{0};  // data argument type << 16 | message of that call
    std::atomic<bool> abandoned{false}; // the operator gave up on a call that had not returned
    std::atomic<int> spanDepth{0};      // ManagerCallSpan alive
    std::atomic<qint64> spanSince{0};   // steady ms the outermost span began; 0: none
    std::atomic<unsigned> spanTriplet{0};
    std::mutex pageWrite;               // held while a received page is written
    GuiCallWaiter waiter;               // set and read on the GUI thread only
    int direct = 0;                     // DirectManagerCalls alive (GUI thread)
    DsmLibrary *library = nullptr;
    DsmTrustCheck check;
    TW_ENTRYPOINT entry = {};
    DsmMemSizeProc memSize = nullptr;  // the manager's optional size export
    TW_IDENTITY defaultSource = {};
    QString loadError;  // why the last attempt to bind failed
    TwainTraceSink sink;
    std::mutex sinkMutex;
};

Binding &binding()
{
    // A function-local static, built on first use with initialisation the language makes
    // thread-safe, so no call depends on the order in which globals are constructed.
    static Binding b;
    return b;
}

// The sink is called under sinkMutex, so lines from several threads do not interleave, and
// setTwainTraceSink cannot swap the sink while it is running.
void emitText(bool error, const char *text)
{
    Binding &b = binding();
    std::lock_guard<std::mutex> lock(b.sinkMutex);
    if (b.sink) {
        b.sink(error, text);
        return;
    }
    std::fputs(text, error ? stderr : stdout);
    std::fflush(error ? stderr : stdout);
}

} // namespace

namespace {

void emitFormatted(bool error, const char *format, va_list args)
{
    char buffer[1024];
    // Output longer than 1023 characters is cut off; vsnprintf still ends the buffer with a
    // terminator.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    emitText(error, buffer);
}

} // namespace

void printTraceError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(true, format, args);
    va_end(args);
}

namespace {

// The trust check in use; a refusal is written with its reason.
DsmTrust checkTrust(const QString &path)
{
    const DsmTrustCheck &check = binding().check;
    const DsmTrust trust = check ? check(path) : defaultDsmTrustCheck(path);
    if (!trust.trusted)
        printTraceError("signature: %s\n", trust.reason.toLocal8Bit().constData());
    return trust;
}

bool bind(const QString &fullPath)
{
    Binding &b = binding();
    const QString path = fullPath.isEmpty() ? DsmLibrary::locate() : fullPath;
    // Uses the default file name whenever no path was given, so the error can name what was
    // searched for even when locate found nothing.
    const QByteArray shown = QFile::encodeName(fullPath.isEmpty() ? DsmLibrary::defaultFileName() : fullPath);
    if (path.isEmpty()) {
        printTraceError("Error - Could not load DSM: %s\n", shown.constData());
        b.loadError = QStringLiteral("%1 was not found.").arg(QFile::decodeName(shown));
        return false;
    }
    // The library's own code must not run before it is trusted: the check
    // runs on the file by its full path, then the loader loads that file.
    auto *library = new DsmLibrary(checkTrust);
    if (!library->load(path)) {
        printTraceError("Error - Could not load DSM: %s\n%s\n", shown.constData(),
                   library->errorString().toLocal8Bit().constData());
        b.loadError = library->errorString();
        delete library;
        return false;
    }
    b.loadError.clear();
    b.library = library;
    return true;
}

} // namespace

void setTwainTraceSink(TwainTraceSink sink)
{
    Binding &b = binding();
    std::lock_guard<std::mutex> lock(b.sinkMutex);
    b.sink = std::move(sink);
}

void printLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emitFormatted(false, format, args);
    va_end(args);
}

void setDsmTrustCheck(DsmTrustCheck check)
{
    binding().check = std::move(check);
}

bool verifyDSMSignature(const QString &path)
{
    return checkTrust(path).trusted;
}

bool loadDSMLib(const QString &fullPath)
{
    Binding &b = binding();
    // Taken so that binding never overlaps a call in flight; the mutex is recursive, so a thread
    // already inside a call can still take it.
    std::lock_guard<std::recursive_timed_mutex> lock(b.callMutex);
    if (b.library)
        return true;
    return bind(fullPath);
}

void unloadDSMLib()
{
    Binding &b = binding();
    std::lock_guard<std::recursive_timed_mutex> lock(b.callMutex);
    delete b.library;
    b.library = nullptr;
    // The entry table and size export point into the freed library, so they are reset and the
    // memory functions fall back to the process's own table.
    b.entry = {};
    b.memSize = nullptr;
    gUseCallbacks = false;
}

QString dsmLoadError()
{
    Binding &b = binding();
    std::lock_guard<std::recursive_timed_mutex> lock(b.callMutex);
    return b.loadError;
}

bool isDSMLibLoaded()
{
    Binding &b = binding();
    std::lock_guard<std::recursive_timed_mutex> lock(b.callMutex);
    return b.library != nullptr;
}

namespace {

// Runs one triplet on the calling thread, binding the manager first if needed, and returns
// TWRC_FAILURE without sending when the manager was given up or has no entry.
TW_UINT16 callDirect(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup, TW_UINT16 dataArgType,
                     TW_UINT16 message, TW_MEMREF data)
{
    Binding &b = binding();
    std::unique_lock<std::recursive_timed_mutex> lock(b.callMutex, std::defer_lock);
    // A working driver may take long; one given up will never let go.
    while (!lock.try_lock_for(std::chrono::milliseconds(100)))
        if (b.abandoned)
            break;
    // Also covers a lock that was acquired after the flag was set: no call is sent once it is set.
    if (b.abandoned) {
        printTraceError("app: the data source manager was given up; this call is not sent\n");
        return TWRC_FAILURE;
    }
    if (!b.library && !bind(QString())) {
        printTraceError("Could not load the DSM: %s\n", QFile::encodeName(DsmLibrary::defaultFileName()).constData());
        return TWRC_FAILURE;
    }
    DSMENTRYPROC entry = b.library->entry();
    if (!entry)
        return TWRC_FAILURE;
    if (b.callDepth++ == 0) {
        // Packs both halves into one atomic, e.g. data argument type 0x0009 with message 0x0502
        // gives 0x00090502.
        b.callTriplet = unsigned(dataArgType) << 16 | message;
        b.callSince = steadyMs();
    }
    const TW_UINT16 rc = entry(origin, destination, dataGroup, dataArgType, message, data);
    if (--b.callDepth == 0) {
        b.callSince = 0;
        b.callTriplet = 0;
    }
    return rc;
}

// The bytes of the record a triplet carries, so a call run for the window
// works on a copy that outlives the window's own if the call never returns;
// 0 when the size is not fixed (the call then gets the caller's record).
std::size_t recordSize(TW_UINT16 dataArgType, TW_MEMREF data)
{
    switch (dataArgType) {
    case DAT_CAPABILITY: return sizeof(TW_CAPABILITY);
    case DAT_PENDINGXFERS: return sizeof(TW_PENDINGXFERS);
    case DAT_USERINTERFACE: return sizeof(TW_USERINTERFACE);
    case DAT_IDENTITY: return sizeof(TW_IDENTITY);
    case DAT_EVENT: return sizeof(TW_EVENT);
    case DAT_STATUS: return sizeof(TW_STATUS);
    case DAT_ENTRYPOINT: return sizeof(TW_ENTRYPOINT);
    case DAT_PARENT: return sizeof(TW_HANDLE);
    case DAT_CALLBACK: return sizeof(TW_CALLBACK);
    case DAT_CALLBACK2: return sizeof(TW_CALLBACK2);
    case DAT_DEVICEEVENT: return sizeof(TW_DEVICEEVENT);
    case DAT_IMAGEINFO: return sizeof(TW_IMAGEINFO);
    case DAT_SETUPMEMXFER: return sizeof(TW_SETUPMEMXFER);
    case DAT_IMAGENATIVEXFER: return sizeof(TW_HANDLE);
    case DAT_PALETTE8: return sizeof(TW_PALETTE8);
    case DAT_EXTIMAGEINFO: {
        if (!data)
            return 0;
        const TW_UINT32 count = static_cast<const TW_EXTIMAGEINFO *>(data)->NumInfos;
        // The struct already holds one TW_INFO, so for 3 infos the size is sizeof(TW_EXTIMAGEINFO)
        // + 2 * sizeof(TW_INFO); a count of 0 or above 1024 gives 0, and the caller's record is
        // used uncopied.
        return count == 0 || count > 1024 ? 0 : sizeof(TW_EXTIMAGEINFO) + (count - 1) * sizeof(TW_INFO);
    }
    default: return 0;
    }
}

// What a call run for the window works on; kept by its thread while it runs.
struct OffThreadCall
{
    // Identities are copied by value, and null ones are remembered as such, so the worker passes
    // null back where the caller did.
    TW_IDENTITY origin = {}, destination = {};
    bool hasOrigin = false, hasDestination = false;
    std::vector<unsigned char> record;
    TW_UINT16 rc = TWRC_FAILURE;
};

} // namespace

TW_UINT16 callDSMEntry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup, TW_UINT16 dataArgType,
                       TW_UINT16 message, TW_MEMREF data)
{
    Binding &b = binding();
    const QCoreApplication *app = QCoreApplication::instance();
    // A source's own dialog belongs to the window's thread, and runs its own
    // loop there while it is shown.
    const bool showsDialog = dataArgType == DAT_USERINTERFACE && data
                             && (message == MSG_ENABLEDSUIONLY
                                 || (message == MSG_ENABLEDS && static_cast<pTW_USERINTERFACE>(data)->ShowUI));
    // Calls directly when no waiter is set, a DirectManagerCalls lives, a source dialog is shown,
    // there is no application, the caller is off the GUI thread, or the manager was given up.
    if (!b.waiter || b.direct > 0 || showsDialog || !app || QThread::currentThread() != app->thread() || b.abandoned)
        return callDirect(origin, destination, dataGroup, dataArgType, message, data);
    // Shared with the lambda, so the copies stay alive on the worker even after the waiter returns
    // false while the call still runs.
    auto call = std::make_shared<OffThreadCall>();
    if ((call->hasOrigin = origin != nullptr))
        call->origin = *origin;
    if ((call->hasDestination = destination != nullptr))
        call->destination = *destination;
    const std::size_t size = recordSize(dataArgType, data);
    if (data && size > 0) {
        const auto *bytes = static_cast<const unsigned char *>(data);
        call->record.assign(bytes, bytes + size);
    }
    const bool copied = !call->record.empty();
    TW_MEMREF passed = copied ? call->record.data() : data;
    const GuiCallWaiter waiter = b.waiter;
    const bool returned = waiter(dataArgType, message, [=] {
        call->rc = callDirect(call->hasOrigin ? &call->origin : nullptr,
                              call->hasDestination ? &call->destination : nullptr, dataGroup, dataArgType, message,
                              passed);
    });
    // When the operator stopped waiting, the caller's identities and record are left untouched.
    if (!returned)
        return TWRC_FAILURE;
    if (origin)
        *origin = call->origin;
    if (destination)
        *destination = call->destination;
    // Copies back exactly the recordSize bytes that were copied out, so the caller sees what the
    // manager wrote.
    if (copied)
        std::memcpy(data, call->record.data(), call->record.size());
    return call->rc;
}

DirectManagerCalls::DirectManagerCalls()
{
    // Plain int, touched only on the GUI thread, as the field's note says.
    ++binding().direct;
}

DirectManagerCalls::~DirectManagerCalls()
{
    --binding().direct;
}

void setGuiCallWaiter(GuiCallWaiter waiter)
{
    binding().waiter = std::move(waiter);
}

ManagerCallSpan::ManagerCallSpan(TW_UINT16 dataArgType, TW_UINT16 message)
{
    Binding &b = binding();
    // Only the outermost span records its triplet and start; nested spans just count.
    if (b.spanDepth++ == 0) {
        b.spanTriplet = unsigned(dataArgType) << 16 | message;
        b.spanSince = steadyMs();
    }
}

ManagerCallSpan::~ManagerCallSpan()
{
    Binding &b = binding();
    if (--b.spanDepth == 0) {
        b.spanSince = 0;
        b.spanTriplet = 0;
    }
}

qint64 dsmCallRunningForMs()
{
    const Binding &b = binding();
    const qint64 span = b.spanSince;
    // A span under way takes precedence over the single call it contains, so the whole step shows
    // as one long call.
    const qint64 since = span != 0 ? span : b.callSince.load();
    return since == 0 ? -1 : steadyMs() - since;
}

void dsmCallRunning(TW_UINT16 *dataArgType, TW_UINT16 *message)
{
    const Binding &b = binding();
    const unsigned triplet = b.spanSince != 0 ? b.spanTriplet.load() : b.callTriplet.load();
    *dataArgType = TW_UINT16(triplet >> 16);
    *message = TW_UINT16(triplet & 0xFFFF);
}

bool dsmCallAbandoned()
{
    return binding().abandoned;
}

bool dsmHung()
{
    return dsmCallAbandoned();
}

GiveUp giveUpOnManager(const std::function<bool()> &stillWaited, const std::function<void()> &atGiveUp)
{
    Binding &b = binding();
    // Does not wait for a page write in progress; the caller is told to ask again.
    std::unique_lock<std::mutex> lock(b.pageWrite, std::try_to_lock);
    if (!lock.owns_lock())
        return GiveUp::PageBeingWritten;
    // Given when the manager was already given up, when no stillWaited is supplied, or when
    // stillWaited says the call is still awaited; atGiveUp runs for either result while pageWrite
    // is held.
    const bool given = b.abandoned || !stillWaited || stillWaited();
    if (given && !b.abandoned) {
        printTraceError("app: the operator stopped waiting for a call into the data source manager\n");
        b.abandoned = true;
    }
    if (atGiveUp)
        atGiveUp();
    return given ? GiveUp::Given : GiveUp::Answered;
}

std::mutex &pageWriteMutex()
{
    return binding().pageWrite;
}

void endWithManagerHung()
{
    printTraceError("app: a call into the data source manager never returned; the program ends without it\n");
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs neither destructors nor atexit handlers and need not flush stdio, hence the two
    // flushes before it.
    std::_Exit(0);
}

TW_HANDLE dsmMemAllocate(TW_UINT32 size)
{
    const TW_ENTRYPOINT &e = binding().entry;
    // The field is null before useDSMEntryPoint succeeds and after unloadDSMLib, and the process's
    // own table is used then.
    return e.DSM_MemAllocate ? e.DSM_MemAllocate(size) : twainMemAllocate(size);
}

void dsmMemFree(TW_HANDLE handle)
{
    const TW_ENTRYPOINT &e = binding().entry;
    e.DSM_MemFree ? e.DSM_MemFree(handle) : twainMemFree(handle);
}

TW_MEMREF dsmMemLock(TW_HANDLE handle)
{
    const TW_ENTRYPOINT &e = binding().entry;
    return e.DSM_MemLock ? e.DSM_MemLock(handle) : twainMemLock(handle);
}

bool useDSMEntryPoint(const TW_ENTRYPOINT &entry)
{
    // All four or none: a manager that fills some would mix two tables.
    if (!entry.DSM_MemAllocate || !entry.DSM_MemFree || !entry.DSM_MemLock || !entry.DSM_MemUnlock)
        return false;
    Binding &b = binding();
    std::lock_guard<std::recursive_timed_mutex> lock(b.callMutex);
    b.entry = entry;
    // The size export is looked up only while a library is bound; without it dsmMemSize answers 0
    // for the manager's blocks.
    b.memSize = b.library ? reinterpret_cast<DsmMemSizeProc>(b.library->resolve(kDsmMemSizeSymbol)) : nullptr;
    return true;
}

std::size_t dsmMemSize(TW_HANDLE handle)
{
    const Binding &b = binding();
    // A non-null DSM_MemAllocate implies all four functions were taken, because useDSMEntryPoint
    // accepts only a complete set.
    if (!b.entry.DSM_MemAllocate)
        return TwainMemory::process().size(handle);
    return b.memSize ? std::size_t(b.memSize(handle)) : 0;
}

void dsmMemUnlock(TW_HANDLE handle)
{
    const TW_ENTRYPOINT &e = binding().entry;
    e.DSM_MemUnlock ? e.DSM_MemUnlock(handle) : twainMemUnlock(handle);
}

std::size_t readableBytes(TW_HANDLE handle, std::size_t wanted)
{
    const std::size_t block = dsmMemSize(handle);
    // E.g. wanted 4000 with a 3000-byte block gives 3000; an unknown size (0) gives the full 4000.
    return block == 0 ? wanted : std::min(wanted, block);
}

TW_IDENTITY &dsmDefaultSource()
{
    // A reference into the static binding, so what the manager fills stays in place for later
    // calls.
    return binding().defaultSource;
}
