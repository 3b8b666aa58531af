// Runs the hang build of the library (libdrixov.so beside this program, in
// build/hang) the way the overlay program does: the main thread (trace
// thread 1) places the overlay over and over while a worker started with
// _beginthread (thread 2) takes buffers. The two calls deadlock; the
// watchdog's report on standard error is what the test reads.
#include "drixov_module.h"

#include <drixov.h>
#include <process.h>

#include <cstdio>

namespace {

void worker(void*) {
    const drixov_test::Module& lib = drixov_test::module();
    while (true) {
        ULONG bpl = 0;
        if (lib.start_overlay(&bpl)) lib.overlay_display();
    }
}

} // namespace

int main() {
    const drixov_test::Module& lib = drixov_test::module();
    if (lib.init() != DRIXV_OK ||
        drixov_test::setup({0, 0, 320, 240, 1, 0, 0, 640, 480}) != DRIXV_OK) {
        std::fprintf(stderr, "hang probe: the library did not open\n");
        return 1;
    }
    if (_beginthread(worker, nullptr, 256 * 1024, nullptr) == -1) return 1;
    while (true)
        drixov_test::setup({0, 0, 320, 240, 1, 0, 0, 640, 480});
}
