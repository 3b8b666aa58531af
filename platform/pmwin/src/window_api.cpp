// The C API of windows, classes, positions, painting, focus, the pointer and
// message boxes: argument checks, the trace line, and the internal call.
#include "api.h"
#include "internal.h"

#include "display/adapter.h"
#include "doscalls/failpoints.h"
#include "pmgpi/gpi.h"

#include <algorithm>
#include <cstring>

using namespace pmwin;

namespace {

// A handle passes only on the thread recorded in its anchor, so one obtained on another thread is
// refused. The lock is taken and released in here, and WinRegisterClass calls this before taking
// its own.
bool valid_hab_for_thread(HAB hab) {
    std::lock_guard lock(wm().mutex);
    auto a = wm().anchors.get(hab);
    return a && a->thread == std::this_thread::get_id();
}

// Null becomes an empty string, because building a std::string from a null pointer is undefined.
// The result is a copy and no longer depends on the caller's buffer.
std::string text_of(PCSZ s) {
    return s ? std::string(s) : std::string();
}

// Window words: ULONGs at byte offsets into the class's cbWindowData.
bool word_slot(const Window& w, LONG index) {
    // The sign test must come first: cast to size_t, -1 plus the size of a ULONG would wrap to a
    // small number and pass. With four-byte ULONGs and 8 bytes of words, offsets 0 to 4 pass and 5
    // fails, since 5 + 4 is 9.
    return index >= 0 && size_t(index) + sizeof(ULONG) <= w.words.size();
}

} // namespace

extern "C" {

// The checks run as one chain, so the first that fails sets the error and the class table stays
// untouched. The trace line is written after the lock is released.
APIENTRY BOOL WinRegisterClass(HAB hab, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle,
                               ULONG cbWindowData) {
    trace::Entry entry("WinRegisterClass");
    BOOL ok = FALSE;
    if (failpoints::should_fail("WinRegisterClass")) {
        set_error(PMERR_INJECTED_FAILURE);
    } else if (!valid_hab_for_thread(hab)) {
        set_error(PMERR_INVALID_HAB);
    } else if (!pszClassName || !*pszClassName || *pszClassName == '#' || !pfnWndProc ||
               cbWindowData > 4096) {
        // Null and empty names, names starting with '#', a null procedure and more than 4096 bytes
        // of window words end here; exactly 4096 is accepted.
        set_error(PMERR_INVALID_PARAMETER);
    } else {
        // The class is filled in before the lock is taken, so other threads find either no entry,
        // the previous one or a complete one. Code that still holds a shared_ptr to a replaced
        // class keeps that object alive.
        auto c = std::make_shared<WindowClass>();
        c->name = pszClassName;
        c->proc = pfnWndProc;
        c->style = flStyle;
        c->window_data = cbWindowData;
        std::lock_guard lock(wm().mutex);
        wm().classes[c->name] = c; // registering again replaces the class
        ok = TRUE;
    }
    return entry.returns(ok, hx(hab), str(pszClassName), hx((const void*)pfnWndProc), hx(flStyle),
                         cbWindowData);
}

APIENTRY HWND WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x,
                              LONG y, LONG cx, LONG cy, HWND hwndOwner, HWND hwndInsertBehind,
                              ULONG id, PVOID pCtlData, PVOID pPresParams) {
    trace::Entry entry("WinCreateWindow");
    HWND h = 0;
    if (failpoints::should_fail("WinCreateWindow")) {
        set_error(PMERR_INJECTED_FAILURE);
    } else {
        CreateParams p;
        p.parent = hwndParent;
        // The raw pointer goes to find_class, not a string copy, because pszClass may be a number
        // in pointer form instead of the address of a name.
        p.cls = find_class(pszClass);
        p.text = text_of(pszName);
        p.style = flStyle;
        p.rect = {x, y, cx, cy};
        p.owner = hwndOwner;
        // Zero for the insert-behind window means the top of the sibling order. The trace line
        // below still shows the zero the caller passed.
        p.behind = hwndInsertBehind ? hwndInsertBehind : HWND_TOP;
        p.id = id;
        p.ctl_data = pCtlData;
        h = create_window(p);
    }
    // A pointer whose upper part is 0xFFFF is a class constant, not text: 0xFFFF0001 >> 16 gives
    // 0xFFFF. It must not be read as a string, so the trace prints a fixed name in its place.
    const bool named = pszClass && (reinterpret_cast<uintptr_t>(pszClass) >> 16) != 0xFFFF;
    // hx wraps the handle so that it is traced in hexadecimal; returns hands the wrapper back, and
    // .v takes the plain handle out again.
    return entry
        .returns(hx(h), hx(hwndParent), named ? str(pszClass) : str("#frame"), str(pszName),
                 hx(flStyle), x, y, cx, cy, hx(hwndOwner), hx(hwndInsertBehind), id, pCtlData,
                 pPresParams)
        .v;
}

APIENTRY HWND WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags,
                                 PCSZ pszClientClass, PCSZ pszTitle, ULONG flClientStyle,
                                 HMODULE hmod, ULONG idResources, PHWND phwndClient) {
    trace::Entry entry("WinCreateStdWindow");
    HWND h = 0;
    // Cleared before any check, so the caller reads 0 for the client on the paths that never reach
    // create_std_window.
    if (phwndClient) *phwndClient = 0;
    if (failpoints::should_fail("WinCreateStdWindow")) {
        set_error(PMERR_INJECTED_FAILURE);
    } else if (!pflCreateFlags) {
        set_error(PMERR_INVALID_PARAMETER);
    } else {
        StdWindowParams p;
        p.parent = hwndParent;
        p.style = flStyle;
        // The flags are read through the pointer only here, after the null check. The trace line
        // records the pointer, not the flags.
        p.fcf = *pflCreateFlags;
        p.client_class = pszClientClass;
        p.title = text_of(pszTitle);
        p.client_style = flClientStyle;
        p.hmod = hmod;
        p.resource_id = idResources;
        // A local receives the client handle, so create_std_window has somewhere to write even
        // when the caller passed a null phwndClient.
        HWND client = 0;
        h = create_std_window(p, &client);
        if (phwndClient) *phwndClient = client;
    }
    return entry
        .returns(hx(h), hx(hwndParent), hx(flStyle), pflCreateFlags, str(pszClientClass),
                 str(pszTitle), hx(flClientStyle), hx(hmod), idResources, phwndClient)
        .v;
}

APIENTRY BOOL WinDestroyWindow(HWND hwnd) {
    trace::Entry entry("WinDestroyWindow");
    const BOOL ok = destroy_window(hwnd) ? TRUE : FALSE;
    return entry.returns(ok, hx(hwnd));
}

// The old procedure is read and the new one stored under a single lock. Two threads subclassing
// the same window therefore chain one after the other and never both receive the same old
// procedure. A null result means that nothing was changed.
APIENTRY PFNWP WinSubclassWindow(HWND hwnd, PFNWP pfnwp) {
    trace::Entry entry("WinSubclassWindow");
    PFNWP old = nullptr;
    {
        std::lock_guard lock(wm().mutex);
        auto w = wm().live_window_locked(hwnd, Accept::Ordinary);
        if (!w) {
            // the lookup set the error
        } else if (!pfnwp) {
            set_error(PMERR_INVALID_PARAMETER);
        } else {
            old = w->proc;
            w->proc = pfnwp;
        }
    }
    entry.returns(hx((const void*)old), hx(hwnd), hx((const void*)pfnwp));
    return old;
}

APIENTRY MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    trace::Entry entry("WinDefWindowProc");
    MRESULT r = nullptr;
    // The lock covers only the handle check and is released before def_window_proc runs, so the
    // default handling does not run with the manager locked. A handle that fails the check gives a
    // null result.
    bool valid;
    {
        std::lock_guard lock(wm().mutex);
        valid = wm().live_window_locked(hwnd) != nullptr;
    }
    if (valid) r = def_window_proc(hwnd, msg, mp1, mp2);
    return entry.returns(r, hx(hwnd), msg, mp1, mp2);
}

// Relatives are read from the parent's and the window's own child lists, where the front is the
// top and the back is the bottom. A relative that does not exist gives 0 without an error being
// set here; only an unknown cmd sets one.
APIENTRY HWND WinQueryWindow(HWND hwnd, LONG cmd) {
    trace::Entry entry("WinQueryWindow");
    HWND r = 0;
    {
        Manager& m = wm();
        std::lock_guard lock(m.mutex);
        if (auto w = m.live_window_locked(hwnd)) {
            auto parent = m.find_locked(w->parent);
            // Steps through the parent's list from this window's place. With children A, B, C,
            // stepping from B gives C for +1 and A for -1; from C, +1 gives position 3, which
            // equals the size, so the result is 0. The position is signed so that -1 from the
            // front can be tested.
            auto sibling = [&](int step) -> HWND {
                if (!parent) return 0;
                auto& kids = parent->children;
                auto it = std::find(kids.begin(), kids.end(), hwnd);
                if (it == kids.end()) return 0;
                const auto pos = (it - kids.begin()) + step;
                return (pos >= 0 && pos < ptrdiff_t(kids.size())) ? kids[size_t(pos)] : 0;
            };
            switch (cmd) {
            case QW_PARENT:
                r = w->parent;
                break;
            case QW_OWNER:
            // Both owner queries give the same stored owner.
            case QW_FRAMEOWNER:
                r = w->owner;
                break;
            case QW_NEXT:
            case QW_NEXTTOP:
                r = sibling(+1);
                break;
            case QW_PREV:
            case QW_PREVTOP:
                r = sibling(-1);
                break;
            case QW_TOP:
                r = w->children.empty() ? 0 : w->children.front();
                break;
            case QW_BOTTOM:
                r = w->children.empty() ? 0 : w->children.back();
                break;
            default:
                set_error(PMERR_PARAMETER_OUT_OF_RANGE);
                break;
            }
        }
    }
    return entry.returns(hx(r), hx(hwnd), cmd).v;
}

APIENTRY HWND WinWindowFromID(HWND hwndParent, ULONG id) {
    trace::Entry entry("WinWindowFromID");
    HWND r = 0;
    {
        std::lock_guard lock(wm().mutex);
        auto w = wm().live_window_locked(hwndParent);
        if (!w) {
            // the lookup set the error
        } else if (auto c = wm().child_by_id_locked(*w, id)) {
            r = c->hwnd;
        } else {
            // The parent is valid but has no child with this id. This error tells that case apart
            // from a bad parent handle, for which the lookup has set its own.
            set_error(PMERR_INVALID_PARAMETER);
        }
    }
    return entry.returns(hx(r), hx(hwndParent), hx(id)).v;
}

APIENTRY BOOL WinIsWindow(HAB hab, HWND hwnd) {
    trace::Entry entry("WinIsWindow");
    BOOL ok;
    {
        std::lock_guard lock(wm().mutex);
        // Zero is ruled out before the lookup. This uses find_locked, while the other calls use
        // live_window_locked, which sets an error on a miss; here a miss is an ordinary answer.
        ok = hwnd && wm().find_locked(hwnd) ? TRUE : FALSE;
    }
    return entry.returns(ok, hx(hab), hx(hwnd));
}

APIENTRY BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy,
                              ULONG fl) {
    trace::Entry entry("WinSetWindowPos");
    const BOOL ok = set_window_pos(hwnd, hwndInsertBehind, x, y, cx, cy, fl) ? TRUE : FALSE;
    return entry.returns(ok, hx(hwnd), hx(hwndInsertBehind), x, y, cx, cy, hx(fl));
}

APIENTRY BOOL WinQueryWindowPos(HWND hwnd, PSWP pswp) {
    trace::Entry entry("WinQueryWindowPos");
    const BOOL ok = query_window_pos(hwnd, pswp) ? TRUE : FALSE;
    return entry.returns(ok, hx(hwnd), pswp);
}

// The rectangle is in the window's own coordinates, so its position in the parent does not show: a
// 200 by 100 window at (50, 40) gives left 0, bottom 0, right 200, top 100. The right and top
// edges are therefore exclusive.
APIENTRY BOOL WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
    trace::Entry entry("WinQueryWindowRect");
    BOOL ok = FALSE;
    {
        std::lock_guard lock(wm().mutex);
        auto w = wm().live_window_locked(hwnd);
        if (!w) {
            // the lookup set the error
        } else if (!prclDest) {
            set_error(PMERR_INVALID_PARAMETER);
        } else {
            *prclDest = {0, 0, w->rect.cx, w->rect.cy};
            ok = TRUE;
        }
    }
    return entry.returns(ok, hx(hwnd), prclDest);
}

APIENTRY BOOL WinMapWindowPoints(HWND hwndFrom, HWND hwndTo, PPOINTL prgptl, LONG cwpt) {
    trace::Entry entry("WinMapWindowPoints");
    const BOOL ok = map_points(hwndFrom, hwndTo, prgptl, cwpt) ? TRUE : FALSE;
    return entry.returns(ok, hx(hwndFrom), hx(hwndTo), prgptl, cwpt);
}

APIENTRY BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
    trace::Entry entry("WinSetWindowULong");
    BOOL ok = FALSE;
    {
        std::lock_guard lock(wm().mutex);
        auto w = wm().live_window_locked(hwnd, Accept::Ordinary);
        if (!w) {
            // the lookup set the error
        } else if (index == QWL_STYLE) {
            // QWL_STYLE names the style, not a byte offset, so it is matched before the range
            // check. The whole style is replaced, not merged, and nothing is repainted or sent
            // from here.
            w->style = ul;
            ok = TRUE;
        } else if (!word_slot(*w, index)) {
            set_error(PMERR_PARAMETER_OUT_OF_RANGE);
        } else {
            // Any offset that fits is allowed, aligned or not, so the value is copied bytewise
            // instead of being stored through a ULONG pointer.
            std::memcpy(w->words.data() + index, &ul, sizeof ul);
            ok = TRUE;
        }
    }
    return entry.returns(ok, hx(hwnd), index, hx(ul));
}

// Zero is both the failure result and a possible stored value, so only the error tells the two
// apart.
APIENTRY ULONG WinQueryWindowULong(HWND hwnd, LONG index) {
    trace::Entry entry("WinQueryWindowULong");
    ULONG v = 0;
    {
        std::lock_guard lock(wm().mutex);
        auto w = wm().live_window_locked(hwnd);
        if (!w) {
            // the lookup set the error
        } else if (index == QWL_STYLE) {
            v = w->style;
        } else if (!word_slot(*w, index)) {
            set_error(PMERR_PARAMETER_OUT_OF_RANGE);
        } else {
            std::memcpy(&v, w->words.data() + index, sizeof v);
        }
    }
    return entry.returns(hx(v), hx(hwnd), index).v;
}

// The text is stored under the lock, while the title bar to repaint and the need for a new host
// title are only noted. Both are acted on after the lock is released, so neither invalidate nor
// the adapter is called with the manager locked.
APIENTRY BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
    trace::Entry entry("WinSetWindowText");
    BOOL ok = FALSE;
    HWND title = 0;
    bool tasklist = false;
    const std::string text = text_of(pszText);
    {
        Manager& m = wm();
        std::lock_guard lock(m.mutex);
        if (auto w = m.live_window_locked(hwnd, Accept::Ordinary)) {
            w->text = text;
            ok = TRUE;
            // A frame's text is copied to its title bar child, which is then repainted. It does
            // not work in reverse: text set directly on a title bar repaints that bar but changes
            // neither the frame's text nor the host title.
            if (w->frame) {
                tasklist = w->frame->fcf & FCF_TASKLIST;
                if (auto t = m.child_by_id_locked(*w, FID_TITLEBAR)) {
                    t->text = text;
                    title = t->hwnd;
                }
            } else if (w->kind == Kind::TitleBar) {
                title = hwnd;
            }
        }
    }
    if (title) invalidate(title, nullptr, false);
    if (tasklist) display::adapter().set_host_title(text);
    return entry.returns(ok, hx(hwnd), str(pszText));
}

APIENTRY LONG WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCHAR pchBuffer) {
    trace::Entry entry("WinQueryWindowText");
    LONG n = 0;
    {
        std::lock_guard lock(wm().mutex);
        auto w = wm().live_window_locked(hwnd);
        if (!w) {
            // the lookup set the error
        } else if (cchBufferMax < 0 || (cchBufferMax > 0 && !pchBuffer)) {
            set_error(PMERR_INVALID_PARAMETER);
        } else if (cchBufferMax > 0) {
            // One byte is kept for the terminator. For "Hello" and a buffer of 4, n is min(5, 3) =
            // 3, so the buffer gets "Hel" and a zero, and 3 is returned. A buffer of 1 gets only
            // the terminator; a length of 0 writes nothing and returns 0 without an error.
            n = LONG(std::min<size_t>(w->text.size(), size_t(cchBufferMax - 1)));
            std::memcpy(pchBuffer, w->text.data(), size_t(n));
            pchBuffer[n] = '\0';
        }
    }
    return entry.returns(n, hx(hwnd), cchBufferMax, hx((const void*)pchBuffer));
}

APIENTRY BOOL WinSetFocus(HWND hwndDesktop, HWND hwndNewFocus) {
    trace::Entry entry("WinSetFocus");
    const BOOL ok = set_focus(hwndNewFocus) ? TRUE : FALSE;
    return entry.returns(ok, hx(hwndDesktop), hx(hwndNewFocus));
}

APIENTRY HWND WinQueryFocus(HWND hwndDesktop) {
    trace::Entry entry("WinQueryFocus");
    HWND h;
    {
        std::lock_guard lock(wm().mutex);
        // This is a snapshot: another thread can move the focus as soon as the lock is released.
        h = wm().focus;
    }
    return entry.returns(hx(h), hx(hwndDesktop)).v;
}

APIENTRY HWND WinQueryActiveWindow(HWND hwndDesktop) {
    trace::Entry entry("WinQueryActiveWindow");
    HWND h;
    {
        std::lock_guard lock(wm().mutex);
        h = wm().active;
    }
    return entry.returns(hx(h), hx(hwndDesktop)).v;
}

APIENTRY BOOL WinSetCapture(HWND hwndDesktop, HWND hwnd) {
    trace::Entry entry("WinSetCapture");
    const BOOL ok = set_capture(hwnd) ? TRUE : FALSE;
    return entry.returns(ok, hx(hwndDesktop), hx(hwnd));
}

APIENTRY HWND WinQueryCapture(HWND hwndDesktop) {
    trace::Entry entry("WinQueryCapture");
    HWND h;
    {
        std::lock_guard lock(wm().mutex);
        // track_frame stores its frame in this same field when tracking starts, so a query made
        // during a move or resize can return that frame.
        h = wm().capture;
    }
    return entry.returns(hx(h), hx(hwndDesktop)).v;
}

APIENTRY HPS WinBeginPaint(HWND hwnd, HPS hps, PRECTL prclPaint) {
    trace::Entry entry("WinBeginPaint");
    HPS r = 0;
    if (failpoints::should_fail("WinBeginPaint")) {
        // Validated anyway: a failed paint must not turn into an endless WM_PAINT loop.
        validate(hwnd);
        // Set after validate, so this is the error the caller sees whatever validate does.
        set_error(PMERR_INJECTED_FAILURE);
    } else {
        r = begin_paint(hwnd, hps, prclPaint);
    }
    return entry.returns(hx(r), hx(hwnd), hx(hps), prclPaint).v;
}

APIENTRY BOOL WinEndPaint(HPS hps) {
    trace::Entry entry("WinEndPaint");
    const BOOL ok = end_paint(hps) ? TRUE : FALSE;
    return entry.returns(ok, hx(hps));
}

APIENTRY BOOL WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL fIncludeChildren) {
    trace::Entry entry("WinInvalidateRect");
    BOOL ok = FALSE;
    bool valid;
    {
        std::lock_guard lock(wm().mutex);
        // A zero handle stands for the desktop, both in this check and in the call below. The lock
        // is released before invalidate is called.
        valid = wm().live_window_locked(hwnd ? hwnd : HWND_DESKTOP) != nullptr;
    }
    if (valid) {
        Rect r{};
        if (prcl)
            r = {prcl->xLeft, prcl->yBottom, prcl->xRight - prcl->xLeft,
                 prcl->yTop - prcl->yBottom};
        // RECTL holds two corners and Rect an origin with a size, hence the subtraction above:
        // left 10, bottom 20, right 110, top 70 becomes (10, 20) sized 100 by 50. Without a
        // rectangle, a null pointer is passed on and r is ignored.
        invalidate(hwnd ? hwnd : HWND_DESKTOP, prcl ? &r : nullptr, fIncludeChildren);
        ok = TRUE;
    }
    return entry.returns(ok, hx(hwnd), prcl, fIncludeChildren);
}

APIENTRY LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    trace::Entry entry("WinQuerySysValue");
    const LONG v = query_sys_value(iSysValue);
    return entry.returns(v, hx(hwndDesktop), iSysValue);
}

APIENTRY BOOL WinShowPointer(HWND hwndDesktop, BOOL fShow) {
    trace::Entry entry("WinShowPointer");
    BOOL ok = FALSE;
    if (hwndDesktop != HWND_DESKTOP) {
        set_error(PMERR_INVALID_HWND);
    } else {
        auto& a = display::adapter();
        const int32_t level = a.pointer_level();
        // The level counts hides: hiding adds one and showing takes one away, never below 0. Two
        // hides from 0 give 2 and need two shows to undo; a further show leaves it at 0.
        // SV_POINTERLEVEL reports this same number.
        a.set_pointer_level(fShow ? std::max(0, level - 1) : level + 1);
        ok = TRUE;
    }
    return entry.returns(ok, hx(hwndDesktop), fShow);
}

APIENTRY ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption,
                             ULONG idWindow, ULONG flStyle) {
    trace::Entry entry("WinMessageBox");
    ULONG r;
    if (failpoints::should_fail("WinMessageBox")) {
        set_error(PMERR_INJECTED_FAILURE);
        r = MBID_ERROR;
    } else {
        // Only the text, caption and style reach message_box; the window handles and the id appear
        // just in the trace line. Null strings arrive as empty ones.
        r = message_box(text_of(pszText), text_of(pszCaption), flStyle);
    }
    return entry.returns(r, hx(hwndParent), hx(hwndOwner), str(pszText), str(pszCaption), idWindow,
                         hx(flStyle));
}

} // extern "C"
