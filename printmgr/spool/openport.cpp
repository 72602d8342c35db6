/*
 * openport.cpp - creates and opens the port object for the queue's port.
 */
#include "spool/spooler.h"
#include "spool/printerstate.h"
#include "ports/factory.h"
#include "queue/queue.h"

/* fReport 0: a failure is not reported (the port is being tried again
 * while the user is already told that the printer does not answer). */
BOOL Spooler::OpenPort(DWORD *pdwError, BOOL fReport)
{
    if (pif != NULL)
        return TRUE;
    /* A printer check may have the device open: it ends within its bound. */
    if (!fPortClaimed)
        ClaimPrinterPort(this);

    /* The port parameters are those of the copy the I/O thread took over,
     * not what the queue thread has read since. */
    PortConfig cfg;
    ZeroMemory(&cfg, sizeof(cfg));
    CopyField(cfg.szPortName, sizeof(cfg.szPortName), pQueue->szPort, sizeof(pQueue->szPort));
    cfg.nPortType = pQueue->nPortType;
    cfg.nPrinterType = pQueue->nPrinterType;
    cfg.dwBaudRate = dwPortBaudRate;
    cfg.dwHandshake = dwPortHandshake;
    cfg.pdwErrorStatus = &dwErrorStatus;
    cfg.hevAbort = hevAbort;
    cfg.hevTerminate = hevTerminate;

    pif = g_pfnCreatePrinterInterface(&cfg);
    ORV_ASSERT(pif != NULL, "spool");

    *pdwError = 0;
    fPortOpen = pif->OpenORV(pdwError);
    if (!fPortOpen && fReport)
        DiagError("OpenORV error %d: port='%s', model=%d \n",
                  (int)*pdwError, cfg.szPortName, cfg.nPrinterType);
    return fPortOpen;
}
