"""tools/run.sh (make run's last step) chooses headless, with one line saying
why, when no display is set or the named one cannot be opened."""
import os
import subprocess
import unittest

import harness
from harness import BIN

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")


def unused_display():
    n = 987
    while os.path.exists(f"/tmp/.X11-unix/X{n}"):
        n += 1
    return f":{n}"


class RunWrapper(unittest.TestCase):
    def run_wrapper(self, display):
        workdir = harness.tempdir("drixrun_")
        script = os.path.join(workdir, "short.script")
        with open(script, "w") as f:
            f.write("sync\nclose\n")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("PM_", "DRIXOV_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["PM_SCRIPT"] = script
        if display:
            env["DISPLAY"] = display
        build = os.path.join(BIN, "..")
        # A script of its own: the demo's snapshots in build/demo/ stay as they are.
        r = subprocess.run([os.path.join(ROOT, "tools", "run.sh"), build], env=env,
                           capture_output=True, text=True, timeout=120)
        r.script = script
        return r

    def test_a_display_that_cannot_be_opened_runs_headless_with_one_line(self):
        d = unused_display()
        r = self.run_wrapper(d)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines()[0],
                         f"The display DISPLAY={d} cannot be opened: running headless with "
                         f"{r.script} (snapshots in build/demo/)")
        self.assertEqual(r.stderr, "")

    def test_no_display_runs_headless_with_one_line(self):
        r = self.run_wrapper(None)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("No display set: running headless"), r.stdout)
        self.assertIn("drixovtest exited with status 0", r.stdout)


if __name__ == "__main__":
    unittest.main()
