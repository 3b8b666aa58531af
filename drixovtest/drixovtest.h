/* The overlay hang test program: process-wide state and its functions. */
#ifndef DRIXOVTEST_H
#define DRIXOVTEST_H

#include <os2.h>

#include <atomic>

#define KEY_COLOUR 0x080808 /* the client's colour and the overlay's colour key */
#define SRC_WIDTH 640
#define SRC_HEIGHT 480

extern HAB hab;
extern HWND hWndFrame;
extern HWND hWndClient;
extern PFNWP oldFRProc;
extern SWP clSwp;
extern std::atomic<int> Shutdown;
extern char szAppTitle[];

/* Client window procedure; also exported from the executable. */
extern "C" __attribute__((visibility("default"))) MRESULT EXPENTRY WndProc(HWND hWnd, ULONG msg,
                                                                           MPARAM mp1, MPARAM mp2);
/* Frame subclass: places the overlay over the client at every layout and move. */
MRESULT EXPENTRY FRWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
/* Worker thread: renders noise frames into the overlay until Shutdown. */
void worker(void* arg);
void fill_buffer(unsigned char* buffer);
BOOL show_mouse(void);
/* --help prints the help and exits 0; other arguments are named and ignored. */
void check_arguments(int argc, char* argv[]);

#endif
