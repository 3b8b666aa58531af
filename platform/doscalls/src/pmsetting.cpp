// pmsetting NAME: prints a setting's checked value (or its default) for
// scripts and tests that read settings, so that they follow the same rule as
// the stand-in: the whole environment is checked when the control program
// loads, and a bad value ends this process with status 2 and its one line.
// Prints nothing when the setting is unset and has no default.
#include "doscalls/settings.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 || !settings::find(argv[1])) {
        std::fprintf(stderr, "usage: pmsetting NAME (one of the settings in the README)\n");
        return 2;
    }
    const settings::Setting& s = *settings::find(argv[1]);
    const std::optional<std::string> v = settings::text(s.name);
    std::printf("%s\n", v ? v->c_str() : s.fallback);
    return 0;
}
