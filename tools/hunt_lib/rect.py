"""A rectangle on the desktop: its lower-left corner (x, y) and its size
(cx, cy), origin at the desktop's lower-left corner, y up. The one shape the
hunt uses for the frame's parts, the plane's placements and the placements
the program requested."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

@dataclass(frozen=True, order=True)
class Rect:
    x: int
    y: int
    cx: int
    cy: int

    def contains(self, px: int, py: int) -> bool:
        return self.x <= px < self.x + self.cx and self.y <= py < self.y + self.cy

    def clip_to(self, other: Rect) -> Optional[Rect]:
        """The part inside other, or None."""
        x0, y0 = max(self.x, other.x), max(self.y, other.y)
        x1 = min(self.x + self.cx, other.x + other.cx)
        y1 = min(self.y + self.cy, other.y + other.cy)
        if x1 <= x0 or y1 <= y0:
            return None
        return Rect(x0, y0, x1 - x0, y1 - y0)

    def clip(self, w: int, h: int) -> Optional[Rect]:
        """The part on a w x h desktop, or None."""
        return self.clip_to(Rect(0, 0, w, h))

    def text(self) -> str:
        """`(x, y) cx x cy`"""
        return f"({self.x}, {self.y}) {self.cx} x {self.cy}"

    @staticmethod
    def of(value: object) -> Optional[Rect]:
        """A rectangle from a JSON list [x, y, cx, cy] (the timed trace's),
        or None when it is not one."""
        if isinstance(value, list) and len(value) == 4 and \
                all(isinstance(n, (int, float)) for n in value):
            x, y, cx, cy = (int(n) for n in value)
            return Rect(x, y, cx, cy)
        return None
