"""The read-only-log walk's check on the host: what its boards' boots must have sent back."""

from walk_checks import TIMEOUT, alive_entries, fed_state


def check(boot, checks, run):
    for case, shown in (("read-only", "a read-only /var/log"), ("broken", "a file in place of the log's directory")):
        writable = boot.text("log-%s.writable" % case).strip().splitlines()
        state = boot.text("log-%s.state" % case).split()
        lines = alive_entries(boot.text("log-%s.journal.json" % case), "Temperaturas:")
        journal = boot.text("log-%s.journal" % case)
        checks.check("%s: nothing can be written there" % shown, bool(writable) and writable[-1] != "0",
                     boot.text("log-%s.writable" % case))
        checks.check("... systemctl restart arms the watchdog, and the supervisor feeds on without its log (%d alive "
                     "lines in the journal)" % len(lines),
                     boot.text("log-%s.status" % case).strip() == "0" and state[:4] == fed_state(TIMEOUT)
                     and len(state) == 6 and state[4] == state[5] and len(lines) >= 2, repr(state) + journal[-300:])
        checks.check("... having said so: the log-open message in its journal",
                 "Error! opening watchog.log file" in journal and "LOGS_DIRECTORY" not in journal, journal[-600:])
    back = boot.text("log-back.lines").split()
    checks.check("the log's directory restored: the next start's supervisor writes its log again",
                 len(back) == 2 and int(back[1]) > int(back[0]), repr(back))
