/*
 * Turns arbitrary bytes into printable ASCII for messages, with or without surrounding quotes, and
 * offers the unquoted form to C callers.
 */
#include "doscalls/escape.h"

#include "pmsettings.h"

#include <cstdio>

namespace text {
namespace {

void append_escaped(std::string& out, std::string_view s, bool quote) {
    for (const char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        // The backslash is escaped too, so an \x in the result always starts an escape: a newline
        // becomes \x0A, a backslash \x5C.
        if (u < 0x20 || u >= 0x7F || c == '\\' || (quote && c == '"')) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
}

} // namespace

std::string escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_escaped(out, s, false);
    return out;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    append_escaped(out, s, true);
    return out + "\"";
}

} // namespace text

// Returns the full escaped length even when out is cut short or null; a whole copy needs one byte
// more.
extern "C" APIENTRY ULONG PmEscapeText(const char* text, char* out, ULONG size) {
    const std::string shown = text::escaped(text ? text : "");
    if (out && size > 0) std::snprintf(out, size, "%s", shown.c_str());
    return ULONG(shown.size());
}
