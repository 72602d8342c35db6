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
#include <string.h>
#include "start.h"

#define ORVPM_CLASS     "ORV Print Manager"
#define ORVPM_ATOM      "ORVPM Active"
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

/* The print manager beside orvsend, or the one named; FALSE (reported)
 * when it is not there. */
static BOOL ManagerPath(const char *pszManager, char *pszPath, DWORD cchPath)
{
    DWORD cch;
    if (pszManager != NULL) {
        cch = GetFullPathNameA(pszManager, cchPath, pszPath, NULL);
    } else {
        cch = GetModuleFileNameA(NULL, pszPath, cchPath);
        if (cch > 0 && cch < cchPath) {
            char *pszSlash = strrchr(pszPath, '\\');
            size_t cchDir = pszSlash != NULL ? (size_t)(pszSlash + 1 - pszPath) : 0;
            cch = (DWORD)snprintf(pszPath + cchDir, cchPath - cchDir, "orvpm.exe") + (DWORD)cchDir;
        }
    }
    if (cch == 0 || cch >= cchPath) {
        fprintf(stderr, "orvsend: the print manager's path is too long\n");
        return FALSE;
    }
    DWORD dwAttr = GetFileAttributesA(pszPath);
    if (dwAttr == INVALID_FILE_ATTRIBUTES || (dwAttr & FILE_ATTRIBUTE_DIRECTORY)) {
        fprintf(stderr, "orvsend: the ORV Print Manager is not running, and there is no "
                        "print manager at %s to start (--manager PATH names one)\n", pszPath);
        return FALSE;
    }
    return TRUE;
}

/* Starts the program by its full path (no search, no command-line
 * parsing of the path), in its own directory, minimised without taking
 * the focus from the user's program, and with none of our handles. */
static HANDLE Launch(const char *pszPath)
{
    char szDir[MAX_PATH], szCmd[MAX_PATH + 3];
    snprintf(szDir, sizeof(szDir), "%s", pszPath);
    char *pszSlash = strrchr(szDir, '\\');
    if (pszSlash != NULL) {
        /* "C:\orvpm.exe" runs in "C:\", not in the drive's current folder. */
        if (pszSlash == szDir + 2 && szDir[1] == ':')
            pszSlash++;
        *pszSlash = '\0';
    }
    snprintf(szCmd, sizeof(szCmd), "\"%s\"", pszPath);

    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_SHOWMINNOACTIVE;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(pszPath, szCmd, NULL, NULL, FALSE, 0, NULL,
                        pszSlash != NULL ? szDir : NULL, &si, &pi)) {
        fprintf(stderr, "orvsend: cannot start %s (error %lu)\n", pszPath, GetLastError());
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
        ps->hProcess = Launch(ps->szPath);
        ps->cStarts++;
        ps->fIdleSeen = FALSE;
        if (ps->hProcess == NULL)
            ps->cStarts = MAX_STARTS + 1;   /* reported; starting again is no use */
    }
}

void BeginStart(STARTER *ps, BOOL fStart, const char *pszManager)
{
    ZeroMemory(ps, sizeof(*ps));
    ps->fStart = fStart;
    ps->pszManager = pszManager;
    ps->dwBegin = GetTickCount();
    if (!fStart || ManagerAround())
        return;
    if (!ManagerPath(pszManager, ps->szPath, sizeof(ps->szPath))) {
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
                                    "serving (exit code %lu)\n", ps->szPath, dwExit);
                else
                    fprintf(stderr, "orvsend: the ORV Print Manager (%s) ended without "
                                    "serving\n", ps->szPath);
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
                                "within %d s\n", ps->szPath, START_TIMEOUT / 1000);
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
        (ps->szPath[0] != '\0' || ManagerPath(ps->pszManager, ps->szPath, sizeof(ps->szPath))) &&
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
