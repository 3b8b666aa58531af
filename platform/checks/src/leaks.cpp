/*
 * Finds blocks the library allocated and then lost, in the way of a conservative garbage
 * collector's mark phase: the process's writable memory gives the roots, and a word whose value
 * falls inside a ledger block makes that block reachable. check() runs one shared Scanner twice,
 * 50 ms apart, and reports the blocks unreachable both times. sample_running() scans nothing; it
 * feeds the ledger's totals to the growth rule and, when the rule is broken, lists the live blocks
 * instead. Both paths group blocks by call and stack, build the record from the biggest group, and
 * take g_check_mutex before they copy blocks.
 */
#include "checks/leaks.h"

#include "alloc_watch.h"
#include "checks/boundary.h"
#include "checks/findings.h"
#include "checks/record.h"
#include "checks/signature.h"
#include "checks/threads.h"
#include "leak_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/uio.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace checks::leaks {
namespace {

using alloc_watch::Block;

// Scratch memory of the scan's own, off the malloc heap and left out of the
// roots: it holds copies of the blocks' addresses.
template <typename T> struct Mapped {
    T* data = nullptr;
    size_t capacity = 0;
    // Makes room for n elements. Growing throws the old contents away, so callers fill the memory
    // afterwards; when it is already big enough, the old contents stay. At least 4096 bytes are
    // mapped, so reserve(1) of uint32_t gives a capacity of 1024. After a failure data is null and
    // capacity 0.
    bool reserve(size_t n) {
        if (n <= capacity) return true;
        release();
        const size_t bytes = std::max<size_t>(n * sizeof(T), 4096);
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        data = static_cast<T*>(p);
        capacity = bytes / sizeof(T);
        return true;
    }
    void release() {
        if (data) munmap(data, capacity * sizeof(T));
        data = nullptr, capacity = 0;
    }
    // The address range to leave out of the roots. With nothing mapped it is 0 to 0, which
    // subtract() passes over.
    uintptr_t begin() const { return uintptr_t(data); }
    uintptr_t end() const { return uintptr_t(data) + capacity * sizeof(T); }
    ~Mapped() { release(); }
};

// Half-open: end is the first address past the range.
struct Range {
    uintptr_t begin, end;
};

class Scanner {
  public:
    // One scan: the ledger's blocks now (sorted by address) and which of them
    // are reachable. False when it could not run.
    bool scan(const Range& own_stack_live) {
        // The ledger can grow between the copy and the reserve, so the copy is repeated until its
        // count fits. The spare quarter and 64 make a second round unlikely: 1000 blocks reserve
        // room for 1314.
        size_t n = alloc_watch::ledger_copy(blocks_.data, blocks_.capacity);
        while (n > blocks_.capacity) {
            if (!blocks_.reserve(n + n / 4 + 64)) return false;
            n = alloc_watch::ledger_copy(blocks_.data, blocks_.capacity);
        }
        count_ = n;
        // block_at() and scan_outside_blocks() search by address and need this order. From here on
        // a block is known by its index in the sorted array.
        std::sort(blocks_.data, blocks_.data + n,
                  [](const Block& a, const Block& b) { return a.address < b.address; });
        // The + 1 keeps the request above zero for an empty ledger. work_ needs no more than n
        // entries because a block is pushed once at most.
        if (!reached_.reserve(n + 1) || !work_.reserve(n + 1) || !buffer_.reserve(kChunk / 8) ||
            !maps_.reserve(1 << 20))
            return false;
        // The scanner is used again for later scans, so the marks of the scan before must be
        // cleared.
        std::memset(reached_.data, 0, n);
        pending_ = 0;
        scanned_ = 0;
        // The span from the first block's start to the last one's end, for turning most words away
        // without a search. With no blocks both are 0 and no word passes.
        lo_ = n ? blocks_.data[0].address : 0;
        hi_ = n ? blocks_.data[n - 1].address + blocks_.data[n - 1].size : 0;

        std::vector<Range> roots = writable_mappings(own_stack_live);
        for (const Range& r : roots)
            scan_outside_blocks(r);
        // Floods from the blocks the roots reached: reading one may push more. Marked blocks are
        // not pushed again, so pointer cycles end. Lost blocks that point only at one another stay
        // unmarked, since nothing starts from them.
        while (pending_) {
            const Block& b = blocks_.data[work_.data[--pending_]];
            scan_words(b.address, b.address + b.size);
        }
        return true;
    }

    size_t count() const { return count_; }
    const Block& block(size_t i) const { return blocks_.data[i]; }
    bool reached(size_t i) const { return reached_.data[i] != 0; }
    uint64_t scanned_bytes() const { return scanned_; }

  private:
    static constexpr size_t kChunk = 64 * 1024;

    // Every mapping the process can write, but for the ledger's and the
    // scan's own memory, the part of this thread's stack below the scan's
    // caller, and the kernel's and devices' pages.
    std::vector<Range> writable_mappings(const Range& own_stack_live) {
        std::vector<Range> out;
        const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        size_t len = 0;
        for (;;) {
            if (len + 4096 > maps_.capacity) break;
            // One byte is held back for the terminator that the line loop stops at.
            const ssize_t got = read(fd, maps_.data + len, maps_.capacity - len - 1);
            if (got <= 0) break;
            len += size_t(got);
        }
        close(fd);
        maps_.data[len] = 0;
        // Nine slots: up to four for the ledger's ranges and five for the scan's own below.
        uintptr_t exclude_begin[9], exclude_end[9];
        int excluded = alloc_watch::ledger_ranges(exclude_begin, exclude_end, 4);
        const Range own[] = {{uintptr_t(this), uintptr_t(this + 1)}, // lo_ and hi_
                             {blocks_.begin(), blocks_.end()},
                             {reached_.begin(), reached_.end()},
                             {work_.begin(), work_.end()},
                             {buffer_.begin(), buffer_.end()}};
        for (const Range& r : own)
            if (excluded < 9) exclude_begin[excluded] = r.begin, exclude_end[excluded++] = r.end;
        char* line = maps_.data;
        while (*line) {
            char* next = std::strchr(line, '\n');
            // Ends the line in place, so that sscanf and the path comparisons can't run on into
            // the next mapping.
            if (next) *next = 0;
            unsigned long begin = 0, end = 0;
            char perms[8] = {};
            int path_at = 0;
            // Offset, device and inode are skipped, and %n stores where the path begins. Neither
            // skipped fields nor %n count in the result, so a good line gives 3.
            if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &begin, &end, perms, &path_at) >=
                3) {
                const char* path = line + path_at;
                const bool special = std::strncmp(path, "[vvar", 5) == 0 ||
                                     std::strncmp(path, "[vsyscall", 9) == 0 ||
                                     std::strncmp(path, "/dev/", 5) == 0;
                if (perms[0] == 'r' && perms[1] == 'w' && !special) {
                    // The stack grows downwards, so clipping the start of the mapping that holds
                    // the caller's frame drops the scan's frames. A block address left in them
                    // would make a lost block look reachable.
                    Range r{begin, end};
                    if (own_stack_live.begin >= r.begin && own_stack_live.begin < r.end)
                        r.begin = own_stack_live.begin; // the scan's own frames are below
                    subtract(r, exclude_begin, exclude_end, excluded, &out);
                }
            }
            if (!next) break;
            line = next + 1;
        }
        return out;
    }

    // Appends what is left of r once the n ranges are cut out, in whatever order they come. For r
    // = [100, 200) without [120, 130) and [150, 160), it appends [100, 120), [130, 150) and [160,
    // 200).
    static void subtract(Range r, const uintptr_t* xb, const uintptr_t* xe, int n,
                         std::vector<Range>* out) {
        for (int i = 0; i < n && r.begin < r.end; ++i) {
            if (xe[i] <= r.begin || xb[i] >= r.end) continue;
            // The piece left of this cut still has to be checked against the later ranges; the
            // earlier ones have been applied to r already. The loop goes on with the right piece.
            if (xb[i] > r.begin) subtract({r.begin, xb[i]}, xb + i + 1, xe + i + 1, n - i - 1, out);
            r.begin = std::max(r.begin, xe[i]);
        }
        if (r.begin < r.end) out->push_back(r);
    }

    // The index of the block holding address, or -1.
    ptrdiff_t block_at(uintptr_t address) const {
        // Any address inside a block counts, not just its start: with a block of 32 bytes at
        // 0x1000, 0x1010 finds it and 0x1020 does not. The search finds the first block that
        // starts past the address, and the one before it is the candidate.
        if (address < lo_ || address >= hi_) return -1;
        const Block* first = blocks_.data;
        const Block* last = blocks_.data + count_;
        const Block* b =
            std::upper_bound(first, last, address,
                             [](uintptr_t a, const Block& x) { return a < x.address; }) -
            1;
        if (b < first || address >= b->address + std::max<size_t>(b->size, 1)) return -1;
        return b - first;
    }

    // The roots' words, leaving out the blocks' own: a block is no root.
    void scan_outside_blocks(Range r) {
        const Block* first = blocks_.data;
        const Block* last = blocks_.data + count_;
        const Block* b = std::upper_bound(
            first, last, r.begin, [](uintptr_t a, const Block& x) { return a < x.address; });
        // The block before may begin ahead of the range and reach into it; its part must be
        // skipped too.
        if (b > first && (b - 1)->address + (b - 1)->size > r.begin) --b;
        // Scans the gaps between blocks: for the range [100, 200) and a block at [120, 140), the
        // words of [100, 120) and [140, 200). If blocks were roots, lost ones would keep each
        // other reachable. Their contents are read in scan()'s flood, once something has reached
        // them.
        for (; b < last && b->address < r.end; ++b) {
            if (b->address > r.begin) scan_words(r.begin, b->address);
            r.begin = std::max(r.begin, b->address + b->size);
        }
        if (r.begin < r.end) scan_words(r.begin, r.end);
    }

    // Reads [begin, end) through the kernel (a mapping another thread unmaps
    // meanwhile is a short read, not a crash) and floods from its words.
    void scan_words(uintptr_t begin, uintptr_t end) {
        // Pointers are looked for at 8-byte aligned addresses, so the start is rounded up: 0x1003
        // becomes 0x1008.
        begin = (begin + 7) & ~uintptr_t(7);
        while (begin + 8 <= end) {
            const size_t want = std::min<size_t>(end - begin, kChunk) & ~size_t(7);
            iovec local{buffer_.data, want};
            iovec remote{reinterpret_cast<void*>(begin), want};
            const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
            if (got <= 0) {
                // Goes on at the next page boundary, 0x1008 to 0x2000 for example, so the loop
                // moves forward even when nothing can be read.
                begin = (begin + 4096) & ~uintptr_t(4095); // an unreadable page
                continue;
            }
            scanned_ += uint64_t(got);
            const size_t words = size_t(got) / 8;
            for (size_t i = 0; i < words; ++i) {
                const uintptr_t v = buffer_.data[i];
                // The cheap test comes first, as most words are no block addresses and block_at()
                // is a binary search.
                if (v < lo_ || v >= hi_) continue;
                const ptrdiff_t at = block_at(v);
                // The mark is set when the block is pushed, not when it is read. That keeps an
                // index from entering work_ twice and so bounds its size by the number of blocks.
                if (at >= 0 && !reached_.data[at]) {
                    reached_.data[at] = 1;
                    work_.data[pending_++] = uint32_t(at);
                }
            }
            // After a short read the next round starts at the first byte not read, and skips a
            // page if that fails.
            begin += size_t(got);
        }
    }

    Mapped<Block> blocks_;
    // One flag a block, by its index in blocks_; work_ is a stack of such indices and pending_ its
    // depth.
    Mapped<uint8_t> reached_;
    Mapped<uint32_t> work_;
    Mapped<uintptr_t> buffer_;
    Mapped<char> maps_;
    size_t count_ = 0, pending_ = 0;
    uintptr_t lo_ = 0, hi_ = 0;
    uint64_t scanned_ = 0;
};

std::mutex g_check_mutex; // one check at a time

// A size for people to read: 1536 becomes "1.5 KiB", 1000 stays "1000 bytes".
std::string mib(uint64_t bytes) {
    char buf[32];
    if (bytes >= (1u << 20))
        std::snprintf(buf, sizeof buf, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    else if (bytes >= 1024)
        std::snprintf(buf, sizeof buf, "%.1f KiB", double(bytes) / 1024.0);
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
    return buf;
}

// The blocks' stack, for the symboliser: the first is a return address too.
std::vector<uintptr_t> stack_of(const Block& b) {
    std::vector<uintptr_t> s(b.frame, b.frame + b.frames);
    // A return address lies just past its call, possibly on another source line; one less falls
    // inside the call instruction. A zero is left alone so that it can't wrap round.
    if (!s.empty() && s[0]) s[0] -= 1;
    return s;
}

std::string where(const Block& b) {
    return std::string(b.on_library_thread ? "on a thread started in " : "inside ") +
           (b.call ? b.call : "a library call");
}

// first points into the caller's array of blocks, which must outlive the group. smallest starts at
// the maximum so that the first block replaces it.
struct Group {
    const Block* first = nullptr;
    uint64_t count = 0, bytes = 0;
    size_t smallest = SIZE_MAX, largest = 0;
};

// The lost blocks by allocating call and stack, most bytes scanner.
std::vector<Group> grouped(const std::vector<const Block*>& lost) {
    std::map<std::tuple<const char*, bool, std::vector<uintptr_t>>, Group> by;
    for (const Block* b : lost) {
        // The call's name is compared as a pointer, not as text, so a name stored at two addresses
        // makes two groups.
        Group& g = by[{b->call, b->on_library_thread,
                       std::vector<uintptr_t>(b->frame, b->frame + b->frames)}];
        if (!g.first) g.first = b;
        ++g.count;
        g.bytes += b->size;
        g.smallest = std::min(g.smallest, b->size);
        g.largest = std::max(g.largest, b->size);
    }
    std::vector<Group> out;
    for (auto& [key, g] : by)
        out.push_back(g);
    std::sort(out.begin(), out.end(),
              [](const Group& a, const Group& b) { return a.bytes > b.bytes; });
    return out;
}

std::string sizes(const Group& g) {
    if (g.smallest == g.largest) return std::to_string(g.smallest) + " bytes each";
    return std::to_string(g.smallest) + " to " + std::to_string(g.largest) + " bytes";
}

// Lines for the first `most` groups: count, bytes, sizes, call, stack.
std::string describe(const std::vector<Group>& groups, size_t most) {
    std::string ev;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i == most) {
            ev += "... and " + std::to_string(groups.size() - most) + " more allocation stack(s)\n";
            break;
        }
        const Group& g = groups[i];
        ev += std::to_string(g.count) + " block(s), " + mib(g.bytes) + " (" + sizes(g) + "), " +
              where(*g.first) + ", allocated at:\n";
        const std::string stack = evidence::format_stack(stack_of(*g.first));
        size_t at = 0;
        while (at < stack.size()) {
            // The last line may have no newline; taking the text's end instead sets at past it and
            // ends the loop.
            size_t nl = stack.find('\n', at);
            if (nl == std::string::npos) nl = stack.size();
            ev += "  " + stack.substr(at, nl - at) + "\n";
            at = nl + 1;
        }
        if (g.first->frames == 0) ev += "  stack unavailable\n";
    }
    return ev;
}

// The record of a leak: its bytes and blocks, the allocation stack of the
// group with the most bytes, and the signature of that group's allocating
// call and frames in the library ("DRIXVOutStartOverlay:f<g", after
// "thread:" for a block of a thread the library started).
Record leak_record(const std::vector<Group>& groups, uint64_t bytes, uint64_t blocks) {
    // front() below needs at least one group.
    if (groups.empty()) return Record{};
    const Group& top = groups.front();
    const std::vector<evidence::Frame> frames = evidence::symbolise_frames(stack_of(*top.first));
    const char* module = boundary::module_from_signal();
    std::string sig =
        std::string(top.first->on_library_thread ? "thread:" : "") +
        signature::of_call(top.first->call, frames, signature::library_file(module ? module : ""));
    record::Members leak;
    leak.number("bytes", int64_t(bytes)).number("blocks", int64_t(blocks));
    leak.json("stack", record::frames(frames));
    record::Members m;
    m.json("leak", record::object(leak));
    return Record{sig, m.str()};
}

} // namespace

bool available() {
    return alloc_watch::available();
}

// Gives up early, with what out holds so far, when checks are off or memory for a scan can't be
// had. A report is made only for blocks lost in both scans.
Outcome check(const char* when) {
    Outcome out;
    if (!enabled() || !available()) return out;
    // Held until return: the scanner is shared, and the lost blocks' pointers lead into its array.
    std::lock_guard lock(g_check_mutex);
    // This thread's live frames are above the caller's; the scan's are below.
    volatile char here = 0;
    // Only begin is read, by writable_mappings(); it marks where this thread's stack starts to
    // count as roots.
    const Range own_stack{uintptr_t(&here) + 64, 0};
    // One scanner for both scans: its memory is left out of the roots. Never
    // destroyed: the check at exit runs after static destructors.
    alignas(Scanner) static unsigned char storage[sizeof(Scanner)];
    static Scanner& scanner = *new (storage) Scanner;
    auto t0 = std::chrono::steady_clock::now();
    if (!scanner.scan(own_stack)) return out;
    out.scan_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    out.scanned_bytes = scanner.scanned_bytes();
    // Candidates: unreachable now. Another thread may be moving a pointer
    // from memory not yet scanned into memory already scanned; a block still
    // unreachable a moment later, with the same serial, is lost.
    Mapped<uint64_t> candidates;
    // Serials are kept, not indices or addresses: the second scan sorts a new copy, and an address
    // freed meanwhile may belong to a new block.
    size_t nc = 0;
    if (!candidates.reserve(scanner.count() + 1)) return out;
    for (size_t i = 0; i < scanner.count(); ++i)
        if (!scanner.reached(i) && !scanner.block(i).reported)
            candidates.data[nc++] = scanner.block(i).serial;
    // Nothing is suspect, so the wait and the second scan are saved.
    if (nc == 0) {
        for (size_t i = 0; i < scanner.count(); ++i)
            ++out.kept_blocks, out.kept_bytes += scanner.block(i).size;
        return out;
    }
    std::sort(candidates.data, candidates.data + nc);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Replaces the scanner's blocks and marks, so everything read from it below is the second
    // scan's. The time and bytes in out remain those of the first.
    if (!scanner.scan(own_stack)) return out;
    std::vector<const Block*> lost;
    std::vector<uint64_t> serials;
    for (size_t i = 0; i < scanner.count(); ++i) {
        const Block& b = scanner.block(i);
        if (!scanner.reached(i) && !b.reported &&
            std::binary_search(candidates.data, candidates.data + nc, b.serial)) {
            lost.push_back(&b);
            serials.push_back(b.serial);
            ++out.lost_blocks, out.lost_bytes += b.size;
        } else {
            ++out.kept_blocks, out.kept_bytes += b.size;
        }
    }
    if (lost.empty()) return out;
    // Blocks with the reported mark are passed over when candidates are picked, so a loss found
    // after close isn't told again at exit.
    std::sort(serials.begin(), serials.end());
    alloc_watch::ledger_mark_reported(serials.data(), serials.size());

    const std::vector<Group> groups = grouped(lost);
    const Group& top = groups.front();
    std::string summary = mib(out.lost_bytes) + " in " + std::to_string(out.lost_blocks) +
                          " block(s) the library allocated are no longer reachable " + when +
                          "; most: " + std::to_string(top.count) + " x " + sizes(top) + ", " +
                          where(*top.first);
    std::string ev = "lost (live, and no pointer to them in the process's memory, in two scans "
                     "50 ms apart), by allocating call and stack:\n";
    ev += describe(groups, 6);
    char line[200];
    std::snprintf(line, sizeof line,
                  "still held and reachable: %llu block(s), %s (a cache is not a leak); one scan "
                  "read %s in %.0f ms\n",
                  static_cast<unsigned long long>(out.kept_blocks), mib(out.kept_bytes).c_str(),
                  mib(out.scanned_bytes).c_str(), out.scan_ms);
    ev += line;
    report(Kind::Leak, summary, ev, leak_record(groups, out.lost_bytes, out.lost_blocks));
    return out;
}

void after_close() {
    check("after DRIXVOutClose returned");
}

// Each call registers one more check, so one call a process is enough. atexit() takes a plain
// function pointer, which is why the lambda captures nothing.
void arm_exit_check() {
    if (!enabled() || !available()) return;
    std::atexit([] { check("at exit"); });
}

void sample_running(double t_s) {
    if (!available()) return;
    // Never destroyed: the watcher samples while exit() runs the destructors.
    static GrowthRule& rule = *new GrowthRule;
    const alloc_watch::LedgerTotals now = alloc_watch::ledger_totals();
    const std::optional<int64_t> growth = rule.sample(t_s, now.bytes);
    if (!growth) return;
    // Which calls hold the most, for where to look. No check runs meanwhile:
    // it would take the copies for pointers.
    std::lock_guard lock(g_check_mutex);
    // Declared after the lock, so the copy is unmapped before another check can start. The 64
    // spare entries are for blocks allocated since the totals were read.
    Mapped<Block> blocks;
    if (!blocks.reserve(now.blocks + 64)) return;
    // The ledger may have outgrown the spare room, and then its count is larger than the array.
    const size_t n =
        std::min(blocks.capacity, alloc_watch::ledger_copy(blocks.data, blocks.capacity));
    std::vector<const Block*> live;
    for (size_t i = 0; i < n; ++i)
        live.push_back(&blocks.data[i]);
    const std::vector<Group> groups = grouped(live);
    char line[200];
    // The rate is the growth over the window's length, taken as at least one second to avoid a
    // division by zero: 10 MiB over 5 s reads "2.0 MiB a second".
    std::snprintf(line, sizeof line,
                  "the library's live memory grows %s a second: +%s over the last %.0f s, rising "
                  "at every second (now %s in %zu blocks, %.1f s after start)",
                  mib(uint64_t(double(*growth) / std::max(rule.window_s(), 1.0))).c_str(),
                  mib(uint64_t(*growth)).c_str(), rule.window_s(), mib(uint64_t(now.bytes)).c_str(),
                  now.blocks, t_s);
    std::string ev = "the library's live blocks by allocating call and stack, most bytes first:\n";
    ev += describe(groups, 4);
    report(Kind::Leak, line, ev, leak_record(groups, uint64_t(now.bytes), now.blocks));
}

} // namespace checks::leaks
