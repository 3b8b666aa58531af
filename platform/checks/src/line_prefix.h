// How the checks' lines on standard error begin (a finding reads
// "pmchecks: finding: KIND: ...", its evidence "pmchecks:   ..."); the
// display's lines begin with "pmdisplay: ", the session's with "pmsession: ".
#pragma once

namespace checks {

constexpr char kLinePrefix[] = "pmchecks: ";

} // namespace checks
