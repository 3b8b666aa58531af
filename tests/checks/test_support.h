// Running checks_probe and reading what it said.
#pragma once

#include "child_process.h"

#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace checks_test {

// What one finished run of the probe left behind; `out` is one string, while stderr is split so a
// test can look at single lines.
struct ProbeRun {
    testing_support::ExitStatus status;
    pid_t pid = 0;
    std::string out;
    std::vector<std::string> err_lines;
};

inline ProbeRun run_probe(const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env = {}) {
    std::vector<std::string> argv = {CHECKS_PROBE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    testing_support::ChildProcess child(argv, env);
    ProbeRun run;
    run.pid = child.pid();
    // The 60 s limit is for each line, not the whole run. An empty line doesn't end the loop, as
    // the test is on `line` itself, not its text.
    while (auto line = child.read_line(std::chrono::seconds(60)))
        run.out += *line + "\n";
    run.status = child.wait(std::chrono::seconds(30));
    std::istringstream err(child.stderr_text());
    // Empty stderr gives no entries; a last line without a newline still counts.
    for (std::string line; std::getline(err, line);)
        run.err_lines.push_back(line);
    return run;
}

} // namespace checks_test
