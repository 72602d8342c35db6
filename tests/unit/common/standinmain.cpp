/*
 * standinmain.cpp - the stand-in main window of the queue and spool tests.
 */
#include "standinmain.h"

HWND CreateStandInMain(HINSTANCE hInstance, const char *pszClass, const char *pszTitle,
                       WNDPROC pfnWndProc, int cx, int cy)
{
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = pfnWndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = pszClass;
    RegisterClassA(&wc);
    return CreateWindowExA(0, pszClass, pszTitle, WS_OVERLAPPEDWINDOW, 0, 0, cx, cy, NULL, NULL,
                           hInstance, NULL);
}
