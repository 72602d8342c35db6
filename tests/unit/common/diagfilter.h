/*
 * diagfilter.h - the two diagnostic filter values ("Diagnostic" and
 * "DiagnosticApps") set for the life of the object; what was there before
 * is put back, or the values are removed again, so that no test program
 * filters the diagnostics of the ones that run after it.
 */
#ifndef DIAGFILTER_H
#define DIAGFILTER_H

#include <windows.h>

/* Puts one of the two values back: dwValue when fHad, else the value is
 * removed again. */
void RestoreDiagValue(const char *pszValue, BOOL fHad, DWORD dwValue);

class DiagFilter {
public:
    DiagFilter(DWORD dwTypes, DWORD dwApps);
    ~DiagFilter();
    DiagFilter(const DiagFilter &) = delete;
    DiagFilter &operator=(const DiagFilter &) = delete;

private:
    BOOL  m_fHadTypes, m_fHadApps;
    DWORD m_dwTypes, m_dwApps;
};

#endif /* DIAGFILTER_H */
