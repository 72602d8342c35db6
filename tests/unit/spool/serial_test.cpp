/*
 * serial_test.cpp - the serial printer check against a modelled printer on
 * a modelled line (no COM device exists in-process), and the serial port's
 * line settings.
 */
#include "harness.h"
#include <string.h>
#include "ports/serial.h"

/* ---- a printer on a line ---------------------------------------------- */
/* The printer understands what arrives at the rate it listens at: the
 * baud-rate command moves it, a probe is answered.  Everything written is
 * logged with the port's rate at the time. */
struct LineWrite {
    DWORD dwPortRate;
    std::string strBytes;
    BOOL  fOutX, fOutxCtsFlow;  /* the output flow control at the time */
};

static struct FakeLine {
    DWORD dwListen = 9600;      /* the printer's rate */
    BOOL  fSilent = FALSE;
    std::string strSuffix;      /* sent after each probe answer */
    /* the line */
    DWORD dwPortRate = 9600;
    DWORD dwMask = EV_RXCHAR | EV_TXEMPTY;
    COMMTIMEOUTS cto = { 0, 0, 10, 5, 3000 };
    std::string strPending;     /* answers not yet read */
    std::string strHeard;       /* what the printer understood, for the commands */
    BOOL  fRatePending = FALSE;
    std::vector<LineWrite> aWrites;
    std::vector<DWORD> aProbeRates; /* port rate of every probe written */
    std::vector<DWORD> aReadTimeouts;
    int   nMaskSetsToZero = 0;
    /* the rest of the line's settings, and the device's opening */
    DCB   dcb = { sizeof(DCB) };
    std::vector<DWORD> aPurges;
    std::string strOpened;      /* the device name CreateFileA was given */
    int   nOpen = 0;
} s_line;

static const std::string s_strProbe("\0\0\xA5\0\0", 5), s_strSmallProbe("\0\0\x02\0\0", 5);

static BOOL WINAPI FakeGetCommMask(HANDLE, LPDWORD pdw) { *pdw = s_line.dwMask; return TRUE; }
static BOOL WINAPI FakeSetCommMask(HANDLE, DWORD dw)
{
    if (dw == 0)
        s_line.nMaskSetsToZero++;
    s_line.dwMask = dw;
    return TRUE;
}
static BOOL WINAPI FakeGetCommState(HANDLE, LPDCB pdcb)
{
    *pdcb = s_line.dcb;
    pdcb->BaudRate = s_line.dwPortRate;
    return TRUE;
}
static BOOL WINAPI FakeSetCommState(HANDLE, LPDCB pdcb)
{
    s_line.dcb = *pdcb;
    s_line.dwPortRate = pdcb->BaudRate;
    return TRUE;
}
static BOOL WINAPI FakeGetCommTimeouts(HANDLE, LPCOMMTIMEOUTS p) { *p = s_line.cto; return TRUE; }
static BOOL WINAPI FakeSetCommTimeouts(HANDLE, LPCOMMTIMEOUTS p) { s_line.cto = *p; return TRUE; }
static BOOL WINAPI FakePurgeComm(HANDLE, DWORD dwFlags)
{
    s_line.aPurges.push_back(dwFlags);
    if (dwFlags & PURGE_RXCLEAR)
        s_line.strPending.clear();
    return TRUE;
}
static DWORD WINAPI FakeSleepEx(DWORD, BOOL) { return 0; }

static BOOL WINAPI FakeWriteFile(HANDLE, LPCVOID pv, DWORD cb, LPDWORD pcb, LPOVERLAPPED)
{
    std::string s((const char *)pv, cb);
    s_line.aWrites.push_back({ s_line.dwPortRate, s, (BOOL)s_line.dcb.fOutX,
                               (BOOL)s_line.dcb.fOutxCtsFlow });
    if (s.size() == 5 && s[2] != '\0')
        s_line.aProbeRates.push_back(s_line.dwPortRate);
    *pcb = cb;
    if (s_line.fSilent || s_line.dwPortRate != s_line.dwListen)
        return TRUE;    /* garbage to the printer */
    for (char ch : s) {
        if (s_line.fRatePending) {
            static const DWORD adw[] = { 9600, 19200, 38400, 57600 };
            if ((BYTE)ch < 4)
                s_line.dwListen = adw[(BYTE)ch];
            s_line.fRatePending = FALSE;
            s_line.strHeard.clear();
            continue;
        }
        s_line.strHeard += ch;
        const std::string &h = s_line.strHeard;
        auto EndsWith = [&](const std::string &t) {
            return h.size() >= t.size() && h.compare(h.size() - t.size(), t.size(), t) == 0;
        };
        if (EndsWith(s_strProbe)) {
            s_line.strPending += '\xC9' + s_line.strSuffix;
            s_line.strHeard.clear();
        } else if (EndsWith(s_strSmallProbe)) {
            s_line.strPending += '\x21' + s_line.strSuffix;
            s_line.strHeard.clear();
        } else if (EndsWith(std::string("\0\0\x03", 3))) {
            s_line.fRatePending = TRUE;
            s_line.strHeard.clear();
        }
    }
    return TRUE;
}

static BOOL WINAPI FakeReadFile(HANDLE, LPVOID pv, DWORD cb, LPDWORD pcb, LPOVERLAPPED)
{
    s_line.aReadTimeouts.push_back(s_line.cto.ReadTotalTimeoutConstant);
    DWORD n = (DWORD)s_line.strPending.size() < cb ? (DWORD)s_line.strPending.size() : cb;
    memcpy(pv, s_line.strPending.data(), n);
    s_line.strPending.erase(0, n);
    *pcb = n;
    return TRUE;
}

#define FAKE_COMM ((HANDLE)0x5E71)

static HANDLE WINAPI FakeCreateFileA(LPCSTR pszName, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                     DWORD, HANDLE)
{
    s_line.strOpened = pszName;
    s_line.nOpen++;
    return FAKE_COMM;
}
static BOOL WINAPI FakeCloseHandle(HANDLE h)
{
    s_line.nOpen--;
    return h == FAKE_COMM;
}

static const SERIALLINE s_FakeLine = {
    FakeGetCommMask, FakeSetCommMask, FakeGetCommState, FakeSetCommState,
    FakeGetCommTimeouts, FakeSetCommTimeouts, FakePurgeComm, FakeWriteFile, FakeReadFile,
    FakeSleepEx, FakeCreateFileA, FakeCloseHandle,
};

/* Answers the check's message boxes (caption "ORV Print Manager") from a
 * thread of its own, one scripted button per box, and keeps their texts. */
class CheckBoxes {
public:
    explicit CheckBoxes(std::vector<int> aAnswers) : m_aAnswers(aAnswers)
    {
        m_hThread = CreateThread(NULL, 0, Run, this, 0, NULL);
    }
    ~CheckBoxes()
    {
        m_fStop = TRUE;
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
    }
    std::vector<std::string> Texts() { return m_astrTexts; }   /* after the check returned */
    std::vector<HWND> Owners() { return m_ahwndOwners; }
private:
    static DWORD WINAPI Run(LPVOID pv)
    {
        CheckBoxes *p = (CheckBoxes *)pv;
        size_t i = 0;
        HWND hwndLast = NULL;
        while (!p->m_fStop) {
            HWND hwnd = FindWindowA("#32770", "ORV Print Manager");
            if (hwnd != NULL && hwnd != hwndLast && IsWindowVisible(hwnd)) {
                p->m_astrTexts.push_back(BoxText(hwnd));
                p->m_ahwndOwners.push_back(GetWindow(hwnd, GW_OWNER));
                int nAnswer = i < p->m_aAnswers.size() ? p->m_aAnswers[i] : IDCANCEL;
                i++;
                PostMessageA(hwnd, WM_COMMAND, nAnswer, 0);
                hwndLast = hwnd;
            }
            Sleep(10);
        }
        return 0;
    }
    std::vector<int> m_aAnswers;
    std::vector<std::string> m_astrTexts;
    std::vector<HWND> m_ahwndOwners;
    volatile BOOL m_fStop = FALSE;
    HANDLE m_hThread;
};

class SerialCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearRecords();
        s_line = FakeLine();
        g_pSerialLine = &s_FakeLine;
    }
    void TearDown() override { g_pSerialLine = &g_RealSerialLine; }

    /* The port opened at the wanted rate, as the serial port leaves it. */
    BOOL Check(DWORD dwListen, DWORD dwWanted, int nType)
    {
        s_line.dwListen = dwListen;
        s_line.dwPortRate = dwWanted;
        return CheckSerialPrinter(FAKE_COMM, dwWanted, nType);
    }
};

TEST(SerialBaud, RateCodes)
{
    struct { DWORD dwRate; BYTE bCode; } aCases[] = {
        { 9600, 0 }, { 19200, 1 }, { 38400, 2 }, { 57600, 3 }, { 4800, 0 }, { 115200, 0 }, { 0, 0 },
    };
    for (const auto &c : aCases)
        EXPECT_EQ(BaudRateCode(c.dwRate), c.bCode) << c.dwRate;
}

/* Where the printer is found, which rates are probed, and whether it is
 * reset, by printer type. */
TEST_F(SerialCheckTest, DetectionProbesFastestFirstWithinTheModelsRange)
{
    struct {
        int nType; DWORD dwListen, dwWanted, dwFound;
        std::vector<DWORD> aProbed;     /* port rate of each probe */
        BOOL fReset;
    } aCases[] = {
        { 16, 57600, 57600, 57600, { 57600 }, FALSE },
        { 16, 9600, 57600, 9600, { 57600, 38400, 19200, 9600, 57600 }, TRUE },
        { 8, 9600, 38400, 9600, { 38400, 19200, 9600, 38400 }, TRUE },
        /* the first command, sent at the printer's own rate, moves it up:
         * it answers at the faster rate and is reset to the wanted one */
        { 8, 19200, 19200, 38400, { 38400, 19200 }, TRUE },
        { 1024, 38400, 38400, 57600, { 57600, 38400 }, TRUE },
        { 4, 9600, 9600, 9600, { 9600 }, FALSE },
    };
    for (const auto &c : aCases) {
        SetUp();
        EXPECT_TRUE(Check(c.dwListen, c.dwWanted, c.nType)) << c.nType << " " << c.dwListen;
        EXPECT_EQ(s_line.aProbeRates, c.aProbed) << c.nType << " " << c.dwListen;
        EXPECT_EQ(s_line.dwPortRate, c.dwWanted);
        EXPECT_EQ(s_line.dwListen, c.dwWanted);
        char sz[64];
        wsprintfA(sz, "Printer check passed at %d baud", (int)c.dwFound);
        EXPECT_EQ(DiagCount(sz), 1) << DiagDump();
        wsprintfA(sz, "Printer reset to %d baud", (int)c.dwWanted);
        EXPECT_EQ(DiagCount(sz), c.fReset ? 1 : 0) << DiagDump();
        /* time-outs and event mask as they were */
        EXPECT_EQ(s_line.cto.ReadTotalTimeoutConstant, 10u);
        EXPECT_EQ(s_line.cto.WriteTotalTimeoutConstant, 3000u);
        EXPECT_EQ(s_line.dwMask, (DWORD)(EV_RXCHAR | EV_TXEMPTY));
    }
}

TEST_F(SerialCheckTest, WireBytesOfCommandsAndProbes)
{
    /* type 8 at 9600, wanted 38400: long commands while searching, then the
     * short command 00 00 03 02 at 9600 and a probe at 38400 */
    ASSERT_TRUE(Check(9600, 38400, 8));
    std::vector<LineWrite> &w = s_line.aWrites;
    ASSERT_EQ(w.size(), 8u);
    EXPECT_EQ(w[0].strBytes, std::string(102, '\0') + "\x03\x02");
    EXPECT_EQ(w[0].dwPortRate, 38400u);     /* sent at the rate the port had */
    EXPECT_EQ(w[1].strBytes, s_strProbe);
    EXPECT_EQ(w[4].strBytes, std::string(102, '\0') + std::string("\x03\x00", 2));
    EXPECT_EQ(w[4].dwPortRate, 19200u);
    EXPECT_EQ(w[6].strBytes, std::string("\0\0\x03\x02", 4));
    EXPECT_EQ(w[6].dwPortRate, 9600u);
    EXPECT_EQ(w[7].strBytes, s_strProbe);
    EXPECT_EQ(w[7].dwPortRate, 38400u);
    /* every probe read waits at most the check's 50 ms */
    for (DWORD dw : s_line.aReadTimeouts)
        EXPECT_EQ(dw, 50u);

    /* a small model: one probe with 0x02 at 9600 */
    SetUp();
    ASSERT_TRUE(Check(9600, 9600, 4));
    ASSERT_EQ(s_line.aWrites.size(), 2u);
    EXPECT_EQ(s_line.aWrites[1].strBytes, s_strSmallProbe);
}

TEST_F(SerialCheckTest, OnlyTheLastByteOfAnAnswerCounts)
{
    struct { std::string strAnswer; BYTE bLast; } aCases[] = {
        { "\xC9", 0xC9 }, { std::string("\x40\x00\xC9", 3), 0xC9 },
        { std::string("\xC9\x00", 2), 0x00 }, { "\xC9\x55", 0x55 }, { "", 0x00 },
    };
    for (const auto &c : aCases) {
        SetUp();
        s_line.fSilent = TRUE;
        s_line.strPending = c.strAnswer;
        EXPECT_EQ(ProbePrinter(FAKE_COMM, PROBE_CMD, 0, TRUE), c.bLast);
        /* no rate: no command, the port's rate untouched */
        ASSERT_EQ(s_line.aWrites.size(), 1u);
        EXPECT_EQ(s_line.aWrites[0].strBytes, s_strProbe);
        EXPECT_EQ(s_line.dwMask, (DWORD)(EV_RXCHAR | EV_TXEMPTY));
        EXPECT_EQ(s_line.nMaskSetsToZero, 1);
    }

    /* a printer that sends a byte after its answer is not found */
    SetUp();
    s_line.strSuffix = std::string(1, '\0');
    s_line.dwListen = 9600;
    s_line.dwPortRate = 9600;
    EXPECT_EQ(DetectBaudRate(FAKE_COMM, TRUE, 8), 0u);
    s_line.strSuffix = "";
    s_line.dwPortRate = 9600;
    s_line.dwListen = 9600;
    EXPECT_EQ(DetectBaudRate(FAKE_COMM, TRUE, 4), 9600u);
}

TEST_F(SerialCheckTest, NoAnswerAsksToRetryAndCancelRestoresTheTimeouts)
{
    s_line.fSilent = TRUE;
    CheckBoxes boxes({ IDRETRY, IDCANCEL });
    EXPECT_FALSE(Check(9600, 38400, 8));
    std::vector<std::string> texts = boxes.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Printer does not respond");
    EXPECT_EQ(texts[1], "Printer does not respond");
    EXPECT_EQ(boxes.Owners()[0], (HWND)NULL);
    EXPECT_EQ(s_line.aProbeRates.size(), 6u);     /* two rounds of three */
    EXPECT_EQ(DiagCount("Printer check failed at all baud rates"), 1);
    EXPECT_EQ(DiagCount("Printer check passed"), 0);
    EXPECT_EQ(s_line.cto.ReadTotalTimeoutConstant, 10u);
    EXPECT_EQ(s_line.cto.WriteTotalTimeoutMultiplier, 5u);
    EXPECT_EQ(s_line.cto.WriteTotalTimeoutConstant, 3000u);
    EXPECT_EQ(s_line.dwMask, (DWORD)(EV_RXCHAR | EV_TXEMPTY));
}

TEST_F(SerialCheckTest, PrinterThatDoesNotFollowTheResetAsksTheMainWindowsUser)
{
    /* Found at 9600, but the reset's answer comes with a trailing byte: the
     * communications error, owned by the main window; Retry runs the whole
     * detection again, where the printer (now at 38400) is found at once. */
    CheckBoxes boxes({ IDRETRY });
    s_line.dwListen = 9600;
    s_line.dwPortRate = 38400;
    struct Hook {
        static BOOL WINAPI Write(HANDLE h, LPCVOID pv, DWORD cb, LPDWORD pcb, LPOVERLAPPED po)
        {
            /* after the reset command (the short one) the printer's answer
             * comes with a trailing byte, until the next long command */
            if (cb == 4)
                s_line.strSuffix = std::string(1, '\x55');
            else if (cb == 104)
                s_line.strSuffix.clear();
            return FakeWriteFile(h, pv, cb, pcb, po);
        }
    };
    SERIALLINE line = s_FakeLine;
    line.pfnWriteFile = Hook::Write;
    g_pSerialLine = &line;
    EXPECT_TRUE(CheckSerialPrinter(FAKE_COMM, 38400, 8));
    g_pSerialLine = &s_FakeLine;
    std::vector<std::string> texts = boxes.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Printer communications error");
    EXPECT_EQ(boxes.Owners()[0], g_hwndMain);
    EXPECT_EQ(DiagCount("Printer check passed at 9600 baud"), 1);
    EXPECT_EQ(DiagCount("Printer check passed at 38400 baud"), 1);
    EXPECT_EQ(DiagCount("Printer reset to"), 0);
}

TEST(SerialLine, HandshakeSelectsTheFlowControl)
{
    struct { DWORD dwHandshake; DWORD fOutX, fCts; } aCases[] = {
        { 0, 1, 0 }, { 1, 0, 1 }, { 2, 0, 0 }, { 3, 0, 1 }, { 0xFFFFFFFF, 0, 1 },
    };
    for (const auto &c : aCases) {
        DCB dcb;
        memset(&dcb, 0xFF, sizeof(dcb));    /* everything set as found */
        dcb.DCBlength = sizeof(dcb);
        ApplySerialLineSettings(&dcb, 19200, c.dwHandshake);
        EXPECT_EQ(dcb.fOutX, c.fOutX) << c.dwHandshake;
        EXPECT_EQ(dcb.fOutxCtsFlow, c.fCts) << c.dwHandshake;
        EXPECT_EQ(dcb.BaudRate, 19200u);
        EXPECT_EQ(dcb.ByteSize, 8);
        EXPECT_EQ(dcb.Parity, NOPARITY);
        EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(dcb.fBinary, 1u);
        EXPECT_EQ(dcb.fParity, 0u);
        EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
        EXPECT_EQ(dcb.fDtrControl, (DWORD)DTR_CONTROL_DISABLE);
        EXPECT_EQ(dcb.fRtsControl, (DWORD)RTS_CONTROL_DISABLE);
        EXPECT_EQ(dcb.fInX, 0u);
        /* members the table does not name keep what was found */
        EXPECT_EQ(dcb.fErrorChar, 1u);
        EXPECT_EQ((BYTE)dcb.XonChar, 0xFF);
    }
}

/* ---- the serial port on the modelled line ------------------------------ */
static PortConfig SerialConfig(DWORD dwBaud, DWORD dwHandshake, DWORD *pdwErrorStatus)
{
    PortConfig cfg;
    ZeroMemory(&cfg, sizeof(cfg));
    lstrcpyA(cfg.szPortName, "COM3");
    cfg.nPortType = PORT_SERIAL;
    cfg.nPrinterType = 1;
    cfg.dwBaudRate = dwBaud;
    cfg.dwHandshake = dwHandshake;
    cfg.pdwErrorStatus = pdwErrorStatus;
    return cfg;
}

/* The line as another program left it: every setting the port changes set
 * otherwise, so that "put back" cannot pass by chance. */
static void LineAsFound()
{
    s_line.dwPortRate = 4800;
    s_line.dcb.ByteSize = 7;
    s_line.dcb.Parity = EVENPARITY;
    s_line.dcb.fOutX = 0;
    s_line.dcb.fOutxCtsFlow = 1;
    s_line.dcb.fDtrControl = DTR_CONTROL_ENABLE;
    s_line.cto = { 50, 2, 500, 0, 0 };
}

/* Open gives the job's line settings and a read that returns within 10 ms
 * with whatever has come (no interval or per-byte time); every read of the
 * port is made under that bound; close puts back what the line had. */
TEST_F(SerialCheckTest, OpenSetsTheLineAndTheReadBoundCloseRestoresThem)
{
    LineAsFound();
    DWORD dwErrorStatus = 0;
    PortConfig cfg = SerialConfig(38400, 0, &dwErrorStatus);
    {
        SerialInterface port(&cfg);
        DWORD dwError = 0;
        ASSERT_TRUE(port.OpenORV(&dwError));
        EXPECT_EQ(s_line.strOpened, "\\\\.\\COM3");
        EXPECT_EQ(s_line.cto.ReadIntervalTimeout, 0u);
        EXPECT_EQ(s_line.cto.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(s_line.cto.ReadTotalTimeoutConstant, 10u);
        EXPECT_EQ(s_line.cto.WriteTotalTimeoutMultiplier, 5u);
        EXPECT_EQ(s_line.cto.WriteTotalTimeoutConstant, 3000u);
        EXPECT_EQ(s_line.dwPortRate, 38400u);
        EXPECT_EQ(s_line.dcb.ByteSize, 8);
        EXPECT_EQ(s_line.dcb.Parity, NOPARITY);
        EXPECT_EQ(s_line.dcb.fOutX, 1u);
        EXPECT_EQ(s_line.dcb.fOutxCtsFlow, 0u);
        EXPECT_EQ(s_line.dwMask, (DWORD)(EV_RXCHAR | EV_TXEMPTY));
        ASSERT_FALSE(s_line.aPurges.empty());
        EXPECT_EQ(s_line.aPurges.back(), (DWORD)PURGE_ALL);

        s_line.strPending = "\x40";
        BYTE ab[8];
        DWORD cb = 0;
        EXPECT_TRUE(port.Read(ab, sizeof(ab), &cb));
        EXPECT_EQ(cb, 1u);
        EXPECT_TRUE(port.Read(ab, sizeof(ab), &cb));
        EXPECT_EQ(cb, 0u);
        EXPECT_EQ(s_line.aReadTimeouts, std::vector<DWORD>({ 10, 10 }));
        port.Close();
    }
    EXPECT_EQ(s_line.nOpen, 0);
    EXPECT_EQ(s_line.dwPortRate, 4800u);
    EXPECT_EQ(s_line.dcb.ByteSize, 7);
    EXPECT_EQ(s_line.dcb.Parity, EVENPARITY);
    EXPECT_EQ(s_line.dcb.fOutX, 0u);
    EXPECT_EQ(s_line.dcb.fOutxCtsFlow, 1u);
    EXPECT_EQ(s_line.dcb.fDtrControl, (DWORD)DTR_CONTROL_ENABLE);
    EXPECT_EQ(s_line.cto.ReadIntervalTimeout, 50u);
    EXPECT_EQ(s_line.cto.ReadTotalTimeoutConstant, 500u);
}

/* The label abort reaches a printer that holds the line: what is queued is
 * dropped, the 104 bytes go out with output flow control off, ending in the
 * label error's command while the error status is 1 and the normal one
 * otherwise, and the job's flow control is back afterwards. */
TEST_F(SerialCheckTest, LabelAbortGoesOutPastFlowControlAndPutsItBack)
{
    struct { DWORD dwHandshake; DWORD dwErrorStatus; BYTE bLast; } aCases[] = {
        { 0, 0, 0x0C }, { 0, 1, 0x0F }, { 1, 1, 0x0F }, { 1, 8, 0x0C }, { 2, 2, 0x0C },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(testing::Message() << "handshake " << c.dwHandshake << ", error status "
                                        << c.dwErrorStatus);
        s_line = FakeLine();
        s_line.fSilent = TRUE;
        DWORD dwErrorStatus = 0;
        PortConfig cfg = SerialConfig(19200, c.dwHandshake, &dwErrorStatus);
        SerialInterface port(&cfg);
        DWORD dwError = 0;
        ASSERT_TRUE(port.OpenORV(&dwError));
        DCB dcbJob = s_line.dcb;
        dwErrorStatus = c.dwErrorStatus;
        s_line.aWrites.clear();
        s_line.aPurges.clear();

        EXPECT_TRUE(port.AbortLabel());
        ASSERT_EQ(s_line.aWrites.size(), 1u);
        const LineWrite &w = s_line.aWrites[0];
        EXPECT_EQ(w.strBytes, std::string(103, '\0') + (char)c.bLast);
        EXPECT_FALSE(w.fOutX);
        EXPECT_FALSE(w.fOutxCtsFlow);
        EXPECT_EQ(w.dwPortRate, 19200u);
        EXPECT_EQ(s_line.aPurges, std::vector<DWORD>({ (DWORD)PURGE_ALL }));
        EXPECT_EQ(s_line.dcb.fOutX, dcbJob.fOutX);
        EXPECT_EQ(s_line.dcb.fOutxCtsFlow, dcbJob.fOutxCtsFlow);
        EXPECT_EQ(s_line.dwPortRate, 19200u);
        port.Close();
    }
}
