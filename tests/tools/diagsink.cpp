/*
 * diagsink.exe - a stand-in for the diagnostic viewer in system tests.
 *
 *   diagsink FILE [--hang MS]
 *
 * Creates a top-level window of class "OrvDiag" and appends the text of
 * every WM_COPYDATA tagged 0x5254 to FILE as one line (its own line ends
 * dropped).  FILE is created empty once the window exists, so a test knows
 * when senders can find it.  With --hang each message is recorded and then
 * held MS milliseconds before it is answered, as a hung viewer would.
 * Runs until it is ended.
 */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define DIAG_TAG 0x5254

static char  g_szFile[MAX_PATH];
static DWORD g_dwHangMs = 0;

static void AppendLine(const char *pszText, DWORD cbData)
{
    /* Never read past cbData, even for a text without its zero. */
    DWORD cch = 0;
    while (cch < cbData && pszText[cch] != '\0')
        cch++;
    while (cch > 0 && (pszText[cch - 1] == '\n' || pszText[cch - 1] == '\r'))
        cch--;

    /* Opened for each line, so that a reader sees every line at once. */
    HANDLE hFile = CreateFileA(g_szFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return;
    DWORD cbWritten = 0;
    WriteFile(hFile, pszText, cch, &cbWritten, NULL);
    WriteFile(hFile, "\n", 1, &cbWritten, NULL);
    CloseHandle(hFile);
}

static LRESULT CALLBACK SinkWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_COPYDATA: {
        const COPYDATASTRUCT *pcds = (const COPYDATASTRUCT *)lParam;
        if (pcds->dwData == DIAG_TAG && pcds->lpData != NULL)
            AppendLine((const char *)pcds->lpData, pcds->cbData);
        if (g_dwHangMs != 0)
            Sleep(g_dwHangMs);
        return TRUE;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: diagsink FILE [--hang MS]\n");
        return 2;
    }
    lstrcpynA(g_szFile, argv[1], sizeof(g_szFile));
    for (int i = 2; i + 1 < argc; i++)
        if (strcmp(argv[i], "--hang") == 0)
            g_dwHangMs = (DWORD)strtoul(argv[++i], NULL, 10);

    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = SinkWndProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = "OrvDiag";
    if (!RegisterClassA(&wc))
        return 1;
    HWND hwnd = CreateWindowExA(0, "OrvDiag", "diagsink", WS_OVERLAPPEDWINDOW,
                                0, 0, 200, 100, NULL, NULL, wc.hInstance, NULL);
    if (hwnd == NULL)
        return 1;

    HANDLE hFile = CreateFileA(g_szFile, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return 1;
    CloseHandle(hFile);

    MSG msg;
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}
