"""The shutdown walk's check on the host: what its boards' boots must have sent back."""

from deployment_payload import DROPIN_INTERVAL, DROPIN_TIMEOUT, SLOW_STOP_SECONDS
from walk_checks import HALT_WATCH_SECONDS, check_counts_on, check_reset, check_stays_down, fed_state, reboot_after


# ext4's default: how often the journal commits, and with it a file's new size.
COMMIT_INTERVAL = 5


def check(boot, checks, run):
    checks.equal("... enabled with a drop-in of %d s and %d s, fed" % (DROPIN_TIMEOUT, DROPIN_INTERVAL),
                 boot.text("shutdown.running").split(), fed_state(DROPIN_TIMEOUT))
    check_counts_on(boot.text("shutdown.stop-on-reboot"), checks)
    check_reset(checks, "a kernel hung right after a keep-alive: the 6300ESB resets the board one timeout later",
                boot.seconds_since("hung"), DROPIN_TIMEOUT)
    hung_at = boot.marks.get("hung")
    reset_at = [when for when in boot.reboot_times if hung_at is not None and when > hung_at][:1]
    # The console's line discipline ends each line with CR LF.
    seen = [line.decode(errors="replace").replace("\r\n", "\n") for when, line in boot.output_lines
            if hung_at is not None and reset_at and when <= reset_at[0] and line.startswith(b"alivei(")]
    kept = boot.text("hang.log")
    lost = 0
    while lost < len(seen) and seen[len(seen) - 1 - lost] not in kept:
        lost += 1
    # The lines of the last commit interval may be lost: the one written just
    # before the hang, and the one an interval before it, whose commit is due
    # as the kernel hangs and comes later on a loaded host. Without the sync
    # after each line, the kernel's writeback would lose half a minute of them.
    losable = COMMIT_INTERVAL // DROPIN_INTERVAL + 1
    checks.check("... and the heartbeat log kept all but %d of the %d lines written before the hang (%d may be lost)"
                 % (lost, len(seen), losable), bool(seen) and lost <= losable, "last seen %r, log ends %r"
                 % (seen[-1:] if seen else None, kept[-120:]))
    checks.equal("after that reset the supervisor runs again, fed, at the drop-in's timeout",
                 boot.text("hang.running").split(), fed_state(DROPIN_TIMEOUT))
    rescue = boot.text("rescue.state").split()
    back = boot.marks.get("isolated-back")
    in_rescue = [(when, event) for when, event, _ in boot.events_after("isolate")
                 if back is None or when <= back - boot.marks["isolate"]]
    checks.check("systemctl isolate rescue.target for two timeouts: the supervisor runs on, feeding, no reset",
                 back is not None and rescue[:4] == fed_state(DROPIN_TIMEOUT)
                 and len(rescue) == 6 and int(rescue[5]) - int(rescue[4]) >= 2 * DROPIN_TIMEOUT // DROPIN_INTERVAL
                 and not in_rescue, repr(rescue) + repr(in_rescue))
    events, reset, barked, releases = reboot_after(boot, "slow-reboot")
    checks.check("a reboot behind a service %d s slow to stop: no watchdog reset, the reboot %s s after the command"
                 % (SLOW_STOP_SECONDS, "%.1f" % reset[0] if reset else "never"),
                 bool(reset) and not barked and reset[0] >= SLOW_STOP_SECONDS, repr(events[:4]))
    fed = releases[0] - boot.marks["slow-reboot"] if releases else None
    checks.check("... the supervisor fed it until %s s after the command, systemd held it %s s later"
                 % ("%.1f" % fed if fed is not None else "?",
                    "%.1f" % (releases[1] - releases[0]) if len(releases) >= 2 else "?"),
                 fed is not None and fed >= SLOW_STOP_SECONDS and len(releases) >= 2, repr(releases))
    checks.equal("after it the supervisor runs again", boot.text("slow-reboot.running").split(),
                 fed_state(DROPIN_TIMEOUT))
    # systemctl reboot --force: the supervisor, spared by the last kill, holds
    # its log open while systemd-shutdown remounts / read-only. What that
    # leaves at the next mount, as the kernel tells it, is the figure.
    events, reset, barked, _ = reboot_after(boot, "forced-reboot")

    def next_mount(name):
        mount = boot.text(name)
        recovered = "recovery complete" in mount or "orphan" in mount
        return "replayed its journal (not cleanly unmounted)" if recovered else "found it clean"

    checks.check("systemctl reboot --force with the supervisor feeding: rebooted %s s after the command, no "
                 "watchdog reset; the next mount of / %s (after the normal reboot before: %s)" % (
                     "%.1f" % reset[0] if reset else "never", next_mount("forced-reboot.mount"),
                     next_mount("slow-reboot.mount")),
                 bool(reset) and not barked, repr(events[:4]) + boot.text("forced-reboot.mount")[-400:])
    log = boot.text("forced-reboot.log").split("\n")
    checks.check("... and the heartbeat log kept every line up to the last one fed before the command",
                 len(log) > 2 and log[0] != "" and log[0] in log[1:], repr(log[:1]) + repr(log[-3:]))
    check_stays_down(boot, checks, "halt", HALT_WATCH_SECONDS, "systemctl halt, the watchdog released")
