/*
 * standinmain.h - a window of the test's own in the place of the print
 * manager's main window: the queues and spoolers post and send it their
 * messages, and the test's procedure answers them.
 */
#ifndef STANDINMAIN_H
#define STANDINMAIN_H

#include <windows.h>

/* Registers the class (once a run: a second registration fails and the
 * first stands) and makes an overlapped window of it, not shown. */
HWND CreateStandInMain(HINSTANCE hInstance, const char *pszClass, const char *pszTitle,
                       WNDPROC pfnWndProc, int cx, int cy);

#endif /* STANDINMAIN_H */
