// The sink's open files, for the crash helper, which keeps them open across
// its fork and writes the crash's finding through them.
#pragma once

namespace checks::sink {

// The findings file's and the records file's descriptors, or -1.
int findings_fd();
int records_fd();

} // namespace checks::sink
