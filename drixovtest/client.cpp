/* The client window: painted in the key colour so the overlay shows through,
 * brought to the top with the focus, and a drag on it moves the frame. */
#include "drixovtest.h"

extern "C" MRESULT EXPENTRY WndProc(HWND hWnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        HPS hps;
        POINTL ptl;

        hps = WinBeginPaint(hWnd, NULLHANDLE, NULL);
        GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, NULL);
        GpiSetColor(hps, KEY_COLOUR);
        /* The box starts at the client's own origin: clSwp's position is
         * relative to the frame, its size is the client's. */
        ptl.x = 0;
        ptl.y = 0;
        GpiMove(hps, &ptl);
        ptl.x = clSwp.cx;
        ptl.y = clSwp.cy;
        GpiBox(hps, DRO_OUTLINEFILL, &ptl, 0, 0);
        WinEndPaint(hps);
        return 0;
    }
    case WM_SETFOCUS:
        if (SHORT1FROMMP(mp2)) {
            if (hWndFrame) WinSetWindowPos(hWndFrame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
            WinSetWindowPos(hWndClient, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
        }
        return WinDefWindowProc(hWnd, msg, mp1, mp2);
    case WM_BUTTON1MOTIONSTART:
        return WinSendMsg(WinQueryWindow(hWnd, QW_PARENT), WM_TRACKFRAME, MPFROMSHORT(TF_MOVE), 0);
    }
    return WinDefWindowProc(hWnd, msg, mp1, mp2);
}
