"""Where the program's frame window is on the desktop, so that generated
input hits its client, title bar, buttons and sizing border. The window
system's metrics are read from platform/pmwin/frame_metrics.json (linked
beside this module), the file pmwin is compiled from: the title row (the system-menu button at its left
and the minimise and maximise buttons at its right are squares of its
height), the corner a sizing-border point grabs both edges within, the icon
a minimised frame becomes at the desktop's lower-left corner, the pointer
travel that starts a drag. The frame keeps its client at least one pixel
each way. The program itself sets a 2-pixel border. Coordinates are the
desktop's: origin lower-left, y up."""
from __future__ import annotations

import json
import os
from dataclasses import replace
from typing import Any, Optional

from .rect import Rect

# In the source tree a link to platform/pmwin/frame_metrics.json; an
# installed package holds a copy of that file.
METRICS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame_metrics.json")


def _metrics() -> dict[str, Any]:
    with open(METRICS_FILE) as f:
        data: dict[str, Any] = json.load(f)
    return data


_M = _metrics()
TITLE: int = _M["title"]
BUTTON: int = TITLE
ICON: int = _M["minimised_icon"]
MOTION_START: int = _M["motion_start"]  # pointer travel with button 1 down before a drag starts
BORDER = 2  # the program's own border (its WM_SETBORDERSIZE of 2 x 2)
CORNER: int = max(BORDER, TITLE)
MIN_CX = 2 * BORDER + 1
MIN_CY = 2 * BORDER + TITLE + 1

LEFT, RIGHT, BOTTOM, TOP = 1, 2, 4, 8


def shell_position(w: int, h: int) -> Rect:
    """The frame's rectangle when the program creates it on a w x h desktop."""
    return Rect(w // 8, h // 4, w // 2, h // 2)


class Desktop:
    """The frame's state as the generated input changes it."""

    def __init__(self, w: int, h: int) -> None:
        self.w, self.h = w, h
        self.frame = shell_position(w, h)
        self.state = "normal"  # or "maximised", "minimised"
        self.restore: Optional[Rect] = None

    # Parts of the frame, in desktop coordinates (may reach off the desktop).
    def client(self) -> Rect:
        f = self.frame
        return Rect(f.x + BORDER, f.y + BORDER, f.cx - 2 * BORDER, f.cy - 2 * BORDER - TITLE)

    def title_bar(self) -> Rect:
        f = self.frame
        return Rect(f.x + BORDER + BUTTON, f.y + f.cy - BORDER - TITLE,
                    f.cx - 2 * BORDER - 3 * BUTTON, TITLE)

    def system_menu_button(self) -> Rect:
        f = self.frame
        return Rect(f.x + BORDER, f.y + f.cy - BORDER - TITLE, BUTTON, TITLE)

    def min_button(self) -> Rect:
        f = self.frame
        return Rect(f.x + f.cx - BORDER - 2 * BUTTON, f.y + f.cy - BORDER - TITLE, BUTTON, TITLE)

    def max_button(self) -> Rect:
        f = self.frame
        return Rect(f.x + f.cx - BORDER - BUTTON, f.y + f.cy - BORDER - TITLE, BUTTON, TITLE)

    def min_max(self) -> Rect:
        """The minimise and maximise buttons' window (minimise on the left)."""
        f = self.frame
        return Rect(f.x + f.cx - BORDER - 2 * BUTTON, f.y + f.cy - BORDER - TITLE, 2 * BUTTON,
                    TITLE)

    def part_at(self, px: int, py: int) -> str:
        """What a press at (px, py) lands on: "client", "title", "sysmenu",
        "min", "max", "border", "icon" or "desktop". The frame's controls lie
        over its border where a small frame makes them overlap it; the client
        is on top, then the buttons, the title bar, the system-menu button."""
        if self.state == "minimised":
            return "icon" if self.icon().contains(px, py) else "desktop"
        if not self.frame.contains(px, py):
            return "desktop"
        for name, r in (("client", self.client()), ("minmax", self.min_max()),
                        ("title", self.title_bar()), ("sysmenu", self.system_menu_button())):
            if r.cx > 0 and r.cy > 0 and r.clip_to(self.frame) and r.contains(px, py):
                if name == "minmax":
                    return "min" if px - r.x < BUTTON else "max"
                return name
        return "border"

    def icon(self) -> Rect:
        return Rect(0, 0, ICON, ICON)

    def edge(self, edges: int) -> Rect:
        """The part of the sizing border that grabs exactly these edges."""
        f = self.frame
        left, bottom = f.x, f.y
        right, top = f.x + f.cx, f.y + f.cy
        c = min(CORNER, f.cx // 2, f.cy // 2)
        span_x = Rect(left + c, 0, f.cx - 2 * c, 0)
        span_y = Rect(0, bottom + c, 0, f.cy - 2 * c)
        table = {
            LEFT: Rect(left, span_y.y, BORDER, span_y.cy),
            RIGHT: Rect(right - BORDER, span_y.y, BORDER, span_y.cy),
            BOTTOM: Rect(span_x.x, bottom, span_x.cx, BORDER),
            TOP: Rect(span_x.x, top - BORDER, span_x.cx, BORDER),
            LEFT | BOTTOM: Rect(left, bottom, BORDER, c),
            LEFT | TOP: Rect(left, top - c, BORDER, c),
            RIGHT | BOTTOM: Rect(right - BORDER, bottom, BORDER, c),
            RIGHT | TOP: Rect(right - BORDER, top - c, BORDER, c),
        }
        return table[edges]

    def border_hit(self, px: int, py: int) -> int:
        """The edges a press at desktop point (px, py) on the sizing border
        grabs, as the frame decides it (0: not on the border)."""
        f = self.frame
        x, y = px - f.x, py - f.y
        if not (0 <= x < f.cx and 0 <= y < f.cy):
            return 0
        edges = 0
        if x < BORDER:
            edges |= LEFT
        if x >= f.cx - BORDER:
            edges |= RIGHT
        if y < BORDER:
            edges |= BOTTOM
        if y >= f.cy - BORDER:
            edges |= TOP
        if edges & (LEFT | RIGHT):
            edges |= (BOTTOM if y < CORNER else 0) | (TOP if y >= f.cy - CORNER else 0)
        if edges & (TOP | BOTTOM):
            edges |= (LEFT if x < CORNER else 0) | (RIGHT if x >= f.cx - CORNER else 0)
        return edges

    def visible(self, part: Optional[Rect], in_frame: bool = True) -> Optional[Rect]:
        """The part of a rectangle a press can reach, or None: on the desktop
        and, for the frame's own parts, inside the frame (its controls are
        clipped to it)."""
        if part is None or part.cx <= 0 or part.cy <= 0:
            return None
        if in_frame:
            f = self.frame
            part = part.clip_to(f)
            if part is None:
                return None
        return part.clip(self.w, self.h)

    # What the input does to the frame.
    def moved(self, dx: int, dy: int) -> None:
        f = self.frame
        self.frame = replace(f, x=f.x + dx, y=f.y + dy)

    def sized(self, edges: int, dx: int, dy: int) -> None:
        """As the tracker sizes: the left edge wins over the right, the
        bottom over the top; the size never goes below the minimum."""
        f = self.frame
        r = f
        right, top = f.x + f.cx, f.y + f.cy
        if edges & LEFT:
            cx = max(MIN_CX, f.cx - dx)
            r = replace(r, cx=cx, x=right - cx)
        elif edges & RIGHT:
            r = replace(r, cx=max(MIN_CX, f.cx + dx))
        if edges & BOTTOM:
            cy = max(MIN_CY, f.cy - dy)
            r = replace(r, cy=cy, y=top - cy)
        elif edges & TOP:
            r = replace(r, cy=max(MIN_CY, f.cy + dy))
        self.frame = r

    def minimise(self) -> None:
        if self.state == "normal":
            self.restore = self.frame
        self.state = "minimised"

    def maximise(self) -> None:
        if self.state == "normal":
            self.restore = self.frame
        self.state = "maximised"
        self.frame = Rect(0, 0, self.w, self.h)

    def restored(self) -> None:
        if self.state != "normal" and self.restore is not None:
            self.frame = self.restore
        self.state = "normal"
