"""How the tests run their emulated machines on the host: one rule for the
system test's boots and the deployment test's boards.

A running machine holds some of the host's CPUs, as its test counts them
(`holds`); the machines start in the order given, each once what the running
ones hold leaves room for it. With `spare`, one more starts beyond that where
the running machines have left a whole host CPU idle over the last minute,
measured by their CPU time, and only once the machine started last has had
that minute to show its boot's CPU. Everything else of the test command runs
beside them at a lower priority (tools/run-tests)."""

import collections
import concurrent.futures
import time

import emulated_boot

SPARE_CPU_WINDOW_SECONDS = 60
POLL_SECONDS = 0.5


def run(machines, cpus, holds, spare=False):
    """Runs each machine (emulated_boot.Boot.run) under the rule above, within
    `cpus` host CPUs, `holds(machine)` asked afresh at each look; a machine
    that fails to run ends the test."""
    waiting = list(machines)
    started = []
    running = []
    history = collections.deque()  # (host time, CPU seconds of the machines started so far)
    last_start = None
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(waiting) or 1) as pool:
        while waiting or running:
            for _, future in running:
                if future.done():
                    future.result()
            running = [(machine, future) for machine, future in running if not future.done()]
            now = time.monotonic()
            history.append((now, sum(machine.cpu_seconds for machine in started)))
            while history[0][0] < now - SPARE_CPU_WINDOW_SECONDS:
                history.popleft()
            held = sum(holds(machine) for machine, _ in running)
            settled = last_start is None or now - last_start >= SPARE_CPU_WINDOW_SECONDS
            idle = (spare and settled and now - history[0][0] >= SPARE_CPU_WINDOW_SECONDS - 1
                    and emulated_boot.host_cpus() - (history[-1][1] - history[0][1]) / (now - history[0][0]) >= 1.0)
            if waiting and held + min(holds(waiting[0]), cpus) <= cpus + (1 if idle else 0):
                machine = waiting.pop(0)
                started.append(machine)
                running.append((machine, pool.submit(machine.run)))
                last_start = now
                continue
            time.sleep(POLL_SECONDS)
