/* Window services: anchor blocks, queues, windows, the standard frame,
 * painting, pointer and message boxes. */
#ifndef PMWIN_H
#define PMWIN_H

#include "os2def.h"

/* EXPENTRY expands to nothing, so a window procedure has the ordinary C calling convention. The
   two parameters and the result are pointer-sized, while the message number has 32 bits. */
typedef MRESULT(EXPENTRY* PFNWP)(HWND, ULONG, MPARAM, MPARAM);

/* Predefined windows. */
#define HWND_DESKTOP ((HWND)1)
/* These share the number space of real window handles, so no real window may be given a handle
   from 1 to 4. */
#define HWND_OBJECT ((HWND)2)
/* HWND_TOP and HWND_BOTTOM name places in the stacking order and belong in an hwndInsertBehind
   argument. */
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)

/* Window styles. */
#define WS_VISIBLE 0x80000000UL
#define WS_DISABLED 0x40000000UL
#define WS_CLIPCHILDREN 0x20000000UL
#define WS_CLIPSIBLINGS 0x10000000UL
#define WS_PARENTCLIP 0x08000000UL
#define WS_SAVEBITS 0x04000000UL
#define WS_SYNCPAINT 0x02000000UL
#define WS_MINIMIZED 0x01000000UL
#define WS_MAXIMIZED 0x00800000UL

/* Class styles. */
#define CS_MOVENOTIFY 0x00000001UL
#define CS_SIZEREDRAW 0x00000004UL
#define CS_HITTEST 0x00000008UL
#define CS_PUBLIC 0x00000010UL
#define CS_FRAME 0x00000020UL
/* This and the four styles below have the same values as the WS_ styles of the same names, so they
   can be merged into a window's style without translation. The low class bits above have no WS_
   counterpart here. */
#define CS_CLIPCHILDREN 0x20000000UL
#define CS_CLIPSIBLINGS 0x10000000UL
#define CS_PARENTCLIP 0x08000000UL
#define CS_SAVEBITS 0x04000000UL
#define CS_SYNCPAINT 0x02000000UL

/* Predefined window classes. */
#define WC_FRAME ((PCSZ)(uintptr_t)0xffff0001UL)

/* Window words (WinQueryWindowULong / WinSetWindowULong). */
#define QWL_USER 0
/* Negative, so it cannot collide with an offset into the window's own data, which counts up from
   QWL_USER (0). */
#define QWL_STYLE (-2)

/* Frame creation flags. */
#define FCF_TITLEBAR 0x00000001UL
#define FCF_SYSMENU 0x00000002UL
#define FCF_MENU 0x00000004UL
#define FCF_SIZEBORDER 0x00000008UL
#define FCF_MINBUTTON 0x00000010UL
#define FCF_MAXBUTTON 0x00000020UL
/* FCF_MINBUTTON | FCF_MAXBUTTON (0x10 | 0x20); a test for both buttons must compare the masked
   value with 0x30, as either one alone is already nonzero. */
#define FCF_MINMAX 0x00000030UL
#define FCF_VERTSCROLL 0x00000040UL
#define FCF_HORZSCROLL 0x00000080UL
#define FCF_DLGBORDER 0x00000100UL
#define FCF_BORDER 0x00000200UL
#define FCF_SHELLPOSITION 0x00000400UL
#define FCF_TASKLIST 0x00000800UL
#define FCF_NOBYTEALIGN 0x00001000UL
#define FCF_NOMOVEWITHOWNER 0x00002000UL
#define FCF_ICON 0x00004000UL
#define FCF_ACCELTABLE 0x00008000UL
#define FCF_SYSMODAL 0x00010000UL
/* The sum of its parts: 0x003F is title bar, system menu, menu, size border and both buttons;
   0x0C00 is shell position and task list; 0xC000 is icon and accelerator table. Scroll bars are
   not in it. */
#define FCF_STANDARD 0x0000CC3FUL

/* Frame control ids. */
#define FID_SYSMENU 0x8002
/* The numbers overlap the SC_ commands: 0x8002 is both FID_SYSMENU and SC_MINIMIZE, so a value has
   meaning only in its context. They have bit 15 set and turn negative in a SHORT; keep them in a
   USHORT or wider. */
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
#define FID_CLIENT 0x8008

/* Messages. */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_SIZE 0x0007
#define WM_ADJUSTWINDOWPOS 0x0008
#define WM_HITTEST 0x000C
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_PAINT 0x0023
#define WM_TIMER 0x0024
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_FLASHWINDOW 0x0040
#define WM_FORMATFRAME 0x0041
#define WM_UPDATEFRAME 0x0042
#define WM_FOCUSCHANGE 0x0043
#define WM_SETBORDERSIZE 0x0044
#define WM_TRACKFRAME 0x0045
#define WM_MINMAXFRAME 0x0046
#define WM_SETICON 0x0047
#define WM_QUERYICON 0x0048
#define WM_QUERYTRACKINFO 0x004C
#define WM_QUERYBORDERSIZE 0x004D
#define WM_ERASEBACKGROUND 0x004F
#define WM_CALCFRAMERECT 0x0053
#define WM_WINDOWPOSCHANGED 0x0055
#define WM_QUERYFRAMECTLCOUNT 0x0059
/* Mouse messages carry the position as two packed 16-bit values in mp1. SHORT1FROMMP yields a
   USHORT, so an x of -1, possible while the mouse is captured, reads as 65535 until it is cast to
   SHORT. */
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_CHAR 0x007A
#define WM_BUTTON1MOTIONSTART 0x0411
#define WM_BUTTON1MOTIONEND 0x0412
/* A program numbers its own messages from here up; the predefined ones above all lie below it, the
   highest being 0x0412. */
#define WM_USER 0x1000

/* WinPeekMsg options. */
#define PM_NOREMOVE 0x0000
/* PM_NOREMOVE is zero and cannot be tested as a bit; the absence of PM_REMOVE is what leaves the
   message in the queue. */
#define PM_REMOVE 0x0001

/* WinSetWindowPos / SWP flags. */
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_NOREDRAW 0x0020
#define SWP_NOADJUST 0x0040
#define SWP_ACTIVATE 0x0080
#define SWP_DEACTIVATE 0x0100
#define SWP_EXTSTATECHANGE 0x0200
#define SWP_MINIMIZE 0x0400
#define SWP_MAXIMIZE 0x0800
#define SWP_RESTORE 0x1000

/* WinQueryWindow relations. */
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
#define QW_NEXTTOP 6
#define QW_PREVTOP 7
#define QW_FRAMEOWNER 8

/* WM_TRACKFRAME flags. */
#define TF_LEFT 0x0001
#define TF_TOP 0x0002
#define TF_RIGHT 0x0004
#define TF_BOTTOM 0x0008
/* All four edge bits together: moving every edge moves the whole rectangle. Test with (fs &
   TF_MOVE) == TF_MOVE, because sizing by the top left corner (0x0003) also leaves a nonzero
   result. */
#define TF_MOVE 0x000F
#define TF_SETPOINTERPOS 0x0010
#define TF_GRID 0x0020
#define TF_STANDARD 0x0040
#define TF_ALLINBOUNDARY 0x0080
#define TF_VALIDATETRACKRECT 0x0100
#define TF_PARTINBOUNDARY 0x0200

/* System commands (WM_SYSCOMMAND). */
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_RESTORE 0x8008

/* WM_CHAR flags and virtual keys. */
#define KC_CHAR 0x0001
#define KC_VIRTUALKEY 0x0002
#define KC_SCANCODE 0x0004
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020
/* Releasing a key sends WM_CHAR as well, so a handler that ignores this bit acts twice for one
   keystroke. */
#define KC_KEYUP 0x0040
#define KC_PREVDOWN 0x0080
#define VK_BUTTON1 0x01
#define VK_BUTTON2 0x02
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_NEWLINE 0x08
#define VK_SHIFT 0x09
#define VK_CTRL 0x0A
#define VK_ALT 0x0B
#define VK_ESC 0x0F
#define VK_SPACE 0x10
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_ENTER 0x1E
/* Function key n is VK_F1 + n - 1; F10, for example, is 0x20 + 9 = 0x29. */
#define VK_F1 0x20
#define VK_F4 0x23
#define VK_F10 0x29
#define VK_F12 0x2B

/* Message box styles and results. */
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_QUERY 0x0010
#define MB_WARNING 0x0020
/* The icon styles are values of one field, not separate bits: 0x0030 equals MB_QUERY | MB_WARNING.
   Mask the field with 0x0070 and compare. */
#define MB_INFORMATION 0x0030
#define MB_ERROR 0x0040
#define MB_ICONHAND 0x0040
#define MB_SYSTEMMODAL 0x1000
#define MB_MOVEABLE 0x4000
#define MBID_OK 1
#define MBID_CANCEL 2
/* WinMessageBox returns a ULONG, so a failure compares equal to 65535 and not to -1. */
#define MBID_ERROR 0xFFFF

/* System values. */
#define SV_CXSIZEBORDER 4
#define SV_CYSIZEBORDER 5
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CYTITLEBAR 30
#define SV_POINTERLEVEL 44

/* Error codes for WinGetLastError (severity in the high 16 bits). */
#define SEVERITY_ERROR 0x0008
#define PMERR_INVALID_HWND 0x1001
#define PMERR_INVALID_HMQ 0x1002
#define PMERR_PARAMETER_OUT_OF_RANGE 0x1003
#define PMERR_INVALID_HAB 0x1004
#define PMERR_NOT_IN_A_PM_SESSION 0x1005
#define PMERR_MSG_QUEUE_ALREADY_EXISTS 0x1006
#define PMERR_INVALID_PARAMETER 0x1007
#define PMERR_WRONG_THREAD 0x1008
#define PMERR_CLASS_NOT_REGISTERED 0x1009
#define PMERR_RESOURCE_NOT_FOUND 0x100A
#define PMERR_INJECTED_FAILURE 0x100F
/* Keeps the low 16 bits, dropping the severity: 0x00081001 gives 0x1001, which is
   PMERR_INVALID_HWND. */
#define ERRORIDERROR(e) ((USHORT)(e))

/* Height comes before width and y before x, the reverse of the WinSetWindowPos arguments; a
   positional initialiser written in argument order would swap them. */
typedef struct _SWP {
    ULONG fl;
    LONG cy;
    LONG cx;
    LONG y;
    LONG x;
    HWND hwndInsertBehind;
    HWND hwnd;
    ULONG ulReserved1;
    ULONG ulReserved2;
} SWP, *PSWP;

typedef struct _QMSG {
    HWND hwnd;
    ULONG msg;
    MPARAM mp1;
    MPARAM mp2;
    ULONG time;
    POINTL ptl;
    ULONG reserved;
} QMSG, *PQMSG;

typedef struct _TRACKINFO {
    LONG cxBorder;
    LONG cyBorder;
    LONG cxGrid;
    LONG cyGrid;
    LONG cxKeyboard;
    LONG cyKeyboard;
    RECTL rclTrack;
    RECTL rclBoundary;
    POINTL ptlMinTrackSize;
    POINTL ptlMaxTrackSize;
    /* Takes the TF_ flags, which select the edges that follow the pointer and the limits that
       apply. */
    ULONG fs;
} TRACKINFO, *PTRACKINFO;

#ifdef __cplusplus
extern "C" {
#endif

APIENTRY HAB WinInitialize(ULONG flOptions);
APIENTRY BOOL WinTerminate(HAB hab);
APIENTRY ERRORID WinGetLastError(HAB hab);
/* The thread needs its anchor block from WinInitialize first, and its queue before it creates
   windows. Teardown runs in reverse: windows, queue, anchor block. */
APIENTRY HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
APIENTRY BOOL WinDestroyMsgQueue(HMQ hmq);
/* Returns FALSE on WM_QUIT, which ends the usual message loop; a loop built on WinPeekMsg has to
   compare the message number itself. */
APIENTRY BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                        ULONG msgFilterLast);
/* Like WinGetMsg without waiting: TRUE when a message (WM_QUIT included) was there. */
APIENTRY BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                         ULONG msgFilterLast, ULONG fl);
APIENTRY MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg);
/* Queues the message and returns before it is handled, so memory that mp1 or mp2 points to must
   outlive the call. WinSendMsg returns only after the window procedure has run and hands back its
   result. */
APIENTRY BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
APIENTRY MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

APIENTRY BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                               ULONG cbWindowData);
APIENTRY HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x,
                              LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind,
                              ULONG id, PVOID pCtlData, PVOID pPresParams);
/* Returns the frame window; the client's handle comes back through phwndClient. The creation flags
   are passed by address, not by value. */
APIENTRY HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags,
                                 PCSZ pszClientClass, PCSZ pszTitle, ULONG flClientStyle,
                                 HMODULE hmod, ULONG idResources, PHWND phwndClient);
APIENTRY BOOL WinDestroyWindow(HWND hwnd);
/* Returns the previous procedure. The caller must keep it, to pass on the messages it does not
   handle and to undo the subclassing. */
APIENTRY PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp);
APIENTRY MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
APIENTRY HWND WinQueryWindow(HWND hwnd, LONG cmd);
APIENTRY HWND WinWindowFromID(HWND hwndParent, ULONG id);
APIENTRY BOOL WinIsWindow(HAB hab, HWND hwnd);
APIENTRY BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                              ULONG fl);
APIENTRY BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp);
APIENTRY BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest);
/* cwpt counts points, not bytes. A RECTL is laid out as two POINTLs, lower left then upper right,
   so one rectangle can be mapped with a count of 2. */
APIENTRY BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt);
/* A window word holds 32 bits, so a 64-bit pointer stored here would lose its upper half. */
APIENTRY BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul);
APIENTRY ULONG WinQueryWindowULong(HWND hwnd, LONG index);
APIENTRY BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
APIENTRY LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer);
APIENTRY BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus);
APIENTRY HWND WinQueryFocus(HWND hwndDesktop);
APIENTRY HWND WinQueryActiveWindow(HWND hwndDesktop);
APIENTRY BOOL WinSetCapture(HWND hwndDesktop, HWND hwnd);
APIENTRY HWND WinQueryCapture(HWND hwndDesktop);

/* Pair each call with WinEndPaint. A WM_PAINT handler that skips the pair leaves the area invalid,
   and the message keeps coming. */
APIENTRY HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint);
APIENTRY BOOL WinEndPaint(HPS hps);
APIENTRY BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren);

APIENTRY LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue);
/* Show and hide calls adjust a level instead of setting a state, so each hide needs its own show. */
APIENTRY BOOL WinShowPointer(HWND hwndDesktop, BOOL fShow);
APIENTRY ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                             ULONG idWindow, ULONG flStyle);

#ifdef __cplusplus
}
#endif

#endif
