/*
 * printerstate.cpp - a port's printer state on request: taken from the
 * spooler that holds the port, or found by a check on a thread of its own
 * while the port is closed; the ports' holders, so that a check and an I/O
 * thread never have one device open at once.
 */
#include <stdio.h>
#include <string.h>
#include "spool/printerstate.h"
#include "spool/spooler.h"
#include "ports/factory.h"
#include "ports/network.h"
#include "queue/queue.h"
#include "globals.h"

#define PORT_SLOTS          8       /* ports remembered: the queues' and a few asked for */
#define ANSWER_BOUND        1500    /* the wait for a status byte after the request */
#define ANSWER_POLL         20
#define CLAIM_POLL          20
#define DEFAULT_SERIAL_RATE 9600    /* a serial printer whose rate nothing has told */
#define REG_PRINTERS_KEY    "Orvel Label Printer\\Installed Printers"

typedef struct tagPORTSLOT {
    char    szPort[32];         /* "" = unused */
    LONG    cHolders;           /* I/O threads that have the port (two printer types) */
    BOOL    fChecking;          /* a check has the port */
    BOOL    fForClient;         /* the check was a client's question */
    BOOL    fUndelivered;       /* ps answers that client's next question */
    BOOL    fKnown;             /* ps holds a state */
    DWORD   dwKnownAt;          /* tick of that state */
    DWORD   dwRate;             /* serial: the rate it last passed its check at; 0 none */
    PRINTERSTATE ps;
} PORTSLOT;

/* What a check's thread gets: a copy, the queue may go meanwhile. */
typedef struct tagCHECKREQ {
    char    szPort[32];
    int     nPortType;
    int     nPrinterType;
    DWORD   dwRate;
    char    szLabelType[80];
} CHECKREQ;

/* The slots' lock: taken for a few reads and writes only, never around a
 * port call, a wait or a message. */
static struct PortLock {
    CRITICAL_SECTION cs;
    PortLock() { InitializeCriticalSection(&cs); }
    ~PortLock() { DeleteCriticalSection(&cs); }
} s_lock;
static PORTSLOT s_aSlots[PORT_SLOTS];
static volatile LONG s_cChecks;     /* check threads running */

/* In the spelling the queues use (CanonicalPortName: COM and LPT names by
 * their device), in any case: a printer name is found by Windows in any
 * case, and the USB names all reach the one configured device. */
static void CanonicalPort(const char *pszPort, char szOut[32])
{
    CopyField(szOut, 32, pszPort, (size_t)-1);
    CanonicalPortName(szOut);
    CharUpperA(szOut);
    if (PortTypeOfName(szOut, FALSE) == PORT_USB)
        szOut[3] = '\0';
}

BOOL IsSamePort(const char *pszPort1, const char *pszPort2)
{
    char sz1[32], sz2[32];
    CanonicalPort(pszPort1, sz1);
    CanonicalPort(pszPort2, sz2);
    return strcmp(sz1, sz2) == 0;
}

/* Under s_lock.  The port's slot, made when fCreate (an unused one, else
 * the one least recently told of that nothing holds). */
static PORTSLOT *FindSlot(const char *pszPort, BOOL fCreate)
{
    PORTSLOT *pFree = NULL;
    for (int i = 0; i < PORT_SLOTS; i++) {
        PORTSLOT *p = &s_aSlots[i];
        if (p->szPort[0] != '\0' && IsSamePort(p->szPort, pszPort))
            return p;
        if (p->cHolders != 0 || p->fChecking)
            continue;
        if (pFree == NULL || p->szPort[0] == '\0' ||
            (pFree->szPort[0] != '\0' && (LONG)(p->dwKnownAt - pFree->dwKnownAt) < 0))
            pFree = p;
    }
    if (!fCreate || pFree == NULL)
        return NULL;
    ZeroMemory(pFree, sizeof(*pFree));
    CanonicalPort(pszPort, pFree->szPort);
    return pFree;
}

static void SetState(PRINTERSTATE *pps, int nState, const char *pszText)
{
    pps->nState = nState;
    CopyField(pps->szText, sizeof(pps->szText),
              pszText != NULL ? pszText : GetResourceString(IDS_PS_FIRST + nState), (size_t)-1);
    /* One line, and no double blank where a label type was not known. */
    char *pszOut = pps->szText;
    for (const char *psz = pps->szText; *psz; psz++) {
        char ch = (*psz == '\r' || *psz == '\n' || *psz == '\t') ? ' ' : *psz;
        if (ch == ' ' && pszOut > pps->szText && pszOut[-1] == ' ')
            continue;
        *pszOut++ = ch;
    }
    *pszOut = '\0';
}

static void SetNotConnected(PRINTERSTATE *pps, const char *pszPort)
{
    SetState(pps, PS_NOT_CONNECTED,
             GetFormattedResourceString(IDS_PS_FIRST + PS_NOT_CONNECTED, pszPort));
}

void SpoolerPrinterState(Spooler *ps, PRINTERSTATE *pps)
{
    Queue *pq = ps->pQueue;
    if (ps->dwErrorStatus != 0) {
        char szText[sizeof(ps->szErrorText)];
        CopyField(szText, sizeof(szText), ps->szErrorText, sizeof(ps->szErrorText));
        SetState(pps, PS_ERROR, szText[0] != '\0' ? szText : NULL);
    } else if (ps->fNoAnswer) {
        SetState(pps, PS_NO_ANSWER, NULL);
    } else if (ps->fCopyInHand) {
        int nEntry = ps->nCurrentEntry, nCopies = 0, nPrinted = 0;
        EnterCriticalSection(&pq->csQueue);
        if (pq->pQueueList != NULL && nEntry > 0 && nEntry < pq->nQueueListSize) {
            nCopies = pq->pQueueList[nEntry].wCopies;
            nPrinted = pq->pQueueList[nEntry].wCopiesPrinted;
        }
        LeaveCriticalSection(&pq->csQueue);
        SetState(pps, PS_PRINTING,
                 GetFormattedResourceString(IDS_PS_PRINTING_COPY, nEntry,
                                            nPrinted < nCopies ? nPrinted + 1 : nCopies,
                                            nCopies));
    } else if (!ps->fPortOpen) {
        SetNotConnected(pps, pq->szPort);
    } else {
        SetState(pps, pq->nPortType == PORT_PARALLEL ? PS_NO_BACKCHANNEL : PS_READY, NULL);
    }
}

/* The spooler of a queue on the port that holds the port now, or NULL.
 * Main thread (queues are made and destroyed there). */
static Spooler *HoldingSpooler(const char *pszPort)
{
    for (int i = 0; i < MAX_QUEUES; i++) {
        Queue *pq = g_apQueue[i];
        if (pq == NULL || pq->pSpooler == NULL || !IsSamePort(pq->szPort, pszPort))
            continue;
        Spooler *ps = pq->pSpooler;
        if (ps->fPortOpen || ps->fCopyInHand)
            return ps;
    }
    return NULL;
}

static Queue *QueueOnPort(const char *pszPort)
{
    for (int i = 0; i < MAX_QUEUES; i++) {
        if (g_apQueue[i] != NULL && IsSamePort(g_apQueue[i]->szPort, pszPort))
            return g_apQueue[i];
    }
    return NULL;
}

/* The first status byte the printer sends within the bound. */
static BOOL ReadAnswer(PrinterInterface *pif, BYTE *pbStatus)
{
    DWORD dwStart = GetTickCount();
    do {
        BYTE ab[16];
        DWORD cb = 0;
        pif->Read(ab, sizeof(ab), &cb);
        for (DWORD i = 0; i < cb && i < sizeof(ab); i++) {
            if (IsStatusByte(ab[i])) {
                *pbStatus = ab[i];
                return TRUE;
            }
        }
        if (cb == 0)
            Sleep(ANSWER_POLL);
    } while (GetTickCount() - dwStart < ANSWER_BOUND);
    return FALSE;
}

/* Opens the port, asks the printer once, closes the port.  A serial
 * printer that does not answer at the rate it was last seen at is looked
 * for at every rate (no box), then asked there. */
static void CheckPort(const CHECKREQ *pr, PRINTERSTATE *pps)
{
    if (pr->nPortType == PORT_NETWORK) {
        char szText[400];
        int nState = QueryNetworkPrinter(pr->szPort, szText, sizeof(szText));
        SetState(pps, nState, szText);
        return;
    }

    DWORD dwErrorStatus = 0;
    PortConfig cfg;
    ZeroMemory(&cfg, sizeof(cfg));
    CopyField(cfg.szPortName, sizeof(cfg.szPortName), pr->szPort, (size_t)-1);
    cfg.nPortType = pr->nPortType;
    cfg.nPrinterType = pr->nPrinterType;
    cfg.dwBaudRate = pr->dwRate;
    cfg.dwHandshake = 0;
    cfg.pdwErrorStatus = &dwErrorStatus;
    cfg.fStateOnly = TRUE;

    PrinterInterface *pif = g_pfnCreatePrinterInterface(&cfg);
    DWORD dwError = 0;
    if (pif == NULL || !pif->OpenORV(&dwError)) {
        DiagInfo("Printer state: %s cannot be opened (error %d)\n", pr->szPort, (int)dwError);
        SetNotConnected(pps, pr->szPort);
    } else if (pr->nPortType == PORT_PARALLEL) {
        SetState(pps, PS_NO_BACKCHANNEL, NULL);
    } else {
        /* The USB port asked at its open already. */
        if (pr->nPortType == PORT_SERIAL)
            pif->RequestStatus();
        BYTE b = 0;
        BOOL fAnswered = ReadAnswer(pif, &b);
        if (!fAnswered && pr->nPortType == PORT_SERIAL && pif->CheckPrinter()) {
            pif->RequestStatus();
            fAnswered = ReadAnswer(pif, &b);
        }
        if (!fAnswered) {
            SetState(pps, PS_NO_ANSWER, NULL);
        } else {
            char szText[400];
            DebugMessage("Printer state: %s answers 0x%02X\n", pr->szPort, b);
            if (DecodeStatusByte(b, pr->szLabelType, szText, sizeof(szText)) != 0)
                SetState(pps, PS_ERROR, szText);
            else
                SetState(pps, PS_READY, NULL);
        }
    }
    if (pif != NULL) {
        pif->Close();
        delete pif;
    }
}

static DWORD WINAPI CheckThread(LPVOID pv)
{
    CHECKREQ *pr = (CHECKREQ *)pv;
    PRINTERSTATE ps;
    CheckPort(pr, &ps);
    DiagInfo("Printer state of %s: %d %s\n", pr->szPort, ps.nState, ps.szText);

    EnterCriticalSection(&s_lock.cs);
    PORTSLOT *p = FindSlot(pr->szPort, FALSE);
    if (p != NULL) {
        p->ps = ps;
        p->fKnown = TRUE;
        p->dwKnownAt = GetTickCount();
        p->fUndelivered = p->fForClient;
        p->fChecking = FALSE;
    }
    LeaveCriticalSection(&s_lock.cs);
    LocalFree(pr);
    if (g_hwndMain != NULL)
        PostMessageA(g_hwndMain, WM_PRINTER_STATE, 0, 0);
    InterlockedDecrement(&s_cChecks);
    return 0;
}

/* Under s_lock, with the slot's port free: the check starts. */
static BOOL StartCheck(PORTSLOT *p, const char *pszPort, int nPrinterType, BOOL fForClient)
{
    int nPortType = PortTypeOfName(pszPort, FALSE);
    if (nPortType == PORT_INVALID)
        return FALSE;
    CHECKREQ *pr = (CHECKREQ *)LocalAlloc(LPTR, sizeof(CHECKREQ));
    if (pr == NULL)
        return FALSE;
    CopyField(pr->szPort, sizeof(pr->szPort), pszPort, (size_t)-1);
    pr->nPortType = nPortType;
    pr->nPrinterType = nPrinterType;
    pr->dwRate = p->dwRate != 0 ? p->dwRate : DEFAULT_SERIAL_RATE;
    Queue *pq = QueueOnPort(pszPort);
    if (pq != NULL)
        CopyField(pr->szLabelType, sizeof(pr->szLabelType), pq->szLabelType,
                  sizeof(pq->szLabelType));

    DebugMessage("Printer state: checking %s\n", pszPort);
    p->fChecking = TRUE;
    p->fForClient = fForClient;
    p->fUndelivered = FALSE;
    InterlockedIncrement(&s_cChecks);
    HANDLE h = CreateThread(NULL, 0, CheckThread, pr, 0, NULL);
    if (h == NULL) {
        DiagError("Printer state: no thread to check %s: %d\n", pszPort, (int)GetLastError());
        p->fChecking = FALSE;
        InterlockedDecrement(&s_cChecks);
        LocalFree(pr);
        return FALSE;
    }
    CloseHandle(h);
    return TRUE;
}

void GetPrinterState(const char *pszPort, int nPrinterType, int nQuestion, PRINTERSTATE *pps)
{
    if (PortTypeOfName(pszPort, FALSE) == PORT_INVALID) {
        SetNotConnected(pps, pszPort);
        return;
    }
    Spooler *ps = HoldingSpooler(pszPort);
    if (ps != NULL) {
        SpoolerPrinterState(ps, pps);
        return;
    }
    Queue *pq = QueueOnPort(pszPort);
    if (pq != NULL)
        nPrinterType = pq->nPrinterType;

    EnterCriticalSection(&s_lock.cs);
    PORTSLOT *p = FindSlot(pszPort, nQuestion != PSQ_SHOW);
    if (p == NULL) {
        SetState(pps, PS_NOT_CHECKED, NULL);
    } else if (p->fChecking || p->cHolders != 0) {
        /* The I/O thread opening the port for a job checks the printer
         * itself. */
        SetState(pps, PS_CHECKING, NULL);
    } else if (nQuestion == PSQ_ASK && p->fUndelivered &&
               GetTickCount() - p->dwKnownAt < PS_KEPT_FOR_CLIENT) {
        p->fUndelivered = FALSE;
        *pps = p->ps;
    } else if (nQuestion != PSQ_SHOW &&
               StartCheck(p, pszPort, nPrinterType, nQuestion == PSQ_ASK)) {
        SetState(pps, PS_CHECKING, NULL);
    } else if (p->fKnown) {
        *pps = p->ps;
    } else {
        SetState(pps, PS_NOT_CHECKED, NULL);
    }
    LeaveCriticalSection(&s_lock.cs);
}

static BOOL AddPort(char aszPorts[][32], int *pn, int nMax, const char *pszPort)
{
    if (pszPort[0] == '\0' || PortTypeOfName(pszPort, FALSE) == PORT_INVALID)
        return FALSE;
    for (int i = 0; i < *pn; i++) {
        if (IsSamePort(aszPorts[i], pszPort))
            return FALSE;
    }
    if (*pn >= nMax)
        return FALSE;
    CopyField(aszPorts[(*pn)++], 32, pszPort, (size_t)-1);
    return TRUE;
}

int ListPrinterPorts(char aszPorts[][32], int nMax)
{
    int n = 0;
    for (int i = 0; i < MAX_QUEUES; i++) {
        if (g_apQueue[i] != NULL)
            AddPort(aszPorts, &n, nMax, g_apQueue[i]->szPort);
    }
    /* A printer used before has a key "<printer>, <port>" for its label
     * type; the port is what follows the last ", ". */
    char szKey[256];
    for (DWORD i = 0; EnumTamRegKey(REG_PRINTERS_KEY, i, szKey, sizeof(szKey)); i++) {
        const char *pszComma = NULL;
        for (const char *psz = szKey; (psz = strstr(psz, ", ")) != NULL; psz += 2)
            pszComma = psz;
        if (pszComma != NULL)
            AddPort(aszPorts, &n, nMax, pszComma + 2);
    }
    char szDevice[MAX_PATH];
    if (GetTamRegValue(ORV_REG_KEY_USB, ORV_REG_USB_OUTPUT, szDevice, sizeof(szDevice), NULL))
        AddPort(aszPorts, &n, nMax, "USB");
    return n;
}

void ClaimPrinterPort(Spooler *ps)
{
    const char *pszPort = ps->pQueue->szPort;
    DWORD dwStart = GetTickCount();
    BOOL fWaited = FALSE;
    for (;;) {
        EnterCriticalSection(&s_lock.cs);
        PORTSLOT *p = FindSlot(pszPort, TRUE);
        BOOL fFree = p == NULL || !p->fChecking;
        /* A check that overruns its bound (it never should) does not keep
         * a job from its printer for longer. */
        if (fFree || GetTickCount() - dwStart >= PS_CHECK_BOUND || ps->Stopping()) {
            if (p != NULL)
                p->cHolders++;
            LeaveCriticalSection(&s_lock.cs);
            ps->fPortClaimed = p != NULL;
            if (!fFree)
                DiagError("A printer check still holds %s; the port is opened anyway\n", pszPort);
            else if (fWaited)
                DebugMessage("%s: the printer check has ended\n", pszPort);
            return;
        }
        LeaveCriticalSection(&s_lock.cs);
        if (!fWaited)
            DebugMessage("%s: waiting for the printer check to end\n", pszPort);
        fWaited = TRUE;
        HANDLE ah[2] = { ps->hevTerminate, ps->hevAbort };
        WaitForMultipleObjects(ps->hevAbort != NULL ? 2 : 1, ah, FALSE, CLAIM_POLL);
    }
}

void ReleasePrinterPort(Spooler *ps, const PRINTERSTATE *pLast)
{
    if (!ps->fPortClaimed)
        return;
    PRINTERSTATE st;
    if (pLast != NULL) {
        st = *pLast;
        /* The copy in hand said "printing"; with the port closed the
         * printer is ready as far as anyone knows. */
        if (st.nState == PS_PRINTING)
            SetState(&st, ps->pQueue->nPortType == PORT_PARALLEL ? PS_NO_BACKCHANNEL : PS_READY,
                     NULL);
    }
    EnterCriticalSection(&s_lock.cs);
    PORTSLOT *p = FindSlot(ps->pQueue->szPort, FALSE);
    if (p != NULL) {
        if (p->cHolders > 0)
            p->cHolders--;
        p->fKnown = pLast != NULL;
        if (pLast != NULL) {
            p->ps = st;
            p->dwKnownAt = GetTickCount();
        }
    }
    LeaveCriticalSection(&s_lock.cs);
    ps->fPortClaimed = FALSE;
    if (g_hwndMain != NULL)
        PostMessageA(g_hwndMain, WM_PRINTER_STATE, 0, 0);
}

void NotePrinterRate(const char *pszPort, DWORD dwRate)
{
    EnterCriticalSection(&s_lock.cs);
    PORTSLOT *p = FindSlot(pszPort, TRUE);
    if (p != NULL)
        p->dwRate = dwRate;
    LeaveCriticalSection(&s_lock.cs);
}

void ResetPrinterStates(void)
{
    while (s_cChecks != 0)
        Sleep(10);
    EnterCriticalSection(&s_lock.cs);
    ZeroMemory(s_aSlots, sizeof(s_aSlots));
    LeaveCriticalSection(&s_lock.cs);
}
