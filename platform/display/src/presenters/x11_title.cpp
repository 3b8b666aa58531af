/*
 * Writes a window title straight to the X server through the libX11 that the process already has
 * loaded, with no link dependency on it. set_x11_title() looks up three Xlib functions, then
 * stores the title twice: the bytes as given, and the form ascii_title() makes from them.
 */
#include "presenters/x11_title.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h> // types only: the functions are looked up in SDL's libX11
#include <dlfcn.h>

namespace display {

std::string ascii_title(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        // The lead byte alone gives the length. A stray continuation byte such as 0x85 counts as
        // one character and becomes one "?".
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::string_view ch = utf8.substr(i, len);
        if (ch == "\xE2\x80\x94")
            out += '-';
        else if (ch == "\xC2\xB7")
            out += '|';
        else
            out += '?';
        // substr() cuts a sequence short at the end of the string, so stepping by its real size
        // never passes the end.
        i += ch.size();
    }
    return out;
}

void set_x11_title(void* display, unsigned long window, const std::string& utf8) {
    void* lib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib || !display || !window) return;
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using ChangeProperty =
        int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
    using Flush = int (*)(Display*);
    auto intern = reinterpret_cast<InternAtom>(::dlsym(lib, "XInternAtom"));
    auto change = reinterpret_cast<ChangeProperty>(::dlsym(lib, "XChangeProperty"));
    auto flush = reinterpret_cast<Flush>(::dlsym(lib, "XFlush"));
    if (intern && change && flush) {
        auto* d = static_cast<Display*>(display);
        const Atom net_wm_name = intern(d, "_NET_WM_NAME", False);
        const Atom utf8_string = intern(d, "UTF8_STRING", False);
        const std::string ascii = ascii_title(utf8);
        // Format 8 means the length counts bytes, not characters.
        change(d, window, net_wm_name, utf8_string, 8, PropModeReplace,
               reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
        change(d, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
               reinterpret_cast<const unsigned char*>(ascii.data()), int(ascii.size()));
        // Xlib only queues the requests; without the flush they could wait for some later call.
        flush(d);
    }
    ::dlclose(lib);
}

} // namespace display
