/*
 * Drives a TWAIN session through the manager's states. openDSM loads and opens the manager (state
 * 3) and lists the sources, loadDS opens one (4) and tries to register m_callback, and enable
 * raises it to 5; disableDS, unloadDS and closeDSM step back down in that order. Every method
 * checks m_DSMState before it sends a triplet. m_currentSource points either into m_sources or
 * into the slot dsmDefaultSource returns, so refilling m_sources invalidates it. Refusals are
 * traced through printError, which also asks the manager for the condition code.
 */
#include "twainapp.h"

#include <FreeImage.h>

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstring>

// FreeImage's output hook while a TwainApp exists: the format's name and the
// message on standard output.
static void freeImageMessage(FREE_IMAGE_FORMAT format, const char *message)
{
    // FIF_UNKNOWN gets a fixed name, and a null name from FreeImage falls back to the same text.
    const char *name = format == FIF_UNKNOWN ? "Unknown" : FreeImage_GetFormatFromFIF(format);
    std::printf("\n*** %s Format\n%s ***\n", name ? name : "Unknown", message ? message : "");
}

TwainApp::TwainApp()
{
    // Initialise and DeInitialise bracket this object's lifetime, so the message hook is installed
    // only while it exists.
    FreeImage_Initialise(FALSE);
    FreeImage_SetOutputMessage(freeImageMessage);
}

TwainApp::~TwainApp()
{
    // Only the manager library is unloaded here; no MSG_CLOSEDSM or MSG_CLOSEDS is sent, so the
    // session has to be closed through closeDSM first.
    FreeImage_DeInitialise();
    unloadDSMLib();
}

void TwainApp::fillIdentity(TW_IDENTITY &identity)
{
    // Value-initialising clears every string and the Id, so only the protocol, the groups and the
    // version text are set here.
    identity = {};
    identity.ProtocolMajor = TWON_PROTOCOLMAJOR;
    identity.ProtocolMinor = TWON_PROTOCOLMINOR;
    // DF_APP2 declares the application TWAIN 2 aware; the manager answers by setting DF_DSM2 in
    // this same identity, which openDSM and loadDS then test.
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
    // copyStr32 zero-fills the field first, so the text is always terminated.
    copyStr32(identity.Version.Info, "1.0");
}

pTW_IDENTITY TwainApp::getAppIdentity()
{
    return &m_appIdentity;
}

TW_UINT16 TwainApp::dsmCall(TW_UINT32 dataGroup, TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data)
{
    // The destination is m_currentSource, so while no source is open the triplet goes to the
    // manager itself.
    return callDSMEntry(&m_appIdentity, m_currentSource, dataGroup, dataArgType, message, data);
}

TW_UINT16 TwainApp::printError(pTW_IDENTITY destination, const QString &text)
{
    // Empty text is replaced by a generic message, then converted to the local 8-bit encoding for
    // the printf-style trace.
    const QByteArray line = (text.isEmpty() ? QStringLiteral("An error has occurred.") : text).toLocal8Bit();
    printTraceError("app: %s", line.constData());
    // A manager given up would refuse it anyway.
    if (dsmHung()) {
        printTraceError("\n");
        // Both early exits return TWCC_SUCCESS, so the returned code then carries no error
        // information.
        return TWCC_SUCCESS;
    }
    TW_STATUS status = {};
    // A null destination asks the manager for its own status; a source identity asks for that
    // source's.
    if (callDSMEntry(&m_appIdentity, destination, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) {
        printTraceError("\n");
        return TWCC_SUCCESS;
    }
    printTraceError(" The condition code is: %s\n", ConditionCodeToString(status.ConditionCode));
    return status.ConditionCode;
}

void TwainApp::openDSM()
{
    // States above 3 mean a source is open, and that has to be closed first.
    if (m_DSMState > 3) {
        printLog("The DSM has already been opened, close it first\n");
        return;
    }
    if (!loadDSMLib()) {
        printLog("The DSM could not be opened. Please ensure that it is installed into a directory that is in the "
                 "library path:%s",
                 QFile::encodeName(DsmLibrary::defaultFileName()).constData());
        return;
    }
    // State 2 is "library loaded, manager not open"; if MSG_OPENDSM fails, it stays there and
    // closeDSM returns at once.
    m_DSMState = 2;
    // During this call the manager assigns m_appIdentity.Id and may set DF_DSM2, which the next
    // test reads.
    const TW_UINT16 rc = callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &m_parentWindow);
    if (rc != TWRC_SUCCESS) {
        printLog("DG_CONTROL / DAT_PARENT / MSG_OPENDSM Failed: %u\n", unsigned(rc));
        return;
    }
    if (m_appIdentity.SupportedGroups & DF_DSM2) {
        TW_ENTRYPOINT entry = {};
        // Size has to be filled in before MSG_GET.
        entry.Size = sizeof entry;
        const TW_UINT16 erc = callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry);
        if (erc != TWRC_SUCCESS) {
            printLog("DG_CONTROL / DAT_ENTRYPOINT / MSG_GET Failed: %d\n", int(erc));
            return;
        }
        useDSMEntryPoint(entry);
    }
    printLog("Successfully opened the DSM\n");
    m_DSMState = 3;
    m_sources.clear();
    // The source list is rebuilt on every successful open.
    getDataSources();
}

void TwainApp::closeDSM()
{
    if (m_DSMState < 3)
        return;
    // Teardown runs in reverse order: disable the user interface, then close the source, then the
    // manager.
    if (m_currentSource && m_DSMState >= 4) {
        if (m_DSMState >= 5)
            disableDS();
        // One more attempt after ending the transfers, no more.
        if (m_DSMState >= 5) {
            // A source that refused to disable may still hold transfers. They are ended, the state
            // is forced back to 5 from whatever higher state it had, and disabling is tried
            // exactly once more.
            stopPendingTransfers();
            m_DSMState = 5;
            disableDS();
        }
        // unloadDS only checks for state 4 or higher, so the close is attempted even if both
        // disables failed.
        unloadDS();
    }
    // On failure the state stays 3.
    if (callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &m_parentWindow) == TWRC_SUCCESS) {
        printLog("Successfully closed the DSM\n");
        m_DSMState = 2;
    } else {
        printError(nullptr, QStringLiteral("Failed to close the DSM"));
    }
}

void TwainApp::getDataSources()
{
    if (m_DSMState < 3) {
        printLog("You need to open the DSM first.\n");
        return;
    }
    m_sources.clear();
    TW_IDENTITY source = {};
    // MSG_GETFIRST answering TWRC_ENDOFLIST means there are no sources, and the list stays empty.
    TW_UINT16 rc = callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &source);
    if (rc == TWRC_ENDOFLIST)
        return;
    // A failed first call does not stop the GETNEXT loop below.
    if (rc == TWRC_SUCCESS)
        m_sources.push_back(source);
    else if (rc == TWRC_FAILURE)
        printError(nullptr, QStringLiteral("Failed to get the data source info!"));
    // A manager that never ends its list must not hold the station.
    for (int i = 0; i < 1024; ++i) {
        source = {};
        rc = callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &source);
        if (rc == TWRC_SUCCESS) {
            m_sources.push_back(source);
            continue;
        }
        if (rc == TWRC_FAILURE)
            printError(nullptr, QStringLiteral("Failed to get the rest of the data source info!"));
        // TWRC_ENDOFLIST, a failure or any other code ends the walk. At most 1025 identities are
        // kept: the first, plus 1024 GETNEXTs.
        break;
    }
}

pTW_IDENTITY TwainApp::getDefaultDataSource()
{
    if (m_DSMState < 3) {
        printLog("You need to open the DSM first.\n");
        return nullptr;
    }
    // The pointer is returned even when the call fails, so the caller then gets whatever the
    // manager left in the cleared slot.
    TW_IDENTITY &def = dsmDefaultSource();
    def = {};
    if (callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &def) == TWRC_FAILURE)
        printError(nullptr, QStringLiteral("Failed to get the data source info!"));
    return &def;
}

pTW_IDENTITY TwainApp::selectDataSource(TW_UINT32 index)
{
    if (m_DSMState < 3) {
        printLog("You need to open the DSM first.\n");
        return nullptr;
    }
    if (m_DSMState >= 4) {
        printLog("A source has already been opened, please close it first\n");
        return nullptr;
    }
    // An index out of range returns null without a trace.
    if (index >= m_sources.size())
        return nullptr;
    // MSG_SET makes this the manager's default source. m_currentSource is set and returned even if
    // the manager refuses.
    m_currentSource = &m_sources[index];
    if (callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_SET, m_currentSource) == TWRC_FAILURE)
        printError(nullptr, QStringLiteral("Failed to get the data source info!"));
    return m_currentSource;
}

pTW_IDENTITY TwainApp::getDataSourceIdentity(int index)
{
    // A negative index returns the current source, which is null while none is selected or open.
    if (index < 0)
        return m_currentSource;
    return std::size_t(index) < m_sources.size() ? &m_sources[std::size_t(index)] : nullptr;
}

void TwainApp::loadDS(int sourceId)
{
    if (m_DSMState < 3) {
        printLog("The DSM needs to be opened first.\n");
        return;
    }
    if (m_DSMState >= 4) {
        printLog("A source has already been opened, please close it first\n");
        return;
    }
    // Zero or a negative id opens with the cleared default slot instead of a listed identity.
    if (sourceId <= 0) {
        dsmDefaultSource() = {};
        m_currentSource = &dsmDefaultSource();
    } else {
        m_currentSource = nullptr;
        // The search goes by the Id the manager assigned during enumeration, not by list position.
        for (TW_IDENTITY &source : m_sources)
            if (source.Id == TW_UINT32(sourceId)) {
                m_currentSource = &source;
                break;
            }
        if (!m_currentSource) {
            printLog("Data source with id: [%u] can not be found\n", unsigned(sourceId));
            return;
        }
    }
    if (callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, m_currentSource)
        != TWRC_SUCCESS) {
        printError(m_currentSource, QStringLiteral("Failed to open data source."));
        // Cleared on failure, so dsmCall does not address a source that never opened.
        m_currentSource = nullptr;
        return;
    }
    printLog("Data source successfully opened!\n");
    m_DSMState = 4;
    // Cleared before registering, so a failed or unsupported registration leaves events to arrive
    // as messages.
    gUseCallbacks = false;
    // Both sides must be TWAIN 2 aware: DF_DSM2 from the manager in the application's identity,
    // and DF_DS2 in the source's.
    if ((m_appIdentity.SupportedGroups & DF_DSM2) && (m_currentSource->SupportedGroups & DF_DS2)) {
        TW_CALLBACK callback = {};
        // TW_CALLBACK stores the procedure as TW_MEMREF, hence the cast.
        callback.CallBackProc = reinterpret_cast<TW_MEMREF>(m_callback);
        const TW_UINT16 rc = dsmCall(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback);
        if (rc == TWRC_SUCCESS)
            gUseCallbacks = true;
        else
            printLog("DG_CONTROL / DAT_CALLBACK / MSG_REGISTER_CALLBACK Failed: %u\n", unsigned(rc));
    } else {
        printLog("DG_CONTROL / DAT_CALLBACK / MSG_REGISTER_CALLBACK not supported\n");
    }
}

void TwainApp::unloadDS()
{
    if (m_DSMState < 4) {
        printLog("You need to open a data source first.\n");
        return;
    }
    // On failure the state stays 4 and m_currentSource is kept, so the close can be retried.
    if (callDSMEntry(&m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, m_currentSource)
        == TWRC_SUCCESS) {
        printLog("Data source successfully closed\n");
        m_DSMState = 3;
        m_currentSource = nullptr;
        // The next source may take no callback; its events then come the
        // message way.
        gUseCallbacks = false;
    } else {
        printError(nullptr, QStringLiteral("Failed to close data source."));
    }
}

bool TwainApp::enable(TW_HANDLE parentWindow, TW_BOOL showUI, TW_BOOL modalUI, TW_UINT16 message)
{
    if (m_DSMState < 4) {
        printLog("You need to open the data source first.\n");
        return false;
    }
    // The structure is a member because disableDS sends the same one back with MSG_DISABLEDS.
    m_userInterface.ShowUI = showUI;
    m_userInterface.ModalUI = modalUI;
    m_userInterface.hParent = parentWindow;
    // The state is raised before the call and put back to 4 on refusal, so anything reading
    // m_DSMState during the call already sees 5.
    m_DSMState = 5;
    const TW_UINT16 rc = dsmCall(DG_CONTROL, DAT_USERINTERFACE, message, &m_userInterface);
    // TWRC_CHECKSTATUS means the source enabled but changed a requested setting; it still counts
    // as enabled.
    if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS)
        return true;
    m_DSMState = 4;
    printError(m_currentSource, QStringLiteral("Cannot enable source"));
    return false;
}

bool TwainApp::enableDSModal(TW_HANDLE parentWindow, TW_BOOL showUI)
{
    return enable(parentWindow, showUI, TWAIN_TRUE, MSG_ENABLEDS);
}

bool TwainApp::enableDS(TW_HANDLE parentWindow, TW_BOOL showUI)
{
    return enable(parentWindow, showUI, TWAIN_FALSE, MSG_ENABLEDS);
}

bool TwainApp::enableDSUIOnly(TW_HANDLE parentWindow)
{
    return enable(parentWindow, TWAIN_TRUE, TWAIN_TRUE, MSG_ENABLEDSUIONLY);
}

void TwainApp::disableDS()
{
    if (m_DSMState < 5) {
        printLog("You need to enable the data source first.\n");
        return;
    }
    if (callDSMEntry(&m_appIdentity, m_currentSource, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &m_userInterface)
        == TWRC_SUCCESS)
        m_DSMState = 4;
    else
        printError(m_currentSource, QStringLiteral("Cannot disable source"));
}

TW_UINT16 TwainApp::getCap(TW_CAPABILITY &cap, TW_UINT16 message)
{
    // Only the query messages and MSG_RESET are allowed; the setters have their own methods.
    if (message != MSG_GET && message != MSG_GETCURRENT && message != MSG_GETDEFAULT && message != MSG_RESET) {
        printLog("Bad Message.\n");
        return TWCC_BUMMER;
    }
    if (m_DSMState < 4) {
        printLog("You need to open a data source first.\n");
        return TWCC_SEQERROR;
    }
    // Freeing a container left from an earlier query lets a TW_CAPABILITY be reused. After success
    // the caller owns the new hContainer and frees it with dsmMemFree.
    if (cap.hContainer) {
        dsmMemFree(cap.hContainer);
        cap.hContainer = nullptr;
    }
    // TWON_DONTCARE16 lets the source choose the container type it returns.
    cap.ConType = TWON_DONTCARE16;
    // Only TWRC_FAILURE is an error here; any other return code yields TWCC_SUCCESS.
    if (dsmCall(DG_CONTROL, DAT_CAPABILITY, message, &cap) == TWRC_FAILURE) {
        cap.hContainer = nullptr;  // a failed call hands out nothing to free
        return printError(m_currentSource, QStringLiteral("Failed to get the capability: [%1]")
                                               .arg(QString::fromLatin1(CapabilityToString(cap.Cap))));
    }
    return TWCC_SUCCESS;
}

namespace {

// width bytes go to the start of Item, which is four bytes wide, so width must not exceed 4. The
// result is a TWRC code, not a condition code.
TW_UINT16 setOneValue(TwainApp &app, TW_UINT16 cap, TW_UINT16 itemType, const void *value, int width)
{
    // Aggregate order: Cap, ConType, then the handle from the manager's allocator.
    TW_CAPABILITY capability = {cap, TWON_ONEVALUE, dsmMemAllocate(sizeof(TW_ONEVALUE))};
    auto *one = capability.hContainer ? static_cast<pTW_ONEVALUE>(dsmMemLock(capability.hContainer)) : nullptr;
    if (!one) {
        if (capability.hContainer)
            dsmMemFree(capability.hContainer);
        app.printError(nullptr, QStringLiteral("Error allocating memory"));
        return TWRC_FAILURE;
    }
    one->ItemType = itemType;
    // Width 0 sends only the item type, with Item left as allocated.
    if (width > 0)
        std::memcpy(&one->Item, value, std::size_t(width));
    const TW_UINT16 rc = app.dsmCall(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    if (rc == TWRC_FAILURE)
        app.printError(app.m_currentSource, QStringLiteral("Could not set capability"));
    // The block stays locked through MSG_SET and is released afterwards, whatever rc was.
    dsmMemUnlock(capability.hContainer);
    dsmMemFree(capability.hContainer);
    return rc;
}

} // namespace

TW_UINT16 TwainApp::setCapabilityOneValue(TW_UINT16 cap, TW_UINT32 value, TW_UINT16 itemType)
{
    // By width, so the bytes land where a little-endian reader of that type looks.
    const TW_UINT8 v8 = TW_UINT8(value);
    // Narrowing keeps the low bytes: value 300 with TWTY_UINT8 gives v8 = 44, and 0x10102 with
    // TWTY_UINT16 gives v16 = 0x0102.
    const TW_UINT16 v16 = TW_UINT16(value);
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return setOneValue(*this, cap, itemType, &v8, 1);
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return setOneValue(*this, cap, itemType, &v16, 2);
    case TWTY_INT32:
    case TWTY_UINT32:
        return setOneValue(*this, cap, itemType, &value, 4);
    default:
        // Other types, such as FIX32 or the strings, send no item bytes; FIX32 goes through
        // setCapabilityOneValueFix32.
        return setOneValue(*this, cap, itemType, nullptr, 0);
    }
}

TW_UINT16 TwainApp::setCapabilityOneValueFix32(TW_UINT16 cap, const TW_FIX32 &value)
{
    // The 16-bit Whole and 16-bit Frac fill the four bytes of Item, copied as they lie.
    return setOneValue(*this, cap, TWTY_FIX32, &value, 4);
}

bool TwainApp::getImageInfo()
{
    // Cleared first, so a failed query leaves zeros and not the previous image's values.
    m_imageInfo = {};
    printLog("app: Getting the image info...\n");
    if (dsmCall(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &m_imageInfo) == TWRC_SUCCESS)
        return true;
    printError(m_currentSource, QStringLiteral("Error while trying to get the image information!"));
    return false;
}

TW_UINT16 TwainApp::stopPendingTransfers()
{
    printLog("app: Stop any transfer we may have started but could not finish...\n");
    TW_PENDINGXFERS pending = {};
    // MSG_ENDXFER ends the current transfer and reports in Count how many remain.
    TW_UINT16 rc = dsmCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    // A refused end leaves the count unknown: the rest is discarded anyway.
    if (rc != TWRC_SUCCESS || pending.Count != 0) {
        pending = {};
        // MSG_RESET discards all remaining transfers. m_DSMState is not changed here; closeDSM
        // sets it afterwards.
        rc = dsmCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    }
    return rc;
}

