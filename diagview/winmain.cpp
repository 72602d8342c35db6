/*
 * winmain.cpp - the viewer's entry point: one instance, its message loop.
 */
#include "diagview.h"

/* ms before GetMessage is called again after it failed. */
#define FAILED_GET_PAUSE    50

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

    /* -1 is a message that could not be taken (Wine gives it for a DDE
     * poke too large to unpack, which any program may post to our window):
     * that message is lost, the viewer goes on.  Only the quit message ends
     * the loop. */
    MSG msg;
    BOOL fGot;
    while ((fGot = GetMessageA(&msg, NULL, 0, 0)) != 0) {
        if (fGot == -1) {
            Sleep(FAILED_GET_PAUSE);
            continue;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Cleanup();
    return (int)msg.wParam;
}
