/*
 * idle_test.cpp - the main window closing by itself: the idle close of a
 * minimised window after its queues' beats, and the close asked from
 * outside (an installer), both refused while a queue has work.
 */
#include "shell_harness.h"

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
