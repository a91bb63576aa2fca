/*
 * Wraps the TWAIN data source manager for the application. It loads and opens the manager, lists
 * and picks a source, opens, enables, disables and closes that source, sets and reads its
 * capabilities, and passes on the messages the source sends. Each step checks state() before
 * acting and moves it with setState, so the calls must run in order: loadDSM, openDS, enableDS,
 * then disableDS, closeDS and closeDSM. Every triplet goes through call(), which keeps the return
 * code that traceFailure reports. Source messages reach sourceMessage in one of two ways: through
 * the registered callback, or through processSourceEvent from the host's event loop.
 */
#include "ctwain.h"

#include "twainapp.h"

#include <QtDebug>

#include <cstring>

namespace {

// All instances share this one target through an atomic. openDS sets it, and only the object it
// names clears it (compare_exchange_strong), so closing an older object cannot wipe a newer
// object's registration.
std::atomic<CTwain *> g_callbackTarget{nullptr};

} // namespace

// Only msg is used. The call fails when no object is registered or the source is not open (state
// below 4); otherwise msg takes the same path into sourceMessage that processSourceEvent uses.
TW_UINT16 twainCallback(pTW_IDENTITY, pTW_IDENTITY, TW_UINT32, TW_UINT16, TW_UINT16 msg, TW_MEMREF)
{
    CTwain *twain = CTwain::callbackTarget();
    if (!twain || twain->state() < 4)
        return TWRC_FAILURE;
    twain->sourceMessage(msg);
    return TWRC_SUCCESS;
}

CTwain::CTwain()
{
    fillAppIdentity();
    callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&twainCallback);
    callback.RefCon = TW_UINTPTR(callbackRefCon);
}

CTwain::~CTwain()
{
    CTwain *self = this;
    // Clears the shared target only while it still names this object, so another CTwain that has
    // registered since keeps its callback.
    g_callbackTarget.compare_exchange_strong(self, nullptr);
}

CTwain *CTwain::callbackTarget()
{
    return g_callbackTarget.load();
}

void CTwain::fillAppIdentity()
{
    // Zeroing first leaves every field and string that is not set below empty.
    appIdentity = {};
    appIdentity.Version.MajorNum = 2;
    appIdentity.Version.MinorNum = 0;
    appIdentity.Version.Language = TWLG_CHINESE_SIMPLIFIED;
    appIdentity.Version.Country = TWCY_CHINA;
    copyStr32(appIdentity.Version.Info, "1.0.0");
    appIdentity.ProtocolMajor = 2;
    appIdentity.ProtocolMinor = 5;
    // openDS later tests DF_DSM2 in this same field; a version 2 manager adds that flag when it is
    // opened.
    appIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    copyStr32(appIdentity.Manufacturer, "Talvenir");
    copyStr32(appIdentity.ProductFamily, "Vostra");
    copyStr32(appIdentity.ProductName, "Ardentiq");
}

void CTwain::onCloseDSRequest()
{
    disableDS();
}

void CTwain::onCloseDSOK()
{
    disableDS();
}

TW_UINT16 CTwain::call(TW_UINT32 dataGroup, TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data, bool toSource)
{
    // Without a loaded entry nothing is called, and the failure is still recorded for
    // lastReturnCode.
    if (!dsmEntry) {
        m_returnCode = TWRC_FAILURE;
        return TWRC_FAILURE;
    }
    // With toSource false the destination is null, which addresses the manager itself rather than
    // the open source.
    const TW_UINT16 rc = dsmEntry(&appIdentity, toSource ? &sourceIdentity : nullptr, dataGroup, dataArgType, message,
                                  data);
    m_returnCode = rc;
    return rc;
}

TW_UINT16 CTwain::conditionCode()
{
    // The status call bypasses call(), so m_returnCode still holds the failure being traced. The
    // status call's own return code is not checked.
    TW_STATUS status = {};
    if (!dsmEntry)
        return TWCC_SUCCESS;
    // Once a source is open (state 4 or higher) its condition code is asked for; before that, the
    // manager's.
    const bool sourceOpen = state() >= 4;
    dsmEntry(&appIdentity, sourceOpen ? &sourceIdentity : nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

void CTwain::traceFailure(const char *what)
{
    // Read before conditionCode, so the code printed is the one from the failed call.
    const TW_UINT16 rc = lastReturnCode();
    qDebug("%s failed: return code %u, condition code %u", what, unsigned(rc), unsigned(conditionCode()));
}

// ---- manager -----------------------------------------------------------------------------

bool CTwain::loadDSM()
{
    const int s = state();
    if (s > 3)
        return false;
    // Already open: opening again would be refused and leave the count wrong.
    if (s == 3)
        return true;
    // The binding checks the library by its full path before loading it.
    if (!loadDSMLib()) {
        qDebug("the data source manager could not be loaded");
        return false;
    }
    dsmEntry = &callDSMEntry;
    // The entry and state 2 are set before the open, so a refused MSG_OPENDSM leaves state 2,
    // which closeDSM unwinds without any call.
    setState(2);
    if (call(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parentWindow, false) != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_PARENT / MSG_OPENDSM");
        return false;
    }
    setState(3);
    return true;
}

bool CTwain::closeDSM()
{
    const int s = state();
    if (s > 3)
        return false;
    if (s == 1)
        return true;
    if (s == 2) {
        // Loaded but never opened: nothing to close at the manager.
        dsmEntry = nullptr;
        setState(1);
        return true;
    }
    if (call(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parentWindow, false) != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_PARENT / MSG_CLOSEDSM");
        return false;
    }
    dsmEntry = nullptr;
    // The entry points taken in openDS belong to this manager session and are dropped with it.
    entryPoint = {};
    setState(1);
    return true;
}

QMap<TW_UINT32, QString> CTwain::getSources()
{
    QMap<TW_UINT32, QString> sources;
    if (state() != 3)
        return sources;
    // GETFIRST and GETNEXT fill sourceIdentity in place, so after listing it holds the last source
    // returned, and openDS would open that one unless selectSourceById runs first.
    sourceIdentity = {};
    if (call(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &sourceIdentity, false) != TWRC_SUCCESS)
        return sources;
    // A manager never lists more sources than this; the bound keeps a broken
    // one from holding the window.
    constexpr int kMaxSources = 1000;
    for (int i = 0; i < kMaxSources; ++i) {
        TW_STR32 name;
        // Copied and terminated at its last byte, so a name that fills all 32 bytes still ends.
        // For example, a product "Scanner X" with protocol 2.4 becomes "Scanner X(2.4)". Entries
        // are keyed by Id, so a repeated Id keeps the later name.
        std::memcpy(name, sourceIdentity.ProductName, sizeof name);
        name[sizeof name - 1] = '\0';
        sources.insert(sourceIdentity.Id, QStringLiteral("%1(%2.%3)")
                                              .arg(QString::fromLocal8Bit(name))
                                              .arg(sourceIdentity.ProtocolMajor)
                                              .arg(sourceIdentity.ProtocolMinor));
        if (call(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &sourceIdentity, false) != TWRC_SUCCESS)
            break;
    }
    return sources;
}

bool CTwain::selectSourceById(TW_UINT32 id)
{
    if (state() < 3)
        return false;
    sourceIdentity = {};
    if (call(DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &sourceIdentity, false) != TWRC_SUCCESS)
        return false;
    constexpr int kMaxSources = 1000;
    // Steps until sourceIdentity holds id and leaves it there for openDS. A failed GETNEXT (end of
    // the list) means not found, and so does running out of the 1000 steps, through the final
    // comparison.
    for (int i = 0; i < kMaxSources && sourceIdentity.Id != id; ++i)
        if (call(DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &sourceIdentity, false) != TWRC_SUCCESS)
            return false;
    return sourceIdentity.Id == id;
}

// ---- source -------------------------------------------------------------------------------

bool CTwain::openDS()
{
    if (state() != 3)
        return false;
    if (call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &sourceIdentity, false) != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_IDENTITY / MSG_OPENDS");
        return false;
    }
    // State 4 is set before the entry-point request, so if that request fails the source is
    // already open and closeDS is still needed.
    setState(4);
    if (appIdentity.SupportedGroups & DF_DSM2) {
        TW_ENTRYPOINT entry = {};
        entry.Size = sizeof entry;
        if (call(DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry, false) != TWRC_SUCCESS) {
            traceFailure("DG_CONTROL / DAT_ENTRYPOINT / MSG_GET");
            return false;
        }
        entryPoint = entry;
        // Containers and images then travel in the manager's own blocks.
        useDSMEntryPoint(entryPoint);
    }
    // The callback is used only when both the manager and the source speak version 2. Otherwise
    // m_usesCallback stays false and events arrive through processSourceEvent.
    if ((appIdentity.SupportedGroups & DF_DSM2) && (sourceIdentity.SupportedGroups & DF_DS2)) {
        callback.CallBackProc = reinterpret_cast<TW_MEMREF>(&twainCallback);
        callback.RefCon = TW_UINTPTR(callbackRefCon);
        callback.Message = 0;
        // Messages may arrive as soon as the source has the callback.
        g_callbackTarget = this;
        if (call(DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &callback, true) == TWRC_SUCCESS) {
            m_usesCallback = true;
        } else {
            // A refused registration withdraws the target (only if it still names this object),
            // but openDS still succeeds and events then come the message way.
            CTwain *self = this;
            g_callbackTarget.compare_exchange_strong(self, nullptr);
            traceFailure("DG_CONTROL / DAT_CALLBACK2 / MSG_REGISTER_CALLBACK");
        }
    }
    return true;
}

bool CTwain::closeDS()
{
    const int s = state();
    if (s <= 3)
        return true;
    if (s > 4)
        return false;  // still enabled: disable first
    if (call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &sourceIdentity, false) != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_IDENTITY / MSG_CLOSEDS");
        return false;
    }
    // The next source may take no callback: its events must come the message way.
    m_usesCallback = false;
    m_settingsShown = false;
    CTwain *self = this;
    g_callbackTarget.compare_exchange_strong(self, nullptr);
    setState(3);
    return true;
}

bool CTwain::enableDS()
{
    stopScan = false;
    if (state() != 4)
        return false;
    // A source without a feeder or without auto-scan is still enabled: the
    // results of these settings do not stop the sequence.
    setCapabilityBool(CAP_AUTOSCAN, true);
    if (isFeederEnabled())
        setCapabilityBool(CAP_AUTOFEED, true);
    setCapabilityBool(CAP_AUTOSCAN, true);
    setCapabilityBool(CAP_INDICATORS, false);

    TW_UINT16 value = 0;
    // getCapabilityCurrent returns false on success, so each of the three values is logged only
    // when it was actually read.
    for (TW_UINT16 cap : {TW_UINT16(CAP_DUPLEXENABLED), TW_UINT16(CAP_FEEDERLOADED), TW_UINT16(CAP_PAPERDETECTABLE)})
        if (!getCapabilityCurrent(cap, TWON_ONEVALUE, &value))
            qDebug("capability 0x%04x: %u", unsigned(cap), unsigned(value));

    userInterface.ShowUI = TWAIN_FALSE;
    userInterface.ModalUI = TWAIN_FALSE;
    // Both flags are raised only when the source answers that it cannot scan without its own
    // dialog; if the capability cannot be read, the dialog stays hidden.
    if (!getCapabilityCurrent(CAP_UICONTROLLABLE, TWON_ONEVALUE, &value) && value == TWAIN_FALSE) {
        // The source cannot scan without its own dialog.
        userInterface.ShowUI = TWAIN_TRUE;
        userInterface.ModalUI = TWAIN_TRUE;
    }
    userInterface.hParent = parentWindow;
    if (call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &userInterface, true) != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDS");
        return false;
    }
    setState(5);
    stopScan = false;
    return true;
}

TW_UINT16 CTwain::disableDS()
{
    if (state() < 4)
        return TWRC_FAILURE;
    // Also sent in state 4, where it closes a settings dialog opened by showSourceUI.
    // onCloseDSRequest and onCloseDSOK both end here.
    const TW_UINT16 rc = call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &userInterface, true);
    if (rc != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_USERINTERFACE / MSG_DISABLEDS");
        return rc;
    }
    setState(4);
    m_settingsShown = false;
    // Returns 0 (TWRC_SUCCESS) and leaves state 4, so closeDS can follow.
    return 0;
}

void CTwain::showSourceUI(TW_HANDLE parent)
{
    if (state() < 4)
        return;
    userInterface.ShowUI = TWAIN_FALSE;
    userInterface.ModalUI = TWAIN_TRUE;
    userInterface.hParent = parent;
    if (call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &userInterface, true) != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_USERINTERFACE / MSG_ENABLEDSUIONLY");
        return;
    }
    // Open and not scanning while the source's own dialog shows.
    setState(4);
    // Cleared again by disableDS and closeDS.
    m_settingsShown = true;
}

bool CTwain::stopFeeder()
{
    TW_UINT32 autoScan = 0;
    // The stop is requested only when auto-scan is on. If auto-scan cannot be read or is off, this
    // counts as a refusal and no call is made.
    if (!readCurrent(CAP_AUTOSCAN, TWON_ONEVALUE, &autoScan) || autoScan == 0)
        return false;
    TW_PENDINGXFERS pending = {};
    if (call(DG_CONTROL, DAT_PENDINGXFERS, MSG_STOPFEEDER, &pending, true) != TWRC_SUCCESS) {
        traceFailure("DG_CONTROL / DAT_PENDINGXFERS / MSG_STOPFEEDER");
        return false;
    }
    return true;
}

bool CTwain::pageSide(int *side)
{
    TW_EXTIMAGEINFO ext = {};
    // Asks for one camera item as text. The result is reported as 1 for top and 2 for bottom, and
    // *side is left as it was when neither side is found. The return value is true on failure; for
    // example, a TWCS_BOTTOM answer sets *side to 2 and returns false.
    ext.NumInfos = 1;
    ext.Info[0].InfoID = TWEI_CAMERA;
    ext.Info[0].ItemType = TWTY_STR255;
    ext.Info[0].NumItems = 1;
    ext.Info[0].ReturnCode = TWRC_SUCCESS;
    if (call(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, &ext, true) != TWRC_SUCCESS) {
        traceFailure("DG_IMAGE / DAT_EXTIMAGEINFO / MSG_GET");
        return true;
    }
    const TW_INFO &info = ext.Info[0];
    if (info.ReturnCode != TWRC_SUCCESS)
        return true;
    const bool inBlock = itemsInHandle(info);
    bool failed = false;
    if (info.InfoID == TWEI_PAGESIDE && !inBlock && isIntegerType(info.ItemType)) {
        TW_UINT16 value;
        std::memcpy(&value, &info.Item, sizeof value);
        if (value == TWCS_TOP)
            *side = 1;
        else if (value == TWCS_BOTTOM)
            *side = 2;
    } else if (inBlock) {
        // The camera text, read no further than it takes to tell.
        failed = !cameraTextSide(info, side);
    } else {
        failed = true;
    }
    // A block holding the text is freed here whether or not cameraTextSide could read it.
    if (inBlock && info.Item)
        dsmMemFree(reinterpret_cast<TW_HANDLE>(info.Item));
    return failed;
}

// ---- capabilities ------------------------------------------------------------------------

bool CTwain::setCapabilityBool(TW_UINT16 cap, bool value)
{
    // The container comes from the manager's allocator and is freed on every path: at once if it
    // cannot be locked, otherwise right after the call.
    TW_CAPABILITY capability = {cap, TWON_ONEVALUE, dsmMemAllocate(sizeof(TW_ONEVALUE))};
    if (!capability.hContainer)
        return false;
    auto *one = static_cast<TW_ONEVALUE *>(dsmMemLock(capability.hContainer));
    if (!one) {
        dsmMemFree(capability.hContainer);
        return false;
    }
    one->ItemType = TWTY_BOOL;
    // The bool travels as a 32-bit TWAIN_TRUE or TWAIN_FALSE in Item.
    const TW_UINT32 item = value ? TWAIN_TRUE : TWAIN_FALSE;
    std::memcpy(&one->Item, &item, sizeof item);
    dsmMemUnlock(capability.hContainer);
    const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability, true);
    dsmMemFree(capability.hContainer);
    if (rc != TWRC_SUCCESS)
        qDebug("setting capability 0x%04x failed: return code %u, condition code %u", unsigned(cap), unsigned(rc),
               unsigned(conditionCode()));
    return rc == TWRC_SUCCESS;
}

// The one value of a capability; false when the call fails or the source
// answers with another container than a one-value of an integer type.
bool CTwain::readCurrent(TW_UINT16 cap, TW_UINT16 conType, TW_UINT32 *item)
{
    if (state() < 4)
        return false;
    TW_CAPABILITY capability = {cap, conType, nullptr};
    if (call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability, true) != TWRC_SUCCESS)
        return false;
    const bool ok = GetCurrent(capability, *item);
    // The container is freed even when GetCurrent rejects its contents.
    if (capability.hContainer)
        dsmMemFree(capability.hContainer);
    return ok;
}

bool CTwain::getCapabilityCurrent(TW_UINT16 cap, TW_UINT16 conType, TW_UINT16 *value)
{
    TW_UINT32 item = 0;
    if (!readCurrent(cap, conType, &item))
        return true;
    *value = TW_UINT16(item & 0xffff);
    return false;
}

bool CTwain::isFeederEnabled()
{
    TW_UINT32 item = 0;
    // A source that cannot tell counts as not enabled.
    return readCurrent(CAP_FEEDERENABLED, TWON_ONEVALUE, &item) && item != 0;
}

bool CTwain::isFeederLoaded()
{
    TW_UINT32 item = 0;
    return readCurrent(CAP_FEEDERLOADED, TWON_ONEVALUE, &item) && item != 0;
}

// ---- events ------------------------------------------------------------------------------

bool CTwain::processSourceEvent(void *nativeMessage)
{
    if (state() < 4)
        return false;
    TW_EVENT event = {};
    event.pEvent = nativeMessage;
    // Only TWRC_DSEVENT means the message belonged to the source; anything else is left to the
    // host's own handling.
    if (call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event, true) != TWRC_DSEVENT)
        return false;
    switch (event.TWMessage) {
    case MSG_XFERREADY:
    case MSG_CLOSEDSREQ:
    case MSG_CLOSEDSOK:
    case MSG_DEVICEEVENT:
        sourceMessage(event.TWMessage);
        return true;
    // Other source messages also return false, so the host treats them as not handled.
    default:
        return false;
    }
}
