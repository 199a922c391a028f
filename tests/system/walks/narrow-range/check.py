"""The narrow-range walk's check on the host: what its boards' boots must have sent back."""

from deployment_payload import NARROW_MAXIMUM
from walk_checks import ARMING_BOUND_SECONDS, TIMEOUT, check_reset, start_times


def arming_delay(times_text):
    """Seconds from the watchdog's node to the supervisor's arming."""
    times = start_times(times_text)
    return times[2] - times[0] if times else None


def check(boot, checks, run):
    # The board kernel has no watchdog sysfs: the arming step asks the driver itself.
    watchdog_sysfs = run.board.watchdog_sysfs
    maximum, interval = NARROW_MAXIMUM, NARROW_MAXIMUM // 2
    asked = "(asked before the arming: /sys/class/watchdog/watchdog0 shows no timeout range)"
    why = ("the driver of /dev/watchdog0 takes at most %d s" % maximum if watchdog_sysfs else
           "the driver of /dev/watchdog0 refuses %d s and holds %d s %s" % (TIMEOUT, maximum, asked))
    fitted = ("velnor_ini: %s: the watchdog is armed at %d s with a kick interval of %d s, not the package's 60 s and "
              "10 s (VELNOR_TIMEOUT and VELNOR_INTERVAL in a drop-in choose others)" % (why, maximum, interval))
    running = boot.text("narrow.running").split("\n")
    armed = ["active", str(maximum)] if watchdog_sysfs else running[2:4]
    checks.check("a driver whose range ends at %d s: the package's defaults arm it at %d s and %d s, the supervisor "
                 "holding it" % (maximum, maximum, interval),
                 running[0].split()[1:] == [str(maximum), str(interval)] and running[1:2] == ["holds"]
                 and running[2:4] == armed, boot.text("narrow.running"))
    delay = arming_delay(boot.text("narrow.times"))
    checks.check("... the node to the arming: %s" % ("%.2f s" % delay if delay is not None else "not measured"),
                 delay is not None and 0 <= delay <= ARMING_BOUND_SECONDS, boot.text("narrow.times"))
    checks.equal("... saying once what was chosen, and why", boot.text("narrow.journal").count(fitted), 1)
    # A restart after that run, with an administrator's 60 s: the watchdog runs
    # on. Where the kernel shows it, the step refuses and says when the board
    # resets; without sysfs it asks nothing of a watchdog that may be running
    # (asking would stop it), the driver refuses the supervisor's 60 s, and
    # the release of its descriptor is the watchdog's last ping.
    restart = boot.text("narrow-restart.journal")
    if watchdog_sysfs:
        said = ("velnor_ini: watchdog timeout '60' (60 s) is outside what the driver of /dev/watchdog0 takes (1 to %d "
                "s); not starting, and the watchdog is running: unless another process feeds it, it resets the board "
                "within %d s of its last keep-alive" % (maximum, maximum))
        told = restart.count(said) == 1 and "Open watchdog device" not in restart
    else:
        said = ("velnor_ini: /sys/class/watchdog/watchdog0 shows no timeout range, and a run of this boot armed the "
                "watchdog, which may be running still: the driver's answer to 60 s decides (a refusal resets the board "
                "one timeout of the driver's later)")
        told = restart.count(said) == 1 and "Set watchdog timeout value failed!" in restart
    checks.check("an administrator's 60 s there, at a restart after the run: the start fails, saying that the watchdog "
                 "runs on", boot.text("narrow-restart.state").split()[:1] == ["failed"] and told, restart[-800:])
    if watchdog_sysfs:
        check_reset(checks, "... and it does: reset one timeout after the last keep-alive",
                    boot.seconds_since("narrow-restarted"), maximum)
    else:
        failed = boot.marks.get("narrow-restart-failed", 0) - boot.marks.get("narrow-restarted", 0)
        reset = boot.seconds_since("narrow-restarted")
        checks.check("... and it does: reset one timeout after the refused supervisor let go (%s s after the last "
                     "keep-alive, the supervisor failed %.1f s after it)" % ("%.1f" % reset if reset else "never",
                                                                             failed),
                     reset is not None and maximum - 0.5 <= reset <= failed + maximum + 2.0 + 0.1 * maximum,
                     repr(boot.events_after("narrow-restarted")[:3]))
    refusal = ("velnor_ini: watchdog timeout '60' (60 s) is outside what the driver of /dev/watchdog0 takes (1 to %d "
               "s); not starting, and the kernel shows the watchdog inactive: no process has armed it" % maximum
               if watchdog_sysfs else
               "velnor_ini: the driver of /dev/watchdog0 refuses a timeout of 60 s %s; not starting, and the check "
               "released the device with the magic character: the watchdog is stopped, unless its driver cannot stop "
               "it (nowayout), when it resets the board one timeout later" % asked)
    for number in (2, 3):
        state = boot.text("narrow-refused-%d.state" % number).split("\n")
        watched = boot.marks.get("narrow-watched-%d" % number, 0) - boot.marks.get("narrow-refused-%d" % number, 0)
        resets = [(when, event) for when, event, _ in boot.events_after("narrow-refused-%d" % number)
                  if when <= watched and event in ("RESET", "WATCHDOG")]
        checks.check("... at the next boots, boot %d: refused, nothing armed, no reset in %.0f s"
                     % (number - 1, watched),
                     state[:2] == ["failed", "does-not-hold"] and (not watchdog_sysfs or state[2:3] == ["inactive"])
                     and watched >= 2 * maximum and not resets, boot.text("narrow-refused-%d.state" % number) + repr(resets))
        checks.equal("... with the one line that says why", boot.text("narrow-refused-%d.journal" % number).count(refusal), 1)
    # A driver that cannot set a timeout (no WDIOF_SETTIMEOUT), holding 30 s:
    # the supervisor is started at it, the driver refuses to set it, and the
    # supervisor feeds at the one it holds instead of ending (which reset the
    # board 30 s after every start).
    fixed = boot.text("narrow-fixed.running").split("\n")
    journal = boot.text("narrow-fixed.journal")
    lines = fixed[3].split() if len(fixed) > 3 else []
    watched = boot.marks.get("narrow-fixed-watched", 0) - boot.marks.get("narrow-fixed", 0)
    resets = [(when, event) for when, event, _ in boot.events_after("narrow-fixed")
              if when <= watched and event in ("RESET", "WATCHDOG")]
    checks.check("a driver that cannot set a timeout, holding 30 s: the package's defaults start the supervisor at "
                 "30 s and 10 s, which feeds it at the one it holds, no reset in %.0f s" % watched,
                 fixed[0].split()[1:] == ["30", "10"] and fixed[1:3] == ["holds", "active"] and len(lines) == 2
                 and int(lines[1]) - int(lines[0]) >= 3 and watched >= 35 and not resets,
                 boot.text("narrow-fixed.running") + repr(resets))
    checks.check("... saying so in one line", journal.count("Watchdog timeout cannot be set: kept at the driver's 30 s, "
                                                            "kicked every 10 s") == 1
                 and "Set watchdog timeout value failed" not in journal, journal[-800:])
