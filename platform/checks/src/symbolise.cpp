// Addresses to names with libdw: the modules come from /proc/PID/maps, the
// symbols from each module's symbol tables (the dynamic one is enough for a
// stripped library's exports), file:line from its DWARF where it has some.
#include "symbols.h"

#include "checks/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <mutex>
#include <unistd.h>

namespace checks::evidence {

namespace {

const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = nullptr,
    .debuginfo_path = nullptr,
};

std::string hex(uintptr_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%jx", static_cast<uintmax_t>(v));
    return buf;
}

std::string base_name(const char* path) {
    std::string p = path ? path : "?";
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Only mangled names (_Z...) are demangled: __cxa_demangle also reads a
// plain name as a type, so a C function named `c` would show as `char`.
std::string demangled(const char* name) {
    if (std::strncmp(name, "_Z", 2) != 0) return name;
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !d) return name;
    std::string out = d;
    std::free(d);
    return out;
}

} // namespace

Symboliser::Symboliser(pid_t pid) : pid_(pid) {
    dwfl_ = dwfl_begin(&kCallbacks);
    report_modules();
}

Symboliser::~Symboliser() {
    if (dwfl_) dwfl_end(dwfl_);
}

void Symboliser::report_modules() {
    if (!dwfl_) return;
    described_.clear(); // a module may have gone from where it was
    dwfl_report_begin(dwfl_);
    dwfl_linux_proc_report(dwfl_, pid_);
    dwfl_report_end(dwfl_, nullptr, nullptr);
}

Dwfl_Module* Symboliser::module_of(uintptr_t address) {
    if (!dwfl_) return nullptr;
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, address);
    if (!mod) {
        // A module loaded since the last look (the library under test is
        // loaded at run time).
        report_modules();
        mod = dwfl_addrmodule(dwfl_, address);
    }
    return mod;
}

std::string Symboliser::describe(uintptr_t address, bool return_address) {
    const Frame f = frame(address, return_address);
    if (f.module.empty()) return hex(address);
    const std::string where = f.module + "+" + hex(f.offset);
    if (f.function.empty()) return where;
    if (!f.file.empty()) return f.function + " (" + f.file + ":" + std::to_string(f.line) + ")";
    return f.function + (f.into ? "+" + hex(f.into) : "") + " (" + where + ")";
}

Frame Symboliser::frame(uintptr_t address, bool return_address) {
    auto key = std::make_pair(address, return_address);
    auto it = described_.find(key);
    if (it != described_.end()) return it->second;
    return described_[key] = lookup(address, return_address);
}

std::vector<Frame> Symboliser::frames(const std::vector<uintptr_t>& stack) {
    std::vector<Frame> out;
    out.reserve(stack.size());
    for (size_t i = 0; i < stack.size(); ++i)
        out.push_back(frame(stack[i], i > 0));
    return out;
}

Frame Symboliser::lookup(uintptr_t address, bool return_address) {
    Frame f;
    f.offset = address;
    const uintptr_t lookup = return_address && address > 0 ? address - 1 : address;
    Dwfl_Module* mod = module_of(lookup);
    if (!mod) return f;

    Dwarf_Addr bias = 0;
    dwfl_module_getelf(mod, &bias);
    const char* mod_name =
        dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    f.module = base_name(mod_name);
    f.offset = address - bias;

    GElf_Off offset = 0;
    GElf_Sym sym;
    const char* name = dwfl_module_addrinfo(mod, lookup, &offset, &sym, nullptr, nullptr, nullptr);
    if (!name || !*name) return f;
    f.function = demangled(name);
    // Offset from the symbol's start to the real address, not the lookup.
    f.into = offset + (address - lookup);

    if (Dwfl_Line* line = dwfl_module_getsrc(mod, lookup)) {
        int lineno = 0;
        const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr);
        if (file && lineno > 0) f.file = base_name(file), f.line = lineno;
    }
    return f;
}

std::string Symboliser::format(const std::vector<uintptr_t>& stack) {
    std::string out;
    size_t repeats = 0;
    for (size_t i = 0; i < stack.size(); ++i) {
        if (i > 1 && stack[i] == stack[i - 1]) {
            ++repeats;
            continue;
        }
        if (repeats > 0) out += "   (the frame above " + std::to_string(repeats) + " more times)\n";
        repeats = 0;
        out += "#" + std::to_string(i) + " " + describe(stack[i], i > 0) + "\n";
    }
    if (repeats > 0) out += "   (the frame above " + std::to_string(repeats) + " more times)\n";
    return out;
}

std::string Symboliser::module_name(uintptr_t address) {
    Dwfl_Module* mod = module_of(address);
    if (!mod) return {};
    return base_name(
        dwfl_module_info(mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

namespace {

std::mutex own_mutex;

Symboliser& own_process() {
    // Kept for the process's life: reading every module's tables again for
    // each address would make a stack of 30 frames slow.
    static Symboliser* s = new Symboliser(getpid());
    return *s;
}

} // namespace

std::string symbolise(uintptr_t address) {
    std::lock_guard lock(own_mutex);
    return own_process().describe(address, false);
}

std::vector<Frame> symbolise_frames(const std::vector<uintptr_t>& stack) {
    std::lock_guard lock(own_mutex);
    return own_process().frames(stack);
}

std::string format_stack(const std::vector<uintptr_t>& stack) {
    std::lock_guard lock(own_mutex);
    return own_process().format(stack);
}

} // namespace checks::evidence
