/*
 * devices.cpp - the test's own FIFO, dead pipe and USB pipe openers.
 */
#include "devices.h"
#include <gtest/gtest.h>
#include "ports/usb.h"
#include "ports/devio.h"

typedef char *(CDECL *PFNUNIXNAME)(LPCWSTR);

/* The host path of a Windows path, through Wine's own export. */
static std::string UnixName(const char *pszPath)
{
    // Looked up at run time because only Wine's kernel32 has this export; elsewhere the result is
    // an empty string, which leaves the FIFO invalid.
    PFNUNIXNAME pfn = (PFNUNIXNAME)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                  "wine_get_unix_file_name");
    if (pfn == NULL)
        return "";
    WCHAR wsz[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, pszPath, -1, wsz, MAX_PATH);
    char *psz = pfn(wsz);
    if (psz == NULL)
        return "";
    std::string s = psz;
    // Wine allocates the returned name on the process heap, so it goes back there once copied.
    HeapFree(GetProcessHeap(), 0, psz);
    return s;
}

static bool RunHost(const std::string &strCommand)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi;
    // CreateProcess takes a writable command line, hence the copy of the const string.
    std::string s = strCommand;
    if (!CreateProcessA(NULL, &s[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi))
        return false;
    // Neither the wait's result nor the exit code is looked at: true means only that the program
    // started.
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

TestFifo::TestFifo() : m_hEnd(INVALID_HANDLE_VALUE)
{
    static LONG nFifos;
    char szDir[MAX_PATH], szPath[MAX_PATH];
    GetTempPathA(sizeof(szDir), szDir);
    // The process id keeps parallel runs apart, the counter the FIFOs of one run.
    wsprintfA(szPath, "%sorvfifo-%lu-%ld", szDir, GetCurrentProcessId(),
              InterlockedIncrement(&nFifos));
    std::string strUnix = UnixName(szPath);
    // mkfifo refuses a path that exists, such as one left by an earlier process with the same id.
    DeleteFileA(szPath);
    if (strUnix.empty() || !RunHost("Z:\\usr\\bin\\mkfifo " + strUnix))
        return;
    // Set before the loop because Open() reads it, and cleared again if about 10 seconds of tries
    // (1000 of 10 ms) all fail, so that Valid() turns false.
    m_strPath = szPath;
    /* A host program's process handle may signal before it has run: the
     * FIFO is there once it opens. */
    for (int i = 0; i < 1000 && m_hEnd == INVALID_HANDLE_VALUE; i++) {
        m_hEnd = Open();
        if (m_hEnd == INVALID_HANDLE_VALUE)
            Sleep(10);
    }
    if (m_hEnd == INVALID_HANDLE_VALUE)
        m_strPath.clear();
}

TestFifo::~TestFifo()
{
    if (m_hEnd != INVALID_HANDLE_VALUE)
        CloseHandle(m_hEnd);
    if (!m_strPath.empty())
        DeleteFileA(m_strPath.c_str());
}

HANDLE TestFifo::Open() const
{
    return CreateFileA(m_strPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, NULL);
}

std::string TestFifo::Drain(DWORD dwWait, size_t cbMax)
{
    std::string s;
    OVERLAPPED ov;
    ZeroMemory(&ov, sizeof(ov));
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    char ab[4096];
    while (s.size() < cbMax) {
        // With cbMax 5000 the first read asks for at most 4096 bytes and, if that comes full, the
        // next for 904; bytes beyond cbMax stay in the FIFO.
        DWORD cbAsk = (DWORD)(cbMax - s.size() < sizeof(ab) ? cbMax - s.size() : sizeof(ab));
        DWORD cb = 0;
        if (!ReadFile(m_hEnd, ab, cbAsk, NULL, &ov) && GetLastError() != ERROR_IO_PENDING)
            break;
        // Silence for dwWait ms cancels the read. The result is still waited for, since ov and ab
        // must outlive the transfer, and a count of 0 then ends the loop.
        if (WaitForSingleObject(ov.hEvent, dwWait) != WAIT_OBJECT_0)
            CancelIo(m_hEnd);
        GetOverlappedResult(m_hEnd, &ov, &cb, TRUE);
        if (cb == 0)
            break;
        s.append(ab, cb);
    }
    CloseHandle(ov.hEvent);
    return s;
}

void TestFifo::Send(const std::string &str)
{
    OVERLAPPED ov;
    ZeroMemory(&ov, sizeof(ov));
    ov.hEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD cb = 0;
    // The wait has no limit: a string larger than the FIFO's free room blocks here until somebody
    // reads.
    if (WriteFile(m_hEnd, str.data(), (DWORD)str.size(), NULL, &ov) ||
        GetLastError() == ERROR_IO_PENDING)
        GetOverlappedResult(m_hEnd, &ov, &cb, TRUE);
    EXPECT_EQ(cb, str.size());
    CloseHandle(ov.hEvent);
}

DeadPipe::DeadPipe()
{
    static LONG nPipes;
    char szPipe[96];
    wsprintfA(szPipe, "\\\\.\\pipe\\orvdead-%lu-%ld", GetCurrentProcessId(),
              InterlockedIncrement(&nPipes));
    // The server end must exist before the client's OPEN_EXISTING can find the pipe. Both buffers
    // are one byte.
    m_hServer = CreateNamedPipeA(szPipe, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 1, 1, 0, NULL);
    m_hClient = CreateFileA(szPipe, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, NULL);
    EXPECT_NE(m_hServer, INVALID_HANDLE_VALUE);
    EXPECT_NE(m_hClient, INVALID_HANDLE_VALUE);
}

DeadPipe::~DeadPipe()
{
    CloseHandle(m_hClient);
    CloseHandle(m_hServer);
}

struct BoundedCall { void (*pfn)(void *); void *pv; };

static DWORD WINAPI RunCall(LPVOID pv)
{
    BoundedCall *pbc = (BoundedCall *)pv;
    pbc->pfn(pbc->pv);
    // The thread owns the BoundedCall and frees it; pv stays the caller's.
    delete pbc;
    return 0;
}

bool ReturnsWithin(DWORD dwLimit, void (*pfn)(void *), void *pv, void (*pfnRelease)(void *))
{
    HANDLE h = CreateThread(NULL, 0, RunCall, new BoundedCall{ pfn, pv }, 0, NULL);
    bool fReturned = WaitForSingleObject(h, dwLimit) == WAIT_OBJECT_0;
    // Released again each second until the call returns, so pfnRelease must bear repeated calls. A
    // call that ends this way still counts as late: with a limit of 30000, one that returns after
    // 31 seconds gives false.
    while (!fReturned && WaitForSingleObject(h, 1000) != WAIT_OBJECT_0)
        pfnRelease(pv);
    CloseHandle(h);
    return fReturned;
}

UsbPipeOpeners::UsbPipeOpeners(HANDLE (*pfnOpenOut)(DWORD), HANDLE (*pfnOpenIn)(DWORD, HANDLE))
{
    g_pfnUsbOpenOutPipeEx = pfnOpenOut;
    g_pfnUsbOpenInPipeEx = pfnOpenIn;
}

UsbPipeOpeners::~UsbPipeOpeners()
{
    // Puts back the library's openers, not whatever was set before, so these objects must not be
    // nested.
    g_pfnUsbOpenOutPipeEx = USBOpenOutPipeEx;
    g_pfnUsbOpenInPipeEx = USBOpenInPipeEx;
}

void DevIoWriteCall::Run(void *pv)
{
    DevIoWriteCall *pw = (DevIoWriteCall *)pv;
    pw->f = DevIoWrite(pw->pdio, pw->h, pw->str.data(), (DWORD)pw->str.size(), &pw->cb,
                       pw->dwBound);
    // Read at once, before another call can change it; it tells something only when f is FALSE.
    pw->dwError = GetLastError();
}
