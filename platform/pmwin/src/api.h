// Helpers for the C edge: every entry point notes itself on entry and writes
// one trace line when it returns.
#pragma once

#include "doscalls/trace.h"

namespace pmwin {

template <class R, class... A> R traced(const char* name, R result, const A&... args) {
    trace::call(name, result, args...);
    return result;
}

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
