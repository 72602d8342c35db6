/*
 * fifo_test.cpp - the FIFO switch of COM1..COM4 on both registry layouts,
 * in the test prefix's own registry.  Every key a test makes is removed
 * again; the ports used here (COM3, COM4, and COM5 to COM7 as names of
 * other ports' nodes) are not those of the system tests, which may run at
 * the same time in the same prefix.
 */
#include "harness.h"
#include <string.h>
#include "ports/serial.h"

#define NT_PARAMS "SYSTEM\\ControlSet001\\Services\\Serial\\Parameters"
#define BIOS_NODE(n) "Enum\\BIOS\\*PNP0501\\" n
#define ROOT_NODE(n) "Enum\\Root\\*PNP0500\\" n

static const std::string s_strOff("\x00\x10\x00\x80", 4);

static void DeleteTree(HKEY hParent, const char *pszKey)
{
    HKEY hKey;
    if (RegOpenKeyExA(hParent, pszKey, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS)
        return;
    char szSub[256];
    while (RegEnumKeyA(hKey, 0, szSub, sizeof(szSub)) == ERROR_SUCCESS)
        DeleteTree(hKey, szSub);
    RegCloseKey(hKey);
    RegDeleteKeyA(hParent, pszKey);
}

static BOOL KeyExists(const char *pszKey)
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return FALSE;
    RegCloseKey(hKey);
    return TRUE;
}

static void SetValue(const char *pszKey, const char *pszName, DWORD dwType, const std::string &str)
{
    HKEY hKey;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, pszKey, &hKey), ERROR_SUCCESS);
    RegSetValueExA(hKey, pszName, 0, dwType, (const BYTE *)str.data(),
                   dwType == REG_SZ ? (DWORD)str.size() + 1 : (DWORD)str.size());
    RegCloseKey(hKey);
}

static std::string Dword(DWORD dw) { return std::string((const char *)&dw, 4); }

/* The value's bytes, or "<none>" when it does not exist. */
static std::string GetValue(const char *pszKey, const char *pszName, DWORD *pdwType = NULL)
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return "<none>";
    BYTE ab[256];
    DWORD cb = sizeof(ab), dwType = 0;
    LONG l = RegQueryValueExA(hKey, pszName, NULL, &dwType, ab, &cb);
    RegCloseKey(hKey);
    if (pdwType != NULL)
        *pdwType = dwType;
    return l == ERROR_SUCCESS ? std::string((const char *)ab, cb) : "<none>";
}

class FifoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dwPlatformKept = g_dwPlatformId;
        fHadEnum = KeyExists("Enum");
        DeleteNodes();
        DeleteTree(HKEY_LOCAL_MACHINE, NT_PARAMS "\\Serial1");
        DeleteTree(HKEY_LOCAL_MACHINE, NT_PARAMS "\\Serial2");
        ResetSerialFifoState();
    }
    void TearDown() override
    {
        g_pSerialLine = &g_RealSerialLine;
        g_dwPlatformId = dwPlatformKept;
        ResetSerialFifoState();
        DeleteNodes();
        if (!fHadEnum)
            DeleteEmpty({ "Enum\\BIOS\\*PNP0501", "Enum\\BIOS", "Enum\\Root\\*PNP0500",
                          "Enum\\Root", "Enum" });
        DeleteTree(HKEY_LOCAL_MACHINE, NT_PARAMS "\\Serial1");
        DeleteTree(HKEY_LOCAL_MACHINE, NT_PARAMS "\\Serial2");
    }
    /* Only the nodes this file makes: a system test may have nodes of its
     * own in the same tree. */
    static void DeleteNodes()
    {
        for (const char *psz : { BIOS_NODE("0A"), BIOS_NODE("0B"), BIOS_NODE("0C"), BIOS_NODE("0D"),
                                 ROOT_NODE("0000"), ROOT_NODE("0001") }) {
            if (KeyExists(psz) && _strnicmp(GetValue(psz, "PortName").c_str(), "COM", 3) == 0)
                DeleteTree(HKEY_LOCAL_MACHINE, psz);
        }
    }
    static void DeleteEmpty(std::initializer_list<const char *> aKeys)
    {
        for (const char *psz : aKeys)
            RegDeleteKeyA(HKEY_LOCAL_MACHINE, psz);     /* fails while it has subkeys */
    }
    void Layout9x() { g_dwPlatformId = VER_PLATFORM_WIN32_WINDOWS; }
    void LayoutNt() { g_dwPlatformId = VER_PLATFORM_WIN32_NT; }
    void Node(const char *pszKey, const char *pszPort)
    {
        SetValue(pszKey, "PortName", REG_SZ, pszPort);
    }
    DWORD dwPlatformKept;
    BOOL fHadEnum;
};

TEST_F(FifoTest, OnlyComOneToFourAreHandled)
{
    struct { const char *pszName; BOOL fHandled; } aCases[] = {
        { "com3", TRUE }, { "Com4", TRUE }, { "COM5", FALSE }, { "COM0", FALSE },
        { "COM10", FALSE }, { "COM3 ", FALSE }, { "COM", FALSE }, { "LPT3", FALSE },
        { "", FALSE }, { "\\\\.\\COM3", FALSE },
    };
    for (DWORD dwPlatform : { (DWORD)VER_PLATFORM_WIN32_NT, (DWORD)VER_PLATFORM_WIN32_WINDOWS }) {
        g_dwPlatformId = dwPlatform;
        for (const auto &c : aCases) {
            DWORD dwSaved = 0x5A5A;
            BOOL f = SetSerialFifo(c.pszName, FIFO_SWITCH_OFF, &dwSaved);
            if (!c.fHandled) {
                EXPECT_FALSE(f) << c.pszName;
                EXPECT_EQ(dwSaved, 0x5A5Au) << c.pszName;
            } else if (dwPlatform == VER_PLATFORM_WIN32_NT) {
                EXPECT_TRUE(f) << c.pszName;
                SetSerialFifo(c.pszName, FIFO_RESTORE, &dwSaved);
            } else {
                EXPECT_FALSE(f) << c.pszName << ": no node, nothing written";
                EXPECT_EQ(dwSaved, 0x5A5Au);
            }
        }
        /* nothing but the two handled ports' keys was made */
        EXPECT_FALSE(KeyExists(NT_PARAMS "\\Serial3"));
        EXPECT_FALSE(KeyExists(NT_PARAMS "\\Serial-2"));
        EXPECT_FALSE(KeyExists(BIOS_NODE("0A")));
        EXPECT_FALSE(KeyExists(ROOT_NODE("0000")));
    }
    /* any other platform: nothing */
    g_dwPlatformId = 0;
    DWORD dwSaved = 0;
    EXPECT_FALSE(SetSerialFifo("COM3", FIFO_SWITCH_OFF, &dwSaved));
    EXPECT_EQ(dwSaved, 0u);
}

TEST_F(FifoTest, NtLayoutKeepsAndRestoresForceFifoEnable)
{
    LayoutNt();
    struct { const char *pszBefore; DWORD dwReported; } aCases[] = {
        { NULL, 0xFFFFFFFF },       /* no value: reported as not set */
        { "\x01\x00\x00\x00", 1 },
        { "\x00\x00\x00\x00", 0 },  /* already off: nothing to restore */
    };
    for (const auto &c : aCases) {
        DeleteTree(HKEY_LOCAL_MACHINE, NT_PARAMS "\\Serial1");
        if (c.pszBefore != NULL)
            SetValue(NT_PARAMS "\\Serial1", "ForceFifoEnable", REG_DWORD, std::string(c.pszBefore, 4));
        DWORD dwSaved = 0x5A5A;
        /* COM3 is key Serial1: the port digit minus 2 */
        EXPECT_TRUE(SetSerialFifo("COM3", FIFO_SWITCH_OFF, &dwSaved));
        EXPECT_EQ(dwSaved, c.dwReported);
        EXPECT_EQ(GetValue(NT_PARAMS "\\Serial1", "ForceFifoEnable"), Dword(0));
        SetSerialFifo("COM3", FIFO_RESTORE, &dwSaved);
        EXPECT_EQ(GetValue(NT_PARAMS "\\Serial1", "ForceFifoEnable"), Dword(c.dwReported));
    }
}

TEST_F(FifoTest, NineXLayoutFindsTheNodesAndRestoresEveryOneOfThem)
{
    Layout9x();
    /* BIOS nodes 0A and 0B name other ports, 0C is COM3; the Root node 0001
     * is COM3 without any "Settings" value; COM4 has only a BIOS node with
     * "Settings" 0. */
    Node(BIOS_NODE("0A"), "COM5");
    Node(BIOS_NODE("0B"), "COM6");
    Node(BIOS_NODE("0C"), "com3");
    SetValue(BIOS_NODE("0C"), "Settings", REG_BINARY, "\x11\x22\x33\x44");
    Node(ROOT_NODE("0000"), "COM7");
    Node(ROOT_NODE("0001"), "COM3");
    Node(BIOS_NODE("0D"), "COM4");
    SetValue(BIOS_NODE("0D"), "Settings", REG_BINARY, Dword(0));

    /* Two open-close cycles: the second reads the node again, since the
     * first restore cleared what it had saved. */
    for (const char *pszBefore : { "\x11\x22\x33\x44", "\x55\x66\x77\x88" }) {
        SetValue(BIOS_NODE("0C"), "Settings", REG_BINARY, pszBefore);
        DWORD dwSaved = 0;
        EXPECT_TRUE(SetSerialFifo("COM3", FIFO_SWITCH_OFF, &dwSaved));
        EXPECT_NE(dwSaved, 0u) << "no restore would follow";
        EXPECT_EQ(GetValue(BIOS_NODE("0C"), "Settings"), s_strOff);
        EXPECT_EQ(GetValue(ROOT_NODE("0001"), "Settings"), s_strOff);
        /* a repeated switch keeps the first saved value */
        DWORD dwAgain = 0;
        EXPECT_TRUE(SetSerialFifo("COM3", FIFO_SWITCH_OFF, &dwAgain));
        SetSerialFifo("COM3", FIFO_RESTORE, &dwSaved);
        DWORD dwType = 0;
        EXPECT_EQ(GetValue(BIOS_NODE("0C"), "Settings", &dwType), pszBefore);
        EXPECT_EQ(dwType, (DWORD)REG_BINARY);
        /* the Root node had no value: it has none again */
        EXPECT_EQ(GetValue(ROOT_NODE("0001"), "Settings"), "<none>");
        /* the other ports' nodes were never touched */
        EXPECT_EQ(GetValue(BIOS_NODE("0A"), "Settings"), "<none>");
        EXPECT_EQ(GetValue(ROOT_NODE("0000"), "Settings"), "<none>");
    }

    /* a node whose saved value is 0 still gets it back */
    DWORD dwSaved = 0;
    EXPECT_TRUE(SetSerialFifo("COM4", FIFO_SWITCH_OFF, &dwSaved));
    EXPECT_NE(dwSaved, 0u);
    EXPECT_EQ(GetValue(BIOS_NODE("0D"), "Settings"), s_strOff);
    SetSerialFifo("COM4", FIFO_RESTORE, &dwSaved);
    EXPECT_EQ(GetValue(BIOS_NODE("0D"), "Settings"), Dword(0));

    /* IsComPortNode reads "PortName" below HKEY_LOCAL_MACHINE, any case */
    EXPECT_TRUE(IsComPortNode(BIOS_NODE("0C"), 2));
    EXPECT_FALSE(IsComPortNode(BIOS_NODE("0C"), 3));
    EXPECT_FALSE(IsComPortNode(BIOS_NODE("0E"), 0));
}

/* A serial port of printer type 8 that cannot be opened still puts the
 * FIFO setting back (the test prefix maps no COM port to a device). */
TEST_F(FifoTest, FailedOpenRestoresTheSetting)
{
    DWORD dwErrorStatus = 0;
    PortConfig cfg = TestPortConfig("COM4", PORT_SERIAL, &dwErrorStatus, 38400);

    LayoutNt();
    SetValue(NT_PARAMS "\\Serial2", "ForceFifoEnable", REG_DWORD, Dword(1));
    for (int nType : { 8, 16 }) {
        cfg.nPrinterType = nType;
        SerialInterface port(&cfg);
        DWORD dwError = 0;
        EXPECT_FALSE(port.OpenORV(&dwError));
        EXPECT_NE(dwError, 0u);
        EXPECT_EQ(port.hComm, (HANDLE)NULL);
        EXPECT_EQ(port.dwSavedFifo, 0u);
        EXPECT_EQ(GetValue(NT_PARAMS "\\Serial2", "ForceFifoEnable"), Dword(1));
    }

    Layout9x();
    Node(BIOS_NODE("0A"), "COM4");
    SetValue(BIOS_NODE("0A"), "Settings", REG_BINARY, "\x01\x02\x03\x04");
    cfg.nPrinterType = 8;
    SerialInterface port(&cfg);
    DWORD dwError = 0;
    EXPECT_FALSE(port.OpenORV(&dwError));
    EXPECT_EQ(GetValue(BIOS_NODE("0A"), "Settings"), "\x01\x02\x03\x04");
}

/* A COM port that opens (no device exists in-process): the FIFO value is
 * read as the device is opened, and again after it is closed. */
static std::string s_strFifoAtOpen;
static HANDLE WINAPI OpenSeesFifo(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                  HANDLE)
{
    s_strFifoAtOpen = GetValue(NT_PARAMS "\\Serial2", "ForceFifoEnable");
    return (HANDLE)0x5E72;
}
static BOOL WINAPI LineOk(HANDLE) { return TRUE; }
static BOOL WINAPI LineStateOk(HANDLE, LPDCB) { return TRUE; }
static BOOL WINAPI LineTimeoutsOk(HANDLE, LPCOMMTIMEOUTS) { return TRUE; }
static BOOL WINAPI LineFlagsOk(HANDLE, DWORD) { return TRUE; }

/* Only printer type 8 has the FIFO off while the port is open, and gets
 * the value back after: every other type (9 and 16, next to it in value
 * and in bits, included) never touches it. */
TEST_F(FifoTest, OnlyPrinterTypeEightHasTheFifoOffWhileOpen)
{
    SERIALLINE line = g_RealSerialLine;
    line.pfnCreateFileA = OpenSeesFifo;
    line.pfnCloseHandle = LineOk;
    line.pfnGetCommState = LineStateOk;
    line.pfnSetCommState = LineStateOk;
    line.pfnGetCommTimeouts = LineTimeoutsOk;
    line.pfnSetCommTimeouts = LineTimeoutsOk;
    line.pfnSetCommMask = LineFlagsOk;
    line.pfnPurgeComm = LineFlagsOk;
    g_pSerialLine = &line;

    LayoutNt();
    DWORD dwErrorStatus = 0;
    PortConfig cfg = TestPortConfig("COM4", PORT_SERIAL, &dwErrorStatus, 9600);
    for (int nType : { 8, 1, 7, 9, 16, 24, 1024 }) {
        SCOPED_TRACE(nType);
        SetValue(NT_PARAMS "\\Serial2", "ForceFifoEnable", REG_DWORD, Dword(1));
        /* A value changed by hand in between shows a switch that was put
         * back apart from one never made: only a restore writes it over. */
        cfg.nPrinterType = nType;
        s_strFifoAtOpen.clear();
        SerialInterface port(&cfg);
        DWORD dwError = 0;
        EXPECT_TRUE(port.OpenORV(&dwError));
        EXPECT_EQ(s_strFifoAtOpen, Dword(nType == 8 ? 0 : 1));
        SetValue(NT_PARAMS "\\Serial2", "ForceFifoEnable", REG_DWORD, Dword(nType == 8 ? 0 : 7));
        port.Close();
        EXPECT_EQ(GetValue(NT_PARAMS "\\Serial2", "ForceFifoEnable"), Dword(nType == 8 ? 1 : 7));
    }
    g_pSerialLine = &g_RealSerialLine;
}

/* A "Settings" value of any size is kept and put back whole; one larger
 * than a first guess at its size must not be taken for "no value" (and
 * then deleted by the restore). */
TEST_F(FifoTest, NineXSettingsOfAnySizeAreRestoredWhole)
{
    Layout9x();
    Node(BIOS_NODE("0C"), "COM3");
    for (size_t cb : { (size_t)4, (size_t)64, (size_t)65, (size_t)200 }) {
        SCOPED_TRACE(cb);
        std::string strBefore(cb, '\0');
        for (size_t i = 0; i < cb; i++)
            strBefore[i] = (char)(0x11 + i);
        SetValue(BIOS_NODE("0C"), "Settings", REG_BINARY, strBefore);
        DWORD dwSaved = 0;
        EXPECT_TRUE(SetSerialFifo("COM3", FIFO_SWITCH_OFF, &dwSaved));
        EXPECT_EQ(GetValue(BIOS_NODE("0C"), "Settings"), s_strOff);
        ASSERT_NE(dwSaved, 0u);
        SetSerialFifo("COM3", FIFO_RESTORE, &dwSaved);
        DWORD dwType = 0;
        EXPECT_EQ(GetValue(BIOS_NODE("0C"), "Settings", &dwType), strBefore);
        EXPECT_EQ(dwType, (DWORD)REG_BINARY);
    }
}
