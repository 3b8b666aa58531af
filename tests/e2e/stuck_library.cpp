// A stand-in overlay library for the shutdown tests: it does nothing but hand
// out a buffer, and gets stuck for good where STUCK_AT says, so that the
// program's main thread is stuck there (or waits for a thread that is):
//
//   setup   the second DRIXVOutSetup (the first placement change) never returns (the
//           window is up and the first close request is never taken)
//   worker  DRIXVOutStartOverlay never returns (the program goes
//           on; after its close the main thread waits for the worker to end,
//           its window gone)
//   close   DRIXVOutClose never returns (its window and queue gone)
#include <drixov.h>
#include <pmexports.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::atomic<int> g_setups{0};
unsigned char g_buffer[640 * 480 * 2];

bool stuck_at(const char* where) {
    const char* v = std::getenv("STUCK_AT");
    return v && std::strcmp(v, where) == 0;
}

// Waits on a condition nobody signals.
[[noreturn]] void stay() {
    static std::mutex mutex;
    static std::condition_variable never;
    std::unique_lock lock(mutex);
    for (;;)
        never.wait(lock);
}

ULONG APIENTRY Init() {
    return DRIXV_OK;
}
ULONG APIENTRY Setup(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG) {
    if (g_setups.fetch_add(1) + 1 == 2 && stuck_at("setup")) stay();
    return DRIXV_OK;
}
ULONG APIENTRY SetAttribute(ULONG, ULONG) {
    return DRIXV_OK;
}
PVOID APIENTRY StartOverlay(PULONG bytes_per_line) {
    if (stuck_at("worker")) stay();
    if (bytes_per_line) *bytes_per_line = 1280;
    return g_buffer;
}
ULONG APIENTRY OverlayDisplay() {
    return DRIXV_OK;
}
ULONG APIENTRY Close() {
    if (stuck_at("close")) stay();
    return DRIXV_OK;
}

} // namespace

PM_EXPORTS_BEGIN
PM_EXPORT(2, SetAttribute)
PM_EXPORT(4, Init)
PM_EXPORT(5, Setup)
PM_EXPORT(7, StartOverlay)
PM_EXPORT(8, OverlayDisplay)
PM_EXPORT(9, Close)
PM_EXPORTS_END
