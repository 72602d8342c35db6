/*
 * app.cpp - the viewer's instance: window class, main window with its
 * client EDIT control and font, and Cleanup.
 */
#include "diagview.h"

const char szAppClass[] = "OrvDiag";
const char szAppTitle[] = "ORV Diagnostic Messages";

HINSTANCE hInst = NULL;
HWND hwndMain = NULL;
HWND hwndClient = NULL;
HFONT hfontClient = NULL;
BOOL fDebug = 0;
BOOL fLogAll = 0;
int xWinPos = 0, yWinPos = 0;
int xWinSize = 0, yWinSize = 0;
int nWinState = 0;

BOOL InitApplication(HINSTANCE hInstance)
{
    WNDCLASSA wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = LoadIconA(hInstance, "ICON_1");
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName = "MAIN_MENU";
    wc.lpszClassName = szAppClass;
    return RegisterClassA(&wc) != 0;
}

/* The main window at its saved place, the EDIT control inside it with the
 * icon title font, both shown; then the registry's filter values.  The
 * INI settings must have been read before. */
BOOL CreateMainWindows(void)
{
    hwndMain = CreateWindowExA(0, szAppClass, szAppTitle, WS_OVERLAPPEDWINDOW,
                               xWinPos, yWinPos, xWinSize, yWinSize,
                               NULL, NULL, hInst, NULL);
    if (hwndMain == NULL)
        return FALSE;

    hwndClient = CreateWindowExA(0, "EDIT", "",
                                 WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL |
                                 WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                                 ES_AUTOHSCROLL,
                                 0, 0, 0, 0, hwndMain, (HMENU)0, hInst, NULL);
    if (hwndClient == NULL)
        return FALSE;

    LOGFONTA lf;
    if (SystemParametersInfoA(SPI_GETICONTITLELOGFONT, sizeof(lf), &lf, 0)) {
        hfontClient = CreateFontIndirectA(&lf);
        if (hfontClient != NULL)
            SendMessageA(hwndClient, WM_SETFONT, (WPARAM)hfontClient, TRUE);
    }

    ShowWindow(hwndClient, SW_SHOWNORMAL);
    ShowWindow(hwndMain, nWinState);
    UpdateWindow(hwndMain);
    EnsureFilterValues();
    return TRUE;
}

BOOL InitInstance(HINSTANCE hInstance, int nCmdShow)
{
    /* The wide name: the ANSI one of a folder whose name has a letter the
     * code page lacks names no folder. */
    WCHAR wszExe[MAX_PATH];
    DWORD cch = GetModuleFileNameW(hInstance, wszExe, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH)
        wszExe[0] = L'\0';
    /* A directory too long for the path buffers leaves the paths empty:
     * the viewer then runs on defaults and keeps no log (see setup.cpp). */
    SetFilePaths(wszExe);
    LoadSettings();
    return CreateMainWindows();
}

/* Saves the settings and destroys the main window, once: a second call
 * finds no window.  The font goes after the control that uses it. */
void Cleanup(void)
{
    if (hwndMain != NULL) {
        SaveSetup();
        DestroyWindow(hwndMain);
        hwndMain = NULL;
        hwndClient = NULL;
    }
    if (hfontClient != NULL) {
        DeleteObject(hfontClient);
        hfontClient = NULL;
    }
}
