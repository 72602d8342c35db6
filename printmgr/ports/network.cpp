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

struct SPOOLAPI {
    PFNOPENPRINTERA     pfnOpenPrinterA;
    PFNSTARTDOCPRINTERA pfnStartDocPrinterA;
    PFNPRINTERCALL      pfnStartPagePrinter;
    PFNWRITEPRINTER     pfnWritePrinter;
    PFNPRINTERCALL      pfnEndPagePrinter;
    PFNPRINTERCALL      pfnEndDocPrinter;
    PFNPRINTERCALL      pfnClosePrinter;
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
    if (api.pfnOpenPrinterA == NULL || api.pfnStartDocPrinterA == NULL ||
        api.pfnStartPagePrinter == NULL || api.pfnWritePrinter == NULL ||
        api.pfnEndPagePrinter == NULL || api.pfnEndDocPrinter == NULL ||
        api.pfnClosePrinter == NULL) {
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
