/*
 * queue.h - one print queue: the printer of one (port, printer type) pair,
 * its store of entries, its entry table, its list window and its error box.
 *
 * The operations are spread over one file per concern:
 *   queue.cpp     construction, port type, display name, label type, activity
 *   store.cpp     the queue file (compound file) and its entry streams
 *   entries.cpp   the entry table and its three lists
 *   listwnd.cpp   the list view that shows the entries
 *   errorbox.cpp  the modeless error box
 */
#ifndef QUEUE_H
#define QUEUE_H

#include <objbase.h>
#include "orvpm.h"

class Spooler;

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

    /* store.cpp */
    BOOL    CreateQueue(int nSlot);
    BOOL    NewQueueEntry(LABELHEADER *plh);
    DWORD   WriteQueue(const void *pData, DWORD cbData);
    BOOL    CommitQueueEntry(LABELHEADER *plh);
    BOOL    OpenQueueEntry(int nEntry, LABELHEADER *plh);
    DWORD   ReadQueue(void *pBuffer, DWORD cbWanted);
    BOOL    CloseQueueEntry();
    static WCHAR *GetEntryStreamName(WCHAR wszName[20], int nEntry);

    /* entries.cpp */
    int     AllocQueueEntry(LABELHEADER *plh);
    int     SetEntryStatus(int nEntry, int nStatus, BOOL fRefresh);
    BOOL    AddCopies(int nEntry, int nCopies);
    BOOL    MarkEntryPrinted(int nEntry);
    void    CopyPrinted(int nEntry);
    int     AdjustCopiesLeft(int nEntry, int nChange);
    BOOL    DeleteEntry(int nEntry);
    int     NextReadyEntry();
    void    ClearQueue();
    void    CancelPrinting();
    void    UnlinkEntry(int nEntry, WORD *pwHead, WORD *pwTail);
    void    AppendEntry(int nEntry, WORD *pwHead, WORD *pwTail);
    void    ForgetEntries();

    /* listwnd.cpp */
    BOOL    CreateListWindow();
    void    SizeListWindow();
    void    ShowListWindow(BOOL fShow);
    int     GetSelectedEntry();
    void    OnEntryAdded(NEWENTRYINFO *pnei);
    void    OnEntryChanged(int nEntry);
    void    OnEntryRemoved(int nEntry);

    /* errorbox.cpp */
    void    SetErrorBoxText(const char *pszText, BOOL fShow);

    /* Members, in their documented order. */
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
    QUEUEENTRY *pQueueList;
    int         nQueueListSize;
    HWND        hwndList;
    HWND        hwndErrorBox;
    char        szPort[32];
    int         nPortType;
    int         nPrinterType;

    /* Serialises every call on the storage and its streams: the platform's
     * compound-file code is not safe when two threads use one root storage.
     * A mutex rather than a critical section, so that a worker thread ended
     * by force inside a store call leaves it abandoned, not held forever. */
    HANDLE      hmtxStore;

    /* store.cpp: hmtxStore around one storage or stream call. */
    void    LockStore();
    void    UnlockStore();

    /* entries.cpp: first entry of a list that the spooler does not hold. */
    int     TakeUnheldEntry(WORD *pwHead, WORD *pwTail);
    /* entries.cpp: an entry waits or the spooler holds one (idle check). */
    BOOL    HasWork();
};

/* Largest table: entry numbers stay 16-bit, so at most 65535 entries. */
#define QUEUELIST_GROWTH    100
#define QUEUELIST_MAX       65536

/* Text id of an entry status (0 for QE_NONE). */
UINT StatusTextId(int nStatus);

/* The error box's dialog procedure, exported by its plain name. */
extern "C" INT_PTR CALLBACK MsgBoxDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

#endif /* QUEUE_H */
