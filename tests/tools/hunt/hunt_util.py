"""Shared by the hunt's tests: where things are, a folder holding the fake
program, and running tools/hunt. The tests import the package from tools/
(CTest sets PYTHONPATH; by hand: PYTHONPATH=tools)."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
HUNT = os.path.join(REPO, "tools", "hunt")
BIN = os.path.abspath(os.environ.get("DRIX_BIN", os.path.join(REPO, "build", "bin")))
LIBRARY = os.path.join(BIN, "libdrixov.so")


def tempdir(prefix="hunt_test_"):
    return tempfile.mkdtemp(prefix=prefix)


def fake_bin():
    """A folder with the fake program as drixovtest."""
    d = tempdir("hunt_fakebin_")
    shutil.copy(os.path.join(HERE, "fake_drixovtest.py"), os.path.join(d, "drixovtest"))
    return d


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_", "FAKE_"))}
    env.update(extra)
    return env


def hunt(args, env=None, timeout=600):
    return subprocess.run([sys.executable, HUNT] + list(args), env=env or clean_env(),
                          capture_output=True, text=True, timeout=timeout)


def read(path):
    with open(path) as f:
        return f.read()
