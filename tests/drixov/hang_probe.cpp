// Runs the deadlock build of the library (libdrixov.so beside this program,
// in build/faulty/deadlock) the way the overlay program does, through the
// import stub: the main thread (trace thread 1) places the overlay over and
// over while a worker started with _beginthread (thread 2) takes buffers.
// The two calls deadlock; the call boundary's report on standard error is
// what the test reads.
#include <drixov.h>
#include <process.h>

#include <cstdio>

namespace {

void worker(void*) {
    while (true) {
        ULONG bpl = 0;
        if (DRIXVOutStartOverlay(&bpl)) DRIXVOutOverlayDisplay();
    }
}

} // namespace

int main() {
    if (DRIXVOutInit() != DRIXV_OK ||
        DRIXVOutSetup(0, 0, 320, 240, 1, 0, 0, 640, 480) != DRIXV_OK) {
        std::fprintf(stderr, "hang probe: the library did not open\n");
        return 1;
    }
    if (_beginthread(worker, nullptr, 256 * 1024, nullptr) == -1) return 1;
    while (true)
        DRIXVOutSetup(0, 0, 320, 240, 1, 0, 0, 640, 480);
}
