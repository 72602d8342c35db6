/*
 * cappedstore.cpp - a storage and stream that forward to the real ones,
 * except that a stream's writes stop after its room is used up.
 */
#include "cappedstore.h"

namespace {

/* What both wrappers share: the real object they forward to, held until
 * the last reference goes, and a reference count of their own.  Serves()
 * names the interfaces a wrapper answers for besides IUnknown. */
template <class I>
class Forwarder : public I {
public:
    // Only interfaces named by Serves() are granted, and always as the wrapper itself. Other
    // requests are refused rather than passed to the real object, so a caller cannot get past the
    // wrapper by asking for a different interface.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || Serves(riid)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The count is kept in a local because m_cRef no longer exists once the object has deleted
        // itself.
        LONG c = InterlockedDecrement(&m_cRef);
        if (c == 0) {
            m_pReal->Release();
            m_pReal = NULL;
            delete this;
        }
        return (ULONG)c;
    }

protected:
    /* Takes over the caller's reference to pReal. */
    explicit Forwarder(I *pReal) : m_pReal(pReal) {}
    // Virtual, so that "delete this" in Release() destroys the whole derived wrapper; protected,
    // so that callers have to end its life through Release().
    virtual ~Forwarder() {}
    virtual bool Serves(REFIID riid) const = 0;
    I *m_pReal;

private:
    // A new wrapper starts with one reference, which belongs to whoever created it: CreateStream()
    // hands it to its caller, CappedStore keeps it until its destructor.
    LONG m_cRef = 1;
};

class CappedStream final : public Forwarder<IStream> {
public:
    // No AddRef() here: the reference that the real CreateStream() returned passes to this wrapper
    // and is given up in the last Release().
    CappedStream(IStream *pReal, ULONG cbRoom, bool fRefuseRewrite)
        : Forwarder(pReal), m_cbRoom(cbRoom), m_fRefuseRewrite(fRefuseRewrite) {}

    /* ISequentialStream */
    STDMETHODIMP Read(void *pv, ULONG cb, ULONG *pcbRead) override
    {
        return m_pReal->Read(pv, cb, pcbRead);
    }
    /* The room is the stream's greatest size: bytes written over ones
     * already there (the header written again at the commit) need none. */
    STDMETHODIMP Write(const void *pv, ULONG cb, ULONG *pcbWritten) override
    {
        LARGE_INTEGER liZero;
        liZero.QuadPart = 0;
        ULARGE_INTEGER uliPos;
        // A move by zero bytes reports the position without changing it. The real stream stays the
        // only keeper of the position, so Read() and Seek() need no bookkeeping here.
        HRESULT hr = m_pReal->Seek(liZero, STREAM_SEEK_CUR, &uliPos);
        if (FAILED(hr))
            return hr;
        // Only the start of the write counts. With 100 bytes written, a write at 40 is refused
        // before anything reaches the real stream, while one at 100 goes on to the room check. The
        // first write passes, since m_cbHigh is 0.
        if (m_fRefuseRewrite && uliPos.QuadPart < m_cbHigh) {
            if (pcbWritten != NULL)
                *pcbWritten = 0;
            return STG_E_WRITEFAULT;
        }
        // Comparing first keeps the unsigned subtraction from wrapping when the position is at or
        // past the room, and makes the cast lossless. With room 100 and position 90, a write of 30
        // has 10 free: 10 bytes are written and the answer is STG_E_MEDIUMFULL.
        ULONG cbFree = uliPos.QuadPart < m_cbRoom ? m_cbRoom - (ULONG)uliPos.QuadPart : 0;
        ULONG cbNow = cb < cbFree ? cb : cbFree;
        ULONG cbDone = 0;
        // The count goes to a local because the caller may pass NULL for pcbWritten, while the
        // checks below need it in any case.
        hr = cbNow != 0 ? m_pReal->Write(pv, cbNow, &cbDone) : S_OK;
        if (pcbWritten != NULL)
            *pcbWritten = cbDone;
        // The mark only rises: 20 bytes rewritten at position 0 leave a mark of 90 as it is.
        if (uliPos.QuadPart + cbDone > m_cbHigh)
            m_cbHigh = (ULONG)uliPos.QuadPart + cbDone;
        // An error of the real stream is returned as it came, ahead of the answer for a full
        // medium.
        if (FAILED(hr))
            return hr;
        // Measured against the size asked for, not the trimmed one, so a cut write is reported. A
        // write of zero bytes succeeds even when no room is left.
        return cbDone < cb ? STG_E_MEDIUMFULL : S_OK;
    }

    /* IStream */
    STDMETHODIMP Seek(LARGE_INTEGER li, DWORD dwOrigin, ULARGE_INTEGER *pli) override
    {
        return m_pReal->Seek(li, dwOrigin, pli);
    }
    STDMETHODIMP SetSize(ULARGE_INTEGER cb) override { return m_pReal->SetSize(cb); }
    STDMETHODIMP CopyTo(IStream *pstm, ULARGE_INTEGER cb, ULARGE_INTEGER *pcbRead,
                        ULARGE_INTEGER *pcbWritten) override
    {
        return m_pReal->CopyTo(pstm, cb, pcbRead, pcbWritten);
    }
    STDMETHODIMP Commit(DWORD grf) override { return m_pReal->Commit(grf); }
    STDMETHODIMP Revert() override { return m_pReal->Revert(); }
    STDMETHODIMP LockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override
    {
        return m_pReal->LockRegion(o, cb, t);
    }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER o, ULARGE_INTEGER cb, DWORD t) override
    {
        return m_pReal->UnlockRegion(o, cb, t);
    }
    STDMETHODIMP Stat(STATSTG *pstat, DWORD grf) override { return m_pReal->Stat(pstat, grf); }
    STDMETHODIMP Clone(IStream **ppstm) override { return m_pReal->Clone(ppstm); }

private:
    ~CappedStream() {}
    // IStream derives from ISequentialStream, so the same pointer answers for both.
    bool Serves(REFIID riid) const override
    {
        return riid == IID_IStream || riid == IID_ISequentialStream;
    }
    ULONG m_cbRoom;
    bool m_fRefuseRewrite;
    ULONG m_cbHigh = 0;     /* end of what was written */
};

class CappedStorage final : public Forwarder<IStorage> {
public:
    /* The storage stays its owner's: the wrapper holds a reference of its own. */
    CappedStorage(IStorage *pReal, ULONG cbRoom, bool fRefuseRewrite)
        : Forwarder(pReal), m_cbRoom(cbRoom), m_fRefuseRewrite(fRefuseRewrite)
    {
        // Balances the Release() that Forwarder makes when the last reference to the wrapper goes.
        m_pReal->AddRef();
    }

    /* The one place that differs: new streams get the room. */
    STDMETHODIMP CreateStream(const OLECHAR *pwcsName, DWORD grfMode, DWORD r1, DWORD r2,
                              IStream **ppstm) override
    {
        // Each stream created gets the full room for itself; it is not shared among them. On
        // failure the caller receives NULL and the real storage's error.
        IStream *pReal = NULL;
        HRESULT hr = m_pReal->CreateStream(pwcsName, grfMode, r1, r2, &pReal);
        *ppstm = SUCCEEDED(hr) ? new CappedStream(pReal, m_cbRoom, m_fRefuseRewrite) : NULL;
        return hr;
    }
    // A stream opened here is the real one, without a wrapper, so the room does not apply to it.
    STDMETHODIMP OpenStream(const OLECHAR *pwcsName, void *r1, DWORD grfMode, DWORD r2,
                            IStream **ppstm) override
    {
        return m_pReal->OpenStream(pwcsName, r1, grfMode, r2, ppstm);
    }
    STDMETHODIMP CreateStorage(const OLECHAR *pwcsName, DWORD grfMode, DWORD r1, DWORD r2,
                               IStorage **ppstg) override
    {
        return m_pReal->CreateStorage(pwcsName, grfMode, r1, r2, ppstg);
    }
    STDMETHODIMP OpenStorage(const OLECHAR *pwcsName, IStorage *pstgPriority, DWORD grfMode,
                             SNB snbExclude, DWORD r, IStorage **ppstg) override
    {
        return m_pReal->OpenStorage(pwcsName, pstgPriority, grfMode, snbExclude, r, ppstg);
    }
    STDMETHODIMP CopyTo(DWORD ciidExclude, const IID *rgiidExclude, SNB snbExclude,
                        IStorage *pstgDest) override
    {
        return m_pReal->CopyTo(ciidExclude, rgiidExclude, snbExclude, pstgDest);
    }
    STDMETHODIMP MoveElementTo(const OLECHAR *pwcsName, IStorage *pstgDest,
                               const OLECHAR *pwcsNewName, DWORD grfFlags) override
    {
        return m_pReal->MoveElementTo(pwcsName, pstgDest, pwcsNewName, grfFlags);
    }
    STDMETHODIMP Commit(DWORD grf) override { return m_pReal->Commit(grf); }
    STDMETHODIMP Revert() override { return m_pReal->Revert(); }
    STDMETHODIMP EnumElements(DWORD r1, void *r2, DWORD r3, IEnumSTATSTG **ppenum) override
    {
        return m_pReal->EnumElements(r1, r2, r3, ppenum);
    }
    STDMETHODIMP DestroyElement(const OLECHAR *pwcsName) override
    {
        return m_pReal->DestroyElement(pwcsName);
    }
    STDMETHODIMP RenameElement(const OLECHAR *pwcsOld, const OLECHAR *pwcsNew) override
    {
        return m_pReal->RenameElement(pwcsOld, pwcsNew);
    }
    STDMETHODIMP SetElementTimes(const OLECHAR *pwcsName, const FILETIME *pctime,
                                 const FILETIME *patime, const FILETIME *pmtime) override
    {
        return m_pReal->SetElementTimes(pwcsName, pctime, patime, pmtime);
    }
    STDMETHODIMP SetClass(REFCLSID clsid) override { return m_pReal->SetClass(clsid); }
    STDMETHODIMP SetStateBits(DWORD grfStateBits, DWORD grfMask) override
    {
        return m_pReal->SetStateBits(grfStateBits, grfMask);
    }
    STDMETHODIMP Stat(STATSTG *pstatstg, DWORD grf) override { return m_pReal->Stat(pstatstg, grf); }

private:
    ~CappedStorage() {}
    bool Serves(REFIID riid) const override { return riid == IID_IStorage; }
    ULONG m_cbRoom;
    bool m_fRefuseRewrite;
};

}  // namespace

// Works on the owner's pointer itself, so code that reads it afterwards reaches the wrapper. That
// pointer variable must outlive this object, because the destructor writes to it again. A NULL
// storage is left as it is.
CappedStore::CappedStore(IStorage **ppIStorage, ULONG cbRoom, bool fRefuseRewrite)
    : m_ppIStorage(ppIStorage), m_pReal(*ppIStorage), m_pWrapper(NULL)
{
    if (m_pReal != NULL) {
        m_pWrapper = new CappedStorage(m_pReal, cbRoom, fRefuseRewrite);
        *m_ppIStorage = m_pWrapper;
    }
}

CappedStore::~CappedStore()
{
    // The owner's pointer is set back before the wrapper is released, as that release may delete
    // the wrapper. Should someone still hold a reference, the wrapper lives on with its own
    // reference to the real storage.
    if (m_pWrapper != NULL) {
        *m_ppIStorage = m_pReal;
        m_pWrapper->Release();
        m_pWrapper = NULL;
    }
    // Not released: this object never took a reference of its own, and the owner's is still in
    // place.
    m_pReal = NULL;
}
