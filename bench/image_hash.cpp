// The content check's cost per image: the hash both sides use (the boundary
// at each hand-back, the scanout at each refresh the overlay shows), the
// hand-back as a whole (hash and the evidence copy), and the portable form
// for a CPU without SSE 4.2. Anchor: a memcpy of the same 600 KB. The image
// is written by another thread before each timed call, as the program's
// worker writes a frame the scanout then reads.
#include "checks/image_hash.h"
#include "checks/handed_back.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using checks::overlay::kSourceRowBytes;
using checks::overlay::kSourceRows;
constexpr size_t kBytes = size_t(kSourceRows) * kSourceRowBytes;

// Writes the image's luma on another thread, outside the timing.
void write_elsewhere(benchmark::State& state, std::vector<uint8_t>& img, uint8_t v) {
    state.PauseTiming();
    std::thread([&] {
        for (size_t i = 0; i < img.size(); i += 2)
            img[i] = uint8_t(v + i);
    }).join();
    state.ResumeTiming();
}

template <class Fn> void per_image(benchmark::State& state, Fn fn) {
    std::vector<uint8_t> img(kBytes, 128);
    uint8_t v = 0;
    for (auto _ : state) {
        write_elsewhere(state, img, ++v);
        fn(img.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBytes));
}

void BM_ImageHash(benchmark::State& state) {
    per_image(state, [](const uint8_t* p) {
        benchmark::DoNotOptimize(
            checks::image_hash(p, kSourceRows, kSourceRowBytes, kSourceRowBytes));
    });
}
BENCHMARK(BM_ImageHash)->Unit(benchmark::kMicrosecond);

void BM_ImageHashPortable(benchmark::State& state) {
    per_image(state, [](const uint8_t* p) {
        benchmark::DoNotOptimize(
            checks::image_hash_portable(p, kSourceRows, kSourceRowBytes, kSourceRowBytes));
    });
}
BENCHMARK(BM_ImageHashPortable)->Unit(benchmark::kMicrosecond);

void BM_HandBack(benchmark::State& state) {
    per_image(state, [](const uint8_t* p) {
        checks::overlay::buffer_handed_out(p, kSourceRowBytes);
        checks::overlay::buffer_handed_back();
    });
}
BENCHMARK(BM_HandBack)->Unit(benchmark::kMicrosecond);

void BM_ImageCopyAnchor(benchmark::State& state) {
    std::vector<uint8_t> copy(kBytes);
    per_image(state, [&](const uint8_t* p) {
        std::memcpy(copy.data(), p, kBytes);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_ImageCopyAnchor)->Unit(benchmark::kMicrosecond);

} // namespace
