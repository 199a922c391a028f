// The supervisor unit's steps around the supervisor itself, on the simulated
// board: before the start, who else holds the device; after it, the timeout
// the driver really set against the interval, the real-time priority and the
// last reset's line; at its stop and in systemd-shutdown's last step, the
// release at a halt; at boot, the report of a board whose devices came
// without a watchdog. None of them may fail the start.

#include "expected_lines.h"
#include "simulated_board.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const std::string service = VELNOR_SERVICE_PATH;

// The journal as the step after the start reads it, stood in by a journalctl
// of the test's that prints the supervisor's output, which the supervisor
// writes line by line as it writes the journal.
std::string journal_stand_in(const scratch_directory& scratch)
{
    scratch.write_file("journalctl", "#!/bin/sh\ncat " + scratch.file("out") + "\n");
    return "chmod +x " + scratch.file("journalctl") + "; PATH=" + scratch.path() + ":$PATH; ";
}

// The supervisor with `arguments`, then the step after the start beside it;
// the step's status, then whatever `after` prints.
std::string after_the_start(const scratch_directory& scratch, const std::string& arguments,
                            const std::string& after = "")
{
    return journal_stand_in(scratch) + ": > out; JOURNAL_STREAM=$(stat -c %d:%i out) " + VELNOR_INI_PATH + " " +
           arguments + " > out 2>&1 & supervisor=$!; " + service + " after-start $supervisor; echo $?; " + after +
           "kill $supervisor 2>/dev/null";
}

// The supervisor's log in `scratch`, and real-time priority turned off where
// a test is not about it: whether the kernel grants it depends on who runs
// the test.
child_environment at_normal_priority(const scratch_directory& scratch)
{
    return {{{"VELNOR_REALTIME", "no"}, {"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()};
}

struct armed_case {
    std::string name;
    std::vector<std::string> options;
    std::string arguments;
    std::string message;
};

class timeout_after_the_arming : public ::testing::TestWithParam<armed_case> {};

TEST_P(timeout_after_the_arming, is_checked_against_the_interval)
{
    SKIP_WITHOUT_SIMULATOR();
    const armed_case& c = GetParam();
    const scratch_directory scratch;
    const child_environment environment = at_normal_priority(scratch);
    const board_run run =
        run_on_board(scratch, c.options, {"sh", "-c", after_the_start(scratch, c.arguments)}, environment, 30s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n") << "the step never fails";
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_FALSE(events(run.trace, "ioctl WDIOC_SETTIMEOUT").empty()) << "the supervisor armed the watchdog";
}

const std::string clamped = expected_line("timeout_set_otherwise", 60, 120) + "\n";

// What the step says of each timeout is the unit tests' table; here, that it
// reads the supervisor's report of this start and says its lines.
INSTANTIATE_TEST_SUITE_P(
    cases, timeout_after_the_arming,
    ::testing::Values(armed_case{"taken_as_asked", {}, "30 10", ""},
                      armed_case{"clamped_below_the_interval",
                                 {"--timeout-policy", "clamp:1:60"},
                                 "120 100",
                                 clamped + expected_line("interval_not_below_set_timeout", 100, 60, 60) + "\n"},
                      // Without watchdog sysfs nothing shows the driver's timeout but the
                      // supervisor's report, and that is enough.
                      armed_case{"without_watchdog_sysfs",
                                 {"--no-watchdog-sysfs", "--timeout-policy", "clamp:1:60"},
                                 "120 10",
                                 clamped}),
    case_name{});

// As its own unit (velnor_ini-after-start.service), the step asks the service
// manager for the supervisor unit's main process and invocation, stood in
// here by a systemctl of the test's, and reads that invocation's journal.
// Where the unit has no main process (its start was skipped or refused), it
// ends at once, and marks nothing.
TEST(timeout_after_the_arming, is_checked_for_the_supervisor_units_main_process)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const child_environment environment = at_normal_priority(scratch);
    scratch.write_file("systemctl", "#!/bin/sh\necho \"$*\" >> " + scratch.file("asked") +
                                        "\nprintf 'MainPID=%s\\nInvocationID=4be1\\n' \"$(cat " + scratch.file("main") +
                                        ")\"\n");
    scratch.write_file("journalctl",
                       "#!/bin/sh\necho \"$*\" >> " + scratch.file("asked") + "\ncat " + scratch.file("out") + "\n");
    const std::string tools = "chmod +x " + scratch.file("systemctl") + " " + scratch.file("journalctl") +
                              "; PATH=" + scratch.path() + ":$PATH; ";
    const std::string marked = "if [ -e /run/velnor/armed ]; then echo armed; else echo not-armed; fi; ";
    const std::string script = tools + "echo 0 > main; " + service + " after-start; echo $?; " + marked +
                               ": > out; JOURNAL_STREAM=$(stat -c %d:%i out) " + VELNOR_INI_PATH +
                               " 120 100 > out 2>&1 & echo $! > main; " + service + " after-start; echo $?; " + marked +
                               "kill $!";
    const board_run run =
        run_on_board(scratch, {"--timeout-policy", "clamp:1:60"}, {"sh", "-c", script}, environment, 30s);
    ASSERT_TRUE(run.process.exited);
    // The mark that a supervisor armed the watchdog in this boot, which the
    // release at a halt and the next start's choice read, comes with the
    // supervisor's start, not before it.
    EXPECT_EQ(run.process.standard_output, "0\nnot-armed\n0\narmed\n");
    EXPECT_EQ(run.process.standard_error,
              clamped + expected_line("interval_not_below_set_timeout", 100, 60, 60) + "\n");
    const std::vector<std::string> asked = split_lines(scratch.read_file("asked"), "\n");
    ASSERT_GE(asked.size(), 3U) << scratch.read_file("asked");
    EXPECT_EQ(asked[0], "show -p MainPID -p InvocationID velnor_ini.service\n") << "no main process: nothing more";
    EXPECT_EQ(asked[1], asked[0]);
    EXPECT_NE(asked[2].find("_SYSTEMD_INVOCATION_ID=4be1 _PID="), std::string::npos) << asked[2];
}

// A driver that cannot set a timeout: the supervisor feeds it at the one it
// holds, at an interval fitted to it, and says so; the step adds only the
// timeout it found.
TEST(timeout_after_the_arming, of_a_driver_that_cannot_set_one_is_the_one_it_holds)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const child_environment environment = at_normal_priority(scratch);
    const board_run run =
        run_on_board(scratch, {"--timeout-policy", "fixed", "--initial-timeout", "16"},
                     {"sh", "-c", after_the_start(scratch, "60 10", "sleep 9; cat out; ")}, environment, 30s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_error, expected_line("timeout_set_otherwise", 16, 60) + "\n");
    const std::vector<std::string> lines = split_lines(run.process.standard_output, "\n");
    ASSERT_GE(lines.size(), 4U) << run.process.standard_output;
    EXPECT_EQ(lines[0], "0\n");
    EXPECT_EQ(lines[1], expected_line("kept_held_timeout", 16, 8) + "\r\n");
    EXPECT_EQ(lines[2], "Initial Watchdog timeout value: 16\r\n");
    // Fed every 8 s, not 10: the first keep-alive comes within the driver's 16 s.
    const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
    ASSERT_FALSE(kicks.empty()) << "fed within the 9 s watched";
    EXPECT_NE(run.process.exit_status, 99) << "no reset";
}

// A supervisor that is gone has said why itself; the step adds nothing.
TEST(timeout_after_the_arming, says_nothing_of_a_refused_timeout)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const child_environment environment = at_normal_priority(scratch);
    const board_run run = run_on_board(scratch, {"--timeout-policy", "refuse"},
                                       {"sh", "-c", after_the_start(scratch, "30 10")}, environment, 30s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, "");
}

// Real-time priority is asked for after the start. Whether the kernel grants
// it depends on who runs the test (root, or a user without CAP_SYS_NICE); the
// step must succeed either way, and say so exactly when it was refused.
// VELNOR_REALTIME=yes asks for it whatever the kernel's RT group scheduling.
TEST(real_time_priority, is_asked_for_and_a_refusal_said_once)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(
        scratch, {}, {"sh", "-c", after_the_start(scratch, "30 10", "chrt -p $supervisor; ")},
        {{{"VELNOR_REALTIME", "yes"}, {"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 30s);
    ASSERT_TRUE(run.process.exited);
    ASSERT_EQ(run.process.standard_output.substr(0, 2), "0\n") << run.process.standard_output;
    if (run.process.standard_output.find("SCHED_FIFO") != std::string::npos) {
        EXPECT_NE(run.process.standard_output.find("priority: 1"), std::string::npos) << run.process.standard_output;
        EXPECT_EQ(run.process.standard_error, "");
    } else {
        EXPECT_NE(run.process.standard_output.find("SCHED_OTHER"), std::string::npos) << run.process.standard_output;
        EXPECT_EQ(run.process.standard_error, expected_line("realtime_refused", "Operation not permitted") + "\n");
    }
}

// The setting is the supervisor unit's (a drop-in of velnor_ini.service), as
// the supervisor's own environment shows it: the step's own gives way.
TEST(real_time_priority, follows_the_setting_of_the_supervisors_unit)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string script = journal_stand_in(scratch) +
                               ": > out; JOURNAL_STREAM=$(stat -c %d:%i out) VELNOR_REALTIME=no " + VELNOR_INI_PATH +
                               " 30 10 > out 2>&1 & supervisor=$!; VELNOR_REALTIME=yes " + service +
                               " after-start $supervisor; echo $?; chrt -p $supervisor; kill $supervisor";
    const board_run run = run_on_board(scratch, {}, {"sh", "-c", script},
                                       {{{"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 30s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output.substr(0, 2), "0\n") << run.process.standard_output;
    EXPECT_NE(run.process.standard_output.find("SCHED_OTHER"), std::string::npos) << run.process.standard_output;
    EXPECT_EQ(run.process.standard_error, "");
}

// A supervisor that ended at its start has said why itself (its device could
// not be opened, say): nothing feeds, and the step says nothing of a priority.
TEST(real_time_priority, says_nothing_of_a_supervisor_that_has_ended)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {"--node", "held"},
                                       {"sh", "-c",
                                        std::string(VELNOR_INI_PATH) + " 2>/dev/null & ended=$!; wait $ended; " +
                                            service + " after-start $ended; echo $?"},
                                       {{{"VELNOR_REALTIME", "yes"}}, {}, ""}, 30s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, "");
}

// After a reset by the watchdog, where the driver reports it in bootstatus
// (WDIOF_CARDRESET), one line says so, once a boot, though the supervisor
// may start again within it; where the kernel cannot tell, nothing. The
// board's journal is its own /run's, absent: the line goes to standard error.
struct last_reset_case {
    std::string name;
    std::vector<std::string> options;
    std::string bootstatus;  // what the class directory shows; empty: as the board has it
    std::string message;
};

class last_reset : public ::testing::TestWithParam<last_reset_case> {};

TEST_P(last_reset, is_said_once_a_boot_where_the_driver_tells)
{
    SKIP_WITHOUT_SIMULATOR();
    const last_reset_case& c = GetParam();
    const scratch_directory scratch;
    const std::string status = "/sys/class/watchdog/watchdog0/bootstatus";
    const std::string shown = c.bootstatus.empty() ? ""
                                                   : "printf '" + c.bootstatus + "\\n' > " + status + ".staged && mv " +
                                                         status + ".staged " + status + "; ";
    // Two starts in one boot.
    const std::string twice = after_the_start(scratch, "30 10", "") + "; " + after_the_start(scratch, "30 10", "");
    const child_environment environment = at_normal_priority(scratch);
    const board_run run = run_on_board(scratch, c.options, {"sh", "-c", shown + twice}, environment, 40s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n0\n");
    EXPECT_EQ(run.process.standard_error, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    cases, last_reset,
    ::testing::Values(last_reset_case{"by_the_watchdog", {}, "32", expected_line("last_reset_by_watchdog", 32) + "\n"},
                      last_reset_case{"not_by_the_watchdog", {}, "", ""},
                      last_reset_case{"the_kernel_cannot_tell", {"--no-watchdog-sysfs"}, "", ""}),
    case_name{});

// The entry for a fleet's collector: sent to the journal's own socket with
// the fields to select it by, naming the supervisor so that the journal adds
// its unit. The board's journal is stood in by a reader of its socket.
TEST(last_reset, reaches_the_journal_with_its_fields)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string status = "/sys/class/watchdog/watchdog0/bootstatus";
    const std::string journal =
        "mkdir -p /run/systemd/journal; python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX, "
        "socket.SOCK_DGRAM); s.bind(\"/run/systemd/journal/socket\"); open(sys.argv[1], "
        "\"wb\").write(s.recv(65536))' " +
        scratch.file("entry") + " & reader=$!; while [ ! -S /run/systemd/journal/socket ]; do sleep 0.05; done; ";
    const child_environment environment = at_normal_priority(scratch);
    const board_run run =
        run_on_board(scratch, {},
                     {"sh", "-c",
                      "printf '32\\n' > " + status + ".staged && mv " + status + ".staged " + status + "; " + journal +
                          after_the_start(scratch, "30 10", "echo $supervisor; wait $reader; ")},
                     environment, 30s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_error, "") << "the journal took it";
    const std::vector<std::string> output = split_lines(run.process.standard_output, "\n");
    ASSERT_EQ(output.size(), 2U) << run.process.standard_output;
    const std::string supervisor = output[1].substr(0, output[1].size() - 1);
    EXPECT_EQ(scratch.read_file("entry"),
              "MESSAGE=" + expected_line("last_reset_by_watchdog", 32) +
                  "\nMESSAGE_ID=53da7c94ee674421bbf6f5f211b07bd2\n"
                  "VELNOR_LAST_RESET=watchdog\nWATCHDOG_BOOTSTATUS=32\nPRIORITY=4\nSYSLOG_IDENTIFIER=velnor_ini\n"
                  "OBJECT_PID=" +
                  supervisor + "\n");
}

// Before the start: a device that another process holds skips the start (the
// unit's ExecCondition=, exit 1) with one line naming the holder, whichever
// node it holds it by; a free one, idle or running, lets it go on.
struct holder_case {
    std::string name;
    std::vector<std::string> options;
    std::string before;  // on the board, before the step
    int status;
    std::string through;  // in the line: the node the holder opened, where not /dev/watchdog0
};

class device_holder : public ::testing::TestWithParam<holder_case> {};

TEST_P(device_holder, is_named_and_skips_the_start)
{
    SKIP_WITHOUT_SIMULATOR();
    const holder_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(
        scratch, c.options,
        {"sh", "-c", c.before + service + " prepare; echo \"$? ${holder-}\"; kill ${holder-} 2>/dev/null"}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    const std::vector<std::string> words = split_lines(run.process.standard_output, " ");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], std::to_string(c.status) + " ") << run.process.standard_output;
    if (c.status == 1) {
        ASSERT_EQ(words.size(), 2U) << run.process.standard_output;
        const std::string holder = words[1].substr(0, words[1].size() - 1);
        EXPECT_EQ(run.process.standard_error, expected_line("held_by_process", holder, "sleep", c.through) + "\n");
    } else {
        EXPECT_EQ(run.process.standard_error, "");
    }
}

const std::string hold_for_30_s = "exec sleep 30 3<>";

INSTANTIATE_TEST_SUITE_P(
    cases, device_holder,
    ::testing::Values(holder_case{"idle", {}, "", 0, ""},
                      holder_case{"running_and_free", {}, std::string(DORNIK_PATH) + "; sleep 0.3; ", 0, ""},
                      holder_case{
                          "held", {}, "sh -c '" + hold_for_30_s + "/dev/watchdog0' & holder=$!; sleep 0.5; ", 1, ""},
                      // The same watchdog through its legacy node, which the Debian watchdog daemon opens.
                      holder_case{"held_through_the_legacy_node",
                                  {"--legacy-node"},
                                  "sh -c '" + hold_for_30_s + "/dev/watchdog' & holder=$!; sleep 0.5; ",
                                  1,
                                  " through /dev/watchdog"},
                      // Whatever the watchdog's state: a holder may have stopped it and hold it still.
                      holder_case{"held_while_stopped",
                                  {},
                                  "sh -c '" + hold_for_30_s +
                                      "/dev/watchdog0' & holder=$!; sleep 0.5; printf 'inactive\\n' > "
                                      "/sys/class/watchdog/watchdog0/state; ",
                                  1,
                                  ""}),
    case_name{});

// PID 1 holding the device is the service manager, whose runtime watchdog
// feeds it: the board's PID 1 holds it here (--node held-by-init), and the
// service manager's configuration is a private one, stood in over
// /etc/systemd and /usr/lib/systemd (mounts of the board's own). The line names the file whose
// RuntimeWatchdogSec= is in force: of two drop-ins of the same name, the one
// in /etc, which hides the one in /usr/lib.
TEST(device_holder, pid_1_is_named_with_the_file_that_sets_its_runtime_watchdog)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const std::string configuration =
        "mount -t tmpfs tmpfs /etc/systemd && mount -t tmpfs tmpfs /usr/lib/systemd || exit 97; "
        "mkdir -p /etc/systemd/system.conf.d /usr/lib/systemd/system.conf.d; "
        "printf '[Manager]\\nRuntimeWatchdogSec=30s\\n' > /etc/systemd/system.conf.d/watchdog.conf; "
        "printf '[Manager]\\nRuntimeWatchdogSec=off\\n' > /usr/lib/systemd/system.conf.d/watchdog.conf; ";
    const board_run run = run_on_board(scratch, {"--node", "held-by-init"},
                                       {"sh", "-c", configuration + service + " prepare; echo $?"}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "1\n") << "the start is skipped";
    EXPECT_EQ(run.process.standard_error,
              expected_line("held_by_pid_1", "boardsim", "",
                            "RuntimeWatchdogSec= in /etc/systemd/system.conf.d/watchdog.conf") +
                  "\n");
}

// A file held open on a FUSE mount whose daemon has stopped answering (bindfs,
// stopped): the scan must not ask that file system, which would hold the
// start until its timeout and then fail it. The mount is the board's own.
TEST(device_holder, is_found_without_asking_other_file_systems)
{
    SKIP_WITHOUT_SIMULATOR();
    if (std::system("command -v bindfs > /dev/null") != 0) {  // NOLINT(cert-env33-c,concurrency-mt-unsafe)
        GTEST_SKIP() << "no bindfs here to stand in a FUSE mount with";
    }
    const scratch_directory scratch;
    const std::string hung = "mkdir -p /hung-source /hung; : > /hung-source/file; bindfs /hung-source /hung && "
                             "mountpoint -q /hung || exit 97; (exec sleep 30 3< /hung/file) & sleep 0.3; "
                             "kill -STOP $(pgrep -n bindfs); sleep 1.5; ";
    const board_run run = run_on_board(scratch, {}, {"sh", "-c", hung + service + " prepare; echo $?"}, {}, 20s);
    ASSERT_TRUE(run.process.exited) << "the scan waited on the stopped file system";
    EXPECT_EQ(run.process.standard_output, "0\n") << run.process.standard_error;
    EXPECT_EQ(run.process.standard_error, "");
}

// At its stop: at a halt or a poweroff the watchdog is released where the
// driver lets it, and at every other stop it stays armed. The service
// manager's job list, which the step reads, stands in a small systemctl of
// the test's: JOBS its list-jobs. Without watchdog sysfs only a watchdog
// that a supervisor of this boot armed is released.
struct release_case {
    std::string name;
    std::vector<std::string> options;
    std::string jobs;
    bool armed_mark;    // a supervisor armed the watchdog in this boot
    bool kicked;        // the watchdog runs, as the supervisor left it
    bool released;      // the step opens the device to release it
    std::string state;  // the watchdog's at the end: running or stopped
    std::string message;
};

class release_at_the_stop : public ::testing::TestWithParam<release_case> {};

// The kernel has stopped the watchdog by the time the step's close returns;
// the simulator's release comes after it (FUSE sends it in the background).
// Where the step releases the watchdog, its state comes through a pipe: as
// it was, then, once the board's trace shows the release, as it is. The
// writer holds the pipe open at both ends, so neither read sees an end of it
// between the two. The step reads the class directory where it always is, so
// the pipe stands in its state attribute there.
std::string state_after_the_release(const scratch_directory& scratch, int releases)
{
    const std::string real = "/sys/class/watchdog/watchdog0";
    return "cp " + real + "/state " + scratch.file("state") + "; rm " + real + "/state; mkfifo " + real +
           "/state; { cat " + scratch.file("state") + "; until [ \"$(grep -c 'release watchdog=' " +
           scratch.file("board.trace") + ")\" -ge " + std::to_string(releases) + " ]; do sleep 0.05; done; " +
           "grep 'release watchdog=' " + scratch.file("board.trace") +
           " | tail -n 1 | grep -q stopped && echo inactive || echo active; } 1<>" + real + "/state 2>/dev/null & ";
}

TEST_P(release_at_the_stop, releases_the_watchdog_only_at_a_halt_or_a_poweroff)
{
    SKIP_WITHOUT_SIMULATOR();
    const release_case& c = GetParam();
    const scratch_directory scratch;
    scratch.write_file("systemctl", "#!/bin/sh\ncase $1 in\nlist-jobs) printf '" + c.jobs + "' ;;\nesac\n");
    const std::string kick = c.kicked ? std::string(DORNIK_PATH) + "; sleep 0.3; " : "";
    const std::string mark = c.armed_mark ? "mkdir -p /run/velnor && : > /run/velnor/armed; " : "";
    const bool sysfs = std::find(c.options.begin(), c.options.end(), "--no-watchdog-sysfs") == c.options.end();
    const std::string watched = c.released && sysfs ? state_after_the_release(scratch, c.kicked ? 2 : 1) : "";
    const board_run run = run_on_board(scratch, c.options,
                                       {"sh", "-c",
                                        "chmod +x " + scratch.file("systemctl") + "; " + kick + mark + watched +
                                            "PATH=" + scratch.path() + ":$PATH " + service + " release; echo $?"},
                                       {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, c.message);
    const std::vector<trace_event> opens = events(run.trace, "open");
    EXPECT_EQ(opens.size(), (c.kicked ? 1U : 0U) + (c.released ? 1U : 0U));
    const std::vector<trace_event> releases = events(run.trace, "release");
    EXPECT_EQ(releases.empty() ? "stopped" : releases.back().what.substr(std::string("release watchdog=").size()),
              c.state);
}

const std::string halt_jobs = "  7 halt.target start waiting\\n  9 velnor_ini.service stop running\\n";
const std::string reboot_jobs = "  7 reboot.target start waiting\\n  9 velnor_ini.service stop running\\n";

INSTANTIATE_TEST_SUITE_P(
    cases, release_at_the_stop,
    ::testing::Values(
        release_case{"at_a_halt", {}, halt_jobs, true, true, true, "stopped", expected_line("released", "halt") + "\n"},
        release_case{"at_a_poweroff",
                     {},
                     "  3 poweroff.target start waiting\\n",
                     true,
                     true,
                     true,
                     "stopped",
                     expected_line("released", "poweroff") + "\n"},
        release_case{"not_at_a_reboot", {}, reboot_jobs, true, true, false, "running", ""},
        release_case{"not_at_a_stop_of_its_own", {}, "", true, true, false, "running", ""},
        // Opening an idle watchdog would start it.
        release_case{"not_an_idle_watchdog", {}, halt_jobs, false, false, false, "stopped", ""},
        release_case{"a_driver_that_cannot_stop",
                     {"--nowayout"},
                     halt_jobs,
                     true,
                     true,
                     true,
                     "running",
                     expected_line("cannot_stop", 60, "halt") + "\n"},
        release_case{"without_watchdog_sysfs",
                     {"--no-watchdog-sysfs"},
                     halt_jobs,
                     true,
                     true,
                     true,
                     "stopped",
                     expected_line("released_with_magic", "halt") + "\n"},
        release_case{"without_watchdog_sysfs_never_armed",
                     {"--no-watchdog-sysfs"},
                     halt_jobs,
                     false,
                     false,
                     false,
                     "stopped",
                     ""}),
    case_name{});

// A removal under a running supervisor keeps its unit in /run with a release
// of the shell's own in place of the package's program, which is gone: the
// same choice from the same job list, run here as systemd runs that line
// (its "$$" is one "$" to the shell).
std::string kept_release_command()
{
    const std::string prerm = read_whole_file(PACKAGE_PRERM_SCRIPT);
    const std::string start = "ExecStopPost=-+/bin/sh -c '";
    const std::size_t at = prerm.find(start);
    const std::size_t end = prerm.find("'\n", at);
    if (at == std::string::npos || end == std::string::npos) {
        return "echo 'no release line in prerm' >&2; exit 1";
    }
    std::string command = prerm.substr(at + start.size(), end - at - start.size());
    for (std::size_t dollar = command.find("$$"); dollar != std::string::npos;
         dollar = command.find("$$", dollar + 1)) {
        command.erase(dollar, 1);
    }
    return command;
}

struct kept_release_case {
    std::string name;
    std::string jobs;
    bool released;
};

class kept_release_at_the_stop : public ::testing::TestWithParam<kept_release_case> {};

TEST_P(kept_release_at_the_stop, releases_the_watchdog_only_at_a_halt_or_a_poweroff)
{
    SKIP_WITHOUT_SIMULATOR();
    const kept_release_case& c = GetParam();
    const scratch_directory scratch;
    scratch.write_file("systemctl", "#!/bin/sh\ncase $1 in\nlist-jobs) printf '" + c.jobs + "' ;;\nesac\n");
    scratch.write_file("release", kept_release_command());
    const board_run run =
        run_on_board(scratch, {},
                     {"sh", "-c",
                      "chmod +x " + scratch.file("systemctl") + "; " + DORNIK_PATH +
                          "; sleep 0.3; PATH=" + scratch.path() + ":$PATH sh " + scratch.file("release") + "; echo $?"},
                     {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error,
              c.released ? "velnor_ini: the watchdog is released for the halt or the poweroff with the magic "
                           "character\n"
                         : "");
    EXPECT_EQ(events(run.trace, "open").size(), c.released ? 2U : 1U);
    const std::vector<trace_event> releases = events(run.trace, "release");
    ASSERT_FALSE(releases.empty());
    EXPECT_EQ(releases.back().what, c.released ? "release watchdog=stopped" : "release watchdog=running");
}

INSTANTIATE_TEST_SUITE_P(cases, kept_release_at_the_stop,
                         ::testing::Values(kept_release_case{"at_a_halt", halt_jobs, true},
                                           kept_release_case{"at_a_poweroff", "  3 poweroff.target start waiting\\n",
                                                             true},
                                           kept_release_case{"not_at_a_reboot", reboot_jobs, false},
                                           kept_release_case{"not_at_a_stop_of_its_own", "", false}),
                         case_name{});

// systemd-shutdown's last step, where a forced halt comes without stopping
// any unit: a supervisor still feeding (it survives the last kill, marked
// for a soft reboot) goes first, then the watchdog is released. At a reboot
// the step does nothing.
TEST(release_in_the_last_step, ends_a_surviving_supervisor_then_releases_the_watchdog_at_a_halt)
{
    SKIP_WITHOUT_SIMULATOR();
    for (const std::string verb : {"halt", "reboot"}) {
        const scratch_directory scratch;
        const bool halt = verb == "halt";
        const board_run run = run_on_board(
            scratch, {"--linger", "0"},
            {"sh", "-c",
             std::string(VELNOR_INI_PATH) + " 30 1 > /dev/null & supervisor=$!; sleep 1; " +
                 (halt ? state_after_the_release(scratch, 2) : std::string()) + service + " " + verb +
                 "; echo $?; kill -0 $supervisor 2>/dev/null && echo feeding; kill $supervisor 2>/dev/null"},
            {{{"MYHOME", scratch.path()}}, {}, scratch.path()}, 20s);
        ASSERT_TRUE(run.process.exited) << verb;
        EXPECT_EQ(run.process.standard_output, halt ? "0\n" : "0\nfeeding\n") << verb;
        EXPECT_EQ(run.process.standard_error, halt ? expected_line("released", "halt") + "\n" : "") << verb;
    }
}

struct boot_case {
    std::string name;
    std::string node;
    int status;
    std::string message;
};

class missing_watchdog_at_boot : public ::testing::TestWithParam<boot_case> {};

TEST_P(missing_watchdog_at_boot, is_reported_once)
{
    SKIP_WITHOUT_SIMULATOR();
    const boot_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {"--node", c.node}, {"sh", REPORT_MISSING_WATCHDOG_SCRIPT}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, c.status);
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_TRUE(program_requests(run.trace).empty()) << "the report must not arm the watchdog";
}

// A driver's node is queued while udev handles the device that loaded it:
// the report asks udev to settle before it looks, so that a slow boot is not
// reported as one without a watchdog. udev stands in here as a udevadm of
// the test's, whose settle returns only once the node has come.
TEST(missing_watchdog_at_boot, waits_for_udev_to_settle_before_it_looks)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    scratch.write_file("udevadm",
                       "#!/bin/sh\nif [ \"$1\" = settle ]; then sleep 3; : > " + scratch.file("node") + "; fi\n");
    const std::string script = "chmod +x " + scratch.file("udevadm") + "; PATH=" + scratch.path() +
                               ":$PATH VELNOR_WATCHDOG_DEVICE=" + scratch.file("node") + " sh " +
                               REPORT_MISSING_WATCHDOG_SCRIPT + "; echo $?";
    const board_run run = run_on_board(scratch, {"--node", "missing"}, {"sh", "-c", script}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n") << run.process.standard_error;
    EXPECT_EQ(run.process.standard_error, "");
}

INSTANTIATE_TEST_SUITE_P(cases, missing_watchdog_at_boot,
                         ::testing::Values(boot_case{"there", "present", 0, ""},
                                           boot_case{"missing", "missing", 1,
                                                     expected_line("no_watchdog_at_boot") + "\n"}),
                         case_name{});

}  // namespace
