/*
 * spooler.h - the two worker threads of one queue and what links them.
 *
 *   spooler.cpp     construction, destruction, abort, port disposal
 *   queuethread.cpp QueueThread: picks ready entries and offers every copy
 *   iothread.cpp    IOThread: takes offers and writes them to the port
 *   status.cpp      decoding of the printer's status bytes, error display
 *   openport.cpp    the port factory
 */
#ifndef SPOOLER_H
#define SPOOLER_H

#include "orvpm.h"

class Queue;
class PrinterInterface;

class Spooler {
public:
    explicit Spooler(Queue *pQueue);
    ~Spooler();

    void    RequestAbort();
    void    StartIOThread();
    void    DestroyPort();

    /* I/O thread side (iothread.cpp, openport.cpp, status.cpp). */
    BOOL    AcceptBuffer(DWORD dwTimeout);
    BOOL    WriteChunk(DWORD cbMax);
    BOOL    ReadStatusByte(BYTE *pb);
    BOOL    AbortLabel();
    BOOL    CheckPrinter();
    void    RequestStatus();
    void    OutBufferEmpty();
    BOOL    OpenPort(DWORD *pdwError, BOOL fReport = TRUE);
    BOOL    CheckStatusByte(BYTE b);
    void    DisplayPrinterError();
    int     WaitForPrinter(BOOL fWriteFailed);
    BOOL    CopyCutOnAbortingPort();
    void    OweAbortForCutCopy();
    int     EndWait(const char *pszGone);

    /* True while the spooler still holds the entry: picked by the queue
     * thread, on offer, or the copy the I/O thread prints.  The entry table
     * does not hand out such a number again (a deleted entry in flight). */
    BOOL    HoldsEntry(int nEntry);

    /* The threads' shared state.  The queue thread writes the transfer
     * buffers and the offer (apBuffer, acbBuffer, pOffered, cbOffered,
     * nOfferedEntry, dwBaudRate, dwHandshake, szLabelDesc) and hands it over
     * through hsemBufferReady; the copy in hand, the port and what the
     * printer reported (pOut to pif) belong to the I/O thread, and the
     * destructor touches pif and fPortOpen only once that thread has ended. */
    HANDLE  hsemQueueEntries;
    HANDLE  hsemBufferReady;
    HANDLE  hsemBufferAccepted;
    HANDLE  hevTerminate;
    HANDLE  hQueueThread;
    HANDLE  hIOThread;
    DWORD   idQueueThread;      /* the threads' ids, for a forced end */
    DWORD   idIOThread;
    BYTE   *apBuffer[2];
    DWORD   acbBuffer[2];
    BOOL    fInitialized;
    volatile BOOL fTerminate;
    BOOL    fPortOpen;
    volatile BOOL fAbort;
    Queue  *pQueue;
    int     nOfferedEntry;
    int     nCurrentEntry;
    DWORD   dwBaudRate;
    DWORD   dwHandshake;
    BYTE   *pOffered;
    BYTE   *pOut;
    DWORD   dwOutBytesLeft;
    DWORD   cbOffered;
    DWORD   dwLastStatusByte;
    DWORD   dwErrorStatus;
    DWORD   cbReceived;
    BYTE    abReceived[16];
    int     iReceived;
    /* An entry status is 16 bits (QUEUEENTRY's wStatus), so a WORD holds
     * every value SetEntryStatus can return, as the prefix says; nothing
     * outside this process sees the spooler's layout. */
    WORD    wSavedEntryStatus;
    char    szErrorText[400];
    char    szLabelDesc[84];
    PrinterInterface *pif;

    /* The offer's port parameters and label description as the I/O thread
     * took them over in AcceptBuffer: the port is opened and a label error
     * is named with these, never with what the queue thread has since read
     * for a later entry. */
    DWORD   dwPortBaudRate;
    DWORD   dwPortHandshake;
    char    szPrintLabelDesc[84];

    /* Entry the queue thread has picked and is reading or offering; 0 when
     * none.  Written by the queue thread inside csQueue. */
    volatile int nPickedEntry;
    /* An offer waits to be taken over (queue thread sets it before the
     * release, AcceptBuffer clears it). */
    volatile BOOL fOfferOutstanding;
    /* The I/O thread holds the accepted copy of nCurrentEntry: from
     * AcceptBuffer until the copy is counted or dropped. */
    volatile BOOL fCopyInHand;

    /* The accepted copy as a whole: a copy interrupted by a port that had
     * to be opened again is written again from its start. */
    BYTE   *pCopyStart;
    DWORD   cbCopy;

    /* A printer that takes no data (iothread.cpp).  dwLastProgress is the
     * tick of the last piece that moved bytes, or of the start of the
     * copy; fNoAnswer is set while the box says the printer does not
     * answer.  The bounds are members so that a test can shorten them. */
    DWORD   dwLastProgress;
    DWORD   dwWriteError;       /* the system's error of the last failed write */
    volatile BOOL fNoAnswer;
    DWORD   dwFailedWriteBound;
    DWORD   dwSilentBound;
    DWORD   dwReopenInterval;

    /* Manual-reset event set with fAbort: a port whose transfers are
     * bounded waits on it (and on hevTerminate), so that Cancel Printing
     * never waits for a printer that takes nothing. */
    HANDLE  hevAbort;

    /* An abort or a stop has been asked for: the main thread is then busy
     * cancelling or destroying and answers no message sent to it, so the
     * I/O thread touches neither the error box nor anything else of it. */
    BOOL    Stopping() const { return fAbort || fTerminate; }

    /* The port is this spooler's (printerstate.cpp): no printer check opens
     * it until DestroyPort gives it back. */
    BOOL    fPortClaimed;
};

/* WaitForPrinter's results. */
#define WFP_RESUMED     0   /* bytes move again: go on writing */
#define WFP_ENDED       1   /* abort or stop requested */
#define WFP_GIVEN_UP    2   /* the printer check failed after reopening */

/* A worker is given this long to see the stop request. */
#define THREAD_STOP_TIMEOUT     3000

/* Stops one worker: waits for it (dwWait ms), ends it by force when it
 * does not end, and then gives up its hold on pq's store lock; closes the
 * handle. */
void StopWorker(Queue *pq, HANDLE *phThread, DWORD *pidThread, const char *pszTimeoutMessage,
                DWORD dwWait = THREAD_STOP_TIMEOUT);

DWORD WINAPI QueueThread(LPVOID pv);
DWORD WINAPI IOThread(LPVOID pv);

/* Baud rate used for a request's rate on a printer type. */
DWORD ChooseBaudRate(DWORD dwRequested, int nPrinterType);

/* The printer's status bytes (status.cpp): whether b is one, and its error
 * status with the error's text (pszLabelDesc names the labels of a label
 * error); 0 and an empty text when it reports no error. */
BOOL  IsStatusByte(BYTE b);
DWORD DecodeStatusByte(BYTE b, const char *pszLabelDesc, char *pszText, size_t cchText);
/* Shows a box of the queue's worker threads: the queue's name as caption,
 * the whole text; waits until the user closes it. */
void ShowQueueBox(Queue *pq, const char *pszText);

/* Takes and dispatches every message queued for the calling thread. */
void PumpMessages();

#endif /* SPOOLER_H */
