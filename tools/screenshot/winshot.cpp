/*
 * winshot.cpp - pictures of the family's windows on the display they run
 * on, for the README and for a user who cannot see that display.
 *
 *   winshot capture [--wait MS] OUT.bmp WINDOW...
 *                                        the smallest rectangle around the
 *                                        visible windows named, as a 24-bit
 *                                        BMP (waits up to MS, default 30000
 *                                        ms, for them to show)
 *   winshot restore WINDOW              restore a minimised window, bring it up
 *   winshot command WINDOW ID           post WM_COMMAND ID (a menu command)
 *   winshot move WINDOW X Y             move a window (its size stays)
 *
 * WINDOW is "class:NAME" (window class) or "title:TEXT" (caption contains
 * TEXT); only top-level windows of the desktop are looked at.
 *
 * The picture is read back from the screen, so it shows what is drawn
 * there, other windows on top included.  It is taken once the screen holds
 * still: two readings a moment apart that agree.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define FIND_TIMEOUT    30000   /* ms to wait for a window to show */
#define SETTLE_PAUSE    250     /* ms between two readings of the screen */
#define SETTLE_TRIES    40

typedef struct tagFINDSPEC {
    const char *pszSpec;
    HWND        hwnd;
} FINDSPEC;

static BOOL Matches(HWND hwnd, const char *pszSpec)
{
    char sz[256];
    if (strncmp(pszSpec, "class:", 6) == 0) {
        GetClassNameA(hwnd, sz, sizeof(sz));
        return strcmp(sz, pszSpec + 6) == 0;
    }
    if (strncmp(pszSpec, "title:", 6) == 0) {
        GetWindowTextA(hwnd, sz, sizeof(sz));
        return strstr(sz, pszSpec + 6) != NULL;
    }
    return FALSE;
}

static BOOL CALLBACK FindProc(HWND hwnd, LPARAM lParam)
{
    FINDSPEC *pfs = (FINDSPEC *)lParam;
    if (!IsWindowVisible(hwnd) || !Matches(hwnd, pfs->pszSpec))
        return TRUE;
    pfs->hwnd = hwnd;
    return FALSE;
}

static HWND FindShown(const char *pszSpec, DWORD dwTimeout)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        FINDSPEC fs = { pszSpec, NULL };
        EnumWindows(FindProc, (LPARAM)&fs);
        if (fs.hwnd != NULL)
            return fs.hwnd;
        if (GetTickCount() - dwStart >= dwTimeout)
            return NULL;
        Sleep(100);
    }
}

/* Minimised windows are visible too: find any, shown or not. */
static BOOL CALLBACK FindAnyProc(HWND hwnd, LPARAM lParam)
{
    FINDSPEC *pfs = (FINDSPEC *)lParam;
    if (!Matches(hwnd, pfs->pszSpec))
        return TRUE;
    pfs->hwnd = hwnd;
    return FALSE;
}

static HWND FindAny(const char *pszSpec)
{
    DWORD dwStart = GetTickCount();
    for (;;) {
        FINDSPEC fs = { pszSpec, NULL };
        EnumWindows(FindAnyProc, (LPARAM)&fs);
        if (fs.hwnd != NULL || GetTickCount() - dwStart >= FIND_TIMEOUT)
            return fs.hwnd;
        Sleep(100);
    }
}

/* Reads the rectangle from the screen into a bottom-up 24-bit DIB. */
static BYTE *ReadScreen(const RECT *prc, BITMAPINFOHEADER *pbih, DWORD *pcbBits)
{
    int cx = prc->right - prc->left, cy = prc->bottom - prc->top;
    HDC hdcScreen = GetDC(NULL);
    HDC hdcMem = CreateCompatibleDC(hdcScreen);
    HBITMAP hbm = CreateCompatibleBitmap(hdcScreen, cx, cy);
    HGDIOBJ hOld = SelectObject(hdcMem, hbm);
    BitBlt(hdcMem, 0, 0, cx, cy, hdcScreen, prc->left, prc->top, SRCCOPY);
    SelectObject(hdcMem, hOld);

    ZeroMemory(pbih, sizeof(*pbih));
    pbih->biSize = sizeof(*pbih);
    pbih->biWidth = cx;
    pbih->biHeight = cy;
    pbih->biPlanes = 1;
    pbih->biBitCount = 24;
    pbih->biCompression = BI_RGB;
    DWORD cbRow = ((DWORD)cx * 3 + 3) & ~3u;
    *pcbBits = cbRow * (DWORD)cy;
    BYTE *pb = (BYTE *)malloc(*pcbBits);
    if (pb != NULL &&
        GetDIBits(hdcMem, hbm, 0, (UINT)cy, pb, (BITMAPINFO *)pbih, DIB_RGB_COLORS) != cy) {
        free(pb);
        pb = NULL;
    }
    DeleteObject(hbm);
    DeleteDC(hdcMem);
    ReleaseDC(NULL, hdcScreen);
    return pb;
}

static BOOL WriteBmp(const char *pszFile, const BITMAPINFOHEADER *pbih, const BYTE *pb, DWORD cb)
{
    BITMAPFILEHEADER bfh;
    ZeroMemory(&bfh, sizeof(bfh));
    bfh.bfType = 0x4D42;
    bfh.bfOffBits = sizeof(bfh) + sizeof(*pbih);
    bfh.bfSize = bfh.bfOffBits + cb;
    FILE *pf = fopen(pszFile, "wb");
    if (pf == NULL)
        return FALSE;
    BOOL fOk = fwrite(&bfh, sizeof(bfh), 1, pf) == 1 &&
               fwrite(pbih, sizeof(*pbih), 1, pf) == 1 &&
               fwrite(pb, 1, cb, pf) == cb;
    return fclose(pf) == 0 && fOk;
}

static int Capture(const char *pszFile, int nSpecs, char **apszSpecs, DWORD dwWait)
{
    RECT rc;
    SetRectEmpty(&rc);
    for (int i = 0; i < nSpecs; i++) {
        HWND hwnd = FindShown(apszSpecs[i], dwWait);
        if (hwnd == NULL) {
            fprintf(stderr, "winshot: no visible window %s\n", apszSpecs[i]);
            return 2;
        }
        RECT rcWnd;
        GetWindowRect(hwnd, &rcWnd);
        UnionRect(&rc, &rc, &rcWnd);
    }
    RECT rcScreen = { 0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN) };
    IntersectRect(&rc, &rc, &rcScreen);
    if (IsRectEmpty(&rc)) {
        fprintf(stderr, "winshot: the windows lie off the screen\n");
        return 2;
    }

    /* Windows just shown may still be painting. */
    BITMAPINFOHEADER bih;
    DWORD cb = 0, cbLast = 0;
    BYTE *pbLast = NULL, *pb = NULL;
    for (int i = 0; i < SETTLE_TRIES; i++) {
        pb = ReadScreen(&rc, &bih, &cb);
        if (pb == NULL) {
            fprintf(stderr, "winshot: the screen could not be read\n");
            free(pbLast);
            return 3;
        }
        BOOL fSame = pbLast != NULL && cb == cbLast && memcmp(pb, pbLast, cb) == 0;
        free(pbLast);
        pbLast = pb;
        cbLast = cb;
        if (fSame)
            break;
        Sleep(SETTLE_PAUSE);
    }
    BOOL fOk = WriteBmp(pszFile, &bih, pbLast, cbLast);
    free(pbLast);
    if (!fOk) {
        fprintf(stderr, "winshot: cannot write %s\n", pszFile);
        return 3;
    }
    printf("%s: %ldx%ld at %ld,%ld\n", pszFile, rc.right - rc.left, rc.bottom - rc.top,
           rc.left, rc.top);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc >= 6 && strcmp(argv[1], "capture") == 0 && strcmp(argv[2], "--wait") == 0)
        return Capture(argv[4], argc - 5, argv + 5, (DWORD)atol(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "capture") == 0)
        return Capture(argv[2], argc - 3, argv + 3, FIND_TIMEOUT);

    if (argc >= 3) {
        HWND hwnd = FindAny(argv[2]);
        if (hwnd == NULL) {
            fprintf(stderr, "winshot: no window %s\n", argv[2]);
            return 2;
        }
        if (argc == 3 && strcmp(argv[1], "restore") == 0) {
            ShowWindow(hwnd, SW_RESTORE);
            SetForegroundWindow(hwnd);
            return 0;
        }
        if (argc == 4 && strcmp(argv[1], "command") == 0)
            return PostMessageA(hwnd, WM_COMMAND, (WPARAM)atoi(argv[3]), 0) ? 0 : 3;
        /* Asked of the window's own thread, not waited for: a program still
         * starting up (on a cold prefix, under load) answers late, and the
         * capture that follows waits for the screen to hold still anyway. */
        if (argc == 5 && strcmp(argv[1], "move") == 0)
            return SetWindowPos(hwnd, NULL, atoi(argv[3]), atoi(argv[4]), 0, 0,
                                SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                                SWP_ASYNCWINDOWPOS) ? 0 : 3;
    }
    fprintf(stderr,
            "Usage: winshot capture [--wait MS] OUT.bmp WINDOW...\n"
            "       winshot restore WINDOW\n"
            "       winshot command WINDOW ID\n"
            "       winshot move WINDOW X Y\n"
            "WINDOW: class:NAME or title:TEXT\n");
    return 1;
}
