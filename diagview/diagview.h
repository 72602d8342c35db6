/*
 * diagview.h - the ORV Diagnostic Messages viewer: shared state and the
 * operations of its modules.
 *
 *   app.cpp      start of the instance, its two windows, Cleanup
 *   setup.cpp    file paths, INI settings and the registry filter values
 *   placement.cpp the saved window placement kept on a screen
 *   mainwnd.cpp  MainWndProc and one handler per message
 *   msgtext.cpp  line-end conversion and the bounded message display
 *   msglog.cpp   the log of fatal and error messages, with rotation
 *   prefs.cpp    the preferences dialog
 */
#ifndef DIAGVIEW_H
#define DIAGVIEW_H

#include <windows.h>
#include "resource.h"

#define DIAG_PATH_SIZE      256     /* characters of each file path, with its zero */
#define DIAG_BUFFER_SIZE    500     /* bytes of szBuffer, with its zero */
#define DIAG_MAX_LINES      500     /* lines kept in the client control */
#define DIAG_LOG_LIMIT      20000   /* bytes after which the log is moved aside */
/* Bytes of the newest records a log keeps when it cannot be moved aside. */
#define DIAG_LOG_KEEP       (DIAG_LOG_LIMIT / 2)
#define DIAG_TEXT_END       32767   /* selection position meaning "end of text" */

#define DIAG_INI_NAME       L"ORVDIAG.INI"
#define DIAG_LOG_NAME       L"ORVDIAG1.LOG"
#define DIAG_ARCHIVE_NAME   L"ORVDIAG2.LOG"
#define DIAG_INI_SECTION    L"Setup"

/* Show commands the INI file may hold for the main window. */
#define DIAG_STATE_HIDDEN   0
#define DIAG_STATE_NORMAL   1
#define DIAG_STATE_MINIMISED 2

/* Defaults the viewer writes at start for missing filter values. */
#define DIAG_START_DIAGNOSTIC   3
#define DIAG_START_APPS         30
/* Defaults the preferences dialog writes for missing filter values. */
#define DIAG_PREFS_DIAGNOSTIC   15
#define DIAG_PREFS_APPS         30

/* ---- Global state ---------------------------------------------------- */
extern const char szAppClass[];     /* "OrvDiag" */
extern const char szAppTitle[];     /* "ORV Diagnostic Messages" */
extern HINSTANCE hInst;
extern HWND hwndMain;
extern HWND hwndClient;
extern HFONT hfontClient;
extern BOOL fDebug;
extern BOOL fLogAll;
/* Wide: the viewer's folder may lie in a profile whose name has letters
 * the ANSI code page lacks (its ANSI name has others in their place). */
extern WCHAR wszIniPath[DIAG_PATH_SIZE];
extern WCHAR wszLogPath[DIAG_PATH_SIZE];
extern WCHAR wszArchivePath[DIAG_PATH_SIZE];
extern int xWinPos, yWinPos;
extern int xWinSize, yWinSize;
extern int nWinState;
extern char szBuffer[DIAG_BUFFER_SIZE];

/* ---- app.cpp --------------------------------------------------------- */
BOOL InitApplication(HINSTANCE hInstance);
BOOL InitInstance(HINSTANCE hInstance, int nCmdShow);
BOOL CreateMainWindows(void);
void Cleanup(void);

/* ---- setup.cpp ------------------------------------------------------- */
BOOL SetFilePaths(const WCHAR *pwszExePath);
void LoadSettings(void);
void ReadSetup(void);
void EnsureFilterValues(void);

/* ---- placement.cpp --------------------------------------------------- */
void KeepOnScreen(int *px, int *py, int *pcx, int *pcy);
int ValidWinState(int nState);
void SaveSetup(void);
int GetSetupInt(const char *pszKey, int nDefault);
void SaveSetupInt(const char *pszKey, int nValue);

/* ---- mainwnd.cpp ----------------------------------------------------- */
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

/* ---- msgtext.cpp ----------------------------------------------------- */
int DBStrCpy(char *pszDst, int cchDst, const char *pchSrc, int cchSrc, int *pcLines);
void AddText(const char *pchText, int cchText);
/* Shows a converted text (szBuffer's form) without logging it. */
void ShowText(const char *pszText, int cNewLines);

/* ---- msglog.cpp ------------------------------------------------------ */
BOOL IsLoggedMessage(const char *pszText);
void LogMessage(const char *pszText, const SYSTEMTIME *pst);

/* ---- prefs.cpp ------------------------------------------------------- */
INT_PTR CALLBACK DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
void EnableOptions(HWND hDlg, BOOL fEnable);

#endif /* DIAGVIEW_H */
