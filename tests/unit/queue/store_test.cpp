/*
 * store_test.cpp - the queue file: entry streams written and read back,
 * replaced on reuse, abandoned, the failing header rewrite, the temporary
 * path, and one storage used by two threads at once.
 */
#include "harness.h"
#include <algorithm>
#include <atomic>
#include <string.h>

static std::string MakeData(int nSeed, size_t cb)
{
    std::string s(cb, '\0');
    for (size_t i = 0; i < cb; i++)
        s[i] = (char)((i * 31 + nSeed * 7) & 0xFF);     /* zeros included */
    return s;
}

/* Reads an entry back as the queue thread does. */
static BOOL ReadEntry(Queue *pq, int nEntry, LABELHEADER *plh, std::string *pstrData)
{
    if (!pq->OpenQueueEntry(nEntry, plh)) {
        pq->CloseQueueEntry();
        return FALSE;
    }
    std::string s(plh->cbRecSize, '\0');
    DWORD cb = plh->cbRecSize ? pq->ReadQueue(&s[0], plh->cbRecSize) : 0;
    pq->CloseQueueEntry();
    s.resize(cb);
    *pstrData = s;
    return cb == plh->cbRecSize;
}

/* The streams of a closed queue file, by name, with their sizes.  The only
 * other elements are the empty storages that keep the file's directory tree
 * shallow, named by a number and a colon ("000:"). */
static std::vector<std::pair<std::wstring, ULONGLONG>> FileStreams(int nSlot)
{
    std::vector<std::pair<std::wstring, ULONGLONG>> a;
    std::string strPath = QueueFilePath(nSlot);
    WCHAR wszPath[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, strPath.c_str(), -1, wszPath, MAX_PATH);
    IStorage *pstg = NULL;
    HRESULT hr = StgOpenStorage(wszPath, NULL, STGM_READ | STGM_SHARE_EXCLUSIVE, NULL, 0, &pstg);
    EXPECT_EQ(hr, S_OK) << strPath;
    if (hr != S_OK)
        return a;
    IEnumSTATSTG *penum = NULL;
    if (pstg->EnumElements(0, NULL, 0, &penum) == S_OK) {
        STATSTG st;
        while (penum->Next(1, &st, NULL) == S_OK) {
            std::wstring strName = st.pwcsName;
            CoTaskMemFree(st.pwcsName);
            if (st.type == STGTY_STORAGE) {
                EXPECT_EQ(strName.back(), L':');
                IStorage *pKey = NULL;
                IEnumSTATSTG *pInner = NULL;
                EXPECT_EQ(pstg->OpenStorage(strName.c_str(), NULL, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                            NULL, 0, &pKey), S_OK);
                if (pKey != NULL && pKey->EnumElements(0, NULL, 0, &pInner) == S_OK) {
                    STATSTG stInner;
                    EXPECT_NE(pInner->Next(1, &stInner, NULL), S_OK) << "key not empty";
                    pInner->Release();
                }
                if (pKey != NULL)
                    pKey->Release();
                continue;
            }
            EXPECT_EQ(st.type, (DWORD)STGTY_STREAM);
            a.push_back({ strName, st.cbSize.QuadPart });
        }
        penum->Release();
    }
    pstg->Release();
    return a;
}

TEST_F(QueueTest, EntryRoundTripAndFile)
{
    Queue *pq = MakeQueue();
    LABELHEADER lh;
    FillHeader(&lh, "", 3);
    /* Texts that fill their fields exactly keep every character; longer
     * ones are cut as the intake cuts them. */
    std::string strJob(51, 'J'), strExtra(19, 'X'), strDesc(70, 'D');
    CopyField(lh.szJobName, sizeof(lh.szJobName), strJob.c_str(), (size_t)-1);
    CopyField(lh.szExtra, sizeof(lh.szExtra), (strExtra + "tail").c_str(), (size_t)-1);
    CopyField(lh.szLabelDesc, sizeof(lh.szLabelDesc), strDesc.c_str(), (size_t)-1);
    lh.dwHandshake = 2;
    std::string strData = MakeData(1, 5000);

    ASSERT_TRUE(pq->NewQueueEntry(&lh));
    EXPECT_EQ(pq->nWriteEntry, 1);
    EXPECT_EQ(pq->pQueueList[1].wStatus, QE_RECEIVING);
    EXPECT_EQ(pq->WriteQueue(strData.data(), (DWORD)strData.size()), 5000u);
    ASSERT_TRUE(pq->CommitQueueEntry(&lh));
    EXPECT_EQ(lh.cbRecSize, 5000u);
    EXPECT_EQ(pq->pIStreamWrite, (IStream *)NULL);
    EXPECT_EQ(pq->pQueueList[1].wStatus, QE_QUEUED);

    LABELHEADER lhRead;
    std::string strRead;
    ASSERT_TRUE(ReadEntry(pq, 1, &lhRead, &strRead));
    EXPECT_EQ(std::string(lhRead.szJobName), strJob);
    EXPECT_EQ(std::string(lhRead.szExtra), strExtra);
    EXPECT_EQ(std::string(lhRead.szLabelDesc), strDesc.substr(0, 63));
    EXPECT_EQ(lhRead.dwBaudRate, 9600u);
    EXPECT_EQ(lhRead.dwHandshake, 2);
    EXPECT_EQ(lhRead.nCopies, 3u);
    EXPECT_EQ(lhRead.cbRecSize, 5000u);
    EXPECT_TRUE(strRead == strData) << "data not byte-exact";

    DestroyQueue(pq);
    auto aStreams = FileStreams(0);
    ASSERT_EQ(aStreams.size(), 1u);
    EXPECT_EQ(aStreams[0].first, std::wstring(L"0001"));
    EXPECT_EQ(aStreams[0].second, (ULONGLONG)(sizeof(LABELHEADER) + 5000));
}

TEST_F(QueueTest, StreamNames)
{
    static const struct { int n; const WCHAR *pwsz; } aCases[] = {
        { 1, L"0001" }, { 99, L"0099" }, { 9999, L"9999" }, { 65535, L"65535" },
    };
    for (const auto &c : aCases) {
        WCHAR wsz[20];
        EXPECT_EQ(std::wstring(Queue::GetEntryStreamName(wsz, c.n)), std::wstring(c.pwsz));
    }
}

TEST_F(QueueTest, ReusedNumberReplacesItsStream)
{
    Queue *pq = MakeQueue();
    Submit(pq, "old", 1, MakeData(2, 3000));
    ASSERT_TRUE(pq->DeleteEntry(1));
    pq->nNextEntry = pq->nQueueListSize;     /* fresh numbers used up */
    std::string strNew = MakeData(3, 40);
    ASSERT_EQ(Submit(pq, "new", 1, strNew), 1);

    LABELHEADER lh;
    std::string strRead;
    ASSERT_TRUE(ReadEntry(pq, 1, &lh, &strRead));
    EXPECT_STREQ(lh.szJobName, "new");
    EXPECT_TRUE(strRead == strNew);
    DestroyQueue(pq);
    auto aStreams = FileStreams(0);
    ASSERT_EQ(aStreams.size(), 1u);
    EXPECT_EQ(aStreams[0].second, (ULONGLONG)(sizeof(LABELHEADER) + 40));
}

TEST_F(QueueTest, CallingOrderIsEnforced)
{
    Queue *pq = MakeQueue();
    LABELHEADER lh, lhRead;
    FillHeader(&lh, "one", 1);
    ASSERT_TRUE(pq->NewQueueEntry(&lh));
    EXPECT_FALSE(pq->NewQueueEntry(&lh)) << "second entry while one is written";
    EXPECT_TRUE(pq->CommitQueueEntry(&lh));

    EXPECT_EQ(pq->ReadQueue(&lhRead, 1), 0u);
    EXPECT_FALSE(pq->CloseQueueEntry());
    ASSERT_TRUE(pq->OpenQueueEntry(1, &lhRead));
    EXPECT_FALSE(pq->OpenQueueEntry(1, &lhRead)) << "second entry open for reading";
    EXPECT_TRUE(pq->CloseQueueEntry());
    EXPECT_FALSE(pq->OpenQueueEntry(2, &lhRead)) << "no such stream";
    EXPECT_EQ(pq->pIStreamRead, (IStream *)NULL);
    EXPECT_EQ(pq->WriteQueue("x", 1), 0u) << "no entry being written";
}

TEST_F(QueueTest, AbandonedEntryLosesItsStreamKeepsItsRow)
{
    Queue *pq = MakeQueue();
    LABELHEADER lh;
    FillHeader(&lh, "abandoned", 1);
    ASSERT_TRUE(pq->NewQueueEntry(&lh));
    pq->WriteQueue("abc", 3);
    EXPECT_TRUE(pq->CommitQueueEntry(NULL));
    EXPECT_EQ(pq->pIStreamWrite, (IStream *)NULL);
    EXPECT_EQ(pq->pQueueList[1].wStatus, QE_RECEIVING);
    EXPECT_FALSE(pq->OpenQueueEntry(1, &lh));
    EXPECT_EQ(ListRows(pq).size(), 1u);
    /* The next entry can be written. */
    EXPECT_EQ(Submit(pq, "next", 1), 2);
}

/* A write stream whose seek fails, to see the failing header rewrite. */
class SeekFailingStream : public IStream {
public:
    ULONG cRef = 1, cCommits = 0;
    STDMETHODIMP QueryInterface(REFIID, void **ppv) override { *ppv = NULL; return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return ++cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --cRef; }
    STDMETHODIMP Read(void *, ULONG, ULONG *) override { return E_FAIL; }
    STDMETHODIMP Write(const void *, ULONG, ULONG *) override { return E_FAIL; }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER *) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_FAIL; }
    STDMETHODIMP CopyTo(IStream *, ULARGE_INTEGER, ULARGE_INTEGER *, ULARGE_INTEGER *) override { return E_FAIL; }
    STDMETHODIMP Commit(DWORD) override { cCommits++; return S_OK; }
    STDMETHODIMP Revert() override { return E_FAIL; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_FAIL; }
    STDMETHODIMP Stat(STATSTG *, DWORD) override { return E_FAIL; }
    STDMETHODIMP Clone(IStream **) override { return E_FAIL; }
};

/* The header written again at the commit carries the data's length: an
 * entry whose rewrite fails is not queued with the first header's length of
 * 0 (it would show printed with nothing sent); it goes, with its stream and
 * its row, and the spooler is not woken. */
TEST_F(QueueTest, FailedHeaderRewriteLeavesNothingQueued)
{
    Queue *pq = MakeQueue();
    FakeSpooler fake(pq);
    pq->pSpooler = fake.p;
    LABELHEADER lh;
    FillHeader(&lh, "rewrite fails", 2);
    ASSERT_TRUE(pq->NewQueueEntry(&lh));
    std::string strData = MakeData(4, 100);
    pq->WriteQueue(strData.data(), (DWORD)strData.size());

    /* Swap in the failing stream; close the real one (header as first
     * written, data behind it). */
    IStream *pReal = pq->pIStreamWrite;
    SeekFailingStream failing;
    pq->pIStreamWrite = &failing;
    pReal->Release();

    EXPECT_FALSE(pq->CommitQueueEntry(&lh));
    EXPECT_EQ(failing.cCommits, 0u) << "a stream without its header committed";
    EXPECT_EQ(failing.cRef, 0u) << "stream released";
    EXPECT_EQ(pq->pIStreamWrite, (IStream *)NULL);
    EXPECT_NE(pq->pQueueList[1].wStatus, QE_QUEUED);
    EXPECT_EQ(pq->wActiveHead, 0) << "the entry is still on the active list";
    EXPECT_EQ(fake.Released(), 0) << "the spooler was woken for it";
    EXPECT_EQ(ListRows(pq).size(), 0u) << "its row stays";
    pq->pSpooler = NULL;

    LABELHEADER lhRead;
    EXPECT_FALSE(pq->OpenQueueEntry(1, &lhRead)) << "its stream stays";
    pq->CloseQueueEntry();
    /* The next entry is written and queued as usual. */
    EXPECT_EQ(Submit(pq, "next", 1), 2);
    EXPECT_EQ(pq->pQueueList[2].wStatus, QE_QUEUED);
}

TEST_F(QueueTest, TemporaryDirectoryPath)
{
    /* A trailing backslash gets no second one. */
    std::string strWithSlash = g_strTempDir + "\\";
    SetEnvironmentVariableA("TMP", strWithSlash.c_str());
    Queue *pq = MakeQueue("COM9", 1, 1);
    EXPECT_NE(pq->pIStorage, (IStorage *)NULL);
    EXPECT_NE(GetFileAttributesA(QueueFilePath(1).c_str()), INVALID_FILE_ATTRIBUTES);
    DestroyQueue(pq);

    /* A directory whose file path just fits 255 characters is used. */
    std::string strFits = g_strTempDir + "\\";
    strFits += std::string(244 - strFits.size(), 'f');
    ASSERT_TRUE(CreateDirectoryA(strFits.c_str(), NULL));
    SetEnvironmentVariableA("TMP", strFits.c_str());
    pq = MakeQueue("COM9", 1, 2);
    EXPECT_NE(pq->pIStorage, (IStorage *)NULL);
    DestroyQueue(pq);
    std::string strFile = strFits + "\\QUEUE2.ORV";
    EXPECT_EQ(strFile.size(), 255u);
    EXPECT_TRUE(DeleteFileA(strFile.c_str()));
    RemoveDirectoryA(strFits.c_str());

    /* One character more, or a path that does not fit the buffer at all:
     * no file, no cut path, a diagnostic. */
    static const size_t acchDir[] = { 245, 255, 300 };
    for (size_t cch : acchDir) {
        std::string strLong = g_strTempDir + "\\";
        strLong += std::string(cch - strLong.size(), 'd');
        SetEnvironmentVariableA("TMP", strLong.c_str());
        ClearDiag();
        pq = BareQueue("COM9", 1);
        EXPECT_FALSE(pq->CreateQueue(2)) << cch;
        EXPECT_EQ(pq->pIStorage, (IStorage *)NULL);
        EXPECT_TRUE(DiagContains("Can't create queue -- temporary path")) << cch;
        HWND hwndList = pq->hwndList;
        delete pq;
        DestroyWindow(hwndList);
    }
    SetEnvironmentVariableA("TMP", g_strTempDir.c_str());
}

/* Main thread writes entries while a second thread reads those already
 * committed, on the same root storage. */
struct ReaderState {
    Queue *pq;
    int nEntries;
    std::atomic<int> nCommitted{ 0 };
    std::atomic<int> nFailed{ 0 };
    std::atomic<int> nRead{ 0 };
};

static DWORD WINAPI ReaderThread(LPVOID pv)
{
    ReaderState *prs = (ReaderState *)pv;
    DWORD dwStart = GetTickCount();
    while (prs->nRead < prs->nEntries && GetTickCount() - dwStart < 240000) {
        int n = prs->nRead + 1;
        if (n > prs->nCommitted) {
            Sleep(0);
            continue;
        }
        LABELHEADER lh;
        std::string strData;
        if (!ReadEntry(prs->pq, n, &lh, &strData) || strData != MakeData(n, 64 + n % 900))
            prs->nFailed++;
        prs->nRead++;
    }
    return 0;
}

TEST_F(QueueTest, WriterAndReaderThreadsShareTheStore)
{
    Queue *pq = MakeQueue();
    ShowWindow(pq->hwndList, SW_HIDE);
    ReaderState rs;
    rs.pq = pq;
    rs.nEntries = 3000;
    HANDLE hThread = CreateThread(NULL, 0, ReaderThread, &rs, 0, NULL);
    ASSERT_NE(hThread, (HANDLE)NULL);
    int nWriteFailed = 0;
    for (int n = 1; n <= rs.nEntries; n++) {
        LABELHEADER lh;
        FillHeader(&lh, "concurrent", 1);
        std::string strData = MakeData(n, 64 + n % 900);
        if (!pq->NewQueueEntry(&lh) || pq->nWriteEntry != n ||
            pq->WriteQueue(strData.data(), (DWORD)strData.size()) != strData.size() ||
            !pq->CommitQueueEntry(&lh))
            nWriteFailed++;
        rs.nCommitted = n;
    }
    EXPECT_EQ(WaitForSingleObject(hThread, 250000), WAIT_OBJECT_0);
    CloseHandle(hThread);
    EXPECT_EQ(nWriteFailed, 0);
    EXPECT_EQ(rs.nRead.load(), rs.nEntries);
    EXPECT_EQ(rs.nFailed.load(), 0);
    EXPECT_EQ(pq->nQueueListSize, 3100);
}

/* A worker that takes the store lock, or waits for it, and then stays in
 * the store call, as one blocked there until it is ended by force. */
struct StoreHolder {
    Queue *pq;
    HANDLE hevNever;
};

static DWORD WINAPI HoldStoreForEver(LPVOID pv)
{
    StoreHolder *ph = (StoreHolder *)pv;
    ph->pq->LockStore();
    WaitForSingleObject(ph->hevNever, INFINITE);
    ph->pq->UnlockStore();
    return 0;
}

static BOOL IsStoreWaiter(Queue *pq, DWORD idThread)
{
    for (int i = 0; i < STORE_WAITER_SLOTS; i++)
        if (pq->alStoreWaiters[i] == (LONG)idThread)
            return TRUE;
    return FALSE;
}

/* A worker ended by force inside the store lock, as its owner or as a
 * waiter: the stop that ended it gives up its hold, so no id is left in the
 * lock for a later thread with the same id to seem to hold, and the next
 * store calls go through. */
TEST_F(QueueTest, WorkerEndedByForceInsideTheStoreLockLeavesItFree)
{
    for (BOOL fOwner : { TRUE, FALSE }) {
        SCOPED_TRACE(fOwner ? "owner" : "waiter");
        Queue *pq = MakeQueue();
        StoreHolder h = { pq, CreateEventA(NULL, TRUE, FALSE, NULL) };
        if (!fOwner)
            pq->LockStore();
        DWORD idThread = 0;
        HANDLE hThread = CreateThread(NULL, 0, HoldStoreForEver, &h, 0, &idThread);
        ASSERT_NE(hThread, (HANDLE)NULL);
        DWORD dwStart = GetTickCount();
        while ((fOwner ? pq->lStoreOwner != (LONG)idThread : !IsStoreWaiter(pq, idThread)) &&
               GetTickCount() - dwStart < 60000)
            Sleep(10);
        ASSERT_TRUE(fOwner ? pq->lStoreOwner == (LONG)idThread : IsStoreWaiter(pq, idThread));

        StopWorker(pq, &hThread, &idThread, "Timeout waiting for test worker\n");
        EXPECT_EQ(hThread, (HANDLE)NULL);
        if (!fOwner)
            pq->UnlockStore();
        EXPECT_FALSE(pq->StoreHasWaiters()) << "a waiter gone by force still counted";
        if (pq->lStoreOwner != 0) {
            /* Any store call would now wait for ever (and the queue's
             * destructor with it): freed here so that the run goes on. */
            ADD_FAILURE() << "the lock is still owned by the ended worker";
            pq->lStoreOwner = 0;
        }

        ASSERT_EQ(Submit(pq, "after the forced end", 1, "data"), 1);
        LABELHEADER lh;
        std::string strData;
        EXPECT_TRUE(ReadEntry(pq, 1, &lh, &strData));
        EXPECT_EQ(strData, "data");
        CloseHandle(h.hevNever);
        DestroyQueue(pq);
        ClearDiag();
    }
}

/* Without the event its waiters sleep on, the store lock could only poll:
 * such a queue is refused when it is created. */
TEST_F(QueueTest, QueueWithoutStoreEventIsRefused)
{
    Queue *pq = BareQueue("COM9", 1);
    CloseHandle(pq->hevStoreFree);
    pq->hevStoreFree = NULL;
    EXPECT_FALSE(pq->CreateQueue(0));
    EXPECT_EQ(DiagCount("Can't create queue -- no store event for COM9"), 1);
    EXPECT_EQ(pq->pIStorage, (IStorage *)NULL);
    HWND hwndList = pq->hwndList;
    delete pq;
    if (hwndList != NULL)
        DestroyWindow(hwndList);
}

/* The depth of the deepest element below the root storage of a closed queue
 * file, read from the file's own directory sectors (the tree's shape is not
 * visible through IStorage). */
static int DirectoryDepth(int nSlot)
{
    HANDLE h = CreateFileA(QueueFilePath(nSlot).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    DWORD cbHigh = 0, cbFile = GetFileSize(h, &cbHigh);
    std::string f(cbFile, '\0');
    DWORD cbRead = 0;
    ReadFile(h, &f[0], cbFile, &cbRead, NULL);
    CloseHandle(h);
    auto Dword = [&](size_t ofs) { DWORD dw = 0; if (ofs + 4 <= f.size()) memcpy(&dw, &f[ofs], 4); return dw; };
    size_t cbSector = (size_t)1 << (BYTE)f[0x1E];
    auto Sector = [&](DWORD n) { return ((size_t)n + 1) * cbSector; };
    /* The FAT sectors named in the header (enough for a test's file). */
    std::vector<DWORD> aFat;
    for (int i = 0; i < 109; i++) {
        DWORD nFatSector = Dword(0x4C + 4 * i);
        if (nFatSector >= 0xFFFFFFFA)
            break;
        for (size_t j = 0; j < cbSector / 4; j++)
            aFat.push_back(Dword(Sector(nFatSector) + 4 * j));
    }
    std::vector<std::string> aEntries;
    for (DWORD n = Dword(0x30); n < aFat.size() && aEntries.size() < 1000000; n = aFat[n])
        for (size_t ofs = 0; ofs < cbSector; ofs += 128)
            aEntries.push_back(f.substr(Sector(n) + ofs, 128));
    if (aEntries.empty())
        return -1;
    auto Link = [&](DWORD i, size_t ofs) { DWORD dw; memcpy(&dw, &aEntries[i][ofs], 4); return dw; };
    int nDeepest = 0;
    std::vector<std::pair<DWORD, int>> aStack = { { Link(0, 0x4C), 1 } };
    while (!aStack.empty()) {
        auto [i, nDepth] = aStack.back();
        aStack.pop_back();
        if (i >= aEntries.size())
            continue;
        nDeepest = std::max(nDeepest, nDepth);
        aStack.push_back({ Link(i, 0x44), nDepth + 1 });
        aStack.push_back({ Link(i, 0x48), nDepth + 1 });
    }
    return nDeepest;
}

/* Entries arrive in name order; the queue file's directory tree must not
 * grow into a chain as long as the queue (every new or opened stream walks
 * it), however long the queue gets; and every entry is still there. */
TEST_F(QueueTest, DirectoryStaysShallowAsTheQueueGrows)
{
    const int nEntries = 400;
    Queue *pq = MakeQueue();
    for (int n = 1; n <= nEntries; n++)
        ASSERT_EQ(Submit(pq, "deep", 0, MakeData(n, 40)), n);
    LABELHEADER lh;
    std::string strData;
    for (int n : { 1, 2, 10, nEntries / 2, nEntries })
        EXPECT_TRUE(ReadEntry(pq, n, &lh, &strData) && strData == MakeData(n, 40)) << n;
    DestroyQueue(pq);
    EXPECT_EQ(FileStreams(0).size(), (size_t)nEntries);
    int nDepth = DirectoryDepth(0);
    EXPECT_GT(nDepth, 0);
    /* The split keys' ten levels and a tail of at most ten entries, with room. */
    EXPECT_LE(nDepth, 32);
}

/* The store reads its file through a view that is made again as the file
 * grows, and writes past it to the file: every entry must read back exact
 * while the file grows past many views (small entries in the mini stream
 * and large ones in sectors of their own, read between the writes), and the
 * closed file is still a compound file of 4096-byte sectors that the
 * platform opens by its name, every stream in it at its size. */
TEST_F(QueueTest, EntriesReadBackExactWhileTheFileGrows)
{
    const int nEntries = 240;
    Queue *pq = MakeQueue();
    auto cbOf = [](int n) { return (size_t)(n % 3 == 0 ? 9000 + n : 50 + n); };
    LABELHEADER lh;
    std::string strData;
    for (int n = 1; n <= nEntries; n++) {
        ASSERT_EQ(Submit(pq, "grow", 0, MakeData(n, cbOf(n))), n);
        int nBack = n / 2 + 1;
        ASSERT_TRUE(ReadEntry(pq, nBack, &lh, &strData)) << n;
        ASSERT_TRUE(strData == MakeData(nBack, cbOf(nBack))) << "entry " << nBack << " at " << n;
    }
    for (int n = 1; n <= nEntries; n++)
        ASSERT_TRUE(ReadEntry(pq, n, &lh, &strData) && strData == MakeData(n, cbOf(n))) << n;
    DestroyQueue(pq);

    auto aStreams = FileStreams(0);
    ASSERT_EQ(aStreams.size(), (size_t)nEntries);
    for (auto &s : aStreams) {
        int n = _wtoi(s.first.c_str());
        EXPECT_EQ(s.second, (ULONGLONG)(sizeof(LABELHEADER) + cbOf(n))) << n;
    }
    /* The header's sector shift (offset 30): 12, 4096-byte sectors. */
    FILE *pf = fopen(QueueFilePath(0).c_str(), "rb");
    ASSERT_TRUE(pf != NULL);
    BYTE abHead[32] = { 0 };
    EXPECT_EQ(fread(abHead, 1, sizeof(abHead), pf), sizeof(abHead));
    fclose(pf);
    EXPECT_EQ(abHead[30] | (abHead[31] << 8), 12);
}
