#!/usr/bin/env python3
"""The programs against a real ARM kernel's watchdog driver.

Boots Debian's own arm64 kernel in a whole emulated machine (qemu-system-aarch64,
-M virt, TCG) with the software watchdog (softdog) as /dev/watchdog0, runs the
static aarch64 programs there and checks what they do against the driver,
including the reset of the machine once the watchdog is no longer fed.

The kernel and a static busybox come from Debian's arm64 packages, fetched into
a private directory with the machine's own package sources; the machine's apt
configuration is not changed. The programs' output comes back over virtio
consoles, apart from the kernel's serial console, so the checks see exact bytes.
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import threading
import time

NOMINAL_SENSORS = "Temperaturas:45.0,44.5,43.2,41.0,-0.0,46.0,VIN:1.234W CPU:0.567W GPU:0.000W \r\n"
BOOT_LIMIT_SECONDS = 300
SOFTDOG_OPTIONS = 0x8180

FLAG_TEXTS = {
    0x01: " Reset due to CPU overheat \r\n",
    0x02: " Fan failed \r\n",
    0x04: " External relay 1 \r\n",
    0x08: " External relay 2 \r\n",
    0x10: " Power bad/power fault \r\n",
    0x20: " Card previously reset the CPU \r\n",
    0x40: " Power over voltage \r\n",
    0x80: " Set timeout (in seconds) \r\n",
}


def capability_report(options):
    """The report line the supervisor must print for a driver's options word."""
    text = FLAG_TEXTS.get(options & 0xFF)
    if text is None:
        signed = options - (1 << 32) if options & 0x80000000 else options
        text = "Code: %d \r\n" % signed
    return "Last error ?" + text


# ---- Debian's arm64 packages -------------------------------------------------


def apt_options(root):
    return [
        "-o", "Dir::State=" + os.path.join(root, "state"),
        "-o", "Dir::State::status=" + os.path.join(root, "status"),
        "-o", "Dir::Cache=" + os.path.join(root, "cache"),
        "-o", "Dir::Etc::SourceList=/dev/null",
        "-o", "Dir::Etc::SourceParts=/etc/apt/sources.list.d",
        "-o", "Dir::Etc::Parts=" + os.path.join(root, "apt.conf.d"),
        "-o", "APT::Architecture=arm64",
        "-o", "APT::Architectures::=arm64",
        "-o", "APT::Sandbox::User=" + ("root" if os.geteuid() == 0 else os.environ.get("USER", "nobody")),
        "-o", "Debug::NoLocking=1",
    ]


def fetch_packages(work):
    """Downloads and unpacks the arm64 kernel and busybox; returns the unpacked tree."""
    root = os.path.join(work, "apt")
    for sub in ("state/lists/partial", "cache/archives/partial", "apt.conf.d"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    open(os.path.join(root, "status"), "a").close()
    options = apt_options(root)
    subprocess.run(["apt-get", "-qq"] + options + ["update"], check=True)
    # The meta package names the current kernel, whose ABI number changes with updates.
    depends = subprocess.run(["apt-cache"] + options + ["depends", "linux-image-arm64"],
                             check=True, capture_output=True, text=True).stdout
    match = re.search(r"Depends: (linux-image-[0-9][^\s]*-arm64)\b", depends)
    if not match:
        raise RuntimeError("cannot resolve linux-image-arm64: " + depends)
    debs = os.path.join(work, "debs")
    shutil.rmtree(debs, ignore_errors=True)
    os.makedirs(debs)
    subprocess.run(["apt-get", "-qq"] + options + ["download", match.group(1), "busybox-static"],
                   check=True, cwd=debs)
    tree = os.path.join(work, "unpacked")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    for name in sorted(os.listdir(debs)):
        subprocess.run(["dpkg-deb", "-x", os.path.join(debs, name), tree], check=True)
    return tree


def find_kernel(tree):
    boot = os.path.join(tree, "boot")
    images = [name for name in os.listdir(boot) if name.startswith("vmlinuz-")]
    if len(images) != 1:
        raise RuntimeError("expected one kernel image, found %s" % images)
    return os.path.join(boot, images[0])


def module_dependencies(path):
    """The modules a .ko names in its modinfo 'depends=' entry."""
    with open(path, "rb") as module:
        data = module.read()
    match = re.search(rb"(?:^|\0)depends=([^\0]*)\0", data)
    if not match or not match.group(1):
        return []
    return match.group(1).decode().split(",")


def modules_in_load_order(tree, wanted):
    """Paths of the wanted modules and all they depend on, dependencies first."""
    available = {}
    for directory, _, files in os.walk(os.path.join(tree, "lib", "modules")):
        for name in files:
            if name.endswith(".ko"):
                available[name[:-3].replace("-", "_")] = os.path.join(directory, name)
    ordered = []

    def visit(name):
        key = name.replace("-", "_")
        if key not in available:
            raise RuntimeError("module %s is not in the kernel package" % name)
        if available[key] in ordered:
            return
        for dependency in module_dependencies(available[key]):
            visit(dependency)
        ordered.append(available[key])

    for name in wanted:
        visit(name)
    return ordered


# ---- the initramfs -----------------------------------------------------------


class Cpio:
    """A newc cpio archive, as the kernel unpacks it into its initial root."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1

    def _entry(self, name, mode, body=b""):
        encoded = name.encode() + b"\0"
        header = "070701" + "".join("%08X" % value for value in (
            self.inode, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(encoded), 0))
        self.inode += 1
        self.data += header.encode() + encoded
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, body, executable=False):
        self._entry(name, stat.S_IFREG | (0o755 if executable else 0o644), body)

    def tree(self, source, target):
        self.directory(target)
        for directory, subdirectories, files in os.walk(source):
            relative = os.path.relpath(directory, source)
            base = target if relative == "." else target + "/" + relative
            for name in sorted(subdirectories):
                self.directory(base + "/" + name)
            for name in sorted(files):
                with open(os.path.join(directory, name), "rb") as item:
                    self.file(base + "/" + name, item.read())

    def finish(self):
        self._entry("TRAILER!!!", 0)
        self.data += b"\0" * (-len(self.data) % 512)
        return bytes(self.data)


INIT_COMMON = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in /modules/*.ko; do insmod "$module" || echo "@@mark insmod-failed $module" > /dev/console; done
insmod /softdog.ko $SOFTDOG_PARAMETERS || echo "@@mark softdog-failed" > /dev/console
for node in /dev/hvc0 /dev/hvc1 /dev/watchdog0; do
    tries=0
    while [ ! -e "$node" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
done
# Held open for the whole boot: the console's settings last only while it is open.
exec 3<>/dev/hvc0 4<>/dev/hvc1
stty -F /dev/hvc0 raw -echo
stty -F /dev/hvc1 raw -echo
# The driver's own view, kept apart from the fixture mounts below.
mkdir -p /realsys /results
mount -t sysfs sys /realsys
WATCHDOG=/realsys/class/watchdog/watchdog0
# The sensor fixture, over the directories of the real sysfs paths.
if [ -d /sys/devices/virtual/thermal ]; then
    mount -t tmpfs fixture /sys/devices/virtual/thermal
    cp -a /fixture/devices/virtual/thermal/. /sys/devices/virtual/thermal/
else
    mount -t tmpfs fixture /sys/devices/virtual
    cp -a /fixture/devices/virtual/. /sys/devices/virtual/
fi
if [ -d /sys/bus/i2c/drivers ]; then
    mount -t tmpfs fixture /sys/bus/i2c/drivers
    cp -a /fixture/bus/i2c/drivers/. /sys/bus/i2c/drivers/
else
    mount -t tmpfs fixture /sys/bus
    cp -a /fixture/bus/. /sys/bus/
fi
export HOSTNAME=qemu-board
cd /results

log_lines() { if [ -f /results/watchdog.log ]; then wc -l < /results/watchdog.log; else echo 0; fi; }
wait_for_log_lines() {
    tries=0
    while [ "$(log_lines)" -lt "$1" ] && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
}
send_results() {
    for name in "$@"; do
        printf '@@file %s %s\n' "$name" "$(wc -c < "/results/$name")" > /dev/hvc1
        cat "/results/$name" > /dev/hvc1
    done
    printf '@@end\n' > /dev/hvc1
}
"""

SCENARIOS = {
    # Arming against the driver, the cycle, the kick tool while the supervisor
    # holds the device, a refused timeout, and the reset once the supervisor dies.
    "supervisor": ("", r"""
cat $WATCHDOG/identity > /results/identity
/velnor/velnor_ini abc 1 > /results/refused.out 2> /results/refused.err
echo $? > /results/refused.status
MYHOME=/results /velnor/velnor_ini 7 1 > /dev/hvc0 2> /results/supervisor.err &
supervisor=$!
wait_for_log_lines 2
cat $WATCHDOG/timeout > /results/timeout
/velnor/dornik > /results/kick.out 2> /results/kick.err
echo $? > /results/kick.status
wait_for_log_lines 4
cp /results/watchdog.log /results/log
send_results identity refused.out refused.err refused.status timeout kick.out kick.err kick.status log supervisor.err
kill -KILL $supervisor
echo "@@mark fed-no-more" > /dev/console
sleep 600
"""),
    # The kick tool alone on an idle watchdog: opening starts it, nothing stops it.
    "kick": ("soft_margin=5", r"""
cat $WATCHDOG/state > /results/state.before
/velnor/dornik > /results/kick.out 2> /results/kick.err
status=$?
echo "@@mark fed-no-more" > /dev/console
echo $status > /results/kick.status
cat $WATCHDOG/state > /results/state.after
cat $WATCHDOG/timeout > /results/timeout
send_results state.before kick.out kick.err kick.status state.after timeout
sleep 600
"""),
}


def build_initramfs(path, busybox, modules, softdog, programs, fixture, scenario):
    parameters, body = SCENARIOS[scenario]
    archive = Cpio()
    for directory in ("bin", "dev", "proc", "sys", "modules", "velnor", "tmp"):
        archive.directory(directory)
    with open(busybox, "rb") as item:
        archive.file("bin/busybox", item.read(), executable=True)
    for module in modules:
        with open(module, "rb") as item:
            archive.file("modules/" + os.path.basename(module), item.read())
    with open(softdog, "rb") as item:
        archive.file("softdog.ko", item.read())
    for program in programs:
        with open(program, "rb") as item:
            archive.file("velnor/" + os.path.basename(program), item.read(), executable=True)
    archive.tree(fixture, "fixture")
    init = INIT_COMMON.replace("$SOFTDOG_PARAMETERS", parameters) + body
    archive.file("init", init.encode(), executable=True)
    with open(path, "wb") as out:
        out.write(archive.finish())


# ---- one boot ----------------------------------------------------------------


class Boot:
    """One run of the emulated machine, from power-on to its reset."""

    def __init__(self, work, scenario, kernel, initramfs):
        self.directory = os.path.join(work, "boot-" + scenario)
        shutil.rmtree(self.directory, ignore_errors=True)
        os.makedirs(self.directory)
        self.kernel = kernel
        self.initramfs = initramfs
        self.console = []  # (seconds since power-on, line)
        self.marks = {}

    def run(self):
        out = os.path.join(self.directory, "hvc0")
        results = os.path.join(self.directory, "hvc1")
        command = [
            "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-smp", "1", "-m", "512",
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-nic", "none", "-no-reboot",
            "-kernel", self.kernel, "-initrd", self.initramfs,
            "-append", "console=ttyAMA0 loglevel=4 panic=-1 rdinit=/init",
            "-device", "virtio-serial-device",
            "-chardev", "file,id=out,path=" + out, "-device", "virtconsole,chardev=out",
            "-chardev", "file,id=results,path=" + results, "-device", "virtconsole,chardev=results",
        ]
        started = time.monotonic()
        machine = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)

        def read_console():
            for raw in machine.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                now = time.monotonic() - started
                self.console.append((now, line))
                found = re.search(r"@@mark (\S+)", line)
                if found:
                    self.marks.setdefault(found.group(1), now)

        reader = threading.Thread(target=read_console, daemon=True)
        reader.start()
        try:
            machine.wait(timeout=BOOT_LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            machine.kill()
            machine.wait()
        self.ended = time.monotonic() - started
        reader.join(timeout=5)
        with open(os.path.join(self.directory, "console.log"), "w") as log:
            log.write("\n".join("%8.3f %s" % entry for entry in self.console) + "\n")
        with open(out, "rb") as item:
            self.output = item.read()
        with open(results, "rb") as item:
            self.results = parse_results(item.read())

    def reset_delay(self):
        """Seconds from the last feeding of the watchdog to the machine's reset."""
        if "fed-no-more" not in self.marks:
            return None
        return self.ended - self.marks["fed-no-more"]


def parse_results(data):
    files = {}
    position = 0
    while True:
        end = data.find(b"\n", position)
        if end < 0:
            break
        header = data[position:end].decode(errors="replace")
        position = end + 1
        if header == "@@end":
            break
        match = re.match(r"@@file (\S+) (\d+)$", header)
        if not match:
            break
        size = int(match.group(2))
        files[match.group(1)] = data[position:position + size]
        position += size
    return files


# ---- the checks --------------------------------------------------------------


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print("ok - " + name)
        else:
            self.failed += 1
            print("FAIL - " + name + (": " + detail if detail else ""))

    def equal(self, name, actual, expected):
        self.check(name, actual == expected, "got %r, expected %r" % (actual, expected))


def text(results, name):
    return results.get(name, b"<missing>").decode(errors="replace")


def delay_text(delay):
    return "no reset seen" if delay is None else "%.2f" % delay


def check_supervisor_boot(boot, checks, timeout):
    r = boot.results
    checks.check("supervisor boot: results came back", "log" in r, "console log: " + boot.directory)
    checks.equal("a refused timeout: status", text(r, "refused.status").strip(), "255")
    checks.equal("a refused timeout: message", text(r, "refused.err"), "Set watchdog timeout value failed!\r\n")
    checks.equal("a refused timeout: nothing on standard output", text(r, "refused.out"), "")
    checks.equal("the driver's timeout is the one asked for", text(r, "timeout").strip(), str(timeout))

    # softdog's options word: WDIOF_SETTIMEOUT | WDIOF_MAGICCLOSE | WDIOF_KEEPALIVEPING.
    checks.equal("the device is the software watchdog", text(r, "identity").strip(), "Software Watchdog")
    options = SOFTDOG_OPTIONS
    output = boot.output.decode(errors="replace")
    arming = "Initial Watchdog timeout value: %d\r\n" % timeout + capability_report(options)
    checks.equal("arming report: the driver's timeout and options", output[:len(arming)], arming)
    lines = [line + "\r\n" for line in output[len(arming):].split("\r\n")[:-1]]
    pattern = re.compile(r"alive\(qemu-board\): (\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  " + re.escape(NOMINAL_SENSORS) + "$")
    stamps = [pattern.match(line) for line in lines]
    checks.check("alive lines carry the fixture's values", len(lines) >= 4 and all(stamps), repr(lines[:6]))
    log = text(r, "log").split("\n")[:-1]
    expected_log = ["alivei(qemu-board): %s " % match.group(1) for match in stamps[:len(log)] if match]
    checks.check("the heartbeat log has one line per alive line, same stamps",
                 len(log) >= 4 and log == expected_log, "log %r, alive stamps %r" % (log, expected_log))
    checks.equal("the kick tool cannot open a held device: status", text(r, "kick.status").strip(), "255")
    checks.equal("the kick tool cannot open a held device: message", text(r, "kick.err"),
                 "Open watchdog device failed!\r\n")
    checks.equal("the supervisor wrote nothing to standard error", text(r, "supervisor.err"), "")
    delay = boot.reset_delay()
    # The last keep-alive came up to one interval (1 s) before the kill.
    checks.check("the machine resets one timeout after the supervisor dies (%s s)" % delay_text(delay),
                 delay is not None and timeout - 1.5 <= delay <= timeout + 3.0, "delay %s s" % delay)


def check_kick_boot(boot, checks, timeout):
    r = boot.results
    checks.check("kick boot: results came back", "state.after" in r, "console log: " + boot.directory)
    checks.equal("the watchdog is idle before the kick", text(r, "state.before").strip(), "inactive")
    checks.equal("the kick tool succeeds: status", text(r, "kick.status").strip(), "0")
    checks.equal("the kick tool succeeds: silently", text(r, "kick.err") + text(r, "kick.out"), "")
    checks.equal("the kick leaves the watchdog running", text(r, "state.after").strip(), "active")
    delay = boot.reset_delay()
    checks.check("the machine resets one timeout after the kick (%s s)" % delay_text(delay),
                 delay is not None and timeout - 0.5 <= delay <= timeout + 3.0, "delay %s s" % delay)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="directory of the aarch64 build")
    parser.add_argument("--fixture", required=True, help="the nominal board's sensor files")
    parser.add_argument("--work", required=True, help="a directory for packages, images and logs")
    arguments = parser.parse_args()

    work = os.path.abspath(arguments.work)
    os.makedirs(work, exist_ok=True)
    tree = fetch_packages(work)
    kernel = find_kernel(tree)
    modules = modules_in_load_order(tree, ["virtio_mmio", "virtio_console"])
    softdog = modules_in_load_order(tree, ["softdog"])
    busybox = os.path.join(tree, "bin", "busybox")
    build = os.path.abspath(arguments.programs)
    programs = [os.path.join(build, part) for part in
                ("supervisor/velnor_ini", "heartbeat/velnor", "kick/dornik")]

    checks = Checks()
    boots = {}
    for scenario in ("supervisor", "kick"):
        initramfs = os.path.join(work, "initramfs-%s.cpio" % scenario)
        build_initramfs(initramfs, busybox, modules + softdog[:-1], softdog[-1], programs,
                        os.path.abspath(arguments.fixture), scenario)
        boot = Boot(work, scenario, kernel, initramfs)
        boot.run()
        print("# boot %s: %.1f s, console log in %s" % (scenario, boot.ended, boot.directory))
        boots[scenario] = boot
    check_supervisor_boot(boots["supervisor"], checks, timeout=7)
    check_kick_boot(boots["kick"], checks, timeout=5)
    print("%d passed, %d failed" % (checks.passed, checks.failed))
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
