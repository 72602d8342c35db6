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
 */
#include <stdio.h>
#include <string.h>
#include "start.h"

#define ORVPM_CLASS     "ORV Print Manager"
#define ORVPM_ATOM      "ORVPM Active"
#define START_MUTEX     "OrvSendStartsManager"
#define START_POLL      50      /* ms between two connection attempts */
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
    if (pszSlash != NULL)
        pszSlash[pszSlash == szDir + 2 && szDir[1] == ':' ? 1 : 0] = '\0';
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

/* Waits for the service, starting the print manager whenever none is
 * starting or running; called while holding the clients' mutex. */
static HCONV StartAndConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, const char *pszPath)
{
    HANDLE hProcess = NULL;
    DWORD dwExit = 0, dwBegin = GetTickCount();
    int cStarts = 0;
    HCONV hconv = NULL;

    for (;;) {
        hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
        if (hconv != NULL)
            break;
        if (hProcess != NULL && WaitForSingleObject(hProcess, 0) == WAIT_OBJECT_0) {
            GetExitCodeProcess(hProcess, &dwExit);
            CloseHandle(hProcess);
            hProcess = NULL;
        }
        BOOL fAtom = GlobalFindAtomA(ORVPM_ATOM) != 0;
        BOOL fWindow = FindWindowA(ORVPM_CLASS, NULL) != NULL;
        if (hProcess == NULL && !fAtom && !fWindow) {
            if (cStarts == MAX_STARTS) {
                fprintf(stderr, "orvsend: the ORV Print Manager (%s) ended without serving "
                                "(exit code %lu)\n", pszPath, dwExit);
                break;
            }
            hProcess = Launch(pszPath);
            if (hProcess == NULL)
                break;
            cStarts++;
        }
        if (GetTickCount() - dwBegin >= START_TIMEOUT) {
            if (fWindow)
                fprintf(stderr, "orvsend: the ORV Print Manager runs but has not answered "
                                "for %d s\n", START_TIMEOUT / 1000);
            else if (fAtom && hProcess == NULL)
                fprintf(stderr, "orvsend: the ORV Print Manager did not start within %d s: "
                                "a start of it holds the atom \"%s\" (one that died while "
                                "starting leaves it until Windows restarts)\n",
                        START_TIMEOUT / 1000, ORVPM_ATOM);
            else
                fprintf(stderr, "orvsend: the ORV Print Manager (%s) did not start serving "
                                "within %d s\n", pszPath, START_TIMEOUT / 1000);
            break;
        }
        WaitPumping(NULL, START_POLL);
    }
    /* A started print manager lives on by itself: only our handle goes. */
    if (hProcess != NULL)
        CloseHandle(hProcess);
    return hconv;
}

HCONV ConnectOrStart(DWORD idInst, HSZ hszService, HSZ hszTopic, BOOL fStart,
                     const char *pszManager)
{
    HCONV hconv = DdeConnect(idInst, hszService, hszTopic, NULL);
    if (hconv != NULL || !fStart)
        return hconv;

    char szPath[MAX_PATH];
    if (!ManagerPath(pszManager, szPath, sizeof(szPath)))
        return NULL;

    /* Clients that found no service queue here; the first starts the print
     * manager, the others then find its service.  An abandoned mutex (a
     * client ended while starting) is ours all the same. */
    HANDLE hMutex = CreateMutexA(NULL, FALSE, START_MUTEX);
    if (hMutex != NULL && WaitPumping(hMutex, START_TIMEOUT + 10000)) {
        hconv = StartAndConnect(idInst, hszService, hszTopic, szPath);
        ReleaseMutex(hMutex);
    } else {
        fprintf(stderr, "orvsend: another client is still starting the ORV Print Manager\n");
    }
    if (hMutex != NULL)
        CloseHandle(hMutex);
    return hconv;
}
