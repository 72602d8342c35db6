/*
 * portbase.cpp - the helpers the port classes share.
 */
#include "ports/portbase.h"

DWORD g_dwDeviceWriteBound = DEVICE_WRITE_BOUND;

PortBase::PortBase(const PortConfig *pcfg, const char *pszStarting)
{
    if (pszStarting != NULL)
        DebugMessage("%s", pszStarting);
    cfg = *pcfg;
}

void FillAbortLabel(BYTE abAbort[ABORT_LABEL_SIZE], BYTE bCmd)
{
    ZeroMemory(abAbort, ABORT_LABEL_SIZE);
    abAbort[ABORT_LABEL_SIZE - 1] = bCmd;
}

BYTE AbortCommand(const PortConfig *pcfg)
{
    return *pcfg->pdwErrorStatus == ERRSTATUS_LABEL ? ABORT_CMD_LABELERR : ABORT_CMD_NORMAL;
}

void SendStatusRequest(PrinterInterface *pif)
{
    static const BYTE abRequest[3] = { 0x01, 0x00, 0x00 };
    DWORD cbWritten = 0;
    DebugMessage("Requesting status\n");
    pif->Write(abRequest, sizeof(abRequest), &cbWritten);
}

BOOL AttachDevIo(HANDLE *ph, DEVIO **ppdio, const PortConfig *pcfg)
{
    if (*ph == INVALID_HANDLE_VALUE) {
        *ph = NULL;
        return FALSE;
    }
    *ppdio = DevIoCreate(pcfg->hevAbort, pcfg->hevTerminate);
    if (*ppdio != NULL)
        return TRUE;
    DWORD dwError = GetLastError();
    CloseHandle(*ph);
    *ph = NULL;
    SetLastError(dwError);
    return FALSE;
}

void ReleaseDevIo(HANDLE *ph, DEVIO **ppdio, const char *pszClosing)
{
    DevIoFree(*ppdio);
    *ppdio = NULL;
    if (*ph != NULL) {
        if (pszClosing != NULL)
            DebugMessage("%s", pszClosing);
        CloseHandle(*ph);
        *ph = NULL;
    }
}

BOOL DeviceWrite(DEVIO *pdio, HANDLE h, const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    return DevIoWrite(pdio, h, pData, cbData, pcbWritten, g_dwDeviceWriteBound);
}
