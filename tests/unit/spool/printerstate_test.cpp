/*
 * printerstate_test.cpp - a printer's state on request, with the fake port:
 * a client's question starts a check that opens the port for the state only
 * and is answered once; a job that comes during a check waits for it; a
 * queue that prints is answered from its I/O thread, the port untouched.
 */
#include <algorithm>
#include "harness.h"
#include "spool/printerstate.h"

class PrinterStateTest : public QueueOwnerTest {
protected:
    void SetUp() override
    {
        QueueOwnerTest::SetUp();
        ResetPrinterStates();
    }
    void TearDown() override
    {
        g_apQueue[0] = NULL;
        QueueOwnerTest::TearDown();
        ResetPrinterStates();
    }
    /* A client's question and the questions after it until the check ends. */
    static PRINTERSTATE Ask(const char *pszPort)
    {
        PRINTERSTATE ps;
        GetPrinterState(pszPort, 8, PSQ_ASK, &ps);
        WaitUntil([&] {
            GetPrinterState(pszPort, 8, PSQ_ASK, &ps);
            return ps.nState != PS_CHECKING;
        }, PRINT_TIMEOUT);
        return ps;
    }
};

struct StateCase {
    const char *pszName;
    const char *pszPort;
    BOOL fOpenFails;
    const char *pszAnswer;      /* bytes the printer sends back */
    int nState;
    const char *pszWords;       /* in the text */
};

class PrinterStateCases : public PrinterStateTest,
                          public ::testing::WithParamInterface<StateCase> {};

/* The port is opened for the state only, asked once (the serial port asks
 * itself; a printer that does not answer there is looked for at every rate
 * by the port's own check) and closed; nothing is written to it. */
TEST_P(PrinterStateCases, AClosedPortIsCheckedOnce)
{
    const StateCase &sc = GetParam();
    FakeSettings fs;
    fs.fOpenFails = sc.fOpenFails;
    FakePorts fp(fs);
    fp.Feed(std::string(sc.pszAnswer, strlen(sc.pszAnswer)));

    PRINTERSTATE ps = Ask(sc.pszPort);
    EXPECT_EQ(ps.nState, sc.nState) << ps.szText;
    EXPECT_NE(strstr(ps.szText, sc.pszWords), (char *)NULL) << ps.szText;
    ASSERT_TRUE(WaitUntil([&] { return fp.Live() == 0; }, PRINT_TIMEOUT));
    ASSERT_EQ(fp.Configs().size(), 1u);
    EXPECT_TRUE(fp.Configs()[0].fStateOnly);
    EXPECT_EQ(fp.Count("write"), 0);
    EXPECT_EQ(fp.Count("abort"), 0);
    if (!sc.fOpenFails) {
        EXPECT_EQ(fp.Count("close"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(States, PrinterStateCases, ::testing::Values(
    StateCase{ "Ready", "COM7", FALSE, "\x40", PS_READY, "Ready" },
    StateCase{ "LabelProblem", "COM7", FALSE, "\x13\x41", PS_ERROR, "labels" },
    StateCase{ "HeadOpen", "USB001", FALSE, "\x42", PS_ERROR, "print head is open" },
    StateCase{ "Silent", "COM7", FALSE, "", PS_NO_ANSWER, "Does not answer" },
    StateCase{ "CannotOpen", "USB001", TRUE, "", PS_NOT_CONNECTED, "USB001" },
    StateCase{ "Parallel", "LPT7:", FALSE, "", PS_NO_BACKCHANNEL, "state unknown" }),
    [](const ::testing::TestParamInfo<StateCase> &info) { return std::string(info.param.pszName); });

/* A result answers the question that started its check, once; the next
 * question asks the printer again, and what is shown meanwhile asks nothing. */
TEST_F(PrinterStateTest, EachQuestionIsAnsweredByACheckOfItsOwn)
{
    FakePorts fp;
    fp.Feed("\x40");
    EXPECT_EQ(Ask("COM7").nState, PS_READY);
    PRINTERSTATE ps;
    GetPrinterState("com7:", 8, PSQ_SHOW, &ps);
    EXPECT_EQ(ps.nState, PS_READY);
    EXPECT_EQ(fp.Configs().size(), 1u);

    fp.Feed("\x48");
    ps = Ask("COM7");
    EXPECT_EQ(ps.nState, PS_ERROR);
    EXPECT_NE(strstr(ps.szText, "too hot"), (char *)NULL) << ps.szText;
    EXPECT_EQ(fp.Configs().size(), 2u);
}

/* The check holds the port while it waits for an answer that never comes;
 * the job offered meanwhile opens the port only once the check has closed
 * it, and prints whole. */
TEST_F(PrinterStateTest, AJobDuringACheckWaitsForIt)
{
    FakePorts fp;
    PRINTERSTATE ps;
    GetPrinterState("COM8", 8, PSQ_ASK, &ps);
    ASSERT_EQ(ps.nState, PS_CHECKING);
    Queue *pq = Make("COM8", 8);
    std::string strData = Pattern(300, 3);
    int n = Submit(pq, strData, 1);
    ASSERT_TRUE(WaitPrinted(n));
    EXPECT_EQ(fp.Data(), strData);

    std::vector<std::string> names = fp.Names();
    size_t iCheckDelete = std::find(names.begin(), names.end(), "delete") - names.begin();
    size_t iJobCreate = std::find(names.begin() + 1, names.end(), "create") - names.begin();
    EXPECT_LT(iCheckDelete, iJobCreate) << ::testing::PrintToString(names);
    EXPECT_EQ(DiagCount("waiting for the printer check to end"), 1) << DiagDump();
}

/* While a copy is being written the state comes from the I/O thread: the
 * copy in hand, with nothing sent to the port for it. */
TEST_F(PrinterStateTest, APrintingQueueIsAnsweredFromItsIOThread)
{
    /* Each piece takes half a second: the copy is in hand for seconds. */
    FakePorts fp(WritesTaking(500));
    Queue *pq = Make("COM9", 8);
    g_apQueue[0] = pq;
    int n = Submit(pq, Pattern(250, 4), 2);
    ASSERT_TRUE(fp.WaitWrites(1));

    PRINTERSTATE ps;
    GetPrinterState("COM9", 8, PSQ_ASK, &ps);
    EXPECT_EQ(ps.nState, PS_PRINTING);
    char szWant[64];
    snprintf(szWant, sizeof(szWant), "No. %d, copy 1 of 2", n);
    EXPECT_NE(strstr(ps.szText, szWant), (char *)NULL) << ps.szText;
    EXPECT_TRUE(WaitPrinted(n));
    EXPECT_EQ(fp.Configs().size(), 1u);
}
