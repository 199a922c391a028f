"""The tests' checks over what a boot sent back: each passes or fails with
its name and what was found, and a reset's delay is held to its timeout."""

# A reset is due one timeout after the last keep-alive. It may come no earlier
# (less the host's delay in seeing the last line leave the machine), and later
# only by the driver's resolution and the time qemu takes to see it and exit.
EARLY_SECONDS = 0.25
LATE_SECONDS = 2.0


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0
        self.prefix = ""  # the driver the checks ran on

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok - " + self.prefix + name)
        else:
            self.failed += 1
            print("FAIL - " + self.prefix + name + (": " + detail if detail else ""))

    def equal(self, name, actual, expected):
        self.check(name, actual == expected, "got %r, expected %r" % (actual, expected))

    def reset_after(self, name, delay, timeout, early=EARLY_SECONDS, late=None):
        # The 6300ESB's clock runs up to 2% slow, which counts at long timeouts.
        late = LATE_SECONDS + 0.03 * timeout if late is None else late
        shown = "no reset seen" if delay is None else "%.2f s" % delay
        self.check("%s, %d s timeout (%s)" % (name, timeout, shown),
                   delay is not None and timeout - early <= delay <= timeout + late,
                   "expected %.2f to %.2f s" % (timeout - early, timeout + late))


def text(results, name):
    return results.get(name, b"<missing>").decode(errors="replace")
