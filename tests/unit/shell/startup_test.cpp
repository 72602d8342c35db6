/*
 * startup_test.cpp - what start-up builds: window, menu bar, image list,
 * icons, title.
 */
#include "shell_harness.h"
#include <string.h>

typedef ShellTest StartupTest;

/* The program's start-up: the window minimised and visible, whatever the
 * show command; its class registered as the program's; the submission lock
 * ready before any request; no start-up atom left. */
TEST_F(StartupTest, StartUpShowsTheWindowMinimisedAndReadiesTheLock)
{
    EXPECT_TRUE(m_fStartedIconic);
    EXPECT_TRUE(m_fStartedVisible);
    EXPECT_TRUE(m_fStartedLocked);
    EXPECT_EQ(GlobalFindAtomA(ORVPM_ATOM), 0);
    WNDCLASSA wc;
    ASSERT_TRUE(GetClassInfoA(g_hInstance, ORVPM_CLASS, &wc));
    EXPECT_EQ((void *)wc.lpfnWndProc, (void *)MainWndProc);
    EXPECT_NE(wc.hIcon, (HICON)NULL);
    EXPECT_EQ(wc.hbrBackground, (HBRUSH)GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(GetWindowLongA(m_hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    char sz[80];
    GetWindowTextA(m_hwnd, sz, sizeof(sz));
    EXPECT_STREQ(sz, "ORV Print Manager");

    /* A second start-up while the class exists fails as the program's
     * would, reporting it. */
    HWND hwndFirst = m_hwnd;
    EXPECT_FALSE(StartMainWindow(g_hInstance));
    EXPECT_TRUE(DiagContains("RegisterClass() failed."));
    EXPECT_EQ(g_hwndMain, hwndFirst);
}

TEST_F(StartupTest, MainWindowMenuAndImages)
{
    RECT rc;
    GetWindowRect(m_hwnd, &rc);
    EXPECT_EQ(rc.right - rc.left, MAIN_WIDTH);
    EXPECT_EQ(rc.bottom - rc.top, MAIN_HEIGHT);
    EXPECT_EQ(rc.left, (GetSystemMetrics(SM_CXSCREEN) - MAIN_WIDTH) / 2);
    EXPECT_EQ(FindWindowA(ORVPM_CLASS, NULL), m_hwnd);
    EXPECT_NE(GetClassLongPtrA(m_hwnd, GCLP_HICON), (ULONG_PTR)0);

    HMENU hBar = GetMenu(m_hwnd);
    ASSERT_EQ(GetMenuItemCount(hBar), 1);
    HMENU hPopup = GetSubMenu(hBar, 0);
    ASSERT_NE(hPopup, (HMENU)NULL);
    const UINT auId[] = { IDM_REPRINT, IDM_DELETE, 0, IDM_CLEAR, IDM_CHECK_PRINTER, 0, IDM_EXIT };
    const char *apszText[] = { "&Reprint", "&Delete", "", "&Clear Queue", "Check &Printer", "",
                               "E&xit" };
    ASSERT_EQ(GetMenuItemCount(hPopup), 7);
    for (int i = 0; i < 7; i++) {
        char sz[64] = "";
        GetMenuStringA(hPopup, i, sz, sizeof(sz), MF_BYPOSITION);
        EXPECT_EQ(GetMenuItemID(hPopup, i), auId[i]) << i;
        EXPECT_STREQ(sz, apszText[i]) << i;
        EXPECT_EQ((GetMenuState(hPopup, i, MF_BYPOSITION) & MF_SEPARATOR) != 0, auId[i] == 0) << i;
    }

    ASSERT_NE(g_hImageList, (HIMAGELIST)NULL);
    EXPECT_EQ(ImageList_GetImageCount(g_hImageList), 9);
    for (int id = IDI_STATUS_FIRST; id <= IDI_STATUS_FIRST + QE_CANCELLED; id++) {
        for (int cx : { 16, 32 }) {
            HICON h = (HICON)LoadImageA(g_hInstance, MAKEINTRESOURCEA(id), IMAGE_ICON, cx, cx, 0);
            EXPECT_NE(h, (HICON)NULL) << id << " at " << cx;
            if (h)
                DestroyIcon(h);
        }
    }
}

/* A title text longer than 79 characters is cut to fit. */
TEST_F(StartupTest, LongTitleIsCut)
{
    SetResourceModule(GetModuleHandleA(NULL));  /* the test's own long 8000 */
    LoadTitle();
    SetResourceModule(LoadLocalLibrary(0, "ORV32", "", GetModuleHandleA(NULL)));
    EXPECT_EQ(strlen(g_szTitle), 79u);
    EXPECT_EQ(strncmp(g_szTitle, "ORV Print Manager with a title text", 35), 0);
    LoadTitle();
    EXPECT_STREQ(g_szTitle, "ORV Print Manager");
}

/* Runs the real orvpm.exe from beside the test program while this process
 * holds what a running print manager holds; returns its exit code, or -1
 * if it did not end by itself (then it is ended). */
static DWORD RunSecondInstance()
{
    char szExe[MAX_PATH];
    GetModuleFileNameA(NULL, szExe, sizeof(szExe));
    char *pszSlash = strrchr(szExe, '\\');
    strcpy(pszSlash ? pszSlash + 1 : szExe, "orvpm.exe");
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    if (!CreateProcessA(szExe, NULL, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return (DWORD)-2;
    DWORD dwStart = GetTickCount();
    /* Serve our windows meanwhile: the other one restores ours and reports
     * to the diagnostic window. */
    while (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT && GetTickCount() - dwStart < 30000)
        PumpTest(20);
    DWORD dwExit = (DWORD)-1;
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(pi.hProcess, 9);
    else
        GetExitCodeProcess(pi.hProcess, &dwExit);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    PumpTest(200);
    return dwExit;
}

TEST_F(StartupTest, SecondStartRestoresTheRunningWindow)
{
    ShowWindow(m_hwnd, SW_MINIMIZE);
    PumpTest(100);
    ASSERT_TRUE(IsIconic(m_hwnd));
    EXPECT_EQ(RunSecondInstance(), 0u);
    EXPECT_FALSE(IsIconic(m_hwnd));
    EXPECT_TRUE(IsWindowVisible(m_hwnd));
    EXPECT_EQ(GlobalFindAtomA(ORVPM_ATOM), 0) << "the start-up atom was left behind";
}

/* An atom left by a print manager that is starting (or died starting)
 * stops every later start at once, and stays. */
TEST_F(StartupTest, StartupAtomStopsAnotherStart)
{
    ATOM atom = GlobalAddAtomA(ORVPM_ATOM);
    ShowWindow(m_hwnd, SW_MINIMIZE);
    PumpTest(100);
    EXPECT_EQ(RunSecondInstance(), 0u);
    EXPECT_TRUE(IsIconic(m_hwnd)) << "ended at the atom, before looking for our window";
    EXPECT_NE(GlobalFindAtomA(ORVPM_ATOM), 0);
    EXPECT_TRUE(DiagContains("ORVPM atom found -- terminating"));
    GlobalDeleteAtom(atom);
}
