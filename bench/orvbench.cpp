/*
 * orvbench.cpp - the Windows side of the benchmark: a DDE client that pokes
 * print requests and times them with QueryPerformanceCounter, a bare DDE
 * server that only acknowledges (the intake baseline), a raw port writer (the
 * throughput baseline) and a reader of the FIFO behind a port, so that every
 * time is taken with one clock in one process.
 *
 *   orvbench serve SERVICE [PORT]          bare server; with PORT it writes
 *                                          each poked label to that open port;
 *                                          a CF_TEXT request of any item is
 *                                          answered "0 Ready"
 *   orvbench ask SERVICE ITEM              one CF_TEXT request of ITEM on a
 *                                          conversation of its own, as a
 *                                          client that asks once does
 *   orvbench stop SERVICE                  ends a bare server
 *   orvbench shape SERVICE FILE            a bare server that also makes, per
 *                                          poke, the calls every intake of the
 *                                          print manager's shape makes around
 *                                          storing a job: the wait cursor set
 *                                          and put back, the entry's stream in
 *                                          a compound file FILE, a semaphore
 *                                          released to a worker thread whose
 *                                          idle beat is sent back to the
 *                                          window (the least work an intake of
 *                                          this shape does)
 *   orvbench poke SERVICE PORT COUNT SIZE COPIES OUTFILE [hold]
 *                                          COUNT pokes, one time (ms) a line;
 *                                          "hold": the client stays, idle and
 *                                          connected, until its standard
 *                                          input ends, so that its own exit
 *                                          falls outside what its caller
 *                                          times on the same processor
 *   orvbench latency SERVICE PORT FIFO COUNT SIZE OUTFILE
 *                                          poke -> first byte at FIFO (ms)
 *   orvbench lpt SERVICE PORT FIFO SIZE COPIES
 *                                          one job of COPIES copies, timed to
 *                                          its last byte at FIFO
 *   orvbench raw PORT FIFO SIZE COPIES [port]
 *                                          the same bytes written straight to
 *                                          PORT, 100 bytes a WriteFile; "port":
 *                                          PORT opened overlapped and each
 *                                          piece the port's own bounded write
 *   orvbench rawapart PORT FIFO SIZE COPIES
 *                                          the same, written by a second
 *                                          process ("rawchild"), so that the
 *                                          reader is apart from the writer as
 *                                          the print manager's reader is
 *   orvbench write DEVICE SIZE COPIES [bounded|port]
 *                                          the label of a one-poke "poke" run
 *                                          written to DEVICE (a USB device
 *                                          path) as the support library opens
 *                                          it, 100 bytes a WriteFile; whoever
 *                                          reads the device times it.
 *                                          "bounded": each piece an overlapped
 *                                          write with a bounded wait; "port":
 *                                          each piece the port's own bounded
 *                                          write (devio.cpp), nothing else
 *   orvbench floor                         what single calls cost here (the
 *                                          floor under the figures above)
 *   orvbench handoff PORT FIFO SIZE COPIES JOBS
 *                                          the print manager's hand-over of a
 *                                          copy between its threads, nothing
 *                                          else: throughput and first byte
 *   orvbench coldstart ORVSEND FIFO SIZE
 *                                          orvsend.exe to a print manager that
 *                                          does not run (it starts the one
 *                                          beside it), timed to the label's
 *                                          last byte at FIFO (LPT1); the print
 *                                          manager is closed afterwards
 *   orvbench coldbare SERVICE PORT FIFO SIZE
 *                                          the baseline: a bare server started,
 *                                          waited for until it serves, and
 *                                          poked, to the last byte at FIFO
 *   orvbench startup PROGRAM SERVICE       a program's start until its DDE
 *                                          service answers (then closed)
 *   orvbench store FILE COUNT SECTOR [mapped]
 *                                          COUNT 1 KB streams written into a
 *                                          compound file of SECTOR-byte sectors
 *                                          in name order, nothing else: the
 *                                          per-stream cost at the start and end;
 *                                          "mapped": the file opened as the
 *                                          queue store opens it (over a view)
 *
 * Every mode checks what it timed: a poke must be acknowledged, and the
 * bytes at the FIFO must be exactly the label data, copy after copy.
 * Results go to stdout as "key=value" lines.
 */
#include <windows.h>
#include <ddeml.h>
#include <objbase.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "ports/devio.h"
#include "queue/lockbytes.h"
#include "queue/splitkeys.h"

#define REC_HEAD            590
#define REC_SIZE_FIELD      566
#define OFS_SIZE            0
#define OFS_JOBNAME         4
#define OFS_COPIES          56
#define OFS_LABELDATA_LEN   68
#define OFS_PRINTERTYPE     286
#define OFS_BAUDRATE        290
#define OFS_PORTNAME        310
#define OFS_LABELDESC       164
#define POKE_TIMEOUT        60000
#define PIECE               100
#define SERVER_CLASS        "OrvBenchServer"

static LARGE_INTEGER s_liFreq;

static LONGLONG Now()
{
    LARGE_INTEGER li;
    QueryPerformanceCounter(&li);
    return li.QuadPart;
}

static double Ms(LONGLONG dt)
{
    return (double)dt * 1000.0 / (double)s_liFreq.QuadPart;
}

/* Label byte i of job j: differs from job to job, so a mixed-up or repeated
 * job is seen at the reader. */
static BYTE Pattern(DWORD i, DWORD j)
{
    return (BYTE)(i * 31u + j * 7u + 1u);
}

static void PutLong(BYTE *pb, size_t ofs, DWORD dw)
{
    memcpy(pb + ofs, &dw, 4);
}

static BYTE *MakeRecord(const char *pszPort, DWORD cbLabel, DWORD nCopies, DWORD nJob)
{
    BYTE *pb = (BYTE *)calloc(1, REC_HEAD + cbLabel);
    if (pb == NULL)
        return NULL;
    char szJob[52];
    _snprintf(szJob, sizeof(szJob), "bench %lu", (unsigned long)nJob);
    szJob[sizeof(szJob) - 1] = '\0';
    PutLong(pb, OFS_SIZE, REC_SIZE_FIELD);
    memcpy(pb + OFS_JOBNAME, szJob, strlen(szJob));
    PutLong(pb, OFS_COPIES, nCopies);
    PutLong(pb, OFS_LABELDATA_LEN, cbLabel);
    PutLong(pb, OFS_PRINTERTYPE, 1);
    PutLong(pb, OFS_BAUDRATE, 9600);
    memcpy(pb + OFS_PORTNAME, pszPort, strlen(pszPort));
    for (DWORD i = 0; i < cbLabel; i++)
        pb[REC_HEAD + i] = Pattern(i, nJob);
    return pb;
}

static void SetJob(BYTE *pb, DWORD cbLabel, DWORD nJob)
{
    char szJob[52];
    memset(szJob, 0, sizeof(szJob));
    _snprintf(szJob, sizeof(szJob) - 1, "bench %lu", (unsigned long)nJob);
    memcpy(pb + OFS_JOBNAME, szJob, sizeof(szJob));
    for (DWORD i = 0; i < cbLabel; i++)
        pb[REC_HEAD + i] = Pattern(i, nJob);
}

static HANDLE StartProgram(const char *pszCmd);

/* ---- the FIFO reader ---------------------------------------------------- */

/* One expected job at a time: nCopies copies of cbLabel bytes of job nJob.
 * The reader notes when the first and the last byte came and whether every
 * byte was the expected one. */
typedef struct tagREADER {
    HANDLE  hFifo;
    volatile LONG fArmed;   /* a job is expected */
    HANDLE  hevDone;        /* its last byte came (or a wrong byte) */
    DWORD   cbLabel, nCopies, nJob;
    volatile LONGLONG tFirst, tLast;
    volatile DWORD cbSeen;
    volatile BOOL fBad;
    volatile DWORD cbStray;  /* bytes that came while nothing was expected */
} READER;

static DWORD WINAPI ReaderThread(LPVOID pv)
{
    READER *pr = (READER *)pv;
    static BYTE ab[65536];
    for (;;) {
        DWORD cb = 0;
        if (!ReadFile(pr->hFifo, ab, sizeof(ab), &cb, NULL) || cb == 0) {
            Sleep(1);
            continue;
        }
        LONGLONG t = Now();
        DWORD i = 0;
        while (i < cb) {
            /* A flag, not an event: looking at an event is a call into the
             * wineserver, which for every small read would slow the reader
             * below the writer it measures. */
            if (!pr->fArmed) {
                pr->cbStray += cb - i;
                break;
            }
            DWORD cbTotal = pr->cbLabel * pr->nCopies;
            if (pr->cbSeen == 0)
                pr->tFirst = t;
            for (; i < cb && pr->cbSeen < cbTotal; i++, pr->cbSeen++)
                if (ab[i] != Pattern(pr->cbSeen % pr->cbLabel, pr->nJob))
                    pr->fBad = TRUE;
            if (pr->cbSeen == cbTotal) {
                pr->tLast = t;
                InterlockedExchange(&pr->fArmed, FALSE);
                SetEvent(pr->hevDone);
            }
        }
    }
    return 0;
}

static READER *StartReader(const char *pszFifo)
{
    static READER r;
    /* Read and write: an open for reading only would wait for a writer
     * (and end at every close of the port); this one never does. */
    r.hFifo = CreateFileA(pszFifo, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          NULL, OPEN_EXISTING, 0, NULL);
    if (r.hFifo == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "orvbench: cannot open %s (error %lu)\n", pszFifo, GetLastError());
        return NULL;
    }
    r.hevDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    CreateThread(NULL, 0, ReaderThread, &r, 0, NULL);
    return &r;
}

static void Expect(READER *pr, DWORD cbLabel, DWORD nCopies, DWORD nJob)
{
    pr->cbLabel = cbLabel;
    pr->nCopies = nCopies;
    pr->nJob = nJob;
    pr->cbSeen = 0;
    pr->fBad = FALSE;
    pr->tFirst = pr->tLast = 0;
    ResetEvent(pr->hevDone);
    InterlockedExchange(&pr->fArmed, TRUE);
}

static BOOL WaitJob(READER *pr, DWORD dwTimeout)
{
    if (WaitForSingleObject(pr->hevDone, dwTimeout) != WAIT_OBJECT_0) {
        fprintf(stderr, "orvbench: only %lu of %lu bytes came\n",
                (unsigned long)pr->cbSeen, (unsigned long)(pr->cbLabel * pr->nCopies));
        return FALSE;
    }
    if (pr->fBad)
        fprintf(stderr, "orvbench: the bytes at the reader differ from the label data\n");
    return !pr->fBad;
}

/* The reader's figures for a job it saw whole since t0; the exit code. */
static int PrintThroughput(const READER *pr, LONGLONG t0)
{
    double dSec = Ms(pr->tLast - t0) / 1000.0;
    double dStream = Ms(pr->tLast - pr->tFirst) / 1000.0;
    printf("bytes_exact=%lu\nseconds=%.4f\nmbps=%.4f\n", (unsigned long)pr->cbSeen, dSec,
           pr->cbSeen / dSec / 1e6);
    /* From the first byte on: the port's rate without what comes before. */
    printf("first_ms=%.4f\nstream_mbps=%.4f\n", Ms(pr->tFirst - t0),
           dStream > 0 ? pr->cbSeen / dStream / 1e6 : 0.0);
    return 0;
}

/* ---- DDE client ---------------------------------------------------------- */

static HDDEDATA CALLBACK ClientCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR)
{
    return (HDDEDATA)0;
}

typedef struct tagCLIENT {
    DWORD idInst;
    HSZ hszService, hszTopic, hszItem;
    HCONV hconv;
} CLIENT;

/* Waits for the service in steps of dwPoll ms (the cold start takes 10:
 * steps of 50 would round a start up by as much). */
static BOOL Connect(CLIENT *pc, const char *pszService, DWORD dwPoll = 50, int nTries = 200)
{
    memset(pc, 0, sizeof(*pc));
    if (DdeInitializeA(&pc->idInst, ClientCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR)
        return FALSE;
    pc->hszService = DdeCreateStringHandleA(pc->idInst, pszService, CP_WINANSI);
    pc->hszTopic = DdeCreateStringHandleA(pc->idInst, "PrintLabel", CP_WINANSI);
    pc->hszItem = DdeCreateStringHandleA(pc->idInst, "Label", CP_WINANSI);
    for (int i = 0; i < nTries && pc->hconv == NULL; i++) {
        pc->hconv = DdeConnect(pc->idInst, pc->hszService, pc->hszTopic, NULL);
        if (pc->hconv == NULL)
            Sleep(dwPoll);
    }
    if (pc->hconv == NULL)
        fprintf(stderr, "orvbench: no DDE service %s\n", pszService);
    return pc->hconv != NULL;
}

static BOOL Poke(CLIENT *pc, BYTE *pb, DWORD cb)
{
    DWORD dwResult = 0;
    HDDEDATA h = DdeClientTransaction(pb, cb, pc->hconv, pc->hszItem, CF_TEXT, XTYP_POKE,
                                      POKE_TIMEOUT, &dwResult);
    if (h == NULL)
        fprintf(stderr, "orvbench: poke not acknowledged (DDE error 0x%04X)\n",
                DdeGetLastError(pc->idInst));
    return h != NULL;
}

static void Disconnect(CLIENT *pc)
{
    if (pc->hconv != NULL)
        DdeDisconnect(pc->hconv);
    DdeFreeStringHandle(pc->idInst, pc->hszItem);
    DdeFreeStringHandle(pc->idInst, pc->hszTopic);
    DdeFreeStringHandle(pc->idInst, pc->hszService);
    DdeUninitialize(pc->idInst);
}

static int PokeMode(const char *pszService, const char *pszPort, DWORD nCount, DWORD cbLabel,
                    DWORD nCopies, const char *pszOut, BOOL fHold)
{
    CLIENT c;
    if (!Connect(&c, pszService))
        return 2;
    FILE *pf = fopen(pszOut, "w");
    BYTE *pb = MakeRecord(pszPort, cbLabel, nCopies, 0);
    if (pf == NULL || pb == NULL)
        return 2;
    /* Labels of a type the printer is not loaded with: the print manager
     * holds them behind its label-change prompt (bench.py sets the type
     * loaded), so the pokes are timed with nothing printing. */
    memcpy(pb + OFS_LABELDESC, "HELD", 4);
    DWORD nAcked = 0;
    for (DWORD n = 0; n < nCount; n++) {
        LONGLONG t0 = Now();
        BOOL fOk = Poke(&c, pb, REC_HEAD + cbLabel);
        LONGLONG t1 = Now();
        if (!fOk)
            break;
        nAcked++;
        fprintf(pf, "%.4f\n", Ms(t1 - t0));
    }
    fclose(pf);
    free(pb);
    if (fHold) {
        /* Told first, so that the caller knows when to start waiting. */
        printf("acked=%lu\n", (unsigned long)nAcked);
        char sz[64];
        while (fgets(sz, sizeof(sz), stdin) != NULL) {
        }
    }
    Disconnect(&c);
    if (!fHold)
        printf("acked=%lu\n", (unsigned long)nAcked);
    return nAcked == nCount ? 0 : 1;
}

/* One request on a conversation of its own, as a client that asks once;
 * ms: the conversation's start, the request and its end, inside the
 * process (what each further question of such a client costs). */
static int AskMode(const char *pszService, const char *pszItem)
{
    DWORD idInst = 0;
    if (DdeInitializeA(&idInst, ClientCallback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR)
        return 2;
    HSZ hszService = DdeCreateStringHandleA(idInst, pszService, CP_WINANSI);
    HSZ hszTopic = DdeCreateStringHandleA(idInst, "PrintLabel", CP_WINANSI);
    HSZ hszItem = DdeCreateStringHandleA(idInst, pszItem, CP_WINANSI);
    char szAnswer[600] = "";
    HDDEDATA h = NULL;
    LONGLONG t0 = Now();
    HCONV hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
    if (hconv != NULL)
        h = DdeClientTransaction(NULL, 0, hconv, hszItem, CF_TEXT, XTYP_REQUEST, POKE_TIMEOUT,
                                 NULL);
    if (h != NULL) {
        DWORD cb = DdeGetData(h, (BYTE *)szAnswer, sizeof(szAnswer) - 1, 0);
        szAnswer[cb < sizeof(szAnswer) ? cb : sizeof(szAnswer) - 1] = '\0';
        DdeFreeDataHandle(h);
    }
    if (hconv != NULL)
        DdeDisconnect(hconv);
    LONGLONG t1 = Now();
    UINT uErr = DdeGetLastError(idInst);
    DdeFreeStringHandle(idInst, hszItem);
    DdeFreeStringHandle(idInst, hszTopic);
    DdeFreeStringHandle(idInst, hszService);
    DdeUninitialize(idInst);
    if (h == NULL) {
        fprintf(stderr, "orvbench: %s did not answer %s (DDE error 0x%04X)\n", pszService,
                pszItem, uErr);
        return 1;
    }
    printf("answer=%s\nms=%.3f\n", szAnswer, Ms(t1 - t0));
    return 0;
}

static int LatencyMode(const char *pszService, const char *pszPort, const char *pszFifo,
                       DWORD nCount, DWORD cbLabel, const char *pszOut)
{
    READER *pr = StartReader(pszFifo);
    CLIENT c;
    if (pr == NULL || !Connect(&c, pszService))
        return 2;
    FILE *pf = fopen(pszOut, "w");
    BYTE *pb = MakeRecord(pszPort, cbLabel, 1, 1);
    if (pf == NULL || pb == NULL)
        return 2;
    DWORD nOk = 0;
    /* Job 0 opens the port; the others find it open and idle. */
    for (DWORD n = 0; n <= nCount; n++) {
        SetJob(pb, cbLabel, n + 1);
        Expect(pr, cbLabel, 1, n + 1);
        LONGLONG t0 = Now();
        if (!Poke(&c, pb, REC_HEAD + cbLabel) || !WaitJob(pr, 30000))
            break;
        if (n > 0) {
            fprintf(pf, "%.4f\n", Ms(pr->tFirst - t0));
            nOk++;
        }
        /* Let the printing side finish its bookkeeping of this copy, well
         * inside the time it keeps an idle port open. */
        Sleep(50);
    }
    fclose(pf);
    free(pb);
    Disconnect(&c);
    printf("jobs_exact=%lu\nstray=%lu\n", (unsigned long)nOk, (unsigned long)pr->cbStray);
    return nOk == nCount && pr->cbStray == 0 ? 0 : 1;
}

static int LptMode(const char *pszService, const char *pszPort, const char *pszFifo,
                   DWORD cbLabel, DWORD nCopies)
{
    READER *pr = StartReader(pszFifo);
    CLIENT c;
    if (pr == NULL || !Connect(&c, pszService))
        return 2;
    BYTE *pb = MakeRecord(pszPort, cbLabel, nCopies, 1);
    Expect(pr, cbLabel, nCopies, 1);
    LONGLONG t0 = Now();
    BOOL fOk = Poke(&c, pb, REC_HEAD + cbLabel) && WaitJob(pr, 600000);
    Disconnect(&c);
    free(pb);
    return fOk ? PrintThroughput(pr, t0) : 1;
}

/* The port is opened as the print manager opens it, and each piece is one
 * WriteFile of at most 100 bytes. */
static BOOL WritePieces(HANDLE h, const BYTE *pb, DWORD cb)
{
    while (cb > 0) {
        DWORD cbPiece = cb < PIECE ? cb : PIECE, cbDone = 0;
        if (!WriteFile(h, pb, cbPiece, &cbDone, NULL))
            return FALSE;
        pb += cbDone;
        cb -= cbDone;
    }
    return TRUE;
}

/* Each piece through the port's own bounded write and nothing else: what
 * bounding every write costs here, without the rest of the print manager. */
static BOOL WritePiecesPort(DEVIO *pdio, HANDLE h, const BYTE *pb, DWORD cb)
{
    while (cb > 0) {
        DWORD cbPiece = cb < PIECE ? cb : PIECE, cbDone = 0;
        if (!DevIoWrite(pdio, h, pb, cbPiece, &cbDone, 10000) || cbDone == 0)
            return FALSE;
        pb += cbDone;
        cb -= cbDone;
    }
    return TRUE;
}

static HANDLE OpenPort(const char *pszPort)
{
    return CreateFileA(pszPort, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, NULL);
}

/* fPort: the port opened as the parallel port opens it (overlapped) and
 * each piece written through its bounded write. */
static int RawMode(const char *pszPort, const char *pszFifo, DWORD cbLabel, DWORD nCopies,
                   BOOL fPort)
{
    READER *pr = StartReader(pszFifo);
    if (pr == NULL)
        return 2;
    BYTE *pb = MakeRecord(pszPort, cbLabel, nCopies, 1);
    Expect(pr, cbLabel, nCopies, 1);
    LONGLONG t0 = Now();
    HANDLE h = fPort ? CreateFileA(pszPort, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, NULL)
                     : OpenPort(pszPort);
    DEVIO *pdio = fPort ? DevIoCreate(NULL, NULL) : NULL;
    if (h == INVALID_HANDLE_VALUE || (fPort && pdio == NULL)) {
        fprintf(stderr, "orvbench: cannot open %s (error %lu)\n", pszPort, GetLastError());
        return 2;
    }
    BOOL fOk = TRUE;
    for (DWORD n = 0; n < nCopies && fOk; n++)
        fOk = fPort ? WritePiecesPort(pdio, h, pb + REC_HEAD, cbLabel)
                    : WritePieces(h, pb + REC_HEAD, cbLabel);
    fOk = fOk && WaitJob(pr, 600000);
    DevIoFree(pdio);
    CloseHandle(h);
    free(pb);
    return fOk ? PrintThroughput(pr, t0) : 1;
}

/* The raw writer with its printer in another process, as the print
 * manager's is: a thread switch between writer and reader is cheaper than
 * a switch between processes, and the reader of the "raw" mode lives in
 * the writer's own.  This process reads; a second one ("rawchild"),
 * started first and waiting for the go, opens the port and writes. */
static int RawApartMode(const char *pszPort, const char *pszFifo, DWORD cbLabel, DWORD nCopies)
{
    READER *pr = StartReader(pszFifo);
    if (pr == NULL)
        return 2;
    char szGo[64], szReady[64], szExe[MAX_PATH], szCmd[MAX_PATH + 200];
    _snprintf(szGo, sizeof(szGo) - 1, "OrvBenchGo%lu", GetCurrentProcessId());
    _snprintf(szReady, sizeof(szReady) - 1, "OrvBenchReady%lu", GetCurrentProcessId());
    szGo[sizeof(szGo) - 1] = szReady[sizeof(szReady) - 1] = '\0';
    HANDLE hevGo = CreateEventA(NULL, TRUE, FALSE, szGo);
    HANDLE hevReady = CreateEventA(NULL, TRUE, FALSE, szReady);
    GetModuleFileNameA(NULL, szExe, sizeof(szExe));
    _snprintf(szCmd, sizeof(szCmd) - 1, "\"%s\" rawchild %s %lu %lu %s %s", szExe, pszPort,
              (unsigned long)cbLabel, (unsigned long)nCopies, szGo, szReady);
    szCmd[sizeof(szCmd) - 1] = '\0';
    HANDLE hChild = hevGo != NULL && hevReady != NULL ? StartProgram(szCmd) : NULL;
    if (hChild == NULL)
        return 2;
    HANDLE ahStart[2] = { hevReady, hChild };
    if (WaitForMultipleObjects(2, ahStart, FALSE, 60000) != WAIT_OBJECT_0)
        return 2;
    Expect(pr, cbLabel, nCopies, 1);
    LONGLONG t0 = Now();
    SetEvent(hevGo);
    BOOL fOk = WaitJob(pr, 600000);
    DWORD dwExit = 1;
    WaitForSingleObject(hChild, 60000);
    GetExitCodeProcess(hChild, &dwExit);
    CloseHandle(hChild);
    CloseHandle(hevReady);
    CloseHandle(hevGo);
    return fOk && dwExit == 0 ? PrintThroughput(pr, t0) : 1;
}

static int RawChildMode(const char *pszPort, DWORD cbLabel, DWORD nCopies, const char *pszGo,
                        const char *pszReady)
{
    HANDLE hevGo = OpenEventA(SYNCHRONIZE, FALSE, pszGo);
    HANDLE hevReady = OpenEventA(EVENT_MODIFY_STATE, FALSE, pszReady);
    BYTE *pb = MakeRecord(pszPort, cbLabel, nCopies, 1);
    if (hevGo == NULL || hevReady == NULL || pb == NULL)
        return 2;
    SetEvent(hevReady);
    WaitForSingleObject(hevGo, INFINITE);
    HANDLE h = OpenPort(pszPort);
    if (h == INVALID_HANDLE_VALUE)
        return 2;
    BOOL fOk = TRUE;
    for (DWORD n = 0; n < nCopies && fOk; n++)
        fOk = WritePieces(h, pb + REC_HEAD, cbLabel);
    CloseHandle(h);
    free(pb);
    CloseHandle(hevReady);
    CloseHandle(hevGo);
    return fOk ? 0 : 1;
}

/* Each piece as one overlapped write, waited for (bounded) only when it
 * does not end at once: the least a port that bounds its writes can cost,
 * the floor that overlapped device I/O itself sets under this system. */
static BOOL WritePiecesBounded(HANDLE h, HANDLE hev, const BYTE *pb, DWORD cb)
{
    while (cb > 0) {
        DWORD cbPiece = cb < PIECE ? cb : PIECE, cbDone = 0;
        OVERLAPPED ov;
        memset(&ov, 0, sizeof(ov));
        ov.hEvent = hev;
        if (WriteFile(h, pb, cbPiece, &cbDone, &ov)) {
            /* Done at once: nothing to wait for. */
        } else {
            if (GetLastError() != ERROR_IO_PENDING)
                return FALSE;
            if (WaitForSingleObject(hev, 10000) != WAIT_OBJECT_0)
                CancelIo(h);
            if (!GetOverlappedResult(h, &ov, &cbDone, TRUE))
                return FALSE;
        }
        if (cbDone == 0)
            return FALSE;
        pb += cbDone;
        cb -= cbDone;
    }
    return TRUE;
}

enum { WRITE_PLAIN, WRITE_BOUNDED, WRITE_PORT };

/* The USB line's baselines: the device opened as the support library opens
 * a USB printer (read and write, shared), the label of job 0 written in
 * pieces, plain, ("bounded") overlapped, or ("port") the port's way; the
 * emulated printer behind the device takes the times. */
static int WriteMode(const char *pszDevice, DWORD cbLabel, DWORD nCopies, int nHow)
{
    BOOL fBounded = nHow != WRITE_PLAIN;
    HANDLE h = CreateFileA(pszDevice, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           fBounded ? FILE_FLAG_OVERLAPPED : FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "orvbench: cannot open %s (error %lu)\n", pszDevice, GetLastError());
        return 2;
    }
    HANDLE hev = CreateEventA(NULL, TRUE, FALSE, NULL);
    DEVIO *pdio = nHow == WRITE_PORT ? DevIoCreate(NULL, NULL) : NULL;
    BYTE *pb = MakeRecord("USB001", cbLabel, nCopies, 0);
    BOOL fOk = pb != NULL && hev != NULL && (nHow != WRITE_PORT || pdio != NULL);
    LONGLONG t0 = Now();
    for (DWORD n = 0; n < nCopies && fOk; n++)
        fOk = nHow == WRITE_PORT    ? WritePiecesPort(pdio, h, pb + REC_HEAD, cbLabel)
              : nHow == WRITE_BOUNDED ? WritePiecesBounded(h, hev, pb + REC_HEAD, cbLabel)
                                      : WritePieces(h, pb + REC_HEAD, cbLabel);
    double dMs = Ms(Now() - t0);
    DevIoFree(pdio);
    CloseHandle(h);
    if (hev != NULL)
        CloseHandle(hev);
    free(pb);
    printf("written=%lu\nms=%.3f\n", fOk ? (unsigned long)(cbLabel * nCopies) : 0ul, dMs);
    return fOk ? 0 : 1;
}

/* ---- the cost of single calls under this system ------------------------- */

static double PerCallUs(LONGLONG t0, int n)
{
    return Ms(Now() - t0) * 1000.0 / n;
}

static int FloorMode()
{
    const int n = 2000;
    HANDLE hev = CreateEventA(NULL, TRUE, FALSE, NULL);
    HANDLE hmtx = CreateMutexA(NULL, FALSE, NULL);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);

    LONGLONG t0 = Now();
    for (int i = 0; i < n; i++)
        WaitForSingleObject(hev, 0);
    printf("us_event_poll=%.2f\n", PerCallUs(t0, n));

    t0 = Now();
    for (int i = 0; i < n; i++) {
        WaitForSingleObject(hmtx, INFINITE);
        ReleaseMutex(hmtx);
    }
    printf("us_mutex_pair=%.2f\n", PerCallUs(t0, n));

    t0 = Now();
    for (int i = 0; i < n; i++) {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
    }
    printf("us_cs_pair=%.3f\n", PerCallUs(t0, n));

    t0 = Now();
    for (int i = 0; i < n; i++) {
        HKEY hKey;
        DWORD dw, cb = sizeof(dw);
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Orvel Label Printer\\ORV32", 0,
                          KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
            RegQueryValueExA(hKey, "Diagnostic", NULL, NULL, (BYTE *)&dw, &cb);
            RegCloseKey(hKey);
        }
    }
    printf("us_reg_read=%.2f\n", PerCallUs(t0, n));

    t0 = Now();
    for (int i = 0; i < n; i++)
        ReleaseSemaphore(hmtx, 0, NULL);
    printf("us_server_call=%.2f\n", PerCallUs(t0, n));
    DeleteCriticalSection(&cs);
    CloseHandle(hmtx);
    CloseHandle(hev);
    return 0;
}

/* The floor under the printing figures: the thread hand-over the print
 * manager makes per copy (a semaphore to the queue thread, an offer and its
 * acceptance between the queue and the I/O thread, two messages posted to
 * the main thread), with the same 100-byte writes, and nothing else. */
typedef struct tagHANDOFF {
    HANDLE hsemEntry, hsemReady, hsemAccepted, hPort;
    DWORD idMain, cbLabel, nCopies;
    const BYTE *pbLabel;
} HANDOFF;

static DWORD WINAPI HandoffQueueThread(LPVOID pv)
{
    HANDOFF *ph = (HANDOFF *)pv;
    for (;;) {
        WaitForSingleObject(ph->hsemEntry, INFINITE);
        for (DWORD n = 0; n < ph->nCopies; n++) {
            ReleaseSemaphore(ph->hsemReady, 1, NULL);
            WaitForSingleObject(ph->hsemAccepted, INFINITE);
        }
    }
}

static DWORD WINAPI HandoffIoThread(LPVOID pv)
{
    HANDOFF *ph = (HANDOFF *)pv;
    for (;;) {
        WaitForSingleObject(ph->hsemReady, INFINITE);
        ReleaseSemaphore(ph->hsemAccepted, 1, NULL);
        PostThreadMessageA(ph->idMain, WM_USER, 0, 0);
        WritePieces(ph->hPort, ph->pbLabel, ph->cbLabel);
        PostThreadMessageA(ph->idMain, WM_USER, 0, 0);
    }
}

static int HandoffMode(const char *pszPort, const char *pszFifo, DWORD cbLabel, DWORD nCopies,
                       DWORD nJobs)
{
    READER *pr = StartReader(pszFifo);
    if (pr == NULL)
        return 2;
    MSG msg;
    PeekMessageA(&msg, NULL, 0, 0, PM_NOREMOVE);    /* the main thread's queue */
    static HANDOFF h;
    h.hsemEntry = CreateSemaphoreA(NULL, 0, 0x7FFFFFFF, NULL);
    h.hsemReady = CreateSemaphoreA(NULL, 0, 0x7FFFFFFF, NULL);
    h.hsemAccepted = CreateSemaphoreA(NULL, 0, 0x7FFFFFFF, NULL);
    h.hPort = OpenPort(pszPort);
    h.idMain = GetCurrentThreadId();
    if (h.hPort == INVALID_HANDLE_VALUE)
        return 2;
    BYTE *pb = MakeRecord(pszPort, cbLabel > 1024 ? cbLabel : 1024, 1, 1);
    h.pbLabel = pb + REC_HEAD;
    CreateThread(NULL, 0, HandoffQueueThread, &h, 0, NULL);
    CreateThread(NULL, 0, HandoffIoThread, &h, 0, NULL);

    /* Throughput: one job of nCopies copies. */
    h.cbLabel = cbLabel;
    h.nCopies = nCopies;
    Expect(pr, cbLabel, nCopies, 1);
    LONGLONG t0 = Now();
    ReleaseSemaphore(h.hsemEntry, 1, NULL);
    if (!WaitJob(pr, 600000))
        return 1;
    double dSec = Ms(pr->tLast - t0) / 1000.0;
    printf("mbps=%.4f\n", pr->cbSeen / dSec / 1e6);

    /* First byte: jobs of one 1 KB copy. */
    h.cbLabel = 1024;
    h.nCopies = 1;
    double adMs[1000];
    DWORD nDone = 0;
    for (DWORD n = 0; n < nJobs && n < 1000; n++) {
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
            ;
        Expect(pr, 1024, 1, 1);
        t0 = Now();
        ReleaseSemaphore(h.hsemEntry, 1, NULL);
        if (!WaitJob(pr, 30000))
            return 1;
        adMs[nDone++] = Ms(pr->tFirst - t0);
        Sleep(50);
    }
    for (DWORD i = 0; i < nDone; i++)
        for (DWORD j = i + 1; j < nDone; j++)
            if (adMs[j] < adMs[i]) { double d = adMs[i]; adMs[i] = adMs[j]; adMs[j] = d; }
    printf("first_byte_median_ms=%.4f\n", nDone ? adMs[nDone / 2] : 0.0);
    return 0;
}

static IStorage *CreateStore(const char *pszFile, DWORD cbSector, BOOL fMapped = FALSE)
{
    WCHAR wszPath[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, pszFile, -1, wszPath, MAX_PATH);
    IStorage *pstg = NULL;
    if (fMapped) {
        HRESULT hr = CreateStoreFile(wszPath, cbSector, &pstg);
        if (hr != S_OK)
            fprintf(stderr, "orvbench: CreateStoreFile failed: 0x%08lX\n", (unsigned long)hr);
        return hr == S_OK ? pstg : NULL;
    }
    STGOPTIONS opt;
    memset(&opt, 0, sizeof(opt));
    opt.usVersion = 1;
    opt.ulSectorSize = cbSector;
    HRESULT hr = StgCreateStorageEx(wszPath, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                    STGFMT_DOCFILE, 0, &opt, NULL, IID_IStorage, (void **)&pstg);
    if (hr != S_OK) {
        fprintf(stderr, "orvbench: StgCreateStorageEx failed: 0x%08lX\n", (unsigned long)hr);
        return NULL;
    }
    return pstg;
}

/* Entry n's stream, written as the print manager writes an entry, after the
 * split keys above it (empty storages, as the queue store makes them). */
static BOOL StoreEntry(IStorage *pstg, DWORD n)
{
    static BYTE ab[152 + 1024];
    memset(ab, 'x', sizeof(ab));
    static BYTE abKey[(SPLIT_KEYS_MAX + 7) / 8];
    /* the split keys, as the store makes them */
    int anKeys[SPLIT_KEY_DEPTH];
    int nKeys = SplitKeysToMake((int)n, abKey, anKeys);
    for (int i = 0; i < nKeys; i++) {
        WCHAR wszKey[12];
        SplitKeyName((int)n, anKeys[i], wszKey);
        IStorage *pSub = NULL;
        if (pstg->CreateStorage(wszKey, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                0, 0, &pSub) == S_OK)
            pSub->Release();
        abKey[anKeys[i] / 8] |= (BYTE)(1 << (anKeys[i] % 8));
    }
    WCHAR wszName[20];
    char szName[20];
    _snprintf(szName, sizeof(szName), "%04lu", (unsigned long)n);
    MultiByteToWideChar(CP_ACP, 0, szName, -1, wszName, 20);
    IStream *pstm = NULL;
    if (pstg->CreateStream(wszName, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_WRITE, 0, 0,
                           &pstm) != S_OK)
        return FALSE;
    pstm->Write(ab, 152, NULL);
    pstm->Write(ab + 152, 1024, NULL);
    LARGE_INTEGER li;
    li.QuadPart = 0;
    pstm->Seek(li, STREAM_SEEK_SET, NULL);
    pstm->Write(ab, 152, NULL);
    pstm->Release();
    return TRUE;
}

/* What the platform's compound files cost alone: one stream per entry,
 * written as the print manager writes an entry, names in increasing order,
 * with the balancing split keys of the queue store (empty storages). */
static int StoreMode(const char *pszFile, DWORD nCount, DWORD cbSector, BOOL fMapped)
{
    IStorage *pstg = CreateStore(pszFile, cbSector, fMapped);
    if (pstg == NULL)
        return 2;
    double dFirst = 0, dLast = 0;
    for (DWORD n = 1; n <= nCount; n++) {
        LONGLONG t0 = Now();
        if (!StoreEntry(pstg, n))
            return 1;
        double d = Ms(Now() - t0);
        if (n >= 2 && n <= 100)
            dFirst += d;
        if (n + 100 > nCount)
            dLast += d;
    }
    pstg->Release();
    printf("ms_first=%.4f\nms_last=%.4f\n", dFirst / 99, dLast / 100);
    return 0;
}

/* ---- the bare server ----------------------------------------------------- */

static HANDLE s_hServerPort = INVALID_HANDLE_VALUE;
static DWORD s_nServerPokes;
static DWORD s_idInstServer;
#define SERVER_ANSWER "0 Ready"

/* The intake's shape alone (orvbench shape): the least work an intake of
 * this shape does around storing each job, with none of the print
 * manager's own logic. */
#define WM_SHAPE_BEAT      (WM_USER + 28)
static IStorage *s_pstgShape;
static DWORD s_nShapeEntry, s_nShapeStored;
static HANDLE s_hsemShape;
static HWND s_hwndServer;
static HCURSOR s_hcurWait;

/* The queue thread's part: woken by the release (or every 2 s), it finds
 * nothing to print and sends its idle beat to the window. */
static DWORD WINAPI ShapeBeatThread(LPVOID)
{
    for (;;) {
        WaitForSingleObject(s_hsemShape, 2000);
        SendMessageA(s_hwndServer, WM_SHAPE_BEAT, 1, 0);
    }
}

static void ShapePoke()
{
    HCURSOR hcurOld = SetCursor(s_hcurWait);
    if (StoreEntry(s_pstgShape, ++s_nShapeEntry))
        s_nShapeStored++;
    ReleaseSemaphore(s_hsemShape, 1, NULL);
    SetCursor(hcurOld);
}

static HDDEDATA CALLBACK ServerCallback(UINT uType, UINT uFmt, HCONV, HSZ, HSZ hszItem,
                                        HDDEDATA hData, ULONG_PTR, ULONG_PTR)
{
    switch (uType) {
    case XTYP_CONNECT:
        return (HDDEDATA)TRUE;
    case XTYP_REQUEST:
        if (uFmt != CF_TEXT)
            return (HDDEDATA)0;
        return DdeCreateDataHandle(s_idInstServer, (BYTE *)SERVER_ANSWER,
                                   sizeof(SERVER_ANSWER), 0, hszItem, CF_TEXT, 0);
    case XTYP_POKE:
        s_nServerPokes++;
        if (s_pstgShape != NULL)
            ShapePoke();
        if (s_hServerPort != INVALID_HANDLE_VALUE) {
            DWORD cb = 0;
            BYTE *pb = DdeAccessData(hData, &cb);
            if (pb != NULL && cb > REC_HEAD) {
                DWORD cbLabel;
                memcpy(&cbLabel, pb + OFS_LABELDATA_LEN, 4);
                if (cbLabel <= cb - REC_HEAD)
                    WritePieces(s_hServerPort, pb + REC_HEAD, cbLabel);
            }
            if (pb != NULL)
                DdeUnaccessData(hData);
        }
        return (HDDEDATA)DDE_FACK;
    }
    return (HDDEDATA)0;
}

static LRESULT CALLBACK ServerWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_SHAPE_BEAT:
        /* The idle check itself reads nothing here: the print manager keeps
         * the idle time-out it read while the settings stand. */
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

static int ServeMode(const char *pszService, const char *pszPort)
{
    if (pszPort != NULL) {
        s_hServerPort = OpenPort(pszPort);
        if (s_hServerPort == INVALID_HANDLE_VALUE) {
            fprintf(stderr, "orvbench: cannot open %s (error %lu)\n", pszPort, GetLastError());
            return 2;
        }
    }
    WNDCLASSA wc;
    memset(&wc, 0, sizeof(wc));
    wc.lpfnWndProc = ServerWndProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = SERVER_CLASS;
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowA(SERVER_CLASS, pszService, 0, 0, 0, 0, 0, NULL, NULL,
                              wc.hInstance, NULL);
    s_hwndServer = hwnd;
    DWORD idInst = 0;
    DdeInitializeA(&idInst, ServerCallback,
                   APPCLASS_STANDARD | CBF_FAIL_ADVISES | CBF_FAIL_EXECUTES |
                   CBF_SKIP_ALLNOTIFICATIONS, 0);
    s_idInstServer = idInst;
    HSZ hsz = DdeCreateStringHandleA(idInst, pszService, CP_WINANSI);
    if (hwnd == NULL || DdeNameService(idInst, hsz, NULL, DNS_REGISTER) == NULL) {
        fprintf(stderr, "orvbench: cannot serve %s\n", pszService);
        return 2;
    }
    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    DdeNameService(idInst, hsz, NULL, DNS_UNREGISTER);
    DdeFreeStringHandle(idInst, hsz);
    DdeUninitialize(idInst);
    if (s_hServerPort != INVALID_HANDLE_VALUE)
        CloseHandle(s_hServerPort);
    printf("pokes=%lu\n", (unsigned long)s_nServerPokes);
    return 0;
}

static int ShapeMode(const char *pszService, const char *pszFile)
{
    s_pstgShape = CreateStore(pszFile, 4096, TRUE);
    s_hsemShape = CreateSemaphoreA(NULL, 0, 10000, NULL);
    s_hcurWait = LoadCursorA(NULL, (LPCSTR)IDC_WAIT);
    if (s_pstgShape == NULL || s_hsemShape == NULL)
        return 2;
    HANDLE hThread = CreateThread(NULL, 0, ShapeBeatThread, NULL, 0, NULL);
    if (hThread == NULL)
        return 2;
    CloseHandle(hThread);
    int nResult = ServeMode(pszService, NULL);
    s_pstgShape->Release();
    printf("stored=%lu\n", (unsigned long)s_nShapeStored);
    return nResult;
}

static int StopMode(const char *pszService)
{
    HWND hwnd = FindWindowA(SERVER_CLASS, pszService);
    if (hwnd == NULL)
        return 1;
    PostMessageA(hwnd, WM_CLOSE, 0, 0);
    return 0;
}

/* ---- cold start --------------------------------------------------------
 * The print manager closes itself when idle, so a client's first label
 * often finds none running: orvsend then starts it.  Timed from the
 * start of the client (or of the bare server) to the label's last byte,
 * with one clock; each run begins with no server of its kind running. */

#define PM_CLASS            "ORV Print Manager"
#define PM_CLOSE_IF_IDLE    "ORV Print Manager Close If Idle"

static HANDLE StartProgram(const char *pszCmd)
{
    char szCmd[1024];
    _snprintf(szCmd, sizeof(szCmd) - 1, "%s", pszCmd);
    szCmd[sizeof(szCmd) - 1] = '\0';
    STARTUPINFOA si;
    memset(&si, 0, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, szCmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "orvbench: cannot start %s (error %lu)\n", pszCmd, GetLastError());
        return NULL;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

/* Closes the idle print manager as an installer does and waits for its
 * end, so that the next run starts cold again. */
static BOOL ClosePrintManager(DWORD dwTimeout)
{
    UINT uMsg = RegisterWindowMessageA(PM_CLOSE_IF_IDLE);
    DWORD t0 = GetTickCount();
    for (;;) {
        HWND hwnd = FindWindowA(PM_CLASS, NULL);
        if (hwnd == NULL)
            return TRUE;
        DWORD dwPid = 0;
        GetWindowThreadProcessId(hwnd, &dwPid);
        HANDLE hProcess = OpenProcess(SYNCHRONIZE, FALSE, dwPid);
        DWORD_PTR dwClosed = 0;
        SendMessageTimeoutA(hwnd, uMsg, 0, 0, SMTO_NORMAL, 10000, &dwClosed);
        if (hProcess != NULL) {
            if (dwClosed == 1)
                WaitForSingleObject(hProcess, dwTimeout);
            CloseHandle(hProcess);
        }
        if (GetTickCount() - t0 > dwTimeout) {
            fprintf(stderr, "orvbench: the print manager did not close\n");
            return FALSE;
        }
        if (dwClosed != 1)
            Sleep(200);     /* its port is still open: idle a little later */
    }
}

static int ColdStartMode(const char *pszOrvsend, const char *pszFifo, DWORD cbLabel)
{
    if (FindWindowA(PM_CLASS, NULL) != NULL) {
        fprintf(stderr, "orvbench: a print manager runs already\n");
        return 2;
    }
    char szFile[MAX_PATH], szCmd[1024];
    GetTempPathA(sizeof(szFile) - 32, szFile);
    strcat(szFile, "orvbench-cold.prn");
    BYTE *pb = MakeRecord("LPT1", cbLabel, 1, 1);
    FILE *pf = fopen(szFile, "wb");
    if (pb == NULL || pf == NULL || fwrite(pb + REC_HEAD, 1, cbLabel, pf) != cbLabel)
        return 2;
    fclose(pf);
    free(pb);
    READER *pr = StartReader(pszFifo);
    if (pr == NULL)
        return 2;
    _snprintf(szCmd, sizeof(szCmd) - 1, "\"%s\" --port LPT1 \"%s\"", pszOrvsend, szFile);
    szCmd[sizeof(szCmd) - 1] = '\0';
    Expect(pr, cbLabel, 1, 1);
    LONGLONG t0 = Now();
    HANDLE hClient = StartProgram(szCmd);
    BOOL fOk = hClient != NULL && WaitJob(pr, 120000);
    DWORD dwExit = 1;
    if (hClient != NULL) {
        WaitForSingleObject(hClient, 60000);
        GetExitCodeProcess(hClient, &dwExit);
        CloseHandle(hClient);
    }
    fOk = ClosePrintManager(60000) && fOk;
    DeleteFileA(szFile);
    printf("ms=%.3f\nclient_exit=%lu\nstray=%lu\n", fOk ? Ms(pr->tLast - t0) : -1.0,
           (unsigned long)dwExit, (unsigned long)pr->cbStray);
    return fOk && dwExit == 0 && pr->cbStray == 0 ? 0 : 1;
}

static int ColdBareMode(const char *pszService, const char *pszPort, const char *pszFifo,
                        DWORD cbLabel)
{
    READER *pr = StartReader(pszFifo);
    char szExe[MAX_PATH], szCmd[1024];
    if (pr == NULL || GetModuleFileNameA(NULL, szExe, sizeof(szExe)) == 0)
        return 2;
    _snprintf(szCmd, sizeof(szCmd) - 1, "\"%s\" serve %s %s", szExe, pszService, pszPort);
    szCmd[sizeof(szCmd) - 1] = '\0';
    BYTE *pb = MakeRecord(pszPort, cbLabel, 1, 1);
    if (pb == NULL)
        return 2;
    CLIENT c;
    Expect(pr, cbLabel, 1, 1);
    LONGLONG t0 = Now();
    HANDLE hServer = StartProgram(szCmd);
    BOOL fOk = hServer != NULL && Connect(&c, pszService, 10, 6000);
    LONGLONG tServing = Now();
    if (fOk) {
        fOk = Poke(&c, pb, REC_HEAD + cbLabel) && WaitJob(pr, 30000);
        Disconnect(&c);
    }
    free(pb);
    if (hServer != NULL) {
        StopMode(pszService);
        WaitForSingleObject(hServer, 30000);
        CloseHandle(hServer);
    }
    printf("ms=%.3f\nserving_ms=%.3f\nstray=%lu\n", fOk ? Ms(pr->tLast - t0) : -1.0,
           Ms(tServing - t0), (unsigned long)pr->cbStray);
    return fOk && pr->cbStray == 0 ? 0 : 1;
}

static int StartupMode(const char *pszProgram, const char *pszService)
{
    if (FindWindowA(PM_CLASS, NULL) != NULL) {
        fprintf(stderr, "orvbench: a print manager runs already\n");
        return 2;
    }
    char szCmd[1024];
    _snprintf(szCmd, sizeof(szCmd) - 1, "\"%s\"", pszProgram);
    szCmd[sizeof(szCmd) - 1] = '\0';
    CLIENT c;
    LONGLONG t0 = Now();
    HANDLE hProgram = StartProgram(szCmd);
    BOOL fOk = hProgram != NULL && Connect(&c, pszService, 10, 6000);
    LONGLONG t1 = Now();
    if (fOk)
        Disconnect(&c);
    if (hProgram != NULL)
        CloseHandle(hProgram);
    fOk = ClosePrintManager(60000) && fOk;
    printf("ms=%.3f\n", fOk ? Ms(t1 - t0) : -1.0);
    return fOk ? 0 : 1;
}

int main(int argc, char **argv)
{
    QueryPerformanceFrequency(&s_liFreq);
    setvbuf(stdout, NULL, _IONBF, 0);
    const char *pszMode = argc > 1 ? argv[1] : "";
    if (strcmp(pszMode, "serve") == 0 && (argc == 3 || argc == 4))
        return ServeMode(argv[2], argc == 4 ? argv[3] : NULL);
    if (strcmp(pszMode, "shape") == 0 && argc == 4)
        return ShapeMode(argv[2], argv[3]);
    if (strcmp(pszMode, "ask") == 0 && argc == 4)
        return AskMode(argv[2], argv[3]);
    if (strcmp(pszMode, "stop") == 0 && argc == 3)
        return StopMode(argv[2]);
    if (strcmp(pszMode, "poke") == 0 &&
        (argc == 8 || (argc == 9 && strcmp(argv[8], "hold") == 0)))
        return PokeMode(argv[2], argv[3], strtoul(argv[4], NULL, 0), strtoul(argv[5], NULL, 0),
                        strtoul(argv[6], NULL, 0), argv[7], argc == 9);
    if (strcmp(pszMode, "latency") == 0 && argc == 8)
        return LatencyMode(argv[2], argv[3], argv[4], strtoul(argv[5], NULL, 0),
                           strtoul(argv[6], NULL, 0), argv[7]);
    if (strcmp(pszMode, "lpt") == 0 && argc == 7)
        return LptMode(argv[2], argv[3], argv[4], strtoul(argv[5], NULL, 0),
                       strtoul(argv[6], NULL, 0));
    if (strcmp(pszMode, "raw") == 0 &&
        (argc == 6 || (argc == 7 && strcmp(argv[6], "port") == 0)))
        return RawMode(argv[2], argv[3], strtoul(argv[4], NULL, 0), strtoul(argv[5], NULL, 0),
                       argc == 7);
    if (strcmp(pszMode, "rawapart") == 0 && argc == 6)
        return RawApartMode(argv[2], argv[3], strtoul(argv[4], NULL, 0),
                            strtoul(argv[5], NULL, 0));
    if (strcmp(pszMode, "rawchild") == 0 && argc == 7)
        return RawChildMode(argv[2], strtoul(argv[3], NULL, 0), strtoul(argv[4], NULL, 0),
                            argv[5], argv[6]);
    if (strcmp(pszMode, "coldstart") == 0 && argc == 5)
        return ColdStartMode(argv[2], argv[3], strtoul(argv[4], NULL, 0));
    if (strcmp(pszMode, "coldbare") == 0 && argc == 6)
        return ColdBareMode(argv[2], argv[3], argv[4], strtoul(argv[5], NULL, 0));
    if (strcmp(pszMode, "startup") == 0 && argc == 4)
        return StartupMode(argv[2], argv[3]);
    if (strcmp(pszMode, "write") == 0 && argc == 5)
        return WriteMode(argv[2], strtoul(argv[3], NULL, 0), strtoul(argv[4], NULL, 0),
                         WRITE_PLAIN);
    if (strcmp(pszMode, "write") == 0 && argc == 6 &&
        (strcmp(argv[5], "bounded") == 0 || strcmp(argv[5], "port") == 0))
        return WriteMode(argv[2], strtoul(argv[3], NULL, 0), strtoul(argv[4], NULL, 0),
                         strcmp(argv[5], "port") == 0 ? WRITE_PORT : WRITE_BOUNDED);
    if (strcmp(pszMode, "floor") == 0)
        return FloorMode();
    if (strcmp(pszMode, "handoff") == 0 && argc == 7)
        return HandoffMode(argv[2], argv[3], strtoul(argv[4], NULL, 0), strtoul(argv[5], NULL, 0),
                           strtoul(argv[6], NULL, 0));
    if (strcmp(pszMode, "store") == 0 && (argc == 5 || argc == 6))
        return StoreMode(argv[2], strtoul(argv[3], NULL, 0), strtoul(argv[4], NULL, 0),
                         argc == 6 && strcmp(argv[5], "mapped") == 0);
    fprintf(stderr, "usage: see the head of bench/orvbench.cpp\n");
    return 2;
}
