/*
 * orvpm.h - types, messages and resource ids shared by every part of the
 * print manager.
 */
#ifndef ORVPM_H
#define ORVPM_H

#include <stddef.h>
#include <windows.h>
#include "orvlib.h"

/* Private messages of the main window. */
#define WM_ENTRY_ADDED      (WM_USER + 300)     /* wParam NEWENTRYINFO*, lParam Queue* (sent) */
#define WM_ENTRY_CHANGED    (WM_USER + 301)     /* wParam entry number, lParam Queue* (posted) */
#define WM_ENTRY_REMOVED    (WM_USER + 302)     /* wParam entry number, lParam Queue* (sent) */
#define WM_CANCEL_PRINTING  (WM_USER + 303)     /* wParam 0, lParam Queue* (posted) */
#define WM_QUEUE_ACTIVITY   (WM_USER + 304)     /* wParam below, lParam Queue* (sent) */
#define WM_PRINTER_STATE    (WM_USER + 305)     /* wParam 0, lParam 0 (posted): a printer's
                                                 * state may have changed */

/* WM_QUEUE_ACTIVITY's wParam: what the sending queue reports. */
#define QUEUE_ACTIVITY_BUSY 0   /* it has just become busy */
#define QUEUE_ACTIVITY_IDLE 1   /* it found nothing to print, or printing was cancelled */

/* A printer's state, as a port's check or its printing queue tells it;
 * the numbers are what clients get in the answer to a printer request. */
#define PS_READY            0   /* answers, no error */
#define PS_PRINTING         1   /* a queue prints to it */
#define PS_ERROR            2   /* reports an error (the error box's text) */
#define PS_NO_ANSWER        3   /* the port opens, the printer does not answer */
#define PS_NOT_CONNECTED    4   /* the port cannot be opened */
#define PS_NO_BACKCHANNEL   5   /* opens, but cannot tell its state (parallel) */
#define PS_CHECKING         6   /* being asked now */
#define PS_NOT_CHECKED      7   /* nothing known yet: never asked, never printed to */

/* Port types, derived from the port name. */
#define PORT_INVALID    0
#define PORT_SERIAL     1
#define PORT_PARALLEL   2
#define PORT_NETWORK    3
#define PORT_USB        4

/* Entry statuses; the list window shows image n for status n. */
#define QE_NONE         0
#define QE_QUEUED       1
#define QE_RECEIVING    2
#define QE_PRINTED      3
#define QE_PRINTING     4
#define QE_LABELERROR   5
#define QE_LABELCHANGE  6
#define QE_ERROR        7
#define QE_CANCELLED    8

/* The queue's activity bit: set while the spooler has the port open. */
#define QA_PRINTING     1
/* The empty mask: TestActivity asks with it whether no bit at all is set,
 * and SetActivity sends the idle beat with it (Queue::IsIdle and
 * Queue::SendIdleBeat say so by name). */
#define QA_NONE         0

#define MAX_QUEUES      4

/* Result codes written into a print request. */
#define PR_OK               0
#define PR_NO_DATA          1102
#define PR_BAD_SIZE         1103
#define PR_NO_QUEUE         1106
#define PR_STORE_FAILED     1108

/* Resource ids: texts in the family's resource module. */
#define IDS_READ_FAILED     100
#define IDS_PRINTER_FIRST   3020    /* 3020..3028: printer model names */
#define IDS_MENU_FILE       6400
#define IDS_MENU_REPRINT    6401
#define IDS_MENU_DELETE     6402
#define IDS_MENU_CLEAR      6403
#define IDS_MENU_EXIT       6405
#define IDS_TITLE           8000
#define IDS_QUEUE_MENU      8002
#define IDS_CLOSE_PRINTING  8003
#define IDS_UNKNOWN_PRINTER 8004
#define IDS_COL_NAME        8006
#define IDS_COL_COPIES      8007
#define IDS_COL_STATUS      8008
#define IDS_COL_NUMBER      8009
#define IDS_LABEL_CHANGE    8010
#define IDS_CANCEL_BUTTON   8012
#define IDS_STATUS_FIRST    8020    /* 8020 + (status - 1), statuses 1..8 */
#define IDS_ERR_LABEL       8030
#define IDS_ERR_BIT1        8031
#define IDS_ERR_BIT2        8032
#define IDS_ERR_BIT3        8033
#define IDS_ERR_BIT5        8034
#define IDS_NO_ANSWER       8035
#define IDS_PORT_OPEN       8036
#define IDS_CHECK_FAILED    8037    /* printing cancelled: the printer failed its check */
#define IDS_MENU_CHECK      6406
#define IDS_PS_FIRST        8050    /* 8050 + state: the printer states' texts */
#define IDS_PS_PRINTING_COPY 8057   /* "Printing No. %s" with entry and copy */
#define IDS_PS_NOT_CHECKED  8058

/* Command ids. */
#define IDM_QUEUE_FIRST     140     /* 140..143: show queue 1..4 */
#define IDM_REPRINT         6401
#define IDM_DELETE          6402
#define IDM_CLEAR           6403
#define IDM_EXIT            6405
#define IDM_CHECK_PRINTER   6406

/* Resources of the print manager itself. */
#define IDI_STATUS_FIRST    200     /* 200..208: entry status icons */
#define IDC_LISTVIEW        301
#define IDC_ERRORTEXT       101
#define IDC_STATUSBAR       302

/* Print request record as poked by a client: a 590-byte head, then the
 * label data.  Offsets are fixed by the clients of the family. */
#pragma pack(push, 1)
typedef struct tagPRINTREQUEST {
    LONG    nSize;              /* 0: must be PRINTREQUEST_SIZE_FIELD */
    char    szJobName[52];      /* 4 */
    LONG    nCopies;            /* 56 */
    BYTE    abReserved1[4];     /* 60 */
    LONG    nResult;            /* 64: written by the print manager */
    DWORD   cbLabelData;        /* 68 */
    BYTE    abReserved2[8];     /* 72 */
    char    szExtra[84];        /* 80 */
    char    szLabelDesc[122];   /* 164 */
    LONG    nPrinterType;       /* 286 */
    DWORD   dwBaudRate;         /* 290 */
    BYTE    abReserved3[12];    /* 294 */
    DWORD   dwHandshake;        /* 306 */
    char    szPortName[256];    /* 310 */
    BYTE    abReserved4[24];    /* 566 */
} PRINTREQUEST;                 /* 590, label data follows */

/* Entry header at the start of every entry stream. */
typedef struct tagLABELHEADER {
    char    szJobName[52];      /* 0 */
    char    szExtra[20];        /* 52 */
    char    szLabelDesc[64];    /* 72 */
    DWORD   dwBaudRate;         /* 136 */
    DWORD   dwHandshake;        /* 140 */
    DWORD   nCopies;            /* 144 */
    DWORD   cbRecSize;          /* 148 */
} LABELHEADER;                  /* 152 */
#pragma pack(pop)

#define PRINTREQUEST_HEAD       590
#define PRINTREQUEST_SIZE_FIELD 566

/* Both records are read and written byte for byte by clients and by the
 * queue files: their layout must not move with a field's type. */
static_assert(sizeof(PRINTREQUEST) == PRINTREQUEST_HEAD, "PRINTREQUEST is 590 bytes");
static_assert(offsetof(PRINTREQUEST, dwHandshake) == 306, "PRINTREQUEST handshake at 306");
static_assert(offsetof(PRINTREQUEST, szPortName) == 310, "PRINTREQUEST port name at 310");
static_assert(sizeof(LABELHEADER) == 152, "LABELHEADER is 152 bytes");
static_assert(offsetof(LABELHEADER, dwHandshake) == 140, "LABELHEADER handshake at 140");

/* One element of a queue's entry table, indexed by entry number. */
typedef struct tagQUEUEENTRY {
    WORD    wNext;
    WORD    wPrev;
    WORD    wEntry;
    WORD    wCopies;
    WORD    wCopiesLeft;
    WORD    wCopiesPrinted;
    WORD    wStatus;
} QUEUEENTRY;

/* Passed with WM_ENTRY_ADDED; lives only for the duration of the send. */
typedef struct tagNEWENTRYINFO {
    int             nEntry;
    int             nSequence;
    DWORD           nCopies;
    LABELHEADER    *plh;
} NEWENTRYINFO;

/* Internal invariants: report expression, module and line, end the process. */
void OrvAssertFailed(const char *pszExpr, const char *pszModule, int nLine);
#define ORV_ASSERT(expr, module) \
    ((expr) ? (void)0 : OrvAssertFailed(#expr, module, __LINE__))

/* Safe bounded copy: at most cchDst - 1 characters of a source that is read
 * no further than cchSrc bytes (a field that may lack its zero). */
void CopyField(char *pszDst, size_t cchDst, const char *pszSrc, size_t cchSrc);

#endif /* ORVPM_H */
