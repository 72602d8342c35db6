/*
 * lockbytes_test.cpp - the queue file's byte layer on its own: reads come
 * from the view where it shows the bytes and from the file beyond it; the
 * view follows writes or is given up; a file cut below the view, a view
 * that cannot be had, a view held to its largest size, and writes that
 * take fewer bytes than asked; the largest view the product itself makes.
 */
#include "harness.h"
#include <algorithm>
#include <string.h>
#include "queue/lockbytes.h"

static std::string Pattern(size_t cb, int nSeed)
{
    std::string s(cb, '\0');
    for (size_t i = 0; i < cb; i++)
        s[i] = (char)((i * 13 + i / 4096 + nSeed) & 0xFF);
    return s;
}

/* The real calls, counted, with what a test puts in their place. */
static struct Calls {
    int nFileReads = 0;
    int nMapTries = 0;
    BOOL fMapFails = FALSE;
    BOOL fMapCopies = FALSE;    /* a view that is a copy made at mapping time */
    DWORD cbWriteMax = 0;       /* 0: writes take all */
    DWORD cbRoomLeft = (DWORD)-1;   /* bytes the medium still takes */
} s_calls;

static BOOL WINAPI CountedReadFile(HANDLE h, LPVOID pv, DWORD cb, LPDWORD pcb, LPOVERLAPPED po)
{
    s_calls.nFileReads++;
    return ReadFile(h, pv, cb, pcb, po);
}

static BOOL WINAPI ShortWriteFile(HANDLE h, LPCVOID pv, DWORD cb, LPDWORD pcb, LPOVERLAPPED po)
{
    if (s_calls.cbWriteMax != 0 && cb > s_calls.cbWriteMax)
        cb = s_calls.cbWriteMax;
    if (cb > s_calls.cbRoomLeft)
        cb = s_calls.cbRoomLeft;
    if (cb == 0) {
        *pcb = 0;
        return TRUE;        /* as a full medium may answer */
    }
    BOOL f = WriteFile(h, pv, cb, pcb, po);
    s_calls.cbRoomLeft -= *pcb;
    return f;
}

static LPVOID WINAPI TestMapView(HANDLE hMapping, DWORD dwAccess, DWORD dwHigh, DWORD dwLow,
                                 SIZE_T cb)
{
    s_calls.nMapTries++;
    if (s_calls.fMapFails)
        return NULL;
    LPVOID pv = MapViewOfFile(hMapping, dwAccess, dwHigh, dwLow, cb);
    if (pv == NULL || !s_calls.fMapCopies)
        return pv;
    void *pCopy = VirtualAlloc(NULL, cb, MEM_COMMIT, PAGE_READWRITE);
    if (pCopy != NULL)
        memcpy(pCopy, pv, cb);
    UnmapViewOfFile(pv);
    return pCopy;
}

static BOOL WINAPI TestUnmapView(LPCVOID pv)
{
    if (s_calls.fMapCopies)
        return VirtualFree((LPVOID)pv, 0, MEM_RELEASE);
    return UnmapViewOfFile(pv);
}

static const STOREFILECALLS s_testCalls = {
    CountedReadFile, ShortWriteFile, TestMapView, TestUnmapView
};

class StoreBytesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        s_calls = Calls();
        strPath = g_strTempDir + "\\bytes.bin";
        DeleteFileA(strPath.c_str());
    }
    void TearDown() override
    {
        if (plb != NULL)
            plb->Release();
        plb = NULL;
        DeleteFileA(strPath.c_str());
    }
    /* A file of cb bytes, opened under the byte layer with the test's calls. */
    void Open(const std::string &strContent, ULONGLONG cbViewMax = 1ull << 40)
    {
        HANDLE h = CreateFileA(strPath.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD cb = 0;
        ASSERT_TRUE(WriteFile(h, strContent.data(), (DWORD)strContent.size(), &cb, NULL));
        CloseHandle(h);
        WCHAR wszPath[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, strPath.c_str(), -1, wszPath, MAX_PATH);
        plb = OpenStoreBytes(wszPath);
        ASSERT_NE(plb, (ILockBytes *)NULL);
        SetStoreBytesCalls(plb, &s_testCalls, cbViewMax);
        strModel = strContent;
    }
    /* Reads cb bytes at ofs and compares them with what was written there. */
    void ExpectRead(ULONGLONG ofs, ULONG cb)
    {
        std::string s(cb, '\0');
        ULONG cbRead = 0;
        ULARGE_INTEGER ul;
        ul.QuadPart = ofs;
        EXPECT_EQ(plb->ReadAt(ul, &s[0], cb, &cbRead), S_OK) << ofs;
        size_t cbWant = ofs >= strModel.size() ? 0 : std::min((size_t)cb, (size_t)(strModel.size() - ofs));
        ASSERT_EQ(cbRead, cbWant) << ofs;
        if (cbWant != 0)
            EXPECT_TRUE(s.compare(0, cbRead, strModel, ofs, cbWant) == 0) << "bytes at " << ofs;
    }
    HRESULT Write(ULONGLONG ofs, const std::string &str, ULONG *pcbWritten = NULL)
    {
        ULONG cb = 0;
        ULARGE_INTEGER ul;
        ul.QuadPart = ofs;
        HRESULT hr = plb->WriteAt(ul, str.data(), (ULONG)str.size(), &cb);
        if (strModel.size() < ofs + cb)
            strModel.resize(ofs + cb, '\0');
        strModel.replace(ofs, cb, str, 0, cb);
        if (pcbWritten != NULL)
            *pcbWritten = cb;
        return hr;
    }
    STOREBYTESINFO Info()
    {
        STOREBYTESINFO si;
        GetStoreBytesInfo(plb, &si);
        return si;
    }
    std::string strPath, strModel;
    ILockBytes *plb = NULL;
};

/* Reads inside the view are served from it, not from the file; a write
 * the view shows is read back at once, and bytes written beyond the view
 * come from the file until the view is made again. */
TEST_F(StoreBytesTest, ViewServesReadsAndFollowsWrites)
{
    Open(Pattern(256 * 1024, 1));
    ExpectRead(1000, 4096);
    STOREBYTESINFO si = Info();
    ASSERT_NE(si.pbView, (const BYTE *)NULL) << "the view was never made";
    EXPECT_EQ(si.cbView, 256u * 1024);
    s_calls.nFileReads = 0;
    for (ULONGLONG ofs : { 0ull, 4096ull, 200000ull, 256ull * 1024 - 512 })
        ExpectRead(ofs, 512);
    EXPECT_EQ(s_calls.nFileReads, 0) << "reads inside the view went to the file";

    ASSERT_EQ(Write(8192, Pattern(3000, 7)), S_OK);
    ExpectRead(8000, 4000);
    EXPECT_FALSE(Info().fNoView);
    ASSERT_EQ(Write(256 * 1024 - 100, Pattern(40000, 9)), S_OK);
    ExpectRead(256 * 1024 - 1000, 30000);
    ASSERT_EQ(Write(400 * 1024, Pattern(5000, 3)), S_OK);   /* far past: the view is made again */
    ExpectRead(400 * 1024 - 10, 6000);
    EXPECT_EQ(Info().cbView, 400u * 1024 + 5000);
    ExpectRead(0, 300000);
}

/* A platform whose view is a copy made at mapping time: the first write
 * the view does not show makes the layer read the file from then on. */
TEST_F(StoreBytesTest, ViewThatDoesNotFollowWritesIsGivenUp)
{
    s_calls.fMapCopies = TRUE;
    Open(Pattern(256 * 1024, 2));
    ExpectRead(0, 100);
    ASSERT_NE(Info().pbView, (const BYTE *)NULL);
    ASSERT_EQ(Write(50000, Pattern(2000, 5)), S_OK);
    ExpectRead(49000, 4000);
    EXPECT_TRUE(Info().fNoView);
    EXPECT_EQ(Info().pbView, (const BYTE *)NULL);
    ASSERT_EQ(Write(600 * 1024, Pattern(100, 5)), S_OK);
    ExpectRead(0, 700 * 1024);
    EXPECT_EQ(Info().pbView, (const BYTE *)NULL);
}

/* The compound-file code may cut the file: the view goes, nothing beyond
 * the new end is read, and what is written after is read back. */
TEST_F(StoreBytesTest, FileCutBelowTheView)
{
    Open(Pattern(256 * 1024, 3));
    ExpectRead(0, 64);
    ASSERT_NE(Info().pbView, (const BYTE *)NULL);
    ULARGE_INTEGER ul;
    ul.QuadPart = 100 * 1024;
    ASSERT_EQ(plb->SetSize(ul), S_OK);
    strModel.resize(100 * 1024);
    EXPECT_LE(Info().cbView, 100u * 1024);
    ExpectRead(150 * 1024, 1000);
    ExpectRead(100 * 1024 - 10, 1000);
    ASSERT_EQ(Write(120 * 1024, Pattern(5000, 4)), S_OK);
    ExpectRead(90 * 1024, 40 * 1024);
    ASSERT_EQ(Write(260 * 1024, Pattern(5000, 6)), S_OK);
    ExpectRead(0, 300 * 1024);
}

/* No view to be had (an address space without room): every read comes
 * from the file, exact, and the next try waits until the file has grown by
 * a sixteenth, not by the least growth alone. */
TEST_F(StoreBytesTest, ViewThatCannotBeHadIsTriedAgainOnlyAfterGrowth)
{
    const ULONG cbStart = 4 * 1024 * 1024;
    s_calls.fMapFails = TRUE;
    Open(Pattern(cbStart, 4));
    for (ULONG ofs = 0; ofs < cbStart; ofs += 512 * 1024)
        ExpectRead(ofs, 8192);
    EXPECT_EQ(s_calls.nMapTries, 1);
    EXPECT_EQ(Info().pbView, (const BYTE *)NULL);
    ASSERT_EQ(Write(cbStart, Pattern(cbStart / 16 - 4096, 8)), S_OK);
    ExpectRead(cbStart - 100, 200);
    EXPECT_EQ(s_calls.nMapTries, 1) << "tried again before a sixteenth of growth";
    ASSERT_EQ(Write(cbStart + cbStart / 16 - 4096, Pattern(8192, 9)), S_OK);
    s_calls.fMapFails = FALSE;
    ExpectRead(cbStart, 300);
    EXPECT_EQ(s_calls.nMapTries, 2);
    EXPECT_NE(Info().pbView, (const BYTE *)NULL);
    ExpectRead(0, cbStart + cbStart / 16 + 4096);
}

/* The view is never larger than its limit; what lies beyond is read from
 * the file, and reading there makes no new view. */
TEST_F(StoreBytesTest, ViewHeldToItsLargestSize)
{
    Open(Pattern(1024 * 1024, 5), 128 * 1024);
    ExpectRead(0, 100);
    EXPECT_EQ(Info().cbView, 128u * 1024);
    ExpectRead(128 * 1024 - 50, 100);
    ExpectRead(900 * 1024, 4096);
    ASSERT_EQ(Write(1024 * 1024, Pattern(512 * 1024, 6)), S_OK);
    ExpectRead(0, 1536 * 1024);
    EXPECT_EQ(s_calls.nMapTries, 1);
    EXPECT_EQ(Info().cbView, 128u * 1024);
}

/* The product's own largest view: a queue file past 128 MB (a sparse file
 * here) is shown up to there and read from the file beyond, so that a
 * 32-bit process keeps its address space for the rest of its work. */
TEST_F(StoreBytesTest, ProductViewStopsAt128MB)
{
    const ULONGLONG cbMax = 128ull * 1024 * 1024, cbFile = cbMax + 32 * 1024 * 1024;
    const std::string strEdge = Pattern(4096, 7), strEnd = Pattern(1000, 8);
    HANDLE h = CreateFileA(strPath.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const struct { ULONGLONG ofs; const std::string *pstr; } aPut[] = {
        { cbMax - 2048, &strEdge }, { cbFile - strEnd.size(), &strEnd },
    };
    for (const auto &put : aPut) {
        LARGE_INTEGER li;
        li.QuadPart = (LONGLONG)put.ofs;
        DWORD cb = 0;
        EXPECT_TRUE(SetFilePointerEx(h, li, NULL, FILE_BEGIN));
        EXPECT_TRUE(WriteFile(h, put.pstr->data(), (DWORD)put.pstr->size(), &cb, NULL));
    }
    CloseHandle(h);
    WCHAR wszPath[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, strPath.c_str(), -1, wszPath, MAX_PATH);
    plb = OpenStoreBytes(wszPath);
    ASSERT_NE(plb, (ILockBytes *)NULL);

    for (const auto &put : aPut) {
        std::string s(put.pstr->size(), '\0');
        ULONG cbRead = 0;
        ULARGE_INTEGER ul;
        ul.QuadPart = put.ofs;
        EXPECT_EQ(plb->ReadAt(ul, &s[0], (ULONG)s.size(), &cbRead), S_OK);
        EXPECT_EQ(cbRead, (ULONG)s.size());
        EXPECT_TRUE(s == *put.pstr) << "bytes at " << put.ofs;
    }
    EXPECT_EQ(Info().cbViewMax, cbMax);
    EXPECT_EQ(Info().cbView, cbMax);
    EXPECT_EQ(Info().cbFile, cbFile);
}

/* A write that takes fewer bytes than asked: the rest follows it; one that
 * takes none (a full medium) ends the write as STG_E_MEDIUMFULL with the
 * bytes that went, never as a success. */
TEST_F(StoreBytesTest, ShortWritesAreCompletedOrReportedFull)
{
    Open(Pattern(1000, 6));
    s_calls.cbWriteMax = 700;
    ULONG cb = 0;
    EXPECT_EQ(Write(500, Pattern(5000, 1), &cb), S_OK);
    EXPECT_EQ(cb, 5000u);
    ExpectRead(0, 6000);

    s_calls.cbRoomLeft = 1500;
    EXPECT_EQ(Write(8000, Pattern(4000, 2), &cb), STG_E_MEDIUMFULL);
    EXPECT_EQ(cb, 1500u);
    ExpectRead(0, 10000);
}
