/*
 * parallel.cpp - ParallelInterface: label data written straight to the
 * LPT device.  The device is held open without sharing from OpenORV to
 * Close, so no other program can write into a burst of labels.
 */
#include "parallel.h"

ParallelInterface::ParallelInterface(const PortConfig *pcfg)
{
    cfg = *pcfg;
    hPort = NULL;
    pdioWrite = NULL;
    cbHeld = 0;
    DebugMessage("ParallelInterface Started. \n");
}

ParallelInterface::~ParallelInterface()
{
    DebugMessage("~ParallelInterface() called\n");
    Close();
}

/* Pieces are gathered into one transfer of up to LPT_HELD_MAX bytes.  An
 * overlapped write costs under Wine some fifty times a synchronous one (a
 * call into the wineserver each), which a transfer per 100-byte piece would
 * pay in full; a parallel port has no back channel, so holding a few
 * pieces delays no status.  A piece that finds no room after one bounded
 * transfer is taken with a count of 0: the printer takes no data, and the
 * spooler's stall handling sees it as before.  What is held goes out
 * before anything else: at the next Write, at the end of each copy
 * (OutBufferEmpty), before the abort and at Close. */
BOOL ParallelInterface::Write(const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    *pcbWritten = 0;
    if (hPort == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (cbData > sizeof(abHeld) - cbHeld) {
        if (!Flush())
            return FALSE;
        if (cbData > sizeof(abHeld) - cbHeld) {
            if (cbHeld != 0)
                return TRUE;
            /* A block larger than what is held: straight to the device. */
            return DevIoWrite(pdioWrite, hPort, pData, cbData, pcbWritten,
                                 g_dwDeviceWriteBound);
        }
    }
    CopyMemory(abHeld + cbHeld, pData, cbData);
    cbHeld += cbData;
    *pcbWritten = cbData;
    return TRUE;
}

/* One bounded transfer of what is held; FALSE when the device refused it. */
BOOL ParallelInterface::Flush()
{
    if (cbHeld == 0)
        return TRUE;
    DWORD cbMoved = 0;
    BOOL f = DevIoWrite(pdioWrite, hPort, abHeld, cbHeld, &cbMoved,
                           g_dwDeviceWriteBound);
    if (cbMoved > cbHeld)
        cbMoved = cbHeld;
    MoveMemory(abHeld, abHeld + cbMoved, cbHeld - cbMoved);
    cbHeld -= cbMoved;
    return f;
}

/* Everything held, for as long as the device takes some of it. */
void ParallelInterface::FlushAll()
{
    while (cbHeld != 0) {
        DWORD cbBefore = cbHeld;
        if (!Flush() || cbHeld == cbBefore)
            break;
    }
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
    *pdwError = GetLastError();
    if (hPort == INVALID_HANDLE_VALUE) {
        hPort = NULL;
        return FALSE;
    }
    pdioWrite = DevIoCreate(cfg.hevAbort, cfg.hevTerminate);
    if (pdioWrite == NULL) {
        *pdwError = GetLastError();
        CloseHandle(hPort);
        hPort = NULL;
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
    FlushAll();
    if (cbHeld != 0) {
        /* Not silently: the printer took nothing for a whole bound. */
        DiagError("%s: %d bytes could not be sent, the printer takes no data\n",
                  cfg.szPortName, (int)cbHeld);
        cbHeld = 0;
    }
    DevIoFree(pdioWrite);
    pdioWrite = NULL;
    CloseHandle(hPort);
    hPort = NULL;
    DebugMessage("LPT port closed.\n");
}

BOOL ParallelInterface::AbortLabel()
{
    /* Zeros only: without a back channel the printer's error state is not
     * known here, so no command byte is sent. */
    BYTE abAbort[ABORT_LABEL_SIZE];
    DWORD cbWritten;
    FillAbortLabel(abAbort, ABORT_CMD_NONE);
    BOOL f = Write(abAbort, sizeof(abAbort), &cbWritten);
    FlushAll();
    return f;
}

void ParallelInterface::RequestStatus()
{
}

/* The copy is whole: what is held of it goes to the device now. */
void ParallelInterface::OutBufferEmpty()
{
    FlushAll();
}
