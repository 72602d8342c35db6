/*
 * module.cpp - library start, window registration, paths of modules, the
 * resource module's loading and the build check.
 */
#include <string.h>
#include "orvlib.h"
#include "internal.h"

static HWND s_hwndNotify = NULL;
static HWND s_hwndMessage = NULL;
static HWND s_hwndMain = NULL;
static char s_szExePath[MAX_PATH];

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDll, DWORD dwReason, LPVOID pvReserved)
{
    if (dwReason == DLL_PROCESS_ATTACH) {
        DiagInitProgram();
        DiagStartFilterWatch();
    }
    return TRUE;
}

extern "C" ORVAPI void SetNotifyWindow(HWND hwnd)  { s_hwndNotify = hwnd; }
extern "C" ORVAPI void SetMessageWindow(HWND hwnd) { s_hwndMessage = hwnd; }
extern "C" ORVAPI void SetMainWindow(HWND hwnd)    { s_hwndMain = hwnd; }

BOOL ModuleDirectory(HMODULE hModule, char *pszDir, size_t cchDir)
{
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(hModule, szPath, sizeof(szPath));
    if (cch == 0 || cch >= sizeof(szPath))
        return FALSE;
    char *pSlash = strrchr(szPath, '\\');
    if (pSlash == NULL)
        return FALSE;
    pSlash[1] = '\0';
    if (strlen(szPath) + 1 > cchDir)
        return FALSE;
    strcpy(pszDir, szPath);
    return TRUE;
}

extern "C" ORVAPI const char *GetExePath(HINSTANCE hInstance)
{
    if (!ModuleDirectory(hInstance, s_szExePath, sizeof(s_szExePath)))
        s_szExePath[0] = '\0';
    return s_szExePath;
}

extern "C" ORVAPI void DiagShowModuleLoadPathEx(HINSTANCE hInstance, BOOL fStarting, const char *pszVersion)
{
    char szPath[MAX_PATH];
    DWORD cch = GetModuleFileNameA(hInstance, szPath, sizeof(szPath));
    if (cch == 0 || cch >= sizeof(szPath))
        lstrcpynA(szPath, "(unknown)", sizeof(szPath));
    DiagInfo("%s %s, version %s\n", fStarting ? "Started" : "Ending", szPath,
             pszVersion != NULL ? pszVersion : "");
}

/* A bare module name: no drive, no directory, no way out of the folder. */
static BOOL IsBareName(const char *psz)
{
    if (psz == NULL || *psz == '\0')
        return FALSE;
    if (strpbrk(psz, "\\/:") != NULL || strcmp(psz, ".") == 0 || strcmp(psz, "..") == 0)
        return FALSE;
    return TRUE;
}

extern "C" ORVAPI HMODULE LoadLocalLibrary(DWORD dwFlags, const char *pszName,
                                           const char *pszSubDir, HINSTANCE hInstance)
{
    if (!IsBareName(pszName) || (pszSubDir != NULL && *pszSubDir != '\0'))
        return NULL;
    char szPath[MAX_PATH];
    if (!ModuleDirectory(hInstance, szPath, sizeof(szPath)))
        return NULL;

    /* Append ".DLL" unless the name brings an extension of its own. */
    const char *pszExt = strchr(pszName, '.') ? "" : ".DLL";
    if (strlen(szPath) + strlen(pszName) + strlen(pszExt) + 1 > sizeof(szPath))
        return NULL;
    strcat(szPath, pszName);
    strcat(szPath, pszExt);

    /* Only the file beside the program: refuse rather than let the loader
     * search for a module of that name elsewhere. */
    DWORD dwAttr = GetFileAttributesA(szPath);
    if (dwAttr == INVALID_FILE_ATTRIBUTES || (dwAttr & FILE_ATTRIBUTE_DIRECTORY))
        return NULL;
    return LoadLibraryExA(szPath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

/* Build number of a module: the third part of its file version. */
static BOOL ReadModuleBuild(const char *pszPath, int *pnBuild)
{
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeA(pszPath, &dwHandle);
    if (cb == 0 || cb > 65536)
        return FALSE;
    /* On the heap: a version block can be far larger than a small thread
     * stack has room for. */
    BYTE *pbInfo = (BYTE *)HeapAlloc(GetProcessHeap(), 0, cb);
    if (pbInfo == NULL)
        return FALSE;
    VS_FIXEDFILEINFO *pffi = NULL;
    UINT cbFfi = 0;
    BOOL fOk = GetFileVersionInfoA(pszPath, 0, cb, pbInfo) &&
               VerQueryValueA(pbInfo, "\\", (void **)&pffi, &cbFfi) && pffi != NULL &&
               cbFfi >= sizeof(*pffi);
    if (fOk)
        *pnBuild = HIWORD(pffi->dwFileVersionLS);
    HeapFree(GetProcessHeap(), 0, pbInfo);
    return fOk;
}

extern "C" ORVAPI BOOL CheckModuleBuild(const char *pszModule, int nLowest, int nHighest, BOOL fReport)
{
    char szPath[MAX_PATH];
    HMODULE hModule = pszModule != NULL ? GetModuleHandleA(pszModule) : NULL;
    DWORD cch = hModule != NULL ? GetModuleFileNameA(hModule, szPath, sizeof(szPath)) : 0;
    if (cch == 0 || cch >= sizeof(szPath)) {
        /* Not loaded: look beside the program. */
        if (!IsBareName(pszModule) || !ModuleDirectory(NULL, szPath, sizeof(szPath)) ||
            strlen(szPath) + strlen(pszModule) + 1 > sizeof(szPath))
            return FALSE;
        strcat(szPath, pszModule);
    }

    int nBuild = -1;
    BOOL fOk = ReadModuleBuild(szPath, &nBuild) && nBuild >= nLowest && nBuild <= nHighest;
    if (!fOk && fReport) {
        DiagFatal("%s: build %d is not within %d to %d\n", szPath, nBuild, nLowest, nHighest);
        char szText[MAX_PATH + 128];
        wsprintfA(szText, "%s has build %d; build %d to %d is needed.",
                  szPath, nBuild, nLowest, nHighest);
        MessageBoxA(NULL, szText, "ORV", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
    }
    return fOk;
}
