"""The narrow-range walk's check on the host: what its boards' boots must have sent back."""

from deployment_payload import NARROW_MAXIMUM
from unit_lines import ASKED, fitted, inactive_after, left_running_after, line, outside, refused, running_after
from walk_checks import ARMING_BOUND_SECONDS, TIMEOUT, check_reset, start_times


def arming_delay(times_text):
    """Seconds from the watchdog's node to the supervisor's arming."""
    times = start_times(times_text)
    return times[2] - times[0] if times else None


def check(boot, checks, run):
    # The board kernel has no watchdog sysfs: the arming step asks the driver itself.
    watchdog_sysfs = run.board.watchdog_sysfs
    maximum, interval = NARROW_MAXIMUM, NARROW_MAXIMUM // 2
    why = ("the driver of /dev/watchdog0 takes at most %d s" % maximum if watchdog_sysfs else
           "the driver of /dev/watchdog0 refuses %d s and holds %d s %s" % (TIMEOUT, maximum, ASKED))
    chosen = fitted(why, maximum, interval)
    running = boot.text("narrow.running").split("\n")
    armed = ["active", str(maximum)] if watchdog_sysfs else running[2:4]
    checks.check("a driver whose range ends at %d s: the package's defaults arm it at %d s and %d s, the supervisor "
                 "holding it" % (maximum, maximum, interval),
                 running[0].split()[1:] == [str(maximum), str(interval)] and running[1:2] == ["holds"]
                 and running[2:4] == armed, boot.text("narrow.running"))
    delay = arming_delay(boot.text("narrow.times"))
    checks.check("... the node to the arming: %s" % ("%.2f s" % delay if delay is not None else "not measured"),
                 delay is not None and 0 <= delay <= ARMING_BOUND_SECONDS, boot.text("narrow.times"))
    checks.equal("... saying once what was chosen, and why", boot.text("narrow.journal").count(chosen), 1)
    # A restart after that run, with an administrator's 60 s: the watchdog runs
    # on. Where the kernel shows it, the check refuses and says when the board
    # resets; without sysfs it asks the driver, which refuses, and the question
    # leaves the watchdog running: the board resets one timeout after it.
    restart = boot.text("narrow-restart.journal")
    if watchdog_sysfs:
        said = refused(outside(60, 60, 1, maximum), running_after(maximum))
    else:
        said = refused(line("refuses_timeout", 60, ASKED), left_running_after(maximum))
    told = restart.count(said) == 1 and "Open watchdog device" not in restart and "Set watchdog" not in restart
    checks.check("an administrator's 60 s there, at a restart after the run: the start fails, and systemctl restart "
                 "with it (status %s), saying that the watchdog runs on" % boot.text("narrow-restart.status").strip(),
                 boot.text("narrow-restart.state").split()[:1] == ["failed"] and told
                 and boot.text("narrow-restart.status").strip() not in ("", "0"), restart[-800:])
    if watchdog_sysfs:
        check_reset(checks, "... and it does: reset one timeout after the last keep-alive",
                    boot.seconds_since("narrow-restarted"), maximum)
    else:
        failed = boot.marks.get("narrow-restart-failed", 0) - boot.marks.get("narrow-restarted", 0)
        reset = boot.seconds_since("narrow-restarted")
        checks.check("... and it does: reset one timeout after the check asked the driver (%s s after the last "
                     "keep-alive, the start failed %.1f s after it)" % ("%.1f" % reset if reset else "never", failed),
                     reset is not None and maximum - 0.5 <= reset <= failed + maximum + 2.0 + 0.1 * maximum,
                     repr(boot.events_after("narrow-restarted")[:3]))
        again = boot.text("narrow-after-refusal.running").split("\n")
        checks.check("... the setting taken back, the next boot arms the package's defaults again",
                     again[0].split()[1:] == [str(maximum), str(interval)] and again[1:2] == ["holds"],
                     boot.text("narrow-after-refusal.running"))
    if watchdog_sysfs:
        refusal = refused(outside(60, 60, 1, maximum), inactive_after(run.board.open_timeout or 0))
        for number in (2, 3):
            state = boot.text("narrow-refused-%d.state" % number).split("\n")
            watched = boot.marks.get("narrow-watched-%d" % number, 0) - boot.marks.get("narrow-refused-%d" % number, 0)
            resets = [(when, event) for when, event, _ in boot.events_after("narrow-refused-%d" % number)
                      if when <= watched and event in ("RESET", "WATCHDOG")]
            checks.check("... at the next boots, boot %d: refused, nothing armed, no reset in %.0f s"
                         % (number - 1, watched),
                         state[:3] == ["failed", "does-not-hold", "inactive"] and watched >= 2 * maximum and not resets,
                         boot.text("narrow-refused-%d.state" % number) + repr(resets))
            checks.equal("... with the one line that says why",
                         boot.text("narrow-refused-%d.journal" % number).count(refusal), 1)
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
    checks.check("... saying so in one line", journal.count(line("kept_held_timeout", 30, 10)) == 1
                 and "Set watchdog timeout value failed" not in journal, journal[-800:])
