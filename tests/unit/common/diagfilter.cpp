/*
 * diagfilter.cpp - diagnostic filter values for a test program's run.
 */
#include "diagfilter.h"
#include "orvlib.h"

void RestoreDiagValue(const char *pszValue, BOOL fHad, DWORD dwValue)
{
    if (fHad) {
        SetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dwValue, ORV_REG_NUMBER);
        return;
    }
    /* What a missing value stands for goes through the library first, so
     * the next message follows at once, not only at the library's change
     * report about the removal. */
    DWORD dwDefault = lstrcmpA(pszValue, "Diagnostic") == 0 ? ORV_DIAG_DEFAULT : ORV_APPS_DEFAULT;
    SetTamRegValue(ORV_REG_KEY_ORV32, pszValue, &dwDefault, ORV_REG_NUMBER);
    HKEY hKey = NULL;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ORV_REG_ROOT "\\" ORV_REG_KEY_ORV32, 0,
                      KEY_SET_VALUE, &hKey) == ERROR_SUCCESS) {
        RegDeleteValueA(hKey, pszValue);
        RegCloseKey(hKey);
    }
}

DiagFilter::DiagFilter(DWORD dwTypes, DWORD dwApps)
{
    m_fHadTypes = GetTamRegValue(ORV_REG_KEY_ORV32, "Diagnostic", &m_dwTypes, sizeof(m_dwTypes), NULL);
    m_fHadApps = GetTamRegValue(ORV_REG_KEY_ORV32, "DiagnosticApps", &m_dwApps, sizeof(m_dwApps), NULL);
    SetTamRegValue(ORV_REG_KEY_ORV32, "Diagnostic", &dwTypes, ORV_REG_NUMBER);
    SetTamRegValue(ORV_REG_KEY_ORV32, "DiagnosticApps", &dwApps, ORV_REG_NUMBER);
}

DiagFilter::~DiagFilter()
{
    RestoreDiagValue("Diagnostic", m_fHadTypes, m_dwTypes);
    RestoreDiagValue("DiagnosticApps", m_fHadApps, m_dwApps);
}
