/*
 * serialfifo.cpp - the FIFO of COM1..COM4 switched off in the operating
 * system's port configuration while a printer of type 8 has the port open,
 * and put back afterwards.
 *
 * Windows 9x keeps the setting in the "Settings" value of the port's
 * hardware nodes (one enumerated by the BIOS, one by the root enumerator);
 * the NT family in "ForceFifoEnable" of the serial driver's parameters.
 */
#include <string.h>
#include "ports/serial.h"
#include "globals.h"

#define FIFO_PORTS          4
#define FIFO_NODES          2       /* BIOS node, Root node */
#define CB_SETTINGS_MAX     64
#define NT_FIFO_NOT_SET     0xFFFFFFFF

static const BYTE s_abFifoOff[4] = { 0x00, 0x10, 0x00, 0x80 };

/* One hardware node of a port on the 9x layout.  Besides the saved value
 * itself the node remembers that it was changed and whether it had a value
 * at all: a node whose "Settings" was missing or 0 must get that state back
 * too, which a saved value of 0 ("nothing saved") cannot express. */
typedef struct tagFIFONODE {
    char    szPath[64];             /* "" until found */
    BOOL    fChanged;               /* switched off, not yet restored */
    BOOL    fHadValue;
    DWORD   dwType;
    DWORD   cbValue;
    BYTE    abValue[CB_SETTINGS_MAX];
    BYTE   *pbLong;                 /* a value longer than abValue, else NULL */
} FIFONODE;

static FIFONODE s_aNodes[FIFO_PORTS][FIFO_NODES];

static BYTE *NodeValue(FIFONODE *pNode)
{
    return pNode->pbLong != NULL ? pNode->pbLong : pNode->abValue;
}

static void FreeLongValue(FIFONODE *pNode)
{
    if (pNode->pbLong != NULL)
        HeapFree(GetProcessHeap(), 0, pNode->pbLong);
    pNode->pbLong = NULL;
}

void ResetSerialFifoState(void)
{
    for (int i = 0; i < FIFO_PORTS; i++)
        for (int j = 0; j < FIFO_NODES; j++)
            FreeLongValue(&s_aNodes[i][j]);
    ZeroMemory(s_aNodes, sizeof(s_aNodes));
}

BOOL IsComPortNode(const char *pszKeyPath, int iPort)
{
    char szName[8], szFound[20];
    wsprintfA(szName, "COM%d", iPort + 1);
    ZeroMemory(szFound, sizeof(szFound));
    if (!GetRegValue(pszKeyPath, "PortName", szFound, sizeof(szFound) - 1, 0))
        return FALSE;
    return lstrcmpiA(szFound, szName) == 0;
}

/* The port digit of "COM1".."COM4" in any case, 0 for any other name. */
static int FifoPortDigit(const char *pszPortName)
{
    char sz[8];
    lstrcpynA(sz, pszPortName, sizeof(sz));
    if (lstrlenA(sz) != 4)
        return 0;
    char chDigit = sz[3];
    sz[3] = '\0';
    if (lstrcmpiA(sz, "COM") != 0 || chDigit < '1' || chDigit > '4')
        return 0;
    return chDigit - '0';
}

static void FindNodes(int iPort)
{
    FIFONODE *pBios = &s_aNodes[iPort][0], *pRoot = &s_aNodes[iPort][1];
    char szPath[64];
    if (pBios->szPath[0] != '\0' || pRoot->szPath[0] != '\0')
        return;
    for (int n = 10; n <= 21; n++) {
        wsprintfA(szPath, "Enum\\BIOS\\*PNP0501\\%02X", n);
        if (IsComPortNode(szPath, iPort)) {
            lstrcpyA(pBios->szPath, szPath);
            break;
        }
    }
    for (int n = 0; n <= 3; n++) {
        wsprintfA(szPath, "Enum\\Root\\*PNP0500\\%04d", n);
        if (IsComPortNode(szPath, iPort)) {
            lstrcpyA(pRoot->szPath, szPath);
            break;
        }
    }
}

/* Switches one node off, keeping its previous value once per cycle.  The
 * value reported for it: its first four bytes, or 1 when those are 0 or
 * there was none, so that the port always asks for the restore. */
/* Keeps the node's "Settings" value, of whatever size: a value that is
 * only taken for "none" would be deleted by the restore.  Fails, leaving
 * the node alone, when the value is there but cannot be read. */
static BOOL KeepNodeValue(HKEY hKey, FIFONODE *pNode)
{
    FreeLongValue(pNode);
    pNode->fHadValue = FALSE;
    pNode->cbValue = 0;
    DWORD cb = 0;
    LONG l = RegQueryValueExA(hKey, "Settings", NULL, &pNode->dwType, NULL, &cb);
    if (l == ERROR_FILE_NOT_FOUND)
        return TRUE;
    if (l != ERROR_SUCCESS)
        return FALSE;
    if (cb > sizeof(pNode->abValue)) {
        pNode->pbLong = (BYTE *)HeapAlloc(GetProcessHeap(), 0, cb);
        if (pNode->pbLong == NULL)
            return FALSE;
    }
    /* Read again with the room found: the value may have changed between
     * the two calls, and then the node is left alone too. */
    DWORD cbRead = cb;
    if (RegQueryValueExA(hKey, "Settings", NULL, &pNode->dwType, NodeValue(pNode), &cbRead) !=
            ERROR_SUCCESS) {
        FreeLongValue(pNode);
        return FALSE;
    }
    pNode->fHadValue = TRUE;
    pNode->cbValue = cbRead;
    return TRUE;
}

static BOOL SwitchNodeOff(HKEY hKey, FIFONODE *pNode, DWORD *pdwReport)
{
    if (!pNode->fChanged && !KeepNodeValue(hKey, pNode))
        return FALSE;
    if (RegSetValueExA(hKey, "Settings", 0, REG_BINARY, s_abFifoOff,
                       sizeof(s_abFifoOff)) != ERROR_SUCCESS)
        return FALSE;
    pNode->fChanged = TRUE;
    DWORD dw = 0;
    memcpy(&dw, NodeValue(pNode), pNode->cbValue < sizeof(dw) ? pNode->cbValue : sizeof(dw));
    *pdwReport = dw != 0 ? dw : 1;
    return TRUE;
}

static void RestoreNode(HKEY hKey, FIFONODE *pNode)
{
    if (!pNode->fChanged)
        return;
    if (pNode->fHadValue)
        RegSetValueExA(hKey, "Settings", 0, pNode->dwType, NodeValue(pNode), pNode->cbValue);
    else
        RegDeleteValueA(hKey, "Settings");
    FreeLongValue(pNode);
    pNode->fChanged = FALSE;
}

static BOOL SetFifo9x(int iPort, int nMode, DWORD *pdwSaved)
{
    BOOL fResult = FALSE;
    FindNodes(iPort);
    for (int i = 0; i < FIFO_NODES; i++) {
        FIFONODE *pNode = &s_aNodes[iPort][i];
        HKEY hKey;
        if (pNode->szPath[0] == '\0')
            continue;
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, pNode->szPath, &hKey) != ERROR_SUCCESS)
            continue;
        if (nMode == FIFO_SWITCH_OFF) {
            if (SwitchNodeOff(hKey, pNode, pdwSaved))
                fResult = TRUE;
        } else if (nMode == FIFO_RESTORE) {
            RestoreNode(hKey, pNode);
        }
        RegCloseKey(hKey);
    }
    return fResult;
}

static BOOL SetFifoNt(int nDigit, int nMode, DWORD *pdwSaved)
{
    char szKey[80];
    HKEY hKey;
    BOOL fResult = FALSE;

    /* The driver's per-port key is numbered from the port digit minus 2
     * (COM1 is Serial-1), under ControlSet001: that is where the family's
     * installation keeps it. */
    wsprintfA(szKey, "SYSTEM\\ControlSet001\\Services\\Serial\\Parameters\\Serial%d", nDigit - 2);
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, szKey, &hKey) != ERROR_SUCCESS)
        return FALSE;
    if (nMode == FIFO_SWITCH_OFF) {
        DWORD dwType, dw = 0, cb = sizeof(dw);
        if (RegQueryValueExA(hKey, "ForceFifoEnable", NULL, &dwType, (BYTE *)&dw, &cb)
                != ERROR_SUCCESS || cb != sizeof(dw))
            dw = NT_FIFO_NOT_SET;
        *pdwSaved = dw;
        DWORD dwOff = 0;
        fResult = RegSetValueExA(hKey, "ForceFifoEnable", 0, REG_DWORD, (const BYTE *)&dwOff,
                                 sizeof(dwOff)) == ERROR_SUCCESS;
    } else if (nMode == FIFO_RESTORE) {
        RegSetValueExA(hKey, "ForceFifoEnable", 0, REG_DWORD, (const BYTE *)pdwSaved,
                       sizeof(*pdwSaved));
    }
    RegCloseKey(hKey);
    return fResult;
}

BOOL SetSerialFifo(const char *pszPortName, int nMode, DWORD *pdwSaved)
{
    int nDigit = FifoPortDigit(pszPortName);
    if (nDigit == 0)
        return FALSE;
    switch (g_dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
        return SetFifo9x(nDigit - 1, nMode, pdwSaved);
    case VER_PLATFORM_WIN32_NT:
        return SetFifoNt(nDigit, nMode, pdwSaved);
    default:
        return FALSE;
    }
}
