#!/usr/bin/env python3
"""The package's units as systemd loads them, on the host, without a board:
installed from the build into a root of their own beside this machine's
systemd units, checked by systemd-analyze verify, read back from the dump
that systemd's own loader makes of them, and their presets applied as an
image's first boot applies them (with Debian's 90-systemd.preset, which
enables what it does not name). What it holds them to is what the
supervisor's start depends on: its order after nothing of the local file
systems, no step after the exec, its place at a shutdown and a soft reboot,
its steps' privileges, and no unit enabled by a preset."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))
from checks import Checks  # noqa: E402
from unit_order import ALLOWED_AFTER, ALLOWED_PULLED, STOPPED_BY  # noqa: E402

UNITS = ("velnor_ini.service", "velnor_ini-after-start.service", "velnor_ini-watchdog-check.service", "velnor.service")
# Enabled or not by the administrator; the steps after the start are pulled in by the supervisor's unit.
ENABLED_BY_ADMINISTRATOR = ("velnor_ini.service", "velnor_ini-watchdog-check.service", "velnor.service")
HOST_UNITS = "/usr/lib/systemd/system"
HOST_PRESETS = "/usr/lib/systemd/system-preset"


def dump(root, unit):
    """{key: [values]} of the unit as systemd-analyze's loader dumps it, and
    {Exec key: [command lines]}."""
    output = subprocess.run(["systemd-analyze", "verify", "--root=" + root, "--man=no", unit], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, SYSTEMD_LOG_LEVEL="debug")).stdout
    block = output.split("-> Unit %s:\n" % unit, 1)[-1].split("\n\t-> Unit ", 1)[0]
    properties, commands, current = {}, {}, None
    for line in block.splitlines():
        exec_key = re.fullmatch(r"\t\t-> (Exec\w+):", line)
        if exec_key:
            current = exec_key.group(1)
            continue
        command = re.fullmatch(r"\t\t\tCommand Line: (.*)", line)
        if command and current:
            commands.setdefault(current, []).append(command.group(1))
            continue
        found = re.fullmatch(r"\t\t(\w[\w ]*): ?(.*)", line)
        if found:
            current = None
            name, value = found.groups()
            properties.setdefault(name, []).append(value.split(" (origin")[0])
    return properties, commands


def assignments(path, section, key):
    """Every value given to `key` in `section` of a unit file, in order."""
    values, current = [], None
    with open(path) as item:
        for line in item:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1]
            elif current == section and line.startswith(key + "="):
                values.append(line[len(key) + 1:])
    return values


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="the build directory to install from")
    arguments = parser.parse_args()
    if not shutil.which("systemd-analyze") or not os.path.isdir(HOST_UNITS):
        print("skip - no systemd here (systemd-analyze and %s) to load the units with" % HOST_UNITS)
        return 77
    checks = Checks()
    with tempfile.TemporaryDirectory() as root:
        shutil.copytree(HOST_UNITS, os.path.join(root, "usr", "lib", "systemd", "system"), symlinks=True)
        if os.path.isdir(HOST_PRESETS):
            shutil.copytree(HOST_PRESETS, os.path.join(root, "usr", "lib", "systemd", "system-preset"), symlinks=True)
        subprocess.run(["cmake", "--install", arguments.build], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, DESTDIR=root))
        verified = subprocess.run(["systemd-analyze", "verify", "--root=" + root, "--man=no"] + list(UNITS),
                                  capture_output=True, text=True)
        checks.equal("systemd-analyze verify: the units clean",
                     (verified.returncode, verified.stdout + verified.stderr), (0, ""))

        for unit, allowed in ALLOWED_AFTER.items():
            properties, _ = dump(root, unit)
            after = set(properties.get("After", []))
            pulled = set(properties.get("Requires", []) + properties.get("Wants", []) +
                         properties.get("Requisite", []) + properties.get("BindsTo", []))
            checks.check("%s as systemd loads it: after %s only, nothing of the local file systems"
                         % (unit, " ".join(sorted(after))),
                         bool(properties) and after <= allowed and pulled <= ALLOWED_PULLED[unit]
                         and not properties.get("RequiresMountsFor")
                         and properties.get("DefaultDependencies") == ["no"], repr(properties)[:800])

        properties, commands = dump(root, "velnor_ini.service")
        fragment = (properties.get("Fragment Path") or [""])[0]
        libexec = re.match(r"(\S+)/velnor/velnor-service ", (commands.get("ExecCondition") or [""])[0])
        service = "%s/velnor/velnor-service" % (libexec.group(1) if libexec else "?")
        conflicts, before = set(properties.get("Conflicts", [])), set(properties.get("Before", []))
        checks.check("velnor_ini.service is stopped by a reboot, a poweroff, a halt and a kexec, after every ordinary "
                     "service, and kept across a soft reboot and an isolation",
                     STOPPED_BY <= conflicts and "shutdown.target" not in conflicts
                     and {"sysinit.target", "shutdown.target"} | STOPPED_BY <= before
                     and properties.get("IgnoreOnIsolate") == ["yes"], repr((conflicts, before)))
        settings = r' "\\\$\{VELNOR_TIMEOUT\}" "\\\$\{VELNOR_INTERVAL\}"'
        checks.check("... its start: the check of the holder and the settings, which the start waits for, then the "
                     "arming step, which becomes the supervisor, and nothing after the exec that the start waits for",
                     re.fullmatch(re.escape(service) + " prepare" + settings, (commands.get("ExecCondition") or [""])[0])
                     is not None and len(commands.get("ExecCondition")) == 1
                     and len(commands.get("ExecStart", [])) == 1
                     and re.fullmatch(re.escape(service) + " arm" + settings + r" \S+/velnor_ini", commands["ExecStart"][0])
                     is not None
                     and not commands.get("ExecStartPre") and not commands.get("ExecStartPost")
                     and properties.get("Type") == ["exec"], repr(commands))
        checks.check("... the release at its stop", commands.get("ExecStopPost") == [service + " release"],
                     repr(commands))
        checks.check("... the steps after its start, a unit that it wants and that nothing waits for",
                     "velnor_ini-after-start.service" in properties.get("Wants", [])
                     and "velnor_ini-after-start.service" not in properties.get("Before", []), repr(properties)[:600])
        after_start, after_commands = dump(root, "velnor_ini-after-start.service")
        checks.check("velnor_ini-after-start.service: one step, once the supervisor's start is done, before nothing "
                     "but a shutdown",
                     after_start.get("Type") == ["oneshot"]
                     and after_commands.get("ExecStart") == [service + " after-start"]
                     and "velnor_ini.service" in after_start.get("After", [])
                     and set(after_start.get("Before", [])) <= {"shutdown.target"},
                     repr((after_start.get("Type"), after_start.get("Before"), after_commands)))
        # The dump shows no prefix of a command: the unit file's own lines do.
        checks.equal("... the holder's check and the release run with the system's privileges, the release never "
                     "failing the stop",
                     (assignments(fragment, "Service", "ExecCondition")[:1] and
                      assignments(fragment, "Service", "ExecCondition")[0][:1],
                      assignments(fragment, "Service", "ExecStopPost")[:1] and
                      assignments(fragment, "Service", "ExecStopPost")[0][:2]), ("+", "-+"))
        checks.check("... its journal lines are velnor_ini's, its choice comes in its arguments (no file of its own)",
                     assignments(fragment, "Service", "SyslogIdentifier") == ["velnor_ini"]
                     and not properties.get("EnvironmentFile") and not assignments(fragment, "Service",
                                                                                   "RuntimeDirectory"),
                     fragment)
        named = set(re.findall(r"\$\{(\w+)\}", " ".join(line for lines in commands.values() for line in lines)))
        given = {assignment.split("=", 1)[0] for values in properties.get("Environment", []) for assignment in
                 values.split()}
        checks.check("... every variable its command lines name is set in the unit (%s), which systemd 254 on "
                     "would warn of at every start" % " ".join(sorted(named)),
                     bool(named) and named <= given, repr(properties.get("Environment")))
        checks.check("... no protection that a kernel can make fail the start, and no restart",
                     properties.get("PrivateTmp") == ["no"] and properties.get("PrivateUsers") == ["no"]
                     and properties.get("Restart") == ["no"] and properties.get("OOMScoreAdjust") == ["-1000"]
                     and properties.get("CapabilityBoundingSet") == [""], repr(properties)[:600])
        for program in (service, re.sub(r".*\s", "", commands.get("ExecStart", [""])[0])):
            checks.check("... %s is installed and executable" % program,
                         os.access(os.path.join(root, program.lstrip("/")), os.X_OK), program)
        hook = os.path.join(root, "usr", "lib", "systemd", "system-shutdown", "velnor")
        checks.check("systemd-shutdown's last step at a halt or a poweroff is the same program",
                     os.path.islink(hook) and os.path.realpath(hook) == os.path.realpath(
                         os.path.join(root, service.lstrip("/"))), hook)

        preset = subprocess.run(["systemctl", "--root=" + root, "preset-all"], capture_output=True, text=True)
        enabled = subprocess.run(["systemctl", "--root=" + root, "is-enabled"] + list(UNITS), capture_output=True,
                                 text=True)
        checks.equal("systemctl preset-all, as an image's first boot runs it, leaves the package's units disabled",
                     (preset.returncode, enabled.stdout.split()),
                     (0, ["disabled" if unit in ENABLED_BY_ADMINISTRATOR else "static" for unit in UNITS]))
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
