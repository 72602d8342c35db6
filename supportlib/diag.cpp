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
 *
 * The filter values are cached: a printing thread reports a trace message
 * for every 100-byte piece, and reading two registry values each time cost
 * more than the piece itself.  The cache is read again whenever the filter
 * generation moves:
 *   - SetTamRegValue moves it, in a counter that every program of the family
 *     maps (DiagSettingWritten), after the value is written; so a change made
 *     through the support library (the viewer's preferences) holds for the
 *     very next message of every program, deterministically;
 *   - a thread of the library's own waits for change notifications below
 *     HKCU\Software and moves a counter of this process, so a change made by
 *     any other means (regedit, "reg add") is followed as soon as Windows
 *     reports it.
 * Checking the generation is two memory reads: no call into the system.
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
    /* Not reported from here: the report is a message, which would read
     * the filter values again. */
    if (!ReadFamilyValue(ORV_REG_KEY_ORV32, pszValue, &dw, sizeof(dw), FALSE))
        return dwDefault;
    return dw;
}

/* ---- the filter cache ---------------------------------------------------- */

/* Moved by every SetTamRegValue of any program of the family; a private
 * counter stands in when the shared one cannot be mapped. */
#define FILTER_SECTION_NAME "OrvlibDiagnosticFilterGeneration"
static LONG s_lPrivateGeneration;
static LONG volatile *s_plSharedGeneration = &s_lPrivateGeneration;
/* Moved by this process's watch thread on every registry change report. */
static LONG volatile s_lLocalGeneration;

/* One word, so that it is read and replaced whole without a lock: a mark
 * that it holds values (bit 31), the generation they were read at (bits
 * 16-30) and the bits of "DiagnosticApps" (8-15) and "Diagnostic" (0-7)
 * that the filter looks at (all of them are below 0x20). */
#define FILTER_READ     0x80000000UL
static LONG volatile s_lFilter;
/* No watch thread: a change by other means would go unseen, so every
 * message reads the registry, as it did before there was a cache. */
static BOOL s_fNoWatch = TRUE;

static DWORD FilterGeneration(void)
{
    return (DWORD)(*s_plSharedGeneration + s_lLocalGeneration) & 0x7FFF;
}

/* The filter values for the next message: from the cache while the
 * generation stands, from the registry when it has moved.  Two threads that
 * read at once both store what they read, each with the generation it saw
 * before reading; a word stored late with an older generation is simply
 * read again at the next message. */
static void FilterValues(DWORD *pdwDiagnostic, DWORD *pdwApps)
{
    DWORD dwGen = FilterGeneration();
    DWORD dwFilter = (DWORD)s_lFilter;
    if (s_fNoWatch || !(dwFilter & FILTER_READ) || ((dwFilter >> 16) & 0x7FFF) != dwGen) {
        DWORD dwDiagnostic = ReadSetting("Diagnostic", ORV_DIAG_DEFAULT);
        DWORD dwApps = ReadSetting("DiagnosticApps", ORV_APPS_DEFAULT);
        dwFilter = FILTER_READ | (dwGen << 16) | ((dwApps & 0xFF) << 8) | (dwDiagnostic & 0xFF);
        InterlockedExchange((LONG *)&s_lFilter, (LONG)dwFilter);
    }
    *pdwDiagnostic = dwFilter & 0xFF;
    *pdwApps = (dwFilter >> 8) & 0xFF;
}

DWORD GetTamRegGeneration(void)
{
    static LONG volatile s_lUnwatched;
    if (s_fNoWatch)
        return (DWORD)InterlockedIncrement((LONG *)&s_lUnwatched);
    return (DWORD)(*s_plSharedGeneration + s_lLocalGeneration);
}

void DiagSettingWritten(void)
{
    InterlockedIncrement((LONG *)s_plSharedGeneration);
}

/* Waits for change reports below HKCU\Software (the family's key itself may
 * not exist yet, and may be deleted and made again) and moves the local
 * generation after arming each wait and after each report, so that a change
 * made before a wait was armed is not missed either. */
static DWORD WINAPI FilterWatchThread(LPVOID pv)
{
    HANDLE hevChange = (HANDLE)pv;
    for (;;) {
        HKEY hKey = NULL;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, ORV_REG_ROOT, 0, KEY_NOTIFY, &hKey) == ERROR_SUCCESS &&
            RegNotifyChangeKeyValue(hKey, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                    hevChange, TRUE) == ERROR_SUCCESS) {
            InterlockedIncrement((LONG *)&s_lLocalGeneration);
            WaitForSingleObject(hevChange, INFINITE);
        } else {
            /* No notification to wait for: read again now and then. */
            Sleep(500);
        }
        InterlockedIncrement((LONG *)&s_lLocalGeneration);
        if (hKey != NULL)
            RegCloseKey(hKey);
        hKey = NULL;
    }
    return 0;
}

/* Called from DllMain at process attach.  The watch thread runs library
 * code until the process ends, so the library is pinned in memory: a
 * FreeLibrary must not pull its code from under the thread. */
void DiagStartFilterWatch(void)
{
    HANDLE hSection = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                         sizeof(LONG), FILTER_SECTION_NAME);
    if (hSection != NULL) {
        void *pv = MapViewOfFile(hSection, FILE_MAP_WRITE, 0, 0, sizeof(LONG));
        if (pv != NULL)
            s_plSharedGeneration = (LONG volatile *)pv;
        /* The view keeps the section alive for the life of the process. */
        CloseHandle(hSection);
    }

    HMODULE hSelf = NULL;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                            (LPCSTR)&DiagStartFilterWatch, &hSelf))
        return;
    HANDLE hevChange = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (hevChange == NULL)
        return;
    HANDLE hThread = CreateThread(NULL, 0, FilterWatchThread, hevChange, 0, NULL);
    if (hThread == NULL) {
        CloseHandle(hevChange);
        return;
    }
    CloseHandle(hThread);
    s_fNoWatch = FALSE;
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
    DWORD dwDiagnostic, dwApps;
    FilterValues(&dwDiagnostic, &dwApps);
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
