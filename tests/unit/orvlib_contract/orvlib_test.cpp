/*
 * orvlib_test.cpp - helpers of the support library's in-process tests.
 */
#include "orvlib_test.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include "orvlib.h"
#include "diagfilter.h"
#include "locked.h"

/* ---- DiagReceiver ------------------------------------------------------ */

/* One registration for the whole run, whichever test comes first: a class
 * registered by a test with some other procedure would leave every later
 * receiver without its window, and the senders waiting on nothing. */
bool RegisterDiagReceiverClass()
{
    HINSTANCE hInstance = GetModuleHandleA(NULL);
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof(wc));
    // Success means that an earlier call, or some test, has registered the class already. It is
    // usable only if its procedure is the receiver's.
    if (GetClassInfoA(hInstance, ORV_DIAG_CLASS, &wc)) {
        EXPECT_EQ((void *)wc.lpfnWndProc, (void *)DiagReceiver::WndProc)
            << "class " ORV_DIAG_CLASS " was registered with another procedure";
        return wc.lpfnWndProc == DiagReceiver::WndProc;
    }
    ZeroMemory(&wc, sizeof(wc));
    wc.lpfnWndProc = DiagReceiver::WndProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = ORV_DIAG_CLASS;
    bool fOk = RegisterClassA(&wc) != 0;
    EXPECT_TRUE(fOk) << "RegisterClass " ORV_DIAG_CLASS " failed: " << GetLastError();
    return fOk;
}

// The window is made on a thread of its own, which pumps for it, so a test can send from its own
// thread and be served as by a separate viewer. The constructor returns once the window exists and
// has answered one message.
DiagReceiver::DiagReceiver(DWORD dwStallMs) : m_dwStall(dwStallMs)
{
    InitializeCriticalSection(&m_cs);
    m_hReady = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!RegisterDiagReceiverClass())
        return;
    m_hThread = CreateThread(NULL, 0, ThreadProc, this, 0, NULL);
    // The thread writes m_hwnd before it sets the event, so m_hwnd may be read only after this
    // wait.
    EXPECT_EQ(WaitForSingleObject(m_hReady, 60000), WAIT_OBJECT_0);
    EXPECT_NE(m_hwnd, (HWND)NULL) << "the receiver's window was not created";
    /* Warm the way in: on a cold prefix the first message sent across
     * threads can take longer than the library's time-out, which would put
     * this receiver in the library's back-off and lose the test's first
     * message.  This one waits as long as it takes and is not recorded. */
    if (m_hwnd != NULL) {
        // WndProc answers this tag before it records or sleeps, so a receiver built with a stall
        // of 8000 ms is warmed without that delay.
        COPYDATASTRUCT cds = { kWarmTag, 0, NULL };
        DWORD_PTR dwResult = 0;
        EXPECT_NE(SendMessageTimeoutA(m_hwnd, WM_COPYDATA, 0, (LPARAM)&cds, SMTO_NORMAL,
                                      60000, &dwResult), 0);
    }
}

DiagReceiver::~DiagReceiver()
{
    // Posted, because only the thread that made a window can destroy it. WM_CLOSE leads to
    // DestroyWindow, WM_DESTROY and PostQuitMessage, which ends the thread's loop.
    if (m_hwnd != NULL)
        PostMessageA(m_hwnd, WM_CLOSE, 0, 0);
    if (m_hThread != NULL) {
        // The thread must be gone before the critical section is deleted, as WndProc enters it. A
        // stall still running delays the end; the limit leaves room for the 8 s the tests use.
        WaitForSingleObject(m_hThread, 30000);
        CloseHandle(m_hThread);
    }
    CloseHandle(m_hReady);
    DeleteCriticalSection(&m_cs);
}

DWORD WINAPI DiagReceiver::ThreadProc(LPVOID pv)
{
    DiagReceiver *self = static_cast<DiagReceiver *>(pv);
    /* A top-level window (hidden), so that FindWindow sees it. */
    self->m_hwnd = CreateWindowExA(0, ORV_DIAG_CLASS, "ORV Diagnostic Messages (test)",
                                   WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, NULL, NULL,
                                   GetModuleHandleA(NULL), self);
    // Set even when the window could not be made, so that the constructor does not sit out its 60
    // s.
    SetEvent(self->m_hReady);
    if (self->m_hwnd == NULL)
        return 1;
    MSG msg;
    // Messages sent from other threads, WM_COPYDATA among them, are handed to WndProc inside
    // GetMessageA and never reach the loop body. Both 0 (WM_QUIT) and -1 (an error) end the loop.
    while (GetMessageA(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

LRESULT CALLBACK DiagReceiver::WndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    // The receiver's pointer comes in as the last argument of CreateWindowExA. Messages that
    // arrive before this one find self NULL. The case goes on to DefWindowProcA, whose result lets
    // the creation continue.
    if (uMsg == WM_NCCREATE) {
        CREATESTRUCTA *pcs = reinterpret_cast<CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, (LONG_PTR)pcs->lpCreateParams);
    }
    DiagReceiver *self = reinterpret_cast<DiagReceiver *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (uMsg) {
    case WM_COPYDATA: {
        if (self == NULL)       /* a window of the class that no receiver made */
            break;
        if (reinterpret_cast<const COPYDATASTRUCT *>(lParam)->dwData == kWarmTag)
            return TRUE;
        const COPYDATASTRUCT *pcds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        // The sender's data is valid only while this message is handled, so it is copied.
        DiagMsg m;
        m.dwData = pcds->dwData;
        m.cbData = pcds->cbData;
        // Taken by length, not as a C string, so the terminating zero is kept: "abc" sent with its
        // zero gives 4 bytes.
        if (pcds->lpData != NULL)
            m.bytes.assign(static_cast<const char *>(pcds->lpData), pcds->cbData);
        EnterCriticalSection(&self->m_cs);
        self->m_msgs.push_back(m);
        LeaveCriticalSection(&self->m_cs);
        // The sleep comes after the message is stored and the lock released, so a test can read
        // the messages while the sender is still held up. A sleep that has begun runs its full
        // time, whatever m_dwStall becomes.
        if (self->m_dwStall)
            Sleep(self->m_dwStall);
        return TRUE;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

std::vector<DiagMsg> DiagReceiver::Messages()
{
    return LockedCopy(&m_cs, m_msgs);
}

std::vector<std::string> DiagReceiver::Texts()
{
    std::vector<std::string> v;
    // Works on one snapshot; messages that arrive meanwhile are not in the result.
    for (const DiagMsg &m : Messages())
        v.push_back(m.Text());
    return v;
}

void DiagReceiver::Clear()
{
    EnterCriticalSection(&m_cs);
    m_msgs.clear();
    LeaveCriticalSection(&m_cs);
}

/* ---- DiagSettings ------------------------------------------------------ */

static void ReadRaw(const char *pszValue, bool *pfExists, DWORD *pdw)
{
    *pfExists = false;
    *pdw = 0;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, TEST_ORV32_KEY, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return;
    DWORD dwType = 0, cb = sizeof(DWORD);
    // A value of another type, or one longer than a DWORD, counts as not there.
    if (RegQueryValueExA(hKey, pszValue, NULL, &dwType, (BYTE *)pdw, &cb) == ERROR_SUCCESS &&
        dwType == REG_DWORD)
        *pfExists = true;
    RegCloseKey(hKey);
}

// Reads the values before the test can change them, as the object is built before the first Set or
// Remove.
DiagSettings::DiagSettings()
{
    ReadRaw("Diagnostic", &m_types.fExists, &m_types.dw);
    ReadRaw("DiagnosticApps", &m_apps.fExists, &m_apps.dw);
}

/* What was there is put back as the test programs' own filter puts it
 * back: through the library, whose next message then follows it. */
DiagSettings::~DiagSettings()
{
    RestoreDiagValue("Diagnostic", m_types.fExists, m_types.dw);
    RestoreDiagValue("DiagnosticApps", m_apps.fExists, m_apps.dw);
}

void DiagSettings::Set(DWORD dwTypes, DWORD dwApps)
{
    RestoreDiagValue("Diagnostic", TRUE, dwTypes);
    RestoreDiagValue("DiagnosticApps", TRUE, dwApps);
}

// Not the same as Set(0, 0): without the values fatal and error messages pass, with zeros none
// does.
void DiagSettings::Remove()
{
    RestoreDiagValue("Diagnostic", FALSE, 0);
    RestoreDiagValue("DiagnosticApps", FALSE, 0);
}

/* ---- ScratchDir -------------------------------------------------------- */

static void RemoveTree(const std::string &dir)
{
    // dir must end in a backslash, since the pattern and the names found are appended directly.
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // Following "." would enter the same folder without end, and ".." would climb out of
            // the tree.
            if (strcmp(fd.cFileName, ".") == 0 || strcmp(fd.cFileName, "..") == 0)
                continue;
            std::string p = dir + fd.cFileName;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(p + "\\");
            else
                DeleteFileA(p.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    // Comes last, because a directory can be removed only when it is empty and no search handle is
    // open on it.
    RemoveDirectoryA(dir.c_str());
}

ScratchDir::ScratchDir()
{
    char szTemp[MAX_PATH];
    GetTempPathA(sizeof(szTemp), szTemp);
    static LONG s_nSerial = 0;
    char szName[64];
    // Process id and serial number keep folders apart between test runs at the same time and
    // within one run: the second folder of process 1234 is orvlib-test-1234-2.
    sprintf(szName, "orvlib-test-%lu-%ld\\", GetCurrentProcessId(), InterlockedIncrement(&s_nSerial));
    m_path = std::string(szTemp) + szName;
    CreateDirectoryA(m_path.c_str(), NULL);
}

ScratchDir::~ScratchDir()
{
    // A module loaded from the folder must be freed before this, as Windows does not delete the
    // file of a loaded DLL.
    RemoveTree(m_path);
}

std::string ScratchDir::MakeSubdir(const char *pszName)
{
    std::string p = m_path + pszName + "\\";
    CreateDirectoryA(p.c_str(), NULL);
    return p;
}

/* ---- paths and time ---------------------------------------------------- */

std::string ModulePath(HMODULE hModule)
{
    char sz[MAX_PATH];
    DWORD cch = GetModuleFileNameA(hModule, sz, sizeof(sz));
    return std::string(sz, cch);
}

std::string ModuleDir(HMODULE hModule)
{
    std::string p = ModulePath(hModule);
    // The + 1 keeps the backslash: C:\bin\a.exe gives C:\bin\, ready for a file name.
    return p.substr(0, p.rfind('\\') + 1);
}

std::string ProgramName()
{
    std::string p = ModulePath(NULL);
    std::string name = p.substr(p.rfind('\\') + 1);
    // Cuts at the last dot only, so my.test.exe becomes MY.TEST.
    name = name.substr(0, name.rfind('.'));
    for (char &c : name)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 'a' + 'A');
    return name;
}

double NowMs()
{
    static LARGE_INTEGER s_freq;
    if (s_freq.QuadPart == 0)
        QueryPerformanceFrequency(&s_freq);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Only differences between two calls mean anything. At 10,000,000 ticks a second, 25,000 ticks
    // are 2.5 ms.
    return (double)now.QuadPart * 1000.0 / (double)s_freq.QuadPart;
}
