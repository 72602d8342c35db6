/*
 * queue.h - one print queue: the printer of one (port, printer type) pair,
 * its store of entries, its entry table, its list window and its error box.
 *
 * The operations are spread over one file per concern:
 *   queue.cpp     construction, port type, display name, label type, activity
 *   store.cpp     the queue file (compound file) and its entry streams
 *   lockbytes.cpp the queue file's bytes under the compound-file code
 *   splitkeys.cpp the empty storages that keep its directory shallow
 *   entries.cpp   the entry table and its three lists
 *   listwnd.cpp   the list view that shows the entries
 *   errorbox.cpp  the modeless error box
 */
#ifndef QUEUE_H
#define QUEUE_H

#include <objbase.h>
#include "orvpm.h"
#include "queue/splitkeys.h"

class Spooler;

/* Threads that may wait for the store lock at once: the main thread and the
 * queue thread use the store; room for more is kept. */
#define STORE_WAITER_SLOTS  4


/* What the list window shows of one entry (listwnd.cpp). */
typedef struct tagLISTROW {
    DWORD   dwName;         /* offset of the job name in pchNames */
    LONG    nCopiesShown;   /* the copies column: printed / this */
    LONG    nSequence;      /* the running number */
    WORD    wPrintedShown;
    BYTE    bStatusShown;   /* icon and status text */
    BYTE    fHasRow;        /* a flag in a byte: the record stays 16 bytes */
} LISTROW;

/* The port type a port name gives (PORT_...); fReport: an invalid name is
 * reported. */
int PortTypeOfName(const char *pszPort, BOOL fReport);

class Queue {
public:
    Queue(const char *pszPortName, int nPrinterType);
    ~Queue();

    /* queue.cpp */
    void    StartSpooler();
    char   *GetDisplayName(char szName[80]);
    BOOL    LabelTypeChanged(const char *pszLabelDesc);
    void    SetLabelType(const char *pszLabelDesc);
    void    SetActivity(DWORD dwMask, BOOL fSet);
    BOOL    TestActivity(DWORD dwMask);
    /* No activity bit at all is set: the queue is idle. */
    BOOL    IsIdle() { return TestActivity(QA_NONE); }
    /* Tells the main window, without waiting for it, that this queue has
     * nothing to print (WM_QUEUE_ACTIVITY, QUEUE_ACTIVITY_IDLE); the flags
     * stay as they are. */
    void    SendIdleBeat() { SetActivity(QA_NONE, TRUE); }

    /* store.cpp */
    BOOL    CreateQueue(int nSlot);
    /* *pnTaken (when given): the entry number the call took, even when
     * the entry then cannot be begun; 0 when it took none. */
    BOOL    NewQueueEntry(LABELHEADER *plh, int *pnTaken = NULL);
    DWORD   WriteQueue(const void *pData, DWORD cbData);
    BOOL    CommitQueueEntry(LABELHEADER *plh);
    BOOL    OpenQueueEntry(int nEntry, LABELHEADER *plh);
    DWORD   ReadQueue(void *pBuffer, DWORD cbWanted);
    BOOL    CloseQueueEntry();
    static WCHAR *GetEntryStreamName(WCHAR wszName[20], int nEntry);
    /* An entry still being received whose job could not be stored: off the
     * active list, its row gone. */
    void    DropUnstoredEntry(int nEntry);

    /* entries.cpp */
    int     AllocQueueEntry(LABELHEADER *plh);
    int     SetEntryStatus(int nEntry, int nStatus, BOOL fRefresh);
    /* Reads an entry's status, changing nothing and posting nothing
     * (QE_NONE for a number that is no entry). */
    int     GetEntryStatus(int nEntry) { return SetEntryStatus(nEntry, QE_NONE, FALSE); }
    BOOL    AddCopies(int nEntry, int nCopies);
    BOOL    MarkEntryPrinted(int nEntry);
    void    CopyPrinted(int nEntry);
    BOOL    BeginCopy(int nEntry);
    /* Shows a copy count CopyPrinted left unshown, once COPY_REFRESH_MS
     * have passed since the last one shown; the I/O thread calls it as it
     * writes. */
    void    RefreshCopiesOwed();
    void    ShowCopyCount(int nEntry);
    int     AdjustCopiesLeft(int nEntry, int nChange);
    /* Reads an entry's copies left, changing nothing. */
    int     GetCopiesLeft(int nEntry) { return AdjustCopiesLeft(nEntry, 0); }
    BOOL    DeleteEntry(int nEntry);
    int     NextReadyEntry();
    void    ClearQueue();
    void    CancelPrinting();
    void    AbortPrinting();
    void    UnlinkEntry(int nEntry, WORD *pwHead, WORD *pwTail);
    void    AppendEntry(int nEntry, WORD *pwHead, WORD *pwTail);
    void    ForgetEntries();

    /* listwnd.cpp */
    BOOL    CreateListWindow();
    void    SizeListWindow();
    void    ShowListWindow(BOOL fShow);
    int     GetSelectedEntry();
    int     EntryOfRow(int iRow);
    void    OnEntryAdded(NEWENTRYINFO *pnei);
    void    OnEntryChanged(int nEntry);
    void    OnEntryRemoved(int nEntry);
    BOOL    OnListNotify(NMHDR *pnmh, LRESULT *plResult);
    void    FreeListRows();

    /* errorbox.cpp */
    void    SetErrorBoxText(const char *pszText, BOOL fShow);

    /* The queue's state and who may touch it: csQueue guards the entry
     * table, its three lists, nEntryCount and nNextEntry (entries.cpp); the
     * storage and its streams are used only under the store lock below;
     * dwActivity takes no lock: the I/O thread writes it while the spooler
     * runs, the main thread only once it has destroyed the spooler. */
    Spooler    *pSpooler;
    IStorage   *pIStorage;
    IStream    *pIStreamWrite;
    IStream    *pIStreamRead;
    int         nEntryCount;
    int         nNextEntry;
    int         nWriteEntry;
    DWORD       cbWritten;
    DWORD       dwActivity;
    char        szLabelType[80];
    WORD        wFreeHead, wFreeTail;
    WORD        wActiveHead, wActiveTail;
    WORD        wDoneHead, wDoneTail;
    CRITICAL_SECTION csQueue;
    /* The copy counts shown (CopyPrinted): when the last was, and an entry
     * whose count is not shown yet (0: none).  The I/O thread's alone. */
    DWORD       dwCopiesShown;
    int         nCopiesOwed;
    QUEUEENTRY *pQueueList;
    int         nQueueListSize;
    HWND        hwndList;
    HWND        hwndErrorBox;
    char        szPort[32];
    int         nPortType;
    int         nPrinterType;

    /* The store lock serialises every call on the storage and its streams:
     * the platform's compound-file code is not safe when two threads use
     * one root storage.  Not a critical section: a worker thread ended by
     * force inside a store call must not leave it held forever; and not a
     * kernel mutex, whose every take and release is a call into the system
     * (two per store call, a dozen per job).  The owner's thread id is set
     * with one interlocked exchange; a waiter puts its id in a waiter slot
     * and sleeps on hevStoreFree.  Whoever ends a worker by force clears
     * that worker's owner word and waiter slot (ReleaseStoreOf) while it
     * still holds the worker's handle, so the id cannot have been given to
     * another thread yet: nobody ever guesses whether an owner still runs. */
    LONG volatile lStoreOwner;      /* thread id, 0 = free */
    LONG volatile alStoreWaiters[STORE_WAITER_SLOTS];   /* thread ids, 0 = free slot */
    HANDLE      hevStoreFree;       /* auto-reset; set at a release with waiters */

    /* store.cpp: the store lock around one storage or stream call. */
    void    LockStore();
    void    UnlockStore();
    /* store.cpp: gives up what thread idThread held of the store lock, as
     * owner or as waiter; called only for a thread ended by force, by the
     * thread that ended it, before it closes that thread's handle. */
    void    ReleaseStoreOf(DWORD idThread);
    BOOL    StoreHasWaiters();
    void    WakeStoreWaiter();

    /* store.cpp: the empty storages that keep the queue file's directory
     * tree shallow (PlaceEntryName), one bit each once made. */
    BYTE        abDirKeys[(SPLIT_KEYS_MAX + 7) / 8];
    void    PlaceEntryName(int nEntry);

    /* listwnd.cpp: the list view keeps no row data of its own (owner
     * data); what each row shows is kept here, a few bytes an entry, and
     * the job names one after another in one block. */
    LISTROW    *pRows;          /* indexed by entry number */
    int         nRowsSize;
    WORD       *pwRowOrder;     /* entry number of each row, top to bottom */
    int         nRowCount;
    int         nRowOrderSize;
    char       *pchNames;
    DWORD       cbNames, cbNamesSize, cbNamesLive;
    /* listwnd.cpp: while the main window is minimised the list view keeps
     * its layout still (no redraw), see HoldListLayout. */
    BOOL        fListHeld;
    BOOL        fListShown;     /* as ShowListWindow last left it */
    void    HoldListLayout(BOOL fHold);

    /* entries.cpp: first entry of a list that the spooler does not hold. */
    int     TakeUnheldEntry(WORD *pwHead, WORD *pwTail);
    /* queue.cpp: the entry whose copy the I/O thread holds, the one the
     * printer and the error box are about; 0 when none. */
    int     EntryInPrinter();
    /* entries.cpp: an entry waits or the spooler holds one (idle check). */
    BOOL    HasWork();
};

/* Largest table: entry numbers stay 16-bit, so at most 65535 entries. */
#define QUEUELIST_GROWTH    100
#define QUEUELIST_MAX       65536

/* Brings a COM or LPT port name to the one spelling of its device, in
 * place ("lpt01:" becomes "LPT1"); other names stay as they are. */
void CanonicalPortName(char *pszName);

/* Text id of an entry status (0 for QE_NONE). */
UINT StatusTextId(int nStatus);

/* The error box's dialog procedure, exported by its plain name. */
extern "C" INT_PTR CALLBACK MsgBoxDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

#endif /* QUEUE_H */
