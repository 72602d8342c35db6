/*
 * start.cpp - orvsend's way to the print manager: connect to its DDE
 * service, and when nobody serves it, start the print manager and wait
 * for the service.
 *
 * The print manager closes itself when it is left idle, so a script that
 * prints must not depend on somebody having started it.  Two clients that
 * find it missing at the same moment must still end up with one print
 * manager: its own single-instance guard (an atom looked up, then added)
 * leaves a gap in which two starts both pass, so the clients take turns
 * through a mutex of their own, and a client starts it only while no print
 * manager is starting or running (its atom or its window exists).
 *
 * A client's own start (its first window, DDE) takes about as long as the
 * print manager's: when the print manager's window is missing, it is
 * started before the client sets up DDE, so that the two overlap.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include "orvversion.h"
#include "errtext.h"
#include "args.h"
#include "start.h"

#define ORVPM_CLASS     "ORV Print Manager"
#define ORVPM_ATOM      "ORVPM Active"
#define ORVPM_PRODUCT   L"ORV Label Printing"   /* its version resource */
#define ORVPM_INTERNAL  L"ORVPM"
#define START_MUTEX     "OrvSendStartsManager"
#define START_POLL      50      /* ms between two connection attempts */
/* A print manager we started is not asked before it first waits for
 * input: each attempt sends to every window of the desktop, and takes the
 * processor from the start it waits for. */
#define START_IDLE_STEP 100     /* ms; messages are answered in between */
/* A print manager that ends without serving is started again a few times:
 * one that was closing itself just then ends at once on finding its
 * predecessor's window. */
#define MAX_STARTS      3

/* Waits for the handle (NULL: only for the time) while answering the
 * messages sent to this thread.  Every DDE client has windows, and a
 * client that looks for a server sends WM_DDE_INITIATE to every top-level
 * window and waits for each answer: a client blocked without pumping, say
 * on the mutex below, would hold the one starting the print manager in
 * its DdeConnect.  TRUE when the handle was signalled (or abandoned). */
static BOOL WaitPumping(HANDLE h, DWORD dwTimeout)
{
    DWORD dwBegin = GetTickCount();
    for (;;) {
        DWORD dwGone = GetTickCount() - dwBegin;
        DWORD dwLeft = dwGone < dwTimeout ? dwTimeout - dwGone : 0;
        DWORD dw = MsgWaitForMultipleObjects(h != NULL ? 1 : 0, &h, FALSE, dwLeft, QS_ALLINPUT);
        if (h != NULL && (dw == WAIT_OBJECT_0 || dw == WAIT_ABANDONED_0))
            return TRUE;
        if (dw == WAIT_TIMEOUT || dw == WAIT_FAILED)
            return FALSE;
        MSG msg;
        while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
}

/* One text of the version resource, in its first language. */
static BOOL VersionString(const BYTE *pbInfo, const WCHAR *pwszName, WCHAR *pwszValue,
                          size_t cchValue)
{
    WORD *pwLang = NULL;
    UINT cb = 0;
    if (!VerQueryValueW(pbInfo, L"\\VarFileInfo\\Translation", (void **)&pwLang, &cb) ||
        pwLang == NULL || cb < 2 * sizeof(WORD))
        return FALSE;
    WCHAR wszKey[80];
    wsprintfW(wszKey, L"\\StringFileInfo\\%04x%04x\\%s", pwLang[0], pwLang[1], pwszName);
    WCHAR *pwsz = NULL;
    UINT cch = 0;
    if (!VerQueryValueW(pbInfo, wszKey, (void **)&pwsz, &cch) || pwsz == NULL)
        return FALSE;
    lstrcpynW(pwszValue, pwsz, (int)cchValue);
    return TRUE;
}

/* Whether the program is the family's print manager, by its version
 * resource: product "ORV Label Printing", internal name "ORVPM" and the
 * family's major and minor version.  Any other program (a --manager that
 * names Notepad) would be started and waited for to no end.  Reported. */
static BOOL IsPrintManager(const WCHAR *pwszPath, const char *pszShown)
{
    WCHAR wszProduct[64] = L"", wszInternal[64] = L"";
    VS_FIXEDFILEINFO *pffi = NULL;
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeW(pwszPath, &dwHandle);
    BYTE *pbInfo = cb > 0 && cb <= 65536 ? (BYTE *)malloc(cb) : NULL;
    UINT cbFfi = 0;
    BOOL fInfo = pbInfo != NULL && GetFileVersionInfoW(pwszPath, 0, cb, pbInfo);
    if (fInfo) {
        VersionString(pbInfo, L"ProductName", wszProduct, 64);
        VersionString(pbInfo, L"InternalName", wszInternal, 64);
        if (!VerQueryValueW(pbInfo, L"\\", (void **)&pffi, &cbFfi) || cbFfi < sizeof(*pffi))
            pffi = NULL;
    }
    BOOL fOk = fInfo && lstrcmpiW(wszProduct, ORVPM_PRODUCT) == 0 &&
               lstrcmpiW(wszInternal, ORVPM_INTERNAL) == 0 && pffi != NULL &&
               pffi->dwFileVersionMS == MAKELONG(ORV_VERSION_MINOR, ORV_VERSION_MAJOR);
    if (!fOk && !fInfo) {
        fprintf(stderr, "orvsend: %s is not the ORV Print Manager (it has no version "
                        "information); --manager PATH names the print manager to start\n",
                pszShown);
    } else if (!fOk) {
        char szProduct[64], szInternal[64];
        AnsiPath(wszProduct, szProduct, sizeof(szProduct));
        AnsiPath(wszInternal, szInternal, sizeof(szInternal));
        fprintf(stderr, "orvsend: %s is not the ORV Print Manager %d.%d (it is \"%s\" %s, "
                        "version %u.%u); --manager PATH names the print manager to start\n",
                pszShown, ORV_VERSION_MAJOR, ORV_VERSION_MINOR, szProduct, szInternal,
                pffi != NULL ? (unsigned)HIWORD(pffi->dwFileVersionMS) : 0,
                pffi != NULL ? (unsigned)LOWORD(pffi->dwFileVersionMS) : 0);
    }
    free(pbInfo);
    return fOk;
}

/* The print manager beside orvsend, or the one named; FALSE (reported)
 * when it is not there or is another program.  Wide throughout: the
 * folder may be in a profile whose name the ANSI code page cannot spell. */
static BOOL ManagerPath(const WCHAR *pwszManager, WCHAR *pwszPath, DWORD cchPath)
{
    DWORD cch;
    if (pwszManager != NULL) {
        cch = GetFullPathNameW(pwszManager, cchPath, pwszPath, NULL);
    } else {
        cch = GetModuleFileNameW(NULL, pwszPath, cchPath);
        if (cch > 0 && cch < cchPath) {
            WCHAR *pwszSlash = wcsrchr(pwszPath, L'\\');
            DWORD cchDir = pwszSlash != NULL ? (DWORD)(pwszSlash + 1 - pwszPath) : 0;
            if (cchDir + 10 > cchPath) {
                cch = cchPath;
            } else {
                lstrcpyW(pwszPath + cchDir, L"orvpm.exe");
                cch = cchDir + 9;
            }
        }
    }
    if (cch == 0 || cch >= cchPath) {
        fprintf(stderr, "orvsend: the print manager's path is too long\n");
        return FALSE;
    }
    char szShown[MAX_PATH];
    AnsiPath(pwszPath, szShown, sizeof(szShown));
    DWORD dwAttr = GetFileAttributesW(pwszPath);
    if (dwAttr == INVALID_FILE_ATTRIBUTES || (dwAttr & FILE_ATTRIBUTE_DIRECTORY)) {
        fprintf(stderr, "orvsend: the ORV Print Manager is not running, and there is no "
                        "print manager at %s to start (--manager PATH names one)\n", szShown);
        return FALSE;
    }
    return IsPrintManager(pwszPath, szShown);
}

/* Starts the program by its full path (no search, no command-line
 * parsing of the path), in its own directory, minimised without taking
 * the focus from the user's program, and with none of our handles. */
static HANDLE Launch(const WCHAR *pwszPath)
{
    WCHAR wszDir[MAX_PATH], wszCmd[MAX_PATH + 3];
    lstrcpynW(wszDir, pwszPath, MAX_PATH);
    WCHAR *pwszSlash = wcsrchr(wszDir, L'\\');
    if (pwszSlash != NULL) {
        /* "C:\orvpm.exe" runs in "C:\", not in the drive's current folder. */
        if (pwszSlash == wszDir + 2 && wszDir[1] == L':')
            pwszSlash++;
        *pwszSlash = L'\0';
    }
    wsprintfW(wszCmd, L"\"%s\"", pwszPath);

    STARTUPINFOW si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWMINNOACTIVE;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(pwszPath, wszCmd, NULL, NULL, FALSE, 0, NULL,
                        pwszSlash != NULL ? wszDir : NULL, &si, &pi)) {
        char szShown[MAX_PATH], szError[300];
        SystemErrorText(GetLastError(), szError, sizeof(szError));
        fprintf(stderr, "orvsend: cannot start %s: %s\n",
                AnsiPath(pwszPath, szShown, sizeof(szShown)), szError);
        return NULL;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

/* Under the clients' mutex (taken once; the abandoned mutex of a client
 * that ended meanwhile is ours all the same). */
static BOOL TakeMutex(STARTER *ps)
{
    if (ps->hMutex != NULL)
        return TRUE;
    HANDLE hMutex = CreateMutexA(NULL, FALSE, START_MUTEX);
    if (hMutex == NULL || !WaitPumping(hMutex, START_TIMEOUT + 10000)) {
        fprintf(stderr, "orvsend: another client is still starting the ORV Print Manager\n");
        if (hMutex != NULL)
            CloseHandle(hMutex);
        return FALSE;
    }
    ps->hMutex = hMutex;
    return TRUE;
}

static BOOL ManagerAround(void)
{
    return GlobalFindAtomA(ORVPM_ATOM) != 0 || FindWindowA(ORVPM_CLASS, NULL) != NULL;
}

/* Starts the print manager unless one is starting or running; counts the
 * starts. */
static void LaunchUnlessAround(STARTER *ps)
{
    if (ps->hProcess == NULL && !ManagerAround() && ps->cStarts < MAX_STARTS) {
        ps->hProcess = Launch(ps->wszPath);
        ps->cStarts++;
        ps->fIdleSeen = FALSE;
        if (ps->hProcess == NULL)
            ps->cStarts = MAX_STARTS + 1;   /* reported; starting again is no use */
    }
}

void BeginStart(STARTER *ps, BOOL fStart, const WCHAR *pwszManager)
{
    ZeroMemory(ps, sizeof(*ps));
    ps->fStart = fStart;
    ps->pwszManager = pwszManager;
    ps->dwBegin = GetTickCount();
    if (!fStart || ManagerAround())
        return;
    if (!ManagerPath(pwszManager, ps->wszPath, MAX_PATH)) {
        ps->fStart = FALSE;     /* reported; connecting is all that is left */
        return;
    }
    if (TakeMutex(ps))
        LaunchUnlessAround(ps);
}

/* Waits for the service, starting the print manager whenever none is
 * starting or running; called while holding the clients' mutex. */
static HCONV StartAndConnect(STARTER *ps, DWORD idInst, HSZ hszService, HSZ hszTopic)
{
    DWORD dwExit = 0;
    char szShown[MAX_PATH];
    AnsiPath(ps->wszPath, szShown, sizeof(szShown));
    for (;;) {
        if (ps->hProcess == NULL || ps->fIdleSeen) {
            HCONV hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
            if (hconv != NULL)
                return hconv;
        }
        if (ps->hProcess != NULL && WaitForSingleObject(ps->hProcess, 0) == WAIT_OBJECT_0) {
            GetExitCodeProcess(ps->hProcess, &dwExit);
            CloseHandle(ps->hProcess);
            ps->hProcess = NULL;
        }
        BOOL fAtom = GlobalFindAtomA(ORVPM_ATOM) != 0;
        BOOL fWindow = FindWindowA(ORVPM_CLASS, NULL) != NULL;
        if (ps->hProcess == NULL && !fAtom && !fWindow) {
            if (ps->cStarts > MAX_STARTS)
                return NULL;                /* could not be started: reported */
            if (ps->cStarts == MAX_STARTS) {
                if (dwExit != 0)
                    fprintf(stderr, "orvsend: the ORV Print Manager (%s) ended without "
                                    "serving (exit code %lu)\n", szShown, dwExit);
                else
                    fprintf(stderr, "orvsend: the ORV Print Manager (%s) ended without "
                                    "serving\n", szShown);
                return NULL;
            }
            LaunchUnlessAround(ps);
        }
        if (GetTickCount() - ps->dwBegin >= START_TIMEOUT) {
            if (fWindow)
                fprintf(stderr, "orvsend: the ORV Print Manager runs but has not answered "
                                "for %d s\n", START_TIMEOUT / 1000);
            else if (fAtom && ps->hProcess == NULL)
                fprintf(stderr, "orvsend: the ORV Print Manager did not start within %d s: "
                                "a start of it holds the atom \"%s\" (one that died while "
                                "starting leaves it until Windows restarts)\n",
                        START_TIMEOUT / 1000, ORVPM_ATOM);
            else
                fprintf(stderr, "orvsend: the ORV Print Manager (%s) did not start serving "
                                "within %d s\n", szShown, START_TIMEOUT / 1000);
            return NULL;
        }
        /* The print manager serves from its first wait for input on (its
         * service is registered as its window is made): ask as soon as it
         * waits (or cannot be waited for), else every START_POLL ms. */
        if (ps->hProcess != NULL && !ps->fIdleSeen) {
            ps->fIdleSeen = WaitForInputIdle(ps->hProcess, START_IDLE_STEP) != WAIT_TIMEOUT;
            WaitPumping(NULL, 0);
        } else {
            WaitPumping(NULL, START_POLL);
        }
    }
}

HCONV FinishStart(STARTER *ps, DWORD idInst, HSZ hszService, HSZ hszTopic)
{
    HCONV hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
    if (hconv == NULL && ps->fStart &&
        (ps->wszPath[0] != L'\0' || ManagerPath(ps->pwszManager, ps->wszPath, MAX_PATH)) &&
        TakeMutex(ps))
        hconv = StartAndConnect(ps, idInst, hszService, hszTopic);
    return hconv;
}

void EndStart(STARTER *ps)
{
    /* A started print manager lives on by itself: only our handles go. */
    if (ps->hProcess != NULL)
        CloseHandle(ps->hProcess);
    ps->hProcess = NULL;
    if (ps->hMutex != NULL) {
        ReleaseMutex(ps->hMutex);
        CloseHandle(ps->hMutex);
    }
    ps->hMutex = NULL;
}
