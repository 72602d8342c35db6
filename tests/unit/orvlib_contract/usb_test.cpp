/*
 * usb_test.cpp - the USB printer pipes: counted USBInitAPI calls, the
 * printer found by the settings that name its devices or else by the
 * platform's enumeration (empty under Wine), and settings that name no
 * device refused before anything is opened.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "orvlib.h"
#include "orvlib_test.h"

namespace {

const DWORD kAllTypes = 0x1F;
const DWORD kAllApps  = ORV_APPS_OTHER | ORV_APPS_ORVWIN | ORV_APPS_ORVPM | ORV_APPS_ORVTAK;

class UsbPipes : public ::testing::Test {
protected:
    void SetUp() override
    {
        Forget();
        settings.Set(kAllTypes, kAllApps);
        ASSERT_TRUE(USBInitAPI(1));
    }
    void TearDown() override
    {
        USBInitAPI(0);
        Forget();
    }
    static void Forget() { RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\" ORV_REG_KEY_USB); }
    static void Set(const char *pszValue, const std::string &strPath)
    {
        ASSERT_TRUE(SetTamRegValue(ORV_REG_KEY_USB, pszValue, strPath.c_str(), ORV_REG_TEXT));
    }
    int Count(const std::string &strText)
    {
        int n = 0;
        for (const std::string &s : rx.Texts())
            n += s.find(strText) != std::string::npos;
        return n;
    }
    std::string Dump()
    {
        std::string s;
        for (const std::string &t : rx.Texts())
            s += t + "\n";
        return s;
    }

    DiagSettings settings;
    DiagReceiver rx;
};

} // namespace

TEST_F(UsbPipes, OpenOnlyWhileSomeUserHoldsTheApi)
{
    ASSERT_TRUE(USBInitAPI(1));     /* a second user */
    ASSERT_TRUE(USBInitAPI(0));
    /* Still held by SetUp's call: the library looks for a printer. */
    SetLastError(0);
    EXPECT_EQ(USBOpenOutPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);

    ASSERT_TRUE(USBInitAPI(0));
    SetLastError(0);
    EXPECT_EQ(USBOpenOutPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
    SetLastError(0);
    EXPECT_EQ(USBOpenInPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_READY);
    /* An unmatched release is refused and does not count below zero. */
    EXPECT_FALSE(USBInitAPI(0));
    ASSERT_TRUE(USBInitAPI(1));     /* what TearDown releases */
    SetLastError(0);
    EXPECT_EQ(USBOpenOutPipe(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
}

/* Wine's SetupDi knows no USB printer interface: both pipes report "no
 * device" and only a debug line says why; nothing is an error. */
TEST_F(UsbPipes, EnumerationFindsNothingUnderWineWithoutError)
{
    for (HANDLE (*pfnOpen)(void) : { USBOpenOutPipe, USBOpenInPipe }) {
        SetLastError(0);
        EXPECT_EQ(pfnOpen(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DEVICE_NOT_CONNECTED);
    }
    EXPECT_EQ(Count("No USB printer found by device enumeration"), 2) << Dump();
    EXPECT_EQ(Count("[ERROR]"), 0) << Dump();
    EXPECT_EQ(Count("[FATAL]"), 0) << Dump();
}

TEST_F(UsbPipes, DeviceSettingsOpenTheNamedDevices)
{
    Set(ORV_REG_USB_OUTPUT, "\\\\.\\NUL");
    HANDLE hOut = USBOpenOutPipe();
    ASSERT_NE(hOut, INVALID_HANDLE_VALUE);
    DWORD cb = 0;
    EXPECT_TRUE(WriteFile(hOut, "ABC", 3, &cb, NULL));
    EXPECT_EQ(cb, 3u);
    /* No input setting: an ordinary printer's one device serves both. */
    HANDLE hIn = USBOpenInPipe();
    EXPECT_NE(hIn, INVALID_HANDLE_VALUE);
    CloseHandle(hIn);
    CloseHandle(hOut);
    EXPECT_EQ(Count("USB Output Device: \\\\.\\NUL"), 1) << Dump();
    EXPECT_EQ(Count("USB Input Device: \\\\.\\NUL"), 1) << Dump();

    /* A device path the setting may name but that is not there: not
     * opened, reported as a debug line; no enumeration in its place. */
    rx.Clear();
    for (const char *pszMissing : { "\\\\.\\ORVNOSUCHUSB7",
             "\\\\?\\usb#vid_0a5f&pid_0001#7&2a1f#{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}" }) {
        Set(ORV_REG_USB_INPUT, pszMissing);
        SetLastError(0);
        EXPECT_EQ(USBOpenInPipe(), INVALID_HANDLE_VALUE) << pszMissing;
        EXPECT_NE(GetLastError(), (DWORD)ERROR_SUCCESS);
    }
    EXPECT_EQ(Count("cannot be opened"), 2) << Dump();
    EXPECT_EQ(Count("[ERROR]"), 0) << Dump();
    EXPECT_EQ(Count("No USB printer found"), 0) << Dump();
}

/* A setting is outside input naming something to open for writing: only a
 * device path is taken, so no setting makes the library overwrite a file. */
TEST_F(UsbPipes, SettingsNamingNoDeviceAreRefused)
{
    ScratchDir dir;
    std::string strFile = dir.Sub("label.prn");
    HANDLE h = CreateFileA(strFile.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD cb;
    WriteFile(h, "KEEP", 4, &cb, NULL);
    CloseHandle(h);

    const std::string aRefused[] = {
        strFile,
        "\\\\?\\" + strFile,
        "\\\\.\\" + strFile,
        "\\\\?\\" + strFile + "#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}",
        "label.prn",
        "\\\\.\\C:",
        "\\\\.\\pipe\\orvusb",
        "\\\\.\\..\\label.prn",
        "\\\\.\\PhysicalDrive0",
        "\\\\.\\HarddiskVolume1",
        "\\\\.\\",
        "\\\\?\\Volume{12345678-1234-1234-1234-123456789abc}\\",
        "\\\\?\\usb#vid_0a5f&pid_0001#7&2a1f#{00000000-0000-0000-0000-000000000000}",
        "//./USBPRN0",
    };
    for (const std::string &strValue : aRefused) {
        SCOPED_TRACE(strValue);
        rx.Clear();
        Set(ORV_REG_USB_OUTPUT, strValue);
        EXPECT_EQ(USBOpenOutPipe(), INVALID_HANDLE_VALUE);
        /* Named for the input pipe while the output one is good. */
        Set(ORV_REG_USB_OUTPUT, "\\\\.\\NUL");
        Set(ORV_REG_USB_INPUT, strValue);
        EXPECT_EQ(USBOpenInPipe(), INVALID_HANDLE_VALUE);
        Forget();
        EXPECT_EQ(Count("[ERROR] USB setting names no device path, ignored: " + strValue), 2)
            << Dump();
        EXPECT_EQ(Count("No USB printer found"), 0) << Dump();
    }

    h = CreateFileA(strFile.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char ab[16];
    EXPECT_TRUE(ReadFile(h, ab, sizeof(ab), &cb, NULL));
    CloseHandle(h);
    EXPECT_EQ(std::string(ab, cb), "KEEP");
}

/* A printer device that allows one open at a time (Linux's usblp): when
 * both pipes resolve to the one device, the input pipe is a second handle
 * on the output pipe's open, not a second open; given no output pipe, or
 * naming a device of its own, the input pipe is opened by itself. */
TEST_F(UsbPipes, OneDeviceGivesOneOpenForBothPipes)
{
    typedef BOOL (WINAPI *PFNCOMPARE)(HANDLE, HANDLE);
    PFNCOMPARE pfnSameObject = (PFNCOMPARE)GetProcAddress(GetModuleHandleA("kernelbase.dll"),
                                                          "CompareObjectHandles");
    if (pfnSameObject == NULL)
        GTEST_SKIP() << "no CompareObjectHandles here";

    Set(ORV_REG_USB_OUTPUT, "\\\\.\\NUL");
    HANDLE hOut = USBOpenOutPipeEx(USB_PIPE_OVERLAPPED);
    ASSERT_NE(hOut, INVALID_HANDLE_VALUE);
    for (const char *pszInput : { "", "\\\\.\\nul" }) {
        SCOPED_TRACE(pszInput);
        if (*pszInput != '\0')
            Set(ORV_REG_USB_INPUT, pszInput);
        HANDLE hIn = USBOpenInPipeEx(USB_PIPE_OVERLAPPED, hOut);
        ASSERT_NE(hIn, INVALID_HANDLE_VALUE);
        EXPECT_NE(hIn, hOut);       /* each is closed on its own */
        EXPECT_TRUE(pfnSameObject(hIn, hOut));
        CloseHandle(hIn);
    }
    HANDLE hAlone = USBOpenInPipeEx(USB_PIPE_OVERLAPPED, INVALID_HANDLE_VALUE);
    ASSERT_NE(hAlone, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(pfnSameObject(hAlone, hOut));
    CloseHandle(hAlone);

    Set(ORV_REG_USB_INPUT, "\\\\.\\ORVNOSUCHUSB7");
    EXPECT_EQ(USBOpenInPipeEx(USB_PIPE_OVERLAPPED, hOut), INVALID_HANDLE_VALUE);
    CloseHandle(hOut);
    EXPECT_EQ(Count("(the output pipe's handle)"), 2) << Dump();
}
