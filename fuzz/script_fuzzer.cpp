// Any text given to the input-script parser: it must not crash, and what it
// accepts must hold together.
#include "session/script.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Aborts at the first broken rule, which the fuzzer reports as a crash. A refused script needs
// only a line number from 1 and a reason.
void check(const session::ScriptParseResult& r, display::Size screen) {
    using Op = session::ScriptCommand::Op;
    if (!r.ok()) {
        if (r.error_line < 1 || r.reason.empty()) std::abort();
        return;
    }
    int last_line = 0;
    int depth = 0;
    for (size_t i = 0; i < r.commands.size(); ++i) {
        const session::ScriptCommand& c = r.commands[i];
        // Equal line numbers pass; only a step backwards aborts.
        if (c.line < 1 || c.line < last_line) std::abort();
        last_line = c.line;
        switch (c.op) {
        case Op::Move:
            // Bounds apply only with a positive screen width: at 1024 wide, x = 1023 passes and
            // 1024 aborts.
            if (screen.w > 0 && (c.x < 0 || c.y < 0 || c.x >= screen.w || c.y >= screen.h))
                std::abort();
            break;
        case Op::Down:
        case Op::Up:
            if (c.button != 1 && c.button != 2) std::abort();
            break;
        case Op::Wait:
            if (c.ms > session::kMaxScriptWaitMs) std::abort();
            break;
        case Op::Snapshot:
            if (c.path.empty()) std::abort();
            break;
        case Op::Key:
            if (c.key.key == display::Key::None) std::abort();
            break;
        case Op::Sync:
        case Op::Close:
            break;
        case Op::Repeat:
            // Its End comes later and names it back.
            if (c.count < 1 || c.count > session::kMaxRepeatCount || c.pair <= i ||
                c.pair >= r.commands.size() || r.commands[c.pair].op != Op::End ||
                r.commands[c.pair].pair != i || ++depth > session::kMaxRepeatDepth)
                std::abort();
            break;
        case Op::End:
            // pair < i also keeps the index in bounds.
            if (c.pair >= i || r.commands[c.pair].op != Op::Repeat || --depth < 0) std::abort();
            break;
        }
    }
    if (depth != 0) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The view carries the length, since the input has no terminating NUL.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Both calls need the same size, or a Move the parser rightly accepted could abort.
    check(session::parse_script(text, display::Size{1024, 768}), display::Size{1024, 768});
    check(session::parse_script(text), display::Size{});
    return 0;
}
