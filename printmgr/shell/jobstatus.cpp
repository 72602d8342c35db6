/*
 * jobstatus.cpp - how a job stands, for clients that ask.
 *
 * DDE copies a poked record into the server, so the result code the
 * intake writes never reaches the client.  A client that wants to know
 * more asks on the same conversation with a request (XTYP_REQUEST,
 * CF_TEXT) for one of the items
 *
 *     Status          the last job poked in this conversation
 *     Status <n>      job number n (from an earlier answer)
 *
 * and gets one line of text, "<n> <state>[ <detail>]":
 *
 *     <n> waiting                 stored, no copy begun yet
 *     <n> printing <k> of <m>     copy k of m on its way to the printer
 *     <n> printed <m> of <m>      every copy printed
 *     <n> error <text>            the job is in error: for the copy being printed the
 *                                 printer's error as the error box shows it, for
 *                                 another entry what is known of its own failure
 *     <n> cancelled               printing cancelled or the job deleted
 *     <n> refused <code>          the poke's result code (1102, 1103, 1106, 1108)
 *     <n> unknown                 no such job, or no longer known
 *
 * Every poke is given a job number, from 1 upwards, whatever its result.
 * The last JOB_HISTORY of them are remembered; an older one, one whose
 * entry number has been taken by a later job, and one whose queue has been
 * cleared since are "unknown".  Clients that never ask see no change: the
 * poke is handled and answered exactly as before, and any other request
 * still gets nothing.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "shell/shell.h"
#include "queue/queue.h"

#define JOB_HISTORY     256     /* jobs remembered */
#define CONV_SLOTS      32      /* conversations remembered */
#define STATUS_ITEM     "Status"

typedef struct tagJOBREC {
    int     nJob;               /* 0 = slot unused */
    int     nQueue;             /* 1..4; 0 when refused or forgotten */
    int     nEntry;
    LONG    nResult;
} JOBREC;

/* The service is told of no connection or disconnection (the intake skips
 * every notification), so a conversation is known by its handle together
 * with the client's DDE window, which a later conversation does not share;
 * the least recently used slot is taken over. */
typedef struct tagCONVREC {
    HCONV   hconv;
    HWND    hwndPartner;
    int     nJob;
    DWORD   dwUsed;
} CONVREC;

static JOBREC  s_aJobs[JOB_HISTORY];
static CONVREC s_aConvs[CONV_SLOTS];
static int     s_nLastJob;
static DWORD   s_dwConvClock;

static JOBREC *FindJob(int nJob)
{
    if (nJob <= 0)
        return NULL;
    JOBREC *pjr = &s_aJobs[nJob % JOB_HISTORY];
    return pjr->nJob == nJob ? pjr : NULL;
}

int NoteJob(LONG nResult, int nQueue, int nEntry)
{
    if (s_nLastJob == 0x7FFFFFFF)
        s_nLastJob = 0;
    int nJob = ++s_nLastJob;
    /* A job whose entry number went to this one is gone. */
    if (nQueue != 0) {
        for (int i = 0; i < JOB_HISTORY; i++) {
            if (s_aJobs[i].nQueue == nQueue && s_aJobs[i].nEntry == nEntry)
                s_aJobs[i].nQueue = 0;
        }
    }
    JOBREC *pjr = &s_aJobs[nJob % JOB_HISTORY];
    pjr->nJob = nJob;
    pjr->nQueue = nResult == PR_OK ? nQueue : 0;
    pjr->nEntry = nResult == PR_OK ? nEntry : 0;
    pjr->nResult = nResult;
    return nJob;
}

void ForgetJobs(void)
{
    ZeroMemory(s_aJobs, sizeof(s_aJobs));
    ZeroMemory(s_aConvs, sizeof(s_aConvs));
    s_nLastJob = 0;
    s_dwConvClock = 0;
}

static CONVREC *FindConv(HCONV hconv, HWND hwndPartner, BOOL fCreate)
{
    CONVREC *pcrOldest = &s_aConvs[0];
    for (int i = 0; i < CONV_SLOTS; i++) {
        CONVREC *pcr = &s_aConvs[i];
        if (pcr->hconv == hconv && pcr->hwndPartner == hwndPartner) {
            pcr->dwUsed = ++s_dwConvClock;
            return pcr;
        }
        if (pcr->dwUsed < pcrOldest->dwUsed)
            pcrOldest = pcr;
    }
    if (!fCreate)
        return NULL;
    pcrOldest->hconv = hconv;
    pcrOldest->hwndPartner = hwndPartner;
    pcrOldest->nJob = 0;
    pcrOldest->dwUsed = ++s_dwConvClock;
    return pcrOldest;
}

static HWND PartnerOf(HCONV hconv)
{
    CONVINFO ci;
    ZeroMemory(&ci, sizeof(ci));
    ci.cb = sizeof(ci);
    if (hconv == NULL || DdeQueryConvInfo(hconv, QID_SYNC, &ci) == 0)
        return NULL;
    return ci.hwndPartner;
}

void NoteConversationJob(HCONV hconv, int nJob)
{
    FindConv(hconv, PartnerOf(hconv), TRUE)->nJob = nJob;
}

int JobOfConversation(HCONV hconv)
{
    CONVREC *pcr = FindConv(hconv, PartnerOf(hconv), FALSE);
    return pcr != NULL ? pcr->nJob : 0;
}

static BOOL OnList(const Queue *pq, WORD wHead, int nEntry)
{
    for (int n = wHead; n != 0; n = pq->pQueueList[n].wNext) {
        if (n == nEntry)
            return TRUE;
    }
    return FALSE;
}

/* One line, blanks for line ends: the error box's text may be set in
 * several lines. */
static void OneLine(char *psz)
{
    for (; *psz; psz++) {
        if (*psz == '\r' || *psz == '\n' || *psz == '\t')
            *psz = ' ';
    }
}

BOOL FormatJobStatus(int nJob, char *pszText, size_t cchText)
{
    if (pszText == NULL || cchText == 0)
        return FALSE;
    JOBREC *pjr = FindJob(nJob);
    if (pjr == NULL || (pjr->nResult == PR_OK && pjr->nQueue == 0)) {
        snprintf(pszText, cchText, "%d unknown", nJob > 0 ? nJob : 0);
        return TRUE;
    }
    if (pjr->nResult != PR_OK) {
        snprintf(pszText, cchText, "%d refused %ld", nJob, (long)pjr->nResult);
        return TRUE;
    }

    Queue *pq = pjr->nQueue >= 1 && pjr->nQueue <= MAX_QUEUES ? g_apQueue[pjr->nQueue - 1] : NULL;
    BOOL fKnown = FALSE;
    QUEUEENTRY qe;
    ZeroMemory(&qe, sizeof(qe));
    if (pq != NULL) {
        /* The submission lock first, then the queue's: the order every
         * path that takes both keeps. */
        if (g_fSubmitLockInit)
            EnterCriticalSection(&g_csSubmit);
        EnterCriticalSection(&pq->csQueue);
        int n = pjr->nEntry;
        if (pq->pQueueList != NULL && n > 0 && n < pq->nQueueListSize &&
            (OnList(pq, pq->wActiveHead, n) || OnList(pq, pq->wDoneHead, n) ||
             OnList(pq, pq->wFreeHead, n))) {
            qe = pq->pQueueList[n];
            fKnown = TRUE;
        }
        LeaveCriticalSection(&pq->csQueue);
        if (g_fSubmitLockInit)
            LeaveCriticalSection(&g_csSubmit);
    }
    if (!fKnown) {
        /* Cleared from its queue since. */
        snprintf(pszText, cchText, "%d unknown", nJob);
        return TRUE;
    }

    /* The error box belongs to this (the main) thread: reading it is a
     * direct call.  It shows while the printer reports an error for the
     * copy being printed.  Its text stays after the box's own button hid
     * it, until the error ends or the cancel is carried out (both empty
     * it): an entry still in error is answered with that text, not with
     * the poorer one of its row, so that a client following the job keeps
     * the printer's own words to the end.
     *
     * The box is about the copy in the printer only.  Another entry in
     * error is answered with its own failure: a printer's error belongs to
     * the copy being printed and ends with it (cleared, or cancelled with
     * the queue's other entries), so an entry left in error away from the
     * printer is one whose data could not be read back from the store. */
    char szError[512];
    szError[0] = '\0';
    BOOL fInPrinter = pq->EntryInPrinter() == pjr->nEntry;
    BOOL fBoxShown = fInPrinter && pq->hwndErrorBox != NULL && IsWindowVisible(pq->hwndErrorBox);
    if (fInPrinter && pq->hwndErrorBox != NULL)
        GetDlgItemTextA(pq->hwndErrorBox, IDC_ERRORTEXT, szError, sizeof(szError));
    else if (qe.wStatus == QE_ERROR)
        CopyField(szError, sizeof(szError), GetResourceString(IDS_READ_FAILED), (size_t)-1);
    OneLine(szError);

    int nCopies = qe.wCopies;
    int nPrinted = qe.wCopiesPrinted;
    switch (qe.wStatus) {
    case QE_CANCELLED:
        snprintf(pszText, cchText, "%d cancelled", nJob);
        break;
    case QE_PRINTED:
        snprintf(pszText, cchText, "%d printed %d of %d", nJob, nPrinted, nCopies);
        break;
    case QE_LABELERROR:
    case QE_ERROR:
        if (szError[0] == '\0')
            CopyField(szError, sizeof(szError), GetResourceString(StatusTextId(qe.wStatus)),
                      (size_t)-1);
        snprintf(pszText, cchText, "%d error %s", nJob, szError);
        break;
    case QE_PRINTING:
        if (fBoxShown && szError[0] != '\0') {
            snprintf(pszText, cchText, "%d error %s", nJob, szError);
            break;
        }
        snprintf(pszText, cchText, "%d printing %d of %d", nJob,
                 nPrinted < nCopies ? nPrinted + 1 : nCopies, nCopies);
        break;
    default:
        /* Queued, being received, or held for a label change. */
        if (nPrinted > 0 && nPrinted < nCopies)
            snprintf(pszText, cchText, "%d printing %d of %d", nJob, nPrinted + 1, nCopies);
        else
            snprintf(pszText, cchText, "%d waiting", nJob);
        break;
    }
    return TRUE;
}

/* "Status" or "Status <n>", any case; 0 when the item is none of these,
 * -1 for the conversation's last job. */
static int ParseStatusItem(const char *pszItem, int *pnJob)
{
    size_t cch = strlen(STATUS_ITEM);
    if (_strnicmp(pszItem, STATUS_ITEM, cch) != 0)
        return 0;
    const char *psz = pszItem + cch;
    if (*psz == '\0') {
        *pnJob = -1;
        return 1;
    }
    if (*psz != ' ')
        return 0;
    while (*psz == ' ')
        psz++;
    /* Digits only, and no more than a job number holds: strtol's long is
     * 32 bits here, so a longer number would come back as the largest one
     * and name some other job. */
    LONG n = 0;
    const char *pszDigits = psz;
    for (; *psz >= '0' && *psz <= '9'; psz++) {
        if (n > (0x7FFFFFFF - (*psz - '0')) / 10) {
            n = 0;
            break;
        }
        n = n * 10 + (*psz - '0');
    }
    if (psz == pszDigits || *psz != '\0')
        n = 0;          /* answered as an unknown job */
    *pnJob = (int)n;
    return 1;
}

HDDEDATA AnswerStatusRequest(DWORD idInst, HCONV hconv, HSZ hszItem, UINT uFmt)
{
    char szItem[64];
    if (uFmt != CF_TEXT ||
        DdeQueryStringA(idInst, hszItem, szItem, sizeof(szItem), CP_WINANSI) == 0)
        return NULL;
    int nJob = 0;
    if (!ParseStatusItem(szItem, &nJob))
        return NULL;
    if (nJob < 0)
        nJob = JobOfConversation(hconv);

    char szText[600];
    FormatJobStatus(nJob, szText, sizeof(szText));
    DebugMessage("Status request '%s': %s\n", szItem, szText);
    return DdeCreateDataHandle(idInst, (BYTE *)szText, (DWORD)strlen(szText) + 1, 0,
                               hszItem, CF_TEXT, 0);
}
