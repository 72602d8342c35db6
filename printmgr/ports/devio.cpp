/*
 * devio.cpp - bounded overlapped transfers shared by the USB and parallel
 * ports: every transfer a wait with a time-out, CancelIo on expiry, and the
 * count of what moved from the system (a cancelled write reports what it
 * moved).  Reads have an OVERLAPPED and an event; writes see below.
 */
#include "ports/devio.h"

/* After a stop event: how long a transfer already running is still given
 * before it is cancelled, so that the label abort and the closing zero
 * block reach a printer that takes data. */
#define DEVIO_STOP_GRACE    250
/* How long the status check may go on looking at a pending read without
 * also asking the system (see DevIoRead). */
#define DEVIO_POLL_INTERVAL 50
/* How long freeing waits for a cancelled read to come back. */
#define DEVIO_CANCEL_WAIT   2000
/* How often a write on a handle whose signal another transfer took (see
 * WaitWrite) is looked at. */
#define DEVIO_SHARED_POLL   5

typedef BOOL (WINAPI *PFNCANCELIOEX)(HANDLE, LPOVERLAPPED);

/* STATUS_CANCELLED (ntstatus.h, which does not mix with windows.h). */
#define DEVIO_STATUS_CANCELLED  ((NTSTATUS)0xC0000120L)

/* Writes go to ntdll's NtWriteFile with no event and no completion value.
 * WriteFile with an OVERLAPPED costs under Wine a call into the wineserver
 * for every write, even one that completes at once (it registers the
 * OVERLAPPED as completion value, and sets the event through the server):
 * some thirty times a synchronous write, which 100-byte pieces pay in full.
 * The direct call costs what a synchronous write does when the device
 * takes the data at once.  Windows behaves the same for this call (the
 * file object is signalled at the end of a transfer), so there is one
 * path for both. */
typedef ULONG (NTAPI *PFNRTLNTSTATUSTODOSERROR)(NTSTATUS);
static PFNRTLNTSTATUSTODOSERROR s_pfnRtlNtStatusToDosError;

DEVIOCALLS g_devioCalls;
DWORD g_dwDevIoCancelBound = DEVIO_CANCEL_BOUND;

/* Fills what a test has not put in place already. */
static BOOL LoadNtCalls(void)
{
    HMODULE hNtdll = GetModuleHandleA("ntdll.dll");
    if (hNtdll == NULL)
        return FALSE;
    if (s_pfnRtlNtStatusToDosError == NULL)
        s_pfnRtlNtStatusToDosError =
            (PFNRTLNTSTATUSTODOSERROR)GetProcAddress(hNtdll, "RtlNtStatusToDosError");
    if (g_devioCalls.pfnNtWriteFile == NULL)
        *(FARPROC *)&g_devioCalls.pfnNtWriteFile = GetProcAddress(hNtdll, "NtWriteFile");
    if (g_devioCalls.pfnCancelIo == NULL)
        g_devioCalls.pfnCancelIo = CancelIo;
    if (g_devioCalls.pfnReadFile == NULL)
        g_devioCalls.pfnReadFile = ReadFile;
    return g_devioCalls.pfnNtWriteFile != NULL && s_pfnRtlNtStatusToDosError != NULL;
}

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
    if (!LoadNtCalls()) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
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
    DevWatchFree(pdio->pWatch);
    pdio->pWatch = NULL;
    if (pdio->fParked) {
        /* A write the system never gave back: the block stays its. */
        DiagDebug("A parked transfer block of the printer port stays allocated\n");
        return;
    }
    if (pdio->fPending) {
        /* CancelIo reaches only the calling thread's transfers.  When the
         * port is closed from another thread (the spooler's destructor),
         * the thread that started the read has ended, which cancels it on
         * Windows and under Wine; CancelIoEx, where there is one, covers a
         * thread still alive. */
        if (pdio->dwPendingThread == GetCurrentThreadId()) {
            g_devioCalls.pfnCancelIo(pdio->hPending);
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

/* Starts the read into the block's buffer; FALSE when the device refused
 * it.  A read that completed at once is taken like one still running: its
 * end shows in the OVERLAPPED either way. */
static BOOL StartRead(DEVIO *pdio, HANDLE h, DWORD cb)
{
    pdio->ov.Internal = 0;
    pdio->ov.InternalHigh = 0;
    pdio->ov.Offset = 0;
    pdio->ov.OffsetHigh = 0;
    return g_devioCalls.pfnReadFile(h, pdio->ab, cb, NULL, &pdio->ov) ||
           GetLastError() == ERROR_IO_PENDING;
}

/* A transfer cancelled, or ended by the device's own time-out, moved what
 * it moved: not a failure. */
static BOOL IsCutShort(DWORD dwError)
{
    return dwError == ERROR_OPERATION_ABORTED || dwError == ERROR_TIMEOUT ||
           dwError == ERROR_SEM_TIMEOUT;
}

/* The count of a read that has ended (cut short or failed: what it
 * moved, possibly nothing). */
static DWORD FinishRead(DEVIO *pdio, HANDLE h)
{
    DWORD cb = 0;
    GetOverlappedResult(h, &pdio->ov, &cb, TRUE);
    return cb;
}

/* Waits for the read's event, at most dwWait ms or until a stop.  TRUE
 * when the read has ended. */
static BOOL WaitRead(DEVIO *pdio, DWORD dwWait)
{
    HANDLE ah[3] = { pdio->ov.hEvent, pdio->ahStop[0], pdio->ahStop[1] };
    DWORD dw = WaitForMultipleObjects(1 + pdio->cStop, ah, FALSE, dwWait);
    if (dw == WAIT_OBJECT_0)
        return TRUE;
    if (dw > WAIT_OBJECT_0 && dw <= WAIT_OBJECT_0 + pdio->cStop)
        return WaitForSingleObject(pdio->ov.hEvent, DEVIO_STOP_GRACE) == WAIT_OBJECT_0;
    return FALSE;
}

/* The write's status; the system stores it when the write ends, which may
 * happen while this thread waits (or, under Wine, by a signal at any time). */
static NTSTATUS WriteStatus(const DEVIO *pdio)
{
    return *(volatile const NTSTATUS *)&pdio->iosb.Status;
}

/* Waits for the write in flight, at most dwWait ms; with fStops a stop
 * event ends the wait early, after DEVIO_STOP_GRACE.  TRUE when it has
 * ended.  The write has no event: the file handle itself is signalled
 * when a transfer on it ends.  That includes the read kept pending on a
 * device used for both directions, so a signal with the write still
 * running means the handle's signal no longer tells anything: from then
 * on the status is looked at every DEVIO_SHARED_POLL ms (waiting on the
 * stop events meanwhile) instead of waiting on a handle that stays
 * signalled. */
static BOOL WaitWrite(DEVIO *pdio, HANDLE h, DWORD dwWait, BOOL fStops)
{
    DWORD dwStart = GetTickCount();
    BOOL fHandleTells = TRUE;
    for (;;) {
        if (WriteStatus(pdio) != (NTSTATUS)STATUS_PENDING)
            return TRUE;
        DWORD dwSpent = GetTickCount() - dwStart;
        if (dwSpent >= dwWait)
            return FALSE;
        DWORD dwSlice = dwWait - dwSpent;
        HANDLE ah[3];
        DWORD c = 0;
        if (fHandleTells)
            ah[c++] = h;
        else if (dwSlice > DEVIO_SHARED_POLL)
            dwSlice = DEVIO_SHARED_POLL;
        DWORD iFirstStop = c;
        for (DWORD i = 0; fStops && i < pdio->cStop; i++)
            ah[c++] = pdio->ahStop[i];
        if (c == 0) {
            Sleep(dwSlice);
            continue;
        }
        DWORD dw = WaitForMultipleObjects(c, ah, FALSE, dwSlice);
        if (dw == WAIT_OBJECT_0 && fHandleTells) {
            fHandleTells = WriteStatus(pdio) != (NTSTATUS)STATUS_PENDING;
            if (fHandleTells)
                return TRUE;
        } else if (dw >= WAIT_OBJECT_0 + iFirstStop && dw < WAIT_OBJECT_0 + c) {
            return WaitWrite(pdio, h, DEVIO_STOP_GRACE, FALSE);
        } else if (dw == WAIT_FAILED) {
            Sleep(DEVIO_SHARED_POLL);   /* never a busy loop */
        }
    }
}

/* Waits dwPause ms; TRUE at once when a stop event is set. */
static BOOL PauseUnlessStopped(const DEVIO *pdio, DWORD dwPause)
{
    if (pdio->cStop == 0) {
        Sleep(dwPause);
        return FALSE;
    }
    return WaitForMultipleObjects(pdio->cStop, pdio->ahStop, FALSE, dwPause) != WAIT_TIMEOUT;
}

/* Issues one write of the block's copy on hWrite. */
static NTSTATUS StartWrite(DEVIO *pdio, HANDLE hWrite, const BYTE *pbCopy, DWORD cb)
{
    LARGE_INTEGER liOffset;
    liOffset.QuadPart = (LONGLONG)pdio->qwOffset;
    pdio->iosb.Status = (NTSTATUS)STATUS_PENDING;
    pdio->iosb.Information = 0;
    return g_devioCalls.pfnNtWriteFile(hWrite, NULL, NULL, NULL, &pdio->iosb, (PVOID)pbCopy, cb,
                                       &liOffset, NULL);
}

/* Waits for the write in flight at most dwWait ms, or until a stop; one
 * still running then is cancelled.  This thread started the write, so
 * CancelIo reaches it (together with a read of this thread pending on the
 * same device, which the next read simply starts again).  The system owns
 * iosb and the copy until the write has ended, so it is waited for, within
 * a bound: FALSE when it did not end (a driver that ignores the cancel
 * keeps both).  h is the caller's handle: a watched write's own may be
 * closed by the watch meanwhile (which ends the write). */
static BOOL FinishWrite(DEVIO *pdio, HANDLE h, DWORD dwWait)
{
    if (WaitWrite(pdio, h, dwWait, TRUE))
        return TRUE;
    g_devioCalls.pfnCancelIo(h);
    return WaitWrite(pdio, h, g_dwDevIoCancelBound, FALSE);
}

static DWORD TimeLeft(DWORD dwStart, DWORD dwBound)
{
    DWORD dwSpent = GetTickCount() - dwStart;
    return dwSpent < dwBound ? dwBound - dwSpent : 0;
}

BOOL DevIoWrite(DEVIO *pdio, HANDLE h, const void *pv, DWORD cb, DWORD *pcbDone,
                DWORD dwBound)
{
    *pcbDone = 0;
    if (pdio == NULL || h == NULL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (pdio->fParked) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    /* The system reads the data while the write runs: from a copy of the
     * block's (or the heap's), so that a write it never gives back can be
     * left to it without the caller's buffer being its. */
    BYTE *pbCopy = pdio->abWrite;
    if (cb > sizeof(pdio->abWrite)) {
        pbCopy = (BYTE *)HeapAlloc(GetProcessHeap(), 0, cb);
        if (pbCopy == NULL) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    CopyMemory(pbCopy, pv, cb);
    DWORD dwStart = GetTickCount();
    BOOL fProbe = FALSE;
    NTSTATUS st;
    for (;;) {
        /* A watched block writes through the watch's duplicate of h, and
         * waits for one try at most DEVIO_QUIET_TRY: a device the system
         * cannot poll (lp) never wakes a write that waits, so the write is
         * cancelled and tried again; the try itself finds the printer
         * ready once it is. */
        DWORD dwTry = TimeLeft(dwStart, dwBound);
        HANDLE hWrite = h;
        if (pdio->pWatch != NULL) {
            if (dwTry > DEVIO_QUIET_TRY)
                dwTry = DEVIO_QUIET_TRY;
            if ((hWrite = DevWatchBegin(pdio->pWatch, fProbe)) == NULL) {
                DWORD dwError = GetLastError();
                if (pbCopy != pdio->abWrite)
                    HeapFree(GetProcessHeap(), 0, pbCopy);
                SetLastError(dwError);
                return FALSE;
            }
        }
        st = StartWrite(pdio, hWrite, pbCopy, cb);
        if (st == (NTSTATUS)STATUS_PENDING && !FinishWrite(pdio, h, dwTry)) {
            if (pdio->pWatch != NULL)
                DevWatchEnd(pdio->pWatch);
            pdio->fParked = TRUE;
            DiagError("A write on the printer port did not end when cancelled: it is left "
                      "to the system, and the port takes no more data\n");
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        if (st == (NTSTATUS)STATUS_PENDING)
            st = WriteStatus(pdio);
        if (pdio->pWatch == NULL)
            break;
        BOOL fEnded = DevWatchEnd(pdio->pWatch);
        if (fEnded)
            st = DEVIO_STATUS_CANCELLED;    /* cut short with what it moved */
        if (st != DEVIO_STATUS_CANCELLED || pdio->iosb.Information != 0 ||
            TimeLeft(dwStart, dwBound) == 0 || DevIoStopped(pdio))
            break;
        fProbe = fEnded;
        if (!fEnded)
            continue;       /* a quiet try cut: the next at once */
        /* The watch ended it: the next try after a pause, on a fresh
         * handle, while the bound allows. */
        if (DevWatchCount(pdio->pWatch) == 1)
            DiagDebug("The printer on the port refuses data while it looks ready (busy): "
                      "the write is tried again every 3 s\n");
        DWORD dwPause = TimeLeft(dwStart, dwBound);
        if (PauseUnlessStopped(pdio, dwPause < DEVIO_PROBE_PAUSE ? dwPause : DEVIO_PROBE_PAUSE) ||
            TimeLeft(dwStart, dwBound) == 0)
            break;
    }
    if (pbCopy != pdio->abWrite)
        HeapFree(GetProcessHeap(), 0, pbCopy);
    DWORD dwError = NT_SUCCESS(st) ? ERROR_SUCCESS : s_pfnRtlNtStatusToDosError(st);
    BOOL f = NT_SUCCESS(st) || IsCutShort(dwError);
    if (f)
        *pcbDone = pdio->iosb.Information <= cb ? (DWORD)pdio->iosb.Information : cb;
    pdio->qwOffset += *pcbDone;
    SetLastError(dwError);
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
    if (pdio->fParked) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    if (pdio->cbHeld == 0 && !pdio->fPending) {
        if (cbAsk > sizeof(pdio->ab))
            cbAsk = sizeof(pdio->ab);
        if (!StartRead(pdio, h, cbAsk))
            return FALSE;
        pdio->fPending = TRUE;
        pdio->hPending = h;
        pdio->dwPendingThread = GetCurrentThreadId();
    }
    if (pdio->fPending) {
        /* The system marks a completed read in the OVERLAPPED by itself
         * (under Wine a signal hands the completion to the running thread),
         * so looking there costs nothing.  A wait is a call into the system
         * (the wineserver under Wine) that costs many pieces written, and
         * a zero wait there also yields the processor, which hands a
         * printer on the same processor the data in small bits: a zero
         * wait at most every DEVIO_POLL_INTERVAL ms, as a safeguard that a
         * completion is taken in all cases. */
        BOOL fEnded = HasOverlappedIoCompleted(&pdio->ov);
        if (!fEnded && dwWait != 0) {
            fEnded = WaitRead(pdio, dwWait);
        } else if (!fEnded && GetTickCount() - pdio->dwLastAsked >= DEVIO_POLL_INTERVAL) {
            fEnded = WaitForSingleObject(pdio->ov.hEvent, 0) == WAIT_OBJECT_0;
            pdio->dwLastAsked = GetTickCount();
        }
        if (!fEnded)
            return TRUE;        /* still pending: nothing sent yet */
        DWORD cbDone = FinishRead(pdio, pdio->hPending);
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

BOOL DevIoWatchWrites(DEVIO *pdio, HANDLE h)
{
    if (pdio->pWatch == NULL)
        pdio->pWatch = DevWatchCreate(h);
    return pdio->pWatch != NULL;
}

BOOL DevIoStopped(const DEVIO *pdio)
{
    return pdio != NULL && pdio->cStop != 0 &&
           WaitForMultipleObjects(pdio->cStop, pdio->ahStop, FALSE, 0) < WAIT_OBJECT_0 + pdio->cStop;
}
