/*
 * winmain.cpp - the print manager's entry point: single-instance guard,
 * set-up of the main window, message loop, clean-up.
 */
#include "shell/shell.h"

#include "orvversion.h"

/* Reported at start and at the end. */
#define ORVPM_VERSION   ORV_VERSION_TEXT
/* ms between two failed GetMessage calls in a row. */
#define FAILED_GET_PAUSE    50

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR pszCmdLine, int nShow)
{
    /* An atom left by a print manager that is still starting up (or died
     * while starting) stops us before anything else. */
    if (GlobalFindAtomA(ORVPM_ATOM) != 0) {
        DiagFatal("ORVPM atom found -- terminating\n");
        return 0;
    }
    g_atomStartup = GlobalAddAtomA(ORVPM_ATOM);

    HWND hwndOther = FindWindowA(ORVPM_CLASS, NULL);
    if (hwndOther != NULL) {
        /* SW_SHOWNORMAL also restores it from minimised. */
        SetForegroundWindow(hwndOther);
        ShowWindow(hwndOther, SW_SHOWNORMAL);
        DiagInfo("Activating and restoring ORVPM window...\n");
        ShellCleanUp();
        return 0;
    }

    DiagShowModuleLoadPathEx(hInstance, 1, ORVPM_VERSION);
    GetExePath(hInstance);
    SetResourceModule(LoadLocalLibrary(0, "ORV32", "", hInstance));

    OSVERSIONINFOA osvi;
    ZeroMemory(&osvi, sizeof(osvi));
    osvi.dwOSVersionInfoSize = sizeof(osvi);    /* 148 */
    GetVersionExA(&osvi);
    g_dwPlatformId = osvi.dwPlatformId;

    if (!CheckModuleBuild("ORVLIB.DLL", 228, 9999, 1)) {
        ShellCleanUp();
        return 0;
    }

    /* An existing mutex of this name is success as well. */
    g_hMutex = CreateMutexA(NULL, TRUE, ORVPM_MUTEX);
    if (g_hMutex == NULL) {
        DWORD dwError = GetLastError();
        DiagFatal("CreateMutex error %d (%08X)\n", (int)dwError, (unsigned)dwError);
        ShellCleanUp();
        return 0;
    }
    DebugMessage("OrvPmMutex created\n");

    if (!StartMainWindow(hInstance)) {
        ShellCleanUp();
        return 0;
    }

    if (!ReleaseMutex(g_hMutex)) {
        DWORD dwError = GetLastError();
        DebugMessage("ReleaseMutex error %d (%08x)\n", (int)dwError, (unsigned)dwError);
    }

    /* GetMessage returns -1 when a message could not be taken, not only
     * for a bad argument: Wine's DDE gives it for a poke too large for it to
     * unpack.  That message is gone, the queues and their jobs are not: only
     * the quit message ends the program. */
    MSG msg;
    msg.wParam = 0;
    int cFailures = 0;
    for (;;) {
        BOOL fGot = GetMessageA(&msg, NULL, 0, 0);
        if (fGot == 0)
            break;
        if (fGot == -1) {
            DiagError("A message could not be received (GetMessage failed, last error %d)\n",
                      (int)GetLastError());
            /* Failures one after the other get a pause, not a spin. */
            if (++cFailures > 1)
                Sleep(FAILED_GET_PAUSE);
            continue;
        }
        cFailures = 0;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    ShellCleanUp();
    DiagShowModuleLoadPathEx(hInstance, 0, ORVPM_VERSION);
    return (int)msg.wParam;
}
