/*
 * mainwnd.cpp - the main window: one handler per message.
 */
#include "diagview.h"
#include "orvlib.h"

// Receives diagnostic text sent by other windows through WM_COPYDATA and passes it to AddText,
// while keeping the EDIT control fitted to the main window and focused. MainWndProc unpacks the
// parameters of each message and calls its handler. WM_CLOSE and the exit command both end in
// Cleanup, whose DestroyWindow call re-enters here as WM_DESTROY and posts the quit message.
static LRESULT Main_OnCreate(HWND hwnd, LPCREATESTRUCTA pcs)
{
    return 0;
}

static LRESULT Main_OnDestroy(HWND hwnd)
{
    PostQuitMessage(0);
    return 0;
}

/* The control's one-pixel border lies just outside the client area. */
static LRESULT Main_OnSize(HWND hwnd, UINT uState, int cx, int cy)
{
    // The first messages arrive while the main window is still being created, before the control
    // exists.
    if (hwndClient != NULL) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        // A 400 by 300 client area gives (-1, -1, 401, 301), so the control is 402 by 302.
        InflateRect(&rc, 1, 1);
        MoveWindow(hwndClient, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, TRUE);
    }
    return 0;
}

static LRESULT Main_OnActivate(HWND hwnd, UINT uState)
{
    if (uState != WA_INACTIVE && hwndClient != NULL)
        SetFocus(hwndClient);
    return 0;
}

static LRESULT Main_OnPaint(HWND hwnd)
{
    PAINTSTRUCT ps;
    // BeginPaint validates the update region; without it WM_PAINT would keep coming.
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
}

static LRESULT Main_OnClose(HWND hwnd)
{
    Cleanup();
    return 0;
}

/* The text is valid only during this call and only within cbData bytes:
 * AddText copies it out at once and reads no further. */
static LRESULT Main_OnCopyData(HWND hwnd, HWND hwndFrom, const COPYDATASTRUCT *pcds)
{
    if (pcds != NULL && pcds->dwData == ORV_DIAG_TAG && pcds->lpData != NULL) {
        DWORD cb = pcds->cbData;
        // Sizes above 0x7FFFFFFF are clamped, since 0x80000000 would turn negative as an int.
        int cch = cb > 0x7FFFFFFF ? 0x7FFFFFFF : (int)cb;
        AddText((const char *)pcds->lpData, cch);
    }
    return TRUE;
}

static void EraseAllMessages(void)
{
    SendMessageA(hwndClient, EM_SETSEL, 0, DIAG_TEXT_END);
    // Replacing the selection with an empty string deletes it; FALSE means it cannot be undone.
    SendMessageA(hwndClient, EM_REPLACESEL, FALSE, (LPARAM)"");
}

static LRESULT Main_OnCommand(HWND hwnd, int nId, HWND hwndCtl, UINT uCode)
{
    switch (nId) {
    case IDM_EXIT:
        Cleanup();
        break;
    case IDM_PREFERENCES:
        DialogBoxParamA(hInst, "PREFS_DIALOG", NULL, DialogProc, 0);
        break;
    case IDM_ERASE_ALL:
        EraseAllMessages();
        break;
    }
    return 0;
}

/* Mouse messages on the bare main window have no meaning. */
static LRESULT Main_OnMouseMove(HWND hwnd) { return 0; }
static LRESULT Main_OnLButtonDown(HWND hwnd) { return 0; }
static LRESULT Main_OnLButtonUp(HWND hwnd) { return 0; }
static LRESULT Main_OnRButtonDown(HWND hwnd) { return 0; }
static LRESULT Main_OnRButtonUp(HWND hwnd) { return 0; }

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_CREATE:
        return Main_OnCreate(hwnd, (LPCREATESTRUCTA)lParam);
    case WM_DESTROY:
        return Main_OnDestroy(hwnd);
    case WM_SIZE:
        return Main_OnSize(hwnd, (UINT)wParam, (short)LOWORD(lParam), (short)HIWORD(lParam));
    case WM_ACTIVATE:
        return Main_OnActivate(hwnd, LOWORD(wParam));
    case WM_PAINT:
        return Main_OnPaint(hwnd);
    case WM_CLOSE:
        return Main_OnClose(hwnd);
    case WM_COPYDATA:
        return Main_OnCopyData(hwnd, (HWND)wParam, (const COPYDATASTRUCT *)lParam);
    case WM_COMMAND:
        return Main_OnCommand(hwnd, LOWORD(wParam), (HWND)lParam, HIWORD(wParam));
    case WM_MOUSEMOVE:
        return Main_OnMouseMove(hwnd);
    // The class is registered without CS_DBLCLKS, so a double-click arrives as two plain
    // button-downs.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return Main_OnLButtonDown(hwnd);
    case WM_LBUTTONUP:
        return Main_OnLButtonUp(hwnd);
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        return Main_OnRButtonDown(hwnd);
    case WM_RBUTTONUP:
        return Main_OnRButtonUp(hwnd);
    }
    // Creation depends on this too: WM_NCCREATE must get TRUE from the default procedure, or
    // CreateWindowExA fails.
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}
