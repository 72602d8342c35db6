/*
 * log_test.cpp - which messages reach ORVDIAG1.LOG, the record written in
 * text mode, and the move to ORVDIAG2.LOG once the log passes 20000 bytes.
 */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <gtest/gtest.h>
#include "viewer_fixture.h"

class LogTest : public ViewerTest {
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        StartViewer();
        strLog = wszLogPath;
        strArchive = wszArchivePath;
    }

    std::wstring strLog, strArchive;
};

struct LoggedCase {
    const char *pszMessage;
    bool fLogged;
};

static const LoggedCase aLoggedCases[] = {
    { "ORVPM [ERROR] pi.nSize = 565 (s/b 566)\n",   true },
    { "ORVPM [FATAL] no queue\n",                   true },
    { "[ERROR] bracket at the start\n",             true },
    { "late bracket: [FATAL]\n",                    true },
    { "ORVPM [ERRORS] five letters match\n",        true },
    { "ORVPM [error] lower case\n",                 false },
    { "ORVPM [WARNING] then [ERROR] later\n",       false },
    { "ORVPM [INFO] started\n",                     false },
    { "ORVPM ERROR without bracket\n",              false },
    { "ORVPM [ERRO",                                false },
};

/* "Log all messages" logs every message that arrives, whatever its type. */
TEST_F(LogTest, FatalAndErrorMessagesAreLoggedOrEveryMessageWithLogAll)
{
    for (int fAll = 0; fAll <= 1; fAll++) {
        fLogAll = fAll;
        for (const LoggedCase &c : aLoggedCases) {
            DeleteFileW(strLog.c_str());
            AddText(c.pszMessage, (int)strlen(c.pszMessage) + 1);
            bool fExpected = fAll ? true : c.fLogged;
            EXPECT_EQ(FileExists(strLog), fExpected)
                << (fAll ? "log all: " : "") << c.pszMessage;
        }
    }
    /* Shown in every case. */
    EXPECT_NE(ClientText().find("ORVPM ERROR without bracket"), std::string::npos);
}

TEST_F(LogTest, RecordHoldsTimeAndTextInTextMode)
{
    char szText[DIAG_BUFFER_SIZE];
    DBStrCpy(szText, sizeof(szText), "Open failed\n", 13, NULL);
    SYSTEMTIME st = {};
    st.wYear = 2024; st.wMonth = 2; st.wDay = 3; st.wHour = 9; st.wMinute = 5;
    LogMessage(szText, &st);
    EXPECT_EQ(ReadFileBytes(strLog), "2024-02-03 09:05 Open failed\r\r\n\r\n");

    /* A second record is appended. */
    st.wMonth = 12; st.wDay = 31; st.wHour = 23; st.wMinute = 59;
    LogMessage("A\r\nB", &st);
    EXPECT_EQ(ReadFileBytes(strLog),
              "2024-02-03 09:05 Open failed\r\r\n\r\n2024-12-31 23:59 A\r\r\nB\r\n");
}

struct RotationCase {
    int cbLogAfter;         /* size of ORVDIAG1.LOG once the record is in */
    bool fArchiveBefore;    /* an older ORVDIAG2.LOG exists */
    bool fRotates;
};

static const RotationCase aRotationCases[] = {
    { 20000, true,  false },
    { 20001, true,  true  },
    { 20001, false, true  },
    { 25000, true,  true  },
};

TEST_F(LogTest, LogPast20000BytesBecomesTheArchive)
{
    SYSTEMTIME st = {};
    st.wYear = 2024; st.wMonth = 2; st.wDay = 3; st.wHour = 9; st.wMinute = 5;
    const std::string strRecord = "2024-02-03 09:05 ORVPM [ERROR] x\r\n";
    for (const RotationCase &c : aRotationCases) {
        std::string strOld(c.cbLogAfter - strRecord.size(), 'o');
        WriteFileBytes(strLog, strOld);
        if (c.fArchiveBefore)
            WriteFileBytes(strArchive, "older archive");
        else
            DeleteFileW(strArchive.c_str());

        LogMessage("ORVPM [ERROR] x", &st);

        /* The record that crosses the limit is still in the moved log. */
        std::string strAfter = strOld + strRecord;
        if (c.fRotates) {
            EXPECT_FALSE(FileExists(strLog)) << c.cbLogAfter;
            EXPECT_EQ(ReadFileBytes(strArchive), strAfter) << c.cbLogAfter;
        } else {
            EXPECT_EQ(ReadFileBytes(strLog), strAfter) << c.cbLogAfter;
            EXPECT_EQ(ReadFileBytes(strArchive), "older archive") << c.cbLogAfter;
        }
    }

    /* After a move the next record starts a new log. */
    LogMessage("ORVPM [ERROR] x", &st);
    EXPECT_EQ(ReadFileBytes(strLog), strRecord);
}

TEST_F(LogTest, ALogThatCannotBeOpenedLeavesTheMessageShown)
{
    ASSERT_TRUE(SetFilePaths((strDir + L"no such dir\\orvdiag.exe").c_str()));
    const char szMessage[] = "ORVPM [FATAL] shown anyway\n";
    AddText(szMessage, sizeof(szMessage));
    EXPECT_EQ(ClientText(), "ORVPM [FATAL] shown anyway\r\n");
}

/* Ways the older log may be kept from being replaced. */
enum Blocker { ARCHIVE_READ_ONLY, ARCHIVE_IS_A_FOLDER };

static const struct { const char *pszWhat; Blocker blocker; } aBlockedCases[] = {
    { "ORVDIAG2.LOG read-only",     ARCHIVE_READ_ONLY },
    { "ORVDIAG2.LOG is a folder",   ARCHIVE_IS_A_FOLDER },
};

/* "2024-02-03 09:05 ": a whole record comes first. */
static bool StartsWithStamp(const std::string &str)
{
    const char *pszForm = "dddd-dd-dd dd:dd ";
    if (str.size() < strlen(pszForm))
        return false;
    for (size_t i = 0; pszForm[i] != '\0'; i++)
        if (pszForm[i] == 'd' ? !isdigit((unsigned char)str[i]) : str[i] != pszForm[i])
            return false;
    return true;
}

/* When the log cannot be moved aside, it keeps its newest whole records
 * and stays near the limit however many errors come (it once grew past
 * 70 KB in 600 errors), the older log is left as it is, and the viewer says once,
 * with the system's reason, why.  Once the older log may be replaced
 * again, the log moves aside as before. */
TEST_F(LogTest, LogStaysBoundedWhenTheOlderLogCannotBeReplaced)
{
    SYSTEMTIME st = {};
    st.wYear = 2024; st.wMonth = 2; st.wDay = 3; st.wHour = 9; st.wMinute = 5;
    const std::string strNote = "ORVDIAG1.LOG cannot be moved aside to ORVDIAG2.LOG: ";
    for (const auto &c : aBlockedCases) {
        SCOPED_TRACE(c.pszWhat);
        DeleteFileW(strLog.c_str());
        SendMessageA(hwndClient, WM_SETTEXT, 0, (LPARAM)"");
        if (c.blocker == ARCHIVE_READ_ONLY) {
            WriteFileBytes(strArchive, "older archive");
            ASSERT_TRUE(SetFileAttributesW(strArchive.c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            ASSERT_TRUE(CreateDirectoryW(strArchive.c_str(), NULL));
        }

        /* Records of some 450 bytes: the log passes the limit every few
         * dozen.  The control is emptied after each, so that every text
         * the viewer shows of its own is seen. */
        DWORD cbMax = 0;
        int cNotes = 0;
        std::string strReason;
        const std::string strPadding(400, '.');
        for (int i = 0; i < 120; i++) {
            char szMessage[600];
            sprintf(szMessage, "ORVPM [ERROR] Open of port LPT1 failed, try %d\n%s\n", i,
                    strPadding.c_str());
            AddText(szMessage, (int)strlen(szMessage) + 1);
            std::string strNow = ReadFileBytes(strLog);
            if (strNow.size() > cbMax)
                cbMax = (DWORD)strNow.size();
            std::string strShown = ClientText();
            size_t ich = strShown.find(strNote);
            if (ich != std::string::npos && cNotes++ == 0)
                strReason = strShown.substr(ich + strNote.size(), 200);
            SendMessageA(hwndClient, WM_SETTEXT, 0, (LPARAM)"");
        }
        /* The limit and one record at most (with the viewer's note). */
        EXPECT_LE(cbMax, (DWORD)DIAG_LOG_LIMIT + 1000);

        std::string strKept = ReadFileBytes(strLog);
        EXPECT_TRUE(StartsWithStamp(strKept)) << strKept.substr(0, 40);
        EXPECT_NE(strKept.find("try 119\r\r\n" + strPadding + "\r\r\n\r\n"), std::string::npos);
        if (c.blocker == ARCHIVE_READ_ONLY)
            EXPECT_EQ(ReadFileBytes(strArchive), "older archive");
        else
            EXPECT_NE(GetFileAttributesW(strArchive.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);

        /* Said once, with the reason in words and its number. */
        EXPECT_EQ(cNotes, 1);
        EXPECT_NE(strReason.find(" (error "), std::string::npos) << strReason;
        EXPECT_NE(strReason.compare(0, 6, "error "), 0) << strReason;

        /* Mended: the next record past the limit moves the log aside. */
        if (c.blocker == ARCHIVE_READ_ONLY) {
            SetFileAttributesW(strArchive.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(strArchive.c_str());
        } else {
            RemoveDirectoryW(strArchive.c_str());
        }
        WriteFileBytes(strLog, std::string(DIAG_LOG_LIMIT, 'o'));
        LogMessage("ORVPM [ERROR] x", &st);
        EXPECT_FALSE(FileExists(strLog));
        EXPECT_EQ(ReadFileBytes(strArchive).substr(DIAG_LOG_LIMIT),
                  "2024-02-03 09:05 ORVPM [ERROR] x\r\n");
        DeleteFileW(strArchive.c_str());
    }
}

/* A log that can be neither moved aside nor shortened (another program
 * holds it open, sharing nothing but reading) stops growing at twice the
 * limit; the messages are still shown. */
TEST_F(LogTest, LogThatCannotBeShortenedStopsGrowing)
{
    SYSTEMTIME st = {};
    st.wYear = 2024; st.wMonth = 2; st.wDay = 3;
    WriteFileBytes(strArchive, "older archive");
    ASSERT_TRUE(SetFileAttributesW(strArchive.c_str(), FILE_ATTRIBUTE_READONLY));
    WriteFileBytes(strLog, std::string(DIAG_LOG_LIMIT - 10, 'o'));
    /* Writing still shared, so records go on being appended; opening it
     * for reading and writing at once, to shorten it, is not. */
    HANDLE hHolder = CreateFileW(strLog.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(hHolder, INVALID_HANDLE_VALUE);
    for (int i = 0; i < 1000; i++)
        LogMessage("ORVPM [ERROR] held log", &st);
    CloseHandle(hHolder);
    EXPECT_LE(ReadFileBytes(strLog).size(), 2u * DIAG_LOG_LIMIT + 100);
    EXPECT_NE(ClientText().find("cannot be shortened either"), std::string::npos);
    SetFileAttributesW(strArchive.c_str(), FILE_ATTRIBUTE_NORMAL);
}
