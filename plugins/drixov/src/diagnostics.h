// Lines the library writes to standard error (standard output belongs to the
// program). Each line is one write(2), so lines of different threads never mix.
#pragma once

#include <string_view>

namespace drixov {

// Writes text as it is (the caller ends each line with '\n').
void write_stderr(std::string_view text);

} // namespace drixov
