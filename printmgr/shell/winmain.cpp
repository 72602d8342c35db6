/* STUB until start-up is written. */
#include "shell.h"
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrev, LPSTR pszCmdLine, int nShow) { return 0; }
