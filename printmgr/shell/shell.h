/*
 * shell.h - the print manager's main window, its start-up and its DDE
 * intake.
 */
#ifndef SHELL_H
#define SHELL_H

#include "globals.h"
#include <ddeml.h>

#define ORVPM_CLASS     "ORV Print Manager"
#define ORVPM_ATOM      "ORVPM Active"
#define ORVPM_MUTEX     "OrvPmMutex"
#define ORVPM_SERVICE   "OrvPrint"
#define ORVPM_TOPIC     "PrintLabel"
/* Registered message: close only when no queue has work (closeidle.cpp). */
#define ORVPM_CLOSE_IF_IDLE "ORV Print Manager Close If Idle"
#define MAIN_WIDTH      510
#define MAIN_HEIGHT     280

/* The shell's own state, kept by start-up (startup.cpp); what the other
 * parts read is in globals.h. */
extern HMENU            g_hMainMenu;
extern char             g_szTitle[80];
extern CRITICAL_SECTION g_csSubmit;         /* the submission lock */
extern BOOL             g_fSubmitLockInit;  /* g_csSubmit is initialised */
extern ATOM             g_atomStartup;      /* held while starting, 0 = none */
extern HANDLE           g_hMutex;

/* DDE intake (intake.cpp). */
BOOL StartDdeService(void);
void StopDdeService(void);
HDDEDATA CALLBACK PrintRequestCallback(UINT uType, UINT uFmt, HCONV hconv,
                                       HSZ hsz1, HSZ hsz2, HDDEDATA hData,
                                       ULONG_PTR dwData1, ULONG_PTR dwData2);
/* Checks and hands one poked record (cbData bytes) to its queue; writes the
 * result code into the record.  The DDE-free core of the poke handler. */
void HandlePrintRequest(PRINTREQUEST *pi, DWORD cbData);
/* The poke as a whole: HandlePrintRequest, then the job noted for status
 * requests; returns the job number. */
int  TakePrintRequest(BYTE *pbData, DWORD cbData);
int  FindQueue(const char *pszPortName, int nPrinterType);
BOOL SubmitRequest(int nQueue, PRINTREQUEST *pi);

/* Status requests (jobstatus.cpp): every poke is noted as a job with its
 * result code and, when stored, its queue and entry; nQueue and nEntry name
 * the entry number the poke took, stored or not (0: none taken). */
int  NoteJob(LONG nResult, int nQueue, int nEntry);
void NoteConversationJob(HCONV hconv, int nJob);
int  JobOfConversation(HCONV hconv);
/* One line telling how job nJob stands ("3 printing 2 of 5"). */
BOOL FormatJobStatus(int nJob, char *pszText, size_t cchText);
HDDEDATA AnswerStatusRequest(DWORD idInst, HCONV hconv, HSZ hszItem, UINT uFmt);
/* Forgets every job and conversation (the tests' fresh start). */
void ForgetJobs(void);

/* Printer requests (printerreq.cpp): "<code> <text>" of the printer on
 * pszPort, for a question PSQ_... (spool/printerstate.h). */
BOOL FormatPrinterState(const char *pszPort, int nQuestion, char *pszText, size_t cchText);
HDDEDATA AnswerPrinterRequest(DWORD idInst, HSZ hszItem, UINT uFmt);

/* Main window (mainwnd.cpp). */
extern "C" __declspec(dllexport) LRESULT CALLBACK MainWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
BOOL  SelectQueue(int nQueue);
void  AddQueueMenuItem(int nSlot);
void  UpdateTitle(void);
BOOL  QueryClose(void);
Queue *GetDisplayedQueue(void);
HMENU GetQueueMenu(void);
/* The status bar of the printers' states (statusbar.cpp). */
HWND  CreatePrinterStatusBar(HWND hwndParent);
void  UpdatePrinterStatusBar(void);
void  SizePrinterStatusBar(void);
/* Check Printer: asks the displayed queue's printer (a check when its port
 * is closed); the bar shows the answer when it comes. */
void  CheckDisplayedPrinter(void);
/* The idle check's mark that it hid the main window. */
BOOL  GetHiddenMark(void);
void  SetHiddenMark(BOOL fHidden);

/* Closing from outside when idle (closeidle.cpp): 1 closed, 0 busy. */
UINT  GetCloseIfIdleMessage(void);
LRESULT CloseIfIdle(HWND hwnd);

/* Start-up (startup.cpp): window class, title, menu bar, image list,
 * submission lock, and the clean-up that releases them (not the window). */
BOOL  RegisterMainClass(HINSTANCE hInstance);
void  LoadTitle(void);
HMENU BuildMainMenu(void);
HIMAGELIST CreateStatusImageList(void);
void  InitSubmitLock(void);
BOOL  StartMainWindow(HINSTANCE hInstance);  /* start-up from the class to the lock */
void  ShellCleanUp(void);

#endif /* SHELL_H */
