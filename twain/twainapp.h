#pragma once
// TwainApp keeps the application's identity, the TWAIN state, the list of
// sources and the open source, and wraps every triplet the station sends.
// Progress and refusals go to the console trace (standard output, errors on
// standard error); nothing here shows a window.

#include "dsmbinding.h"
#include "extimageinfo.h"
#include "twain.h"
#include "twaincontainers.h"
#include "twainnames.h"

#include <QString>

#include <atomic>
#include <vector>

class TwainApp
{
public:
    TwainApp();
    virtual ~TwainApp();
    TwainApp(const TwainApp &) = delete;
    TwainApp &operator=(const TwainApp &) = delete;

    virtual void fillIdentity(TW_IDENTITY &identity);
    virtual void loadDS(int sourceId);
    virtual void unloadDS();
    virtual bool enableDSModal(TW_HANDLE parentWindow, TW_BOOL showUI);
    virtual bool enableDS(TW_HANDLE parentWindow, TW_BOOL showUI);
    virtual bool enableDSUIOnly(TW_HANDLE parentWindow);
    virtual void disableDS();
    virtual void getExtImageInfo();

    void openDSM();
    void closeDSM();
    void getDataSources();
    pTW_IDENTITY getDefaultDataSource();
    pTW_IDENTITY selectDataSource(TW_UINT32 index);
    pTW_IDENTITY getDataSourceIdentity(int index);
    pTW_IDENTITY getAppIdentity();

    TW_UINT16 dsmCall(TW_UINT32 dataGroup, TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data);
    TW_UINT16 getCap(TW_CAPABILITY &cap, TW_UINT16 message = MSG_GET);
    TW_UINT16 setCapabilityOneValue(TW_UINT16 cap, TW_UINT32 value, TW_UINT16 itemType);
    TW_UINT16 setCapabilityOneValueFix32(TW_UINT16 cap, const TW_FIX32 &value);
    bool getImageInfo();
    TW_UINT16 stopPendingTransfers();
    TW_UINT16 printError(pTW_IDENTITY destination, const QString &text);

    // The callback loadDS registers with a source that takes one; the scan
    // form puts its own before it opens a source.
    TWAIN_CALLBACK m_callback = nullptr;

    // Moved by a scan thread while the GUI thread reads it for its controls.
    std::atomic<int> m_DSMState{1};
    TW_UINT16 m_lastDSMessage = 0xFFFF;
    TW_HANDLE m_parentWindow = nullptr;  // native window, an opaque value here
    TW_IDENTITY m_appIdentity = {};
    pTW_IDENTITY m_currentSource = nullptr;
    std::vector<TW_IDENTITY> m_sources;
    TW_IMAGEINFO m_imageInfo = {};
    TW_USERINTERFACE m_userInterface = {};
    QString m_extImageInfo;

private:
    bool enable(TW_HANDLE parentWindow, TW_BOOL showUI, TW_BOOL modalUI, TW_UINT16 message);
};
