// Helpers for the C edge: the trace's argument forms (every entry point is a
// trace::Entry, which notes it on entry and writes its line when it returns).
#pragma once

#include "doscalls/trace.h"

namespace pmwin {

inline trace::Hex hx(uint32_t v) {
    return trace::Hex(v);
}
inline trace::Hex hx(const void* p) {
    return trace::Hex(p);
}
inline trace::Str str(const char* s) {
    return trace::Str{s};
}

} // namespace pmwin
