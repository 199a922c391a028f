#!/usr/bin/env python3
"""velnor-fleet's figures in the fleet's own tools, with the real parts from
Debian: its JSON read back by a JSON parser; its OpenMetrics read by the
Prometheus client library's strict OpenMetrics parser, checked by promtool,
served by prometheus-node-exporter's textfile collector and
scraped by a Prometheus server on the loopback address, queried through its
HTTP API for a board's watchdog resets; and the sample alerting rules
checked and unit-tested by promtool. The daemons run on ports and in
directories of the test's own, and are stopped with it.

Exit status 0, 1 for a failed check, 77 (skipped) where a tool is missing.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
RULES = os.path.join(HERE, "..", "..", "docs", "prometheus", "velnor-fleet-alerts.yml")
RULES_TEST = os.path.join(HERE, "velnor-fleet-alerts.test.yml")
JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
TOOLS = ("promtool", "prometheus", "prometheus-node-exporter")
# Debian's own interpreter, with Debian's python3-prometheus-client.
DEBIAN_PYTHON = "/usr/bin/python3"
OPENMETRICS_PARSER = """
import sys
from prometheus_client.openmetrics.parser import text_string_to_metric_families
families = list(text_string_to_metric_families(sys.stdin.read()))
print(" ".join("%s:%s:%s:%d" % (family.name, family.type, family.unit, len(family.samples)) for family in families))
"""

START_SECONDS = 1767225600  # 2026-01-01 00:00:00 UTC
UNTIL = "2026-01-01 00:10:00"
MACHINES = {"node-a": "a" * 32, "node-b": "b" * 32, "node-c": "c" * 32}
RESET_MESSAGE_ID = "53da7c94ee674421bbf6f5f211b07bd2"


def entry(seconds, host, boot, unit, message, extra=""):
    usec = seconds * 1000000
    return ("__REALTIME_TIMESTAMP=%d\n__MONOTONIC_TIMESTAMP=%d\n_BOOT_ID=%s\n_MACHINE_ID=%s\n_HOSTNAME=%s\n"
            "_SYSTEMD_UNIT=%s\n_CMDLINE=/usr/sbin/velnor_ini 60 10\n%sMESSAGE=%s\n\n"
            % (usec, usec % 10**9, boot, MACHINES[host], host, unit, extra, message))


def alive(host, zone0, vin):
    return ("alive(%s): 2026-01-01 00:00:00  Temperaturas:%.1f,44.5,43.2,41.0,-0.0,46.0,VIN:%.3fW CPU:0.567W "
            "GPU:0.000W" % (host, zone0, vin))


def fleet_export():
    """node-a feeds throughout and was reset by its watchdog; node-b feeds; node-c fell silent."""
    text = []
    for cycle in range(60):
        seconds = START_SECONDS + cycle * 10
        text.append(entry(seconds, "node-a", "1" * 32, "velnor_ini.service", alive("node-a", 40.0 + cycle % 3, 1.0)))
        text.append(entry(seconds, "node-b", "2" * 32, "velnor_ini.service", alive("node-b", 50.0, 2.0)))
        if cycle < 20:
            text.append(entry(seconds, "node-c", "3" * 32, "velnor_ini.service", alive("node-c", 30.0, 0.5)))
        if cycle == 1:
            text.append(entry(seconds, "node-a", "1" * 32, "velnor_ini.service",
                              "velnor_ini: the last reset of this board was its watchdog's",
                              "MESSAGE_ID=%s\nVELNOR_LAST_RESET=watchdog\n" % RESET_MESSAGE_ID))
    return "".join(text)


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, what, passed, shown=""):
        print("%s %s" % ("ok  " if passed else "FAIL", what))
        if not passed:
            self.failed += 1
            if shown:
                print("     " + str(shown)[:1500].replace("\n", "\n     "))
        return passed


def free_address():
    """HOST:PORT on the machine's loopback (its name for localhost), at a port the kernel gives free:
    the daemons listen there only."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((socket.gethostbyname("localhost"), 0))
        return "%s:%d" % probe.getsockname()


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as answer:
            return answer.read().decode()
    except OSError:
        return None


def wait_for(what, limit):
    """The first true result of `what()` within `limit` seconds, else None."""
    ended = time.monotonic() + limit
    while time.monotonic() < ended:
        found = what()
        if found:
            return found
        time.sleep(0.25)
    return None


def check_json(fleet, journal, checks):
    shown = subprocess.run([fleet, "--directory", journal, "--until", UNTIL, "--output", "json"],
                           capture_output=True, text=True)
    checks.check("--output json: exit 0", shown.returncode == 0, shown.stderr)
    boards = []
    try:
        boards = [json.loads(line) for line in shown.stdout.splitlines()]
    except ValueError as error:
        checks.check("--output json: one JSON object a line", False, "%s: %s" % (error, shown.stdout[:500]))
        return
    by_host = {board["host"]: board for board in boards}
    checks.check("... one object a board, worst first: the silent one, then the reset one",
                 [board["host"] for board in boards] == ["node-c", "node-a", "node-b"], shown.stdout[:600])
    a, c = by_host.get("node-a", {}), by_host.get("node-c", {})
    checks.check("... node-a: its machine, its reset at its time as journalctl writes times, critical",
                 a.get("machine_id") == MACHINES["node-a"] and a.get("health") == "critical"
                 and a.get("watchdog_resets_usec") == [str((START_SECONDS + 10) * 1000000)]
                 and a.get("interval_usec") == "10000000" and a.get("alive_lines") == 60, repr(a)[:600])
    zone0 = (a.get("zones") or [{}])[0]
    checks.check("... its zone 0's figures as numbers",
                 zone0.get("name") == "zone 0" and zone0.get("min") == 40.0 and zone0.get("max") == 42.0
                 and zone0.get("readings") == 60, repr(zone0))
    checks.check("... node-c: silent since its last line",
                 c.get("silent") is True and c.get("last_line_usec") == str((START_SECONDS + 190) * 1000000)
                 and c.get("quiet_usec") == str(410 * 1000000), repr(c)[:600])


def samples(text, name):
    """{labels text: value} of a metric family's samples in an exposition."""
    found = {}
    for line in text.splitlines():
        if line.startswith(name + "{"):
            labels, _, value = line[len(name):].rpartition(" ")
            found[labels] = float(value)
    return found


def check_metrics(fleet, journal, work, checks):
    textfiles = os.path.join(work, "textfiles")
    os.makedirs(textfiles)
    shown = subprocess.run([fleet, "--directory", journal, "--until", UNTIL, "--output", "openmetrics"],
                           capture_output=True, text=True)
    checks.check("--output openmetrics: exit 0, ending with # EOF",
                 shown.returncode == 0 and shown.stdout.endswith("# EOF\n"), shown.stderr + shown.stdout[-200:])
    with open(os.path.join(textfiles, "velnor.prom"), "w") as out:
        out.write(shown.stdout)
    resets = samples(shown.stdout, "velnor_board_watchdog_resets")
    checks.check("... a sample a board, labelled with its machine and host",
                 resets.get('{machine_id="%s",host="node-a"}' % MACHINES["node-a"]) == 1.0 and len(resets) == 3,
                 repr(resets))
    parsed = subprocess.run([DEBIAN_PYTHON, "-c", OPENMETRICS_PARSER], input=shown.stdout, capture_output=True,
                            text=True)
    families = dict((word.split(":")[0], word.split(":")[1:]) for word in parsed.stdout.split())
    checks.check("... OpenMetrics as its strict parser reads it: gauges, their units, a sample a board",
                 parsed.returncode == 0 and families.get("velnor_board_quiet_seconds") == ["gauge", "seconds", "3"]
                 and families.get("velnor_board_temperature_maximum_celsius") == ["gauge", "celsius", "18"],
                 parsed.stdout + parsed.stderr)
    lint = subprocess.run(["promtool", "check", "metrics"], input=shown.stdout, capture_output=True, text=True)
    checks.check("promtool check metrics: no problem with the names, units or types",
                 lint.returncode == 0 and lint.stdout.strip() == "" and lint.stderr.strip() == "",
                 lint.stdout + lint.stderr)

    exporter, server = free_address(), free_address()
    data = os.path.join(work, "prometheus")
    with open(os.path.join(work, "prometheus.yml"), "w") as out:
        out.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\nscrape_configs:\n"
                  "  - job_name: fleet\n    static_configs:\n      - targets: ['%s']\n" % exporter)
    daemons = []
    try:
        with open(os.path.join(work, "exporter.log"), "w") as log:
            daemons.append(subprocess.Popen(
                ["prometheus-node-exporter", "--web.listen-address=" + exporter,
                 "--collector.disable-defaults", "--collector.textfile",
                 "--collector.textfile.directory=" + textfiles], stdout=log, stderr=subprocess.STDOUT))
        with open(os.path.join(work, "prometheus.log"), "w") as log:
            daemons.append(subprocess.Popen(
                ["prometheus", "--config.file=" + os.path.join(work, "prometheus.yml"),
                 "--storage.tsdb.path=" + data, "--web.listen-address=" + server],
                stdout=log, stderr=subprocess.STDOUT))
        served = wait_for(lambda: fetch("http://%s/metrics" % exporter), 30) or ""
        checks.check("prometheus-node-exporter's textfile collector serves the figures, with no error reading them",
                     "velnor_board_watchdog_resets{" in served and "node_textfile_scrape_error 0" in served,
                     "\n".join(line for line in served.splitlines() if "textfile" in line or "velnor_board_w" in line))
        query = urllib.parse.urlencode({"query": 'velnor_board_watchdog_resets{host="node-a"}'})

        def answered():
            text = fetch("http://%s/api/v1/query?%s" % (server, query))
            if not text:
                return None
            result = json.loads(text).get("data", {}).get("result", [])
            return result or None

        result = wait_for(answered, 60) or []
        checks.check("Prometheus scrapes the exporter: node-a's watchdog resets through its HTTP API",
                     len(result) == 1 and result[0]["value"][1] == "1"
                     and result[0]["metric"].get("machine_id") == MACHINES["node-a"], repr(result))
    finally:
        for daemon in daemons:
            daemon.terminate()
        for daemon in daemons:
            try:
                daemon.wait(timeout=20)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()


def check_rules(checks):
    checked = subprocess.run(["promtool", "check", "rules", RULES], capture_output=True, text=True)
    checks.check("promtool check rules: the sample alerting rules", checked.returncode == 0,
                 checked.stdout + checked.stderr)
    tested = subprocess.run(["promtool", "test", "rules", RULES_TEST], capture_output=True, text=True)
    checks.check("promtool test rules: a silent board, a watchdog reset and stale figures each alert",
                 tested.returncode == 0, tested.stdout + tested.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fleet", required=True, help="the velnor-fleet to run")
    arguments = parser.parse_args()
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if not os.access(JOURNAL_REMOTE, os.X_OK):
        missing.append(JOURNAL_REMOTE)
    if subprocess.run([DEBIAN_PYTHON, "-c", "import prometheus_client"], capture_output=True).returncode != 0:
        missing.append("python3-prometheus-client")
    if missing:
        print("skipped: %s missing (Debian's prometheus, prometheus-node-exporter, python3-prometheus-client, "
              "systemd-journal-remote)" % ", ".join(missing))
        return 77
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="velnor-fleet-outputs.") as work:
        journal = os.path.join(work, "journal")
        os.makedirs(journal)
        written = subprocess.run([JOURNAL_REMOTE, "--output=" + os.path.join(journal, "fleet.journal"), "-"],
                                 input=fleet_export().encode(), capture_output=True)
        if not checks.check("systemd-journal-remote writes the fleet's journal", written.returncode == 0,
                            written.stderr.decode(errors="replace")):
            return 1
        check_json(arguments.fleet, journal, checks)
        check_metrics(arguments.fleet, journal, work, checks)
        check_rules(checks)
    print("%d failed" % checks.failed)
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
