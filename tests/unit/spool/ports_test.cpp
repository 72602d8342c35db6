/*
 * ports_test.cpp - the parallel and network ports on their own, and the
 * factory's choice of class.
 */
#include "harness.h"
#include "ports/parallel.h"
#include "ports/network.h"
#include "ports/serial.h"
#include "ports/usb.h"

// Drives the port classes directly, with no queue between, and judges them by their return values,
// the bytes left in a file and the diagnostic texts counted with DiagCount. Each port gets a
// PortConfig from TestPortConfig that carries the address of a local error status, so that
// variable must outlive the port. Where the destructor's own reports matter, the port lives in an
// inner block and is gone before the counting starts. The last two tests check tables: port type
// to class, and requested baud rate to the rate chosen.
static std::string ReadWholeFile(const char *pszPath)
{
    std::string s;
    // A file that cannot be opened reads as an empty string, so the caller's comparison fails
    // instead of this helper.
    HANDLE h = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return s;
    char ab[4096];
    DWORD cb;
    // A successful read of 0 bytes marks the end of the file. Appending by count keeps zero bytes,
    // which the abort consists of.
    while (ReadFile(h, ab, sizeof(ab), &cb, NULL) && cb != 0)
        s.append(ab, cb);
    CloseHandle(h);
    return s;
}

// The tests expect exact counts of diagnostics, so what an earlier test recorded must be gone
// first.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override { ClearRecords(); }
};

/* A plain file stands in for the LPT device: the class opens whatever name
 * it is given. */
TEST_F(PortTest, ParallelWritesDataAndAbortsWith104Zeros)
{
    const char *pszPath = "spool_lpt.bin";
    // CREATE_ALWAYS empties a file left by an earlier run, since the whole content is compared
    // later. The handle allows no sharing and must be closed before the port opens the same name.
    HANDLE h = CreateFileA(pszPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    DWORD dwErrorStatus = 1;    /* the label error would mean 0x0F elsewhere */
    PortConfig cfg = TestPortConfig(pszPath, PORT_PARALLEL, &dwErrorStatus, 9600);
    {
        ParallelInterface port(&cfg);
        // The odd starting values here and below show whether a call wrote its output: the first
        // open must set 0, the second must leave 777 alone.
        DWORD dwError = 12345;
        ASSERT_TRUE(port.OpenORV(&dwError));
        EXPECT_EQ(dwError, 0u);
        DWORD dwUntouched = 777;
        EXPECT_TRUE(port.OpenORV(&dwUntouched));   /* already open */
        EXPECT_EQ(dwUntouched, 777u);

        DWORD cb = 99;
        EXPECT_TRUE(port.Write("LABEL", 5, &cb));
        EXPECT_EQ(cb, 5u);
        EXPECT_TRUE(port.CheckPrinter());
        BYTE ab[16];
        cb = 99;
        // This port has nothing to read back: the call fails but still sets the count to 0.
        EXPECT_FALSE(port.Read(ab, sizeof(ab), &cb));
        EXPECT_EQ(cb, 0u);
        EXPECT_TRUE(port.AbortLabel());
        port.Close();
        EXPECT_EQ(port.hPort, (HANDLE)NULL);
        // A second Close must do nothing. With the destructor that follows, the closed message may
        // still appear just once.
        port.Close();
    }
    // 109 bytes in all: 5 of label and 104 zeros, the last one zero too although the error status
    // is 1.
    EXPECT_EQ(ReadWholeFile(pszPath), std::string("LABEL") + std::string(104, '\0'));
    EXPECT_EQ(DiagCount("LPT port closed."), 1);
    EXPECT_EQ(DiagCount("ParallelInterface Started. \n"), 1);
    EXPECT_EQ(DiagCount("~ParallelInterface() called\n"), 1);
    DeleteFileA(pszPath);
}

TEST_F(PortTest, ParallelOpenFailureKeepsSystemErrorAndClosesNothing)
{
    DWORD dwErrorStatus = 0;
    // The missing directory makes the system report a path error rather than a missing file.
    PortConfig cfg = TestPortConfig("no_such_dir\\no_such_lpt", PORT_PARALLEL, &dwErrorStatus, 9600);
    {
        ParallelInterface port(&cfg);
        DWORD dwError = 0;
        EXPECT_FALSE(port.OpenORV(&dwError));
        EXPECT_EQ(dwError, (DWORD)ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(port.hPort, (HANDLE)NULL);
    }
    EXPECT_EQ(DiagCount("LPT port closed."), 0);
}

TEST_F(PortTest, NetworkOpenFailureReportsOnceWithErrorZero)
{
    DWORD dwErrorStatus = 0;
    PortConfig cfg = TestPortConfig("\\\\NOSUCHHOST\\nosuchprinter", PORT_NETWORK, &dwErrorStatus, 9600);
    {
        NetworkInterface port(&cfg);
        DWORD dwError = 12345;
        EXPECT_FALSE(port.OpenORV(&dwError));
        // Unlike the parallel port, a failed open here overwrites the 12345 with 0, so the caller
        // gets no system code.
        EXPECT_EQ(dwError, 0u);
        EXPECT_EQ(port.hPrinter, (HANDLE)NULL);
        BYTE ab[16];
        DWORD cb = 99;
        EXPECT_FALSE(port.Read(ab, sizeof(ab), &cb));
        EXPECT_EQ(cb, 0u);
    }
    EXPECT_EQ(DiagCount("NetworkInterface OpenPrinter failed: 0x"), 1);
    EXPECT_EQ(DiagCount("Network port closed."), 0);
}

/* A printer handle the spooler refuses: the first write is reported, every
 * later one (the abort's included) is refused without a spooler call and
 * without a report. */
TEST_F(PortTest, NetworkRefusedWriteLatches)
{
    DWORD dwErrorStatus = 0;
    PortConfig cfg = TestPortConfig("\\\\HOST\\orvtest", PORT_NETWORK, &dwErrorStatus, 9600);
    NetworkInterface port(&cfg);
    // Set directly, without OpenORV, so that Write gets past the missing handle and reaches the
    // spooler with one it does not know.
    port.hPrinter = (HANDLE)(UINT_PTR)0x7FFF0000;
    DWORD cb = 99;
    EXPECT_FALSE(port.Write("ABC", 3, &cb));
    EXPECT_EQ(cb, 0u);
    EXPECT_TRUE(port.fWriteFailed);
    // A marker: a further failing spooler call would replace it.
    SetLastError(0xABCD);
    cb = 99;
    EXPECT_FALSE(port.Write("ABC", 3, &cb));
    EXPECT_EQ(cb, 0u);
    EXPECT_FALSE(port.AbortLabel());
    /* No spooler call was made: the error code set above is untouched. */
    EXPECT_EQ(GetLastError(), 0xABCDu);
    // One report for three refused calls: two writes and the abort.
    EXPECT_EQ(DiagCount("NetworkInterface WritePrinter failed: 0x"), 1);
    port.hPrinter = NULL;       /* nothing of the spooler's to close */
}

template <class T> static bool IsA(PrinterInterface *pif)
{
    // A null pointer gives false, so a factory that returns nothing fails the row instead of
    // crashing it.
    return dynamic_cast<T *>(pif) != nullptr;
}

/* What a row checks beyond the class: the settings the object keeps, the
 * handle it starts without. */
static void KeepsItsOwnSettings(PrinterInterface *pif, const DWORD *pdwErrorStatus)
{
    // The cast is unchecked; the caller runs this only after the class test has passed. The name
    // is compared by content, the error status by address, as the port must refer to the caller's
    // variable.
    EXPECT_STREQ(((NetworkInterface *)pif)->cfg.szPortName, "\\\\HOST\\orvtest");
    EXPECT_EQ(((NetworkInterface *)pif)->cfg.pdwErrorStatus, pdwErrorStatus);
}

static void StartsWithoutHandle(PrinterInterface *pif, const DWORD *)
{
    EXPECT_EQ(((SerialInterface *)pif)->hComm, (HANDLE)NULL);
}

TEST_F(PortTest, FactoryPicksTheClassOfThePortType)
{
    struct Case {
        const char *pszName;
        int   nPortType;
        bool  (*pfnIsClass)(PrinterInterface *);   /* NULL: no object at all */
        bool  fQuietDelete;     /* deleting the never-opened object closes nothing */
        void  (*pfnMore)(PrinterInterface *, const DWORD *pdwErrorStatus);
    } aCases[] = {
        { "LPT1",              PORT_PARALLEL, IsA<ParallelInterface>, true,  NULL },
        { "\\\\HOST\\orvtest", PORT_NETWORK, IsA<NetworkInterface>, true,  KeepsItsOwnSettings },
        /* the USB port closes even when never opened */
        { "USB001",            PORT_USB,      IsA<UsbInterface>,      false, NULL },
        { "COM2",              PORT_SERIAL,   IsA<SerialInterface>,   true,  StartsWithoutHandle },
        { "XYZ",               PORT_INVALID,  NULL,                   true,  NULL },
    };
    for (const Case &c : aCases) {
        SCOPED_TRACE(c.pszName);
        ClearRecords();
        DWORD dwErrorStatus = 0;
        PortConfig cfg = TestPortConfig(c.pszName, c.nPortType, &dwErrorStatus, 9600);
        PrinterInterface *pif = CreatePrinterInterface(&cfg);
        // Only the invalid type expects no object, so there is nothing to delete.
        if (c.pfnIsClass == NULL) {
            EXPECT_EQ(pif, nullptr);
            continue;
        }
        // Kept in a variable because the row's further checks cast without testing and must be
        // skipped for a wrong class.
        bool fClass = c.pfnIsClass(pif);
        EXPECT_TRUE(fClass);
        if (fClass && c.pfnMore != NULL)
            c.pfnMore(pif, &dwErrorStatus);
        delete pif;
        if (c.fQuietDelete) {
            EXPECT_EQ(DiagCount("port closed."), 0);
        }
    }
    // Outside a FakePorts object the factory pointer must name the real function.
    EXPECT_EQ(g_pfnCreatePrinterInterface, &CreatePrinterInterface);
}

TEST(BaudRate, RequestLimitedByPrinterType)
{
    // Types 1 and 4 get at most 9600, 8 and 15 at most 38400, 16, 32 and 1024 at most 57600; 64
    // and -1 fall back to 9600. A rate that is not offered gives the type's highest, not the
    // nearest: 4800 on type 8 becomes 38400, and 0 on type 16 becomes 57600.
    struct { DWORD dwReq; int nType; DWORD dwWant; } aCases[] = {
        { 9600, 1, 9600 },     { 9600, 1024, 9600 },
        { 19200, 4, 9600 },    { 19200, 8, 19200 },  { 38400, 16, 38400 },
        { 57600, 4, 9600 },    { 57600, 8, 38400 },  { 57600, 15, 38400 },
        { 57600, 16, 57600 },  { 57600, 1024, 57600 },
        { 4800, 8, 38400 },    { 0, 16, 57600 },     { 115200, 32, 57600 },
        { 115200, 64, 9600 },  { 2400, 1, 9600 },    { 57600, -1, 9600 },
    };
    for (const auto &c : aCases)
        EXPECT_EQ(ChooseBaudRate(c.dwReq, c.nType), c.dwWant)
            << c.dwReq << " on type " << c.nType;
}
