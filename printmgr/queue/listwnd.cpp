/*
 * listwnd.cpp - the list view that shows a queue's entries, one row per
 * entry: job name with status icon, copies, status text, running number.
 * Main thread only.
 *
 * A queue may hold tens of thousands of entries, so the list view is an
 * owner-data list: it keeps no texts or items of its own and asks for each
 * row it draws or is asked about (LVN_GETDISPINFO, through the main
 * window's WM_NOTIFY).  What a row shows is kept here, in LISTROW, and
 * changes exactly when the rows used to change: a new row shows "0/n" with
 * the requested copies as a signed number and the status "Queued"; a
 * WM_ENTRY_CHANGED shows the entry's printed and total copies and its
 * status as they are at that moment.  An owner-data list has no item
 * data of its own, so the entry number of each row is kept here too
 * (EntryOfRow) instead of as the row's item data.
 */
#include <stdio.h>
#include <string.h>
#include "queue/queue.h"
#include "globals.h"

#define ROW_ORDER_GROWTH    256
#define NAMES_GROWTH        4096

static const struct { UINT uTitle; int cx; } s_aColumns[] = {
    { IDS_COL_NAME, 200 }, { IDS_COL_COPIES, 60 }, { IDS_COL_STATUS, 160 }, { IDS_COL_NUMBER, 60 },
};

static void *GrowBlock(void *pv, size_t cb)
{
    if (pv == NULL)
        return HeapAlloc(GetProcessHeap(), 0, cb);
    return HeapReAlloc(GetProcessHeap(), 0, pv, cb);
}

static void FreeBlock(void *pv)
{
    if (pv != NULL)
        HeapFree(GetProcessHeap(), 0, pv);
}

void Queue::FreeListRows()
{
    FreeBlock(pchNames);
    pchNames = NULL;
    cbNames = cbNamesSize = cbNamesLive = 0;
    FreeBlock(pwRowOrder);
    pwRowOrder = NULL;
    nRowCount = nRowOrderSize = 0;
    FreeBlock(pRows);
    pRows = NULL;
    nRowsSize = 0;
}

static int FindEntryRow(const Queue *pq, int nEntry)
{
    if (pq->pRows == NULL || nEntry <= 0 || nEntry >= pq->nRowsSize || !pq->pRows[nEntry].fHasRow)
        return -1;
    for (int i = 0; i < pq->nRowCount; i++)
        if (pq->pwRowOrder[i] == nEntry)
            return i;
    return -1;
}

/* The job names of the rows that are gone are dropped from the block once
 * they take more room than the names still shown. */
static void CompactNames(Queue *pq)
{
    if (pq->cbNames - pq->cbNamesLive <= pq->cbNamesLive + NAMES_GROWTH)
        return;
    DWORD cbNew = pq->cbNamesLive + NAMES_GROWTH;
    char *pchNew = (char *)HeapAlloc(GetProcessHeap(), 0, cbNew);
    if (pchNew == NULL)
        return;
    DWORD cb = 0;
    for (int i = 0; i < pq->nRowCount; i++) {
        LISTROW *pr = &pq->pRows[pq->pwRowOrder[i]];
        const char *psz = pq->pchNames + pr->dwName;
        DWORD cch = (DWORD)strlen(psz) + 1;
        memcpy(pchNew + cb, psz, cch);
        pr->dwName = cb;
        cb += cch;
    }
    FreeBlock(pq->pchNames);
    pq->pchNames = pchNew;
    pq->cbNames = pq->cbNamesLive = cb;
    pq->cbNamesSize = cbNew;
}

static void DropRow(Queue *pq, int iRow)
{
    int nEntry = pq->pwRowOrder[iRow];
    LISTROW *pr = &pq->pRows[nEntry];
    pq->cbNamesLive -= (DWORD)strlen(pq->pchNames + pr->dwName) + 1;
    pr->fHasRow = FALSE;
    memmove(pq->pwRowOrder + iRow, pq->pwRowOrder + iRow + 1,
            (pq->nRowCount - iRow - 1) * sizeof(WORD));
    pq->nRowCount--;
    SendMessageA(pq->hwndList, LVM_DELETEITEM, (WPARAM)iRow, 0);
}

static void ForgetRows(Queue *pq)
{
    for (int i = 0; i < pq->nRowCount; i++)
        pq->pRows[pq->pwRowOrder[i]].fHasRow = FALSE;
    pq->nRowCount = 0;
    pq->cbNames = pq->cbNamesLive = 0;
}

/* Column widths are given for 96 DPI: the programs declare themselves DPI
 * aware, so Windows no longer stretches them and the widths must grow with
 * the text. */
static int ScaledWidth(int cx)
{
    HDC hdc = GetDC(NULL);
    int nDpi = hdc != NULL ? GetDeviceCaps(hdc, LOGPIXELSX) : 96;
    if (hdc != NULL)
        ReleaseDC(NULL, hdc);
    return MulDiv(cx, nDpi > 0 ? nDpi : 96, 96);
}

BOOL Queue::CreateListWindow()
{
    RECT rc;
    GetClientRect(g_hwndMain, &rc);
    hwndList = CreateWindowExA(0, "SysListView32", "",
                               WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_EDITLABELS |
                               LVS_OWNERDATA,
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
        lvc.cx = ScaledWidth(s_aColumns[i].cx);
        lvc.pszText = szTitle;
        lvc.iSubItem = i;
        SendMessageA(hwndList, LVM_INSERTCOLUMNA, (WPARAM)i, (LPARAM)&lvc);
    }
    fListHeld = FALSE;
    fListShown = TRUE;      /* made WS_VISIBLE */
    if (IsIconic(g_hwndMain))
        HoldListLayout(TRUE);
    return TRUE;
}

/* The print manager spends its life minimised, where no list can be seen;
 * yet every new row made the list view lay out its scroll bars and header
 * again, six window moves (calls into the window system) per request.
 * With redraw off the list view skips that layout and keeps everything
 * else (rows, texts, selection, the row scrolled into view); with redraw
 * on again it lays itself out once, and the resize that follows the
 * restore lays it out for the new size.  Windows' own list view passes
 * WM_SETREDRAW on to DefWindowProc, which clears and sets WS_VISIBLE with
 * it: a list that is hidden (another queue's) is hidden again afterwards. */
void Queue::HoldListLayout(BOOL fHold)
{
    if (hwndList == NULL || fListHeld == fHold)
        return;
    fListHeld = fHold;
    SendMessageA(hwndList, WM_SETREDRAW, (WPARAM)!fHold, 0);
    if (!fHold && !fListShown && (GetWindowLongA(hwndList, GWL_STYLE) & WS_VISIBLE))
        ShowWindow(hwndList, SW_HIDE);
}

void Queue::SizeListWindow()
{
    if (hwndList == NULL)
        return;
    RECT rc;
    GetClientRect(g_hwndMain, &rc);
    /* Above the main window's status bar, when it has one. */
    HWND hwndBar = GetDlgItem(g_hwndMain, IDC_STATUSBAR);
    RECT rcBar;
    if (hwndBar != NULL && GetWindowRect(hwndBar, &rcBar))
        rc.bottom -= rcBar.bottom - rcBar.top;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    MoveWindow(hwndList, 0, 0, rc.right - rc.left, rc.bottom - rc.top, TRUE);
}

void Queue::ShowListWindow(BOOL fShow)
{
    fListShown = fShow;
    ShowWindow(hwndList, fShow ? SW_SHOW : SW_HIDE);
}

int Queue::EntryOfRow(int iRow)
{
    if (iRow < 0 || iRow >= nRowCount)
        return 0;
    return pwRowOrder[iRow];
}

int Queue::GetSelectedEntry()
{
    if (hwndList == NULL)
        return 0;
    return EntryOfRow((int)SendMessageA(hwndList, LVM_GETNEXTITEM, (WPARAM)-1,
                                        MAKELPARAM(LVNI_SELECTED, 0)));
}

void Queue::OnEntryAdded(NEWENTRYINFO *pnei)
{
    int nEntry = pnei->nEntry;
    if (hwndList == NULL || nEntry <= 0 || nEntry >= QUEUELIST_MAX)
        return;

    /* Emptied by LVM_DELETEALLITEMS without its notification reaching us
     * (a list view that does not send it for owner data). */
    if (nRowCount > 0 && SendMessageA(hwndList, LVM_GETITEMCOUNT, 0, 0) == 0)
        ForgetRows(this);

    /* The number is used again: its old row goes. */
    int iOld = FindEntryRow(this, nEntry);
    if (iOld != -1)
        DropRow(this, iOld);

    if (nEntry >= nRowsSize) {
        int nNewSize = nQueueListSize > nEntry ? nQueueListSize : nEntry + 1;
        LISTROW *pNew = (LISTROW *)GrowBlock(pRows, nNewSize * sizeof(LISTROW));
        ORV_ASSERT(pNew != NULL, "queue");
        ZeroMemory(pNew + nRowsSize, (nNewSize - nRowsSize) * sizeof(LISTROW));
        pRows = pNew;
        nRowsSize = nNewSize;
    }
    if (nRowCount == nRowOrderSize) {
        WORD *pNew = (WORD *)GrowBlock(pwRowOrder, (nRowOrderSize + ROW_ORDER_GROWTH) * sizeof(WORD));
        ORV_ASSERT(pNew != NULL, "queue");
        pwRowOrder = pNew;
        nRowOrderSize += ROW_ORDER_GROWTH;
    }

    char szName[sizeof(pnei->plh->szJobName) + 1];
    CopyField(szName, sizeof(szName), pnei->plh->szJobName, sizeof(pnei->plh->szJobName));
    DWORD cchName = (DWORD)strlen(szName) + 1;
    CompactNames(this);
    if (cbNames + cchName > cbNamesSize) {
        char *pNew = (char *)GrowBlock(pchNames, cbNamesSize + NAMES_GROWTH);
        ORV_ASSERT(pNew != NULL, "queue");
        pchNames = pNew;
        cbNamesSize += NAMES_GROWTH;
    }

    LISTROW *pr = &pRows[nEntry];
    pr->dwName = cbNames;
    memcpy(pchNames + cbNames, szName, cchName);
    cbNames += cchName;
    cbNamesLive += cchName;
    /* As a signed count: a client's -1 copies reads "0/-1". */
    pr->nCopiesShown = (LONG)pnei->nCopies;
    pr->wPrintedShown = 0;
    pr->nSequence = pnei->nSequence;
    pr->bStatusShown = QE_QUEUED;
    pr->fHasRow = TRUE;

    int item = nRowCount;
    pwRowOrder[nRowCount++] = (WORD)nEntry;
    SendMessageA(hwndList, LVM_SETITEMCOUNT, (WPARAM)nRowCount,
                 LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
    int cItems = (int)SendMessageA(hwndList, LVM_GETITEMCOUNT, 0, 0);
    ORV_ASSERT(cItems == nRowCount, "queue");
    SendMessageA(hwndList, LVM_ENSUREVISIBLE, (WPARAM)item, FALSE);
}

void Queue::OnEntryChanged(int nEntry)
{
    EnterCriticalSection(&csQueue);
    int item = FindEntryRow(this, nEntry);
    if (item == -1 || pQueueList == NULL || nEntry <= 0 || nEntry >= nQueueListSize) {
        LeaveCriticalSection(&csQueue);
        return;
    }
    const QUEUEENTRY *pqe = &pQueueList[nEntry];
    LISTROW *pr = &pRows[nEntry];
    pr->bStatusShown = (BYTE)pqe->wStatus;
    pr->wPrintedShown = pqe->wCopiesPrinted;
    pr->nCopiesShown = pqe->wCopies;
    LeaveCriticalSection(&csQueue);

    SendMessageA(hwndList, LVM_REDRAWITEMS, (WPARAM)item, (LPARAM)item);
    SendMessageA(hwndList, LVM_ENSUREVISIBLE, (WPARAM)item, FALSE);
}

void Queue::OnEntryRemoved(int nEntry)
{
    int item = FindEntryRow(this, nEntry);
    if (item != -1)
        DropRow(this, item);
}

/* The texts a row shows, on the list view's request.  Texts go out as
 * texts: a job name with % in it is shown as it is. */
static void FillRowInfo(const Queue *pq, LVITEMA *plvi)
{
    if (plvi->iItem < 0 || plvi->iItem >= pq->nRowCount)
        return;
    int nEntry = pq->pwRowOrder[plvi->iItem];
    const LISTROW *pr = &pq->pRows[nEntry];

    if ((plvi->mask & LVIF_IMAGE) && plvi->iSubItem == 0)
        plvi->iImage = pr->bStatusShown;
    if (!(plvi->mask & LVIF_TEXT) || plvi->pszText == NULL || plvi->cchTextMax <= 0)
        return;

    char szText[40];
    const char *pszText = szText;
    switch (plvi->iSubItem) {
    case 0:
        pszText = pq->pchNames + pr->dwName;
        break;
    case 1:
        snprintf(szText, sizeof(szText), "%d/%d", (int)pr->wPrintedShown, (int)pr->nCopiesShown);
        break;
    case 2:
        pszText = GetResourceString(StatusTextId(pr->bStatusShown));
        break;
    case 3:
        snprintf(szText, sizeof(szText), "%d", (int)pr->nSequence);
        break;
    default:
        szText[0] = '\0';
        break;
    }
    CopyField(plvi->pszText, (size_t)plvi->cchTextMax, pszText != NULL ? pszText : "", (size_t)-1);
}

/* The list view's notifications, passed on by the main window's WM_NOTIFY.
 * TRUE when the notification was this queue's list. */
BOOL Queue::OnListNotify(NMHDR *pnmh, LRESULT *plResult)
{
    if (pnmh == NULL || hwndList == NULL || pnmh->hwndFrom != hwndList)
        return FALSE;
    *plResult = 0;
    switch (pnmh->code) {
    case LVN_GETDISPINFOA:
        FillRowInfo(this, &((NMLVDISPINFOA *)pnmh)->item);
        break;
    case LVN_DELETEALLITEMS:
        /* The queue was cleared: no row is left. */
        ForgetRows(this);
        *plResult = TRUE;       /* no LVN_DELETEITEM for each row */
        break;
    case LVN_ODFINDITEMA:
        *plResult = -1;
        break;
    }
    return TRUE;
}
