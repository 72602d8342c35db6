/*
 * closeidle.cpp - closing the print manager from outside only when it has
 * nothing to print (an installer replacing its files, a script).
 *
 * WM_CLOSE asks the user about every queue with work, which a program
 * closing the print manager cannot answer; and a job that arrives just
 * after an outside check would be dropped without a word.  So the check
 * and the close happen here, in one message handled on the main thread,
 * where no print request can come in between.  The message
 * is registered by name; the answer is 1 when the window was destroyed,
 * 0 when a queue has work (ask again later).
 */
#include "shell/shell.h"
#include "queue/queue.h"

UINT GetCloseIfIdleMessage(void)
{
    static UINT s_uMsg;
    if (s_uMsg == 0)
        s_uMsg = RegisterWindowMessageA(ORVPM_CLOSE_IF_IDLE);
    return s_uMsg;
}

LRESULT CloseIfIdle(HWND hwnd)
{
    for (int i = 0; i < MAX_QUEUES; i++) {
        Queue *pQueue = g_apQueue[i];
        if (pQueue != NULL && (pQueue->TestActivity(QA_PRINTING) || pQueue->HasWork()))
            return 0;
    }
    DiagInfo("Closing: asked to close when idle, and no queue has work\n");
    DestroyWindow(hwnd);
    return 1;
}
