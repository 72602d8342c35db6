/*
 * statusbar.cpp - the main window's status bar: how each queue's printer
 * stands, one part a queue ("LPT1: Ready"), the displayed queue's first.
 * Brought up to date whenever a queue or a printer check reports (entry
 * changes, activity beats, WM_PRINTER_STATE); reading the states sends
 * nothing to any printer.
 */
#include <stdio.h>
#include "shell/shell.h"
#include <commctrl.h>
#include "queue/queue.h"
#include "spool/printerstate.h"

/* The text a part last showed, so that an unchanged state is not drawn
 * again at every beat. */
static char s_aszShown[MAX_QUEUES][440];

HWND CreatePrinterStatusBar(HWND hwndParent)
{
    ZeroMemory(s_aszShown, sizeof(s_aszShown));
    return CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP,
                           0, 0, 0, 0, hwndParent, (HMENU)(UINT_PTR)IDC_STATUSBAR,
                           g_hInstance, NULL);
}

/* The queues in the order their parts show: the displayed one first. */
static int PartQueues(Queue *apq[MAX_QUEUES])
{
    int n = 0;
    Queue *pqShown = GetDisplayedQueue();
    if (pqShown != NULL)
        apq[n++] = pqShown;
    for (int i = 0; i < MAX_QUEUES; i++) {
        if (g_apQueue[i] != NULL && g_apQueue[i] != pqShown)
            apq[n++] = g_apQueue[i];
    }
    return n;
}

/* The displayed queue's part takes half the bar when others share it. */
static void SetParts(HWND hwndBar, int nParts)
{
    RECT rc;
    GetClientRect(hwndBar, &rc);
    int cx = rc.right - rc.left, aRight[MAX_QUEUES];
    if (nParts <= 1) {
        aRight[0] = -1;
        nParts = 1;
    } else {
        int cxFirst = cx / 2, cxOther = (cx - cxFirst) / (nParts - 1);
        for (int i = 0; i < nParts; i++)
            aRight[i] = i == nParts - 1 ? -1 : cxFirst + i * cxOther;
    }
    SendMessageA(hwndBar, SB_SETPARTS, (WPARAM)nParts, (LPARAM)aRight);
}

void UpdatePrinterStatusBar(void)
{
    HWND hwndBar = g_hwndMain != NULL ? GetDlgItem(g_hwndMain, IDC_STATUSBAR) : NULL;
    if (hwndBar == NULL)
        return;
    Queue *apq[MAX_QUEUES];
    int nParts = PartQueues(apq);
    int nHad = (int)SendMessageA(hwndBar, SB_GETPARTS, 0, 0);
    if (nHad != (nParts > 0 ? nParts : 1)) {
        SetParts(hwndBar, nParts);
        ZeroMemory(s_aszShown, sizeof(s_aszShown));
    }
    for (int i = 0; i < nParts; i++) {
        PRINTERSTATE ps;
        GetPrinterState(apq[i]->szPort, apq[i]->nPrinterType, PSQ_SHOW, &ps);
        char szText[sizeof(s_aszShown[0])];
        snprintf(szText, sizeof(szText), "%s: %s", apq[i]->szPort, ps.szText);
        if (strcmp(szText, s_aszShown[i]) != 0) {
            lstrcpynA(s_aszShown[i], szText, sizeof(s_aszShown[i]));
            SendMessageA(hwndBar, SB_SETTEXTA, (WPARAM)i, (LPARAM)szText);
        }
    }
}

void SizePrinterStatusBar(void)
{
    HWND hwndBar = g_hwndMain != NULL ? GetDlgItem(g_hwndMain, IDC_STATUSBAR) : NULL;
    if (hwndBar == NULL)
        return;
    /* The bar places itself at the bottom of its parent. */
    SendMessageA(hwndBar, WM_SIZE, 0, 0);
    Queue *apq[MAX_QUEUES];
    SetParts(hwndBar, PartQueues(apq));
}

void CheckDisplayedPrinter(void)
{
    Queue *pq = GetDisplayedQueue();
    if (pq == NULL)
        return;
    PRINTERSTATE ps;
    GetPrinterState(pq->szPort, pq->nPrinterType, PSQ_CHECK, &ps);
    UpdatePrinterStatusBar();
}
