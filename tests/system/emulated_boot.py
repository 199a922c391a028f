"""One boot of qemu-system-aarch64, timed from the host: its consoles, marks,
result files and qemu's events, across the resets it comes back from.
"""

import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time

import checks


BOOT_LIMIT_SECONDS = 300

# The causes that qemu gives for a reset of the machine (a guest's, the
# watchdog's, or one asked for on its monitor).
RESET_CAUSES = ("guest-reset", "host-qmp-system-reset")


def host_cpus():
    """The CPUs this process may run on (fewer than the machine's under taskset or a cgroup's set)."""
    return len(os.sched_getaffinity(0))


class Boot:
    """One run of the emulated machine, from power-on to its reset.

    The kernel's serial console is read line by line and each "@@mark NAME" it
    carries is timed on the host. The first virtio console (the programs'
    output) is a file polled from the host, so each line has its arrival time
    too; the second carries result files ("@@file NAME SIZE", then the bytes).
    A frozen machine prints nothing, so every wait here is bounded by the host's
    clock: `hold` = (mark, seconds) powers the machine off that long after the
    mark if it has not reset by itself.
    """

    POLL_SECONDS = 0.02

    def __init__(self, work, name, kernel, initramfs, smp=1, kernel_arguments="panic=-1", qemu_extra=(),
                 hold=None, memory=512, limit=BOOT_LIMIT_SECONDS, reboots=None, disk=None, on_mark=None):
        self.name = name
        self.directory = os.path.join(work, "boot-" + name)
        shutil.rmtree(self.directory, ignore_errors=True)
        os.makedirs(self.directory)
        self.kernel = kernel
        self.initramfs = initramfs
        self.smp = smp
        self.kernel_arguments = kernel_arguments
        self.qemu_extra = list(qemu_extra)
        self.hold = hold
        self.memory = memory
        self.limit = limit
        # `disk`: a raw image that the machine boots from through an overlay of
        # its own, so that the image stays as it is and the machine's writes
        # last across its reboots.
        self.disk = disk
        self.console = []  # (seconds since power-on, line)
        self.marks = {}
        self.output_lines = []  # (seconds since power-on, line bytes with their end)
        self.reset_by_itself = False
        self.ended = None
        # With `reboots` set, qemu's events are followed, and the first
        # `reboots` resets restart the machine, as a board's do, its disk
        # kept; the next one ends the run. Unset, any reset ends it.
        self.reboots = reboots
        self.reboot_times = []  # seconds since power-on
        self.events = []  # (seconds since power-on, qemu's event ("RESET", "WATCHDOG", "SHUTDOWN"...), its data)
        self.cpu_seconds = 0.0  # the host CPU time qemu used
        # What the host does when the machine's console shows a mark: {mark: a
        # callable}, reset_in_place among them.
        self.on_mark = dict(on_mark or {})
        self._monitor = None  # the machine protocol's stream, once connected
        self._monitor_lock = threading.Lock()

    def _command(self, out, results, monitor):
        command = [
            "qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a57", "-smp", str(self.smp), "-m", str(self.memory),
            "-display", "none", "-monitor", "none", "-serial", "stdio", "-nic", "none", "-no-reboot",
            "-kernel", self.kernel, "-initrd", self.initramfs,
            # kpti=0: with KASLR on and no E0PD in this CPU, the kernels isolate
            # their page tables, switching the address space's ASID at every
            # kernel entry and exit, and qemu flushes its whole TLB at each
            # such switch. Nothing under test depends on the isolation, and
            # without it a boot takes the host far less CPU.
            "-append", "console=ttyAMA0 loglevel=4 kpti=0 %s rdinit=/init" % self.kernel_arguments,
            "-device", "virtio-serial-device",
            # Appended to, so that each boot's output follows the one before.
            "-chardev", "file,id=out,append=on,path=" + out, "-device", "virtconsole,chardev=out",
            "-chardev", "file,id=results,append=on,path=" + results, "-device", "virtconsole,chardev=results",
        ]
        if self.disk:
            command += ["-drive", "file=%s,format=qcow2,if=none,id=disk" % self._overlay(),
                        "-device", "virtio-blk-device,drive=disk"]
        if self.reboots is not None:
            command += ["-qmp", "unix:%s,server=on,wait=off" % monitor]
        return command + self.qemu_extra

    def _overlay(self):
        return os.path.join(self.directory, "disk.qcow2")

    def run(self):
        out = os.path.join(self.directory, "hvc0")
        results = os.path.join(self.directory, "hvc1")
        monitor = os.path.join(self.directory, "qmp")
        if self.disk:
            subprocess.run(["qemu-img", "create", "-q", "-f", "qcow2", "-F", "raw", "-b", os.path.abspath(self.disk),
                            self._overlay()], check=True)
        started = time.monotonic()
        # Written as it comes, so that a long boot can be followed.
        log = open(os.path.join(self.directory, "console.log"), "w")
        position = [b"", 0]  # hvc0's unfinished line and how far it is read
        used = 0.0  # the host CPU of the machine's earlier boots
        # A reset ends qemu (-no-reboot), and a reboot is a new qemu on the same
        # disk: qemu's own reset keeps what it translated of the last boot's
        # code, and each first write to such a page of the guest's memory then
        # costs it dearly: a boot after a reset in place spends most of a
        # minute more unpacking the initramfs.
        while True:
            self._restarting = False
            machine, follower = self._power_on(command=self._command(out, results, monitor), monitor=monitor,
                                               started=started, log=log)
            by_itself = self._watch(machine, started, out, position, used)
            used = self.cpu_seconds
            if follower:
                follower.join(timeout=5)
            if not (by_itself and self._restarting):
                self.reset_by_itself = by_itself
                break
        self.ended = time.monotonic() - started
        log.close()
        if self.disk:
            os.unlink(self._overlay())
        with open(out, "rb") as item:
            self.output = item.read()
        with open(results, "rb") as item:
            self.results = parse_results(item.read())
        return self

    def _power_on(self, command, monitor, started, log):
        with self._monitor_lock:
            self._monitor = None
        if os.path.exists(monitor):
            os.unlink(monitor)
        machine = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        follower = None
        if self.reboots is not None:
            follower = threading.Thread(target=self._follow_events, args=(monitor, started), daemon=True)
            follower.start()

        def read_console():
            for raw in machine.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                now = time.monotonic() - started
                self.console.append((now, line))
                log.write("%8.3f %s\n" % (now, line))
                log.flush()
                found = re.search(r"@@mark (\S+)", line)
                if found:
                    self.marks.setdefault(found.group(1), now)
                    if found.group(1) in self.on_mark:
                        self.on_mark[found.group(1)]()

        machine.reader = threading.Thread(target=read_console, daemon=True)
        machine.reader.start()
        return machine, follower

    def _watch(self, machine, started, out, position, used):
        """Follows one qemu until it ends by itself (True) or the host's bounds
        end it (False)."""
        ticks = os.sysconf("SC_CLK_TCK")
        by_itself = False
        while True:
            # The host CPU the machine has used so far, read while it runs.
            try:
                with open("/proc/%d/stat" % machine.pid) as item:
                    fields = item.read().rsplit(")", 1)[1].split()
                self.cpu_seconds = used + (int(fields[11]) + int(fields[12])) / ticks
            except (OSError, IndexError, ValueError):
                pass
            try:
                machine.wait(timeout=self.POLL_SECONDS)
                by_itself = True
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic() - started
            position[0], position[1] = self._take_output_lines(out, position[0], position[1], now)
            if by_itself:
                break
            held_since = self.marks.get(self.hold[0]) if self.hold else None
            if now > self.limit or (held_since is not None and now > held_since + self.hold[1]):
                machine.kill()
                machine.wait()
                break
        machine.reader.join(timeout=5)
        return by_itself

    def _follow_events(self, path, started):
        """Times qemu's events from its machine protocol (QMP). A reset, which
        qemu reports as its end (-no-reboot), is a reset of the board while it
        has reboots left: recorded as one, and the machine is started again."""
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # qemu makes its socket early, but on a loaded host that can take seconds.
        deadline = time.monotonic() + 60
        while True:
            try:
                connection.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        stream = connection.makefile("rwb")
        stream.readline()  # the greeting
        with self._monitor_lock:
            self._monitor = stream
        self._send({"execute": "qmp_capabilities"})
        for line in stream:
            message = json.loads(line)
            event = message.get("event")
            if event is None:
                continue
            now = time.monotonic() - started
            data = message.get("data", {})
            if (event == "SHUTDOWN" and data.get("reason") in RESET_CAUSES
                    and len(self.reboot_times) < self.reboots):
                event = "RESET"
                self.reboot_times.append(now)
                self._restarting = True
            elif event == "RESET" and data.get("reason") in RESET_CAUSES:
                # Done in place (reset-in-place): the machine goes on.
                self.reboot_times.append(now)
            self.events.append((now, event, data))
            # Beside the console log, to follow a long run.
            with open(os.path.join(self.directory, "events.log"), "a") as log:
                log.write("%8.3f %s %s\n" % (now, event, json.dumps(data)))

    def reset_in_place(self):
        """Has the machine's resets from now on done by qemu itself, in the
        same machine (with reboots set), rather than by a new qemu: so its
        devices keep what a board's keep through its own reset, the 6300ESB's
        flag that it reset the machine among them. Such a boot is slower
        under emulation (see run)."""
        self._send({"execute": "set-action", "arguments": {"reboot": "reset"}})

    def _send(self, command):
        """A command on the machine protocol; its answer is not waited for."""
        with self._monitor_lock:
            if self._monitor is not None:
                self._monitor.write(json.dumps(command).encode() + b"\n")
                self._monitor.flush()

    def _take_output_lines(self, path, pending, position, now):
        try:
            with open(path, "rb") as item:
                item.seek(position)
                data = item.read()
        except FileNotFoundError:
            return pending, position
        position += len(data)
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            self.output_lines.append((now, line + b"\n"))
        return pending, position

    def text(self, name):
        """A result file the machine sent back, as text (checks.text)."""
        return checks.text(self.results, name)

    def seconds_since(self, mark):
        """Seconds from a mark to the machine's next reset; None if it did not reset by itself."""
        if mark not in self.marks:
            return None
        later = [when for when in self.reboot_times if when > self.marks[mark]]
        if later:
            return later[0] - self.marks[mark]
        if not self.reset_by_itself:
            return None
        return self.ended - self.marks[mark]

    def events_after(self, mark):
        """qemu's events since a mark, as (seconds after it, name, data)."""
        if mark not in self.marks:
            return []
        return [(when - self.marks[mark], name, data) for when, name, data in self.events if when > self.marks[mark]]

    def seconds_since_last_line(self, prefix):
        """Seconds from the arrival of the last output line with this prefix to the reset."""
        times = [when for when, line in self.output_lines if line.startswith(prefix)]
        if not self.reset_by_itself or not times:
            return None
        return self.ended - times[-1]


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
            # A machine that reboots sends one set of files per boot.
            continue
        match = re.match(r"@@file (\S+) (\d+)$", header)
        if not match:
            break
        size = int(match.group(2))
        files[match.group(1)] = data[position:position + size]
        position += size
    return files
