/*
 * orvlib.h - the family's support library: diagnostics, registry values,
 * resource texts, menu tables, window registration, module checks and the
 * USB printer pipes.
 *
 * Every text is 8-bit ANSI; every operation reports success as non-zero.
 * All functions use the C calling convention and plain (undecorated) names
 * so that any compiler of the family can import them.
 */
#ifndef ORVLIB_H
#define ORVLIB_H

#include <windows.h>

#ifdef ORVLIB_BUILD
#define ORVAPI __declspec(dllexport)
#else
#define ORVAPI __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Diagnostics -------------------------------------------------------
 * One message of the given type; the format is always the caller's own
 * literal, the arguments are never used as a format.  Each composes
 * "PROGRAM [TYPE] text", filters it by the registry values "Diagnostic" and
 * "DiagnosticApps" and hands it to the viewer's window (class "OrvDiag") as
 * WM_COPYDATA, tag ORV_DIAG_TAG, waiting at most ORV_DIAG_SEND_TIMEOUT ms.
 * Safe from any thread.  DiagFatal returns to its caller like the others.
 */
/* GCC checks every call's format against its arguments; with
 * -Werror=format-security a format that is not a literal fails the build. */
#if defined(__GNUC__)
#define ORV_FORMAT_ARGS __attribute__((format(ms_printf, 1, 2)))
#else
#define ORV_FORMAT_ARGS
#endif
ORVAPI void DebugMessage(const char *pszFormat, ...) ORV_FORMAT_ARGS;
ORVAPI void DiagDebug(const char *pszFormat, ...) ORV_FORMAT_ARGS;
ORVAPI void DiagInfo(const char *pszFormat, ...) ORV_FORMAT_ARGS;
ORVAPI void DiagError(const char *pszFormat, ...) ORV_FORMAT_ARGS;
ORVAPI void DiagFatal(const char *pszFormat, ...) ORV_FORMAT_ARGS;

#define ORV_DIAG_TAG            0x5254
#define ORV_DIAG_CLASS          "OrvDiag"
#define ORV_DIAG_SEND_TIMEOUT   500     /* ms one message may wait for the viewer */
#define ORV_DIAG_MAX_TEXT       1024    /* longest composed message, with its zero */

/* Bits of "Diagnostic": which message types pass. */
#define ORV_DIAG_FATAL          0x01
#define ORV_DIAG_ERROR          0x02
#define ORV_DIAG_WARNING        0x04
#define ORV_DIAG_INFO           0x08
#define ORV_DIAG_DEBUG          0x10    /* DiagDebug and DebugMessage (trace) */

/* Bits of "DiagnosticApps": which programs may send. */
#define ORV_APPS_DISABLE_ALL    0x01
#define ORV_APPS_OTHER          0x02
#define ORV_APPS_ORVWIN         0x04
#define ORV_APPS_ORVPM          0x08
#define ORV_APPS_ORVTAK         0x10

/* Used while a value is missing from the registry. */
#define ORV_DIAG_DEFAULT        (ORV_DIAG_FATAL | ORV_DIAG_ERROR)
#define ORV_APPS_DEFAULT        (ORV_APPS_OTHER | ORV_APPS_ORVWIN | ORV_APPS_ORVPM | ORV_APPS_ORVTAK)

/* ---- Registry ----------------------------------------------------------
 * The family's values live below HKEY_CURRENT_USER\Software (ORV_REG_ROOT),
 * which an ordinary user can write.  Numbers are 4 bytes (kind 0), texts
 * are zero-terminated (kind 1).  A read succeeds only if the value exists.
 * A number (a 4-byte buffer) is read from a number value or from a text of
 * decimal digits, as "reg add" without /t writes it.  A value that exists
 * but cannot be read as asked fails the read as if it were missing, and is
 * reported as an error message (once per value and content and process).
 */
#define ORV_REG_ROOT            "Software"
#define ORV_REG_KEY_ORV32       "Orvel Label Printer\\ORV32"
#define ORV_REG_NUMBER          0
#define ORV_REG_TEXT            1

ORVAPI BOOL GetTamRegValue(const char *pszSubKey, const char *pszValue,
                           void *pBuffer, DWORD cbBuffer, void *pExtra);
ORVAPI BOOL SetTamRegValue(const char *pszSubKey, const char *pszValue,
                           const void *pData, DWORD dwKind);
/* A number that moves whenever a value of the family may have changed: at
 * once for a change made through SetTamRegValue by any program of the
 * family, as soon as Windows reports it for a change made by other means.
 * A caller may keep using a value it read while the number read just
 * before stands.  Where changes cannot be watched it moves at every call. */
ORVAPI DWORD GetTamRegGeneration(void);
/* The name of subkey dwIndex (from 0) of a key of the family; FALSE when
 * there is no such subkey (or the name does not fit). */
ORVAPI BOOL EnumTamRegKey(const char *pszSubKey, DWORD dwIndex, char *pszName, DWORD cchName);
/* A full key path below HKEY_LOCAL_MACHINE. */
ORVAPI BOOL GetRegValue(const char *pszKeyPath, const char *pszValue,
                        void *pBuffer, DWORD cbBuffer, void *pExtra);

/* ---- Modules and resource texts ---------------------------------------- */
/* Loads <name>.DLL from the directory of hInstance's module only, by its
 * full path; never through the DLL search path.  dwFlags is 0, pszSubDir is
 * "" (reserved: a name or subdirectory with a path in it is refused). */
ORVAPI HMODULE LoadLocalLibrary(DWORD dwFlags, const char *pszName,
                                const char *pszSubDir, HINSTANCE hInstance);
ORVAPI void SetResourceModule(HMODULE hModule);

/* The text of a resource string.  The pointer refers to a buffer of the
 * calling thread that is reused a few calls later: copy or use it at once.
 * A missing string gives "" (never NULL). */
ORVAPI const char *GetResourceString(UINT uId);
ORVAPI int GetResourceStringEx(UINT uId, char *pszBuffer, int cchBuffer);
ORVAPI const char *GetFormattedResourceString(UINT uId, ...);

/* ---- Menus ------------------------------------------------------------- */
typedef struct tagMENUTABLEENTRY {
    DWORD dwFlags;      /* menu flags (MF_SEPARATOR, MF_GRAYED, ...) */
    DWORD dwId;         /* command id; also the resource id of its text */
} MENUTABLEENTRY;

ORVAPI BOOL AppendMenuTable(HMENU hMenu, const MENUTABLEENTRY *pTable, int nCount);
ORVAPI BOOL BuildPopupMenu(HMENU hMenu, UINT uId, const MENUTABLEENTRY *pTable, int nCount);

/* ---- Window registration, paths and module checks ---------------------- */
ORVAPI void SetNotifyWindow(HWND hwnd);
ORVAPI void SetMessageWindow(HWND hwnd);
ORVAPI void SetMainWindow(HWND hwnd);
/* Directory of hInstance's module, with a trailing backslash. */
ORVAPI const char *GetExePath(HINSTANCE hInstance);
ORVAPI void DiagShowModuleLoadPathEx(HINSTANCE hInstance, BOOL fStarting, const char *pszVersion);
/* Success if the module's build number (third part of its file version)
 * lies in [nLowest, nHighest]; with fReport set a failure is also shown. */
ORVAPI BOOL CheckModuleBuild(const char *pszModule, int nLowest, int nHighest, BOOL fReport);

/* ---- USB printer pipes -------------------------------------------------
 * USBInitAPI(1) before a user's first open, USBInitAPI(0) after its last;
 * the calls are counted (several users may hold the API at once) and the
 * pipes open only while the count is above 0.  Each open returns a handle
 * for WriteFile/ReadFile/SetCommTimeouts/CloseHandle, or
 * INVALID_HANDLE_VALUE.  The printer is the one the settings below name
 * (text values of ORV_REG_KEY_USB: a device path "\\.\NAME" or a USB
 * printer interface path "\\?\...#{28d78fad-...}"; anything else is
 * refused), or else the first USB printer the platform enumerates.
 */
#define ORV_REG_KEY_USB         "Orvel Label Printer\\USB"
#define ORV_REG_USB_OUTPUT      "Output Device"
#define ORV_REG_USB_INPUT       "Input Device"  /* default: the output device */

ORVAPI BOOL USBInitAPI(BOOL fInit);
ORVAPI HANDLE USBOpenOutPipe(void);
ORVAPI HANDLE USBOpenInPipe(void);

/* The same pipes for callers that bound every transfer themselves.  With
 * USB_PIPE_OVERLAPPED the handles are opened with FILE_FLAG_OVERLAPPED
 * (every ReadFile/WriteFile then needs an OVERLAPPED).  USBOpenInPipeEx
 * takes the output pipe already open (or INVALID_HANDLE_VALUE): when the
 * input resolves to the same device, the input pipe is a duplicate of that
 * handle instead of a second open, since a printer device such as Linux's
 * usblp allows one open at a time.  Each handle is closed on its own. */
#define USB_PIPE_OVERLAPPED     0x00000001
ORVAPI HANDLE USBOpenOutPipeEx(DWORD dwFlags);
ORVAPI HANDLE USBOpenInPipeEx(DWORD dwFlags, HANDLE hOutPipe);

#ifdef __cplusplus
}
#endif

#endif /* ORVLIB_H */
