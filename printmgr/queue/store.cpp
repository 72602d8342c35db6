/*
 * store.cpp - the queue file: one compound file per queue in the temporary
 * directory, one stream per entry (LABELHEADER, then the label data).
 *
 * The main thread writes one entry while the queue thread reads another, on
 * the same root storage.  Wine's compound-file code does not survive that,
 * so every storage and stream call is made under the store lock, one call
 * at a time, and the lock is never held across a wait, a message box or a send.
 */
#include <stdio.h>
#include <string.h>
#include "queue/queue.h"
#include "spool/spooler.h"
#include "queue/lockbytes.h"
#include "globals.h"

#define CCH_QUEUE_PATH  256
#define STORE_SECTOR_SIZE   4096

/* A waiter is woken by the release; it looks at the lock again after this
 * long all the same, so that no lost wake-up can hold it for good. */
#define STORE_RECHECK_MS    1000
/* A waiter without a slot or an event (neither can be had here, but the
 * lock must not spin then) looks again after this long. */
#define STORE_POLL_MS       5

void Queue::LockStore()
{
    LONG lSelf = (LONG)GetCurrentThreadId();
    if (InterlockedCompareExchange(&lStoreOwner, lSelf, 0) == 0)
        return;
    /* The slot is taken before the next try: a release after that try then
     * sees the slot and sets the event, and one before it leaves the lock
     * free for the try. */
    int iSlot = -1;
    for (int i = 0; i < STORE_WAITER_SLOTS && iSlot < 0; i++) {
        if (InterlockedCompareExchange(&alStoreWaiters[i], lSelf, 0) == 0)
            iSlot = i;
    }
    for (;;) {
        LONG lOwner = InterlockedCompareExchange(&lStoreOwner, lSelf, 0);
        if (lOwner == 0)
            break;
        ORV_ASSERT(lOwner != lSelf, "queue");
        DWORD dwWait = iSlot >= 0 ? STORE_RECHECK_MS : STORE_POLL_MS;
        if (hevStoreFree == NULL || WaitForSingleObject(hevStoreFree, dwWait) == WAIT_FAILED)
            Sleep(STORE_POLL_MS);
    }
    if (iSlot >= 0)
        InterlockedCompareExchange(&alStoreWaiters[iSlot], 0, lSelf);
}

BOOL Queue::StoreHasWaiters()
{
    for (int i = 0; i < STORE_WAITER_SLOTS; i++) {
        if (alStoreWaiters[i] != 0)
            return TRUE;
    }
    return FALSE;
}

/* Called after the owner word went to 0. */
void Queue::WakeStoreWaiter()
{
    if (StoreHasWaiters() && hevStoreFree != NULL)
        SetEvent(hevStoreFree);
}

void Queue::UnlockStore()
{
    InterlockedExchange(&lStoreOwner, 0);
    WakeStoreWaiter();
}

void Queue::ReleaseStoreOf(DWORD idThread)
{
    LONG lThread = (LONG)idThread;
    if (lThread == 0)
        return;
    for (int i = 0; i < STORE_WAITER_SLOTS; i++)
        InterlockedCompareExchange(&alStoreWaiters[i], 0, lThread);
    if (InterlockedCompareExchange(&lStoreOwner, 0, lThread) == lThread) {
        DebugMessage("Store lock of thread %u given up after its forced end\n",
                     (unsigned)idThread);
        WakeStoreWaiter();
    }
}

/* The split keys above an entry are made before its stream
 * (splitkeys.cpp); a key that could not be made only costs depth. */
void Queue::PlaceEntryName(int nEntry)
{
    int anKeys[SPLIT_KEY_DEPTH];
    int nKeys = SplitKeysToMake(nEntry, abDirKeys, anKeys);
    for (int i = 0; i < nKeys; i++) {
        WCHAR wszName[12];
        SplitKeyName(nEntry, anKeys[i], wszName);
        IStorage *pSub = NULL;
        LockStore();
        HRESULT hr = pIStorage->CreateStorage(wszName, STGM_CREATE | STGM_SHARE_EXCLUSIVE |
                                              STGM_READWRITE, 0, 0, &pSub);
        if (hr == S_OK)
            pSub->Release();
        UnlockStore();
        if (hr == S_OK)
            abDirKeys[anKeys[i] / 8] |= (BYTE)(1 << (anKeys[i] % 8));
    }
}

WCHAR *Queue::GetEntryStreamName(WCHAR wszName[20], int nEntry)
{
    char szName[20];
    snprintf(szName, sizeof(szName), "%04d", nEntry);
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, szName, -1, wszName, 20);
    return wszName;
}

/* The queue file's full path; fails rather than cut a path that is too long
 * for the buffer (a cut path would name some other file).  The temporary
 * folder lies in the user's profile, whose name may hold letters the ANSI
 * code page lacks: its ANSI name would have others in their place. */
static BOOL BuildQueuePath(WCHAR *pwszPath, int nSlot)
{
    WCHAR wszTemp[CCH_QUEUE_PATH];
    DWORD cch = GetTempPathW(CCH_QUEUE_PATH, wszTemp);
    if (cch == 0 || cch >= CCH_QUEUE_PATH) {
        DiagError("Can't create queue -- temporary path unusable (%u characters)\n", (unsigned)cch);
        return FALSE;
    }
    const WCHAR *pwszSep = (wszTemp[cch - 1] == L'\\') ? L"" : L"\\";
    WCHAR wszName[16];
    wsprintfW(wszName, L"QUEUE%d.ORV", nSlot);
    if (cch + lstrlenW(pwszSep) + lstrlenW(wszName) >= CCH_QUEUE_PATH) {
        char szTemp[CCH_QUEUE_PATH];
        WideCharToMultiByte(CP_ACP, 0, wszTemp, -1, szTemp, sizeof(szTemp), NULL, NULL);
        DiagError("Can't create queue -- temporary path too long: %s\n", szTemp);
        return FALSE;
    }
    lstrcpyW(pwszPath, wszTemp);
    lstrcatW(pwszPath, pwszSep);
    lstrcatW(pwszPath, wszName);
    return TRUE;
}

BOOL Queue::CreateQueue(int nSlot)
{
    if (nPortType == PORT_INVALID) {
        DiagError("Can't create queue -- invalid port: %s\n", szPort);
        return FALSE;
    }
    /* The store lock's waiters sleep on this event; a queue without it
     * is refused here rather than left to waiters that could only poll. */
    if (hevStoreFree == NULL) {
        DiagError("Can't create queue -- no store event for %s\n", szPort);
        return FALSE;
    }

    nQueueListSize = QUEUELIST_GROWTH;
    pQueueList = (QUEUEENTRY *)LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT,
                                          nQueueListSize * sizeof(QUEUEENTRY));
    if (pQueueList == NULL) {
        nQueueListSize = 0;
        DiagError("QueueList allocation failed!\n");
        return FALSE;
    }

    if (!CreateListWindow()) {
        DiagError("CreateListWindow failed!\n");
        return FALSE;
    }

    WCHAR wszPath[CCH_QUEUE_PATH];
    if (!BuildQueuePath(wszPath, nSlot))
        return FALSE;

    /* 4096-byte sectors (a version 4 compound file, which every reader of
     * the format opens): making a stream, the platform's compound-file code
     * looks for a free directory entry from the first one on, so its cost
     * grows with the queue; with 32 entries a sector instead of 4 it reads
     * an eighth of the sectors, and over a mapped view (lockbytes.cpp) each
     * of those reads is a memory copy. */
    LockStore();
    HRESULT hr = CreateStoreFile(wszPath, STORE_SECTOR_SIZE, &pIStorage);
    UnlockStore();
    if (hr != S_OK) {
        pIStorage = NULL;
        char szPath[CCH_QUEUE_PATH];
        WideCharToMultiByte(CP_ACP, 0, wszPath, -1, szPath, sizeof(szPath), NULL, NULL);
        DiagError("Open %s failed: error 0x%08X\n", szPath, (unsigned)hr);
        return FALSE;
    }
    return TRUE;
}

BOOL Queue::NewQueueEntry(LABELHEADER *plh, int *pnTaken)
{
    if (pnTaken != NULL)
        *pnTaken = 0;
    if (pIStreamWrite != NULL)
        return FALSE;

    nWriteEntry = AllocQueueEntry(plh);
    if (pnTaken != NULL)
        *pnTaken = nWriteEntry;
    if (nWriteEntry == 0) {
        cbWritten = 0;
        return FALSE;
    }

    PlaceEntryName(nWriteEntry);
    WCHAR wszName[20];
    GetEntryStreamName(wszName, nWriteEntry);
    LockStore();
    /* STGM_CREATE replaces the stream of an earlier entry of this number. */
    HRESULT hr = pIStorage->CreateStream(wszName, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE,
                                         0, 0, &pIStreamWrite);
    UnlockStore();
    if (hr != S_OK) {
        pIStreamWrite = NULL;
        cbWritten = 0;
        return FALSE;
    }

    LockStore();
    hr = pIStreamWrite->Write(plh, sizeof(LABELHEADER), NULL);
    UnlockStore();
    cbWritten = 0;
    return hr == S_OK;
}

DWORD Queue::WriteQueue(const void *pData, DWORD cbData)
{
    ULONG cb = 0;
    if (pIStreamWrite != NULL) {
        LockStore();
        pIStreamWrite->Write(pData, cbData, &cb);
        UnlockStore();
    }
    cbWritten += cb;
    return cb;
}

/* Closes the stream of the entry being written and removes it from the
 * file. */
static void DiscardWriteStream(Queue *pq)
{
    WCHAR wszName[20];
    Queue::GetEntryStreamName(wszName, pq->nWriteEntry);
    pq->LockStore();
    pq->pIStreamWrite->Release();
    pq->pIStreamWrite = NULL;
    pq->pIStorage->DestroyElement(wszName);
    pq->UnlockStore();
}

BOOL Queue::CommitQueueEntry(LABELHEADER *plh)
{
    /* Nothing open: there is no entry to commit or abandon. */
    if (pIStreamWrite == NULL)
        return FALSE;

    if (plh == NULL) {
        /* Abandon: the entry keeps its number and row as QE_RECEIVING. */
        DiscardWriteStream(this);
        return TRUE;
    }

    plh->cbRecSize = cbWritten;
    LARGE_INTEGER liZero;
    liZero.QuadPart = 0;
    LockStore();
    BOOL fOk = pIStreamWrite->Seek(liZero, STREAM_SEEK_SET, NULL) == S_OK;
    UnlockStore();
    if (fOk) {
        LockStore();
        fOk = pIStreamWrite->Write(plh, sizeof(LABELHEADER), NULL) == S_OK;
        UnlockStore();
    }

    if (!fOk) {
        /* The header carries the data's length, which the queue thread
         * reads: queued with the first header the entry would print
         * nothing and show printed, while its client is told that storing
         * failed (1108).  A job told it failed is not in the queue: its
         * stream, its entry and its row go. */
        DiagError("Queue entry %d not stored: its header could not be written again\n",
                  nWriteEntry);
        DiscardWriteStream(this);
        DropUnstoredEntry(nWriteEntry);
        return FALSE;
    }

    DebugMessage("Committing queue entry %d...\n", nWriteEntry);
    LockStore();
    pIStreamWrite->Commit(STGC_DEFAULT);
    UnlockStore();
    DebugMessage("...done.\n");

    /* Closed before the entry is queued: the queue thread opens only queued
     * entries and must never find the stream still open for writing. */
    LockStore();
    pIStreamWrite->Release();
    pIStreamWrite = NULL;
    UnlockStore();

    SetEntryStatus(nWriteEntry, QE_QUEUED, FALSE);
    if (pSpooler != NULL) {
        ReleaseSemaphore(pSpooler->hsemQueueEntries, 1, NULL);
        DebugMessage("hsemQueueEntries released\n");
    }
    return fOk;
}

/* An entry whose job was not stored leaves the active list for the free
 * one and its row goes, as if it had never come; only an entry still being
 * received, which no worker has seen, is taken. */
void Queue::DropUnstoredEntry(int nEntry)
{
    EnterCriticalSection(&csQueue);
    if (pQueueList != NULL && nEntry > 0 && nEntry < nQueueListSize &&
        pQueueList[nEntry].wStatus == QE_RECEIVING) {
        UnlinkEntry(nEntry, &wActiveHead, &wActiveTail);
        AppendEntry(nEntry, &wFreeHead, &wFreeTail);
        pQueueList[nEntry].wStatus = QE_CANCELLED;
        SendMessageA(g_hwndMain, WM_ENTRY_REMOVED, (WPARAM)nEntry, (LPARAM)this);
    }
    LeaveCriticalSection(&csQueue);
}

BOOL Queue::OpenQueueEntry(int nEntry, LABELHEADER *plh)
{
    if (pIStreamRead != NULL || pIStorage == NULL)
        return FALSE;

    WCHAR wszName[20];
    GetEntryStreamName(wszName, nEntry);
    LockStore();
    HRESULT hr = pIStorage->OpenStream(wszName, NULL, STGM_SHARE_EXCLUSIVE | STGM_READ,
                                       0, &pIStreamRead);
    UnlockStore();
    if (hr != S_OK) {
        pIStreamRead = NULL;
        return FALSE;
    }

    /* A failed header read leaves the stream open for CloseQueueEntry. */
    LockStore();
    hr = pIStreamRead->Read(plh, sizeof(LABELHEADER), NULL);
    UnlockStore();
    return hr == S_OK;
}

DWORD Queue::ReadQueue(void *pBuffer, DWORD cbWanted)
{
    if (pIStreamRead == NULL)
        return 0;
    ULONG cb = 0;
    LockStore();
    HRESULT hr = pIStreamRead->Read(pBuffer, cbWanted, &cb);
    UnlockStore();
    if (hr != S_OK)
        DiagError("pIStreamRead->Read() failed: error %d (0x%08X), buf = 0x%08X, cb = %d\n",
                  (int)hr, (unsigned)hr, (unsigned)(UINT_PTR)pBuffer, (int)cbWanted);
    return cb;
}

BOOL Queue::CloseQueueEntry()
{
    if (pIStreamRead == NULL)
        return FALSE;
    LockStore();
    pIStreamRead->Release();
    pIStreamRead = NULL;
    UnlockStore();
    return TRUE;
}
