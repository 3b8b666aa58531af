"""tools/hunt: searches for a fault in an overlay library without a person at
the desktop, then shrinks the session that showed it to a replayable script.

Modules by concern: library (is the file a library of our kind), frame (the
desktop's window geometry), generator (sessions), script (script text),
findings (the program's findings file), runner (one headless run, the private
program folder), search (parallel runs until a finding), shrinker (delta
debugging), reporter (report and scripts), progress, merge, cli."""
