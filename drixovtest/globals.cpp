/* Process-wide variables of the program. */
#include "drixovtest.h"

HAB hab = 0;
HWND hWndFrame = 0;
HWND hWndClient = 0;
PFNWP oldFRProc = 0;
SWP clSwp = {0, 100, 100, 0, 0, 0, 0, 0, 0}; /* fl, cy, cx, y, x, ... */
std::atomic<int> Shutdown(0);
char szAppTitle[] = "DRIX Overlay hang testcase";
