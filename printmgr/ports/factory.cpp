/*
 * factory.cpp - the port object for a port type, and what the port
 * classes share.
 */
#include <new>
#include "ports/printer.h"
#include "ports/parallel.h"
#include "ports/network.h"
#include "ports/serial.h"
#include "ports/usb.h"

PrinterInterface *(*g_pfnCreatePrinterInterface)(const PortConfig *pcfg) = CreatePrinterInterface;

DWORD g_dwDeviceWriteBound = DEVICE_WRITE_BOUND;

PrinterInterface *CreatePrinterInterface(const PortConfig *pcfg)
{
    switch (pcfg->nPortType) {
    case PORT_PARALLEL:
        return new (std::nothrow) ParallelInterface(pcfg);
    case PORT_NETWORK:
        return new (std::nothrow) NetworkInterface(pcfg);
    case PORT_SERIAL:
        return new (std::nothrow) SerialInterface(pcfg);
    case PORT_USB:
        return new (std::nothrow) UsbInterface(pcfg);
    default:
        return NULL;
    }
}

void FillAbortLabel(BYTE abAbort[ABORT_LABEL_SIZE], BYTE bCmd)
{
    ZeroMemory(abAbort, ABORT_LABEL_SIZE);
    abAbort[ABORT_LABEL_SIZE - 1] = bCmd;
}

BYTE AbortCommand(const PortConfig *pcfg)
{
    return *pcfg->pdwErrorStatus == 1 ? ABORT_CMD_LABELERR : ABORT_CMD_NORMAL;
}

void SendStatusRequest(PrinterInterface *pif)
{
    static const BYTE abRequest[3] = { 0x01, 0x00, 0x00 };
    DWORD cbWritten = 0;
    DebugMessage("Requesting status\n");
    pif->Write(abRequest, sizeof(abRequest), &cbWritten);
}
