/*
 * network.cpp - NetworkInterface: one RAW document "Orvel Label" with one
 * page per opening of the port; every copy written while the port stays
 * open goes into that page, and Close releases the job to the printer.
 */
#include "ports/network.h"
#include <winspool.h>

/* The print spooler's library is loaded when a network port first opens,
 * not with the program: loading it costs a noticeable share of every start
 * of the print manager (under Wine it connects to the printing system as
 * it loads), and most benches print to COM, LPT or USB only.  Once loaded
 * it stays for the life of the process. */
typedef BOOL (WINAPI *PFNOPENPRINTERA)(LPSTR, LPHANDLE, LPPRINTER_DEFAULTSA);
typedef DWORD (WINAPI *PFNSTARTDOCPRINTERA)(HANDLE, DWORD, LPBYTE);
typedef BOOL (WINAPI *PFNPRINTERCALL)(HANDLE);
typedef BOOL (WINAPI *PFNWRITEPRINTER)(HANDLE, LPVOID, DWORD, LPDWORD);
typedef BOOL (WINAPI *PFNGETPRINTERA)(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD);

struct SPOOLAPI {
    PFNOPENPRINTERA     pfnOpenPrinterA;
    PFNSTARTDOCPRINTERA pfnStartDocPrinterA;
    PFNPRINTERCALL      pfnStartPagePrinter;
    PFNWRITEPRINTER     pfnWritePrinter;
    PFNPRINTERCALL      pfnEndPagePrinter;
    PFNPRINTERCALL      pfnEndDocPrinter;
    PFNPRINTERCALL      pfnClosePrinter;
    PFNGETPRINTERA      pfnGetPrinterA;
};

static SPOOLAPI s_api;
/* Where the late load of the print spooler stands; one I/O thread loads. */
enum { SPOOL_NOT_LOADED = 0, SPOOL_LOADING = 1, SPOOL_LOADED = 2 };
static LONG volatile s_lSpoolState;

/* Loads the library from the system folder by its full path, so that no
 * file of that name in the program's or the current folder is taken for
 * it.  NULL (reported) when it cannot be loaded or lacks a function. */
static const SPOOLAPI *SpoolApi(void)
{
    for (;;) {
        LONG lState = InterlockedCompareExchange(&s_lSpoolState, SPOOL_LOADING, SPOOL_NOT_LOADED);
        if (lState == SPOOL_LOADED)
            return &s_api;
        if (lState == SPOOL_NOT_LOADED)
            break;
        Sleep(1);       /* another queue's I/O thread is loading it */
    }

    char szPath[MAX_PATH];
    UINT cch = GetSystemDirectoryA(szPath, MAX_PATH - 16);
    HMODULE hLib = NULL;
    if (cch > 0 && cch < MAX_PATH - 16) {
        lstrcatA(szPath, "\\winspool.drv");
        hLib = LoadLibraryA(szPath);
    } else {
        lstrcpyA(szPath, "winspool.drv");
    }
    if (hLib == NULL) {
        DiagError("NetworkInterface cannot load the print spooler %s: 0x%08x\n", szPath,
                  (unsigned)GetLastError());
        InterlockedExchange(&s_lSpoolState, SPOOL_NOT_LOADED);
        return NULL;
    }
    SPOOLAPI api;
    api.pfnOpenPrinterA = (PFNOPENPRINTERA)(void *)GetProcAddress(hLib, "OpenPrinterA");
    api.pfnStartDocPrinterA = (PFNSTARTDOCPRINTERA)(void *)GetProcAddress(hLib, "StartDocPrinterA");
    api.pfnStartPagePrinter = (PFNPRINTERCALL)(void *)GetProcAddress(hLib, "StartPagePrinter");
    api.pfnWritePrinter = (PFNWRITEPRINTER)(void *)GetProcAddress(hLib, "WritePrinter");
    api.pfnEndPagePrinter = (PFNPRINTERCALL)(void *)GetProcAddress(hLib, "EndPagePrinter");
    api.pfnEndDocPrinter = (PFNPRINTERCALL)(void *)GetProcAddress(hLib, "EndDocPrinter");
    api.pfnClosePrinter = (PFNPRINTERCALL)(void *)GetProcAddress(hLib, "ClosePrinter");
    api.pfnGetPrinterA = (PFNGETPRINTERA)(void *)GetProcAddress(hLib, "GetPrinterA");
    if (api.pfnOpenPrinterA == NULL || api.pfnStartDocPrinterA == NULL ||
        api.pfnStartPagePrinter == NULL || api.pfnWritePrinter == NULL ||
        api.pfnEndPagePrinter == NULL || api.pfnEndDocPrinter == NULL ||
        api.pfnClosePrinter == NULL || api.pfnGetPrinterA == NULL) {
        DiagError("NetworkInterface: the print spooler %s lacks a printing function\n", szPath);
        FreeLibrary(hLib);
        InterlockedExchange(&s_lSpoolState, SPOOL_NOT_LOADED);
        return NULL;
    }
    s_api = api;
    InterlockedExchange(&s_lSpoolState, SPOOL_LOADED);    /* a full barrier: s_api is seen first */
    return &s_api;
}

NetworkInterface::NetworkInterface(const PortConfig *pcfg)
    : PortBase(pcfg, "Starting NetworkInterface...\n")
{
    papi = NULL;
    hPrinter = NULL;
    fWriteFailed = FALSE;
    DebugMessage("NetworkInterface Started. \n");
}

NetworkInterface::~NetworkInterface()
{
    Close();
}

BOOL NetworkInterface::Write(const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    *pcbWritten = 0;
    /* Once the spooler has refused a write the job is broken: send nothing
     * more into it, and report the failure only once. */
    if (fWriteFailed)
        return FALSE;
    BOOL fOk = FALSE;
    if (papi == NULL)
        papi = SpoolApi();
    if (papi != NULL)
        fOk = papi->pfnWritePrinter(hPrinter, (LPVOID)pData, cbData, pcbWritten);
    else
        SetLastError(ERROR_INVALID_HANDLE);
    if (fOk)
        return fOk;
    fWriteFailed = TRUE;
    DiagError("NetworkInterface WritePrinter failed: 0x%08x\n", (unsigned)GetLastError());
    return FALSE;
}

BOOL NetworkInterface::Read(void *pBuffer, DWORD cbBuffer, DWORD *pcbRead)
{
    *pcbRead = 0;
    return FALSE;
}

BOOL NetworkInterface::OpenORV(DWORD *pdwError)
{
    /* Failures are reported here with the system code; the caller's error
     * code stays 0. */
    *pdwError = 0;
    DebugMessage("NetworkInterface::OpenORV\n");

    /* Without the spooler no step can run: reported like a failing step. */
    if (papi == NULL)
        papi = SpoolApi();
    if (papi == NULL)
        return FALSE;

    HANDLE h = NULL;
    if (!papi->pfnOpenPrinterA(cfg.szPortName, &h, NULL)) {
        DiagError("NetworkInterface OpenPrinter failed: 0x%08x\n", (unsigned)GetLastError());
        return FALSE;
    }

    /* DOC_INFO_1A takes writable strings. */
    char szDocName[] = "Orvel Label";
    char szDataType[] = "RAW";
    DOC_INFO_1A di;
    di.pDocName = szDocName;
    di.pOutputFile = NULL;
    di.pDatatype = szDataType;
    if (papi->pfnStartDocPrinterA(h, 1, (LPBYTE)&di) == 0) {
        DiagError("NetworkInterface StartDocPrinter failed: 0x%08x\n", (unsigned)GetLastError());
        papi->pfnClosePrinter(h);
        return FALSE;
    }
    if (!papi->pfnStartPagePrinter(h)) {
        DiagError("NetworkInterface StartPagePrinter failed: 0x%08x\n", (unsigned)GetLastError());
        papi->pfnEndDocPrinter(h);
        papi->pfnClosePrinter(h);
        return FALSE;
    }
    hPrinter = h;
    return TRUE;
}

BOOL NetworkInterface::CheckPrinter()
{
    return TRUE;
}

void NetworkInterface::Close()
{
    if (hPrinter == NULL)
        return;
    papi->pfnEndPagePrinter(hPrinter);
    papi->pfnEndDocPrinter(hPrinter);
    papi->pfnClosePrinter(hPrinter);
    hPrinter = NULL;
    DebugMessage("Network port closed.\n");
}

BOOL NetworkInterface::AbortLabel()
{
    /* No status comes back through the spooler, so the plain abort command
     * is always the right one. */
    BYTE abAbort[ABORT_LABEL_SIZE];
    DWORD cbWritten;
    FillAbortLabel(abAbort, ABORT_CMD_NORMAL);
    return NetworkInterface::Write(abAbort, sizeof(abAbort), &cbWritten);
}

void NetworkInterface::RequestStatus()
{
}

void NetworkInterface::OutBufferEmpty()
{
}

/* What the print spooler says of the printer: its status bits and its
 * jobs (level 2).  The states a label printer's user can act on are told
 * apart; every other reported problem is a printer error. */
int QueryNetworkPrinter(const char *pszName, char *pszText, size_t cchText)
{
    pszText[0] = '\0';
    const SPOOLAPI *papi = SpoolApi();
    HANDLE h = NULL;
    char szName[MAX_PATH];
    lstrcpynA(szName, pszName, sizeof(szName));
    if (papi == NULL || !papi->pfnOpenPrinterA(szName, &h, NULL)) {
        DiagInfo("Printer state: OpenPrinter(%s) failed: 0x%08x\n", pszName,
                 (unsigned)GetLastError());
        CopyField(pszText, cchText, GetFormattedResourceString(IDS_PS_FIRST + PS_NOT_CONNECTED,
                                                               pszName), (size_t)-1);
        return PS_NOT_CONNECTED;
    }
    DWORD cbNeeded = 0;
    papi->pfnGetPrinterA(h, 2, NULL, 0, &cbNeeded);
    BYTE *pb = cbNeeded != 0 ? (BYTE *)LocalAlloc(LMEM_FIXED, cbNeeded) : NULL;
    DWORD dwStatus = 0, cJobs = 0;
    BOOL fRead = pb != NULL && papi->pfnGetPrinterA(h, 2, pb, cbNeeded, &cbNeeded);
    if (fRead) {
        dwStatus = ((PRINTER_INFO_2A *)pb)->Status;
        cJobs = ((PRINTER_INFO_2A *)pb)->cJobs;
    }
    if (pb != NULL)
        LocalFree(pb);
    papi->pfnClosePrinter(h);

    const DWORD dwGone = PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE |
                         PRINTER_STATUS_SERVER_UNKNOWN;
    const DWORD dwError = PRINTER_STATUS_ERROR | PRINTER_STATUS_PAPER_JAM |
                          PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAPER_PROBLEM |
                          PRINTER_STATUS_DOOR_OPEN | PRINTER_STATUS_NO_TONER |
                          PRINTER_STATUS_OUT_OF_MEMORY | PRINTER_STATUS_USER_INTERVENTION |
                          PRINTER_STATUS_PAUSED;
    int nState;
    if (!fRead)
        nState = PS_NO_ANSWER;
    else if (dwStatus & dwGone)
        nState = PS_NO_ANSWER;
    else if (dwStatus & dwError)
        nState = PS_ERROR;
    else if (cJobs != 0 || (dwStatus & (PRINTER_STATUS_PRINTING | PRINTER_STATUS_BUSY)))
        nState = PS_PRINTING;
    else
        nState = PS_READY;
    DebugMessage("Printer state of %s: status 0x%08x, %d jobs\n", pszName, (unsigned)dwStatus,
                 (int)cJobs);
    /* Out of paper is out of labels, of whatever type is loaded (the
     * caller tidies the blank the missing type leaves). */
    if (nState == PS_ERROR && (dwStatus & PRINTER_STATUS_PAPER_OUT))
        CopyField(pszText, cchText, GetFormattedResourceString(IDS_ERR_LABEL, ""), (size_t)-1);
    else
        GetResourceStringEx(IDS_PS_FIRST + nState, pszText, (int)cchText);
    return nState;
}
