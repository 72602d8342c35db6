/*
 * diagview_send.cpp - what the system tests of the viewer need beside
 * diagsend (which sends through the support library):
 *
 *   diagview_send wait SECONDS   end 0 once a viewer window exists, else 1
 *   diagview_send raw TEXT       WM_COPYDATA of TEXT without its zero
 *   diagview_send close          WM_CLOSE to the viewer; 0 once it is gone
 *
 * In TEXT, \n stands for LF, \r for CR and \\ for one backslash.
 */
#include <stdlib.h>
#include <string.h>
#include <string>
#include "orvlib.h"

static std::string Unescape(const char *psz)
{
    std::string str;
    for (; *psz; psz++) {
        if (psz[0] == '\\' && psz[1] != '\0') {
            psz++;
            str += *psz == 'n' ? '\n' : *psz == 'r' ? '\r' : *psz;
        } else {
            str += *psz;
        }
    }
    return str;
}

/* Waits until a viewer window exists (fPresent) or none does. */
static bool WaitForViewer(int nSeconds, bool fPresent)
{
    for (int i = 0; i < nSeconds * 20; i++) {
        if ((FindWindowA(ORV_DIAG_CLASS, NULL) != NULL) == fPresent)
            return true;
        Sleep(50);
    }
    return false;
}

static int SendRaw(const std::string &strText)
{
    HWND hwnd = FindWindowA(ORV_DIAG_CLASS, NULL);
    if (hwnd == NULL)
        return 1;
    COPYDATASTRUCT cds;
    cds.dwData = ORV_DIAG_TAG;
    cds.cbData = (DWORD)strText.size();
    cds.lpData = (PVOID)strText.data();
    DWORD_PTR dwResult = 0;
    if (!SendMessageTimeoutA(hwnd, WM_COPYDATA, 0, (LPARAM)&cds, SMTO_BLOCK, 5000, &dwResult))
        return 1;
    return dwResult == TRUE ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (strcmp(argv[1], "wait") == 0)
        return WaitForViewer(argc > 2 ? atoi(argv[2]) : 10, true) ? 0 : 1;
    if (strcmp(argv[1], "raw") == 0 && argc > 2)
        return SendRaw(Unescape(argv[2]));
    if (strcmp(argv[1], "close") == 0) {
        HWND hwnd = FindWindowA(ORV_DIAG_CLASS, NULL);
        if (hwnd == NULL)
            return 1;
        PostMessageA(hwnd, WM_CLOSE, 0, 0);
        return WaitForViewer(10, false) ? 0 : 1;
    }
    return 2;
}
