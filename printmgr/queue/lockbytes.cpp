/*
 * lockbytes.cpp - the queue file's bytes under the compound-file code.
 *
 * Wine's compound-file code looks for a free directory entry from the first
 * entry on every time it makes a stream, reading the directory sector by
 * sector from the file: with ten thousand entries that is some three
 * hundred file reads, two calls into the system each, for every new job.
 * Here the file is read through a mapped view instead, so those reads are
 * memory copies out of the system's file cache.  Writes still go straight
 * to the file (nothing is held back here), and the view, which the system
 * keeps in step with the file, is made again as the file grows; what lies
 * beyond the view is read from the file.
 *
 * The file stays an ordinary compound file: it is made by the platform with
 * the sector size asked for, then opened again over this object.
 *
 * Written in C style (CINTERFACE): one structure whose first member is the
 * vtable, as the interface's binary layout is.  Every call comes under the
 * queue's store lock, so the object takes no lock of its own.
 */
#define CINTERFACE
#define COBJMACROS
#include <string.h>
#include <objbase.h>
#include "queue/lockbytes.h"

/* The view is made again once the file has grown this far past it (or
 * past the size at a try that failed): a sixteenth of it, at least 64 KB,
 * so that only the newest sectors are read from the file and views are
 * made only now and then. */
#define REMAP_MIN_GROWTH    (64 * 1024)
/* No view is larger: in a 32-bit process a queue of large labels would
 * otherwise take much of the address space for it.  What lies beyond is
 * read from the file. */
#define VIEW_MAX            (128 * 1024 * 1024)

const STOREFILECALLS g_RealStoreFileCalls = {
    ReadFile, WriteFile, MapViewOfFile, UnmapViewOfFile
};

typedef struct tagMAPPEDBYTES {
    ILockBytes  lb;             /* first: the interface pointer */
    LONG        cRef;
    HANDLE      hFile;
    HANDLE      hMapping;
    BYTE       *pbView;
    ULONGLONG   cbView;         /* bytes the view shows, from offset 0 */
    ULONGLONG   cbFile;         /* the file's size as written through here */
    ULONGLONG   cbMapTried;     /* the file's size at the last try to map it */
    ULONGLONG   cbViewMax;
    BOOL        fNoView;        /* views do not follow the file here: read it */
    WCHAR      *pwszName;
    const STOREFILECALLS *pCalls;
} MAPPEDBYTES;

static MAPPEDBYTES *Self(ILockBytes *plb)
{
    return (MAPPEDBYTES *)plb;
}

static void DropView(MAPPEDBYTES *pmb)
{
    /* The fields are cleared first, the size before the address: a thread
     * ended by force in here leaves an object that reads from the file,
     * never from a view that is gone. */
    BYTE *pbView = pmb->pbView;
    HANDLE hMapping = pmb->hMapping;
    pmb->cbView = 0;
    pmb->pbView = NULL;
    pmb->hMapping = NULL;
    if (pbView != NULL)
        pmb->pCalls->pfnUnmapViewOfFile(pbView);
    if (hMapping != NULL)
        CloseHandle(hMapping);
}

static void MakeView(MAPPEDBYTES *pmb)
{
    DropView(pmb);
    pmb->cbMapTried = pmb->cbFile;
    ULONGLONG cbMap = pmb->cbFile < pmb->cbViewMax ? pmb->cbFile : pmb->cbViewMax;
    if (pmb->fNoView || cbMap == 0 || cbMap > (SIZE_T)-1)
        return;
    HANDLE hMapping = CreateFileMappingW(pmb->hFile, NULL, PAGE_READONLY, 0, 0, NULL);
    if (hMapping == NULL)
        return;
    BYTE *pbView = (BYTE *)pmb->pCalls->pfnMapViewOfFile(hMapping, FILE_MAP_READ, 0, 0,
                                                         (SIZE_T)cbMap);
    if (pbView == NULL) {
        CloseHandle(hMapping);
        return;
    }
    /* The address before the size: a thread ended by force between the two
     * leaves a view that is not used, never a size without a view. */
    pmb->hMapping = hMapping;
    pmb->pbView = pbView;
    pmb->cbView = cbMap;
}

static HRESULT STDMETHODCALLTYPE MbQueryInterface(ILockBytes *plb, REFIID riid, void **ppv)
{
    if (ppv == NULL)
        return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ILockBytes)) {
        *ppv = plb;
        InterlockedIncrement(&Self(plb)->cRef);
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE MbAddRef(ILockBytes *plb)
{
    return (ULONG)InterlockedIncrement(&Self(plb)->cRef);
}

static ULONG STDMETHODCALLTYPE MbRelease(ILockBytes *plb)
{
    MAPPEDBYTES *pmb = Self(plb);
    LONG cRef = InterlockedDecrement(&pmb->cRef);
    if (cRef != 0)
        return (ULONG)cRef;
    DropView(pmb);
    if (pmb->hFile != INVALID_HANDLE_VALUE)
        CloseHandle(pmb->hFile);
    pmb->hFile = INVALID_HANDLE_VALUE;
    if (pmb->pwszName != NULL)
        HeapFree(GetProcessHeap(), 0, pmb->pwszName);
    pmb->pwszName = NULL;
    HeapFree(GetProcessHeap(), 0, pmb);
    return 0;
}

/* A read or write at an offset of the file.  The file pointer is set
 * first rather than passing the offset in an OVERLAPPED: under Wine a
 * transfer given an OVERLAPPED also asks the wineserver whether a
 * completion port wants it, one more round trip per sector. */
static BOOL FileTransfer(const MAPPEDBYTES *pmb, ULONGLONG ullOffset, void *pv, DWORD cb,
                         DWORD *pcbDone, BOOL fWrite)
{
    LARGE_INTEGER li;
    li.QuadPart = (LONGLONG)ullOffset;
    *pcbDone = 0;
    if (!SetFilePointerEx(pmb->hFile, li, NULL, FILE_BEGIN))
        return FALSE;
    return fWrite ? pmb->pCalls->pfnWriteFile(pmb->hFile, pv, cb, pcbDone, NULL)
                  : pmb->pCalls->pfnReadFile(pmb->hFile, pv, cb, pcbDone, NULL);
}

/* How many of the cb bytes from ullOffset on the view shows. */
static ULONG InView(const MAPPEDBYTES *pmb, ULONGLONG ullOffset, ULONG cb)
{
    if (pmb->pbView == NULL || ullOffset >= pmb->cbView)
        return 0;
    return ullOffset + cb > pmb->cbView ? (ULONG)(pmb->cbView - ullOffset) : cb;
}

static HRESULT STDMETHODCALLTYPE MbReadAt(ILockBytes *plb, ULARGE_INTEGER ulOffset, void *pv,
                                          ULONG cb, ULONG *pcbRead)
{
    MAPPEDBYTES *pmb = Self(plb);
    ULONGLONG ullOffset = ulOffset.QuadPart;
    ULONG cbDone = 0;

    if (pcbRead != NULL)
        *pcbRead = 0;
    if (pv == NULL)
        return STG_E_INVALIDPOINTER;
    if (ullOffset >= pmb->cbFile || cb == 0)
        return S_OK;
    if (cb > pmb->cbFile - ullOffset)
        cb = (ULONG)(pmb->cbFile - ullOffset);

    if (ullOffset + cb > pmb->cbView && pmb->cbView < pmb->cbViewMax) {
        /* A view that could not be had (a 32-bit address space may have no
         * room for it) is tried again only after the same growth. */
        ULONGLONG cbBase = pmb->cbView > pmb->cbMapTried ? pmb->cbView : pmb->cbMapTried;
        ULONGLONG cbGrowth = cbBase / 16;
        if (cbGrowth < REMAP_MIN_GROWTH)
            cbGrowth = REMAP_MIN_GROWTH;
        if (pmb->cbFile >= cbBase + cbGrowth)
            MakeView(pmb);
    }
    cbDone = InView(pmb, ullOffset, cb);
    if (cbDone != 0)
        memcpy(pv, pmb->pbView + ullOffset, cbDone);
    if (cbDone < cb) {
        DWORD cbRead = 0;
        if (!FileTransfer(pmb, ullOffset + cbDone, (BYTE *)pv + cbDone, cb - cbDone,
                          &cbRead, FALSE)) {
            if (pcbRead != NULL)
                *pcbRead = cbDone;
            return STG_E_READFAULT;
        }
        cbDone += cbRead;
    }
    if (pcbRead != NULL)
        *pcbRead = cbDone;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE MbWriteAt(ILockBytes *plb, ULARGE_INTEGER ulOffset,
                                           const void *pv, ULONG cb, ULONG *pcbWritten)
{
    MAPPEDBYTES *pmb = Self(plb);
    ULONGLONG ullOffset = ulOffset.QuadPart;
    DWORD cbWritten = 0;

    if (pcbWritten != NULL)
        *pcbWritten = 0;
    if (pv == NULL)
        return STG_E_INVALIDPOINTER;
    /* A write may take fewer bytes than asked and still succeed: the rest
     * is written after it, and a write that takes none is a full medium,
     * never a success with a short count. */
    BOOL fOk = TRUE, fFull = FALSE;
    while (fOk && !fFull && cbWritten < cb) {
        DWORD cbPiece = 0;
        fOk = FileTransfer(pmb, ullOffset + cbWritten, (BYTE *)pv + cbWritten, cb - cbWritten,
                           &cbPiece, TRUE);
        cbWritten += cbPiece;
        fFull = fOk && cbPiece == 0;
    }
    if (ullOffset + cbWritten > pmb->cbFile)
        pmb->cbFile = ullOffset + cbWritten;
    if (pcbWritten != NULL)
        *pcbWritten = cbWritten;

    /* The view must show what was just written.  Where a platform's views
     * do not follow writes to the file (a copy made at mapping time), the
     * store would read stale sectors back: from then on it reads the file. */
    ULONG cbMapped = InView(pmb, ullOffset, cbWritten);
    if (cbMapped != 0 && memcmp(pmb->pbView + ullOffset, pv, cbMapped) != 0) {
        pmb->fNoView = TRUE;
        DropView(pmb);
    }
    if (fFull)
        return STG_E_MEDIUMFULL;
    if (!fOk)
        return GetLastError() == ERROR_DISK_FULL ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    return S_OK;
}

/* Writes are not held back here, so there is nothing of this object's own
 * to flush; like the compound file opened by its name, a commit leaves the
 * data in the system's file cache without forcing them to the disk. */
static HRESULT STDMETHODCALLTYPE MbFlush(ILockBytes *)
{
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE MbSetSize(ILockBytes *plb, ULARGE_INTEGER cb)
{
    MAPPEDBYTES *pmb = Self(plb);
    /* A file cannot be cut below a mapped view. */
    if (cb.QuadPart < pmb->cbView) {
        DropView(pmb);
        pmb->cbMapTried = cb.QuadPart;
    }
    LARGE_INTEGER li;
    li.QuadPart = (LONGLONG)cb.QuadPart;
    if (!SetFilePointerEx(pmb->hFile, li, NULL, FILE_BEGIN) || !SetEndOfFile(pmb->hFile))
        return GetLastError() == ERROR_DISK_FULL ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    pmb->cbFile = cb.QuadPart;
    return S_OK;
}

/* The file is held open without sharing, so no region lock is needed; the
 * compound-file code is told that none are offered. */
static HRESULT STDMETHODCALLTYPE MbLockRegion(ILockBytes *, ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return STG_E_INVALIDFUNCTION;
}

static HRESULT STDMETHODCALLTYPE MbStat(ILockBytes *plb, STATSTG *pstat, DWORD grfStatFlag)
{
    MAPPEDBYTES *pmb = Self(plb);
    if (pstat == NULL)
        return STG_E_INVALIDPOINTER;
    ZeroMemory(pstat, sizeof(*pstat));
    pstat->type = STGTY_LOCKBYTES;
    pstat->cbSize.QuadPart = pmb->cbFile;
    pstat->grfMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    pstat->grfLocksSupported = 0;
    GetFileTime(pmb->hFile, &pstat->ctime, &pstat->atime, &pstat->mtime);
    if (!(grfStatFlag & STATFLAG_NONAME) && pmb->pwszName != NULL) {
        size_t cb = (lstrlenW(pmb->pwszName) + 1) * sizeof(WCHAR);
        pstat->pwcsName = (WCHAR *)CoTaskMemAlloc(cb);
        if (pstat->pwcsName == NULL)
            return STG_E_INSUFFICIENTMEMORY;
        memcpy(pstat->pwcsName, pmb->pwszName, cb);
    }
    return S_OK;
}

static ILockBytesVtbl s_vtblMapped = {
    MbQueryInterface, MbAddRef, MbRelease, MbReadAt, MbWriteAt, MbFlush, MbSetSize,
    MbLockRegion, MbLockRegion, MbStat
};

static MAPPEDBYTES *OpenMappedBytes(const WCHAR *wszPath)
{
    MAPPEDBYTES *pmb = (MAPPEDBYTES *)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY,
                                                sizeof(MAPPEDBYTES));
    if (pmb == NULL)
        return NULL;
    pmb->lb.lpVtbl = &s_vtblMapped;
    pmb->cRef = 1;
    pmb->pCalls = &g_RealStoreFileCalls;
    pmb->cbViewMax = VIEW_MAX;
    pmb->hFile = CreateFileW(wszPath, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    size_t cbName = (lstrlenW(wszPath) + 1) * sizeof(WCHAR);
    pmb->pwszName = (WCHAR *)HeapAlloc(GetProcessHeap(), 0, cbName);
    LARGE_INTEGER liSize;
    if (pmb->hFile == INVALID_HANDLE_VALUE || pmb->pwszName == NULL ||
        !GetFileSizeEx(pmb->hFile, &liSize)) {
        MbRelease(&pmb->lb);
        return NULL;
    }
    memcpy(pmb->pwszName, wszPath, cbName);
    pmb->cbFile = (ULONGLONG)liSize.QuadPart;
    return pmb;
}

ILockBytes *OpenStoreBytes(const WCHAR *wszPath)
{
    MAPPEDBYTES *pmb = OpenMappedBytes(wszPath);
    return pmb != NULL ? &pmb->lb : NULL;
}

void GetStoreBytesInfo(ILockBytes *plb, STOREBYTESINFO *pInfo)
{
    const MAPPEDBYTES *pmb = Self(plb);
    pInfo->pbView = pmb->pbView;
    pInfo->cbView = pmb->cbView;
    pInfo->cbFile = pmb->cbFile;
    pInfo->cbViewMax = pmb->cbViewMax;
    pInfo->fNoView = pmb->fNoView;
}

void SetStoreBytesCalls(ILockBytes *plb, const STOREFILECALLS *pCalls, ULONGLONG cbViewMax)
{
    MAPPEDBYTES *pmb = Self(plb);
    DropView(pmb);
    pmb->pCalls = pCalls;
    pmb->cbViewMax = cbViewMax;
    pmb->cbMapTried = 0;
}

HRESULT CreateStoreFile(const WCHAR *wszPath, DWORD cbSector, IStorage **ppstg)
{
    *ppstg = NULL;

    /* The platform makes the file, with the sector size asked for. */
    STGOPTIONS opt;
    ZeroMemory(&opt, sizeof(opt));
    opt.usVersion = 1;
    opt.ulSectorSize = cbSector;
    IStorage *pstg = NULL;
    HRESULT hr = StgCreateStorageEx(wszPath, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE,
                                    STGFMT_DOCFILE, 0, &opt, NULL, IID_IStorage, (void **)&pstg);
    if (hr != S_OK)
        hr = StgCreateDocfile(wszPath, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                              &pstg);
    if (hr != S_OK)
        return hr;
    /* Let go so that the file can be opened again over the view. */
    IStorage_Release(pstg);
    pstg = NULL;

    MAPPEDBYTES *pmb = OpenMappedBytes(wszPath);
    if (pmb != NULL) {
        hr = StgOpenStorageOnILockBytes(&pmb->lb, NULL, STGM_DIRECT | STGM_READWRITE |
                                        STGM_SHARE_EXCLUSIVE, NULL, 0, &pstg);
        /* The storage holds its own reference when it opened. */
        MbRelease(&pmb->lb);
    }
    if (pmb == NULL || hr != S_OK)
        hr = StgOpenStorage(wszPath, NULL, STGM_DIRECT | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                            NULL, 0, &pstg);
    if (hr != S_OK)
        pstg = NULL;
    *ppstg = pstg;
    return hr;
}
