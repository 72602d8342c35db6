/*
 * diag.cpp - diagnostic messages of every program of the family.
 *
 * A message is formatted with the caller's own format, composed as
 * "PROGRAM [TYPE] text", filtered by the registry values "Diagnostic" (one
 * bit per type) and "DiagnosticApps" (one bit per program, bit 0 disables
 * all) and sent to the viewer's window as WM_COPYDATA.
 *
 * This runs on printing threads that the spooler may end by force, so it
 * takes no lock and allocates nothing: a thread killed in here must not
 * leave anything held that other threads need.
 */
#include <stdio.h>
#include <stdarg.h>
#include <string.h>
#include "orvlib.h"
#include "internal.h"

/* Name of the calling program, filled once when the library is loaded. */
static char s_szProgram[MAX_PATH] = "UNKNOWN";     /* "ORVPM" */
static DWORD s_dwAppBit = ORV_APPS_OTHER;

/* A viewer that let a message time out is left alone for a while, so that a
 * hung viewer costs a printing thread one time-out, not one per message. */
#define HUNG_BACKOFF_MS 2000
static HWND volatile s_hwndHung = NULL;
static DWORD volatile s_dwHungSince = 0;

void DiagInitProgram(void)
{
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(NULL, szPath, sizeof(szPath));
    if (cch == 0 || cch >= sizeof(szPath))
        return;
    const char *pszName = szPath;
    for (const char *p = szPath; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':')
            pszName = p + 1;

    char szUpper[MAX_PATH];
    lstrcpynA(szUpper, pszName, sizeof(szUpper));
    CharUpperA(szUpper);

    s_dwAppBit = DiagAppBit(szUpper);

    /* The composed message names the program without its extension. */
    char *pDot = strrchr(szUpper, '.');
    if (pDot != NULL && pDot != szUpper)
        *pDot = '\0';
    lstrcpynA(s_szProgram, szUpper, sizeof(s_szProgram));
}

DWORD DiagAppBit(const char *pszExeUpper)
{
    if (lstrcmpA(pszExeUpper, "ORVWIN.EXE") == 0) return ORV_APPS_ORVWIN;
    if (lstrcmpA(pszExeUpper, "ORVPM.EXE") == 0)  return ORV_APPS_ORVPM;
    if (lstrcmpA(pszExeUpper, "ORVTAK.EXE") == 0) return ORV_APPS_ORVTAK;
    return ORV_APPS_OTHER;
}

BOOL DiagPasses(DWORD dwTypeBit, DWORD dwAppBit, DWORD dwDiagnostic, DWORD dwApps)
{
    if (dwApps & ORV_APPS_DISABLE_ALL)
        return FALSE;
    return (dwApps & dwAppBit) != 0 && (dwDiagnostic & dwTypeBit) != 0;
}

static DWORD ReadSetting(const char *pszValue, DWORD dwDefault)
{
    DWORD dw = 0;
    if (!GetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dw, sizeof(dw), NULL))
        return dwDefault;
    return dw;
}

static void Deliver(const char *pszText, size_t cb)
{
    HWND hwnd = FindWindowA(ORV_DIAG_CLASS, NULL);
    if (hwnd == NULL)
        return;
    /* A window of the calling thread is called directly and cannot keep it
     * waiting; only other threads' windows are left alone after a time-out
     * (one that is merely busy with other work would otherwise lose the
     * messages of its own thread too). */
    BOOL fOwnThread = GetWindowThreadProcessId(hwnd, NULL) == GetCurrentThreadId();
    if (!fOwnThread && hwnd == s_hwndHung && GetTickCount() - s_dwHungSince < HUNG_BACKOFF_MS)
        return;

    COPYDATASTRUCT cds;
    cds.dwData = ORV_DIAG_TAG;
    cds.cbData = (DWORD)cb;
    cds.lpData = (PVOID)pszText;
    DWORD_PTR dwResult = 0;
    if (!SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, (LPARAM)&cds,
                             SMTO_BLOCK | SMTO_ABORTIFHUNG,
                             ORV_DIAG_SEND_TIMEOUT, &dwResult)) {
        if (GetLastError() == ERROR_TIMEOUT || GetLastError() == 0) {
            s_dwHungSince = GetTickCount();
            s_hwndHung = hwnd;
        }
    } else if (hwnd == s_hwndHung) {
        s_hwndHung = NULL;
    }
}

int DiagCompose(char *pszOut, size_t cchOut, const char *pszProgram,
                const char *pszType, const char *pszFormat, va_list args)
{
    int n = _snprintf(pszOut, cchOut, "%s [%s] ", pszProgram, pszType);
    if (n < 0 || (size_t)n >= cchOut) {
        pszOut[cchOut - 1] = '\0';
        return (int)strlen(pszOut);
    }
    int m = _vsnprintf(pszOut + n, cchOut - n, pszFormat, args);
    pszOut[cchOut - 1] = '\0';
    if (m < 0 || (size_t)(n + m) >= cchOut)
        return (int)strlen(pszOut);
    return n + m;
}

static void DiagV(DWORD dwTypeBit, const char *pszType, const char *pszFormat, va_list args)
{
    if (pszFormat == NULL)
        return;
    DWORD dwDiagnostic = ReadSetting("Diagnostic", ORV_DIAG_DEFAULT);
    DWORD dwApps = ReadSetting("DiagnosticApps", ORV_APPS_DEFAULT);
    if (!DiagPasses(dwTypeBit, s_dwAppBit, dwDiagnostic, dwApps))
        return;

    char szText[ORV_DIAG_MAX_TEXT];
    int cch = DiagCompose(szText, sizeof(szText), s_szProgram, pszType, pszFormat, args);
    Deliver(szText, (size_t)cch + 1);
}

#define DIAG_FUNCTION(name, bit, type)                  \
    extern "C" ORVAPI void name(const char *pszFormat, ...) \
    {                                                   \
        va_list args;                                   \
        va_start(args, pszFormat);                      \
        DiagV(bit, type, pszFormat, args);              \
        va_end(args);                                   \
    }

/* The trace level is delivered as a debug message. */
DIAG_FUNCTION(DebugMessage, ORV_DIAG_DEBUG, "DEBUG")
DIAG_FUNCTION(DiagDebug,    ORV_DIAG_DEBUG, "DEBUG")
DIAG_FUNCTION(DiagInfo,     ORV_DIAG_INFO,  "INFO")
DIAG_FUNCTION(DiagError,    ORV_DIAG_ERROR, "ERROR")
DIAG_FUNCTION(DiagFatal,    ORV_DIAG_FATAL, "FATAL")
