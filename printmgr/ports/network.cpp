/*
 * network.cpp - NetworkInterface: one RAW document "Orvel Label" with one
 * page per opening of the port; every copy written while the port stays
 * open goes into that page, and Close releases the job to the printer.
 */
#include "network.h"
#include <winspool.h>

NetworkInterface::NetworkInterface(const PortConfig *pcfg)
{
    DebugMessage("Starting NetworkInterface...\n");
    cfg = *pcfg;
    hPrinter = NULL;
    fWriteFailed = FALSE;
    DebugMessage("NetworkInterface Started. \n");
}

NetworkInterface::~NetworkInterface()
{
    Close();
}

BOOL NetworkInterface::Write(const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    *pcbWritten = 0;
    /* Once the spooler has refused a write the job is broken: send nothing
     * more into it, and report the failure only once. */
    if (fWriteFailed)
        return FALSE;
    BOOL fOk = WritePrinter(hPrinter, (LPVOID)pData, cbData, pcbWritten);
    if (fOk)
        return fOk;
    fWriteFailed = TRUE;
    DiagError("NetworkInterface WritePrinter failed: 0x%08x\n", (unsigned)GetLastError());
    return FALSE;
}

BOOL NetworkInterface::Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead)
{
    *pcbRead = 0;
    return FALSE;
}

BOOL NetworkInterface::OpenORV(DWORD *pdwError)
{
    /* Failures are reported here with the system code; the caller's error
     * code stays 0. */
    *pdwError = 0;
    DebugMessage("NetworkInterface::OpenORV\n");

    HANDLE h = NULL;
    if (!OpenPrinterA(cfg.szPortName, &h, NULL)) {
        DiagError("NetworkInterface OpenPrinter failed: 0x%08x\n", (unsigned)GetLastError());
        return FALSE;
    }

    /* DOC_INFO_1A takes writable strings. */
    char szDocName[] = "Orvel Label";
    char szDataType[] = "RAW";
    DOC_INFO_1A di;
    di.pDocName = szDocName;
    di.pOutputFile = NULL;
    di.pDatatype = szDataType;
    if (StartDocPrinterA(h, 1, (LPBYTE)&di) == 0) {
        DiagError("NetworkInterface StartDocPrinter failed: 0x%08x\n", (unsigned)GetLastError());
        ClosePrinter(h);
        return FALSE;
    }
    if (!StartPagePrinter(h)) {
        DiagError("NetworkInterface StartPagePrinter failed: 0x%08x\n", (unsigned)GetLastError());
        EndDocPrinter(h);
        ClosePrinter(h);
        return FALSE;
    }
    hPrinter = h;
    return TRUE;
}

BOOL NetworkInterface::CheckPrinter()
{
    return TRUE;
}

void NetworkInterface::Close()
{
    if (hPrinter == NULL)
        return;
    EndPagePrinter(hPrinter);
    EndDocPrinter(hPrinter);
    ClosePrinter(hPrinter);
    hPrinter = NULL;
    DebugMessage("Network port closed.\n");
}

BOOL NetworkInterface::AbortLabel()
{
    /* No status comes back through the spooler, so the plain abort command
     * is always the right one. */
    BYTE abAbort[ABORT_LABEL_SIZE];
    DWORD cbWritten;
    FillAbortLabel(abAbort, ABORT_CMD_NORMAL);
    return NetworkInterface::Write(abAbort, sizeof(abAbort), &cbWritten);
}

void NetworkInterface::RequestStatus()
{
}

void NetworkInterface::OutBufferEmpty()
{
}
