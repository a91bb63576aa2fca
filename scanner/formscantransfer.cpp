// The station's side of a batch, run on the scan thread by the batch engine:
// the engine's link to the open source, the side of each page, the feeder's
// stop, and the station's words for every way a batch ends early.

#include "formscan.h"

#include "batchengine.h"
#include "pagefile.h"

#include <QDebug>
#include <QMetaObject>

#include <chrono>

namespace {

// Every early end names the page to scan again from: the first one not on disk.
QString scanAgainFrom(int number)
{
    return QStringLiteral("请从第 %1 页起重新扫描。").arg(number);
}

QString writeFailedText(int number, const QString &why)
{
    // The page that could not be written is the one to scan again, so the same number fills both
    // places: for page 5 the operator is told to restart from 5.
    return QStringLiteral("第 %1 页的图像文件保存失败，扫描已停止：\n%2\n").arg(number).arg(why) + scanAgainFrom(number);
}

QString unreadablePageText(int number, const QString &why)
{
    return QStringLiteral("扫描仪传来的第 %1 页图像无法读取，扫描已停止：\n%2\n").arg(number).arg(why)
           + scanAgainFrom(number);
}

QString pageEndText(int number, const char *what)
{
    // what carries its own %1, which is filled with the page number before the phrase goes into
    // the outer text.
    return QStringLiteral("扫描仪%1，扫描已停止。").arg(QString::fromUtf8(what).arg(number)) + scanAgainFrom(number);
}

QString endFailedText(int written)
{
    // written is the last page saved, so the restart page is one more: after 12 pages the text
    // says 12 and earlier are kept and to restart from 13.
    return QStringLiteral("扫描仪未能结束第 %1 页之后的传输，扫描已停止。第 %1 页及之前的页面都已保存，").arg(written)
           + scanAgainFrom(written + 1);
}

QString stopRefusedText(int nextNumber)
{
    return QStringLiteral("扫描仪不接受停止进纸的请求，扫描已在当前页之后结束。已送入扫描仪的其余答卷请从第 %1 页起重新扫描。")
        .arg(nextNumber);
}

qint64 steadyMs()
{
    // Milliseconds on the steady clock, which only moves forward, so a change to the wall clock
    // does not disturb closing times.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void FormScan::tellOperator(const QString &message)
{
    // The queued call runs showMsg on the form's own thread, so the scan thread can report without
    // touching widgets itself.
    QMetaObject::invokeMethod(this, "showMsg", Qt::QueuedConnection, Q_ARG(QString, message));
}

TW_UINT16 FormScan::sourceCall(TW_UINT32 dataGroup, TW_UINT16 dataArgType, TW_UINT16 message, TW_MEMREF data)
{
    return dsmCall(dataGroup, dataArgType, message, data);
}

void FormScan::traceSourceError(const QString &text)
{
    printError(m_currentSource, text);
}

void FormScan::setTwainState(int state)
{
    // m_DSMState is the TWAIN state that startScan checks for 6.
    m_DSMState = state;
}

bool FormScan::askFeederToStop()
{
    // The pending-transfers structure starts zeroed for the stop-feeder request, and only
    // TWRC_SUCCESS counts as accepted.
    TW_PENDINGXFERS pending = {};
    if (dsmCall(DG_CONTROL, DAT_PENDINGXFERS, MSG_STOPFEEDER, &pending) == TWRC_SUCCESS) {
        qDebug() << "stop feeder OK";
        return true;
    }
    printError(m_currentSource, QStringLiteral("The source refused to stop its feeder"));
    return false;
}

bool FormScan::stopRequested() const
{
    return m_stopRequested;
}

qint64 FormScan::closingForMs() const
{
    // -1 while not closing; otherwise the milliseconds since m_closingSince, which must come from
    // steadyMs for the difference to mean anything.
    return m_closing ? steadyMs() - m_closingSince : -1;
}

void FormScan::pageInformation()
{
    getExtImageInfo();
}

void FormScan::batchPageWritten(const QString &filePath, int number)
{
    addOneImage(filePath);
    // The start number moves to the page after the one written: after page 7 the form is told "8".
    emit updateStartNumber(QString::number(number + 1));
}

void FormScan::batchProblem(int problem, int number, const QString &detail)
{
    // The engine's integer is cast back to its Problem; a value that matches no case shows
    // nothing.
    switch (BatchEngine::Problem(problem)) {
    case BatchEngine::NoImageInfo:
        showMsg(pageEndText(number, "没有给出第 %1 页的图像信息"));
        break;
    case BatchEngine::NoImage:
        showMsg(pageEndText(number, "传来的第 %1 页没有图像数据"));
        break;
    case BatchEngine::Unlockable:
        showMsg(pageEndText(number, "传来的第 %1 页图像无法读取（图像内存无法锁定）"));
        break;
    case BatchEngine::Unreadable:
        showMsg(unreadablePageText(number, detail));
        break;
    case BatchEngine::WriteFailed:
    // A failed write and running out of memory both end with the same save-failed text and the
    // engine's detail.
    case BatchEngine::OutOfMemory:
        showMsg(writeFailedText(number, detail));
        break;
    case BatchEngine::EndFailed:
        showMsg(endFailedText(number));
        break;
    case BatchEngine::Cancelled:
        showMsg(pageEndText(number, "取消了第 %1 页的传送"));
        break;
    case BatchEngine::Failed:
        showMsg(pageEndText(number, "未能传送第 %1 页"));
        break;
    case BatchEngine::StripCancelled:
        showMsg(pageEndText(number, "在传送第 %1 页的图像数据时取消了传送"));
        break;
    case BatchEngine::StripFailed:
        showMsg(pageEndText(number, "在传送第 %1 页的图像数据时出错"));
        break;
    case BatchEngine::NoResponse:
        showMsg(pageEndText(number, "传送第 %1 页时没有正常响应"));
        break;
    case BatchEngine::StopRefused:
        showMsg(stopRefusedText(number));
        break;
    case BatchEngine::PageNeverEnds:
        showMsg(pageEndText(number, "传送第 %1 页的图像一直没有结束，这一页没有保存"));
        break;
    }
}

void FormScan::startScan()
{
    // A batch starts only with the source enabled, in TWAIN state 6; otherwise the error is traced
    // and nothing runs.
    if (m_DSMState != 6) {
        printError(m_currentSource, QStringLiteral("A scan cannot be initiated unless we are in state 6"));
        return;
    }
    // The native transfer is every source's default; a mechanism that cannot
    // be read is taken as that one, and a source in another mode refuses the
    // first page with a message.
    TW_UINT32 mechanism = TWSX_NATIVE;
    if (!GetCurrent(m_ICAP_XFERMECH, mechanism)) {
        printError(m_currentSource, QStringLiteral("Error: could not get the transfer mechanism"));
        mechanism = TWSX_NATIVE;
    }
    // The strip layout is the base, and every other field is overwritten from the values
    // loadSettings read, not from the widgets.
    BatchSettings settings = m_stripLayout;
    settings.folder = savePath;
    settings.prefix = namePrefix;
    settings.format = imageFormat;
    settings.quality = imageQuality;
    settings.numberLength = numberLength;
    settings.rotateTop = rotateTop;
    settings.rotateBottom = rotateBottom;
    settings.tiff = isTiff;
    settings.tiffLzw = tiffLzw;
    // Only a memory transfer switches the engine to memory mode; any other mechanism is run as
    // native.
    settings.memory = mechanism == TWSX_MEMORY;
    batchEngine->run(settings, &startNumber);
}

int FormScan::pageRotation(int rotateTop, int rotateBottom)
{
    TW_UINT16 side = 1;
    // When the side cannot be read, the page is not turned at all rather than treated as a front
    // page.
    if (getPageSide(side) != TWRC_SUCCESS)
        return 0;
    // Side 1 is the front; any other value, including 2 for the back, takes rotateBottom.
    return side == 1 ? rotateTop : rotateBottom;
}

TW_UINT16 FormScan::getPageSide(TW_UINT16 &side)
{
    // With no open source there is nothing to ask.
    if (!m_currentSource)
        return TWRC_FAILURE;
    // The version is built as major.minor text and read as a number, so 2 and 1 give 2.1; the 1e-9
    // margin below lets a value parsed a hair under 2.1 or 1.9 still count.
    const double protocol = QStringLiteral("%1.%2")
                                .arg(m_currentSource->ProtocolMajor)
                                .arg(m_currentSource->ProtocolMinor)
                                .toDouble();
    TW_EXTIMAGEINFO ext = {};
    ext.NumInfos = 1;
    TW_INFO &info = ext.Info[0];
    // Sources from 2.1 on answer the page side directly, 1.9 and 2.0 are asked for the camera
    // text, and older ones are not asked.
    if (protocol >= 2.1 - 1e-9) {
        info.InfoID = TWEI_PAGESIDE;
        info.ItemType = TWTY_UINT16;
    } else if (protocol >= 1.9 - 1e-9) {
        info.InfoID = TWEI_CAMERA;
        info.ItemType = TWTY_STR255;
    } else {
        return TWRC_FAILURE;
    }
    const TW_UINT16 rc = dsmCall(DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, &ext);
    if (rc != TWRC_SUCCESS)
        return rc;
    // The call can succeed while the one item asked for has no answer, and that counts as failure.
    if (info.ReturnCode != TWRC_SUCCESS)
        return TWRC_FAILURE;
    TW_UINT16 result = TWRC_SUCCESS;
    if (info.InfoID == TWEI_PAGESIDE) {
        // One small integer travels in Item itself; anything else is not an
        // answer to this question.
        if (info.NumItems == 1 && !itemsInHandle(info)) {
            // A value other than top or bottom leaves side as the caller set it and still returns
            // success.
            if (info.Item == TWCS_TOP)
                side = 1;
            else if (info.Item == TWCS_BOTTOM)
                side = 2;
        } else {
            result = TWRC_FAILURE;
        }
    } else {
        // The text is read no further than it takes to tell.
        int named = 1;
        side = info.ItemType == TWTY_STR255 && cameraTextSide(info, &named) ? TW_UINT16(named) : TW_UINT16(1);
    }
    // In both branches, an answer held in memory from the manager is released after it has been
    // read.
    if (info.Item && itemsInHandle(info))
        dsmMemFree(reinterpret_cast<TW_HANDLE>(info.Item));
    return result;
}

void FormScan::rotateImage(QImage &image, int rotateFlag)
{
    rotatePageImage(image, rotateFlag);
}
