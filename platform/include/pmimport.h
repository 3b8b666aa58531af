// Import of a module's entry points by ordinal, the way an import library
// works: the program calls the functions by name, and each name is bound to
// its ordinal in the module when the program starts. A missing module or
// ordinal ends the process before main with a message naming both.
//
//   static pmimport::Module drixov("DRIXOV");
//   static pmimport::Entry<ULONG(LONG)> set(drixov, 5, "DRIXVOutSetup");
//   extern "C" APIENTRY ULONG DRIXVOutSetup(LONG x) { return set(x); }
//
// Every call through an Entry writes one trace line with its arguments and
// result.
#pragma once

#include "bsedos.h"
#include "doscalls/trace.h"

namespace pmimport {

class Module {
  public:
    explicit Module(const char* name) : name_(name) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Loads the module on first use and returns the entry point for the
    // ordinal; on failure writes one line to standard error and ends the
    // process with status 2.
    PFN bind(ULONG ordinal, const char* function);
    const char* name() const { return name_; }

  private:
    const char* name_;
    HMODULE handle_ = 0;
};

template <class Signature>
class Entry;

template <class R, class... A>
class Entry<R(A...)> {
  public:
    Entry(Module& module, ULONG ordinal, const char* function)
        : function_(function), fn_(reinterpret_cast<R (*)(A...)>(
              reinterpret_cast<void (*)()>(module.bind(ordinal, function)))) {}

    R operator()(A... args) const {
        trace::note_call(function_);
        R result = fn_(args...);
        trace::call(function_, result, args...);
        return result;
    }

  private:
    const char* function_;
    R (*fn_)(A...);
};

} // namespace pmimport
