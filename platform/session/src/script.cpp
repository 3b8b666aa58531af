// The input script parser.
#include "session/script.h"

#include "names.h"

#include "doscalls/escape.h"

#include <charconv>
#include <optional>

namespace session {
namespace {

bool is_space(char c) {
    // '\r' counts, so CRLF scripts parse; '\n' need not, since parse_script has already split on
    // it.
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Splits off the first word of s (s keeps the rest, trimmed).
std::string_view next_word(std::string_view& s) {
    // From "move  10 20" this returns "move" and leaves "10 20". With nothing left it returns an
    // empty view, which parse_command takes as a missing argument.
    s = trim(s);
    size_t end = 0;
    while (end < s.size() && !is_space(s[end]))
        ++end;
    const std::string_view word = s.substr(0, end);
    s = trim(s.substr(end));
    return word;
}

std::optional<int64_t> parse_int(std::string_view s) {
    int64_t v = 0;
    if (s.empty() || s.front() == '+') return std::nullopt;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole word must be a number that fits 64 bits: "12px" stops at 'p' and is refused, as is
    // an overflowing value.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// How much of a word a reason shows; a longer one is cut, with its length.
constexpr size_t kMaxQuoted = 64;

// Script text in a reason, escaped: the reason is printed on a terminal.
std::string quoted(std::string_view s) {
    // The cut comes before escaping, so the limit counts script bytes and no escape sequence is
    // split. A 70-byte word shows its first 64 bytes and "(70 bytes)".
    if (s.size() <= kMaxQuoted) return "'" + text::escaped(s) + "'";
    return "'" + text::escaped(s.substr(0, kMaxQuoted)) + "...' (" + std::to_string(s.size()) +
           " bytes)";
}

// Carries no line number; parse_script adds it.
struct LineError {
    std::string reason;
};

// Parses one line's command (comment and blanks already stripped; comment is
// where a '#' cut the line, or npos).
std::optional<LineError> parse_command(std::string_view text, size_t comment, Size screen,
                                       ScriptCommand* cmd) {
    const std::string_view name = next_word(text);
    std::string_view rest = text;
    // Captures rest by reference, so it sees what is left when called, after the command has taken
    // its own words.
    auto args_done = [&]() -> std::optional<LineError> {
        if (!rest.empty())
            return LineError{"unexpected " + quoted(rest) + " after " + quoted(name)};
        return std::nullopt;
    };

    if (name == "move") {
        cmd->op = ScriptCommand::Op::Move;
        // Declarators are initialised left to right, so X is taken from rest before Y.
        const std::string_view xs = next_word(rest), ys = next_word(rest);
        if (xs.empty() || ys.empty()) return LineError{"'move' needs X and Y"};
        const auto x = parse_int(xs), y = parse_int(ys);
        if (!x) return LineError{"'move': X " + quoted(xs) + " is not an integer"};
        if (!y) return LineError{"'move': Y " + quoted(ys) + " is not an integer"};
        // A dimension of 0 turns its bound off. With a width of 640, X may be 0..639.
        if (screen.w > 0 && (*x < 0 || *x >= screen.w))
            return LineError{"'move': X " + std::to_string(*x) + " is outside the screen (0.." +
                             std::to_string(screen.w - 1) + ")"};
        if (screen.h > 0 && (*y < 0 || *y >= screen.h))
            return LineError{"'move': Y " + std::to_string(*y) + " is outside the screen (0.." +
                             std::to_string(screen.h - 1) + ")"};
        // Matters where a bound above was skipped: the values are still 64-bit here, and the casts
        // below must not change them.
        if (*x < INT32_MIN || *x > INT32_MAX || *y < INT32_MIN || *y > INT32_MAX)
            return LineError{"'move': coordinates out of range"};
        cmd->x = int32_t(*x);
        cmd->y = int32_t(*y);
        return args_done();
    }
    if (name == "down" || name == "up") {
        cmd->op = name == "down" ? ScriptCommand::Op::Down : ScriptCommand::Op::Up;
        const std::string_view bs = next_word(rest);
        if (bs.empty()) return LineError{quoted(name) + " needs a button (1 or 2)"};
        const auto b = parse_int(bs);
        // Compared before narrowing to uint8_t, where 257 would otherwise become 1.
        if (!b || (*b != 1 && *b != 2))
            return LineError{quoted(name) + ": button " + quoted(bs) + " is not 1 or 2"};
        cmd->button = uint8_t(*b);
        return args_done();
    }
    if (name == "key") {
        cmd->op = ScriptCommand::Op::Key;
        const std::string_view ks = next_word(rest);
        if (ks.empty()) return LineError{"'key' needs a key name"};
        const auto chord = parse_key_name(ks);
        if (!chord) return LineError{"'key': unknown key name " + quoted(ks)};
        cmd->key = *chord;
        return args_done();
    }
    if (name == "wait") {
        cmd->op = ScriptCommand::Op::Wait;
        const std::string_view ms = next_word(rest);
        if (ms.empty()) return LineError{"'wait' needs milliseconds"};
        const auto v = parse_int(ms);
        // Zero is accepted. The recorder splits longer pauses at this same limit, so its wait
        // lines parse here.
        if (!v || *v < 0 || *v > kMaxScriptWaitMs)
            return LineError{"'wait': " + quoted(ms) + " is not 0.." +
                             std::to_string(kMaxScriptWaitMs) + " milliseconds"};
        cmd->ms = uint32_t(*v);
        return args_done();
    }
    if (name == "snapshot") {
        cmd->op = ScriptCommand::Op::Snapshot;
        // The rest of the line is the path, so it may contain spaces.
        // A '#' starts a comment here too, so a path cannot hold one: say
        // so when it cut the path short.
        const std::string cut = comment == std::string_view::npos
                                    ? std::string()
                                    : " (the '#' at column " + std::to_string(comment + 1) +
                                          " starts a comment: a snapshot path cannot hold a '#')";
        // In "snapshot a#b.png" the '#' is at index 10, so rest is "a" and the reason names column
        // 11.
        if (rest.empty()) return LineError{"'snapshot' needs a file name" + cut};
        if (rest == ".png") return LineError{"'snapshot': '.png' has no name before .png"};
        // The size test comes first because size() - 4 would wrap around for a shorter name. The
        // shortest path accepted has five bytes, as in "a.png".
        if (rest.size() < 5 || rest.substr(rest.size() - 4) != ".png")
            return LineError{"'snapshot': " + quoted(rest) + " does not end in .png" + cut};
        // Copied, as rest is a view into the caller's script text. args_done is not used because
        // spaces belong to the path.
        cmd->path = std::string(rest);
        return std::nullopt;
    }
    if (name == "repeat") {
        cmd->op = ScriptCommand::Op::Repeat;
        const std::string_view ns = next_word(rest);
        const std::string allowed = " (1.." + std::to_string(kMaxRepeatCount) + ")";
        if (ns.empty()) return LineError{"'repeat' needs a count" + allowed};
        const auto n = parse_int(ns);
        if (!n || *n < 1 || *n > kMaxRepeatCount)
            return LineError{"'repeat': " + quoted(ns) + " is not a whole number" + allowed};
        cmd->count = uint32_t(*n);
        return args_done();
    }
    if (name == "end") {
        cmd->op = ScriptCommand::Op::End;
        // Pairing with its repeat is left to parse_script, which knows the command indices.
        return args_done();
    }
    if (name == "sync" || name == "close") {
        cmd->op = name == "sync" ? ScriptCommand::Op::Sync : ScriptCommand::Op::Close;
        return args_done();
    }
    return LineError{"unknown command " + quoted(name)};
}

} // namespace

ScriptParseResult parse_script(std::string_view text, Size screen) {
    ScriptParseResult result;
    // Drops the commands parsed so far, so a failed script yields an error and nothing to run.
    // Parsing stops at the first error.
    auto fail = [&](int line, std::string reason) {
        result.commands.clear();
        result.error_line = line;
        result.reason = std::move(reason);
        return result;
    };
    std::vector<size_t> open; // the repeats not closed yet, innermost last
    int line_no = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so reported numbers match the script
        // as written.
        ++line_no;
        const size_t nl = text.find('\n');
        // For a last line without a newline nl is npos, and substr then takes all that remains.
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);

        // Found before trimming, so the column reported for a snapshot path counts from the start
        // of the untrimmed line.
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos) line = line.substr(0, hash);
        line = trim(line);
        if (line.empty()) continue;
        // A NUL after a '#' has already been cut away and does not fail the line.
        if (line.find('\0') != std::string_view::npos) return fail(line_no, "contains a NUL byte");
        ScriptCommand cmd;
        cmd.line = line_no;
        if (const auto err = parse_command(line, hash, screen, &cmd))
            return fail(line_no, err->reason);
        // The index cmd will have once pushed below; pair links are indices, so they survive the
        // vector growing.
        const size_t at = result.commands.size();
        if (cmd.op == ScriptCommand::Op::Repeat) {
            // Tested before the push, so exactly kMaxRepeatDepth open repeats are allowed.
            if (open.size() == size_t(kMaxRepeatDepth))
                return fail(line_no, "'repeat' nested more than " +
                                         std::to_string(kMaxRepeatDepth) + " deep");
            open.push_back(at);
        } else if (cmd.op == ScriptCommand::Op::End) {
            if (open.empty()) return fail(line_no, "'end' without a 'repeat' before it");
            // Links both ways. For "repeat 3", "key a", "end" the commands sit at 0, 1 and 2: the
            // end gets pair 0 and the repeat gets pair 2.
            cmd.pair = open.back();
            result.commands[open.back()].pair = at;
            open.pop_back();
        }
        result.commands.push_back(std::move(cmd));
    }
    if (!open.empty()) {
        // Read before calling fail, which clears the commands. With several repeats open, the
        // innermost is the one reported.
        const int line = result.commands[open.back()].line;
        return fail(line, "'repeat' has no 'end'");
    }
    return result;
}

} // namespace session
