/* internal.h - what the parts of orvlib share among themselves. */
#ifndef ORVLIB_INTERNAL_H
#define ORVLIB_INTERNAL_H

#include <stdarg.h>
#include <windows.h>

/* diag.cpp */
void  DiagInitProgram(void);
DWORD DiagAppBit(const char *pszExeUpper);
BOOL  DiagPasses(DWORD dwTypeBit, DWORD dwAppBit, DWORD dwDiagnostic, DWORD dwApps);
void  DiagStartFilterWatch(void);
void  DiagSettingWritten(void);
int   DiagCompose(char *pszOut, size_t cchOut, const char *pszProgram,
                  const char *pszType, const char *pszFormat, va_list args);

/* registry.cpp: GetTamRegValue, reporting a value that cannot be read only
 * with fReport. */
BOOL  ReadFamilyValue(const char *pszSubKey, const char *pszValue, void *pBuffer,
                      DWORD cbBuffer, BOOL fReport);

/* module.cpp: directory of a module, with its trailing backslash. */
BOOL  ModuleDirectoryW(HMODULE hModule, WCHAR *pwszDir, size_t cchDir);

#endif
