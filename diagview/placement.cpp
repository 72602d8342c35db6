/*
 * placement.cpp - the saved placement of the main window, brought back
 * onto a screen: a position edited by hand, or saved on a monitor that has
 * since gone, would put the window where nobody can see or reach it, and
 * save it there again at exit.
 */
#include "diagview.h"

/* Pixels of the caption that must lie on a screen for the window to be
 * dragged by it. */
#define GRAB_WIDTH  40

static int Clamp(int n, int nLow, int nHigh)
{
    if (n > nHigh)
        n = nHigh;
    if (n < nLow)
        n = nLow;
    return n;
}

/* The work area (the screen without the task bar) of the monitor nearest
 * to the rectangle. */
static RECT NearestWorkArea(const RECT *prc)
{
    MONITORINFO mi;
    mi.cbSize = sizeof(mi);
    HMONITOR hmon = MonitorFromRect(prc, MONITOR_DEFAULTTONEAREST);
    if (hmon != NULL && GetMonitorInfoA(hmon, &mi))
        return mi.rcWork;
    RECT rc;
    SetRect(&rc, 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return rc;
}

/* The window keeps its size within what a screen can show, and its place
 * as long as enough of its caption lies on a screen to drag it by; else it
 * moves, whole, onto the nearest screen. */
void KeepOnScreen(int *px, int *py, int *pcx, int *pcy)
{
    RECT rc;
    SetRect(&rc, *px, *py, *px + *pcx, *py + *pcy);
    RECT rcWork = NearestWorkArea(&rc);
    int cxWork = rcWork.right - rcWork.left, cyWork = rcWork.bottom - rcWork.top;
    *pcx = Clamp(*pcx, GetSystemMetrics(SM_CXMINTRACK), cxWork);
    *pcy = Clamp(*pcy, GetSystemMetrics(SM_CYMINTRACK), cyWork);

    int cyFrame = GetSystemMetrics(SM_CYFRAME), cyCaption = GetSystemMetrics(SM_CYCAPTION);
    RECT rcCaption, rcShown;
    SetRect(&rcCaption, *px, *py + cyFrame, *px + *pcx, *py + cyFrame + cyCaption);
    RECT rcCaptionWork = NearestWorkArea(&rcCaption);
    BOOL fReachable = IntersectRect(&rcShown, &rcCaption, &rcCaptionWork) &&
                      rcShown.right - rcShown.left >= (*pcx < GRAB_WIDTH ? *pcx : GRAB_WIDTH) &&
                      rcShown.bottom - rcShown.top >= cyCaption / 2;
    if (!fReachable) {
        *px = Clamp(*px, rcWork.left, rcWork.right - *pcx);
        *py = Clamp(*py, rcWork.top, rcWork.bottom - *pcy);
    }
}

/* The show commands the viewer saves; any other number (a hand-edited
 * 7777 would hide the window, and then be saved as hidden) shows it. */
int ValidWinState(int nState)
{
    switch (nState) {
    case DIAG_STATE_HIDDEN:
    case DIAG_STATE_NORMAL:
    case DIAG_STATE_MINIMISED:
        return nState;
    }
    return DIAG_STATE_NORMAL;
}
