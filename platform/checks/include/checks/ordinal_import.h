// Import of a module's entry points by ordinal, the way an import library
// works: the program calls the functions by name, and each name is bound to
// its ordinal in the module when the program starts. A missing module or
// ordinal ends the process before main with a message naming both.
//
//   static pmimport::Module drixov("DRIXOV");
//   static pmimport::Entry<ULONG(LONG)> set(drixov, 5, "DRIXVOutSetup");
//   extern "C" APIENTRY ULONG DRIXVOutSetup(LONG x) { return set(x); }
//
// Every call through an Entry passes the platform's call boundary (the fault
// checks see which call each thread is in, since when, with what arguments)
// and writes one trace line with its arguments and result.
#pragma once

#include "bsedos.h"
#include "checks/boundary.h"
#include "doscalls/import_module.h"
#include "doscalls/trace.h"

#include <cstdint>
#include <type_traits>

namespace pmimport {

template <class Signature> class Entry;

template <class R, class... A> class Entry<R(A...)> {
  public:
    Entry(Module& module, ULONG ordinal, const char* function)
        : module_(module.name()), function_(function),
          fn_(reinterpret_cast<R (*)(A...)>(
              reinterpret_cast<void (*)()>(module.bind(ordinal, function)))) {}

    R operator()(A... args) const {
        trace::note_call(function_);
        R result;
        {
            const int64_t raw[sizeof...(A) + 1] = {as_argument(args)..., 0};
            checks::boundary::Call in(module_, function_, raw, int(sizeof...(A)), kPointers);
            result = fn_(args...);
        }
        trace::call(function_, result, args...);
        return result;
    }

  private:
    // Bit i set: argument i is an address.
    static constexpr uint32_t kPointers = [] {
        uint32_t mask = 0, bit = 1;
        ((mask |= std::is_pointer_v<A> ? bit : 0, bit <<= 1), ...);
        return mask;
    }();

    template <class T> static int64_t as_argument(T v) {
        if constexpr (std::is_pointer_v<T>)
            return int64_t(reinterpret_cast<uintptr_t>(v));
        else
            return int64_t(v);
    }

    const char* module_ = nullptr;
    const char* function_;
    R (*fn_)(A...);
};

} // namespace pmimport
