/*
 * devices.h - devices that behave as the printers users plug in, made by
 * the test itself: a FIFO (the character-device model of Linux's usblp and
 * lp: no tty, comm calls fail, a write blocks once its 64 KB are full and
 * nobody reads, a read blocks while nothing is sent), and a named pipe
 * with a one-byte buffer and no reader (a write that never completes).
 */
#ifndef SPOOL_TEST_DEVICES_H
#define SPOOL_TEST_DEVICES_H

#include <windows.h>
#include <string>

/* A FIFO in the prefix's temporary directory, made with the host's mkfifo
 * (Wine runs host programs) and removed again.  Valid() is false when the
 * test does not run under Wine or the FIFO could not be made. */
class TestFifo {
public:
    TestFifo();
    ~TestFifo();
    bool Valid() const { return !m_strPath.empty(); }
    const char *Path() const { return m_strPath.c_str(); }
    /* An overlapped handle on the FIFO, read and write (opening never
     * blocks that way); the caller closes it. */
    HANDLE Open() const;
    /* The test's own end, opened at construction. */
    HANDLE End() const { return m_hEnd; }
    /* Reads from the test's end what arrives within dwWait ms of quiet,
     * at most cbMax bytes. */
    std::string Drain(DWORD dwWait, size_t cbMax = (size_t)-1);
    /* Writes bytes into the FIFO (the printer's answer). */
    void Send(const std::string &str);
private:
    std::string m_strPath;
    HANDLE m_hEnd;
};

/* The client end of a pipe whose one-byte buffer nobody ever reads:
 * overlapped, so every transfer on it stays pending. */
class DeadPipe {
public:
    DeadPipe();
    ~DeadPipe();
    HANDLE Client() const { return m_hClient; }
    /* The other end, for a test that plays the printer after all. */
    HANDLE Server() const { return m_hServer; }
private:
    HANDLE m_hServer, m_hClient;
};

/* The USB port's openers of the library's pipes replaced, for the life of
 * the object, by a printer the test plays; the library's own come back. */
class UsbPipeOpeners {
public:
    UsbPipeOpeners(HANDLE (*pfnOpenOut)(DWORD dwFlags),
                   HANDLE (*pfnOpenIn)(DWORD dwFlags, HANDLE hOutPipe));
    ~UsbPipeOpeners();
    UsbPipeOpeners(const UsbPipeOpeners &) = delete;
    UsbPipeOpeners &operator=(const UsbPipeOpeners &) = delete;
};

/* Runs fn on a thread of its own; true when it returned within dwLimit ms
 * (a generous limit: it only tells a bounded call from one that hangs).
 * When it did not, pfnRelease unblocks the device and the call is waited
 * for, so that nothing of the test is used after it has ended. */
bool ReturnsWithin(DWORD dwLimit, void (*pfn)(void *), void *pv, void (*pfnRelease)(void *));

/* One bounded write of the ports' transfer block, for ReturnsWithin: Run
 * makes it and keeps what it returned, counted and left as the error. */
struct tagDEVIO;
struct DevIoWriteCall {
    struct tagDEVIO *pdio;
    HANDLE h;
    std::string str;
    DWORD dwBound;
    BOOL f;
    DWORD cb;
    DWORD dwError;
    static void Run(void *pv);
};

#endif
