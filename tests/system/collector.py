"""A fleet's collector, on the host: systemd-journal-remote listening on a
loopback port of its own and writing its journal files to a directory of its
own. A board uploads to it through qemu's user network, where the host's
loopback is 10.0.2.2, so that it outlives the board's resets and the test can
stop it for an outage and bring it back."""

import json
import os
import shutil
import socket
import subprocess

JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
# The host's loopback, as a board on qemu's user network reaches it.
HOST_ON_THE_BOARD = "10.0.2.2"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Collector:
    def __init__(self, directory):
        self.directory = directory
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
        self.port = free_port()
        self.process = None
        self.log = None

    def start(self):
        if self.process is None:
            self.log = open(self.directory + ".log", "a")
            self.process = subprocess.Popen(
                [JOURNAL_REMOTE, "--listen-http=127.0.0.1:%d" % self.port, "--output=%s/" % self.directory],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait()
            self.process = None
            self.log.close()

    def qemu_arguments(self):
        """The board's network device, on qemu's user network."""
        return ["-netdev", "user,id=collector", "-device", "virtio-net-device,netdev=collector"]

    def kernel_argument(self):
        """Where the board's upload goes, for its walks to read from /proc/cmdline."""
        return "velnor.collector=%s:%d" % (HOST_ON_THE_BOARD, self.port)

    def entries(self):
        """Every entry the collector holds, as `journalctl -o json` gives them, in the journal's order."""
        listed = subprocess.run(["journalctl", "--directory=" + self.directory, "-o", "json", "--no-pager"],
                                capture_output=True, text=True).stdout
        return json_lines(listed)


def json_lines(text):
    """The entries of `journalctl -o json` output, a line each; a line cut short is left out."""
    found = []
    for line in text.splitlines():
        try:
            found.append(json.loads(line))
        except ValueError:
            continue
    return found
