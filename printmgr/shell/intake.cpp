/*
 * intake.cpp - the DDE service "OrvPrint" that takes print requests, the
 * table of the four queues, and the hand-over of one job to its queue.
 */
#include <stddef.h>
#include <string.h>
#include <new>
#include "shell/shell.h"
#include "queue/queue.h"

Queue *g_apQueue[MAX_QUEUES];

static DWORD s_idInst;          /* DDE instance, 0 = none */
static HSZ   s_hszService;
static HSZ   s_hszTopic;

/* The queue and entry number the last SubmitRequest took (0 when none),
 * for the status requests of jobstatus.cpp: set whenever a number was
 * handed out, stored or not, since an earlier job of that number is gone
 * either way. */
static int   s_nSubmittedQueue;
static int   s_nSubmittedEntry;

/* Copies a request may ask for.  The entry table counts them in 16 bits, so
 * more than 65535 would be cut to the low bits (-1 became 65535 labels, 70000
 * became 4464); none at all is no job (it would wait for ever). */
#define MIN_COPIES      1
#define MAX_COPIES      65535

/* Longest normalised port name a queue can hold. */
#define MAX_PORT_NAME   ((int)sizeof(((Queue *)0)->szPort) - 1)

BOOL StartDdeService(void)
{
    s_idInst = 0;
    DdeInitializeA(&s_idInst, PrintRequestCallback,
                   APPCLASS_STANDARD | CBF_FAIL_ADVISES | CBF_FAIL_EXECUTES |
                   CBF_SKIP_ALLNOTIFICATIONS, 0);
    s_hszService = DdeCreateStringHandleA(s_idInst, ORVPM_SERVICE, CP_WINANSI);
    s_hszTopic = DdeCreateStringHandleA(s_idInst, ORVPM_TOPIC, CP_WINANSI);
    return DdeNameService(s_idInst, s_hszService, NULL, DNS_REGISTER) != NULL;
}

void StopDdeService(void)
{
    if (s_idInst == 0)
        return;
    DdeNameService(s_idInst, s_hszService, NULL, DNS_UNREGISTER);
    if (s_hszTopic != NULL)
        DdeFreeStringHandle(s_idInst, s_hszTopic);
    if (s_hszService != NULL)
        DdeFreeStringHandle(s_idInst, s_hszService);
    s_hszTopic = NULL;
    s_hszService = NULL;
    DdeUninitialize(s_idInst);
    s_idInst = 0;
}

/* Every connection is taken and every poke acknowledged: the outcome is
 * the result code written into the poked data. */
HDDEDATA CALLBACK PrintRequestCallback(UINT uType, UINT uFmt, HCONV hconv,
                                       HSZ hsz1, HSZ hsz2, HDDEDATA hData,
                                       ULONG_PTR dwData1, ULONG_PTR dwData2)
{
    switch (uType) {
    case XTYP_CONNECT:
        return (HDDEDATA)TRUE;

    case XTYP_POKE: {
        DWORD cbData = 0;
        BYTE *pbData = DdeAccessData(hData, &cbData);
        if (pbData != NULL) {
            NoteConversationJob(hconv, TakePrintRequest(pbData, cbData));
            DdeUnaccessData(hData);
        } else {
            DiagError("DdeAccessData failed: error %d\n", (int)DdeGetLastError(s_idInst));
        }
        return (HDDEDATA)DDE_FACK;
    }

    case XTYP_REQUEST: {
        /* Only the job and printer status items are answered; any other
         * request still gets nothing. */
        HDDEDATA hAnswer = AnswerStatusRequest(s_idInst, hconv, hsz2, uFmt);
        return hAnswer != NULL ? hAnswer : AnswerPrinterRequest(s_idInst, hsz2, uFmt);
    }
    }
    return (HDDEDATA)0;
}

int TakePrintRequest(BYTE *pbData, DWORD cbData)
{
    s_nSubmittedQueue = s_nSubmittedEntry = 0;
    HandlePrintRequest((PRINTREQUEST *)pbData, cbData);
    /* A record too short to carry a result is refused as one of the wrong
     * size. */
    LONG nResult = PR_BAD_SIZE;
    if (cbData >= offsetof(PRINTREQUEST, nResult) + sizeof(LONG))
        memcpy(&nResult, pbData + offsetof(PRINTREQUEST, nResult), sizeof(LONG));
    return NoteJob(nResult, s_nSubmittedQueue, s_nSubmittedEntry);
}

/* The record is the client's: its size and texts are checked before use.
 * Data too short to hold nResult gets no result written at all. */
void HandlePrintRequest(PRINTREQUEST *pi, DWORD cbData)
{
    DebugMessage("Received XTYP_POKE data (%d bytes)\n", (int)cbData);
    if (pi == NULL)
        return;
    if (cbData < PRINTREQUEST_HEAD) {
        DiagError("Print request too short: %d bytes (s/b at least %d)\n",
                  (int)cbData, PRINTREQUEST_HEAD);
        if (cbData >= offsetof(PRINTREQUEST, nResult) + sizeof(pi->nResult))
            pi->nResult = PR_BAD_SIZE;
        return;
    }
    if (pi->nSize != PRINTREQUEST_SIZE_FIELD) {
        pi->nResult = PR_BAD_SIZE;
        DiagError("pi.nSize = %d (s/b %d)\n", (int)pi->nSize, PRINTREQUEST_SIZE_FIELD);
        return;
    }
    if (pi->cbLabelData > cbData - PRINTREQUEST_HEAD) {
        pi->nResult = PR_BAD_SIZE;
        DiagError("pi.cbLabelData = %d, but only %d bytes of label data received\n",
                  (int)pi->cbLabelData, (int)(cbData - PRINTREQUEST_HEAD));
        return;
    }

    /* A count no client can mean makes the request malformed: refused with
     * the code of a malformed record (1103, "nothing was done") before any
     * queue is looked up or made. */
    if (pi->nCopies < MIN_COPIES || pi->nCopies > MAX_COPIES) {
        pi->nResult = PR_BAD_SIZE;
        DiagError("pi.nCopies = %d (s/b %d to %d)\n", (int)pi->nCopies, MIN_COPIES, MAX_COPIES);
        return;
    }

    char szPortName[sizeof(pi->szPortName)];
    CopyField(szPortName, sizeof(szPortName), pi->szPortName, sizeof(pi->szPortName));
    int nQueue = FindQueue(szPortName, (int)pi->nPrinterType);
    if (nQueue == 0) {
        pi->nResult = PR_NO_QUEUE;
        return;
    }
    pi->nResult = PR_OK;
    SubmitRequest(nQueue, pi);
}

int FindQueue(const char *pszPortName, int nPrinterType)
{
    char szName[256];

    lstrcpynA(szName, pszPortName != NULL ? pszPortName : "", sizeof(szName));
    CharUpperA(szName);
    /* ORVCOMn is the family's alias of COMn. */
    if (strncmp(szName, "ORVCOM", 6) == 0)
        memmove(szName, szName + 3, strlen(szName + 3) + 1);
    /* One queue per device: queues are compared by the device's name. */
    CanonicalPortName(szName);
    if ((int)strlen(szName) > MAX_PORT_NAME) {
        DiagError("Port name too long (%d characters, at most %d): %s\n",
                  (int)strlen(szName), MAX_PORT_NAME, szName);
        return 0;
    }

    for (int i = 0; i < MAX_QUEUES; i++) {
        Queue *pQueue = g_apQueue[i];
        if (pQueue != NULL && strcmp(pQueue->szPort, szName) == 0 &&
            pQueue->nPrinterType == nPrinterType) {
            DebugMessage("Queue found for printer type %d on %s\n", nPrinterType, szName);
            return i + 1;
        }
    }

    int nSlot;
    for (nSlot = 0; nSlot < MAX_QUEUES; nSlot++) {
        if (g_apQueue[nSlot] == NULL) {
            g_apQueue[nSlot] = new (std::nothrow) Queue(szName, nPrinterType);
            if (g_apQueue[nSlot] != NULL)
                break;
        }
    }
    if (nSlot == MAX_QUEUES)
        return 0;

    DebugMessage("Creating queue for printer type %d on %s\n", nPrinterType, szName);
    Queue *pQueue = g_apQueue[nSlot];
    if (!pQueue->CreateQueue(nSlot)) {
        /* The list window is a child of the main window; one left behind
         * by a queue that is gone would never be shown or sized again. */
        if (pQueue->hwndList != NULL) {
            DestroyWindow(pQueue->hwndList);
            pQueue->hwndList = NULL;
        }
        delete pQueue;
        g_apQueue[nSlot] = NULL;
        return 0;
    }
    SelectQueue(nSlot + 1);
    AddQueueMenuItem(nSlot);
    return nSlot + 1;
}

/* Called only after HandlePrintRequest has checked that the label data lie
 * inside the received record. */
BOOL SubmitRequest(int nQueue, PRINTREQUEST *pi)
{
    if (nQueue < 1 || nQueue > MAX_QUEUES || g_apQueue[nQueue - 1] == NULL) {
        pi->nResult = PR_NO_QUEUE;
        return FALSE;
    }
    Queue *pQueue = g_apQueue[nQueue - 1];

    EnterCriticalSection(&g_csSubmit);
    /* The system's shared wait cursor is the same handle for the life of
     * the process; looking it up costs three calls into the window system,
     * so it is looked up once. */
    static HCURSOR s_hcurWait;
    if (s_hcurWait == NULL)
        s_hcurWait = LoadCursorA(NULL, (LPCSTR)IDC_WAIT);
    HCURSOR hcurOld = SetCursor(s_hcurWait);

    LABELHEADER lh;
    ZeroMemory(&lh, sizeof(lh));
    CopyField(lh.szJobName, sizeof(lh.szJobName), pi->szJobName, sizeof(pi->szJobName));
    CopyField(lh.szExtra, sizeof(lh.szExtra), pi->szExtra, sizeof(pi->szExtra));
    CopyField(lh.szLabelDesc, sizeof(lh.szLabelDesc), pi->szLabelDesc, sizeof(pi->szLabelDesc));
    lh.dwBaudRate = pi->dwBaudRate;
    lh.dwHandshake = pi->dwHandshake;
    lh.nCopies = (DWORD)pi->nCopies;
    lh.cbRecSize = 0;

    BOOL fOk = FALSE;
    int nTaken = 0;
    if (pi->cbLabelData == 0) {
        pi->nResult = PR_NO_DATA;
        DiagError("Print request without label data\n");
    } else {
        BOOL fBegun = pQueue->NewQueueEntry(&lh, &nTaken);
        /* A short write (a full disk) would commit a cut label and print
         * it: only the whole label data counts as written. */
        if (fBegun && pQueue->WriteQueue((BYTE *)pi + PRINTREQUEST_HEAD, pi->cbLabelData) ==
                          pi->cbLabelData) {
            fOk = pQueue->CommitQueueEntry(&lh);
        } else if (pQueue->pIStreamWrite != NULL) {
            /* Abandon the half-written entry so that the next request can
             * begin one. */
            pQueue->CommitQueueEntry(NULL);
        }
    }
    if (!fOk && pi->nResult == PR_OK)
        pi->nResult = PR_STORE_FAILED;
    s_nSubmittedQueue = nTaken != 0 ? nQueue : 0;
    s_nSubmittedEntry = nTaken;

    SetCursor(hcurOld);
    LeaveCriticalSection(&g_csSubmit);
    return fOk;
}
