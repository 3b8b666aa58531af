// The sink's open files, for the crash helper, which keeps them open across
// its fork and writes the crash's finding through them.
#pragma once

#include <cstdint>

namespace checks::sink {

// The findings file's and the records file's descriptors, or -1.
int findings_fd();
int records_fd();

// The refresh count note_refresh() last set (async-signal-safe): the crash
// handler sends it to the helper, whose own copy stopped at its fork.
uint64_t refresh();

} // namespace checks::sink
