/*
 * mainwnd_test.cpp - the main window: command states, sizing, closing
 * while printing, the idle close, and message boxes of worker threads.
 */
#include "shell_harness.h"
#include <commctrl.h>
#include <string.h>

struct BOXCALL;

class MainWndTest : public ShellTest {
protected:
    /* A new main window with its two quiet queues, COM1 (type 1) and LPT1
     * (type 2), and one job on the busy one, whose entry is given the
     * status and the copies left.  Returns the busy queue. */
    Queue *RestartWithTwoQueues(bool fBusyCom, int nStatus, WORD wCopiesLeft, Queue **ppqOther);
    /* The window hidden to the tray, then a worker thread that asks its
     * message box (BoxThread); the test waits for the thread and closes
     * it and pbc->hevDone. */
    HANDLE HideAndStartWorkerBox(BOXCALL *pbc);
    /* A beat of the idle check, as a queue's WM_QUEUE_ACTIVITY brings it. */
    void IdleBeat(Queue *pq)
    {
        PumpTest();
        SendMessageA(m_hwnd, WM_QUEUE_ACTIVITY, 1, (LPARAM)pq);
        PumpTest();
    }
};

static void SubmitJob(const char *pszPort, int nType, const char *pszData)
{
    std::vector<BYTE> v = MakeRecord(pszPort, nType, pszData);
    HandlePrintRequest(Rec(v), (DWORD)v.size());
    ASSERT_EQ(Rec(v)->nResult, PR_OK);
}

Queue *MainWndTest::RestartWithTwoQueues(bool fBusyCom, int nStatus, WORD wCopiesLeft,
                                         Queue **ppqOther)
{
    DestroyAll();
    CreateMain();
    Queue *pqCom = QuietQueue("COM1", 1);
    Queue *pqLpt = QuietQueue("LPT1", 2);
    if (pqCom == NULL || pqLpt == NULL)
        return NULL;
    Queue *pqBusy = fBusyCom ? pqCom : pqLpt;
    *ppqOther = fBusyCom ? pqLpt : pqCom;
    SubmitJob(fBusyCom ? "COM1" : "LPT1", fBusyCom ? 1 : 2, "label");
    EnterCriticalSection(&pqBusy->csQueue);
    pqBusy->pQueueList[1].wStatus = (WORD)nStatus;
    pqBusy->pQueueList[1].wCopiesLeft = wCopiesLeft;
    LeaveCriticalSection(&pqBusy->csQueue);
    return pqBusy;
}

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

/* A second queue's states, with whether it has work that closing must not
 * drop without a word: a job waits for the printer (the port not open
 * yet), behind the label-change box, or prints; a port still open after
 * the last copy counts too. */
struct WorkCase {
    const char *pszWhat;
    int   nStatus;      /* the busy queue's entry */
    WORD  wCopiesLeft;
    DWORD dwActivity;
    BOOL  fWork;
};
static const WorkCase s_aWorkCases[] = {
    { "entry waiting, port not open yet",   QE_QUEUED,      1, 0,           TRUE },
    { "entry behind the label-change box",  QE_LABELCHANGE, 1, 0,           TRUE },
    { "printing",                           QE_PRINTING,    1, QA_PRINTING, TRUE },
    { "printed, port still open",           QE_PRINTED,     0, QA_PRINTING, TRUE },
    { "printed",                            QE_PRINTED,     0, 0,           FALSE },
    { "cancelled",                          QE_CANCELLED,   1, 0,           FALSE },
};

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

/* The print manager keeps the value it read until the family's settings
 * generation moves; a change made around the library (here: a deleted
 * value) moves it when the system reports the change, so that is waited
 * for, as a user's change in regedit holds from the next beat after the
 * report. */
static void WaitForGenerationAfter(DWORD dwBefore)
{
    DWORD t0 = GetTickCount();
    while (GetTamRegGeneration() == dwBefore && GetTickCount() - t0 < 20000)
        Sleep(10);
    ASSERT_NE(GetTamRegGeneration(), dwBefore) << "registry change never reported";
}

static void SetIdleTimeoutAround(DWORD dwValue)
{
    HKEY hKey;
    DWORD dwBefore = GetTamRegGeneration();
    ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\" ORV_REG_KEY_ORV32, &hKey),
              ERROR_SUCCESS);
    LONG lResult = RegSetValueExA(hKey, "ORVPM Idle Timeout", 0, REG_DWORD,
                                  (const BYTE *)&dwValue, sizeof(dwValue));
    RegCloseKey(hKey);
    ASSERT_EQ(lResult, ERROR_SUCCESS);
    WaitForGenerationAfter(dwBefore);
}

static void SetIdleTimeout(int nValue)
{
    if (nValue < 0) {
        HKEY hKey;
        DWORD dwBefore = GetTamRegGeneration();
        if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\" ORV_REG_KEY_ORV32, 0, KEY_SET_VALUE,
                          &hKey) == ERROR_SUCCESS) {
            LONG lResult = RegDeleteValueA(hKey, "ORVPM Idle Timeout");
            RegCloseKey(hKey);
            if (lResult == ERROR_SUCCESS)
                WaitForGenerationAfter(dwBefore);
        }
    } else {
        DWORD dw = (DWORD)nValue;
        ASSERT_TRUE(SetTamRegValue(ORV_REG_KEY_ORV32, "ORVPM Idle Timeout", &dw, ORV_REG_NUMBER));
    }
}

TEST_F(MainWndTest, IdleCheckClosesOnlyMinimisedIdleWindow)
{
    struct Case {
        const char *pszWhat;
        int   nTimeout;     /* -1: value missing */
        int   nShow;
        BOOL  fQueue;
        DWORD dwActivity;
        BOOL  fClosed;
        BOOL  fVisibleAfter;
    } aCases[] = {
        { "minimised, idle, value missing",   -1, SW_MINIMIZE, TRUE,  0, TRUE,  FALSE },
        { "minimised, idle, value 0",          0, SW_MINIMIZE, TRUE,  0, FALSE, TRUE },
        { "minimised, idle, value 5",          5, SW_MINIMIZE, TRUE,  0, TRUE,  FALSE },
        { "minimised, no queue at all",       -1, SW_MINIMIZE, FALSE, 0, TRUE,  FALSE },
        { "restored, idle",                   -1, SW_RESTORE,  TRUE,  0, FALSE, TRUE },
        { "minimised, printing",              -1, SW_MINIMIZE, TRUE,  QA_PRINTING, FALSE, TRUE },
        { "hidden, printing: shown again",    -1, SW_HIDE,     TRUE,  QA_PRINTING, FALSE, TRUE },
        { "hidden, idle: stays hidden",       -1, SW_HIDE,     TRUE,  0, FALSE, FALSE },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        DestroyAll();
        CreateMain();
        SetIdleTimeout(c.nTimeout);
        Queue *pq = c.fQueue ? QuietQueue("COM1", 1) : NULL;
        if (pq != NULL)
            pq->dwActivity = c.dwActivity;
        ShowWindow(m_hwnd, c.nShow);
        if (c.nShow == SW_HIDE)
            SetHiddenMark(TRUE);
        IdleBeat(pq);
        EXPECT_EQ(!IsWindow(m_hwnd), c.fClosed);
        if (!c.fClosed) {
            EXPECT_EQ(IsWindowVisible(m_hwnd) != 0, c.fVisibleAfter);
            EXPECT_EQ(GetHiddenMark(), !c.fVisibleAfter);
        }
        if (pq != NULL)
            pq->dwActivity = 0;
    }
    SetIdleTimeout(-1);
}

/* The value is read once and kept while the settings stand: a beat after
 * it was changed, through the library or around it, goes by the new value.
 * Each case first has a beat read the value it starts from (a window that
 * this closes is made again: what was read stays with the process), then
 * changes it; a change around the library must really change the value,
 * or the system reports nothing. */
TEST_F(MainWndTest, IdleCheckFollowsAChangedTimeout)
{
    struct Case {
        const char *pszWhat;
        int   nFrom;        /* read at the first beat */
        int   nTo;
        BOOL  fAround;      /* written around the library */
    } aCases[] = {
        { "0, then 7 around the library",  0, 7, TRUE },
        { "3, then 0 around the library",  3, 0, TRUE },
        { "0, then 3 through the library", 0, 3, FALSE },
        { "5, then 0 through the library", 5, 0, FALSE },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        for (int nBeat = 0; nBeat < 2; nBeat++) {
            if (nBeat == 1) {
                if (c.fAround)
                    SetIdleTimeoutAround((DWORD)c.nTo);
                else
                    SetIdleTimeout(c.nTo);
            } else {
                SetIdleTimeout(c.nFrom);
            }
            DestroyAll();
            CreateMain();
            Queue *pq = QuietQueue("COM1", 1);
            ASSERT_TRUE(pq != NULL);
            ShowWindow(m_hwnd, SW_MINIMIZE);
            IdleBeat(pq);
            int nValue = nBeat == 0 ? c.nFrom : c.nTo;
            EXPECT_EQ(!IsWindow(m_hwnd), nValue != 0) << "beat " << nBeat;
        }
    }
    SetIdleTimeout(-1);
}

/* Two queues: the second one's idle beat must not close the minimised
 * window while the first has work that sets no activity flag yet (an
 * entry waiting, one in the label-change box).  Finished entries are no
 * work. */
TEST_F(MainWndTest, IdleBeatOfOneQueueKeepsTheWindowWhileAnotherHasWork)
{
    struct Case {
        const char *pszWhat;
        int   nStatus;      /* the first queue's entry */
        WORD  wCopiesLeft;
        BOOL  fClosed;
    } aCases[] = {
        { "entry queued, copy left",        QE_QUEUED,      1, FALSE },
        { "entry in the label-change box",  QE_LABELCHANGE, 1, FALSE },
        { "entry printed",                  QE_PRINTED,     0, TRUE },
        { "entry cancelled",                QE_CANCELLED,   1, TRUE },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        Queue *pqIdle = NULL;
        Queue *pqBusy = RestartWithTwoQueues(true, c.nStatus, c.wCopiesLeft, &pqIdle);
        SetIdleTimeout(-1);
        ASSERT_TRUE(pqBusy != NULL && pqIdle != NULL);
        ASSERT_TRUE(pqBusy->TestActivity(0) && pqIdle->TestActivity(0));

        ShowWindow(m_hwnd, SW_MINIMIZE);
        IdleBeat(pqIdle);
        EXPECT_EQ(!IsWindow(m_hwnd), c.fClosed);
        if (!c.fClosed) {
            EXPECT_TRUE(IsWindowVisible(m_hwnd) && IsIconic(m_hwnd));
        }
    }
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

/* Closing from outside (an installer): refused while any queue has work,
 * whether printing or only waiting with nothing flagged yet, and without a
 * question box; done at once when all is printed or cancelled.  Sent from
 * another thread, as another process's message arrives. */
struct CLOSECALL { HWND hwnd; UINT uMsg; LRESULT lResult; };

static DWORD WINAPI CloseIfIdleThread(LPVOID pv)
{
    CLOSECALL *pc = (CLOSECALL *)pv;
    DWORD_PTR dwResult = 0;
    if (SendMessageTimeoutA(pc->hwnd, pc->uMsg, 0, 0, SMTO_NORMAL, 10000, &dwResult))
        pc->lResult = (LRESULT)dwResult;
    else
        pc->lResult = -1;
    return 0;
}

TEST_F(MainWndTest, CloseIfIdleRefusesWhileAQueueHasWork)
{
    UINT uMsg = RegisterWindowMessageA("ORV Print Manager Close If Idle");
    ASSERT_NE(uMsg, 0u);
    for (const WorkCase &c : s_aWorkCases) {
        SCOPED_TRACE(c.pszWhat);
        Queue *pqIdle = NULL;
        Queue *pqBusy = RestartWithTwoQueues(false, c.nStatus, c.wCopiesLeft, &pqIdle);
        ASSERT_TRUE(pqIdle != NULL && pqBusy != NULL);
        pqBusy->dwActivity = c.dwActivity;

        CLOSECALL call = { m_hwnd, uMsg, -2 };
        HANDLE hThread = CreateThread(NULL, 0, CloseIfIdleThread, &call, 0, NULL);
        ASSERT_NE(hThread, (HANDLE)NULL);
        while (MsgWaitForMultipleObjects(1, &hThread, FALSE, 20000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
            PumpTest();
        CloseHandle(hThread);
        EXPECT_EQ(call.lResult, c.fWork ? 0 : 1);
        EXPECT_EQ(!IsWindow(m_hwnd), !c.fWork);
        /* Nothing was asked: a question would have waited for an answer. */
        char szName[80];
        EXPECT_EQ(FindBox(pqBusy->GetDisplayName(szName), IDYES), (HWND)NULL);
        pqBusy->dwActivity = 0;
    }
}
