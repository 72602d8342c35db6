/*
 * devwatch.cpp - the watch on a device's writes (see devwatch.h): a thread
 * that looks at the writing thread's processor time while a write is in
 * progress, and closes the write's handle once that time grows.
 *
 * The thread outlives the watch: once its watch is freed it waits, parked,
 * for the next one.  A port is opened for every burst of labels, and under
 * Wine making a thread costs about a millisecond of processor time (its
 * stack and every DLL told of it), spent just before the burst's first
 * byte.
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
/* How often it looks while the writer goes from write to write (each look
 * finds another write in progress): a printer taking data costs the
 * writing thread nothing of the watch's but these wake-ups. */
#define DEVWATCH_MOVING_LOOK 20
/* How often it looks at a write that follows one it ended. */
#define DEVWATCH_PROBE_LOOK 2
/* Threads that wait for a watch: as many as there are queues whose ports
 * may be open at once.  A thread done with its watch when all are taken
 * ends. */
#define DEVWATCH_PARKED     4

/* A watch's thread.  Made by DevWatchCreate when none is parked; frees
 * itself when it ends. */
typedef struct tagWATCHER {
    HANDLE  hevGo;                  /* a watch was given to the thread */
    DEVWATCH *volatile pw;          /* the watch; set before hevGo */
} WATCHER;

static WATCHER *volatile s_apParked[DEVWATCH_PARKED];

/* The write in progress, as one value both threads change by an interlocked
 * exchange: its number (shifted), whether one is in progress, and whether
 * the watch ended it.  The writer's begin and end of a write take no lock:
 * a write is a hundred bytes, and two locks around each (with the watch
 * holding one now and then while it asks the system for the writer's time)
 * cost the printing several per cent of its speed. */
#define WS_IN_WRITE         1
#define WS_ENDED            2
#define WS_NUMBER_SHIFT     2

struct tagDEVWATCH {
    CRITICAL_SECTION cs;            /* guards what follows up to lState */
    HANDLE  hDevice;                /* the caller's handle (not the watch's) */
    HANDLE  hevEnd;                 /* ends the thread */
    HANDLE  hevProbe;               /* a write after an ended one begins */
    HANDLE  ahDecoy[DEVWATCH_DECOYS];
    HANDLE  hWrite;                 /* writes go through it; null once closed */
    HANDLE  hWriter;                /* the writing thread; null until known */
    DWORD   dwWriterId;
    HANDLE  hevDone;                /* the thread is done with the watch */
    BOOL    fWatched;               /* a thread has the watch */
    DWORD   cEnded;
    volatile LONG lState;           /* WS_ flags and the write's number */
    /* The writer's own: */
    LONG    nWrite;                 /* numbers the writes */
    BOOL    fRemake;                /* the last write was ended: new handles */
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

/* Ends the write in progress when it is still the one seen (a write that
 * ended meanwhile is not touched).  Under the lock. */
static void EndWrite(DEVWATCH *pw, LONG lSeen)
{
    if (InterlockedCompareExchange(&pw->lState, lSeen | WS_ENDED, lSeen) != lSeen)
        return;
    CloseWriteHandles(pw);
    pw->cEnded++;
}

/* Watches pw until its hevEnd is set.  A write is measured from the second
 * look that finds it in progress, so that a writer going from write to
 * write costs no call into the system per look; a write after one the
 * watch ended is measured from the first. */
static void Watch(DEVWATCH *pw)
{
    HANDLE ah[2] = { pw->hevEnd, pw->hevProbe };
    LONG lSeen = 0;                 /* the write at the last look; 0: none */
    BOOL fBase = FALSE, fMoving = FALSE;
    ULONGLONG qwBase = 0;
    DWORD dwLook = DEVWATCH_IDLE_LOOK;
    for (;;) {
        DWORD dw = WaitForMultipleObjects(2, ah, FALSE, dwLook);
        if (dw != WAIT_OBJECT_0 + 1 && dw != WAIT_TIMEOUT)
            break;
        BOOL fProbe = dw == WAIT_OBJECT_0 + 1;
        BOOL fProbing = fProbe || dwLook == DEVWATCH_PROBE_LOOK;
        EnterCriticalSection(&pw->cs);
        LONG lState = pw->lState;
        if ((lState & WS_IN_WRITE) == 0 || (lState & WS_ENDED) != 0) {
            lSeen = 0;
            fMoving = FALSE;
            dwLook = fProbe ? DEVWATCH_PROBE_LOOK : DEVWATCH_IDLE_LOOK;
        } else if (lState != lSeen) {
            lSeen = lState;
            fBase = fProbing;
            if (fProbing) {
                qwBase = ThreadTime(pw->hWriter);
                dwLook = DEVWATCH_PROBE_LOOK;
            } else {
                dwLook = fMoving ? DEVWATCH_MOVING_LOOK : DEVWATCH_FIRST_LOOK;
                fMoving = TRUE;
            }
        } else if (!fBase) {
            fBase = TRUE;
            fMoving = FALSE;
            qwBase = ThreadTime(pw->hWriter);
            dwLook = DEVWATCH_FIRST_LOOK;
        } else if (ThreadTime(pw->hWriter) > qwBase) {
            /* Busy inside a write that has not ended: the system is
             * retrying it.  Closing its handle ends the retry.  (Time
             * spent in the write means that it has looked the handle up,
             * but for the first microseconds of the call; the decoys
             * cover those.) */
            EndWrite(pw, lSeen);
            lSeen = 0;
            fMoving = FALSE;
            dwLook = DEVWATCH_IDLE_LOOK;
        } else if (!fProbing) {
            fMoving = FALSE;
            dwLook = dwLook * 2 < DEVWATCH_QUIET_LOOK ? dwLook * 2 : DEVWATCH_QUIET_LOOK;
        }
        LeaveCriticalSection(&pw->cs);
    }
}

static BOOL Park(WATCHER *pwr)
{
    for (int i = 0; i < DEVWATCH_PARKED; i++)
        if (InterlockedCompareExchangePointer((PVOID volatile *)&s_apParked[i], pwr, NULL) ==
            NULL)
            return TRUE;
    return FALSE;
}

static WATCHER *TakeParked(void)
{
    for (int i = 0; i < DEVWATCH_PARKED; i++) {
        WATCHER *pwr =
            (WATCHER *)InterlockedExchangePointer((PVOID volatile *)&s_apParked[i], NULL);
        if (pwr != NULL)
            return pwr;
    }
    return NULL;
}

/* Parked before the watch is let go: a watch made the moment after may
 * then take this thread.  The watch may be freed as soon as hevDone is
 * set, so nothing of it is touched after. */
static DWORD WINAPI WatcherThread(LPVOID pv)
{
    WATCHER *pwr = (WATCHER *)pv;
    BOOL fParked = TRUE;
    while (fParked) {
        WaitForSingleObject(pwr->hevGo, INFINITE);
        DEVWATCH *pw = pwr->pw;
        Watch(pw);
        pwr->pw = NULL;
        fParked = Park(pwr);
        SetEvent(pw->hevDone);
    }
    CloseHandle(pwr->hevGo);
    HeapFree(GetProcessHeap(), 0, pwr);
    return 0;
}

/* A parked thread, or a new one; FALSE when none can be made. */
static BOOL GiveToWatcher(DEVWATCH *pw)
{
    WATCHER *pwr = TakeParked();
    if (pwr == NULL) {
        pwr = (WATCHER *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(WATCHER));
        if (pwr == NULL)
            return FALSE;
        pwr->hevGo = CreateEventA(NULL, FALSE, FALSE, NULL);
        HANDLE hThread = pwr->hevGo == NULL ? NULL
                         : CreateThread(NULL, 65536, WatcherThread, pwr,
                                        STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
        if (hThread == NULL) {
            DWORD dwError = GetLastError();
            if (pwr->hevGo != NULL)
                CloseHandle(pwr->hevGo);
            HeapFree(GetProcessHeap(), 0, pwr);
            SetLastError(dwError);
            return FALSE;
        }
        CloseHandle(hThread);
    }
    pw->fWatched = TRUE;
    pwr->pw = pw;
    SetEvent(pwr->hevGo);
    return TRUE;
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
    pw->hevDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (pw->hevEnd == NULL || pw->hevProbe == NULL || pw->hevDone == NULL ||
        !MakeWriteHandles(pw) || !GiveToWatcher(pw)) {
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
    if (pw->fWatched) {
        SetEvent(pw->hevEnd);
        WaitForSingleObject(pw->hevDone, INFINITE);
        pw->fWatched = FALSE;
    }
    if (pw->hWriter != NULL) {
        CloseHandle(pw->hWriter);
        pw->hWriter = NULL;
    }
    CloseWriteHandles(pw);
    if (pw->hevDone != NULL) {
        CloseHandle(pw->hevDone);
        pw->hevDone = NULL;
    }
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
    /* New handles, or another writer, under the lock: the watch may be
     * closing the handles of a write it ended (it does so under the lock,
     * in the same step as marking the write ended). */
    if (pw->fRemake || pw->hWrite == NULL || pw->dwWriterId != GetCurrentThreadId()) {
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
        pw->fRemake = FALSE;
        LeaveCriticalSection(&pw->cs);
        if (pw->hWrite == NULL) {
            SetLastError(dwError);
            return NULL;
        }
    }
    /* The handle is read before the write is marked: no write in progress,
     * the watch closes nothing. */
    HANDLE h = pw->hWrite;
    pw->nWrite++;
    InterlockedExchange(&pw->lState,
                        (LONG)(((ULONG)pw->nWrite << WS_NUMBER_SHIFT) | WS_IN_WRITE));
    return h;
}

BOOL DevWatchEnd(DEVWATCH *pw)
{
    BOOL fEnded = (InterlockedExchange(&pw->lState, 0) & WS_ENDED) != 0;
    if (fEnded)
        pw->fRemake = TRUE;
    return fEnded;
}

DWORD DevWatchCount(const DEVWATCH *pw)
{
    return pw->cEnded;
}
