/*
 * diagview.h - the ORV Diagnostic Messages viewer: shared state and the
 * operations of its modules.
 *
 *   app.cpp      start of the instance, its two windows, Cleanup
 *   setup.cpp    file paths, INI settings and the registry filter values
 *   mainwnd.cpp  MainWndProc and one handler per message
 *   msgtext.cpp  line-end conversion and the bounded message display
 *   msglog.cpp   the log of fatal and error messages, with rotation
 *   prefs.cpp    the preferences dialog
 */
#ifndef DIAGVIEW_H
#define DIAGVIEW_H

#include <windows.h>
#include "resource.h"

#define DIAG_PATH_SIZE      256     /* bytes of each file path, with its zero */
#define DIAG_BUFFER_SIZE    500     /* bytes of szBuffer, with its zero */
#define DIAG_MAX_LINES      500     /* lines kept in the client control */
#define DIAG_LOG_LIMIT      20000   /* bytes after which the log is moved aside */
#define DIAG_TEXT_END       32767   /* selection position meaning "end of text" */

#define DIAG_INI_NAME       "ORVDIAG.INI"
#define DIAG_LOG_NAME       "ORVDIAG1.LOG"
#define DIAG_ARCHIVE_NAME   "ORVDIAG2.LOG"
#define DIAG_INI_SECTION    "Setup"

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
extern char szIniPath[DIAG_PATH_SIZE];
extern char szLogPath[DIAG_PATH_SIZE];
extern char szArchivePath[DIAG_PATH_SIZE];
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
BOOL SetFilePaths(const char *pszExePath);
void LoadSettings(void);
void ReadSetup(void);
void SaveSetup(void);
int GetSetupInt(const char *pszKey, int nDefault);
void SaveSetupInt(const char *pszKey, int nValue);

/* ---- mainwnd.cpp ----------------------------------------------------- */
LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

/* ---- msgtext.cpp ----------------------------------------------------- */
int DBStrCpy(char *pszDst, int cchDst, const char *pchSrc, int cchSrc, int *pcLines);
void AddText(const char *pchText, int cchText);

/* ---- msglog.cpp ------------------------------------------------------ */
BOOL IsLoggedMessage(const char *pszText);
void LogMessage(const char *pszText, const SYSTEMTIME *pst);

/* ---- prefs.cpp ------------------------------------------------------- */
INT_PTR CALLBACK DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
void EnableOptions(HWND hDlg, BOOL fEnable);

#endif /* DIAGVIEW_H */
