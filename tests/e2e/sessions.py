"""Input scripts that use the window the way a person does: drags of the
client and the title bar, sizing from edges and corners, the minimise and
maximise buttons, pauses. Geometry follows the frame's shell position: on a
W x H desktop the frame is W/2 x H/2 at (W/8, H/4), with a 2-pixel border, a
20-pixel title row at the top and the min/max buttons at its right end."""


class Window:
    def __init__(self, w, h):
        self.sw, self.sh = w, h
        self.x, self.y, self.cx, self.cy = w // 8, h // 4, w // 2, h // 2
        self.lines = []

    def add(self, *lines):
        self.lines.extend(lines)

    def wait(self, ms):
        self.add(f"wait {ms}")

    def drag(self, x, y, dx, dy, steps, pause_ms):
        """Presses at (x, y), moves by (dx, dy) in steps, releases."""
        self.add(f"move {x} {y}", "down 1")
        for i in range(1, steps + 1):
            self.add(f"move {x + dx * i // steps} {y + dy * i // steps}")
            if pause_ms:
                self.wait(pause_ms)
        self.add("up 1")

    def drag_client(self, dx, dy, steps=8, pause_ms=20):
        self.drag(self.x + self.cx // 2, self.y + self.cy // 3, dx, dy, steps, pause_ms)
        self.x, self.y = self.x + dx, self.y + dy

    def drag_title(self, dx, dy, steps=8, pause_ms=20):
        self.drag(self.x + self.cx // 3, self.y + self.cy - 12, dx, dy, steps, pause_ms)
        self.x, self.y = self.x + dx, self.y + dy

    def size_lower_left(self, dx, dy, steps=6, pause_ms=30):
        """Moves the lower-left corner by (dx, dy): position and size change."""
        self.drag(self.x + 1, self.y + 1, dx, dy, steps, pause_ms)
        self.x, self.y, self.cx, self.cy = self.x + dx, self.y + dy, self.cx - dx, self.cy - dy

    def size_upper_right(self, dx, dy, steps=6, pause_ms=30):
        self.drag(self.x + self.cx - 2, self.y + self.cy - 2, dx, dy, steps, pause_ms)
        self.cx, self.cy = self.cx + dx, self.cy + dy

    def minimise_and_restore(self, pause_ms=300):
        self.add(f"move {self.x + self.cx - 32} {self.y + self.cy - 12}", "down 1", "up 1")
        self.wait(pause_ms)
        self.add("move 20 20", "down 1", "up 1")  # the icon, lower-left of the desktop
        self.wait(pause_ms)

    def maximise_and_restore(self, pause_ms=300):
        self.add(f"move {self.x + self.cx - 12} {self.y + self.cy - 12}", "down 1", "up 1")
        self.wait(pause_ms)
        self.add(f"move {self.sw - 12} {self.sh - 12}", "down 1", "up 1")
        self.wait(pause_ms)

    def script(self):
        return "\n".join(["sync", "wait 300"] + self.lines) + "\n"


def sizing_session(w=1024, h=768, rounds=40):
    """Sizes from the lower-left corner out and back, then nudges the window
    by an odd number of columns, with pauses between: what a person resizing
    and placing a video window does."""
    s = Window(w, h)
    for i in range(rounds):
        s.size_lower_left(-30 - i % 5, -20)
        s.wait(150)
        s.size_lower_left(30 + i % 5, 20)
        s.wait(150)
        s.drag_client(7, 0, steps=3)
        s.wait(250)
        s.drag_client(-7, 0, steps=3)
        s.wait(150)
    return s.script()


def combined_session(w=1024, h=768, seconds=64):
    """About `seconds` of what a person does with a video window: sizing
    from the lower-left corner out and back, nudges, quick drags without a
    pause (the pointer then moving away), and now and then a drag that takes the window past the desktop's
    left edge and back."""
    s = Window(w, h)
    rounds = seconds * 1000 // 1170  # a round waits about 1.17 s
    for i in range(rounds):
        s.size_lower_left(-30 - i % 5, -20)
        s.wait(150)
        s.size_lower_left(30 + i % 5, 20)
        s.wait(150)
        s.drag_client(9, 3, steps=6, pause_ms=0)  # a burst without pauses
        s.wait(100)
        s.add("move 5 5")  # the pointer moves away
        s.wait(250)
        if i % 6 == 5:
            s.drag_title(-s.x - 60, 0, steps=4)  # partly off the desktop's left edge
            s.wait(200)
            s.drag_title(w // 8 - s.x, 0, steps=4)
        else:
            s.drag_client(-9, -3, steps=3)
        s.wait(150)
    return s.script()


def correct_library_sessions():
    """(name, screen, script) for sessions a correct library must pass with
    no finding: fast drags, sizing from both corners (below the minimum
    too), minimise, maximise and restore, at several screen sizes."""
    out = []
    for w, h in ((1024, 768), (640, 480), (1920, 1080), (333, 257)):
        s = Window(w, h)
        s.drag_client(w // 10, h // 12, steps=40, pause_ms=0)  # a burst without pauses
        s.wait(200)
        s.drag_title(-w // 12, -h // 16, steps=20, pause_ms=3)
        s.wait(200)
        s.size_lower_left(-w // 16, -h // 20, steps=10, pause_ms=5)
        s.wait(200)
        s.size_upper_right(w // 8, h // 8, steps=8, pause_ms=10)
        s.wait(200)
        s.minimise_and_restore()
        s.maximise_and_restore()
        s.drag_client(3, 1, steps=2, pause_ms=50)
        s.wait(300)
        s.size_upper_right(-s.cx, -s.cy, steps=8, pause_ms=10)  # below the minimum
        s.wait(300)
        out.append((f"{w}x{h}", f"{w}x{h}", s.script()))
    return out
