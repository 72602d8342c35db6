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

/* The file and mapping calls of the byte layer: the real ones unless a test
 * puts its own in their place (a short write, a view that cannot be had or
 * that does not follow the file). */
typedef struct tagSTOREFILECALLS {
    BOOL   (WINAPI *pfnReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL   (WINAPI *pfnWriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    LPVOID (WINAPI *pfnMapViewOfFile)(HANDLE, DWORD, DWORD, DWORD, SIZE_T);
    BOOL   (WINAPI *pfnUnmapViewOfFile)(LPCVOID);
} STOREFILECALLS;

extern const STOREFILECALLS g_RealStoreFileCalls;

/* What the byte layer holds of its file. */
typedef struct tagSTOREBYTESINFO {
    const BYTE *pbView;         /* NULL: no view */
    ULONGLONG   cbView;
    ULONGLONG   cbFile;
    ULONGLONG   cbViewMax;      /* no view is made larger */
    BOOL        fNoView;        /* views were found not to follow writes */
} STOREBYTESINFO;

/* The byte layer over an existing file (the tests' way in; the store goes
 * through CreateStoreFile), its state, and its calls and largest view. */
ILockBytes *OpenStoreBytes(const WCHAR *wszPath);
void GetStoreBytesInfo(ILockBytes *plb, STOREBYTESINFO *pInfo);
void SetStoreBytesCalls(ILockBytes *plb, const STOREFILECALLS *pCalls, ULONGLONG cbViewMax);

#ifdef __cplusplus
}
#endif

#endif /* LOCKBYTES_H */
