/* STUB until the main window is written. */
#include "shell.h"
int ManagerMessageBox(const char *pszCaption, const char *pszText, UINT uStyle)
{
    return MessageBoxA(NULL, pszText, pszCaption, uStyle | MB_SETFOREGROUND | MB_TOPMOST);
}
BOOL SelectQueue(int nQueue) { return FALSE; }
void AddQueueMenuItem(int nSlot) {}
void UpdateTitle(void) {}
