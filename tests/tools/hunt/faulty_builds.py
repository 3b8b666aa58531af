"""The deliberately faulty builds the hunt must find (build/faulty/NAME), for
test_faulty.py and the long form (hunt_long.py, which runs without the
package on its path)."""

# build: (the finding it must give, the search budget in seconds, settings,
# and optionally a seed and the longest case in seconds it may hand back).
# The leak build's lost blocks show at any close: its hunt is played from a
# fixed seed, and its case is a few seconds of input.
BUILDS = {
    "deadlock": ("hang", 20, {}),
    "lostwake": ("hang", 20, {}),
    "stall": ("stall", 20, {}),
    "crash": ("crash", 20, {}),
    "frozen": ("frozen", 20, {}),
    "dropframes": ("frozen", 20, {}),
    "misplaced": ("misplaced", 20, {}),
    "torn": ("torn", 40, {}),  # found as late as 11 s: the shrink needs its share
    "key": ("key", 20, {}),
    "leak": ("leak", 30, {}, 1, 5),
    "content": ("content", 20, {}),
}
