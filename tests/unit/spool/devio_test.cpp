/*
 * devio_test.cpp - the USB and parallel ports on devices that behave as
 * users' printers do: a FIFO (no tty, a write blocks once it is full and
 * nobody reads, a read blocks while nothing is sent) and a pipe nobody
 * reads.  Every call must come back within its bound, with the count of
 * what really moved, and a cancel or stop must end a wait at once.
 */
#include "harness.h"
#include "devices.h"
#include "ports/parallel.h"
#include "ports/usb.h"

namespace {

/* Limit for a call that must not hang: far above every bound in play. */
const DWORD kHangLimit = 30000;

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearRecords();
        m_dwSavedBound = g_dwDeviceWriteBound;
        /* An abort a test's printer was left owed goes to no later test. */
        ForgetOwedAbort("LPT9");
        ForgetOwedAbort("USB001");
    }
    void TearDown() override { g_dwDeviceWriteBound = m_dwSavedBound; }
    DWORD m_dwSavedBound = 0;
};

/* The parallel port on the test's FIFO.  The port opens its device without
 * sharing, which Wine enforces against the test's own end of the FIFO, so
 * only the open differs: shared, overlapped as the port opens it. */
class FifoLpt : public ParallelInterface {
public:
    /* The FIFO's path is longer than a port name may be. */
    FifoLpt(const PortConfig *pcfg, const char *pszDevice)
        : ParallelInterface(pcfg), m_strDevice(pszDevice) {}
    BOOL OpenORV(DWORD *pdwError) override
    {
        *pdwError = 0;
        hPort = CreateFileA(m_strDevice.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, NULL);
        return AttachDevIo(&hPort, &pdioWrite, &cfg);
    }
    int ProbeDevice() override { return ProbeDeviceName(m_strDevice.c_str(), hPort); }
private:
    std::string m_strDevice;
};

/* One write of a whole buffer through a port, on a thread of its own. */
struct WriteCall {
    PrinterInterface *pif;
    const std::string *pstr;
    TestFifo *pfifo;        /* drained to release a hung write */
    BOOL f;
    DWORD cb;
    static void Run(void *pv)
    {
        WriteCall *pc = (WriteCall *)pv;
        pc->f = pc->pif->Write(pc->pstr->data(), (DWORD)pc->pstr->size(), &pc->cb);
    }
    static void Release(void *pv) { ((WriteCall *)pv)->pfifo->Drain(100); }
};

} // namespace

/* The printer stops taking data: the FIFO fills, and the write is cut at
 * its bound.  It reports success with exactly the bytes that reached the
 * device (a cancelled write counts what it moved), and the next write goes
 * on from there: nothing lost, nothing twice. */
TEST_F(DeviceTest, ParallelWriteToAFullDeviceEndsAtItsBoundWithWhatMoved)
{
    TestFifo fifo;
    ASSERT_TRUE(fifo.Valid());
    g_dwDeviceWriteBound = 300;
    DWORD dwErrorStatus = 0;
    PortConfig cfg = TestPortConfig("LPT9", PORT_PARALLEL, &dwErrorStatus);
    FifoLpt port(&cfg, fifo.Path());
    DWORD dwError = 0;
    ASSERT_TRUE(port.OpenORV(&dwError));

    std::string strData = Pattern(200000, 3);
    WriteCall call = { &port, &strData, &fifo, FALSE, 0 };
    ASSERT_TRUE(ReturnsWithin(kHangLimit, WriteCall::Run, &call, WriteCall::Release));
    EXPECT_TRUE(call.f);
    ASSERT_GT(call.cb, 0u);
    ASSERT_LT(call.cb, strData.size());
    std::string strGot = fifo.Drain(500);
    EXPECT_TRUE(strGot == strData.substr(0, call.cb)) << strGot.size() << " of " << call.cb;

    /* The printer takes data again: pieces go on from where the cut one
     * ended, each reported as it reached the device. */
    std::string strRest = strData.substr(call.cb, 1000);
    for (size_t i = 0; i < strRest.size(); i += 100) {
        DWORD cb = 0;
        EXPECT_TRUE(port.Write(strRest.data() + i, 100, &cb));
        EXPECT_EQ(cb, 100u);
    }
    EXPECT_TRUE(fifo.Drain(500) == strRest);
    port.Close();
}

/* A printer that takes nothing at all (a pipe nobody reads): TRUE with 0,
 * which the I/O thread counts as taking no data. */
TEST_F(DeviceTest, UsbWriteThatNeverCompletesReportsNothingMoved)
{
    DeadPipe pipe;
    g_dwDeviceWriteBound = 300;
    DWORD dwErrorStatus = 0;
    PortConfig cfg = TestPortConfig("USB001", PORT_USB, &dwErrorStatus);
    UsbInterface port(&cfg);
    port.hWrite = pipe.Client();
    port.pdioWrite = DevIoCreate(NULL, NULL);
    ASSERT_NE(port.pdioWrite, nullptr);
    std::string strData = Pattern(100, 4);
    DWORD cb = 99;
    EXPECT_TRUE(port.Write(strData.data(), (DWORD)strData.size(), &cb));
    EXPECT_EQ(cb, 0u);
    DevIoFree(port.pdioWrite);
    port.pdioWrite = NULL;
    port.hWrite = NULL;     /* the pipe's, closed by it */
}

namespace {

/* One transfer on the printer's end of a pipe, waited for. */
DWORD PipeTransfer(HANDLE h, BOOL fWrite, void *pv, DWORD cb)
{
    OVERLAPPED ov;
    ZeroMemory(&ov, sizeof(ov));
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD cbDone = 0;
    BOOL f = fWrite ? WriteFile(h, pv, cb, NULL, &ov) : ReadFile(h, pv, cb, NULL, &ov);
    if (f || GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(h, &ov, &cbDone, TRUE);
    CloseHandle(ov.hEvent);
    return cbDone;
}

struct SharedWrite {
    UsbInterface *pport;
    const std::string *pstr;
    BOOL f;
    DWORD cb;
    static DWORD WINAPI Run(LPVOID pv)
    {
        SharedWrite *pw = (SharedWrite *)pv;
        pw->f = pw->pport->Write(pw->pstr->data(), (DWORD)pw->pstr->size(), &pw->cb);
        return 0;
    }
};

} // namespace

/* A USB printer that is one device for both directions: the status read
 * kept pending and the data write share one handle, whose signal then
 * tells of either transfer.  The printer answers while a write waits: the
 * answer is delivered, and the write still reports what the printer took
 * of it, all once the printer takes it and nothing when it takes nothing
 * within the bound. */
TEST_F(DeviceTest, UsbWriteSharingItsHandleWithAReadIsNotEndedByTheRead)
{
    struct { const char *pszWhich; bool fTakes; } aCases[] = {
        { "the printer answers, then takes the data", true },
        { "the printer answers and takes nothing", false },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszWhich);
        DeadPipe pipe;
        g_dwDeviceWriteBound = c.fTakes ? 10 * kHangLimit : 300;
        DWORD dwErrorStatus = 0;
        PortConfig cfg = TestPortConfig("USB001", PORT_USB, &dwErrorStatus);
        UsbInterface port(&cfg);
        port.hWrite = port.hRead = pipe.Client();
        port.pdioWrite = DevIoCreate(NULL, NULL);
        port.pdioRead = DevIoCreate(NULL, NULL);
        ASSERT_TRUE(port.pdioWrite != NULL && port.pdioRead != NULL);

        BYTE ab[16];
        DWORD cbRead = 99;
        port.Read(ab, sizeof(ab), &cbRead);     /* starts the pending read */
        EXPECT_EQ(cbRead, 0u);
        std::string strData = Pattern(100, 6);
        SharedWrite write = { &port, &strData, FALSE, 99 };
        HANDLE hThread = CreateThread(NULL, 0, SharedWrite::Run, &write, 0, NULL);
        ASSERT_NE(hThread, nullptr);
        /* The write is in flight once its first byte is in the pipe. */
        EXPECT_TRUE(WaitUntil([&] {
            DWORD cbAvail = 0;
            return PeekNamedPipe(pipe.Server(), NULL, 0, NULL, &cbAvail, NULL) && cbAvail > 0;
        }, kHangLimit));

        BYTE bAnswer = 0x40;
        EXPECT_EQ(PipeTransfer(pipe.Server(), TRUE, &bAnswer, 1), 1u);
        std::string strAnswer;
        EXPECT_TRUE(WaitUntil([&] {
            DWORD cb = 0;
            port.Read(ab, sizeof(ab), &cb);
            strAnswer.append((const char *)ab, cb);
            return !strAnswer.empty();
        }, kHangLimit));
        EXPECT_EQ(strAnswer, "\x40");

        std::string strTaken;
        if (c.fTakes) {
            char abTaken[100];
            while (strTaken.size() < strData.size()) {
                DWORD cb = PipeTransfer(pipe.Server(), FALSE, abTaken, sizeof(abTaken));
                if (cb == 0)
                    break;
                strTaken.append(abTaken, cb);
            }
        }
        if (WaitForSingleObject(hThread, kHangLimit) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the write did not end";
            WaitForSingleObject(hThread, INFINITE);
        }
        CloseHandle(hThread);
        EXPECT_TRUE(write.f);
        EXPECT_EQ(write.cb, c.fTakes ? strData.size() : 0u);
        EXPECT_TRUE(strTaken == (c.fTakes ? strData : std::string()));

        DevIoFree(port.pdioRead);
        DevIoFree(port.pdioWrite);
        port.pdioRead = port.pdioWrite = NULL;
        port.hWrite = port.hRead = NULL;    /* the pipe's, closed by it */
    }
}

/* Cancel Printing and the spooler's stop do not wait for the write bound:
 * the port's wait ends on the spooler's events, whether set before the
 * write or while it waits, and the count is still what moved. */
TEST_F(DeviceTest, AbortOrStopEventEndsAWriteLongBeforeItsBound)
{
    struct { const char *pszWhich; bool fAbort; bool fBefore; } aCases[] = {
        { "abort set before", true, true },
        { "abort set while waiting", true, false },
        { "stop set while waiting", false, false },
    };
    for (const auto &c : aCases) {
        SCOPED_TRACE(c.pszWhich);
        TestFifo fifo;
        ASSERT_TRUE(fifo.Valid());
        g_dwDeviceWriteBound = 10 * kHangLimit;
        HANDLE hevAbort = CreateEventA(NULL, TRUE, FALSE, NULL);
        HANDLE hevTerminate = CreateEventA(NULL, TRUE, FALSE, NULL);
        HANDLE hevSet = c.fAbort ? hevAbort : hevTerminate;
        DWORD dwErrorStatus = 0;
        PortConfig cfg = TestPortConfig("LPT9", PORT_PARALLEL, &dwErrorStatus);
        cfg.hevAbort = hevAbort;
        cfg.hevTerminate = hevTerminate;
        FifoLpt port(&cfg, fifo.Path());
        DWORD dwError = 0;
        ASSERT_TRUE(port.OpenORV(&dwError));
        if (c.fBefore)
            SetEvent(hevSet);

        std::string strData = Pattern(200000, 5);
        WriteCall call = { &port, &strData, &fifo, FALSE, 0 };
        struct Setter { HANDLE hev; static DWORD WINAPI Run(LPVOID pv)
            { Sleep(200); SetEvent(((Setter *)pv)->hev); return 0; } } setter = { hevSet };
        HANDLE hSetter = CreateThread(NULL, 0, Setter::Run, &setter, 0, NULL);
        EXPECT_TRUE(ReturnsWithin(kHangLimit, WriteCall::Run, &call, WriteCall::Release));
        WaitForSingleObject(hSetter, INFINITE);
        CloseHandle(hSetter);
        EXPECT_TRUE(call.f);
        EXPECT_LT(call.cb, strData.size());
        EXPECT_TRUE(fifo.Drain(500) == strData.substr(0, call.cb));
        port.Close();
        CloseHandle(hevAbort);
        CloseHandle(hevTerminate);
    }
}

namespace {

/* A USB printer on two FIFOs, one per direction, as the library would open
 * them for the port; it says nothing unless the test makes it. */
class FifoUsbPrinter {
public:
    FifoUsbPrinter() : m_openers(OpenOut, OpenIn) { s_p = this; }
    ~FifoUsbPrinter() { s_p = NULL; }
    TestFifo out, in;
    HANDLE hOutGiven = NULL;        /* the output pipe the port passed on */
private:
    static FifoUsbPrinter *s_p;
    UsbPipeOpeners m_openers;
    static HANDLE OpenOut(DWORD) { return s_p->out.Open(); }
    static HANDLE OpenIn(DWORD, HANDLE hOut)
    {
        s_p->hOutGiven = hOut;
        return s_p->in.Open();
    }
};
FifoUsbPrinter *FifoUsbPrinter::s_p;

class FifoUsbTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_TRUE(printer.out.Valid() && printer.in.Valid());
        cfg = TestPortConfig("USB001", PORT_USB, &dwErrorStatus);
    }
    FifoUsbPrinter printer;
    DWORD dwErrorStatus = 0;
    PortConfig cfg;
};

struct UsbCall {
    UsbInterface *pport;
    FifoUsbPrinter *pprinter;
    BOOL fOpened;
    int nEmptyReads;
    static void OpenAndPoll(void *pv)
    {
        UsbCall *pc = (UsbCall *)pv;
        DWORD dwError;
        pc->fOpened = pc->pport->OpenORV(&dwError);
        /* The status check between pieces: none of these may wait. */
        for (int i = 0; i < 200; i++) {
            BYTE ab[16];
            DWORD cb = 99;
            pc->pport->Read(ab, sizeof(ab), &cb);
            if (cb == 0)
                pc->nEmptyReads++;
        }
    }
    static void Release(void *pv) { ((UsbCall *)pv)->pprinter->in.Send(std::string(64, '\x40')); }
};

} // namespace

/* A silent USB printer on a character device: the open's wait for the
 * status answer ends at its bound, every status check between pieces comes
 * back at once with nothing, and bytes the printer sends later arrive in
 * order, none lost, over the next checks.  Close ends the read still
 * pending (the device's buffer is given back before anything is freed). */
TEST_F(FifoUsbTest, StatusCheckNeverWaitsAndLosesNoByte)
{
    {
        UsbInterface port(&cfg);
        UsbCall call = { &port, &printer, FALSE, 0 };
        ASSERT_TRUE(ReturnsWithin(kHangLimit, UsbCall::OpenAndPoll, &call, UsbCall::Release));
        EXPECT_TRUE(call.fOpened);
        EXPECT_EQ(call.nEmptyReads, 200);
        EXPECT_EQ(printer.hOutGiven, port.hWrite);
        EXPECT_EQ(printer.out.Drain(300), std::string("\x01\x00\x00", 3));

        printer.in.Send("\x40\x41\x42");
        std::string strGot;
        EXPECT_TRUE(WaitUntil([&] {
            BYTE ab[16];
            DWORD cb = 0;
            port.Read(ab, sizeof(ab), &cb);
            strGot.append((const char *)ab, cb);
            return strGot.size() >= 3;
        }, 10000));
        EXPECT_EQ(strGot, "\x40\x41\x42");

        /* Nothing answers the check's request: it fails, after its bound. */
        EXPECT_FALSE(port.CheckPrinter());
        port.Close();
        EXPECT_EQ(port.pdioRead, nullptr);
    }
    EXPECT_EQ(DiagCount("did not end when cancelled"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("Closing hRead...\n"), 1);
    EXPECT_EQ(DiagCount("Closing hWrite...\n"), 1);
}

/* The answer a printer gives to the check's request counts however late
 * within the bound it comes, and a byte that came before the check (the
 * answer to the open's request, sent late) is not lost either. */
TEST_F(FifoUsbTest, CheckPrinterTakesALateAnswer)
{
    UsbInterface port(&cfg);
    DWORD dwError;
    ASSERT_TRUE(port.OpenORV(&dwError));
    struct Late { TestFifo *pin; static DWORD WINAPI Run(LPVOID pv)
        { Sleep(300); ((Late *)pv)->pin->Send("\x40"); return 0; } } late = { &printer.in };
    HANDLE h = CreateThread(NULL, 0, Late::Run, &late, 0, NULL);
    EXPECT_TRUE(port.CheckPrinter());
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    port.Close();
}

namespace {

std::string s_strLptPath;

/* The parallel port as the factory makes it, on the test's FIFO. */
PrinterInterface *CreateFifoLpt(const PortConfig *pcfg)
{
    return new FifoLpt(pcfg, s_strLptPath.c_str());
}

class StalledLptTest : public DeviceTest {
protected:
    void TearDown() override
    {
        if (m_pq != NULL)
            DestroyQueue(m_pq);
        g_pfnCreatePrinterInterface = CreatePrinterInterface;
        DeviceTest::TearDown();
    }
    Queue *m_pq = NULL;
};

} // namespace

/* A parallel printer that stops taking data mid-copy (its device blocks
 * the writer): the user is told that it does not answer, naming the port;
 * when it takes data again the box goes and both copies arrive whole,
 * exactly once.  A second stall, then Cancel Printing: the I/O thread ends
 * by itself within the cancel's wait, and the next job prints. */
TEST_F(StalledLptTest, StallShowsTheBoxResumesOnceAndCancelEndsWithoutForce)
{
    TestFifo fifo;
    ASSERT_TRUE(fifo.Valid());
    g_dwDeviceWriteBound = 300;
    s_strLptPath = fifo.Path();
    g_pfnCreatePrinterInterface = CreateFifoLpt;
    m_pq = MakeQueue("LPT9", 1);
    Queue *pq = m_pq;
    pq->pSpooler->dwSilentBound = 1000;

    std::string strCopy = Pattern(150000, 23);     /* more than the FIFO holds */
    int n = Submit(pq, strCopy, 2);
    ASSERT_TRUE(WaitUntil([&] { return BoxShown(pq); }, 30000)) << DiagDump();
    EXPECT_EQ(ErrorBoxText(pq), GetResourceString(IDS_NO_ANSWER));
    EXPECT_EQ(EntryOf(pq, n).wStatus, QE_ERROR);
    EXPECT_EQ(DiagCount("The printer on LPT9 does not answer: it takes no data\n"), 1);

    std::string strGot;
    EXPECT_TRUE(WaitUntil([&] {
        strGot += fifo.Drain(50);
        return EntryOf(pq, n).wStatus == QE_PRINTED && strGot.size() >= 2 * strCopy.size();
    }, 60000)) << strGot.size() << " bytes";
    EXPECT_TRUE(strGot == strCopy + strCopy) << strGot.size() << " bytes";
    EXPECT_FALSE(BoxShown(pq));

    ClearRecords();
    int nSecond = Submit(pq, strCopy, 1);
    ASSERT_TRUE(WaitUntil([&] { return BoxShown(pq); }, 30000)) << DiagDump();
    pq->CancelPrinting();
    EXPECT_EQ(DiagCount("Timeout waiting"), 0) << DiagDump();
    EXPECT_EQ(DiagCount("Closing IOThread...\n"), 1);
    EXPECT_EQ(EntryOf(pq, nSecond).wStatus, QE_CANCELLED);
    EXPECT_FALSE(BoxShown(pq));

    fifo.Drain(200);
    int nNext = Submit(pq, "NEXT", 1);
    strGot.clear();
    EXPECT_TRUE(WaitUntil([&] {
        strGot += fifo.Drain(50);
        return EntryOf(pq, nNext).wStatus == QE_PRINTED && strGot.size() >= 4;
    }, 30000));
    EXPECT_EQ(strGot.substr(strGot.size() - 4), "NEXT");
}

namespace {

/* A device behind the block's system calls, played by the test: a write
 * that never ends and whose cancel is ignored (a driver that does not
 * honour CancelIo), and a USB printer that answers in whole bulk packets,
 * whose reads overrun (the packet lost) when they ask for less. */
struct FakeDevice {
    static IO_STATUS_BLOCK *s_piosb;    /* the write the device holds */
    static const BYTE *s_pbHeld;        /* the data it reads from */
    static int s_nWrites;
    static std::vector<DWORD> s_acbAsked;
    static std::string s_strPacket;     /* what the next read brings */

    static NTSTATUS NTAPI WriteNeverEnds(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK piosb,
                                         PVOID pv, ULONG, PLARGE_INTEGER, PULONG)
    {
        s_nWrites++;
        s_piosb = piosb;
        s_pbHeld = (const BYTE *)pv;
        return STATUS_PENDING;
    }
    static BOOL WINAPI CancelIgnored(HANDLE) { return TRUE; }
    static BOOL WINAPI ReadPacket(HANDLE, LPVOID pv, DWORD cb, LPDWORD, LPOVERLAPPED pov)
    {
        s_acbAsked.push_back(cb);
        if (cb < 64 || s_strPacket.empty()) {
            /* Too small for the packet: it is lost, the read fails. */
            s_strPacket.clear();
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        DWORD cbDone = (DWORD)s_strPacket.size();
        memcpy(pv, s_strPacket.data(), cbDone);
        s_strPacket.clear();
        pov->Internal = 0;
        pov->InternalHigh = cbDone;
        SetEvent(pov->hEvent);
        return TRUE;
    }
};
IO_STATUS_BLOCK *FakeDevice::s_piosb;
const BYTE *FakeDevice::s_pbHeld;
int FakeDevice::s_nWrites;
std::vector<DWORD> FakeDevice::s_acbAsked;
std::string FakeDevice::s_strPacket;

/* The block's system calls replaced for the life of the object. */
class FakeDeviceCalls {
public:
    FakeDeviceCalls()
    {
        DevIoFree(DevIoCreate(NULL, NULL));     /* the real ones are loaded */
        m_saved = g_devioCalls;
        m_dwSavedCancelBound = g_dwDevIoCancelBound;
        FakeDevice::s_piosb = NULL;
        FakeDevice::s_pbHeld = NULL;
        FakeDevice::s_nWrites = 0;
        FakeDevice::s_acbAsked.clear();
        FakeDevice::s_strPacket.clear();
    }
    ~FakeDeviceCalls()
    {
        g_devioCalls = m_saved;
        g_dwDevIoCancelBound = m_dwSavedCancelBound;
    }
private:
    DEVIOCALLS m_saved;
    DWORD m_dwSavedCancelBound;
};

typedef DevIoWriteCall StuckWrite;

/* The device gives the write back after all (only so that a block that
 * waits for ever lets the test end). */
void ReleaseStuck(void *)
{
    if (FakeDevice::s_piosb != NULL)
        FakeDevice::s_piosb->Status = 0;
}

} // namespace

/* A write whose cancel the driver ignores never ends: after its bound it is
 * left to the system and reported, the call returns with nothing counted,
 * and the block takes no further transfer (the system still owns it).  The
 * data the system holds is the block's own copy, never the caller's
 * buffer, which the spooler reuses for the next copy. */
TEST_F(DeviceTest, CancelledWriteThatNeverEndsIsLeftToTheSystem)
{
    FakeDeviceCalls calls;
    g_devioCalls.pfnNtWriteFile = FakeDevice::WriteNeverEnds;
    g_devioCalls.pfnCancelIo = FakeDevice::CancelIgnored;
    g_dwDevIoCancelBound = 300;
    /* A handle never signalled: the device's transfers never end. */
    HANDLE hDevice = CreateEventA(NULL, TRUE, FALSE, NULL);
    DEVIO *pdio = DevIoCreate(NULL, NULL);
    ASSERT_NE(pdio, nullptr);

    StuckWrite write = { pdio, hDevice, Pattern(100, 8), 200, TRUE, 99, 0 };
    EXPECT_TRUE(ReturnsWithin(kHangLimit, StuckWrite::Run, &write, ReleaseStuck))
        << "the write did not end: " << DiagCount("did not end when cancelled") << " reports";
    EXPECT_FALSE(write.f);
    EXPECT_EQ(write.dwError, (DWORD)ERROR_IO_INCOMPLETE);
    EXPECT_EQ(write.cb, 0u);
    EXPECT_EQ(DiagCount("did not end when cancelled"), 1);
    ASSERT_NE(FakeDevice::s_pbHeld, nullptr);
    EXPECT_NE((const void *)FakeDevice::s_pbHeld, (const void *)write.str.data());
    EXPECT_EQ(std::string((const char *)FakeDevice::s_pbHeld, 100), write.str);

    /* Parked: the next write fails at once, without reaching the device. */
    StuckWrite next = { pdio, hDevice, "x", 200, TRUE, 99, 0 };
    EXPECT_TRUE(ReturnsWithin(kHangLimit, StuckWrite::Run, &next, ReleaseStuck));
    EXPECT_FALSE(next.f);
    EXPECT_EQ(next.dwError, (DWORD)ERROR_IO_INCOMPLETE);
    EXPECT_EQ(FakeDevice::s_nWrites, 1);
    DevIoFree(pdio);        /* stays the system's: not freed */
    CloseHandle(hDevice);
}

/* A USB printer answers in bulk packets of 64 bytes: every read the port
 * makes asks for a whole packet, however few bytes its caller takes, and
 * what the caller does not take yet comes with the next calls, in order,
 * without another read of the device. */
TEST_F(DeviceTest, UsbReadsAskForAWholePacketAndKeepTheRest)
{
    FakeDeviceCalls calls;
    g_devioCalls.pfnReadFile = FakeDevice::ReadPacket;
    HANDLE hDevice = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD dwErrorStatus = 0;
    PortConfig cfg = TestPortConfig("USB001", PORT_USB, &dwErrorStatus);
    UsbInterface port(&cfg);
    port.hRead = hDevice;
    port.pdioRead = DevIoCreate(NULL, NULL);
    ASSERT_NE(port.pdioRead, nullptr);

    std::string strPacket(1, '\x40');
    strPacket += Pattern(63, 9);
    FakeDevice::s_strPacket = strPacket;
    struct { const char *pszWhich; DWORD cbCaller; } aReads[] = {
        { "the status check's 16 bytes", 16 },
        { "one byte", 1 },
    };
    for (const auto &r : aReads) {
        SCOPED_TRACE(r.pszWhich);
        FakeDevice::s_strPacket = strPacket;
        FakeDevice::s_acbAsked.clear();
        std::string strGot;
        for (int i = 0; i < 200 && strGot.size() < strPacket.size(); i++) {
            BYTE ab[16];
            DWORD cb = 0;
            port.Read(ab, r.cbCaller, &cb);
            ASSERT_LE(cb, r.cbCaller);
            strGot.append((const char *)ab, cb);
        }
        EXPECT_TRUE(strGot == strPacket) << strGot.size() << " of 64 bytes";
        ASSERT_FALSE(FakeDevice::s_acbAsked.empty());
        EXPECT_EQ(FakeDevice::s_acbAsked.size(), 1u);
        EXPECT_GE(FakeDevice::s_acbAsked[0], 64u);
    }
    DevIoFree(port.pdioRead);
    port.pdioRead = NULL;
    port.hRead = NULL;
    CloseHandle(hDevice);
}
