/* DRIX Overlay hang testcase: opens a frame whose client is painted in the
 * key colour, keeps the overlay over that client while the user moves and
 * sizes the frame, and renders noise into the overlay from a second thread. */
#include "drixovtest.h"

#include <drixov.h>
#include <process.h>
#include <stdio.h>

static void error_box(PCSZ text) {
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Error", 0, MB_ERROR | MB_OK);
}

/* Lowers the pointer's hide level until it shows, at most 100 times. */
BOOL show_mouse(void) {
    int cnt = 0;

    while (WinQuerySysValue(HWND_DESKTOP, SV_POINTERLEVEL) > 0 && cnt < 100) {
        WinShowPointer(HWND_DESKTOP, TRUE);
        cnt++;
        DosSleep(1);
    }
    if (cnt == 100) puts("Your mouse driver is suxx");
    return TRUE;
}

int main(int argc, char* argv[]) {
    ULONG flFrameFlags = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON |
                         FCF_MAXBUTTON | FCF_SHELLPOSITION | FCF_TASKLIST | FCF_NOBYTEALIGN |
                         FCF_ICON; /* 0x00005C3B */
    char szWndClass[] = "MYWINDOW";
    PTIB tib;
    PPIB pib;
    HMQ hmq;
    QMSG qmsg;
    int tidWorker;

    check_arguments(argc, argv);

    /* A text-mode program in a window may not own a message queue. */
    DosGetInfoBlocks(&tib, &pib);
    if (pib->pib_ultype == 2) pib->pib_ultype = 3;

    if (DRIXVOutInit()) {
        puts("error initing");
        return 1;
    }

    hab = WinInitialize(0);
    if (!hab) {
        error_box("Initialization error");
        DRIXVOutClose();
        return -1;
    }
    hmq = WinCreateMsgQueue(hab, 0);
    if (!hmq) {
        error_box("Error creating messege queue");
        WinTerminate(hab);
        DRIXVOutClose();
        return -1;
    }
    if (!WinRegisterClass(hab, szWndClass, WndProc, CS_SIZEREDRAW | CS_MOVENOTIFY, 4)) {
        error_box("Error registering main window");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        DRIXVOutClose();
        return -1;
    }
    hWndFrame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flFrameFlags, szWndClass, szAppTitle,
                                   0, 0, 1, &hWndClient);
    if (!hWndFrame) {
        error_box("Error creating main window");
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        DRIXVOutClose();
        return -1;
    }

    oldFRProc = WinSubclassWindow(hWndFrame, FRWndProc);
    WinSendMsg(hWndFrame, WM_SETBORDERSIZE, MPFROMSHORT(2), MPFROMSHORT(2));
    tidWorker = _beginthread(worker, NULL, 65536, NULL);
    show_mouse();

    while (WinGetMsg(hab, &qmsg, 0, 0, 0))
        WinDispatchMsg(hab, &qmsg);

    Shutdown = 1;
    WinDestroyWindow(hWndFrame);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    if (tidWorker != -1) {
        TID tid = (TID)tidWorker;
        DosWaitThread(&tid, DCWW_WAIT);
    }
    DRIXVOutClose();
    return 0;
}
