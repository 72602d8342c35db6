/*
 * usb_test.cpp - the USB port on pipes of the test's own.  The board is a
 * pair of named pipes whose client ends stand in for the support library's
 * output and input pipes; it answers a status request with a chosen number
 * of bytes on the other pipe, as the emulated printer does.  A pipe has no
 * read time-out, so the board always answers: no read is left waiting.
 * (The library's own finding of a printer is tested with the library, and
 * the whole road through the real programs in the system tests.)
 */
#include "harness.h"
#include "devices.h"
#include "locked.h"
#include "ports/usb.h"
#include <memory>

namespace {

const char szUsbKey[] = ORV_REG_KEY_USB;
const std::string strRequest("\x01\x00\x00", 3);

/* No USB setting: the library looks for a printer by enumeration. */
void ForgetUsbSettings()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\" ORV_REG_KEY_USB);
}

class PipeBoard {
public:
    explicit PipeBoard(DWORD cbAnswer) : m_cbAnswer(cbAnswer), m_openers(OpenOut, OpenIn)
    {
        InitializeCriticalSection(&m_cs);
        static LONG nBoards;
        LONG n = InterlockedIncrement(&nBoards);
        for (int i = 0; i < 2; i++) {
            char szPipe[96];
            wsprintfA(szPipe, "\\\\.\\pipe\\orvusb-%s-%lu-%ld", i == 0 ? "out" : "in",
                      GetCurrentProcessId(), n);
            m_side[i].strPipe = szPipe;
            m_side[i].hPipe = CreateNamedPipeA(szPipe, PIPE_ACCESS_DUPLEX,
                                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                               1, 4096, 4096, 0, NULL);
            EXPECT_NE(m_side[i].hPipe, INVALID_HANDLE_VALUE);
            m_side[i].pBoard = this;
            m_side[i].iSide = i;
        }
        for (int i = 0; i < 2; i++)
            m_side[i].hThread = CreateThread(NULL, 0, Serve, &m_side[i], 0, NULL);
        s_pBoard = this;
    }

    ~PipeBoard()
    {
        s_pBoard = NULL;
        for (int i = 0; i < 2; i++) {
            /* A side the port never opened still waits for its client. */
            HANDLE h = CreateFileA(m_side[i].strPipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   NULL, OPEN_EXISTING, 0, NULL);
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
        for (int i = 0; i < 2; i++) {
            WaitForSingleObject(m_side[i].hThread, 30000);
            CloseHandle(m_side[i].hThread);
            CloseHandle(m_side[i].hPipe);
        }
        DeleteCriticalSection(&m_cs);
    }

    BOOL fInputMissing = FALSE;     /* the input pipe cannot be opened */

    /* The printer sends bytes of its own accord (a status change). */
    void Send(const std::string &str)
    {
        DWORD cb = 0;
        EXPECT_TRUE(WriteFile(m_side[1].hPipe, str.data(), (DWORD)str.size(), &cb, NULL));
    }

    /* What the side received (0: opened as output, 1: as input). */
    std::string Received(int i) { return LockedCopy(&m_cs, m_side[i].strGot); }

    /* Waits until the port has closed both sides. */
    bool WaitClosed()
    {
        for (int i = 0; i < 2; i++)
            if (WaitForSingleObject(m_side[i].hThread, 30000) != WAIT_OBJECT_0)
                return false;
        return true;
    }

private:
    static PipeBoard *s_pBoard;

    /* Opened as the library opens a pipe for the port: overlapped. */
    static HANDLE Open(int i, DWORD dwFlags)
    {
        EXPECT_EQ(dwFlags, (DWORD)USB_PIPE_OVERLAPPED);
        return CreateFileA(s_pBoard->m_side[i].strPipe.c_str(), GENERIC_READ | GENERIC_WRITE,
                           0, NULL, OPEN_EXISTING,
                           (dwFlags & USB_PIPE_OVERLAPPED) ? FILE_FLAG_OVERLAPPED : 0, NULL);
    }
    static HANDLE OpenOut(DWORD dwFlags) { return Open(0, dwFlags); }
    static HANDLE OpenIn(DWORD dwFlags, HANDLE)
    {
        return s_pBoard->fInputMissing ? INVALID_HANDLE_VALUE : Open(1, dwFlags);
    }

    struct Side {
        PipeBoard  *pBoard;
        int         iSide;
        std::string strPipe, strGot;
        HANDLE      hPipe, hThread;
    };

    static DWORD WINAPI Serve(LPVOID pv)
    {
        Side *ps = (Side *)pv;
        PipeBoard *pb = ps->pBoard;
        /* A port may open, write and close its side before this thread gets
         * here (a loaded machine): that is ERROR_NO_DATA, and what it wrote
         * is still in the pipe to be read. */
        if (!ConnectNamedPipe(ps->hPipe, NULL) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA)
            return 1;
        char ab[512];
        DWORD cb;
        while (ReadFile(ps->hPipe, ab, sizeof(ab), &cb, NULL) && cb != 0) {
            EnterCriticalSection(&pb->m_cs);
            ps->strGot.append(ab, cb);
            bool fRequest = ps->strGot.size() >= 3 &&
                            ps->strGot.compare(ps->strGot.size() - 3, 3, strRequest) == 0;
            LeaveCriticalSection(&pb->m_cs);
            if (fRequest) {
                std::string strAnswer(pb->m_cbAnswer, '\x40');
                DWORD cbWritten;
                WriteFile(pb->m_side[1 - ps->iSide].hPipe, strAnswer.data(),
                          (DWORD)strAnswer.size(), &cbWritten, NULL);
            }
        }
        return 0;
    }

    DWORD            m_cbAnswer;
    UsbPipeOpeners   m_openers;
    Side             m_side[2];
    CRITICAL_SECTION m_cs;
};

PipeBoard *PipeBoard::s_pBoard;

/* The port's settings, its error status a member the test may set. */
class UsbPortTest : public ::testing::Test {
protected:
    void SetUp() override { ForgetUsbSettings(); ClearRecords(); }
    void TearDown() override { ForgetUsbSettings(); }
    DWORD m_dwErrorStatus = 0;
    PortConfig m_cfg = TestPortConfig("USB001", PORT_USB, &m_dwErrorStatus);
};

} // namespace

/* Only the length of the answer at open counts: up to 8 bytes keep the
 * pipes, 9 or 10 exchange them, and every later write goes to the pipe
 * opened as input. */
TEST_F(UsbPortTest, AnswerLengthAtOpenDecidesTheSwap)
{
    struct { DWORD cbAnswer; bool fSwapped; } aCases[] = {
        { 1, false }, { 8, false }, { 9, true }, { 10, true },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.cbAnswer);
        ClearRecords();
        PipeBoard board(c.cbAnswer);
        {
            UsbInterface port(&m_cfg);
            DWORD dwError = 12345;
            ASSERT_TRUE(port.OpenORV(&dwError));
            EXPECT_EQ(dwError, 0u);
            EXPECT_TRUE(port.CheckPrinter());
            DWORD cb = 0;
            EXPECT_TRUE(port.Write("LABEL", 5, &cb));
            EXPECT_EQ(cb, 5u);
            port.Close();
            EXPECT_EQ(port.hRead, (HANDLE)NULL);
            EXPECT_EQ(port.hWrite, (HANDLE)NULL);
        }
        ASSERT_TRUE(board.WaitClosed());
        std::string strAfterOpen = strRequest + "LABEL" + std::string(USB_KLUDGE_SIZE, '\0');
        if (c.fSwapped) {
            EXPECT_EQ(board.Received(0), strRequest);
            EXPECT_EQ(board.Received(1), strAfterOpen);
        } else {
            EXPECT_EQ(board.Received(0), strRequest + strAfterOpen);
            EXPECT_EQ(board.Received(1), "");
        }
        EXPECT_EQ(DiagCount("Halcyon board detected -- USB I/O handles swapped...\n"),
                  c.fSwapped ? 1 : 0);
        EXPECT_EQ(DiagCount("USB port opened.\n"), 1);
        EXPECT_EQ(DiagCount("256 bytes written from kludge_buffer\n"), 1);
        EXPECT_EQ(DiagCount("0 bytes written from kludge_buffer\n"), 1);   /* the destructor's */
        EXPECT_EQ(DiagCount("Closing hRead...\n"), 1);
        EXPECT_EQ(DiagCount("Closing hWrite...\n"), 1);
    }
}

TEST_F(UsbPortTest, CloseOnNeverOpenedPipesStillTriesTheZeroBlock)
{
    UsbInterface port(&m_cfg);
    port.Close();
    std::vector<std::string> lines = DiagLines();
    std::vector<std::string> want = {
        "Starting UsbInterface...\n", "UsbInterface Started. \n", "Writing USB...\n",
        "0 bytes written from kludge_buffer\n", "USB port closed.\n",
    };
    std::vector<std::string> got;
    for (const std::string &s : lines)
        for (const std::string &w : want)
            if (s.find(w) != std::string::npos)
                got.push_back(w);
    EXPECT_EQ(got, want) << DiagDump();
    EXPECT_EQ(DiagCount("Closing"), 0);
}

/* The spooler's DestroyPort closes (the zero block through the pipe) and
 * deletes; the destructor's own Close finds no pipe and writes nothing. */
TEST_F(UsbPortTest, DestroyPortWritesTheZeroBlockTwiceOnceThroughThePipe)
{
    Queue *pq = MakeQueue("USB001", 1);
    ASSERT_NE(pq->pSpooler, nullptr);
    {
        PipeBoard board(1);
        Spooler *ps = pq->pSpooler;
        DWORD dwError = 12345;
        ASSERT_TRUE(ps->OpenPort(&dwError));
        EXPECT_EQ(dwError, 0u);
        ASSERT_NE(dynamic_cast<UsbInterface *>(ps->pif), nullptr);
        ps->DestroyPort();
        EXPECT_EQ(ps->pif, nullptr);
        ASSERT_TRUE(board.WaitClosed());
        EXPECT_EQ(board.Received(0), strRequest + std::string(USB_KLUDGE_SIZE, '\0'));
    }
    std::vector<std::string> kludge;
    for (const std::string &s : DiagLines())
        if (s.find("bytes written from kludge_buffer") != std::string::npos)
            kludge.push_back(s.substr(s.find("] ") + 2));
    EXPECT_EQ(kludge, (std::vector<std::string>{ "256 bytes written from kludge_buffer\n",
                                                 "0 bytes written from kludge_buffer\n" }))
        << DiagDump();
    EXPECT_EQ(DiagCount("USB port closed.\n"), 2);
    DestroyQueue(pq);
}

TEST_F(UsbPortTest, AbortLabelFollowsTheErrorStatusAndSkipsTheWriteLine)
{
    struct { DWORD dwErrorStatus; char bLast; } aCases[] = {
        { 0, 0x0C }, { 1, 0x0F }, { 2, 0x0C }, { 32, 0x0C },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.dwErrorStatus);
        m_dwErrorStatus = 0;
        PipeBoard board(1);
        {
            UsbInterface port(&m_cfg);
            DWORD dwError;
            ASSERT_TRUE(port.OpenORV(&dwError));
            m_dwErrorStatus = c.dwErrorStatus;  /* read when aborting, not before */
            ClearRecords();
            EXPECT_TRUE(port.AbortLabel());
            EXPECT_EQ(DiagCount("Writing USB"), 0);
        }
        ASSERT_TRUE(board.WaitClosed());
        std::string strAbort(ABORT_LABEL_SIZE - 1, '\0');
        strAbort += c.bLast;
        EXPECT_EQ(board.Received(0),
                  strRequest + strAbort + std::string(USB_KLUDGE_SIZE, '\0'));
    }
}

/* Where the open stops: with no setting and nothing enumerated nothing
 * opens; with the input device missing the output pipe stays open and gets
 * the zero block at Close.  Either way the error stays 0. */
TEST_F(UsbPortTest, OpenFailures)
{
    struct {
        const char *pszWhat;
        bool fBoard;            /* a printer whose input device is missing */
        bool fOutputOpen;       /* after the failed open */
        int  nOutputFailed, nInputFailed;   /* the diagnostics' counts */
    } aCases[] = {
        { "no setting and nothing enumerated", false, false, 1, 0 },
        { "the input device is missing",       true,  true,  0, 1 },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszWhat);
        ClearRecords();
        std::unique_ptr<PipeBoard> pboard;
        if (c.fBoard) {
            pboard.reset(new PipeBoard(1));
            pboard->fInputMissing = TRUE;
        }
        {
            UsbInterface port(&m_cfg);
            DWORD dwError = 12345;
            EXPECT_FALSE(port.OpenORV(&dwError));
            EXPECT_EQ(dwError, 0u);
            EXPECT_EQ(port.hWrite != NULL, c.fOutputOpen);
            EXPECT_EQ(port.hRead, (HANDLE)NULL);
            EXPECT_EQ(DiagCount("USB output open failed\n"), c.nOutputFailed);
            EXPECT_EQ(DiagCount("USB input open failed\n"), c.nInputFailed);
            if (c.fOutputOpen) {
                port.Close();
                EXPECT_EQ(port.hWrite, (HANDLE)NULL);
            }
        }
        if (!c.fBoard)
            continue;
        /* The board's thread reads what the pipe holds in its own time (the
         * input side was never opened, so WaitClosed would not return). */
        EXPECT_TRUE(WaitUntil([&] { return pboard->Received(0).size() >= USB_KLUDGE_SIZE; }, 10000));
        EXPECT_EQ(pboard->Received(0), std::string(USB_KLUDGE_SIZE, '\0'));
        EXPECT_EQ(DiagCount("Closing hWrite...\n"), 1);
        EXPECT_EQ(DiagCount("Closing hRead...\n"), 0);
    }
}

/* Each port object holds the library's USB API from its construction to
 * its destruction: with one of two objects gone the library still serves
 * (and, under Wine, finds no printer); with none left it refuses. */
TEST_F(UsbPortTest, EveryPortObjectHoldsItsOwnInitPair)
{
    UsbInterface *pFirst = new UsbInterface(&m_cfg);
    UsbInterface *pSecond = new UsbInterface(&m_cfg);
    delete pFirst;
    SetLastError(0);
    EXPECT_EQ(USBOpenOutPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    delete pSecond;
    SetLastError(0);
    EXPECT_EQ(USBOpenOutPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
}

/* A printer that answers only the status request, as most do: the status
 * check between pieces does not wait for it, so a job of many pieces goes
 * through at once.  The printer gets the three requests (open, check,
 * start of printing), then both copies whole and in order, then the zero
 * block: no request inside the label data. */
TEST_F(UsbPortTest, SilentPrinterGetsEveryCopyWholeWithoutWaits)
{
    PipeBoard board(1);
    Queue *pq = MakeQueue("USB001", 1);
    std::string strCopy = Pattern(20000, 21);
    int n = Submit(pq, strCopy, 2);
    bool fPrinted = WaitUntil([&] { return EntryOf(pq, n).wStatus == QE_PRINTED; }, 60000);
    DestroyQueue(pq);
    ASSERT_TRUE(fPrinted) << DiagDump();
    ASSERT_TRUE(board.WaitClosed());
    EXPECT_TRUE(board.Received(0) == strRequest + strRequest + strRequest + strCopy + strCopy +
                                     std::string(USB_KLUDGE_SIZE, '\0'))
        << board.Received(0).size() << " bytes";
}

/* A label error sent mid-copy halts printing within a piece (the byte is
 * collected by one status check and decoded at the next), shows the
 * label's text, and after the all-clear the copy goes on where it stopped:
 * every byte exactly once. */
TEST_F(UsbPortTest, LabelErrorMidCopyHaltsWithinAPieceAndResumesOnce)
{
    PipeBoard board(1);
    Queue *pq = MakeQueue("USB001", 1);
    std::string strCopy = Pattern(30000, 22);
    int n = Submit(pq, strCopy, 1, "WIDE");
    ASSERT_TRUE(WaitUntil([&] { return board.Received(0).size() > 3000; }, 60000));
    int nWritesBefore = DiagCount("Writing USB...\n");
    board.Send("\x41");
    bool fHalted = WaitUntil([&] { return EntryOf(pq, n).wStatus == QE_LABELERROR &&
                                          BoxShown(pq); }, 20000);
    int nWritesAfter = DiagCount("Writing USB...\n");
    std::string strText = ErrorBoxText(pq);
    board.Send("\x40");
    bool fPrinted = WaitUntil([&] { return EntryOf(pq, n).wStatus == QE_PRINTED; }, 60000);
    DestroyQueue(pq);
    ASSERT_TRUE(fHalted) << DiagDump();
    /* The piece being written, the one of the turn that collects the byte,
     * and the one of the turn that decodes it. */
    EXPECT_LE(nWritesAfter - nWritesBefore, 3);
    EXPECT_EQ(strText, std::string(GetFormattedResourceString(IDS_ERR_LABEL, "WIDE")));
    ASSERT_TRUE(fPrinted) << DiagDump();
    ASSERT_TRUE(board.WaitClosed());
    EXPECT_TRUE(board.Received(0) == strRequest + strRequest + strRequest + strCopy +
                                     std::string(USB_KLUDGE_SIZE, '\0'))
        << board.Received(0).size() << " bytes";
}

namespace {

/* The pipes' SetCommTimeouts as the port asks for them; fLine: the pipes
 * are serial lines (the call succeeds), else devices that refuse it. */
struct TimeoutCall { HANDLE h; COMMTIMEOUTS cto; };
std::vector<TimeoutCall> g_timeoutCalls;
BOOL g_fLine;

BOOL WINAPI RecordTimeouts(HANDLE h, LPCOMMTIMEOUTS pcto)
{
    g_timeoutCalls.push_back({ h, *pcto });
    return g_fLine;
}

} // namespace

/* Where the pipes are serial lines their own time-outs bound every read
 * (50 ms + 50 ms a byte) and write (1 s), and the status check then asks
 * for one byte at a time: a read of more would wait out the time-out of
 * bytes that never come before handing over a status byte.  On a device
 * that refuses comm time-outs a status check takes all that came. */
TEST_F(UsbPortTest, PipeTimeOutsAsSetAndTheStatusCheckThatFollows)
{
    struct { BOOL fLine; DWORD cbFirstRead; } aCases[] = { { TRUE, 1 }, { FALSE, 3 } };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.fLine ? "serial line" : "no line");
        g_timeoutCalls.clear();
        g_fLine = c.fLine;
        g_pfnUsbSetCommTimeouts = RecordTimeouts;
        PipeBoard board(1);
        {
            UsbInterface port(&m_cfg);
            DWORD dwError = 0;
            ASSERT_TRUE(port.OpenORV(&dwError));
            ASSERT_EQ(g_timeoutCalls.size(), 2u);
            EXPECT_EQ(g_timeoutCalls[0].h, port.hRead);
            EXPECT_EQ(g_timeoutCalls[1].h, port.hWrite);
            for (const TimeoutCall &call : g_timeoutCalls) {
                EXPECT_EQ(call.cto.ReadIntervalTimeout, 0u);
                EXPECT_EQ(call.cto.ReadTotalTimeoutMultiplier, 50u);
                EXPECT_EQ(call.cto.ReadTotalTimeoutConstant, 50u);
                EXPECT_EQ(call.cto.WriteTotalTimeoutMultiplier, 0u);
                EXPECT_EQ(call.cto.WriteTotalTimeoutConstant, 1000u);
            }
            board.Send("\x40\x42\x40");
            BYTE ab[16];
            DWORD cb = 0;
            EXPECT_TRUE(WaitUntil([&] { return port.Read(ab, sizeof(ab), &cb) && cb != 0; },
                                  10000));
            EXPECT_EQ(cb, c.cbFirstRead);
            port.Close();
        }
        g_pfnUsbSetCommTimeouts = SetCommTimeouts;
        ASSERT_TRUE(board.WaitClosed());
    }
}
