#include "checks/record.h"

#include "json_escape.h"

#include <cstdio>

namespace checks::record {

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    json::put_quoted(text.data(), text.size(), [&](char c) { out += c; });
    return out;
}

std::string rect(const desktop::Rect& r) {
    return "[" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.cx) +
           "," + std::to_string(r.cy) + "]";
}

std::string rects(const std::vector<desktop::Rect>& rs) {
    std::string out = "[";
    for (size_t i = 0; i < rs.size(); ++i)
        out += (i ? "," : "") + rect(rs[i]);
    return out + "]";
}

std::string strings(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? "," : "") + quoted(items[i]);
    return out + "]";
}

std::string lines(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        items.emplace_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return strings(items);
}

std::string frames(const std::vector<evidence::Frame>& fs) {
    std::string out = "[";
    for (size_t i = 0; i < fs.size(); ++i) {
        const evidence::Frame& f = fs[i];
        Members m;
        if (!f.function.empty()) m.text("function", f.function);
        if (!f.file.empty()) m.text("file", f.file);
        if (f.line > 0) m.number("line", f.line);
        if (!f.module.empty()) m.text("module", f.module);
        char offset[24];
        std::snprintf(offset, sizeof offset, "0x%jx", static_cast<uintmax_t>(f.offset));
        m.text("offset", offset);
        out += (i ? "," : "") + object(m);
    }
    return out + "]";
}

std::string stack(int thread, std::string_view name, const std::vector<evidence::Frame>& fs) {
    Members m;
    m.number("thread", thread);
    if (!name.empty()) m.text("name", name);
    m.json("frames", frames(fs));
    return object(m);
}

Members& Members::json(std::string_view name, std::string_view value) {
    if (!out_.empty()) out_ += ',';
    out_ += quoted(name);
    out_ += ':';
    out_.append(value);
    return *this;
}

Members& Members::text(std::string_view name, std::string_view value) {
    return json(name, quoted(value));
}

Members& Members::number(std::string_view name, int64_t value) {
    return json(name, std::to_string(value));
}

Members& Members::flag(std::string_view name, bool value) {
    return json(name, value ? "true" : "false");
}

std::string object(const Members& m) {
    return "{" + m.str() + "}";
}

} // namespace checks::record
