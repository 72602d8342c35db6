/*
 * boxclick.cpp - finds the print manager's message boxes and dialogs from
 * another process and presses their buttons, for the system tests.
 *
 *   boxclick list                         every visible dialog, one per line
 *   boxclick wait  TEXT [MS]              wait for a dialog showing TEXT
 *   boxclick press TEXT BUTTON [MS]       wait for it, then press BUTTON
 *   boxclick gone  TEXT [MS]              wait until no dialog shows TEXT
 *   boxclick rows                         the rows of the print manager's
 *                                         visible queue list, one per line
 *   boxclick select ROW                   select that row (from 0) of the list
 *   boxclick command ID                   a menu command (WM_COMMAND) to the
 *                                         print manager's window, posted
 *   boxclick close                        WM_CLOSE to it, posted
 *
 * TEXT is matched, case-insensitive, against the caption and every static
 * text of a visible top-level dialog (class #32770); BUTTON is a button's
 * text without its "&" (OK, Cancel, Retry, Yes, No, Cancel Printing).  A
 * dialog line is: caption TAB texts joined by " | " TAB buttons joined by
 * ",".  A row line is its column texts joined by TAB.  Exit code 0 when done, 1 when the time ran out, 2 on bad usage.
 */
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

struct BOXINFO {
    HWND hwnd;
    std::string strCaption;
    std::string strTexts;
    std::vector<std::pair<HWND, std::string> > vButtons;
};

static std::string WindowText(HWND hwnd)
{
    char sz[1024];
    sz[0] = '\0';
    /* WM_GETTEXT through SendMessageTimeout: a hung program must not hang
     * the test as well. */
    DWORD_PTR dwResult = 0;
    if (!SendMessageTimeoutA(hwnd, WM_GETTEXT, sizeof(sz), (LPARAM)sz,
                             SMTO_ABORTIFHUNG | SMTO_BLOCK, 2000, &dwResult))
        sz[0] = '\0';
    sz[sizeof(sz) - 1] = '\0';
    std::string s;
    for (const char *p = sz; *p; p++) {
        if (*p == '&')
            continue;                   /* mnemonic marks */
        s += (*p == '\r' || *p == '\n' || *p == '\t') ? ' ' : *p;
    }
    return s;
}

static BOOL CALLBACK ChildProc(HWND hwnd, LPARAM lParam)
{
    BOXINFO *pbi = (BOXINFO *)lParam;
    if (!IsWindowVisible(hwnd))
        return TRUE;
    char szClass[64];
    GetClassNameA(hwnd, szClass, sizeof(szClass));
    std::string strText = WindowText(hwnd);
    if (lstrcmpiA(szClass, "Button") == 0) {
        pbi->vButtons.push_back(std::make_pair(hwnd, strText));
    } else if (!strText.empty()) {
        if (!pbi->strTexts.empty())
            pbi->strTexts += " | ";
        pbi->strTexts += strText;
    }
    return TRUE;
}

static BOOL CALLBACK TopProc(HWND hwnd, LPARAM lParam)
{
    std::vector<BOXINFO> *pv = (std::vector<BOXINFO> *)lParam;
    char szClass[64];
    if (!IsWindowVisible(hwnd) || !GetClassNameA(hwnd, szClass, sizeof(szClass)) ||
        strcmp(szClass, "#32770") != 0)
        return TRUE;
    BOXINFO bi;
    bi.hwnd = hwnd;
    bi.strCaption = WindowText(hwnd);
    EnumChildWindows(hwnd, ChildProc, (LPARAM)&bi);
    pv->push_back(bi);
    return TRUE;
}

static std::vector<BOXINFO> ListBoxes()
{
    std::vector<BOXINFO> v;
    EnumWindows(TopProc, (LPARAM)&v);
    return v;
}

static BOOL ContainsNoCase(const std::string &strHay, const char *pszNeedle)
{
    std::string h = strHay, n = pszNeedle;
    CharLowerBuffA(&h[0], (DWORD)h.size());
    CharLowerBuffA(&n[0], (DWORD)n.size());
    return h.find(n) != std::string::npos;
}

static BOOL Matches(const BOXINFO &bi, const char *pszText)
{
    return ContainsNoCase(bi.strCaption, pszText) || ContainsNoCase(bi.strTexts, pszText);
}

static void PrintBox(const BOXINFO &bi)
{
    std::string strButtons;
    for (size_t i = 0; i < bi.vButtons.size(); i++) {
        if (i)
            strButtons += ",";
        strButtons += bi.vButtons[i].second;
    }
    printf("%s\t%s\t%s\n", bi.strCaption.c_str(), bi.strTexts.c_str(), strButtons.c_str());
}

/* Waits for a box showing pszText; TRUE with *pbi filled when one shows. */
static BOOL WaitBox(const char *pszText, DWORD dwTimeout, BOXINFO *pbi)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        std::vector<BOXINFO> v = ListBoxes();
        for (size_t i = 0; i < v.size(); i++) {
            if (Matches(v[i], pszText)) {
                *pbi = v[i];
                return TRUE;
            }
        }
        if (GetTickCount() - dwStart >= dwTimeout)
            return FALSE;
        Sleep(100);
    }
}

static int Press(const char *pszText, const char *pszButton, DWORD dwTimeout)
{
    BOXINFO bi;
    if (!WaitBox(pszText, dwTimeout, &bi)) {
        fprintf(stderr, "boxclick: no box shows \"%s\"\n", pszText);
        return 1;
    }
    for (size_t i = 0; i < bi.vButtons.size(); i++) {
        if (lstrcmpiA(bi.vButtons[i].second.c_str(), pszButton) != 0)
            continue;
        HWND hwndButton = bi.vButtons[i].first;
        PrintBox(bi);
        /* Posted, not sent: the button's action may end the box (or, for a
         * message box, return to a thread that then blocks elsewhere), and
         * this program must not wait for that. */
        PostMessageA(bi.hwnd, WM_COMMAND,
                     MAKEWPARAM(GetDlgCtrlID(hwndButton), BN_CLICKED), (LPARAM)hwndButton);
        return 0;
    }
    fprintf(stderr, "boxclick: the box has no button \"%s\"\n", pszButton);
    PrintBox(bi);
    return 1;
}

static int Gone(const char *pszText, DWORD dwTimeout)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        std::vector<BOXINFO> v = ListBoxes();
        BOOL fFound = FALSE;
        for (size_t i = 0; i < v.size(); i++)
            fFound = fFound || Matches(v[i], pszText);
        if (!fFound)
            return 0;
        if (GetTickCount() - dwStart >= dwTimeout)
            return 1;
        Sleep(100);
    }
}

/* The print manager's visible queue list; NULL when there is none. */
static HWND VisibleList(void)
{
    HWND hwndMain = FindWindowA("ORV Print Manager", NULL);
    if (hwndMain == NULL)
        return NULL;
    for (HWND h = FindWindowExA(hwndMain, NULL, WC_LISTVIEWA, NULL); h != NULL;
         h = FindWindowExA(hwndMain, h, WC_LISTVIEWA, NULL))
        if (IsWindowVisible(h))
            return h;
    return NULL;
}

/* Posted, so that a question the print manager asks in return (closing
 * with work) does not hold this program. */
static int PostToMain(UINT uMsg, WPARAM wParam)
{
    HWND hwndMain = FindWindowA("ORV Print Manager", NULL);
    return hwndMain != NULL && PostMessageA(hwndMain, uMsg, wParam, 0) ? 0 : 1;
}

/* The list view lives in another process: the item record (and the text
 * buffer that LVM_GETITEMTEXT fills) must be in that process's memory. */
static HANDLE OpenListProcess(HWND hwndList)
{
    DWORD dwPid = 0;
    GetWindowThreadProcessId(hwndList, &dwPid);
    return OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, dwPid);
}

static int SelectRow(int iRow)
{
    HWND hwndList = VisibleList();
    if (hwndList == NULL)
        return 1;
    HANDLE hProcess = OpenListProcess(hwndList);
    if (hProcess == NULL)
        return 1;
    BYTE *pRemote = (BYTE *)VirtualAllocEx(hProcess, NULL, sizeof(LVITEMA), MEM_COMMIT,
                                           PAGE_READWRITE);
    int nResult = 1;
    if (pRemote != NULL) {
        LVITEMA lvi;
        ZeroMemory(&lvi, sizeof(lvi));
        lvi.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        lvi.state = LVIS_SELECTED | LVIS_FOCUSED;
        SIZE_T cb;
        if (WriteProcessMemory(hProcess, pRemote, &lvi, sizeof(lvi), &cb) &&
            SendMessageA(hwndList, LVM_SETITEMSTATE, (WPARAM)iRow, (LPARAM)pRemote))
            nResult = 0;
        VirtualFreeEx(hProcess, pRemote, 0, MEM_RELEASE);
    }
    CloseHandle(hProcess);
    return nResult;
}

static int PrintRows(void)
{
    HWND hwndList = VisibleList();
    if (hwndList == NULL)
        return FindWindowA("ORV Print Manager", NULL) != NULL ? 0 : 1;

    HANDLE hProcess = OpenListProcess(hwndList);
    if (hProcess == NULL)
        return 1;
    const SIZE_T cchText = 260;
    BYTE *pRemote = (BYTE *)VirtualAllocEx(hProcess, NULL, sizeof(LVITEMA) + cchText,
                                           MEM_COMMIT, PAGE_READWRITE);
    if (pRemote == NULL) {
        CloseHandle(hProcess);
        return 1;
    }
    HWND hwndHeader = (HWND)SendMessageA(hwndList, LVM_GETHEADER, 0, 0);
    int nColumns = hwndHeader != NULL ? (int)SendMessageA(hwndHeader, HDM_GETITEMCOUNT, 0, 0) : 1;
    int nRows = (int)SendMessageA(hwndList, LVM_GETITEMCOUNT, 0, 0);
    for (int iRow = 0; iRow < nRows; iRow++) {
        std::string strLine;
        for (int iCol = 0; iCol < nColumns; iCol++) {
            LVITEMA lvi;
            ZeroMemory(&lvi, sizeof(lvi));
            lvi.iSubItem = iCol;
            lvi.pszText = (char *)(pRemote + sizeof(LVITEMA));
            lvi.cchTextMax = (int)cchText;
            char szText[260] = "";
            SIZE_T cb;
            WriteProcessMemory(hProcess, pRemote, &lvi, sizeof(lvi), &cb);
            SendMessageA(hwndList, LVM_GETITEMTEXTA, (WPARAM)iRow, (LPARAM)pRemote);
            ReadProcessMemory(hProcess, pRemote + sizeof(LVITEMA), szText, sizeof(szText) - 1, &cb);
            szText[sizeof(szText) - 1] = '\0';
            if (iCol > 0)
                strLine += "\t";
            strLine += szText;
        }
        printf("%s\n", strLine.c_str());
    }
    VirtualFreeEx(hProcess, pRemote, 0, MEM_RELEASE);
    CloseHandle(hProcess);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "rows") == 0)
        return PrintRows();
    if (argc >= 2 && strcmp(argv[1], "list") == 0) {
        std::vector<BOXINFO> v = ListBoxes();
        for (size_t i = 0; i < v.size(); i++)
            PrintBox(v[i]);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "wait") == 0) {
        BOXINFO bi;
        DWORD dwTimeout = argc >= 4 ? strtoul(argv[3], NULL, 10) : 30000;
        if (!WaitBox(argv[2], dwTimeout, &bi))
            return 1;
        PrintBox(bi);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "press") == 0)
        return Press(argv[2], argv[3], argc >= 5 ? strtoul(argv[4], NULL, 10) : 30000);
    if (argc >= 3 && strcmp(argv[1], "gone") == 0)
        return Gone(argv[2], argc >= 4 ? strtoul(argv[3], NULL, 10) : 30000);
    if (argc >= 3 && strcmp(argv[1], "select") == 0)
        return SelectRow(atoi(argv[2]));
    if (argc >= 3 && strcmp(argv[1], "command") == 0)
        return PostToMain(WM_COMMAND, (WPARAM)strtoul(argv[2], NULL, 10));
    if (argc >= 2 && strcmp(argv[1], "close") == 0)
        return PostToMain(WM_CLOSE, 0);
    fprintf(stderr, "usage: boxclick list | wait TEXT [MS] | press TEXT BUTTON [MS] | gone TEXT [MS] | rows"
                    " | select ROW | command ID | close\n");
    return 2;
}
