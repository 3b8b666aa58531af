// The picture writer these tests give the checks: they run without
// PM_FINDINGS, so no finding asks for a picture; one that did would say it
// was not written.
#pragma once

#include <display/types.h>

#include <string>

inline bool write_no_picture(const std::string& path, const display::Xrgb*, display::Size,
                             std::string* error) {
    *error = path + ": no pictures in these tests";
    return false;
}
