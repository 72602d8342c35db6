/*
 * msglog.cpp - the log of fatal and error messages: one text-mode record
 * per message appended to ORVDIAG1.LOG, which is moved aside to
 * ORVDIAG2.LOG once it has grown past DIAG_LOG_LIMIT bytes.  The file is
 * opened and closed for every record, so nothing stays open between them.
 *
 * The files are reached by their wide paths (setup.cpp); the records are
 * the ANSI texts as they came.
 */
#include <stdio.h>
#include <string.h>
#include "diagview.h"
#include "errtext.h"

/* A log that can be neither moved aside nor shortened takes no more
 * records past this size: the log of a viewer left to run must never fill
 * the disk. */
#define DIAG_LOG_HARD_LIMIT (2 * DIAG_LOG_LIMIT)

/* The failed move has been told since the last move that worked. */
static BOOL s_fRotationReported = FALSE;

/* The type of a message is the word after its first "[", as the support
 * library composes it ("ORVPM [ERROR] ...").  "Log all messages" (fLogAll)
 * widens the log to every message that reaches the viewer, whatever its
 * type and whether or not it has one. */
BOOL IsLoggedMessage(const char *pszText)
{
    if (fLogAll)
        return TRUE;
    const char *pBracket = strchr(pszText, '[');
    if (pBracket == NULL)
        return FALSE;
    const char *pType = pBracket + 1;
    return strncmp(pType, "FATAL", 5) == 0 || strncmp(pType, "ERROR", 5) == 0;
}

static BOOL GetFileSizeByName(const WCHAR *pwszPath, DWORD *pcb)
{
    WIN32_FILE_ATTRIBUTE_DATA fad;
    if (!GetFileAttributesExW(pwszPath, GetFileExInfoStandard, &fad))
        return FALSE;
    *pcb = fad.nFileSizeHigh != 0 ? 0xFFFFFFFF : fad.nFileSizeLow;
    return TRUE;
}

/* Appends one record stamped with *pst, in text mode: each LF is stored as
 * CR LF, so a line end of the converted text (CR LF) becomes CR CR LF. */
static BOOL AppendRecord(const char *pszText, const SYSTEMTIME *pst)
{
    char szRecord[DIAG_BUFFER_SIZE + 40];
    int cch = snprintf(szRecord, sizeof(szRecord), "%d-%02d-%02d %02d:%02d %s\n",
                       pst->wYear, pst->wMonth, pst->wDay, pst->wHour, pst->wMinute, pszText);
    if (cch < 0)
        return FALSE;
    if (cch >= (int)sizeof(szRecord))
        cch = (int)sizeof(szRecord) - 1;
    char abStored[2 * sizeof(szRecord)];
    DWORD cb = 0;
    for (int i = 0; i < cch; i++) {
        if (szRecord[i] == '\n')
            abStored[cb++] = '\r';
        abStored[cb++] = szRecord[i];
    }

    HANDLE hFile = CreateFileW(wszLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD cbWritten = 0;
    BOOL fOk = WriteFile(hFile, abStored, cb, &cbWritten, NULL) && cbWritten == cb;
    CloseHandle(hFile);
    return fOk;
}

/* Where the first whole record of the bytes begins: after a record's own
 * line end, a CR LF that no CR precedes (a line end inside a message is
 * stored as CR CR LF).  cb when there is none. */
static DWORD FirstRecordStart(const char *pb, DWORD cb)
{
    for (DWORD i = 3; i <= cb; i++)
        if (pb[i - 2] == '\r' && pb[i - 1] == '\n' && pb[i - 3] != '\r')
            return i;
    return cb;
}

/* Shortens the log to its newest whole records, at most DIAG_LOG_KEEP
 * bytes: what stays when the log cannot be moved aside. */
static BOOL KeepNewestRecords(void)
{
    static char abTail[DIAG_LOG_KEEP];
    HANDLE hFile = CreateFileW(wszLogPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    DWORD cbFile = GetFileSize(hFile, NULL);
    BOOL fOk = cbFile != INVALID_FILE_SIZE;
    DWORD cbTail = cbFile < DIAG_LOG_KEEP ? cbFile : DIAG_LOG_KEEP, cbRead = 0;
    fOk = fOk && SetFilePointer(hFile, (LONG)(cbFile - cbTail), NULL, FILE_BEGIN) !=
                 INVALID_SET_FILE_POINTER &&
          ReadFile(hFile, abTail, cbTail, &cbRead, NULL) && cbRead == cbTail;
    if (fOk) {
        DWORD ib = FirstRecordStart(abTail, cbTail), cbWritten = 0;
        fOk = SetFilePointer(hFile, 0, NULL, FILE_BEGIN) == 0 &&
              WriteFile(hFile, abTail + ib, cbTail - ib, &cbWritten, NULL) &&
              cbWritten == cbTail - ib && SetEndOfFile(hFile);
    }
    CloseHandle(hFile);
    return fOk;
}

/* Says once, in the window and as the log's newest record, why the log
 * was not moved aside and what became of it. */
static void ReportRotationFailure(DWORD dwError, BOOL fShortened, const SYSTEMTIME *pst)
{
    char szError[300], szText[DIAG_BUFFER_SIZE];
    SystemErrorText(dwError, szError, sizeof(szError));
    snprintf(szText, sizeof(szText),
             "ORVDIAG [ERROR] ORVDIAG1.LOG cannot be moved aside to ORVDIAG2.LOG: %s. %s\n",
             szError, fShortened
             ? "ORVDIAG1.LOG keeps only its newest records from now on."
             : "ORVDIAG1.LOG cannot be shortened either: once it is full, errors are "
               "shown but no longer logged.");
    char szShown[DIAG_BUFFER_SIZE];
    int cLines = 0;
    DBStrCpy(szShown, sizeof(szShown), szText, (int)sizeof(szText), &cLines);
    ShowText(szShown, cLines);
    AppendRecord(szShown, pst);
}

/* Moves the log aside, replacing the older one.  Should that not be
 * possible (ORVDIAG2.LOG read-only, or a folder of that name), the log is
 * shortened to its newest records instead, so that it stays bounded. */
static void RotateLog(const SYSTEMTIME *pst)
{
    DWORD dwDeleteError = DeleteFileW(wszArchivePath) ? 0 : GetLastError();
    if (MoveFileW(wszLogPath, wszArchivePath)) {
        s_fRotationReported = FALSE;
        return;
    }
    /* The old log's own reason is the one its user can mend. */
    DWORD dwError = GetLastError();
    if (dwDeleteError != 0 && dwDeleteError != ERROR_FILE_NOT_FOUND &&
        dwDeleteError != ERROR_PATH_NOT_FOUND)
        dwError = dwDeleteError;
    BOOL fShortened = KeepNewestRecords();
    if (!s_fRotationReported) {
        s_fRotationReported = TRUE;
        ReportRotationFailure(dwError, fShortened, pst);
    }
}

/* Writes one record stamped with *pst.  The record that takes the log past
 * the limit is written to it before it moves. */
void LogMessage(const char *pszText, const SYSTEMTIME *pst)
{
    if (wszLogPath[0] == L'\0')
        return;
    DWORD cb = 0;
    if (GetFileSizeByName(wszLogPath, &cb) && cb >= DIAG_LOG_HARD_LIMIT) {
        RotateLog(pst);
        if (GetFileSizeByName(wszLogPath, &cb) && cb >= DIAG_LOG_HARD_LIMIT)
            return;
    }
    if (!AppendRecord(pszText, pst))
        return;
    if (GetFileSizeByName(wszLogPath, &cb) && cb > DIAG_LOG_LIMIT)
        RotateLog(pst);
}
