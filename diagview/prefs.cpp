/*
 * prefs.cpp - the preferences dialog.  Each check box is stored the moment
 * it is clicked, so closing the dialog, by OK or by Escape, undoes nothing.
 */
#include "diagview.h"
#include "orvlib.h"

/* Check box of each bit of "Diagnostic", bit 0 first. */
static const int anTypeBoxes[] = { IDC_FATAL, IDC_NONFATAL, IDC_WARNING, IDC_INFO, IDC_DEBUG };
/* Check box of each bit of "DiagnosticApps", bit 0 first. */
static const int anAppBoxes[] = { IDC_DISABLE_ALL, IDC_OTHER_APPS, IDC_ORVWIN, IDC_ORVPM, IDC_ORVTAK };
/* The boxes that "Disable all messages" greys, in the order they change. */
static const int anOptionBoxes[] = { IDC_FATAL, IDC_NONFATAL, IDC_WARNING, IDC_INFO,
                                     IDC_ORVWIN, IDC_ORVPM, IDC_ORVTAK, IDC_OTHER_APPS,
                                     IDC_DEBUG };

#define COUNT_OF(a) ((int)(sizeof(a) / sizeof((a)[0])))

// Gives the stored number, or dwDefault when the value cannot be read; the default is then written
// back, so the registry matches what the boxes show before anything is clicked.
static DWORD ReadSettings(const char *pszValue, DWORD dwDefault)
{
    DWORD dwSettings = 0;
    if (!GetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dwSettings, sizeof(dwSettings), NULL)) {
        dwSettings = dwDefault;
        SetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dwSettings, ORV_REG_NUMBER);
    }
    return dwSettings;
}

// Bit i sets box i of the array: a value of 5 (binary 101) checks the first and third boxes and
// clears the others.
static void CheckBits(HWND hDlg, const int *pnBoxes, int nBoxes, DWORD dwSettings)
{
    for (int i = 0; i < nBoxes; i++)
        CheckDlgButton(hDlg, pnBoxes[i], (dwSettings >> i) & 1 ? BST_CHECKED : BST_UNCHECKED);
}

/* A hidden box is never checked, so it contributes a clear bit. */
static void StoreBits(HWND hDlg, const char *pszValue, const int *pnBoxes, int nBoxes)
{
    // The value is rebuilt from every box, not just the clicked one, so a bit with no box in the
    // array is dropped.
    DWORD dwSettings = 0;
    for (int i = 0; i < nBoxes; i++)
        if (IsDlgButtonChecked(hDlg, pnBoxes[i]) == BST_CHECKED)
            dwSettings |= 1u << i;
    SetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dwSettings, ORV_REG_NUMBER);
}

static BOOL IsDisableAllClear(HWND hDlg)
{
    return IsDlgButtonChecked(hDlg, IDC_DISABLE_ALL) != BST_CHECKED;
}

// IDC_DISABLE_ALL is not in the array and so stays enabled, or the user could not undo it.
void EnableOptions(HWND hDlg, BOOL fEnable)
{
    for (int i = 0; i < COUNT_OF(anOptionBoxes); i++)
        EnableWindow(GetDlgItem(hDlg, anOptionBoxes[i]), fEnable);
}

static INT_PTR Prefs_OnInitDialog(HWND hDlg)
{
    DWORD dwSettings = ReadSettings("Diagnostic", DIAG_PREFS_DIAGNOSTIC);
    // Only the first four: the debug box is checked below, and only when fDebug shows it.
    CheckBits(hDlg, anTypeBoxes, 4, dwSettings);
    if (fDebug) {
        ShowWindow(GetDlgItem(hDlg, IDC_DEBUG), SW_SHOW);
        CheckDlgButton(hDlg, IDC_DEBUG, dwSettings & ORV_DIAG_DEBUG ? BST_CHECKED : BST_UNCHECKED);
    }

    dwSettings = ReadSettings("DiagnosticApps", DIAG_PREFS_APPS);
    CheckBits(hDlg, anAppBoxes, COUNT_OF(anAppBoxes), dwSettings);
    CheckDlgButton(hDlg, IDC_LOG_ALL, fLogAll ? BST_CHECKED : BST_UNCHECKED);
    // Has to follow CheckBits, since it reads the state of the box set there.
    EnableOptions(hDlg, IsDisableAllClear(hDlg));
    return TRUE;
}

static INT_PTR Prefs_OnCommand(HWND hDlg, int nId)
{
    switch (nId) {
    case IDOK:
        EndDialog(hDlg, 1);
        return TRUE;
    case IDCANCEL:
        EndDialog(hDlg, 0);
        return TRUE;
    case IDC_FATAL:
    case IDC_NONFATAL:
    case IDC_WARNING:
    case IDC_INFO:
    case IDC_DEBUG:
        StoreBits(hDlg, "Diagnostic", anTypeBoxes, COUNT_OF(anTypeBoxes));
        return TRUE;
    case IDC_ORVWIN:
    case IDC_ORVPM:
    case IDC_ORVTAK:
    case IDC_OTHER_APPS:
    case IDC_DISABLE_ALL:
        StoreBits(hDlg, "DiagnosticApps", anAppBoxes, COUNT_OF(anAppBoxes));
        // Greying leaves the check marks alone, so StoreBits still counts the greyed boxes and the
        // choices are there again once the box is cleared.
        EnableOptions(hDlg, IsDisableAllClear(hDlg));
        return TRUE;
    case IDC_LOG_ALL:
        // Changes only the variable, at once; SaveSetup writes it to the INI file, not to the
        // registry.
        fLogAll = IsDlgButtonChecked(hDlg, IDC_LOG_ALL) == BST_CHECKED;
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_INITDIALOG:
        return Prefs_OnInitDialog(hDlg);
    case WM_COMMAND:
        // The low word is the control id; the notification code in the high word is not looked at.
        return Prefs_OnCommand(hDlg, LOWORD(wParam));
    }
    return FALSE;
}
