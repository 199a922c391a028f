// The supervisor unit's steps around the supervisor itself, on the simulated
// board: before the start, who else holds the device; after it, the timeout
// the driver really set against the interval, and the real-time priority; at
// its stop, the release at a halt; at boot, the report of a board whose
// devices came without a watchdog. None of them may fail the start.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct armed_case {
    std::string name;
    std::vector<std::string> options;
    std::string timeout;
    std::string interval;
    std::string message;
};

class timeout_after_the_arming : public ::testing::TestWithParam<armed_case> {};

// The step runs beside the started supervisor, as ExecStartPost= starts it,
// and reads the supervisor's output, here a file that it writes line by line
// as it writes the journal.
std::string supervised_step(const std::string& before, const std::string& arguments)
{
    return before + ": > out; JOURNAL_STREAM=$(stat -c %d:%i out) " + VELNOR_INI_PATH + " " + arguments +
           " > out 2>&1 & supervisor=$!; VELNOR_SUPERVISOR_OUTPUT=out sh " + CHECK_ARMED_TIMEOUT_SCRIPT + " " +
           arguments + " $supervisor; echo $?; kill $supervisor 2>/dev/null";
}

TEST_P(timeout_after_the_arming, is_checked_against_the_interval)
{
    SKIP_WITHOUT_SIMULATOR();
    const armed_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, c.options, {"sh", "-c", supervised_step("", c.timeout + " " + c.interval)},
                     {{{"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n") << "the step never fails";
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_FALSE(events(run.trace, "ioctl WDIOC_SETTIMEOUT").empty()) << "the supervisor armed the watchdog";
}

const std::string clamped =
    "velnor_ini: the driver of /dev/watchdog0 set its timeout to 60 s, not the 120 s asked for\n";

INSTANTIATE_TEST_SUITE_P(
    cases, timeout_after_the_arming,
    ::testing::Values(
        armed_case{"taken_as_asked", {}, "30", "10", ""},
        armed_case{"taken_as_asked_with_leading_zeros", {}, "030", "010", ""},
        armed_case{"clamped_below_the_interval",
                   {"--timeout-policy", "clamp:1:60"},
                   "120",
                   "100",
                   clamped +
                       "velnor_ini: error: the kick interval 100 s is not below the 60 s timeout the driver set: the "
                       "board resets 60 s after every start; set VELNOR_TIMEOUT and VELNOR_INTERVAL to what the driver "
                       "takes\n"},
        armed_case{"clamped_to_below_twice_the_interval",
                   {"--timeout-policy", "clamp:1:60"},
                   "120",
                   "40",
                   clamped + "velnor_ini: warning: the kick interval 40 s is above half the 60 s timeout the driver "
                             "set; one late keep-alive resets the board\n"},
        armed_case{"clamped_and_still_safe", {"--timeout-policy", "clamp:1:60"}, "120", "10", clamped},
        armed_case{"clamped_to_the_interval",
                   {"--timeout-policy", "clamp:1:60"},
                   "120",
                   "60",
                   clamped +
                       "velnor_ini: error: the kick interval 60 s is not below the 60 s timeout the driver set: the "
                       "board resets 60 s after every start; set VELNOR_TIMEOUT and VELNOR_INTERVAL to what the driver "
                       "takes\n"},
        armed_case{"clamped_to_twice_the_interval", {"--timeout-policy", "clamp:1:60"}, "120", "30", clamped},
        // The driver held 60 s already, and sets 64 s when asked for 60.
        armed_case{"rounded_up",
                   {"--timeout-policy", "round:8"},
                   "60",
                   "10",
                   "velnor_ini: the driver of /dev/watchdog0 set its timeout to 64 s, not the 60 s asked for\n"}),
    case_name{});

// A supervisor that is gone has said why itself; the step adds nothing.
TEST(timeout_after_the_arming, says_nothing_of_a_refused_timeout)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run =
        run_on_board(scratch, {"--timeout-policy", "refuse"}, {"sh", "-c", supervised_step("", "30 10")},
                     {{{"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, "");
}

// Without watchdog sysfs nothing shows the driver's timeout but the
// supervisor's report, and that is enough.
TEST(timeout_after_the_arming, is_checked_without_watchdog_sysfs)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    const board_run run = run_on_board(scratch, {"--no-watchdog-sysfs", "--timeout-policy", "clamp:1:60"},
                                       {"sh", "-c", supervised_step("", "120 10")},
                                       {{{"MYHOME", scratch.path()}}, {"JOURNAL_STREAM"}, scratch.path()}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, clamped);
}

// A supervisor that runs on, whose first line never comes: the step says once
// that it cannot tell, and still succeeds.
TEST(timeout_after_the_arming, says_once_when_it_cannot_tell)
{
    const scratch_directory scratch;
    const std::string script = "sleep 30 & supervisor=$!; : > " + scratch.file("out") +
                               "; VELNOR_SUPERVISOR_OUTPUT=" + scratch.file("out") + " sh " +
                               CHECK_ARMED_TIMEOUT_SCRIPT + " 60 10 $supervisor; echo $?; kill $supervisor";
    const child_result run = run_to_exit("/bin/sh", {"-c", script}, {}, 30s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.standard_output, "0\n");
    EXPECT_EQ(run.standard_error, "velnor_ini: the timeout that the driver of /dev/watchdog0 set is not known (the "
                                  "supervisor's first line did not come within 10 s): the kick interval 10 s is not "
                                  "checked against it\n");
}

// The step reads the journal: only this start's entries, though the same pid
// wrote a first line of its own in an earlier boot of a persistent journal.
struct journal_case {
    std::string name;
    std::string earlier;  // the timeout in the earlier invocation's first line
    std::string current;  // and in this one's
    std::string message;
};

class armed_timeout_in_the_journal : public ::testing::TestWithParam<journal_case> {};

TEST_P(armed_timeout_in_the_journal, is_read_from_this_invocation_only)
{
    const journal_case& c = GetParam();
    const std::string remote = "/lib/systemd/systemd-journal-remote";
    if (access(remote.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "no " << remote << " (Debian's systemd-journal-remote) here to write the test's journal";
    }
    const scratch_directory scratch;
    // The real journalctl, on the journal written here.
    scratch.write_file("journalctl",
                       "#!/bin/sh\nexec /usr/bin/journalctl --directory=" + scratch.file("journal") + " \"$@\"\n");
    const std::string earlier = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    const std::string current = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
    const auto entry = [](const std::string& boot, const std::string& invocation, const std::string& seconds,
                          const std::string& timeout) {
        return "__REALTIME_TIMESTAMP=" + seconds + "000000\\n__MONOTONIC_TIMESTAMP=1000\\n_BOOT_ID=" + boot +
               "\\n_PID=$supervisor\\n_SYSTEMD_INVOCATION_ID=" + invocation +
               "\\nMESSAGE=Initial Watchdog timeout value: " + timeout + "\\n\\n";
    };
    const std::string script = "chmod +x " + scratch.file("journalctl") + "; mkdir " + scratch.file("journal") +
                               "; sleep 30 & supervisor=$!; printf \"" +
                               entry(std::string(32, '1'), earlier, "1700000000", c.earlier) +
                               entry(std::string(32, '2'), current, "1700000100", c.current) + "\" | " + remote +
                               " -o " + scratch.file("journal/test.journal") +
                               " - 2>/dev/null; PATH=" + scratch.path() + ":$PATH INVOCATION_ID=" + current + " sh " +
                               CHECK_ARMED_TIMEOUT_SCRIPT + " 60 10 $supervisor; echo $?; kill $supervisor";
    const child_result run = run_to_exit("/bin/sh", {"-c", script}, {}, 30s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.standard_output, "0\n");
    EXPECT_EQ(run.standard_error, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    cases, armed_timeout_in_the_journal,
    ::testing::Values(journal_case{"an_earlier_clamp_is_not_this_ones", "30", "60", ""},
                      journal_case{"this_clamp_is_seen_past_an_earlier_line", "60", "30",
                                   "velnor_ini: the driver of /dev/watchdog0 set its timeout to 30 s, not the 60 s "
                                   "asked for\n"}),
    case_name{});

// Real-time priority is asked for after the start. Whether the kernel grants
// it depends on who runs the test (root, or a user without CAP_SYS_NICE); the
// step must succeed either way, and say so exactly when it was refused.
// VELNOR_REALTIME=yes asks for it even where the kernel's RT group scheduling
// would make it cost the board its CPU control.
TEST(real_time_priority, is_asked_for_and_a_refusal_said_once)
{
    const scratch_directory scratch;
    const std::string script = std::string("sleep 30 & process=$!; VELNOR_REALTIME=yes sh ") + RAISE_PRIORITY_SCRIPT +
                               " $process; echo $?; chrt -p $process; kill $process";
    const child_result run = run_to_exit("/bin/sh", {"-c", script}, {}, 20s);
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.standard_output.substr(0, 2), "0\n") << run.standard_output;
    if (run.standard_output.find("SCHED_FIFO") != std::string::npos) {
        EXPECT_NE(run.standard_output.find("priority: 1"), std::string::npos) << run.standard_output;
        EXPECT_EQ(run.standard_error, "");
    } else {
        EXPECT_NE(run.standard_output.find("SCHED_OTHER"), std::string::npos) << run.standard_output;
        EXPECT_EQ(run.standard_error, "velnor_ini: real-time priority refused (Operation not permitted); the "
                                      "supervisor feeds at normal priority\n");
    }
}

// A supervisor that ended at its start has said why itself (its device could
// not be opened, say): nothing feeds, and the step says nothing of a priority.
TEST(real_time_priority, says_nothing_of_a_supervisor_that_has_ended)
{
    const child_result run = run_to_exit(
        "/bin/sh", {"-c", std::string("true & ended=$!; wait $ended; sh ") + RAISE_PRIORITY_SCRIPT + " $ended"}, {},
        20s);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.standard_error, "");
}

// Before the start: a device that another process holds skips the start (the
// unit's ExecCondition=, exit 1) with one line naming the holder; a free one,
// idle or running, lets it go on.
struct holder_case {
    std::string name;
    std::string before;  // on the board, before the step
    int status;
    bool named;  // the line names the holder
};

class device_holder : public ::testing::TestWithParam<holder_case> {};

TEST_P(device_holder, is_named_and_skips_the_start)
{
    SKIP_WITHOUT_SIMULATOR();
    const holder_case& c = GetParam();
    const scratch_directory scratch;
    const board_run run = run_on_board(
        scratch, {},
        {"sh", "-c", c.before + "sh " + CHECK_HOLDER_SCRIPT + "; echo \"$? ${holder-}\"; kill ${holder-} 2>/dev/null"},
        {}, 20s);
    ASSERT_TRUE(run.process.exited);
    const std::vector<std::string> words = split_lines(run.process.standard_output, " ");
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], std::to_string(c.status) + " ") << run.process.standard_output;
    if (c.named) {
        ASSERT_EQ(words.size(), 2U) << run.process.standard_output;
        const std::string holder = words[1].substr(0, words[1].size() - 1);
        EXPECT_EQ(run.process.standard_error,
                  "velnor_ini: /dev/watchdog0 is held by PID " + holder +
                      " (sleep), which feeds it: the supervisor is not started; to hand the watchdog to it, stop that "
                      "process, then start velnor_ini.service\n");
    } else {
        EXPECT_EQ(run.process.standard_error, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, device_holder,
    ::testing::Values(holder_case{"idle", "", 0, false},
                      holder_case{"running_and_free", std::string(DORNIK_PATH) + "; sleep 0.3; ", 0, false},
                      holder_case{"held", "sh -c 'exec sleep 30 3<>/dev/watchdog0' & holder=$!; sleep 0.5; ", 1, true}),
    case_name{});

// At its stop: at a halt or a poweroff the watchdog is released where the
// driver lets it, and at every other stop it stays armed. The service
// manager's job list, which the step reads, stands in a small systemctl of
// the test's: JOBS its list-jobs, STARTED the supervisor's start this boot.
struct release_case {
    std::string name;
    std::vector<std::string> options;
    std::string jobs;
    std::string started;
    bool kicked;        // the watchdog runs, as the supervisor left it
    bool released;      // the step opens the device to release it
    std::string state;  // the watchdog's at the end: running or stopped
    std::string message;
};

class release_at_the_stop : public ::testing::TestWithParam<release_case> {};

TEST_P(release_at_the_stop, releases_the_watchdog_only_at_a_halt_or_a_poweroff)
{
    SKIP_WITHOUT_SIMULATOR();
    const release_case& c = GetParam();
    const scratch_directory scratch;
    scratch.write_file("systemctl", "#!/bin/sh\ncase $1 in\nlist-jobs) printf '" + c.jobs + "' ;;\nshow) echo " +
                                        c.started + " ;;\nesac\n");
    const std::string kick = c.kicked ? std::string(DORNIK_PATH) + "; sleep 0.3; " : "";
    // The kernel has stopped the watchdog by the time the step's close
    // returns; the simulator's release comes after it (FUSE sends it in the
    // background). Where the step releases the watchdog, its state comes
    // through a pipe: as it was, then, once the board's trace shows the
    // release, as it is. The writer holds the pipe open at both ends, so
    // neither read sees an end of it between the two.
    std::string after_the_release;
    if (c.released && std::find(c.options.begin(), c.options.end(), "--no-watchdog-sysfs") == c.options.end()) {
        const std::string real = "/sys/class/watchdog/watchdog0";
        const std::string shown = scratch.file("class");
        const int releases = c.kicked ? 2 : 1;
        after_the_release = "mkdir " + shown + " && mkfifo " + shown + "/state && ln -s " + real + "/timeout " + shown +
                            "/timeout; { cat " + real + "/state; until [ \"$(grep -c 'release watchdog=' " +
                            scratch.file("board.trace") + ")\" -ge " + std::to_string(releases) +
                            " ]; do sleep 0.05; done; cat " + real + "/state; } 1<>" + shown +
                            "/state 2>/dev/null & export VELNOR_WATCHDOG_CLASS=" + shown + "; ";
    }
    const board_run run =
        run_on_board(scratch, c.options,
                     {"sh", "-c",
                      "chmod +x " + scratch.file("systemctl") + "; " + kick + after_the_release +
                          "PATH=" + scratch.path() + ":$PATH sh " + RELEASE_AT_HALT_SCRIPT + "; echo $?"},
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
        release_case{"at_a_halt",
                     {},
                     halt_jobs,
                     "1",
                     true,
                     true,
                     "stopped",
                     "velnor_ini: the watchdog is released for the halt: the kernel shows it stopped\n"},
        release_case{"at_a_poweroff",
                     {},
                     "  3 poweroff.target start waiting\\n",
                     "1",
                     true,
                     true,
                     "stopped",
                     "velnor_ini: the watchdog is released for the poweroff: the kernel shows it stopped\n"},
        release_case{"not_at_a_reboot", {}, reboot_jobs, "1", true, false, "running", ""},
        release_case{"not_at_a_stop_of_its_own", {}, "", "1", true, false, "running", ""},
        // Opening an idle watchdog would start it.
        release_case{"not_an_idle_watchdog", {}, halt_jobs, "0", false, false, "stopped", ""},
        release_case{"a_driver_that_cannot_stop",
                     {"--nowayout"},
                     halt_jobs,
                     "1",
                     true,
                     true,
                     "running",
                     "velnor_ini: the driver of /dev/watchdog0 cannot stop the watchdog (nowayout): the board resets "
                     "60 s after the halt\n"},
        release_case{"without_watchdog_sysfs",
                     {"--no-watchdog-sysfs"},
                     halt_jobs,
                     "1",
                     true,
                     true,
                     "stopped",
                     "velnor_ini: the watchdog is released for the halt with the magic character: its driver stops "
                     "it, unless it cannot (nowayout), and then the board resets one timeout later\n"},
        release_case{"without_watchdog_sysfs_never_armed",
                     {"--no-watchdog-sysfs"},
                     halt_jobs,
                     "0",
                     false,
                     false,
                     "stopped",
                     ""}),
    case_name{});

// After the start: a reset by the watchdog, where the driver reports it in
// bootstatus (WDIOF_CARDRESET), is said; where the kernel cannot tell, nothing.
struct last_reset_case {
    std::string name;
    std::vector<std::string> options;
    std::string bootstatus;  // what the class directory shows; empty: as the board has it
    std::string message;
};

class last_reset : public ::testing::TestWithParam<last_reset_case> {};

TEST_P(last_reset, is_said_only_where_the_driver_tells)
{
    SKIP_WITHOUT_SIMULATOR();
    const last_reset_case& c = GetParam();
    if (!c.message.empty() && access("/run/systemd/journal/socket", F_OK) == 0) {
        GTEST_SKIP() << "this machine's journal takes the line, with its fields, and the test cannot read it there";
    }
    const scratch_directory scratch;
    const std::string status = "/sys/class/watchdog/watchdog0/bootstatus";
    const std::string shown = c.bootstatus.empty() ? ""
                                                   : "printf '" + c.bootstatus + "\\n' > " + status + ".staged && mv " +
                                                         status + ".staged " + status + "; ";
    const board_run run =
        run_on_board(scratch, c.options, {"sh", "-c", shown + "sh " + REPORT_LAST_RESET_SCRIPT + "; echo $?"}, {}, 20s);
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.standard_output, "0\n");
    EXPECT_EQ(run.process.standard_error, c.message);
    EXPECT_TRUE(program_requests(run.trace).empty()) << "the report must not arm the watchdog";
}

INSTANTIATE_TEST_SUITE_P(
    cases, last_reset,
    ::testing::Values(last_reset_case{"by_the_watchdog",
                                      {},
                                      "32",
                                      "velnor_ini: the last reset of this board was its watchdog's: the driver of "
                                      "/dev/watchdog0 says so (bootstatus 32, WDIOF_CARDRESET)\n"},
                      last_reset_case{"by_the_watchdog_among_other_flags",
                                      {},
                                      "48",
                                      "velnor_ini: the last reset of this board was its watchdog's: the driver of "
                                      "/dev/watchdog0 says so (bootstatus 48, WDIOF_CARDRESET)\n"},
                      last_reset_case{"not_by_the_watchdog", {}, "", ""},
                      last_reset_case{"another_cause", {}, "16", ""},
                      last_reset_case{"the_kernel_cannot_tell", {"--no-watchdog-sysfs"}, "", ""}),
    case_name{});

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

INSTANTIATE_TEST_SUITE_P(
    cases, missing_watchdog_at_boot,
    ::testing::Values(boot_case{"there", "present", 0, ""},
                      boot_case{"missing", "missing", 1,
                                "velnor_ini: the boot's devices came without /dev/watchdog0 (no watchdog driver): the "
                                "watchdog is not armed; velnor_ini.service starts when the node appears\n"}),
    case_name{});

}  // namespace
