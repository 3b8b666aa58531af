// Symbolisation against one process's modules with libdw: the public
// symbolise() uses this for our own process, the crash helper for its parent.
#pragma once

#include "checks/threads.h"

#include <cstdint>
#include <elfutils/libdwfl.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace checks::evidence {

class Symboliser {
  public:
    explicit Symboliser(pid_t pid);
    ~Symboliser();
    Symboliser(const Symboliser&) = delete;
    Symboliser& operator=(const Symboliser&) = delete;

    // "function (file:line)", "function+0x1c (module+0x3a1c)" without line
    // information, "module+0x3a1c" without a symbol, "0x..." outside every
    // module. A return address is looked up one byte back, inside its call.
    std::string describe(uintptr_t address, bool return_address);

    // The same, in parts.
    Frame frame(uintptr_t address, bool return_address);
    std::vector<Frame> frames(const std::vector<uintptr_t>& stack);

    // "#0 <describe>" lines, one per frame; frame 0 is the exact address. A
    // frame that repeats the one above (a recursion) is counted, not listed.
    std::string format(const std::vector<uintptr_t>& stack);

    // The file name of the module that holds address ("libc.so.6"), or "".
    std::string module_name(uintptr_t address);

  private:
    Dwfl_Module* module_of(uintptr_t address);
    void report_modules();

    Frame lookup(uintptr_t address, bool return_address);

    pid_t pid_;
    Dwfl* dwfl_ = nullptr;
    // libdw finds a symbol by a linear scan of the module's symbol table;
    // the same addresses recur across threads' stacks.
    std::map<std::pair<uintptr_t, bool>, Frame> described_;
};

} // namespace checks::evidence
