#include "signal_text.h"

#include <csignal>

namespace checks::evidence {

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return nullptr;
    }
}

const char* signal_code_name(int sig, int code) {
    // These codes mean the same for every signal, so they are matched before sig is looked at.
    switch (code) {
    case SI_USER:
        return "SI_USER";
    case SI_KERNEL:
        return "SI_KERNEL";
    case SI_QUEUE:
        return "SI_QUEUE";
    case SI_TIMER:
        return "SI_TIMER";
    case SI_MESGQ:
        return "SI_MESGQ";
    case SI_ASYNCIO:
        return "SI_ASYNCIO";
    case SI_TKILL:
        return "SI_TKILL";
    default:
        break;
    }
    struct Name {
        int sig, code;
        const char* name;
    };
    // Signal-specific codes reuse the same small numbers: SEGV_MAPERR, BUS_ADRALN and FPE_INTDIV
    // are all 1, so a match needs both sig and code.
    static const Name names[] = {
        {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"},    {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
        {SIGSEGV, SEGV_BNDERR, "SEGV_BNDERR"},    {SIGSEGV, SEGV_PKUERR, "SEGV_PKUERR"},
        {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},       {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
        {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},       {SIGBUS, BUS_MCEERR_AR, "BUS_MCEERR_AR"},
        {SIGBUS, BUS_MCEERR_AO, "BUS_MCEERR_AO"}, {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
        {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},       {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
        {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},       {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
        {SIGILL, ILL_PRVREG, "ILL_PRVREG"},       {SIGILL, ILL_COPROC, "ILL_COPROC"},
        {SIGILL, ILL_BADSTK, "ILL_BADSTK"},       {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
        {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},       {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
        {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},       {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
        {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},       {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
        {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    };
    for (const Name& n : names)
        if (n.sig == sig && n.code == code) return n.name;
    return nullptr;
}

bool is_fault(int sig, int code) {
    // Codes sent from user space are zero or negative, such as SI_USER (0) and SI_TKILL (-6).
    return code > 0 && sig != SIGABRT;
}

FixedText& FixedText::add(const char* s) {
    // Keeps one byte for the terminator: a size of 8 holds 7 characters and the rest of s is
    // dropped.
    while (s && *s && len_ + 1 < size_)
        buf_[len_++] = *s++;
    buf_[len_] = '\0';
    return *this;
}

FixedText& FixedText::dec(long long v) {
    char digits[24];
    int n = 0;
    // Negated as unsigned, because the lowest long long has no positive counterpart.
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
    // Runs at least once, so 0 gives "0"; -42 collects '2', '4', '-' and is reversed below.
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) digits[n++] = '-';
    char out[24];
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
    return add(out);
}

FixedText& FixedText::hex(uintptr_t v) {
    char out[24] = "0x";
    char digits[20];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    for (int i = 0; i < n; ++i)
        out[2 + i] = digits[n - 1 - i];
    out[2 + n] = '\0';
    return add(out);
}

FixedText& add_thread_heading(FixedText& out, int number, long tid, const char* name) {
    const bool named = name && *name;
    if (number > 0) {
        out.add("thread ").dec(number).add(" (tid ").dec(tid);
        if (named) out.add(", \"").add(name).add("\"");
        return out.add(")");
    }
    out.add("tid ").dec(tid);
    if (named) out.add(" (\"").add(name).add("\")");
    return out;
}

} // namespace checks::evidence
