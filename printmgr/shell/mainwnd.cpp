/*
 * mainwnd.cpp - the main window: shows one queue's list at a time, carries
 * the command and queue menus, asks before closing while labels wait, closes
 * itself when left minimised and idle, and shows message boxes for the
 * worker threads.
 */
#include <string.h>
#include "shell/shell.h"
#include "queue/queue.h"

static Queue        *s_pDisplayed;      /* queue whose list fills the window */
static HMENU         s_hQueueMenu;      /* one item per queue, null until the first */
static volatile LONG s_fHidden;         /* flag: the idle check hid the window
                                         * (a LONG for InterlockedExchange) */

Queue *GetDisplayedQueue(void) { return s_pDisplayed; }
HMENU GetQueueMenu(void) { return s_hQueueMenu; }
BOOL GetHiddenMark(void) { return s_fHidden != 0; }
void SetHiddenMark(BOOL fHidden) { InterlockedExchange(&s_fHidden, fHidden ? 1 : 0); }

/* ShowWindow on another thread's window waits until that thread handles
 * the request; worker threads must not wait for a main thread that may
 * itself be waiting for them (cancelling, stopping a spooler). */
static void ShowMainWindow(int nCmdShow)
{
    HWND hwnd = g_hwndMain;

    if (hwnd == NULL)
        return;
    if (GetWindowThreadProcessId(hwnd, NULL) == GetCurrentThreadId())
        ShowWindow(hwnd, nCmdShow);
    else
        ShowWindowAsync(hwnd, nCmdShow);
}

BOOL SelectQueue(int nQueue)
{
    if (nQueue < 1 || nQueue > MAX_QUEUES || g_apQueue[nQueue - 1] == NULL)
        return FALSE;
    Queue *pQueue = g_apQueue[nQueue - 1];
    if (s_pDisplayed != NULL && s_pDisplayed != pQueue)
        s_pDisplayed->ShowListWindow(FALSE);
    s_pDisplayed = pQueue;
    s_pDisplayed->ShowListWindow(TRUE);
    UpdateTitle();
    UpdatePrinterStatusBar();
    return TRUE;
}

void UpdateTitle(void)
{
    char szName[80];

    if (g_hwndMain == NULL)
        return;
    if (s_pDisplayed != NULL)
        SetWindowTextA(g_hwndMain, s_pDisplayed->GetDisplayName(szName));
    else
        SetWindowTextA(g_hwndMain, g_szTitle);
}

void AddQueueMenuItem(int nSlot)
{
    char szName[80];

    if (nSlot < 0 || nSlot >= MAX_QUEUES || g_apQueue[nSlot] == NULL)
        return;
    if (s_hQueueMenu == NULL) {
        s_hQueueMenu = CreatePopupMenu();
        if (s_hQueueMenu == NULL)
            return;
    }
    AppendMenuA(s_hQueueMenu, MF_STRING, IDM_QUEUE_FIRST + nSlot,
                g_apQueue[nSlot]->GetDisplayName(szName));
    /* A single queue needs no menu; the second one brings it, holding both. */
    if (GetMenuItemCount(s_hQueueMenu) == 2 && g_hwndMain != NULL) {
        char szText[256];
        GetResourceStringEx(IDS_QUEUE_MENU, szText, sizeof(szText));
        AppendMenuA(GetMenu(g_hwndMain), MF_POPUP | MF_STRING, (UINT_PTR)s_hQueueMenu, szText);
        DrawMenuBar(g_hwndMain);
    }
}

/* Asks once per queue with labels still to print, in slot order; a No
 * keeps the print manager running, and queues cleared before it stay
 * cleared.  A queue has such labels not only while it prints: a job waits
 * behind the label-change prompt, a printer box, a port being opened, or
 * simply for its turn, with the printing bit clear. */
BOOL QueryClose(void)
{
    for (int i = 0; i < MAX_QUEUES; i++) {
        Queue *pQueue = g_apQueue[i];
        if (pQueue == NULL || (!pQueue->TestActivity(QA_PRINTING) && !pQueue->HasWork()))
            continue;
        char szText[512], szName[80];
        GetResourceStringEx(IDS_CLOSE_PRINTING, szText, sizeof(szText));
        pQueue->GetDisplayName(szName);
        /* Anything but a plain Yes (a box that could not be shown) keeps
         * the labels: nothing is dropped without the user's word. */
        if (MessageBoxA(g_hwndMain, szText, szName, MB_YESNO | MB_ICONQUESTION) != IDYES)
            return FALSE;
        pQueue->ClearQueue();
    }
    return TRUE;
}

/* Positions of the menu bar's popups: the command menu is always there, the
 * queue menu from the second queue on (AddQueueMenuItem). */
#define MENUPOS_COMMANDS    0
#define MENUPOS_QUEUES      1

/* Reprint and delete only make sense for waiting or finished entries. */
static void InitCommandPopup(HMENU hPopup)
{
    if (s_pDisplayed == NULL)
        return;
    int nEntry = s_pDisplayed->GetSelectedEntry();
    int nStatus = nEntry != 0 ? s_pDisplayed->GetEntryStatus(nEntry) : QE_NONE;
    UINT uState = (nEntry != 0 && (nStatus == QE_QUEUED || nStatus == QE_PRINTED))
                      ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(hPopup, IDM_REPRINT, MF_BYCOMMAND | uState);
    EnableMenuItem(hPopup, IDM_DELETE, MF_BYCOMMAND | uState);
    /* Any queue's printer can be asked, printing or not. */
    EnableMenuItem(hPopup, IDM_CHECK_PRINTER, MF_BYCOMMAND | MF_ENABLED);
}

static void InitQueuePopup(void)
{
    if (s_hQueueMenu == NULL)
        return;
    for (int i = 0; i < MAX_QUEUES; i++) {
        if (g_apQueue[i] == NULL)
            continue;
        CheckMenuItem(s_hQueueMenu, IDM_QUEUE_FIRST + i,
                      MF_BYCOMMAND | (g_apQueue[i] == s_pDisplayed ? MF_CHECKED : MF_UNCHECKED));
    }
}

/* What "ORVPM Idle Timeout" counts as while it cannot be read. */
#define IDLE_TIMEOUT_UNREAD 10

/* "ORVPM Idle Timeout", IDLE_TIMEOUT_UNREAD while it cannot be read.  The
 * check runs at every idle beat of every queue, and each registry read is
 * three calls into the system: the value is read again only when the
 * family's settings may have changed (the generation moved), so a change
 * still holds from the next beat on.  Main thread only. */
static DWORD IdleTimeout(void)
{
    static BOOL s_fRead;
    static DWORD s_dwGeneration, s_dwTimeout;
    DWORD dwGeneration = GetTamRegGeneration();
    if (!s_fRead || dwGeneration != s_dwGeneration) {
        DWORD dwTimeout = IDLE_TIMEOUT_UNREAD;
        if (!GetTamRegValue(ORV_REG_KEY_ORV32, "ORVPM Idle Timeout",
                            &dwTimeout, sizeof(dwTimeout), NULL))
            dwTimeout = IDLE_TIMEOUT_UNREAD;
        s_dwTimeout = dwTimeout;
        s_dwGeneration = dwGeneration;
        s_fRead = TRUE;
    }
    return s_dwTimeout;
}

/* Only whether the registry value is zero matters, not its size.  The
 * window closes itself only when no queue has work either: with two queues,
 * one queue's idle beat comes while another's thread waits in the
 * label-change box or its I/O thread opens the port, with no activity flag
 * set yet. */
static void CheckIdle(void)
{
    BOOL fIdle = TRUE, fWork = FALSE;

    for (int i = 0; i < MAX_QUEUES; i++) {
        if (g_apQueue[i] == NULL)
            continue;
        if (!g_apQueue[i]->IsIdle())
            fIdle = FALSE;
        if (g_apQueue[i]->HasWork())
            fWork = TRUE;
    }
    HWND hwnd = g_hwndMain;
    if (fIdle && !fWork && IsWindowVisible(hwnd) && IsIconic(hwnd)) {
        if (IdleTimeout() != 0) {
            /* No queue prints or has work, so nothing is asked: the window goes. */
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
            ShowMainWindow(SW_HIDE);
            SetHiddenMark(TRUE);
        }
    } else if (!fIdle && !IsWindowVisible(hwnd)) {
        ShowMainWindow(SW_SHOW);
        SetHiddenMark(FALSE);
    }
}

static void OnCommand(int nId)
{
    int nEntry;

    switch (nId) {
    case IDM_QUEUE_FIRST:
    case IDM_QUEUE_FIRST + 1:
    case IDM_QUEUE_FIRST + 2:
    case IDM_QUEUE_FIRST + 3:
        SelectQueue(nId - IDM_QUEUE_FIRST + 1);
        break;
    case IDM_REPRINT:
        if (s_pDisplayed != NULL && (nEntry = s_pDisplayed->GetSelectedEntry()) != 0)
            s_pDisplayed->AddCopies(nEntry, 1);
        break;
    case IDM_DELETE:
        if (s_pDisplayed != NULL && (nEntry = s_pDisplayed->GetSelectedEntry()) != 0)
            s_pDisplayed->DeleteEntry(nEntry);
        break;
    case IDM_CLEAR:
        if (s_pDisplayed != NULL) {
            s_pDisplayed->ClearQueue();
            UpdateTitle();
        }
        break;
    case IDM_CHECK_PRINTER:
        CheckDisplayedPrinter();
        break;
    case IDM_EXIT:
        SendMessageA(g_hwndMain, WM_CLOSE, 0, 0);
        break;
    }
}

extern "C" __declspec(dllexport) LRESULT CALLBACK
MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    /* A registered message has no constant for the switch. */
    if (uMsg == GetCloseIfIdleMessage())
        return CloseIfIdle(hwnd);

    switch (uMsg) {
    case WM_CREATE:
        /* The window's own state starts afresh with it. */
        g_hwndMain = hwnd;
        s_pDisplayed = NULL;
        s_hQueueMenu = NULL;
        SetHiddenMark(FALSE);
        CreatePrinterStatusBar(hwnd);
        return StartDdeService() ? 0 : -1;

    case WM_DESTROY:
        StopDdeService();
        PostQuitMessage(0);
        return 0;

    case WM_NCDESTROY:
        /* Other threads find the window gone rather than a stale handle. */
        if (g_hwndMain == hwnd)
            g_hwndMain = NULL;
        break;

    case WM_SIZE:
        /* Hidden lists too, so that a queue shown later fits at once.
         * Minimised, the lists hold their layout (after taking the new
         * size); restored, they lay themselves out again first.  The
         * status bar first: the lists take the room above it. */
        SizePrinterStatusBar();
        for (int i = 0; i < MAX_QUEUES; i++) {
            if (g_apQueue[i] == NULL)
                continue;
            if (wParam != SIZE_MINIMIZED)
                g_apQueue[i]->HoldListLayout(FALSE);
            g_apQueue[i]->SizeListWindow();
            if (wParam == SIZE_MINIMIZED)
                g_apQueue[i]->HoldListLayout(TRUE);
        }
        return 0;

    case WM_CLOSE:
        if (QueryClose())
            DestroyWindow(hwnd);
        return 0;

    case WM_QUERYENDSESSION:
        if (QueryClose()) {
            DestroyWindow(hwnd);
            return TRUE;
        }
        return FALSE;

    case WM_COMMAND:
        OnCommand(LOWORD(wParam));
        return 0;

    case WM_INITMENUPOPUP:
        if (HIWORD(lParam))         /* the system menu */
            break;
        if (LOWORD(lParam) == MENUPOS_COMMANDS)
            InitCommandPopup((HMENU)wParam);
        else if (LOWORD(lParam) == MENUPOS_QUEUES)
            InitQueuePopup();
        return 0;

    case WM_ENTRY_ADDED:
        if (lParam != 0)
            ((Queue *)lParam)->OnEntryAdded((NEWENTRYINFO *)wParam);
        return 0;

    case WM_ENTRY_CHANGED:
        if (lParam != 0)
            ((Queue *)lParam)->OnEntryChanged((int)wParam);
        UpdatePrinterStatusBar();
        return 0;

    case WM_ENTRY_REMOVED:
        if (lParam != 0)
            ((Queue *)lParam)->OnEntryRemoved((int)wParam);
        return 0;

    case WM_NOTIFY:
        /* The list views are owner-data lists: their rows' texts come from
         * their queues. */
        for (int i = 0; i < MAX_QUEUES; i++) {
            LRESULT lResult = 0;
            if (g_apQueue[i] != NULL && g_apQueue[i]->OnListNotify((NMHDR *)lParam, &lResult))
                return lResult;
        }
        break;

    case WM_CANCEL_PRINTING:
        if (lParam != 0)
            ((Queue *)lParam)->CancelPrinting();
        return 0;

    case WM_QUEUE_ACTIVITY:
        /* Idle or busy (wParam) is not used: the check asks every queue. */
        CheckIdle();
        UpdatePrinterStatusBar();
        return 0;

    case WM_PRINTER_STATE:
        UpdatePrinterStatusBar();
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

/* Usable from any thread: the box has no owner, and a main window hidden by
 * the idle check is shown for the time of the box without waiting for the
 * main thread. */
int ManagerMessageBox(const char *pszCaption, const char *pszText, UINT uStyle)
{
    BOOL fWasHidden = InterlockedExchange(&s_fHidden, 0) != 0;

    if (fWasHidden)
        ShowMainWindow(SW_SHOW);
    int nResult = MessageBoxA(NULL, pszText, pszCaption, uStyle | MB_SETFOREGROUND | MB_TOPMOST);
    if (fWasHidden) {
        ShowMainWindow(SW_HIDE);
        SetHiddenMark(TRUE);
    }
    return nResult;
}
