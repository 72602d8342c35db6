/*
 * lockbytes.h - the queue file's bytes for the compound-file code: read
 * from a mapped view of the file, written straight to the file.
 */
#ifndef LOCKBYTES_H
#define LOCKBYTES_H

#include <objbase.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the compound file wszPath anew (sectors of cbSector bytes where the
 * platform can make them, else 512) and opens its root storage, over a
 * mapped view where one can be had, else by the file's name.  On failure
 * *ppstg is NULL and the result is the failing call's. */
HRESULT CreateStoreFile(const WCHAR *wszPath, DWORD cbSector, IStorage **ppstg);

#ifdef __cplusplus
}
#endif

#endif /* LOCKBYTES_H */
