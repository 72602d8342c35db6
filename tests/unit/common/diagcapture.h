/*
 * diagcapture.h - a stand-in for the viewer's window: it records the text
 * of every diagnostic message the support library hands it, whichever
 * thread sends.  The records may be read from any thread.
 */
#ifndef DIAGCAPTURE_H
#define DIAGCAPTURE_H

#include <windows.h>
#include <string>
#include <vector>

/* Registers the viewer's class (once) and makes its window on the calling
 * thread, which must then serve its messages.  The caller destroys it. */
HWND CreateDiagCapture(HINSTANCE hInstance);

std::vector<std::string> DiagLines();           /* every text, in order */
int  DiagCount(const std::string &strText);     /* texts containing strText */
BOOL DiagContains(const char *pszText);
std::string DiagDump();                         /* every text, for a failure message */
void ClearDiag();

#endif /* DIAGCAPTURE_H */
