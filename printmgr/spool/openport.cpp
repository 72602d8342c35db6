/*
 * openport.cpp - creates and opens the port object for the queue's port.
 */
#include "spooler.h"
#include "printer.h"
#include "queue.h"

BOOL Spooler::OpenPort(DWORD *pdwError)
{
    if (pif != NULL)
        return TRUE;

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

    pif = g_pfnCreatePrinterInterface(&cfg);
    ORV_ASSERT(pif != NULL, "spool");

    *pdwError = 0;
    fPortOpen = pif->OpenORV(pdwError);
    if (!fPortOpen)
        DiagError("OpenORV error %d: port='%s', model=%d \n",
                  (int)*pdwError, cfg.szPortName, cfg.nPrinterType);
    return fPortOpen;
}
