// The composite: desktop, overlay scaled bilinearly where the key shows, and
// the pointer. Each output pixel is written once (the sprite aside). The
// horizontal pass runs once for each source row an output row needs and only
// when that output row shows the key (two rows are kept, as consecutive
// output rows share them; a YUY2 source row is converted just before); the
// vertical pass and the key select then touch each desktop and output pixel
// once. Large images are split into bands of rows for several threads. The
// row functions come in kernels (scalar, AVX2) that give the same bits; a
// compose reads them from its kernel's table (simd/rows.h).
#include "display/composite.h"

#include "band_pool.h"
#include "simd/pixel.h"
#include "simd/rows.h"

#include "display/yuv.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace display {
namespace {

// One axis of the scaling: the sample position of output index i, 16.16.
struct Axis {
    int64_t src_start; // first source pixel of the (clipped) source rectangle
    int64_t src_len;   // its length, > 0
    int64_t dst_len;   // destination length, > 0

    int64_t position(int64_t i) const {
        int64_t u = src_start * 65536 + ((2 * i + 1) * src_len * 65536) / (2 * dst_len) - 32768;
        const int64_t lo = src_start * 65536;
        const int64_t hi = (src_start + src_len - 1) * 65536;
        return std::clamp(u, lo, hi);
    }

    // position(i0 + k) for k in [0, n), without a division per step.
    template <class Fn> void positions(int64_t i0, int32_t n, Fn&& fn) const {
        const int64_t den = 2 * dst_len, step = 2 * src_len * 65536;
        const int64_t num = (2 * i0 + 1) * src_len * 65536;
        int64_t q = num / den, r = num % den;
        const int64_t step_q = step / den, step_r = step % den;
        const int64_t lo = src_start * 65536, hi = (src_start + src_len - 1) * 65536;
        for (int32_t k = 0; k < n; ++k) {
            fn(k, std::clamp(src_start * 65536 + q - 32768, lo, hi));
            q += step_q;
            r += step_r;
            if (r >= den) ++q, r -= den;
        }
    }
};

// Images with at least this many pixels are composed in bands of rows on
// several threads (see band_pool.h); below it one thread is quicker than
// waking others (measured: a 640x480 compose on four threads takes half
// the time of one).
constexpr int64_t kBandPixels = int64_t(1) << 16;
constexpr int32_t kBandsPerThread = 4;
constexpr int32_t kMinBandRows = 16;

// The horizontal pass's column table for one compose, shared read-only by
// every thread composing its bands.
struct ColumnTable {
    std::vector<ScaleColumn> cols;
    std::vector<ColumnBlock> blocks; // the kernel's form of cols
    int64_t first_x = 0;             // source column cols[i].x counts from
    int32_t src_len = 0;             // source pixels from first_x to the rectangle's end
    bool identity = false;           // one to one: cols[i] = {i, 0}
    // What the table was built for: the same again (a still window's
    // refreshes) reuses it.
    decltype(RowFunctions::prepare_columns) built_by = nullptr;
    int64_t left = 0;
    int32_t col0 = 0, col1 = 0;
    int64_t src_start = 0, src_span = 0, dst_len = 0;
};

// Per-thread scratch: the column table of the composes this thread starts,
// and two source rows scaled across.
struct Scratch {
    ColumnTable table;
    std::vector<ColumnBlock> row_blocks; // for scale_row(..., Kernel)
    std::vector<Xrgb> rows[2];
    std::vector<Xrgb> converted; // a YUY2 source row in XRGB
};
// Each thread's scratch is kept in a registry that lives as long as the
// process, found through a plain thread-local pointer: a thread-local with a
// destructor would make glibc register one on the thread's first compose,
// and glibc aborts the process when that registration finds no memory. Here
// memory that cannot be had is a std::bad_alloc like any other.
Scratch& scratch() {
    struct Registry {
        std::mutex mutex;
        std::vector<std::unique_ptr<Scratch>> all;
    };
    static Registry* const registry = new Registry; // never destroyed: threads compose at exit
    thread_local Scratch* mine = nullptr;
    if (!mine) {
        auto fresh = std::make_unique<Scratch>();
        std::lock_guard lock(registry->mutex);
        registry->all.push_back(std::move(fresh));
        mine = registry->all.back().get();
    }
    return *mine;
}

// The part of the output the overlay covers, in image coordinates, and how
// it maps to the source. Empty when nothing of the overlay can show.
struct OverlayGeometry {
    bool empty = true;
    int32_t col0 = 0, col1 = 0; // visible output columns [col0, col1)
    int32_t row0 = 0, row1 = 0; // visible output rows [row0, row1)
    int64_t left = 0, top = 0;  // image column/row of the placement's first pixel
    Axis ax{}, ay{};
};

OverlayGeometry overlay_geometry(const ComposeArgs& a) {
    OverlayGeometry g;
    const OverlayPlacement& p = a.placement;
    if ((!a.source && !a.source_yuy2) || !p.visible || p.dest.cx <= 0 || p.dest.cy <= 0) return g;
    // Source rectangle clipped to the source image.
    const int64_t sx0 = std::max<int64_t>(p.src.x, 0);
    const int64_t sy0 = std::max<int64_t>(p.src.y, 0);
    const int64_t sx1 = std::min<int64_t>(int64_t(p.src.x) + p.src.cx, a.source_w);
    const int64_t sy1 = std::min<int64_t>(int64_t(p.src.y) + p.src.cy, a.source_h);
    if (sx1 <= sx0 || sy1 <= sy0) return g;
    // Destination in image coordinates (top row first), all in 64 bits.
    const int64_t left = p.dest.x;
    const int64_t right = left + p.dest.cx;
    const int64_t top = int64_t(a.size.h) - (int64_t(p.dest.y) + p.dest.cy);
    const int64_t bottom = int64_t(a.size.h) - p.dest.y;
    const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(right, a.size.w);
    const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(bottom, a.size.h);
    if (c0 >= c1 || r0 >= r1) return g;
    g.empty = false;
    g.col0 = int32_t(c0);
    g.col1 = int32_t(c1);
    g.row0 = int32_t(r0);
    g.row1 = int32_t(r1);
    g.left = left;
    g.top = top;
    g.ax = Axis{sx0, sx1 - sx0, p.dest.cx};
    g.ay = Axis{sy0, sy1 - sy0, p.dest.cy};
    return g;
}

} // namespace

namespace scalar {

void prepare_columns(const ScaleColumn*, int32_t, int32_t, std::vector<ColumnBlock>* blocks) {
    blocks->clear();
}

void scale_row(const Xrgb* src, int32_t src_len, const ColumnBlock*, const ScaleColumn* cols,
               Xrgb* dst, int32_t width) {
    for (int32_t i = 0; i < width; ++i) {
        const ScaleColumn c = cols[i];
        dst[i] = lerp_pixel(src[c.x], src[std::min(c.x + 1, src_len - 1)], c.f);
    }
}

int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key, bool) {
    for (int32_t i = 0; i < width; ++i) {
        if (shows_key(desktop[i], key)) return i;
        out[i] = desktop[i];
    }
    return width;
}

void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key, bool) {
    for (int32_t i = 0; i < width; ++i)
        out[i] = shows_key(desktop[i], key) ? lerp_pixel(a[i], b[i], f) : desktop[i];
}

void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, bool) {
    for (int32_t i = 0; i < width; ++i)
        out[i] = lerp_pixel(a[i], b[i], f);
}

void store_fence() {}

} // namespace scalar

void scale_row(const Xrgb* src, int32_t src_len, const ScaleColumn* cols, Xrgb* dst,
               int32_t width) {
    scalar::scale_row(src, src_len, nullptr, cols, dst, width);
}

int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key) {
    return scalar::copy_until_key(desktop, out, width, key, false);
}

void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key) {
    scalar::lerp_keyed_row(desktop, a, b, f, out, width, key, false);
}

void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width) {
    scalar::lerp_row(a, b, f, out, width, false);
}

void scale_row(const Xrgb* src, int32_t src_len, const ScaleColumn* cols, Xrgb* dst, int32_t width,
               Kernel k) {
    const RowFunctions& f = row_functions(k);
    std::vector<ColumnBlock>& blocks = scratch().row_blocks;
    f.prepare_columns(cols, width, src_len, &blocks);
    f.scale_row(src, src_len, blocks.data(), cols, dst, width);
}

int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key, Kernel k) {
    return row_functions(k).copy_until_key(desktop, out, width, key, false);
}

void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key, Kernel k) {
    row_functions(k).lerp_keyed_row(desktop, a, b, f, out, width, key, false);
}

void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, Kernel k) {
    row_functions(k).lerp_row(a, b, f, out, width, false);
}

namespace {

void build_column_table(const OverlayGeometry& g, const RowFunctions& f, ColumnTable* t) {
    if (t->built_by == f.prepare_columns && t->left == g.left && t->col0 == g.col0 &&
        t->col1 == g.col1 && t->src_start == g.ax.src_start && t->src_span == g.ax.src_len &&
        t->dst_len == g.ax.dst_len)
        return;
    t->built_by = f.prepare_columns;
    t->left = g.left;
    t->col0 = g.col0;
    t->col1 = g.col1;
    t->src_start = g.ax.src_start;
    t->src_span = g.ax.src_len;
    t->dst_len = g.ax.dst_len;
    const int32_t n = g.col1 - g.col0;
    t->cols.resize(size_t(n));
    t->first_x = g.ax.position(g.col0 - g.left) >> 16;
    g.ax.positions(g.col0 - g.left, n, [&](int32_t i, int64_t u) {
        t->cols[size_t(i)] = ScaleColumn{int32_t((u >> 16) - t->first_x), uint32_t(u >> 10) & 63};
    });
    t->src_len = int32_t(g.ax.src_start + g.ax.src_len - t->first_x);
    t->identity = std::all_of(t->cols.begin(), t->cols.end(), [&](const ScaleColumn& c) {
        return c.x == int32_t(&c - t->cols.data()) && c.f == 0;
    });
    f.prepare_columns(t->cols.data(), n, t->src_len, &t->blocks);
}

// Whether every pixel the overlay covers shows the key without reading more
// than one desktop row: the caller gave one row for all (desktop_stride 0)
// and it is the key across the overlay's columns. Then the vertical pass
// needs no key test.
bool key_everywhere(const ComposeArgs& a, const OverlayGeometry& g) {
    if (g.empty || a.desktop_stride != 0) return false;
    const Xrgb key = a.placement.key;
    return std::all_of(a.desktop + g.col0, a.desktop + g.col1,
                       [key](Xrgb p) { return shows_key(p, key); });
}

// The overlay part of a band of rows: the shared column table, this
// thread's two scaled source rows, and the kernel's row functions.
class OverlayRows {
  public:
    OverlayRows(const ComposeArgs& a, const OverlayGeometry& g, const ColumnTable& t,
                const RowFunctions& f, bool stream, bool key_everywhere)
        : a_(a), g_(g), t_(t), f_(f), rows_(scratch().rows), n_(g.col1 - g.col0), stream_(stream),
          key_everywhere_(key_everywhere) {
        for (int slot = 0; slot < 2; ++slot)
            rows_[slot].resize(size_t(n_));
    }

    // Image row r from column col0 to col1: desktop pixels up to the first
    // key pixel, then (only if there is one) the scaled overlay where the
    // key shows.
    void compose_row(int32_t r, const Xrgb* drow, Xrgb* orow) {
        drow += g_.col0;
        orow += g_.col0;
        const Xrgb key = a_.placement.key;
        const int32_t first_key =
            key_everywhere_ ? 0 : f_.copy_until_key(drow, orow, n_, key, stream_);
        if (first_key == n_) return;
        const int64_t v = g_.ay.position(r - g_.top);
        const int64_t y0 = v >> 16;
        const int64_t y1 = std::min(y0 + 1, g_.ay.src_start + g_.ay.src_len - 1);
        const Xrgb* top = scaled(y0, y1);
        const Xrgb* bottom = scaled(y1, y0);
        const uint32_t f = uint32_t(v >> 10) & 63;
        if (key_everywhere_) return f_.lerp_row(top, bottom, f, orow, n_, stream_);
        const int32_t i = first_key;
        f_.lerp_keyed_row(drow + i, top + i, bottom + i, f, orow + i, n_ - i, key, stream_);
    }

  private:
    // Source row y scaled across, kept in the slot that does not hold keep.
    const Xrgb* scaled(int64_t y, int64_t keep) {
        for (int slot = 0; slot < 2; ++slot)
            if (row_of_[slot] == y) return start_[slot];
        const int slot = row_of_[0] == keep ? 1 : 0;
        row_of_[slot] = y;
        // One to one from YUY2: the converted row is the scaled row (a
        // weight of 0 gives the left sample, and both have a top byte of 0).
        if (t_.identity && !a_.source) return start_[slot] = converted(y, rows_[slot]);
        const Xrgb* src =
            a_.source ? a_.source + size_t(y) * size_t(a_.source_stride) + size_t(t_.first_x)
                      : converted(y, scratch().converted);
        Xrgb* dst = rows_[slot].data();
        f_.scale_row(src, t_.src_len, t_.blocks.data(), t_.cols.data(), dst, n_);
        return start_[slot] = dst;
    }

    // The needed part of YUY2 source row y in XRGB, from source column
    // first_x on, in buf. Conversion starts at the pair holding first_x.
    const Xrgb* converted(int64_t y, std::vector<Xrgb>& buf) {
        const int64_t x0 = t_.first_x & ~int64_t(1);
        const int32_t skip = int32_t(t_.first_x - x0);
        const int32_t len = t_.src_len + skip;
        buf.resize(size_t(len));
        const uint8_t* row = a_.source_yuy2 + size_t(y) * size_t(a_.source_pitch) + size_t(x0) * 2;
        f_.yuy2_to_xrgb_row(row, buf.data(), len);
        return buf.data() + skip;
    }

    const ComposeArgs& a_;
    const OverlayGeometry& g_;
    const ColumnTable& t_;
    const RowFunctions& f_;
    std::vector<Xrgb>* rows_;
    int64_t row_of_[2] = {-1, -1};              // source row each slot holds
    const Xrgb* start_[2] = {nullptr, nullptr}; // its first pixel
    const int32_t n_;
    const bool stream_;
    const bool key_everywhere_;
};

// Image rows [r0, r1) of the output, the pointer's part of them included.
void compose_band(const ComposeArgs& a, const OverlayGeometry& g, const ColumnTable* t,
                  const RowFunctions& f, bool stream, bool key_everywhere, int32_t r0, int32_t r1) {
    const int32_t w = a.size.w;
    const size_t stride = size_t(a.stride > 0 ? a.stride : w);
    const size_t desktop_stride = a.desktop_stride < 0 ? stride : size_t(a.desktop_stride);
    const size_t row_bytes = size_t(w) * sizeof(Xrgb);
    const int32_t o0 = std::max(r0, g.row0), o1 = std::min(r1, g.row1);
    auto copy_rows = [&](int32_t from, int32_t to) {
        if (from >= to) return;
        if (stride == size_t(w) && desktop_stride == stride)
            std::memcpy(a.out + size_t(from) * stride, a.desktop + size_t(from) * stride,
                        row_bytes * size_t(to - from));
        else
            for (int32_t r = from; r < to; ++r)
                std::memcpy(a.out + size_t(r) * stride, a.desktop + size_t(r) * desktop_stride,
                            row_bytes);
    };
    if (g.empty || o0 >= o1) {
        copy_rows(r0, r1);
    } else {
        copy_rows(r0, o0);
        OverlayRows overlay(a, g, *t, f, stream, key_everywhere);
        for (int32_t r = o0; r < o1; ++r) {
            const Xrgb* drow = a.desktop + size_t(r) * desktop_stride;
            Xrgb* orow = a.out + size_t(r) * stride;
            if (g.col0 > 0) std::memcpy(orow, drow, size_t(g.col0) * sizeof(Xrgb));
            overlay.compose_row(r, drow, orow);
            if (g.col1 < w)
                std::memcpy(orow + g.col1, drow + g.col1, size_t(w - g.col1) * sizeof(Xrgb));
        }
        copy_rows(o1, r1);
        if (stream) f.store_fence();
    }
    if (a.pointer_shown)
        draw_pointer(a.out, a.size, int32_t(stride), a.pointer_x, a.pointer_y, r0, r1);
}

} // namespace

int32_t default_compose_threads() {
    return BandPool::default_threads();
}

void compose(const ComposeArgs& a) {
    compose(a, best_kernel(), default_compose_threads());
}

void compose(const ComposeArgs& a, Kernel k) {
    compose(a, k, default_compose_threads());
}

void compose(const ComposeArgs& a, Kernel k, int32_t threads) {
    compose(a, row_functions(k), threads);
}

void compose(const ComposeArgs& a, const RowFunctions& f, int32_t threads) {
    const int32_t w = a.size.w, h = a.size.h;
    if (w <= 0 || h <= 0) return;
    const OverlayGeometry g = overlay_geometry(a);
    const bool large = size_t(w) * size_t(h) * sizeof(Xrgb) >= kStreamOutputBytes;
    const bool stream = f.streams && (a.stores == OutputStores::Streaming ||
                                      (a.stores == OutputStores::BySize && large));
    ColumnTable* table = nullptr;
    if (!g.empty) {
        table = &scratch().table;
        build_column_table(g, f, table);
    }
    const bool all_key = key_everywhere(a, g);
    const int64_t pixels = int64_t(w) * h;
    if (threads <= 1 || pixels < kBandPixels || g.empty) {
        compose_band(a, g, table, f, stream, all_key, 0, h);
        return;
    }
    const int32_t bands = std::clamp(h / kMinBandRows, 1, threads * kBandsPerThread);
    BandPool::shared().run(bands, threads, [&](int32_t i) {
        compose_band(a, g, table, f, stream, all_key, int32_t(int64_t(h) * i / bands),
                     int32_t(int64_t(h) * (i + 1) / bands));
    });
}

} // namespace display
