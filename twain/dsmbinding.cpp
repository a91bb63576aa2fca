#include "dsmbinding.h"

#include "twainmemory.h"

#include <QByteArray>
#include <QFile>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

bool gUseCallbacks = false;

namespace {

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
    int callDepth = 0;                  // under callMutex
    std::atomic<qint64> callSince{0};   // steady ms the outermost call began; 0: none
    std::atomic<bool> abandoned{false}; // a call was given up while it ran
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
    static Binding b;
    return b;
}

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

TW_UINT16 callDSMEntry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup, TW_UINT16 dataArgType,
                       TW_UINT16 message, TW_MEMREF data)
{
    Binding &b = binding();
    std::unique_lock<std::recursive_timed_mutex> lock(b.callMutex, std::defer_lock);
    if (!lock.try_lock_for(std::chrono::milliseconds(kDsmBusyWaitMs))) {
        printTraceError("app: the data source manager has not returned from an earlier call; this one is not sent\n");
        return TWRC_FAILURE;
    }
    if (!b.library && !bind(QString())) {
        printTraceError("Could not load the DSM: %s\n", QFile::encodeName(DsmLibrary::defaultFileName()).constData());
        return TWRC_FAILURE;
    }
    DSMENTRYPROC entry = b.library->entry();
    if (!entry)
        return TWRC_FAILURE;
    if (b.callDepth++ == 0)
        b.callSince = steadyMs();
    const TW_UINT16 rc = entry(origin, destination, dataGroup, dataArgType, message, data);
    if (--b.callDepth == 0)
        b.callSince = 0;
    return rc;
}

qint64 dsmCallRunningForMs()
{
    const qint64 since = binding().callSince;
    return since == 0 ? -1 : steadyMs() - since;
}

bool dsmCallAbandoned()
{
    return binding().abandoned;
}

bool dsmHung()
{
    return dsmCallAbandoned() || dsmCallRunningForMs() >= kDsmUnansweredMs;
}

TW_UINT16 callDSMEntryBounded(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup,
                              TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return callDSMEntry(origin, destination, dataGroup, dataArgType, message, data);
    // The call runs on a thread of its own; the window waits for it only so
    // long. A call given up keeps its thread, and the records it was given
    // are the caller's members, which live until the program ends.
    struct Call
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        TW_UINT16 rc = TWRC_FAILURE;
    };
    auto call = std::make_shared<Call>();
    std::thread([=] {
        const TW_UINT16 rc = callDSMEntry(origin, destination, dataGroup, dataArgType, message, data);
        std::lock_guard<std::mutex> lock(call->mutex);
        call->rc = rc;
        call->finished = true;
        call->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(call->mutex);
    if (call->done.wait_for(lock, std::chrono::milliseconds(kDsmUnansweredMs), [&] { return call->finished; }))
        return call->rc;
    binding().abandoned = true;
    printTraceError("app: the data source manager has not answered for %d ms; the call is given up\n",
                    kDsmUnansweredMs);
    return TWRC_FAILURE;
}

void endWithManagerHung()
{
    printTraceError("app: a call into the data source manager never returned; the program ends without it\n");
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

TW_HANDLE dsmMemAllocate(TW_UINT32 size)
{
    const TW_ENTRYPOINT &e = binding().entry;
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
    b.memSize = b.library ? reinterpret_cast<DsmMemSizeProc>(b.library->resolve(kDsmMemSizeSymbol)) : nullptr;
    return true;
}

std::size_t dsmMemSize(TW_HANDLE handle)
{
    const Binding &b = binding();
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
    return block == 0 ? wanted : std::min(wanted, block);
}

TW_IDENTITY &dsmDefaultSource()
{
    return binding().defaultSource;
}
