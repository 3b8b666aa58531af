"""tools/ as a Python package: its pyproject.toml builds a wheel (offline,
with the machine's setuptools), and the wheel installed elsewhere is a whole
program: the console command `hunt` runs, and the package plays the same
sessions as the source tree's, the frame metrics it aims with inside it.
Skipped where no interpreter has setuptools, wheel and pip."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from typing import Optional

import hunt_util

INTERPRETERS = (sys.executable, "/usr/bin/python3")


def builder() -> Optional[str]:
    """An interpreter that can build and install a wheel offline."""
    for python in INTERPRETERS:
        if not os.path.exists(python):
            continue
        if subprocess.run([python, "-c", "import setuptools, wheel, pip"],
                          capture_output=True).returncode == 0:
            return python
    return None


PYTHON = builder()


@unittest.skipIf(PYTHON is None, "no interpreter with setuptools, wheel and pip "
                 f"(tried {', '.join(INTERPRETERS)})")
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        assert PYTHON is not None
        cls.python = PYTHON
        cls.dir = tempfile.mkdtemp(prefix="hunt_package_")
        # A copy of the package root, so that the build writes nothing into
        # the source tree (the metrics link is copied as the file it names).
        src = os.path.join(cls.dir, "src")
        os.makedirs(src)
        tools = os.path.join(hunt_util.REPO, "tools")
        shutil.copy(os.path.join(tools, "pyproject.toml"), src)
        shutil.copytree(os.path.join(tools, "hunt_lib"), os.path.join(src, "hunt_lib"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        wheels = os.path.join(cls.dir, "wheels")
        cls.pip(["wheel", "--no-deps", "--no-build-isolation", "--no-index", "-w", wheels, src])
        (wheel,) = os.listdir(wheels)
        cls.wheel = os.path.join(wheels, wheel)
        cls.target = os.path.join(cls.dir, "installed")
        cls.pip(["install", "--no-deps", "--no-index", "--target", cls.target, cls.wheel])

    @classmethod
    def pip(cls, args: list[str]) -> None:
        r = subprocess.run([cls.python, "-m", "pip", "--disable-pip-version-check", *args],
                           capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError(f"pip {' '.join(args)}: status {r.returncode}\n"
                                 f"{r.stdout[-2000:]}{r.stderr[-3000:]}")

    @classmethod
    def tearDownClass(cls) -> None:
        shutil.rmtree(cls.dir, ignore_errors=True)

    def installed(self, argv: list[str]) -> subprocess.CompletedProcess:
        """Runs argv with only the installed package on the module path,
        from a folder outside the source tree."""
        env = hunt_util.clean_env(PYTHONPATH=self.target)
        return subprocess.run(argv, cwd=self.dir, env=env, capture_output=True, text=True,
                              timeout=120)

    def test_the_console_command_runs(self) -> None:
        hunt = os.path.join(self.target, "bin", "hunt")
        self.assertTrue(os.access(hunt, os.X_OK), os.listdir(self.target))
        r = self.installed([hunt, "--help"])
        self.assertEqual(r.returncode, 0, r.stderr)
        for option in ("--library FILE", "--check DIR", "--verbose", "--quiet"):
            self.assertIn(option, r.stdout)
        empty = tempfile.mkdtemp(dir=self.dir)
        r = self.installed([hunt, "--html", empty])
        self.assertEqual(r.returncode, 2)
        self.assertIn(f"tools/hunt: error: {empty}: no report.txt", r.stderr)

    def test_the_installed_package_plays_the_source_trees_sessions(self) -> None:
        code = ("import hunt_lib, sys; from hunt_lib import generator; "
                "print(hunt_lib.__file__); "
                "print('\\n'.join(generator.generate(7, 1024, 768, 5000)))")
        r = self.installed([self.python, "-c", code])
        self.assertEqual(r.returncode, 0, r.stderr)
        where, *session = r.stdout.splitlines()
        self.assertTrue(where.startswith(self.target + os.sep), where)
        shared = [("frame_metrics.json", ("platform", "pmwin")),
                  ("kinds.json", ("platform", "checks", "schema")),
                  ("finding.schema.json", ("platform", "checks", "schema"))]
        for name, folder in shared:
            installed = os.path.join(self.target, "hunt_lib", name)
            self.assertFalse(os.path.islink(installed), name)
            self.assertEqual(hunt_util.read(installed),
                             hunt_util.read(os.path.join(hunt_util.REPO, *folder, name)), name)
        from hunt_lib import generator
        self.assertEqual(session, generator.generate(7, 1024, 768, 5000))


if __name__ == "__main__":
    unittest.main()
