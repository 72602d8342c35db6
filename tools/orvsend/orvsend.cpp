/*
 * orvsend.cpp - hands one label file to the ORV Print Manager: builds the
 * print request record, followed by the file's bytes, and pokes it to the
 * DDE service "OrvPrint", topic "PrintLabel".
 *
 * The print manager writes its result code into its own copy of the
 * record; across processes it cannot be read back, so an acknowledged poke
 * is all a plain send reports.  With --wait it then asks, on the same
 * conversation, how the job stands (request for the item "Status", text
 * "<job> <state> ...") until the job is printed, cancelled or refused.
 * A print manager that does not run is started first (start.cpp).
 */
#include <windows.h>
#include <ddeml.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <errno.h>
#include <limits.h>
#include "orvversion.h"
#include "errtext.h"
#include "args.h"
#include "start.h"
#include "printer.h"

/* The record as the print manager reads it: 590 bytes, then the data. */
#define REC_HEAD            590
#define REC_SIZE_FIELD      566
#define OFS_SIZE            0
#define OFS_JOBNAME         4       /* 52 bytes */
#define OFS_COPIES          56
#define OFS_RESULT          64
#define OFS_LABELDATA_LEN   68
#define OFS_EXTRA           80      /* 84 bytes */
#define OFS_LABELDESC       164     /* 122 bytes */
#define OFS_PRINTERTYPE     286
#define OFS_BAUDRATE        290
#define OFS_HANDSHAKE       306
#define OFS_PORTNAME        310     /* 256 bytes */

#define POKE_TIMEOUT        10000   /* ms */
/* Cancelling printing keeps the print manager busy for several seconds
 * (it waits for the worker threads), so a status request waits long. */
#define REQUEST_TIMEOUT     30000   /* ms */
#define REQUEST_TRIES       3
#define POLL_INTERVAL       250     /* ms between two status requests */

/* Copies of one job: at least one; at most what the print manager counts
 * (16 bits), which it refuses beyond. */
#define MIN_COPIES          1
#define MAX_COPIES          65535
/* The largest label sent.  Under Wine a poke reaches the print manager on
 * its main thread's stack, whose reserve (64 MB) bounds what can arrive at
 * all; half of it leaves the rest of that thread room.  A larger label is
 * refused here, before anything is sent, rather than lost on the way. */
#define MAX_LABEL_BYTES     (32UL * 1024 * 1024)

#define EXIT_BAD_INPUT      1
#define EXIT_NOT_RUNNING    2
#define EXIT_SEND_FAILED    3
#define EXIT_JOB_FAILED     4       /* --wait: refused, cancelled, unknown */

typedef struct tagOPTIONS {
    const char *pszFile;
    const char *pszPort;
    const char *pszJob;
    const char *pszLabel;
    const char *pszExtra;
    long        nPrinterType;
    long        nCopies;
    unsigned long dwBaudRate;
    long        lHandshake;
    BOOL        fWait;
    long        nStatusJob;     /* --status N; 0 = not given */
    BOOL        fNoStart;       /* --no-start: never start the print manager */
    const char *pszManager;     /* --manager PATH; NULL = orvpm.exe beside us */
    BOOL        fPrinter;       /* --printer [PORT] */
    const char *pszPrinterPort; /* its PORT; NULL: every port */
} OPTIONS;

static void Usage(FILE *pf)
{
    fprintf(pf,
        "Usage: orvsend [options] FILE\n"
        "Hands the printer-ready label file FILE to the ORV Print Manager.\n"
        "\n"
        "Options:\n"
        "  --port NAME       printer port: COMn, ORVCOMn, LPTn, USBnnn or \\\\HOST\\PRINTER\n"
        "                    (default LPT1; at most 255 characters)\n"
        "  --type N          printer type code (default 1)\n"
        "  --copies N        number of copies, 1 to 65535 (default 1)\n"
        "  --job NAME        job name shown in the queue (default: the file's name;\n"
        "                    at most 51 characters)\n"
        "  --label TEXT      label description, the label type of the job\n"
        "                    (at most 121 characters)\n"
        "  --extra TEXT      extra text stored with the job (at most 83 characters)\n"
        "  --baud N          baud rate wanted for a serial printer (default 9600)\n"
        "  --handshake N     handshake value for a serial printer (default 0)\n"
        "  --wait            follow the job until it is printed, cancelled or\n"
        "                    refused, showing its progress on one line\n"
        "  --status N        print how job number N stands and exit (no FILE)\n"
        "  --printer [PORT]  print how the printer on PORT stands (without PORT:\n"
        "                    every port with a queue or a configured printer) and\n"
        "                    exit; nothing is printed (no FILE)\n"
        "  --manager PATH    the print manager to start when it is not running\n"
        "                    (default: orvpm.exe beside orvsend)\n"
        "  --no-start        never start the print manager: exit 2 when it is not\n"
        "                    running\n"
        "  --version         show the version\n"
        "  --help, /?        show this text\n"
        "\n"
        "Numbers are decimal.  FILE may hold at most %lu MB (%lu bytes).\n"
        "\n"
        "A print manager that is not running is started and given up to %d s to\n"
        "serve (--status never starts one).\n"
        "\n"
        "Exit codes: 0 sent and acknowledged (with --wait: printed), 1 bad input,\n"
        "2 print manager not running (or not started), 3 sending failed, 4 (--wait,\n"
        "--status) the job was refused, cancelled or is unknown.  A printer error\n"
        "is shown and followed: printing goes on when it is cleared, or ends when\n"
        "printing is cancelled in the print manager's error box.\n"
        "--printer PORT: 0 ready, 11 printing, 12 printer error, 13 the printer\n"
        "does not answer, 14 not connected (the port cannot be opened), 15\n"
        "connected but its state unknown (no back channel), 16 still being\n"
        "checked, 17 nothing known.\n",
        MAX_LABEL_BYTES / (1024 * 1024), MAX_LABEL_BYTES, START_TIMEOUT / 1000);
}

/* Every number is decimal: a leading zero is no octal mark ("010" is ten)
 * and no "0x" is taken.  An optional minus sign, then digits only. */
static BOOL ParseNumber(const char *pszOpt, const char *pszText, long nMin, long nMax, long *pn)
{
    const char *psz = pszText;
    BOOL fNegative = *psz == '-';
    if (fNegative)
        psz++;
    long long ll = 0;
    BOOL fOk = *psz >= '0' && *psz <= '9';
    for (; fOk && *psz >= '0' && *psz <= '9'; psz++) {
        ll = ll * 10 + (*psz - '0');
        /* Far beyond any range asked for, and far from overflowing. */
        if (ll > 0xFFFFFFFFLL)
            fOk = FALSE;
    }
    if (fNegative)
        ll = -ll;
    if (!fOk || *psz != '\0' || ll < nMin || ll > nMax) {
        fprintf(stderr, "orvsend: %s: '%s' is not a decimal number from %ld to %ld\n",
                pszOpt, pszText, nMin, nMax);
        return FALSE;
    }
    *pn = (long)ll;
    return TRUE;
}

static BOOL CheckLength(const char *pszWhat, const char *pszText, size_t cchMax)
{
    if (strlen(pszText) > cchMax) {
        fprintf(stderr, "orvsend: %s is %u characters long; at most %u fit\n",
                pszWhat, (unsigned)strlen(pszText), (unsigned)cchMax);
        return FALSE;
    }
    return TRUE;
}

static const char *BaseName(const char *pszPath)
{
    const char *psz = pszPath;
    for (const char *p = pszPath; *p; p++) {
        if (*p == '\\' || *p == '/' || *p == ':')
            psz = p + 1;
    }
    return psz;
}

/* Returns 0 to go on, else the exit code (-1: --help, exit 0). */
static int ParseArgs(int argc, char **argv, OPTIONS *po)
{
    long n;

    for (int i = 1; i < argc; i++) {
        const char *pszArg = argv[i];
        /* "/?" is how Windows programs are asked for help; no file can
         * have that name. */
        if (strcmp(pszArg, "--help") == 0 || strcmp(pszArg, "-h") == 0 ||
            strcmp(pszArg, "/?") == 0 || strcmp(pszArg, "-?") == 0) {
            Usage(stdout);
            return -1;
        }
        if (strcmp(pszArg, "--version") == 0) {
            printf("orvsend %s\n", ORV_VERSION_TEXT);
            return -1;
        }
        if (strcmp(pszArg, "--wait") == 0) {
            po->fWait = TRUE;
            continue;
        }
        if (strcmp(pszArg, "--no-start") == 0) {
            po->fNoStart = TRUE;
            continue;
        }
        if (strcmp(pszArg, "--printer") == 0) {
            /* Its PORT is optional: what follows is one unless it is an
             * option. */
            po->fPrinter = TRUE;
            if (i + 1 < argc && argv[i + 1][0] != '-')
                po->pszPrinterPort = argv[++i];
            continue;
        }
        if (strncmp(pszArg, "--", 2) != 0 || pszArg[2] == '\0') {
            if (strcmp(pszArg, "--") == 0 && i + 1 < argc)
                pszArg = argv[++i];
            else if (pszArg[0] == '-' && pszArg[1] != '\0') {
                fprintf(stderr, "orvsend: unknown option %s (see --help)\n", pszArg);
                return EXIT_BAD_INPUT;
            }
            if (po->pszFile != NULL) {
                fprintf(stderr, "orvsend: only one FILE may be given\n");
                return EXIT_BAD_INPUT;
            }
            po->pszFile = pszArg;
            continue;
        }
        static const char *const apszValued[] = {
            "--port", "--type", "--copies", "--job", "--label", "--extra",
            "--baud", "--handshake", "--status", "--manager",
        };
        BOOL fKnown = FALSE;
        for (size_t k = 0; k < sizeof(apszValued) / sizeof(apszValued[0]); k++)
            fKnown |= strcmp(pszArg, apszValued[k]) == 0;
        if (!fKnown) {
            fprintf(stderr, "orvsend: unknown option %s (see --help)\n", pszArg);
            return EXIT_BAD_INPUT;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "orvsend: %s needs a value\n", pszArg);
            return EXIT_BAD_INPUT;
        }
        const char *pszVal = argv[++i];
        if (strcmp(pszArg, "--port") == 0)
            po->pszPort = pszVal;
        else if (strcmp(pszArg, "--job") == 0)
            po->pszJob = pszVal;
        else if (strcmp(pszArg, "--label") == 0)
            po->pszLabel = pszVal;
        else if (strcmp(pszArg, "--extra") == 0)
            po->pszExtra = pszVal;
        else if (strcmp(pszArg, "--manager") == 0)
            po->pszManager = pszVal;
        else if (strcmp(pszArg, "--type") == 0) {
            if (!ParseNumber(pszArg, pszVal, LONG_MIN, LONG_MAX, &po->nPrinterType))
                return EXIT_BAD_INPUT;
        } else if (strcmp(pszArg, "--copies") == 0) {
            if (!ParseNumber(pszArg, pszVal, MIN_COPIES, MAX_COPIES, &po->nCopies))
                return EXIT_BAD_INPUT;
        } else if (strcmp(pszArg, "--baud") == 0) {
            if (!ParseNumber(pszArg, pszVal, 0, LONG_MAX, &n))
                return EXIT_BAD_INPUT;
            po->dwBaudRate = (unsigned long)n;
        } else if (strcmp(pszArg, "--status") == 0) {
            if (!ParseNumber(pszArg, pszVal, 1, LONG_MAX, &po->nStatusJob))
                return EXIT_BAD_INPUT;
        } else if (strcmp(pszArg, "--handshake") == 0) {
            if (!ParseNumber(pszArg, pszVal, LONG_MIN, LONG_MAX, &po->lHandshake))
                return EXIT_BAD_INPUT;
        }
    }
    if (po->fPrinter) {
        if (po->pszFile != NULL || po->fWait || po->nStatusJob != 0) {
            fprintf(stderr, "orvsend: --printer takes no FILE, no --wait and no --status\n");
            return EXIT_BAD_INPUT;
        }
        if (po->pszPrinterPort != NULL &&
            !CheckLength("the port name", po->pszPrinterPort, 255))
            return EXIT_BAD_INPUT;
        return 0;
    }
    if (po->nStatusJob != 0) {
        if (po->pszFile != NULL || po->fWait) {
            fprintf(stderr, "orvsend: --status takes no FILE and no --wait\n");
            return EXIT_BAD_INPUT;
        }
        return 0;
    }
    if (po->pszFile == NULL) {
        fprintf(stderr, "orvsend: no label file given (see --help)\n");
        return EXIT_BAD_INPUT;
    }
    if (po->pszJob == NULL) {
        po->pszJob = BaseName(po->pszFile);
        if (strlen(po->pszJob) > 51) {
            fprintf(stderr, "orvsend: the file name is too long for a job name (at most 51 "
                            "characters); give one with --job\n");
            return EXIT_BAD_INPUT;
        }
    }
    if (!CheckLength("the job name", po->pszJob, 51) ||
        !CheckLength("the extra text", po->pszExtra, 83) ||
        !CheckLength("the label description", po->pszLabel, 121) ||
        !CheckLength("the port name", po->pszPort, 255))
        return EXIT_BAD_INPUT;
    if (po->pszPort[0] == '\0') {
        fprintf(stderr, "orvsend: the port name is empty\n");
        return EXIT_BAD_INPUT;
    }
    return 0;
}

/* Reads the whole file into a record buffer behind the 590-byte head.  The
 * file is opened by its wide name: the ANSI one may have other letters in
 * place of those the code page lacks. */
static BYTE *ReadRecord(const char *pszFile, DWORD *pcbRecord)
{
    char szError[300];
    HANDLE hFile = CreateFileW(WideArgument(pszFile), GENERIC_READ, FILE_SHARE_READ, NULL,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "orvsend: cannot open %s: %s\n", pszFile,
                SystemErrorText(GetLastError(), szError, sizeof(szError)));
        return NULL;
    }
    DWORD dwHigh = 0;
    DWORD cbFile = GetFileSize(hFile, &dwHigh);
    if (cbFile == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        fprintf(stderr, "orvsend: cannot read the size of %s: %s\n", pszFile,
                SystemErrorText(GetLastError(), szError, sizeof(szError)));
        CloseHandle(hFile);
        return NULL;
    }
    if (dwHigh != 0 || cbFile > 0x7FFFFFFF - REC_HEAD) {
        fprintf(stderr, "orvsend: %s is too large\n", pszFile);
        CloseHandle(hFile);
        return NULL;
    }
    if (cbFile > MAX_LABEL_BYTES) {
        fprintf(stderr, "orvsend: %s is %lu bytes; the ORV Print Manager takes labels of at "
                        "most %lu MB (%lu bytes): nothing was sent\n", pszFile,
                (unsigned long)cbFile, MAX_LABEL_BYTES / (1024 * 1024), MAX_LABEL_BYTES);
        CloseHandle(hFile);
        return NULL;
    }
    if (cbFile == 0) {
        fprintf(stderr, "orvsend: %s is empty: nothing to print\n", pszFile);
        CloseHandle(hFile);
        return NULL;
    }
    BYTE *pb = (BYTE *)calloc(1, REC_HEAD + cbFile);
    if (pb == NULL) {
        fprintf(stderr, "orvsend: out of memory for %lu bytes\n", (unsigned long)cbFile);
        CloseHandle(hFile);
        return NULL;
    }
    DWORD cbRead = 0;
    if (!ReadFile(hFile, pb + REC_HEAD, cbFile, &cbRead, NULL) || cbRead != cbFile) {
        fprintf(stderr, "orvsend: cannot read %s: %s\n", pszFile,
                SystemErrorText(GetLastError(), szError, sizeof(szError)));
        free(pb);
        CloseHandle(hFile);
        return NULL;
    }
    CloseHandle(hFile);
    *pcbRecord = REC_HEAD + cbFile;
    return pb;
}

static void PutLong(BYTE *pb, size_t ofs, unsigned long dw)
{
    pb[ofs] = (BYTE)dw;
    pb[ofs + 1] = (BYTE)(dw >> 8);
    pb[ofs + 2] = (BYTE)(dw >> 16);
    pb[ofs + 3] = (BYTE)(dw >> 24);
}

/* Texts were checked to fit; the rest of each field stays zero. */
static void FillHead(BYTE *pb, DWORD cbRecord, const OPTIONS *po)
{
    PutLong(pb, OFS_SIZE, REC_SIZE_FIELD);
    memcpy(pb + OFS_JOBNAME, po->pszJob, strlen(po->pszJob));
    PutLong(pb, OFS_COPIES, (unsigned long)po->nCopies);
    PutLong(pb, OFS_RESULT, 0);
    PutLong(pb, OFS_LABELDATA_LEN, cbRecord - REC_HEAD);
    memcpy(pb + OFS_EXTRA, po->pszExtra, strlen(po->pszExtra));
    memcpy(pb + OFS_LABELDESC, po->pszLabel, strlen(po->pszLabel));
    PutLong(pb, OFS_PRINTERTYPE, (unsigned long)po->nPrinterType);
    PutLong(pb, OFS_BAUDRATE, po->dwBaudRate);
    PutLong(pb, OFS_HANDSHAKE, (unsigned long)po->lHandshake);
    memcpy(pb + OFS_PORTNAME, po->pszPort, strlen(po->pszPort));
}

static void CopyText(char *pszDst, size_t cchDst, const char *pszSrc)
{
    snprintf(pszDst, cchDst, "%s", pszSrc);
}

static HDDEDATA CALLBACK ClientCallback(UINT uType, UINT uFmt, HCONV hconv, HSZ hsz1,
                                        HSZ hsz2, HDDEDATA hData, ULONG_PTR dw1, ULONG_PTR dw2)
{
    return (HDDEDATA)0;
}

/* One status request on the conversation; FALSE when it was not answered. */
static BOOL AskStatus(DWORD idInst, HCONV hconv, const char *pszItem, char *pszText, DWORD cchText)
{
    HSZ hszItem = DdeCreateStringHandleA(idInst, pszItem, CP_WINANSI);
    DWORD dwResult = 0;
    HDDEDATA h = DdeClientTransaction(NULL, 0, hconv, hszItem, CF_TEXT, XTYP_REQUEST,
                                      REQUEST_TIMEOUT, &dwResult);
    DdeFreeStringHandle(idInst, hszItem);
    if (h == NULL)
        return FALSE;
    DWORD cb = DdeGetData(h, (BYTE *)pszText, cchText - 1, 0);
    DdeFreeDataHandle(h);
    pszText[cb < cchText ? cb : cchText - 1] = '\0';
    return TRUE;
}

/* An answer is "<job> <state>[ <detail>]": the job number, and the state
 * word copied out; the detail follows it in the answer. */
static const char *ParseAnswer(const char *pszAnswer, long *pnJob, char *pszState, size_t cchState)
{
    char *pszEnd;
    *pnJob = strtol(pszAnswer, &pszEnd, 10);
    while (*pszEnd == ' ')
        pszEnd++;
    size_t cch = strcspn(pszEnd, " ");
    if (cch >= cchState)
        cch = cchState - 1;
    memcpy(pszState, pszEnd, cch);
    pszState[cch] = '\0';
    return pszEnd;
}

static const char *ResultText(long nCode)
{
    switch (nCode) {
    case 1102: return "the job has no label data";
    case 1103: return "the request is malformed (its size, its data length or its copies)";
    case 1106: return "no queue for the port (a port of no known kind, or four queues in use)";
    case 1108: return "the job could not be stored";
    }
    return "unknown result code";
}

/* What a DDE error number means to the user; DDE's numbers are its own,
 * the system has no text for them. */
static const char *DdeErrorText(UINT uErr)
{
    switch (uErr) {
    case DMLERR_NOTPROCESSED:       return "the print manager did not take the job";
    case DMLERR_BUSY:               return "the print manager is busy";
    case DMLERR_SERVER_DIED:        return "the print manager ended during the transfer";
    case DMLERR_MEMORY_ERROR:       return "out of memory";
    case DMLERR_POSTMSG_FAILED:     return "a message could not be posted";
    case DMLERR_NO_CONV_ESTABLISHED: return "no conversation with the print manager";
    case DMLERR_SYS_ERROR:          return "a system error in DDE";
    case DMLERR_DLL_USAGE:          return "DDE is in use by this program in another way";
    case DMLERR_INVALIDPARAMETER:   return "an invalid parameter";
    }
    return "a DDE error";
}

/* Rewrites the one progress line; the old text is blanked out. */
static void ShowProgress(const char *pszLine, size_t *pcchShown)
{
    size_t cch = strlen(pszLine);
    printf("\r%s", pszLine);
    for (size_t i = cch; i < *pcchShown; i++)
        putchar(' ');
    fflush(stdout);
    *pcchShown = cch;
}

/* One status request on a conversation of its own.  Wine's DDE server
 * follows the data of every request with a stray acknowledgement, which
 * the next transaction on the same conversation would take for its own
 * answer; a conversation used for one request only never sees it. */
BOOL AskStatusOnce(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszItem,
                   char *pszText, DWORD cchText)
{
    for (int i = 0; i < REQUEST_TRIES; i++) {
        if (i > 0)
            Sleep(1000);
        HCONV hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
        if (hconv == NULL)
            continue;
        BOOL fOk = AskStatus(idInst, hconv, pszItem, pszText, cchText);
        DdeDisconnect(hconv);
        if (fOk)
            return TRUE;
    }
    return FALSE;
}

/* Follows the job poked last on the conversation *phconv: the first request
 * on it tells the job's number; the conversation is then ended (see
 * AskStatusOnce) and the job asked about by its number. */
static int WaitForJob(DWORD idInst, HSZ hszService, HSZ hszTopic, HCONV *phconv)
{
    char szItem[32] = "Status";
    char szAnswer[600], szShown[600] = "", szState[16], szError[600] = "";
    size_t cchShown = 0;
    int nExit = -1;

    while (nExit < 0) {
        BOOL fAnswered;
        if (*phconv != NULL) {
            fAnswered = AskStatus(idInst, *phconv, szItem, szAnswer, sizeof(szAnswer));
            DdeDisconnect(*phconv);
            *phconv = NULL;
        } else {
            fAnswered = AskStatusOnce(idInst, hszService, hszTopic, szItem, szAnswer,
                                      sizeof(szAnswer));
        }
        if (!fAnswered) {
            if (cchShown)
                putchar('\n');
            fprintf(stderr, "orvsend: the ORV Print Manager %s\n", szItem[6] == '\0'
                    ? "does not answer status requests (it may be an older version)"
                    : "stopped answering (has it been closed?)");
            return EXIT_SEND_FAILED;
        }
        long nJob = 0;
        const char *pszRest = ParseAnswer(szAnswer, &nJob, szState, sizeof(szState));
        const char *pszDetail = pszRest + strlen(szState);
        while (*pszDetail == ' ')
            pszDetail++;
        if (szItem[6] == '\0' && nJob > 0)
            snprintf(szItem, sizeof(szItem), "Status %ld", nJob);

        if (strcmp(szState, "error") == 0)
            CopyText(szError, sizeof(szError), pszDetail);
        if (strcmp(szAnswer, szShown) != 0) {
            char szLine[700];
            snprintf(szLine, sizeof(szLine), "orvsend: job %ld: %s", nJob, pszRest);
            ShowProgress(szLine, &cchShown);
            CopyText(szShown, sizeof(szShown), szAnswer);
        }

        if (strcmp(szState, "printed") == 0) {
            nExit = 0;
        } else if (strcmp(szState, "cancelled") == 0) {
            putchar('\n');
            if (szError[0] != '\0')
                fprintf(stderr, "orvsend: job %ld cancelled after a printer error: %s\n", nJob, szError);
            else
                fprintf(stderr, "orvsend: job %ld cancelled\n", nJob);
            nExit = EXIT_JOB_FAILED;
        } else if (strcmp(szState, "refused") == 0) {
            putchar('\n');
            long nCode = strtol(pszDetail, NULL, 10);
            fprintf(stderr, "orvsend: the ORV Print Manager refused the job: %s (result code %ld)\n",
                    ResultText(nCode), nCode);
            nExit = EXIT_JOB_FAILED;
        } else if (strcmp(szState, "unknown") == 0) {
            putchar('\n');
            fprintf(stderr, "orvsend: job %ld is not known to the ORV Print Manager (any more)\n", nJob);
            nExit = EXIT_JOB_FAILED;
        } else {
            Sleep(POLL_INTERVAL);
        }
    }
    if (nExit == 0)
        putchar('\n');
    return nExit;
}

static int Send(const OPTIONS *po, BYTE *pbRecord, DWORD cbRecord)
{
    /* A status request is about a job of the print manager that runs: one
     * started for it would know no job. */
    BOOL fStart = !po->fNoStart && (pbRecord != NULL || po->fPrinter);
    STARTER starter;
    BeginStart(&starter, fStart, WideArgument(po->pszManager));
    DWORD idInst = 0;
    UINT uInit = DdeInitializeA(&idInst, ClientCallback, APPCMD_CLIENTONLY, 0);
    if (uInit != DMLERR_NO_ERROR) {
        fprintf(stderr, "orvsend: DDE could not be initialised: %s (DDE error 0x%04X)\n",
                DdeErrorText(uInit), uInit);
        EndStart(&starter);
        return EXIT_SEND_FAILED;
    }
    int nExit = 0;
    HSZ hszService = DdeCreateStringHandleA(idInst, "OrvPrint", CP_WINANSI);
    HSZ hszTopic = DdeCreateStringHandleA(idInst, "PrintLabel", CP_WINANSI);
    HSZ hszItem = DdeCreateStringHandleA(idInst, "Label", CP_WINANSI);
    HCONV hconv = FinishStart(&starter, idInst, hszService, hszTopic);
    if (hconv == NULL) {
        EndStart(&starter);
        if (!fStart)
            fprintf(stderr, "orvsend: the ORV Print Manager is not running (no DDE service OrvPrint)\n");
        nExit = EXIT_NOT_RUNNING;
    } else if (po->fPrinter) {
        /* Each request on a conversation of its own (AskStatusOnce); the
         * clients' turn is not needed for questions. */
        DdeDisconnect(hconv);
        hconv = NULL;
        EndStart(&starter);
        nExit = AskPrinter(idInst, hszService, hszTopic, po->pszPrinterPort);
    } else if (pbRecord == NULL) {
        /* --status N */
        char szItem[32], szAnswer[600], szState[16];
        long nJob = 0;
        snprintf(szItem, sizeof(szItem), "Status %ld", po->nStatusJob);
        if (!AskStatus(idInst, hconv, szItem, szAnswer, sizeof(szAnswer))) {
            fprintf(stderr, "orvsend: the ORV Print Manager does not answer status requests\n");
            nExit = EXIT_SEND_FAILED;
        } else {
            printf("%s\n", szAnswer);
            ParseAnswer(szAnswer, &nJob, szState, sizeof(szState));
            if (strcmp(szState, "unknown") == 0 || strcmp(szState, "cancelled") == 0 ||
                strcmp(szState, "refused") == 0)
                nExit = EXIT_JOB_FAILED;
        }
        DdeDisconnect(hconv);
        EndStart(&starter);
    } else {
        DWORD dwResult = 0;
        HDDEDATA hRes = DdeClientTransaction(pbRecord, cbRecord, hconv, hszItem, CF_TEXT,
                                             XTYP_POKE, POKE_TIMEOUT, &dwResult);
        EndStart(&starter);
        if (hRes == NULL) {
            UINT uErr = DdeGetLastError(idInst);
            if (uErr == DMLERR_POKEACKTIMEOUT)
                fprintf(stderr, "orvsend: the ORV Print Manager did not answer within %d s\n",
                        POKE_TIMEOUT / 1000);
            else
                fprintf(stderr, "orvsend: the ORV Print Manager refused the job: %s "
                                "(DDE error 0x%04X)\n", DdeErrorText(uErr), uErr);
            nExit = EXIT_SEND_FAILED;
        } else if (po->fWait) {
            printf("orvsend: %s sent to %s\n", po->pszFile, po->pszPort);
            nExit = WaitForJob(idInst, hszService, hszTopic, &hconv);
        } else {
            printf("orvsend: %s sent to %s: acknowledged\n", po->pszFile, po->pszPort);
        }
        if (hconv != NULL)
            DdeDisconnect(hconv);
    }
    DdeFreeStringHandle(idInst, hszItem);
    DdeFreeStringHandle(idInst, hszTopic);
    DdeFreeStringHandle(idInst, hszService);
    DdeUninitialize(idInst);
    return nExit;
}

/* The arguments come from the wide command line (args.cpp), not from the
 * runtime's ANSI argv: a file in a folder whose name the code page cannot
 * spell must still be found. */
int main(void)
{
    int argc = 0;
    char **argv = NULL;
    if (!GetArguments(&argc, &argv)) {
        fprintf(stderr, "orvsend: the command line cannot be read\n");
        return EXIT_BAD_INPUT;
    }
    OPTIONS opt;
    memset(&opt, 0, sizeof(opt));
    opt.pszPort = "LPT1";
    opt.pszLabel = "";
    opt.pszExtra = "";
    opt.nPrinterType = 1;
    opt.nCopies = 1;
    opt.dwBaudRate = 9600;
    opt.lHandshake = 0;

    int nExit = ParseArgs(argc, argv, &opt);
    if (nExit != 0)
        return nExit < 0 ? 0 : nExit;

    if (opt.nStatusJob != 0 || opt.fPrinter) {
        nExit = Send(&opt, NULL, 0);
        fflush(stdout);
        return nExit;
    }

    DWORD cbRecord = 0;
    BYTE *pbRecord = ReadRecord(opt.pszFile, &cbRecord);
    if (pbRecord == NULL)
        return EXIT_BAD_INPUT;
    FillHead(pbRecord, cbRecord, &opt);
    nExit = Send(&opt, pbRecord, cbRecord);
    free(pbRecord);
    fflush(stdout);
    return nExit;
}
