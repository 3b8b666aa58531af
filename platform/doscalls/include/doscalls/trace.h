// The call trace: with PM_TRACE=file, every platform call and every call
// through an ordinal import writes one line
//
//     <thread> <Name>(<args>) = <result>
//
// when it returns (so calls made inside a call come first). Thread 1 is the
// main thread; threads started with _beginthread are numbered from 2 in the
// order they were created. Integers are decimal; handles and pointers are hex
// (wrap them in trace::Hex); strings are quoted (trace::Str). Lines from
// different threads never interleave: each is one write(2) to an O_APPEND file.
//
// Without PM_TRACE, enabled() is one relaxed load and nothing else runs.
#pragma once

#include "doscalls/api.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace trace {

namespace detail {
PM_API extern std::atomic<bool> g_enabled;
} // namespace detail

inline bool enabled() {
    return detail::g_enabled.load(std::memory_order_relaxed);
}

// Opens the trace file (never waiting for a FIFO's reader); false with
// *reason set when it cannot be written. A write that fails later is said
// once (outputs::failed) and ends the trace.
PM_API bool open(const char* path, std::string* reason = nullptr);
PM_API void close();

// This thread's number in the trace.
PM_API int thread_number();
// Sets the number of the calling thread (the runtime's thread start does this).
PM_API void set_thread_number(int n);
// Reserves the next thread number (2, 3, ...).
PM_API int next_thread_number();

// Records that the calling thread is entering / has made the named call, for
// the "not responding" report. Cheap: one store to a per-thread slot.
PM_API void note_call(const char* name);
// The last call each known thread made, "<thread> <name>" per line.
PM_API std::string last_calls();

// The platform calls in flight (trace::Entry), innermost per thread: what a
// program that does not end is waiting in (DosWaitThread, say).
struct InFlight {
    int thread = 0;
    const char* name = nullptr;
    int64_t since_ns = 0; // CLOCK_MONOTONIC
};
PM_API std::vector<InFlight> calls_in_flight();
// Marks the calling thread as inside name; returns what it was inside before
// (restored by leave_call).
PM_API InFlight enter_call(const char* name);
PM_API void leave_call(const InFlight& before);

struct Hex {
    uint64_t v;
    template <class T>
    requires std::is_integral_v<T>
    explicit Hex(T x) : v(static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(x))) {}
    explicit Hex(const void* p) : v(reinterpret_cast<uintptr_t>(p)) {}
};
struct Str {
    const char* s;
};

// Writes one finished line (a newline is added).
PM_API void write_line(std::string_view line);

namespace detail {
PM_API void append(std::string& out, Hex h);
PM_API void append(std::string& out, Str s);
PM_API void append(std::string& out, int64_t v);
PM_API void append(std::string& out, uint64_t v);
inline void append(std::string& out, const void* p) {
    append(out, Hex(p));
}
template <class T>
requires std::is_integral_v<T>
void append(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>)
        append(out, static_cast<int64_t>(v));
    else
        append(out, static_cast<uint64_t>(v));
}
template <class T>
requires std::is_enum_v<T>
void append(std::string& out, T v) {
    append(out, static_cast<std::underlying_type_t<T>>(v));
}
template <class T>
requires std::is_pointer_v<T> &&
    (!std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>)void append(std::string& out,
                                                                                   T p) {
    append(out, Hex(reinterpret_cast<const void*>(p)));
}
} // namespace detail

// Writes "<thread> name(a, b, ...) = result" when tracing is on.
template <class R, class... A> void call(const char* name, const R& result, const A&... args) {
    if (!enabled()) return;
    std::string line;
    line.reserve(96);
    line += std::to_string(thread_number());
    line += ' ';
    line += name;
    line += '(';
    bool first = true;
    ((first ? void(first = false) : void(line += ", "), detail::append(line, args)), ...);
    line += ") = ";
    detail::append(line, result);
    write_line(line);
}

// One entry point of the platform's C API, named once: it notes itself on
// entry (for the "not responding" report) and writes its trace line when it
// returns, the way the import side's pmimport::Entry does for a module's.
//
//     APIENTRY BOOL WinDestroyWindow(HWND hwnd) {
//         trace::Entry entry("WinDestroyWindow");
//         const BOOL ok = destroy_window(hwnd) ? TRUE : FALSE;
//         return entry.returns(ok, Hex(hwnd));
//     }
class Entry {
  public:
    explicit Entry(const char* name) : name_(name), before_(enter_call(name)) { note_call(name); }
    ~Entry() { leave_call(before_); }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Writes "<thread> name(args...) = result" and hands result back.
    template <class R, class... A> R returns(R result, const A&... args) const {
        call(name_, result, args...);
        return result;
    }

  private:
    const char* name_;
    InFlight before_;
};

} // namespace trace
