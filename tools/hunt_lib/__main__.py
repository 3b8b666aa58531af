"""python3 -m hunt_lib: the same program as tools/hunt."""
import sys

from .cli import main

sys.exit(main())
