/*
 * mainwnd_test.cpp - the main window: command states, sizing, closing
 * while printing, and message boxes of worker threads.
 */
#include "shell_harness.h"
#include <commctrl.h>
#include <string.h>

static BOOL Greyed(HMENU hMenu, UINT uId)
{
    return (GetMenuState(hMenu, uId, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

TEST_F(MainWndTest, ReprintAndDeleteOnlyForWaitingOrPrintedEntries)
{
    Queue *pq = QuietQueue("COM1", 1);
    ASSERT_NE(pq, (Queue *)NULL);
    SubmitJob("COM1", 1, "first");
    HMENU hPopup = GetSubMenu(GetMenu(m_hwnd), 0);
    ASSERT_NE(hPopup, (HMENU)NULL);

    struct Case { const char *pszWhat; BOOL fSelect; int nStatus; BOOL fEnabled; } aCases[] = {
        { "nothing selected", FALSE, QE_QUEUED,   FALSE },
        { "queued",           TRUE,  QE_QUEUED,   TRUE },
        { "printing",         TRUE,  QE_PRINTING, FALSE },
        { "printed",          TRUE,  QE_PRINTED,  TRUE },
        { "error",            TRUE,  QE_ERROR,    FALSE },
        { "label change",     TRUE,  QE_LABELCHANGE, FALSE },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        pq->SetEntryStatus(1, c.nStatus, FALSE);
        ListView_SetItemState(pq->hwndList, -1, 0, LVIS_SELECTED);
        if (c.fSelect)
            ListView_SetItemState(pq->hwndList, 0, LVIS_SELECTED, LVIS_SELECTED);
        ASSERT_EQ(pq->GetSelectedEntry(), c.fSelect ? 1 : 0);
        /* Start from the opposite state, so that each case must set it. */
        UINT uOpposite = c.fEnabled ? MF_GRAYED : MF_ENABLED;
        EnableMenuItem(hPopup, IDM_REPRINT, MF_BYCOMMAND | uOpposite);
        EnableMenuItem(hPopup, IDM_DELETE, MF_BYCOMMAND | uOpposite);
        SendMessageA(m_hwnd, WM_INITMENUPOPUP, (WPARAM)hPopup, MAKELPARAM(0, FALSE));
        EXPECT_EQ(Greyed(hPopup, IDM_REPRINT), !c.fEnabled);
        EXPECT_EQ(Greyed(hPopup, IDM_DELETE), !c.fEnabled);
        EXPECT_FALSE(Greyed(hPopup, IDM_CLEAR));
        EXPECT_FALSE(Greyed(hPopup, IDM_EXIT));
    }

    /* Reprint of a printed entry queues it again with one more copy;
     * delete takes it away. */
    pq->SetEntryStatus(1, QE_PRINTED, FALSE);
    ListView_SetItemState(pq->hwndList, 0, LVIS_SELECTED, LVIS_SELECTED);
    SendMessageA(m_hwnd, WM_COMMAND, IDM_REPRINT, 0);
    EXPECT_EQ(pq->SetEntryStatus(1, 0, FALSE), QE_QUEUED);
    SendMessageA(m_hwnd, WM_COMMAND, IDM_DELETE, 0);
    EXPECT_EQ(pq->SetEntryStatus(1, 0, FALSE), QE_CANCELLED);
    EXPECT_EQ(ListView_GetItemCount(pq->hwndList), 0);
}

TEST_F(MainWndTest, ResizingSizesHiddenListsToo)
{
    Queue *pq1 = QuietQueue("COM1", 1);
    Queue *pq2 = QuietQueue("LPT1", 1);
    ASSERT_TRUE(pq1 && pq2);
    ASSERT_FALSE(IsWindowVisible(pq1->hwndList));
    SetWindowPos(m_hwnd, NULL, 0, 0, 700, 420, SWP_NOMOVE | SWP_NOZORDER);
    RECT rcClient, rcBar;
    GetClientRect(m_hwnd, &rcClient);
    /* The status bar keeps the bottom of the window; the lists fill the
     * rest. */
    HWND hwndBar = GetDlgItem(m_hwnd, IDC_STATUSBAR);
    ASSERT_NE(hwndBar, (HWND)NULL);
    GetWindowRect(hwndBar, &rcBar);
    MapWindowPoints(NULL, m_hwnd, (POINT *)&rcBar, 2);
    EXPECT_EQ(rcBar.bottom, rcClient.bottom);
    EXPECT_EQ(rcBar.right, rcClient.right);
    for (Queue *pq : { pq1, pq2 }) {
        RECT rc;
        GetWindowRect(pq->hwndList, &rc);
        MapWindowPoints(NULL, m_hwnd, (POINT *)&rc, 2);
        EXPECT_EQ(rc.left, 0);
        EXPECT_EQ(rc.top, 0);
        EXPECT_EQ(rc.right, rcClient.right);
        EXPECT_EQ(rc.bottom, rcBar.top);
    }
}

/* Minimised, the lists take rows without laying themselves out; restored,
 * they must lay out again: a list left without layout could never be
 * scrolled to its later rows.  Neither list's visibility may change on
 * the way (the displayed one shown, the other hidden). */
TEST_F(MainWndTest, RowsTakenWhileMinimisedAreLaidOutOnRestore)
{
    Queue *pq = QuietQueue("COM1", 1);
    Queue *pqHidden = QuietQueue("LPT1", 1);
    ASSERT_TRUE(pq && pqHidden);
    SelectQueue(1);
    SetWindowPos(m_hwnd, NULL, 0, 0, 700, 420, SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(m_hwnd, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(m_hwnd));

    const int nRows = 60;
    for (int i = 0; i < nRows; i++)
        SubmitJob("COM1", 1, "label");
    ASSERT_EQ(ListView_GetItemCount(pq->hwndList), nRows);
    char szText[16] = "";
    ListView_GetItemText(pq->hwndList, nRows - 1, 3, szText, sizeof(szText));
    EXPECT_STREQ(szText, "60");
    EXPECT_TRUE(GetWindowLongA(pq->hwndList, GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowLongA(pqHidden->hwndList, GWL_STYLE) & WS_VISIBLE);

    ShowWindow(m_hwnd, SW_RESTORE);
    ASSERT_FALSE(IsIconic(m_hwnd));
    EXPECT_TRUE(GetWindowLongA(pq->hwndList, GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowLongA(pqHidden->hwndList, GWL_STYLE) & WS_VISIBLE);
    int nPerPage = ListView_GetCountPerPage(pq->hwndList);
    ASSERT_GT(nPerPage, 0);
    ASSERT_LT(nPerPage, nRows);
    SCROLLINFO si;
    ZeroMemory(&si, sizeof(si));
    si.cbSize = sizeof(si);
    si.fMask = SIF_RANGE | SIF_PAGE;
    ASSERT_TRUE(GetScrollInfo(pq->hwndList, SB_VERT, &si));
    EXPECT_EQ(si.nMax, nRows - 1);
    EXPECT_EQ((int)si.nPage, nPerPage);
    ListView_EnsureVisible(pq->hwndList, nRows - 1, FALSE);
    EXPECT_EQ(ListView_GetTopIndex(pq->hwndList), nRows - nPerPage);
}

struct ANSWERS { const char *apszCaption[2]; int anButton[2]; BOOL afFound[2]; };

static DWORD WINAPI AnswerThread(LPVOID pv)
{
    ANSWERS *pa = (ANSWERS *)pv;
    for (int i = 0; i < 2; i++) {
        if (pa->apszCaption[i] != NULL)
            pa->afFound[i] = AnswerBox(pa->apszCaption[i], pa->anButton[i], 10000);
    }
    return 0;
}

/* Two printing queues, Yes to the first, No to the second: the first is
 * cleared, the second keeps its entry and its printing mark. */
TEST_F(MainWndTest, CloseAsksPerPrintingQueueAndStopsAtNo)
{
    Queue *pq1 = QuietQueue("COM1", 1);
    Queue *pq2 = QuietQueue("LPT1", 2);
    ASSERT_TRUE(pq1 && pq2);
    SubmitJob("COM1", 1, "one");
    SubmitJob("LPT1", 2, "two");
    pq1->dwActivity = QA_PRINTING;
    pq2->dwActivity = QA_PRINTING;
    char szName1[80], szName2[80];
    pq1->GetDisplayName(szName1);
    pq2->GetDisplayName(szName2);

    ANSWERS a = { { szName1, szName2 }, { IDYES, IDNO }, { FALSE, FALSE } };
    HANDLE hThread = CreateThread(NULL, 0, AnswerThread, &a, 0, NULL);
    LRESULT lr = SendMessageA(m_hwnd, WM_QUERYENDSESSION, 0, 0);
    WaitForSingleObject(hThread, 15000);
    CloseHandle(hThread);
    EXPECT_TRUE(a.afFound[0]);
    EXPECT_TRUE(a.afFound[1]);
    EXPECT_EQ(lr, FALSE);
    EXPECT_TRUE(IsWindow(m_hwnd));

    EXPECT_EQ(pq1->dwActivity, 0u);
    EXPECT_EQ(pq1->wActiveHead, 0);
    EXPECT_EQ(ListView_GetItemCount(pq1->hwndList), 0);
    EXPECT_EQ(pq2->dwActivity, (DWORD)QA_PRINTING);
    EXPECT_EQ(pq2->SetEntryStatus(1, 0, FALSE), QE_QUEUED);
    EXPECT_EQ(ListView_GetItemCount(pq2->hwndList), 1);

    /* ClearQueue started a new spooler on the first; it has nothing to
     * print, but stop it before anything could reach a port. */
    delete pq1->pSpooler;
    pq1->pSpooler = NULL;

    /* Only the second still prints: one question, Yes, and the window goes. */
    ANSWERS b = { { szName2, NULL }, { IDYES, 0 }, { FALSE, FALSE } };
    hThread = CreateThread(NULL, 0, AnswerThread, &b, 0, NULL);
    SendMessageA(m_hwnd, WM_CLOSE, 0, 0);
    WaitForSingleObject(hThread, 15000);
    CloseHandle(hThread);
    EXPECT_TRUE(b.afFound[0]);
    EXPECT_FALSE(IsWindow(m_hwnd));
    EXPECT_EQ(pq2->dwActivity, 0u);
    delete pq2->pSpooler;
    pq2->pSpooler = NULL;
}

/* Answers No to every question with the caption until told to stop, and
 * counts them: a question nobody expected is answered too, so the test
 * never hangs on it. */
struct NOANSWERER { const char *pszCaption; volatile LONG fStop; volatile LONG nAnswered; };

static DWORD WINAPI AnswerNoThread(LPVOID pv)
{
    NOANSWERER *pna = (NOANSWERER *)pv;
    while (!pna->fStop) {
        if (AnswerBox(pna->pszCaption, IDNO, 50)) {
            InterlockedIncrement(&pna->nAnswered);
            /* The box goes once its answer is handled. */
            while (!pna->fStop && FindBox(pna->pszCaption, IDNO) != NULL)
                Sleep(10);
        }
    }
    return 0;
}

/* Closing asks about every queue with work, not only one whose printing
 * bit is set: a job waiting for the printer, behind the label-change
 * prompt, a printer box or the port's opening has the bit clear.  No
 * keeps the print manager and the job; without work nothing is asked.
 * The same for the window's close, Exit and Windows ending. */
TEST_F(MainWndTest, CloseAsksWheneverAQueueHasWork)
{
    struct Way { const char *pszWhat; UINT uMsg; WPARAM wParam; } aWays[] = {
        { "close", WM_CLOSE, 0 },
        { "exit", WM_COMMAND, IDM_EXIT },
        { "Windows ending", WM_QUERYENDSESSION, 0 },
    };
    for (const Way &w : aWays) {
        for (const WorkCase &c : s_aWorkCases) {
            SCOPED_TRACE(std::string(w.pszWhat) + ", " + c.pszWhat);
            Queue *pqIdle = NULL;
            Queue *pqBusy = RestartWithTwoQueues(false, c.nStatus, c.wCopiesLeft, &pqIdle);
            ASSERT_TRUE(pqIdle != NULL && pqBusy != NULL);
            pqBusy->dwActivity = c.dwActivity;
            char szName[80];
            NOANSWERER na = { pqBusy->GetDisplayName(szName), 0, 0 };
            HANDLE hThread = CreateThread(NULL, 0, AnswerNoThread, &na, 0, NULL);
            ASSERT_NE(hThread, (HANDLE)NULL);
            LRESULT lr = SendMessageA(m_hwnd, w.uMsg, w.wParam, 0);
            InterlockedExchange(&na.fStop, 1);
            WaitForSingleObject(hThread, INFINITE);
            CloseHandle(hThread);

            EXPECT_EQ(na.nAnswered, c.fWork ? 1 : 0);
            EXPECT_EQ(IsWindow(m_hwnd) != FALSE, c.fWork);
            if (w.uMsg == WM_QUERYENDSESSION) {
                EXPECT_EQ(lr, c.fWork ? FALSE : TRUE);
            }
            if (c.fWork) {
                /* No: the job stays as it was. */
                EXPECT_EQ(pqBusy->GetEntryStatus(1), c.nStatus);
                EXPECT_EQ(pqBusy->GetCopiesLeft(1), c.wCopiesLeft);
                EXPECT_EQ(ListView_GetItemCount(pqBusy->hwndList), 1);
                pqBusy->dwActivity = 0;
            }
            /* A closed window's quit message is not for the next case. */
            MSG msg;
            PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE);
        }
    }
}

TEST_F(MainWndTest, ExitWithoutPrintingClosesAtOnce)
{
    ASSERT_NE(QuietQueue("COM1", 1), (Queue *)NULL);
    SendMessageA(m_hwnd, WM_COMMAND, IDM_EXIT, 0);
    EXPECT_FALSE(IsWindow(m_hwnd));
    MSG msg;
    EXPECT_TRUE(PeekMessageA(&msg, NULL, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 0u);
}

struct BOXCALL { HANDLE hevDone; int nResult; };

static DWORD WINAPI BoxThread(LPVOID pv)
{
    BOXCALL *pbc = (BOXCALL *)pv;
    pbc->nResult = ManagerMessageBox("ORV shell test box", "Printer needs attention", MB_OK);
    SetEvent(pbc->hevDone);
    return 0;
}

HANDLE MainWndTest::HideAndStartWorkerBox(BOXCALL *pbc)
{
    ShowWindow(m_hwnd, SW_HIDE);
    SetHiddenMark(TRUE);
    PumpTest();

    pbc->hevDone = CreateEventA(NULL, TRUE, FALSE, NULL);
    pbc->nResult = 0;
    return CreateThread(NULL, 0, BoxThread, pbc, 0, NULL);
}

/* A worker's box while the main thread waits without handling messages
 * (as CancelPrinting does): the worker gets its box and its answer. */
TEST_F(MainWndTest, WorkerBoxDoesNotWaitForBusyMainThread)
{
    BOXCALL bc;
    HANDLE hThread = HideAndStartWorkerBox(&bc);
    BOOL fAnswered = FALSE, fMarkClearedDuringBox = FALSE;
    DWORD dwStart = GetTickCount();
    /* Busy: sleeps, finds the box, posts the answer, never pumps. */
    while (WaitForSingleObject(bc.hevDone, 0) == WAIT_TIMEOUT && GetTickCount() - dwStart < 15000) {
        Sleep(20);
        HWND hwndBox = FindBox("ORV shell test box", IDOK);
        if (hwndBox != NULL && !fAnswered) {
            fMarkClearedDuringBox = !GetHiddenMark();
            PostMessageA(hwndBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            fAnswered = TRUE;
        }
    }
    BOOL fReturned = WaitForSingleObject(bc.hevDone, 0) == WAIT_OBJECT_0;
    EXPECT_TRUE(fAnswered) << "the worker never reached its message box";
    EXPECT_TRUE(fReturned) << "the worker waited for the main thread";
    EXPECT_EQ(bc.nResult, IDOK);
    EXPECT_TRUE(fMarkClearedDuringBox);
    EXPECT_TRUE(GetHiddenMark());
    if (!fReturned) {
        PumpTest(2000);     /* let it finish rather than leave it hanging */
        AnswerBox("ORV shell test box", IDOK, 2000);
    }
    WaitForSingleObject(hThread, 5000);
    CloseHandle(hThread);
    /* The box's end hides the window again: waited for, then checked. */
    PumpUntil([&] { return !IsWindowVisible(m_hwnd); });
    EXPECT_FALSE(IsWindowVisible(m_hwnd));
    CloseHandle(bc.hevDone);
}

/* With the main thread serving, the hidden window is shown for the time of
 * the box and hidden again afterwards. */
TEST_F(MainWndTest, WorkerBoxShowsHiddenWindowMeanwhile)
{
    BOXCALL bc;
    HANDLE hThread = HideAndStartWorkerBox(&bc);
    HWND hwndBox = NULL;
    DWORD dwStart = GetTickCount();
    while (hwndBox == NULL && GetTickCount() - dwStart < 10000) {
        PumpTest(20);
        hwndBox = FindBox("ORV shell test box", IDOK);
    }
    ASSERT_NE(hwndBox, (HWND)NULL);
    PumpUntil([&] { return IsWindowVisible(m_hwnd) && !GetHiddenMark(); });
    EXPECT_TRUE(IsWindowVisible(m_hwnd));
    EXPECT_FALSE(GetHiddenMark());
    PostMessageA(hwndBox, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    while (WaitForSingleObject(bc.hevDone, 0) == WAIT_TIMEOUT && GetTickCount() - dwStart < 15000)
        PumpTest(20);
    PumpUntil([&] { return !IsWindowVisible(m_hwnd) && GetHiddenMark(); });
    EXPECT_EQ(bc.nResult, IDOK);
    EXPECT_FALSE(IsWindowVisible(m_hwnd));
    EXPECT_TRUE(GetHiddenMark());
    WaitForSingleObject(hThread, 5000);
    CloseHandle(hThread);
    CloseHandle(bc.hevDone);
}
