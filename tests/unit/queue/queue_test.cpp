/*
 * queue_test.cpp - the queue object: port type, display name, remembered
 * label type and activity notifications.
 */
#include "harness.h"

// Checks what a queue object decides without printing: the port type read from its name, the
// display name, the label type kept in the registry, and the activity messages sent to the main
// window. Most tests take a BareQueue, whose spooler is already gone, and delete it themselves.
// The registry key here and the recorded diagnostics and messages outlive a queue, so tests clear
// them before relying on them.
#define PRINTER_KEY "Software\\Orvel Label Printer\\Installed Printers\\ORV 110, COM9"

// Queues are made with new here, not BareQueue, because whether the constructor started a spooler
// is part of the check. A COM or LPT name may end in a colon (LPT1:), but nothing may follow it
// (COM1:x). PRN, CO and the empty name are refused too, but without the device-number explanation.
TEST_F(QueueTest, PortTypeFromName)
{
    /* fRule: refused by the device-number rule, which the error names. */
    static const struct { const char *pszPort; int nType; BOOL fRule; } aCases[] = {
        { "com2", PORT_SERIAL, FALSE }, { "COM2", PORT_SERIAL, FALSE },
        { "lpt1", PORT_PARALLEL, FALSE }, { "USB001", PORT_USB, FALSE },
        { "\\\\HOST\\Q", PORT_NETWORK, FALSE }, { "PRN", PORT_INVALID, FALSE },
        { "CO", PORT_INVALID, FALSE }, { "", PORT_INVALID, FALSE },
        { "COM12", PORT_SERIAL, FALSE }, { "LPT1:", PORT_PARALLEL, FALSE },
        /* Names that would open some other file than the device. */
        { "LPT1\\..\\..\\file.txt", PORT_INVALID, TRUE }, { "COM", PORT_INVALID, TRUE },
        { "COM1.txt", PORT_INVALID, TRUE }, { "LPTX", PORT_INVALID, TRUE },
        { "COM1:x", PORT_INVALID, TRUE }, { "com1234", PORT_INVALID, TRUE },
    };
    for (const auto &c : aCases) {
        // Without this an older report could satisfy a later case: the empty name looks for
        // "Invalid port: ", which the report for PRN already contains.
        ClearDiag();
        Queue *pq = new Queue(c.pszPort, 1);
        EXPECT_EQ(pq->nPortType, c.nType) << c.pszPort;
        EXPECT_STREQ(pq->szPort, c.pszPort);
        // Both sides are truth values: the spooler is missing exactly when the port is invalid.
        EXPECT_EQ(pq->pSpooler == NULL, c.nType == PORT_INVALID) << c.pszPort;
        EXPECT_NE(pq->hwndErrorBox, (HWND)NULL);
        std::string strInvalid = std::string("Invalid port: ") + c.pszPort;
        EXPECT_EQ(DiagContains(strInvalid.c_str()), c.nType == PORT_INVALID) << c.pszPort;
        EXPECT_EQ(DiagContains(("[ERROR] " + strInvalid + " (only a device number").c_str()), c.fRule)
            << c.pszPort << "\n" << DiagDump();
        // An invalid port still leaves an object that can be deleted, but CreateQueue must refuse
        // it before making a list window.
        if (c.nType == PORT_INVALID) {
            EXPECT_FALSE(pq->CreateQueue(0));
            EXPECT_TRUE(DiagContains("Can't create queue -- invalid port"));
            EXPECT_EQ(pq->hwndList, (HWND)NULL);
        }
        // For an invalid port the pointer is already NULL, and deleting NULL does nothing.
        DropSpooler(pq);
        delete pq;
    }
}

// Types 1 and 1024 have names of their own; 3 and 0 both fall back to string 8004.
TEST_F(QueueTest, DisplayNameNamesPrinterTypeAndPort)
{
    static const struct { int nType; const char *pszPort; UINT uName; } aCases[] = {
        { 1, "COM9", 3020 }, { 1024, "USB001", 3028 }, { 3, "COM2", 8004 }, { 0, "LPT1", 8004 },
    };
    for (const auto &c : aCases) {
        Queue *pq = BareQueue(c.pszPort, c.nType);
        char szName[80];
        std::string strWant = std::string(GetResourceString(c.uName)) + ", " + c.pszPort;
        EXPECT_EQ(std::string(pq->GetDisplayName(szName)), strWant);
        delete pq;
    }
}

// The server part takes 9 characters, so 22 of the 60 P's are kept: 9 + 22 = 31. The cut name is
// still recognised as a network port.
TEST_F(QueueTest, PortNameKeepsThirtyOneCharacters)
{
    std::string strLong = "\\\\SERVER\\" + std::string(60, 'P');
    Queue *pq = BareQueue(strLong.c_str(), 1);
    EXPECT_EQ(std::string(pq->szPort), strLong.substr(0, 31));
    EXPECT_EQ(pq->nPortType, PORT_NETWORK);
    delete pq;
}

TEST_F(QueueTest, LabelTypeRememberedPerPrinter)
{
    // The constructor reads the stored type, so one left by an earlier run would make the first
    // check fail.
    RegDeleteKeyA(HKEY_CURRENT_USER, PRINTER_KEY);
    Queue *pq = BareQueue("COM9", 1);
    EXPECT_STREQ(pq->szLabelType, "");

    /* First label type on a printer: no change, stored. */
    EXPECT_FALSE(pq->LabelTypeChanged("Shipping 4x6"));
    pq->SetLabelType("Shipping 4x6");
    EXPECT_STREQ(pq->szLabelType, "Shipping 4x6");
    EXPECT_FALSE(pq->LabelTypeChanged("Shipping 4x6"));

    /* Letter case counts. */
    EXPECT_TRUE(pq->LabelTypeChanged("shipping 4x6"));
    pq->SetLabelType("shipping 4x6");
    // NULL counts as a change when asked about, but storing it leaves the remembered type as it
    // was.
    EXPECT_TRUE(pq->LabelTypeChanged(NULL));
    pq->SetLabelType(NULL);
    EXPECT_STREQ(pq->szLabelType, "shipping 4x6");
    delete pq;

    /* The next queue for the same printer reads it back. */
    pq = BareQueue("COM9", 1);
    EXPECT_STREQ(pq->szLabelType, "shipping 4x6");

    /* An empty description is a change and is stored; then no change is
     * reported until a non-empty type is stored again. */
    EXPECT_TRUE(pq->LabelTypeChanged(""));
    pq->SetLabelType("");
    EXPECT_STREQ(pq->szLabelType, "");
    // With an empty type stored there is nothing to compare with, so even a different type is no
    // change, just as on a new printer.
    EXPECT_FALSE(pq->LabelTypeChanged("Other"));
    delete pq;

    pq = BareQueue("COM9", 1);
    EXPECT_STREQ(pq->szLabelType, "");
    delete pq;
    RegDeleteKeyA(HKEY_CURRENT_USER, PRINTER_KEY);
}

TEST_F(QueueTest, SetActivityNotifiesOnlyWhenBecomingBusy)
{
    Queue *pq = BareQueue("COM9", 1);
    // With a mask of 0 the message's wParam follows fSet, 1 for TRUE and 0 for FALSE; the change
    // from idle to printing sends 0.
    static const struct { DWORD dwMask; BOOL fSet; DWORD dwAfter; int nSent; WPARAM wParam; } aSteps[] = {
        { QA_PRINTING, TRUE, 1, 1, 0 },     /* idle -> printing */
        { QA_PRINTING, TRUE, 1, 0, 0 },     /* already printing */
        { 0, TRUE, 1, 1, 1 },               /* the idle beat: always sent, flags kept */
        { QA_PRINTING, FALSE, 0, 0, 0 },    /* clearing sends nothing */
        { QA_PRINTING, FALSE, 0, 0, 0 },
        { 0, FALSE, 0, 1, 0 },
    };
    for (size_t i = 0; i < sizeof(aSteps) / sizeof(aSteps[0]); i++) {
        g_activity.clear();
        pq->SetActivity(aSteps[i].dwMask, aSteps[i].fSet);
        EXPECT_EQ(pq->dwActivity, aSteps[i].dwAfter) << "step " << i;
        // No messages are pumped in between, so the notification must have arrived by the time
        // SetActivity returns. The assertion stops the test before g_activity[0] is read from an
        // empty list.
        ASSERT_EQ((int)g_activity.size(), aSteps[i].nSent) << "step " << i;
        if (aSteps[i].nSent) {
            EXPECT_EQ(g_activity[0].wParam, aSteps[i].wParam) << "step " << i;
            EXPECT_EQ(g_activity[0].lParam, (LPARAM)pq);
        }
        // A mask of 0 asks whether the queue is idle, so the two answers are opposite at each
        // step.
        EXPECT_EQ(pq->TestActivity(0), aSteps[i].dwAfter == 0);
        EXPECT_EQ(pq->TestActivity(QA_PRINTING), aSteps[i].dwAfter != 0);
    }
    delete pq;
}
