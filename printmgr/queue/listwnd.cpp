/*
 * listwnd.cpp - the list view that shows a queue's entries, one row per
 * entry: job name with status icon, copies, status text, running number.
 * Each row's item data is its entry number.  Main thread only.
 */
#include <stdio.h>
#include "queue.h"
#include "shell.h"

static const struct { UINT uTitle; int cx; } s_aColumns[] = {
    { IDS_COL_NAME, 200 }, { IDS_COL_COPIES, 60 }, { IDS_COL_STATUS, 160 }, { IDS_COL_NUMBER, 60 },
};

static int FindEntryRow(HWND hwndList, int nEntry)
{
    if (hwndList == NULL)
        return -1;
    LVFINDINFOA lvfi;
    ZeroMemory(&lvfi, sizeof(lvfi));
    lvfi.flags = LVFI_PARAM;
    lvfi.lParam = (LPARAM)nEntry;
    return (int)SendMessageA(hwndList, LVM_FINDITEMA, (WPARAM)-1, (LPARAM)&lvfi);
}

/* Texts go in as texts: a job name with % in it is shown as it is. */
static void SetRowText(HWND hwndList, int iItem, int iSubItem, const char *pszText)
{
    char szText[260];
    CopyField(szText, sizeof(szText), pszText, (size_t)-1);
    LVITEMA lvi;
    ZeroMemory(&lvi, sizeof(lvi));
    lvi.iSubItem = iSubItem;
    lvi.pszText = szText;
    SendMessageA(hwndList, LVM_SETITEMTEXTA, (WPARAM)iItem, (LPARAM)&lvi);
}

BOOL Queue::CreateListWindow()
{
    RECT rc;
    GetClientRect(g_hwndMain, &rc);
    hwndList = CreateWindowExA(0, "SysListView32", "",
                               WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_EDITLABELS,
                               0, 0, rc.right - rc.left, rc.bottom - rc.top,
                               g_hwndMain, (HMENU)(UINT_PTR)IDC_LISTVIEW, g_hInstance, NULL);
    if (hwndList == NULL)
        return FALSE;

    SendMessageA(hwndList, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)g_hImageList);

    for (int i = 0; i < (int)(sizeof(s_aColumns) / sizeof(s_aColumns[0])); i++) {
        char szTitle[80];
        CopyField(szTitle, sizeof(szTitle), GetResourceString(s_aColumns[i].uTitle), (size_t)-1);
        LVCOLUMNA lvc;
        ZeroMemory(&lvc, sizeof(lvc));
        lvc.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        lvc.fmt = LVCFMT_LEFT;
        lvc.cx = s_aColumns[i].cx;
        lvc.pszText = szTitle;
        lvc.iSubItem = i;
        SendMessageA(hwndList, LVM_INSERTCOLUMNA, (WPARAM)i, (LPARAM)&lvc);
    }
    return TRUE;
}

void Queue::SizeListWindow()
{
    if (hwndList == NULL)
        return;
    RECT rc;
    GetClientRect(g_hwndMain, &rc);
    MoveWindow(hwndList, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

void Queue::ShowListWindow(BOOL fShow)
{
    ShowWindow(hwndList, fShow ? SW_SHOW : SW_HIDE);
}

int Queue::GetSelectedEntry()
{
    if (hwndList == NULL)
        return 0;
    int iItem = (int)SendMessageA(hwndList, LVM_GETNEXTITEM, (WPARAM)-1, MAKELPARAM(LVNI_SELECTED, 0));
    if (iItem == -1)
        return 0;
    LVITEMA lvi;
    ZeroMemory(&lvi, sizeof(lvi));
    lvi.mask = LVIF_PARAM;
    lvi.iItem = iItem;
    SendMessageA(hwndList, LVM_GETITEMA, 0, (LPARAM)&lvi);
    return (int)lvi.lParam;
}

void Queue::OnEntryAdded(NEWENTRYINFO *pnei)
{
    /* The number is used again: its old row goes. */
    int iOld = FindEntryRow(hwndList, pnei->nEntry);
    if (iOld != -1)
        SendMessageA(hwndList, LVM_DELETEITEM, (WPARAM)iOld, 0);

    char szText[80];
    CopyField(szText, sizeof(szText), pnei->plh->szJobName, sizeof(pnei->plh->szJobName));
    LVITEMA lvi;
    ZeroMemory(&lvi, sizeof(lvi));
    lvi.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM | LVIF_STATE;
    lvi.iItem = (int)SendMessageA(hwndList, LVM_GETITEMCOUNT, 0, 0) + 1;
    lvi.pszText = szText;
    lvi.iImage = QE_QUEUED;
    lvi.lParam = (LPARAM)pnei->nEntry;
    int item = (int)SendMessageA(hwndList, LVM_INSERTITEMA, 0, (LPARAM)&lvi);
    ORV_ASSERT(item != -1, "queue");

    /* As a signed count: a client's -1 copies reads "0/-1". */
    snprintf(szText, sizeof(szText), "0/%d", (int)pnei->nCopies);
    SetRowText(hwndList, item, 1, szText);
    SetRowText(hwndList, item, 2, GetResourceString(StatusTextId(QE_QUEUED)));
    snprintf(szText, sizeof(szText), "%d", pnei->nSequence);
    SetRowText(hwndList, item, 3, szText);
    SendMessageA(hwndList, LVM_ENSUREVISIBLE, (WPARAM)item, FALSE);
}

void Queue::OnEntryChanged(int nEntry)
{
    EnterCriticalSection(&csQueue);
    int item = FindEntryRow(hwndList, nEntry);
    if (item == -1 || pQueueList == NULL || nEntry <= 0 || nEntry >= nQueueListSize) {
        LeaveCriticalSection(&csQueue);
        return;
    }
    const QUEUEENTRY *pqe = &pQueueList[nEntry];

    LVITEMA lvi;
    ZeroMemory(&lvi, sizeof(lvi));
    lvi.mask = LVIF_IMAGE;
    lvi.iItem = item;
    lvi.iImage = pqe->wStatus;
    SendMessageA(hwndList, LVM_SETITEMA, 0, (LPARAM)&lvi);

    char szText[40];
    snprintf(szText, sizeof(szText), "%d/%d", pqe->wCopiesPrinted, pqe->wCopies);
    SetRowText(hwndList, item, 1, szText);
    SetRowText(hwndList, item, 2, GetResourceString(StatusTextId(pqe->wStatus)));
    SendMessageA(hwndList, LVM_ENSUREVISIBLE, (WPARAM)item, FALSE);
    LeaveCriticalSection(&csQueue);
}

void Queue::OnEntryRemoved(int nEntry)
{
    int item = FindEntryRow(hwndList, nEntry);
    if (item != -1)
        SendMessageA(hwndList, LVM_DELETEITEM, (WPARAM)item, 0);
}
