// The supervisor unit's other decisions, each a table: who holds the device
// and where the service manager's runtime watchdog is set, the priority, the
// timeout the driver set, the last reset, and the release at a halt.

#include "armed_timeout_choice.h"
#include "holder_choice.h"
#include "holder_facts.h"
#include "last_reset_choice.h"
#include "priority_choice.h"
#include "priority_facts.h"
#include "release_choice.h"
#include "runtime_watchdog_facts.h"

#include "case_name.h"
#include "expected_lines.h"
#include "said_line.h"

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace service;

// Renders a message list as plain strings so that a whole list can be compared at once, its order
// and length included. Only the first count entries are read.
std::vector<std::string> texts(const message_list& list)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < list.count; ++i) {
        lines.emplace_back(said(list.lines[i]));
    }
    return lines;
}

// The device by its number: /dev/watchdog0 itself, or the legacy node, the same watchdog.
TEST(device_holder, is_found_by_the_device_number_of_either_node)
{
    // The last two numbers of a node are the device and inode of the node as a file. They are
    // compared only where the node is not a character device, as the checks further down show.
    const watchdog_nodes nodes{{true, true, makedev(249, 0), 5, 100}, {true, true, makedev(10, 130), 5, 101}};
    struct stat opened {};
    opened.st_mode = S_IFCHR | 0600;
    opened.st_rdev = makedev(249, 0);
    EXPECT_TRUE(is_same_watchdog(nodes, opened)) << "/dev/watchdog0, by any path";
    opened.st_rdev = makedev(10, 130);
    EXPECT_TRUE(is_same_watchdog(nodes, opened)) << "/dev/watchdog, the legacy node";
    // The second node is empty here, yet 10:130 still matches: that number is recognised by itself
    // as long as watchdog0 is there.
    EXPECT_TRUE(is_same_watchdog({nodes.watchdog0, {}}, opened)) << "the legacy device, though no node here names it";
    // The major number is watchdog0's and only the minor differs, so the whole number has to be
    // compared.
    opened.st_rdev = makedev(249, 1);
    EXPECT_FALSE(is_same_watchdog(nodes, opened)) << "watchdog1";
    // Device 5 and inode 100 are those of the watchdog0 node itself. The match must still fail,
    // because a node that is a character device is compared by its device number and not by its
    // place in a file system.
    opened.st_mode = S_IFREG | 0600;
    opened.st_dev = 5;
    opened.st_ino = 100;
    EXPECT_FALSE(is_same_watchdog(nodes, opened)) << "a file is no device";
    // Nodes that are themselves files (the simulated board's) are found as those files.
    const watchdog_nodes served{{true, false, 0, 5, 100}, {true, false, 0, 6, 1}};
    // The opened file is still the regular file 5/100 from above. It was refused against a device
    // node and is accepted now that the node is a file too.
    EXPECT_TRUE(is_same_watchdog(served, opened));
    opened.st_dev = 6;
    opened.st_ino = 1;
    EXPECT_TRUE(is_same_watchdog(served, opened)) << "the legacy node, a file of its own";
    // The device 6 still agrees with the second node, but the inode does not; both have to match.
    opened.st_ino = 2;
    EXPECT_FALSE(is_same_watchdog(served, opened));
    EXPECT_FALSE(is_same_watchdog(watchdog_nodes{}, opened)) << "no node, no holder";
    // The same 10:130 that matched without a legacy node above is refused once watchdog0 is
    // missing as well.
    opened.st_mode = S_IFCHR | 0600;
    opened.st_rdev = makedev(10, 130);
    EXPECT_FALSE(is_same_watchdog(watchdog_nodes{}, opened)) << "no watchdog0, no holder of it";
}

// Builds a found holder for the tables below. A name or node that does not fit its array is cut
// short without notice.
device_holder holder(pid_t pid, const char* name, const char* node)
{
    // The empty braces zero both arrays, and each copy stops one byte before the end, so the last
    // byte stays zero and the text is terminated even when it is cut.
    device_holder found{true, pid, {}, {}};
    std::strncpy(found.name, name, sizeof found.name - 1);
    std::strncpy(found.node, node, sizeof found.node - 1);
    return found;
}

// Runs the scanner the way its calls have to be ordered: a file is begun before its lines are
// given, the files come in order of precedence, and the kernel command line comes last so that it
// overrides them all.
runtime_watchdog_scan scan_files(const std::vector<std::pair<std::string, std::vector<std::string>>>& files,
                                 const char* command_line = "")
{
    // The scan starts with nothing set. Files without a counted assignment leave it so, which the
    // tables expect to read as turned off.
    runtime_watchdog_scan scan{};
    for (const auto& [path, lines] : files) {
        begin_configuration_file(scan, path.c_str());
        for (const std::string& line : lines) {
            scan_configuration_line(scan, line.c_str());
        }
    }
    scan_kernel_command_line(scan, command_line);
    return scan;
}

// The setting matters to the rows with PID 1, whose line says where the runtime watchdog was
// turned on; the rows of an ordinary process leave it empty.
struct holder_case {
    std::string name;
    device_holder found;
    runtime_watchdog_scan setting;
    std::string line;
};

class holder_line : public ::testing::TestWithParam<holder_case> {};

TEST_P(holder_line, names_the_holder_and_what_to_change)
{
    EXPECT_EQ(said(describe_holder(GetParam().found, GetParam().setting)), GetParam().line);
}

// PID 812 gets the line about a process and PID 1 the one about the service manager. The part
// "through /dev/watchdog" appears for the legacy node only. For PID 1 the advice follows the scan:
// the file that holds the setting, a text saying that no file sets it, or a sentence of its own
// for the kernel command line, which is changed by a reboot and not by editing a file.
INSTANTIATE_TEST_SUITE_P(
    cases, holder_line,
    ::testing::Values(
        holder_case{"a_daemon",
                    holder(812, "watchdog", "/dev/watchdog0"),
                    {},
                    expected_line("held_by_process", 812, "watchdog", "")},
        holder_case{"a_daemon_on_the_legacy_node",
                    holder(812, "watchdog", "/dev/watchdog"),
                    {},
                    expected_line("held_by_process", 812, "watchdog", " through /dev/watchdog")},
        holder_case{"gone_since", holder(812, "", ""), {}, expected_line("held_by_process", 812, "gone", "")},
        holder_case{
            "the_service_manager", holder(1, "systemd", "/dev/watchdog0"),
            scan_files({{"/etc/systemd/system.conf.d/runtime-watchdog.conf", {"[Manager]", "RuntimeWatchdogSec=30"}}}),
            expected_line("held_by_pid_1", "systemd", "",
                          "RuntimeWatchdogSec= in /etc/systemd/system.conf.d/runtime-watchdog.conf")},
        // systemd 247 opens the legacy node.
        holder_case{"the_service_manager_on_the_legacy_node", holder(1, "systemd", "/dev/watchdog"),
                    scan_files({{"/etc/systemd/system.conf", {"[Manager]", "RuntimeWatchdogSec=20s"}}}),
                    expected_line("held_by_pid_1", "systemd", " through /dev/watchdog",
                                  "RuntimeWatchdogSec= in /etc/systemd/system.conf")},
        holder_case{"the_service_manager_set_in_no_file",
                    holder(1, "systemd", "/dev/watchdog0"),
                    {},
                    expected_line("held_by_pid_1", "systemd", "",
                                  "RuntimeWatchdogSec=, set in no file of /etc/systemd/system.conf and its drop-ins: "
                                  "at run time, or by the kernel command line")},
        holder_case{"the_service_manager_by_the_kernel_command_line", holder(1, "systemd", "/dev/watchdog0"),
                    scan_files({}, "root=/dev/vda1 systemd.watchdog_sec=30 quiet"),
                    "velnor_ini: /dev/watchdog0 is held by systemd (PID 1), whose own runtime watchdog feeds it "
                    "(systemd.watchdog_sec= on the kernel command line): the supervisor is not started; to hand the "
                    "watchdog to it, remove that setting from the kernel command line and reboot"}),
    case_name{});

// One set of configuration files and the outcome of scanning them. The order of the files is part
// of the case, since a later assignment replaces an earlier one.
struct setting_case {
    std::string name;
    std::vector<std::pair<std::string, std::vector<std::string>>> files;  // in systemd's order
    std::string command_line;
    bool turned_on;
    std::string path;
};

class runtime_watchdog_source : public ::testing::TestWithParam<setting_case> {};

// The assignment in force is the last one, in systemd's order, and only in [Manager].
TEST_P(runtime_watchdog_source, is_the_last_assignment_in_systemds_order)
{
    const setting_case& c = GetParam();
    const runtime_watchdog_scan scan = scan_files(c.files, c.command_line.c_str());
    // Both flags are needed for the watchdog to count as on. A setting that was never assigned and
    // one that was assigned but turned off give the same answer here.
    EXPECT_EQ(scan.set && scan.turned_on, c.turned_on);
    // The source is compared only when the watchdog is on, so the rows that expect it off leave
    // the path blank.
    if (c.turned_on) {
        EXPECT_EQ(scan.path, c.path);
    }
}

// The last assignment decides even when it turns the watchdog off: 30 in system.conf followed by 0
// in off.conf is off, while 0 in the file followed by 45 on the kernel command line is on. Zero
// counts as off with a unit too, as in "0s", and "default" counts as on. Blanks around the name
// and the value are accepted. For the kernel command line the path holds a phrase and not a file
// name.
INSTANTIATE_TEST_SUITE_P(
    cases, runtime_watchdog_source,
    ::testing::Values(
        setting_case{"in_the_main_file",
                     {{"/etc/systemd/system.conf", {"[Manager]", "#RuntimeWatchdogSec=off", "RuntimeWatchdogSec=30"}}},
                     "",
                     true,
                     "/etc/systemd/system.conf"},
        setting_case{"a_later_drop_in_wins",
                     {{"/etc/systemd/system.conf", {"[Manager]", "RuntimeWatchdogSec=30"}},
                      {"/usr/lib/systemd/system.conf.d/50-vendor.conf", {"[Manager]", " RuntimeWatchdogSec = 1min "}}},
                     "",
                     true,
                     "/usr/lib/systemd/system.conf.d/50-vendor.conf"},
        setting_case{"turned_off_by_a_later_file",
                     {{"/etc/systemd/system.conf", {"[Manager]", "RuntimeWatchdogSec=30"}},
                      {"/etc/systemd/system.conf.d/off.conf", {"[Manager]", "RuntimeWatchdogSec=0"}}},
                     "",
                     false,
                     ""},
        setting_case{"off_and_empty_are_off",
                     {{"/etc/systemd/system.conf", {"[Manager]", "RuntimeWatchdogSec=off"}},
                      {"/etc/systemd/system.conf.d/a.conf", {"[Manager]", "RuntimeWatchdogSec="}}},
                     "",
                     false,
                     ""},
        setting_case{"zero_in_a_unit_is_off",
                     {{"/etc/systemd/system.conf", {"[Manager]", "RuntimeWatchdogSec=0s"}}},
                     "",
                     false,
                     ""},
        setting_case{"default_is_on",
                     {{"/etc/systemd/system.conf", {"[Manager]", "RuntimeWatchdogSec=default"}}},
                     "",
                     true,
                     "/etc/systemd/system.conf"},
        setting_case{"another_section_does_not_count",
                     {{"/etc/systemd/system.conf", {"[Other]", "RuntimeWatchdogSec=30"}}},
                     "",
                     false,
                     ""},
        setting_case{"the_kernel_command_line_comes_last",
                     {{"/etc/systemd/system.conf", {"[Manager]", "RuntimeWatchdogSec=0"}}},
                     "quiet systemd.watchdog_sec=45",
                     true,
                     "the kernel command line"}),
    case_name{});

// The setting is the raw text of VELNOR_REALTIME; the test parses it itself, so these rows cover
// the parser and the choice together.
struct priority_case {
    std::string name;
    cgroup_hierarchy hierarchy;
    kernel_shows rt_group_scheduling;
    const char* setting;
    bool ask;
    std::vector<std::string> lines;
};

// GoogleTest registers this suite as cases/priority, with the prefix of its instantiation. That
// keeps it apart from the plain priority tests below, which use the same name without a fixture;
// release is shared in the same way.
class priority : public ::testing::TestWithParam<priority_case> {};

TEST_P(priority, is_asked_for_unless_it_costs_the_boards_cpu_control)
{
    const priority_case& c = GetParam();
    const realtime_setting setting = read_realtime_setting(c.setting);
    // The raw text goes along with the parsed value because the message about a setting that was
    // not understood quotes it, as in VELNOR_REALTIME=maybe.
    const priority_plan plan = choose_priority({c.hierarchy, c.rt_group_scheduling, setting, c.setting});
    EXPECT_EQ(plan.ask, c.ask);
    // The full list is compared, so a message too many, a missing one or a changed order fails,
    // also in the rows that expect silence.
    EXPECT_EQ(texts(plan.lines), c.lines);
}

// The cases carry no name, so GoogleTest numbers them; the text is added to a failure to tell
// which one it was.
struct boolean_case {
    const char* text;
    realtime_setting expected;
};

class realtime_boolean : public ::testing::TestWithParam<boolean_case> {};

// VELNOR_REALTIME as systemd reads a boolean: its words, in any case.
TEST_P(realtime_boolean, is_read_as_systemd_reads_a_boolean)
{
    // The first case passes a null pointer, which GoogleTest prints as (null) when it is streamed
    // into a failure message.
    EXPECT_EQ(read_realtime_setting(GetParam().text), GetParam().expected) << GetParam().text;
}

// The whole text must be one of the words: "yes please" is not taken for yes, and "2" is not taken
// for true merely because it is not zero. Such texts get a value of their own, apart from unset,
// so that the choice can report them.
INSTANTIATE_TEST_SUITE_P(
    cases, realtime_boolean,
    ::testing::Values(boolean_case{nullptr, realtime_setting::unset}, boolean_case{"", realtime_setting::unset},
                      boolean_case{"yes", realtime_setting::yes}, boolean_case{"y", realtime_setting::yes},
                      boolean_case{"true", realtime_setting::yes}, boolean_case{"t", realtime_setting::yes},
                      boolean_case{"on", realtime_setting::yes}, boolean_case{"1", realtime_setting::yes},
                      boolean_case{"Yes", realtime_setting::yes}, boolean_case{"TRUE", realtime_setting::yes},
                      boolean_case{"no", realtime_setting::no}, boolean_case{"n", realtime_setting::no},
                      boolean_case{"false", realtime_setting::no}, boolean_case{"f", realtime_setting::no},
                      boolean_case{"off", realtime_setting::no}, boolean_case{"0", realtime_setting::no},
                      boolean_case{"No", realtime_setting::no}, boolean_case{"OFF", realtime_setting::no},
                      boolean_case{"2", realtime_setting::not_understood},
                      boolean_case{"yes please", realtime_setting::not_understood}));

// Wraps a reason in the line that says realtime priority was not asked for. The reasons differ
// between a kernel that has RT group scheduling and one that does not tell.
std::string declined(const std::string& why)
{
    return expected_line("realtime_not_asked", why);
}

const std::string with_rt_group_scheduling = "with this kernel's RT group scheduling";

// Without a setting, the priority is given up only on the unified hierarchy, and there an unknown
// answer counts like a yes, with another reason in the line. The legacy and hybrid hierarchies ask
// despite RT group scheduling. An explicit yes overrides the kernel's answer, and an explicit no
// turns the request off without a line. "maybe" is reported first and then handled as unset, hence
// its two lines in that order.
INSTANTIATE_TEST_SUITE_P(
    cases, priority,
    ::testing::Values(
        priority_case{"a_distributions_kernel", cgroup_hierarchy::unified, kernel_shows::no, "", true, {}},
        priority_case{"rt_group_scheduling_on_the_unified_hierarchy",
                      cgroup_hierarchy::unified,
                      kernel_shows::yes,
                      "",
                      false,
                      {declined(with_rt_group_scheduling)}},
        priority_case{"a_kernel_that_does_not_tell",
                      cgroup_hierarchy::unified,
                      kernel_shows::unknown,
                      "",
                      false,
                      {declined("this kernel does not show whether it has RT group scheduling, with which")}},
        priority_case{"rt_group_scheduling_on_cgroup_v1", cgroup_hierarchy::legacy, kernel_shows::yes, "", true, {}},
        priority_case{
            "rt_group_scheduling_on_the_hybrid_hierarchy", cgroup_hierarchy::hybrid, kernel_shows::yes, "", true, {}},
        priority_case{"asked_for_all_the_same", cgroup_hierarchy::unified, kernel_shows::yes, "yes", true, {}},
        priority_case{
            "asked_for_as_systemd_spells_yes", cgroup_hierarchy::unified, kernel_shows::yes, "true", true, {}},
        priority_case{"turned_off", cgroup_hierarchy::unified, kernel_shows::no, "no", false, {}},
        priority_case{"not_understood",
                      cgroup_hierarchy::unified,
                      kernel_shows::yes,
                      "maybe",
                      false,
                      {"velnor_ini: VELNOR_REALTIME=maybe is neither yes nor no: taken as not set",
                       declined(with_rt_group_scheduling)}}),
    case_name{});

TEST(priority, is_refused_in_one_line_with_the_kernels_reason)
{
    // The error number is passed in as a value, and the reason is the C library's text for it.
    EXPECT_EQ(said(describe_refused_priority(EPERM)), expected_line("realtime_refused", "Operation not permitted"));
}

// The symbol table needs reading only where the answer changes the choice.
TEST(priority, needs_the_kernels_rt_group_scheduling_only_on_the_unified_hierarchy_and_unset)
{
    // This must agree with choose_priority: the answer is needed exactly in the combination where
    // the table above changes its outcome with it. An explicit yes settles the choice on the
    // unified hierarchy, and the legacy hierarchy asks whatever the kernel shows.
    EXPECT_TRUE(priority_needs_rt_group_scheduling(cgroup_hierarchy::unified, realtime_setting::unset));
    EXPECT_FALSE(priority_needs_rt_group_scheduling(cgroup_hierarchy::unified, realtime_setting::yes));
    EXPECT_FALSE(priority_needs_rt_group_scheduling(cgroup_hierarchy::legacy, realtime_setting::unset));
}

// Told from the running kernel's symbols, whatever its configuration file says or lacks.
TEST(rt_group_scheduling, is_read_from_the_kernels_symbols_and_configuration)
{
    // Either of two symbols is proof enough. The address plays no part: the kernel shows zeros
    // there to readers who may not see addresses, and such a line still counts.
    EXPECT_TRUE(kallsyms_line_shows_rt_group_scheduling("ffff800008123456 T sched_group_set_rt_runtime\n"));
    EXPECT_TRUE(kallsyms_line_shows_rt_group_scheduling("0000000000000000 T sched_rt_can_attach\n"));
    EXPECT_FALSE(kallsyms_line_shows_rt_group_scheduling("ffff800008123456 T sched_group_set_shares\n"));
    // The symbol's name has to match to its end. A longer name that merely begins with it is
    // refused, also when a tab and a module name follow.
    EXPECT_FALSE(kallsyms_line_shows_rt_group_scheduling("ffff800008123456 t sched_group_set_rt_runtime_x\n"));
    EXPECT_FALSE(kallsyms_line_shows_rt_group_scheduling("ffff800008123456 T sched_rt_can_attach_y\t[mod]\n"));
    EXPECT_EQ(configuration_line_rt_group_scheduling("CONFIG_RT_GROUP_SCHED=y\n"), kernel_shows::yes);
    EXPECT_EQ(configuration_line_rt_group_scheduling("# CONFIG_RT_GROUP_SCHED is not set\n"), kernel_shows::no);
    // A line about another option gives unknown and not no, so a reader can go on to the next
    // line. Only a whole configuration that never names the option amounts to no.
    EXPECT_EQ(configuration_line_rt_group_scheduling("CONFIG_CGROUP_SCHED=y\n"), kernel_shows::unknown);
}

// The asked timeout and interval are those of the command line, while output is what the
// supervisor then printed, with its line ends. The lines are the messages expected from comparing
// the two.
struct armed_case {
    std::string name;
    int asked;
    int interval;
    std::vector<std::string> output;  // the supervisor's lines
    bool running;
    std::vector<std::string> lines;
};

class armed_timeout : public ::testing::TestWithParam<armed_case> {};

TEST_P(armed_timeout, is_checked_against_the_interval)
{
    const armed_case& c = GetParam();
    // The output part starts empty and is filled by the scan below, one line at a time, before the
    // check looks at it. Where no line is scanned it stays empty, which the check has to tell from
    // a timeout that was reported.
    armed_timeout_facts facts{c.asked, c.interval, {}, c.running};
    for (const std::string& line : c.output) {
        scan_supervisor_line(facts.output, line.c_str());
    }
    const service::message_list lines = check_armed_timeout(facts);
    EXPECT_EQ(texts(lines), c.lines);
    // The journal's levels: an error an error, a warning, or a timeout not known, a warning.
    for (std::size_t i = 0; i < lines.count; ++i) {
        const std::string text = said(lines.lines[i]);
        // The expected level is derived from the message's own words, so the table needs no column
        // for it and the text and level cannot drift apart. Error is tested first; a text with
        // none of these marks is information.
        const service::severity expected =
            text.find(": error: ") != std::string::npos ? service::severity::error
            : text.find(": warning: ") != std::string::npos || text.find("is not known") != std::string::npos
                ? service::severity::warning
                : service::severity::info;
        EXPECT_EQ(lines.lines[i].level, expected) << text;
    }
}

// The driver set 60 s where 120 s were asked for; the four clamped rows begin with this line.
const std::string clamped = expected_line("timeout_set_otherwise", 60, 120);

// With 60 s set, an interval of 60 or 100 is not below the timeout, 40 is above half of it and
// gets the warning, and 30 is exactly half and gets none.
INSTANTIATE_TEST_SUITE_P(
    cases, armed_timeout,
    ::testing::Values(
        armed_case{"taken_as_asked", 30, 10, {"Initial Watchdog timeout value: 30\r\n"}, true, {}},
        armed_case{"clamped_below_the_interval",
                   120,
                   100,
                   {"Initial Watchdog timeout value: 60\r\n"},
                   true,
                   {clamped, expected_line("interval_not_below_set_timeout", 100, 60, 60)}},
        armed_case{"clamped_to_the_interval",
                   120,
                   60,
                   {"Initial Watchdog timeout value: 60\r\n"},
                   true,
                   {clamped, expected_line("interval_not_below_set_timeout", 60, 60, 60)}},
        armed_case{"clamped_to_below_twice_the_interval",
                   120,
                   40,
                   {"Initial Watchdog timeout value: 60\r\n"},
                   true,
                   {clamped, "velnor_ini: warning: the kick interval 40 s is above half the 60 s timeout the driver "
                             "set; one late keep-alive resets the board"}},
        armed_case{
            "clamped_to_twice_the_interval", 120, 30, {"Initial Watchdog timeout value: 60\r\n"}, true, {clamped}},
        armed_case{"rounded_up",
                   60,
                   10,
                   {"Initial Watchdog timeout value: 64\r\n"},
                   true,
                   {expected_line("timeout_set_otherwise", 64, 60)}},
        // The supervisor fed a driver that cannot set a timeout at an interval it fitted, and said so.
        armed_case{"a_driver_that_cannot_set_one",
                   60,
                   10,
                   {expected_line("kept_held_timeout", 16, 8) + "\r\n", "Initial Watchdog timeout value: 16\r\n"},
                   true,
                   {expected_line("timeout_set_otherwise", 16, 60)}},
        armed_case{"a_driver_that_cannot_set_one_nor_tells_its_own",
                   60,
                   10,
                   {expected_line("untold_timeout", 1) + "\r\n", "Initial Watchdog timeout value: 0\r\n"},
                   true,
                   {expected_line("untold_after_start")}},
        armed_case{"the_first_line_never_came",
                   60,
                   10,
                   {},
                   true,
                   {"velnor_ini: the timeout that the driver of /dev/watchdog0 set is not known (the supervisor's "
                    "first line did not come within 10 s): the kick interval 10 s is not checked against it"}},
        // A supervisor that is gone has said why itself.
        armed_case{"a_supervisor_that_ended", 60, 10, {"Set watchdog timeout value failed!\r\n"}, false, {}}),
    case_name{});

// The report is a flag set whose bit 32 decides. 48 is 32 + 16 and counts, while 16 alone does
// not.
TEST(last_reset, is_said_only_where_the_driver_tells_it_was_the_watchdog)
{
    const last_reset_report watchdog = choose_last_reset({true, 32});
    EXPECT_TRUE(watchdog.say);
    EXPECT_EQ(said(watchdog.line), expected_line("last_reset_by_watchdog", 32));
    EXPECT_TRUE(choose_last_reset({true, 48}).say) << "among other flags";
    EXPECT_FALSE(choose_last_reset({true, 16}).say) << "another cause";
    EXPECT_FALSE(choose_last_reset({true, 0}).say);
    // An empty report has its first member false: the flags were not obtained, which must not be
    // mistaken for a reset by some other cause.
    EXPECT_FALSE(choose_last_reset({}).say) << "the kernel cannot tell";
}

// What the choice is made from: where the system is going, the state the kernel shows, and whether
// the watchdog was armed in this boot, which serves when no state is shown.
struct release_case {
    std::string name;
    going_down going;
    shown_state state;
    bool armed_this_boot;
    bool release;
};

class release : public ::testing::TestWithParam<release_case> {};

TEST_P(release, happens_only_at_a_halt_or_a_poweroff_of_an_armed_watchdog)
{
    const release_case& c = GetParam();
    EXPECT_EQ(should_release({c.going, c.state, c.armed_this_boot}), c.release);
}

// A shown state outweighs the record of arming: active releases though armed_this_boot is false,
// and inactive does not though it is true. Only when the state is not shown does the record
// decide. A reboot keeps the watchdog running even when it is both active and armed.
INSTANTIATE_TEST_SUITE_P(
    cases, release,
    ::testing::Values(
        release_case{"at_a_halt", going_down::halt, shown_state::active, false, true},
        release_case{"at_a_poweroff", going_down::poweroff, shown_state::active, false, true},
        release_case{"not_at_a_reboot", going_down::no, shown_state::active, true, false},
        // Opening an idle watchdog would start it.
        release_case{"not_an_idle_watchdog", going_down::halt, shown_state::inactive, true, false},
        release_case{"without_sysfs_armed_this_boot", going_down::halt, shown_state::not_shown, true, true},
        release_case{"without_sysfs_never_armed", going_down::halt, shown_state::not_shown, false, false}),
    case_name{});

TEST(release, tells_a_halt_from_the_service_managers_jobs_and_systemd_shutdowns_verb)
{
    // A job line holds an id, a unit, a job type and a state. Leading blanks and a missing line
    // end are accepted.
    EXPECT_EQ(scan_job_line("  7 halt.target start waiting\n"), going_down::halt);
    EXPECT_EQ(scan_job_line("3 poweroff.target start waiting"), going_down::poweroff);
    EXPECT_EQ(scan_job_line("  7 reboot.target start waiting\n"), going_down::no);
    EXPECT_EQ(scan_job_line("  9 velnor_ini.service stop running\n"), going_down::no);
    // The unit alone is not enough: a stop job for halt.target does not mean that the system is
    // halting.
    EXPECT_EQ(scan_job_line("  9 halt.target stop waiting\n"), going_down::no);
    EXPECT_EQ(going_down_for_verb("halt"), going_down::halt);
    EXPECT_EQ(going_down_for_verb("poweroff"), going_down::poweroff);
    // Reboot and kexec both give no, the value with which the table above keeps the watchdog armed
    // while the system goes down.
    EXPECT_EQ(going_down_for_verb("reboot"), going_down::no);
    EXPECT_EQ(going_down_for_verb("kexec"), going_down::no);
}

TEST(release, says_what_came_of_it_as_the_kernel_shows_it)
{
    // The second argument tells whether the release was carried out, and the state is the one
    // shown afterwards. Inactive confirms that the watchdog stopped.
    EXPECT_EQ(said(describe_release(going_down::halt, true, shown_state::inactive, {true, 60})),
              expected_line("released", "halt"));
    // The release went through but the watchdog is still active, so the line warns with the known
    // timeout of 60 s instead of claiming success.
    EXPECT_EQ(said(describe_release(going_down::halt, true, shown_state::active, {true, 60})),
              expected_line("cannot_stop", 60, "halt"));
    // With no state shown the stop cannot be confirmed, so the line gets a wording of its own and
    // not that of a confirmed release.
    EXPECT_EQ(said(describe_release(going_down::poweroff, true, shown_state::not_shown, {})),
              expected_line("released_with_magic", "poweroff"));
    // When the release itself failed and no timeout is known, the line speaks of "one timeout"
    // after the last keep-alive instead of giving seconds.
    EXPECT_EQ(said(describe_release(going_down::halt, false, shown_state::active, {})),
              "velnor_ini: /dev/watchdog0 cannot be released for the halt: unless its driver stops the watchdog at "
              "a halt, it resets the board one timeout after the supervisor's last keep-alive");
}

}  // namespace
