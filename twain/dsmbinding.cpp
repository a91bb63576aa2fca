#include "dsmbinding.h"

#include "twainmemory.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

bool gUseCallbacks = false;

namespace {

struct Binding
{
    std::recursive_mutex callMutex;  // calls never overlap; a callback may call again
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
    std::lock_guard<std::recursive_mutex> lock(b.callMutex);
    if (b.library)
        return true;
    return bind(fullPath);
}

void unloadDSMLib()
{
    Binding &b = binding();
    std::lock_guard<std::recursive_mutex> lock(b.callMutex);
    delete b.library;
    b.library = nullptr;
    b.entry = {};
    b.memSize = nullptr;
    gUseCallbacks = false;
}

QString dsmLoadError()
{
    Binding &b = binding();
    std::lock_guard<std::recursive_mutex> lock(b.callMutex);
    return b.loadError;
}

bool isDSMLibLoaded()
{
    Binding &b = binding();
    std::lock_guard<std::recursive_mutex> lock(b.callMutex);
    return b.library != nullptr;
}

TW_UINT16 callDSMEntry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup, TW_UINT16 dataArgType,
                       TW_UINT16 message, TW_MEMREF data)
{
    Binding &b = binding();
    std::lock_guard<std::recursive_mutex> lock(b.callMutex);
    if (!b.library && !bind(QString())) {
        printTraceError("Could not load the DSM: %s\n", QFile::encodeName(DsmLibrary::defaultFileName()).constData());
        return TWRC_FAILURE;
    }
    DSMENTRYPROC entry = b.library->entry();
    return entry ? entry(origin, destination, dataGroup, dataArgType, message, data) : TW_UINT16(TWRC_FAILURE);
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
    std::lock_guard<std::recursive_mutex> lock(b.callMutex);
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
