/* STUB until start-up is written: the process-wide state. */
#include "shell.h"
HINSTANCE        g_hInstance;
HWND             g_hwndMain;
HIMAGELIST       g_hImageList;
HMENU            g_hMainMenu;
DWORD            g_dwPlatformId;
char             g_szTitle[80];
CRITICAL_SECTION g_csSubmit;
