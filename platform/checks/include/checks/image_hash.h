// One hash of an image's bytes for every check that compares images: the call
// boundary hashes each overlay image the program hands back, the scanout each
// image the overlay plane shows (content), and whether the shown image
// changed (frozen).
//
// CRC32C (Castagnoli) of every byte, in three streams that take the rows in
// turn (row r goes to stream r % 3), so that three of the CPU's crc32
// instructions are in flight at once; the three 32-bit results make the
// 64-bit hash. A CRC changes with any change of up to 32 adjacent bits and
// with the order of the rows, which a sum of lanes would not. The whole image
// is hashed, not a sample of its lines: a frame written half-way differs from
// the one before in whichever lines the writer has reached.
#pragma once

#include "doscalls/api.h"

#include <cstddef>
#include <cstdint>

namespace checks {

// Hash of rows lines of row_bytes bytes each, bytes_per_line apart.
PM_API uint64_t image_hash(const uint8_t* image, int32_t rows, int32_t row_bytes,
                           size_t bytes_per_line);

// The same result without the SSE 4.2 instruction (what image_hash uses on a
// CPU that lacks it; for tests).
PM_API uint64_t image_hash_portable(const uint8_t* image, int32_t rows, int32_t row_bytes,
                                    size_t bytes_per_line);

} // namespace checks
