#pragma once
// The one process-wide binding to the data source manager: its library and
// entry point, the memory functions it lends, and the console trace.

#include "dsmlibrary.h"
#include "twain.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <mutex>

// Every triplet passes through here; the manager is bound on first use. Calls
// from several threads never overlap (a callback the source runs inside a
// call may call again on the same thread): a call waits for another
// thread's call to end, however long a working driver takes, unless the
// operator gave up on the manager meanwhile; then, and from then on, it
// fails without being sent.
// On the GUI thread, once a waiter is set (setGuiCallWaiter), the call runs
// on a thread of its own on copies of its records, and the waiter keeps the
// window live until it returns or the operator stops waiting; only a call
// that shows the source's own dialog stays on the window's thread, where
// the dialog must live.
TW_UINT16 callDSMEntry(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dataGroup, TW_UINT16 dataArgType,
                       TW_UINT16 message, TW_MEMREF data);
// Runs call (on another thread) and waits for it; false when the operator
// stopped waiting before it returned. dataArgType and message name the
// triplet, so the wait can be told before the call is under way.
using GuiCallWaiter =
    std::function<bool(TW_UINT16 dataArgType, TW_UINT16 message, const std::function<void()> &call)>;
void setGuiCallWaiter(GuiCallWaiter waiter);
// While one lives, the GUI thread's calls run on it, as they would without
// a waiter: for a window being destroyed, whose events must not run then.
class DirectManagerCalls
{
public:
    DirectManagerCalls();
    ~DirectManagerCalls();
    DirectManagerCalls(const DirectManagerCalls &) = delete;
    DirectManagerCalls &operator=(const DirectManagerCalls &) = delete;
};
// While one lives, the calls made meanwhile, from any thread, count as one
// call into the manager from its start, named by its triplet: a step of many
// short calls (dropping the pages a source holds) is shown, and can be given
// up, as one call that runs long.
class ManagerCallSpan
{
public:
    ManagerCallSpan(TW_UINT16 dataArgType, TW_UINT16 message);
    ~ManagerCallSpan();
    ManagerCallSpan(const ManagerCallSpan &) = delete;
    ManagerCallSpan &operator=(const ManagerCallSpan &) = delete;
};
// How long the call inside the manager (or the span under way) has run,
// from any thread; -1: none.
qint64 dsmCallRunningForMs();
// The triplet of that call (data argument type and message); 0 when none.
void dsmCallRunning(TW_UINT16 *dataArgType, TW_UINT16 *message);
// True once the operator gave up on a call that had not returned.
bool dsmCallAbandoned();
// The same: the scanner does not answer, and nothing will end the call.
bool dsmHung();
// What came of the operator's wish to stop waiting for the manager.
enum class GiveUp {
    PageBeingWritten,  // a received page is being written: ask again shortly
    Given,             // given up for good: nothing is sent nor written after it
    Answered,          // what was waited for has answered meanwhile: nothing given up
};
// Gives up on the manager for good, unless a received page is being written
// right now, or stillWaited says that nothing is waited for any more.
// Both functions run while no page can be written, so what atGiveUp reads
// of the running numbers is what is on disk; after a Given, no page is
// written after it.
GiveUp giveUpOnManager(const std::function<bool()> &stillWaited, const std::function<void()> &atGiveUp);
// Held while a received page is written; a writer first checks that
// nobody gave up on the manager, and writes nothing when somebody did.
std::mutex &pageWriteMutex();
// A call will never return: nothing can end it, and whatever waits for the
// manager would wait for ever. Writes the trace line and ends the process at
// once, without destructors (every page received is on disk by then).
[[noreturn]] void endWithManagerHung();

// Binds the manager at fullPath, or, when empty, the one DsmLibrary::locate
// finds. True when bound now or before. The library is checked by
// verifyDSMSignature, by its full path, before it is loaded.
bool loadDSMLib(const QString &fullPath = QString());
// Frees the library and forgets the entry point and the manager's memory
// functions (which would point into the freed code).
void unloadDSMLib();
bool isDSMLibLoaded();
// Why the manager could not be bound the last time (not found, refused by
// the trust check with its reason, not loadable); empty once bound.
QString dsmLoadError();
// True when the library at that full path may be loaded; a refusal is
// written to standard error with its reason.
bool verifyDSMSignature(const QString &path);
// The check verifyDSMSignature runs; the station may put one that asks the
// operator. Null restores the default check.
void setDsmTrustCheck(DsmTrustCheck check);

// Takes the memory functions of a TW_ENTRYPOINT the manager filled (all four
// or none: false, and nothing changes, when one is missing).
bool useDSMEntryPoint(const TW_ENTRYPOINT &entry);
// The manager's memory functions once DAT_ENTRYPOINT filled them, else the
// process's own handle table.
TW_HANDLE dsmMemAllocate(TW_UINT32 size);
void dsmMemFree(TW_HANDLE handle);
TW_MEMREF dsmMemLock(TW_HANDLE handle);
void dsmMemUnlock(TW_HANDLE handle);
// Bytes of a block, so a native image can be checked against its block; 0
// when not known: a manager whose memory functions are in use but that does
// not export kDsmMemSizeSymbol cannot tell.
std::size_t dsmMemSize(TW_HANDLE handle);
// The bytes of a source's block that may be read: at most wanted, and never
// past the block when its size is known.
std::size_t readableBytes(TW_HANDLE handle, std::size_t wanted);
// The optional export of a manager: the size of one of its blocks, 0 for a
// handle it does not know.
constexpr const char *kDsmMemSizeSymbol = "DSM_MemSize";
extern "C" typedef TW_UINT32 (*DsmMemSizeProc)(TW_HANDLE handle);

// Set when the open source accepted the manager's callback; cleared when the
// source is closed, so a later source without callbacks gets its events the
// message way again.
extern bool gUseCallbacks;

// The console trace: progress to standard output, errors to standard error.
// A test may take the lines instead; null restores the console.
using TwainTraceSink = std::function<void(bool error, const char *text)>;
void setTwainTraceSink(TwainTraceSink sink);
// An error line of the trace (standard error, or the sink).
void printTraceError(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void printLog(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The record the manager fills with its default source (and that opens the
// default source when zeroed).
TW_IDENTITY &dsmDefaultSource();
