// Modules bound by ordinal: shared libraries lib<name>.so in the executable's
// own directory (never the current directory or the library path) that
// export an ordinal table (pmexports.h).
#include "bsedos.h"
#include "doscalls/escape.h"
#include "doscalls/failpoints.h"
#include "doscalls/import_module.h"
#include "doscalls/process.h"
#include "doscalls/trace.h"
#include "pmexports.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct LoadedModule {
    std::string name; // upper case, as the platform shows it
    void* dl = nullptr;
    const PMORDINAL* table = nullptr;
    int refs = 0;
};

class ModuleTable {
  public:
    // Handles are 1-based indexes; 0 is the executable itself.
    // *why (may be null) receives dlerror()'s text when the file cannot be
    // loaded: which file, or which of its own dependencies, is missing.
    APIRET load(const std::string& name, HMODULE* out, std::string* why) {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < modules_.size(); ++i) {
            if (modules_[i].dl && modules_[i].name == name) {
                ++modules_[i].refs;
                *out = HMODULE(i + 1);
                return NO_ERROR;
            }
        }
        std::string file = std::string(process::executable_dir()) + "lib";
        for (char c : name)
            file += char(std::tolower(static_cast<unsigned char>(c)));
        file += ".so";
        void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!dl) {
            if (why) {
                const char* text = dlerror();
                *why = text ? text : "";
            }
            return ERROR_MOD_NOT_FOUND;
        }
        auto* table = static_cast<const PMORDINAL*>(dlsym(dl, "PmOrdinalTable"));
        if (!table) {
            dlclose(dl);
            if (why) *why = file + " has no ordinal table (PmOrdinalTable)";
            return kBadFormat;
        }
        modules_.push_back({name, dl, table, 1});
        *out = HMODULE(modules_.size());
        return NO_ERROR;
    }

    APIRET free(HMODULE h) {
        std::lock_guard lock(mutex_);
        LoadedModule* m = find(h);
        if (!m) return ERROR_INVALID_HANDLE;
        // Entry points may still be held by callers; keep the code mapped and
        // only drop the reference.
        --m->refs;
        return NO_ERROR;
    }

    APIRET proc(HMODULE h, ULONG ordinal, const char* name, PFN* out) {
        std::lock_guard lock(mutex_);
        LoadedModule* m = find(h);
        if (!m) return ERROR_INVALID_HANDLE;
        for (const PMORDINAL* e = m->table; e->ordinal != 0; ++e) {
            if (ordinal != 0 ? e->ordinal == ordinal : (name && std::strcmp(e->name, name) == 0)) {
                *out = e->pfn;
                return NO_ERROR;
            }
        }
        return ordinal != 0 ? ERROR_INVALID_ORDINAL : ERROR_PROC_NOT_FOUND;
    }

    // The dlopen handle behind a module handle (0: the executable), for resources.
    void* dl_handle(HMODULE h) {
        std::lock_guard lock(mutex_);
        if (h == 0) return dlopen(nullptr, RTLD_NOW);
        LoadedModule* m = find(h);
        return m ? m->dl : nullptr;
    }

    static constexpr APIRET kBadFormat = 193; // ERROR_BAD_EXE_FORMAT

  private:
    LoadedModule* find(HMODULE h) {
        if (h == 0 || h > modules_.size() || modules_[h - 1].refs <= 0) return nullptr;
        return &modules_[h - 1];
    }
    std::mutex mutex_;
    std::vector<LoadedModule> modules_;
};

ModuleTable& modules() {
    static ModuleTable* table = new ModuleTable; // lives until the process ends
    return *table;
}

// Module names are plain names: letters, digits and '_', so a name can never
// reach outside the executable's directory.
bool valid_module_name(const char* name) {
    if (!name || !*name || std::strlen(name) > 64) return false;
    for (const char* p = name; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
    return true;
}

std::string upper(const char* s) {
    std::string out;
    for (; *s; ++s)
        out += char(std::toupper(static_cast<unsigned char>(*s)));
    return out;
}

} // namespace

namespace doscalls {
void* module_dl_handle(HMODULE h) {
    return modules().dl_handle(h);
}
} // namespace doscalls

namespace {

// DosLoadModule without its trace line: the import mechanism binds through
// this, since the program itself makes no such call.
APIRET load_module(PSZ pszObjName, ULONG cbObjName, PCSZ pszModName, PHMODULE phmod,
                   std::string* why = nullptr) {
    APIRET rc;
    if (!phmod) {
        rc = ERROR_INVALID_PARAMETER;
    } else if (!valid_module_name(pszModName)) {
        rc = ERROR_INVALID_NAME;
    } else if (failpoints::should_fail("DosLoadModule")) {
        rc = ERROR_MOD_NOT_FOUND;
    } else {
        rc = modules().load(upper(pszModName), phmod, why);
    }
    if (rc != NO_ERROR && pszObjName && cbObjName > 0) {
        std::snprintf(pszObjName, cbObjName, "%s", pszModName ? pszModName : "");
    }
    return rc;
}

APIRET query_proc(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN* ppfn) {
    return ppfn ? modules().proc(hmod, ordinal, pszName, ppfn) : ERROR_INVALID_PARAMETER;
}

} // namespace

extern "C" APIENTRY APIRET DosLoadModule(PSZ pszObjName, ULONG cbObjName, PCSZ pszModName,
                                         PHMODULE phmod) {
    trace::Entry entry("DosLoadModule");
    APIRET rc = load_module(pszObjName, cbObjName, pszModName, phmod);
    return entry.returns(rc, reinterpret_cast<void*>(pszObjName), cbObjName, trace::Str{pszModName},
                         phmod);
}

extern "C" APIENTRY APIRET DosFreeModule(HMODULE hmod) {
    trace::Entry entry("DosFreeModule");
    APIRET rc = modules().free(hmod);
    return entry.returns(rc, trace::Hex(hmod));
}

extern "C" APIENTRY APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN* ppfn) {
    trace::Entry entry("DosQueryProcAddr");
    APIRET rc = query_proc(hmod, ordinal, pszName, ppfn);
    return entry.returns(rc, trace::Hex(hmod), ordinal, trace::Str{pszName}, ppfn);
}

namespace pmimport {

PFN Module::bind(ULONG ordinal, const char* function) {
    if (handle_ == 0) {
        char failed[80] = "";
        std::string why;
        APIRET rc = load_module(failed, sizeof failed, name_, &handle_, &why);
        if (rc != NO_ERROR) {
            std::string lower;
            for (const char* p = name_; *p; ++p)
                lower += char(std::tolower(static_cast<unsigned char>(*p)));
            std::string line = "cannot load module " + text::escaped(name_) + " (lib" +
                               text::escaped(lower) + ".so in " +
                               text::escaped(process::executable_dir()) + "), needed for " +
                               function + ": error " + std::to_string(rc);
            if (!why.empty()) line += ": " + text::escaped(why);
            process::die_setting(line.c_str());
        }
    }
    PFN fn = nullptr;
    APIRET rc = query_proc(handle_, ordinal, nullptr, &fn);
    if (rc != NO_ERROR)
        process::die_setting(("module " + text::escaped(name_) + " has no ordinal " +
                              std::to_string(ordinal) + " (" + function + ")")
                                 .c_str());
    return fn;
}

} // namespace pmimport
