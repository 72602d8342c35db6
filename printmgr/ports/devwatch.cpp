/*
 * devwatch.cpp - the watch on a device's writes (see devwatch.h): a thread
 * that looks at the writing thread's processor time while a write is in
 * progress, and closes the write's handle once that time grows.
 */
#include "ports/devwatch.h"

/* Handles freed just before the write's duplicate when the watch closes
 * it.  Wine gives a new handle the lowest free number, so a handle another
 * thread makes at that moment takes one of these, and a retry still under
 * way finds the duplicate's number unused (it then fails) rather than
 * naming another object.  (Windows never looks a handle up again for a
 * write in flight.) */
#define DEVWATCH_DECOYS     16
/* How often the watch looks while no write is in progress, how soon it
 * looks again at a write still in progress, and how seldom at last at one
 * that waits quietly (the look doubles while the writer spends no
 * processor time). */
#define DEVWATCH_IDLE_LOOK  50
#define DEVWATCH_FIRST_LOOK 10
#define DEVWATCH_QUIET_LOOK 400
/* How often it looks at a write that follows one it ended. */
#define DEVWATCH_PROBE_LOOK 2

struct tagDEVWATCH {
    CRITICAL_SECTION cs;            /* guards everything below */
    HANDLE  hDevice;                /* the caller's handle (not the watch's) */
    HANDLE  hevEnd;                 /* ends the thread */
    HANDLE  hevProbe;               /* a write after an ended one begins */
    HANDLE  ahDecoy[DEVWATCH_DECOYS];
    HANDLE  hWrite;                 /* writes go through it; null once closed */
    HANDLE  hWriter;                /* the writing thread; null until known */
    DWORD   dwWriterId;
    HANDLE  hThread;                /* the watch's thread */
    LONG    nWrite;                 /* numbers the writes */
    BOOL    fInWrite;
    BOOL    fEnded;                 /* hWrite was closed during this write */
    DWORD   cEnded;
};

static void CloseWriteHandles(DEVWATCH *pw);

/* The decoys first, then the duplicate, which must come after them (it
 * does unless another thread freed a handle meanwhile: then once more). */
static BOOL MakeWriteHandles(DEVWATCH *pw)
{
    HANDLE hSelf = GetCurrentProcess();
    for (int nTry = 0;; nTry++) {
        for (DWORD i = 0; i < DEVWATCH_DECOYS; i++)
            if (!DuplicateHandle(hSelf, pw->hevEnd, hSelf, &pw->ahDecoy[i], SYNCHRONIZE, FALSE,
                                 0)) {
                pw->ahDecoy[i] = NULL;
                return FALSE;
            }
        if (!DuplicateHandle(hSelf, pw->hDevice, hSelf, &pw->hWrite, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
            pw->hWrite = NULL;
            return FALSE;
        }
        BOOL fAfter = TRUE;
        for (DWORD i = 0; i < DEVWATCH_DECOYS; i++)
            fAfter = fAfter && (ULONG_PTR)pw->ahDecoy[i] < (ULONG_PTR)pw->hWrite;
        if (fAfter || nTry == 2)
            return TRUE;
        CloseWriteHandles(pw);
    }
}

/* Not in the reverse order of their making, on purpose: the decoys must
 * be free before the duplicate's number is (see DEVWATCH_DECOYS). */
static void CloseWriteHandles(DEVWATCH *pw)
{
    for (DWORD i = DEVWATCH_DECOYS; i-- > 0;)
        if (pw->ahDecoy[i] != NULL) {
            CloseHandle(pw->ahDecoy[i]);
            pw->ahDecoy[i] = NULL;
        }
    if (pw->hWrite != NULL) {
        CloseHandle(pw->hWrite);
        pw->hWrite = NULL;
    }
}

static ULONGLONG ThreadTime(HANDLE hThread)
{
    FILETIME ftCreate, ftExit, ftKernel, ftUser;
    if (hThread == NULL || !GetThreadTimes(hThread, &ftCreate, &ftExit, &ftKernel, &ftUser))
        return 0;
    return (((ULONGLONG)ftKernel.dwHighDateTime << 32) | ftKernel.dwLowDateTime) +
           (((ULONGLONG)ftUser.dwHighDateTime << 32) | ftUser.dwLowDateTime);
}

static DWORD WINAPI WatchThread(LPVOID pv)
{
    DEVWATCH *pw = (DEVWATCH *)pv;
    HANDLE ah[2] = { pw->hevEnd, pw->hevProbe };
    LONG nSeen = 0;
    BOOL fSeen = FALSE;
    ULONGLONG qwBase = 0;
    DWORD dwLook = DEVWATCH_IDLE_LOOK;
    for (;;) {
        DWORD dw = WaitForMultipleObjects(2, ah, FALSE, dwLook);
        if (dw != WAIT_OBJECT_0 + 1 && dw != WAIT_TIMEOUT)
            break;
        BOOL fProbe = dw == WAIT_OBJECT_0 + 1;
        EnterCriticalSection(&pw->cs);
        if (!pw->fInWrite || pw->fEnded) {
            fSeen = FALSE;
            dwLook = fProbe ? DEVWATCH_PROBE_LOOK : DEVWATCH_IDLE_LOOK;
        } else if (!fSeen || pw->nWrite != nSeen) {
            fSeen = TRUE;
            nSeen = pw->nWrite;
            qwBase = ThreadTime(pw->hWriter);
            if (fProbe || dwLook != DEVWATCH_PROBE_LOOK)
                dwLook = fProbe ? DEVWATCH_PROBE_LOOK : DEVWATCH_FIRST_LOOK;
        } else if (ThreadTime(pw->hWriter) > qwBase) {
            /* Busy inside a write that has not ended: the system is
             * retrying it.  Closing its handle ends the retry.  (Time
             * spent in the write means that it has looked the handle up,
             * but for the first microseconds of the call; the decoys
             * cover those.) */
            CloseWriteHandles(pw);
            pw->fEnded = TRUE;
            pw->cEnded++;
            fSeen = FALSE;
            dwLook = DEVWATCH_IDLE_LOOK;
        } else if (dwLook != DEVWATCH_PROBE_LOOK) {
            dwLook = dwLook * 2 < DEVWATCH_QUIET_LOOK ? dwLook * 2 : DEVWATCH_QUIET_LOOK;
        }
        LeaveCriticalSection(&pw->cs);
    }
    return 0;
}

DEVWATCH *DevWatchCreate(HANDLE h)
{
    DEVWATCH *pw = (DEVWATCH *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(DEVWATCH));
    if (pw == NULL)
        return NULL;
    InitializeCriticalSection(&pw->cs);
    pw->hDevice = h;
    pw->hevEnd = CreateEventA(NULL, TRUE, FALSE, NULL);
    pw->hevProbe = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (pw->hevEnd != NULL && pw->hevProbe != NULL && MakeWriteHandles(pw))
        pw->hThread = CreateThread(NULL, 65536, WatchThread, pw,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (pw->hThread == NULL) {
        DWORD dwError = GetLastError();
        DevWatchFree(pw);
        SetLastError(dwError);
        return NULL;
    }
    return pw;
}

void DevWatchFree(DEVWATCH *pw)
{
    if (pw == NULL)
        return;
    if (pw->hThread != NULL) {
        SetEvent(pw->hevEnd);
        WaitForSingleObject(pw->hThread, INFINITE);
        CloseHandle(pw->hThread);
        pw->hThread = NULL;
    }
    if (pw->hWriter != NULL) {
        CloseHandle(pw->hWriter);
        pw->hWriter = NULL;
    }
    CloseWriteHandles(pw);
    if (pw->hevProbe != NULL) {
        CloseHandle(pw->hevProbe);
        pw->hevProbe = NULL;
    }
    if (pw->hevEnd != NULL) {
        CloseHandle(pw->hevEnd);
        pw->hevEnd = NULL;
    }
    DeleteCriticalSection(&pw->cs);
    HeapFree(GetProcessHeap(), 0, pw);
}

HANDLE DevWatchBegin(DEVWATCH *pw, BOOL fProbe)
{
    /* Before the write is marked: the processor time this call takes must
     * not count as the write's. */
    if (fProbe)
        SetEvent(pw->hevProbe);
    EnterCriticalSection(&pw->cs);
    DWORD dwError = ERROR_SUCCESS;
    if (pw->dwWriterId != GetCurrentThreadId()) {
        if (pw->hWriter != NULL)
            CloseHandle(pw->hWriter);
        pw->hWriter = NULL;
        pw->dwWriterId = 0;
        if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                            &pw->hWriter, THREAD_QUERY_INFORMATION, FALSE, 0))
            pw->dwWriterId = GetCurrentThreadId();
        else
            pw->hWriter = NULL;
    }
    if (pw->hWrite == NULL && !MakeWriteHandles(pw)) {
        dwError = GetLastError();
        CloseWriteHandles(pw);
    }
    HANDLE h = pw->hWrite;
    if (h != NULL) {
        pw->nWrite++;
        pw->fInWrite = TRUE;
        pw->fEnded = FALSE;
    }
    LeaveCriticalSection(&pw->cs);
    if (h == NULL)
        SetLastError(dwError);
    return h;
}

BOOL DevWatchEnd(DEVWATCH *pw)
{
    EnterCriticalSection(&pw->cs);
    BOOL fEnded = pw->fEnded;
    pw->fInWrite = FALSE;
    pw->fEnded = FALSE;
    LeaveCriticalSection(&pw->cs);
    return fEnded;
}

DWORD DevWatchCount(const DEVWATCH *pw)
{
    return pw->cEnded;
}
