/* The frame subclass: follows the client's place inside the frame and puts
 * the overlay over it at every layout and position change. */
#include "drixovtest.h"

#include <drixov.h>
#include <stdio.h>

/* Places the overlay over the client described by clSwp (frame coordinates).
 * FALSE when the library refused the placement. */
static BOOL place_overlay(HWND hwnd) {
    POINTL ptl;

    ptl.x = clSwp.x;
    ptl.y = clSwp.y;
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &ptl, 1);
    if (DRIXVOutSetup(ptl.x, ptl.y, clSwp.cx, clSwp.cy, 1, 0, 0, SRC_WIDTH, SRC_HEIGHT)) {
        puts("error setup");
        return FALSE;
    }
    DRIXVOutSetAttribute(6, KEY_COLOUR);
    return TRUE;
}

MRESULT EXPENTRY FRWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_FORMATFRAME: {
        PSWP pSWP = (PSWP)PVOIDFROMMP(mp1);
        USHORT itemCount = SHORT1FROMMR(oldFRProc(hwnd, msg, mp1, mp2));
        HWND client = WinWindowFromID(hWndFrame, FID_CLIENT);
        USHORT usClient;

        for (usClient = 0; usClient < itemCount; usClient++)
            if (pSWP[usClient].hwnd == client) break;
        /* Without a client entry there is nothing to follow: clSwp and the
         * overlay stay where they are. */
        if (usClient < itemCount) {
            clSwp = pSWP[usClient];
            place_overlay(hwnd);
        }
        /* The count is what the frame applies, whether or not the overlay
         * could be placed. */
        return MRFROMSHORT(itemCount);
    }
    case WM_WINDOWPOSCHANGED: {
        MRESULT mr = oldFRProc(hwnd, msg, mp1, mp2);
        if (!place_overlay(hwnd)) return (MRESULT)1;
        return mr;
    }
    case WM_QUERYTRACKINFO:
        oldFRProc(hwnd, msg, mp1, mp2);
        return (MRESULT)TRUE;
    case WM_QUERYFRAMECTLCOUNT:
        return MRFROMSHORT(SHORT1FROMMR(oldFRProc(hwnd, msg, mp1, mp2)));
    }
    return oldFRProc(hwnd, msg, mp1, mp2);
}
