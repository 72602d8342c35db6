/*
 * display_test.cpp - messages arriving as WM_COPYDATA at the main window,
 * the 500-line bound of the client control, Erase all messages, and the
 * control covering the client area.
 */
#include <string.h>
#include <string>
#include <gtest/gtest.h>
#include "viewer_fixture.h"
#include "orvlib.h"

class DisplayTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        StartViewer();
    }

    LRESULT Send(const void *pData, DWORD cbData, ULONG_PTR dwTag = ORV_DIAG_TAG)
    {
        COPYDATASTRUCT cds;
        cds.dwData = dwTag;
        cds.cbData = cbData;
        cds.lpData = (PVOID)pData;
        return SendMessageA(hwndMain, WM_COPYDATA, 0, (LPARAM)&cds);
    }

    LRESULT Send(const std::string &str) { return Send(str.c_str(), (DWORD)str.size() + 1); }

    int LineCount() { return (int)SendMessageA(hwndClient, EM_GETLINECOUNT, 0, 0); }
};

TEST_F(DisplayTest, MessagesAreAppendedWithTheirLineEndsConverted)
{
    EXPECT_EQ(Send("A\r\n\r\nB\n"), TRUE);
    EXPECT_EQ(Send("C\nD\n"), TRUE);
    EXPECT_EQ(ClientText(), "A\r\nB\r\nC\r\nD\r\n");
}

TEST_F(DisplayTest, OtherTagsAreIgnoredAndStillAnswered)
{
    EXPECT_EQ(Send("shown\n"), TRUE);
    std::string str = "ignored [ERROR]\n";
    EXPECT_EQ(Send(str.c_str(), (DWORD)str.size() + 1, 0x1234), TRUE);
    EXPECT_EQ(Send(NULL, 10), TRUE);
    EXPECT_EQ(ClientText(), "shown\r\n");
    EXPECT_FALSE(FileExists(wszLogPath));
}

/* The text ends at the last byte of a readable page, without a zero: any
 * read past cbData faults. */
TEST_F(DisplayTest, ReadsNoFurtherThanCbData)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    char *pPages = (char *)VirtualAlloc(NULL, 2 * si.dwPageSize, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(pPages, nullptr);
    DWORD dwOld;
    ASSERT_TRUE(VirtualProtect(pPages + si.dwPageSize, si.dwPageSize, PAGE_NOACCESS, &dwOld));
    const std::string str = "ORVPM [ERROR] no zero";
    char *pText = pPages + si.dwPageSize - str.size();
    memcpy(pText, str.data(), str.size());

    EXPECT_EQ(Send(pText, (DWORD)str.size()), TRUE);
    EXPECT_EQ(ClientText(), str);
    EXPECT_NE(ReadFileBytes(wszLogPath).find(" ORVPM [ERROR] no zero\r\n"), std::string::npos);

    /* cbData shorter than the text takes only its part. */
    EXPECT_EQ(Send(pText, 5), TRUE);
    EXPECT_EQ(ClientText(), str + "ORVPM");
    VirtualFree(pPages, 0, MEM_RELEASE);
}

TEST_F(DisplayTest, ALongMessageIsCutToTheBuffer)
{
    std::string str = "ORVPM [ERROR] " + std::string(2000, 'x') + "\n";
    EXPECT_EQ(Send(str), TRUE);
    std::string strShown = ClientText();
    EXPECT_EQ(strShown.size(), (size_t)(DIAG_BUFFER_SIZE - 1));
    EXPECT_EQ(strShown, str.substr(0, DIAG_BUFFER_SIZE - 1));
    /* The log holds the same cut text. */
    std::string strLog = ReadFileBytes(wszLogPath);
    EXPECT_NE(strLog.find(" " + strShown + "\r\n"), std::string::npos);
    EXPECT_EQ(strLog.size(), 17 + strShown.size() + 2);
}

struct TrimCase {
    const char *pszMessage;
    int cRemoved;   /* first lines removed from a full control */
    const char *pszShown;
};

static const TrimCase aTrimCases[] = {
    { "no line end",        0, "line 498\r\nno line end" },
    { "one\n",              1, "line 498\r\none\r\n" },
    { "one\ntwo\nthree\n",  3, "line 498\r\none\r\ntwo\r\nthree\r\n" },
};

/* 499 line ends make 500 lines as the control counts them: the empty line
 * after the last line end counts. */
TEST_F(DisplayTest, KeepsAtMost500Lines)
{
    for (const TrimCase &c : aTrimCases) {
        std::string strFull;
        for (int i = 0; i < DIAG_MAX_LINES - 1; i++)
            strFull += "line " + std::to_string(i) + "\r\n";
        SetWindowTextA(hwndClient, strFull.c_str());
        ASSERT_EQ(LineCount(), DIAG_MAX_LINES);

        Send(c.pszMessage);
        std::string strText = ClientText();
        std::string strFirst = "line " + std::to_string(c.cRemoved) + "\r\n";
        EXPECT_EQ(strText.compare(0, strFirst.size(), strFirst), 0)
            << c.pszMessage << ": starts with " << strText.substr(0, 12);
        std::string strLast = c.pszShown;
        ASSERT_GE(strText.size(), strLast.size());
        EXPECT_EQ(strText.substr(strText.size() - strLast.size()), strLast) << c.pszMessage;
        EXPECT_EQ(LineCount(), DIAG_MAX_LINES) << c.pszMessage;
    }
}

TEST_F(DisplayTest, EraseAllMessagesEmptiesTheControlNotTheLog)
{
    Send("ORVPM [ERROR] kept in the log\n");
    std::string strLog = ReadFileBytes(wszLogPath);
    ASSERT_NE(strLog, "<missing>");

    SendMessageA(hwndMain, WM_COMMAND, IDM_ERASE_ALL, 0);
    EXPECT_EQ(ClientText(), "");
    EXPECT_EQ(ReadFileBytes(wszLogPath), strLog);

    Send("after\n");
    EXPECT_EQ(ClientText(), "after\r\n");
}

TEST_F(DisplayTest, ClientControlCoversTheClientAreaWithItsBorderOutside)
{
    const SIZE aSizes[] = { { 300, 200 }, { 640, 480 } };
    for (const SIZE &size : aSizes) {
        MoveWindow(hwndMain, 20, 30, size.cx, size.cy, TRUE);
        RECT rcClient, rcEdit;
        GetClientRect(hwndMain, &rcClient);
        GetWindowRect(hwndClient, &rcEdit);
        MapWindowPoints(NULL, hwndMain, (POINT *)&rcEdit, 2);
        EXPECT_EQ(rcEdit.left, -1);
        EXPECT_EQ(rcEdit.top, -1);
        EXPECT_EQ(rcEdit.right, rcClient.right + 1) << size.cx;
        EXPECT_EQ(rcEdit.bottom, rcClient.bottom + 1) << size.cy;
    }
}

/* Long messages fill the control's text limit long before 500 lines: the
 * oldest whole lines then make room, so the newest message is still shown. */
TEST_F(DisplayTest, NewMessagesStillShowWhenTheTextLimitIsReached)
{
    int cchLimit = (int)SendMessageA(hwndClient, EM_GETLIMITTEXT, 0, 0);
    std::string strLong(100, 'y');
    std::string strLast;
    for (int i = 0; 130 * i < cchLimit + cchLimit / 4; i++) {
        strLast = "ORVPM [INFO] " + std::to_string(i) + " " + strLong + "\r\n";
        Send(strLast);
    }
    std::string strText = ClientText();
    EXPECT_LE((int)strText.size(), cchLimit);
    ASSERT_GE(strText.size(), strLast.size());
    EXPECT_EQ(strText.substr(strText.size() - strLast.size()), strLast);
    EXPECT_EQ(strText.compare(0, 13, "ORVPM [INFO] "), 0) << strText.substr(0, 20);
}
