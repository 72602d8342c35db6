/*
 * globals.h - the print manager's process-wide state, and the one shell
 * service the worker threads call.  Every variable here is written by the
 * main thread only, at the points named beside it; the queues, the
 * spooler's threads and the ports only read it.  Defined in shell/.
 */
#ifndef GLOBALS_H
#define GLOBALS_H

#include "orvpm.h"
#include <commctrl.h>

class Queue;

/* Set once by start-up before the main window exists (startup.cpp). */
extern HINSTANCE        g_hInstance;
/* The main window: set when it is created (startup.cpp, mainwnd.cpp) and
 * nulled when it is gone, so a worker finds it absent rather than stale. */
extern HWND             g_hwndMain;
/* The entry status icons every list window shows: made by start-up,
 * released by the shell's clean-up (startup.cpp). */
extern HIMAGELIST       g_hImageList;
/* The system's platform id, read once at start (winmain.cpp). */
extern DWORD            g_dwPlatformId;

/* The queue table, slot index + 1 being the queue number: a slot is
 * filled by the intake when a request names a new port (intake.cpp) and
 * read by the main window; only the main thread touches it. */
extern Queue           *g_apQueue[MAX_QUEUES];

/* The message box for every thread: shows a main window hidden by the idle
 * check for the time of the box (mainwnd.cpp). */
int ManagerMessageBox(const char *pszCaption, const char *pszText, UINT uStyle);

#endif /* GLOBALS_H */
