#define UNW_LOCAL_ONLY
#include "unwind.h"

#include <libunwind.h>

namespace checks::evidence {

int unwind_from_signal(void* ucontext, uintptr_t* frames, int max) {
    // On x86_64 libunwind's context is the kernel's ucontext_t, so the
    // handler's own argument starts the walk at the interrupted frame and the
    // handler's frames never show.
    unw_cursor_t cursor;
    if (unw_init_local2(&cursor, static_cast<unw_context_t*>(ucontext), UNW_INIT_SIGNAL_FRAME) < 0)
        return 0;
    int n = 0;
    do {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
        frames[n++] = static_cast<uintptr_t>(ip);
    } while (n < max && unw_step(&cursor) > 0);
    return n;
}

void warm_up_unwinder() {
    unw_context_t context;
    unw_cursor_t cursor;
    if (unw_getcontext(&context) == 0 && unw_init_local(&cursor, &context) == 0) unw_step(&cursor);
}

} // namespace checks::evidence
