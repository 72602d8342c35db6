/*
 * startup.cpp - the print manager's process-wide state and the pieces of
 * start-up that tests build too: the window class, the menu bar, the image
 * list of the entry statuses, the submission lock and the clean-up.
 */
#include "shell/shell.h"

HINSTANCE        g_hInstance;
HWND             g_hwndMain;
HIMAGELIST       g_hImageList;
HMENU            g_hMainMenu;
DWORD            g_dwPlatformId;
char             g_szTitle[80];
CRITICAL_SECTION g_csSubmit;
ATOM             g_atomStartup;
HANDLE           g_hMutex;
BOOL             g_fSubmitLockInit;

BOOL RegisterMainClass(HINSTANCE hInstance)
{
    WNDCLASSA wc;

    ZeroMemory(&wc, sizeof(wc));
    wc.style         = 0;
    wc.lpfnWndProc   = MainWndProc;
    wc.cbClsExtra    = 0;
    wc.cbWndExtra    = 0;
    wc.hInstance     = hInstance;
    wc.hIcon         = LoadIconA(hInstance, "ICON1");
    wc.hCursor       = LoadCursorA(NULL, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(WHITE_BRUSH);
    wc.lpszMenuName  = NULL;
    wc.lpszClassName = ORVPM_CLASS;
    return RegisterClassA(&wc) != 0;
}

/* The command popup is the menu bar's first entry; the queue menu is
 * attached behind it once a second queue exists. */
HMENU BuildMainMenu(void)
{
    static const MENUTABLEENTRY aBar[] = {
        { 0, IDS_MENU_FILE },
    };
    static const MENUTABLEENTRY aPopup[] = {
        { 0,            IDM_REPRINT },
        { 0,            IDM_DELETE },
        { MF_SEPARATOR, 0 },
        { 0,            IDM_CLEAR },
        { 0,            IDM_CHECK_PRINTER },
        { MF_SEPARATOR, 0 },
        { 0,            IDM_EXIT },
    };
    HMENU hMenu = CreateMenu();

    if (hMenu == NULL)
        return NULL;
    AppendMenuTable(hMenu, aBar, sizeof(aBar) / sizeof(aBar[0]));
    BuildPopupMenu(hMenu, IDS_MENU_FILE, aPopup, sizeof(aPopup) / sizeof(aPopup[0]));
    return hMenu;
}

/* Image n is the icon of entry status n.  Without ILC_MASK the icons are
 * drawn onto the list's bitmap, which is why they are opaque. */
HIMAGELIST CreateStatusImageList(void)
{
    HIMAGELIST himl = ImageList_Create(16, 16, ILC_COLOR, 3, 0);

    if (himl == NULL)
        return NULL;
    for (int n = QE_NONE; n <= QE_CANCELLED; n++) {
        HICON hIcon = (HICON)LoadImageA(g_hInstance, MAKEINTRESOURCEA(IDI_STATUS_FIRST + n),
                                        IMAGE_ICON, 16, 16, 0);
        if (hIcon != NULL) {
            ImageList_AddIcon(himl, hIcon);
            DestroyIcon(hIcon);
        }
    }
    return himl;
}

void InitSubmitLock(void)
{
    if (!g_fSubmitLockInit) {
        InitializeCriticalSection(&g_csSubmit);
        g_fSubmitLockInit = TRUE;
    }
}

/* The start-up from the window class to the submission lock, in its
 * order; WinMain runs the clean-up when it fails.  The tests start their
 * main window through it, so that they see what the program makes. */
BOOL StartMainWindow(HINSTANCE hInstance)
{
    if (!RegisterMainClass(hInstance)) {
        DiagFatal("RegisterClass() failed.\n");
        return FALSE;
    }

    /* Integer division truncates toward zero: a screen narrower than the
     * window gives a negative position, as wanted. */
    int x = (GetSystemMetrics(SM_CXSCREEN) - MAIN_WIDTH) / 2;
    int y = (GetSystemMetrics(SM_CYSCREEN) - MAIN_HEIGHT) / 2;
    g_hInstance = hInstance;
    LoadTitle();
    g_hMainMenu = BuildMainMenu();

    g_hwndMain = CreateWindowExA(0, ORVPM_CLASS, g_szTitle, WS_OVERLAPPEDWINDOW,
                                 x, y, MAIN_WIDTH, MAIN_HEIGHT,
                                 NULL, g_hMainMenu, hInstance, NULL);
    if (g_hwndMain == NULL) {
        DiagFatal("CreateWindow(hwndMain) failed.\n");
        return FALSE;
    }

    /* From here the window itself marks the running instance. */
    if (g_atomStartup != 0) {
        GlobalDeleteAtom(g_atomStartup);
        g_atomStartup = 0;
    }

    SetNotifyWindow(g_hwndMain);
    SetMessageWindow(g_hwndMain);
    SetMainWindow(g_hwndMain);

    g_hImageList = CreateStatusImageList();
    if (g_hImageList == NULL || ImageList_GetImageCount(g_hImageList) != QE_CANCELLED + 1) {
        DiagFatal("CreateImageList() failed.\n");
        return FALSE;
    }

    /* Always minimised, whatever the show command of the start. */
    ShowWindow(g_hwndMain, SW_MINIMIZE);
    UpdateWindow(g_hwndMain);

    InitSubmitLock();
    return TRUE;
}

/* Releases what start-up made, each only if it exists; the main window is
 * not destroyed here. */
void ShellCleanUp(void)
{
    if (g_hImageList != NULL) {
        ImageList_Destroy(g_hImageList);
        g_hImageList = NULL;
    }
    if (g_hMutex != NULL) {
        CloseHandle(g_hMutex);
        g_hMutex = NULL;
    }
    if (g_fSubmitLockInit) {
        DeleteCriticalSection(&g_csSubmit);
        g_fSubmitLockInit = FALSE;
    }
    if (g_atomStartup != 0) {
        GlobalDeleteAtom(g_atomStartup);
        g_atomStartup = 0;
    }
}

/* A longer text of string 8000 is cut to the 79 characters that fit. */
void LoadTitle(void)
{
    lstrcpynA(g_szTitle, GetResourceString(IDS_TITLE), sizeof(g_szTitle));
}
