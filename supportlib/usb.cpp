/*
 * usb.cpp - the USB printer pipes.  A printer is found in one of two ways:
 *
 *  1. The settings "Output Device" and "Input Device" below
 *     Orvel Label Printer\USB name the two devices directly; they win when
 *     "Output Device" is present ("Input Device" defaults to the same
 *     device: an ordinary printer reads and writes through one handle).
 *  2. Otherwise the platform's device enumeration of USB printer interfaces
 *     (SetupDi, GUID_DEVINTERFACE_USBPRINT) gives the first printer found;
 *     both pipes are that one device.
 *
 * A setting names a device to open with write access, so only device paths
 * are taken from it: "\\.\NAME" with a plain device name, or a USB printer
 * interface path "\\?\...#{28d78fad-...}" as the enumeration reports it.
 * Anything else (a file path, a volume, a disk) is refused, so a setting
 * can never make the print manager overwrite a file.
 */
#include <string.h>
#include <windows.h>
#include <setupapi.h>
#include "orvlib.h"

/* The USB printer device interface class (usbprint.sys). */
static const GUID guidUsbPrint =
    { 0x28d78fad, 0x5a12, 0x11d1, { 0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2 } };
static const char szUsbPrintSuffix[] = "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

static LONG g_nUsbUsers;    /* USBInitAPI(1) calls not yet matched by (0) */

/* Names of storage devices: a plain device name, but never a printer. */
static const char *const apszStorageNames[] = {
    "PHYSICALDRIVE", "HARDDISK", "CDROM", "TAPE", "GLOBALROOT",
};

static BOOL StartsWithNoCase(const char *psz, const char *pszPrefix)
{
    size_t cch = strlen(pszPrefix);
    return strlen(psz) >= cch && _strnicmp(psz, pszPrefix, cch) == 0;
}

static BOOL IsDevicePath(const char *pszPath)
{
    if (pszPath == NULL)
        return FALSE;
    size_t cch = strlen(pszPath);
    if (cch <= 4 || cch >= MAX_PATH)
        return FALSE;
    const char *pszRest = pszPath + 4;
    if (strncmp(pszPath, "\\\\.\\", 4) == 0) {
        /* A DOS device name: letters, digits, '_' and '-' only, so no
         * drive (C:), no directory, no pipe or mailslot path. */
        for (const char *p = pszRest; *p != '\0'; p++) {
            char c = *p;
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return FALSE;
        }
        for (size_t i = 0; i < sizeof(apszStorageNames) / sizeof(apszStorageNames[0]); i++)
            if (StartsWithNoCase(pszRest, apszStorageNames[i]))
                return FALSE;
        return TRUE;
    }
    if (strncmp(pszPath, "\\\\?\\", 4) == 0) {
        /* A device interface path is one component ending in the class
         * GUID; "\\?\C:\file" or "\\?\Volume{...}\" are not. */
        size_t cchSuffix = sizeof(szUsbPrintSuffix) - 1;
        if (strpbrk(pszRest, "\\/:") != NULL || strlen(pszRest) <= cchSuffix)
            return FALSE;
        return _stricmp(pszRest + strlen(pszRest) - cchSuffix, szUsbPrintSuffix) == 0;
    }
    return FALSE;
}

/* The device enumeration, loaded at its first use rather than imported:
 * most programs of the family never look for a USB printer this way, and
 * loading setupapi (and what it brings) at every start of every program
 * costs more than the print manager's own set-up does.  Loaded from the
 * system folder by its full path, so that no file of that name beside a
 * program or in the current folder is ever taken for it; once loaded it
 * stays for the life of the process. */
typedef HDEVINFO (WINAPI *PFNGETCLASSDEVS)(const GUID *, PCSTR, HWND, DWORD);
typedef BOOL (WINAPI *PFNENUMINTERFACES)(HDEVINFO, PSP_DEVINFO_DATA, const GUID *, DWORD,
                                         PSP_DEVICE_INTERFACE_DATA);
typedef BOOL (WINAPI *PFNGETDETAIL)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                    PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD, PDWORD,
                                    PSP_DEVINFO_DATA);
typedef BOOL (WINAPI *PFNDESTROYLIST)(HDEVINFO);

typedef struct tagSETUPAPI {
    PFNGETCLASSDEVS     pfnGetClassDevs;
    PFNENUMINTERFACES   pfnEnumInterfaces;
    PFNGETDETAIL        pfnGetDetail;
    PFNDESTROYLIST      pfnDestroyList;
} SETUPAPI;

static SETUPAPI g_setupApi;
/* Where the late load of the device enumeration stands; one thread loads. */
enum { SETUPAPI_NOT_LOADED = 0, SETUPAPI_LOADING = 1, SETUPAPI_LOADED = 2 };
static LONG g_lSetupApiState;

static const SETUPAPI *LoadSetupApi(void)
{
    for (;;) {
        LONG l = InterlockedCompareExchange(&g_lSetupApiState, SETUPAPI_LOADING,
                                            SETUPAPI_NOT_LOADED);
        if (l == SETUPAPI_LOADED)
            return &g_setupApi;
        if (l == SETUPAPI_NOT_LOADED)
            break;
        Sleep(1);       /* another thread is loading it */
    }
    char szPath[MAX_PATH];
    UINT cch = GetSystemDirectoryA(szPath, MAX_PATH - 16);
    HMODULE hLib = NULL;
    if (cch > 0 && cch < MAX_PATH - 16) {
        lstrcatA(szPath, "\\setupapi.dll");
        hLib = LoadLibraryA(szPath);
    }
    SETUPAPI api;
    ZeroMemory(&api, sizeof(api));
    if (hLib != NULL) {
        api.pfnGetClassDevs = (PFNGETCLASSDEVS)(void *)GetProcAddress(hLib, "SetupDiGetClassDevsA");
        api.pfnEnumInterfaces =
            (PFNENUMINTERFACES)(void *)GetProcAddress(hLib, "SetupDiEnumDeviceInterfaces");
        api.pfnGetDetail =
            (PFNGETDETAIL)(void *)GetProcAddress(hLib, "SetupDiGetDeviceInterfaceDetailA");
        api.pfnDestroyList =
            (PFNDESTROYLIST)(void *)GetProcAddress(hLib, "SetupDiDestroyDeviceInfoList");
    }
    if (api.pfnGetClassDevs == NULL || api.pfnEnumInterfaces == NULL ||
        api.pfnGetDetail == NULL || api.pfnDestroyList == NULL) {
        DiagError("USB printer enumeration cannot be loaded: error %d\n", (int)GetLastError());
        if (hLib != NULL)
            FreeLibrary(hLib);
        InterlockedExchange(&g_lSetupApiState, SETUPAPI_NOT_LOADED);
        return NULL;
    }
    g_setupApi = api;
    InterlockedExchange(&g_lSetupApiState, SETUPAPI_LOADED);
    return &g_setupApi;
}

/* The first USB printer interface the platform knows of.  Under Wine the
 * class is empty: that is "none found", not an error. */
static BOOL EnumerateUsbPrinter(char *pszPath, DWORD cchPath)
{
    const SETUPAPI *psa = LoadSetupApi();
    if (psa == NULL)
        return FALSE;
    HDEVINFO hdi = psa->pfnGetClassDevs(&guidUsbPrint, NULL, NULL,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hdi == INVALID_HANDLE_VALUE) {
        DiagDebug("USB printer enumeration unavailable: error %d\n", (int)GetLastError());
        return FALSE;
    }
    BOOL fFound = FALSE;
    SP_DEVICE_INTERFACE_DATA did;
    did.cbSize = sizeof(did);
    for (DWORD i = 0; !fFound && psa->pfnEnumInterfaces(hdi, NULL, &guidUsbPrint, i, &did); i++) {
        DWORD cbDetail = 0;
        psa->pfnGetDetail(hdi, &did, NULL, 0, &cbDetail, NULL);
        if (cbDetail < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
            continue;
        PSP_DEVICE_INTERFACE_DETAIL_DATA_A pDetail =
            (PSP_DEVICE_INTERFACE_DETAIL_DATA_A)HeapAlloc(GetProcessHeap(), 0, cbDetail);
        if (pDetail == NULL)
            break;
        pDetail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (psa->pfnGetDetail(hdi, &did, pDetail, cbDetail, NULL, NULL) &&
            strlen(pDetail->DevicePath) < cchPath) {
            lstrcpynA(pszPath, pDetail->DevicePath, (int)cchPath);
            fFound = TRUE;
        }
        HeapFree(GetProcessHeap(), 0, pDetail);
    }
    psa->pfnDestroyList(hdi);
    if (!fFound)
        DiagDebug("No USB printer found by device enumeration\n");
    return fFound;
}

/* The device of one pipe: from the setting, or by enumeration when there is
 * no "Output Device" setting.  FALSE when there is none to open. */
static BOOL FindPipeDevice(const char *pszValue, char *pszPath, DWORD cchPath)
{
    char szOut[MAX_PATH], szIn[MAX_PATH];
    if (!GetTamRegValue(ORV_REG_KEY_USB, ORV_REG_USB_OUTPUT, szOut, sizeof(szOut), NULL) ||
        szOut[0] == '\0')
        return EnumerateUsbPrinter(pszPath, cchPath);

    const char *pszDevice = szOut;
    if (strcmp(pszValue, ORV_REG_USB_INPUT) == 0 &&
        GetTamRegValue(ORV_REG_KEY_USB, ORV_REG_USB_INPUT, szIn, sizeof(szIn), NULL) &&
        szIn[0] != '\0')
        pszDevice = szIn;
    if (!IsDevicePath(pszDevice)) {
        DiagError("USB setting names no device path, ignored: %s\n", pszDevice);
        return FALSE;
    }
    lstrcpynA(pszPath, pszDevice, (int)cchPath);
    return TRUE;
}

/* hShareWith: the output pipe, duplicated instead of opened again when
 * this pipe resolves to the same device (INVALID_HANDLE_VALUE: never). */
static HANDLE OpenPipe(const char *pszValue, DWORD dwFlags, HANDLE hShareWith)
{
    if (g_nUsbUsers <= 0) {
        DiagError("USB pipe opened before USBInitAPI\n");
        SetLastError(ERROR_NOT_READY);
        return INVALID_HANDLE_VALUE;
    }
    char szPath[MAX_PATH];
    if (!FindPipeDevice(pszValue, szPath, sizeof(szPath))) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return INVALID_HANDLE_VALUE;
    }
    if (hShareWith != INVALID_HANDLE_VALUE && hShareWith != NULL) {
        char szOutPath[MAX_PATH];
        if (FindPipeDevice(ORV_REG_USB_OUTPUT, szOutPath, sizeof(szOutPath)) &&
            lstrcmpiA(szOutPath, szPath) == 0) {
            /* One open of the device serves both directions: a duplicate
             * is the same open file, not a second open. */
            HANDLE hDup = INVALID_HANDLE_VALUE;
            if (DuplicateHandle(GetCurrentProcess(), hShareWith, GetCurrentProcess(), &hDup,
                                0, FALSE, DUPLICATE_SAME_ACCESS)) {
                DiagDebug("USB %s: %s (the output pipe's handle)\n", pszValue, szPath);
                return hDup;
            }
            DWORD dwError = GetLastError();
            DiagDebug("USB %s %s cannot share the output pipe: error %d\n", pszValue, szPath,
                      (int)dwError);
            SetLastError(dwError);
            return INVALID_HANDLE_VALUE;
        }
    }
    /* Shared: both pipes of an ordinary printer are the same device.
     * OPEN_EXISTING: a device is never created. */
    DWORD dwAttributes = FILE_ATTRIBUTE_NORMAL;
    if (dwFlags & USB_PIPE_OVERLAPPED)
        dwAttributes |= FILE_FLAG_OVERLAPPED;
    HANDLE h = CreateFileA(szPath, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           dwAttributes, NULL);
    DWORD dwError = GetLastError();
    if (h == INVALID_HANDLE_VALUE)
        DiagDebug("USB %s %s cannot be opened: error %d\n", pszValue, szPath, (int)dwError);
    else
        DiagDebug("USB %s: %s\n", pszValue, szPath);
    SetLastError(dwError);
    return h;
}

extern "C" ORVAPI BOOL USBInitAPI(BOOL fInit)
{
    if (fInit)
        return InterlockedIncrement(&g_nUsbUsers) > 0;
    /* An unmatched 0 is refused rather than counted below zero. */
    for (;;) {
        LONG n = g_nUsbUsers;
        if (n <= 0)
            return FALSE;
        if (InterlockedCompareExchange(&g_nUsbUsers, n - 1, n) == n)
            return TRUE;
    }
}

extern "C" ORVAPI HANDLE USBOpenOutPipe(void)
{
    return OpenPipe(ORV_REG_USB_OUTPUT, 0, INVALID_HANDLE_VALUE);
}

extern "C" ORVAPI HANDLE USBOpenInPipe(void)
{
    return OpenPipe(ORV_REG_USB_INPUT, 0, INVALID_HANDLE_VALUE);
}

extern "C" ORVAPI HANDLE USBOpenOutPipeEx(DWORD dwFlags)
{
    return OpenPipe(ORV_REG_USB_OUTPUT, dwFlags, INVALID_HANDLE_VALUE);
}

extern "C" ORVAPI HANDLE USBOpenInPipeEx(DWORD dwFlags, HANDLE hOutPipe)
{
    return OpenPipe(ORV_REG_USB_INPUT, dwFlags, hOutPipe);
}
