/* The worker thread: noise frames into the overlay, one after another. */
#include "drixovtest.h"

#include <drixov.h>
#include <stdlib.h>

void worker(void* arg) {
    unsigned char* buf;
    ULONG bpl;

    (void)arg;
    while (!Shutdown) {
        buf = (unsigned char*)DRIXVOutStartOverlay(&bpl);
        if (buf) {
            fill_buffer(buf);
            DRIXVOutOverlayDisplay();
        }
        DosSleep(10);
    }
}

/* Random luma into every pixel's first byte; lines follow one another
 * SRC_WIDTH * 2 bytes apart, the chroma bytes are left as they are. */
void fill_buffer(unsigned char* buffer) {
    int i, x, y;

    if (!buffer) return;
    i = 0;
    for (y = 0; y < SRC_HEIGHT; y++) {
        for (x = 0; x < SRC_WIDTH; x++) {
            buffer[2 * i] = (unsigned char)(rand() & 0xFF);
            i++;
        }
    }
}
