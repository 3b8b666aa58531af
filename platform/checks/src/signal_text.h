// Async-signal-safe text for the crash handler and its helper: signal and
// si_code names, a fixed buffer that numbers and strings append to, and how
// a finding names a thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace checks::evidence {

// "SIGSEGV", ...; "signal N" is not given: unknown signals return nullptr.
const char* signal_name(int sig);
// "SEGV_MAPERR", "SI_TKILL", ...; nullptr when unknown.
const char* signal_code_name(int sig, int code);
// True when the kernel raised the signal for a fault, so si_addr means something.
bool is_fault(int sig, int code);

class FixedText {
  public:
    FixedText(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
    FixedText& add(const char* s);
    FixedText& dec(long long v);
    FixedText& hex(uintptr_t v);
    const char* c_str() const { return buf_; }

  private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

// How a finding heads a thread's stack: 'thread 2 (tid 1234, "worker")' for
// a thread the boundary numbered (number > 0), 'tid 1234 ("worker")' for one
// it never saw; without the quoted part when name is null or empty.
FixedText& add_thread_heading(FixedText& out, int number, long tid, const char* name);

} // namespace checks::evidence
