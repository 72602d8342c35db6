/* STUB until the spooler is written: semaphores only, no threads. */
#include "spooler.h"
#include "queue.h"

Spooler::Spooler(Queue *pq)
{
    ZeroMemory(this, sizeof(*this));
    pQueue = pq;
    hsemQueueEntries = CreateSemaphoreA(NULL, 0, 10000, NULL);
    hsemBufferReady = CreateSemaphoreA(NULL, 0, 10000, NULL);
    hsemBufferAccepted = CreateSemaphoreA(NULL, 0, 10000, NULL);
    hevTerminate = CreateEventA(NULL, TRUE, FALSE, NULL);
}
Spooler::~Spooler()
{
    CloseHandle(hsemQueueEntries);
    CloseHandle(hsemBufferReady);
    CloseHandle(hsemBufferAccepted);
    CloseHandle(hevTerminate);
}
void Spooler::RequestAbort() { fAbort = TRUE; }
BOOL Spooler::HoldsEntry(int nEntry) { return FALSE; }
