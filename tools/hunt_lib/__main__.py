"""python3 -m hunt_lib: the same program as tools/hunt."""
import sys

from . import early

early.catch()
from .cli import main  # noqa: E402

sys.exit(main())
