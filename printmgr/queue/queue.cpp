/*
 * queue.cpp - the queue object: construction, port type, display name,
 * the printer's remembered label type and the activity flags.
 */
#include <stdio.h>
#include <string.h>
#include <new>
#include "queue/queue.h"
#include "spool/spooler.h"
#include "globals.h"

#define REG_PRINTERS_KEY    "Orvel Label Printer\\Installed Printers\\"
#define REG_LABEL_TYPE      "Label Type"
#define CCH_PRINTER_KEY     (sizeof(REG_PRINTERS_KEY) + 80)

/* Name string of each known printer type code. */
static const struct { int nType; UINT uId; } s_aPrinterNames[] = {
    { 1, 3020 }, { 2, 3021 }, { 4, 3022 }, { 8, 3023 }, { 16, 3024 },
    { 32, 3025 }, { 64, 3026 }, { 128, 3027 }, { 1024, 3028 },
};

/* Registry key of this printer: the family's printers key and the display
 * name.  Both fit the buffer, the display name being at most 79 characters. */
static void BuildPrinterKey(Queue *pq, char *pszKey, size_t cchKey)
{
    char szName[80];
    snprintf(pszKey, cchKey, "%s%s", REG_PRINTERS_KEY, pq->GetDisplayName(szName));
}

UINT StatusTextId(int nStatus)
{
    if (nStatus < QE_QUEUED || nStatus > QE_CANCELLED)
        return 0;
    return IDS_STATUS_FIRST + (nStatus - QE_QUEUED);
}

/* COM and LPT names are opened as files: only a device number (and the
 * colon some clients append) may follow the prefix, so that a client's port
 * name can never lead the print manager to open and overwrite some other
 * file, such as LPT1\..\..\file. */
static BOOL IsDeviceNumber(const char *psz)
{
    int cDigits = 0;
    while (psz[cDigits] >= '0' && psz[cDigits] <= '9')
        cDigits++;
    if (cDigits == 0 || cDigits > 3)
        return FALSE;
    return psz[cDigits] == '\0' || (psz[cDigits] == ':' && psz[cDigits + 1] == '\0');
}

int PortTypeOfName(const char *pszPort, BOOL fReport)
{
    /* The port family is named by the first three letters, in any case. */
    char szPrefix[4];
    CopyField(szPrefix, sizeof(szPrefix), pszPort, 3);
    CharUpperA(szPrefix);
    if (strcmp(szPrefix, "COM") == 0 && IsDeviceNumber(pszPort + 3))
        return PORT_SERIAL;
    if (strcmp(szPrefix, "LPT") == 0 && IsDeviceNumber(pszPort + 3))
        return PORT_PARALLEL;
    if (strcmp(szPrefix, "USB") == 0)
        return PORT_USB;
    if (pszPort[0] == '\\')
        return PORT_NETWORK;
    if (!fReport)
        return PORT_INVALID;
    if (strcmp(szPrefix, "COM") == 0 || strcmp(szPrefix, "LPT") == 0) {
        /* Refused by the device-number rule: said apart from an unknown
         * port kind, as a client's "COM1.txt" otherwise just vanishes. */
        DiagError("Invalid port: %s (only a device number, such as COM1 or LPT2:, "
                  "may follow COM or LPT)\n", pszPort);
    } else {
        DiagError("Invalid port: %s\n", pszPort);
    }
    return PORT_INVALID;
}

/* A COM or LPT port is one device however a client spells it: "LPT1",
 * "lpt1:" and "LPT01" all name LPT1, and two queues on one device would
 * write their jobs into each other.  So the name is brought to one spelling
 * before queues are compared, and that spelling is the one shown: the
 * prefix in capitals, the device number in decimal without leading zeros
 * (the number is what names the device; "COM01" is no device name of its
 * own, the platform would take it for a file), and no colon.  A name that
 * is no such device name is left as it is, for the constructor to refuse. */
void CanonicalPortName(char *pszName)
{
    char szPrefix[4];
    CopyField(szPrefix, sizeof(szPrefix), pszName, 3);
    CharUpperA(szPrefix);
    if ((strcmp(szPrefix, "COM") != 0 && strcmp(szPrefix, "LPT") != 0) ||
        !IsDeviceNumber(pszName + 3))
        return;
    int nDevice = 0;
    for (const char *psz = pszName + 3; *psz >= '0' && *psz <= '9'; psz++)
        nDevice = nDevice * 10 + (*psz - '0');
    /* At most three digits, so the result is never longer than the name. */
    snprintf(pszName, strlen(pszName) + 1, "%s%d", szPrefix, nDevice);
}

/* Read without a lock, as HoldsEntry is: single words the I/O thread
 * writes, and the spooler is replaced only on the main thread. */
int Queue::EntryInPrinter()
{
    if (pSpooler == NULL || !(pSpooler->fCopyInHand || pSpooler->fPortOpen))
        return 0;
    return pSpooler->nCurrentEntry;
}

Queue::Queue(const char *pszPortName, int nType)
{
    InitializeCriticalSection(&csQueue);
    dwCopiesShown = 0;
    nCopiesOwed = 0;
    lStoreOwner = 0;
    for (int i = 0; i < STORE_WAITER_SLOTS; i++)
        alStoreWaiters[i] = 0;
    hevStoreFree = CreateEventA(NULL, FALSE, FALSE, NULL);
    ZeroMemory(abDirKeys, sizeof(abDirKeys));

    CopyField(szPort, sizeof(szPort), pszPortName, (size_t)-1);

    nPortType = PortTypeOfName(szPort, TRUE);

    nPrinterType = nType;

    char szKey[CCH_PRINTER_KEY];
    BuildPrinterKey(this, szKey, sizeof(szKey));
    if (!GetTamRegValue(szKey, REG_LABEL_TYPE, szLabelType, sizeof(szLabelType), NULL))
        szLabelType[0] = '\0';
    szLabelType[sizeof(szLabelType) - 1] = '\0';

    pIStorage = NULL;
    pIStreamWrite = NULL;
    pIStreamRead = NULL;
    hwndList = NULL;
    pRows = NULL;
    nRowsSize = 0;
    pwRowOrder = NULL;
    nRowCount = nRowOrderSize = 0;
    pchNames = NULL;
    cbNames = cbNamesSize = cbNamesLive = 0;
    fListHeld = FALSE;
    fListShown = FALSE;
    hwndErrorBox = NULL;
    ForgetEntries();
    nWriteEntry = 0;
    cbWritten = 0;
    nQueueListSize = 0;
    dwActivity = 0;
    pQueueList = NULL;
    pSpooler = NULL;

    StartSpooler();
}

Queue::~Queue()
{
    delete pSpooler;
    pSpooler = NULL;

    /* Streams first: they belong to the storage. */
    LockStore();
    if (pIStreamRead != NULL) {
        pIStreamRead->Release();
        pIStreamRead = NULL;
    }
    if (pIStreamWrite != NULL) {
        pIStreamWrite->Release();
        pIStreamWrite = NULL;
    }
    if (pIStorage != NULL) {
        pIStorage->Release();
        pIStorage = NULL;
    }
    UnlockStore();

    FreeListRows();
    if (pQueueList != NULL) {
        LocalFree(pQueueList);
        pQueueList = NULL;
    }
    if (hwndErrorBox != NULL) {
        DestroyWindow(hwndErrorBox);
        hwndErrorBox = NULL;
    }
    if (hevStoreFree != NULL)
        CloseHandle(hevStoreFree);
    hevStoreFree = NULL;
    DeleteCriticalSection(&csQueue);
}

void Queue::StartSpooler()
{
    if (nPortType != PORT_INVALID) {
        pSpooler = new (std::nothrow) Spooler(this);
        DebugMessage("Spooler started @0x%08X (nPortType = %d)\n",
                     (unsigned)(UINT_PTR)pSpooler, nPortType);
        ORV_ASSERT(pSpooler != NULL, "queue");
    }

    if (hwndErrorBox != NULL) {
        DestroyWindow(hwndErrorBox);
        hwndErrorBox = NULL;
    }
    hwndErrorBox = CreateDialogParamA(g_hInstance, "MsgBox", g_hwndMain,
                                      MsgBoxDlgProc, (LPARAM)this);
}

char *Queue::GetDisplayName(char szName[80])
{
    UINT uId = IDS_UNKNOWN_PRINTER;
    for (size_t i = 0; i < sizeof(s_aPrinterNames) / sizeof(s_aPrinterNames[0]); i++) {
        if (s_aPrinterNames[i].nType == nPrinterType) {
            uId = s_aPrinterNames[i].uId;
            break;
        }
    }
    /* The resource text lives in a per-thread buffer: copy it at once. */
    char szType[80];
    CopyField(szType, sizeof(szType), GetResourceString(uId), (size_t)-1);
    snprintf(szName, 80, "%s, %s", szType, szPort);
    return szName;
}

BOOL Queue::LabelTypeChanged(const char *pszLabelDesc)
{
    if (szLabelType[0] == '\0')
        return FALSE;
    if (pszLabelDesc == NULL || strcmp(pszLabelDesc, szLabelType) != 0)
        return TRUE;
    return FALSE;
}

void Queue::SetLabelType(const char *pszLabelDesc)
{
    if (pszLabelDesc == NULL || strcmp(pszLabelDesc, szLabelType) == 0)
        return;
    char szKey[CCH_PRINTER_KEY];
    BuildPrinterKey(this, szKey, sizeof(szKey));
    SetTamRegValue(szKey, REG_LABEL_TYPE, pszLabelDesc, ORV_REG_TEXT);
    CopyField(szLabelType, sizeof(szLabelType), pszLabelDesc, (size_t)-1);
}

/* The activity message is never waited for.  The worker threads send it,
 * and the main thread may be cancelling or destroying their spooler at
 * that moment, waiting for the very thread that would then wait for it:
 * the window froze for the stop's time-out and the worker was ended by
 * force.  The idle check asks every queue afresh when it runs, so it
 * loses nothing by running a moment later; on the main thread itself the
 * message is handled at once, as a sent one. */
static void NotifyActivity(Queue *pq, WPARAM wParam)
{
    SendNotifyMessageA(g_hwndMain, WM_QUEUE_ACTIVITY, wParam, (LPARAM)pq);
}

void Queue::SetActivity(DWORD dwMask, BOOL fSet)
{
    DWORD dwOld = dwActivity;
    if (dwMask == QA_NONE) {
        /* The beat: always, with fSet as the wParam (TRUE, that is
         * QUEUE_ACTIVITY_IDLE, from SendIdleBeat). */
        NotifyActivity(this, (WPARAM)fSet);
        return;
    }
    if (fSet)
        dwActivity |= dwMask;
    else
        dwActivity &= ~dwMask;
    if (dwOld == 0 && dwActivity != 0)
        NotifyActivity(this, QUEUE_ACTIVITY_BUSY);
}

BOOL Queue::TestActivity(DWORD dwMask)
{
    if (dwMask == QA_NONE)
        return dwActivity == 0;
    return (dwActivity & dwMask) != 0;
}
