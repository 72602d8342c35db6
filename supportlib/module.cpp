/*
 * module.cpp - library start, window registration, paths of modules, the
 * resource module's loading and the build check.
 */
#include <string.h>
#include <wchar.h>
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

/* The module's directory as Windows names it.  The ANSI name of a folder
 * with a letter outside the ANSI code page (a user profile named with a
 * Polish L-stroke on a Western machine) has another letter in its place
 * and names no folder: every file the library opens beside a program goes
 * by this one. */
BOOL ModuleDirectoryW(HMODULE hModule, WCHAR *pwszDir, size_t cchDir)
{
    WCHAR wszPath[MAX_PATH];
    DWORD cch = GetModuleFileNameW(hModule, wszPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        return FALSE;
    WCHAR *pSlash = wcsrchr(wszPath, L'\\');
    if (pSlash == NULL)
        return FALSE;
    pSlash[1] = L'\0';
    if (wcslen(wszPath) + 1 > cchDir)
        return FALSE;
    wcscpy(pwszDir, wszPath);
    return TRUE;
}

extern "C" ORVAPI const char *GetExePath(HINSTANCE hInstance)
{
    /* An ANSI text, as every text of the library's interface. */
    WCHAR wszDir[MAX_PATH];
    if (!ModuleDirectoryW(hInstance, wszDir, MAX_PATH) ||
        WideCharToMultiByte(CP_ACP, 0, wszDir, -1, s_szExePath, sizeof(s_szExePath),
                            NULL, NULL) == 0)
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
    WCHAR wszPath[MAX_PATH], wszName[MAX_PATH];
    if (!ModuleDirectoryW(hInstance, wszPath, MAX_PATH) ||
        MultiByteToWideChar(CP_ACP, 0, pszName, -1, wszName, MAX_PATH) == 0)
        return NULL;

    /* Append ".DLL" unless the name brings an extension of its own. */
    const WCHAR *pwszExt = strchr(pszName, '.') ? L"" : L".DLL";
    if (wcslen(wszPath) + wcslen(wszName) + wcslen(pwszExt) + 1 > MAX_PATH)
        return NULL;
    wcscat(wszPath, wszName);
    wcscat(wszPath, pwszExt);

    /* Only the file beside the program: refuse rather than let the loader
     * search for a module of that name elsewhere. */
    DWORD dwAttr = GetFileAttributesW(wszPath);
    if (dwAttr == INVALID_FILE_ATTRIBUTES || (dwAttr & FILE_ATTRIBUTE_DIRECTORY))
        return NULL;
    return LoadLibraryExW(wszPath, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

/* Build number of a module: the third part of its file version. */
static BOOL ReadModuleBuild(const WCHAR *pwszPath, int *pnBuild)
{
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(pwszPath, &dwHandle);
    if (cb == 0 || cb > 65536)
        return FALSE;
    /* On the heap: a version block can be far larger than a small thread
     * stack has room for. */
    BYTE *pbInfo = (BYTE *)HeapAlloc(GetProcessHeap(), 0, cb);
    if (pbInfo == NULL)
        return FALSE;
    VS_FIXEDFILEINFO *pffi = NULL;
    UINT cbFfi = 0;
    BOOL fOk = GetFileVersionInfoW(pwszPath, 0, cb, pbInfo) &&
               VerQueryValueW(pbInfo, L"\\", (void **)&pffi, &cbFfi) && pffi != NULL &&
               cbFfi >= sizeof(*pffi);
    if (fOk)
        *pnBuild = HIWORD(pffi->dwFileVersionLS);
    HeapFree(GetProcessHeap(), 0, pbInfo);
    return fOk;
}

extern "C" ORVAPI BOOL CheckModuleBuild(const char *pszModule, int nLowest, int nHighest, BOOL fReport)
{
    WCHAR wszPath[MAX_PATH], wszModule[MAX_PATH];
    HMODULE hModule = pszModule != NULL ? GetModuleHandleA(pszModule) : NULL;
    DWORD cch = hModule != NULL ? GetModuleFileNameW(hModule, wszPath, MAX_PATH) : 0;
    if (cch == 0 || cch >= MAX_PATH) {
        /* Not loaded: look beside the program. */
        if (!IsBareName(pszModule) || !ModuleDirectoryW(NULL, wszPath, MAX_PATH) ||
            MultiByteToWideChar(CP_ACP, 0, pszModule, -1, wszModule, MAX_PATH) == 0 ||
            wcslen(wszPath) + wcslen(wszModule) + 1 > MAX_PATH)
            return FALSE;
        wcscat(wszPath, wszModule);
    }

    int nBuild = -1;
    BOOL fOk = ReadModuleBuild(wszPath, &nBuild) && nBuild >= nLowest && nBuild <= nHighest;
    if (!fOk && fReport) {
        /* The diagnostic channel carries ANSI text; the box shows the
         * name as it is. */
        char szPath[MAX_PATH];
        WideCharToMultiByte(CP_ACP, 0, wszPath, -1, szPath, sizeof(szPath), NULL, NULL);
        DiagFatal("%s: build %d is not within %d to %d\n", szPath, nBuild, nLowest, nHighest);
        WCHAR wszText[MAX_PATH + 128];
        wsprintfW(wszText, L"%s has build %d; build %d to %d is needed.",
                  wszPath, nBuild, nLowest, nHighest);
        MessageBoxW(NULL, wszText, L"ORV", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
    }
    return fOk;
}
