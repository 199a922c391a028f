// The supervisor over a long run at kick interval 0: nothing lost, nothing
// malformed, and neither memory nor descriptors growing.

#include "simulated_board.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int cycles = 100000;

struct process_sample {
    long resident_kib;
    int descriptors;
};

// The supervisor's host process id, from the first open in the trace.
int supervisor_pid(const std::string& trace_path)
{
    for (const trace_event& event : read_trace(trace_path)) {
        if (event.pid != 0 && event.what.rfind("open result=0", 0) == 0) {
            return event.pid;
        }
    }
    return 0;
}

std::optional<process_sample> sample(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long resident = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            resident = std::stol(line.substr(6));
        }
    }
    DIR* descriptors = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (resident < 0 || descriptors == nullptr) {
        if (descriptors != nullptr) {
            closedir(descriptors);
        }
        return std::nullopt;
    }
    int count = 0;
    while (const dirent* entry = readdir(descriptors)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(descriptors);
    return process_sample{resident, count};
}

TEST(long_run, keeps_every_line_and_stays_flat_over_a_hundred_thousand_cycles)
{
    SKIP_WITHOUT_SIMULATOR();
    const scratch_directory scratch;
    auto running = std::async(std::launch::async, [&] {
        return run_on_board(scratch, {"--refuse-keepalive-from", std::to_string(cycles + 1)},
                            {VELNOR_INI_PATH, "30", "0"},
                            {{{"HOSTNAME", "node1"}, {"MYHOME", scratch.path()}}, {}, scratch.path()}, 600s);
    });

    std::vector<process_sample> samples;
    int pid = 0;
    while (running.wait_for(50ms) != std::future_status::ready) {
        if (pid == 0) {
            pid = supervisor_pid(scratch.file("board.trace"));
            continue;
        }
        if (const std::optional<process_sample> taken = sample(pid)) {
            samples.push_back(*taken);
        }
    }
    const board_run run = running.get();
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.exit_status, 255);
    EXPECT_EQ(run.process.standard_error, "Kick watchdog failed!\r\n");

    const std::vector<trace_event> kicks = events(run.trace, "ioctl WDIOC_KEEPALIVE");
    const auto accepted = std::count_if(kicks.begin(), kicks.end(), [](const trace_event& event) {
        return event.what.find("result=0") != std::string::npos;
    });
    EXPECT_EQ(accepted, cycles);

    const std::string& arming = arming_report;
    const std::string& out = run.process.standard_output;
    ASSERT_EQ(out.rfind(arming, 0), 0U);
    const std::vector<std::string> alive = split_lines(out.substr(arming.size()), "\r\n");
    const std::vector<std::string> logged = split_lines(scratch.read_file("watchdog.log"), "\n");
    ASSERT_EQ(alive.size(), static_cast<std::size_t>(cycles));
    ASSERT_EQ(logged.size(), static_cast<std::size_t>(cycles));
    for (std::size_t i = 0; i < alive.size(); ++i) {
        const std::optional<std::string> stamp = alive_stamp(alive[i], "node1", nominal_sensors);
        ASSERT_TRUE(stamp.has_value()) << "line " << i << ": " << alive[i];
        ASSERT_EQ(logged[i], "alivei(node1): " + *stamp + " \n") << "line " << i;
    }

    // Past the first samples (start-up touching its pages), nothing grows.
    ASSERT_GE(samples.size(), 10U) << "the run was too short to sample";
    const std::vector<process_sample> settled(samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 10),
                                              samples.end());
    const auto [low, high] = std::minmax_element(
        settled.begin(), settled.end(), [](const auto& a, const auto& b) { return a.resident_kib < b.resident_kib; });
#if defined(__SANITIZE_ADDRESS__)
    // The C library's local-time conversion frees and allocates one small block
    // per call (the time-zone name); AddressSanitizer holds freed blocks in its
    // quarantine by design, so only the plain build can show a flat footprint.
    std::printf("resident memory not checked under AddressSanitizer\n");
#else
    EXPECT_LE(high->resident_kib - low->resident_kib, 64) << "resident memory grew";
#endif
    // A sample may fall inside a sweep, which holds one sensor file open at a time.
    const auto [fewest, most] = std::minmax_element(
        settled.begin(), settled.end(), [](const auto& a, const auto& b) { return a.descriptors < b.descriptors; });
    EXPECT_LE(most->descriptors - fewest->descriptors, 1) << "open descriptors grew";
    std::printf("samples: %zu, resident %ld..%ld KiB, descriptors %d..%d\n", settled.size(), low->resident_kib,
                high->resident_kib, fewest->descriptors, most->descriptors);
}

}  // namespace
