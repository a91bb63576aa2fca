/*
 * Simulates a TWAIN data source manager and its sources. SimManager::call checks each triplet
 * against the state table kRules and against the caller's origin and destination, applies any
 * configured hang, slow-call or page-delay fault, and then hands the call to a handler for its
 * data argument type. Opening the manager reads the source configurations and builds their
 * identities. It also starts an event thread that delivers posted messages through a registered
 * callback; without a callback, messages wait in a queue that DAT_EVENT drains. Enabling a source
 * turns its sheets into a batch of page references. loadPage renders the current page once, native
 * or memory transfers hand it over, and MSG_ENDXFER advances through finishPage. All state is
 * guarded by m_mutex, which is released around sleeps, callbacks and the event-thread join.
 */
#include "simmanager.h"

#include "simtrace.h"
#include "twainmemory.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <thread>

extern "C" TW_UINT16 DSM_Entry(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF);

namespace {

// One entry of the state table: a triplet, the inclusive range of states it is allowed in, and
// whether it goes to the open source, so that its failure condition lands in the source's slot
// rather than the manager's.
struct Rule
{
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    int minState, maxState;
    bool toSource;
};

// Where each triplet is allowed: 2 is the manager loaded but closed, 3 open,
// 4 to 7 the states of the open source.
const Rule kRules[] = {
    {DG_CONTROL, DAT_PARENT, MSG_OPENDSM, 2, 2, false},
    {DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, 3, 3, false},
    {DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, 3, 7, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, 3, 7, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, 3, 7, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, 3, 7, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_SET, 3, 3, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, 3, 3, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, 3, 3, false},
    {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, 4, 4, false},
    {DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, 4, 4, true},
    {DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, 4, 4, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GET, 4, 7, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, 4, 7, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT, 4, 7, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_QUERYSUPPORT, 4, 7, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, 4, 4, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, 4, 4, true},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESETALL, 4, 4, true},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, 4, 4, true},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, 4, 4, true},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, 5, 5, true},
    // A window-message pump offers its messages from state 4 on; there is
    // nothing for it before the source is enabled, which is no error.
    {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, 4, 7, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, 4, 7, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, 6, 7, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, 6, 6, true},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_STOPFEEDER, 6, 7, true},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, 4, 6, true},
    {DG_CONTROL, DAT_DEVICEEVENT, MSG_GET, 4, 7, true},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GET, 4, 7, true},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, 6, 7, true},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, 6, 6, true},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, 6, 7, true},
    {DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, 7, 7, true},
    {DG_IMAGE, DAT_PALETTE8, MSG_GET, 4, 6, true},
};

// Zero-fills the whole 34-byte TW_STR32 field and copies at most 33 bytes of UTF-8, so the text
// always ends in a zero; a 40-byte name keeps its first 33 bytes.
void copyText(char *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8().left(33);
    std::memset(to, 0, 34);
    std::memcpy(to, bytes.constData(), std::size_t(bytes.size()));
}

// The environment variable wins when set and non-empty. Otherwise dladdr finds the library that
// holds DSM_Entry and twainsim.json is looked for beside it. As a last resort the bare name is
// resolved against the working directory.
QString sourcesFile()
{
    if (!qEnvironmentVariableIsEmpty("VOSTRA_TWAIN_SIM_SOURCES"))
        return qEnvironmentVariable("VOSTRA_TWAIN_SIM_SOURCES");
    Dl_info info = {};
    if (::dladdr(reinterpret_cast<void *>(&DSM_Entry), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir().filePath(QStringLiteral("twainsim.json"));
    return QStringLiteral("twainsim.json");
}

// The extended image information this manager can answer, as reported by
// ICAP_SUPPORTEDEXTIMAGEINFO; extImageInfo has a case for each entry.
const TW_UINT16 kExtImageInfo[] = {
    TWEI_BARCODECOUNT,   TWEI_BARCODETYPE,     TWEI_BARCODETEXTLENGTH, TWEI_BARCODETEXT,
    TWEI_BARCODEX,       TWEI_BARCODEY,        TWEI_BARCODEROTATION,   TWEI_BARCODECONFIDENCE,
    TWEI_PAGESIDE,       TWEI_CAMERA,          TWEI_PAGENUMBER,        TWEI_DOCUMENTNUMBER,
    TWEI_PIXELFLAVOR,
};

} // namespace

// Joins the event thread before the members go away; destroying a std::thread that is still
// joinable would terminate the process.
SimManager::~SimManager()
{
    stopEventThread();
}

// Caller holds m_mutex. A closed manager is state 2 and an open manager with no open source is
// state 3; otherwise the source's own m_state (4 to 7) applies.
int SimManager::stateLocked() const
{
    if (!m_open)
        return 2;
    return m_source < 0 ? 3 : m_state;
}

// Stores the condition in the source's slot or the manager's slot, so a later DAT_STATUS addressed
// to that party reports it, and traces the triplet together with the current state.
TW_UINT16 SimManager::fail(bool toSource, TW_UINT16 condition, const QString &why, TW_UINT32 dg, TW_UINT16 dat,
                           TW_UINT16 msg)
{
    (toSource ? m_sourceCondition : m_managerCondition) = condition;
    simTrace(QStringLiteral("%1 failed in state %2: %3 (%4)")
                 .arg(simTripletName(dg, dat, msg))
                 .arg(stateLocked())
                 .arg(why, simConditionName(condition)));
    return TWRC_FAILURE;
}

// Clears the party's condition, so DAT_STATUS after a success reports TWCC_SUCCESS.
TW_UINT16 SimManager::succeed(bool toSource, TW_UINT16 rc)
{
    (toSource ? m_sourceCondition : m_managerCondition) = TWCC_SUCCESS;
    return rc;
}

namespace {

// A fault's call names: "MSG_ENDXFER", "DAT_CAPABILITY/MSG_SET", several
// separated by commas; each part names the data group, the data argument
// type or the message of the triplet. "all" names every call to the source
// but its events.
bool callNamed(const QString &spec, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, bool toSource)
{
    // The triplet's three names, split on the same " / " separator that simTripletName puts
    // between them; unknown values appear as hex, for example "0x9292".
    const QStringList triplet = simTripletName(dg, dat, msg).split(QStringLiteral(" / "));
    for (const QString &one : spec.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (one.trimmed() == QLatin1String("all")) {
            if (toSource && dat != DAT_EVENT)
                return true;
            continue;
        }
        // Every '/'-separated part must equal one of the three names. "DAT_CAPABILITY/MSG_SET"
        // therefore matches DG_CONTROL / DAT_CAPABILITY / MSG_SET but not MSG_GET.
        bool all = true;
        for (const QString &part : one.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            all = all && triplet.contains(part.trimmed());
        if (all)
            return true;
    }
    return false;
}

} // namespace

const SimSourceConfig *SimManager::faultSource(TW_UINT16 msg, TW_MEMREF data) const
{
    // The source about to be opened is named by the record it is opened with;
    // the manager closes after its last source.
    if (msg == MSG_OPENDS && data) {
        const QString name = QString::fromUtf8(static_cast<pTW_IDENTITY>(data)->ProductName);
        for (const SimSourceConfig &c : m_configs)
            if (c.productName == name)
                return &c;
    }
    // Otherwise the open source's configuration is used. With none open, the last opened source is
    // used, so faults named for calls after MSG_CLOSEDS still apply. The bounds check matters
    // because closing the manager or a power cycle empties m_configs.
    if (m_source >= 0)
        return &m_configs[std::size_t(m_source)];
    return m_lastSource >= 0 && m_lastSource < m_configs.size() ? &m_configs[std::size_t(m_lastSource)] : nullptr;
}

// hangAtPage 0 hangs at any page. Otherwise pages count from 1 against m_current, so hangAtPage 2
// hangs only while m_current is 1.
bool SimManager::hangs(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool toSource) const
{
    const SimSourceConfig *config = faultSource(msg, data);
    if (!config || config->faults.hangAt.isEmpty())
        return false;
    const int page = config->faults.hangAtPage;
    return callNamed(config->faults.hangAt, dg, dat, msg, toSource) && (page == 0 || page == int(m_current) + 1);
}

// Returns 0 when no slow fault applies; call() treats 0 as no delay.
int SimManager::slowMs(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data, bool toSource) const
{
    const SimSourceConfig *config = faultSource(msg, data);
    if (!config || config->faults.slowMs <= 0 || !callNamed(config->faults.slowAt, dg, dat, msg, toSource))
        return 0;
    return config->faults.slowMs;
}

TW_UINT16 SimManager::call(pTW_IDENTITY origin, pTW_IDENTITY destination, TW_UINT32 dg, TW_UINT16 dat,
                           TW_UINT16 msg, TW_MEMREF data)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const int state = stateLocked();

    // The status of the manager (no destination) or of the open source.
    if (dg == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
        auto *status = static_cast<pTW_STATUS>(data);
        if (!status)
            return fail(false, TWCC_BADVALUE, QStringLiteral("no TW_STATUS"), dg, dat, msg);
        const bool toSource = destination != nullptr;
        // A status request with a destination must name the open source. A status request without
        // a destination reads the manager's condition.
        if (toSource && (m_source < 0 || destination->Id != m_identities[std::size_t(m_source)].Id))
            return fail(false, TWCC_BADDEST, QStringLiteral("no such open source"), dg, dat, msg);
        TW_UINT16 &condition = toSource ? m_sourceCondition : m_managerCondition;
        status->ConditionCode = condition;
        status->Data = 0;
        condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }

    // Linear scan of the state table; a triplet absent from it is unknown.
    const Rule *rule = nullptr;
    for (const Rule &r : kRules)
        if (r.dg == dg && r.dat == dat && r.msg == msg)
            rule = &r;
    // The failure is charged to the source only when the call names a destination while a source
    // is open.
    if (!rule)
        return fail(destination != nullptr && m_source >= 0, TWCC_BADPROTOCOL,
                    QStringLiteral("the simulated manager does not know this triplet"), dg, dat, msg);
    // With no source open, the manager answers a source's triplet.
    const bool toSource = rule->toSource && m_source >= 0;
    // The origin is checked only once the manager is open, and never for MSG_OPENDSM, which is the
    // call that hands out the application's Id.
    if (msg != MSG_OPENDSM && m_open && (!origin || origin->Id != m_app.Id))
        return fail(toSource, TWCC_BADPROTOCOL, QStringLiteral("the origin is not the application that opened the manager"),
                    dg, dat, msg);
    // The message gives the allowed range: 4..7 reads "allowed in state 4 to 7 only" and 4..4
    // reads "allowed in state 4 only".
    if (state < rule->minState || state > rule->maxState)
        return fail(toSource, TWCC_SEQERROR,
                    QStringLiteral("allowed in state %1%2 only")
                        .arg(rule->minState)
                        .arg(rule->maxState > rule->minState ? QStringLiteral(" to %1").arg(rule->maxState) : QString()),
                    dg, dat, msg);
    if (toSource && (!destination || destination->Id != m_identities[std::size_t(m_source)].Id))
        return fail(true, TWCC_BADDEST, QStringLiteral("the destination is not the open source"), dg, dat, msg);
    // Only MSG_OPENDSM and MSG_CLOSEDSM may come without a data record; every handler below
    // dereferences data without a further check.
    if (!data && msg != MSG_CLOSEDSM && msg != MSG_OPENDSM)
        return fail(toSource, TWCC_BADVALUE, QStringLiteral("no data record"), dg, dat, msg);
    // The lock is released so the event thread and a power cycle can still take m_mutex. The
    // DSM_Entry guard stays taken, so every later call from the application is refused.
    if (hangs(dg, dat, msg, data, toSource)) {
        // A driver stuck for good: nothing the application does ends it.
        simTrace(QStringLiteral("%1 never returns").arg(simTripletName(dg, dat, msg)));
        lock.unlock();
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }

    // The lock is released during the sleep so the event thread can keep delivering callbacks. The
    // checks above are not repeated after the lock is retaken.
    if (const int slow = slowMs(dg, dat, msg, data, toSource)) {
        // A driver that works, slowly: a lamp warming, a flatbed scanning
        // inside the call.
        simTrace(QStringLiteral("%1 takes %2 ms").arg(simTripletName(dg, dat, msg)).arg(slow));
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(slow));
        lock.lock();
    }

    // The delay applies to each native transfer call, and to a memory transfer only before the
    // first strip of a page (m_strips 0), so later strips of the same page come at once.
    const int delay = m_source >= 0 ? m_configs[m_source].faults.pageDelayMs : 0;
    if (delay > 0 && (dat == DAT_IMAGENATIVEXFER || (dat == DAT_IMAGEMEMXFER && m_strips == 0))) {
        // A slow scanner: the page takes its time to come.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        lock.lock();
    }

    switch (dat) {
    case DAT_PARENT:
        if (msg == MSG_OPENDSM)
            return openManager(origin, dg, dat, msg);
        {
            // Joining the event thread must not hold the lock it needs.
            lock.unlock();
            const TW_UINT16 rc = closeManager(dg, dat, msg);
            return rc;
        }
    // The record must be at least as large as TW_ENTRYPOINT and is written back with the exact
    // size. The memory functions handed out are those of this library's memory layer, so blocks
    // the application allocates through them are the ones DSM_MemSize and TwainSim_LiveHandles
    // see.
    case DAT_ENTRYPOINT: {
        auto *entry = static_cast<pTW_ENTRYPOINT>(data);
        if (entry->Size < sizeof(TW_ENTRYPOINT))
            return fail(false, TWCC_BADVALUE, QStringLiteral("Size %1 is smaller than TW_ENTRYPOINT").arg(entry->Size), dg,
                        dat, msg);
        entry->Size = sizeof(TW_ENTRYPOINT);
        entry->DSM_Entry = reinterpret_cast<TW_MEMREF>(&DSM_Entry);
        entry->DSM_MemAllocate = twainMemAllocate;
        entry->DSM_MemFree = twainMemFree;
        entry->DSM_MemLock = twainMemLock;
        entry->DSM_MemUnlock = twainMemUnlock;
        return succeed(false);
    }
    case DAT_IDENTITY:
        return identity(msg, static_cast<pTW_IDENTITY>(data), dg, dat);
    // Registering a callback is accepted only from a source configured as twain2. From then on
    // post() routes messages to the event thread instead of the DAT_EVENT queue.
    case DAT_CALLBACK:
    case DAT_CALLBACK2: {
        if (!m_configs[m_source].twain2)
            return fail(true, TWCC_BADPROTOCOL, QStringLiteral("a TWAIN 1.x source takes no callback"), dg, dat, msg);
        TW_MEMREF proc = dat == DAT_CALLBACK ? static_cast<pTW_CALLBACK>(data)->CallBackProc
                                             : static_cast<pTW_CALLBACK2>(data)->CallBackProc;
        if (!proc)
            return fail(true, TWCC_BADVALUE, QStringLiteral("no CallBackProc"), dg, dat, msg);
        m_callback = reinterpret_cast<TWAIN_CALLBACK>(proc);
        return succeed(true);
    }
    case DAT_CAPABILITY:
        return capability(msg, static_cast<pTW_CAPABILITY>(data), dg, dat);
    case DAT_USERINTERFACE:
        return userInterface(msg, static_cast<pTW_USERINTERFACE>(data), dg, dat);
    // With a callback registered, or with nothing queued, the event is not the source's and
    // TWMessage stays MSG_NULL. Otherwise exactly one queued message is taken per call.
    case DAT_EVENT: {
        auto *event = static_cast<pTW_EVENT>(data);
        event->TWMessage = MSG_NULL;
        if (m_callback || m_waiting.empty())
            return succeed(true, TWRC_NOTDSEVENT);
        event->TWMessage = m_waiting.front();
        m_waiting.pop_front();
        // A MSG_XFERREADY queued before MSG_DISABLEDS finds the source no longer in state 5. It is
        // consumed without being reported, so the application never sees a transfer it can no
        // longer make.
        if (event->TWMessage == MSG_XFERREADY) {
            if (m_state != 5)  // disabled before the event was fetched
                return succeed(true, TWRC_NOTDSEVENT);
            m_state = 6;
        }
        return succeed(true, TWRC_DSEVENT);
    }
    case DAT_PENDINGXFERS:
        return pendingTransfers(msg, static_cast<pTW_PENDINGXFERS>(data), dg, dat);
    // In state 6 the current page is loaded so that the minimum is one of its rows; otherwise 64
    // bytes is used. A row of 7440 bytes gives MinBufSize 7440, MaxBufSize 67108864 (64 << 20) and
    // Preferred 65536 with the default preferredBufferSize.
    case DAT_SETUPMEMXFER: {
        auto *setup = static_cast<pTW_SETUPMEMXFER>(data);
        QString why;
        const TW_UINT32 row = m_state == 6 && loadPage(&why) ? TW_UINT32(m_page.rowBytes()) : 64;
        setup->MinBufSize = row;
        setup->MaxBufSize = std::max<TW_UINT32>(row, 64u << 20);
        setup->Preferred = std::max(row, m_configs[m_source].preferredBufferSize);
        return succeed(true);
    }
    // No device event is ever queued, so this call fails in every state the table allows.
    case DAT_DEVICEEVENT:
        return fail(true, TWCC_SEQERROR, QStringLiteral("no device event is waiting"), dg, dat, msg);
    case DAT_XFERGROUP:
        *static_cast<TW_UINT32 *>(data) = DG_IMAGE;
        return succeed(true);
    case DAT_IMAGEINFO:
        return imageInfo(static_cast<pTW_IMAGEINFO>(data), dg, dat, msg);
    case DAT_IMAGENATIVEXFER:
        return nativeTransfer(static_cast<TW_HANDLE *>(data), dg, dat, msg);
    case DAT_IMAGEMEMXFER:
        return memoryTransfer(static_cast<pTW_IMAGEMEMXFER>(data), dg, dat, msg);
    case DAT_EXTIMAGEINFO:
        return extImageInfo(static_cast<pTW_EXTIMAGEINFO>(data), dg, dat, msg);
    // Only the palette pixel type has a palette. The same reversed ramp makes pixelsInverted()
    // true for it, so memory strips carry inverted grey values as indices.
    case DAT_PALETTE8: {
        if (capValue(ICAP_PIXELTYPE, TWPT_GRAY) != TWPT_PALETTE)
            return fail(true, TWCC_SEQERROR, QStringLiteral("the pixel type has no palette"), dg, dat, msg);
        // Index i is grey level 255 - i: indices taken as grey come out inverted.
        auto *palette = static_cast<pTW_PALETTE8>(data);
        palette->NumColors = 256;
        palette->PaletteType = TWPA_GRAY;
        for (int i = 0; i < 256; ++i) {
            const auto level = TW_UINT8(255 - i);
            palette->Colors[i] = {TW_UINT8(i), level, level, level};
        }
        return succeed(true);
    }
    default:
        // Reached by a triplet the table allows but no case handles.
        return fail(rule->toSource, TWCC_BADPROTOCOL, QStringLiteral("not handled"), dg, dat, msg);
    }
}

// The sources file is read again at each open, so edits take effect from the next session. A read
// error leaves the manager closed.
TW_UINT16 SimManager::openManager(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    if (!origin)
        return fail(false, TWCC_BADVALUE, QStringLiteral("no application identity"), dg, dat, msg);
    const QString file = sourcesFile();
    QString error;
    QVector<SimSourceConfig> configs;
    if (!readSimSources(file, &configs, &error))
        return fail(false, TWCC_BUMMER, error, dg, dat, msg);
    m_configs = configs;
    m_identities.clear();
    for (int i = 0; i < m_configs.size(); ++i) {
        const SimSourceConfig &c = m_configs[i];
        TW_IDENTITY id = {};
        // Source Ids run 101, 102 and so on in file order; the application gets Id 1 below, so the
        // two ranges never meet.
        id.Id = TW_UINT32(101 + i);
        id.Version.MajorNum = 1;
        id.Version.Language = TWLG_ENGLISH;
        id.Version.Country = TWCY_USA;
        copyText(id.Version.Info, QStringLiteral("simulated"));
        id.ProtocolMajor = c.protocolMajor;
        id.ProtocolMinor = c.protocolMinor;
        id.SupportedGroups = DG_CONTROL | DG_IMAGE | (c.twain2 ? DF_DS2 : 0);
        copyText(id.Manufacturer, c.manufacturer);
        copyText(id.ProductFamily, c.productFamily);
        copyText(id.ProductName, c.productName);
        m_identities.push_back(id);
    }
    m_default = 0;
    m_listed = 0;
    // The Id is written into the application's own record. Every later call's origin is compared
    // against this copy's Id.
    origin->Id = 1;
    // DF_DSM2 is granted only to an application that announces DF_APP2.
    if (origin->SupportedGroups & DF_APP2)
        origin->SupportedGroups |= DF_DSM2;
    m_app = *origin;
    m_open = true;
    m_source = -1;
    m_quit = false;
    // The thread starts while the caller still holds m_mutex. eventLoop's first lock therefore
    // waits until this call has returned.
    m_thread = std::thread([this] { eventLoop(); });
    simTrace(QStringLiteral("manager opened with %1 source(s) from %2").arg(m_configs.size()).arg(file));
    return succeed(false);
}

// Runs without m_mutex because the join inside stopEventThread needs the event thread to take it.
// Called from the event thread itself, the join could never finish, so the close is refused
// instead.
TW_UINT16 SimManager::closeManager(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    if (std::this_thread::get_id() == m_thread.get_id()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return fail(false, TWCC_SEQERROR, QStringLiteral("the manager cannot be closed from its own callback"), dg, dat, msg);
    }
    stopEventThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
    m_configs.clear();
    m_identities.clear();
    return succeed(false);
}

// Drops everything back to a closed manager, as if the device had been switched off, including an
// open source and its batch. m_lastSource and the stored condition codes are left as they were.
void SimManager::powerCycle()
{
    stopEventThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    simTrace(QStringLiteral("switched off and on"));
    m_open = false;
    m_source = -1;
    m_state = 3;
    m_callback = nullptr;
    m_waiting.clear();
    m_batch.clear();
    m_current = 0;
    m_page.rows.clear();
    m_pageLoaded = m_pageDone = false;
    m_stopFeeder = false;
    m_configs.clear();
    m_identities.clear();
}

// m_quit is set and undelivered messages are dropped under the lock, and the thread is woken after
// the lock is released. The join is skipped on the event thread itself. m_quit stays set until
// openManager clears it.
void SimManager::stopEventThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        m_outgoing.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

TW_UINT16 SimManager::identity(TW_UINT16 msg, pTW_IDENTITY data, TW_UINT32 dg, TW_UINT16 dat)
{
    switch (msg) {
    // With two sources: MSG_GETFIRST gives Id 101, MSG_GETNEXT gives 102, and the next MSG_GETNEXT
    // gives TWRC_ENDOFLIST.
    case MSG_GETFIRST:
        m_listed = 0;
        [[fallthrough]];
    case MSG_GETNEXT:
        if (m_listed >= m_identities.size())
            return succeed(false, TWRC_ENDOFLIST);
        *data = m_identities[m_listed++];
        return succeed(false);
    case MSG_GETDEFAULT:
    // No dialog is shown; the user's choice is always the current default.
    case MSG_USERSELECT:
        if (m_identities.empty())
            return fail(false, TWCC_NODS, QStringLiteral("there is no source"), dg, dat, msg);
        *data = m_identities[m_default];
        return succeed(false);
    case MSG_SET:
    case MSG_OPENDS: {
        std::size_t found = m_identities.size();
        // A record with Id 0 and an empty ProductName opens the default source. Otherwise the Id
        // is matched when it is non-zero, and the 34-byte product name when it is zero. With
        // several matches, the last one wins.
        const bool byDefault = msg == MSG_OPENDS && data->Id == 0 && data->ProductName[0] == 0;
        for (std::size_t i = 0; i < m_identities.size() && !byDefault; ++i)
            if (data->Id != 0 ? m_identities[i].Id == data->Id
                              : std::strncmp(m_identities[i].ProductName, data->ProductName, 34) == 0)
                found = i;
        if (byDefault && !m_identities.empty())
            found = m_default;
        if (found == m_identities.size())
            return fail(false, TWCC_NODS, QStringLiteral("no source with Id %1").arg(data->Id), dg, dat, msg);
        if (msg == MSG_SET) {
            m_default = found;
            return succeed(false);
        }
        // openFails is checked only after a match, so an unknown source still reports TWCC_NODS.
        if (m_configs[int(found)].faults.openFails)
            return fail(false, TWCC_OPERATIONERROR, QStringLiteral("simulated: the device cannot be opened"), dg, dat, msg);
        *data = m_identities[found];
        m_source = int(found);
        m_lastSource = m_source;
        m_state = 4;
        // Per-session state starts afresh at each open. This covers the refusal counters, the size
        // flag DSM_MemSize reads, and a copy of the configured capabilities, so MSG_SET changes
        // last only until the source is closed.
        m_disableRefusals = 0;
        m_endXferRefused = 0;
        simSetSizeUntold(m_configs[m_source].faults.sizeUntold);
        m_caps = m_configs[m_source].capabilities;
        m_callback = nullptr;
        m_waiting.clear();
        m_batch.clear();
        m_sourceCondition = TWCC_SUCCESS;
        return succeed(false);
    }
    // The state table allows this only in state 4. m_state is left as it is because stateLocked
    // ignores it once m_source is -1, and m_lastSource keeps naming this source for fault lookups.
    case MSG_CLOSEDS:
        if (data->Id != m_identities[std::size_t(m_source)].Id)
            return fail(false, TWCC_NODS, QStringLiteral("source %1 is not open").arg(data->Id), dg, dat, msg);
        m_source = -1;
        m_callback = nullptr;
        m_waiting.clear();
        m_outgoing.clear();
        m_batch.clear();
        simSetSizeUntold(false);
        return succeed(false);
    default:
        return fail(false, TWCC_BADPROTOCOL, QStringLiteral("not handled"), dg, dat, msg);
    }
}

// Derived capabilities are built into *scratch, which defaults to read-only; stored ones are
// returned by pointer into m_caps, and unknown ones as nullptr. Callers compare the result with
// &scratch to tell a derived capability from a stored one.
const SimCapability *SimManager::lookup(TW_UINT16 id, SimCapability *scratch) const
{
    const SimSourceConfig &config = m_configs[m_source];
    scratch->id = id;
    scratch->readOnly = true;
    scratch->items.clear();
    switch (id) {
    case ICAP_BITDEPTH: {
        // A source that names its depths has them as a capability of its own.
        auto own = m_caps.find(ICAP_BITDEPTH);
        if (own != m_caps.end())
            return &own->second;
        // With no configured depth, the one depth of the current pixel type forms a one-item
        // enumeration, recomputed at each lookup so it follows ICAP_PIXELTYPE.
        const CapValue bits = simBitsForPixelType(int(capValue(ICAP_PIXELTYPE, TWPT_GRAY)));
        scratch->itemType = TWTY_UINT16;
        scratch->kind = SimCapability::Enumeration;
        scratch->items = {bits};
        scratch->current = scratch->defaultValue = bits;
        scratch->readOnly = false;  // may be set to the one depth there is
        return scratch;
    }
    case CAP_FEEDERLOADED:
        scratch->itemType = TWTY_BOOL;
        scratch->kind = SimCapability::OneValue;
        // Reports true whenever the configuration has any sheet, however far the batch has come.
        scratch->current = scratch->defaultValue = config.sheets.isEmpty() ? 0 : 1;
        return scratch;
    case ICAP_SUPPORTEDEXTIMAGEINFO:
        scratch->itemType = TWTY_UINT16;
        scratch->kind = SimCapability::Array;
        for (TW_UINT16 info : kExtImageInfo)
            if (config.pageSide || (info != TWEI_PAGESIDE && info != TWEI_CAMERA))
                scratch->items.push_back(info);
        if (config.faults.extInfoLie == QLatin1String("longFrame"))
            scratch->items.push_back(TWEI_FRAME);
        return scratch;
    case CAP_SUPPORTEDCAPS:
        scratch->itemType = TWTY_UINT16;
        scratch->kind = SimCapability::Array;
        for (const auto &cap : m_caps)
            scratch->items.push_back(cap.first);
        for (TW_UINT16 derived : {ICAP_BITDEPTH, CAP_FEEDERLOADED, ICAP_SUPPORTEDEXTIMAGEINFO, CAP_SUPPORTEDCAPS})
            scratch->items.push_back(derived);
        return scratch;
    default: {
        auto it = m_caps.find(id);
        return it == m_caps.end() ? nullptr : &it->second;
    }
    }
}

// Palette pixels are always inverted because the palette is a reversed ramp. Black-and-white and
// grey pixels are inverted only under TWPF_VANILLA; RGB pixels never are. A source without
// ICAP_PIXELFLAVOR counts as TWPF_CHOCOLATE.
bool SimManager::pixelsInverted() const
{
    const CapValue type = capValue(ICAP_PIXELTYPE, TWPT_GRAY);
    if (type == TWPT_PALETTE)
        return true;
    return (type == TWPT_BW || type == TWPT_GRAY) && capValue(ICAP_PIXELFLAVOR, TWPF_CHOCOLATE) == TWPF_VANILLA;
}

// Reads only stored capabilities, never the derived ones from lookup(). capValue(ICAP_BITDEPTH, 8)
// therefore sees a depth only when the configuration defines one.
CapValue SimManager::capValue(TW_UINT16 id, CapValue fallback) const
{
    auto it = m_caps.find(id);
    return it == m_caps.end() ? fallback : it->second.current;
}

TW_UINT16 SimManager::capability(TW_UINT16 msg, pTW_CAPABILITY cap, TW_UINT32 dg, TW_UINT16 dat)
{
    // Resets every stored capability; derived ones follow from the stored values they are computed
    // from.
    if (msg == MSG_RESETALL) {
        for (auto &c : m_caps)
            c.second.reset();
        return succeed(true);
    }
    SimCapability scratch;
    const SimCapability *found = lookup(cap->Cap, &scratch);
    if (!found)
        return fail(true, TWCC_CAPUNSUPPORTED, QStringLiteral("capability 0x%1 is not supported").arg(cap->Cap, 4, 16, QLatin1Char('0')),
                    dg, dat, msg);
    TwainMemory &memory = TwainMemory::process();
    switch (msg) {
    case MSG_QUERYSUPPORT: {
        // Every capability can be read; only writable ones also report set and reset.
        TW_INT32 support = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT;
        if (!found->readOnly)
            support |= TWQC_SET | TWQC_RESET;
        SimCapability answer;
        answer.itemType = TWTY_INT32;
        answer.current = support;
        cap->ConType = TWON_ONEVALUE;
        cap->hContainer = answer.container(MSG_GET, memory);
        return cap->hContainer ? succeed(true) : fail(true, TWCC_LOWMEMORY, QStringLiteral("out of memory"), dg, dat, msg);
    }
    // The container must lock as a live block of the manager's memory layer and must be a
    // one-value container. The block's real size is passed to set() so it can check the item
    // against it.
    case MSG_SET: {
        auto *bytes = static_cast<const unsigned char *>(memory.lock(cap->hContainer));
        if (!bytes)
            return fail(true, TWCC_BADVALUE, QStringLiteral("the container is not a live handle of the manager's memory"), dg,
                        dat, msg);
        if (cap->ConType != TWON_ONEVALUE) {
            memory.unlock(cap->hContainer);
            return fail(true, TWCC_BADVALUE, QStringLiteral("only one-value containers are set here"), dg, dat, msg);
        }
        TW_UINT16 condition = TWCC_SUCCESS;
        QString why;
        // nullptr marks a derived capability, whose set() runs on a throwaway copy so that nothing
        // is kept.
        SimCapability *target = found == &scratch ? nullptr : &m_caps[cap->Cap];
        TW_UINT16 rc;
        if (target) {
            rc = target->set(bytes, memory.size(cap->hContainer), &condition, &why);
        } else {
            // A derived capability accepts only the value it already has.
            SimCapability copy = scratch;
            rc = copy.set(bytes, memory.size(cap->hContainer), &condition, &why);
        }
        memory.unlock(cap->hContainer);
        // Any return code other than TWRC_FAILURE from set() is passed through unchanged.
        if (rc == TWRC_FAILURE)
            return fail(true, condition, why, dg, dat, msg);
        return succeed(true, rc);
    }
    case MSG_RESET:
        if (found->readOnly)
            return fail(true, TWCC_CAPBADOPERATION, QStringLiteral("the capability cannot be reset"), dg, dat, msg);
        // A stored capability is reset, then looked up again so that the answer shows the reset
        // value, including derived capabilities computed from it.
        if (found != &scratch)
            m_caps[cap->Cap].reset();
        found = lookup(cap->Cap, &scratch);
        [[fallthrough]];  // answer with the container after the reset
    default: {
        const SimFaults &faults = m_configs[m_source].faults;
        // The lie replaces only MSG_GET and MSG_GETCURRENT of the named capability, and only after
        // lookup has found it.
        if (cap->Cap == faults.containerLieCap && !faults.containerLie.isEmpty()
            && (msg == MSG_GET || msg == MSG_GETCURRENT))
            return lyingContainer(cap, faults.containerLie, memory);
        // MSG_GET and MSG_RESET answer in the capability's own container type; the other reads
        // answer a one-value container.
        cap->ConType = msg == MSG_GET || msg == MSG_RESET ? found->conType() : TW_UINT16(TWON_ONEVALUE);
        cap->hContainer = found->container(msg, memory);
        if (!cap->hContainer)
            return fail(true, TWCC_LOWMEMORY, QStringLiteral("out of memory"), dg, dat, msg);
        return succeed(true);
    }
    }
}

TW_UINT16 SimManager::lyingContainer(pTW_CAPABILITY cap, const QString &kind, TwainMemory &memory)
{
    // Every lie is a block whose own fields claim more than it holds.
    auto put = [](unsigned char *at, auto value) { std::memcpy(at, &value, sizeof value); };
    const auto dpi200 = TW_UINT32(simFix32(200)), dpi300 = TW_UINT32(simFix32(300));
    TW_HANDLE handle = nullptr;
    unsigned char *p = nullptr;
    // take() allocates a block and locks it. A failed allocation surfaces as a failed lock, and
    // the lie then returns TWRC_FAILURE directly.
    auto take = [&](TW_UINT32 size) {
        handle = memory.allocate(size);
        p = static_cast<unsigned char *>(memory.lock(handle));
        return p != nullptr;
    };
    // The four enumeration header fields end at byte 14, and two FIX32 values of 200 and 300 dpi
    // fill bytes 14 to 21. hugeCount claims 50,000,000 items. indexPastCount claims 2 items with
    // CurrentIndex 7 and DefaultIndex 9.
    if (kind == QLatin1String("hugeCount") || kind == QLatin1String("indexPastCount")) {
        const bool huge = kind == QLatin1String("hugeCount");
        if (!take(22))
            return TWRC_FAILURE;
        put(p + offsetof(TW_ENUMERATION, ItemType), TW_UINT16(TWTY_FIX32));
        put(p + offsetof(TW_ENUMERATION, NumItems), TW_UINT32(huge ? 50000000u : 2u));
        put(p + offsetof(TW_ENUMERATION, CurrentIndex), TW_UINT32(huge ? 0u : 7u));
        put(p + offsetof(TW_ENUMERATION, DefaultIndex), TW_UINT32(huge ? 0u : 9u));
        put(p + 14, dpi200);
        put(p + 18, dpi300);
        cap->ConType = TWON_ENUMERATION;
    } else if (kind == QLatin1String("arrayCountLies")) {
        // A 6-byte array header and the same two FIX32 values make 14 bytes, while NumItems claims
        // 1000.
        if (!take(14))
            return TWRC_FAILURE;
        put(p + offsetof(TW_ARRAY, ItemType), TW_UINT16(TWTY_FIX32));
        put(p + offsetof(TW_ARRAY, NumItems), TW_UINT32(1000));
        put(p + 6, dpi200);
        put(p + 10, dpi300);
        cap->ConType = TWON_ARRAY;
    } else {  // shortOneValue
        // The item type FIX32 followed by a 16-bit 200: 4 bytes in all, too few for a one-value
        // holding a FIX32 item.
        if (!take(4))
            return TWRC_FAILURE;
        put(p, TW_UINT16(TWTY_FIX32));
        put(p + 2, TW_UINT16(200));
        cap->ConType = TWON_ONEVALUE;
    }
    // The block is handed over unlocked, as the other containers are; the application owns it from
    // here.
    memory.unlock(handle);
    cap->hContainer = handle;
    simTrace(QStringLiteral("capability 0x%1 answered with a lying container (%2)").arg(cap->Cap, 4, 16, QLatin1Char('0')).arg(kind));
    return succeed(true);
}

TW_UINT16 SimManager::userInterface(TW_UINT16 msg, pTW_USERINTERFACE ui, TW_UINT32 dg, TW_UINT16 dat)
{
    const SimSourceConfig &config = m_configs[m_source];
    if (msg == MSG_DISABLEDS) {
        // The counter starts at 0 when the source opens. With disableFails 2, the first two calls
        // fail and the third disables the source.
        if (m_disableRefusals++ < config.faults.disableFails)
            return fail(true, TWCC_BUMMER, QStringLiteral("the source refuses to be disabled"), dg, dat, msg);
        // Disabling drops queued events, undelivered callbacks and the batch, so nothing from the
        // old batch reaches the application later.
        m_state = 4;
        m_waiting.clear();
        m_outgoing.clear();
        m_batch.clear();
        return succeed(true);
    }
    // Only the settings dialog is simulated: no batch is built, and the dialog's answer is posted
    // at once.
    if (msg == MSG_ENABLEDSUIONLY) {
        m_state = 5;
        post(config.settingsOk ? MSG_CLOSEDSOK : MSG_CLOSEDSREQ);
        return succeed(true);
    }
    // MSG_ENABLEDS: the sheets in the feeder become the batch (the stack is
    // put back for every batch, so a demo can scan again and again).
    m_batch.clear();
    // Each sheet gives its front, then its back when duplex is on: three sheets become 0F 0B 1F 1B
    // 2F 2B. A CAP_XFERCOUNT of 4 then keeps 0F 0B 1F 1B, while -1, 0 or an absent capability
    // keeps them all.
    const bool duplex = capValue(CAP_DUPLEXENABLED, 0) != 0;
    for (int sheet = 0; sheet < config.sheets.size(); ++sheet) {
        m_batch.push_back({sheet, false});
        if (duplex)
            m_batch.push_back({sheet, true});
    }
    const CapValue count = capValue(CAP_XFERCOUNT, -1);
    if (count > 0 && std::size_t(count) < m_batch.size())
        m_batch.resize(std::size_t(count));
    // No sheets means no batch: the source stays in state 4 and reports TWCC_NOMEDIA.
    if (m_batch.empty())
        return fail(true, TWCC_NOMEDIA, QStringLiteral("the feeder is empty"), dg, dat, msg);
    // The batch's starting size, from which finishPage tells which page to repeat when an endless
    // feeder goes round.
    m_round = m_batch.size();
    m_current = 0;
    m_pageLoaded = m_pageDone = false;
    m_stopFeeder = false;
    m_state = 5;
    (void)ui;
    // Flood events are posted only when a callback is registered and go ahead of the ready
    // message, so they arrive first through the event thread's FIFO queue.
    for (int i = 0; i < config.faults.floodCallbacks && m_callback; ++i)
        post(MSG_NULL);
    // A close request takes precedence over neverReady. neverReady posts nothing, leaving the
    // source in state 5 for good.
    if (config.faults.closeRequestAtEnable)
        post(MSG_CLOSEDSREQ);
    else if (!config.faults.neverReady)
        post(MSG_XFERREADY);
    return succeed(true);
}

// Caller holds m_mutex. With a callback the message goes to the event thread; without one it waits
// for the application's DAT_EVENT.
void SimManager::post(TW_UINT16 message)
{
    if (m_callback) {
        m_outgoing.push_back(message);
        m_wake.notify_all();
    } else {
        m_waiting.push_back(message);
    }
}

// Holds m_mutex except while the callback runs. The application may therefore call DSM_Entry from
// its callback without deadlocking on the manager.
void SimManager::eventLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_outgoing.empty(); });
        if (m_quit)
            return;
        const TW_UINT16 message = m_outgoing.front();
        m_outgoing.pop_front();
        // Messages whose source has closed, or whose callback has gone, are dropped.
        if (m_source < 0 || !m_callback)
            continue;
        // The source moves to state 6 before the callback runs, so an application that transfers
        // from inside the callback already finds state 6. A ready message that arrives after
        // disabling is dropped.
        if (message == MSG_XFERREADY) {
            if (m_state != 5)
                continue;
            m_state = 6;  // the source is ready before the application hears it
        }
        // Copies are taken under the lock because the callback runs unlocked and the members may
        // change meanwhile.
        TW_IDENTITY source = m_identities[std::size_t(m_source)];
        TW_IDENTITY app = m_app;
        TWAIN_CALLBACK callback = m_callback;
        lock.unlock();
        callback(&source, &app, DG_CONTROL, DAT_NULL, message, nullptr);
        lock.lock();
    }
}

// Renders the current page once and keeps it until finishPage or a reset. The pixel type, depth
// and resolutions in force at that moment hold for the whole page, even if they change later.
bool SimManager::loadPage(QString *why)
{
    if (m_pageLoaded)
        return true;
    if (m_current >= m_batch.size()) {
        *why = QStringLiteral("no page is pending");
        return false;
    }
    const SimSourceConfig &config = m_configs[m_source];
    const PageRef ref = m_batch[m_current];
    const SimSheet &sheet = config.sheets[ref.sheet];
    const CapValue pixelType = capValue(ICAP_PIXELTYPE, TWPT_GRAY);
    const int bits = simBitsForPixelType(int(pixelType));
    const bool wide = pixelType == TWPT_GRAY && capValue(ICAP_BITDEPTH, 8) == 16;
    // From page n on, counted from 1 within the batch, the stored flavour turns to TWPF_VANILLA
    // and stays so for the rest of the session. This happens only when the source has
    // ICAP_PIXELFLAVOR.
    if (config.faults.flavourFlipAtPage > 0 && int(m_current) + 1 >= config.faults.flavourFlipAtPage) {
        auto flavour = m_caps.find(ICAP_PIXELFLAVOR);
        if (flavour != m_caps.end())
            flavour->second.current = TWPF_VANILLA;
    }
    const double dpiX = simFix32ToDouble(capValue(ICAP_XRESOLUTION, simFix32(200)));
    const double dpiY = simFix32ToDouble(capValue(ICAP_YRESOLUTION, simFix32(200)));
    // The back side's file is used for a back reference; pages are numbered from 1 within the
    // batch.
    if (!simMakePage(ref.back ? sheet.back.file : sheet.front.file, bits, dpiX, dpiY, config.pageWidth,
                     config.pageHeight, int(m_current) + 1, ref.back, &m_page, why))
        return false;
    // Each 8-bit grey byte is written twice: level 0x80 becomes 0x80 0x80, which is 32896, or 128
    // * 257.
    if (wide) {
        // Each grey level v as the 16-bit sample v * 257, high byte first.
        std::vector<unsigned char> rows(m_page.rows.size() * 2);
        for (std::size_t i = 0; i < m_page.rows.size(); ++i)
            rows[2 * i] = rows[2 * i + 1] = m_page.rows[i];
        m_page.rows.swap(rows);
        m_page.bitsPerPixel = 16;
    }
    m_pageLoaded = true;
    m_pageDone = false;
    // Strip and row counters restart with each page.
    m_strips = 0;
    m_rowsSent = 0;
    return true;
}

// Counts the pages left, including the current one: a batch of 5 at m_current 2 gives 3. The
// result is 0 outside states 6 and 7, or once the batch is done.
TW_UINT16 SimManager::remaining() const
{
    if (m_state < 6 || m_current >= m_batch.size())
        return 0;
    // 0xffff is -1 in the record's signed Count: it is used for an unknown count, and for an
    // endless feeder until it has been told to stop.
    if (!m_configs[m_source].countKnown || (m_configs[m_source].faults.endlessFeeder && !m_stopFeeder))
        return 0xffff;
    return TW_UINT16(std::min<std::size_t>(m_batch.size() - m_current, 0xfffe));
}

// Advances to the next page. With the feeder stopped, the batch is cut to max(m_current,
// m_stopAfter). Stopping during page 2 with pagesInFlight 1 gives m_stopAfter 3, so page 3 still
// comes and the batch ends after it.
void SimManager::finishPage()
{
    m_page.rows.clear();  // keeps its memory for the next page
    m_pageLoaded = m_pageDone = false;
    ++m_current;
    if (m_stopFeeder)
        m_batch.resize(std::min(m_batch.size(), std::max(m_current, m_stopAfter)));
    else if (m_configs[m_source].faults.endlessFeeder && m_current >= m_batch.size() && m_round > 0)
        m_batch.push_back(m_batch[m_current - m_round]);  // the stack goes round again
    // Once the batch is done the source returns to state 5 and can be enabled again.
    // closeRequestAfterBatch then asks to be closed.
    if (m_current >= m_batch.size()) {
        m_batch.clear();
        m_current = 0;
        m_state = 5;
        if (m_configs[m_source].closeRequestAfterBatch)
            post(MSG_CLOSEDSREQ);
    } else {
        m_state = 6;
    }
}

TW_UINT16 SimManager::pendingTransfers(TW_UINT16 msg, pTW_PENDINGXFERS pending, TW_UINT32 dg, TW_UINT16 dat)
{
    // EOJ is always 0: no job separators are simulated.
    pending->EOJ = 0;
    switch (msg) {
    case MSG_GET:
        pending->Count = remaining();
        return succeed(true);
    case MSG_ENDXFER:
        // Fails once; asked again, the source ends the page.
        if (m_configs[m_source].faults.endXferFailAtPage == int(m_current) + 1 && !m_endXferRefused++)
            return fail(true, TWCC_OPERATIONERROR, QStringLiteral("simulated failure to end page %1").arg(m_current + 1),
                        dg, dat, msg);
        finishPage();
        pending->Count = remaining();
        return succeed(true);
    // The state table allows this only in state 6. Everything still pending is discarded, the
    // current page included, and the source drops to state 5.
    case MSG_RESET:
        if (m_configs[m_source].faults.resetRefused)
            return fail(true, TWCC_OPERATIONERROR, QStringLiteral("the source refuses to reset its pending transfers"),
                        dg, dat, msg);
        simTrace(QStringLiteral("MSG_RESET: the pending pages after page %1 are discarded").arg(m_current));
        m_batch.clear();
        m_current = 0;
        m_page.rows.clear();
        m_pageLoaded = m_pageDone = false;
        m_state = 5;
        pending->Count = 0;
        return succeed(true);
    case MSG_STOPFEEDER:
        if (m_configs[m_source].faults.stopFeederRefused)
            return fail(true, TWCC_BADPROTOCOL, QStringLiteral("the source cannot stop its feeder"), dg, dat, msg);
        if (m_stopFeeder && m_configs[m_source].faults.stopFeederOnce)
            return fail(true, TWCC_SEQERROR, QStringLiteral("the feeder is already stopping"), dg, dat, msg);
        // The stopping point is fixed by the first stop only, as the current page plus
        // pagesInFlight more; a repeated stop keeps it unless stopFeederOnce refuses it.
        if (!m_stopFeeder)
            m_stopAfter = m_current + 1 + std::size_t(std::max(0, m_configs[m_source].faults.pagesInFlight));
        m_stopFeeder = true;
        simTrace(QStringLiteral("MSG_STOPFEEDER: the feeder stops after page %1 of %2").arg(m_current + 1).arg(m_batch.size()));
        // After the stop, remaining() reports a real count even for an endless feeder.
        pending->Count = remaining();
        return succeed(true);
    default:
        return fail(true, TWCC_BADPROTOCOL, QStringLiteral("not handled"), dg, dat, msg);
    }
}

// Describing the page loads it, so this and DAT_SETUPMEMXFER are where a page's layout is fixed.
TW_UINT16 SimManager::imageInfo(pTW_IMAGEINFO info, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    QString why;
    const SimFaults &faults = m_configs[m_source].faults;
    if (faults.imageInfoFailAtPage == int(m_current) + 1)
        return fail(true, TWCC_OPERATIONERROR, QStringLiteral("simulated failure to describe page %1").arg(m_current + 1),
                    dg, dat, msg);
    if (!loadPage(&why))
        return fail(true, TWCC_OPERATIONERROR, why, dg, dat, msg);
    std::memset(info, 0, sizeof *info);
    const CapValue x = capValue(ICAP_XRESOLUTION, simFix32(200));
    const CapValue y = capValue(ICAP_YRESOLUTION, simFix32(200));
    // A FIX32 capability value holds the whole part in its high 16 bits and the fraction in its
    // low 16 bits: 200 dpi, 0x00C80000, gives Whole 200 and Frac 0.
    info->XResolution.Whole = TW_INT16(std::int32_t(x) >> 16);
    info->XResolution.Frac = TW_UINT16(x & 0xffff);
    info->YResolution.Whole = TW_INT16(std::int32_t(y) >> 16);
    info->YResolution.Frac = TW_UINT16(y & 0xffff);
    info->ImageWidth = m_page.width;
    info->ImageLength = m_configs[m_source].lengthUnknown ? -1 : m_page.height;
    // Only 24-bit pages have 3 samples of 8 bits; every other depth is one sample of that depth.
    info->SamplesPerPixel = m_page.bitsPerPixel == 24 ? 3 : 1;
    for (int i = 0; i < info->SamplesPerPixel; ++i)
        info->BitsPerSample[i] = TW_INT16(m_page.bitsPerPixel == 24 ? 8 : m_page.bitsPerPixel);
    if (faults.infoLie == QLatin1String("firstSampleOnly"))
        for (int i = 1; i < info->SamplesPerPixel; ++i)
            info->BitsPerSample[i] = 0;
    info->BitsPerPixel = TW_INT16(m_page.bitsPerPixel);
    info->Planar = TWAIN_FALSE;
    info->PixelType = TW_INT16(capValue(ICAP_PIXELTYPE, TWPT_GRAY));
    info->Compression = TWCP_NONE;
    if (faults.infoLie == QLatin1String("samples")) {
        info->BitsPerPixel = 8;  // in 3 samples of 8 bits, whatever the strips carry
        info->SamplesPerPixel = 3;
        for (int i = 0; i < 3; ++i)
            info->BitsPerSample[i] = 8;
    }
    else if (faults.infoLie == QLatin1String("compression"))
        info->Compression = TWCP_GROUP4;
    // An endless page announces an unknown length only when the memory mechanism is selected,
    // since only memory strips can go on without end.
    if (faults.endlessPageAtPage == int(m_current) + 1 && capValue(ICAP_XFERMECH, TWSX_NATIVE) == TWSX_MEMORY)
        info->ImageLength = -1;
    // The huge-page lie comes last, so it overrides the sample lies above.
    if (faults.hugePageAtPage == int(m_current) + 1) {
        info->ImageWidth = info->ImageLength = 65535;
        info->PixelType = TWPT_RGB;
        info->BitsPerPixel = 24;
        info->SamplesPerPixel = 3;
        for (int i = 0; i < 3; ++i)
            info->BitsPerSample[i] = 8;
    }
    return succeed(true);
}

// Every path leaves *handle null except a delivered image and the handlesAtPage lie. Faults are
// checked in order: mechanism, failAtPage, stallAtPage, handlesAtPage, cancelAtPage, and then the
// page is loaded.
TW_UINT16 SimManager::nativeTransfer(TW_HANDLE *handle, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    *handle = nullptr;
    if (capValue(ICAP_XFERMECH, TWSX_NATIVE) != TWSX_NATIVE)
        return fail(true, TWCC_SEQERROR, QStringLiteral("the transfer mechanism is not TWSX_NATIVE"), dg, dat, msg);
    const SimFaults &faults = m_configs[m_source].faults;
    const int page = int(m_current) + 1;
    if (faults.failAtPage == page)
        return fail(true, TWCC_OPERATIONERROR, QStringLiteral("simulated device failure on page %1").arg(page), dg, dat, msg);
    if (faults.stallAtPage == page)
        return succeed(true, TWRC_CHECKSTATUS);
    // The state stays 6 and the page is not marked done, so each further call hands out another
    // block.
    if (faults.handlesAtPage == page) {
        // A success that is no page, with a block the application now owns.
        *handle = TwainMemory::process().allocate(64 * 1024);
        return succeed(true, TWRC_SUCCESS);
    }
    // A cancelled page moves the source to state 7 without marking the page done, so
    // DAT_EXTIMAGEINFO then fails with TWCC_SEQERROR.
    if (faults.cancelAtPage == page) {
        simTrace(QStringLiteral("page %1 cancelled by the simulated operator").arg(page));
        m_state = 7;
        return succeed(true, TWRC_CANCEL);
    }
    QString why;
    if (!loadPage(&why))
        return fail(true, TWCC_OPERATIONERROR, why, dg, dat, msg);
    const double dpiX = simFix32ToDouble(capValue(ICAP_XRESOLUTION, simFix32(200)));
    const double dpiY = simFix32ToDouble(capValue(ICAP_YRESOLUTION, simFix32(200)));
    if (faults.nullImageAtPage == page) {
        simTrace(QStringLiteral("page %1 transferred without an image").arg(page));
        m_state = 7;
        m_pageDone = true;
        return succeed(true, TWRC_XFERDONE);
    }
    const SimSourceConfig &config = m_configs[m_source];
    *handle = simMakeDib(m_page, dpiX, dpiY, TwainMemory::process(), config.nativeTopDown,
                         faults.malformedAtPage == page ? faults.malformed : QString(), pixelsInverted());
    if (!*handle)
        return fail(true, TWCC_LOWMEMORY, QStringLiteral("no memory for the page"), dg, dat, msg);
    // Once done, the page stays current until MSG_ENDXFER, which is what lets DAT_EXTIMAGEINFO
    // describe it.
    m_state = 7;
    m_pageDone = true;
    return succeed(true, TWRC_XFERDONE);
}

TW_UINT16 SimManager::memoryTransfer(pTW_IMAGEMEMXFER xfer, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    if (capValue(ICAP_XFERMECH, TWSX_NATIVE) != TWSX_MEMORY)
        return fail(true, TWCC_SEQERROR, QStringLiteral("the transfer mechanism is not TWSX_MEMORY"), dg, dat, msg);
    // A finished page, or a cancelled one (state 7 with no strip sent), takes no more strips.
    if (m_pageDone || (m_state == 7 && m_strips == 0))
        return fail(true, TWCC_SEQERROR, QStringLiteral("the page is already transferred; end it first"), dg, dat, msg);
    QString why;
    if (!loadPage(&why))
        return fail(true, TWCC_OPERATIONERROR, why, dg, dat, msg);
    const SimFaults &faults = m_configs[m_source].faults;
    const int page = int(m_current) + 1;
    // Stall, cancel and device failure are decided only before the first strip; a strip failure
    // can hit any strip, counted from 1.
    if (m_strips == 0 && faults.stallAtPage == page)
        return succeed(true, TWRC_CHECKSTATUS);
    if (m_strips == 0 && faults.cancelAtPage == page) {
        simTrace(QStringLiteral("page %1 cancelled by the simulated operator").arg(page));
        m_state = 7;
        return succeed(true, TWRC_CANCEL);
    }
    if (m_strips == 0 && faults.failAtPage == page)
        return fail(true, TWCC_OPERATIONERROR, QStringLiteral("simulated device failure on page %1").arg(page), dg, dat, msg);
    if (faults.stripFailAtPage == page && faults.stripFailAtStrip == m_strips + 1)
        return fail(true, TWCC_OPERATIONERROR,
                    QStringLiteral("simulated failure of strip %1 of page %2").arg(m_strips + 1).arg(page), dg, dat, msg);

    const TW_UINT32 rowBytes = TW_UINT32(m_page.rowBytes());
    const TW_UINT32 flags = xfer->Memory.Flags;
    // The application must own the buffer, passed either as a pointer or as a handle of the
    // manager's memory.
    if (!(flags & TWMF_APPOWNS) || !(flags & (TWMF_POINTER | TWMF_HANDLE)))
        return fail(true, TWCC_BADVALUE, QStringLiteral("the buffer must be the application's, by pointer or handle"), dg,
                    dat, msg);
    TwainMemory &memory = TwainMemory::process();
    unsigned char *buffer = nullptr;
    std::size_t length = xfer->Memory.Length;
    if (flags & TWMF_HANDLE) {
        buffer = static_cast<unsigned char *>(memory.lock(xfer->Memory.TheMem));
        // A handle's usable length is capped by the block's real size, whatever Length claims.
        length = std::min(length, memory.size(xfer->Memory.TheMem));
    } else {
        buffer = static_cast<unsigned char *>(xfer->Memory.TheMem);
    }
    if (!buffer || length < rowBytes) {
        if (buffer && (flags & TWMF_HANDLE))
            memory.unlock(xfer->Memory.TheMem);
        return fail(true, TWCC_BADVALUE,
                    QStringLiteral("a buffer of %1 bytes cannot hold a row of %2 bytes").arg(length).arg(rowBytes), dg, dat,
                    msg);
    }
    const QString lie = faults.stripLieAtPage == page ? faults.stripLie : QString();
    // The gap lie skips rows before the second strip: half of the smaller of the rows that fit and
    // the rows left minus one, and at least one row. A buffer of 10 rows with 100 rows left skips
    // 5 rows.
    if (lie == QLatin1String("gap") && m_strips == 1 && m_page.height - m_rowsSent > 1)
        m_rowsSent += std::max(1, std::min(int(length / rowBytes), m_page.height - m_rowsSent - 1) / 2);
    if (lie == QLatin1String("repeatRowZero"))
        m_rowsSent = 0;
    // An endless page goes round its rows again and again.
    const bool endless = faults.endlessPageAtPage == page;
    // m_rowsSent keeps growing for an endless page, and the source row wraps modulo the height.
    const int from = endless ? m_rowsSent % m_page.height : m_rowsSent;
    // Rows padded to the source's alignment, as the standard allows.
    const TW_UINT32 stride =
        faults.rowAlign > 1 ? (rowBytes + TW_UINT32(faults.rowAlign) - 1) / TW_UINT32(faults.rowAlign) * TW_UINT32(faults.rowAlign)
                            : rowBytes;
    // The last row needs only rowBytes, not a whole stride. With 65536 bytes, stride 7444 and
    // rowBytes 7441 this gives (65536 - 7441) / 7444 + 1 = 8 rows, capped by the rows left.
    int rows = int(std::min<std::size_t>((length - rowBytes) / stride + 1, std::size_t(m_page.height - from)));
    if (lie == QLatin1String("zeroRows"))
        rows = 0;
    // Bit order is reversed only for 1-bit pages, one byte at a time (0x80 becomes 0x01), after
    // any inversion.
    const bool lsbFirst = m_page.bitsPerPixel == 1 && capValue(ICAP_BITORDER, TWBO_MSBFIRST) == TWBO_LSBFIRST;
    for (int r = 0; r < rows; ++r) {
        unsigned char *to = buffer + std::size_t(r) * stride;
        std::memcpy(to, m_page.row(from + r), rowBytes);
        // The layout the source was left in: flavour, palette indices, bit order.
        if (pixelsInverted())
            for (std::size_t i = 0; i < rowBytes; ++i)
                to[i] = static_cast<unsigned char>(~to[i]);
        if (lsbFirst)
            for (std::size_t i = 0; i < rowBytes; ++i) {
                unsigned char b = to[i], v = 0;
                for (int k = 0; k < 8; ++k, b >>= 1)
                    v = static_cast<unsigned char>((v << 1) | (b & 1));
                to[i] = v;
            }
    }
    if (flags & TWMF_HANDLE)
        memory.unlock(xfer->Memory.TheMem);
    xfer->Compression = faults.infoLie == QLatin1String("compression") ? TW_UINT16(TWON_DONTCARE16) : TW_UINT16(TWCP_NONE);
    xfer->BytesPerRow = stride;
    xfer->Columns = TW_UINT32(m_page.width);
    xfer->Rows = TW_UINT32(rows);
    xfer->XOffset = 0;
    // YOffset is the strip's first row: after any gap skip, 0 for repeatRowZero, and the unwrapped
    // count for an endless page.
    xfer->YOffset = TW_UINT32(m_rowsSent);
    // With 8 rows of stride 7444 and rowBytes 7441, 7 * 7444 + 7441 = 59549 bytes are written; the
    // last row's padding is not counted.
    xfer->BytesWritten = rows ? TW_UINT32(rows - 1) * stride + rowBytes : 0;
    m_rowsSent += rows;
    ++m_strips;
    // The source enters state 7 with the first strip and stays there until the page is ended.
    m_state = 7;
    // These lies, and an endless page, never report the page done.
    if (lie == QLatin1String("zeroRows") || lie == QLatin1String("repeatRowZero") || endless)
        return succeed(true);
    // doneEarly reports TWRC_XFERDONE after the first strip, whatever rows remain.
    if (m_rowsSent < m_page.height && lie != QLatin1String("doneEarly"))
        return succeed(true);
    m_pageDone = true;
    return succeed(true, TWRC_XFERDONE);
}

TW_UINT16 SimManager::extImageInfo(pTW_EXTIMAGEINFO ext, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg)
{
    // Only a page whose transfer reported TWRC_XFERDONE can be described; it is still
    // m_batch[m_current] because MSG_ENDXFER has not yet advanced.
    if (!m_pageDone)
        return fail(true, TWCC_SEQERROR, QStringLiteral("no page has been transferred yet"), dg, dat, msg);
    // The record's size is not passed; a count beyond any real request is a
    // garbled record, not a reason to write over the application's memory.
    if (ext->NumInfos == 0 || ext->NumInfos > 1000)
        return fail(true, TWCC_BADVALUE, QStringLiteral("NumInfos %1 is out of reach").arg(ext->NumInfos), dg, dat, msg);
    const SimSourceConfig &config = m_configs[m_source];
    const PageRef ref = m_batch[m_current];
    const SimSide &side = ref.back ? config.sheets[ref.sheet].back : config.sheets[ref.sheet].front;
    const QVector<SimBarcode> &codes = side.barcodes;
    TwainMemory &memory = TwainMemory::process();

    // Items that fit in four bytes travel in Item, others in a handle.
    auto putValues = [&](TW_INFO &info, TW_UINT16 type, const std::vector<TW_UINT32> &values) {
        const int size = simTypeSize(type);
        info.ItemType = type;
        info.NumItems = TW_UINT16(values.size());
        info.ReturnCode = TWRC_SUCCESS;
        unsigned char *to = reinterpret_cast<unsigned char *>(&info.Item);
        TW_HANDLE handle = nullptr;
        if (values.size() * std::size_t(size) > 4) {
            handle = memory.allocate(TW_UINT32(values.size() * std::size_t(size)));
            to = static_cast<unsigned char *>(memory.lock(handle));
            if (!to) {
                info.ReturnCode = TWRC_DATANOTAVAILABLE;
                info.NumItems = 0;
                return;
            }
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            simWriteItem(to + i * std::size_t(size), type, CapValue(values[i]));
        if (handle) {
            memory.unlock(handle);
            info.Item = reinterpret_cast<TW_UINTPTR>(handle);
        }
    };
    // Picks one field of each barcode through a member pointer, in the configured order.
    auto perCode = [&](TW_UINT32 SimBarcode::*field) {
        std::vector<TW_UINT32> values;
        for (const SimBarcode &code : codes)
            values.push_back(code.*field);
        return values;
    };

    const QString &lie = config.faults.extInfoLie;
    TW_HANDLE cameraBlock = nullptr;  // for "sharedHandle"
    for (TW_UINT32 i = 0; i < ext->NumInfos; ++i) {
        TW_INFO &info = ext->Info[i];
        // Item and NumItems are cleared for every entry, so an entry that ends in an error carries
        // no stale handle.
        info.Item = 0;
        info.NumItems = 0;
        // The nullHandle lie claims items that need a block but returns none: TWEI_PAGENUMBER
        // claims 200 UINT32 items, and the text types claim one string each.
        if (lie == QLatin1String("nullHandle")
            && (info.InfoID == TWEI_CAMERA || info.InfoID == TWEI_PAGESIDE || info.InfoID == TWEI_PAGENUMBER
                || info.InfoID == TWEI_BARCODETEXT)) {
            // Types that travel in a block, returned without one.
            info.ItemType = info.InfoID == TWEI_PAGENUMBER ? TW_UINT16(TWTY_UINT32) : TW_UINT16(TWTY_STR255);
            info.NumItems = info.InfoID == TWEI_PAGENUMBER ? 200 : 1;
            info.ReturnCode = TWRC_SUCCESS;
            continue;
        }
        if (lie == QLatin1String("longFrame") && info.InfoID == TWEI_FRAME) {
            // A block of one TW_FRAME claims 50,000 frames.
            TW_HANDLE handle = memory.allocate(sizeof(TW_FRAME));
            info.ItemType = TWTY_FRAME;
            info.NumItems = 50000;
            info.ReturnCode = handle ? TWRC_SUCCESS : TWRC_DATANOTAVAILABLE;
            info.Item = reinterpret_cast<TW_UINTPTR>(handle);
            continue;
        }
        // The shared handle applies only when TWEI_CAMERA came earlier in the same request;
        // otherwise the page number is answered normally.
        if (lie == QLatin1String("sharedHandle") && info.InfoID == TWEI_PAGENUMBER && cameraBlock) {
            info.ItemType = TWTY_STR255;
            info.NumItems = 1;
            info.ReturnCode = TWRC_SUCCESS;
            info.Item = reinterpret_cast<TW_UINTPTR>(cameraBlock);
            continue;
        }
        const bool barcodeItem = info.InfoID == TWEI_BARCODETYPE || info.InfoID == TWEI_BARCODETEXTLENGTH
                                 || info.InfoID == TWEI_BARCODETEXT || info.InfoID == TWEI_BARCODEX
                                 || info.InfoID == TWEI_BARCODEY || info.InfoID == TWEI_BARCODEROTATION
                                 || info.InfoID == TWEI_BARCODECONFIDENCE;
        // A side with no barcodes reports TWRC_DATANOTAVAILABLE for each barcode item, while
        // TWEI_BARCODECOUNT still answers 0.
        if (barcodeItem && codes.isEmpty()) {
            info.ReturnCode = TWRC_DATANOTAVAILABLE;
            continue;
        }
        switch (info.InfoID) {
        case TWEI_BARCODECOUNT:
            putValues(info, TWTY_UINT32, {TW_UINT32(codes.size())});
            break;
        case TWEI_BARCODETYPE:
            putValues(info, TWTY_UINT32, perCode(&SimBarcode::type));
            break;
        case TWEI_BARCODEX:
            putValues(info, TWTY_UINT32, perCode(&SimBarcode::x));
            break;
        case TWEI_BARCODEY:
            putValues(info, TWTY_UINT32, perCode(&SimBarcode::y));
            break;
        case TWEI_BARCODEROTATION:
            putValues(info, TWTY_UINT32, perCode(&SimBarcode::rotation));
            break;
        case TWEI_BARCODECONFIDENCE:
            putValues(info, TWTY_UINT32, perCode(&SimBarcode::confidence));
            break;
        case TWEI_BARCODETEXTLENGTH: {
            std::vector<TW_UINT32> lengths;
            for (const SimBarcode &code : codes)
                lengths.push_back(TW_UINT32(code.claimedLength >= 0 ? code.claimedLength : code.text.toUtf8().size()));
            putValues(info, TWTY_UINT32, lengths);
            break;
        }
        case TWEI_BARCODETEXT: {
            // One block with every text one after the other; the lengths
            // of TWEI_BARCODETEXTLENGTH cut it apart.
            QByteArray texts;
            // The texts are joined with no separator: "S001" and "AB" make the 6-byte block
            // "S001AB", which lengths of 4 and 2 cut apart.
            for (const SimBarcode &code : codes)
                texts += code.text.toUtf8();
            TW_HANDLE handle = memory.allocate(TW_UINT32(std::max(1, texts.size())));
            auto *to = static_cast<char *>(memory.lock(handle));
            if (!to) {
                info.ReturnCode = TWRC_DATANOTAVAILABLE;
                break;
            }
            std::memcpy(to, texts.constData(), std::size_t(texts.size()));
            memory.unlock(handle);
            info.ItemType = TWTY_HANDLE;
            info.NumItems = TW_UINT16(codes.size());
            info.ReturnCode = TWRC_SUCCESS;
            info.Item = reinterpret_cast<TW_UINTPTR>(handle);
            break;
        }
        case TWEI_PAGESIDE:
            if (!config.pageSide) {
                info.ReturnCode = TWRC_INFONOTSUPPORTED;
                break;
            }
            putValues(info, TWTY_UINT16, {TW_UINT32(ref.back ? TWCS_BOTTOM : TWCS_TOP)});
            break;
        case TWEI_CAMERA: {
            if (!config.pageSide) {
                info.ReturnCode = TWRC_INFONOTSUPPORTED;
                break;
            }
            const char *camera = ref.back ? "BOTTOM" : "TOP";
            // The block holds a whole TW_STR255 with a closing zero. With cameraUnterminated it
            // holds exactly the text's bytes instead: 6 for "BOTTOM" and 3 for "TOP".
            TW_HANDLE handle =
                memory.allocate(config.cameraUnterminated ? TW_UINT32(std::strlen(camera)) : sizeof(TW_STR255));
            auto *to = static_cast<char *>(memory.lock(handle));
            if (!to) {
                info.ReturnCode = TWRC_DATANOTAVAILABLE;
                break;
            }
            std::memcpy(to, camera, std::strlen(camera) + (config.cameraUnterminated ? 0 : 1));
            if (lie == QLatin1String("cameraFull"))  // the whole text type, no closing zero
                std::memset(to + std::strlen(camera), ' ', sizeof(TW_STR255) - std::strlen(camera));
            memory.unlock(handle);
            // Remembered so that a later TWEI_PAGENUMBER in the same request can name the same
            // block under the sharedHandle lie.
            cameraBlock = handle;
            info.ItemType = TWTY_STR255;
            info.NumItems = 1;
            info.ReturnCode = TWRC_SUCCESS;
            info.Item = reinterpret_cast<TW_UINTPTR>(handle);
            break;
        }
        case TWEI_PAGENUMBER:
            // The page number is the batch position from 1, backs included, while the document
            // number is the sheet from 1. In a duplex batch, sheet 1's front is page 3 of document
            // 2.
            putValues(info, TWTY_UINT32, {TW_UINT32(m_current + 1)});
            break;
        case TWEI_DOCUMENTNUMBER:
            putValues(info, TWTY_UINT32, {TW_UINT32(ref.sheet + 1)});
            break;
        case TWEI_PIXELFLAVOR:
            putValues(info, TWTY_UINT16, {TWPF_CHOCOLATE});
            break;
        default:
            info.ReturnCode = TWRC_INFONOTSUPPORTED;
            break;
        }
    }
    // The request as a whole succeeds; each entry's ReturnCode tells whether that item was
    // answered.
    return succeed(true);
}
