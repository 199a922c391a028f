// What the supervisor and the unit's steps agree on of the watchdog: what a
// refused WDIOC_SETTIMEOUT's errno says of the driver (that it cannot set a
// timeout at all, fed then at the one it holds, or that it refuses the value
// asked for, which ends the supervisor's start), and the kick interval for a
// timeout.

#include "watchdog_contract.h"
#include "watchdog_device.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct error_case {
    int error;
    bool cannot_set;
};

class set_timeout_error : public ::testing::TestWithParam<error_case> {};

TEST_P(set_timeout_error, tells_a_driver_that_cannot_set_one_from_a_refusal)
{
    EXPECT_EQ(board::watchdog_cannot_set_timeout(GetParam().error), GetParam().cannot_set);
}

INSTANTIATE_TEST_SUITE_P(cases, set_timeout_error,
                         ::testing::Values(
                             // The watchdog core's answer for a driver without WDIOF_SETTIMEOUT.
                             error_case{EOPNOTSUPP, true},
                             // A driver's own ioctl handler that does not know the request, and the rest of the family.
                             error_case{ENOTTY, true}, error_case{ENOSYS, true}, error_case{EAFNOSUPPORT, true},
                             error_case{EPFNOSUPPORT, true}, error_case{EPROTONOSUPPORT, true},
                             error_case{ESOCKTNOSUPPORT, true},
                             // A value the driver refuses, and errors that say nothing of the request.
                             error_case{EINVAL, false}, error_case{EBUSY, false}, error_case{EPERM, false},
                             error_case{EFAULT, false}, error_case{ENODEV, false}, error_case{0, false}));

struct interval_case {
    int timeout;
    int interval;
    int expected;
};

class kick_interval : public ::testing::TestWithParam<interval_case> {};

TEST_P(kick_interval, is_at_most_half_the_timeout_and_one_second_at_the_least)
{
    EXPECT_EQ(board::kick_interval_for(GetParam().timeout, GetParam().interval), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(cases, kick_interval,
                         ::testing::Values(interval_case{60, board::package_interval, 10}, interval_case{20, 10, 10},
                                           interval_case{19, 10, 9}, interval_case{16, 10, 8}, interval_case{6, 5, 3},
                                           interval_case{30, 5, 5}, interval_case{3, 10, 1}, interval_case{1, 10, 1},
                                           // A driver that does not tell its timeout is fed every second.
                                           interval_case{0, 10, 1}, interval_case{-1, 10, 1}));

}  // namespace
