"""The lines that the supervisor and the unit's steps say, as the boards'
checks expect them, from the table that every layer of the tests reads
(tests/expected_lines.txt)."""

import os

CLASS_DIRECTORY = "/sys/class/watchdog/watchdog0"

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected_lines.txt")


def read_table(path=TABLE):
    table, last = {}, None
    with open(path) as item:
        for line in item.read().splitlines():
            if not line or line.startswith("#"):
                last = None
            elif line[0] in " \t":
                if last is not None:
                    table[last] += " " + line.strip()
            elif ": " in line:
                last, text = line.split(": ", 1)
                table[last] = text
            else:
                last = None
    return table


LINES = read_table()


def line(name, *values):
    """The line NAME with its places ("%s") filled by `values`, in order."""
    parts = LINES[name].split("%s")
    if len(parts) != len(values) + 1:
        raise ValueError("the line %s has %d places, given %d values" % (name, len(parts) - 1, len(values)))
    return "".join(part + (str(value) if index < len(values) else "")
                   for index, (part, value) in enumerate(zip(parts, list(values) + [None])))


ASKED_AND_LEFT_RUNNING = line("asked_and_left_running")
ASKED = line("asked")


def inactive_after(open_timeout=0):
    """A refusal's end where the kernel shows the watchdog idle: what it does
    with one that the firmware started, by watchdog.open_timeout=."""
    fed = line("fed_until_open_timeout", open_timeout, open_timeout) if open_timeout else line("fed_until_opened")
    return line("inactive_after", fed)


def left_running_after(held):
    """A refusal's end where the check asked the driver (no watchdog sysfs)."""
    return line("left_running_after", "%d s" % held)


def running_after(timeout):
    """A refusal's end where the watchdog runs from the run before."""
    return line("running_after", "within %d s of its last keep-alive" % timeout)


def refused(reason, after):
    """A refused start's line: its reason, "; not starting", and what the
    watchdog does now (one of the *_after above)."""
    return line("refused", reason, after)


def outside(given, read, low, high):
    return line("outside_range", given, read, "%s to %s" % (low, high))


def fitted(why, timeout, interval):
    return line("fitted", why, timeout, interval)
