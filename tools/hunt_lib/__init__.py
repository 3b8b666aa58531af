"""tools/hunt: searches for a fault in an overlay library without a person at
the desktop, then shrinks the session that showed it to a replayable script.

Modules by concern: library (is the file a library of our kind), rect (a
desktop rectangle), frame (the desktop's window geometry), generator
(sessions), plan (what each run plays), script (script text), findings (the
program's findings file), runner (one headless run, the private program
folder), jobs (runs at a time), search (parallel runs until a finding),
shrinker (delta debugging), rate (the bar and its tests), check (replays,
--check), reporter (report and scripts), report_html, timeline,
trace_events, pages and junit (pages and CI), progress (the progress line
and the messages), merge, cli. `python3 -m hunt_lib` runs cli.main, as
tools/hunt and the installed command `hunt` do."""
