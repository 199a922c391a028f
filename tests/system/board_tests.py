#!/usr/bin/env python3
"""The emulated boards as CTest's tests, written as a CMake file that the
board build includes: the board kernel, each kernel's preparation and each
boot of the system test (system.KERNEL.SCENARIO.DRIVER), the boards'
packages, each release's image with its boot loaders, and each board of the
deployment test (deployment.RELEASE.BOARD), each with the fixtures it needs.

CTest alone decides what runs beside what, by each test's share of the
host's CPUs (RESOURCE_GROUPS, in hundredths of a CPU, against the resource
file that the build writes for the host): a system test's boot that keeps
its emulated CPUs busy (under load, frozen, spinning after a panic) holds a
whole host CPU for each, so that such a machine is never slowed by another
beside it; one that mostly waits for a timeout holds half of one (these use
a tenth to a fifth of one over their boot, the busy ones all of it); a
deployment board holds two thirds of one, about what it uses over its run,
since most of a board's time is spent waiting on it (a timeout, a halt
watched for a reset). The longest first (COST), so that the short ones fill
in behind."""

import argparse
import os
import sys

import board_system_test as system
import deployment_test as deployment

HERE = os.path.dirname(os.path.abspath(__file__))
# A host CPU, in the resource file's slots.
CPU = 100
# The share of one that a system boot which mostly waits holds, for each emulated CPU.
WAITING_BOOT_SHARE = 50
# A deployment board's share of one.
BOARD_SHARE = 65
# The host's bound on a system boot: its qemu's own limit, and its hold.
SYSTEM_BOOT_TIMEOUT = 600


def quoted(word):
    return "[==[%s]==]" % word


def test(lines, name, command, **properties):
    # Python writes no bytecode beside the modules: the tests leave the source tree as it was.
    environment = properties.pop("ENVIRONMENT", None)
    properties["ENVIRONMENT"] = ["PYTHONDONTWRITEBYTECODE=1"] + ([environment] if environment else [])
    lines.append("add_test(NAME %s COMMAND %s)" % (name, " ".join(quoted(word) for word in command)))
    shown = " ".join("%s %s" % (key, quoted(";".join(value) if isinstance(value, (list, tuple)) else str(value)))
                     for key, value in properties.items() if value not in (None, "", [], ()))
    lines.append("set_tests_properties(%s PROPERTIES %s)" % (name, shown))


def cpus(share, host):
    """A RESOURCE_GROUPS value for `share` slots, no more than the host has."""
    return "cpu:%d" % min(share, host * CPU)


def tests(python, source, build, packages, host, fleet):
    lines = ["# Written by tests/system/board_tests.py; do not edit."]
    script = lambda name: [python, os.path.join(HERE, name)]  # noqa: E731
    system_work = os.path.join(build, "system-test")
    deployment_work = os.path.join(build, "deployment-test")
    # The board kernel builds with every host CPU, so nothing runs beside it;
    # once cached, it takes a second.
    test(lines, "system.board_kernel", script("board_kernel.py") + ["--work", os.path.join(system_work, "board-kernel-build")],
         LABELS=["system", "deployment"], TIMEOUT=3600, RUN_SERIAL="TRUE", FIXTURES_SETUP="board_kernel")
    for kernel_name, release in system.KERNELS.items():
        test(lines, "system.%s.prepare" % kernel_name,
             script("board_system_test.py") + ["--work", system_work, "prepare", "--kernel", kernel_name],
             LABELS="system", TIMEOUT=1800, RESOURCE_GROUPS=cpus(CPU, host), FIXTURES_SETUP="system." + kernel_name,
             FIXTURES_REQUIRED="board_kernel" if release.suite is None else None)
    for kernel_name, scenario_name, driver_name in system.boots():
        plan = system.SCENARIOS[scenario_name].module.SCENARIO
        test(lines, "system.%s.%s.%s" % (kernel_name, scenario_name, driver_name),
             script("board_system_test.py") + ["--work", system_work, "boot", "--kernel", kernel_name,
                                               "--scenario", scenario_name, "--driver", driver_name,
                                               "--programs", build, "--fixture",
                                               os.path.join(source, "tools", "boardsim", "fixtures", "nominal-board")],
             LABELS="system", TIMEOUT=SYSTEM_BOOT_TIMEOUT, RESOURCE_GROUPS=cpus(plan.smp * (CPU if plan.busy else WAITING_BOOT_SHARE), host),
             FIXTURES_REQUIRED="system." + kernel_name,
             # The larger machines first, then those held for a reset (the longest).
             COST=plan.smp * 100 + (50 if plan.hold else 10))
    test(lines, "deployment.packages",
         script("deployment_test.py") + ["--work", deployment_work, "packages", "--packages", packages],
         LABELS="deployment", TIMEOUT=1800, RESOURCE_GROUPS=cpus(CPU, host), FIXTURES_SETUP="deployment.packages")
    for suite in deployment.SUITES:
        # The release's image (built once and cached), its kernel's test
        # modules and the boards' boot loaders with the run's payload.
        board_kernel = any(plan.kernel == "board" and suite in plan.suites for plan in deployment.BOARDS)
        test(lines, "deployment.%s.image" % suite,
             script("deployment_test.py") + ["--work", deployment_work, "prepare", "--suite", suite],
             LABELS="deployment", TIMEOUT=3600, RESOURCE_GROUPS=cpus(CPU, host),
             FIXTURES_SETUP="deployment." + suite,
             FIXTURES_REQUIRED=["deployment.packages"] + (["board_kernel"] if board_kernel else []))
        for plan in deployment.BOARDS:
            if suite in plan.suites:
                test(lines, "deployment.%s.%s" % (suite, plan.name),
                     script("deployment_test.py") + ["--work", deployment_work, "board", "--suite", suite,
                                                     "--board", plan.name],
                     LABELS="deployment", TIMEOUT=plan.limit + 300, RESOURCE_GROUPS=cpus(BOARD_SHARE, host),
                     FIXTURES_REQUIRED="deployment." + suite, COST=plan.limit,
                     # The host's velnor-fleet, which reads a board's collector.
                     ENVIRONMENT="VELNOR_FLEET=" + fleet)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--python", required=True, help="the interpreter the tests run with")
    parser.add_argument("--source", required=True, help="the project's source tree")
    parser.add_argument("--build", required=True, help="the board build's directory")
    parser.add_argument("--packages", required=True, help="where the Debian packages are built")
    parser.add_argument("--cpus", required=True, type=int, help="the host CPUs that the boards share")
    parser.add_argument("--fleet", required=True, help="the host's velnor-fleet, for the boards' collectors")
    parser.add_argument("--output", required=True, help="the CMake file to write")
    arguments = parser.parse_args()
    # A board that names a missing walk, or a walk that no board runs, is
    # refused here, before any boot.
    problems = deployment.board_problems()
    for problem in problems:
        print("tests/system/boards: %s" % problem, file=sys.stderr)
    if problems:
        return 1
    with open(arguments.output, "w") as out:
        out.write("\n".join(tests(arguments.python, arguments.source, arguments.build, arguments.packages,
                                  arguments.cpus, arguments.fleet)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
