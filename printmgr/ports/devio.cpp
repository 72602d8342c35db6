/*
 * devio.cpp - bounded overlapped transfers shared by the USB and parallel
 * ports: every transfer with an OVERLAPPED and an event of its own, a wait
 * with a time-out, CancelIo on expiry and GetOverlappedResult for the count
 * (a cancelled write reports what it moved).
 */
#include "devio.h"

/* After a stop event: how long a transfer already running is still given
 * before it is cancelled, so that the label abort and the closing zero
 * block reach a printer that takes data. */
#define DEVIO_STOP_GRACE    250
/* Every how many looks at a pending read the status check also waits. */
#define DEVIO_POLL_WAIT     8
/* How long freeing waits for a cancelled read to come back. */
#define DEVIO_CANCEL_WAIT   2000

typedef BOOL (WINAPI *PFNCANCELIOEX)(HANDLE, LPOVERLAPPED);

static HANDLE DuplicateStop(HANDLE hev)
{
    HANDLE hDup = NULL;
    if (hev == NULL || !DuplicateHandle(GetCurrentProcess(), hev, GetCurrentProcess(), &hDup,
                                        SYNCHRONIZE, FALSE, 0))
        return NULL;
    return hDup;
}

DEVIO *DevIoCreate(HANDLE hevAbort, HANDLE hevTerminate)
{
    DEVIO *pdio = (DEVIO *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DEVIO));
    if (pdio == NULL)
        return NULL;
    pdio->ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (pdio->ov.hEvent == NULL) {
        HeapFree(GetProcessHeap(), 0, pdio);
        return NULL;
    }
    /* Own duplicates: the spooler closes its events before it destroys a
     * port left open by its I/O thread. */
    HANDLE ah[2] = { DuplicateStop(hevAbort), DuplicateStop(hevTerminate) };
    for (int i = 0; i < 2; i++)
        if (ah[i] != NULL)
            pdio->ahStop[pdio->cStop++] = ah[i];
    return pdio;
}

void DevIoFree(DEVIO *pdio)
{
    if (pdio == NULL)
        return;
    if (pdio->fPending) {
        /* CancelIo reaches only the calling thread's transfers.  When the
         * port is closed from another thread (the spooler's destructor),
         * the thread that started the read has ended, which cancels it on
         * Windows and under Wine; CancelIoEx, where there is one, covers a
         * thread still alive. */
        if (pdio->dwPendingThread == GetCurrentThreadId()) {
            CancelIo(pdio->hPending);
        } else {
            PFNCANCELIOEX pfnCancelIoEx = (PFNCANCELIOEX)GetProcAddress(
                GetModuleHandleA("kernel32.dll"), "CancelIoEx");
            if (pfnCancelIoEx != NULL)
                pfnCancelIoEx(pdio->hPending, &pdio->ov);
        }
        if (WaitForSingleObject(pdio->ov.hEvent, DEVIO_CANCEL_WAIT) != WAIT_OBJECT_0) {
            /* The system still owns the buffer: the block is left to it. */
            DiagError("A read on the printer port did not end when cancelled\n");
            return;
        }
        DWORD cb;
        GetOverlappedResult(pdio->hPending, &pdio->ov, &cb, FALSE);
        pdio->fPending = FALSE;
    }
    for (DWORD i = 0; i < pdio->cStop; i++)
        CloseHandle(pdio->ahStop[i]);
    CloseHandle(pdio->ov.hEvent);
    HeapFree(GetProcessHeap(), 0, pdio);
}

/* Starts one transfer: TRANSFER_DONE when it completed at once (a device
 * with room takes a piece so), TRANSFER_RUNNING, or TRANSFER_REFUSED. */
enum { TRANSFER_REFUSED, TRANSFER_RUNNING, TRANSFER_DONE };

static int StartTransfer(DEVIO *pdio, HANDLE h, BOOL fWrite, void *pv, DWORD cb)
{
    pdio->ov.Internal = 0;
    pdio->ov.InternalHigh = 0;
    pdio->ov.Offset = fWrite ? (DWORD)pdio->qwOffset : 0;
    pdio->ov.OffsetHigh = fWrite ? (DWORD)(pdio->qwOffset >> 32) : 0;
    BOOL f = fWrite ? WriteFile(h, pv, cb, NULL, &pdio->ov)
                    : ReadFile(h, pv, cb, NULL, &pdio->ov);
    if (f)
        return TRANSFER_DONE;
    return GetLastError() == ERROR_IO_PENDING ? TRANSFER_RUNNING : TRANSFER_REFUSED;
}

/* The count of a transfer that has ended.  A cancelled one, or a read
 * ended by the device's own time-out, moved what it moved: not a failure. */
static BOOL FinishTransfer(DEVIO *pdio, HANDLE h, DWORD *pcbDone)
{
    DWORD cb = 0;
    BOOL f = GetOverlappedResult(h, &pdio->ov, &cb, TRUE);
    DWORD dwError = GetLastError();
    *pcbDone = cb;
    if (!f && (dwError == ERROR_OPERATION_ABORTED || dwError == ERROR_TIMEOUT ||
               dwError == ERROR_SEM_TIMEOUT))
        f = TRUE;
    SetLastError(dwError);
    return f;
}

/* Waits for the transfer's event, at most dwWait ms or until a stop.  TRUE
 * when the transfer has ended. */
static BOOL WaitTransfer(DEVIO *pdio, DWORD dwWait)
{
    HANDLE ah[3] = { pdio->ov.hEvent, pdio->ahStop[0], pdio->ahStop[1] };
    DWORD dw = WaitForMultipleObjects(1 + pdio->cStop, ah, FALSE, dwWait);
    if (dw == WAIT_OBJECT_0)
        return TRUE;
    if (dw > WAIT_OBJECT_0 && dw <= WAIT_OBJECT_0 + pdio->cStop)
        return WaitForSingleObject(pdio->ov.hEvent, DEVIO_STOP_GRACE) == WAIT_OBJECT_0;
    return FALSE;
}

BOOL DevIoTransfer(DEVIO *pdio, HANDLE h, BOOL fWrite, void *pv, DWORD cb,
                   DWORD *pcbDone, DWORD dwBound)
{
    *pcbDone = 0;
    if (pdio == NULL || h == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int nStart = StartTransfer(pdio, h, fWrite, pv, cb);
    if (nStart == TRANSFER_REFUSED)
        return FALSE;
    /* This thread started the transfer, so CancelIo reaches it (together
     * with a read of this thread pending on the same device, which the
     * next read simply starts again). */
    if (nStart == TRANSFER_RUNNING && !WaitTransfer(pdio, dwBound))
        CancelIo(h);
    BOOL f = FinishTransfer(pdio, h, pcbDone);
    if (fWrite)
        pdio->qwOffset += *pcbDone;
    return f;
}

BOOL DevIoRead(DEVIO *pdio, HANDLE h, BYTE *pb, DWORD cb, DWORD cbAsk,
               DWORD *pcbRead, DWORD dwWait)
{
    *pcbRead = 0;
    if (pdio == NULL || h == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (pdio->cbHeld == 0 && !pdio->fPending) {
        if (cbAsk > sizeof(pdio->ab))
            cbAsk = sizeof(pdio->ab);
        if (StartTransfer(pdio, h, FALSE, pdio->ab, cbAsk) == TRANSFER_REFUSED)
            return FALSE;
        pdio->fPending = TRUE;
        pdio->hPending = h;
        pdio->dwPendingThread = GetCurrentThreadId();
    }
    if (pdio->fPending) {
        /* The system marks a completed read in the OVERLAPPED by itself
         * (under Wine a signal hands the completion to the running thread),
         * so looking there costs nothing.  A wait is a call into the system
         * (the wineserver under Wine) that would cost as much as a piece
         * written: a zero wait only every DEVIO_POLL_WAIT-th look, as a
         * safeguard that a completion is taken in all cases. */
        BOOL fEnded = HasOverlappedIoCompleted(&pdio->ov);
        if (!fEnded && dwWait != 0)
            fEnded = WaitTransfer(pdio, dwWait);
        else if (!fEnded && ++pdio->nLooks % DEVIO_POLL_WAIT == 0)
            fEnded = WaitForSingleObject(pdio->ov.hEvent, 0) == WAIT_OBJECT_0;
        if (!fEnded)
            return TRUE;        /* still pending: nothing sent yet */
        DWORD cbDone = 0;
        FinishTransfer(pdio, pdio->hPending, &cbDone);
        pdio->fPending = FALSE;
        pdio->cbHeld = cbDone <= sizeof(pdio->ab) ? cbDone : sizeof(pdio->ab);
        pdio->iHeld = 0;
    }
    DWORD cbCopy = pdio->cbHeld < cb ? pdio->cbHeld : cb;
    CopyMemory(pb, pdio->ab + pdio->iHeld, cbCopy);
    pdio->iHeld += cbCopy;
    pdio->cbHeld -= cbCopy;
    *pcbRead = cbCopy;
    return cbCopy != 0;
}
