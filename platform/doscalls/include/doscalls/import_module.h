// A module imported by ordinal (see checks/ordinal_import.h): loaded on first use, its
// entry points looked up by ordinal.
#pragma once

#include "doscalls/api.h"

#include "bsedos.h"

namespace pmimport {

class PM_API Module {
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

} // namespace pmimport
