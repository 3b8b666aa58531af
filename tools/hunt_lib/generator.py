"""Generated sessions: a person's desktop habits, driven hard. Drags of the
client and the title bar over short and long distances at slow and fast
pointer speeds, sizing from every edge and corner (also below the frame's
minimum), minimise, maximise, restore, keys, pauses of 0 to 200 ms, bursts of
moves without a pause, and start and close at random moments.

A session is the body of an input script; the same seed, screen and length
give the same lines."""
from __future__ import annotations

import random
from typing import Callable, Optional

from . import frame
from .frame import BOTTOM, LEFT, RIGHT, TOP
from .rect import Rect

Point = tuple[int, int]

# Keys a person presses while the window has the focus. Alt+F4 closes the
# window: only used on purpose, at a session's end.
KEYS = ["enter", "esc", "space", "tab", "backspace", "delete", "insert", "home", "end",
        "pageup", "pagedown", "left", "right", "up", "down", "a", "q", "x", "z", "1",
        "shift+tab", "ctrl+c", "ctrl+shift+x", "alt+a"] + [f"f{i}" for i in range(1, 13)]

EDGES = [LEFT, RIGHT, BOTTOM, TOP, LEFT | BOTTOM, LEFT | TOP, RIGHT | BOTTOM, RIGHT | TOP]

MAX_PAUSE_MS = 200


class _Writer:
    """Collects script lines and keeps the pointer and the session's clock."""

    def __init__(self, w: int, h: int) -> None:
        self.w, self.h = w, h
        self.lines: list[str] = []
        self.x, self.y = w // 2, h // 2
        self.ms = 0

    def move(self, x: float, y: float) -> None:
        x = min(max(int(x), 0), self.w - 1)
        y = min(max(int(y), 0), self.h - 1)
        self.x, self.y = x, y
        self.lines.append(f"move {x} {y}")

    def down(self, button: int = 1) -> None:
        self.lines.append(f"down {button}")

    def up(self, button: int = 1) -> None:
        self.lines.append(f"up {button}")

    def key(self, name: str) -> None:
        self.lines.append(f"key {name}")

    def wait(self, ms: float) -> None:
        ms = int(ms)
        if ms > 0:
            self.lines.append(f"wait {ms}")
            self.ms += ms


class _Session:
    def __init__(self, rng: random.Random, w: int, h: int) -> None:
        self.rng = rng
        self.desk = frame.Desktop(w, h)
        self.out = _Writer(w, h)

    # --- pointer paths -------------------------------------------------------
    def path(self, x1: int, y1: int) -> list[Point]:
        """Moves the pointer to (x1, y1) at a person's pace: slow small steps,
        fast long ones, or a burst with no pause at all. Returns the points."""
        rng, out = self.rng, self.out
        x0, y0 = out.x, out.y
        dist = max(abs(x1 - x0), abs(y1 - y0))
        pace = rng.choice(["slow", "fast", "burst"])
        step = {"slow": rng.randint(2, 8), "fast": rng.randint(15, 80),
                "burst": rng.randint(3, 40)}[pace]
        n = max(1, min(dist // step, 100))  # a hand crosses the desktop within seconds
        bend_x, bend_y = rng.randint(-30, 30), rng.randint(-30, 30)
        points = []
        for i in range(1, n + 1):
            t = i / n
            arc = 4 * t * (1 - t)  # a slight curve, as a hand draws it
            out.move(x0 + (x1 - x0) * t + bend_x * arc, y0 + (y1 - y0) * t + bend_y * arc)
            points.append((out.x, out.y))
            if pace == "slow":
                out.wait(rng.randint(8, 30))
            elif pace == "fast":
                out.wait(rng.choice([0, 0, rng.randint(1, 8)]))
        return points

    def point_in(self, part: Rect, want: str, in_frame: bool = True) -> Optional[Point]:
        """A point of part that a press really lands on as want (see
        Desktop.part_at), or None."""
        r = self.desk.visible(part, in_frame)
        if r is None:
            return None
        for _ in range(8):
            p = self.rng.randrange(r.x, r.x + r.cx), self.rng.randrange(r.y, r.y + r.cy)
            if self.desk.part_at(*p) == want:
                return p
        return None

    def distance(self) -> int:
        rng = self.rng
        d = rng.randint(5, 60) if rng.random() < 0.5 else rng.randint(100, 800)
        return d * rng.choice([-1, 1])

    def target(self) -> Point:
        """Where a drag from the pointer ends: a short or a long way off."""
        rng, out = self.rng, self.out
        if rng.random() < 0.3:  # along one axis
            if rng.random() < 0.5:
                return out.x + self.distance(), out.y
            return out.x, out.y + self.distance()
        return out.x + self.distance(), out.y + self.distance()

    def drag_end(self, start: Point, escape: Optional[str]) -> Optional[Point]:
        """Ends a drag: button up, or Esc (cancels) or Enter (accepts) first.
        Returns the point the frame follows to, or None when cancelled."""
        out = self.out
        if escape == "esc":
            out.key("esc")
            self.path(*self.target())
            out.up()
            return None
        if escape == "enter":
            out.key("enter")
            end = (out.x, out.y)
            self.path(*self.target())
            out.up()
            return end
        out.up()
        return out.x, out.y

    def escape(self) -> Optional[str]:
        r = self.rng.random()
        return "esc" if r < 0.04 else ("enter" if r < 0.07 else None)

    # --- actions --------------------------------------------------------------
    def drag_move(self, part: Rect, want: str, motion_start: bool) -> bool:
        p = self.point_in(part, want)
        if p is None:
            return False
        out = self.out
        out.move(*p)
        out.wait(self.rng.choice([0, self.rng.randint(0, 80)]))
        out.down()
        points = self.path(*self.target())
        started = not motion_start or any(
            max(abs(x - p[0]), abs(y - p[1])) >= frame.MOTION_START for x, y in points)
        end = self.drag_end(p, self.escape())
        if started and end is not None:
            self.desk.moved(end[0] - p[0], end[1] - p[1])
        return True

    def drag_client(self) -> bool:
        return self.drag_move(self.desk.client(), "client", motion_start=True)

    def drag_title(self) -> bool:
        if self.desk.state == "maximised":
            return False  # the title bar does not move a maximised frame
        return self.drag_move(self.desk.title_bar(), "title", motion_start=False)

    def size(self) -> bool:
        rng, desk, out = self.rng, self.desk, self.out
        p = self.point_in(desk.edge(rng.choice(EDGES)), "border")
        if p is None:
            return False
        edges = desk.border_hit(*p)
        if not edges:
            return False
        out.move(*p)
        out.down()
        f = desk.frame
        if rng.random() < 0.2:
            # Past the opposite edge: the frame stops at its minimum size.
            dx = (f.cx + rng.randint(10, 100)) * (1 if edges & LEFT else -1)
            dy = (f.cy + rng.randint(10, 100)) * (1 if edges & BOTTOM else -1)
            target = (out.x + (dx if edges & (LEFT | RIGHT) else 0),
                      out.y + (dy if edges & (BOTTOM | TOP) else 0))
        else:
            target = self.target()
        self.path(*target)
        end = self.drag_end(p, self.escape())
        if end is not None:
            desk.sized(edges, end[0] - p[0], end[1] - p[1])
        return True

    def click(self, part: Rect, want: str, in_frame: bool = True) -> bool:
        p = self.point_in(part, want, in_frame)
        if p is None:
            return False
        out = self.out
        self.path(*p)
        out.down()
        out.wait(self.rng.randint(0, 120))
        out.up()
        return True

    def minimise(self) -> bool:
        if self.desk.state == "minimised" or not self.click(self.desk.min_button(), "min"):
            return False
        self.desk.minimise()
        return True

    def maximise_or_restore(self) -> bool:
        desk = self.desk
        if desk.state == "minimised" or not self.click(desk.max_button(), "max"):
            return False
        if desk.state == "maximised":
            desk.restored()
        else:
            desk.maximise()
        return True

    def restore_icon(self) -> bool:
        desk = self.desk
        if desk.state != "minimised" or not self.click(desk.icon(), "icon", in_frame=False):
            return False
        self.desk.restored()
        return True

    def system_menu(self) -> bool:
        """Opens the system menu and dismisses it again."""
        desk = self.desk
        if desk.state == "minimised" or not self.click(desk.system_menu_button(), "sysmenu"):
            return False
        self.out.wait(self.rng.randint(0, 300))
        self.out.key("esc")
        return True

    def keys(self) -> bool:
        for _ in range(self.rng.randint(1, 4)):
            self.out.key(self.rng.choice(KEYS))
            self.out.wait(self.rng.choice([0, self.rng.randint(0, 60)]))
        return True

    def hover(self) -> bool:
        """The pointer crosses the desktop with no button held."""
        w, h = self.out.w, self.out.h
        self.path(self.rng.randrange(w), self.rng.randrange(h))
        return True

    def pause(self) -> bool:
        self.out.wait(self.rng.randint(0, MAX_PAUSE_MS))
        return True

    def action(self) -> None:
        desk = self.desk
        table: list[tuple[Callable[[], bool], float]]
        if desk.state == "minimised":
            table = [(self.restore_icon, 6), (self.keys, 1), (self.hover, 1), (self.pause, 1)]
        else:
            table = [(self.drag_client, 10), (self.drag_title, 6), (self.size, 8),
                     (self.minimise, 1), (self.maximise_or_restore, 2), (self.system_menu, 0.3),
                     (self.keys, 2), (self.hover, 2), (self.pause, 3)]
        actions, weights = zip(*table)
        for _ in range(10):
            if self.rng.choices(actions, weights)[0]():
                return
        self.pause()

    # --- the ends of a session --------------------------------------------------
    def close(self) -> None:
        """Asks to close at the end, in one of the ways a person does (or
        leaves it to the script's end)."""
        rng, out = self.rng, self.out
        how = rng.random()
        if how < 0.15:
            out.key("alt+f4")
        elif how < 0.3:
            out.lines.append("close")
        elif how < 0.35 and self.desk.state != "minimised":
            if self.click(self.desk.system_menu_button(), "sysmenu"):
                out.wait(rng.randint(0, 200))
                out.key("enter")  # the menu's one item: Close


def generate(seed: int, width: int, height: int, length_ms: int) -> list[str]:
    """The body of a session of about length_ms (its waits' sum), from seed."""
    rng = random.Random(seed)
    s = _Session(rng, width, height)
    # Input starts at a random moment: before the window exists, or after.
    s.out.wait(rng.choice([0, rng.randint(0, 300), rng.randint(300, 1500)]))
    while s.out.ms < length_ms:
        s.action()
        if rng.random() < 0.6:
            s.pause()
    if rng.random() < 0.15 and s.out.lines:
        # Closed in the middle of whatever was going on (a drag, say).
        del s.out.lines[rng.randint(len(s.out.lines) * 3 // 4, len(s.out.lines)):]
    s.close()
    return s.out.lines


def generate_start_close(seed: int, width: int, height: int) -> list[str]:
    """A session that closes within moments of the start: shutdown races."""
    rng = random.Random(seed)
    s = _Session(rng, width, height)
    s.out.wait(rng.randint(0, 1500))
    if rng.random() < 0.5:
        s.action()
    s.out.lines.append(rng.choice(["close", "key alt+f4"]))
    return s.out.lines
