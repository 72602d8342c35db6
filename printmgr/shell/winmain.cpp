/*
 * winmain.cpp - the print manager's entry point: single-instance guard,
 * set-up of the main window, message loop, clean-up.
 */
#include "shell/shell.h"

#include "orvversion.h"

/* Reported at start and at the end. */
#define ORVPM_VERSION   ORV_VERSION_TEXT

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

    MSG msg;
    msg.wParam = 0;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }

    ShellCleanUp();
    DiagShowModuleLoadPathEx(hInstance, 0, ORVPM_VERSION);
    return (int)msg.wParam;
}
