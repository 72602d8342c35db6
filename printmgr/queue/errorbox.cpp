/*
 * errorbox.cpp - the queue's error box: a modeless, topmost dialog that
 * shows a printer error while it lasts; its one button cancels printing.
 * The box belongs to the main thread; the I/O thread fills it through
 * SetErrorBoxText, whose window calls the main thread carries out.
 */
#include "queue/queue.h"
#include "globals.h"

#define IDC_CANCEL_PRINTING 1

extern "C" __declspec(dllexport) INT_PTR CALLBACK
MsgBoxDlgProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_INITDIALOG: {
        DebugMessage("MsgBoxDlgProc() Init\n");
        Queue *pq = (Queue *)lParam;
        SetWindowLongPtrA(hwnd, DWLP_USER, (LONG_PTR)pq);

        char szText[80];
        SetWindowTextA(hwnd, pq->GetDisplayName(szText));
        CopyField(szText, sizeof(szText), GetResourceString(IDS_CANCEL_BUTTON), (size_t)-1);
        SetDlgItemTextA(hwnd, IDC_CANCEL_PRINTING, szText);

        /* Centred on the screen's full-screen area, above other windows,
         * without taking the focus while it is still hidden. */
        RECT rc;
        GetClientRect(hwnd, &rc);
        int x = (GetSystemMetrics(SM_CXFULLSCREEN) - rc.right) / 2;
        int y = (GetSystemMetrics(SM_CYFULLSCREEN) - rc.bottom) / 2;
        SetWindowPos(hwnd, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);

        DebugMessage("MsgBoxDlgProc() Init done.\n");
        return TRUE;
    }

    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_CANCEL_PRINTING:
        case IDCANCEL:
            ShowWindow(hwnd, SW_HIDE);
            /* Posted: the box never waits for the cancellation. */
            PostMessageA(g_hwndMain, WM_CANCEL_PRINTING, 0,
                         (LPARAM)GetWindowLongPtrA(hwnd, DWLP_USER));
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}

void Queue::SetErrorBoxText(const char *pszText, BOOL fShow)
{
    DebugMessage("SetErrorBoxText: '%s' (show=%d)\n", pszText, fShow);
    if (hwndErrorBox == NULL)
        return;
    SetDlgItemTextA(hwndErrorBox, IDC_ERRORTEXT, pszText);
    ShowWindow(hwndErrorBox, fShow ? SW_SHOW : SW_HIDE);
    if (fShow)
        SetForegroundWindow(hwndErrorBox);
}
