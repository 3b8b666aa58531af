"""Input script text (PM_SCRIPT) for the hunt's sessions.

Every session ends with the same epilogue: a quarter of a second for the
program to show what the last input did (a fault that shows at the next
frame would otherwise race the close, and a shrunk case with it), a close
request, and when the program has not taken it within 1.5 s, a second one,
which ends a hung program with status 3. Shrinking never touches it."""
import re

EPILOGUE = ["wait 250", "close", "wait 1500", "close"]
EPILOGUE_MS = 1750

_WAIT = re.compile(r"^wait (\d+)$")
_MOVE = re.compile(r"^move (-?\d+) (-?\d+)$")


def wait_ms(line):
    m = _WAIT.match(line)
    return int(m.group(1)) if m else None


def move_point(line):
    m = _MOVE.match(line)
    return (int(m.group(1)), int(m.group(2))) if m else None


def duration_ms(body):
    """How long the body plays: the sum of its waits."""
    return sum(wait_ms(l) or 0 for l in body)


def replay_env(screen, settings, shake):
    """The settings a session runs with, in the order a command line shows."""
    env = [("PM_DISPLAY", "headless"), ("PM_SCREEN", screen)]
    if shake is not None:
        env.append(("PM_SHAKE", str(shake)))
    env.extend(sorted(settings.items()))
    return env


def render(body, header):
    """The whole script: header comments, the body, the epilogue."""
    lines = [f"# {h}" if h else "#" for h in header]
    return "\n".join(lines + list(body) + ["# The end: close, and again if it hangs."]
                     + EPILOGUE) + "\n"


def body_of(text):
    """The body of a script rendered by render() (or any script: its
    commands without the epilogue)."""
    lines = [l.strip() for l in text.splitlines()]
    lines = [l for l in lines if l and not l.startswith("#")]
    if lines[-len(EPILOGUE):] == EPILOGUE:
        lines = lines[:-len(EPILOGUE)]
    return lines
