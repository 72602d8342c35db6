/*
 * parallel.cpp - ParallelInterface: label data written straight to the
 * LPT device.  The device is held open without sharing from OpenORV to
 * Close, so no other program can write into a burst of labels.
 */
#include "ports/parallel.h"

ParallelInterface::ParallelInterface(const PortConfig *pcfg) : PortBase(pcfg, NULL)
{
    hPort = NULL;
    pdioWrite = NULL;
    DebugMessage("ParallelInterface Started. \n");
}

ParallelInterface::~ParallelInterface()
{
    DebugMessage("~ParallelInterface() called\n");
    Close();
}

/* Each piece is one bounded write (devio.cpp), so the count reported is
 * what reached the device; an abort the printer is owed goes first. */
BOOL ParallelInterface::Write(const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    *pcbWritten = 0;
    return PortWrite(&cfg, pdioWrite, hPort, pData, cbData, pcbWritten);
}

BOOL ParallelInterface::Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead)
{
    /* No back channel on a parallel port. */
    *pcbRead = 0;
    return FALSE;
}

BOOL ParallelInterface::OpenORV(DWORD *pdwError)
{
    if (hPort != NULL)
        return TRUE;
    *pdwError = 0;
    DebugMessage("ParallelInterface::OpenORV\n");
    hPort = CreateFileA(cfg.szPortName, GENERIC_READ | GENERIC_WRITE, 0, NULL,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, NULL);
    *pdwError = GetLastError();         /* whether or not the open failed */
    if (!AttachDevIo(&hPort, &pdioWrite, &cfg)) {
        *pdwError = GetLastError();     /* the open's, or the block's */
        return FALSE;
    }
    /* Linux's lp has no poll: a busy printer looks ready and refuses each
     * write, which Wine retries without end unless the write is watched. */
    if (!DevIoWatchWrites(pdioWrite, hPort)) {
        *pdwError = GetLastError();
        ReleaseDevIo(&hPort, &pdioWrite, NULL);
        return FALSE;
    }
    return TRUE;
}

BOOL ParallelInterface::CheckPrinter()
{
    return TRUE;
}

void ParallelInterface::Close()
{
    if (hPort == NULL)
        return;
    ReleaseDevIo(&hPort, &pdioWrite, NULL);
    DebugMessage("LPT port closed.\n");
}

BOOL ParallelInterface::AbortLabel()
{
    /* Zeros only: without a back channel the printer's error state is not
     * known here, so no command byte is sent. */
    return PortAbortLabel(&cfg, pdioWrite, hPort, ABORT_CMD_NONE);
}

int ParallelInterface::ProbeDevice()
{
    return ProbeDeviceName(cfg.szPortName, hPort);
}

void ParallelInterface::RequestStatus()
{
}

void ParallelInterface::OutBufferEmpty()
{
}
