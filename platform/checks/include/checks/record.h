// Pieces of a finding's record (platform/checks/schema/finding.schema.json):
// the JSON values the checks put into checks::Record::members. Strings are
// escaped for JSON whatever bytes they hold (invalid UTF-8 becomes U+FFFD).
#pragma once

#include "checks/threads.h"
#include "doscalls/api.h"
#include "doscalls/desktop_rect.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace checks::record {

// A JSON string: "text", escaped.
PM_API std::string quoted(std::string_view text);

// [x, y, cx, cy].
PM_API std::string rect(const desktop::Rect& r);
PM_API std::string rects(const std::vector<desktop::Rect>& rs);

// ["a", "b"]: each string quoted.
PM_API std::string strings(const std::vector<std::string>& items);

// The lines of text (split at '\n', no empty trailing line) as strings.
PM_API std::string lines(std::string_view text);

// {"function": ..., "file": ..., "line": ..., "module": ..., "offset": ...}
// each; empty parts left out.
PM_API std::string frames(const std::vector<evidence::Frame>& fs);

// One thread's stack: {"thread": n, "name": ..., "frames": [...]}.
PM_API std::string stack(int thread, std::string_view name, const std::vector<evidence::Frame>& fs);

// Members of a JSON object, "name":value, comma-separated.
class PM_API Members {
  public:
    // value is JSON already.
    Members& json(std::string_view name, std::string_view value);
    Members& text(std::string_view name, std::string_view value);
    Members& number(std::string_view name, int64_t value);
    Members& flag(std::string_view name, bool value);
    const std::string& str() const { return out_; }
    bool empty() const { return out_.empty(); }

  private:
    std::string out_;
};

// {members}.
PM_API std::string object(const Members& m);

} // namespace checks::record
