/*
 * winmain.cpp - the viewer's entry point: one instance, its message loop.
 */
#include "diagview.h"

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR pszCmdLine, int nCmdShow)
{
    hInst = hInstance;

    /* A viewer already running is brought forward, as it is: one that is
     * minimised or hidden stays so. */
    HWND hwndPrev = FindWindowA(szAppClass, NULL);
    if (hwndPrev != NULL) {
        SetForegroundWindow(hwndPrev);
        return 0;
    }

    if (!InitApplication(hInstance) || !InitInstance(hInstance, nCmdShow)) {
        Cleanup();
        return 0;
    }

    MSG msg;
    BOOL fGot;
    while ((fGot = GetMessageA(&msg, NULL, 0, 0)) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Cleanup();
    return fGot == 0 ? (int)msg.wParam : 0;
}
