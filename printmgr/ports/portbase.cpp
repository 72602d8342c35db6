/*
 * portbase.cpp - the helpers the port classes share.
 */
#include "ports/portbase.h"

DWORD g_dwDeviceWriteBound = DEVICE_WRITE_BOUND;

PortBase::PortBase(const PortConfig *pcfg, const char *pszStarting)
{
    if (pszStarting != NULL)
        DebugMessage("%s", pszStarting);
    cfg = *pcfg;
}

void FillAbortLabel(BYTE abAbort[ABORT_LABEL_SIZE], BYTE bCmd)
{
    ZeroMemory(abAbort, ABORT_LABEL_SIZE);
    abAbort[ABORT_LABEL_SIZE - 1] = bCmd;
}

BYTE AbortCommandFor(DWORD dwErrorStatus)
{
    return dwErrorStatus == ERRSTATUS_LABEL ? ABORT_CMD_LABELERR : ABORT_CMD_NORMAL;
}

BYTE AbortCommand(const PortConfig *pcfg)
{
    return AbortCommandFor(*pcfg->pdwErrorStatus);
}

void SendStatusRequest(PrinterInterface *pif)
{
    static const BYTE abRequest[3] = { 0x01, 0x00, 0x00 };
    DWORD cbWritten = 0;
    DebugMessage("Requesting status\n");
    pif->Write(abRequest, sizeof(abRequest), &cbWritten);
}

BOOL AttachDevIo(HANDLE *ph, DEVIO **ppdio, const PortConfig *pcfg)
{
    if (*ph == INVALID_HANDLE_VALUE) {
        *ph = NULL;
        return FALSE;
    }
    *ppdio = DevIoCreate(pcfg->hevAbort, pcfg->hevTerminate);
    if (*ppdio != NULL)
        return TRUE;
    DWORD dwError = GetLastError();
    CloseHandle(*ph);
    *ph = NULL;
    SetLastError(dwError);
    return FALSE;
}

void ReleaseDevIo(HANDLE *ph, DEVIO **ppdio, const char *pszClosing)
{
    DevIoFree(*ppdio);
    *ppdio = NULL;
    if (*ph != NULL) {
        if (pszClosing != NULL)
            DebugMessage("%s", pszClosing);
        CloseHandle(*ph);
        *ph = NULL;
    }
}

BOOL DeviceWrite(DEVIO *pdio, HANDLE h, const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    return DevIoWrite(pdio, h, pData, cbData, pcbWritten, g_dwDeviceWriteBound);
}

/* ---- writes that go on while the printer takes data ------------------- */

DWORD g_dwDeviceIdleBound = DEVICE_IDLE_BOUND;

BOOL DeviceWriteAll(DEVIO *pdio, HANDLE h, const void *pData, DWORD cbData, DWORD *pcbWritten)
{
    const BYTE *pb = (const BYTE *)pData;
    DWORD dwLastMoved = GetTickCount();
    BOOL f = TRUE;
    *pcbWritten = 0;
    while (*pcbWritten < cbData) {
        DWORD cb = 0;
        f = DeviceWrite(pdio, h, pb + *pcbWritten, cbData - *pcbWritten, &cb);
        *pcbWritten += cb;
        if (!f || DevIoStopped(pdio))
            break;
        if (cb != 0)
            dwLastMoved = GetTickCount();
        else if (GetTickCount() - dwLastMoved >= g_dwDeviceIdleBound)
            break;
    }
    return f;
}

/* ---- the label abort a printer is owed -------------------------------- */

#define OWED_PORTS  8   /* four queues, each with a port name of its own */

typedef struct tagOWEDABORT {
    char    szPort[32];
    DWORD   cb;                         /* 0: nothing owed (a free slot) */
    BYTE    ab[ABORT_LABEL_SIZE];
} OWEDABORT;

static OWEDABORT s_aOwed[OWED_PORTS];
static volatile LONG s_lOwedLock;
/* Slots that hold a debt: the check before every piece a port writes
 * reads only this while nothing is owed anywhere. */
static volatile LONG s_cOwed;

/* The debts outlive the process: a print manager closed while a stalled
 * printer held a cut label (Yes at close, a shutdown) leaves the printer
 * holding it, and the next print manager's first job would be printed onto
 * it.  Each debt is also a value of this key (named by the port, the bytes
 * still owed); the table is filled from it before its first use. */
#define OWED_KEY    "Software\\Orvel Label Printer\\Owed Label Aborts"
static volatile LONG s_lOwedLoaded;     /* 0 not yet, 1 loading, 2 loaded */

/* Registry calls are made outside the table's lock (the lock is held for
 * a copy only). */
static void StoreOwed(const char *pszPort, const BYTE *pb, DWORD cb)
{
    HKEY hKey = NULL;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, OWED_KEY, 0, NULL, 0, KEY_SET_VALUE, NULL, &hKey,
                        NULL) != ERROR_SUCCESS)
        return;
    if (cb != 0)
        RegSetValueExA(hKey, pszPort, 0, REG_BINARY, pb, cb);
    else
        RegDeleteValueA(hKey, pszPort);
    RegCloseKey(hKey);
}

static void FillSlot(OWEDABORT *p, const char *pszPort, const BYTE *pb, DWORD cb);

/* Reads the debts a print manager before this one left.  The first
 * caller reads; any other waits until it has. */
static void LoadOwed()
{
    if (s_lOwedLoaded == 2)
        return;
    if (InterlockedCompareExchange(&s_lOwedLoaded, 1, 0) != 0) {
        while (s_lOwedLoaded != 2)
            Sleep(1);
        return;
    }
    HKEY hKey = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, OWED_KEY, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
        DWORD n = 0;
        for (DWORD i = 0; n < OWED_PORTS; i++) {
            char szPort[32];
            BYTE ab[ABORT_LABEL_SIZE];
            DWORD cchPort = sizeof(szPort), cb = sizeof(ab), dwType = 0;
            LONG l = RegEnumValueA(hKey, i, szPort, &cchPort, NULL, &dwType, ab, &cb);
            if (l == ERROR_NO_MORE_ITEMS)
                break;
            /* Anything else (a value too long, of another type) is not ours. */
            if (l != ERROR_SUCCESS || dwType != REG_BINARY || cb == 0)
                continue;
            FillSlot(&s_aOwed[n++], szPort, ab, cb);
        }
        s_cOwed = (LONG)n;
        RegCloseKey(hKey);
    }
    InterlockedExchange(&s_lOwedLoaded, 2);
}

/* The table is touched for a moment by the I/O threads of several queues;
 * a spin with a yield is all the lock it needs. */
static void LockOwed()
{
    while (InterlockedExchange(&s_lOwedLock, 1) != 0)
        Sleep(0);
}

static void UnlockOwed()
{
    InterlockedExchange(&s_lOwedLock, 0);
}

/* Under the lock, after every change of a slot. */
static void CountOwed()
{
    LONG c = 0;
    for (int i = 0; i < OWED_PORTS; i++)
        if (s_aOwed[i].cb != 0)
            c++;
    s_cOwed = c;
}

/* The port's slot, or (fMake) a free one; NULL when there is none.  Under
 * the lock, after LoadOwed. */
static OWEDABORT *FindOwed(const char *pszPort, BOOL fMake)
{
    OWEDABORT *pFree = NULL;
    for (int i = 0; i < OWED_PORTS; i++) {
        if (s_aOwed[i].cb != 0 && lstrcmpiA(s_aOwed[i].szPort, pszPort) == 0)
            return &s_aOwed[i];
        if (s_aOwed[i].cb == 0 && pFree == NULL)
            pFree = &s_aOwed[i];
    }
    return fMake ? pFree : NULL;
}

static void FillSlot(OWEDABORT *p, const char *pszPort, const BYTE *pb, DWORD cb)
{
    CopyField(p->szPort, sizeof(p->szPort), pszPort, (size_t)-1);
    CopyMemory(p->ab, pb, cb);
    p->cb = cb;
}

void OweAbortRest(const char *pszPort, const BYTE *pbRest, DWORD cbRest)
{
    if (cbRest > ABORT_LABEL_SIZE)
        cbRest = ABORT_LABEL_SIZE;
    LoadOwed();
    LockOwed();
    OWEDABORT *p = FindOwed(pszPort, TRUE);
    if (p != NULL)
        FillSlot(p, pszPort, pbRest, cbRest);
    CountOwed();
    UnlockOwed();
    StoreOwed(pszPort, pbRest, cbRest);
    if (cbRest != 0)
        DiagDebug("The printer on %s is owed %d bytes of a label abort\n", pszPort, (int)cbRest);
}

void OweAbortLabel(const char *pszPort, BYTE bCmd)
{
    BYTE abAbort[ABORT_LABEL_SIZE];
    FillAbortLabel(abAbort, bCmd);
    OweAbortRest(pszPort, abAbort, sizeof(abAbort));
}

BOOL AbortOwed(const char *pszPort)
{
    LoadOwed();
    LockOwed();
    BOOL f = FindOwed(pszPort, FALSE) != NULL;
    UnlockOwed();
    return f;
}

void ForgetOwedAbort(const char *pszPort)
{
    LoadOwed();
    LockOwed();
    OWEDABORT *p = FindOwed(pszPort, FALSE);
    BOOL fOwed = p != NULL;
    if (p != NULL)
        p->cb = 0;
    CountOwed();
    UnlockOwed();
    if (fOwed)
        StoreOwed(pszPort, NULL, 0);
}

/* Takes the port's debt out of the table (copied to pb); 0 when none. */
static DWORD TakeOwed(const char *pszPort, BYTE pb[ABORT_LABEL_SIZE])
{
    LoadOwed();
    /* A debt is made by the port's own I/O thread, or before the port is
     * opened by the next one: never while another thread writes to it. */
    if (s_cOwed == 0)
        return 0;
    LockOwed();
    OWEDABORT *p = FindOwed(pszPort, FALSE);
    DWORD cb = 0;
    if (p != NULL) {
        cb = p->cb;
        CopyMemory(pb, p->ab, cb);
        p->cb = 0;
    }
    CountOwed();
    UnlockOwed();
    return cb;
}

BOOL PayOwedAbort(const PortConfig *pcfg, DEVIO *pdio, HANDLE h, BOOL *pfPaid)
{
    BYTE abOwed[ABORT_LABEL_SIZE];
    DWORD cbOwed = TakeOwed(pcfg->szPortName, abOwed);
    *pfPaid = TRUE;
    if (cbOwed == 0)
        return TRUE;
    DWORD cbDone = 0;
    BOOL f = DeviceWrite(pdio, h, abOwed, cbOwed, &cbDone);
    if (cbDone < cbOwed) {
        OweAbortRest(pcfg->szPortName, abOwed + cbDone, cbOwed - cbDone);
        *pfPaid = FALSE;
        return f;
    }
    StoreOwed(pcfg->szPortName, NULL, 0);
    DiagInfo("The label abort owed to the printer on %s went out before the next data\n",
             pcfg->szPortName);
    return TRUE;
}

BOOL PortWrite(const PortConfig *pcfg, DEVIO *pdio, HANDLE h, const void *pData, DWORD cbData,
               DWORD *pcbWritten)
{
    *pcbWritten = 0;
    BOOL fPaid;
    BOOL f = PayOwedAbort(pcfg, pdio, h, &fPaid);
    if (!fPaid)
        return f;       /* nothing of the data went */
    return DeviceWrite(pdio, h, pData, cbData, pcbWritten);
}

BOOL PortAbortLabel(const PortConfig *pcfg, DEVIO *pdio, HANDLE h, BYTE bCmd)
{
    BYTE abAbort[ABORT_LABEL_SIZE];
    DWORD cbWritten = 0;
    FillAbortLabel(abAbort, bCmd);
    ForgetOwedAbort(pcfg->szPortName);
    BOOL f = DeviceWrite(pdio, h, abAbort, sizeof(abAbort), &cbWritten);
    if (cbWritten < sizeof(abAbort)) {
        DiagError("The label abort did not reach the printer on %s (%d of %d bytes): it goes "
                  "out before anything else the port prints\n",
                  pcfg->szPortName, (int)cbWritten, (int)sizeof(abAbort));
        OweAbortRest(pcfg->szPortName, abAbort + cbWritten, sizeof(abAbort) - cbWritten);
        return FALSE;
    }
    return f;
}

/* ---- is the device behind the name still the one open? ---------------- */

typedef LONG (NTAPI *PFNNTQUERYINFORMATIONFILE)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, ULONG);
#define FILE_INTERNAL_INFORMATION_CLASS 6   /* FileInternalInformation: the file's index */

/* The file index of a handle (under Wine the host's inode); FALSE when the
 * device does not say. */
static BOOL DeviceIndex(HANDLE h, LARGE_INTEGER *pli)
{
    static PFNNTQUERYINFORMATIONFILE s_pfn;
    if (s_pfn == NULL)
        *(FARPROC *)&s_pfn = GetProcAddress(GetModuleHandleA("ntdll.dll"),
                                            "NtQueryInformationFile");
    if (s_pfn == NULL)
        return FALSE;
    IO_STATUS_BLOCK iosb;
    pli->QuadPart = 0;
    return s_pfn(h, &iosb, pli, sizeof(*pli), FILE_INTERNAL_INFORMATION_CLASS) >= 0 &&
           pli->QuadPart != 0;
}

int CompareDevice(HANDLE hOpen, HANDLE hProbe)
{
    if (hProbe == INVALID_HANDLE_VALUE || hProbe == NULL) {
        DWORD dwError = GetLastError();
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND ||
               dwError == ERROR_DEVICE_NOT_CONNECTED || dwError == ERROR_DEV_NOT_EXIST
                   ? DEVICE_GONE : DEVICE_UNKNOWN;
    }
    LARGE_INTEGER liOpen, liProbe;
    int n = DEVICE_UNKNOWN;
    if (DeviceIndex(hOpen, &liOpen) && DeviceIndex(hProbe, &liProbe))
        n = liOpen.QuadPart == liProbe.QuadPart ? DEVICE_SAME : DEVICE_OTHER;
    CloseHandle(hProbe);
    return n;
}

int ProbeDeviceName(const char *pszDevice, HANDLE hOpen)
{
    if (hOpen == NULL)
        return DEVICE_UNKNOWN;
    /* No access asked: the port's own open without sharing does not stand
     * in the way, and nothing reaches the printer. */
    HANDLE h = CreateFileA(pszDevice, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    return CompareDevice(hOpen, h);
}
