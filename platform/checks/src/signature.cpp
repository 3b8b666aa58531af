#include "checks/signature.h"

#include <algorithm>

namespace checks::signature {
namespace {

// s without every part in open...close (nesting counted).
std::string without_nested(std::string_view s, char open, char close) {
    std::string out;
    int depth = 0;
    for (const char c : s) {
        if (c == open)
            ++depth;
        else if (c == close && depth > 0)
            --depth;
        else if (depth == 0)
            out += c;
    }
    return out;
}

bool is_runtime(const std::string& function) {
    return function.starts_with("std::") || function.starts_with("__gnu_cxx::") ||
           function.starts_with("__");
}

bool in_library(const evidence::Frame& f, std::string_view library) {
    // The file beside the program may be a link to a versioned one
    // (libdrixov.so -> libdrixov.so.1.2): the mapping names the target.
    return !library.empty() && f.module.starts_with(library) &&
           (f.module.size() == library.size() || f.module[library.size()] == '.');
}

} // namespace

std::string library_file(std::string_view module) {
    std::string file = "lib";
    for (const char c : module)
        file += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return file + ".so";
}

std::string function_name(std::string_view demangled) {
    std::string s(demangled);
    for (const std::string_view anon : {"(anonymous namespace)::", "{anonymous}::"})
        for (size_t at; (at = s.find(anon)) != std::string::npos;)
            s.erase(at, anon.size());
    s = without_nested(s, '<', '>');
    // "f(int) const" -> "f"; "operator()" keeps its own parentheses.
    size_t cut = std::string::npos;
    for (size_t at = s.find('('); at != std::string::npos; at = s.find('(', at + 1)) {
        if (at >= 8 && s.compare(at - 8, 8, "operator") == 0 && s.compare(at, 2, "()") == 0) {
            ++at;
            continue;
        }
        cut = at;
        break;
    }
    if (cut != std::string::npos) s.erase(cut);
    // glibc's versioned names: "__pthread_mutex_lock@GLIBC_2.2.5".
    if (const size_t at = s.find('@'); at != std::string::npos) s.erase(at);
    // The innermost namespace or class and the name.
    const size_t last = s.rfind("::");
    if (last != std::string::npos && last > 0) {
        const size_t before = s.rfind("::", last - 1);
        if (before != std::string::npos) s.erase(0, before + 2);
    }
    return s;
}

std::string library_frames(const std::vector<evidence::Frame>& frames, std::string_view library,
                           std::string_view call) {
    // A library with symbols names its frames; an unnamed frame of it is
    // then a stub on the way out (a PLT entry a spinning call is caught in
    // now and then) and names nothing. Only a stripped library, no frame
    // of it named, stands for its frames by its file.
    const bool named = std::any_of(frames.begin(), frames.end(), [&](const evidence::Frame& f) {
        return in_library(f, library) && !f.function.empty();
    });
    std::vector<std::string> names;
    for (const evidence::Frame& f : frames) {
        if (names.size() == kTopFrames) break;
        if (!in_library(f, library)) continue;
        if (named && f.function.empty()) continue;
        if (!f.function.empty() && is_runtime(f.function)) continue;
        std::string name = f.function.empty() ? f.module : function_name(f.function);
        if (name.empty()) name = f.module;
        const size_t colon = name.rfind("::");
        if (!call.empty() && (colon == std::string::npos ? name : name.substr(colon + 2)) == call)
            continue;
        if (!names.empty() && names.back() == name) continue;
        names.push_back(std::move(name));
    }
    std::string out;
    for (size_t i = 0; i < names.size(); ++i)
        out += (i ? "<" : "") + names[i];
    return out;
}

std::string of_call(const char* call, const std::vector<evidence::Frame>& frames,
                    std::string_view library) {
    std::string out = call && *call ? call : "?";
    const std::string where = library_frames(frames, library, call ? call : "");
    if (!where.empty()) out += ":" + where;
    return out;
}

std::string joined(std::vector<std::string> parts) {
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "+" : "") + parts[i];
    return out;
}

std::string size_class(int64_t delta) {
    if (delta == 0) return "0";
    const char* sign = delta > 0 ? "+" : "-";
    const int64_t m = delta > 0 ? delta : -delta;
    const char* range = m <= 2 ? "1..2" : m <= 8 ? "3..8" : m <= 32 ? "9..32" : "33..";
    return std::string(sign) + range;
}

std::string offset(const desktop::Rect& shown, const desktop::Rect& client) {
    std::string out = "dx:" + size_class(int64_t(shown.x) - client.x) +
                      ",dy:" + size_class(int64_t(shown.y) - client.y);
    const int64_t dw = int64_t(shown.cx) - client.cx, dh = int64_t(shown.cy) - client.cy;
    if (dw == 0 && dh == 0) return out + ",size:same";
    return out + ",dw:" + size_class(dw) + ",dh:" + size_class(dh);
}

std::string torn(int position_age, int size_age) {
    return position_age <= size_age ? "position-newer,size-older" : "position-older,size-newer";
}

} // namespace checks::signature
